/*
 * Tests the NVENC encoder object against a fake runtime: the codes its construction returns, its
 * lookups of presets, profiles, formats and capabilities, and the device link and hub it picks.
 * The fixture loads the fake library and makes one link on the CUDA device; a test sets the fake's
 * answers with Configure and then opens an encoder on that link. The hub tests work through hooks
 * and a global logger shared by the whole process, so they put both back when done.
 */
#include "encode/nvenc/nvenc_encoder.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/recording_logger.h"
#include "encode/nvenc/nvenc_results.h"
#include "encode/nvenc/testing/fake_nvenc_device.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/cuda/testing/cuda_blit_fixture.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/memory_hub.h"

namespace {

using nvenc_test::CFakeNVENCDevice;

// Members build on one another: the base fixture supplies the device and logger, the library needs
// the logger, and the link needs device and library. SetUp must therefore call the base first, and
// TearDown must call it last.
class NVENCEncoderTest : public cuda_blit_test::CudaBlitTest {
 protected:
  void SetUp() override {
    CudaBlitTest::SetUp();
    ASSERT_EQ(SafeNew(nvenc_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger_),
              kResultSuccess);
    ASSERT_EQ(SafeNew(link_, device_, nvenc_, UAbstractHubPtr()), kResultSuccess);
    // Messages logged while the library was loading are dropped, so log checks see just what the
    // test itself caused.
    recorder_->Clear();
  }
  void TearDown() override {
    // The encoders opened in a test body are locals and already gone here, so a count other than
    // zero means a session was left open.
    link_ = nullptr;
    EXPECT_EQ(fake_.LiveEncoders(), 0);
    CudaBlitTest::TearDown();
  }
  // Without a link argument the fixture's own link is used; passing one lets a test open an
  // encoder on a link it made itself.
  UlqResult Open(NVidiaVideoEncoderPtr& encoder, const NVENCGuid& codec = kNVENCCodecH264,
                 NVidiaDeviceLinkPtr link = nullptr) {
    return SafeNew(encoder, link != nullptr ? link : NVidiaDeviceLinkPtr(link_), codec);
  }

  CFakeNVENCDevice fake_;
  NVidiaVideoLibraryPtr nvenc_;
  NVidiaCudaDeviceLinkPtr link_;
};

TEST_F(NVENCEncoderTest, ConstructionCodes) {
  // A link without a device can be made; it is the encoder opened on it that fails, with code 2. A
  // missing link gives code 1.
  NVidiaCudaDeviceLinkPtr deviceless;
  ASSERT_EQ(SafeNew(deviceless, CCudaFrameDevicePtr(), nvenc_, UAbstractHubPtr()), kResultSuccess);
  NVidiaVideoEncoderPtr encoder;
  EXPECT_EQ(SafeNew(encoder, NVidiaDeviceLinkPtr(), kNVENCCodecH264), MakeNVENCResult(1));
  EXPECT_EQ(Open(encoder, kNVENCCodecH264, deviceless), MakeNVENCResult(2));

  // The codec count decides what the fake lists: with 3 both codecs open, with 1 HEVC is refused
  // with 12, and with 0 H.264 is refused as well. A failing open, 18 here, comes back with its own
  // status.
  const struct {
    NVENCSTATUS open;
    int32_t codecs;
    NVENCGuid codec;
    UlqResult expected;
  } cases[] = {
      {0, 3, kNVENCCodecH264, kResultSuccess},
      {0, 3, kNVENCCodecHEVC, kResultSuccess},
      {0, 1, kNVENCCodecHEVC, MakeNVENCResult(12)},
      {0, 0, kNVENCCodecH264, MakeNVENCResult(12)},
      {18, 3, kNVENCCodecH264, MakeNVENCResult(18)},
  };
  for (const auto& c : cases) {
    fake_.Configure(c.open, c.codecs, 9, 0);
    // Emptied before the open, so that the check after it shows whether this very call produced an
    // encoder.
    encoder = nullptr;
    EXPECT_EQ(Open(encoder, c.codec), c.expected) << c.open << " " << c.codecs;
    EXPECT_EQ(encoder != nullptr, c.expected == kResultSuccess);
    encoder = nullptr;
    // A session opened and then refused is destroyed again.
    EXPECT_EQ(fake_.LiveEncoders(), 0);
  }
  // The fake keeps its calls as text; this pins the exact numbers handed to the open call.
  EXPECT_NE(fake_.Calls().find("nvEncOpenEncodeSessionEx 71010007 type 1 api 01000007"), std::string::npos)
      << fake_.Calls();
  // Comes from the last row of the table: status 18 is logged in hex as 0x12, together with its
  // name.
  EXPECT_NE(recorder_->Joined().find("nvEncOpenEncodeSessionEx returned 0x00000012 NV_ENC_ERR_ENCODER_BUSY"),
            std::string::npos)
      << recorder_->Joined();
}

TEST_F(NVENCEncoderTest, PresetProfileAndFormatChoice) {
  NVidiaVideoEncoderPtr h264, hevc;
  ASSERT_EQ(Open(h264, kNVENCCodecH264), kResultSuccess);
  ASSERT_EQ(Open(hevc, kNVENCCodecHEVC), kResultSuccess);
  // Indexes count within what one codec lists, so the same value can differ: profile 3 is index 2
  // for H.264 but 1 for HEVC, and profile 2 is missing for HEVC. Presets 1 to 9 sit at value minus
  // one, so 9 gives 8, while 0, 10 and -1 give -1.
  const struct {
    int32_t value;
    int32_t h264Profile, hevcProfile, preset;
  } cases[] = {
      {0, -1, -1, -1}, {1, 0, 0, 0}, {2, 1, -1, 1}, {3, 2, 1, 2}, {9, -1, -1, 8}, {10, -1, -1, -1}, {11, -1, -1, -1},
      {-1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h264->FindProfileIndex(c.value), c.h264Profile) << c.value;
    EXPECT_EQ(hevc->FindProfileIndex(c.value), c.hevcProfile) << c.value;
    EXPECT_EQ(h264->FindPresetIndex(c.value), c.preset) << c.value;
  }
  EXPECT_TRUE(h264->SupportsInputFormat(1));
  EXPECT_TRUE(h264->SupportsInputFormat(0x10));
  EXPECT_FALSE(h264->SupportsInputFormat(0));
  EXPECT_FALSE(h264->SupportsInputFormat(2));

  // A device that lists no presets finds none.
  h264 = nullptr;
  fake_.Configure(0, 3, 0, 0);
  ASSERT_EQ(Open(h264), kResultSuccess);
  EXPECT_EQ(h264->GetPresetCount(), 0u);
  for (int32_t preset = 0; preset <= 9; ++preset) EXPECT_EQ(h264->FindPresetIndex(preset), -1) << preset;
}

TEST_F(NVENCEncoderTest, CapabilityFallbacks) {
  NVidiaVideoEncoderPtr encoder;
  ASSERT_EQ(Open(encoder), kResultSuccess);
  int32_t width = 0, height = 0;
  encoder->GetMaxEncodeSize(width, height);
  EXPECT_EQ(width, 4096);
  EXPECT_EQ(height, 4096);
  // The stand-in answers 0 for the rate control modes.
  EXPECT_EQ(encoder->GetRateControlModes(), 3u);
  EXPECT_FALSE(encoder->IsCapabilitySupported(1));

  encoder = nullptr;
  // Width and height are settled separately: with this setting the width becomes 1920 while the
  // height stays at 4096.
  fake_.Configure(0, 3, 9, 22);
  ASSERT_EQ(Open(encoder), kResultSuccess);
  encoder->GetMaxEncodeSize(width, height);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 4096);
}

