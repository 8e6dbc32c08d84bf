// Round-trip latency of a synchronous command sent to a running command
// runner, against a plain mutex + condition-variable hand-off to one worker
// thread. BM_CommandRatio times both in the same loop and reports ours / plain
// as the counter "ratio" (below 1 means the command runner is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/tasks/command_runner.h"

namespace {

// A runner whose body waits for commands (the runner thread blocks in the
// queue between commands, as a plain worker blocks on its condition).
class BenchProcessor : public CCommandRunner {
 public:
  BenchProcessor() : CCommandRunner(nullptr, nullptr, "BenchProcessor", nullptr, 0) {
    mDispatcherHolder =
        CThreadCommandDispatcherPtr(new CThreadCommandDispatcher(16, this, "BenchProcessor", nullptr));
    SetTaskMaster(mDispatcherHolder.Get());
    Run(CTaskSpec(true, umWait));
  }
  ~BenchProcessor() override { Stop(CTaskSpec(false, umWait)); }
  int32_t PerformRun(const CCommandPtr&) override {
    for (;;) {
      const int32_t r = RunLoopYield(-1, 0);
      if (r == kTaskResultThreadExit) return r;
    }
  }

 private:
  CThreadCommandDispatcherPtr mDispatcherHolder;
};

class NopCommand : public CCommand {
 public:
  explicit NopCommand(CCommandRunner* runner) : CCommand(runner, CTaskSpec(false, umWait), "Nop") {}
  int32_t PerformCommand() override { return 0; }
};

// One worker thread that performs posted jobs and signals their completion.
class PlainHandOff {
 public:
  PlainHandOff() : mThread([this] { Loop(); }) {}
  ~PlainHandOff() {
    {
      std::lock_guard<std::mutex> guard(mLock);
      mQuit = true;
    }
    mWake.notify_one();
    mThread.join();
  }
  void RoundTrip() {
    std::unique_lock<std::mutex> guard(mLock);
    ++mPosted;
    mWake.notify_one();
    mDoneCondition.wait(guard, [this] { return mDone == mPosted; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> guard(mLock);
    for (;;) {
      mWake.wait(guard, [this] { return mQuit || mDone != mPosted; });
      if (mQuit) return;
      ++mDone;  // the job
      mDoneCondition.notify_one();
    }
  }

  std::mutex mLock;
  std::condition_variable mWake;
  std::condition_variable mDoneCondition;
  uint64_t mPosted = 0;
  uint64_t mDone = 0;
  bool mQuit = false;
  std::thread mThread;
};

void SendOne(BenchProcessor& processor) {
  // A fresh command each time, as callers do; its dependency comes from the
  // runner's pool.
  CCommandPtr command(new NopCommand(&processor));
  benchmark::DoNotOptimize(processor.SendCommand(command));
}

void BM_CommandRoundTrip(benchmark::State& state) {
  BenchProcessor processor;
  for (auto _ : state) SendOne(processor);
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

void BM_PlainHandOff(benchmark::State& state) {
  PlainHandOff plain;
  for (auto _ : state) plain.RoundTrip();
}
BENCHMARK(BM_PlainHandOff)->UseRealTime();

void BM_CommandRatio(benchmark::State& state) {
  BenchProcessor processor;
  PlainHandOff plain;
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{};
  Clock::duration reference{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    SendOne(processor);
    const auto t1 = Clock::now();
    plain.RoundTrip();
    const auto t2 = Clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
  }
  const double r = static_cast<double>(reference.count());
  state.counters["ratio"] = r > 0 ? static_cast<double>(ours.count()) / r : 0.0;
}
BENCHMARK(BM_CommandRatio)->UseRealTime();

}  // namespace
