#include "base/tasks/task_master.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "base/time/time_base.h"

namespace {

const CRelativeTimeout kPoll(0);
const CRelativeTimeout kForever(-1);

class CFunctionTask : public CTask {
 public:
  explicit CFunctionTask(std::function<int32_t()> body, bool stop = false)
      : mBody(std::move(body)), mStop(stop) {}
  int32_t PerformTask() override { return mBody(); }
  bool IsStopTask() override { return mStop; }

 private:
  std::function<int32_t()> mBody;
  bool mStop;
};

CTaskPtr MakeTask(std::function<int32_t()> body) { return CTaskPtr(new CFunctionTask(body)); }
CTaskPtr MakeStopTask() { return CTaskPtr(new CFunctionTask([] { return 0; }, true)); }

class CProcessorCountOverride {
 public:
  explicit CProcessorCountOverride(int32_t processors) {
    CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
    word.processorCount = processors;
    CCPUFeatureWord::OverrideForTesting(word);
  }
  ~CProcessorCountOverride() { CCPUFeatureWord::ResetForTesting(); }
};

TEST(TaskMaster, CapacityFor) {
  const struct {
    int32_t processors;
    int32_t maxTasks;
    int32_t capacity;
  } cases[] = {
      {8, 64, 128}, {4, 0, 64}, {16, 64, 128}, {4, -1, 64}, {1, 63, 64},
      {4, 127, 128}, {4, 128, 256}, {32, 0, 256},
  };
  for (const auto& c : cases) {
    CProcessorCountOverride processors(c.processors);
    EXPECT_EQ(CTaskMaster::CapacityFor(c.maxTasks), c.capacity)
        << c.processors << " processors, " << c.maxTasks << " tasks";
  }
}

TEST(TaskMasterQueue, HoldsCapacityLessOneAndPollsWithoutWaiting) {
  CCountedPtr<CTaskMasterQueue> queue(new CTaskMasterQueue(64));
  CTaskPtr task = MakeTask([] { return 0; });
  CTaskPtr out;
  EXPECT_EQ(queue->Pop(out, kPoll), kTaskResultTimeout);
  for (int i = 0; i < 63; ++i) ASSERT_EQ(queue->Push(task), 0) << i;
  EXPECT_EQ(queue->Push(task), kResultFail);
  EXPECT_EQ(task->GetReferenceCount(), 64);
  ASSERT_EQ(queue->Pop(out, kPoll), 0);
  EXPECT_EQ(out, task);
  EXPECT_EQ(queue->Push(task), 0);
  queue.Clear();  // releases every queued reference
  out.Clear();
  EXPECT_EQ(task->GetReferenceCount(), 1);

  EXPECT_THROW(CTaskMasterQueue(48), int);
}

// Fills and drains small rings lap after lap: each holds capacity - 1
// pointers (none for capacities 0 and 1), hands them back in order, and
// refuses a push when full and a pop when empty at every lap, where a slot's
// turn has wrapped round the ring again.
TEST(CountedPtrRing, HoldsCapacityLessOneInOrderLapAfterLap) {
  for (int32_t capacity : {0, 1, 2, 8}) {
    SCOPED_TRACE(capacity);
    TCountedPtrRing<CTask> ring(capacity);
    const int32_t holds = capacity > 1 ? capacity - 1 : 0;
    std::vector<CTaskPtr> tasks;
    for (int32_t i = 0; i < holds; ++i) tasks.push_back(MakeTask([] { return 0; }));
    CTaskPtr out;
    for (int32_t lap = 0; lap < 5; ++lap) {
      // Start each lap at another slot, so that fills wrap past the end.
      for (int32_t i = 0; i < lap % 3 && holds > 0; ++i) {
        ASSERT_TRUE(ring.TryPush(tasks[0]));
        ASSERT_TRUE(ring.TryPop(out));
      }
      for (int32_t i = 0; i < holds; ++i) ASSERT_TRUE(ring.TryPush(tasks[i])) << lap << " " << i;
      EXPECT_FALSE(ring.TryPush(MakeTask([] { return 0; })));
      EXPECT_EQ(ring.Available(), holds);
      for (int32_t i = 0; i < holds; ++i) {
        ASSERT_TRUE(ring.TryPop(out));
        EXPECT_EQ(out, tasks[i]) << lap << " " << i;
      }
      out.Clear();
      EXPECT_FALSE(ring.TryPop(out));
      EXPECT_EQ(out, nullptr);
      EXPECT_FALSE(ring.HasReady());
    }
    for (const CTaskPtr& task : tasks) EXPECT_EQ(task->GetReferenceCount(), 1);
  }
  EXPECT_THROW(TCountedPtrRing<CTask>(12), int);
  EXPECT_THROW(TCountedPtrRing<CTask>(-4), int);
}

// Producers and consumers keep a tiny ring at full and at empty, over
// thousands of laps: every pointer comes out exactly once.
TEST(CountedPtrRing, TinyRingUnderManyProducersAndConsumers) {
  constexpr int32_t kSide = 3;
  constexpr int32_t kPerProducer = 5000;
  constexpr int32_t kTotal = kSide * kPerProducer;
  TCountedPtrRing<CTask> ring(4);
  std::unique_ptr<std::atomic<int32_t>[]> runs(new std::atomic<int32_t>[kTotal]);
  for (int32_t i = 0; i < kTotal; ++i) runs[i].store(0);
  std::atomic<int32_t> taken{0};
  std::vector<std::thread> threads;
  for (int32_t p = 0; p < kSide; ++p) {
    threads.emplace_back([&, p] {
      for (int32_t i = 0; i < kPerProducer; ++i) {
        const int32_t index = p * kPerProducer + i;
        CTaskPtr task = MakeTask([&runs, index] { return runs[index].fetch_add(1), 0; });
        while (!ring.TryPush(task)) std::this_thread::yield();
      }
    });
    threads.emplace_back([&] {
      CTaskPtr out;
      while (taken.load() < kTotal) {
        if (!ring.TryPop(out)) {
          std::this_thread::yield();
          continue;
        }
        out->PerformTask();
        out.Clear();
        taken.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int32_t i = 0; i < kTotal; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

// Threads that take tasks from queue without a time-out and perform them,
// counting each in done when given, until a stop (null or a stop task).
std::vector<std::thread> StartConsumers(CTaskMasterQueue& queue, int32_t n,
                                        std::atomic<int32_t>* done = nullptr) {
  std::vector<std::thread> consumers;
  for (int32_t c = 0; c < n; ++c) {
    consumers.emplace_back([&queue, done] {
      for (;;) {
        CTaskPtr out;
        if (queue.Pop(out, kForever) != 0) continue;
        if (out == nullptr || out->IsStopTask()) return;
        out->PerformTask();
        if (done != nullptr) done->fetch_add(1);
      }
    });
  }
  return consumers;
}

// Consumers asleep in Pop must all be woken by a backlog of as many tasks:
// a push skips the wake-up while some consumer spins, so the consumer that
// takes a task while more are queued has to pass the wake-up on. Each task
// holds its consumer until every consumer holds one; a backlog left to too
// few consumers would never finish a round.
TEST(TaskMasterQueue, BacklogReachesEverySleepingConsumer) {
  constexpr int32_t kConsumers = 4;
  constexpr int32_t kRounds = 40;
  CCountedPtr<CTaskMasterQueue> queue(new CTaskMasterQueue(64));
  queue->AddConsumers(kConsumers);
  std::atomic<int32_t> held{0};
  std::atomic<bool> stranded{false};
  CTaskPtr task = MakeTask([&] {
    held.fetch_add(1);
    if (!WaitUntil([&] { return held.load() >= kConsumers || stranded.load(); })) {
      stranded.store(true);
    }
    return 0;
  });
  CTaskPtr stop = MakeStopTask();
  std::atomic<int32_t> done{0};
  std::vector<std::thread> consumers = StartConsumers(*queue, kConsumers, &done);
  for (int32_t round = 0; round < kRounds && !stranded.load(); ++round) {
    // Some rounds find the consumers spinning, others asleep.
    if (round % 4 == 3) MxSleep(5 * 1000 * 1000);
    held.store(0);
    const int32_t before = done.load();
    for (int32_t c = 0; c < kConsumers; ++c) ASSERT_EQ(queue->Push(task), 0);
    ASSERT_TRUE(WaitUntil([&] { return done.load() == before + kConsumers; })) << round;
  }
  EXPECT_FALSE(stranded.load());
  for (int32_t c = 0; c < kConsumers; ++c) ASSERT_EQ(queue->Push(stop), 0);
  for (auto& t : consumers) t.join();
}

// Under a long backlog a pop takes a run of the ring and holds the rest of
// it. A single consumer still gets every task in order, stops (null tasks)
// included, also when it takes from two queues in turn (a run of one queue
// is left while it takes from the other), and a queue destroyed with tasks
// held lets go of their references.
TEST(TaskMasterQueue, RunsKeepOrderStopsAndReferences) {
  constexpr int32_t kQueued = CTaskMasterQueue::kRunBacklog + 36;
  std::vector<CTaskPtr> tasks;
  for (int32_t i = 0; i < kQueued; ++i) {
    tasks.push_back(i % 10 == 3 ? CTaskPtr() : MakeTask([] { return 0; }));
  }
  CCountedPtr<CTaskMasterQueue> first(new CTaskMasterQueue(256));
  CCountedPtr<CTaskMasterQueue> second(new CTaskMasterQueue(256));
  // Runs are taken only where consumers compete; this thread stands for
  // two.
  first->AddConsumers(2);
  second->AddConsumers(2);
  for (const CTaskPtr& task : tasks) {
    ASSERT_EQ(first->Push(task), 0);
    ASSERT_EQ(second->Push(task), 0);
  }
  CTaskPtr out;
  for (int32_t i = 0; i < kQueued; ++i) {
    // Three from one queue, then three from the other: each switch comes
    // inside a run.
    for (CTaskMasterQueue* queue : {first.Get(), second.Get()}) {
      for (int32_t k = 0; k < 3 && i + k < kQueued; ++k) {
        ASSERT_EQ(queue->Pop(out, kPoll), 0) << i + k;
        EXPECT_EQ(out, tasks[i + k]) << i + k;
      }
    }
    i += 2;
  }
  EXPECT_EQ(first->Pop(out, kPoll), kTaskResultTimeout);
  EXPECT_EQ(second->Pop(out, kPoll), kTaskResultTimeout);

  for (const CTaskPtr& task : tasks) ASSERT_EQ(first->Push(task), 0);
  ASSERT_EQ(first->Pop(out, kPoll), 0);
  first.Clear();
  second.Clear();
  out.Clear();
  for (const CTaskPtr& task : tasks) {
    if (task != nullptr) {
      EXPECT_EQ(task->GetReferenceCount(), 1);
    }
  }
}

// A consumer that took a run and is held up by its first task must not hold
// back the rest of the run: the other consumers, busy, spinning or asleep
// when the backlog comes, take them. The first task performed waits for every
// other one.
TEST(TaskMasterQueue, HeldRunsReachTheOtherConsumers) {
  constexpr int32_t kConsumers = 4;
  constexpr int32_t kQueued = 2 * CTaskMasterQueue::kRunBacklog;
  constexpr int32_t kRounds = 12;
  CCountedPtr<CTaskMasterQueue> queue(new CTaskMasterQueue(256));
  queue->AddConsumers(kConsumers);
  std::atomic<int32_t> performed{0};
  std::atomic<bool> firstTaken{false};
  std::atomic<bool> stranded{false};
  CTaskPtr task = MakeTask([&] {
    if (!firstTaken.exchange(true)) {
      if (!WaitUntil([&] { return performed.load() == kQueued - 1; })) stranded.store(true);
    }
    performed.fetch_add(1);
    return 0;
  });
  std::vector<std::thread> consumers = StartConsumers(*queue, kConsumers);
  for (int32_t round = 0; round < kRounds && !stranded.load(); ++round) {
    // Some rounds find the consumers asleep.
    if (round % 3 == 2) MxSleep(5 * 1000 * 1000);
    performed.store(0);
    firstTaken.store(false);
    for (int32_t i = 0; i < kQueued; ++i) ASSERT_EQ(queue->Push(task), 0);
    ASSERT_TRUE(WaitUntil([&] { return performed.load() == kQueued; })) << round;
  }
  EXPECT_FALSE(stranded.load());
  for (int32_t c = 0; c < kConsumers; ++c) ASSERT_EQ(queue->Push(nullptr), 0);
  for (auto& t : consumers) t.join();
}

// An idle consumer spins before it sleeps only while the consumers running
// tasks and the spinners leave a processor free; with one processor it never
// spins. Each case waits three times (time-outs), so that an idle count left
// behind by a wait that timed out would show in the next one.
TEST(TaskMasterQueue, IdleConsumersSpinOnlyWhileAProcessorIsLeft) {
  struct Case {
    int32_t processors;
    int32_t busy;  // consumers held inside a task while this thread waits
    bool spins;
  };
  const Case cases[] = {
      {1, 0, false}, {2, 0, true}, {2, 1, true}, {2, 2, false},
      {4, 3, true},  {4, 4, false}, {4, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.busy << " busy");
    CCountedPtr<CTaskMasterQueue> queue(new CTaskMasterQueue(64));
    queue->SetProcessorsForTesting(c.processors);
    queue->AddConsumers(c.busy + 1);  // this thread is the idle one
    std::atomic<int32_t> running{0};
    std::atomic<bool> release{false};
    CTaskPtr hold = MakeTask([&] {
      running.fetch_add(1);
      WaitUntil([&] { return release.load(); });
      return 0;
    });
    std::vector<std::thread> busy;
    // Every task is queued before its consumer starts, so each takes one at
    // its first look, without going idle.
    for (int32_t i = 0; i < c.busy; ++i) {
      EXPECT_EQ(queue->Push(hold), 0);
      busy.emplace_back([&] {
        CTaskPtr out;
        if (queue->Pop(out, kForever) == 0 && out) out->PerformTask();
      });
    }
    EXPECT_TRUE(WaitUntil([&] { return running.load() == c.busy; }));
    CTaskPtr out;
    for (int32_t wait = 0; wait < 3; ++wait) {
      const int64_t before = queue->GetSpinsBegun();
      EXPECT_EQ(queue->Pop(out, CRelativeTimeout::FromMilliseconds(2)), kTaskResultTimeout);
      EXPECT_EQ(queue->GetSpinsBegun() > before, c.spins) << "wait " << wait;
    }
    release.store(true);
    for (std::thread& t : busy) t.join();
  }
}

// Every pushed task is taken exactly once while consumers wait in every way:
// polls, short time-outs that keep expiring (each withdraws a sleep
// registration that a producer may be claiming at that very moment) and
// waits without limit. Consumers with a time-out leave after a number of
// them, so that at the end only the unlimited ones are left to be woken.
// Producers pause between short bursts so that consumers fall asleep again
// and again; a wake-up lost to a withdrawing consumer would leave a task with
// sleepers that no producer knows of.
TEST(TaskMasterQueue, EveryTaskTakenOnceWhateverTheConsumersWait) {
  struct Case {
    const char* name;
    std::vector<int64_t> waitsNs;  // one consumer each: 0 polls, -1 no limit
  };
  const Case cases[] = {
      {"all without limit", {-1, -1, -1, -1}},
      {"short time-outs", {-1, 200 * 1000, 1000 * 1000, 50 * 1000, 3000 * 1000}},
      {"mixed", {-1, 0, 300 * 1000, -1, 20 * 1000}},
  };
  constexpr int32_t kTimeoutsBeforeLeaving = 200;
  constexpr int32_t kProducers = 2;
  constexpr int32_t kPerProducer = 4000;
  constexpr int32_t kTotal = kProducers * kPerProducer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CTaskMasterQueue> queue(new CTaskMasterQueue(256));
    queue->AddConsumers(static_cast<int32_t>(c.waitsNs.size()));
    std::unique_ptr<std::atomic<int32_t>[]> runs(new std::atomic<int32_t>[kTotal]);
    for (int32_t i = 0; i < kTotal; ++i) runs[i].store(0);
    std::atomic<int32_t> taken{0};
    std::atomic<bool> finished{false};
    std::vector<std::thread> consumers;
    for (int64_t waitNs : c.waitsNs) {
      consumers.emplace_back([&, waitNs] {
        const CRelativeTimeout wait(waitNs);
        int32_t timeouts = 0;
        while (!finished.load()) {
          CTaskPtr out;
          if (queue->Pop(out, wait) != 0) {
            EXPECT_EQ(out, nullptr);
            if (waitNs >= 0 && ++timeouts == kTimeoutsBeforeLeaving) return;
            if (waitNs == 0) std::this_thread::yield();
            continue;
          }
          if (out->IsStopTask()) return;
          out->PerformTask();
          taken.fetch_add(1);
        }
      });
    }
    std::vector<std::thread> producers;
    for (int32_t p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int32_t i = 0; i < kPerProducer; ++i) {
          const int32_t index = p * kPerProducer + i;
          CTaskPtr task = MakeTask([&runs, index] { return runs[index].fetch_add(1), 0; });
          while (queue->Push(task) != 0) std::this_thread::yield();
          if (i % 16 == 15) MxSleep((i / 16 % 4) * 100 * 1000);
        }
      });
    }
    for (auto& t : producers) t.join();
    const bool all = WaitUntil([&] { return taken.load() == kTotal; });
    finished.store(true);
    // A stop for every consumer that may be asleep without a limit.
    for (size_t i = 0; i < c.waitsNs.size(); ++i) {
      while (queue->Push(MakeStopTask()) != 0) std::this_thread::yield();
    }
    for (auto& t : consumers) t.join();
    ASSERT_TRUE(all) << taken.load() << " of " << kTotal;
    for (int32_t i = 0; i < kTotal; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
  }
}

TEST(TaskMaster, NoLimitAndNoWorkersRefusesHandOut) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CTaskMasterPtr master(new CTaskMaster(-1, nullptr, "Refuser", logger));
  EXPECT_EQ(master->GetInFlightLimit(), 0);
  EXPECT_EQ(master->HandOutTask(MakeTask([] { return 0; }), kForever), kTaskResultHighWaterZero);
  char expected[64];
  std::snprintf(expected, sizeof expected, "CTM %p: Can't hand out task while disallowed.",
                static_cast<void*>(master.Get()));
  const auto lines = logger->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, expected);
  EXPECT_EQ(lines.back().level, kLogError);
  EXPECT_EQ(lines.back().function, "CTaskMaster::HandOutTask");
}

TEST(TaskMaster, GrowsToCapacityLessOneAndJoinsOnTerminate) {
  CProcessorCountOverride processors(4);
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CTaskMasterPtr master(new CTaskMaster(-1, nullptr, "Pool", logger));
  ASSERT_EQ(master->GetCapacity(), 64);
  ASSERT_EQ(master->ChangeWorkerCount(1000, nullptr), 0);
  EXPECT_EQ(master->GetWorkerCount(), 63);
  EXPECT_EQ(master->GetInFlightLimit(), 63);

  std::atomic<int32_t> ran{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(master->HandOutTask(MakeTask([&] {
                ran.fetch_add(1);
                return 0;
              }),
                                  kForever),
              0);
  }
  EXPECT_EQ(master->WaitForInFlightAtMost(0, kForever), 0);
  EXPECT_EQ(ran.load(), 200);

  EXPECT_EQ(master->Terminate(nullptr), 0);
  EXPECT_EQ(master->GetWorkerCount(), 0);
  EXPECT_EQ(master->GetLiveThreadCount(), 0);
  EXPECT_EQ(master->GetInFlightCount(), 0);
  EXPECT_EQ(master->Terminate(nullptr), kTaskResultTerminating);
  EXPECT_EQ(master->ChangeWorkerCount(2, nullptr), kTaskResultTerminating);
  EXPECT_EQ(master->GetWorkerCount(), 0);
  const std::string all = logger->Joined();
  EXPECT_NE(all.find("Cannot terminate, already terminating."), std::string::npos);
  EXPECT_NE(all.find("Worker 62 started, thread"), std::string::npos);
  EXPECT_NE(all.find(": Pool 62\n"), std::string::npos);
}

TEST(TaskMaster, ShrinkQueuesStopsAndJoinsTheLeavingWorkers) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CTaskMasterPtr master(new CTaskMaster(-1, nullptr, nullptr, logger));
  ASSERT_EQ(master->ChangeWorkerCount(3, nullptr), 0);
  EXPECT_EQ(master->ChangeWorkerCount(3, nullptr), 0);
  EXPECT_EQ(master->ChangeWorkerCount(1, MakeTask([] { return 0; })), kTaskResultNotStopTask);
  EXPECT_EQ(master->GetWorkerCount(), 3);