TEST_F(NVENCEncoderTest, DerivesALinkOnlyForCudaDevices) {
  // Deriving answers null when no link can be made, unlike MakeDeviceLink in the next tests, which
  // throws an int.
  NVidiaDeviceLinkPtr link = NVidiaVideoEncoder::DeriveDeviceLink(device_, nullptr, nvenc_);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetFrameDevice().Get(), device_.Get());
  EXPECT_EQ(NVidiaVideoEncoder::DeriveDeviceLink(memory_, nullptr, nvenc_), nullptr);
  EXPECT_EQ(NVidiaVideoEncoder::DeriveDeviceLink(nullptr, nullptr, nvenc_), nullptr);
  // Without a library and a hub no link can be made: logged, none given.
  EXPECT_EQ(NVidiaVideoEncoder::DeriveDeviceLink(device_, nullptr, nullptr), nullptr);
}

TEST_F(NVENCEncoderTest, MakesALinkOnTheFirstCudaAdaptersDevice) {
  CAbstractFrameDeviceSetPtr devices(new CAbstractFrameDeviceSet(nullptr, false, logger_));
  ASSERT_TRUE(devices->AddDevice(device_));
  UAbstractStaticsPtr statics(new memory_hub_test::CNoAdapterStatics);
  // The hub shares the statics and device set, so adapters added to the statics further down are
  // seen through it without building a new one.
  UAbstractHubPtr hub(new UAbstractHub(statics, devices));
  // No adapter at all: no kind yields a link.
  EXPECT_THROW(NVidiaVideoEncoder::MakeDeviceLink(kFrameTypeAny, hub, nullptr, nvenc_), int);

  CAbstractAdapterIDSetPtr adapters(new CAbstractAdapterIDSet);
  // The first adapter has the right manufacturer but is no CUDA adapter, so a search by
  // manufacturer alone would stop too early.
  ASSERT_TRUE(adapters->AddAdapterID(new CFakeAdapterID(kGPUManufacturerNVIDIA, "not CUDA", 1)));
  ASSERT_TRUE(adapters->AddAdapterID(adapterID_.Get()));
  statics->SetAdapterIDSet(adapters);
  // Direct3D first, then on to CUDA; any type starts with CUDA.
  for (CAbstractFrameType type : {kFrameTypeAny, kFrameTypeDirect3D9, kFrameTypeCuda}) {
    NVidiaDeviceLinkPtr link = NVidiaVideoEncoder::MakeDeviceLink(type, hub, nullptr, nvenc_);
    ASSERT_NE(link, nullptr) << type;
    EXPECT_EQ(link->GetFrameDevice().Get(), device_.Get());
  }
  // A given adapter that is not a CUDA one is not replaced by a search.
  const CAbstractAdapterIDPtr other = adapters->GetAdapterID(0);
  EXPECT_THROW(NVidiaVideoEncoder::MakeDeviceLink(kFrameTypeCuda, hub, other, nvenc_), int);
}

