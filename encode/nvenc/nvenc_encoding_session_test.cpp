/*
 * Runs encoding sessions against a fake NVENC runtime and checks result codes, session states and
 * what the runtime was told. The fixture loads that runtime, links it to a CUDA device and swaps
 * in a recording global logger; its teardown then expects no encoder or runtime object to be left
 * alive. Tests build a session through Make, or Running when it should also be configured, queue
 * pictures and receive units whose bytes tell which picture they came from. Faults, delays and
 * device capabilities are set on the fake before the call they should affect.
 */
#include "encode/nvenc/nvenc_encoding_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "encode/nvenc/nvenc_results.h"
#include "encode/nvenc/testing/fake_nvenc_device.h"
#include "frames/cuda/testing/cuda_blit_fixture.h"

namespace {

using cuda_blit_test::CudaSpec;
using cuda_blit_test::Picture;
using nvenc_test::CFakeNVENCDevice;

// Result of a wait whose deadline passed. A session that has not been configured also returns it
// from ReceiveOutputBuffer, even with a null deadline.
constexpr UlqResult kTimedOut = static_cast<UlqResult>(0x8C000001u);
// A deadline already past turns a wait into a single poll: a finished picture is still delivered,
// and anything else ends in kTimedOut.
constexpr UlqTimeout<0> kExpired = UlqTimeout<0>::Expired();

// Carries no data because tests compare tags by address: a unit must return the very object queued
// with its picture.
class CTag : public CBitstreamTag {};

// What the stand-in writes for one picture.
struct FakePicture {
  // Counts encoded pictures from 1, so the 0 of a default FakePicture never passes for a real one.
  uint32_t number = 0;
  uint64_t timestamp = 0;
  // The first 16 bytes of plane 0, the same bytes that QueueRaw fills.
  uint8_t plane[16] = {};
};

// Decodes a unit of 31 bytes: "PIC" at 0, the number at 3, the timestamp at 7 and the plane bytes
// at 15. The fields are unaligned, hence memcpy. A unit of another size records a failure and
// yields a zeroed picture, so nothing is read past its end.
FakePicture ParsePicture(const XDVideoEncoderOutputBuffer& unit) {
  FakePicture picture;
  EXPECT_EQ(unit.GetSize(), 3u + 4u + 8u + 16u);
  if (unit.GetSize() != 31u) return picture;
  EXPECT_EQ(std::memcmp(unit.GetData(), "PIC", 3), 0);
  std::memcpy(&picture.number, unit.GetData() + 3, 4);
  std::memcpy(&picture.timestamp, unit.GetData() + 7, 8);
  std::memcpy(picture.plane, unit.GetData() + 15, 16);
  return picture;
}

// The session's construction arguments.
struct Options {
  NVENCGuid codec = kNVENCCodecH264;
  CImageTraits traits = Picture(kFormatNV12, 64, 48);
  // 0 means no preset: the runtime then receives a zero presetGUID, and construction succeeds only
  // with a profile.
  int32_t preset = 0;
  int32_t profile = 1;
  int32_t level = 51;
  // 0 is constant QP, 1 is VBR and 2 is CBR; a mode the device lacks is replaced, as when 2
  // becomes 1 on a VBR-only device.
  int32_t rateControlMode = 1;
  int32_t bFrames = 0;
  // 0 leaves the length to the session: 15 results in the H.264 configuration test and 250 in the
  // HEVC one with a preset.
  int32_t gop = 30;
};
// Shared setup for the session tests. Sessions are locals of a test body, so they are gone before
// TearDown counts what is still alive.
class NVENCSessionTest : public cuda_blit_test::CudaBlitTest {
 protected:
  // The base fixture comes first because the link is built on its device_, and the library comes
  // before the link that takes it. The previous global logger is kept so that TearDown can put it
  // back.
  void SetUp() override {
    CudaBlitTest::SetUp();
    ASSERT_EQ(SafeNew(nvenc_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger_),
              kResultSuccess);
    ASSERT_EQ(SafeNew(link_, device_, nvenc_, UAbstractHubPtr()), kResultSuccess);
    CCountedPtr<CRecordingLogger> global(new CRecordingLogger);
    global_ = global;
    SwapGlobalLogger(&previousGlobal_, CRelayLoggerPtr(global.Get()));
  }
  // Drops the fixture's link before counting, so what remains alive was leaked by a session or by
  // something holding one. The base fixture is torn down last, mirroring SetUp.
  void TearDown() override {
    link_ = nullptr;
    SwapGlobalLogger(nullptr, previousGlobal_);
    EXPECT_EQ(fake_.LiveEncoders(), 0);
    for (const char* kind : {"inputs", "bitstreams", "events", "registrations", "mapped"})
      EXPECT_EQ(fake_.Live(kind), 0) << kind;
    CudaBlitTest::TearDown();
  }