  ASSERT_EQ(master->ChangeWorkerCount(1, MakeStopTask()), 0);
  EXPECT_EQ(master->GetWorkerCount(), 1);
  EXPECT_EQ(master->GetLiveThreadCount(), 1);  // two joined
  EXPECT_LE(master->GetInFlightCount(), 1);

  // The one left still works.
  CTestGate ran;
  ASSERT_EQ(master->HandOutTask(MakeTask([&] {
              ran.Open();
              return 0;
            }),
                                kForever),
            0);
  EXPECT_TRUE(ran.Wait());
  const std::string all = logger->Joined();
  char expected[96];
  std::snprintf(expected, sizeof expected, "CTM %p: Removing 2 workers, in-flight task count is",
                static_cast<void*>(master.Get()));
  EXPECT_NE(all.find(expected), std::string::npos);
  EXPECT_NE(all.find("ChangeWorkerCount from 3 to 1 workers."), std::string::npos);
  EXPECT_NE(all.find(": CTaskMaster 2\n"), std::string::npos);
  master.Clear();  // the destructor terminates and joins the last worker
}

TEST(TaskMaster, ZeroWorkersStillWaitsForEveryHandedOutTask) {
  CTaskMasterPtr master(new CTaskMaster(10, nullptr, "Manual", nullptr));
  std::atomic<int32_t> ran{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(master->HandOutTask(MakeTask([&] {
                ran.fetch_add(1);
                return 0;
              }),
                                  kPoll),
              0);
  }
  std::atomic<bool> returned{false};
  std::thread controller([&] {
    EXPECT_EQ(master->ChangeWorkerCount(0, nullptr), 0);
    returned.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  // RunLoopYield(0, 0) performs every queued task on this thread.
  EXPECT_EQ(master->GetRunner()->RunLoopYield(0, 0), 0);
  EXPECT_EQ(ran.load(), 3);
  controller.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(master->GetInFlightCount(), 0);
}

TEST(TaskMaster, WaitsReapEveryCompletionSignalledAndNoMore) {
  // Without workers the tasks run here (RunLoopYield(0, 0)), so the number of
  // completion signals is known at each step.
  CTaskMasterPtr master(new CTaskMaster(10, nullptr, "Reap", nullptr));
  CThreadRunner* runner = master->GetRunner();
  auto handOut = [&](int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(master->HandOutTask(MakeTask([] { return 0; }), kPoll), 0);
    }
  };
  struct Step {
    int32_t handOut;  // tasks handed out and then all performed
    int32_t pending;  // tasks handed out and left queued
    int32_t n;        // the wait's bound
    int32_t inFlightAfter;
  };
  const Step steps[] = {
      {5, 0, 3, 0},  // one wait's worth, and the rest already signalled
      {4, 0, 0, 0},  // every completion taken, none left over
      {6, 2, 5, 2},  // signalled ones reaped; queued ones stay counted
  };
  for (const Step& step : steps) {
    handOut(step.handOut);
    ASSERT_EQ(runner->RunLoopYield(0, 0), 0);
    handOut(step.pending);
    EXPECT_EQ(master->WaitForInFlightAtMost(step.n, kPoll), 0) << step.handOut;
    EXPECT_EQ(master->GetInFlightCount(), step.inFlightAfter) << step.handOut;
    ASSERT_EQ(runner->RunLoopYield(0, 0), 0);
    EXPECT_EQ(master->WaitForInFlightAtMost(0, kPoll), 0);
    EXPECT_EQ(master->GetInFlightCount(), 0);
  }
  // Nothing signalled is left over for a later wait to take.
  handOut(1);
  EXPECT_EQ(master->WaitForInFlightAtMost(0, kPoll), kTaskResultTimeout);
  EXPECT_EQ(master->GetInFlightCount(), 1);
  ASSERT_EQ(runner->RunLoopYield(0, 0), 0);
  EXPECT_EQ(master->WaitForInFlightAtMost(0, kPoll), 0);
  EXPECT_EQ(master->GetInFlightCount(), 0);
}

// A task that marks its own destruction.
class CMarkedTask : public CFunctionTask {
 public:
  CMarkedTask(std::function<int32_t()> body, std::atomic<bool>* gone)
      : CFunctionTask(std::move(body)), mGone(gone) {}
  ~CMarkedTask() override { mGone->store(true); }

 private:
  std::atomic<bool>* mGone;
};

// A worker may hold on to the references of a task it has done while it
// takes that very task again, but lets go of all of them before it waits
// for work, before it performs another task and when its loop returns.
TEST(TaskMaster, WorkersLetGoOfARepeatedTaskBeforeWaitingOrOtherWork) {
  CTaskMasterPtr master(new CTaskMaster(256, nullptr, "Repeat", nullptr));
  ASSERT_EQ(master->ChangeWorkerCount(1, nullptr), 0);
  std::atomic<int32_t> runs{0};
  CTaskPtr repeated = MakeTask([&] {
    runs.fetch_add(1);
    return 0;
  });
  for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(master->HandOutTask(repeated, kForever), 0);
  ASSERT_EQ(master->WaitForInFlightAtMost(0, kForever), 0);
  EXPECT_EQ(runs.load(), 200);
  EXPECT_TRUE(WaitUntil([&] { return repeated->GetReferenceCount() == 1; }))
      << repeated->GetReferenceCount();

  // The workers hold the last references of a task done twice: it is gone
  // before the next task runs.
  std::atomic<bool> gone{false};
  CTaskPtr last(new CMarkedTask([] { return 0; }, &gone));
  ASSERT_EQ(master->HandOutTask(last, kForever), 0);
  ASSERT_EQ(master->HandOutTask(last, kForever), 0);
  last.Clear();
  std::atomic<bool> goneBeforeNext{false};
  ASSERT_EQ(master->HandOutTask(MakeTask([&] {
              goneBeforeNext.store(gone.load());
              return 0;
            }),
                                kForever),
            0);
  ASSERT_EQ(master->WaitForInFlightAtMost(0, kForever), 0);
  EXPECT_TRUE(goneBeforeNext.load());
  EXPECT_EQ(master->Terminate(nullptr), 0);

  // A loop run on this thread keeps nothing once it returns.
  CTaskMasterPtr manual(new CTaskMaster(10, nullptr, "RepeatHere", nullptr));
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(manual->HandOutTask(repeated, kPoll), 0);
  ASSERT_EQ(manual->GetRunner()->RunLoopYield(0, 0), 0);
  EXPECT_EQ(runs.load(), 203);
  EXPECT_EQ(repeated->GetReferenceCount(), 1);
}

TEST(TaskMaster, WorkerLogsTaskErrorsAndKeepsGoing) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CTaskMasterPtr master(new CTaskMaster(-1, nullptr, "Errors", logger));
  ASSERT_EQ(master->ChangeWorkerCount(1, nullptr), 0);
  CTestGate second;
  ASSERT_EQ(master->HandOutTask(MakeTask([] { return -42; }), kForever), 0);
  ASSERT_EQ(master->HandOutTask(MakeTask([&] {
              second.Open();
              return 0;
            }),
                                kForever),
            0);
  EXPECT_TRUE(second.Wait());
  EXPECT_EQ(master->Terminate(nullptr), 0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "CTM %p: Error -42 handling task.",
                static_cast<void*>(master.Get()));
  bool found = false;
  for (const auto& line : logger->Lines()) {
    if (line.text == expected) {
      found = true;
      EXPECT_EQ(line.level, kLogError);
      EXPECT_EQ(line.function, "CThreadRunner::RunLoopYield");
    }
  }
  EXPECT_TRUE(found);
}