// The application's hub as the interop back-end installs it, asked through
// the hooks; it records the logger it is asked for.
struct CApplicationHubStandIn {
  // The state is static because Get is installed as a plain function address, which carries no
  // object with it.
  static inline UAbstractHubPtr hub;
  static inline CRelayLoggerPtr askedFor;
  static inline int32_t asks = 0;
  static UAbstractHubPtr Get(const CRelayLoggerPtr& logger) {
    ++asks;
    askedFor = logger;
    return hub;
  }
};

// Installs the stand-in for one test and leaves the hooks empty afterwards.
class CApplicationHubHooks {
 public:
  CApplicationHubHooks() {
    NVENCHubHooks hooks;
    hooks.applicationHub = &CApplicationHubStandIn::Get;
    SetNVENCHubHooks(hooks);
  }
  ~CApplicationHubHooks() {
    SetNVENCHubHooks(NVENCHubHooks());
    // A hub left in the static would keep the test's devices alive past the fixture's TearDown,
    // and a leftover count would upset the next test.
    CApplicationHubStandIn::hub = nullptr;
    CApplicationHubStandIn::askedFor = nullptr;
    CApplicationHubStandIn::asks = 0;
  }
};

TEST_F(NVENCEncoderTest, WithoutAHubTheApplicationsHubIsTaken) {
  CAbstractFrameDeviceSetPtr devices(new CAbstractFrameDeviceSet(nullptr, false, logger_));
  ASSERT_TRUE(devices->AddDevice(device_));
  UAbstractStaticsPtr statics(new memory_hub_test::CNoAdapterStatics);
  CAbstractAdapterIDSetPtr adapters(new CAbstractAdapterIDSet);
  ASSERT_TRUE(adapters->AddAdapterID(adapterID_.Get()));
  statics->SetAdapterIDSet(adapters);
  const UAbstractHubPtr hub(new UAbstractHub(statics, devices));

  // No application hub installed: nothing to make a link on.
  SetNVENCHubHooks(NVENCHubHooks());
  EXPECT_THROW(NVidiaVideoEncoder::MakeDeviceLink(kFrameTypeCuda, nullptr, nullptr, nvenc_), int);

  // Lives to the end of the test, so the hooks are emptied even when an ASSERT returns early.
  CApplicationHubHooks installed;
  // Installed, but the application has no hub: still none; it was asked for
  // the library's logger.
  EXPECT_THROW(NVidiaVideoEncoder::MakeDeviceLink(kFrameTypeCuda, nullptr, nullptr, nvenc_), int);
  EXPECT_EQ(CApplicationHubStandIn::asks, 1);
  EXPECT_EQ(CApplicationHubStandIn::askedFor.Get(), logger_.Get());

  CApplicationHubStandIn::hub = hub;
  for (CAbstractFrameType type : {kFrameTypeAny, kFrameTypeCuda}) {
    NVidiaDeviceLinkPtr link = NVidiaVideoEncoder::MakeDeviceLink(type, nullptr, nullptr, nvenc_);
    ASSERT_NE(link, nullptr) << type;
    EXPECT_EQ(link->GetFrameDevice().Get(), device_.Get());
    EXPECT_EQ(link->GetHub().Get(), hub.Get());
  }

  // A given hub is kept even when it yields no link.
  CApplicationHubStandIn::asks = 0;
  // Has neither adapters nor devices, so no link can come from it; the count staying at 0 shows
  // that the application was not asked instead.
  const UAbstractHubPtr bare(new UAbstractHub(new memory_hub_test::CNoAdapterStatics,
                                              new CAbstractFrameDeviceSet(nullptr, false, logger_)));
  EXPECT_THROW(NVidiaVideoEncoder::MakeDeviceLink(kFrameTypeCuda, bare, nullptr, nvenc_), int);
  EXPECT_EQ(CApplicationHubStandIn::asks, 0);

  // Without a library the hub is made for the process's logger.
  const CRelayLoggerPtr processLogger(new CRecordingLogger);
  CCountedPtr<CRelayLogger> previous;
  SwapGlobalLogger(&previous, processLogger);
  // An int escaping from here would skip the swap below and leave later tests logging to this
  // recorder.
  try {
    NVidiaVideoEncoder::MakeDeviceLink(kFrameTypeCuda, nullptr, nullptr, nullptr);
  } catch (int) {
    // The stand-in hub loads no library: no link, which is not the point here.
  }
  SwapGlobalLogger(nullptr, previous);
  EXPECT_EQ(CApplicationHubStandIn::asks, 1);
  EXPECT_EQ(CApplicationHubStandIn::askedFor.Get(), processLogger.Get());
}

}  // namespace
