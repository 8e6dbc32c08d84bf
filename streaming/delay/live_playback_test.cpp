#include "streaming/delay/live_playback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/objects/safe_new.h"
#include "base/testing/test_sync.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "video/testing/video_test_sockets.h"

namespace {

using video_test::IdFrame;
using video_test::IdOf;

constexpr int64_t kPlaybackMs = 1'000'000;

// A learning governor that has accepted a video spec of the given rate on
// the program clock's nanoseconds.
struct CPlaybackRig {
  // fixedDelay (s) above 0 holds the governor's delay there: a delay that
  // moves while frames flow refills and discards frames on purpose.
  explicit CPlaybackRig(double frameRate = 30.0, double fixedDelay = 0.0) : spec(NanosecondSpec(0, frameRate)) {
    ZPTargetDelayProfile profile = MakeFactoryTargetDelayProfile();
    profile.mFixedDelay = fixedDelay;
    governor = new ZPLearningDelayGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), profile,
                                           nullptr);
    EXPECT_TRUE(governor->VerifyStreamSpec(spec, true));
  }
  // Writes frames [first, first + n) with PTS tags `spacing` apart from pts.
  int64_t Write(CDataPushSocket& socket, int32_t first, int32_t n, int64_t pts, int64_t spacing,
                UlqResult* result = nullptr) {
    std::vector<CAbstractFramePtr> frames;
    CSidebandList tags;
    for (int32_t i = 0; i < n; ++i) {
      frames.push_back(IdFrame(first + i));
      tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(pts + spacing * i).Get()), i);
    }
    CDataSocketRequest request(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(frames.data())),
                               n, kSeqPosition, &tags, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t written = socket.Write(request);
    if (result != nullptr) *result = request.result;
    return written;
  }

  // Aborts the playback, drops the test's reference and waits until the
  // playback is gone: its thread may drop the last reference (and with it
  // the frames it holds) after the abort has returned.
  void AbortAndRelease(ZPLiveVideoPlaybackPtr& playback) {
    playback->AbortOperation();
    playback.Clear();
    EXPECT_TRUE(WaitUntil([&] { return LogContains(*logger, "ZPLiveVideoPlayback destructed."); }));
  }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  ZPLiveStreamSpec spec;
  CCountedPtr<ZPLearningDelayGovernor> governor;
};

// Frames as they reach the output: id and arrival on the program clock.
class CTimedSink : public CVideoPushSocket {
 public:
  CTimedSink() : CVideoPushSocket(CRelayLoggerPtr()) {}

  struct Arrival {
    int32_t id;
    int64_t at;
  };
  std::vector<Arrival> Arrivals() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mArrivals;
  }
  // Distinct frames so far (fill-ins repeat the previous frame).
  size_t DistinctCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDistinct;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> lock(mMutex);
    for (int64_t i = 0; i < r.requested; ++i) {
      const int32_t id = IdOf(VideoFrameSlot(r.frames, i));
      if (mArrivals.empty() || mArrivals.back().id != id) ++mDistinct;
      mArrivals.push_back({id, UTimeBase::Now()});
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
  std::vector<Arrival> mArrivals;
  size_t mDistinct = 0;
};

TEST(LivePlaybackTest, ConditioningSettings) {
  // Audio: a quarter of the pump chunk when that is at least 64 frames.
  const std::vector<std::pair<int64_t, int64_t>> chunks = {{1024, 256}, {200, 64}, {40, 40}};
  for (const auto& [pump, chunk] : chunks) EXPECT_EQ(ZPConditioningChunk(pump), chunk) << pump;

  EXPECT_EQ(ZPConditioningFillSeconds(CFrameRate{0, 0, 0.0}), 0.0);
  // Video: half a frame period, as the conditioning filler of a playback
  // holds it (in ticks of the governor's time scale).
  CPlaybackRig rig(30.0);
  ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, 1,
                                                          nullptr, "ZP Video", 0.001));
  auto* conditioning = dynamic_cast<CVideoPullFillerSocket*>(playback->GetConditioning().Get());
  ASSERT_NE(conditioning, nullptr);
  EXPECT_NEAR(conditioning->GetAlignmentTolerance().ToDouble(), 1e9 / 60.0, 1.0);
  EXPECT_STREQ(playback->GetSamplePipe()->GetName().GetText(), "ZP Video Playback (ZP Video)");
}

