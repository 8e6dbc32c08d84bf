#include "frames/amf/amf_sessions.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/amf_results.h"
#include "frames/amf/testing/fake_amf_runtime.h"
#include "frames/testing/fake_frame.h"

namespace {

using amf_test::CFakeAMFRuntime;
using amf_test::CSpawningDevice;
using amf_test::kForever;


class AMFSessionsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_AMF_RUNTIME, logger_),
              kResultSuccess);
    amf::AMFContext* amfContext = nullptr;
    ASSERT_EQ(library_->CreateContext(&amfContext), kAMFOk);
    const CAbstractFrameDevicePtr device(new CSpawningDevice(CAbstractAdapterIDPtr(ati_.Get())));
    ASSERT_EQ(SafeNew(context_, library_, amfContext, device, int32_t{kAMFMemoryDX11}, logger_), kResultSuccess);
    runtime_.Reset();
    recorder_->Clear();
  }
  void TearDown() override {
    context_.Clear();
    library_.Clear();
    EXPECT_EQ(runtime_.LiveObjects(), 0);
  }
  // The component's property settings in the call log, one a line.
  std::string Settings() {
    std::string out;
    const std::string calls = runtime_.Calls();
    size_t at = 0;
    while ((at = calls.find("Component.SetProperty(", at)) != std::string::npos) {
      const size_t end = calls.find('\n', at);
      out += calls.substr(at + 22, end - at - 22) + "\n";
      at = end;
    }
    return out;
  }
  CRemoteVideoFramePtr Frame(int32_t format = kFormatNV12) {
    CCountedPtr<CAbstractFrame> frame =
        context_->MakeFrame(CAbstractFrameSpec(kFrameTypeAMF, nullptr, FakePictureTraits(64, 32, format)));
    EXPECT_NE(frame, nullptr);
    return CRemoteVideoFramePtr(frame.Get());
  }
  std::string Lines() const { return recorder_->Joined(); }

  CFakeAMFRuntime runtime_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CAMFLibraryPtr library_;
  CATIAdapterIDPtr ati_{new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr)};
  CAMFContextPtr context_;
};

TEST_F(AMFSessionsTest, EncoderPropertiesAtConstruction) {
  const CImageTraits traits = FakePictureTraits(64, 32, kFormatNV12);
  {
    CCountedPtr<CAMFEncodingSessionH264> h264;
    ASSERT_EQ(SafeNew(h264, context_, traits, int32_t{100}, int32_t{0}, int32_t{0}, int32_t{1}, int32_t{2},
                      int32_t{0}),
              kResultSuccess)
        << Lines();
    // GOP length 0 means 15 everywhere; level 0 is left unset.
    EXPECT_EQ(Settings(), "FrameSize, 64x34)\nGOPSize, 15)\nIDRPeriod, 15)\nAspectRatio, 1:1)\nProfile, 100)\n"
                          "ScanType, 0)\nRateControlMethod, 1)\nHeaderInsertionSpacing, 15)\n");
    EXPECT_NE(Lines().find(" DAR:1/1 GOPLength:0]"), std::string::npos) << Lines();
    EXPECT_NE(Lines().find("Starting AMF H.264 encoding session: [Profile:AMF_VIDEO_ENCODER_PROFILE_HIGH Level:0 "
                           "ScanType:Progressive BFrames:2 BitrateMode:AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_CBR]"),
              std::string::npos)
        << Lines();
  }
  runtime_.Reset();
  recorder_->Clear();
  {
    CCountedPtr<CAMFEncodingSessionH265> hevc;
    ASSERT_EQ(SafeNew(hevc, context_, traits, int32_t{1}, int32_t{0}, int32_t{1}, int32_t{30}), kResultSuccess)
        << Lines();
    EXPECT_EQ(Settings(), "HevcFrameSize, 64x34)\nHevcGOPSize, 30)\nHevcGOPSPerIDR, 30)\nHevcAspectRatio, 1:1)\n"
                          "HevcTier, 1)\nHevcRateControlMethod, 1)\n");
    EXPECT_NE(Lines().find("BitrateMode:AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_LATENCY_CONSTRAINED_VBR]"),
              std::string::npos);
  }
  // A failing property stops construction with the AMF code; a failing
  // aspect ratio is only reported.
  runtime_.Reset();
  recorder_->Clear();
  runtime_.Fail("Component.SetProperty.HevcAspectRatio", 10);
  {
    CCountedPtr<CAMFEncodingSessionH265> hevc;
    EXPECT_EQ(SafeNew(hevc, context_, traits, int32_t{0}, int32_t{120}, int32_t{0}, int32_t{1}), kResultSuccess);
    EXPECT_NE(Lines().find("AMF error 10 setting the aspect ratio, have to rely on the default one.\n"),
              std::string::npos);
    EXPECT_NE(Settings().find("HevcProfileLevel, 120)"), std::string::npos);
  }
  runtime_.Fail("Component.SetProperty.RateControlMethod", 4);
  CCountedPtr<CAMFEncodingSessionH264> refused;
  EXPECT_EQ(SafeNew(refused, context_, traits, int32_t{77}, int32_t{41}, int32_t{0}, int32_t{2}, int32_t{0},
                    int32_t{1}),
            MakeAMFResult(4));
  EXPECT_NE(Lines().find("AMF error 4 (AMF_INVALID_ARG) in operation set rate control method while starting H.264 "
                         "encoding session."),
            std::string::npos);
}

