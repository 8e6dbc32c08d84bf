// The rate-converter loops (records 298-313): dot products of a run of
// samples with a run of coefficients, returned as partial sums, and
// polyphase runs, each output frame the dot product of the input with the
// coefficient row of the current filter phase. The double-precision records
// (306-313) need AVX2 and are stubs in build 3.
//
// A run that does not fill its last step is read only up to its end: the
// missing taps count as zero sample times zero coefficient.
#include <cstring>

#include "audio/kernels/sound_loop_vectors.h"

namespace USOUNDLOOPS::KERNEL_NS {
namespace {

constexpr float kRateInt16Scale = 1.0f / 32768.0f;

// Eight samples of a step as two four-lane vectors: float32 as they are,
// int16 converted exactly (scaled by 2^-15 when Scaled).
template <bool Int16, bool Scaled>
void LoadRateSamples(const uint8_t* p, __m128* lo, __m128* hi) {
  if constexpr (Int16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    *lo = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v));
    *hi = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v)));
    if constexpr (Scaled) {
      *lo = _mm_mul_ps(*lo, _mm_set1_ps(kRateInt16Scale));
      *hi = _mm_mul_ps(*hi, _mm_set1_ps(kRateInt16Scale));
    }
  } else {
    *lo = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    *hi = _mm_loadu_ps(reinterpret_cast<const float*>(p) + 4);
  }
}

// Single precision, eight lanes: mono takes 8 taps a step, stereo 4 frames
// (one coefficient for both samples of a frame). count taps from samples
// and coefficients; the last step is padded with zeros.
template <bool Stereo, bool Int16, bool Scaled>
void AccumulateSingle(const uint8_t* samples, const float* coefficients, int64_t count, __m128* lo, __m128* hi) {
  constexpr int64_t kTaps = Stereo ? 4 : 8;
  constexpr int64_t kSampleBytes = Int16 ? 2 : 4;
  constexpr int64_t kStepBytes = 8 * kSampleBytes;
  const int64_t whole = count / kTaps;
  auto step = [&](const uint8_t* s, const float* c) {
    __m128 x0, x1;
    LoadRateSamples<Int16, Scaled>(s, &x0, &x1);
    __m128 c0, c1;
    if constexpr (Stereo) {
      const __m128 k = _mm_loadu_ps(c);
      c0 = _mm_unpacklo_ps(k, k), c1 = _mm_unpackhi_ps(k, k);
    } else {
      c0 = _mm_loadu_ps(c), c1 = _mm_loadu_ps(c + 4);
    }
    *lo = _mm_add_ps(*lo, _mm_mul_ps(x0, c0));
    *hi = _mm_add_ps(*hi, _mm_mul_ps(x1, c1));
  };
  for (int64_t t = 0; t < whole; ++t) step(samples + t * kStepBytes, coefficients + t * kTaps);
  const int64_t rest = count - whole * kTaps;
  if (rest > 0) {
    alignas(16) uint8_t s[kStepBytes] = {};
    alignas(16) float c[kTaps] = {};
    std::memcpy(s, samples + whole * kStepBytes, size_t(rest * kStepBytes / kTaps));
    std::memcpy(c, coefficients + whole * kTaps, size_t(rest) * sizeof(float));
    step(s, c);
  }
}

template <bool Stereo, bool Int16>
void DotProductSingle(void* raw) {
  SoundDotProductPars* p = static_cast<SoundDotProductPars*>(raw);
  constexpr int32_t kTaps = Stereo ? 4 : 8;
  __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
  const int32_t count = p->count > 0 ? p->count : 0;
  AccumulateSingle<Stereo, Int16, false>(static_cast<const uint8_t*>(p->samples),
                                         static_cast<const float*>(p->coefficients), count, &lo, &hi);
  _mm_storeu_ps(static_cast<float*>(p->output), _mm_add_ps(lo, hi));
  p->countDone = static_cast<int32_t>((int64_t{count} + kTaps - 1) / kTaps * kTaps);
}

