// One channel phase vocoder of the service's description (2048, 32) stretching a
// second of a 48 kHz test signal: at speed 1 (the part-time vocoder's own
// pace), 1.05 and 2 (the delay governor's catch-up). Frames processed per
// second are the items counter.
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

}  // namespace
