#include "base/tasks/scheduler.h"
#include "base/testing/test_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {


// A scheduler that counts the tasks handed back and exposes its lists.
class TestScheduler : public CScheduler {
 public:
  explicit TestScheduler(int32_t maxWaiting = -1)
      : CScheduler(maxWaiting, nullptr, "TestScheduler", nullptr) {}
  void OnTaskDone(const CTaskPtr&) override { done.fetch_add(1); }
  int32_t Count(int32_t index) {
    MxScopedLock lock(&mLock);
    return List(index).mCount;
  }
  CSchedulerTask* RunningHead() { return mRunning.mHead; }
  void SetCounters(int32_t key, int32_t group) {
    mKeyCounter.store(key);
    mSerialGroupCounter.store(group);
  }
  std::atomic<int32_t> done{0};
};

// Records the order in which tasks start.
struct StartLog {
  std::mutex lock;
  std::vector<int32_t> order;
  void Add(int32_t id) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(id);
  }
  std::vector<int32_t> Get() {
    std::lock_guard<std::mutex> guard(lock);
    return order;
  }
};

class LoggedTask : public CTask {
 public:
  LoggedTask(StartLog* log, int32_t id, int32_t answer = 0) : mLog(log), mId(id), mAnswer(answer) {}
  int32_t PerformTask() override {
    mLog->Add(mId);
    return mAnswer;
  }
  StartLog* mLog;
  int32_t mId;
  int32_t mAnswer;
};

CTaskPtr Logged(StartLog* log, int32_t id, int32_t answer = 0) {
  return CTaskPtr(new LoggedTask(log, id, answer));
}

TEST(SchedulerTest, KeyAndSerialGroupCountersWrap) {
  CCountedPtr<TestScheduler> scheduler(new TestScheduler());
  EXPECT_EQ(scheduler->NextKey(), 1);
  EXPECT_EQ(scheduler->NextKey(), 2);
  EXPECT_EQ(scheduler->NextSerialGroup(), -1);
  EXPECT_EQ(scheduler->NextSerialGroup(), -2);
  scheduler->SetCounters(INT32_MAX - 1, -INT32_MAX + 1);
  EXPECT_EQ(scheduler->NextKey(), INT32_MAX);
  EXPECT_EQ(scheduler->NextKey(), 1);
  EXPECT_EQ(scheduler->NextSerialGroup(), -INT32_MAX);
  EXPECT_EQ(scheduler->NextSerialGroup(), -1);
  EXPECT_EQ(scheduler->JoinAndTerminate(true, nullptr), 0);
}

TEST(SchedulerTest, RefusedQueueing) {
  CDependencyStorePtr store(new CDependencyStore(nullptr));
  CCountedPtr<TestScheduler> scheduler(new TestScheduler());
  StartLog log;

  // The second dependency already reports to another notifier.
  class OtherNotifier : public CDependencyNotifier {
    void DependencyCompleted(CDependency*, int32_t) override {}
  } other;
  CDependencyPtr first = store->Take(true);
  CDependencyPtr second = store->Take(true);
  ASSERT_EQ(second->SetNotifier(&other), 0);
  CSchedulerTaskSpec spec;
  ASSERT_EQ(spec.AddDependency(first), 0);
  ASSERT_EQ(spec.AddDependency(second), 0);
  EXPECT_EQ(scheduler->QueueTask(Logged(&log, 1), spec), kTaskResultNotifierAlreadySet);
  EXPECT_EQ(first->GetNotifier(), nullptr);
  EXPECT_EQ(first->GetNotifierRegistrations(), 0);
  EXPECT_EQ(scheduler->Count(kSchedulerWaiting), 0);
  EXPECT_EQ(second->ClearNotifier(&other), 0);

  CCountedPtr<TestScheduler> closed(new TestScheduler(0));
  EXPECT_EQ(closed->QueueTask(Logged(&log, 2), CSchedulerTaskSpec()), kTaskResultMaxWaitingZero);
  EXPECT_EQ(closed->JoinAndTerminate(true, nullptr), 0);

  EXPECT_EQ(scheduler->JoinAndTerminate(true, nullptr), 0);
  EXPECT_EQ(scheduler->JoinAndTerminate(true, nullptr), kTaskResultTerminating);
  EXPECT_EQ(scheduler->Join(false, 0, CRelativeTimeout(0)), kTaskResultTerminating);
  EXPECT_EQ(scheduler->QueueTask(Logged(&log, 3), CSchedulerTaskSpec()), kTaskResultTerminating);
  EXPECT_TRUE(log.Get().empty());
}

