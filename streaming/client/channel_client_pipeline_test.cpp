// The pipeline choices of the channel client callbacks: the pipeline mode
// from its setting file (with cycling), the hardware decoding and GPU
// reframing decisions with named adapters, the overlay's mode, and the
// transposed-frame delivery rule with its reframe targets.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/memory_hub.h"
#include "media/bitstream_tag_pts.h"
#include "streaming/client/auto_logger_platform.h"
#include "streaming/client/channel_client_callbacks.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/receive/reframer_specs.h"
#include "streaming/client/testing/client_data_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kPipeSecond = 1'000'000'000;

// Callbacks with a stepped clock, a hub of the test's and switches for the
// overlay and transposed delivery.
class CPipeCallbacks : public ZPChannelClientCallbacks {
 public:
  CPipeCallbacks(const CCountedPtr<CRelayLogger>& logger)
      : ZPChannelClientCallbacks("Tarnix", nullptr, logger, false) {}
  void Advance(int64_t ns) { mNow.fetch_add(ns); }
  void SetOverlay(bool on) { mOverlayOn.store(on); }
  bool SupportsTransposedDelivery() override { return transposed; }

  UAbstractHubPtr hub;
  bool transposed = false;

 protected:
  int64_t ReadClock() override { return mNow.load(); }
  UAbstractHubPtr GetClientHub() override { return hub; }

 private:
  std::atomic<int64_t> mNow{1000 * kPipeSecond};
};

class ChannelClientPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolder = UseTestClientDataFolder("tarnix_cbpipe_");
  }
  void TearDown() override {
    DropTestClientDataFolder(mFolder);
  }
  void Setting(const std::string& name, const std::string& text) {
    std::ofstream(mFolder / ("Tarnix" + name + ".txt"), std::ios::binary | std::ios::trunc) << text;
  }
  CCountedPtr<CPipeCallbacks> Make() {
    return CCountedPtr<CPipeCallbacks>(new CPipeCallbacks(CCountedPtr<CRelayLogger>(mLogger.Get())));
  }
  std::vector<std::string> Lines(const std::string& function) {
    std::vector<std::string> texts;
    for (const auto& line : mLogger->Lines()) {
      if (line.function == function) texts.push_back(line.text);
    }
    return texts;
  }

  fs::path mFolder;
  CCountedPtr<CRecordingLogger> mLogger{new CRecordingLogger()};
};

TEST_F(ChannelClientPipelineTest, PipelineModeTable) {
  struct Case {
    const char* setting;  // null: no file
    int32_t mode;
    int32_t decodingAPI, decodingChoice;
    bool reframing;
    int32_t reframingChoice;
  };
  constexpr int32_t P = kAdapterChoicePrimary, A = kAdapterChoiceAlternate, D3D = kHardwareDecodingD3D11;
  const Case cases[] = {
      {nullptr, 3, D3D, P, true, P}, {"0", 3, D3D, P, true, P},  {"1", 1, 0, P, true, P},
      {"2", 2, D3D, P, false, P},    {"3", 3, D3D, P, true, P},  {"4", 4, 0, P, false, P},
      {"5", 5, 0, P, true, A},       {"6", 6, D3D, A, false, P}, {"7", 7, D3D, A, true, A},
      {"9", 9, D3D, P, true, A},     {"10", 10, D3D, A, true, P}, {"11", 3, D3D, P, true, P},
      {"-1", 3, D3D, P, true, P},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "absent");
    std::error_code ignored;
    fs::remove(mFolder / "TarnixPipelineHardwareMode.txt", ignored);
    if (c.setting != nullptr) Setting("PipelineHardwareMode", c.setting);
    CCountedPtr<CPipeCallbacks> callbacks = Make();
    EXPECT_EQ(callbacks->GetEffectivePipelineMode(), c.mode);
    // Starting values: the unchanged fields show what the decision leaves.
    CHardwareDecodingSpec decoding{kHardwareDecodingDXVA, kAdapterChoicePrimary, nullptr, true};
    callbacks->GetHardwareDecodingSpec(decoding);
    EXPECT_EQ(decoding.api, c.decodingAPI);
    EXPECT_EQ(decoding.adapterChoice, c.decodingChoice);
    EXPECT_TRUE(decoding.notReframingAdapter) << "the flag is left";
    CGPUReframingSpec reframing{false, kAdapterChoicePrimary, nullptr};
    callbacks->GetGpuReframingSpec(reframing);
    EXPECT_EQ(reframing.mEnabled, c.reframing);
    EXPECT_EQ(reframing.mAdapterChoice, c.reframingChoice);
  }
}

