// The camera's main-road conversions at 720p and 1080p, each build of ours
// against libyuv on the same buffers in the same loop: NV12 and I420 to
// BGRA (libyuv's "ARGB", the same bytes in memory), I420 to NV12 and I420
// to YUY2, the ARGB to BGRA swizzle (libyuv's "BGRA" to "ARGB", the same
// byte reversal), RGBA to NV12 (libyuv's "ABGR", the same bytes in
// memory) and BGRA to I420 (libyuv's "ARGB"); and the decoder's output
// copy through the converter against libyuv's I420Copy. The counter
// "ratio" is our time / libyuv's (below 1: ours is faster), as in the other
// benchmarks; "ratio_no_avx2" the same against libyuv with its AVX2 and
// AVX-512 paths masked off, its fastest form in 16-byte vectors, timed in
// the same loop; "ours_gpix_s" our rate in gigapixels per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "base/system/cpu_features.h"
#include "convert/converter_kernel_call.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/md_basic_converter.h"
#include "media/image_buffer_spec.h"

#if defined(TARNIX_BENCH_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

// A picture in 64-byte aligned planes with the width as pitch.
struct CBenchPlanes {
  CBenchPlanes(int32_t format, int32_t bytesPerPixel, int32_t planeCount, int32_t w, int32_t h)
      : width(w), height(h) {
    spec.SetFormat(CImageFormat(format));
    spec.SetSize(width, height);
    spec.mFlags = 0xFFFF00;
    std::mt19937 rng{uint32_t(format)};
    for (int32_t p = 0; p < planeCount; ++p) {
      const bool chroma = p > 0;
      const int64_t pitch = chroma && planeCount == 3 ? width / 2 : int64_t(width) * bytesPerPixel;
      const int64_t rows = chroma ? height / 2 : height;
      memory[p].resize(size_t(pitch * rows + 64));
      for (uint8_t& b : memory[p]) b = uint8_t(rng());
      planes[p] = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory[p].data()) + 63) & ~uintptr_t(63));
      pitches[p] = int32_t(pitch);
      spec.SetPlane(p, planes[p]);
      spec.mPlaneAllocWidth[p] = width;
    }
  }
  int32_t width, height;
  CImageBufferSpec spec;
  std::vector<uint8_t> memory[3];
  uint8_t* planes[3] = {};
  int32_t pitches[3] = {};
};

// Limits libyuv to its 16-byte vector paths (true) or lets it use all.
void LimitLibyuvTo16ByteVectors(bool limit);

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
  Clock::duration ours{}, theirs{}, theirs16{};
  for (auto _ : state) {
    MDConverterKernelCall call;
    call.source = &source.spec;
    call.destination = &destination.spec;
    const auto t0 = Clock::now();
    kernel(&call);
    const auto t1 = Clock::now();
    if (libyuv != nullptr) libyuv(source, &destination);
    const auto t2 = Clock::now();
    if (libyuv != nullptr) {
      LimitLibyuvTo16ByteVectors(true);
      const auto t3 = Clock::now();
      libyuv(source, &destination);
      theirs16 += Clock::now() - t3;
      LimitLibyuvTo16ByteVectors(false);
    }
    ours += t1 - t0;
    theirs += t2 - t1;
    benchmark::DoNotOptimize(destination.planes[0][0]);
  }
  const double oursSeconds = std::chrono::duration<double>(ours).count();
  const double pixels = double(source.width) * source.height;
  state.counters["ours_gpix_s"] = oursSeconds > 0 ? double(state.iterations()) * pixels / oursSeconds / 1e9 : 0;
  if (libyuv != nullptr && theirs.count() > 0 && theirs16.count() > 0) {
    state.counters["ratio"] = double(ours.count()) / double(theirs.count());
    state.counters["ratio_no_avx2"] = double(ours.count()) / double(theirs16.count());
  }
}

