// Tiny-task throughput of the task master against a plain mutex + condition
// variable pool (and oneTBB's task_group when it is available). Each run
// hands out kTasks empty tasks from one producer to N workers (the argument:
// 1, 2, 4, 8) and waits for all of them; "tasks/s" is the throughput and
// "ns/task" the cost of one task, which should stay flat as workers are
// added.
//
// Every pool gets N threads that run tasks besides the producer: oneTBB's
// arena counts the thread that calls it as one of its slots, so it is made
// one slot wider (the producer still helps with the tasks while it waits, as
// oneTBB always does), and oneTBB's process-wide worker limit, which follows
// the processors the process may use, is raised to match.
//
// The task master is handed the same task object every time: that is how its
// main user, the scheduler, feeds it (every kick hands out the scheduler
// itself), so the producer adds to the task's reference count for every
// task, as it adds to oneTBB's task group count (whose worker takes off
// again for every task; a worker of ours keeps the references of a task it
// takes again and drops them together).
//
// The ratio benchmarks alternate batches of ours and the reference in one
// run, each timed batch after an untimed one of the same pool (see
// WarmedBatch). "time_ratio" is the median over the rounds of our time over
// the reference's (below 1: ours is faster), "throughput_ratio" its inverse;
// "ours_ns/task" and "ref_ns/task" are the medians of each side's batches per
// task, "ref_spread" is the reference's own spread between its fastest and
// slowest batch, relative to its median, and "ref_on_producer" the median
// share of the reference's tasks that the producer ran itself (oneTBB's
// fast batches are those where it ran nearly all of them: they then pass
// between no threads at all).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/tasks/task_master.h"

#if defined(TARNIX_BENCH_HAVE_TBB)
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace {

constexpr int32_t kTasks = 20000;

std::atomic<int32_t> gSink{0};

// The benchmark's own thread is the producer. oneTBB runs tasks on the
// thread that waits for them, so its figures depend on how many of them it
// ran there without handing them over; every pool's task counts those.
thread_local bool tIsProducer = false;
std::atomic<int32_t> gRunByProducer{0};

void TinyWork() {
  gSink.fetch_add(1, std::memory_order_relaxed);
  if (tIsProducer) gRunByProducer.fetch_add(1, std::memory_order_relaxed);
}

// Its reference count is kept off the line of its own virtual table pointer,
// as the scheduler's is (its counted base lies hundreds of bytes past it):
// the producer writes the count for every task, while every worker reads
// the pointer for every call.
class CTinyTask : public CTask {
 public:
  int32_t PerformTask() override {
    TinyWork();
    return 0;
  }

 private:
  char mApart[64] = {};
};

// The reference: one locked deque, one condition variable.
class CPlainPool {
 public:
  explicit CPlainPool(int32_t workers) {
    for (int32_t i = 0; i < workers; ++i) mThreads.emplace_back([this] { Loop(); });
  }
  ~CPlainPool() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
    }
    mWork.notify_all();
    for (auto& t : mThreads) t.join();
  }
  void Submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mJobs.push_back(std::move(job));
      ++mPending;
    }
    mWork.notify_one();
  }
  void WaitAll() {
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return mPending == 0; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWork.wait(lock, [this] { return mStopping || !mJobs.empty(); });
      if (mJobs.empty()) return;
      std::function<void()> job = std::move(mJobs.front());
      mJobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
      if (--mPending == 0) mIdle.notify_all();
    }
  }

  std::mutex mMutex;
  std::condition_variable mWork;
  std::condition_variable mIdle;
  std::deque<std::function<void()>> mJobs;
  int64_t mPending = 0;
  bool mStopping = false;
  std::vector<std::thread> mThreads;
};

