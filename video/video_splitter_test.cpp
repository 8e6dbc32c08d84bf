#include "video/video_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "video/testing/video_pipeline_fixtures.h"

namespace {

using namespace video_test;

CParallelTaskSpec SpecWith(int32_t workers, int32_t queueLimit = -1) {
  CParallelTaskSpec spec;
  spec.mWorkerCount = workers;
  spec.mQueueLimit = queueLimit;
  return spec;
}

CJoinerSpec JoinerSpec(uint32_t mode, MxSemaphore* semaphore = nullptr) {
  CJoinerSpec spec;
  spec.EmitPoint = CJoinerSpec::kEmitOnEnd;
  spec.OrderMode = mode;
  spec.Semaphore = semaphore;
  return spec;
}

// The video view of a socket that is also a data bufferizer.
CVideoPushSocket& Video(CVideoPushSocket& socket) { return socket; }

std::vector<int32_t> Iota(int32_t first, int32_t n) {
  std::vector<int32_t> ids(static_cast<size_t>(n));
  std::iota(ids.begin(), ids.end(), first);
  return ids;
}

// A recycling splitter whose pipelines (stages) write into a joiner over a
// sink, as the receiver's reframing stage is built.
struct Rig {
  Rig(int32_t workers, int32_t maxDelayUs, const CJoinerSpec& joinerSpec, int32_t queueLimit = -1)
      : joiner(MakeVideoJoiner(sink, joinerSpec)),
        store(new CStageStore(joiner, &log, maxDelayUs)),
        splitter(MakeRecyclingVideoSplitter(nullptr, store, joiner, SpecWith(workers, queueLimit))) {}

  StageLog log;
  CCountedPtr<CLockedSink> sink{new CLockedSink};
  CVideoJoinerPushSocketPtr joiner;
  CCountedPtr<CStageStore> store;
  CCountedPtr<CVideoRecyclingSplitterPushSocket> splitter;
};

struct ModeCase {
  uint32_t mode;
  bool ordered;
};
const ModeCase kModes[] = {
    {CJoinerSpec::kUnordered, false},
    {CJoinerSpec::kUnorderedSerialized, false},
    {CJoinerSpec::kOrdered, true},
    {CJoinerSpec::kOrderedSerialized, true},
};

// One frame per write, 4 workers that take random times: the ordered modes
// hand the frames on in write order, the unordered ones each frame once.
TEST(VideoSplitter, FourWorkersInEveryOrderMode) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    Rig rig(4, 300, JoinerSpec(c.mode));
    ASSERT_NE(rig.splitter, nullptr);
    ASSERT_EQ(WriteFrames(*rig.splitter, 1, 120), kResultSuccess);
    ASSERT_EQ(Video(*rig.splitter).Flush(true), kResultSuccess);
    EXPECT_EQ(rig.log.runs.load(), 120);
    EXPECT_LE(rig.store->made.load(), 4);
    std::vector<int32_t> out = rig.sink->Ids();
    if (!c.ordered) std::sort(out.begin(), out.end());
    EXPECT_EQ(out, Iota(1, 120));
  }
}

// The first frame's pipeline is held until the second frame's has ended:
// unordered modes hand the second on first, ordered modes keep it back.
TEST(VideoSplitter, ALaterFrameOvertakesOnlyWhenUnordered) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    Rig rig(2, 0, JoinerSpec(c.mode));
    rig.log.holdId = 1;
    ASSERT_EQ(WriteFrames(*rig.splitter, 1, 2), kResultSuccess);
    ASSERT_TRUE(WaitUntil([&] { return rig.log.runs.load() == 1; }));  // frame 2 has passed its stage
    if (!c.ordered) {
      ASSERT_TRUE(rig.sink->WaitForCount(1));
      EXPECT_EQ(rig.sink->Ids(), (std::vector<int32_t>{2}));
    }
    rig.log.hold.Open();
    ASSERT_EQ(Video(*rig.splitter).Flush(true), kResultSuccess);
    EXPECT_EQ(rig.sink->Ids(), c.ordered ? (std::vector<int32_t>{1, 2}) : (std::vector<int32_t>{2, 1}));
  }
}

// Flush(false) returns while a task is still held; Flush(true) only once
// every queued task has run and its frames are handed on.
TEST(VideoSplitter, FlushWithAndWithoutWaiting) {
  Rig rig(1, 0, JoinerSpec(CJoinerSpec::kOrderedSerialized));
  rig.log.holdId = 1;
  ASSERT_EQ(WriteFrames(*rig.splitter, 1, 3), kResultSuccess);
  EXPECT_EQ(Video(*rig.splitter).Flush(false), kResultSuccess);
  EXPECT_EQ(rig.sink->Count(), 0u);

  std::atomic<size_t> seenAfterFlush{99};
  std::thread flusher([&] {
    EXPECT_EQ(Video(*rig.splitter).Flush(true), kResultSuccess);
    seenAfterFlush = rig.sink->Count();
  });
  rig.log.hold.Open();
  flusher.join();
  EXPECT_EQ(seenAfterFlush.load(), 3u);
  EXPECT_EQ(rig.sink->Ids(), (std::vector<int32_t>{1, 2, 3}));
  // The one worker ran every task and carries the default thread name.
  std::lock_guard<std::mutex> lock(rig.log.mutex);
  for (const std::string& name : rig.log.threadNames) EXPECT_EQ(name.rfind("Socket Splitter", 0), 0u) << name;
}