  // Opens a new encoder for each session, so two sessions never share one. Constructor refusals
  // are thrown, and SafeNew turns them into the returned code; session then stays null if it was
  // null before.
  UlqResult Make(NVidiaVideoEncodingSessionPtr& session, const Options& o) {
    NVidiaVideoEncoderPtr encoder;
    const UlqResult opened = SafeNew(encoder, NVidiaDeviceLinkPtr(link_), o.codec);
    if (opened != kResultSuccess) return opened;
    return SafeNew(session, encoder, o.traits, static_cast<NVidiaVideoEncoder::Preset>(o.preset),
                   static_cast<NVidiaVideoEncoder::Profile>(o.profile), static_cast<NVENCLevel>(o.level),
                   static_cast<NVENCRateControlMode>(o.rateControlMode), o.bFrames,
                   o.gop);
  }
  // Returns null when construction fails, so callers assert on the pointer before using it. A
  // failing Configure is recorded as a test failure, but the session is still returned. The
  // maximum rate of 0 leaves that limit to the session.
  NVidiaVideoEncodingSessionPtr Running(const Options& o = Options()) {
    NVidiaVideoEncodingSessionPtr session;
    EXPECT_EQ(Make(session, o), kResultSuccess);
    if (session == nullptr) return session;
    EXPECT_EQ(session->Configure(30, 1, 8'000'000, 0, false, CColorSpec()), kResultSuccess);
    return session;
  }
  // A raw surface of the session with plane 0 starting with 16 bytes of
  // fill, queued at timestamp.
  UlqResult QueueRaw(NVidiaVideoEncodingSession& session, uint8_t fill, int64_t timestamp,
                     const UlqTimeout<0>& deadline = UlqTimeout<0>::Forever(),
                     const CCountedPtr<CBitstreamTag>& tag = nullptr) {
    XDVideoEncoderRawFramePtr raw;
    const UlqResult got = session.GetRawFrame(raw);
    if (got != kResultSuccess) return got;
    auto* surface = dynamic_cast<NVidiaRawSurface*>(raw.Get());
    EXPECT_NE(surface, nullptr);
    // GetPlaneData gives null for an unlocked surface, so this also checks that GetRawFrame hands
    // the surface out locked.
    if (surface == nullptr || surface->GetPlaneData(0) == nullptr) return kResultFail;
    std::memset(surface->GetPlaneData(0), fill, 16);
    // The second time is ten times the timestamp, so a session that swapped the two would be
    // noticed: timestamp 101 goes with 1010.
    return session.QueueInput(raw, CTimeValue(timestamp * 10), CTimeValue(timestamp), tag, &deadline);
  }

