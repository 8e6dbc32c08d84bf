// One channel phase vocoder of the service's description (2048, 32) stretching a
// second of a 48 kHz test signal: at speed 1 (the part-time vocoder's own
// pace), 1.05 and 2 (the delay governor's catch-up). Samples processed per
// second are the items counter; the stereo row counts frames.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/phase_vocoder.h"

namespace {

constexpr int32_t kRate = 48000;

std::vector<float> TestSignal() {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> signal(kRate);
  for (int32_t i = 0; i < kRate; ++i) {
    const double t = double(i) / kRate;
    signal[size_t(i)] = float(0.4 * std::sin(2 * 3.14159265358979 * 440.0 * t) +
                              0.2 * std::sin(2 * 3.14159265358979 * 1234.5 * t)) +
                        noise(rng);
  }
  return signal;
}

void BM_ChannelPhaseVocoder(benchmark::State& state) {
  const double speed = double(state.range(0)) / 100.0;
  const std::vector<float> in = TestSignal();
  std::vector<float> out(size_t(2 * kRate / speed) + 4096);
  CCountedPtr<CChannelPhaseVocoder> vocoder(new CChannelPhaseVocoder({2048, 32}, true));
  int64_t written = 0;
  uint32_t digest = 0;
  for (auto _ : state) {
    const int32_t n = vocoder->Process(out.data(), 1, 1.0, speed, kRate, in.data(), 1);
    written += n;
    // A digest of the samples' bits, so that two builds can be checked for the same output.
    for (int32_t i = 0; i < n; ++i) digest = digest * 31u + std::bit_cast<uint32_t>(out[size_t(i)]);
  }
  state.SetItemsProcessed(state.iterations() * kRate);
  state.counters["written"] = benchmark::Counter(double(written), benchmark::Counter::kAvgIterations);
  state.counters["digest"] = double(digest & 0xFFFFFFu);
}
BENCHMARK(BM_ChannelPhaseVocoder)->ArgName("speed_x100")->Arg(100)->Arg(105)->Arg(200)->Iterations(4)->Unit(benchmark::kMillisecond);

// The service's catch-up as its sound playback runs it: a second of
// interleaved stereo 48 kHz through one vocoder per channel at speed 2.
// Items are frames (one per hop of each channel), so the time per item is
// the cost of one channel's frame.
void BM_StereoPhaseVocoderFrames(benchmark::State& state) {
  constexpr double kSpeed = 2.0;
  const std::vector<float> mono = TestSignal();
  std::vector<float> in(2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    in[2 * i] = mono[i];
    in[2 * i + 1] = 0.5f * mono[(i + 977) % mono.size()];
  }
  std::vector<float> out(size_t(2 * (2 * kRate / kSpeed + 4096)));
  CCountedPtr<CChannelPhaseVocoder> left(new CChannelPhaseVocoder({2048, 32}, true));
  CCountedPtr<CChannelPhaseVocoder> right(new CChannelPhaseVocoder({2048, 32}, true));
  const int32_t hop = left->Hop();
  int64_t frames = 0;
  uint32_t digest = 0;
  for (auto _ : state) {
    const int32_t l = left->Process(out.data(), 2, 1.0, kSpeed, kRate, in.data(), 2);
    const int32_t r = right->Process(out.data() + 1, 2, 1.0, kSpeed, kRate, in.data() + 1, 2);
    frames += 2 * (kRate / hop);
    for (int32_t i = 0; i < 2 * (l < r ? l : r); ++i) digest = digest * 31u + std::bit_cast<uint32_t>(out[size_t(i)]);
  }
  state.SetItemsProcessed(frames);
  state.counters["digest"] = double(digest & 0xFFFFFFu);
}
BENCHMARK(BM_StereoPhaseVocoderFrames)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
