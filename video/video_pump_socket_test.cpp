// The video pump: negotiation before a run and per frame, conversion of each
// frame, what happens to frames that fail, and pumps whose ends are not
// video sockets.
#include "video/video_pump_socket.h"

#include <gtest/gtest.h>

#include <set>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "video/testing/video_test_sockets.h"

using namespace video_test;

namespace {

// Converts a frame with id n into a frame with id n + 100 of the
// destination's spec; fails for the ids it is told.
class CFakeConverter : public CAbstractFrameConverter {
 public:
  CFakeConverter() : CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(), CRelayLoggerPtr()) {}

  UlqResult Convert(const CAbstractFramePtr& source, const CAbstractFramePtr&,
                    const CAbstractFrameConversion& conversion, CAbstractFramePtr* outDest, const char* name,
                    CAbstractFramePtr*, const CFrameConversionNodeDebugHelperPtr&) override {
    seen.push_back(conversion);
    names.push_back(name != nullptr ? name : "<none>");
    if (failIds.count(IdOf(source)) != 0) return kResultFail;
    // Frames need a picture: a destination without one takes the source's.
    *outDest =
        IdFrame(IdOf(source) + 100, conversion.mDest.mSpec.HasTraits() ? conversion.mDest.mSpec : source->GetSpec());
    return kResultSuccess;
  }

  std::vector<CAbstractFrameConversion> seen;
  std::vector<std::string> names;
  std::set<int32_t> failIds;
};

CAbstractFrameSpec SpecOfSize(int32_t width, int32_t height, CAbstractFrameType type = kFrameTypeAbstract) {
  return CAbstractFrameSpec(type, nullptr, FakePictureTraits(width, height));
}

struct PumpRig {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CCountedPtr<CListSource> source{new CListSource({}, logger)};
  CCountedPtr<CListSink> sink{new CListSink};
  CCountedPtr<CFakeConverter> converter{new CFakeConverter};

  CVideoPumpSocketPtr Make(bool withConverter, bool stopOnError, const char* name = "P") {
    return source->MakeVideoPumpSocket(
        sink, withConverter ? CAbstractFrameConverterPtr(converter.Get()) : CAbstractFrameConverterPtr(),
        GetDefaultVideoConversion(), nullptr, name, stopOnError);
  }
  // Runs the pump over all the source has; answers the request's result.
  UlqResult Run(CDataPumpSocket& pump, int64_t* written = nullptr) {
    CDataSocketRequest r(CFramePointer(), -1, 0, nullptr, CSocketDeadline(), nullptr, 0);
    const int64_t n = pump.Pump(r, 0);
    if (written != nullptr) *written = n;
    return r.result;
  }
  bool Logged(const std::string& text) const { return logger->Joined().find(text) != std::string::npos; }
};

}  // namespace

