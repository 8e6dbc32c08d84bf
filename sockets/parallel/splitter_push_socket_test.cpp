#include "sockets/parallel/splitter_push_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/testing/test_sync.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// What the pipeline stages saw, shared by all of them.
struct StageLog {
  std::mutex mutex;
  std::vector<std::pair<int64_t, int64_t>> writes;  // {position, frames}
  std::vector<std::string> threadNames;
  std::atomic<int32_t> runsDone{0};
};

// One pipeline stage: records the write, waits a random while (so that runs
// overlap and end in any order), then passes the frames on to the next
// socket. Frames at failAt and after are not passed on: the stage fails
// there.
class CStage : public CDataPushSocket {
 public:
  CStage(const CDataPushSocketPtr& next, StageLog* log, int32_t maxDelayUs, int64_t failAt = -1)
      : CDataPushSocket(Int32Traits()), mNext(next), mLog(log), mMaxDelayUs(maxDelayUs), mFailAt(failAt) {}

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    {
      std::lock_guard<std::mutex> lock(mLog->mutex);
      mLog->writes.emplace_back(r.position, r.requested);
      char name[256];
      if (MxGetThreadDescription(MxGetCurrentThreadId(), name, sizeof(name)) >= 0) {
        mLog->threadNames.emplace_back(name);
      }
    }
    if (mMaxDelayUs > 0) {
      thread_local std::mt19937 random(static_cast<uint32_t>(MxGetCurrentThreadId()));
      MxSleep(1000 * static_cast<int64_t>(random() % static_cast<uint32_t>(mMaxDelayUs)));
    }
    int64_t n = r.requested;
    UlqResult code = kResultSuccess;
    if (mFailAt >= r.position && mFailAt < r.position + r.requested) {
      n = mFailAt - r.position;
      code = kResultFail;
    }
    int64_t passed = 0;
    if (mNext != nullptr && n > 0) {
      CDataSocketRequest sub(r, r.frames, n, r.position, CDataSocketRequest::ParentSidebandTarget());
      sub.flags |= CDataSocketRequest::kSubRequest;
      passed = mNext->Write(sub);
      r.MergeSubRequest(sub, passed);
    }
    ++mLog->runsDone;
    return r.Complete(code, passed);
  }

 private:
  CDataPushSocketPtr mNext;
  StageLog* mLog;
  int32_t mMaxDelayUs;
  int64_t mFailAt;
};

// Makes one stage per pipeline instance, counting them.
class CStageStore : public CRecycledCountedObjectStore {
 public:
  CStageStore(const CDataPushSocketPtr& next, StageLog* log, int32_t maxDelayUs,
              bool carryNothing = false)
      : CRecycledCountedObjectStore(nullptr),
        mNext(next),
        mLog(log),
        mMaxDelayUs(maxDelayUs),
        mCarryNothing(carryNothing) {}

  std::atomic<int32_t> made{0};

  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override {
    ++made;
    const CDataPushSocketPtr head =
        mCarryNothing ? nullptr : CDataPushSocketPtr(new CStage(mNext, mLog, mMaxDelayUs));
    out = new TRecycledCarrier<CDataPushSocket>(CRecycledCountedObjectStorePtr(this), head);
  }

 private:
  CDataPushSocketPtr mNext;
  StageLog* mLog;
  int32_t mMaxDelayUs;
  bool mCarryNothing;
};

// A store that has nothing to hand out.
class CEmptyStore : public CRecycledCountedObjectStore {
 public:
  CEmptyStore() : CRecycledCountedObjectStore(nullptr) {}
};

CParallelTaskSpec SpecWith(int32_t workers, int32_t queueLimit = -1) {
  CParallelTaskSpec spec;
  spec.mWorkerCount = workers;
  spec.mQueueLimit = queueLimit;
  return spec;
}

// A recycling splitter whose pipelines (stages delaying up to maxDelayUs)
// write into a joiner over a recording target.
struct SplitRig {
  SplitRig(int32_t workers, int32_t maxDelayUs, const CJoinerSpec& joinerSpec = CJoinerSpec(),
           int32_t queueLimit = -1)
      : joiner(MakeJoinerPushSocket(target, joinerSpec)),
        store(new CStageStore(joiner, &log, maxDelayUs)),
        splitter(MakeSplitterPushSocket(Int32Traits(), store, joiner, SpecWith(workers, queueLimit))) {}

  StageLog log;
  CCountedPtr<CRecordingTarget> target{new CRecordingTarget};
  CCountedPtr<CDataJoinerPushSocket> joiner;
  CCountedPtr<CStageStore> store;
  CCountedPtr<CDataRecyclingSplitterPushSocket> splitter;
};