// The ratio of the pixels in lowest terms; with no size or no pixel aspect
// there is nothing to divide by, so square pixels are assumed.
TEST(AMFAspectRatio, LowestTermsAndSquareFallback) {
  const struct {
    int32_t width, height;
    double pixelAspect;
    uint32_t num, den;
  } kCases[] = {{64, 32, 1.0, 1, 1},  {720, 576, 16.0 / 15.0, 16, 15}, {0, 0, 1.0, 1, 1},
                {64, 0, 1.0, 1, 1},   {64, 32, 0.0, 1, 1},            {64, 32, -2.0, 1, 1},
                {64, 32, 0.75, 3, 4}};
  for (const auto& c : kCases) {
    CImageTraits traits = FakePictureTraits(c.width, c.height, kFormatNV12);
    traits.mPixelAspectRatio = c.pixelAspect;
    uint32_t num = 0, den = 0;
    ComputeAMFAspectRatio(traits, num, den);
    EXPECT_EQ(num, c.num) << c.width << "x" << c.height << " " << c.pixelAspect;
    EXPECT_EQ(den, c.den) << c.width << "x" << c.height << " " << c.pixelAspect;
  }
}

TEST_F(AMFSessionsTest, ConfigureSetsWhatDiffers) {
  CCountedPtr<CAMFEncodingSessionH264> session;
  ASSERT_EQ(SafeNew(session, context_, FakePictureTraits(64, 32, kFormatNV12), int32_t{77}, int32_t{0}, int32_t{0},
                    int32_t{1}, int32_t{0}, int32_t{30}),
            kResultSuccess);
  runtime_.Reset();
  ASSERT_EQ(session->Configure(30000, 1001, 4000000, 0, false, CColorSpec()), kResultSuccess) << Lines();
  EXPECT_EQ(Settings(), "FrameRate, 30000/1001)\nTargetBitrate, 4000000)\nPeakBitrate, 6000000)\n");
  EXPECT_EQ(session->GetFrameDuration(), CTimeValue(int64_t(3003)));
  EXPECT_EQ(session->GetState(), XDVideoEncoder::sRunning);
  EXPECT_NE(runtime_.Calls().find("Component.Init(1, 64, 34)"), std::string::npos);
  // The same values again: nothing set, nothing re-initialised.
  runtime_.Reset();
  ASSERT_EQ(session->Configure(30000, 1001, 4000000, 0, false, CColorSpec()), kResultSuccess);
  EXPECT_EQ(runtime_.Calls(), "");
  ASSERT_EQ(session->Configure(30000, 1001, 5000000, 5500000, true, CColorSpec()), kResultSuccess);
  EXPECT_EQ(Settings(), "TargetBitrate, 5000000)\nPeakBitrate, 5500000)\n");
  EXPECT_NE(runtime_.Calls().find("Component.ReInit(64, 34)"), std::string::npos);
  // A frame rate with a zero part changes nothing.
  runtime_.Reset();
  EXPECT_EQ(session->Configure(0, 1, 5000000, 0, false, CColorSpec()), MakeAMFResult(kAMFFail));
  EXPECT_EQ(runtime_.Calls(), "");
  // A failing property is reported with its operation.
  runtime_.Fail("Component.SetProperty.TargetBitrate", 5);
  recorder_->Clear();
  EXPECT_EQ(session->Configure(30, 1, 1000, 0, false, CColorSpec()), MakeAMFResult(5));
  EXPECT_NE(Lines().find("AMF error 5 (AMF_OUT_OF_RANGE) in operation set bitrate."), std::string::npos) << Lines();
}

