// The program clock (UTimeBase::Now) against the standard library's steady
// clock. BM_ClockRatio times batches of both in the same loop and reports
// ours / steady_clock as the counter "ratio" (below 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "base/time/time_base.h"

namespace {

constexpr int kBatch = 1000;

void BM_UTimeBaseNow(benchmark::State& state) {
  UTimeBase::Now();  // the calibration stays out of the timed loop
  for (auto _ : state) benchmark::DoNotOptimize(UTimeBase::Now());
}
BENCHMARK(BM_UTimeBaseNow);

void BM_SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

void BM_ClockRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  UTimeBase::Now();
  Clock::duration oursTime{}, referenceTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(UTimeBase::Now());
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Clock::now());
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
  }
  state.counters["ratio"] = referenceTime.count() > 0
                                ? static_cast<double>(oursTime.count()) /
                                      static_cast<double>(referenceTime.count())
                                : 0.0;
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ClockRatio);

}  // namespace