TEST_F(ChannelClientPipelineTest, ModeEightCyclesEveryFifteenSeconds) {
  Setting("PipelineHardwareMode", "8");
  CCountedPtr<CPipeCallbacks> callbacks = Make();
  std::vector<int32_t> shown;
  for (int i = 0; i < 10; ++i) {
    shown.push_back(callbacks->GetEffectivePipelineMode());
    callbacks->Advance(kPipeSecond);  // a read between changes changes nothing
    EXPECT_EQ(callbacks->GetEffectivePipelineMode(), shown.back());
    callbacks->Advance(15 * kPipeSecond);
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 4, 1, 2}));
  const std::vector<std::string> lines = Lines("ZPChannelClientCallbacks::GetEffectivePipelineMode");
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "ZPChannelClientCallbacks: Cycling pipeline mode to 1.");
  EXPECT_EQ(lines[7], "ZPChannelClientCallbacks: Cycling pipeline mode to 4.");
}

TEST_F(ChannelClientPipelineTest, NamedAdapterIsSpecifiedWhenTheHubHasIt) {
  memory_hub_test::CMemoryHub memory;
  CCountedPtr<CFakeAdapterID> adapter(new CFakeAdapterID(kGPUManufacturerNVIDIA, "Test GPU 4090", 7));
  CAbstractAdapterIDSetPtr adapters(new CAbstractAdapterIDSet());
  ASSERT_TRUE(adapters->AddAdapterID(adapter.Get()));
  memory.hub->GetStatics()->SetAdapterIDSet(adapters);
  struct Case {
    const char* name;
    bool found;
  };
  for (const Case& c : {Case{"  Test GPU 4090\r\n", true}, Case{"Other GPU", false}}) {
    SCOPED_TRACE(c.name);
    Setting("PrimaryGPU", c.name);
    CCountedPtr<CPipeCallbacks> callbacks = Make();
    callbacks->hub = memory.hub;
    CHardwareDecodingSpec decoding;
    callbacks->GetHardwareDecodingSpec(decoding);
    CGPUReframingSpec reframing;
    callbacks->GetGpuReframingSpec(reframing);
    const int32_t expected = c.found ? kAdapterChoiceSpecified : kAdapterChoicePrimary;
    EXPECT_EQ(decoding.adapterChoice, expected);
    EXPECT_EQ(reframing.mAdapterChoice, expected);
    EXPECT_EQ(decoding.adapterID.Get(), c.found ? adapter.Get() : nullptr);
    EXPECT_EQ(reframing.mAdapterID.Get(), c.found ? adapter.Get() : nullptr);
  }
}

TEST_F(ChannelClientPipelineTest, OverlayModeAndVideoConfiguration) {
  CCountedPtr<CPipeCallbacks> callbacks = Make();
  EXPECT_EQ(callbacks->GetPipelineMode(), 0) << "overlay off";
  callbacks->SetOverlay(true);
  EXPECT_EQ(callbacks->GetPipelineMode(), 1) << "no PipelineHardwareMode value";
  Setting("PipelineHardwareMode", "5");
  CCountedPtr<CPipeCallbacks> five = Make();
  five->SetOverlay(true);
  EXPECT_EQ(five->GetPipelineMode(), 7);

  // The receiver's proposals are kept, the decisions handed back and kept.
  CGPUReframingSpec reframing{true, kAdapterChoicePrimary, nullptr};
  int32_t width = 0, height = 0;
  five->ConfigureVideo(nullptr, nullptr, reframing, width, height, true);
  EXPECT_FALSE(reframing.mEnabled) << "refused: disabled whatever the mode";
  CGPUReframingSpec proposed, decided;
  five->GetReframingSpecs(&proposed, &decided);
  EXPECT_TRUE(proposed.mEnabled);
  EXPECT_FALSE(decided.mEnabled);
  five->ConfigureVideo(nullptr, nullptr, reframing, width, height, false);
  EXPECT_TRUE(reframing.mEnabled);
  EXPECT_EQ(reframing.mAdapterChoice, kAdapterChoiceAlternate);

  CHardwareDecodingSpec decoding{kHardwareDecodingD3D11, kAdapterChoicePrimary, nullptr, false};
  CCountedPtr<ZPReframerSpecs> specs;
  int32_t threads = 0;
  five->RefineVideoConfig(nullptr, nullptr, specs, nullptr, threads, decoding);
  EXPECT_EQ(decoding.api, kHardwareDecodingNone);
  CHardwareDecodingSpec proposedDecoding, decidedDecoding;
  five->GetDecodingSpecs(&proposedDecoding, &decidedDecoding);
  EXPECT_EQ(proposedDecoding.api, kHardwareDecodingD3D11);
  EXPECT_EQ(decidedDecoding.api, kHardwareDecodingNone);
}

