// The whole decoder on 4 workers with the parse and reconstruction tasks
// (threading mode 5, output pipelined as the service runs it) against
// libavcodec's H.264 decoder with 4 frame threads, on the same stream that
// libx264 makes when the benchmark starts: 720p Baseline (CAVLC I and P),
// 1080p High (CABAC with B pictures) and 1080i in macroblock pairs (I and
// P, CAVLC and CABAC; CABAC with B pictures). Each iteration decodes the whole
// stream with both; the counters give frames per second of each and "ratio"
// = our time / libavcodec's time (below 1: ours is faster). The emitter
// stand-in hands out its new planes as the service's emitter does, neither
// zeroed nor filled black, so that the run thread does not write every new
// frame buffer once or twice before the decoder does (10-17 ms of a 100 ms
// run at 1080p, with the workers idle).
//
// Each decoder's output delay is counted, once a row and apart from the
// timed runs, in pictures that must be fed before a frame comes out: the
// access units go in one at a time, each once the decoder has done all it
// can with those before (ours as DecodeFedOneUnitAtATime feeds it, with the
// end-of-picture marker behind each unit as a phone sends it; libavcodec:
// the next packet when it answers that it needs more input). The delay of
// the n-th frame out is the units fed beyond n when it came out: a decoder
// that holds d pictures back has d for every frame, and the first frame's
// is the pictures fed beyond the first. "ours_delay_frames",
// "ours_one_thread_delay_frames" (single pass, the same output) and
// "libavcodec_delay_frames" are the most over the frames that came out
// before the end of the stream, the "_mean_delay_frames" counters the mean
// over them. (Fed the whole stream at once, a decoder takes in pictures
// while the first ones still decode on its workers: counted then, the first
// frame's figure told how far its input ran ahead, not how long it held a
// picture back.)
//
// The 1080p High stream comes twice: in one slice a picture, where the
// workers can only run pictures side by side as their references allow
// (the picture-pipelined row), and in four slices a picture, where the
// slices of one picture run side by side too (the slice-parallel row; it
// also gives libavcodec's rate with 4 slice threads, which add no output
// delay, as "libavcodec_slice_threads_fps").
//
// The last three benchmarks set the two-pass path on one thread
// (mode 2: parse, then reconstruction, inline) against the single pass on
// the 1080p stream, a 1080p High stream without B pictures (the service's
// kind) and the 720p stream, each in the kernel build of the argument:
// "ratio" = two-pass time / single-pass time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "bench/h264/decoder_bench_streams.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/testing/fed_decode.h"