TEST(LivePlaybackTest, NeedsAGovernorWithAcceptedSpec) {
  CPlaybackRig rig;
  CCountedPtr<ZPDelayGovernor> fresh(new ZPDelayGovernor(ZPEndpointPtr(rig.endpoint.Get()),
                                                         TestGovernorSettings(), nullptr));
  TSafeNewRecord<ZPLiveVideoPlayback> made;
  EXPECT_EQ(SafeNew(made, fresh, rig.spec, int32_t{1}, CAbstractControlAgentPtr(), "ZP Video", 0.001),
            kResultPointer);
  EXPECT_EQ(MakeLiveVideoStream(CVideoPullSocketPtr(new CVideoPullSocket(CRelayLoggerPtr())), fresh, rig.spec,
                                CBitstreamTimeBasePtr(rig.endpoint->GetEndpointTimeBase().Get()), nullptr, 0.001, 0),
            nullptr);
}

TEST(LivePlaybackTest, WaitForInput) {
  CPlaybackRig rig;
  ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, 1,
                                                          nullptr, "ZP Video", 0.001));
  // An empty pipe and a deadline that has passed: at once.
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kSocketTimedOut);
  // No deadline: until a buffer comes.
  std::thread producer([&] { rig.Write(*playback, 1, 1, UTimeBase::Now(), 0); });
  EXPECT_EQ(playback->WaitForInput(INT64_MAX), kResultSuccess);
  producer.join();
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kResultSuccess);
  EXPECT_TRUE(playback->GetInputSocket() != nullptr);

  playback->StartOperation();
  ASSERT_TRUE(WaitUntil([&] { return playback->HasStarted(); }));
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kResultUnexpected);
  EXPECT_EQ(playback->WaitForInput(INT64_MAX), kResultUnexpected);
  rig.AbortAndRelease(playback);
}

TEST(LivePlaybackTest, WritesAfterAbortAreSwallowed) {
  CPlaybackRig rig;
  ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, 1,
                                                          nullptr, "ZP Video", 0.001));
  playback->StartOperation();
  playback->AbortOperation();
  UlqResult result = kResultNotSet;
  EXPECT_EQ(rig.Write(*playback, 1, 2, UTimeBase::Now(), 33 * kPlaybackMs, &result), 2);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(playback->GetSamplePipe()->GetCount(), 0);
  rig.AbortAndRelease(playback);
}

TEST(LivePlaybackTest, PullFaceOfAPushPlaybackIsAtItsEnd) {
  CPlaybackRig rig;
  CCountedPtr<video_test::CListSink> sink(new video_test::CListSink());
  ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, 1,
                                                          CVideoPushSocketPtr(sink.Get()), nullptr, "ZP Video",
                                                          0.001));
  CFrameArray slots = video_test::FrameSlots(2);
  CDataSocketRequest request(slots, 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(playback->Read(request), 0);
  EXPECT_EQ(request.result, kSocketEndOfStream);
  EXPECT_EQ(playback->GetLength(), 0);
}

// Frames from a producer thread through a push playback under a real
// learning governor: every frame arrives, in order, and none before its
// time plus the read slack (pacing to the governor's delay is the output's
// business).
TEST(LivePlaybackTest, FramesFromAProducerArriveInOrderAndNotEarly) {
  constexpr int32_t kFrames = 300;
  constexpr double kRate = 250.0;
  const int64_t period = static_cast<int64_t>(1e9 / kRate);
  CPlaybackRig rig(kRate, 0.2);
  CCountedPtr<CTimedSink> sink(new CTimedSink());
  ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, 1,
                                                          CVideoPushSocketPtr(sink.Get()), nullptr, "ZP Video",
                                                          0.001));
  playback->StartOperation();
  const int64_t start = UTimeBase::Now();
  std::thread producer([&] {
    // Each frame is written once its own time has come, as a decoder would.
    for (int32_t i = 0; i < kFrames; ++i) {
      const int64_t pts = start + period * i;
      UlqTimeout<0> until(pts);
      int64_t step = kNoStep;
      while (SleepUntilOrFor(until, step)) {
      }
      rig.Write(*playback, i + 1, 1, pts, 0);
    }
  });
  producer.join();
  EXPECT_TRUE(WaitUntil([&] { return sink->DistinctCount() >= static_cast<size_t>(kFrames); }));
  rig.AbortAndRelease(playback);

  std::vector<int32_t> distinct;
  for (const CTimedSink::Arrival& arrival : sink->Arrivals()) {
    if (distinct.empty() || distinct.back() != arrival.id) distinct.push_back(arrival.id);
    // Held back until the read slack has passed since the frame's own time.
    EXPECT_GE(arrival.at, start + period * (arrival.id - 1) + rig.governor->GetReadSlack()) << "frame " << arrival.id;
  }
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= kFrames; ++i) expected.push_back(i);
  EXPECT_EQ(distinct, expected);
}

}  // namespace