// A refused queueing fails the write with the scheduler's code and ends the
// buffer's fragment empty (the semaphore is released for it); the joiner's
// order goes on past it.
TEST(VideoSplitter, RefusedQueueingReportsTheSchedulersCode) {
  MxSemaphore ended;
  ASSERT_TRUE(ended.Create());
  {
    Rig rig(1, 0, JoinerSpec(CJoinerSpec::kOrderedSerialized, &ended), 0);
    ASSERT_NE(rig.splitter, nullptr);
    EXPECT_EQ(WriteFrames(*rig.splitter, 1, 2), kTaskResultMaxWaitingZero);
    EXPECT_TRUE(ended.Wait(kGenerousNs));
    EXPECT_TRUE(ended.Wait(kGenerousNs));

    auto working = MakeRecyclingVideoSplitter(nullptr, rig.store, rig.joiner, SpecWith(1));
    EXPECT_EQ(WriteFrames(*working, 3, 2), kResultSuccess);
    EXPECT_EQ(Video(*working).Flush(true), kResultSuccess);
    EXPECT_EQ(rig.sink->Ids(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(rig.log.runs.load(), 2);
  }
  ended.Close();
}

// A task that gets no pipeline (an empty pool, or a carrier without a head)
// fails, yet ends its fragment: the semaphore is released for every buffer,
// nothing is handed on, the writes themselves succeed, and later buffers
// come out in order.
TEST(VideoSplitter, ATaskWithoutAPipelineStillEndsItsFragment) {
  MxSemaphore ended;
  ASSERT_TRUE(ended.Create());
  {
    CCountedPtr<CLockedSink> sink(new CLockedSink);
    auto joiner = MakeVideoJoiner(sink, JoinerSpec(CJoinerSpec::kOrderedSerialized, &ended));
    StageLog log;
    const CRecycledCountedObjectStorePtr stores[] = {
        CRecycledCountedObjectStorePtr(new CEmptyStore),
        CRecycledCountedObjectStorePtr(new CStageStore(joiner, &log, 0, true)),
    };
    int32_t id = 1;
    for (const auto& store : stores) {
      auto splitter = MakeRecyclingVideoSplitter(nullptr, store, joiner, SpecWith(2));
      ASSERT_NE(splitter, nullptr);
      EXPECT_EQ(WriteFrames(*splitter, id, 3), kResultSuccess);
      id += 3;
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(ended.Wait(kGenerousNs)) << "fragment " << i << " never ended";
      EXPECT_EQ(Video(*splitter).Flush(true), kResultSuccess);
    }
    EXPECT_EQ(sink->Count(), 0u);

    CCountedPtr<CStageStore> working(new CStageStore(joiner, &log, 0));
    auto splitter = MakeRecyclingVideoSplitter(nullptr, working, joiner, SpecWith(2));
    EXPECT_EQ(WriteFrames(*splitter, 20, 3), kResultSuccess);
    EXPECT_EQ(Video(*splitter).Flush(true), kResultSuccess);
    EXPECT_EQ(sink->Ids(), (std::vector<int32_t>{20, 21, 22}));
  }
  ended.Close();
}

// Every task of the shared splitter writes into one socket; without a
// joiner the frames go wherever that socket writes.
TEST(VideoSplitter, SharedPipelineWithoutAJoiner) {
  CCountedPtr<CLockedSink> sink(new CLockedSink);
  StageLog log;
  CCountedPtr<CStage> shared(new CStage(sink, &log, 100));
  auto splitter = MakeSharedVideoSplitter(shared, nullptr, SpecWith(3));
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(WriteFrames(*splitter, 1, 30), kResultSuccess);
  EXPECT_EQ(Video(*splitter).Flush(true), kResultSuccess);
  std::vector<int32_t> out = sink->Ids();
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, Iota(1, 30));
  EXPECT_EQ(MakeSharedVideoSplitter(nullptr, nullptr, SpecWith(1)), nullptr);
  EXPECT_EQ(MakeRecyclingVideoSplitter(nullptr, nullptr, nullptr, SpecWith(1)), nullptr);
  EXPECT_EQ(MakeVideoJoiner(nullptr, CJoinerSpec()), nullptr);
}

// Negotiation: the recycling splitter asks a pipeline of its pool through
// the link, the joiner asks its target.
TEST(VideoSplitter, NegotiationReachesThePipelinesAndTheJoinersTarget) {
  CCountedPtr<CListSink> target(new CListSink);
  target->answer = CAbstractFrameConversionDest(kOpKindConstruct, FakeFrameSpec());
  auto joiner = MakeVideoJoiner(target, CJoinerSpec());
  CAbstractFrameConversionSource offered(kAliasKindBlit, FakeFrameSpec());
  EXPECT_EQ(joiner->GetVideoPushDest(&offered).mKind, kOpKindConstruct);
  EXPECT_EQ(target->asked.size(), 1u);

  CCountedPtr<CStageStore> store(new CStageStore(joiner, nullptr, 0));
  store->answer = CAbstractFrameConversionDest(kOpKindAssign, FakeFrameSpec());
  auto splitter = MakeRecyclingVideoSplitter(nullptr, store, joiner, SpecWith(1));
  EXPECT_EQ(splitter->GetVideoPushDest(&offered).mKind, kOpKindAssign);
  EXPECT_EQ(store->made.load(), 1);
  EXPECT_EQ(store->GetPooledCount(), 1);  // the borrowed pipeline went back
}

// A pipeline writing into the joiner outside any task gets E_UNEXPECTED
// and nothing is handed on.
TEST(VideoJoiner, AWriteOutsideAnyTaskIsRefused) {
  CCountedPtr<CLockedSink> sink(new CLockedSink);
  auto joiner = MakeVideoJoiner(sink, CJoinerSpec());
  ASSERT_NE(joiner, nullptr);
  EXPECT_EQ(WriteFrames(*joiner, 1, 1), kResultUnexpected);
  joiner->EmitOnPoll();
  EXPECT_EQ(sink->Count(), 0u);
}

}  // namespace
