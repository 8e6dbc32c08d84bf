#include "streaming/receive/video_receiver_config.h"

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/system/cpu_features.h"
#include "base/text/string_builder.h"
#include "h264/socket/h2_directx_devices.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "media/image_format.h"
#include "streaming/endpoint/stream_info.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kSetupVideoConfig = "ZPAutoReceiverVideo::SetupVideoConfig";
// Streams above this size in either dimension are reframed to 4K on a GPU.
constexpr double kLargeStreamLimit = 2999.0;
// Up to this size the GPU targets keep the unspecified colour spec; above
// it they are BT.709.
constexpr double kStandardDefinitionLimit = 1200.0;
constexpr uint32_t kUnspecifiedColourSpec = 0x02020205u;
constexpr uint32_t kBT709ColourSpec = 0x01010105u;
constexpr uint32_t kFullRangeBit = 0x80u;
// Decoder overscan on, every alpha bit set.
constexpr uint32_t kGPUTargetImageFlags = 0xFFFF01u;

int32_t RoundUpTo64(int64_t value) { return int32_t((value + 63) / 64 * 64); }

// A Direct3D 11 target of width x height in format (packed 4:2:2 becomes
// NV12 on the GPU) on adapter.
CAbstractFrameSpec MakeGPUTarget(const CAbstractFrameSpec& model, int32_t width, int32_t height,
                                 const CColorSpec& colour, CAbstractAdapterID* adapter) {
  int32_t format = model.GetTraits().GetFormatId();
  if (format == kFormatUYVY || format == kFormatYUYV) format = kFormatNV12;
  CImageTraits traits;
  traits.mColorSpec = colour;
  traits.mPixelAspectRatio = 1.0;
  traits.mFormat = CImageFormat(format, model.GetTraits().GetPlaneOrder());
  traits.SetSize(width, height);
  traits.mFlags = kGPUTargetImageFlags;
  traits.SetAlignBits(0, 0);
  traits.SetPlaneAllocSize(-1, RoundUpTo64(width), RoundUpTo64(height));
  return CAbstractFrameSpec(kFrameTypeDirect3D11, adapter, traits, kMapModeTarget, kFrameSubtypeDefault);
}

void AppendAdapterName(CStringBuilder& text, const CAbstractAdapterIDPtr& adapter) {
  if (adapter == nullptr || !adapter->PrintName(text)) text << "None";
}

}  // namespace

std::vector<CAbstractAdapterIDPtr> ZPHubVideoConfigEnvironment::ListDirectXAdapters() const {
  return ::ListDirectXAdapters(mHub);
}

bool ZPHubVideoConfigEnvironment::IsDirectXAdapter(const CAbstractAdapterIDPtr& adapter) const {
  return ::IsDirectXAdapter(adapter);
}

CAbstractAdapterIDPtr ZPHubVideoConfigEnvironment::GetDecodingAdapter(const CHardwareDecodingSpec& spec) const {
  return H2VideoDecoderSocket::GetAdapterIDForSpec(mHub, spec);
}

int32_t ZPHubVideoConfigEnvironment::GetProcessorCount() const { return ::GetProcessorCount(); }

bool ZPHubVideoConfigEnvironment::HasHyperThreading() const { return HasFeature(kFeatureHyperthreading) != 0; }

CAbstractAdapterIDPtr ZPChooseReframingAdapter(const ZPVideoConfigEnvironment& machine,
                                               const CGPUReframingSpec& gpu) {
  if (!gpu.mEnabled) return nullptr;
  switch (gpu.mAdapterChoice) {
    case kAdapterChoicePrimary: {
      const std::vector<CAbstractAdapterIDPtr> list = machine.ListDirectXAdapters();
      return list.empty() ? nullptr : list.front();
    }
    case kAdapterChoiceAlternate: {
      const std::vector<CAbstractAdapterIDPtr> list = machine.ListDirectXAdapters();
      if (list.empty()) return nullptr;
      if (list.front()->GetManufacturer() != kGPUManufacturerIntel) {
        for (const CAbstractAdapterIDPtr& a : list)
          if (a->GetManufacturer() == kGPUManufacturerIntel) return a;
      }
      // The first is Intel, or there is no Intel one: the second DirectX
      // adapter, none when there is only one.
      return list.size() > 1 ? list[1] : nullptr;
    }
    case kAdapterChoiceSpecified:
      return machine.IsDirectXAdapter(gpu.mAdapterID) ? gpu.mAdapterID : nullptr;
    default:
      return nullptr;
  }
}

int32_t ZPReframingThreadCount(bool haveAdapter, int32_t processors, bool hyperThreading) {
  if (haveAdapter) return 2;
  const int32_t cores = hyperThreading && processors >= 4 ? processors / 2 : processors;
  if (cores >= 6) return 4;
  if (cores >= 4) return 3;
  return 2;
}