  // Declared first and therefore destroyed last, after the library and link members that follow.
  CFakeNVENCDevice fake_;
  NVidiaVideoLibraryPtr nvenc_;
  NVidiaCudaDeviceLinkPtr link_;
  CCountedPtr<CRecordingLogger> global_;
  CRelayLoggerPtr previousGlobal_;
};

// Construction must either settle on a buffer format and reach sInited, or fail with the right
// code and leave no session.
TEST_F(NVENCSessionTest, ConstructionChoosesTheBufferFormatAndRefusesWhatTheDeviceCannotDo) {
  const CImageTraits uyvy = Picture(kFormatUYVY, 64, 48);
  const CImageTraits nv12 = Picture(kFormatNV12, 64, 48);
  struct Case {
    const char* what;
    std::vector<NVENCBufferFormat> formats;
    CImageTraits traits;
    NVENCGuid codec;
    int32_t preset, profile;
    UlqResult result;
    int32_t bufferFormat;
  };
  // UYVY has no buffer format of its own, so the session picks from the device's list by its own
  // preference: {1, 0x10} gives 0x10 although 1 is listed first. NV12 does have one, so {0x10}
  // alone is refused rather than replaced by YV12. The bufferFormat of a refused case is not
  // compared.
  const Case cases[] = {
      {"no code, NV12 listed", {1}, uyvy, kNVENCCodecH264, 1, 0, kResultSuccess, 1},
      {"no code, YV12 first", {1, 0x10}, uyvy, kNVENCCodecH264, 1, 0, kResultSuccess, 0x10},
      {"no code, tiled NV12 last", {0x3}, uyvy, kNVENCCodecH264, 0, 1, kResultSuccess, 3},
      {"no code, nothing usable", {0x100}, uyvy, kNVENCCodecH264, 1, 0, kResultFail, 0},
      {"main 10 not offered", {0x100}, uyvy, kNVENCCodecHEVC, 0, 10, kResultFail, 0},
      {"NV12 not listed", {0x10}, nv12, kNVENCCodecH264, 1, 0, kResultFail, 0},
      {"NV12 listed", {0x10, 1}, nv12, kNVENCCodecH264, 1, 0, kResultSuccess, 1},
      {"neither preset nor profile", {1}, nv12, kNVENCCodecH264, 0, 0, kResultFail, 0},
      {"baseline for HEVC", {1}, nv12, kNVENCCodecHEVC, 0, 2, kResultFail, 0},
  };
  for (const Case& c : cases) {
    fake_.SetFormats(c.formats);
    Options o;
    o.traits = c.traits;
    o.codec = c.codec;
    o.preset = c.preset;
    o.profile = c.profile;
    // Declared inside the loop, so one case's session is released before the next begins and a
    // refusal is seen as a null pointer.
    NVidiaVideoEncodingSessionPtr session;
    EXPECT_EQ(Make(session, o), c.result) << c.what;
    if (session != nullptr) {
      EXPECT_EQ(session->GetBufferFormat(), c.bufferFormat) << c.what;
      EXPECT_EQ(session->GetState(), XDVideoEncoder::sInited);
    }
  }
  NVidiaVideoEncodingSessionPtr session;
  fake_.SetFormats({1});
  // No asynchronous encoding, a picture above the limits, a refused preset.
  fake_.SetCap(30, 0);
  EXPECT_EQ(Make(session, Options()), kResultFail);
  fake_.SetCap(30, 1);
  fake_.Configure(0, 3, 9, 22);
  // The same limits meet two sizes: 3840x2160 is refused with status 22, while 1920x1080 passes.
  Options large;
  large.traits = Picture(kFormatNV12, 3840, 2160);
  EXPECT_EQ(Make(session, large), MakeNVENCResult(22));
  large.traits = Picture(kFormatNV12, 1920, 1080);
  EXPECT_EQ(Make(session, large), kResultSuccess);
  fake_.Set("presetConfig", 8);
  Options preset;
  preset.preset = 5;
  // The status of the preset query is passed on as it is, not folded into the general kResultFail.
  EXPECT_EQ(Make(session, preset), MakeNVENCResult(8));
}

// Compares what the runtime received, not what the session believes it sent, for H.264 without a
// preset and then HEVC with one.
TEST_F(NVENCSessionTest, ConfigurationReachesTheRuntime) {
  fake_.SetCap(0, 2);  // at most two B pictures
  fake_.SetCap(6, 1);
  fake_.SetCap(1, 1);  // VBR only
  Options h264;
  h264.traits = Picture(kFormatNV12, 100, 50);
  h264.traits.SetPixelAspectRatio(1.5);
  h264.bFrames = 4;
  h264.gop = 0;
  h264.rateControlMode = 2;
  h264.level = 41;
  NVidiaVideoEncodingSessionPtr session = Running(h264);
  ASSERT_NE(session, nullptr);
  NV_ENC_INITIALIZE_PARAMS init;
  NV_ENC_CONFIG config;
  // Copies out the parameters of the latest configuration; both structures are reused later for
  // the HEVC session.
  fake_.LastConfiguration(&init, &config);
  EXPECT_TRUE(init.encodeGUID == kNVENCCodecH264);
  EXPECT_EQ(init.encodeWidth, 100u);
  EXPECT_EQ(init.encodeHeight, 50u);
  EXPECT_EQ(init.darWidth, 100u);
  // The display height is the picture height times the pixel aspect ratio, 50 * 1.5 = 75, while
  // the width stays at 100.
  EXPECT_EQ(init.darHeight, 75u);
  EXPECT_EQ(init.frameRateNum, 30u);
  EXPECT_EQ(init.frameRateDen, 1u);
  EXPECT_EQ(init.enableEncodeAsync, 1u);
  EXPECT_EQ(init.enablePTD, 1u);
  EXPECT_TRUE(init.presetGUID.IsZero());
  EXPECT_TRUE(config.profileGUID == NVidiaVideoEncoder::ProfileGuid(1, kNVENCCodecH264));
  // The distance between P pictures is the B count plus one. Four B pictures were asked for and
  // the device allows two, so it is 3 and not 5.
  EXPECT_EQ(config.frameIntervalP, 3);
  EXPECT_EQ(config.gopLength, 15u);
  EXPECT_EQ(config.rcParams.rateControlMode, 1u);  // CBR on a VBR-only device
  EXPECT_EQ(config.mvPrecision, 3u);
  EXPECT_EQ(config.frameFieldMode, 1u);
  const NV_ENC_CONFIG_H264& h = config.encodeCodecConfig.h264Config;
  EXPECT_EQ(h.level, 41u);
  // Equal to gopLength, so each group of pictures starts with an IDR picture.
  EXPECT_EQ(h.idrPeriod, 15u);
  EXPECT_EQ(h.sliceMode, 3u);
  EXPECT_EQ(h.sliceModeData, 1u);
  EXPECT_EQ(h.bdirectMode, 2u);
  EXPECT_EQ(h.chromaFormatIDC, 1u);
  EXPECT_EQ(h.repeatSPSPPS, 1u);
  // An aspect ratio out of every range leaves the display height alone.
  Options odd;
  // The default picture is 48 lines high, and 48 * 1e300 fits no 32-bit display height.
  odd.traits.SetPixelAspectRatio(1e300);
  NVidiaVideoEncodingSessionPtr oddSession;
  ASSERT_EQ(Make(oddSession, odd), kResultSuccess);
  EXPECT_EQ(oddSession->GetInitParams().darHeight, oddSession->GetInitParams().encodeHeight);
  // config still holds the first session's values, since oddSession was never configured and so
  // sent the runtime nothing.
  EXPECT_EQ(config.rcParams.averageBitRate, 8'000'000u);
  // A maximum rate of 0 becomes one and a half times the average: 8,000,000 gives 12,000,000.
  EXPECT_EQ(config.rcParams.maxBitRate, 12'000'000u);
  EXPECT_EQ(config.rcParams.enableAQ, 1u);

  // HEVC with a preset: the preset's configuration with the session's
  // sequence settings on top; CBR from the preset replaced by what the
  // device offers.
  Options hevc;
  hevc.codec = kNVENCCodecHEVC;
  hevc.traits = Picture(kFormatP010, 64, 48);
  fake_.SetFormats({1, 0x10000});
  hevc.preset = 3;
  hevc.gop = 0;
  hevc.rateControlMode = 2;
  session = Running(hevc);
  ASSERT_NE(session, nullptr);
  fake_.LastConfiguration(&init, &config);
  EXPECT_TRUE(init.presetGUID == NVidiaVideoEncoder::PresetGuid(3));
  EXPECT_EQ(config.gopLength, 250u);
  EXPECT_EQ(config.rcParams.rateControlMode, 1u);
  const NV_ENC_CONFIG_HEVC& v = config.encodeCodecConfig.hevcConfig;
  EXPECT_EQ(v.level, 120u);
  EXPECT_EQ(v.idrPeriod, 250u);
  // P010 carries 10 bits per sample, and 10 - 8 = 2.
  EXPECT_EQ(v.pixelBitDepthMinus8, 2u);
  EXPECT_EQ(v.outputAUD, 1u);
  EXPECT_EQ(v.outputPictureTimingSEI, 1u);
  EXPECT_NE(global_->Joined().find("NVENC: Codec                                            HEVC"),
            std::string::npos);
}

// Follows one constant-QP session through a refused initialisation, a successful one and two
// reconfigurations, with the device's capabilities changed in between.
TEST_F(NVENCSessionTest, ConfigureAppliesRatesQuantisersAndColour) {
  Options constQP;
  constQP.rateControlMode = 0;
  NVidiaVideoEncodingSessionPtr session;
  ASSERT_EQ(Make(session, constQP), kResultSuccess);
  // A refused initialisation leaves the session where it was.
  fake_.Set("init", 10);
  EXPECT_EQ(session->Configure(30, 1, 20'000'000, 0, false, CColorSpec()), MakeNVENCResult(10));
  // Staying in sInited is what allows the same Configure call to be repeated and to succeed below.
  EXPECT_EQ(session->GetState(), XDVideoEncoder::sInited);
  fake_.Set("init", 0);
  ASSERT_EQ(session->Configure(30, 1, 20'000'000, 0, false, CColorSpec()), kResultSuccess);
  EXPECT_EQ(session->GetState(), XDVideoEncoder::sRunning);
  NV_ENC_INITIALIZE_PARAMS init;
  NV_ENC_CONFIG config;
  // The return value counts reconfigurations: 0 after initialisation, and 1 after the next
  // Configure, which shows that the running encoder was kept.
  EXPECT_EQ(fake_.LastConfiguration(&init, &config), 0u);
  EXPECT_EQ(config.rcParams.constQP, (NVENCConstQP{26, 26, 26}));
  EXPECT_EQ(config.rcParams.maxBitRate, 30'000'000u);
  // Adaptive quantisation is off in constant-QP mode; the VBR session in the previous test has it
  // on.
  EXPECT_EQ(config.rcParams.enableAQ, 0u);
  // The default limited-range CColorSpec leaves the VUI as it was.
  EXPECT_EQ(config.encodeCodecConfig.h264Config.h264VUIParameters, NVENCVuiSignal{});

  // Changing rates later reconfigures in place with an IDR picture; the
  // quantisers and rates follow only where the device can change them.
  fake_.SetCap(20, 1);
  fake_.SetCap(22, 1);
  NV_ENC_RECONFIGURE_PARAMS reconfigure;
  CColorSpec fullRange;
  fullRange.mSpec = 0x02020285;
  ASSERT_EQ(session->Configure(60, 1, 10'000'000, 0, true, fullRange), kResultSuccess);
  EXPECT_EQ(fake_.LastConfiguration(&init, &config, &reconfigure), 1u);
  EXPECT_EQ(reconfigure.forceIDR, 1u);
  EXPECT_EQ(reconfigure.resetEncoder, 1u);
  EXPECT_EQ(init.frameRateNum, 60u);
  // The quantisers follow the bit rate through ApplyConstQP: the change from 20,000,000 to
  // 10,000,000 replaces 26, 26, 26 by 28, 31, 25.
  EXPECT_EQ(config.rcParams.constQP, (NVENCConstQP{28, 31, 25}));
  EXPECT_EQ(config.rcParams.averageBitRate, 10'000'000u);
  EXPECT_EQ(config.rcParams.maxBitRate, 15'000'000u);
  const NVENCVuiSignal& vui = config.encodeCodecConfig.h264Config.h264VUIParameters;
  EXPECT_EQ(vui.videoSignalTypePresentFlag, 1u);
  EXPECT_EQ(vui.videoFullRangeFlag, 1u);
  // In the H.264 VUI, 5 stands for an unspecified video format. The signal type is present here
  // just to carry the full-range flag.
  EXPECT_EQ(vui.videoFormat, 5u);
  EXPECT_EQ(vui.colourDescriptionPresentFlag, 0u);
  EXPECT_EQ(session->GetTraits().mColorSpec.mSpec, 0x02020285u);

  // Without dynamic rate changes the configured rates stay.
  fake_.SetCap(20, 0);
  // The capabilities count at the time of each Configure call, so clearing them now affects a
  // session that could change its rates a moment ago.
  fake_.SetCap(22, 0);
  // The call succeeds although the new rate is not taken up: 5,000,000 is asked for and 10,000,000
  // stays.
  ASSERT_EQ(session->Configure(60, 1, 5'000'000, 0, false, fullRange), kResultSuccess);
  fake_.LastConfiguration(&init, &config);
  EXPECT_EQ(config.rcParams.averageBitRate, 10'000'000u);
  EXPECT_EQ(config.rcParams.constQP, (NVENCConstQP{28, 31, 25}));
}

// Walks through the whole life of a session: refused calls in sInited, pictures while running,
// sTerminating after the end of stream is queued, and sDone once it is received.
TEST_F(NVENCSessionTest, PicturesComeOutInSubmissionOrderThenTheEndOfStream) {
  NVidiaVideoEncodingSessionPtr session;
  ASSERT_EQ(Make(session, Options()), kResultSuccess);
  // Before configuration nothing is queued and no buffer is made.
  XDVideoEncoderRawFramePtr raw;
  EXPECT_EQ(session->GetRawFrame(raw), MakeNVENCResult(9));
  EXPECT_EQ(session->QueueEOS(nullptr), MakeNVENCResult(9));
  XDVideoEncoderOutputBufferPtr unit;
  // A null deadline waits for the picture further down, but here it must return at once, as no
  // picture could ever arrive.
  EXPECT_EQ(session->ReceiveOutputBuffer(unit, nullptr), kTimedOut);
  // A frame the session would otherwise accept, so the refusal can come only from the state.
  CCudaFramePtr early = Frame(CudaSpec(Picture(kFormatNV12, 64, 48)));
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(session->QueueInput(early, CTimeValue(0), CTimeValue(0), nullptr, nullptr), MakeNVENCResult(9));
  for (const char* kind : {"inputs", "bitstreams", "events", "registrations"}) EXPECT_EQ(fake_.Live(kind), 0) << kind;
  ASSERT_EQ(session->Configure(30, 1, 8'000'000, 0, false, CColorSpec()), kResultSuccess);

  CCountedPtr<CBitstreamTag> tags[3] = {new CTag, new CTag, new CTag};
  // Picture i carries bytes 0xA0 + i, timestamp 100 + i and its own tag, so a mix-up of data,
  // times or tags between pictures shows.
  for (int32_t i = 0; i < 3; ++i)
    ASSERT_EQ(QueueRaw(*session, static_cast<uint8_t>(0xA0 + i), 100 + i, UlqTimeout<0>::Forever(), tags[i]),
              kResultSuccess);
  ASSERT_EQ(session->QueueEOS(nullptr), kResultSuccess);
  EXPECT_EQ(session->GetState(), XDVideoEncoder::sTerminating);
  // No more input is taken once the end of stream is queued, while the three pictures before it
  // can still be received.
  EXPECT_EQ(QueueRaw(*session, 0, 0), MakeNVENCResult(9));
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(session->ReceiveOutputBuffer(unit, nullptr), kResultSuccess) << i;
    const FakePicture picture = ParsePicture(*unit);
    EXPECT_EQ(picture.number, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(picture.timestamp, static_cast<uint64_t>(100 + i));
    for (uint8_t byte : picture.plane) EXPECT_EQ(byte, 0xA0 + i);
    EXPECT_EQ(unit->GetTimestamp().whole, 100 + i);
    EXPECT_EQ(unit->GetSecondTime().whole, (100 + i) * 10);
    EXPECT_EQ(unit->GetTag().Get(), tags[i].Get());
  }
  unit = nullptr;
  // The end of stream is not used up by the first call that reports it, so a consumer may ask
  // again without blocking.
  for (int32_t again = 0; again < 3; ++again)
    EXPECT_EQ(session->ReceiveOutputBuffer(unit, nullptr), kEncoderEndOfStream);
  EXPECT_EQ(session->GetState(), XDVideoEncoder::sDone);
  EXPECT_NE(fake_.Calls().find("nvEncEncodePicture 1 64x48 pitch 64 format 1 struct 1 slice 3/1"),
            std::string::npos)
      << fake_.Calls();
  EXPECT_NE(fake_.Calls().find("nvEncCreateInputBuffer 64x48 heap 2 format 1"), std::string::npos);
  EXPECT_NE(fake_.Calls().find("nvEncCreateBitstreamBuffer 100000 heap 2"), std::string::npos);
}

// Covers both kinds of waiting: for a picture that is not finished, and for an encoder that
// reports busy when given input.
TEST_F(NVENCSessionTest, ALatePictureStaysAtTheHeadAndABusyEncoderEndsAtTheDeadline) {
  NVidiaVideoEncodingSessionPtr session = Running();
  ASSERT_NE(session, nullptr);
  XDVideoEncoderOutputBufferPtr unit;
  // Nothing queued: the poll gives up at a deadline already past.
  EXPECT_EQ(session->ReceiveOutputBuffer(unit, &kExpired), kTimedOut);
  const UlqTimeout<0> soon = UlqTimeout<0>::FromNowMilliseconds(12);
  EXPECT_EQ(session->ReceiveOutputBuffer(unit, &soon), kTimedOut);

  // Pictures are now accepted, but their completion is held back until ReleaseLate.
  fake_.Set("late", 1);
  ASSERT_EQ(QueueRaw(*session, 1, 1), kResultSuccess);
  ASSERT_EQ(QueueRaw(*session, 2, 2), kResultSuccess);
  EXPECT_EQ(session->ReceiveOutputBuffer(unit, &kExpired), kTimedOut);
  // The timed-out receive must not remove the head of the queue; otherwise picture 1 would be lost
  // and the loop below would start with 2.
  EXPECT_EQ(session->GetQueuedCount(), 2);
  EXPECT_EQ(fake_.ReleaseLate(2), 2);
  for (uint32_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(session->ReceiveOutputBuffer(unit, &kExpired), kResultSuccess);
    EXPECT_EQ(ParsePicture(*unit).number, n);
  }
  fake_.Set("late", 0);

  // Busy every time: the retries end at the deadline.
  fake_.Set("busy", -1);
  EXPECT_EQ(QueueRaw(*session, 3, 3, kExpired), kTimedOut);
  EXPECT_EQ(session->QueueEOS(&kExpired), kTimedOut);
  // An end-of-stream marker that was not taken must not move the session to sTerminating, or the
  // next picture would be refused.
  EXPECT_EQ(session->GetState(), XDVideoEncoder::sRunning);
  // Busy twice: retried until taken.
  fake_.Set("busy", 2);
  ASSERT_EQ(QueueRaw(*session, 4, 4), kResultSuccess);
  ASSERT_EQ(session->ReceiveOutputBuffer(unit, nullptr), kResultSuccess);
  // Receiving fill 4 next also proves that the timed-out picture with fill 3 left no entry in the
  // queue.
  EXPECT_EQ(ParsePicture(*unit).plane[0], 4);
  // Pooled buffers and events are taken again, not made anew.
  unit = nullptr;
  // No more than two pictures were ever in flight, so two buffers and two events serve the whole
  // test, including the attempts that timed out.
  EXPECT_EQ(fake_.Live("bitstreams"), 2);
  EXPECT_EQ(fake_.Live("events"), 2);
}

TEST_F(NVENCSessionTest, AFailedOutputLockDropsThatPictureOnly) {
  NVidiaVideoEncodingSessionPtr session = Running();
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(QueueRaw(*session, 1, 1), kResultSuccess);
  ASSERT_EQ(QueueRaw(*session, 2, 2), kResultSuccess);
  fake_.Set("lockBitstream", 20);
  XDVideoEncoderOutputBufferPtr unit;
  // The failed picture leaves the queue before the error is returned, so the next call goes on to
  // picture 2 instead of meeting the same failure again.
  EXPECT_EQ(session->ReceiveOutputBuffer(unit, nullptr), MakeNVENCResult(20));
  EXPECT_EQ(unit, nullptr);
  // An NVENC status is added to 0x8BF30000 to form the result: 20 is 0x14, which gives 8bf30014.
  EXPECT_NE(global_->Joined().find("Error 8bf30014 (NV_ENC_ERR_GENERIC (unspecified error)) locking NVENC output buffer."),
            std::string::npos)
      << global_->Joined();
  fake_.Set("lockBitstream", 0);
  ASSERT_EQ(session->ReceiveOutputBuffer(unit, nullptr), kResultSuccess);
  EXPECT_EQ(ParsePicture(*unit).number, 2u);
}

TEST_F(NVENCSessionTest, RawFramesOnlyInFormatsWithInputBuffers) {
  Options p010;
  p010.codec = kNVENCCodecHEVC;
  p010.traits = Picture(kFormatP010, 64, 48);
  fake_.SetFormats({0x10000});
  NVidiaVideoEncodingSessionPtr session = Running(p010);
  ASSERT_NE(session, nullptr);
  XDVideoEncoderRawFramePtr raw;
  // The session itself runs with P010, which has no system-memory input buffer here; such pictures
  // have to come as device frames.
  EXPECT_EQ(session->GetRawFrame(raw), MakeNVENCResult(22));

  // A YV12 surface lays its planes out one after another in plane order:
  // Y, then V (plane 2), then U (plane 1).
  fake_.SetFormats({0x10});
  Options yv12;
  yv12.traits = Picture(kFormatUYVY, 64, 48);
  session = Running(yv12);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(session->GetRawFrame(raw), kResultSuccess);
  auto* surface = dynamic_cast<NVidiaRawSurface*>(raw.Get());
  ASSERT_NE(surface, nullptr);
  const CImageTraits* locked = surface->GetLockedTraits();
  ASSERT_NE(locked, nullptr);
  // Plane distances follow the allocated size, which may include padding, and not the visible
  // 64x48.
  const int64_t luma = locked->GetPlaneAllocationWidth(0) * locked->GetPlaneAllocationHeight(0);
  EXPECT_EQ(locked->GetPlaneOrder(), 0x213u);
  EXPECT_EQ(surface->GetPlaneData(2) - surface->GetPlaneData(0), luma);
  // Chroma has half the width and half the height of luma, so a plane takes a quarter of its size;
  // without padding that is 3072 and 768 bytes.
  EXPECT_EQ(surface->GetPlaneData(1) - surface->GetPlaneData(2), luma / 4);
  // YV12 has three planes, so index 3 gives null even while the surface is locked.
  EXPECT_EQ(surface->GetPlaneData(3), nullptr);

  // Another session's surface names a buffer of another encoder: refused.
  NVidiaVideoEncodingSessionPtr other = Running(yv12);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->QueueInput(raw, CTimeValue(0), CTimeValue(0), nullptr, nullptr), MakeNVENCResult(8));
  EXPECT_EQ(other->GetQueuedCount(), 0);
}

