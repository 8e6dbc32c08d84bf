// The amplitude meters (records 292-297): per lane the peak magnitude, the
// sum of squares and the clipped samples of a whole number of meter
// windows, folded into channels once per window (counts) and once per call
// (peaks and sums). The aligned and the any-alignment records are one loop:
// the loads take any alignment.
//
// With 3, 5, 6 or 7 channels a step covers fewer samples than the 8 it
// reads; the last step of a call reads only the samples it measures, so
// nothing after the last window is touched.
#include <cstddef>
#include <cstring>

#include "audio/kernels/sound_loop_vectors.h"

namespace USOUNDLOOPS::KERNEL_NS {
namespace {

constexpr float kMeterClipLevel = 0.99999994f;  // 1 - 2^-24: 1.0 and more clip
constexpr float kMeterInt16Scale = 9.3132302e-10f;  // 2^-30 x (1 + 2^-21)

// The samples a step measures: 6 for 3 channels, one frame for 5 to 7.
int32_t MeterStepSamples(int32_t channels) {
  if (channels == 3) return 6;
  return channels >= 5 && channels <= 7 ? channels : 8;
}

// The lanes of a per-lane array folded into channels: lanes that serve one
// channel are combined by op, in a fixed pairwise order.
template <class T, class Op>
void FoldMeterLanes(const T* lanes, int32_t channels, T* out, Op op) {
  if (channels == 1) {
    const T h0 = op(lanes[0], lanes[4]), h1 = op(lanes[1], lanes[5]);
    const T h2 = op(lanes[2], lanes[6]), h3 = op(lanes[3], lanes[7]);
    out[0] = op(op(h0, h2), op(h1, h3));
  } else if (channels == 2) {
    out[0] = op(op(lanes[0], lanes[4]), op(lanes[2], lanes[6]));
    out[1] = op(op(lanes[1], lanes[5]), op(lanes[3], lanes[7]));
  } else if (channels == 3) {
    for (int32_t i = 0; i < 3; ++i) out[i] = op(lanes[i], lanes[i + 3]);
  } else if (channels == 4) {
    for (int32_t i = 0; i < 4; ++i) out[i] = op(lanes[i], lanes[i + 4]);
  } else {
    for (int32_t i = 0; i < channels; ++i) out[i] = lanes[i];
  }
}

// Per-window clip counts folded into the call's totals (16-bit, wrapping).
void FoldMeterWindow(const int16_t* counts, AmplitudeMeterPars* p) {
  int16_t folded[8];
  FoldMeterLanes(counts, p->channels, folded,
                 [](int16_t a, int16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a + b)); });
  for (int32_t c = 0; c < p->channels; ++c) {
    p->clipTotal[c] = static_cast<int16_t>(static_cast<uint16_t>(p->clipTotal[c] + folded[c]));
    if (folded[c] > p->largestWindowCount[c]) p->largestWindowCount[c] = folded[c];
  }
}

// The 8 samples of a step at p; the last step of the call reads only the
// ones it measures.
template <int SampleBytes>
const uint8_t* MeterStepBytes(const uint8_t* p, bool last, int32_t measured, uint8_t* copy) {
  if (!last || measured == 8) return p;
  std::memset(copy, 0, 8 * SampleBytes);
  std::memcpy(copy, p, size_t(measured) * SampleBytes);
  return copy;
}