CAbstractFrameSpec PipeTarget(int32_t width, int32_t height) {
  CImageTraits traits;
  traits.SetSize(width, height);
  return CAbstractFrameSpec(kFrameTypeAny, nullptr, traits, kMapModeAny, kFrameSubtypeDefault);
}

std::vector<std::pair<int32_t, int32_t>> PipeSizes(const ZPReframerSpecsPtr& specs) {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  for (const CAbstractFrameSpec& spec : specs->GetArray()) {
    sizes.emplace_back(spec.GetTraits().mWidth, spec.GetTraits().mHeight);
  }
  return sizes;
}

TEST_F(ChannelClientPipelineTest, TransposedDeliveryFollowsShapeAndRotation) {
  Setting("TransposedDeliveryMode", "2");
  CCountedPtr<CPipeCallbacks> callbacks = Make();
  const std::vector<CAbstractFrameSpec> targets = {PipeTarget(720, 1280), PipeTarget(1280, 720)};
  ASSERT_EQ(callbacks->GetReframerSpecs()->SetSpecs(PipeTarget(640, 640), targets, false), 0);
  MxCriticalSection& lock = callbacks->GetCallbacksLock();
  callbacks->StreamStarted(MakeTestVideoStream(1, 30.0), 0);  // 1280 x 720

  // Not supported (the base and the product): nothing happens.
  EXPECT_EQ(callbacks->PerformNotifierUpkeepLocked(nullptr, lock), 0u);
  callbacks->transposed = true;

  // A portrait stream whose rotation code is a quarter turn stays as it is.
  CImageTraits portrait;
  portrait.SetSize(720, 1280);
  callbacks->StreamStarted(new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 0, 0}, portrait, CFrameRate{30, 1, 30.0},
                                                 90000, CTimeValue(int64_t{-1}), 0, CImageRect(), 1, CAtomUUID(),
                                                 CAtomUUID(), 1, CModuleOrigin(), 0),
                           0);
  callbacks->RecordVideoTag(nullptr, new CBitstreamTagPTS(0, 5, 0, -1, -1, 90000, nullptr));
  EXPECT_EQ(callbacks->PerformNotifierUpkeepLocked(nullptr, lock), 0u);
  EXPECT_FALSE(callbacks->IsTransposedDeliveryOn());

  callbacks->RecordVideoTag(nullptr, new CBitstreamTagPTS(0, 1, 0, -1, -1, 90000, nullptr));
  EXPECT_EQ(callbacks->PerformNotifierUpkeepLocked(nullptr, lock), 0x100u);
  EXPECT_TRUE(callbacks->IsTransposedDeliveryOn());
  EXPECT_EQ(Lines("ZPChannelClientCallbacks::PerformNotifierUpkeepLocked"),
            std::vector<std::string>{"Triggering change of transposed-frame delivery mode to on."});
  // On: every target that is not portrait (landscape, square) is turned.
  using Sizes = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(PipeSizes(callbacks->GetReframerSpecs()), (Sizes{{720, 1280}, {720, 1280}, {640, 640}}));
  EXPECT_EQ(callbacks->PerformNotifierUpkeepLocked(nullptr, lock), 0u) << "no change, no refresh";

  // Off again: every portrait target is turned back.
  callbacks->RecordVideoTag(nullptr, new CBitstreamTagPTS(0, 6, 0, -1, -1, 90000, nullptr));
  EXPECT_EQ(callbacks->PerformNotifierUpkeepLocked(nullptr, lock), 0x100u);
  EXPECT_EQ(PipeSizes(callbacks->GetReframerSpecs()), (Sizes{{1280, 720}, {1280, 720}, {640, 640}}));
}