// The filter a polyphase record can run: false when the phase walk would
// not be defined (no phases, a negative step, a phase outside the rows).
bool UsablePolyphase(const SoundPolyphasePars* p) {
  const SoundPolyphaseFilter* f = p->filter;
  return f != nullptr && f->phases > 0 && f->phaseStep >= 0 && p->phase >= 0 && p->phase < f->phases &&
         p->output != nullptr && (f->taps <= 0 || (f->coefficients != nullptr && p->input != nullptr));
}

template <bool Stereo, bool Int16>
void PolyphaseSingle(void* raw) {
  SoundPolyphasePars* p = static_cast<SoundPolyphasePars*>(raw);
  if (p->outputs <= 0 || !UsablePolyphase(p)) {
    p->outputsDone = 0;
    return;
  }
  const SoundPolyphaseFilter& f = *p->filter;
  const int64_t frameBytes = (Int16 ? 2 : 4) * (Stereo ? 2 : 1);
  const float* table = static_cast<const float*>(f.coefficients);
  const uint8_t* in = static_cast<const uint8_t*>(p->input);
  float* out = p->output;
  int64_t phase = p->phase;
  for (int32_t o = 0; o < p->outputs; ++o) {
    __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
    if (f.taps > 0) AccumulateSingle<Stereo, Int16, true>(in, table + phase * f.taps, f.taps, &lo, &hi);
    const __m128 h = _mm_add_ps(lo, hi);                // lanes i + (i + 4)
    const __m128 q = _mm_add_ps(h, _mm_movehl_ps(h, h));  // then i + (i + 2)
    if constexpr (Stereo) {
      _mm_storel_pi(reinterpret_cast<__m64*>(out), q);
      out += 2;
    } else {
      *out++ = _mm_cvtss_f32(_mm_add_ss(q, _mm_shuffle_ps(q, q, 1)));
    }
    phase += f.phaseStep;
    in += phase / f.phases * frameBytes;
    phase %= f.phases;
  }
  p->outputsDone = p->outputs;
}

#if TARNIX_KERNEL_BUILD == 2
// Four samples (or two stereo frames) widened to double.
template <bool Int16, bool Scaled>
__m256d LoadRateDoubles(const uint8_t* p) {
  if constexpr (Int16) {
    __m128 f = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    if constexpr (Scaled) f = _mm_mul_ps(f, _mm_set1_ps(kRateInt16Scale));
    return _mm256_cvtps_pd(f);
  } else {
    return _mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float*>(p)));
  }
}

// Double precision, four lanes: mono takes 4 taps a step; stereo float32 2
// frames, stereo int16 4 frames (two halves of two frames into the same
// lanes, in order).
template <bool Stereo, bool Int16, bool Scaled>
__m256d AccumulateDouble(const uint8_t* samples, const double* coefficients, int64_t count) {
  constexpr int64_t kTaps = Stereo ? (Int16 ? 4 : 2) : 4;
  constexpr int64_t kSampleBytes = Int16 ? 2 : 4;
  constexpr int64_t kStepBytes = kTaps * (Stereo ? 2 : 1) * kSampleBytes;
  __m256d acc = _mm256_setzero_pd();
  auto pairs = [](const double* c) {
    return _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(c)), 0x50);  // c0 c0 c1 c1
  };
  auto step = [&](const uint8_t* s, const double* c) {
    if constexpr (!Stereo) {
      acc = _mm256_add_pd(acc, _mm256_mul_pd(LoadRateDoubles<Int16, Scaled>(s), _mm256_loadu_pd(c)));
    } else {
      acc = _mm256_add_pd(acc, _mm256_mul_pd(LoadRateDoubles<Int16, Scaled>(s), pairs(c)));
      if constexpr (Int16) {
        acc = _mm256_add_pd(acc, _mm256_mul_pd(LoadRateDoubles<Int16, Scaled>(s + 8), pairs(c + 2)));
      }
    }
  };
  const int64_t whole = count / kTaps;
  for (int64_t t = 0; t < whole; ++t) step(samples + t * kStepBytes, coefficients + t * kTaps);
  const int64_t rest = count - whole * kTaps;
  if (rest > 0) {
    alignas(32) uint8_t s[kStepBytes] = {};
    alignas(32) double c[kTaps] = {};
    std::memcpy(s, samples + whole * kStepBytes, size_t(rest * kStepBytes / kTaps));
    std::memcpy(c, coefficients + whole * kTaps, size_t(rest) * sizeof(double));
    step(s, c);
  }
  return acc;
}