// Producers hand out tiny tasks to a pool whose in-flight limit is below its
// worker count; the pool is shrunk while they run and terminated at the end.
// 12,000 tasks keep the test near a second under the sanitizers and Wine.
TEST(TaskMaster, ProducersWorkersEveryTaskOnceWithinTheLimit) {
  constexpr int32_t kProducers = 4;
  constexpr int32_t kWorkers = 8;
  constexpr int32_t kLimit = 6;
  constexpr int32_t kPerProducer = 3000;
  constexpr int32_t kTotal = kProducers * kPerProducer;

  CTaskMasterPtr master(new CTaskMaster(kLimit, nullptr, "Stress", nullptr));
  ASSERT_EQ(master->ChangeWorkerCount(kWorkers, nullptr), 0);

  std::unique_ptr<std::atomic<int32_t>[]> runs(new std::atomic<int32_t>[kTotal]);
  for (int32_t i = 0; i < kTotal; ++i) runs[i].store(0);
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> maxRunning{0};
  std::atomic<int32_t> maxInFlight{0};
  CTaskMaster* raw = master.Get();

  auto body = [&](int32_t index) {
    return [&, index] {
      const int32_t now = running.fetch_add(1) + 1;
      int32_t seen = maxRunning.load();
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      const int32_t inFlight = raw->GetInFlightCount();
      seen = maxInFlight.load();
      while (inFlight > seen && !maxInFlight.compare_exchange_weak(seen, inFlight)) {
      }
      runs[index].fetch_add(1);
      running.fetch_sub(1);
      return 0;
    };
  };

  std::atomic<int32_t> handedOut{0};
  std::vector<std::thread> producers;
  for (int32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int32_t i = 0; i < kPerProducer; ++i) {
        const int32_t index = p * kPerProducer + i;
        if (master->HandOutTask(MakeTask(body(index)), kForever) != 0) return;
        handedOut.fetch_add(1);
      }
    });
  }
  // Shrink while the producers run.
  while (handedOut.load() < kTotal / 2) std::this_thread::yield();
  EXPECT_EQ(master->ChangeWorkerCount(3, nullptr), 0);
  EXPECT_EQ(master->GetWorkerCount(), 3);
  for (auto& t : producers) t.join();
  ASSERT_EQ(handedOut.load(), kTotal);

  EXPECT_EQ(master->Terminate(nullptr), 0);
  EXPECT_EQ(master->GetLiveThreadCount(), 0);
  EXPECT_EQ(master->GetInFlightCount(), 0);
  for (int32_t i = 0; i < kTotal; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
  EXPECT_LE(maxRunning.load(), kLimit);
  EXPECT_LE(maxInFlight.load(), kLimit);
  EXPECT_GE(maxRunning.load(), 1);
}

