// The picture scans of the base conversion unit, each build against the
// plain C++ reference loop on the same 1080p NV12 picture. Each benchmark
// times the build and the reference in the same loop and reports
// build / reference as the counter "ratio" (below 1: the build is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "base/system/cpu_features.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/plane_scan_reference.h"
#include "media/image_buffer_spec.h"

namespace {

// The bytes are random but come from a fixed seed, so every run scans the same picture. The
// vectors own the pixels and the spec is handed pointers into them, so neither vector may be
// resized after construction.
struct CBenchPicture {
  CBenchPicture() {
    spec.SetFormat(CImageFormat(12));
    spec.SetSize(1920, 1080);
    spec.mFlags = 0xFFFF00;
    std::mt19937 rng(12);
    // This is ten rows more than the 1080 the spec is told about; chroma likewise gets six rows
    // beyond its 540.
    luma.resize(1920 * 1090);
    chroma.resize(1920 * 546);
    for (uint8_t& b : luma) b = uint8_t(rng());
    for (uint8_t& b : chroma) b = uint8_t(rng());
    spec.SetPlane(0, luma.data());
    spec.SetPlane(1, chroma.data());
  }
  CImageBufferSpec spec;
  std::vector<uint8_t> luma, chroma;
};

// Gives null when the build's bit is missing from the runnable mask (build 2 tests 1 << 2 = 4), so
// the caller must check before calling through the pointer.
MDPictureScanKernel ScanBuild(int64_t build, bool histogram) {
  if ((RunnableKernelBuilds() & (1u << build)) == 0) return nullptr;
  if (build == kBuildAvx2) {
    return histogram ? UMDCONVERTERBASE::build2::Scalar_PictureHistogram : UMDCONVERTERBASE::build2::VU_PictureChecksum;
  }
  return histogram ? UMDCONVERTERBASE::build3::Scalar_PictureHistogram : UMDCONVERTERBASE::build3::VU_PictureChecksum;
}

void RunScanRatio(benchmark::State& state, bool histogram) {
  const MDPictureScanKernel kernel = ScanBuild(state.range(0), histogram);
  if (kernel == nullptr) {
    state.SkipWithError("this processor cannot run the build");
    return;
  }
  const MDPictureScanKernel reference = histogram ? PictureHistogramReference : PictureChecksumReference;
  // Filled once, on the first row that can run, and then shared, so filling it never falls inside
  // the timing loop.
  static const CBenchPicture picture;
  std::vector<uint64_t> ours(1024), theirs(1024);
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  bool same = true;
  for (auto _ : state) {
    MDPictureScanJob a, b;
    a.source = b.source = &picture.spec;
    // Both arrays start each iteration from zero, so no count of an earlier iteration can reach
    // the comparison. This happens before t0 and is in neither time.
    std::fill(ours.begin(), ours.end(), 0);
    std::fill(theirs.begin(), theirs.end(), 0);
    a.counters = ours.data();
    b.counters = theirs.data();
    const auto t0 = Clock::now();
    kernel(&a);
    const auto t1 = Clock::now();
    reference(&b);
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
    // One differing iteration keeps this false to the end. The comparison comes after t2, so it is
    // not timed either.
    same = same && a.result == b.result && ours == theirs;
  }
  if (!same) state.SkipWithError("the build differs from the reference");
  // Both sums are in the same clock ticks, so the unit cancels: 2 ms against 8 ms gives 0.25.
  state.counters["ratio"] =
      referenceTime.count() > 0 ? static_cast<double>(oursTime.count()) / referenceTime.count() : 0.0;
  // NV12 has 3/2 bytes a pixel, which makes 3,110,400 bytes per picture.
  state.SetBytesProcessed(state.iterations() * int64_t{1920 * 1080 * 3 / 2});
}

void BM_ChecksumVsReference(benchmark::State& state) { RunScanRatio(state, false); }
void BM_HistogramVsReference(benchmark::State& state) { RunScanRatio(state, true); }
BENCHMARK(BM_ChecksumVsReference)->ArgName("build")->Arg(2)->Arg(3);
BENCHMARK(BM_HistogramVsReference)->ArgName("build")->Arg(2)->Arg(3);

}  // namespace
