// The MPEG audio decoder (frame search, header parsing, Layer II kernel into
// float32) against libavcodec's float Layer II decoder on the same stream:
// ten seconds of 48 kHz joint stereo at 256 kbit/s that ffmpeg's libtwolame
// encoder makes when the benchmark starts. libavcodec gets whole frames as
// packets (cut by our header parser beforehand, outside the timing), so its
// time has no frame search in it. Each iteration decodes the whole stream
// with both; "ratio" = our time / libavcodec's time (below 1: ours is
// faster). One run per kernel build (build:2 AVX2, build:3 SSE) where the
// processor runs it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "codec/bit_source_managers.h"
#include "mpeg/mad_frame_header.h"
#include "mpeg/mad_processor.h"

#if TARNIX_BENCH_HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace {

const std::vector<uint8_t>& BenchStream() {
  static const std::vector<uint8_t> stream = [] {
    const std::string path = "/tmp/tarnix_mad_bench_" + std::to_string(getpid()) + ".mp2";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(200+2000*t)*t)|"
        "0.3*sin(2*PI*1234*t)+0.1*sin(2*PI*7000*t):s=48000:d=10' -c:a libtwolame -b:a 256k -mode joint_stereo "
        "-f mp2 " + path;
    std::vector<uint8_t> bytes;
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    return bytes;
  }();
  return stream;
}

class CCountingBuffer : public XDAudioBuffer {
 public:
  explicit CCountingBuffer(std::vector<float>* memory) : mMemory(memory) {}
  void GetBufferInfo(XDAudioBufferInfo* info) override {
    info->data = mMemory->data();
    info->bytes = int32_t(mMemory->size() * sizeof(float));
  }
  std::vector<float>* mMemory;
};

// Hands out one reused buffer, counts what comes back.
class CCountingEmitter : public XDAudioEmitter {
 public:
  CCountingEmitter() : mMemory(2 * 1152), mBuffer(new CCountingBuffer(&mMemory)) {}
  void AllocateAudioBuffer(XDAudioBufferPtr* out, const CSoundTraits&, int32_t, int32_t) override { *out = mBuffer; }
  void EmitAudioBuffer(const XDAudioBufferPtr&, const CSoundTraits&, int32_t frames,
                       const CCountedPtr<CBitstreamTag>&) override {
    samples += frames;
  }
  std::vector<float> mMemory;
  XDAudioBufferPtr mBuffer;
  int64_t samples = 0;
};

int64_t DecodeOurs(const std::vector<uint8_t>& padded, int32_t length) {
  CCountedPtr<CBitSourceInlineManager> manager(new CBitSourceInlineManager(padded.data(), length, nullptr));
  CCountedPtr<CCountingEmitter> emitter(new CCountingEmitter);
  const int32_t type = 6;
  CCountedPtr<MADProcessor> decoder(new MADProcessor(CBitSourceManagerPtr(manager), XDAudioEmitterPtr(emitter), 0, type));
  decoder->Pump();
  return emitter->samples;
}

// The frames' offsets and lengths by our header parser.
std::vector<std::pair<size_t, int32_t>> CutFrames(const std::vector<uint8_t>& s) {
  std::vector<std::pair<size_t, int32_t>> frames;
  size_t at = 0;
  while (at + 4 <= s.size()) {
    MADFrameHeader h;
    const uint32_t word = uint32_t(s[at]) << 24 | uint32_t(s[at + 1]) << 16 | uint32_t(s[at + 2]) << 8 | s[at + 3];
    if (!ParseMADHeader(word, &h) || at + size_t(h.frameLength) > s.size()) break;
    frames.emplace_back(at, h.frameLength);
    at += size_t(h.frameLength);
  }
  return frames;
}

#if TARNIX_BENCH_HAVE_LIBAVCODEC
int64_t DecodeLibavcodec(const std::vector<uint8_t>& padded, const std::vector<std::pair<size_t, int32_t>>& frames) {
  const AVCodec* codec = avcodec_find_decoder_by_name("mp2float");
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t samples = 0;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    for (const auto& [offset, length] : frames) {
      packet->data = const_cast<uint8_t*>(padded.data() + offset);
      packet->size = length;
      if (avcodec_send_packet(context, packet) != 0) continue;
      while (avcodec_receive_frame(context, frame) == 0) samples += frame->nb_samples;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return samples;
}
#endif

void BM_MadLayer2VsLibavcodec(benchmark::State& state) {
  const std::vector<uint8_t>& stream = BenchStream();
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const int32_t build = int32_t(state.range(0));
  if ((RunnableKernelBuilds() & (1u << build)) == 0) {
    state.SkipWithError("the kernel build cannot run on this processor");
    return;
  }
  CKernelUnitPreference& unit = Layer2Preference();
  const int32_t kept = unit.preferred;
  unit.preferred = build;
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + 64, 0);
  const std::vector<std::pair<size_t, int32_t>> frames = CutFrames(stream);
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  int64_t oursSamples = 0, referenceSamples = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    oursSamples += DecodeOurs(padded, int32_t(stream.size()));
    const Clock::time_point middle = Clock::now();
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    referenceSamples += DecodeLibavcodec(padded, frames);
#endif
    const Clock::time_point end = Clock::now();
    oursTime += middle - start;
    referenceTime += end - middle;
  }
  unit.preferred = kept;
  const double ours = std::chrono::duration<double>(oursTime).count();
  const double reference = std::chrono::duration<double>(referenceTime).count();
  const double seconds = double(state.iterations()) * 10.0;
  state.counters["ours_x_realtime"] = ours > 0 ? seconds / ours : 0.0;
  state.counters["libavcodec_x_realtime"] = reference > 0 ? seconds / reference : 0.0;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
  if (referenceSamples != oursSamples) state.SetLabel("sample counts differ");
}
BENCHMARK(BM_MadLayer2VsLibavcodec)->ArgName("build")->Arg(kBuildAvx2)->Arg(kBuildSse)->Unit(benchmark::kMillisecond);

}  // namespace