#if defined(TARNIX_BENCH_HAVE_LIBYUV)
// libyuv's own CPU-flag mask: its dispatch tests the flags on every call.
void LimitLibyuvTo16ByteVectors(bool limit) {
  libyuv::MaskCpuFlags(limit ? ~(libyuv::kCpuHasAVX2 | libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                                 libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI |
                                 libyuv::kCpuHasAVX512VBMI2 | libyuv::kCpuHasAVX512VBITALG |
                                 libyuv::kCpuHasAVX512VPOPCNTDQ)
                             : -1);
}
void LibyuvI420ToBgra(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::I420ToARGB(s.planes[0], s.pitches[0], s.planes[1], s.pitches[1], s.planes[2], s.pitches[2], d->planes[0],
                     d->pitches[0], s.width, s.height);
}
void LibyuvNv12ToBgra(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::NV12ToARGB(s.planes[0], s.pitches[0], s.planes[1], s.pitches[1], d->planes[0], d->pitches[0], s.width,
                     s.height);
}
void LibyuvI420ToNv12(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::I420ToNV12(s.planes[0], s.pitches[0], s.planes[1], s.pitches[1], s.planes[2], s.pitches[2], d->planes[0],
                     d->pitches[0], d->planes[1], d->pitches[1], s.width, s.height);
}
void LibyuvI420ToYuy2(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::I420ToYUY2(s.planes[0], s.pitches[0], s.planes[1], s.pitches[1], s.planes[2], s.pitches[2], d->planes[0],
                     d->pitches[0], s.width, s.height);
}
void LibyuvArgbToBgra(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::ARGBToBGRA(s.planes[0], s.pitches[0], d->planes[0], d->pitches[0], s.width, s.height);
}
void LibyuvBgraToI420(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::ARGBToI420(s.planes[0], s.pitches[0], d->planes[0], d->pitches[0], d->planes[1], d->pitches[1],
                     d->planes[2], d->pitches[2], s.width, s.height);
}
void LibyuvRgbaToNv12(const CBenchPlanes& s, CBenchPlanes* d) {
  libyuv::ABGRToNV12(s.planes[0], s.pitches[0], d->planes[0], d->pitches[0], d->planes[1], d->pitches[1], s.width,
                     s.height);
}
#else
void LimitLibyuvTo16ByteVectors(bool) {}
constexpr LibyuvCall LibyuvI420ToBgra = nullptr;
constexpr LibyuvCall LibyuvArgbToBgra = nullptr;
constexpr LibyuvCall LibyuvRgbaToNv12 = nullptr;
constexpr LibyuvCall LibyuvBgraToI420 = nullptr;
constexpr LibyuvCall LibyuvNv12ToBgra = nullptr;
constexpr LibyuvCall LibyuvI420ToNv12 = nullptr;
constexpr LibyuvCall LibyuvI420ToYuy2 = nullptr;
#endif

// A picture's layout for CBenchPlanes: format, bytes a pixel of the first
// plane, plane count.
struct CBenchLayout {
  int32_t format, bytesPerPixel, planeCount;
};

// The kernel of the build state.range(0) on 16:9 pictures state.range(1)
// wide, from the source layout into the destination one, against libyuv.
void RunKernelRow(benchmark::State& state, CBenchLayout from, CBenchLayout to, MDConverterKernel build2,
                  MDConverterKernel build3, LibyuvCall libyuv) {
  const int32_t w = int32_t(state.range(1)), h = w * 9 / 16;
  CBenchPlanes source(from.format, from.bytesPerPixel, from.planeCount, w, h);
  CBenchPlanes destination(to.format, to.bytesPerPixel, to.planeCount, w, h);
  RunAgainstLibyuv(state, BuildOf(state.range(0), build2, build3), source, destination, libyuv);
}