// With one worker, the order in which queued tasks start shows the picking
// rules. Tasks are queued before the worker starts.
TEST(SchedulerTest, PickingOrder) {
  CDependencyStorePtr store(new CDependencyStore(nullptr));
  CCountedPtr<TestScheduler> scheduler(new TestScheduler());
  StartLog log;

  // A task that finishes later stays in the running list; its group counts
  // as busy.
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 100, kTaskResultCompleteAsync),
                                 CSchedulerTaskSpec(7, 1)),
            0);
  ASSERT_EQ(scheduler->ChangeWorkerCount(1, nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Get().size() == 1; }));
  ASSERT_EQ(scheduler->ChangeWorkerCount(0, nullptr), 0);
  EXPECT_EQ(scheduler->Count(kSchedulerRunning), 1);
  EXPECT_EQ(scheduler->done.load(), 0);

  CDependencyPtr blocker = store->Take(true);
  // Serial group -5: key 1 waits on a dependency, key 2 is ready and goes first.
  CSchedulerTaskSpec waitingFirst(-5, 1);
  ASSERT_EQ(waitingFirst.AddDependency(blocker), 0);
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 1), waitingFirst), 0);
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 2), CSchedulerTaskSpec(-5, 2)), 0);
  // Serial group -6 without dependencies: key order, whatever the queue order.
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 4), CSchedulerTaskSpec(-6, 12)), 0);
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 3), CSchedulerTaskSpec(-6, 11)), 0);
  // Group 7 has a running task; group 8 has none: key 9 beats key 3.
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 5), CSchedulerTaskSpec(7, 3)), 0);
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 6), CSchedulerTaskSpec(8, 9)), 0);
  // Equal groups and keys: first come, first served.
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 7), CSchedulerTaskSpec(0, 50)), 0);
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 8), CSchedulerTaskSpec(0, 50)), 0);

  ASSERT_EQ(scheduler->ChangeWorkerCount(1, nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Get().size() == 8; }));
  blocker->Complete(0);
  ASSERT_TRUE(WaitUntil([&] { return log.Get().size() == 9; }));
  // Group 8 (free) first; then the smaller keys; -6 in key order.
  EXPECT_EQ(log.Get(), (std::vector<int32_t>{100, 6, 2, 5, 3, 4, 7, 8, 1}));

  // The code that completes the late task takes it out of the running list.
  {
    MxScopedLock lock(&scheduler->GetLock());
    CTaskPtr removed;
    scheduler->RemoveTask(removed, kSchedulerRunning, scheduler->RunningHead(), lock);
    EXPECT_NE(removed, nullptr);
  }
  EXPECT_EQ(scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs)), 0);
  EXPECT_EQ(scheduler->Count(kSchedulerRunning), 0);
  EXPECT_EQ(scheduler->done.load(), 8);
  EXPECT_EQ(scheduler->JoinAndTerminate(false, nullptr), 0);
}

// A task of a random graph: checks, when it runs, that its prerequisites
// have finished and that no other task of its serial group runs.
struct GraphState {
  std::vector<std::unique_ptr<std::atomic<int32_t>>> finished;      // per task
  std::vector<std::unique_ptr<std::atomic<int32_t>>> groupRunning;  // per serial group
  std::vector<int32_t> startOrder;                                  // per task, -1 = never
  std::atomic<int32_t> startCounter{0};
  std::atomic<int32_t> runs{0};
  std::atomic<int32_t> violations{0};
  std::atomic<int32_t> overlaps{0};
  std::atomic<int32_t> spinSink{0};
};

