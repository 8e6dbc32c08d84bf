// The resize and rotate units at 1080p, each build of ours against libyuv
// on the same buffers in the same loop: an I420 quarter turn (libyuv's
// I420Rotate by 90) and an I420 resize from 1920 x 1080 to 1280 x 720
// (scaling kinds 5, 10 and 15 against libyuv's bilinear and box filters).
// The counter "ratio" is our time / libyuv's (below 1: ours is faster), as
// in the other benchmarks; "ours_gpix_s" and "libyuv_gpix_s" the rates in
// gigapixels of the output (luma) per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "base/math/window_function.h"
#include "base/system/cpu_features.h"
#include "convert/converter_kernel_call.h"
#include "convert/kernels/resample_unit_kernels.h"
#include "convert/kernels/rotate_unit_kernels.h"
#include "convert/resampling_coefficients.h"
#include "media/image_buffer_spec.h"

#if defined(TARNIX_BENCH_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

// An I420 picture of exact size in 64-byte aligned planes, pitch = width.
struct CI420Picture {
  // Width and height must be even, since the chroma planes take exactly half of each. The spec is
  // given no pitch with its planes, so its own layout has to agree with pitch[]: our entries see
  // the picture through the spec, libyuv through plane[] and pitch[].
  CI420Picture(int32_t width, int32_t height) : width(width), height(height) {
    spec.SetFormat(CImageFormat(1));
    spec.SetAlignBits(0, 0);
    spec.SetSize(width, height);
    // The seed depends on the size alone, so a picture of a given size has the same bytes in every
    // run (1920 x 1080 seeds with 60600).
    std::mt19937 rng{uint32_t(width * 31 + height)};
    for (int32_t p = 0; p < 3; ++p) {
      pitch[p] = p == 0 ? width : width / 2;
      const int32_t rows = p == 0 ? height : height / 2;
      // The 64 spare bytes leave room for moving the plane's start up to the next 64-byte
      // boundary, which costs at most 63.
      memory[p].resize(size_t(pitch[p]) * rows + 64);
      for (uint8_t& b : memory[p]) b = uint8_t(rng());
      // Rounds up to a multiple of 64: an address ending in 0x10 becomes 0x4F after adding 63, and
      // clearing the low six bits leaves 0x40. Only the start is aligned; later rows follow at the
      // pitch, for example 540 bytes for the chroma of a 1080 wide picture.
      plane[p] = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory[p].data()) + 63) & ~uintptr_t(63));
      spec.SetPlane(p, plane[p]);
    }
  }
  int32_t width, height;
  CImageBufferSpec spec;
  std::vector<uint8_t> memory[3];
  uint8_t* plane[3] = {};
  int32_t pitch[3] = {};
};

// Null means that this processor cannot run the build. Both benchmarks test for it before they
// allocate any picture.
MDConverterKernel EntryOfBuild(int64_t build, MDConverterKernel build2, MDConverterKernel build3) {
  if ((RunnableKernelBuilds() & (1u << build)) == 0) return nullptr;
  return build == kBuildAvx2 ? build2 : build3;
}

// Runs both callables once per iteration, ours first, and sums their times separately. The clock
// read at t1 ends one span and starts the other, so no time between them is lost. The counters
// come from these sums, not from the benchmark's own time, which covers both sides.
template <class Ours, class Theirs>
void TimeAgainstLibyuv(benchmark::State& state, double outputPixels, Ours ours, Theirs theirs) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, theirsTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    theirs();
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    theirsTime += t2 - t1;
  }
  const double a = std::chrono::duration<double>(oursTime).count();
  const double b = std::chrono::duration<double>(theirsTime).count();
  const double n = double(state.iterations());
  // For example, 100 iterations of 921,600 output pixels in 0.04608 s give 2 gigapixels per
  // second.
  state.counters["ours_gpix_s"] = a > 0 ? n * outputPixels / a / 1e9 : 0;
  state.counters["libyuv_gpix_s"] = b > 0 ? n * outputPixels / b / 1e9 : 0;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

