#pragma once
// What the decoder benchmarks share: the streams libx264 makes when a
// benchmark first asks for them (60 pictures of 720p Baseline, CAVLC I and
// P, and of 1080p High, CABAC with B pictures, in one slice a picture and
// in four), libavcodec's H.264 decoder run over a raw stream, the anchor
// every ratio is taken against, and a scope that makes the kernel
// dispatch pick one build.
#include <cstdint>
#include <string>
#include <vector>

#include "h264/testing/decoded_frames.h"
#include "h264/testing/x264_streams.h"

#if TARNIX_BENCH_HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

inline constexpr int32_t kBenchStreamFrames = 60;

// For its scope every kernel dispatch sees the processor the build needs:
// for the SSE build the feature word loses AVX and AVX2, as on a processor
// without them, and the dispatch picks build 3 for every unit. The live word
// comes back at the end.
class CKernelBuildScope {
 public:
  explicit CKernelBuildScope(int32_t build) {
    CCPUFeatureWord forced = CCPUFeatureWord::ReadLive();
    if (build == kBuildSse) forced.word &= ~KernelBuildFeatures(kBuildAvx2);
    CCPUFeatureWord::OverrideForTesting(forced);
  }
  ~CKernelBuildScope() { CCPUFeatureWord::ResetForTesting(); }
  CKernelBuildScope(const CKernelBuildScope&) = delete;
  CKernelBuildScope& operator=(const CKernelBuildScope&) = delete;
};

inline std::vector<uint8_t> MakeBenchStream(const char* name, const char* params, const char* size,
                                            const char* options) {
  CX264StreamFolder folder;
  const std::string file = folder.Make(name, params, size, kBenchStreamFrames, "", options);
  return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
}

// 1080i (1920 x 1088 coded, cropped) in macroblock pairs, woven from two
// moments so that field and frame pairs mix; params add to x264's.
inline std::vector<uint8_t> MakeMbaff1080iStream(const std::string& name, const std::string& params) {
  CX264StreamFolder folder;
  const std::string file = folder.Make(name, "interlaced=1:keyint=30" + params, "1920x1080", kBenchStreamFrames,
                                       ",tinterlace=mode=interleave_top", "-profile:v main -preset fast");
  return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
}

inline const std::vector<uint8_t>& Baseline720pStream() {
  static const std::vector<uint8_t> stream =
      MakeBenchStream("baseline_720p", "keyint=30", "1280x720", "-profile:v baseline -preset fast");
  return stream;
}

inline const std::vector<uint8_t>& High1080pStream() {
  static const std::vector<uint8_t> stream =
      MakeBenchStream("high_1080p", "keyint=30:bframes=3", "1920x1080", "-profile:v high -preset fast");
  return stream;
}

// 1080p High without B pictures, as the service's clip is made (CABAC,
// weighted P slices, 8x8 transforms, most P macroblocks skipped).
inline const std::vector<uint8_t>& High1080pPStream() {
  static const std::vector<uint8_t> stream =
      MakeBenchStream("high_1080p_p", "keyint=30:bframes=0", "1920x1080", "-profile:v high");
  return stream;
}

// The 1080p High stream with four slices a picture: slices of one picture
// decode side by side.
inline const std::vector<uint8_t>& High1080pSlicesStream() {
  static const std::vector<uint8_t> stream =
      MakeBenchStream("high_1080p_slices", "keyint=30:bframes=3:slices=4", "1920x1080", "-profile:v high -preset fast");
  return stream;
}

// The 1080i stream with B pictures; options adds x264 parameters.
inline std::vector<uint8_t> MakeMbaff1080iBStream(const std::string& name, const std::string& options) {
  return MakeMbaff1080iStream(name, ":bframes=3" + options);
}

#if TARNIX_BENCH_HAVE_LIBAVCODEC
// Frames libavcodec decodes from the raw stream on threads threads of
// threadType (1: no threads; frame threads unless slice threads are asked
// for).
inline int32_t DecodeWithLibavcodec(const std::vector<uint8_t>& stream, int32_t threads,
                                    int threadType = FF_THREAD_FRAME) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  context->thread_count = threads;
  if (threads > 1) context->thread_type = threadType;
  int32_t frames = 0;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    std::vector<uint8_t> padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = padded.data();
    int size = int(stream.size());
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) == 0) ++frames;
    };
    auto send = [&] {
      if (packet->size > 0 && avcodec_send_packet(context, packet) == 0) drain();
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