class GraphTask : public CTask {
 public:
  GraphTask(GraphState* state, int32_t id, int32_t group, std::vector<int32_t> prerequisites,
            CDependencyPtr done)
      : mState(state), mId(id), mGroup(group), mPrerequisites(std::move(prerequisites)),
        mDone(std::move(done)) {}
  int32_t PerformTask() override {
    GraphState& s = *mState;
    for (int32_t p : mPrerequisites) {
      if (s.finished[p]->load() == 0) s.violations.fetch_add(1);
    }
    std::atomic<int32_t>* running = mGroup < 0 ? s.groupRunning[-mGroup - 1].get() : nullptr;
    if (running != nullptr && running->fetch_add(1) != 0) s.overlaps.fetch_add(1);
    s.startOrder[mId] = s.startCounter.fetch_add(1);
    // A little work, so that tasks overlap.
    for (int32_t spin = 0; spin < 200; ++spin) s.spinSink.fetch_add(1, std::memory_order_relaxed);
    if (running != nullptr) running->fetch_sub(1);
    s.runs.fetch_add(1);
    s.finished[mId]->store(1);
    mDone->Complete(0);
    return 0;
  }
  GraphState* mState;
  int32_t mId;
  int32_t mGroup;
  std::vector<int32_t> mPrerequisites;
  CDependencyPtr mDone;
};

struct Graph {
  struct Node {
    int32_t group;
    int32_t key;
    std::vector<int32_t> prerequisites;
  };
  std::vector<Node> nodes;
};

Graph MakeGraph(uint32_t seed, int32_t count, int32_t serialGroups, TestScheduler& scheduler) {
  std::mt19937 random(seed);
  Graph graph;
  for (int32_t i = 0; i < count; ++i) {
    Graph::Node node;
    const uint32_t kind = random() % 4;
    node.group = kind == 0 ? 0 : kind == 1 ? 1 + static_cast<int32_t>(random() % 3)
                                           : -1 - static_cast<int32_t>(random() % serialGroups);
    node.key = scheduler.NextKey();
    if (i > 0 && random() % 2 == 0) {
      const int32_t n = 1 + static_cast<int32_t>(random() % 3);
      for (int32_t d = 0; d < n; ++d) {
        node.prerequisites.push_back(static_cast<int32_t>(random() % i));
      }
    }
    graph.nodes.push_back(node);
  }
  return graph;
}

// Queues the graph; returns the tasks' completion dependencies.
std::vector<CDependencyPtr> QueueGraph(const Graph& graph, GraphState& state,
                                       TestScheduler& scheduler, CDependencyStore& store,
                                       int32_t serialGroups) {
  const int32_t count = static_cast<int32_t>(graph.nodes.size());
  state.finished.clear();
  state.groupRunning.clear();
  for (int32_t i = 0; i < count; ++i) state.finished.emplace_back(new std::atomic<int32_t>(0));
  for (int32_t g = 0; g < serialGroups; ++g) state.groupRunning.emplace_back(new std::atomic<int32_t>(0));
  state.startOrder.assign(count, -1);
  std::vector<CDependencyPtr> done;
  for (int32_t i = 0; i < count; ++i) done.push_back(store.Take(true));
  for (int32_t i = 0; i < count; ++i) {
    const Graph::Node& node = graph.nodes[i];
    CSchedulerTaskSpec spec(node.group, node.key);
    for (int32_t p : node.prerequisites) EXPECT_EQ(spec.AddDependency(done[p]), 0);
    CTaskPtr task(new GraphTask(&state, i, node.group, node.prerequisites, done[i]));
    EXPECT_EQ(scheduler.QueueTask(task, spec), 0) << i;
  }
  return done;
}

