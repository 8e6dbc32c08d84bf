// The short-term latency window against a sorted multiset window.
//
//   BM_WindowAddQuantile/<capacity>  a batch of 4096 latencies (0..1 s), each
//        added to a window of <capacity> values over 0..8 s and followed by
//        its 0.95 quantile; beside it a std::multiset of the same capacity
//        (insert, erase of the oldest through a ring of iterators, the
//        quantile's rank reached by stepping from the smallest value).
//
// Counters: "ratio" = our time / the multiset's time. The reported time is
// ours alone; items are samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/streaming_delay/multiset_window.h"
#include "streaming/delay/latency_stats.h"

namespace latency_window_bench {

using Clock = std::chrono::steady_clock;
constexpr int32_t kBatch = 4096;
constexpr double kQuantile = 0.95;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<double> Latencies() {
  std::mt19937_64 random(56);
  std::uniform_real_distribution<double> latency(0.0, 1.0);
  std::vector<double> values(kBatch);
  for (double& v : values) v = latency(random);
  return values;
}

void BM_WindowAddQuantile(benchmark::State& state) {
  const auto capacity = static_cast<int32_t>(state.range(0));
  const std::vector<double> values = Latencies();
  ZPShortTermWindow* window = new ZPShortTermWindow;  // 50 KiB: kept off the stack
  window->SetHistogramRange(0.0, 8.0);
  window->SetCapacity(capacity);
  CMultisetLatencyWindow reference(capacity);
  Clock::duration ours{}, theirs{};
  double sink = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (double v : values) {
      window->Add(v);
      sink += window->Quantile(kQuantile);
    }
    const auto t1 = Clock::now();
    for (double v : values) sink += reference.AddAndQuantile(v, kQuantile);
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  benchmark::DoNotOptimize(sink);
  delete window;
  state.counters["ratio"] = Seconds(ours) / Seconds(theirs);
  state.SetItemsProcessed(kBatch * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WindowAddQuantile)->Arg(16)->Arg(45)->Arg(256)->UseManualTime();

}  // namespace latency_window_bench
