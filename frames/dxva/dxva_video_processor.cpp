#include "frames/dxva/dxva_video_processor.h"

#include <algorithm>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/dxva/common/dxva_surface_rules.h"
#include "frames/dxva/common/dxva_video_rules.h"
#include "frames/dxva/dxva_guids.h"
#include "frames/dxva/dxva_log_text.h"
#include "media/graphics_format_map.h"
#include "media/image_traits.h"
#include "media/media_trait_names.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr char kProcessorConstructor[] = "CDXVAVideoProcessor::CDXVAVideoProcessor";
// Fixed log tag: tests and log readers match it.
constexpr char kFindBestDevice[] = "CDXVAVideoProcessor::FindBestDevice";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070078u);

// Throws result unless it is S_OK (S_FALSE too: the call did not do its job).
void ThrowUnlessProcessorOK(HRESULT result) {
  if (result != S_OK) ThrowIfFailed(FAILED(result) ? result : E_FAIL);
}

}  // namespace

bool FillDXVAVideoDesc(DXVA2_VideoDesc& desc, const CImageTraits& traits, int frameRateNumerator,
                       int frameRateDenominator, D3DFORMAT format) {
  desc = DXVA2_VideoDesc{};
  if (format == 0) {
    format = static_cast<D3DFORMAT>(D3DFormatFromImageFormat(traits.GetImageFormat(), false));
    if (format == 0) return false;
  }
  const CDXVASurfaceSize size = DXVASurfaceSizeOf(traits);
  desc.SampleWidth = UINT(std::clamp<int64_t>(size.width, 0, INT32_MAX));
  desc.SampleHeight = UINT(std::clamp<int64_t>(size.height, 0, INT32_MAX));
  const CDXVAExtendedFormatFields fields = DXVAExtendedFormatOf(traits.mColorSpec);
  desc.SampleFormat.SampleFormat = fields.sampleFormat;
  desc.SampleFormat.VideoChromaSubsampling = fields.chromaSubsampling;
  desc.SampleFormat.NominalRange = fields.nominalRange;
  desc.SampleFormat.VideoTransferMatrix = fields.transferMatrix;
  desc.SampleFormat.VideoLighting = fields.lighting;
  desc.SampleFormat.VideoPrimaries = fields.primaries;
  desc.SampleFormat.VideoTransferFunction = fields.transferFunction;
  desc.Format = format;
  desc.InputSampleFreq.Numerator = UINT(frameRateNumerator);
  desc.InputSampleFreq.Denominator = UINT(frameRateDenominator);
  desc.OutputFrameFreq = desc.InputSampleFreq;
  return true;
}

CDXVAVideoProcessor::CDXVAVideoProcessor(const CCountedPtr<CDXVADeviceManager>& deviceManager,
                                         const CImageTraits& sourceTraits,
                                         const CImageTraits& destTraits, int maxSubStreams,
                                         int frameRateNumerator, int frameRateDenominator)
    : mDeviceManager(deviceManager) {
  if (mDeviceManager == nullptr) ThrowIfFailed(kResultPointer);
  mLogger = mDeviceManager->GetLogger();
  const CDXVASurfaceSize size = DXVASurfaceSizeOf(sourceTraits);
  const D3DFORMAT format =
      static_cast<D3DFORMAT>(D3DFormatFromImageFormat(destTraits.GetImageFormat(), false));
  CStringBuilder line;
  line << "Setting up processor DXVA video desc for " << sourceTraits;
  LogPrintf(mLogger, kProcessorConstructor, kLogInfo, "%s", line.GetText());
  if (format == 0 || !size.IsUsable() ||
      !FillDXVAVideoDesc(mVideoDesc, sourceTraits, frameRateNumerator, frameRateDenominator,
                         D3DFMT_UNKNOWN)) {
    ThrowIfFailed(kResultInvalidArg);
  }
  mSourceWidth = int32_t(size.width);
  mSourceHeight = int32_t(size.height);
  mRenderTargetFormat = format;

  IDirectXVideoProcessorService* service = mDeviceManager->GetProcessorService();
  if (service == nullptr) ThrowIfFailed(E_HANDLE);
  UINT count = 0;
  GUID* guids = nullptr;
  ThrowUnlessProcessorOK(service->GetVideoProcessorDeviceGuids(&mVideoDesc, &count, &guids));
  const HRESULT found = FindBestDevice(count, guids);
  CoTaskMemFree(guids);
  ThrowUnlessProcessorOK(found);
  ThrowUnlessProcessorOK(service->GetVideoProcessorCaps(mProcessorDevice, &mVideoDesc, mRenderTargetFormat,
                                               &mCaps));
  ThrowUnlessProcessorOK(service->CreateVideoProcessor(mProcessorDevice, &mVideoDesc, mRenderTargetFormat,
                                              UINT(std::max(maxSubStreams, 0)), &mProcessor));
  const struct {
    UINT property;
    DXVA2_ValueRange* range;
  } kRanges[] = {{DXVA2_ProcAmp_Brightness, &mBrightness},
                 {DXVA2_ProcAmp_Contrast, &mContrast},
                 {DXVA2_ProcAmp_Hue, &mHue},
                 {DXVA2_ProcAmp_Saturation, &mSaturation}};
  for (const auto& entry : kRanges) {
    const HRESULT result = mProcessor->GetProcAmpRange(entry.property, entry.range);
    if (result != S_OK) {
      mProcessor->Release();
      mProcessor = nullptr;
      ThrowUnlessProcessorOK(result);
    }
  }
}

