// The camera's main-road conversions at 1080p, each build of ours against
// libyuv on the same buffers in the same loop: NV12 to BGRA (libyuv's
// "ARGB", the same bytes in memory), I420 to NV12 and I420 to YUY2, the
// ARGB to BGRA swizzle (libyuv's "BGRA" to "ARGB", the same byte reversal)
// and RGBA to NV12 (libyuv's "ABGR", the same bytes in memory). The
// counter "ratio" is libyuv's time / ours (above 1: ours is faster), and
// "ours_gpix_s" our rate in gigapixels per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "base/system/cpu_features.h"
#include "convert/converter_kernel_call.h"
#include "convert/kernels/base_unit_kernels.h"
#include "media/image_buffer_spec.h"

#if defined(TARNIX_BENCH_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

// A picture in 64-byte aligned planes with the width as pitch.
struct CBenchPlanes {
  CBenchPlanes(int32_t format, int32_t bytesPerPixel, int32_t planeCount) {
    spec.SetFormat(CImageFormat(format));
    spec.SetSize(kWidth, kHeight);
    spec.mFlags = 0xFFFF00;
    std::mt19937 rng{uint32_t(format)};
    for (int32_t p = 0; p < planeCount; ++p) {
      const bool chroma = p > 0;
      const int64_t pitch = chroma && planeCount == 3 ? kWidth / 2 : int64_t(kWidth) * bytesPerPixel;
      const int64_t rows = chroma ? kHeight / 2 : kHeight;
      memory[p].resize(size_t(pitch * rows + 64));
      for (uint8_t& b : memory[p]) b = uint8_t(rng());
      planes[p] = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory[p].data()) + 63) & ~uintptr_t(63));
      pitches[p] = int32_t(pitch);
      spec.SetPlane(p, planes[p]);
      spec.mPlaneAllocWidth[p] = kWidth;
    }
  }
  CImageBufferSpec spec;
  std::vector<uint8_t> memory[3];
  uint8_t* planes[3] = {};
  int32_t pitches[3] = {};
};

using LibyuvCall = void (*)(const CBenchPlanes& source, CBenchPlanes* destination);

MDConverterKernel BuildOf(int64_t build, MDConverterKernel build2, MDConverterKernel build3) {
  if ((RunnableKernelBuilds() & (1u << build)) == 0) return nullptr;
  return build == kBuildAvx2 ? build2 : build3;
}

void RunAgainstLibyuv(benchmark::State& state, MDConverterKernel kernel, CBenchPlanes& source,
                      CBenchPlanes& destination, LibyuvCall libyuv) {
  if (kernel == nullptr) {
    state.SkipWithError("this processor cannot run the build");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    MDConverterKernelCall call;
    call.source = &source.spec;
    call.destination = &destination.spec;
    const auto t0 = Clock::now();
    kernel(&call);
    const auto t1 = Clock::now();
    if (libyuv != nullptr) libyuv(source, &destination);
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    benchmark::DoNotOptimize(destination.planes[0][0]);
  }
  const double oursSeconds = std::chrono::duration<double>(ours).count();
  state.counters["ours_gpix_s"] =
      oursSeconds > 0 ? double(state.iterations()) * kWidth * kHeight / oursSeconds / 1e9 : 0;
  if (libyuv != nullptr && ours.count() > 0) state.counters["ratio"] = double(theirs.count()) / double(ours.count());
}