TEST(TaskMasterStress, ManyWaitersForRoomAreNeverStrandedByEachOther) {
  // Many producers wait for room at once while another thread waits for
  // the count to drop; each takes a completion signal and then reaps
  // whatever else is signalled. A producer that checked the
  // count and went to sleep just before another one took the last signals
  // must still see the room: with nothing left in flight no signal would
  // ever come. A generous finite wait turns such a stranding into a failure
  // instead of a hang.
  constexpr int32_t kProducers = 12;
  constexpr int32_t kPerProducer = 1500;
  CTaskMasterPtr master(new CTaskMaster(2, nullptr, "Room", nullptr));
  ASSERT_EQ(master->ChangeWorkerCount(2, nullptr), 0);
  const CRelativeTimeout generous(30000000000);
  std::atomic<int32_t> failures{0};
  std::atomic<int32_t> runs{0};
  std::vector<std::thread> producers;
  for (int32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int32_t i = 0; i < kPerProducer; ++i) {
        if (master->HandOutTask(MakeTask([&] {
                                  runs.fetch_add(1);
                                  return 0;
                                }),
                                generous) != 0) {
          failures.fetch_add(1);
          return;
        }
      }
    });
  }
  // A thread that only waits (as a join does) takes completion signals too.
  std::atomic<bool> producing{true};
  std::thread waiter([&] {
    while (producing.load()) {
      if (master->WaitForInFlightAtMost(1, generous) != 0) failures.fetch_add(1);
    }
  });
  for (auto& t : producers) t.join();
  producing = false;
  waiter.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(master->Terminate(nullptr), 0);
  EXPECT_EQ(runs.load(), kProducers * kPerProducer - failures.load());
}

