// The whole decoder on 4 workers with the parse and reconstruction tasks
// (threading mode 5, output pipelined as the service runs it) against
// libavcodec's H.264 decoder with 4 frame threads, on the same stream that
// libx264 makes when the benchmark starts: 720p Baseline (CAVLC I and P)
// and 1080p High (CABAC with B pictures). Each iteration decodes the whole
// stream with both; the counters give frames per second of each, "ratio"
// = our time / libavcodec's time (below 1: ours is faster), and each
// decoder's output delay: how many pictures beyond the first it had taken
// in when its first frame came out, ours also on one thread (single-pass,
// the same output). A last benchmark sets the two-pass path on one thread
// (mode 2: parse, then reconstruction, inline) against the single pass on
// the 1080p stream: "ratio" = two-pass time / single-pass time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/testing/decoded_frames.h"
#include "h264/testing/x264_streams.h"

#if TARNIX_BENCH_HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace {

constexpr int32_t kTwoPassFrames = 60;
constexpr int32_t kTwoPassThreads = 4;

const std::vector<uint8_t>& High1080p() {
  static const std::vector<uint8_t> stream = [] {
    CX264StreamFolder folder;
    const std::string file =
        folder.Make("high_1080p", "keyint=30:bframes=3", "1920x1080", kTwoPassFrames, "", "-profile:v high -preset fast");
    return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
  }();
  return stream;
}

const std::vector<uint8_t>& Baseline720p() {
  static const std::vector<uint8_t> stream = [] {
    CX264StreamFolder folder;
    const std::string file =
        folder.Make("baseline_720p", "keyint=30", "1280x720", kTwoPassFrames, "", "-profile:v baseline -preset fast");
    return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
  }();
  return stream;
}

#if TARNIX_BENCH_HAVE_LIBAVCODEC
// Frames libavcodec decodes from the raw stream with frame threads, and the
// pictures it had been given when the first came out.
int32_t DecodeWithLibavcodecFrameThreads(const std::vector<uint8_t>& stream, int32_t* picturesAtFirst) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  context->thread_count = kTwoPassThreads;
  context->thread_type = FF_THREAD_FRAME;
  int32_t frames = 0, sent = 0;
  *picturesAtFirst = -1;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    std::vector<uint8_t> padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = padded.data();
    int size = int(stream.size());
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        if (frames++ == 0) *picturesAtFirst = sent;
      }
    };
    auto send = [&] {
      if (packet->size > 0 && avcodec_send_packet(context, packet) == 0) {
        ++sent;
        drain();
      }
    };
    while (size > 0) {
      const int used = av_parser_parse2(parser, context, &packet->data, &packet->size, data, size,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      data += used;
      size -= used;
      send();
    }
    av_parser_parse2(parser, context, &packet->data, &packet->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    send();
    avcodec_send_packet(context, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&context);
  return frames;
}
#endif

// Whether the parse and reconstruction kernels of records first..last exist.
bool HasSplitKernels(int32_t first, int32_t last) {
  for (int32_t record = first; record <= last; ++record) {
    if (D2IduroriChooseFrontKernel(record) == nullptr || D2IduroriChooseBackKernel(record) == nullptr) return false;
  }
  return true;
}

// Ours on 4 workers (mode 5) and libavcodec with 4 frame threads on stream;
// the kernels of records first..last must exist.
void RunFourThreadsVsLibavcodec(benchmark::State& state, const std::vector<uint8_t>& stream, int32_t first,
                                int32_t last) {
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
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  int64_t oursFrames = 0, referenceFrames = 0;
  int64_t oursDelay = 0, referenceDelay = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const H2DecodeRun run = DecodeWithSoftwareBlitter(stream.data(), stream.size(), options);
    const Clock::time_point middle = Clock::now();
    oursFrames += int64_t(run.frames.size());
    if (!run.frames.empty()) oursDelay += run.frames[0].picturesBegun - 1;
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    int32_t first = 0;
    referenceFrames += DecodeWithLibavcodecFrameThreads(stream, &first);
    referenceDelay += first - 1;
#endif
    const Clock::time_point end = Clock::now();
    oursTime += middle - start;
    referenceTime += end - middle;
  }
  const double ours = std::chrono::duration<double>(oursTime).count();
  const double reference = std::chrono::duration<double>(referenceTime).count();
  const double iterations = double(state.iterations());
  const double decoded = iterations * kTwoPassFrames;
  state.counters["ours_fps"] = ours > 0 ? decoded / ours : 0.0;
  state.counters["libavcodec_fps"] = reference > 0 ? decoded / reference : 0.0;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
  state.counters["ours_delay_frames"] = double(oursDelay) / iterations;
  state.counters["libavcodec_delay_frames"] = double(referenceDelay) / iterations;
  H2DecodeOptions one;
  one.pipelinedOutput = true;
  one.keepSamples = false;
  const H2DecodeRun single = DecodeWithSoftwareBlitter(stream.data(), stream.size(), one);
  state.counters["ours_one_thread_delay_frames"] = single.frames.empty() ? -1 : single.frames[0].picturesBegun - 1;
  if (referenceFrames != oursFrames) state.SetLabel("frame counts differ");
}

void BM_TwoPassDecode720pBaseline4ThreadsVsLibavcodec(benchmark::State& state) {
  RunFourThreadsVsLibavcodec(state, Baseline720p(), 0, 1);
}
BENCHMARK(BM_TwoPassDecode720pBaseline4ThreadsVsLibavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_TwoPassDecode1080pHighCabacB4ThreadsVsLibavcodec(benchmark::State& state) {
  RunFourThreadsVsLibavcodec(state, High1080p(), 4, 7);
}
BENCHMARK(BM_TwoPassDecode1080pHighCabacB4ThreadsVsLibavcodec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

void BM_TwoPassOneThreadVsSinglePass1080pHighCabacB(benchmark::State& state) {
  const std::vector<uint8_t>& stream = High1080p();
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  if (!HasSplitKernels(4, 7)) {
    state.SkipWithError("no parse and reconstruction kernels for CABAC slices");
    return;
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
  const double decoded = double(state.iterations()) * kTwoPassFrames;
  state.counters["two_pass_fps"] = two > 0 ? decoded / two : 0.0;
  state.counters["single_pass_fps"] = one > 0 ? decoded / one : 0.0;
  state.counters["ratio"] = one > 0 ? two / one : 0.0;
  if (frontRuns == 0) state.SetLabel("the slices did not split");
}
BENCHMARK(BM_TwoPassOneThreadVsSinglePass1080pHighCabacB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