template <bool Stereo, bool Int16>
void DotProductDouble(void* raw) {
  SoundDotProductPars* p = static_cast<SoundDotProductPars*>(raw);
  constexpr int32_t kTaps = Stereo ? (Int16 ? 4 : 2) : 4;
  const int32_t count = p->count > 0 ? p->count : 0;
  const __m256d acc = AccumulateDouble<Stereo, Int16, false>(static_cast<const uint8_t*>(p->samples),
                                                             static_cast<const double*>(p->coefficients), count);
  _mm_storeu_pd(static_cast<double*>(p->output),
                _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1)));
  p->countDone = static_cast<int32_t>((int64_t{count} + kTaps - 1) / kTaps * kTaps);
}

template <bool Stereo, bool Int16>
void PolyphaseDouble(void* raw) {
  SoundPolyphasePars* p = static_cast<SoundPolyphasePars*>(raw);
  if (p->outputs <= 0 || !UsablePolyphase(p)) {
    p->outputsDone = 0;
    return;
  }
  const SoundPolyphaseFilter& f = *p->filter;
  const int64_t frameBytes = (Int16 ? 2 : 4) * (Stereo ? 2 : 1);
  const double* table = static_cast<const double*>(f.coefficients);
  const uint8_t* in = static_cast<const uint8_t*>(p->input);
  float* out = p->output;
  int64_t phase = p->phase;
  for (int32_t o = 0; o < p->outputs; ++o) {
    __m128 lanes = _mm_setzero_ps();
    if (f.taps > 0) lanes = _mm256_cvtpd_ps(AccumulateDouble<Stereo, Int16, true>(in, table + phase * f.taps, f.taps));
    const __m128 q = _mm_add_ps(lanes, _mm_movehl_ps(lanes, lanes));  // lanes i + (i + 2)
    if constexpr (Stereo) {
      _mm_storel_pi(reinterpret_cast<__m64*>(out), q);
      out += 2;
    } else {
      *out++ = _mm_cvtss_f32(_mm_add_ss(q, _mm_shuffle_ps(q, q, 1)));
    }
    phase += f.phaseStep;
    in += phase / f.phases * frameBytes;
    phase %= f.phases;
  }
  p->outputsDone = p->outputs;
}
#else
// Build 3 has no double-precision loops: the caller computes the block.
void DoubleDotProductStub(void* raw) { static_cast<SoundDotProductPars*>(raw)->countDone = 0; }
void DoublePolyphaseStub(void* raw) { static_cast<SoundPolyphasePars*>(raw)->outputsDone = 0; }
#endif

}  // namespace

void FillRateRecords(SoundLoopKernel* table) {
  table[298] = DotProductSingle<false, false>;
  table[299] = DotProductSingle<true, false>;
  table[300] = DotProductSingle<false, true>;
  table[301] = DotProductSingle<true, true>;
  table[302] = PolyphaseSingle<false, false>;
  table[303] = PolyphaseSingle<true, false>;
  table[304] = PolyphaseSingle<false, true>;
  table[305] = PolyphaseSingle<true, true>;
#if TARNIX_KERNEL_BUILD == 2
  table[306] = DotProductDouble<false, false>;
  table[307] = DotProductDouble<true, false>;
  table[308] = DotProductDouble<false, true>;
  table[309] = DotProductDouble<true, true>;
  table[310] = PolyphaseDouble<false, false>;
  table[311] = PolyphaseDouble<true, false>;
  table[312] = PolyphaseDouble<false, true>;
  table[313] = PolyphaseDouble<true, true>;
#else
  for (int32_t r = 306; r < 310; ++r) table[r] = DoubleDotProductStub;
  for (int32_t r = 310; r < 314; ++r) table[r] = DoublePolyphaseStub;
#endif
}

}  // namespace USOUNDLOOPS::KERNEL_NS
