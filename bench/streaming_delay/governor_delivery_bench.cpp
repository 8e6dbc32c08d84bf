// A delivered sample's cost in the delay governor against a sorted window.
//
//   BM_GovernorDeliveryQuantile  a batch of 4096 video samples (latencies
//        0..1 s), each delivered through TrackDelivered (push onto the
//        pending stack, then ProcessLatencySamples under the lock:
//        classification, statistics, windows, spike mode) and followed by
//        the 0.95 quantile of the recent video window; beside it the same
//        values through a std::multiset window of the same capacity (45:
//        1.5 s at 30 fps).
//
// Counters: "ratio" = our time / the multiset's time. The reported time is
// ours alone; items are samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/streaming_delay/multiset_window.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"

namespace governor_delivery_bench {

using Clock = std::chrono::steady_clock;
constexpr int32_t kBatch = 4096;
constexpr double kQuantile = 0.95;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class CBenchGovernor : public TTestGovernor<ZPDelayGovernor> {
 public:
  using TTestGovernor<ZPDelayGovernor>::TTestGovernor;
  double VideoQuantile(double q) {
    MxScopedLock lock(&mLock);
    return mRecentStats.windows[0].Quantile(q);
  }
};

void BM_GovernorDeliveryQuantile(benchmark::State& state) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CGovernorTestEndpoint> endpoint(new CGovernorTestEndpoint(logger));
  CCountedPtr<CBenchGovernor> governor(
      new CBenchGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr));
  governor->VerifyStreamSpec(NanosecondSpec(0, 30.0), false);
  governor->SetClock(UTimeBase::Now());

  std::mt19937_64 random(56);
  std::uniform_real_distribution<double> latency(0.001, 1.0);
  std::vector<int64_t> latencies(kBatch);
  for (int64_t& ns : latencies) ns = static_cast<int64_t>(latency(random) * 1e9);
  // The tags are made beforehand: their allocation is the stream's, not the
  // governor's.
  const int32_t track = 0;
  CMultisetLatencyWindow reference(45);
  Clock::duration ours{}, theirs{};
  double sink = 0.0;
  int64_t qts = 0;
  for (auto _ : state) {
    std::vector<CSidebandList> lists;
    lists.reserve(kBatch);
    const int64_t now = governor->Clock();
    for (int64_t ns : latencies) lists.push_back(OneTagList(MakeTestTag(now - ns, ++qts)));
    const auto t0 = Clock::now();
    for (const CSidebandList& list : lists) {
      governor->TrackDelivered(&track, 1, list, false);
      sink += governor->VideoQuantile(kQuantile);
    }
    const auto t1 = Clock::now();
    for (int64_t ns : latencies) sink += reference.AddAndQuantile(ns * 1e-9, kQuantile);
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ratio"] = Seconds(ours) / Seconds(theirs);
  state.SetItemsProcessed(kBatch * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GovernorDeliveryQuantile)->UseManualTime();

}  // namespace governor_delivery_bench
