// Reading an endpoint's time base (GetTimeBase: a lock-free copy of its
// current entry, what every conversion of a tag's time starts with) alone,
// and while another thread takes and drops references to the same time base
// in a loop, as the copies and ends of the tags that carry it do on the media
// threads. Timed in the same loop:
//
//   BM_TimeBaseRead
//
// "alone_ns" and "counted_ns" are one read's time without and with the
// counting thread; "ratio_alone" is counted / alone (1: the count's steps
// cost the readers nothing). Needs two processors.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "streaming/endpoint/endpoint_time_base.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kReadsPerIteration = 1000;

void BM_TimeBaseRead(benchmark::State& state) {
  CTimeBase initial;
  initial.era = CTimeValue(int64_t{1'000'000});
  initial.unit = CTimeValue(int64_t{1'000'000}, 1.0 / 3.0);
  const ZPEndpointTimeBasePtr timeBase(new ZPEndpointTimeBase(initial, true));
  CCountedObject* counted = timeBase.Get();

  // 0: idle, 1: counting, 2: stop; the thread answers in `seen` once per
  // change. Each word on a line of its own, away from the reader's.
  struct alignas(64) CWord {
    std::atomic<int32_t> value{0};
  };
  CWord mode, seen;
  std::thread counter([&] {
    int32_t answered = 0;
    for (;;) {
      const int32_t m = mode.value.load(std::memory_order_acquire);
      if (m != answered) {
        seen.value.store(m, std::memory_order_release);
        answered = m;
      }
      if (m == 2) return;
      if (m == 1) {
        counted->AddRef();
        counted->Release();
      }
    }
  });
  auto switchTo = [&](int32_t m) {
    mode.value.store(m, std::memory_order_release);
    while (seen.value.load(std::memory_order_acquire) != m) {
    }
  };
  auto reads = [&] {
    const auto t0 = Clock::now();
    for (int32_t i = 0; i < kReadsPerIteration; ++i) {
      CTimeBase copy = timeBase->GetTimeBase();
      benchmark::DoNotOptimize(copy);
    }
    return Clock::now() - t0;
  };

  Clock::duration aloneTime{}, countedTime{};
  for (auto _ : state) {
    switchTo(0);
    aloneTime += reads();
    switchTo(1);
    countedTime += reads();
  }
  switchTo(2);
  counter.join();
  const double n = double(state.iterations()) * kReadsPerIteration;
  const double alone = std::chrono::duration<double, std::nano>(aloneTime).count() / n;
  const double withCounts = std::chrono::duration<double, std::nano>(countedTime).count() / n;
  state.counters["alone_ns"] = alone;
  state.counters["counted_ns"] = withCounts;
  state.counters["ratio_alone"] = alone > 0 ? withCounts / alone : 0.0;
}

}  // namespace

BENCHMARK(BM_TimeBaseRead)->UseRealTime();