TEST(SchedulerTest, RandomGraphsKeepTheirOrder) {
  constexpr int32_t kTasks = 300;
  constexpr int32_t kSerialGroups = 4;
  for (uint32_t seed : {1u, 2u, 3u, 20261216u}) {
    SCOPED_TRACE(seed);
    CDependencyStorePtr store(new CDependencyStore(nullptr));
    CCountedPtr<TestScheduler> scheduler(new TestScheduler());
    const Graph graph = MakeGraph(seed, kTasks, kSerialGroups, *scheduler);
    GraphState state;
    // Everything is queued before the workers start.
    const auto done = QueueGraph(graph, state, *scheduler, *store, kSerialGroups);
    ASSERT_EQ(scheduler->ChangeWorkerCount(4, nullptr), 0);
    ASSERT_EQ(scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs)), 0);
    EXPECT_EQ(state.runs.load(), kTasks);
    EXPECT_EQ(scheduler->done.load(), kTasks);
    EXPECT_EQ(state.violations.load(), 0);
    EXPECT_EQ(state.overlaps.load(), 0);
    // Key order within a serial group: a task without prerequisites is ready
    // from the start, so it starts before every later-keyed task of its group.
    for (int32_t a = 0; a < kTasks; ++a) {
      const Graph::Node& na = graph.nodes[a];
      if (na.group >= 0 || !na.prerequisites.empty()) continue;
      for (int32_t b = 0; b < kTasks; ++b) {
        const Graph::Node& nb = graph.nodes[b];
        if (nb.group == na.group && nb.key > na.key) {
          EXPECT_LT(state.startOrder[a], state.startOrder[b]) << a << " before " << b;
        }
      }
    }
    for (const auto& d : done) EXPECT_TRUE(d->IsComplete());
    EXPECT_EQ(scheduler->Count(kSchedulerWaiting) + scheduler->Count(kSchedulerReady) +
                  scheduler->Count(kSchedulerRunning),
              0);
    EXPECT_EQ(scheduler->JoinAndTerminate(false, nullptr), 0);
  }
}

TEST(SchedulerTest, JoinWithCancelEnds) {
  constexpr int32_t kTasks = 300;
  constexpr int32_t kSerialGroups = 3;
  for (uint32_t seed : {5u, 6u, 7u}) {
    SCOPED_TRACE(seed);
    CDependencyStorePtr store(new CDependencyStore(nullptr));
    CCountedPtr<TestScheduler> scheduler(new TestScheduler());
    ASSERT_EQ(scheduler->ChangeWorkerCount(3, nullptr), 0);
    const Graph graph = MakeGraph(seed, kTasks, kSerialGroups, *scheduler);
    GraphState state;
    QueueGraph(graph, state, *scheduler, *store, kSerialGroups);
    ASSERT_EQ(scheduler->Join(true, 0, CRelativeTimeout(kGenerousNs)), 0);
    // Every task either ran or was dropped, and was handed back once.
    EXPECT_EQ(scheduler->done.load(), kTasks);
    EXPECT_LE(state.runs.load(), kTasks);
    EXPECT_EQ(state.violations.load(), 0);
    EXPECT_EQ(state.overlaps.load(), 0);
    EXPECT_EQ(scheduler->Count(kSchedulerWaiting) + scheduler->Count(kSchedulerReady) +
                  scheduler->Count(kSchedulerRunning),
              0);
    // Queueing works again after the join.
    StartLog log;
    ASSERT_EQ(scheduler->QueueTask(Logged(&log, 1), CSchedulerTaskSpec()), 0);
    ASSERT_TRUE(WaitUntil([&] { return log.Get().size() == 1; }));
    EXPECT_EQ(scheduler->JoinAndTerminate(true, nullptr), 0);
  }
}

TEST(SchedulerTest, WaitingLimitBlocksUntilAPassMovesATask) {
  CCountedPtr<TestScheduler> scheduler(new TestScheduler(2));
  StartLog log;
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 1), CSchedulerTaskSpec()), 0);
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 2), CSchedulerTaskSpec()), 0);
  std::atomic<int32_t> third{1};
  std::thread queuer([&] { third.store(scheduler->QueueTask(Logged(&log, 3), CSchedulerTaskSpec())); });
  MxSleep(20 * 1000 * 1000);
  EXPECT_EQ(third.load(), 1);  // still waiting for room
  ASSERT_EQ(scheduler->ChangeWorkerCount(1, nullptr), 0);
  queuer.join();
  EXPECT_EQ(third.load(), 0);
  ASSERT_EQ(scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs)), 0);
  EXPECT_EQ(log.Get().size(), 3u);
  EXPECT_EQ(scheduler->JoinAndTerminate(false, nullptr), 0);
}

