// The ring buffer between a writer thread and a reader, sized as the H.264
// decoder socket makes it (32 MiB, runs of up to 4 MiB, writers woken at 0.6):
// 64 KiB writes, 4 MiB requests. Beside it a plain memcpy of the same bytes
// in the same 64 KiB chunks, which is the one copy the ring makes on the way
// in. BM_RingThroughputRatio times both in one loop and reports ours / memcpy
// as the counter "ratio" (1 would be as fast as the memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "codec/ring_buffer_manager.h"

namespace {

constexpr int32_t kRingSize = 32 << 20;
constexpr int32_t kMaxRequest = 4 << 20;
constexpr int32_t kWrite = 64 << 10;
constexpr int64_t kBytesPerPass = 256LL << 20;

struct CRingBench {
  CRingBench()
      : ring(new CRingBufferManager(nullptr, nullptr, kRingSize, kMaxRequest, 0.6f)),
        source(kMaxRequest),
        target(kRingSize) {
    std::mt19937 rng(7);
    for (uint8_t& b : source) b = static_cast<uint8_t>(rng());
    ring->RegisterMainReader();
  }

  // Pushes kBytesPerPass bytes from a writer thread to this thread; false
  // when a run came back short.
  bool Pass() {
    std::thread writer([this] {
      for (int64_t off = 0; off < kBytesPerPass; off += kWrite) {
        ring->Write(source.data() + off % kMaxRequest, kWrite);
      }
    });
    bool ok = true;
    int32_t consumed = 0;
    for (int64_t got = 0; got < kBytesPerPass;) {
      uint8_t* data = nullptr;
      int32_t c = consumed;
      const int32_t n = ring->RequestBytes(0, &c, kMaxRequest, &data);
      benchmark::DoNotOptimize(data);
      if (n != kMaxRequest) ok = false;
      if (n <= 0) break;
      consumed = n;
      got += n;
    }
    uint8_t* data = nullptr;
    ring->RequestBytes(0, &consumed, 0, &data);  // hands the last run back
    writer.join();
    return ok;
  }

  void Memcpy() {
    for (int64_t off = 0; off < kBytesPerPass; off += kWrite) {
      std::memcpy(target.data() + off % kRingSize, source.data() + off % kMaxRequest, kWrite);
    }
    benchmark::ClobberMemory();
  }

  CCountedPtr<CRingBufferManager> ring;
  std::vector<uint8_t> source;
  std::vector<uint8_t> target;
};

void BM_RingThroughput(benchmark::State& state) {
  CRingBench bench;
  for (auto _ : state) {
    if (!bench.Pass()) state.SkipWithError("short run");
  }
  state.SetBytesProcessed(state.iterations() * kBytesPerPass);
}
BENCHMARK(BM_RingThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RingMemcpy(benchmark::State& state) {
  CRingBench bench;
  for (auto _ : state) bench.Memcpy();
  state.SetBytesProcessed(state.iterations() * kBytesPerPass);
}
BENCHMARK(BM_RingMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RingThroughputRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  CRingBench bench;
  Clock::duration oursTime{}, memcpyTime{};
  bool ok = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ok = bench.Pass() && ok;
    const auto t1 = Clock::now();
    bench.Memcpy();
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    memcpyTime += t2 - t1;
  }
  if (!ok) state.SkipWithError("short run");
  state.counters["ratio"] =
      memcpyTime.count() > 0 ? static_cast<double>(oursTime.count()) / memcpyTime.count() : 0.0;
  state.SetBytesProcessed(state.iterations() * kBytesPerPass);
}
BENCHMARK(BM_RingThroughputRatio)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
