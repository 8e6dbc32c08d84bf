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
// lanes, in order). N runs at once, each into its own accumulator with its
// own order unchanged: the runs' add chains overlap instead of waiting on
// one another.
template <bool Stereo, bool Int16, bool Scaled, int N>
void AccumulateDoubleRuns(const uint8_t* const* samples, const double* const* coefficients, int64_t count,
                          __m256d* acc) {
  constexpr int64_t kTaps = Stereo ? (Int16 ? 4 : 2) : 4;
  constexpr int64_t kSampleBytes = Int16 ? 2 : 4;
  constexpr int64_t kStepBytes = kTaps * (Stereo ? 2 : 1) * kSampleBytes;
  static_assert(N == 1 || N == 4);
  // c0 c0 c1 c1 from two broadcasts and a blend: no lane crossing shuffle,
  // which would share one port with the samples' widening.
  auto pairs = [](const double* c) {
    return _mm256_blend_pd(_mm256_broadcast_sd(c), _mm256_broadcast_sd(c + 1), 0xC);
  };
  auto step = [&](__m256d& a, const uint8_t* s, const double* c) {
    if constexpr (!Stereo) {
      a = _mm256_add_pd(a, _mm256_mul_pd(LoadRateDoubles<Int16, Scaled>(s), _mm256_loadu_pd(c)));
    } else {
      a = _mm256_add_pd(a, _mm256_mul_pd(LoadRateDoubles<Int16, Scaled>(s), pairs(c)));
      if constexpr (Int16) {
        a = _mm256_add_pd(a, _mm256_mul_pd(LoadRateDoubles<Int16, Scaled>(s + 8), pairs(c + 2)));
      }
    }
  };
  // Named accumulators, so that they stay in registers.
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  const int64_t whole = count / kTaps;
  for (int64_t t = 0; t < whole; ++t) {
    step(a0, samples[0] + t * kStepBytes, coefficients[0] + t * kTaps);
    if constexpr (N == 4) {
      step(a1, samples[1] + t * kStepBytes, coefficients[1] + t * kTaps);
      step(a2, samples[2] + t * kStepBytes, coefficients[2] + t * kTaps);
      step(a3, samples[3] + t * kStepBytes, coefficients[3] + t * kTaps);
    }
  }
  acc[0] = a0;
  if constexpr (N == 4) acc[1] = a1, acc[2] = a2, acc[3] = a3;
  const int64_t rest = count - whole * kTaps;
  if (rest > 0) {
    for (int k = 0; k < N; ++k) {
      alignas(32) uint8_t s[kStepBytes] = {};
      alignas(32) double c[kTaps] = {};
      std::memcpy(s, samples[k] + whole * kStepBytes, size_t(rest * kStepBytes / kTaps));
      std::memcpy(c, coefficients[k] + whole * kTaps, size_t(rest) * sizeof(double));
      step(acc[k], s, c);
    }
  }
}

template <bool Stereo, bool Int16, bool Scaled>
__m256d AccumulateDouble(const uint8_t* samples, const double* coefficients, int64_t count) {
  __m256d acc;
  AccumulateDoubleRuns<Stereo, Int16, Scaled, 1>(&samples, &coefficients, count, &acc);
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
  // Four output frames at a time (each summed exactly as alone), then the
  // rest one by one.
  constexpr int kRuns = 4;
  auto store = [&](__m256d acc) {
    const __m128 lanes = _mm256_cvtpd_ps(acc);
    const __m128 q = _mm_add_ps(lanes, _mm_movehl_ps(lanes, lanes));  // lanes i + (i + 2)
    if constexpr (Stereo) {
      _mm_storel_pi(reinterpret_cast<__m64*>(out), q);
      out += 2;
    } else {
      *out++ = _mm_cvtss_f32(_mm_add_ss(q, _mm_shuffle_ps(q, q, 1)));
    }
  };
  auto next = [&] {
    phase += f.phaseStep;
    in += phase / f.phases * frameBytes;
    phase %= f.phases;
  };
  int32_t o = 0;
  if (f.taps > 0) {
    for (; o + kRuns <= p->outputs; o += kRuns) {
      const uint8_t* inputs[kRuns];
      const double* rows[kRuns];
      for (int k = 0; k < kRuns; ++k) {
        inputs[k] = in;
        rows[k] = table + phase * f.taps;
        next();
      }
      __m256d acc[kRuns];
      AccumulateDoubleRuns<Stereo, Int16, true, kRuns>(inputs, rows, f.taps, acc);
      for (int k = 0; k < kRuns; ++k) store(acc[k]);
    }
  }
  for (; o < p->outputs; ++o) {
    store(f.taps > 0 ? AccumulateDouble<Stereo, Int16, true>(in, table + phase * f.taps, f.taps) : _mm256_setzero_pd());
    next();
  }
  p->outputsDone = p->outputs;
}
#else
// Build 3 has no double-precision loops: the caller computes the block.
void DoubleDotProductStub(void* raw) { static_cast<SoundDotProductPars*>(raw)->countDone = 0; }
void DoublePolyphaseStub(void* raw) { static_cast<SoundPolyphasePars*>(raw)->outputsDone = 0; }
#endif

}  // namespace

// Records 298-313.
constinit const std::array<SoundLoopKernel, kRateRecordCount> kRateRecords = {
    DotProductSingle<false, false>, DotProductSingle<true, false>,
    DotProductSingle<false, true>,  DotProductSingle<true, true>,
    PolyphaseSingle<false, false>,  PolyphaseSingle<true, false>,
    PolyphaseSingle<false, true>,   PolyphaseSingle<true, true>,
#if TARNIX_KERNEL_BUILD == 2
    DotProductDouble<false, false>, DotProductDouble<true, false>,
    DotProductDouble<false, true>,  DotProductDouble<true, true>,
    PolyphaseDouble<false, false>,  PolyphaseDouble<true, false>,
    PolyphaseDouble<false, true>,   PolyphaseDouble<true, true>,
#else
    DoubleDotProductStub, DoubleDotProductStub, DoubleDotProductStub, DoubleDotProductStub,
    DoublePolyphaseStub,  DoublePolyphaseStub,  DoublePolyphaseStub,  DoublePolyphaseStub,
#endif
};

}  // namespace USOUNDLOOPS::KERNEL_NS
