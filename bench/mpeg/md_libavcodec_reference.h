#pragma once
// What the MPEG video benchmarks share: the stream ffmpeg's encoder makes
// when a benchmark starts, and libavcodec's MPEG-1/2 video decoders as the
// reference: the stream cut into one packet per picture (outside the
// timing) and decoded on one thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// The bytes ffmpeg writes for arguments (input and encoder options, the
// output file added at the end); empty when it fails.
inline std::vector<uint8_t> MDEncodeBenchStream(const std::string& arguments, const char* name) {
  const std::string path = "/tmp/tarnix_" + std::string(name) + "_" + std::to_string(getpid());
  const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " " + path;
  std::vector<uint8_t> bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(path.c_str());
  return bytes;
}

// The 1080i MPEG-2 stream of the decoder benchmarks: 1920 x 1080,
// interlaced with field DCT and field prediction, I/P/B groups of 12.
constexpr int32_t kMD1080iBenchPictures = 24;
inline const std::vector<uint8_t>& MD1080iBenchStream() {
  static const std::vector<uint8_t> stream = MDEncodeBenchStream(
      "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(kMD1080iBenchPictures) +
          " -pix_fmt yuv420p -c:v mpeg2video -threads 1 -flags +ildct+ilme -g 12 -bf 2 -b:v 15M -maxrate 15M "
          "-bufsize 9M -f mpeg2video",
      "md_1080i_bench.m2v");
  return stream;
}

// The rates of both decoders over the whole run and ours against
// libavcodec's time; a label when the two decoded different picture counts.
inline void MDReportVsLibavcodec(benchmark::State& state, std::chrono::duration<double> oursTime,
                                 std::chrono::duration<double> referenceTime, int64_t picturesPerRound,
                                 int64_t oursPictures, int64_t referencePictures) {
  const double ours = oursTime.count();
  const double reference = referenceTime.count();
  const double pictures = double(state.iterations()) * double(picturesPerRound);
  state.counters["ours_pictures_per_s"] = ours > 0 ? pictures / ours : 0.0;
  state.counters["libavcodec_pictures_per_s"] = reference > 0 ? pictures / reference : 0.0;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
  if (referencePictures != oursPictures) state.SetLabel("picture counts differ");
}

#if TARNIX_BENCH_HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}

// The stream cut before each picture start code that follows a slice: the
// headers go with the picture after them.
inline std::vector<std::pair<size_t, size_t>> MDCutPictures(const std::vector<uint8_t>& s) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t begin = 0;
  bool slices = false;
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    if (code >= 0x01 && code <= 0xAF) slices = true;
    if ((code == 0x00 || code == 0xB3 || code == 0xB8) && slices) {
      out.emplace_back(begin, i - begin);
      begin = i;
      slices = false;
    }
  }
  out.emplace_back(begin, s.size() - begin);
  return out;
}

inline int32_t MDDecodeLibavcodec(const char* decoder, const std::vector<uint8_t>& padded, const std::vector<std::pair<size_t, size_t>>& cuts) {
  const AVCodec* codec = avcodec_find_decoder_by_name(decoder);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int32_t pictures = 0;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    for (const auto& [offset, length] : cuts) {
      packet->data = const_cast<uint8_t*>(padded.data() + offset);
      packet->size = int(length);
      if (avcodec_send_packet(context, packet) != 0) continue;
      while (avcodec_receive_frame(context, frame) == 0) ++pictures;
    }
    avcodec_send_packet(context, nullptr);
    while (avcodec_receive_frame(context, frame) == 0) ++pictures;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return pictures;
}
#endif