// Counts the kicks (the passes handed out).
class KickCountingScheduler : public TestScheduler {
 public:
  explicit KickCountingScheduler(int32_t maxWaiting = -1) : TestScheduler(maxWaiting) {}
  int32_t Kick() override {
    kicks.fetch_add(1);
    return TestScheduler::Kick();
  }
  std::atomic<int32_t> kicks{0};
};

TEST(SchedulerTest, TaskWithPendingDependencyIsKickedForByItsCompletion) {
  CDependencyStorePtr store(new CDependencyStore(nullptr));
  CCountedPtr<KickCountingScheduler> scheduler(new KickCountingScheduler());
  StartLog log;
  CDependencyPtr pending = store->Take(true);
  CDependencyPtr complete = store->Take(true);
  complete->Complete(0);
  CSchedulerTaskSpec waits(0, 1), done(0, 2);
  ASSERT_EQ(waits.AddDependency(pending), 0);
  ASSERT_EQ(done.AddDependency(complete), 0);
  // No pass for a task that cannot run yet; one for a task that can.
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 1), waits), 0);
  EXPECT_EQ(scheduler->kicks.load(), 0);
  ASSERT_EQ(scheduler->QueueContinuation(Logged(&log, 2), done), 0);
  EXPECT_EQ(scheduler->kicks.load(), 1);
  ASSERT_EQ(scheduler->ChangeWorkerCount(1, nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Get().size() == 1; }));
  // The pass that ran task 2 is over: had it still been looking, it could
  // have found task 1 ready and run it itself, with no kick needed.
  ASSERT_EQ(scheduler->CTaskMaster::WaitForInFlightAtMost(0, CRelativeTimeout(kGenerousNs)), 0);
  const int32_t before = scheduler->kicks.load();
  pending->Complete(0);
  ASSERT_TRUE(WaitUntil([&] { return log.Get().size() == 2; }));
  EXPECT_EQ(scheduler->kicks.load(), before + 1);
  EXPECT_EQ(log.Get(), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(scheduler->JoinAndTerminate(false, nullptr), 0);
}