TEST(TaskMaster, ZeroLimitDoesNotStrandWorkersOnShrink) {
  CTaskMasterPtr master(new CTaskMaster(-1, nullptr, "Zero", nullptr));
  ASSERT_EQ(master->ChangeWorkerCount(2, nullptr), 0);
  master->SetInFlightLimit(0);
  EXPECT_EQ(master->HandOutTask(MakeTask([] { return 0; }), kForever), kTaskResultHighWaterZero);
  EXPECT_EQ(master->ChangeWorkerCount(0, nullptr), 0);
  EXPECT_EQ(master->GetLiveThreadCount(), 0);
}

class CDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = CCountedPtr<CRecordingLogger>(new CRecordingLogger);
    // Room for several queued tasks beside the one worker.
    dispatcher =
        CThreadCommandDispatcherPtr(new CThreadCommandDispatcher(8, nullptr, "Disp", logger));
  }
  CCountedPtr<CRecordingLogger> logger;
  CThreadCommandDispatcherPtr dispatcher;
};

TEST_F(CDispatcherTest, BeforeStartTasksRunInlineAndStopsAreRefused) {
  const uint32_t self = MxGetCurrentThreadId();
  uint32_t ranOn = 0;
  EXPECT_EQ(dispatcher->IssueCommand(MakeTask([&] {
              ranOn = MxGetCurrentThreadId();
              return -3;
            }),
                                     kForever),
            -3);
  EXPECT_EQ(ranOn, self);
  EXPECT_EQ(dispatcher->IssueCommand(MakeStopTask(), kForever), kTaskResultNotStarted);
  EXPECT_EQ(dispatcher->IssueCommand(nullptr, kForever), kTaskResultNotStarted);
  char expected[96];
  std::snprintf(expected, sizeof expected,
                "CTM %p: Stop command received before thread completed starting.",
                static_cast<void*>(dispatcher.Get()));
  EXPECT_NE(logger->Joined().find(expected), std::string::npos);
}

