// Tiny-task throughput of the task master against a plain mutex + condition
// variable pool (and oneTBB's task_group when it is available). Each run
// hands out kTasks empty tasks from one producer to kWorkers workers and waits
// for all of them; the "tasks/s" counter is the throughput. The ratio
// benchmarks print ours / reference.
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
constexpr int32_t kWorkers = 4;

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

CTaskMasterPtr MakeMaster() {
  // A limit of 1024 in flight keeps the producer from waiting on every task.
  CTaskMasterPtr master(new CTaskMaster(1024, nullptr, "Bench", nullptr));
  master->ChangeWorkerCount(kWorkers, nullptr);
  return master;
}

void BM_TaskMaster(benchmark::State& state) {
  CTaskMasterPtr master = MakeMaster();
  CTaskPtr task(new CTinyTask);
  for (auto _ : state) state.SetIterationTime(TaskMasterBatch(*master, task));
  state.counters["tasks/s"] =
      benchmark::Counter(static_cast<double>(kTasks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  master->Terminate(nullptr);
}
BENCHMARK(BM_TaskMaster)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainPool(benchmark::State& state) {
  CPlainPool pool(kWorkers);
  for (auto _ : state) state.SetIterationTime(PlainPoolBatch(pool));
  state.counters["tasks/s"] =
      benchmark::Counter(static_cast<double>(kTasks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainPool)->UseManualTime()->Unit(benchmark::kMillisecond);

// Alternating batches on both pools in the same run; the counter is the
// throughput of ours over the reference's (above 1: ours is faster).
void BM_TaskMasterVsPlainPool(benchmark::State& state) {
  CTaskMasterPtr master = MakeMaster();
  CTaskPtr task(new CTinyTask);
  CPlainPool pool(kWorkers);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours += TaskMasterBatch(*master, task);
    reference += PlainPoolBatch(pool);
  }
  state.counters["throughput_ratio"] = ours > 0 ? reference / ours : 0;
  master->Terminate(nullptr);
}
BENCHMARK(BM_TaskMasterVsPlainPool)->Unit(benchmark::kMillisecond);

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
  tbb::task_arena arena(kWorkers);
  for (auto _ : state) state.SetIterationTime(TbbBatch(arena));
  state.counters["tasks/s"] =
      benchmark::Counter(static_cast<double>(kTasks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TbbTaskGroup)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TaskMasterVsTbb(benchmark::State& state) {
  CTaskMasterPtr master = MakeMaster();
  CTaskPtr task(new CTinyTask);
  tbb::task_arena arena(kWorkers);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours += TaskMasterBatch(*master, task);
    reference += TbbBatch(arena);
  }
  state.counters["throughput_ratio"] = ours > 0 ? reference / ours : 0;
  master->Terminate(nullptr);
}
BENCHMARK(BM_TaskMasterVsTbb)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