// Writes frames first .. first + n - 1 at position first, with a tag of id
// first on the first frame and one of id -first on the last.
UlqResult WriteBlock(CDataPushSocket& socket, int32_t first, int32_t n) {
  std::vector<int32_t> values(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = first + i;
  CSidebandList sideband;
  sideband.Insert(Tag(first), first);
  sideband.Insert(Tag(-first), first + n - 1);
  R r(FramesOf(values), n, first, &sideband, CSocketDeadline::Forever(), nullptr, 0);
  const int64_t written = socket.Write(r);
  EXPECT_EQ(written, r.result == kResultSuccess ? n : 0);
  return r.result;
}

// Block sizes 1..7 from a fixed seed.
std::vector<int32_t> BlockSizes(int32_t count) {
  std::mt19937 random(1234);
  std::vector<int32_t> sizes(static_cast<size_t>(count));
  for (int32_t& size : sizes) size = 1 + static_cast<int32_t>(random() % 7);
  return sizes;
}

// 4 workers, random delays, every order mode and the two emit points a
// writer relies on: the ordered modes write every frame and tag in the
// order written; the unordered ones write every run whole, in any order.
TEST(Splitter, SplitAndJoinWithFourWorkers) {
  const std::vector<int32_t> sizes = BlockSizes(300);
  for (const uint32_t emitPoint : {CJoinerSpec::kEmitOnEnd, CJoinerSpec::kEmitOnSubmit}) {
    for (const uint32_t mode : {CJoinerSpec::kUnordered, CJoinerSpec::kUnorderedSerialized,
                                CJoinerSpec::kOrdered, CJoinerSpec::kOrderedSerialized}) {
      SCOPED_TRACE(testing::Message() << "emit " << emitPoint << " mode " << mode);
      CJoinerSpec joinerSpec;
      joinerSpec.EmitPoint = emitPoint;
      joinerSpec.OrderMode = mode;
      SplitRig rig(4, 300, joinerSpec);
      ASSERT_NE(rig.splitter, nullptr);

      int32_t total = 0;
      Entries tags;
      for (const int32_t n : sizes) {
        ASSERT_EQ(WriteBlock(*rig.splitter, total, n), kResultSuccess);
        tags.emplace_back(total, total);
        tags.emplace_back(total + n - 1, -total);
        total += n;
      }
      ASSERT_EQ(rig.splitter->Flush(true), kResultSuccess);
      // A waiting flush returns only once every run has ended and been written.
      EXPECT_EQ(rig.log.runsDone.load(), static_cast<int32_t>(sizes.size()));
      EXPECT_LE(rig.store->made.load(), 4);
      const CRecordingTarget& target = *rig.target;

      std::vector<int32_t> all(static_cast<size_t>(total));
      for (int32_t i = 0; i < total; ++i) all[static_cast<size_t>(i)] = i;
      if (joinerSpec.IsOrdered()) {
        EXPECT_EQ(target.written, all);
        EXPECT_EQ(target.sideband, tags);
      } else {
        // Every run whole, each one once: its frames together and in order.
        std::map<int32_t, int32_t> runs;  // first frame -> frames
        for (int32_t first = 0, i = 0; i < static_cast<int32_t>(sizes.size()); first += sizes[i++]) {
          runs[first] = sizes[static_cast<size_t>(i)];
        }
        const std::vector<int32_t>& out = target.written;
        ASSERT_EQ(out.size(), all.size());
        for (size_t i = 0; i < out.size();) {
          const auto run = runs.find(out[i]);
          ASSERT_NE(run, runs.end()) << "a run cut at " << out[i];
          for (int32_t k = 0; k < run->second; ++k) ASSERT_EQ(out[i + k], run->first + k);
          i += static_cast<size_t>(run->second);
          runs.erase(run);
        }
        EXPECT_TRUE(runs.empty());
        EXPECT_EQ(target.sideband.size(), tags.size());
      }
    }
  }
}

TEST(Splitter, RunsWriteAtTheirStreamPositions) {
  CJoinerSpec joinerSpec;
  joinerSpec.TakeBufferPositions = true;
  SplitRig rig(2, 0, joinerSpec);
  EXPECT_EQ(WriteBlock(*rig.splitter, 0, 5), kResultSuccess);
  EXPECT_EQ(WriteBlock(*rig.splitter, 5, 3), kResultSuccess);
  EXPECT_EQ(WriteBlock(*rig.splitter, 100, 2), kResultSuccess);  // a jump moves the position
  EXPECT_EQ(rig.splitter->GetPosition(), 102);
  EXPECT_EQ(rig.splitter->Flush(true), kResultSuccess);
  std::vector<std::pair<int64_t, int64_t>> writes = rig.log.writes;
  std::sort(writes.begin(), writes.end());
  EXPECT_EQ(writes, (std::vector<std::pair<int64_t, int64_t>>{{0, 5}, {5, 3}, {100, 2}}));
  ASSERT_EQ(rig.target->calls.size(), 3u);
  EXPECT_EQ(rig.target->calls[2].position, 100);  // the joiner's output took the positions
  EXPECT_LE(rig.store->made.load(), 2);
}

TEST(Splitter, TheMadeSchedulerAndASharedOne) {
  // Worker count 0: one worker per processor.
  CCPUFeatureWord features = CCPUFeatureWord::ReadLive();
  features.processorCount = 3;
  CCPUFeatureWord::OverrideForTesting(features);
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  auto perProcessor = MakeSplitterPushSocket(target, nullptr, SpecWith(0));
  CCPUFeatureWord::ResetForTesting();
  ASSERT_NE(perProcessor, nullptr);
  EXPECT_EQ(perProcessor->GetScheduler()->GetWorkerCount(), 3);
  auto two = MakeSplitterPushSocket(target, nullptr, SpecWith(2));
  EXPECT_EQ(two->GetScheduler()->GetWorkerCount(), 2);
  perProcessor = nullptr;
  two = nullptr;

  // A shared scheduler keeps its workers; the splitter's end waits for it.
  CParallelTaskSpec shared = SpecWith(7);
  ASSERT_EQ(MakeScheduler(shared.mScheduler, -1, nullptr, "Shared", nullptr), kResultSuccess);
  shared.mScheduler->ChangeWorkerCount(1, nullptr);
  StageLog log;
  CCountedPtr<CStage> stage(new CStage(nullptr, &log, 300));
  auto splitter = MakeSplitterPushSocket(stage, nullptr, shared);
  EXPECT_EQ(splitter->GetScheduler(), shared.mScheduler);
  EXPECT_EQ(shared.mScheduler->GetWorkerCount(), 1);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(WriteBlock(*splitter, i, 1), kResultSuccess);
  splitter = nullptr;
  EXPECT_EQ(log.runsDone.load(), 20);
  EXPECT_EQ(shared.mScheduler->GetWorkerCount(), 1);  // still running for its other users
  shared.mScheduler->Terminate(nullptr);
}

TEST(Splitter, WithoutAJoinerAndWithoutWaiting) {
  StageLog log;
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CCountedPtr<CStage> stage(new CStage(target, &log, 300));  // shared: one thread at a time
  auto splitter = MakeSplitterPushSocket(stage, nullptr, SpecWith(1));
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(WriteBlock(*splitter, 2 * i, 2), kResultSuccess);
  EXPECT_EQ(splitter->Flush(false), kResultSuccess);  // only forwards the flush
  EXPECT_EQ(splitter->Flush(true), kResultSuccess);
  EXPECT_EQ(log.runsDone.load(), 10);
  EXPECT_EQ(target->written.size(), 20u);
  // The workers carry the default name.
  std::lock_guard<std::mutex> lock(log.mutex);
  for (const std::string& name : log.threadNames) {
    EXPECT_EQ(name.rfind("Socket Splitter", 0), 0u) << name;
  }
}

// Its own scheduler is terminated only after the queued runs are done.
TEST(Splitter, ReleasedWithRunsQueued) {
  SplitRig rig(3, 300);
  for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(WriteBlock(*rig.splitter, 2 * i, 2), kResultSuccess);
  rig.splitter = nullptr;
  EXPECT_EQ(rig.log.runsDone.load(), 30);
  EXPECT_EQ(rig.target->written.size(), 60u);
  // No task, fragment or pipeline holds the joiner any more, once the
  // pooled pipelines go.
  rig.store = nullptr;
  EXPECT_EQ(rig.joiner->GetReferenceCount(), 1);
}

TEST(Splitter, RefusedQueueingFailsTheWriteAndHoldsNothingUp) {
  SplitRig rig(1, 0, CJoinerSpec(), 0);
  EXPECT_EQ(WriteBlock(*rig.splitter, 0, 3), kTaskResultMaxWaitingZero);
  EXPECT_EQ(WriteBlock(*rig.splitter, 3, 3), kTaskResultMaxWaitingZero);

  // The fragments of the refused writes were ended empty: later runs of the
  // same joiner are not held up by them.
  auto splitter = MakeSplitterPushSocket(Int32Traits(), rig.store, rig.joiner, SpecWith(2));
  EXPECT_EQ(WriteBlock(*splitter, 6, 3), kResultSuccess);
  EXPECT_EQ(splitter->Flush(true), kResultSuccess);
  EXPECT_EQ(rig.target->written, (std::vector<int32_t>{6, 7, 8}));
  EXPECT_EQ(rig.log.runsDone.load(), 1);
}

TEST(Splitter, FailingRunsKeepTheirPlace) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CJoinerSpec joinerSpec;
  auto joiner = MakeJoinerPushSocket(target, joinerSpec);
  StageLog log;
  // A stage that fails from position 4 on: the run of 3..5 writes 3 only.
  CCountedPtr<CStage> failing(new CStage(joiner, &log, 0, 4));
  auto shared = MakeSplitterPushSocket(failing, joiner, SpecWith(1));
  EXPECT_EQ(WriteBlock(*shared, 0, 3), kResultSuccess);
  EXPECT_EQ(WriteBlock(*shared, 3, 3), kResultSuccess);  // the writer never sees the failure
  EXPECT_EQ(WriteBlock(*shared, 6, 2), kResultSuccess);
  EXPECT_EQ(shared->Flush(true), kResultSuccess);
  EXPECT_EQ(target->written, (std::vector<int32_t>{0, 1, 2, 3, 6, 7}));
  shared = nullptr;

  // No pipeline instance from the store, or one without a head: those runs
  // fail, are written as nothing, and the runs after them come out.
  CCountedPtr<CEmptyStore> empty(new CEmptyStore);
  auto noInstance = MakeSplitterPushSocket(Int32Traits(), empty, joiner, SpecWith(1));
  EXPECT_EQ(WriteBlock(*noInstance, 8, 2), kResultSuccess);
  EXPECT_EQ(noInstance->Flush(true), kResultSuccess);
  CCountedPtr<CStageStore> headless(new CStageStore(joiner, &log, 0, true));
  auto noHead = MakeSplitterPushSocket(Int32Traits(), headless, joiner, SpecWith(1));
  EXPECT_EQ(WriteBlock(*noHead, 10, 2), kResultSuccess);
  EXPECT_EQ(noHead->Flush(true), kResultSuccess);
  CCountedPtr<CStageStore> store(new CStageStore(joiner, &log, 0));
  auto working = MakeSplitterPushSocket(Int32Traits(), store, joiner, SpecWith(1));
  EXPECT_EQ(WriteBlock(*working, 12, 2), kResultSuccess);
  EXPECT_EQ(working->Flush(true), kResultSuccess);
  EXPECT_EQ(target->written, (std::vector<int32_t>{0, 1, 2, 3, 6, 7, 12, 13}));

  EXPECT_EQ(MakeSplitterPushSocket(nullptr, joiner, SpecWith(1)), nullptr);
  EXPECT_EQ(MakeSplitterPushSocket(Int32Traits(), nullptr, joiner, SpecWith(1)), nullptr);
}