TEST_F(NVENCSessionTest, DeviceFramesAreRegisteredOnceAndUnmappedWhenReceived) {
  NVidiaVideoEncodingSessionPtr session = Running();
  ASSERT_NE(session, nullptr);
  CCudaFramePtr first = Frame(CudaSpec(Picture(kFormatNV12, 64, 48)));
  CCudaFramePtr second = Frame(CudaSpec(Picture(kFormatNV12, 64, 48)));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  WritePlane(*first, 0, 16, std::vector<uint8_t>(16, 0x11));
  WritePlane(*second, 0, 16, std::vector<uint8_t>(16, 0x22));
  // One frame is queued three times, twice in a row, to separate what is kept per frame from what
  // is kept per picture: two registrations but four mappings.
  const CCudaFramePtr order[] = {first, first, second, first};
  for (const CCudaFramePtr& frame : order) {
    ASSERT_EQ(session->QueueInput(frame, CTimeValue(0), CTimeValue(0), nullptr, nullptr), kResultSuccess);
  }
  EXPECT_EQ(fake_.Live("registrations"), 2);
  EXPECT_EQ(fake_.Live("mapped"), 4);
  XDVideoEncoderOutputBufferPtr unit;
  for (const CCudaFramePtr& frame : order) {
    ASSERT_EQ(session->ReceiveOutputBuffer(unit, nullptr), kResultSuccess);
    EXPECT_EQ(ParsePicture(*unit).plane[0], frame == first ? 0x11 : 0x22);
  }
  // A mapping ends when its picture is received, while the registration stays so that the frame
  // can be queued again without registering it anew.
  EXPECT_EQ(fake_.Live("mapped"), 0);
  EXPECT_EQ(fake_.Live("registrations"), 2);

  // A frame the link cannot describe is refused before anything is queued.
  CCudaFramePtr planar = Frame(CudaSpec(Picture(kFormatYUV420P, 64, 48)));
  ASSERT_NE(planar, nullptr);
  EXPECT_EQ(session->QueueInput(planar, CTimeValue(0), CTimeValue(0), nullptr, nullptr), MakeNVENCResult(6));
  EXPECT_EQ(session->GetQueuedCount(), 0);
  // A unit still held keeps its session; the registrations go with it.
  unit = nullptr;
  session = nullptr;
  EXPECT_EQ(fake_.Live("registrations"), 0);
}

