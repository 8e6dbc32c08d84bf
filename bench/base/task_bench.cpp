// Tiny-task throughput of the task master against a plain mutex + condition
// variable pool (and oneTBB's task_group when it is available). Each run
// hands out kTasks empty tasks from one producer to N workers (the argument:
// 1, 2, 4, 8) and waits for all of them; "tasks/s" is the throughput and
// "ns/task" the cost of one task, which should stay flat as workers are
// added. The ratio benchmarks alternate batches of ours and the reference in
// one run: "time_ratio" is our time over the reference's (below 1: ours is
// faster), "throughput_ratio" its inverse.
#include <benchmark/benchmark.h>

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
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace {

constexpr int32_t kTasks = 20000;

std::atomic<int32_t> gSink{0};

class CTinyTask : public CTask {
 public:
  int32_t PerformTask() override {
    gSink.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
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
  const auto start = std::chrono::steady_clock::now();
  const CRelativeTimeout forever(-1);
  for (int32_t i = 0; i < kTasks; ++i) master.HandOutTask(task, forever);
  master.WaitForInFlightAtMost(0, forever);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PlainPoolBatch(CPlainPool& pool) {
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kTasks; ++i) {
    pool.Submit([] { gSink.fetch_add(1, std::memory_order_relaxed); });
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

void SetRatioCounters(benchmark::State& state, double ours, double reference) {
  state.counters["time_ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["throughput_ratio"] = ours > 0 ? reference / ours : 0;
  const double tasks = static_cast<double>(kTasks) * static_cast<double>(state.iterations());
  state.counters["ours_ns/task"] = tasks > 0 ? ours * 1e9 / tasks : 0;
  state.counters["ref_ns/task"] = tasks > 0 ? reference * 1e9 / tasks : 0;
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
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours += TaskMasterBatch(*master, task);
    reference += PlainPoolBatch(pool);
  }
  SetRatioCounters(state, ours, reference);
  master->Terminate(nullptr);
}
BENCHMARK(BM_TaskMasterVsPlainPool)->Apply(WorkerCounts)->Unit(benchmark::kMillisecond);

#if defined(TARNIX_BENCH_HAVE_TBB)
double TbbBatch(tbb::task_arena& arena) {
  const auto start = std::chrono::steady_clock::now();
  arena.execute([] {
    tbb::task_group group;
    for (int32_t i = 0; i < kTasks; ++i) {
      group.run([] { gSink.fetch_add(1, std::memory_order_relaxed); });
    }
    group.wait();
  });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TbbTaskGroup(benchmark::State& state) {
  tbb::task_arena arena(Workers(state));
  for (auto _ : state) state.SetIterationTime(TbbBatch(arena));
  SetRateCounters(state);
}
BENCHMARK(BM_TbbTaskGroup)->Apply(WorkerCounts)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TaskMasterVsTbb(benchmark::State& state) {
  CTaskMasterPtr master = MakeMaster(Workers(state));
  CTaskPtr task(new CTinyTask);
  tbb::task_arena arena(Workers(state));
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours += TaskMasterBatch(*master, task);
    reference += TbbBatch(arena);
  }
  SetRatioCounters(state, ours, reference);
  master->Terminate(nullptr);
}
BENCHMARK(BM_TaskMasterVsTbb)->Apply(WorkerCounts)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