void BM_Nv12ToBgra(benchmark::State& state) {
  RunKernelRow(state, {12, 1, 2}, {7, 4, 1}, UMDCONVERTERBASE::build2::VU_420SemiPlanarUV_BGRA,
               UMDCONVERTERBASE::build3::VU_420SemiPlanarUV_BGRA, LibyuvNv12ToBgra);
}
void BM_I420ToBgra(benchmark::State& state) {
  RunKernelRow(state, {1, 1, 3}, {7, 4, 1}, UMDCONVERTERBASE::build2::VU_420Planar_BGRA,
               UMDCONVERTERBASE::build3::VU_420Planar_BGRA, LibyuvI420ToBgra);
}
void BM_I420ToNv12(benchmark::State& state) {
  RunKernelRow(state, {1, 1, 3}, {12, 1, 2}, UMDCONVERTERBASE::build2::VU_Planar_SemiPlanar,
               UMDCONVERTERBASE::build3::VU_Planar_SemiPlanar, LibyuvI420ToNv12);
}
void BM_I420ToYuy2(benchmark::State& state) {
  RunKernelRow(state, {1, 1, 3}, {16, 2, 1}, UMDCONVERTERBASE::build2::VU_420Planar_422YUYV,
               UMDCONVERTERBASE::build3::VU_420Planar_422YUYV, LibyuvI420ToYuy2);
}
void BM_ArgbToBgra(benchmark::State& state) {
  RunKernelRow(state, {6, 4, 1}, {7, 4, 1}, UMDCONVERTERBASE::build2::VU_ARGB_BGRA,
               UMDCONVERTERBASE::build3::VU_ARGB_BGRA, LibyuvArgbToBgra);
}
void BM_RgbaToNv12(benchmark::State& state) {
  RunKernelRow(state, {8, 4, 1}, {12, 1, 2}, UMDCONVERTERBASE::build2::VU_RGBA_420SemiPlanar,
               UMDCONVERTERBASE::build3::VU_RGBA_420SemiPlanar, LibyuvRgbaToNv12);
}
void BM_BgraToI420(benchmark::State& state) {
  RunKernelRow(state, {7, 4, 1}, {1, 1, 3}, UMDCONVERTERBASE::build2::VU_BGRA_420Planar,
               UMDCONVERTERBASE::build3::VU_BGRA_420Planar, LibyuvBgraToI420);
}

// The decoder's output copy as the service makes it: an I420 picture into
// an I420 frame of the same size, both planes without gaps between rows,
// through the converter (its search and kernel pick each call, as per
// picture) against libyuv's plane copy.
void BM_I420CopyThroughConverter(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), h = w * 9 / 16;
  CBenchPlanes source(1, 1, 3, w, h), destination(1, 1, 3, w, h);
  source.spec.SetPixelAspectRatio(1.0);
  MDBasicConverter converter{CRelayLoggerPtr()};
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double ratio = converter.Convert(source.spec, destination.spec);
    const auto t1 = Clock::now();
#if defined(TARNIX_BENCH_HAVE_LIBYUV)
    libyuv::I420Copy(source.planes[0], source.pitches[0], source.planes[1], source.pitches[1], source.planes[2],
                     source.pitches[2], destination.planes[0], destination.pitches[0], destination.planes[1],
                     destination.pitches[1], destination.planes[2], destination.pitches[2], w, h);
#endif
    const auto t2 = Clock::now();
    if (!(ratio > 0.0)) {
      state.SkipWithError("the converter refused the copy");
      return;
    }
    ours += t1 - t0;
    theirs += t2 - t1;
    benchmark::DoNotOptimize(destination.planes[0][0]);
  }
  const double oursSeconds = std::chrono::duration<double>(ours).count();
  state.counters["ours_gpix_s"] = oursSeconds > 0 ? double(state.iterations()) * w * h / oursSeconds / 1e9 : 0;
#if defined(TARNIX_BENCH_HAVE_LIBYUV)
  if (theirs.count() > 0) state.counters["ratio"] = double(ours.count()) / double(theirs.count());
#endif
}

BENCHMARK(BM_I420CopyThroughConverter)->ArgName("width")->Arg(1280)->Arg(1920);
BENCHMARK(BM_Nv12ToBgra)->ArgNames({"build", "width"})->ArgsProduct({{2, 3}, {1280, 1920}});
BENCHMARK(BM_I420ToBgra)->ArgNames({"build", "width"})->ArgsProduct({{2, 3}, {1280, 1920}});
BENCHMARK(BM_ArgbToBgra)->ArgNames({"build", "width"})->ArgsProduct({{2, 3}, {1280, 1920}});
BENCHMARK(BM_RgbaToNv12)->ArgNames({"build", "width"})->ArgsProduct({{2, 3}, {1280, 1920}});
BENCHMARK(BM_BgraToI420)->ArgNames({"build", "width"})->ArgsProduct({{2, 3}, {1280, 1920}});
BENCHMARK(BM_I420ToNv12)->ArgNames({"build", "width"})->ArgsProduct({{2, 3}, {1280, 1920}});
BENCHMARK(BM_I420ToYuy2)->ArgNames({"build", "width"})->ArgsProduct({{2, 3}, {1280, 1920}});

}  // namespace