// Nothing is received here, so the destructor has to deal with five pending pictures: four raw
// surfaces and one mapped device frame.
TEST_F(NVENCSessionTest, DestroyingARunningSessionDrainsItAndReleasesEverything) {
  NVidiaVideoEncodingSessionPtr session = Running();
  ASSERT_NE(session, nullptr);
  for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(QueueRaw(*session, 0, i), kResultSuccess);
  CCudaFramePtr frame = Frame(CudaSpec(Picture(kFormatNV12, 64, 48)));
  ASSERT_EQ(session->QueueInput(frame, CTimeValue(0), CTimeValue(0), nullptr, nullptr), kResultSuccess);
  EXPECT_EQ(fake_.Live("mapped"), 1);
  // frame is still held by the test, so its registration must go because the session ends and not
  // because the frame does.
  session = nullptr;
  for (const char* kind : {"inputs", "bitstreams", "events", "registrations", "mapped"})
    EXPECT_EQ(fake_.Live(kind), 0) << kind;
  // The test queued no end of stream, so this call comes from the session's own shutdown.
  EXPECT_NE(fake_.Calls().find("nvEncEncodePicture EOS"), std::string::npos);
}

// One thread queues while another receives from the same session; numbers and timestamps must
// still come out in submission order.
TEST_F(NVENCSessionTest, AProducerAndAConsumerThreadKeepTheOrder) {
  NVidiaVideoEncodingSessionPtr session = Running();
  ASSERT_NE(session, nullptr);
  constexpr int32_t kPictures = 40;
  std::vector<uint32_t> numbers;
  std::vector<int64_t> timestamps;
  std::thread consumer([&] {
    // A limit of one minute for the whole run makes a stalled session fail the test instead of
    // blocking join forever.
    const UlqTimeout<0> deadline = UlqTimeout<0>::FromNowMilliseconds(60'000);
    for (;;) {
      // Declared inside the loop, so a unit is released before the next one is requested.
      XDVideoEncoderOutputBufferPtr unit;
      const UlqResult result = session->ReceiveOutputBuffer(unit, &deadline);
      if (result != kResultSuccess) {
        EXPECT_EQ(result, kEncoderEndOfStream);
        return;
      }
      numbers.push_back(ParsePicture(*unit).number);
      timestamps.push_back(unit->GetTimestamp().whole);
    }
  });
  for (int32_t i = 0; i < kPictures; ++i) ASSERT_EQ(QueueRaw(*session, static_cast<uint8_t>(i), i), kResultSuccess);
  ASSERT_EQ(session->QueueEOS(nullptr), kResultSuccess);
  // The consumer alone writes both vectors, and joining it first makes reading them here free of
  // races without a lock.
  consumer.join();
  ASSERT_EQ(numbers.size(), static_cast<size_t>(kPictures));
  for (int32_t i = 0; i < kPictures; ++i) {
    EXPECT_EQ(numbers[i], static_cast<uint32_t>(i + 1));
    EXPECT_EQ(timestamps[i], i);
  }
}

}  // namespace