CHardwareDecodingSpec ZPSetupVideoConfig(const ZPAutoReceiverVideoConfig& config,
                                         const CCountedPtr<ZPStreamInfoVideo>& stream,
                                         const ZPVideoConfigEnvironment& machine, ZPReceiverCallbacks* callbacks,
                                         CManagedFrameConversion* outputConversion, const CRelayLoggerPtr& logger,
                                         ZPVideoReframingSetup& setup) {
  ThrowIfNull(stream);
  if (config.mReframerSpecs == nullptr) ThrowIfFailed(kResultFail);
  bool forceFit = false;
  const std::vector<CAbstractFrameSpec> list = config.mReframerSpecs->GetArray(&forceFit);
  if (list.empty()) ThrowIfFailed(kResultFail);
  const CAbstractFrameSpec& last = list.back();

  CHardwareDecodingSpec result = config.mHardwareDecoding;
  CGPUReframingSpec gpu = config.mGPUReframing;
  const bool gpuBarred = (stream->Flags & 1u) != 0;
  if (gpuBarred) gpu.mEnabled = false;

  const CImageTraits& image = stream->Image;
  const double vw = image.GetVisibleWidth(), vh = image.GetVisibleHeight();
  int32_t rw = int32_t(last.GetTraits().GetAllocationWidth());
  int32_t rh = int32_t(last.GetTraits().GetAllocationHeight());
  if (vw > kLargeStreamLimit || vh > kLargeStreamLimit) {
    const bool portrait = rw < rh;
    rw = portrait ? 2160 : 3840;
    rh = portrait ? 3840 : 2160;
    gpu.mEnabled = true;
  }
  const uint32_t fullRange = image.mColorSpec.mSpec & kFullRangeBit;
  const CColorSpec colour(fullRange | (vw <= kStandardDefinitionLimit && vh <= kStandardDefinitionLimit
                                           ? kUnspecifiedColourSpec
                                           : kBT709ColourSpec));

  const UAbstractHubPtr hub = machine.GetHub();
  if (callbacks != nullptr) callbacks->ConfigureVideo(hub, stream, gpu, rw, rh, gpuBarred);
  CAbstractAdapterIDPtr adapter = ZPChooseReframingAdapter(machine, gpu);
  {
    CLogLine line(logger, kLogInfo, kSetupVideoConfig);
    line << "ZPAutoReceiverVideo basic video pars set to GPUReframingSpec=" << gpu << " reframeWidth=" << rw
         << " reframeHeight=" << rh << " gpuReframingAdapterID=";
    AppendAdapterName(line.Text(), adapter);
  }
  int32_t threads =
      ZPReframingThreadCount(adapter != nullptr, machine.GetProcessorCount(), machine.HasHyperThreading());

  CAbstractFrameSpec reframerSpec = last;
  std::vector<CAbstractFrameSpec> array;
  if (adapter != nullptr) {
    bool chosenUsed = false;
    CAbstractAdapterIDPtr other;
    const size_t count = list.size();
    for (size_t i = 0; i <= count; ++i) {
      const CAbstractFrameSpec& s = i < count ? list[i] : last;
      const int32_t w = i < count ? int32_t(s.GetTraits().GetAllocationWidth()) : rw;
      const int32_t h = i < count ? int32_t(s.GetTraits().GetAllocationHeight()) : rh;
      CAbstractAdapterIDPtr targetAdapter = adapter;
      const CAbstractAdapterIDPtr& named = s.GetAdapterID();
      if (named != nullptr && named.Get() != adapter.Get() && machine.IsDirectXAdapter(named)) {
        targetAdapter = named;
        other = named;
      } else {
        chosenUsed = true;
      }
      CAbstractFrameSpec made = MakeGPUTarget(s, w, h, colour, targetAdapter.Get());
      if (i < count) {
        array.push_back(std::move(made));
      } else {
        reframerSpec = std::move(made);
      }
    }
    if (!chosenUsed && other != nullptr) {
      adapter = other;
      CLogLine(logger, kLogWarning, kSetupVideoConfig)
          << "ZPAutoReceiverVideo disabled the GPU pipeline by way of no specs.";
    }
  } else {
    array = list;
  }
  setup.mReframingAdapter = adapter;

  if (result.api == kHardwareDecodingDXVA) result.api = kHardwareDecodingD3D11;
  result.notReframingAdapter = true;
  if (adapter != nullptr) {
    const CAbstractAdapterIDPtr decoding = machine.GetDecodingAdapter(result);
    result.notReframingAdapter = decoding.Get() != adapter.Get();
  }
  {
    CLogLine line(logger, kLogInfo, kSetupVideoConfig);
    line << "ZPAutoReceiverVideo pre-refinement video config is GPUReframingSpec=" << gpu
         << " reframingThreads=" << threads << " reframerSpec=";
    reframerSpec.Print(line.Text());
    line << " reframeArray=";
    AppendFrameSpecArray(line.Text(), array);
    line << ".";
  }
  // The receiver's own list: the new array followed by the reframer spec.
  if (setup.mReframerSpecs == nullptr) setup.mReframerSpecs = ZPReframerSpecsPtr(new ZPReframerSpecs());
  setup.mReframerSpecs->SetSpecs(reframerSpec, array, forceFit);
  if (callbacks != nullptr)
    callbacks->RefineVideoConfig(hub, stream, setup.mReframerSpecs, outputConversion, threads, result);
  {
    CLogLine line(logger, kLogInfo, kSetupVideoConfig);
    line << "ZPAutoReceiverVideo video config set to reframerSpecs=";
    if (setup.mReframerSpecs != nullptr) setup.mReframerSpecs->Print(line.Text());
    line << " reframingThreads=" << threads << " outputConversion=";
    if (outputConversion != nullptr) outputConversion->Print(line.Text());
    line << " hardwareDecodingSpec=" << result << ".";
  }
  setup.mReframingThreads = threads;
  return result;
}
