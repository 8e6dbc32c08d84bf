// The rate-limited video sample pipe with a frame synchronizer: tokens in
// bits 16-31 of the PTS tags' byte positions, the reader's token waits and
// their deadlines, released tokens, and the statistics line.
#include "streaming/session/rate_limited_sample_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/tasks/cancelable_operation.h"
#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_pts.h"
#include "video/testing/video_buffer_helpers.h"

namespace {

CCountedPtr<CBitstreamTag> PtsTagAt(int64_t bytePosition) {
  return CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(0, 0, bytePosition, 0, 0, 1, nullptr));
}

// Hands out tokens 7, 8, ... and records what it is asked.
class CTokenSynchronizer : public ZPReadySynchronizer {
 public:
  int32_t RegisterFrame(const CAbstractFramePtr& frame) override {
    registered.push_back(video_test::IdOf(frame));
    return nextToken++;
  }
  int32_t ReleaseToken(CCountedObjectPtr&, int32_t token) override {
    released.push_back(token);
    return 1;
  }
  int32_t WaitForToken(int32_t token, const CAbstractControlAgentPtr&, int64_t deadline) override {
    waits.emplace_back(token, deadline);
    return 1;
  }

  int32_t nextToken = 7;
  std::vector<int32_t> registered;
  std::vector<int32_t> released;
  std::vector<std::pair<int32_t, int64_t>> waits;  // {token, deadline}
};

struct SyncPipeRig {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CAbstractControlAgentPtr agent{new CCancelableOperationAgent()};
  ZPVideoRateLimiterSamplePipePtr pipe;

  explicit SyncPipeRig(const ZPReadySynchronizerPtr& synchronizer)
      : pipe(new ZPVideoRateLimiterSamplePipe(CRelayLoggerPtr(logger.Get()), 90000, "V", 0,
                                              synchronizer, agent)) {}

  // One buffer of the frames (id 0: a null frame) with the tags.
  UlqResult Put(const std::vector<int32_t>& ids, CSidebandList tags = CSidebandList()) {
    CFrameArray slots = video_test::FramesWithIds(ids);
    return video_test::WriteFrames(*pipe->GetOutputSocket(), slots, static_cast<int64_t>(ids.size()),
                                   &tags);
  }
  // Takes the next buffer without waiting for one.
  CDataBufferPtr Take(CSocketDeadline deadline = CSocketDeadline::Expired()) {
    CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr, deadline, nullptr, 0);
    CDataBufferPtr buffer;
    EXPECT_EQ(pipe->GetBuffer(buffer, request), kResultSuccess);
    return buffer;
  }
};

std::vector<int64_t> BytePositionsOf(const CDataBufferPtr& buffer) {
  std::vector<int64_t> positions;
  if (buffer == nullptr) return positions;
  for (const CSidebandListItem& entry : buffer->GetSideband()) {
    auto* tag = dynamic_cast<CBitstreamTagPTS*>(entry.tag.Get());
    positions.push_back(tag != nullptr ? tag->GetPosition() : -1);
  }
  return positions;
}

}  // namespace

// With the ready synchronizer every tag at a frame leaves the pipe with bits
// 16-31 of its byte position cleared; the other bits stay, and so do tags at
// no frame.
TEST(RateLimitedSamplePipe, ReadySynchronizerClearsTheTokenBits) {
  struct Case {
    int64_t position;  // in the buffer {frame 1, frame 2, null frame}
    int64_t before;
    int64_t after;
  };
  const std::vector<Case> cases = {
      {0, 0x00030005, 0x5},
      {0, (int64_t{1} << 40) | 0xFFFF0007, (int64_t{1} << 40) | 0x7},
      {1, 0xFFFF0000, 0},
      {1, 0x1234, 0x1234},
      {2, 0x00020001, 0x00020001},  // the frame pointer is null
      {3, 0x00040001, 0x00040001},  // beyond the buffer's frames
  };
  SyncPipeRig rig(ZPReadySynchronizerPtr(new ZPReadySynchronizer()));
  CSidebandList tags;
  for (const Case& c : cases) tags.Insert(PtsTagAt(c.before), c.position);
  ASSERT_EQ(rig.Put({1, 2, 0}, tags), kResultSuccess);

  const CDataBufferPtr taken = rig.Take();
  ASSERT_NE(taken, nullptr);
  const std::vector<int64_t> positions = BytePositionsOf(taken);
  ASSERT_EQ(positions.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(positions[i], cases[i].after) << "tag " << i;
  }
}

