// The rate limiter pipe: thinning by presentation time at the reader and in
// the sweep after each write, the invalid settings, exact queue totals after
// a buffer is taken out of the middle, and random runs against an
// independent model (testdata/rate_limiter_pipe_vectors.py).
#include "video/video_rate_limiter_pipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_pts.h"
#include "video/testing/video_buffer_helpers.h"

using namespace video_test;

namespace {

class CRecordingRatePipe : public CVideoRateLimiterPipe {
 public:
  using CVideoRateLimiterPipe::CVideoRateLimiterPipe;
  std::vector<int32_t> dropped;
  void FrameDropped(CDataBufferPtr& item) override {
    CVideoBuffer* buffer = AsVideoBuffer(item.Get());
    dropped.push_back(buffer != nullptr ? IdOf(buffer->GetFrame(0)) : -1);
  }
};

struct RateRig {
  explicit RateRig(int32_t scale, bool keepUsage = false)
      : manager(new CBitstreamPTSTagManager(nullptr, scale)),
        pipe(new CRecordingRatePipe(manager, logger, kSeqPosition, 8, keepUsage)) {}

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CCountedPtr<CBitstreamTagManager> manager;
  CCountedPtr<CRecordingRatePipe> pipe;

  void SetRate(double fps, int32_t numerator = 1) { pipe->SetFrameRate(CFrameRate{numerator, 1, fps}); }
  // One buffer of frames id, id + 1, ... with the first one's PTS (-1: no
  // tag).
  UlqResult Put(int32_t id, int64_t pts, int32_t frames = 1) {
    CFrameArray slots = FrameSlots(frames);
    for (int32_t i = 0; i < frames; ++i) VideoFrameSlot(slots, i) = IdFrame(id + i);
    CSidebandList tags;
    if (pts >= 0) tags.Insert(CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(pts, 0, 0, pts, 0, 1, nullptr)), 0);
    return WriteFrames(*pipe->GetOutputSocket(), slots, frames, &tags);
  }
  // Every frame readable now; the last read's result through end.
  std::vector<int32_t> ReadAll(UlqResult* end = nullptr) {
    std::vector<int32_t> ids;
    for (;;) {
      UlqResult result = kResultSuccess;
      const std::vector<int32_t> got = ReadIdsNow(*pipe->GetInputSocket(), 1, &result);
      ids.insert(ids.end(), got.begin(), got.end());
      if (got.empty()) {
        if (end != nullptr) *end = result;
        return ids;
      }
    }
  }
  void EndOfStream() { pipe->GetOutputSocket()->MarkEndOfStream(); }
};

}  // namespace