// A source that says nothing: its kind becomes AliasOrBlit and the
// destination is asked with nothing until a frame speaks for itself.
TEST(VideoPump, SilentSourceLetsFramesSpeak) {
  PumpRig rig;
  rig.source->frames = {IdFrame(1, SpecOfSize(64, 32))};
  CVideoPumpSocketPtr pump = rig.Make(true, false);
  ASSERT_TRUE(pump);
  EXPECT_EQ(rig.Run(*pump), kResultSuccess);
  // Two passes at construction, two for the run: all without a wish.
  ASSERT_EQ(rig.sink->asked.size(), 5u);
  EXPECT_EQ(rig.sink->nullAsks, 4);
  EXPECT_EQ(rig.source->nullAsks, 5);
  // The frame's own pass: the destination hears the frame's description.
  EXPECT_EQ(rig.sink->asked[4].mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(rig.sink->asked[4].mSpec.GetTraits().GetWidth(), 64);
  ASSERT_EQ(rig.converter->seen.size(), 1u);
  EXPECT_EQ(rig.converter->seen[0].mSource.mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(rig.sink->Ids(), std::vector<int32_t>{101});
}

// A source that speaks (kind 1) is passed on to the destination, the frame's
// description replaces its spec, and the destination's answer goes back to
// the source and into the conversion.
TEST(VideoPump, SpeakingEndsNegotiate) {
  PumpRig rig;
  rig.source->frames = {IdFrame(1, SpecOfSize(64, 32))};
  rig.source->answer = CAbstractFrameConversionSource(kAliasKindAlias, SpecOfSize(48, 16));
  rig.sink->answer = CAbstractFrameConversionDest(kOpKindConstruct, SpecOfSize(32, 16, kFrameTypeMemoryBuffer));
  CVideoPumpSocketPtr pump = rig.Make(true, false);
  ASSERT_TRUE(pump);
  EXPECT_EQ(rig.Run(*pump), kResultSuccess);
  EXPECT_EQ(rig.sink->nullAsks, 0);
  EXPECT_EQ(rig.sink->asked[0].mKind, kAliasKindAlias);
  EXPECT_EQ(rig.sink->asked[0].mSpec.GetTraits().GetWidth(), 48);
  EXPECT_EQ(rig.sink->asked.back().mKind, kAliasKindAlias);
  EXPECT_EQ(rig.sink->asked.back().mSpec.GetTraits().GetWidth(), 64);
  // The source first proposes blind, then hears the destination's answer.
  EXPECT_EQ(rig.source->asked[0].mKind, kOpKindNone);
  EXPECT_EQ(rig.source->asked[1].mKind, kOpKindConstruct);
  EXPECT_EQ(rig.source->asked[1].mSpec.GetTraits().GetWidth(), 32);
  ASSERT_EQ(rig.converter->seen.size(), 1u);
  EXPECT_EQ(rig.converter->seen[0].mSource.mSpec.GetTraits().GetWidth(), 64);
  EXPECT_EQ(rig.converter->seen[0].mDest.mKind, kOpKindConstruct);
  EXPECT_EQ(rig.converter->seen[0].mDest.mSpec.GetTraits().GetWidth(), 32);
  EXPECT_EQ(rig.converter->names[0], "P");
}

// A description that changes in mid-stream is negotiated anew.
TEST(VideoPump, SpecChangeMidStreamIsNegotiatedPerFrame) {
  PumpRig rig;
  rig.source->frames = {IdFrame(1, SpecOfSize(64, 32)), IdFrame(2, SpecOfSize(64, 32)),
                        IdFrame(3, SpecOfSize(128, 64))};
  CVideoPumpSocketPtr pump = rig.Make(true, false);
  ASSERT_TRUE(pump);
  EXPECT_EQ(rig.Run(*pump), kResultSuccess);
  std::vector<int32_t> widths;
  for (const auto& c : rig.converter->seen) widths.push_back(c.mSource.mSpec.GetTraits().GetWidth());
  EXPECT_EQ(widths, (std::vector<int32_t>{64, 64, 128}));
  EXPECT_EQ(rig.sink->asked.back().mSpec.GetTraits().GetWidth(), 128);
  EXPECT_EQ(rig.sink->Ids(), (std::vector<int32_t>{101, 102, 103}));
}

// Failed conversions and null frames, with stop-on-error off and on.
struct ErrorCase {
  const char* name;
  std::vector<int32_t> ids;  // 0 = null frame
  std::set<int32_t> fail;
  bool stop;
  UlqResult expectResult;
  std::vector<int32_t> expectAtSink;
  const char* expectLine;
};

class VideoPumpErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(VideoPumpErrors, DropOrStop) {
  const ErrorCase& c = GetParam();
  PumpRig rig;
  for (int32_t id : c.ids) rig.source->frames.push_back(id == 0 ? CAbstractFramePtr() : IdFrame(id));
  rig.converter->failIds = c.fail;
  CVideoPumpSocketPtr pump = rig.Make(true, c.stop);
  ASSERT_TRUE(pump);
  EXPECT_EQ(rig.Run(*pump), c.expectResult);
  EXPECT_EQ(rig.sink->Ids(), c.expectAtSink);
  EXPECT_TRUE(rig.Logged(c.expectLine)) << rig.logger->Joined();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoPumpErrors,
    testing::Values(
        ErrorCase{"FailureDropsFrame",
                  {1, 2, 3},
                  {2},
                  false,
                  kResultSuccess,
                  {101, 0, 103},
                  "Conversion error -2147467259 (Generic failure (E_FAIL)) in CVideoPumpSocket::ProcessIteration()."},
        ErrorCase{"FailureStopsRun", {1, 2, 3}, {2}, true, kResultFail, {101}, "Conversion error"},
        ErrorCase{"NullFramePassesOn",
                  {1, 0, 3},
                  {},
                  false,
                  kResultSuccess,
                  {101, 0, 103},
                  "Null frame sourced by CVideoPumpSocket."},
        ErrorCase{"NullFrameStopsRun",
                  {1, 0, 3},
                  {},
                  true,
                  kResultPointer,
                  {101},
                  "Null frame sourced by CVideoPumpSocket."}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Without a converter the frames pass as they are; a pump without a name
// reports as "<null>".
TEST(VideoPump, TransparentPumpAndNullName) {
  PumpRig rig;
  rig.source->frames = {IdFrame(1), IdFrame(2)};
  CVideoPumpSocketPtr pump = rig.Make(false, false, nullptr);
  ASSERT_TRUE(pump);
  EXPECT_TRUE(pump->IsTransparent());
  int64_t written = 0;
  EXPECT_EQ(rig.Run(*pump, &written), kResultSuccess);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(rig.sink->Ids(), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(rig.Logged("Video pump <null>: Initially negotiated sourceSpec=[")) << rig.logger->Joined();
  EXPECT_TRUE(rig.Logged("Video pump <null>: Run negotiated sourceSpec=[")) << rig.logger->Joined();
  const auto lines = rig.logger->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].function, "CVideoPumpSocket::CVideoPumpSocket");
  EXPECT_EQ(lines[0].level, kLogInfo);
}

// A pump whose target is no video push socket, or whose source is no video
// pull socket, fails its runs with 0x8C000005 and moves nothing.
TEST(VideoPump, EndsThatAreNotVideoSocketsFailTheRun) {
  PumpRig rig;
  rig.source->frames = {IdFrame(1)};
  CCountedPtr<CDataTossSocket> toss(new CDataTossSocket(MakeVideoFrameTraits()));
  CCountedPtr<CDataPumpSocket> pump = rig.source->MakePumpSocket(toss, 16, nullptr, 0, "Toss", false);
  ASSERT_TRUE(pump);
  EXPECT_EQ(pump->GetPumpTarget(), nullptr);
  EXPECT_EQ(rig.Run(*pump), kSocketStateError);
  EXPECT_EQ(rig.source->next, 0u);

  CCountedPtr<CImagePullSocket> plain(new CImagePullSocket(MakeVideoFrameTraits()));
  CVideoPumpSocketPtr odd(
      new CVideoPumpSocket(plain, rig.sink, nullptr, GetDefaultVideoConversion(), nullptr, "Odd", false));
  EXPECT_EQ(rig.Run(*odd), kSocketStateError);
  EXPECT_TRUE(rig.sink->frames.empty());
}

// A forward pump runs its target's loop with its own hooks around each chunk.
TEST(VideoPump, ForwardPumpRunsItsHooks) {
  PumpRig rig;
  rig.source->frames = {IdFrame(1), IdFrame(2)};
  CVideoPumpSocketPtr inner = rig.Make(true, false);
  CCountedPtr<socket_test::TRecordingHooks<CVideoForwardPumpSocket>> outer(
      new socket_test::TRecordingHooks<CVideoForwardPumpSocket>(inner));
  EXPECT_EQ(rig.Run(*outer), kResultSuccess);
  EXPECT_EQ(rig.sink->Ids(), (std::vector<int32_t>{101, 102}));
  EXPECT_EQ(outer->Log(), "Begin Input Process:1 End:1 Begin Input Process:1 End:1");
  outer->GetTarget() = nullptr;
  EXPECT_EQ(rig.Run(*outer), kSocketStateError);
}
