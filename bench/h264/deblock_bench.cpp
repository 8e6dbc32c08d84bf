// The loop-filter kernel, each build against the plain reference on the same
// 1080p P picture (120 x 68 macroblocks, one slice, an intra macroblock in
// eight, coefficients in a third, random motion). Each benchmark times the
// build and the reference on fresh copies of the samples in the same loop
// and reports build / reference as the counter "ratio" (below 1: the build
// is faster).
//
//   BM_DeblockColdVsWarm/build:<2, 3>
//
// The build alone on the same picture three times per iteration: once just
// after the samples were copied (much of them still in this core's
// caches), once with every sample line flushed out to memory first, as a
// picture's lines are when a worker comes back from the idle time between
// a phone's pictures, and once on samples another thread has just copied
// (on another core when the process may use two: the thread that copies
// runs while this one spins), as a worker finds the rows that another
// reconstructed. "ratio" = cold / warm, "remote_ratio" = remote / warm:
// what the walk's prefetches leave of the misses.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/testing/deblock_fixture.h"

namespace {

constexpr int32_t kWidthMbs = 120, kHeightMbs = 68;

struct CBenchPlanes {
  CBenchPlanes()
      : luma(size_t(kLumaPitch) * 16 * kHeightMbs),
        cb(size_t(kChromaPitch) * 8 * kHeightMbs),
        cr(cb.size()) {}
  CDeblockPlanes Planes() { return {luma.data(), kLumaPitch, cb.data(), cr.data(), kChromaPitch}; }
  static constexpr int32_t kLumaPitch = 16 * kWidthMbs + 64;
  static constexpr int32_t kChromaPitch = 8 * kWidthMbs + 64;
  std::vector<uint8_t> luma, cb, cr;
};

// False, with the run skipped, when this processor cannot run the build.
bool CanRunBuild(benchmark::State& state, int32_t build) {
  const uint32_t needs = KernelBuildFeatures(build);
  if ((GetFeatureWord() & needs) == needs) return true;
  state.SkipWithError("this processor cannot run the build");
  return false;
}

// The benches' picture: one slice of random motion and identities, with
// random quantisers, intra macroblocks and coded blocks.
void SetUpPicture(CDeblockFixture& fixture) {
  fixture.Randomize(2024);  // motion and identities
  fixture.unit().sliceCount = 0;
  fixture.SetSlice(0, 0, 0);
  std::mt19937 rng(77);
  for (int32_t y = 0; y < kHeightMbs; ++y) {
    for (int32_t x = 0; x < kWidthMbs; ++x) {
      fixture.SetMb(x, y, 0, 26 + int32_t(rng() % 10), rng() % 8 == 0,
                    uint16_t(rng() % 3 == 0 ? rng() : 0));
    }
  }
  fixture.unit().maxMbEnd = kWidthMbs * kHeightMbs;
}

// The samples each walk starts from.
CBenchPlanes PristinePlanes() {
  CBenchPlanes planes;
  CDeblockFixture::FillSamples(planes.luma.data(), CBenchPlanes::kLumaPitch, 16 * kWidthMbs, 16 * kHeightMbs, 1);
  CDeblockFixture::FillSamples(planes.cb.data(), CBenchPlanes::kChromaPitch, 8 * kWidthMbs, 8 * kHeightMbs, 2);
  CDeblockFixture::FillSamples(planes.cr.data(), CBenchPlanes::kChromaPitch, 8 * kWidthMbs, 8 * kHeightMbs, 3);
  return planes;
}

void BM_DeblockVsReference(benchmark::State& state) {
  const int32_t build = int32_t(state.range(0));
  if (!CanRunBuild(state, build)) return;
  CDeblockFixture fixture(kWidthMbs, kHeightMbs, 3);
  SetUpPicture(fixture);
  const CBenchPlanes pristine = PristinePlanes();
  CBenchPlanes ours, theirs;

  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  bool same = true;
  for (auto _ : state) {
    state.PauseTiming();
    ours = pristine;
    theirs = pristine;
    state.ResumeTiming();
    fixture.SetPlanes(ours.Planes());
    const auto t0 = Clock::now();
    const std::vector<int32_t> a = fixture.Run(build);
    const auto t1 = Clock::now();
    fixture.SetPlanes(theirs.Planes());
    const auto t2 = Clock::now();
    const std::vector<int32_t> b = fixture.Run(-1);
    const auto t3 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t3 - t2;
    same =
        same && a == b && ours.luma == theirs.luma && ours.cb == theirs.cb && ours.cr == theirs.cr;
  }
  if (!same) state.SkipWithError("the build differs from the reference");
  state.counters["ratio"] =
      referenceTime.count() > 0 ? double(oursTime.count()) / double(referenceTime.count()) : 0.0;
  state.counters["build_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(oursTime).count(),
                         benchmark::Counter::kAvgIterations);
  state.counters["reference_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(referenceTime).count(),
                         benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DeblockVsReference)->ArgName("build")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void FlushLines(const std::vector<uint8_t>& plane) {
  for (size_t at = 0; at < plane.size(); at += 64) _mm_clflush(plane.data() + at);
}

void BM_DeblockColdVsWarm(benchmark::State& state) {
  const int32_t build = int32_t(state.range(0));
  if (!CanRunBuild(state, build)) return;
  CDeblockFixture fixture(kWidthMbs, kHeightMbs, 3);
  SetUpPicture(fixture);
  const CBenchPlanes pristine = PristinePlanes();
  CBenchPlanes warm, cold;
  using Clock = std::chrono::steady_clock;
  CBenchPlanes remote;
  Clock::duration warmTime{}, coldTime{}, remoteTime{};
  bool same = true;
  for (auto _ : state) {
    warm = pristine;
    fixture.SetPlanes(warm.Planes());
    const auto t0 = Clock::now();
    fixture.Run(build);
    const auto t1 = Clock::now();
    cold = pristine;
    for (const std::vector<uint8_t>* plane : {&cold.luma, &cold.cb, &cold.cr}) FlushLines(*plane);
    _mm_mfence();
    fixture.SetPlanes(cold.Planes());
    const auto t2 = Clock::now();
    fixture.Run(build);
    const auto t3 = Clock::now();
    std::atomic<bool> copied{false};
    std::thread copier([&] {
      remote = pristine;
      copied.store(true, std::memory_order_release);
    });
    while (!copied.load(std::memory_order_acquire)) std::this_thread::yield();
    fixture.SetPlanes(remote.Planes());
    const auto t4 = Clock::now();
    fixture.Run(build);
    const auto t5 = Clock::now();
    copier.join();
    warmTime += t1 - t0;
    coldTime += t3 - t2;
    remoteTime += t5 - t4;
    same = same && warm.luma == cold.luma && warm.cb == cold.cb && warm.cr == cold.cr && warm.luma == remote.luma &&
           warm.cb == remote.cb && warm.cr == remote.cr;
  }
  if (!same) state.SkipWithError("the cold walk filtered otherwise");
  state.counters["ratio"] = warmTime.count() > 0 ? double(coldTime.count()) / double(warmTime.count()) : 0.0;
  state.counters["remote_ratio"] =
      warmTime.count() > 0 ? double(remoteTime.count()) / double(warmTime.count()) : 0.0;
  state.counters["remote_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(remoteTime).count(),
                                                   benchmark::Counter::kAvgIterations);
  state.counters["warm_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(warmTime).count(),
                                                 benchmark::Counter::kAvgIterations);
  state.counters["cold_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(coldTime).count(),
                                                 benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DeblockColdVsWarm)->ArgName("build")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
