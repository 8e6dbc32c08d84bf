// 1080i MPEG-2 (1920 x 1080, interlaced with field DCT and field
// prediction, I/P/B groups of 12, made by ffmpeg's mpeg2video encoder when
// the benchmark starts) decoded end to end by the decoder (MDProcessor,
// through its decoder interface: start codes, headers, buffer store,
// slices, emission in display order) with one slice thread and with the
// worker pool, against libavcodec's mpeg2video decoder on one thread in
// the same run. "ratio" = our time / libavcodec's time (below 1: ours is
// faster). Our time includes the decoder's construction and its threads.
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>

#include "bench/mpeg/md_libavcodec_reference.h"
#include "mpeg/testing/md_processor_run.h"

namespace {

void BM_MPEG2ProcessorVsLibavcodec(benchmark::State& state) {
  const std::vector<uint8_t>& stream = MD1080iBenchStream();
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
#if TARNIX_BENCH_HAVE_LIBAVCODEC
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const std::vector<std::pair<size_t, size_t>> cuts = MDCutPictures(stream);
#endif
  CMDRunOptions options;
  options.maxThreads = int32_t(state.range(0));
  options.keepSamples = false;
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  int64_t oursPictures = 0, referencePictures = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const CMDProcessorRun run = RunMDProcessor(stream, options);
    oursPictures += int64_t(run.pictures.size());
    const Clock::time_point middle = Clock::now();
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    referencePictures += MDDecodeLibavcodec("mpeg2video", padded, cuts);
#endif
    const Clock::time_point end = Clock::now();
    oursTime += middle - start;
    referenceTime += end - middle;
  }
  MDReportVsLibavcodec(state, oursTime, referenceTime, kMD1080iBenchPictures, oursPictures, referencePictures);
}
BENCHMARK(BM_MPEG2ProcessorVsLibavcodec)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