TEST(Splitter, TasksAndPipelinesAreRecycled) {
  SplitRig rig(1, 0);
  for (int32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(WriteBlock(*rig.splitter, i, 1), kResultSuccess);
    EXPECT_EQ(rig.splitter->Flush(true), kResultSuccess);
  }
  EXPECT_EQ(rig.target->written.size(), 50u);
  EXPECT_EQ(rig.store->made.load(), 1);
  EXPECT_EQ(rig.splitter->GetTaskStore()->GetOutstandingCount(), 1);
  EXPECT_EQ(rig.joiner->GetFragmentStore()->GetOutstandingCount(), 1);
}

TEST(ParallelTaskSpec, CopiesAndMakesSchedulers) {
  CParallelTaskSpec spec = SpecWith(3, 5);
  spec.mTaskOptions.mReserved = 9;
  CDependencyPtr dependency(new CDependency);
  ASSERT_EQ(spec.mTaskOptions.AddDependency(dependency), kResultSuccess);
  const CParallelTaskSpec copy(spec);
  EXPECT_EQ(copy.mTaskOptions.mReserved, 0);
  EXPECT_EQ(copy.mTaskOptions.mDependencies.GetCount(), 1);
  EXPECT_EQ(copy.mWorkerCount, 3);
  EXPECT_EQ(copy.mQueueLimit, 5);

  CSchedulerPtr made;
  EXPECT_EQ(copy.MakeScheduler(made), made);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetMaxWaitingTasks(), 5);
  made = nullptr;
  EXPECT_EQ(SplitterWorkerCount(SpecWith(-4)), std::max(GetProcessorCount(), 1));
}

}  // namespace