namespace {

constexpr int32_t kTwoPassThreads = 4;

// The most and the mean of the delays of the frames that came out (-1 each
// without a frame or a run).
struct OutputDelay {
  double most = -1;
  double mean = -1;
};

OutputDelay SummariseDelays(const std::optional<std::vector<int32_t>>& delays) {
  if (!delays || delays->empty()) return {};
  return {double(*std::max_element(delays->begin(), delays->end())),
          double(std::accumulate(delays->begin(), delays->end(), int64_t(0))) / double(delays->size())};
}

#if TARNIX_BENCH_HAVE_LIBAVCODEC
// The delay of every frame of libavcodec on threads frame threads, handed
// one access unit at a time, the next when it answers that it needs more
// input (as DecodeFedOneUnitAtATime counts ours).
std::vector<int32_t> LibavcodecFedDelays(const std::vector<uint8_t>& stream, int32_t threads) {
  std::vector<std::vector<uint8_t>> pieces = AccessUnitBytes(stream);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  context->thread_count = threads;
  if (threads > 1) context->thread_type = FF_THREAD_FRAME;
  std::vector<int32_t> delays;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    for (size_t k = 0; k < pieces.size(); ++k) {
      std::vector<uint8_t>& piece = pieces[k];
      const int size = int(piece.size());
      piece.resize(piece.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      packet->data = piece.data();
      packet->size = size;
      if (avcodec_send_packet(context, packet) != 0) break;
      while (avcodec_receive_frame(context, frame) == 0) delays.push_back(int32_t(k) - int32_t(delays.size()));
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return delays;
}
#endif

// Whether the parse and reconstruction kernels of records first..last exist.
bool HasSplitKernels(int32_t first, int32_t last) {
  for (int32_t record = first; record <= last; ++record) {
    if (D2IduroriChooseFrontKernel(record) == nullptr || D2IduroriChooseBackKernel(record) == nullptr) return false;
  }
  return true;
}

// Ours on 4 workers (mode 5) and libavcodec with 4 frame threads on stream
// (and with 4 slice threads too when withSliceThreads is set); the kernels
// of records first..last must exist.
void RunFourThreadsVsLibavcodec(benchmark::State& state, const std::vector<uint8_t>& stream, int32_t first,
                                int32_t last, bool withSliceThreads = false) {
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  if (!HasSplitKernels(first, last)) {
    state.SkipWithError("no parse and reconstruction kernels for the stream's slices");
    return;
  }
  H2DecodeOptions options = H2DecodeOptions::ForMode(kTwoPassThreads, 5);
  options.keepSamples = false;
  options.untouchedPlanes = true;
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{}, sliceThreadsTime{};
  int64_t oursFrames = 0, referenceFrames = 0;
  double oursLoad = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const H2DecodeRun run = DecodeWithSoftwareBlitter(stream.data(), stream.size(), options);
    const Clock::time_point middle = Clock::now();
    oursFrames += int64_t(run.frames.size());
    oursLoad += run.workerLoad;
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    referenceFrames += DecodeWithLibavcodec(stream, kTwoPassThreads);
#endif
    const Clock::time_point end = Clock::now();
    oursTime += middle - start;
    referenceTime += end - middle;
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    if (withSliceThreads) {
      DecodeWithLibavcodec(stream, kTwoPassThreads, FF_THREAD_SLICE);
      sliceThreadsTime += Clock::now() - end;
    }
#endif
  }
  const double ours = std::chrono::duration<double>(oursTime).count();
  const double reference = std::chrono::duration<double>(referenceTime).count();
  const double iterations = double(state.iterations());
  const double decoded = iterations * kBenchStreamFrames;
  state.counters["ours_fps"] = ours > 0 ? decoded / ours : 0.0;
  state.counters["libavcodec_fps"] = reference > 0 ? decoded / reference : 0.0;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
  if (withSliceThreads) {
    const double sliceThreads = std::chrono::duration<double>(sliceThreadsTime).count();
    state.counters["libavcodec_slice_threads_fps"] = sliceThreads > 0 ? decoded / sliceThreads : 0.0;
  }
  state.counters["ours_worker_idle"] = iterations > 0 ? 1.0 - oursLoad / iterations : 0.0;
  H2DecodeOptions one;
  one.pipelinedOutput = true;
  const std::pair<const char*, OutputDelay> delays[] = {
      {"ours", SummariseDelays(DecodeFedOneUnitAtATime(stream, options))},
      {"ours_one_thread", SummariseDelays(DecodeFedOneUnitAtATime(stream, one))},
#if TARNIX_BENCH_HAVE_LIBAVCODEC
      {"libavcodec", SummariseDelays(LibavcodecFedDelays(stream, kTwoPassThreads))},
#endif
  };
  for (const auto& [name, delay] : delays) {
    state.counters[std::string(name) + "_delay_frames"] = delay.most;
    state.counters[std::string(name) + "_mean_delay_frames"] = delay.mean;
  }
  if (referenceFrames != oursFrames) state.SetLabel("frame counts differ");
}

void BM_TwoPassDecode720pBaseline4ThreadsVsLibavcodec(benchmark::State& state) {
  RunFourThreadsVsLibavcodec(state, Baseline720pStream(), 0, 1);
}
BENCHMARK(BM_TwoPassDecode720pBaseline4ThreadsVsLibavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_TwoPassDecode1080pHighCabacB4ThreadsPicturePipelinedVsLibavcodec(benchmark::State& state) {
  RunFourThreadsVsLibavcodec(state, High1080pStream(), 4, 7);
}
BENCHMARK(BM_TwoPassDecode1080pHighCabacB4ThreadsPicturePipelinedVsLibavcodec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

void BM_TwoPassDecode1080pHighCabacB4ThreadsSliceParallelVsLibavcodec(benchmark::State& state) {
  RunFourThreadsVsLibavcodec(state, High1080pSlicesStream(), 4, 7, true);
}
BENCHMARK(BM_TwoPassDecode1080pHighCabacB4ThreadsSliceParallelVsLibavcodec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// 1080i in macroblock pairs, I and P pictures, with the loop filter: the
// pair kernels of CAVLC (records 8 and 9) and of CABAC (12 and 13).
void BM_TwoPassDecode1080iMbaffCavlcP4ThreadsVsLibavcodec(benchmark::State& state) {
  static const std::vector<uint8_t> stream = MakeMbaff1080iStream("mbaff_1080i_cavlc_p", ":bframes=0:cabac=0");
  RunFourThreadsVsLibavcodec(state, stream, 8, 9);
}
BENCHMARK(BM_TwoPassDecode1080iMbaffCavlcP4ThreadsVsLibavcodec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

void BM_TwoPassDecode1080iMbaffCabacP4ThreadsVsLibavcodec(benchmark::State& state) {
  static const std::vector<uint8_t> stream = MakeMbaff1080iStream("mbaff_1080i_cabac_p", ":bframes=0");
  RunFourThreadsVsLibavcodec(state, stream, 12, 13);
}
BENCHMARK(BM_TwoPassDecode1080iMbaffCabacP4ThreadsVsLibavcodec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// 1080i CABAC in macroblock pairs with B pictures and the loop filter.
void BM_TwoPassDecode1080iMbaffCabacB4ThreadsVsLibavcodec(benchmark::State& state) {
  static const std::vector<uint8_t> stream = MakeMbaff1080iBStream("mbaff_1080i_cabac_filtered", "");
  RunFourThreadsVsLibavcodec(state, stream, 12, 15);
}
BENCHMARK(BM_TwoPassDecode1080iMbaffCabacB4ThreadsVsLibavcodec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// The two-pass path on one thread against the single pass on stream, whose
// slices take the kernels of records first..last, in the kernel build of
// the argument.
void RunTwoPassOneThreadVsSinglePass(benchmark::State& state, const std::vector<uint8_t>& stream, int32_t first,
                                     int32_t last) {
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  if (!HasSplitKernels(first, last)) {
    state.SkipWithError("no parse and reconstruction kernels for the stream's slices");
    return;
  }
  const int32_t build = int32_t(state.range(0));
  const CKernelBuildScope scope(build);
  for (int32_t record = first; record <= last; ++record) {
    if (KernelBuildOf(H2FrontKernelTable[record], D2IduroriChooseFrontKernel(record)) != build ||
        KernelBuildOf(H2BackKernelTable[record], D2IduroriChooseBackKernel(record)) != build) {
      state.SkipWithError("the kernel build cannot run on this processor");
      return;
    }
  }
  H2DecodeOptions split = H2DecodeOptions::ForMode(1, 2);
  split.keepSamples = false;
  H2DecodeOptions single;
  single.keepSamples = false;
  using Clock = std::chrono::steady_clock;
  Clock::duration splitTime{}, singleTime{};
  int64_t frontRuns = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    frontRuns += DecodeWithSoftwareBlitter(stream.data(), stream.size(), split).stats.frontRuns;
    const Clock::time_point middle = Clock::now();
    DecodeWithSoftwareBlitter(stream.data(), stream.size(), single);
    const Clock::time_point end = Clock::now();
    splitTime += middle - start;
    singleTime += end - middle;
  }
  const double two = std::chrono::duration<double>(splitTime).count();
  const double one = std::chrono::duration<double>(singleTime).count();
  const double decoded = double(state.iterations()) * kBenchStreamFrames;
  state.counters["two_pass_fps"] = two > 0 ? decoded / two : 0.0;
  state.counters["single_pass_fps"] = one > 0 ? decoded / one : 0.0;
  state.counters["ratio"] = one > 0 ? two / one : 0.0;
  if (frontRuns == 0) state.SetLabel("the slices did not split");
}

void BM_TwoPassOneThreadVsSinglePass1080pHighCabacB(benchmark::State& state) {
  RunTwoPassOneThreadVsSinglePass(state, High1080pStream(), 4, 7);
}
BENCHMARK(BM_TwoPassOneThreadVsSinglePass1080pHighCabacB)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// 1080p High CABAC I and P pictures, as the service decodes them: the
// parse's skipped P path and its coded P macroblocks.
void BM_TwoPassOneThreadVsSinglePass1080pHighCabacP(benchmark::State& state) {
  RunTwoPassOneThreadVsSinglePass(state, High1080pPStream(), 4, 5);
}
BENCHMARK(BM_TwoPassOneThreadVsSinglePass1080pHighCabacP)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// 720p Baseline (CAVLC I and P, most P macroblocks skipped).
void BM_TwoPassOneThreadVsSinglePass720pBaseline(benchmark::State& state) {
  RunTwoPassOneThreadVsSinglePass(state, Baseline720pStream(), 0, 1);
}
BENCHMARK(BM_TwoPassOneThreadVsSinglePass720pBaseline)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
