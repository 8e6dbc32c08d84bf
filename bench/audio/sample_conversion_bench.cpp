// Sample converters against a plain scalar loop (or memcpy for the pairs
// that only move bytes), timed in the same loop on the same 8192 samples;
// the counter "ratio" is ours / reference (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/sample_funnel_factory.h"
#include "audio/sound_sample_type.h"

namespace {

// Runs a converter from MakeSampleFunnel and a hand-written reference loop back to back on the
// same input, sums the time of each and reports the quotient. RunFunnelRatio does all the work: it
// makes the funnel, fills the source buffer for the source type and times both sides into separate
// outputs. Each BM_ function only picks two sample types and the reference that reads and writes
// samples of the same widths.
constexpr int32_t kFunnelBenchSamples = 8192;

using FunnelReferenceLoop = void (*)(void* out, const void* in, int32_t count);

void ShortToFloatLoop(void* out, const void* in, int32_t count) {
  const auto* s = static_cast<const int16_t*>(in);
  auto* d = static_cast<float*>(out);
  for (int32_t i = 0; i < count; ++i) d[i] = static_cast<float>(s[i] / 32768.0);
}

void SwappedShortToFloatLoop(void* out, const void* in, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(in);
  auto* d = static_cast<float*>(out);
  // The first byte of each pair is the high one. The cast to int16_t gives the sign: bytes 0x80
  // 0x00 make 0x8000, which becomes -32768 and then -1.0; without the cast it would come out as
  // +1.0.
  for (int32_t i = 0; i < count; ++i)
    d[i] = static_cast<float>(static_cast<int16_t>(s[2 * i] << 8 | s[2 * i + 1]) / 32768.0);
}

void FloatToShortLoop(void* out, const void* in, int32_t count) {
  const auto* s = static_cast<const float*>(in);
  auto* d = static_cast<int16_t*>(out);
  for (int32_t i = 0; i < count; ++i) {
    // NaN becomes 0 first, since std::clamp would let it through and casting it to an integer is
    // undefined. The clamp comes before the cast for the same reason: 1.0 scales to 32768, one
    // above the int16_t range, and ends as 32767.
    const double x = std::isnan(s[i]) ? 0.0 : s[i] * 32768.0;
    d[i] = static_cast<int16_t>(std::nearbyint(std::clamp(x, -32768.0, 32767.0)));
  }
}

void Packed24ToFloatLoop(void* out, const void* in, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(in);
  auto* d = static_cast<float*>(out);
  for (int32_t i = 0; i < count; ++i) {
    // The three bytes, lowest first, go into the top 24 bits so that the shift back down by 8
    // copies the sign. Bytes 00 00 80 make 0x80000000, then -8388608, then -1.0.
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s[3 * i]) << 8 |
                                           static_cast<uint32_t>(s[3 * i + 1]) << 16 |
                                           static_cast<uint32_t>(s[3 * i + 2]) << 24) >> 8;
    d[i] = static_cast<float>(v / 8388608.0);
  }
}

void CopyShorts(void* out, const void* in, int32_t count) { std::memcpy(out, in, size_t(count) * 2); }
void CopyFloats(void* out, const void* in, int32_t count) { std::memcpy(out, in, size_t(count) * 4); }

// A buffer at a fixed offset from a page boundary: the source sits half a
// page away from both destinations, so neither side pays for loads that
// alias a store 4 KiB apart (which makes memcpy ten times slower).
struct CFunnelBenchBuffer {
  CFunnelBenchBuffer(size_t size, size_t pageOffset) : storage(size + 8192) {
    // The outer modulo keeps an address already on a page boundary from skipping a whole page. An
    // address 16 bytes past one skips 4080. The skip is at most 4095, so the 8192 spare bytes
    // leave room for a page offset of 2048.
    const auto address = reinterpret_cast<uintptr_t>(storage.data());
    data = storage.data() + ((4096 - address % 4096) % 4096) + pageOffset;
  }
  std::vector<uint8_t> storage;
  uint8_t* data;
};

void RunFunnelRatio(benchmark::State& state, CSoundSampleType source, CSoundSampleType destination,
              FunnelReferenceLoop reference) {
  std::unique_ptr<CSampleFunnel> funnel(MakeSampleFunnel(source, destination, 2));
  const size_t inSize = size_t(kFunnelBenchSamples) * GetBytesPerSample(source);
  const size_t outSize = size_t(kFunnelBenchSamples) * GetBytesPerSample(destination);
  CFunnelBenchBuffer in(inSize, 2048), ours(outSize, 0), theirs(outSize, 0);
  std::mt19937 rng(49);
  // Random bytes read as floats would include NaNs, infinities and denormals, so float sources
  // draw real levels instead. For integer samples every bit pattern is a valid value. The fixed
  // seed repeats the same input on each run.
  if (GetBytesPerSample(source) == 4 && IsFloatingPoint(source)) {
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    for (size_t i = 0; i < inSize; i += 4) {
      const float f = level(rng);
      std::memcpy(in.data + i, &f, 4);
    }
  } else {
    for (size_t i = 0; i < inSize; ++i) in.data[i] = static_cast<uint8_t>(rng());
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    funnel->Convert(ours.data, in.data, kFunnelBenchSamples);
    benchmark::DoNotOptimize(ours.data);
    // This one reading ends the funnel's span and starts the reference's.
    const auto t1 = Clock::now();
    reference(theirs.data, in.data, kFunnelBenchSamples);
    benchmark::DoNotOptimize(theirs.data);
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
  }
  // A quotient of the summed times, not a mean of quotients per iteration: 30 ms against 40 ms
  // gives 0.75.
  state.counters["ratio"] =
      referenceTime.count() > 0 ? static_cast<double>(oursTime.count()) / referenceTime.count() : 0.0;
  // The library divides this count by the time of the whole iteration, which holds both
  // conversions, so only "ratio" speaks for the funnel alone.
  state.SetItemsProcessed(state.iterations() * kFunnelBenchSamples);
}

void BM_ShortToFloat(benchmark::State& state) { RunFunnelRatio(state, 2, 6, ShortToFloatLoop); }
void BM_FloatToShort(benchmark::State& state) { RunFunnelRatio(state, 6, 2, FloatToShortLoop); }
void BM_SwappedShortToFloat(benchmark::State& state) { RunFunnelRatio(state, 14, 6, SwappedShortToFloatLoop); }
void BM_Packed24ToFloat(benchmark::State& state) { RunFunnelRatio(state, 3, 6, Packed24ToFloatLoop); }
// The reference moves the same number of bytes without swapping them.
void BM_ShortToSwappedVsMemcpy(benchmark::State& state) { RunFunnelRatio(state, 2, 14, CopyShorts); }
void BM_FloatToFloatVsMemcpy(benchmark::State& state) { RunFunnelRatio(state, 6, 6, CopyFloats); }

BENCHMARK(BM_ShortToFloat);
BENCHMARK(BM_FloatToShort);
BENCHMARK(BM_SwappedShortToFloat);
BENCHMARK(BM_Packed24ToFloat);
BENCHMARK(BM_ShortToSwappedVsMemcpy);
BENCHMARK(BM_FloatToFloatVsMemcpy);

}  // namespace