// 60 fps at 90 kHz thinned to 30: every other frame, most already dropped
// by the sweep at write time; the last frame waits for a successor until
// the stream ends.
TEST(VideoRateLimiterPipe, ThinsSixtyToThirty) {
  RateRig rig(90000);
  rig.SetRate(30.0);
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(rig.Put(i + 1, 1500 * i), kResultSuccess);
  EXPECT_EQ(rig.pipe->GetCount(), 6);  // dropped while queued
  EXPECT_EQ(rig.pipe->dropped, (std::vector<int32_t>{2, 4, 6, 8}));
  UlqResult end = kResultSuccess;
  EXPECT_EQ(rig.ReadAll(&end), (std::vector<int32_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(end, kSocketTimedOut);  // 10 is held
  rig.EndOfStream();
  EXPECT_EQ(rig.ReadAll(&end), (std::vector<int32_t>{10}));
  EXPECT_EQ(end, kSocketEndOfStream);
  EXPECT_EQ(rig.pipe->GetKept(), 6);
  EXPECT_EQ(rig.pipe->GetDropped(), 4);
  const std::string printed = socket_test::PrintOf(static_cast<CVideoPushSocket&>(*rig.pipe));
  EXPECT_NE(printed.find("[VideoRateLimiterPipe @"), std::string::npos) << printed;
  EXPECT_NE(printed.find(" Size:0 Period:3000"), std::string::npos) << printed;
  EXPECT_NE(printed.find(" Kept:6 Dropped:4 Missing:0 Delayed:1 Early:0]"), std::string::npos) << printed;
}

// Frame times against the 3000-tick slots of 30 fps at 90 kHz.
TEST(VideoRateLimiterPipe, DecisionTable) {
  struct Case {
    const char* name;
    std::vector<int64_t> pts;
    std::vector<int32_t> delivered;  // ids, 1-based, in reading order
    int64_t early;
  };
  const Case cases[] = {
      // 2500 is early by 500 <= 0.2 period: it passes as early.
      {"early within the lag", {0, 2500, 6000}, {1, 2, 3}, 1},
      // 1500 lies as far before its slot as 4500 after: the tie keeps it.
      {"tie keeps the earlier", {0, 1500, 4500, 9000}, {1, 2, 3, 4}, 0},
      // 1600 is farther from its slot than 4300: dropped.
      {"nearer successor wins", {0, 1600, 4300}, {1, 3}, 0},
      // Frames without a time always pass; 100 loses to 3000 on the slot.
      {"untimed frames pass", {0, -1, 100, 3000}, {1, 2, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateRig rig(90000);
    rig.SetRate(30.0);
    for (size_t i = 0; i < c.pts.size(); ++i) ASSERT_EQ(rig.Put(static_cast<int32_t>(i + 1), c.pts[i]), kResultSuccess);
    rig.EndOfStream();
    EXPECT_EQ(rig.ReadAll(), c.delivered);
    EXPECT_EQ(rig.pipe->GetEarly(), c.early);
  }
}

// Rate limiting off (numerator 0), a time scale of 0 and rates without a
// usable period.
TEST(VideoRateLimiterPipe, InvalidSettingsDropWithAnErrorLine) {
  {
    RateRig rig(90000);
    rig.SetRate(30.0, 0);  // off: a plain pipe
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(rig.Put(i + 1, 10), kResultSuccess);
    EXPECT_EQ(rig.ReadAll(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(rig.logger->Joined().find("CVideoRateLimiterPipe got"), std::string::npos);
    EXPECT_EQ(rig.logger->Joined().find("CRateLimiterLogic ("), std::string::npos);
  }
  {
    RateRig rig(0);
    rig.SetRate(30.0);
    ASSERT_EQ(rig.Put(1, 0), kResultSuccess);
    EXPECT_EQ(rig.pipe->GetCount(), 0);
    EXPECT_EQ(rig.pipe->dropped, (std::vector<int32_t>{1}));
    EXPECT_NE(rig.logger->Joined().find("CVideoRateLimiterPipe got an invalid frame timescale: 0Hz."),
              std::string::npos);
  }
  const double rates[] = {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-300};
  for (const double fps : rates) {
    SCOPED_TRACE(fps);
    RateRig rig(90000);
    rig.SetRate(fps);
    ASSERT_EQ(rig.Put(1, 0), kResultSuccess);
    ASSERT_EQ(rig.Put(2, 3000), kResultSuccess);
    EXPECT_EQ(rig.pipe->GetCount(), 0);
    EXPECT_EQ(rig.pipe->GetDropped(), 2);
    const std::vector<CRecordedLine> lines = rig.logger->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, kLogError);
    EXPECT_EQ(lines.back().text.rfind("CVideoRateLimiterPipe got an invalid frame rate: ", 0), 0u) << lines.back().text;
  }
  RateRig rig(90000);
  EXPECT_THROW(static_cast<CRateLimiterLogic&>(*rig.pipe).SetPeriod(CTimeValue(int64_t{5})), int);
}

// The sweep takes a buffer out of the middle of the ring, behind a head that
// stays; the frame and byte totals stay exact and drain to 0.
TEST(VideoRateLimiterPipe, SweepRemovesAMiddleBufferWithExactTotals) {
  RateRig rig(90000, true);
  rig.SetRate(30.0);
  ASSERT_EQ(rig.Put(1, 0, 1), kResultSuccess);
  ASSERT_EQ(rig.Put(11, 1500, 2), kResultSuccess);  // held: nothing after it yet
  const int64_t usageBefore = rig.pipe->GetQueuedUsage();
  ASSERT_EQ(rig.Put(21, 3000, 3), kResultSuccess);  // its successor is on the slot: 11 goes
  EXPECT_EQ(rig.pipe->dropped, (std::vector<int32_t>{11}));
  EXPECT_EQ(rig.pipe->GetCount(), 2);
  EXPECT_EQ(rig.pipe->GetQueuedLength(), 4);
  EXPECT_LT(rig.pipe->GetQueuedUsage(), usageBefore * 2);
  rig.EndOfStream();
  EXPECT_EQ(rig.ReadAll(), (std::vector<int32_t>{1, 21, 22, 23}));
  EXPECT_EQ(rig.pipe->GetQueuedLength(), 0);
  EXPECT_EQ(rig.pipe->GetQueuedUsage(), 0);
}

// Random writes and reads against the independent model.
TEST(VideoRateLimiterPipe, MatchesTheModelOnRandomRuns) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/rate_limiter_pipe_vectors.txt");
  ASSERT_TRUE(in) << "vectors missing";
  std::string line;
  int32_t scenarios = 0;
  std::unique_ptr<RateRig> rig;
  std::string where;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string op;
    fields >> op;
    if (op == "scenario") {
      int32_t scale = 0;
      double fps = 0;
      fields >> scale >> fps;
      rig = std::make_unique<RateRig>(scale);
      rig->SetRate(fps);
      where = line;
      ++scenarios;
    } else if (op == "put") {
      int32_t id = 0;
      int64_t pts = 0;
      fields >> id >> pts;
      ASSERT_EQ(rig->Put(id, pts), kResultSuccess) << where;
    } else if (op == "read") {
      int32_t expected = 0;
      fields >> expected;
      UlqResult result = kResultSuccess;
      const std::vector<int32_t> got = ReadIdsNow(*rig->pipe->GetInputSocket(), 1, &result);
      if (expected > 0) {
        ASSERT_EQ(got, std::vector<int32_t>{expected}) << where;
      } else {
        ASSERT_TRUE(got.empty()) << where;
        ASSERT_EQ(result, expected == 0 ? kSocketTimedOut : kSocketEndOfStream) << where;
      }
    } else if (op == "eos") {
      rig->EndOfStream();
    } else if (op == "counters") {
      int64_t kept, dropped, missing, delayed, early;
      fields >> kept >> dropped >> missing >> delayed >> early;
      EXPECT_EQ(rig->pipe->GetKept(), kept) << where;
      EXPECT_EQ(rig->pipe->GetDropped(), dropped) << where;
      EXPECT_EQ(rig->pipe->GetMissing(), missing) << where;
      EXPECT_EQ(rig->pipe->GetDelayed(), delayed) << where;
      EXPECT_EQ(rig->pipe->GetEarly(), early) << where;
    }
  }
  EXPECT_GT(scenarios, 100);
}