// A turned target's rows follow its new width: the forced width or a row
// size it carries (from the other axis) rounded up to 16, else the new
// allocation width (less the decoder's margins, halved by a halving
// geometry, 32-aligned when asked) rounded up to 16. Targets that are not
// turned keep their rows.
TEST_F(ChannelClientPipelineTest, TurnedTargetsGetRowSizesOfTheirNewWidth) {
  struct Case {
    const char* name;
    int32_t width, height;
    void (*prepare)(CImageTraits&);
    int32_t row;  // expected row size of both NV12 planes
  };
  const Case cases[] = {
      {"unset rows", 1280, 720, [](CImageTraits&) {}, 720},
      {"odd new width", 1280, 718, [](CImageTraits&) {}, 720},
      {"rows of the other axis", 1920, 1080,
       [](CImageTraits& t) { t.mPlaneAllocHeight[0] = t.mPlaneAllocHeight[1] = 1084; }, 1088},
      {"forced size", 1920, 1080, [](CImageTraits& t) { t.SetForcedAllocSize(1930, 1090); }, 1104},
      {"64-byte alignment", 1280, 720, [](CImageTraits& t) { t.mFlags |= kImageFlagAlignTo64; }, 736},
      {"decoder overscan", 1280, 720,
       [](CImageTraits& t) {
         t.mFlags |= kImageFlagDecoderOverscan;
         t.SetOverscan(CImageRect(0, 32, 0, 40));  // becomes left 32, right 40 when turned
       },
       656},
      {"halving geometry", 1280, 720, [](CImageTraits& t) { t.SetGeometry(4); }, 368},
  };
  for (const Case& c : cases) {
    Setting("TransposedDeliveryMode", "2");
    CCountedPtr<CPipeCallbacks> callbacks = Make();
    callbacks->transposed = true;
    CImageTraits traits;
    traits.SetFormat(CImageFormat(kFormatNV12));
    traits.SetSize(c.width, c.height);
    c.prepare(traits);
    CImageTraits portrait;
    portrait.SetFormat(CImageFormat(kFormatNV12));
    portrait.SetSize(720, 1280);
    portrait.mPlaneAllocWidth[0] = portrait.mPlaneAllocWidth[1] = 700;
    const CAbstractFrameSpec kept(kFrameTypeAny, nullptr, portrait, kMapModeAny, kFrameSubtypeDefault);
    const std::vector<CAbstractFrameSpec> targets = {
        CAbstractFrameSpec(kFrameTypeAny, nullptr, traits, kMapModeAny, kFrameSubtypeDefault)};
    ASSERT_EQ(callbacks->GetReframerSpecs()->SetSpecs(kept, targets, false), 0) << c.name;
    // A portrait stream whose rotation turns nothing: delivery goes transposed.
    CImageTraits stream;
    stream.SetSize(720, 1280);
    callbacks->StreamStarted(new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 0, 0}, stream, CFrameRate{30, 1, 30.0},
                                                   90000, CTimeValue(int64_t{-1}), 0, CImageRect(), 1, CAtomUUID(),
                                                   CAtomUUID(), 1, CModuleOrigin(), 0),
                             0);
    callbacks->RecordVideoTag(nullptr, new CBitstreamTagPTS(0, 1, 0, -1, -1, 90000, nullptr));
    ASSERT_EQ(callbacks->PerformNotifierUpkeepLocked(nullptr, callbacks->GetCallbacksLock()), 0x100u) << c.name;

    const std::vector<CAbstractFrameSpec> specs = callbacks->GetReframerSpecs()->GetArray();
    ASSERT_EQ(specs.size(), 2u) << c.name;
    const CImageTraits& turned = specs[0].GetTraits();
    EXPECT_EQ(turned.mWidth, c.height) << c.name;
    EXPECT_EQ(turned.mPlaneAllocWidth[0], c.row) << c.name;
    EXPECT_EQ(turned.mPlaneAllocWidth[1], c.row) << c.name;
    EXPECT_EQ(turned.mPlaneAllocWidth[2], 0) << c.name << ": NV12 has two planes";
    const CImageTraits& untouched = specs[1].GetTraits();
    EXPECT_EQ(untouched.mPlaneAllocWidth[0], 700) << c.name;
    EXPECT_EQ(untouched.mPlaneAllocWidth[1], 700) << c.name;
  }
}

}  // namespace
