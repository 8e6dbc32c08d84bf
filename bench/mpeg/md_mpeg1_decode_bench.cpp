// MPEG-1 video at 720 x 576 (25 pictures, I/P/B groups of 12 that ffmpeg's
// mpeg1video encoder makes when the benchmark starts) decoded by our header
// parsers and MPEG-1 slice kernels, driven as the decoder core drives them
// (the test driver: start codes found in the bytes, one slice job per slice,
// a fresh zeroed picture buffer per picture), against libavcodec's
// mpeg1video decoder on one thread, fed the whole stream as one packet per
// picture (cut beforehand, outside the timing). "ratio" = our time /
// libavcodec's time (below 1: ours is faster). One run per kernel build
// (build:2 AVX2, build:3 SSE) where the processor runs it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "bench/mpeg/md_libavcodec_reference.h"
#include "mpeg/testing/md_mpeg1_stream.h"

namespace {

constexpr int32_t kM1BenchPictures = 25;

const std::vector<uint8_t>& M1BenchStream() {
  static const std::vector<uint8_t> stream = MDEncodeBenchStream(
      "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " + std::to_string(kM1BenchPictures) +
          " -pix_fmt yuv420p -c:v mpeg1video -g 12 -bf 2 -b:v 5M -f mpeg1video",
      "md_mpeg1_bench.m1v");
  return stream;
}

void BM_MPEG1DecodeVsLibavcodec(benchmark::State& state) {
  const std::vector<uint8_t>& stream = M1BenchStream();
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const int32_t build = int32_t(state.range(0));
  if ((RunnableKernelBuilds() & (1u << build)) == 0) {
    state.SkipWithError("the kernel build cannot run on this processor");
    return;
  }
#if TARNIX_BENCH_HAVE_LIBAVCODEC
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const std::vector<std::pair<size_t, size_t>> cuts = MDCutPictures(stream);
#endif
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  int32_t oursPictures = 0, referencePictures = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    CMPEG1Decoder ours;
    ours.keepPictures = false;
    if (!ours.Decode(stream, build)) {
      state.SkipWithError(("our decode failed: " + ours.failure).c_str());
      return;
    }
    oursPictures += ours.pictureCount;
    const Clock::time_point middle = Clock::now();
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    referencePictures += MDDecodeLibavcodec("mpeg1video", padded, cuts);
#endif
    const Clock::time_point end = Clock::now();
    oursTime += middle - start;
    referenceTime += end - middle;
  }
  MDReportVsLibavcodec(state, oursTime, referenceTime, kM1BenchPictures, oursPictures, referencePictures);
}
BENCHMARK(BM_MPEG1DecodeVsLibavcodec)->ArgName("build")->Arg(kBuildAvx2)->Arg(kBuildSse)->Unit(benchmark::kMillisecond);

}  // namespace
