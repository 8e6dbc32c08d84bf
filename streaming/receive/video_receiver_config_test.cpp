// The video receiver's configuration over fake adapters: the reframe size
// and GPU switch for large streams, the colour spec and formats of GPU
// targets, the worker count, the decoding request, the adapter choice and
// the fallback to the adapter the targets name.
#include "streaming/receive/video_receiver_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/receive/testing/reframer_rig.h"

namespace {

using reframer_test::MemoryTarget;

CAbstractAdapterIDPtr Adapter(CAbstractGPUManufacturer maker, const char* name) {
  return CAbstractAdapterIDPtr(new CAbstractDummyAdapterID(nullptr, maker, name, 0));
}

// A machine with the DirectX adapters given; the decoder decodes on
// `decoding`.
class CFakeMachine : public ZPVideoConfigEnvironment {
 public:
  std::vector<CAbstractAdapterIDPtr> adapters;
  CAbstractAdapterIDPtr decoding;
  int32_t processors = 8;
  bool hyperThreading = false;

  UAbstractHubPtr GetHub() const override { return nullptr; }
  std::vector<CAbstractAdapterIDPtr> ListDirectXAdapters() const override { return adapters; }
  bool IsDirectXAdapter(const CAbstractAdapterIDPtr& adapter) const override {
    for (const auto& a : adapters)
      if (a == adapter) return adapter != nullptr;
    return false;
  }
  CAbstractAdapterIDPtr GetDecodingAdapter(const CHardwareDecodingSpec&) const override { return decoding; }
  int32_t GetProcessorCount() const override { return processors; }
  bool HasHyperThreading() const override { return hyperThreading; }
};

CCountedPtr<ZPStreamInfoVideo> Stream(int32_t width, int32_t height, uint64_t flags = 0, uint32_t colour = 0) {
  CImageTraits image = PictureTraits(kFormatNV12, width, height);
  if (colour != 0) image.mColorSpec = CColorSpec(colour);
  return CCountedPtr<ZPStreamInfoVideo>(new ZPStreamInfoVideo(
      CCodecFormat{kCodecH264, 0, 0}, image, CFrameRate{30, 1, 30.0}, 90000, CTimeValue(), flags, CImageRect(), 1,
      kZPMakeMuxChannelID, CAtomUUID{}, 1, GetLocalModuleOrigin(), 1));
}

ZPAutoReceiverVideoConfig Config(const CAbstractFrameSpec& last, std::vector<CAbstractFrameSpec> array = {},
                                 bool gpu = true) {
  ZPAutoReceiverVideoConfig config = ZPAutoReceiverVideoConfig::MakeChannelClientDefaults(ZPStatisticsSettings());
  config.mReframerSpecs = new ZPReframerSpecs(last, array, false);
  config.mGPUReframing.mEnabled = gpu;
  return config;
}

struct VideoConfigTest : ::testing::Test {
  CFakeMachine machine;
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  ZPVideoReframingSetup setup;
  CAbstractAdapterIDPtr primary = Adapter(kGPUManufacturerNVIDIA, "Primary");

  CHardwareDecodingSpec Run(const ZPAutoReceiverVideoConfig& config, const CCountedPtr<ZPStreamInfoVideo>& stream,
                            ZPReceiverCallbacks* callbacks = nullptr) {
    return ZPSetupVideoConfig(config, stream, machine, callbacks, nullptr, CRelayLoggerPtr(logger.Get()), setup);
  }
  bool Logged(const std::string& text) const {
    for (const CRecordedLine& l : logger->Lines())
      if (l.text.find(text) != std::string::npos && l.function == "ZPAutoReceiverVideo::SetupVideoConfig") return true;
    return false;
  }
};

TEST_F(VideoConfigTest, A4KStreamGetsA4KTargetOnTheGPUInTheLastTargetsOrientation) {
  machine.adapters = {primary};
  // GPU reframing off in the configuration, and refused by the stream flag.
  Run(Config(MemoryTarget(720, 1280), {}, false), Stream(3840, 2160, 1));
  ASSERT_EQ(setup.mReframingAdapter, primary);
  const CAbstractFrameSpec spec = setup.mReframerSpecs->GetReframerSpec();
  EXPECT_EQ(spec.GetFrameType(), kFrameTypeDirect3D11);
  EXPECT_EQ(spec.GetAdapterID(), primary);
  EXPECT_EQ(spec.GetTraits().GetWidth(), 2160);
  EXPECT_EQ(spec.GetTraits().GetHeight(), 3840);
  EXPECT_EQ(spec.GetTraits().mPlaneAllocWidth[0], 2176);  // 64-aligned
  EXPECT_EQ(setup.mReframingThreads, 2);
  EXPECT_TRUE(Logged("reframeWidth=2160 reframeHeight=3840"));

  // A landscape target, and a stream below 3000: as configured.
  Run(Config(MemoryTarget(1280, 720)), Stream(3840, 2160));
  EXPECT_EQ(setup.mReframerSpecs->GetReframerSpec().GetTraits().GetWidth(), 3840);
  Run(Config(MemoryTarget(1280, 720), {}, false), Stream(2999, 1600, 0));
  EXPECT_EQ(setup.mReframingAdapter, nullptr);
  EXPECT_EQ(setup.mReframerSpecs->GetReframerSpec().GetFrameType(), kFrameTypeMemoryBuffer);
}

TEST_F(VideoConfigTest, GPUTargetsGetTheColourSpecOfTheStreamSizeAndNV12ForPacked422) {
  machine.adapters = {primary};
  const struct {
    int32_t width, height;
    uint32_t streamColour;
    uint32_t colour;
  } colours[] = {
      {1200, 1200, 0, 0x02020205u},
      {1201, 720, 0, 0x01010105u},
      {720, 1201, 0, 0x01010105u},
      {1280, 720, 0x01010185u, 0x01010185u},  // the full-range bit is kept
      {640, 480, 0x06060685u, 0x02020285u},
  };
  for (const auto& c : colours) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Run(Config(MemoryTarget(1280, 720)), Stream(c.width, c.height, 0, c.streamColour));
    EXPECT_EQ(setup.mReframerSpecs->GetReframerSpec().GetTraits().mColorSpec.mSpec, c.colour);
  }

