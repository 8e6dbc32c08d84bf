// The live sound gap filler at speed 1, the way the service's playbacks run
// it: 16-bit stereo at 48 kHz arriving as tagged buffers of 160 frames,
// each presented over its own length, read back in reads of 160 frames.
// Every buffer is one segment through the filler's read-back chain (pipe,
// cache, the part-time vocoder's mixer and the conversions around it).
// Frames delivered per second are the items counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/sockets/sound_pull_filler_socket.h"
#include "audio/testing/sound_buffer_fakes.h"
#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_pts.h"

namespace {

const CSoundTraits kTraits(2, 2, 48000);
constexpr int64_t kFrames = 160;
constexpr int64_t kBuffers = 600;  // two seconds

std::vector<CSoundBufferPtr> TaggedBuffers() {
  std::vector<CSoundBufferPtr> buffers;
  std::vector<int16_t> samples(static_cast<size_t>(kFrames * 2));
  for (int64_t b = 0; b < kBuffers; ++b) {
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(((b * kFrames * 2 + static_cast<int64_t>(i)) * 37) % 20000 - 10000);
    }
    CSidebandList tags;
    tags.Insert(CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(b * kFrames, 0, 0, -1, -1, 1000, nullptr)), 0);
    buffers.emplace_back(new CSoundBuffer(
        kTraits, kFrames, CFramePointer(SoundDataTraits(kTraits), reinterpret_cast<uint8_t*>(samples.data())), 0,
        &tags));
  }
  return buffers;
}

void BM_SoundFillerSpeedOne(benchmark::State& state) {
  const std::vector<CSoundBufferPtr> buffers = TaggedBuffers();
  std::vector<int16_t> out(static_cast<size_t>(kFrames * 2));
  const CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const CCountedPtr<CBitstreamTagManager> manager(new CBitstreamPTSTagManager(nullptr, 48000));
    const CCountedPtr<sound_test::CSoundBufferSource> source(new sound_test::CSoundBufferSource(buffers));
    const CSoundPullFillerSocketPtr filler(new CSoundPullFillerSocket(
        source, kTraits, manager, logger, nullptr, CTimeValue(int64_t{1}), 0, "bench", 0.0, false, {2048, 32},
        4096, -0.1));
    state.ResumeTiming();
    for (int64_t b = 0; b < kBuffers; ++b) {
      CSidebandList tags;
      CDataSocketRequest r(CFramePointer(SoundDataTraits(kTraits), reinterpret_cast<uint8_t*>(out.data())), kFrames,
                           kSeqPosition, &tags, CSocketDeadline::Forever(), nullptr, 0);
      const int64_t got = static_cast<CSoundPullSocket&>(*filler).Read(r);
      if (got != kFrames) {
        state.SkipWithError("short read");
        return;
      }
      frames += got;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_SoundFillerSpeedOne)->Unit(benchmark::kMillisecond);

}  // namespace
