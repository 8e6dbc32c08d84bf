// The whole decoder on one thread (processor, software blitter with the
// single-pass kernels, loop filter, frame store) against libavcodec's H.264
// decoder with one thread, on the same stream that libx264 makes when the
// benchmark starts: 720p Baseline (CAVLC I and P), and 1080p High (CABAC
// with B pictures). Each iteration decodes the whole stream with both; the
// counters give frames per second of each and "ratio" = our time /
// libavcodec's time (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

constexpr int32_t kFrames = 60;

std::vector<uint8_t> MakeStream(const char* name, const char* params, const char* size, const char* options) {
  CX264StreamFolder folder;
  const std::string file = folder.Make(name, params, size, kFrames, "", options);
  return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
}

const std::vector<uint8_t>& BaselineStream() {
  static const std::vector<uint8_t> stream =
      MakeStream("baseline_720p", "keyint=30", "1280x720", "-profile:v baseline -preset fast");
  return stream;
}

const std::vector<uint8_t>& HighCabacStream() {
  static const std::vector<uint8_t> stream =
      MakeStream("high_1080p", "keyint=30:bframes=3", "1920x1080", "-profile:v high -preset fast");
  return stream;
}

#if TARNIX_BENCH_HAVE_LIBAVCODEC
// Frames libavcodec decodes from the raw stream on one thread.
int32_t DecodeWithLibavcodec(const std::vector<uint8_t>& stream) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  context->thread_count = 1;
  int32_t frames = 0;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    std::vector<uint8_t> padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = padded.data();
    int size = int(stream.size());
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) == 0) ++frames;
    };
    while (size > 0) {
      const int used = av_parser_parse2(parser, context, &packet->data, &packet->size, data, size,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      data += used;
      size -= used;
      if (packet->size > 0 && avcodec_send_packet(context, packet) == 0) drain();
    }
    av_parser_parse2(parser, context, &packet->data, &packet->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (packet->size > 0 && avcodec_send_packet(context, packet) == 0) drain();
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

// Times ours and libavcodec on stream; the kernels of records first..last
// must exist.
void RunVersusLibavcodec(benchmark::State& state, const std::vector<uint8_t>& stream, int32_t first,
                         int32_t last) {
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  for (int32_t record = first; record <= last; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) {
      state.SkipWithError("no single-pass kernel for the stream's slices");
      return;
    }
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  int64_t oursFrames = 0, referenceFrames = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    oursFrames += int64_t(DecodeWithSoftwareBlitter(stream.data(), stream.size(), 1, false).frames.size());
    const Clock::time_point middle = Clock::now();
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    referenceFrames += DecodeWithLibavcodec(stream);
#endif
    const Clock::time_point end = Clock::now();
    oursTime += middle - start;
    referenceTime += end - middle;
  }
  const double ours = std::chrono::duration<double>(oursTime).count();
  const double reference = std::chrono::duration<double>(referenceTime).count();
  const double decoded = double(state.iterations()) * kFrames;
  state.counters["ours_fps"] = ours > 0 ? decoded / ours : 0.0;
  state.counters["libavcodec_fps"] = reference > 0 ? decoded / reference : 0.0;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
  if (referenceFrames != oursFrames) state.SetLabel("frame counts differ");
}

void BM_SingleDecode720pBaselineVsLibavcodec(benchmark::State& state) {
  RunVersusLibavcodec(state, BaselineStream(), 0, 1);
}
BENCHMARK(BM_SingleDecode720pBaselineVsLibavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SingleDecode1080pHighCabacBVsLibavcodec(benchmark::State& state) {
  RunVersusLibavcodec(state, HighCabacStream(), 4, 7);
}
BENCHMARK(BM_SingleDecode1080pHighCabacBVsLibavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