  Run(Config(MemoryTarget(1280, 720, kFormatRGBA),
             {MemoryTarget(640, 360, kFormatUYVY), MemoryTarget(640, 360, kFormatYUYV), MemoryTarget(352, 640)}),
      Stream(1280, 720));
  // Every target of the list becomes a GPU target, the last one too (at its
  // own size), and the reframer spec follows.
  const std::vector<CAbstractFrameSpec> list = setup.mReframerSpecs->GetArray();
  ASSERT_EQ(list.size(), 5u);
  const int32_t formats[] = {kFormatNV12, kFormatNV12, kFormatNV12, kFormatRGBA, kFormatRGBA};
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].GetTraits().GetFormatId(), formats[i]);
    EXPECT_EQ(list[i].GetFrameType(), kFrameTypeDirect3D11);
  }
  EXPECT_EQ(list[2].GetTraits().GetWidth(), 352);
}

TEST_F(VideoConfigTest, WorkerCountFollowsPhysicalCoresWithoutAGPU) {
  const struct {
    bool adapter;
    int32_t processors;
    bool hyperThreading;
    int32_t threads;
  } cases[] = {
      {true, 16, false, 2}, {false, 6, false, 4}, {false, 8, true, 3}, {false, 5, false, 3},
      {false, 4, false, 3}, {false, 4, true, 2},  {false, 3, true, 2}, {false, 12, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.processors << (c.hyperThreading ? " HT" : ""));
    EXPECT_EQ(ZPReframingThreadCount(c.adapter, c.processors, c.hyperThreading), c.threads);
  }
  machine.processors = 8;
  machine.hyperThreading = true;
  Run(Config(MemoryTarget(1280, 720), {}, false), Stream(1280, 720));
  EXPECT_EQ(setup.mReframingThreads, 3);
  // Without GPU the list is kept, followed by the reframer spec.
  EXPECT_EQ(setup.mReframerSpecs->GetArray().size(), 2u);
}

TEST_F(VideoConfigTest, DXVAIsAskedAsD3D11AndTheSeparateDeviceNoteFollowsTheAdapters) {
  ZPAutoReceiverVideoConfig config = Config(MemoryTarget(1280, 720));
  config.mHardwareDecoding.api = kHardwareDecodingDXVA;
  EXPECT_EQ(Run(config, Stream(1280, 720)).api, kHardwareDecodingD3D11);
  EXPECT_TRUE(Run(config, Stream(1280, 720)).notReframingAdapter);  // no GPU reframing at all

  machine.adapters = {primary};
  machine.decoding = primary;
  EXPECT_FALSE(Run(config, Stream(1280, 720)).notReframingAdapter);
  machine.decoding = Adapter(kGPUManufacturerIntel, "Other");
  EXPECT_TRUE(Run(config, Stream(1280, 720)).notReframingAdapter);
}

TEST_F(VideoConfigTest, TargetsOnlyOnAnotherAdapterMoveTheReframingThere) {
  const CAbstractAdapterIDPtr other = Adapter(kGPUManufacturerIntel, "Other");
  machine.adapters = {primary, other};
  CAbstractFrameSpec onOther(kFrameTypeDirect3D11, other.Get(), PictureTraits(kFormatNV12, 1280, 720),
                             kMapModeAny, kFrameSubtypeDefault);
  Run(Config(onOther, {onOther}), Stream(1280, 720));
  EXPECT_EQ(setup.mReframingAdapter, other);
  EXPECT_TRUE(Logged("ZPAutoReceiverVideo disabled the GPU pipeline by way of no specs."));
  EXPECT_EQ(setup.mReframerSpecs->GetReframerSpec().GetAdapterID(), other);

  // One target without adapter keeps the chosen one.
  logger->Clear();
  Run(Config(onOther, {MemoryTarget(640, 360)}), Stream(1280, 720));
  EXPECT_EQ(setup.mReframingAdapter, primary);
  EXPECT_FALSE(Logged("disabled the GPU pipeline"));
  EXPECT_EQ(setup.mReframerSpecs->GetArray()[0].GetAdapterID(), primary);
}