// Pictures go in, encoded buffers come out with their picture's times and
// tag; the stream ends after QueueEOS and a second one is refused.
TEST_F(AMFSessionsTest, EncodeQueueReceiveAndDrain) {
  CCountedPtr<CAMFEncodingSessionH265> session;
  ASSERT_EQ(SafeNew(session, context_, FakePictureTraits(64, 32, kFormatNV12), int32_t{0}, int32_t{0}, int32_t{0},
                    int32_t{1}),
            kResultSuccess);
  ASSERT_EQ(session->Configure(30, 1, 1000000, 0, false, CColorSpec()), kResultSuccess);
  CCountedPtr<CBitstreamTag> tag(new CBitstreamTag);
  for (int64_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(session->QueueInput(Frame(), CTimeValue(i * 10), CTimeValue(i), tag, &kForever), kResultSuccess);
  }
  EXPECT_EQ(session->QueueEOS(&kForever), kResultSuccess);
  EXPECT_EQ(session->QueueEOS(&kForever), static_cast<UlqResult>(0x8BFA0001u));
  for (int64_t i = 1; i <= 3; ++i) {
    XDVideoEncoderOutputBufferPtr unit;
    ASSERT_EQ(session->ReceiveOutputBuffer(unit, &kForever), kResultSuccess);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetSize(), 4u);
    EXPECT_NE(unit->GetData(), nullptr);
    EXPECT_EQ(unit->GetTimestamp(), CTimeValue(i));
    EXPECT_EQ(unit->GetSecondTime(), CTimeValue(i * 10));
    EXPECT_EQ(unit->GetTag().Get(), tag.Get());
  }
  XDVideoEncoderOutputBufferPtr unit;
  EXPECT_EQ(session->ReceiveOutputBuffer(unit, &kForever), static_cast<UlqResult>(0x8BFA0600u));
  EXPECT_EQ(session->ReceiveOutputBuffer(unit, &kForever), static_cast<UlqResult>(0x8BFA0600u));
  EXPECT_EQ(session->GetState(), XDVideoEncoder::sDone);
  EXPECT_EQ(session->GetQueuedCount(), 0);
}

// An output buffer held past its session keeps the session alive; one held
// by an aborted running session is still released with it.
TEST_F(AMFSessionsTest, AbortWhileRunningDrains) {
  CCountedPtr<CAMFEncodingSessionH264> session;
  ASSERT_EQ(SafeNew(session, context_, FakePictureTraits(64, 32, kFormatNV12), int32_t{77}, int32_t{0}, int32_t{0},
                    int32_t{1}, int32_t{0}, int32_t{30}),
            kResultSuccess);
  ASSERT_EQ(session->Configure(30, 1, 1000000, 0, false, CColorSpec()), kResultSuccess);
  ASSERT_EQ(session->QueueInput(Frame(), CTimeValue(0), CTimeValue(0), nullptr, &kForever), kResultSuccess);
  runtime_.Reset();
  session->Abort();
  EXPECT_EQ(runtime_.Calls(), "Component.Drain\n");
  EXPECT_EQ(session->GetState(), XDVideoEncoder::sTerminating);
  session.Clear();  // the queued picture and the component go with it
}

TEST_F(AMFSessionsTest, ConversionSession) {
  CImageTraits output = FakePictureTraits(0, 0, kFormatBGRA);
  CCountedPtr<CAMFConversionSession> session;
  ASSERT_EQ(SafeNew(session, context_, int32_t{kAMFMemoryDX11}, FakePictureTraits(64, 32, kFormatNV12), output,
                    int32_t{-1}),
            kResultSuccess)
      << Lines();
  // A 0 x 0 output takes the input size; profile -1 is never set.
  EXPECT_EQ(Settings(), "MemoryType, 3)\nOutputFormat, 3)\nOutputSize, 64x34)\n");
  ASSERT_EQ(session->Configure(true), kResultSuccess);
  CCountedPtr<CBitstreamTag> tag(new CBitstreamTag);
  const CRemoteVideoFramePtr input = Frame();
  ASSERT_EQ(session->QueueInput(input, CTimeValue(int64_t(7)), CTimeValue(int64_t(8)), tag, &kForever),
            kResultSuccess);
  CAbstractFramePtr converted;
  CTimeValue second, stamp;
  CCountedPtr<CBitstreamTag> gotTag;
  ASSERT_EQ(session->ReceiveOutputFrame(converted, &kForever, &second, &stamp, &gotTag), kResultSuccess)
      << Lines() << runtime_.Calls();
  auto* frame = dynamic_cast<CAMFFrame*>(converted.Get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetSpec().GetSubtype(), kFrameSubtypeAMFD3D11Aliased);
  EXPECT_EQ(frame->GetSpec().GetMapMode(), kMapModeTarget);
  EXPECT_EQ(frame->GetSpec().GetTraits().GetWidth(), 64);
  EXPECT_EQ(frame->GetSpec().GetTraits().GetFormatId(), kFormatBGRA);
  EXPECT_EQ(second, CTimeValue(int64_t(7)));
  EXPECT_EQ(stamp, CTimeValue(int64_t(8)));
  EXPECT_EQ(gotTag.Get(), tag.Get());

  runtime_.Reset();
  CCountedPtr<CAMFConversionSession> profiled;
  ASSERT_EQ(SafeNew(profiled, context_, int32_t{kAMFMemoryDX9}, FakePictureTraits(64, 32, kFormatNV12),
                    FakePictureTraits(32, 16, kFormatRGBA), int32_t{1}),
            kResultSuccess);
  EXPECT_EQ(Settings(), "MemoryType, 2)\nOutputFormat, 5)\nOutputSize, 32x18)\nColorProfile, 1)\n");
}

}  // namespace