void MeterFloat32(void* raw) {
  AmplitudeMeterPars* p = static_cast<AmplitudeMeterPars*>(raw);
  if (p->channels < 1 || p->channels > 8) return;
  const int32_t measured = MeterStepSamples(p->channels);
  std::memset(p, 0, offsetof(AmplitudeMeterPars, source));
  const uint8_t* at = static_cast<const uint8_t*>(p->source);
  const int32_t windows = p->windows > 0 && p->stepsPerWindow > 0 ? p->windows : 0;
  const __m128 zero = _mm_setzero_ps();
  const __m128 clip = _mm_set1_ps(kMeterClipLevel);
  __m128 peak[2] = {zero, zero}, sum[2] = {zero, zero};
  alignas(16) uint8_t copy[32];
  for (int32_t w = 0; w < windows; ++w) {
    __m128i count[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    const uint8_t* step = at;
    for (int32_t s = 0; s < p->stepsPerWindow; ++s, step += p->stride) {
      const bool last = w + 1 == windows && s + 1 == p->stepsPerWindow;
      const float* x = reinterpret_cast<const float*>(MeterStepBytes<4>(step, last, measured, copy));
      for (int h = 0; h < 2; ++h) {
        const __m128 v = _mm_loadu_ps(x + 4 * h);
        const __m128 m = _mm_max_ps(v, _mm_sub_ps(zero, v));
        peak[h] = _mm_max_ps(peak[h], m);
        sum[h] = _mm_add_ps(sum[h], _mm_mul_ps(m, m));
        count[h] = _mm_sub_epi32(count[h], _mm_castps_si128(_mm_cmpgt_ps(m, clip)));
      }
    }
    alignas(16) int32_t wide[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(wide), count[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(wide + 4), count[1]);
    int16_t counts[8];
    for (int i = 0; i < 8; ++i) counts[i] = static_cast<int16_t>(static_cast<uint16_t>(wide[i]));
    FoldMeterWindow(counts, p);
    at += int64_t{p->stepsPerWindow} * p->stride;
  }
  alignas(16) float lanes[8];
  _mm_store_ps(lanes, peak[0]);
  _mm_store_ps(lanes + 4, peak[1]);
  FoldMeterLanes(lanes, p->channels, p->peak, [](float a, float b) { return a > b ? a : b; });
  _mm_store_ps(lanes, sum[0]);
  _mm_store_ps(lanes + 4, sum[1]);
  FoldMeterLanes(lanes, p->channels, p->sumOfSquares, [](float a, float b) { return a + b; });
  p->end = at;
}

template <bool Swap>
void MeterInt16(void* raw) {
  AmplitudeMeterPars* p = static_cast<AmplitudeMeterPars*>(raw);
  if (p->channels < 1 || p->channels > 8) return;
  const int32_t measured = MeterStepSamples(p->channels);
  std::memset(p, 0, offsetof(AmplitudeMeterPars, source));
  const uint8_t* at = static_cast<const uint8_t*>(p->source);
  const int32_t windows = p->windows > 0 && p->stepsPerWindow > 0 ? p->windows : 0;
  __m128i lowest = _mm_setzero_si128(), highest = _mm_setzero_si128();
  __m128 sum[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  const __m128i bottom = _mm_set1_epi16(-32768), top = _mm_set1_epi16(32767);
  alignas(16) uint8_t copy[16];
  for (int32_t w = 0; w < windows; ++w) {
    __m128i count = _mm_setzero_si128();
    const uint8_t* step = at;
    for (int32_t s = 0; s < p->stepsPerWindow; ++s, step += p->stride) {
      const bool last = w + 1 == windows && s + 1 == p->stepsPerWindow;
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(MeterStepBytes<2>(step, last, measured, copy)));
      if (Swap) v = SwapSampleBytes(v);
      lowest = _mm_min_epi16(lowest, v);
      highest = _mm_max_epi16(highest, v);
      const __m128 f0 = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v));
      const __m128 f1 = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v)));
      sum[0] = _mm_add_ps(sum[0], _mm_mul_ps(f0, f0));
      sum[1] = _mm_add_ps(sum[1], _mm_mul_ps(f1, f1));
      count = _mm_sub_epi16(count, _mm_or_si128(_mm_cmpeq_epi16(v, bottom), _mm_cmpeq_epi16(v, top)));
    }
    alignas(16) int16_t counts[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), count);
    FoldMeterWindow(counts, p);
    at += int64_t{p->stepsPerWindow} * p->stride;
  }
  alignas(16) int16_t low[8], high[8], lowFolded[8], highFolded[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(low), lowest);
  _mm_store_si128(reinterpret_cast<__m128i*>(high), highest);
  FoldMeterLanes(low, p->channels, lowFolded, [](int16_t a, int16_t b) { return a < b ? a : b; });
  FoldMeterLanes(high, p->channels, highFolded, [](int16_t a, int16_t b) { return a > b ? a : b; });
  alignas(16) float lanes[8];
  float sums[8];
  _mm_store_ps(lanes, sum[0]);
  _mm_store_ps(lanes + 4, sum[1]);
  FoldMeterLanes(lanes, p->channels, sums, [](float a, float b) { return a + b; });
  for (int32_t c = 0; c < p->channels; ++c) {
    const double fromLow = lowFolded[c] * -(1.0 / 32768.0);
    const double fromHigh = highFolded[c] * (1.0 / 32767.0);
    p->peak[c] = static_cast<float>(fromLow > fromHigh ? fromLow : fromHigh);
    p->sumOfSquares[c] = sums[c] * kMeterInt16Scale;
  }
  p->end = at;
}

}  // namespace

// Records 292-297.
constinit const std::array<SoundLoopKernel, kMeterRecordCount> kMeterRecords = {
    MeterFloat32, MeterFloat32, MeterInt16<false>, MeterInt16<true>, MeterInt16<false>, MeterInt16<true>};

}  // namespace USOUNDLOOPS::KERNEL_NS