void BM_RotateI420By90(benchmark::State& state) {
  const MDConverterKernel entry = EntryOfBuild(state.range(0), UMDCONVERTERROTATE::build2::VU_Identity8_Rotate,
                                               UMDCONVERTERROTATE::build3::VU_Identity8_Rotate);
  if (entry == nullptr) return state.SkipWithError("this processor cannot run the build");
  // A quarter turn swaps the sides, so the destination is 1080 wide and 1920 high. The pixel count
  // stays the same, which is why 1920 * 1080 serves as the output size below.
  CI420Picture source(1920, 1080), destination(1080, 1920);
  MDConverterKernelCall call;
  call.source = &source.spec;
  call.destination = &destination.spec;
  // The rotation code goes into its own bit field of the flags, beside the SSSE3 bit, which is set
  // only if the processor has that feature. The code must describe the same turn as kRotate90 in
  // the libyuv call, or the two sides would do different work.
  call.flags = (uint32_t(6) << kKernelCallRotationShift) | (HasFeature(kFeatureSSSE3) ? kKernelCallSSSE3 : 0u);
  TimeAgainstLibyuv(
      state, 1920.0 * 1080.0, [&] { entry(&call); },
      [&] {
#if defined(TARNIX_BENCH_HAVE_LIBYUV)
        libyuv::I420Rotate(source.plane[0], source.pitch[0], source.plane[1], source.pitch[1], source.plane[2],
                           source.pitch[2], destination.plane[0], destination.pitch[0], destination.plane[1],
                           destination.pitch[1], destination.plane[2], destination.pitch[2], 1920, 1080,
                           libyuv::kRotate90);
#endif
      });
  benchmark::DoNotOptimize(destination.plane[0][0]);
}

// range(1): scaling kind (5, 10, 15); range(2): libyuv's filter (1 bilinear,
// 3 box).
void BM_ScaleI420From1080To720(benchmark::State& state) {
  const MDConverterKernel entry = EntryOfBuild(state.range(0), UMDCONVERTERRESAMPLE::build2::VU_Identity8_Resample,
                                               UMDCONVERTERRESAMPLE::build3::VU_Identity8_Resample);
  if (entry == nullptr) return state.SkipWithError("this processor cannot run the build");
  const int32_t kind = int32_t(state.range(1));
  // The low two bits of the kind choose the horizontal filter and the next two the vertical one: 5
  // gives 1 and 1, 10 gives 2 and 2, 15 gives 3 and 3.
  const int32_t across = kind & 3, down = (kind >> 2) & 3;
  // Part 3 takes 8 taps and part 2 takes 4 in both directions; a lower part takes 4 across but 2
  // down. So kind 5 filters with 4 x 2 taps, kind 10 with 4 x 4 and kind 15 with 8 x 8.
  const auto taps = [](int32_t part, bool vertical) { return part == 3 ? 8 : (part == 2 || !vertical ? 4 : 2); };
  // The tables are looked up before the loop, so their cost is not timed.
  const CCountedPtr<MDResamplingTable> horizontal =
      LookUpResamplingTable(CResamplingFilterSpec(1920, 1280, taps(across, false), HannWindow));
  const CCountedPtr<MDResamplingTable> vertical =
      LookUpResamplingTable(CResamplingFilterSpec(1080, 720, taps(down, true), HannWindow));
  CI420Picture source(1920, 1080), destination(1280, 720);
  alignas(32) uint8_t scratch[576];
  MDConverterResampling work;
  // The work record gets plain pointers, so the counted pointers above, like the scratch buffer,
  // must stay alive until the last call of the entry.
  work.horizontal = horizontal.Get();
  work.vertical = vertical.Get();
  work.scratch = scratch;
  MDConverterKernelCall call;
  call.source = &source.spec;
  call.destination = &destination.spec;
  call.work = &work;
  TimeAgainstLibyuv(
      state, 1280.0 * 720.0, [&] { entry(&call); },
      [&] {
#if defined(TARNIX_BENCH_HAVE_LIBYUV)
        libyuv::I420Scale(source.plane[0], source.pitch[0], source.plane[1], source.pitch[1], source.plane[2],
                          source.pitch[2], 1920, 1080, destination.plane[0], destination.pitch[0],
                          destination.plane[1], destination.pitch[1], destination.plane[2], destination.pitch[2],
                          1280, 720, libyuv::FilterMode(state.range(2)));
#endif
      });
  // The call record is reused by every iteration, so this sees the result as it stands after the
  // last one. Without the check, the time of a refused call would be reported as a resize.
  if (call.result != 0) state.SkipWithError("the resample entry refused the picture");
  benchmark::DoNotOptimize(destination.plane[0][0]);
}

BENCHMARK(BM_RotateI420By90)->ArgName("build")->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
// Two builds, three kinds and two filters make 12 rows. Our side does the same work in the two
// rows that differ only in libyuv's filter.
BENCHMARK(BM_ScaleI420From1080To720)
    ->ArgNames({"build", "kind", "libyuv_filter"})
    ->ArgsProduct({{2, 3}, {5, 10, 15}, {1, 3}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