CDXVAVideoProcessor::~CDXVAVideoProcessor() {
  if (mProcessor != nullptr) mProcessor->Release();
  mLogger.Clear();
  mDeviceManager.Clear();
}

HRESULT CDXVAVideoProcessor::FindBestDevice(UINT count, const GUID* guids) {
  int32_t deviceIndex = -1;
  LogDXVADeviceGUIDs(mLogger, kFindBestDevice, "Processor", guids, count);
  for (UINT i = 0; i < count && deviceIndex < 0; ++i) {
    if (IsEqualGUID(guids[i], kDXVA2VideoProcProgressiveDevice)) deviceIndex = int32_t(i);
  }
  if (deviceIndex < 0) return kNotFound;

  IDirectXVideoProcessorService* service = mDeviceManager->GetProcessorService();
  if (service == nullptr) return E_HANDLE;
  UINT formatCount = 0;
  D3DFORMAT* formats = nullptr;
  HRESULT result = service->GetVideoProcessorRenderTargets(guids[deviceIndex], &mVideoDesc,
                                                           &formatCount, &formats);
  if (result != S_OK) return result;
  CStringBuilder line;
  line.AppendFormat(64, "Device #%.2d has available formats: ", deviceIndex);
  int32_t bestScore = 0;
  D3DFORMAT bestFormat = D3DFMT_UNKNOWN;
  for (UINT i = 0; i < formatCount; ++i) {
    const uint32_t format = uint32_t(formats[i]);
    line.AppendFormat(64, "%s%.8x ('%4.4s', score %d)", i == 0 ? "" : ", ", format,
                      CFourChars(format).text, ProcessorFormatScore(format));
    const int32_t score = ProcessorChoiceScore(format, uint32_t(mRenderTargetFormat));
    if (score > bestScore) {
      bestScore = score;
      bestFormat = formats[i];
    }
  }
  CoTaskMemFree(formats);
  LogPrintf(mLogger, kFindBestDevice, kLogInfo, "%s", line.GetText());
  if (bestScore <= 0) return kNotFound;

  mProcessorDevice = guids[deviceIndex];
  mRenderTargetFormat = bestFormat;
  UINT subCount = 0;
  D3DFORMAT* subFormats = nullptr;
  result = service->GetVideoProcessorSubStreamFormats(mProcessorDevice, &mVideoDesc,
                                                       mRenderTargetFormat, &subCount, &subFormats);
  if (result != S_OK) return result;
  if (subCount == 0) {
    CoTaskMemFree(subFormats);
    return kNotFound;
  }
  mSubStreamFormatCount = int32_t(std::min<UINT>(subCount, kMaxSubStreamFormats));
  std::copy_n(subFormats, mSubStreamFormatCount, mSubStreamFormats);
  CoTaskMemFree(subFormats);
  LogPrintf(mLogger, kFindBestDevice, kLogInfo,
            "Using processor device #%.2d with score %d and format %.8x ('%4.4s').", deviceIndex,
            bestScore, uint32_t(mRenderTargetFormat), CFourChars(uint32_t(mRenderTargetFormat)).text);
  return S_OK;
}

HRESULT CDXVAVideoProcessor::Blit(const CCountedPtr<CDirect3D9Frame>& source,
                                  const CCountedPtr<CDirect3D9Frame>& destination) {
  if (source == nullptr || destination == nullptr) return E_POINTER;
  IDirect3DSurface9* surface = source->GetSurface();
  if (surface == nullptr) return E_POINTER;
  D3DSURFACE_DESC surfaceDesc{};
  const HRESULT described = surface->GetDesc(&surfaceDesc);
  if (described != S_OK) return described;

  const LONG width = LONG(std::min<int64_t>(mSourceWidth, surfaceDesc.Width));
  const LONG height = LONG(std::min<int64_t>(mSourceHeight, surfaceDesc.Height));
  DXVA2_VideoSample sample{};
  sample.Start = 0;
  sample.End = 1;
  sample.SampleFormat = mVideoDesc.SampleFormat;
  sample.SrcSurface = surface;
  sample.SrcRect = RECT{0, 0, width, height};
  sample.DstRect = sample.SrcRect;
  sample.PlanarAlpha.ll = 0x10000;
  sample.SampleData = 0;

  DXVA2_VideoProcessBltParams params{};
  params.TargetFrame = 0;
  params.TargetRect = RECT{0, 0, mSourceWidth, mSourceHeight};
  params.ConstrictionSize = SIZE{mSourceWidth, mSourceHeight};
  params.StreamingFlags = 0;
  params.BackgroundColor.Cr = 0x8000;
  params.BackgroundColor.Cb = 0x8000;
  params.BackgroundColor.Y = 0x1000;
  params.BackgroundColor.Alpha = 0xFFFF;
  params.DestFormat = mVideoDesc.SampleFormat;
  params.ProcAmpValues.Brightness = mBrightness.DefaultValue;
  params.ProcAmpValues.Contrast = mContrast.DefaultValue;
  params.ProcAmpValues.Hue = mHue.DefaultValue;
  params.ProcAmpValues.Saturation = mSaturation.DefaultValue;
  params.Alpha.ll = 0x10000;
  params.DestData = 0;
  return mProcessor->VideoProcessBlt(destination->GetSurface(), &params, &sample, 1, nullptr);
}