TEST_F(CDispatcherTest, RunnerThreadPerformsItsOwnIssuesInline) {
  ASSERT_EQ(dispatcher->ChangeWorkerCount(1, nullptr), 0);
  // Wait for the runner thread to register.
  CTestGate started;
  ASSERT_EQ(dispatcher->IssueCommand(MakeTask([&] {
              started.Open();
              return 0;
            }),
                                     kForever),
            0);
  ASSERT_TRUE(started.Wait());
  for (int i = 0; i < 2000 && dispatcher->GetRunnerThreadId() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(dispatcher->GetRunnerThreadId(), 0u);
  EXPECT_FALSE(dispatcher->IsRunnerThread());

  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back(what);
  };
  CTestGate release, finished;
  uint64_t innerThread = 0;
  ASSERT_EQ(dispatcher->IssueCommand(MakeTask([&] {
              release.Wait();
              note("outer");
              // Issued from the runner thread while another task is queued.
              EXPECT_EQ(dispatcher->IssueCommand(MakeTask([&] {
                          innerThread = MxGetCurrentThreadId();
                          note("inner");
                          return 0;
                        }),
                                                 kForever),
                        0);
              return 0;
            }),
                                     kForever),
            0);
  ASSERT_EQ(dispatcher->IssueCommand(MakeTask([&] {
              note("queued");
              finished.Open();
              return 0;
            }),
                                     kForever),
            0);
  release.Open();
  ASSERT_TRUE(finished.Wait());
  EXPECT_EQ(innerThread, dispatcher->GetRunnerThreadId());
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "outer");
  EXPECT_EQ(order[1], "inner");
  EXPECT_EQ(order[2], "queued");

  // A stop delivered from outside terminates (the default runner's stop
  // terminates the master) and unregisters the runner thread.
  EXPECT_EQ(dispatcher->IssueCommand(MakeStopTask(), kForever), 0);
  EXPECT_TRUE(dispatcher->IsTerminating());
  EXPECT_EQ(dispatcher->GetRunnerThreadId(), 0u);
  EXPECT_EQ(dispatcher->GetLiveThreadCount(), 0);
}

