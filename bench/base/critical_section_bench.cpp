// An uncontended entry and exit of the framework's critical section against a
// std::mutex lock and unlock, timed in the same loop:
//
//   BM_SectionEnterLeave     Enter / Leave
//   BM_SectionTryEnterLeave  TryEnter / Leave (how a queue takes its lock)
//   BM_SectionNested         a second, nested Enter / Leave of a held section
//   BM_SectionScopedLock     MxScopedLock around nothing
//
// "ratio_mutex" is ours / std::mutex (below 1 means ours is faster); "ours_ns"
// is the time of one turn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/threads/mx_threads.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kTurnsPerIteration = 1000;

template <class Ours>
void Compare(benchmark::State& state, Ours ours) {
  MxCriticalSection section;
  section.Init();
  std::mutex mutex;
  Clock::duration oursTime{}, mutexTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int32_t i = 0; i < kTurnsPerIteration; ++i) {
      ours(section);
      benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (int32_t i = 0; i < kTurnsPerIteration; ++i) {
      mutex.lock();
      mutex.unlock();
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    mutexTime += t2 - t1;
  }
  section.Delete();
  state.counters["ratio_mutex"] =
      mutexTime.count() > 0
          ? static_cast<double>(oursTime.count()) / static_cast<double>(mutexTime.count())
          : 0.0;
  state.counters["ours_ns"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(oursTime).count()) /
      static_cast<double>(state.iterations() > 0 ? state.iterations() * kTurnsPerIteration : 1);
}

void BM_SectionEnterLeave(benchmark::State& state) {
  Compare(state, [](MxCriticalSection& s) {
    s.Enter();
    s.Leave();
  });
}
BENCHMARK(BM_SectionEnterLeave);

void BM_SectionTryEnterLeave(benchmark::State& state) {
  Compare(state, [](MxCriticalSection& s) {
    if (s.TryEnter()) s.Leave();
  });
}
BENCHMARK(BM_SectionTryEnterLeave);

void BM_SectionNested(benchmark::State& state) {
  // The outer entry is taken once per turn too, so the nested one is the
  // difference to BM_SectionEnterLeave.
  Compare(state, [](MxCriticalSection& s) {
    s.Enter();
    s.Enter();
    s.Leave();
    s.Leave();
  });
}
BENCHMARK(BM_SectionNested);

void BM_SectionScopedLock(benchmark::State& state) {
  Compare(state, [](MxCriticalSection& s) { MxScopedLock lock(&s); });
}
BENCHMARK(BM_SectionScopedLock);

}  // namespace