// A reader waits for every token of the buffer it took, the shorter the more
// buffers are left behind it; the tokens of a discarded buffer are released.
TEST(RateLimitedSamplePipe, TokenWaitsShortenAsTheQueueBacksUp) {
  CCountedPtr<CTokenSynchronizer> sync(new CTokenSynchronizer());
  SyncPipeRig rig{ZPReadySynchronizerPtr(sync.Get())};
  // Buffer k: frames 10k+1 (with a tag) and 10k+2 (with two tags).
  for (int32_t k = 0; k < 6; ++k) {
    CSidebandList tags;
    tags.Insert(PtsTagAt(0x11), 0);
    tags.Insert(PtsTagAt(0x22), 1);
    tags.Insert(PtsTagAt(0x33), 1);
    ASSERT_EQ(rig.Put({10 * k + 1, 10 * k + 2}, tags), kResultSuccess);
  }
  // Each frame was registered once, in order.
  ASSERT_EQ(sync->registered.size(), 12u);
  EXPECT_EQ(sync->registered[0], 1);
  EXPECT_EQ(sync->registered[1], 2);

  const int64_t ownDeadline = SaturatedClockAdd(UTimeBase::Now(), 3600LL * 1000000000LL);
  struct Step {
    int32_t left;       // buffers left after the take
    int64_t atMostNs;   // the wait's deadline is at most this far ahead (0: the request's own)
  };
  const std::vector<Step> steps = {{5, 1000000}, {4, 8000000}, {3, 8000000}, {2, 0}};
  int32_t token = 7;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.left);
    sync->waits.clear();
    const CDataBufferPtr taken = rig.Take(CSocketDeadline(ownDeadline));
    const int64_t after = UTimeBase::Now();
    ASSERT_EQ(rig.pipe->GetCount(), step.left);
    // The tokens sit in bits 16-31 beside the old low bits.
    EXPECT_EQ(BytePositionsOf(taken),
              (std::vector<int64_t>{0x11 | (int64_t{token} << 16), 0x22 | (int64_t{token + 1} << 16),
                                    0x33 | (int64_t{token + 1} << 16)}));
    ASSERT_EQ(sync->waits.size(), 3u);
    EXPECT_EQ(sync->waits[0].first, token);
    EXPECT_EQ(sync->waits[1].first, token + 1);
    for (const auto& [waited, deadline] : sync->waits) {
      if (step.atMostNs == 0) {
        EXPECT_EQ(deadline, ownDeadline);
      } else {
        EXPECT_LE(deadline, after + step.atMostNs);
        EXPECT_LT(deadline, ownDeadline);
      }
    }
    token += 2;
  }

  // A buffer the rate limiter throws away gives its tokens back.
  CDataBufferPtr discarded = rig.Take();
  rig.pipe->FrameDropped(discarded);
  EXPECT_EQ(sync->released, (std::vector<int32_t>{token, token + 1, token + 1}));
}

TEST(RateLimitedSamplePipe, StatisticsLineNamesTheSynchronizerOnlyWhenThereIsOne) {
  struct Case {
    bool withSynchronizer;
    bool showsSynchronizer;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.withSynchronizer);
    SyncPipeRig rig(c.withSynchronizer ? ZPReadySynchronizerPtr(new ZPReadySynchronizer())
                                       : ZPReadySynchronizerPtr());
    CSidebandList tags;
    tags.Insert(PtsTagAt(0x00050003), 0);
    ASSERT_EQ(rig.Put({1}, tags), kResultSuccess);
    rig.pipe->SetNextStatsTime(kClockNever);
    const CDataBufferPtr taken = rig.Take();
    // Without a synchronizer the token bits are left alone.
    EXPECT_EQ(BytePositionsOf(taken),
              (std::vector<int64_t>{c.withSynchronizer ? 0x3 : 0x00050003}));
    const std::vector<CRecordedLine> lines = rig.logger->Lines();
    const CRecordedLine* stats = nullptr;
    for (const CRecordedLine& line : lines) {
      if (line.text.rfind("Pipe stats: Pipe:[TZPSamplePipe Super:", 0) == 0) stats = &line;
    }
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->function, "TZPSamplePipe<class CVideoRateLimiterPipe>::GetBuffer");
    EXPECT_EQ(stats->text.find(" SynchronizerPipe:[] Queue:") != std::string::npos,
              c.showsSynchronizer);
    EXPECT_EQ(stats->text.find("SynchronizerPipe") != std::string::npos, c.showsSynchronizer);
  }
}