// Runner hooks that fail are logged and returned.
class CFailingHooksRunner : public CThreadRunner {
 public:
  CFailingHooksRunner() : CThreadRunner(nullptr, "Hooks", 0) {}
  int32_t BeginWait(const CTaskPtr&) override { return beginResult; }
  int32_t EndWait(const CTaskPtr&, int32_t result) override {
    seen = result;
    return endResult;
  }
  int32_t beginResult = 0;
  int32_t endResult = 0;
  int32_t seen = 1;
};

TEST(ThreadCommandDispatcher, DeliveryHooks) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CFailingHooksRunner runner;
  {
    CThreadCommandDispatcherPtr dispatcher(new CThreadCommandDispatcher(4, &runner, nullptr, logger));
    runner.SetTaskMaster(dispatcher.Get());
    runner.beginResult = -8;
    EXPECT_EQ(dispatcher->DeliverCommand(MakeTask([] { return 0; }), kPoll), -8);
    runner.beginResult = 0;
    runner.endResult = -9;
    EXPECT_EQ(dispatcher->DeliverCommand(MakeTask([] { return 0; }), kPoll), -9);
    EXPECT_EQ(runner.seen, 0);  // the hand-out succeeded (limit 4)
    runner.endResult = 0;
    EXPECT_EQ(dispatcher->GetRunner()->RunLoopYield(0, 0), 0);
    EXPECT_EQ(dispatcher->WaitForInFlightAtMost(0, kPoll), 0);
  }
  const std::string all = logger->Joined();
  EXPECT_NE(all.find("Error -8 from BeginWait()."), std::string::npos);
  EXPECT_NE(all.find("Error -9 from EndWait()."), std::string::npos);
}

TEST(PerfTicks, EightNanosecondTicks) {
  EXPECT_DOUBLE_EQ(GetPerfTickSeconds(), 8e-9);
  const int64_t before = UTimeBase::Now() >> 3;
  const int64_t ticks = GetPerfTicks();
  const int64_t after = UTimeBase::Now() >> 3;
  EXPECT_GE(ticks, before);
  EXPECT_LE(ticks, after);
}

}  // namespace