// Completions that leave every waiting task waiting hand out no pass, and
// a task made ready is kicked for once: a picture's loop filter completes
// four dependencies of the one conversion task that waits on them all, and
// a pass for each woke a worker for nothing. No worker runs until the end,
// so every pass is still to come.
TEST(SchedulerTest, CompletionsKickOnlyForTasksTheyMadeReady) {
  CDependencyStorePtr store(new CDependencyStore(nullptr));
  CCountedPtr<KickCountingScheduler> scheduler(new KickCountingScheduler());
  StartLog log;
  CDependencyPtr first[3] = {store->Take(true), store->Take(true), store->Take(true)};
  CDependencyPtr second[2] = {store->Take(true), store->Take(true)};
  CSchedulerTaskSpec waitsForThree(0, 1), waitsForTwo(0, 2);
  for (const CDependencyPtr& d : first) ASSERT_EQ(waitsForThree.AddDependency(d), 0);
  for (const CDependencyPtr& d : second) ASSERT_EQ(waitsForTwo.AddDependency(d), 0);
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 1), waitsForThree), 0);
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 2), waitsForTwo), 0);
  first[0]->Complete(0);
  first[1]->Complete(0);
  EXPECT_EQ(scheduler->kicks.load(), 0);
  first[2]->Complete(0);
  EXPECT_EQ(scheduler->kicks.load(), 1);
  // Task 1 is left to that pass; task 2 gets its own once it is ready.
  second[0]->Complete(0);
  EXPECT_EQ(scheduler->kicks.load(), 1);
  second[1]->Complete(0);
  EXPECT_EQ(scheduler->kicks.load(), 2);
  ASSERT_EQ(scheduler->ChangeWorkerCount(1, nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Get().size() == 2; }));
  EXPECT_EQ(log.Get(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(scheduler->JoinAndTerminate(false, nullptr), 0);
}

// A completion on another thread at the moment the task waiting for it is
// queued: the task runs, kicked for by its queueing or by its completion,
// whichever saw the other. One task at a time, so that no later kick
// rescues a lost one, and waited for without a join, whose own kicks would.
TEST(SchedulerTest, CompletionRacingTheQueueingLosesNoTask) {
  constexpr int32_t kTasks = 2000;
  CDependencyStorePtr store(new CDependencyStore(nullptr));
  CCountedPtr<TestScheduler> scheduler(new TestScheduler());
  ASSERT_EQ(scheduler->ChangeWorkerCount(2, nullptr), 0);
  std::vector<CDependencyPtr> dependencies;
  for (int32_t i = 0; i < kTasks; ++i) dependencies.push_back(store->Take(true));
  std::atomic<int32_t> started{0}, ran{0};
  class Counted : public CTask {
   public:
    explicit Counted(std::atomic<int32_t>* ran) : mRan(ran) {}
    int32_t PerformTask() override {
      mRan->fetch_add(1);
      return 0;
    }
    std::atomic<int32_t>* mRan;
  };
  std::thread completer([&] {
    for (int32_t i = 0; i < kTasks; ++i) {
      while (started.load() <= i) {
      }
      dependencies[i]->Complete(0);
    }
  });
  bool lost = false;
  for (int32_t i = 0; i < kTasks && !lost; ++i) {
    CSchedulerTaskSpec spec(0, i + 1);
    ASSERT_EQ(spec.AddDependency(dependencies[i]), 0);
    const CTaskPtr task(new Counted(&ran));
    started.store(i + 1);
    ASSERT_EQ(scheduler->QueueTask(task, spec), 0);
    lost = !WaitUntil([&] { return ran.load() == i + 1; });
    EXPECT_FALSE(lost) << "task " << i;
  }
  started.store(kTasks);
  completer.join();
  EXPECT_EQ(scheduler->JoinAndTerminate(false, nullptr), 0);
}

// A producer waiting for room waits for a pass to make it, rather than
// handing out pass after pass while none has run (here no worker runs any
// for a while); only its time-outs kick.
TEST(SchedulerTest, ProducerWaitingForRoomHandsOutNoPassAfterPass) {
  CCountedPtr<KickCountingScheduler> scheduler(new KickCountingScheduler(1));
  StartLog log;
  ASSERT_EQ(scheduler->QueueTask(Logged(&log, 1), CSchedulerTaskSpec()), 0);
  std::atomic<int32_t> second{1};
  std::thread queuer([&] { second.store(scheduler->QueueTask(Logged(&log, 2), CSchedulerTaskSpec())); });
  MxSleep(20 * 1000 * 1000);
  EXPECT_EQ(second.load(), 1);  // still waiting for room
  // The first task's kick and one for each 10 ms time-out.
  EXPECT_LT(scheduler->kicks.load(), 16);
  ASSERT_EQ(scheduler->ChangeWorkerCount(1, nullptr), 0);
  queuer.join();
  EXPECT_EQ(second.load(), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Get().size() == 2; }));
  EXPECT_EQ(scheduler->JoinAndTerminate(false, nullptr), 0);
}

TEST(SchedulerTest, RunStatisticsAccumulate) {
  CCountedPtr<TestScheduler> scheduler(new TestScheduler());
  StartLog log;
  double runStats[2] = {0, 0};
  ASSERT_EQ(scheduler->ChangeWorkerCount(2, nullptr), 0);
  class Sleeper : public CTask {
    int32_t PerformTask() override {
      MxSleep(2 * 1000 * 1000);
      return 0;
    }
  };
  ASSERT_EQ(scheduler->QueueTask(CTaskPtr(new Sleeper()), CSchedulerTaskSpec(0, 1, runStats)), 0);
  ASSERT_EQ(scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs)), 0);
  // At least the 2 ms slept, in 8 ns ticks; worker-weighted by 2 workers.
  EXPECT_GE(runStats[0], 2e6 / 8 * 0.9);
  EXPECT_DOUBLE_EQ(runStats[1], 2 * runStats[0]);
  double timed[2] = {0, 0};
  { CSchedulerStatTimer timer(timed, nullptr); MxSleep(1000 * 1000); }
  EXPECT_GE(timed[0], 1e6 / 8 * 0.9);
  EXPECT_DOUBLE_EQ(timed[1], timed[0]);
  EXPECT_EQ(scheduler->JoinAndTerminate(false, nullptr), 0);
}

}  // namespace