TEST_F(VideoConfigTest, ReframingAdapterChoices) {
  const CAbstractAdapterIDPtr intel = Adapter(kGPUManufacturerIntel, "Intel");
  const CAbstractAdapterIDPtr third = Adapter(kGPUManufacturerAMD, "Third");
  const CAbstractAdapterIDPtr stranger = Adapter(kGPUManufacturerNVIDIA, "Not DirectX");
  const struct {
    const char* what;
    std::vector<CAbstractAdapterIDPtr> adapters;
    bool enabled;
    int32_t choice;
    CAbstractAdapterIDPtr specified;
    CAbstractAdapterIDPtr chosen;
  } cases[] = {
      {"disabled", {primary}, false, kAdapterChoicePrimary, nullptr, nullptr},
      {"primary", {primary, intel}, true, kAdapterChoicePrimary, nullptr, primary},
      {"no adapters", {}, true, kAdapterChoicePrimary, nullptr, nullptr},
      {"alternate: Intel after another maker", {primary, third, intel}, true, kAdapterChoiceAlternate, nullptr, intel},
      {"alternate: Intel first, the second", {intel, third}, true, kAdapterChoiceAlternate, nullptr, third},
      {"alternate: no Intel, the second", {primary, third}, true, kAdapterChoiceAlternate, nullptr, third},
      {"alternate: only one", {primary}, true, kAdapterChoiceAlternate, nullptr, nullptr},
      {"specified DirectX adapter", {primary, intel}, true, kAdapterChoiceSpecified, intel, intel},
      {"specified other adapter", {primary}, true, kAdapterChoiceSpecified, stranger, nullptr},
      {"no choice", {primary}, true, kAdapterChoiceNone, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine.adapters = c.adapters;
    CGPUReframingSpec gpu;
    gpu.mEnabled = c.enabled;
    gpu.mAdapterChoice = c.choice;
    gpu.mAdapterID = c.specified;
    EXPECT_EQ(ZPChooseReframingAdapter(machine, gpu), c.chosen);
  }
}

// Callbacks that change the reframe size before and the worker count after.
class CAdjustingCallbacks : public ZPReceiverCallbacks {
 public:
  void StreamStarted(const ZPStreamInfoPtr&, int64_t) override {}
  void StreamStopped(const ZPStreamInfoPtr&) override {}
  ZPReceiverForwarderPtr MakeForwarder(const ZPDelayGovernorPtr&, const ZPLiveStreamSpec&,
                                       const ZPStreamInfoPtr&) override {
    return nullptr;
  }
  bool WantsPullMode() override { return false; }
  CCountedPtr<ZPReframerLiveOptions> GetReframerLiveOptions() override { return nullptr; }
  void ConfigureVideo(const UAbstractHubPtr&, const CCountedPtr<ZPStreamInfoVideo>&, CGPUReframingSpec&,
                      int32_t& width, int32_t& height, bool refused) override {
    width = 1920;
    height = 1080;
    sawRefused = refused;
  }
  void RefineVideoConfig(const UAbstractHubPtr&, const CCountedPtr<ZPStreamInfoVideo>&, CCountedPtr<ZPReframerSpecs>&,
                         CManagedFrameConversion*, int32_t& threads, CHardwareDecodingSpec&) override {
    threads = 7;
  }
  bool sawRefused = false;
};

TEST_F(VideoConfigTest, CallbacksAdjustTheSizeAndTheWorkers) {
  machine.adapters = {primary};
  const CCountedPtr<CAdjustingCallbacks> callbacks(new CAdjustingCallbacks);
  Run(Config(MemoryTarget(1280, 720)), Stream(1280, 720, 1), callbacks.Get());
  EXPECT_TRUE(callbacks->sawRefused);
  EXPECT_EQ(setup.mReframingThreads, 7);
  // GPU refused by the stream: the size reaches no GPU target.
  EXPECT_EQ(setup.mReframingAdapter, nullptr);

  Run(Config(MemoryTarget(1280, 720)), Stream(1280, 720), callbacks.Get());
  EXPECT_EQ(setup.mReframerSpecs->GetReframerSpec().GetTraits().GetWidth(), 1920);
}

TEST_F(VideoConfigTest, NoReframerSpecsIsAFailure) {
  ZPAutoReceiverVideoConfig config = Config(MemoryTarget(1280, 720));
  config.mReframerSpecs.Clear();
  EXPECT_THROW(Run(config, Stream(1280, 720)), int);
}

}  // namespace