// Seconds for one batch of kTasks on each pool.
double TaskMasterBatch(CTaskMaster& master, const CTaskPtr& task) {
  tIsProducer = true;
  gRunByProducer.store(0);
  const auto start = std::chrono::steady_clock::now();
  const CRelativeTimeout forever(-1);
  for (int32_t i = 0; i < kTasks; ++i) master.HandOutTask(task, forever);
  master.WaitForInFlightAtMost(0, forever);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PlainPoolBatch(CPlainPool& pool) {
  tIsProducer = true;
  gRunByProducer.store(0);
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kTasks; ++i) {
    pool.Submit([] { TinyWork(); });
  }
  pool.WaitAll();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int32_t Workers(const benchmark::State& state) { return static_cast<int32_t>(state.range(0)); }

CTaskMasterPtr MakeMaster(int32_t workers) {
  // A limit of 1024 in flight keeps the producer from waiting on every task.
  CTaskMasterPtr master(new CTaskMaster(1024, nullptr, "Bench", nullptr));
  master->ChangeWorkerCount(workers, nullptr);
  return master;
}

// The counters of a single-pool benchmark timed with SetIterationTime.
void SetRateCounters(benchmark::State& state) {
  const double tasks = static_cast<double>(kTasks) * static_cast<double>(state.iterations());
  state.counters["tasks/s"] = benchmark::Counter(tasks, benchmark::Counter::kIsRate);
  state.counters["ns/task"] =
      benchmark::Counter(tasks * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Samples of one figure of a ratio benchmark.
class CSamples {
 public:
  void Add(double value) { mValues.push_back(value); }
  size_t Count() const { return mValues.size(); }
  double Median() {
    if (mValues.empty()) return 0;
    std::sort(mValues.begin(), mValues.end());
    const size_t n = mValues.size();
    return n % 2 != 0 ? mValues[n / 2] : 0.5 * (mValues[n / 2 - 1] + mValues[n / 2]);
  }
  // (largest - smallest) / median.
  double Spread() {
    const double median = Median();
    return median > 0 ? (mValues.back() - mValues.front()) / median : 0;
  }

 private:
  std::vector<double> mValues;
};

// Per round of a ratio benchmark: the time of each side's batch and their
// ratio. The ratio is taken within a round, so that the machine's drift
// between rounds (the host moves this guest's processors about, and a
// transfer of a cache line between two of them takes from some tens to some
// hundreds of nanoseconds) cancels out.
struct CRatioRounds {
  CSamples ours;
  CSamples reference;
  CSamples ratios;
  // The share of the reference's tasks that ran on the producer.
  CSamples referenceOnProducer;
};

// Untimed, before every timed batch of a ratio benchmark: a batch of the same
// pool. The idle workers of the pool that ran before spin for a while
// before they sleep (oneTBB's for some hundreds of microseconds, the task
// master's for under 100) and would take processors from the timed batch;
// the warm-up also wakes this pool's own workers, so that both pools are
// timed under a steady stream of tasks.
template <class Batch>
double WarmedBatch(Batch&& batch) {
  batch();
  return batch();
}

void SetRatioCounters(benchmark::State& state, CRatioRounds& rounds) {
  const double ratio = rounds.ratios.Median();
  state.counters["time_ratio"] = ratio;
  state.counters["throughput_ratio"] = ratio > 0 ? 1 / ratio : 0;
  state.counters["ours_ns/task"] = rounds.ours.Median() * 1e9 / kTasks;
  state.counters["ref_ns/task"] = rounds.reference.Median() * 1e9 / kTasks;
  state.counters["ref_spread"] = rounds.reference.Spread();
  state.counters["ref_on_producer"] = rounds.referenceOnProducer.Median();
}

// One round of a ratio benchmark: a timed batch of each, each warmed up; the
// side that goes first alternates from round to round.
template <class Ours, class Reference>
void RatioRound(benchmark::State& state, CRatioRounds& rounds, Ours&& runOurs,
                Reference&& runReference) {
  const bool oursFirst = rounds.ratios.Count() % 2 == 0;
  double oursSeconds = 0, referenceSeconds = 0;
  if (oursFirst) oursSeconds = WarmedBatch(runOurs);
  referenceSeconds = WarmedBatch(runReference);
  rounds.referenceOnProducer.Add(static_cast<double>(gRunByProducer.load()) / kTasks);
  if (!oursFirst) oursSeconds = WarmedBatch(runOurs);
  rounds.ours.Add(oursSeconds);
  rounds.reference.Add(referenceSeconds);
  if (referenceSeconds > 0) rounds.ratios.Add(oursSeconds / referenceSeconds);
  state.SetIterationTime(oursSeconds + referenceSeconds);
}

void WorkerCounts(benchmark::internal::Benchmark* b) {
  b->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Arg(8);
}

void BM_TaskMaster(benchmark::State& state) {
  CTaskMasterPtr master = MakeMaster(Workers(state));
  CTaskPtr task(new CTinyTask);
  for (auto _ : state) state.SetIterationTime(TaskMasterBatch(*master, task));
  SetRateCounters(state);
  master->Terminate(nullptr);
}
BENCHMARK(BM_TaskMaster)->Apply(WorkerCounts)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainPool(benchmark::State& state) {
  CPlainPool pool(Workers(state));
  for (auto _ : state) state.SetIterationTime(PlainPoolBatch(pool));
  SetRateCounters(state);
}
BENCHMARK(BM_PlainPool)->Apply(WorkerCounts)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TaskMasterVsPlainPool(benchmark::State& state) {
  CTaskMasterPtr master = MakeMaster(Workers(state));
  CTaskPtr task(new CTinyTask);
  CPlainPool pool(Workers(state));
  CRatioRounds rounds;
  for (auto _ : state) {
    RatioRound(
        state, rounds, [&] { return TaskMasterBatch(*master, task); },
        [&] { return PlainPoolBatch(pool); });
  }
  SetRatioCounters(state, rounds);
  master->Terminate(nullptr);
}
BENCHMARK(BM_TaskMasterVsPlainPool)
    ->Apply(WorkerCounts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#if defined(TARNIX_BENCH_HAVE_TBB)
double TbbBatch(tbb::task_arena& arena) {
  tIsProducer = true;
  gRunByProducer.store(0);
  const auto start = std::chrono::steady_clock::now();
  arena.execute([] {
    tbb::task_group group;
    for (int32_t i = 0; i < kTasks; ++i) {
      group.run([] { TinyWork(); });
    }
    group.wait();
  });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A process-wide worker limit for N workers besides the producer, and an
// arena of N worker slots and the producer's.
struct CTbbPool {
  explicit CTbbPool(int32_t workers)
      : limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers) + 1),
        arena(workers + 1) {}
  tbb::global_control limit;
  tbb::task_arena arena;
};

void BM_TbbTaskGroup(benchmark::State& state) {
  CTbbPool tbb(Workers(state));
  for (auto _ : state) state.SetIterationTime(TbbBatch(tbb.arena));
  SetRateCounters(state);
}
BENCHMARK(BM_TbbTaskGroup)->Apply(WorkerCounts)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TaskMasterVsTbb(benchmark::State& state) {
  CTaskMasterPtr master = MakeMaster(Workers(state));
  CTaskPtr task(new CTinyTask);
  CTbbPool tbb(Workers(state));
  CRatioRounds rounds;
  for (auto _ : state) {
    RatioRound(
        state, rounds, [&] { return TaskMasterBatch(*master, task); },
        [&] { return TbbBatch(tbb.arena); });
  }
  SetRatioCounters(state, rounds);
  master->Terminate(nullptr);
}
BENCHMARK(BM_TaskMasterVsTbb)->Apply(WorkerCounts)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