#if defined(TARNIX_BENCH_HAVE_LIBYUV)
void LibyuvNv12ToBgra(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::NV12ToARGB(s.planes[0], s.pitches[0], s.planes[1], s.pitches[1], d->planes[0], d->pitches[0], kWidth,
                     kHeight);
}
void LibyuvI420ToNv12(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::I420ToNV12(s.planes[0], s.pitches[0], s.planes[1], s.pitches[1], s.planes[2], s.pitches[2], d->planes[0],
                     d->pitches[0], d->planes[1], d->pitches[1], kWidth, kHeight);
}
void LibyuvI420ToYuy2(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::I420ToYUY2(s.planes[0], s.pitches[0], s.planes[1], s.pitches[1], s.planes[2], s.pitches[2], d->planes[0],
                     d->pitches[0], kWidth, kHeight);
}
void LibyuvArgbToBgra(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::ARGBToBGRA(s.planes[0], s.pitches[0], d->planes[0], d->pitches[0], kWidth, kHeight);
}
void LibyuvRgbaToNv12(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::ABGRToNV12(s.planes[0], s.pitches[0], d->planes[0], d->pitches[0], d->planes[1], d->pitches[1], kWidth,
                     kHeight);
}
#else
constexpr LibyuvCall LibyuvArgbToBgra = nullptr;
constexpr LibyuvCall LibyuvRgbaToNv12 = nullptr;
constexpr LibyuvCall LibyuvNv12ToBgra = nullptr;
constexpr LibyuvCall LibyuvI420ToNv12 = nullptr;
constexpr LibyuvCall LibyuvI420ToYuy2 = nullptr;
#endif

void BM_Nv12ToBgra(benchmark::State& state) {
  static CBenchPlanes source(12, 1, 2), destination(7, 4, 1);
  RunAgainstLibyuv(state,
                   BuildOf(state.range(0), UMDCONVERTERBASE::build2::VU_420SemiPlanarUV_BGRA,
                           UMDCONVERTERBASE::build3::VU_420SemiPlanarUV_BGRA),
                   source, destination, LibyuvNv12ToBgra);
}
void BM_I420ToNv12(benchmark::State& state) {
  static CBenchPlanes source(1, 1, 3), destination(12, 1, 2);
  RunAgainstLibyuv(state,
                   BuildOf(state.range(0), UMDCONVERTERBASE::build2::VU_Planar_SemiPlanar,
                           UMDCONVERTERBASE::build3::VU_Planar_SemiPlanar),
                   source, destination, LibyuvI420ToNv12);
}
void BM_I420ToYuy2(benchmark::State& state) {
  static CBenchPlanes source(1, 1, 3), destination(16, 2, 1);
  RunAgainstLibyuv(state,
                   BuildOf(state.range(0), UMDCONVERTERBASE::build2::VU_420Planar_422YUYV,
                           UMDCONVERTERBASE::build3::VU_420Planar_422YUYV),
                   source, destination, LibyuvI420ToYuy2);
}
void BM_ArgbToBgra(benchmark::State& state) {
  static CBenchPlanes source(6, 4, 1), destination(7, 4, 1);
  RunAgainstLibyuv(state,
                   BuildOf(state.range(0), UMDCONVERTERBASE::build2::VU_ARGB_BGRA, UMDCONVERTERBASE::build3::VU_ARGB_BGRA),
                   source, destination, LibyuvArgbToBgra);
}
void BM_RgbaToNv12(benchmark::State& state) {
  static CBenchPlanes source(8, 4, 1), destination(12, 1, 2);
  RunAgainstLibyuv(state,
                   BuildOf(state.range(0), UMDCONVERTERBASE::build2::VU_RGBA_420SemiPlanar,
                           UMDCONVERTERBASE::build3::VU_RGBA_420SemiPlanar),
                   source, destination, LibyuvRgbaToNv12);
}
BENCHMARK(BM_Nv12ToBgra)->ArgName("build")->Arg(2)->Arg(3);
BENCHMARK(BM_ArgbToBgra)->ArgName("build")->Arg(2)->Arg(3);
BENCHMARK(BM_RgbaToNv12)->ArgName("build")->Arg(2)->Arg(3);
BENCHMARK(BM_I420ToNv12)->ArgName("build")->Arg(2)->Arg(3);
BENCHMARK(BM_I420ToYuy2)->ArgName("build")->Arg(2)->Arg(3);

}  // namespace
