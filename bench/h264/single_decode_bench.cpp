// The whole decoder on one thread (processor, software blitter with the
// single-pass kernels, loop filter, frame store) against libavcodec's H.264
// decoder with one thread, on the same stream that libx264 makes when the
// benchmark starts: 720p Baseline (CAVLC I and P), 1080p High (CABAC with
// B pictures) and 1080i CAVLC and CABAC in macroblock pairs with B pictures,
// without and with the loop filter. Each iteration decodes the whole stream
// with both; the counters give frames per second of each and "ratio" = our
// time / libavcodec's time (below 1: ours is faster). Each runs once per
// kernel build (argument build:2, the AVX2 build, and build:3, the SSE
// build that a processor without AVX2 runs); libavcodec keeps its own
// choice of code.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/h264/decoder_bench_streams.h"
#include "h264/blitter/d2idurori_kernel_tables.h"

namespace {

// Times ours, in the kernel build of the benchmark's argument, and
// libavcodec on stream; that build of the kernels of records first..last
// must exist and run here.
void RunVersusLibavcodec(benchmark::State& state, const std::vector<uint8_t>& stream, int32_t first,
                         int32_t last) {
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const int32_t build = int32_t(state.range(0));
  const CKernelBuildScope scope(build);
  for (int32_t record = first; record <= last; ++record) {
    const D2IduroriSingleKernel kernel = D2IduroriChooseSingleKernel(record);
    if (kernel == nullptr) {
      state.SkipWithError("no single-pass kernel for the stream's slices");
      return;
    }
    if (KernelBuildOf(H2SingleKernelTable[record], kernel) != build ||
        KernelBuildOf(H2DeblockKernelTable[0], D2IduroriChooseDeblockKernel()) != build) {
      state.SkipWithError("the kernel build cannot run on this processor");
      return;
    }
  }
  // The planes as the service's emitter hands them out: neither zeroed by
  // the emitter nor filled black by the picture buffer, as libavcodec's
  // frames are not. Those two passes over every new buffer of a run (the
  // frame store recycles its buffers within one) were work the service
  // never does; only the frames are counted, their samples are not looked
  // at.
  H2DecodeOptions options;
  options.keepSamples = false;
  options.untouchedPlanes = true;
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  int64_t oursFrames = 0, referenceFrames = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    oursFrames += int64_t(DecodeWithSoftwareBlitter(stream.data(), stream.size(), options).frames.size());
    const Clock::time_point middle = Clock::now();
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    referenceFrames += DecodeWithLibavcodec(stream, 1);
#endif
    const Clock::time_point end = Clock::now();
    oursTime += middle - start;
    referenceTime += end - middle;
  }
  const double ours = std::chrono::duration<double>(oursTime).count();
  const double reference = std::chrono::duration<double>(referenceTime).count();
  const double decoded = double(state.iterations()) * kBenchStreamFrames;
  state.counters["ours_fps"] = ours > 0 ? decoded / ours : 0.0;
  state.counters["libavcodec_fps"] = reference > 0 ? decoded / reference : 0.0;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
  if (referenceFrames != oursFrames) state.SetLabel("frame counts differ");
}

void BM_SingleDecode720pBaselineVsLibavcodec(benchmark::State& state) {
  RunVersusLibavcodec(state, Baseline720pStream(), 0, 1);
}
BENCHMARK(BM_SingleDecode720pBaselineVsLibavcodec)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_SingleDecode1080pHighCabacBVsLibavcodec(benchmark::State& state) {
  RunVersusLibavcodec(state, High1080pStream(), 4, 7);
}
BENCHMARK(BM_SingleDecode1080pHighCabacBVsLibavcodec)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// 1080i in macroblock pairs with B pictures (MakeMbaff1080iBStream): made
// without the loop filter (the decoding of the pairs alone) and with it,
// coded with CAVLC and with CABAC (x264's default).

void BM_SingleDecode1080iMbaffCavlcBVsLibavcodec(benchmark::State& state) {
  static const std::vector<uint8_t> stream = MakeMbaff1080iBStream("mbaff_1080i", ":cabac=0:no-deblock=1");
  RunVersusLibavcodec(state, stream, 8, 11);
}
BENCHMARK(BM_SingleDecode1080iMbaffCavlcBVsLibavcodec)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_SingleDecode1080iMbaffCavlcBFilteredVsLibavcodec(benchmark::State& state) {
  static const std::vector<uint8_t> stream = MakeMbaff1080iBStream("mbaff_1080i_filtered", ":cabac=0");
  RunVersusLibavcodec(state, stream, 8, 11);
}
BENCHMARK(BM_SingleDecode1080iMbaffCavlcBFilteredVsLibavcodec)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_SingleDecode1080iMbaffCabacBVsLibavcodec(benchmark::State& state) {
  static const std::vector<uint8_t> stream = MakeMbaff1080iBStream("mbaff_1080i_cabac", ":no-deblock=1");
  RunVersusLibavcodec(state, stream, 12, 15);
}
BENCHMARK(BM_SingleDecode1080iMbaffCabacBVsLibavcodec)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_SingleDecode1080iMbaffCabacBFilteredVsLibavcodec(benchmark::State& state) {
  static const std::vector<uint8_t> stream = MakeMbaff1080iBStream("mbaff_1080i_cabac_filtered", "");
  RunVersusLibavcodec(state, stream, 12, 15);
}
BENCHMARK(BM_SingleDecode1080iMbaffCabacBFilteredVsLibavcodec)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
