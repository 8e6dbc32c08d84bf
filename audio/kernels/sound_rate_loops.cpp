// The rate-converter loops (records 298-313): dot products of a run of
// samples with a run of coefficients, returned as partial sums, and
// polyphase runs, each output frame the dot product of the input with the
// coefficient row of the current filter phase. The double-precision records
// (306-313) need AVX2 and are stubs in build 3.
//
// A run that does not fill its last step is read only up to its end: the
// missing taps count as zero sample times zero coefficient.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "audio/kernels/sound_loop_vectors.h"
#include "base/system/kernel_builds.h"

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

// Output frames one by one straight from the input, for filters whose taps
// are no whole number of steps or do not fit a tile.
template <bool Stereo, bool Int16>
void PolyphaseSingleDirect(SoundPolyphasePars* p) {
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

#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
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
void PolyphaseDoubleDirect(SoundPolyphasePars* p) {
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

// ---- Tiled polyphase runs ------------------------------------------------
//
// Every input frame lies in the windows of about T x L / M output frames, so
// converting it (int16 to scaled float, float to double, stereo frames
// regrouped) at every use costs more than the products. A tiled run converts
// a stretch of input once into a tile on the stack, laid out for the vector
// steps, and then runs four output frames at a time over it (four add chains
// in flight instead of one). Each lane still sums the same rounded products
// in the same order as the record's lanes, so the results are the same bits;
// only the places of the lanes in the registers differ, and the final sums
// take them from there.
//
// Stereo tiles hold, per frame k, the samples of the steps that begin there:
// single precision L(k..k+3) then R(k..k+3), where the record's lanes
// alternate L(k) R(k) L(k+1) ... ; double precision L(k) L(k+1) R(k) R(k+1),
// where the record's alternate L(k) R(k) L(k+1) R(k+1). The coefficients of
// a step are then one broadcast of 4 (2) values instead of a shuffle.

// The phase walk from one output frame to the next, without a division.
struct CRatePhaseWalk {
  explicit CRatePhaseWalk(const SoundPolyphaseFilter& f)
      : phases(f.phases), whole(f.phaseStep / f.phases), rest(f.phaseStep % f.phases) {}
  // Moves phase on by one output frame; answers the input frames it moves.
  int64_t Next(int64_t* phase) const {
    *phase += rest;
    const int64_t carry = *phase >= phases ? 1 : 0;
    *phase -= carry * phases;
    return whole + carry;
  }
  int64_t phases, whole, rest;
};

// Sample c of input frame k as the record takes it: float32 as it is, int16
// exactly to float32 and scaled by 2^-15 (exact).
template <bool Stereo, bool Int16>
float RateInputSample(const uint8_t* in, int64_t k, int32_t c) {
  const int64_t index = (Stereo ? 2 * k : k) + c;
  if constexpr (Int16) {
    int16_t v;
    std::memcpy(&v, in + 2 * index, sizeof v);
    return static_cast<float>(v) * kRateInt16Scale;
  } else {
    float v;
    std::memcpy(&v, in + 4 * index, sizeof v);
    return v;
  }
}

// The frames of one tile: 16 to 24 KiB on the stack, room for the windows
// of 4L outputs at the common rates (48 <-> 44.1 kHz: 4M + T = 760 frames).
template <bool Stereo, bool Double>
constexpr int64_t RateTileFrames() {
  if constexpr (!Stereo) return Double ? 2048 : 4096;
  return 768;
}

// Runs kRuns (1, 2 or 4) output frames at once over a tile: run r starts
// at from[r], uses coefficient row rows[r] and writes its frame at to[r].
// Each kShare (1, 2 or 4) consecutive runs share one row, loaded once a
// step. The accumulators are named and the function is not inlined, so that
// the accumulators and the pointers stay in registers.
template <class Tile, class Coefficient, int kRuns, int kShare>
[[gnu::noinline]] void RunRateGroup(const typename Tile::Element* const* from, const Coefficient* const* rows,
                                   float* const* to, int64_t steps) {
  static_assert(kRuns == 1 || kRuns == 2 || kRuns == 4);
  static_assert(kShare >= 1 && kShare <= kRuns && kRuns % kShare == 0);
  typename Tile::Acc a0 = Tile::Zero(), a1 = a0, a2 = a0, a3 = a0;
  constexpr int64_t kElements = Tile::kStep * Tile::kStride;
  const typename Tile::Element *x0 = from[0], *x1 = kRuns > 1 ? from[1] : nullptr,
                               *x2 = kRuns > 2 ? from[2] : nullptr, *x3 = kRuns > 3 ? from[3] : nullptr;
  const Coefficient *c0 = rows[0], *c1 = kRuns > 1 ? rows[1] : nullptr, *c2 = kRuns > 2 ? rows[2] : nullptr,
                    *c3 = kRuns > 3 ? rows[3] : nullptr;
  for (int64_t s = 0; s < steps; ++s) {
    const int64_t e = s * kElements, c = s * Tile::kStep;
    const auto k0 = Tile::Coefficients(c0 + c);
    Tile::StepWith(a0, x0 + e, k0);
    if constexpr (kRuns > 1) Tile::StepWith(a1, x1 + e, kShare >= 2 ? k0 : Tile::Coefficients(c1 + c));
    if constexpr (kRuns > 2) {
      const auto k2 = kShare == 4 ? k0 : Tile::Coefficients(c2 + c);
      Tile::StepWith(a2, x2 + e, k2);
      Tile::StepWith(a3, x3 + e, kShare >= 2 ? k2 : Tile::Coefficients(c3 + c));
    }
  }
  float* out = to[0];
  Tile::Finish(a0, out);
  if constexpr (kRuns > 1) {
    out = to[1];
    Tile::Finish(a1, out);
  }
  if constexpr (kRuns > 2) {
    out = to[2];
    Tile::Finish(a2, out);
    out = to[3];
    Tile::Finish(a3, out);
  }
}

// Runs the outputs of a tiled record (a tile of tileFrames frames, -1 for a
// tile of any length). Tile provides: kStep (frames a step takes), kStride
// (tile elements per frame), kStereo, Element, Acc, Fill(in, frames)
// converting input frames [0, frames) into the tile, Base() (the tile's
// first element), Zero(), Coefficients(row) (a step's coefficients as the
// step uses them), StepWith(acc, at, coefficients) and Finish(acc, out).
//
// Output frames L apart use the same row, their windows M frames apart.
// Where a tile holds 4L outputs, frames i, i + L, i + 2L and i + 3L run
// together on one row; where it holds 2L, frames i and i + 1 with i + L and
// i + L + 1 on two rows; the rest go four (then one) at a time with a row
// each.
template <class Tile, class Coefficient>
void RunRateTiles(SoundPolyphasePars* p, Tile& tile, int64_t inFrameBytes, int64_t tileFrames) {
  const SoundPolyphaseFilter& f = *p->filter;
  const int64_t taps = f.taps;
  const int64_t steps = taps / Tile::kStep;
  const int64_t phases = f.phases;
  const int64_t frameSamples = Tile::kStereo ? 2 : 1;
  const CRatePhaseWalk walk(f);
  const Coefficient* table = static_cast<const Coefficient*>(f.coefficients);
  const uint8_t* in = static_cast<const uint8_t*>(p->input);
  float* out = p->output;
  int64_t phase = p->phase;
  using Element = typename Tile::Element;
  for (int64_t o = 0; o < p->outputs;) {
    // The outputs whose windows, counted from in, end within the tile:
    // output j's window starts (phase + j x M) / L frames on, and fits while
    // phase + j x M < (tileFrames - taps + 1) x L.
    const int64_t left = p->outputs - o;
    const int64_t room = tileFrames < 0 ? 0 : (tileFrames - taps + 1) * phases - phase;
    const int64_t count =
        f.phaseStep == 0 || tileFrames < 0 ? left : std::min(left, (room - 1) / f.phaseStep + 1);
    const int64_t offset = (phase + count * f.phaseStep) / phases;  // where output count's window starts
    const int64_t next = (phase + count * f.phaseStep) % phases;
    const int64_t end = (phase + (count - 1) * f.phaseStep) / phases + taps;
    tile.Fill(in, end);
    const Element* base = tile.Base();
    int64_t at = 0, row = phase, k = 0;
    const int64_t partner = f.phaseStep * Tile::kStride;  // the window L outputs further on
    const int64_t later = phases * frameSamples;         // the output L outputs further on
    for (; k + 4 * phases <= count; k += 4 * phases) {
      for (int64_t i = 0; i < phases; ++i) {
        const Element* x = base + at * Tile::kStride;
        const Element* from[4] = {x, x + partner, x + 2 * partner, x + 3 * partner};
        const Coefficient* r = table + row * taps;
        const Coefficient* rows[4] = {r, r, r, r};
        float* y = out + (k + i) * frameSamples;
        float* to[4] = {y, y + later, y + 2 * later, y + 3 * later};
        at += walk.Next(&row);
        RunRateGroup<Tile, Coefficient, 4, 4>(from, rows, to, steps);
      }
      at += 3 * f.phaseStep;  // the windows of the three later quarters
    }
    for (; k + 2 * phases <= count; k += 2 * phases) {
      int64_t i = 0;
      for (; i + 2 <= phases; i += 2) {
        const Element* from[4];
        const Coefficient* rows[4];
        float* to[4];
        for (int r = 0; r < 4; r += 2) {
          from[r] = base + at * Tile::kStride;
          from[r + 1] = from[r] + partner;
          rows[r] = rows[r + 1] = table + row * taps;
          to[r] = out + (k + i + r / 2) * frameSamples;
          to[r + 1] = to[r] + later;
          at += walk.Next(&row);
        }
        RunRateGroup<Tile, Coefficient, 4, 2>(from, rows, to, steps);
      }
      if (i < phases) {
        const Element* from[2] = {base + at * Tile::kStride, base + at * Tile::kStride + partner};
        const Coefficient* rows[2] = {table + row * taps, table + row * taps};
        float* to[2] = {out + (k + i) * frameSamples, out + (k + i) * frameSamples + later};
        at += walk.Next(&row);
        RunRateGroup<Tile, Coefficient, 2, 2>(from, rows, to, steps);
      }
      at += f.phaseStep;  // the windows of the later half
    }
    for (; k + 4 <= count; k += 4) {
      const Element* from[4];
      const Coefficient* rows[4];
      float* to[4];
      for (int r = 0; r < 4; ++r) {
        from[r] = base + at * Tile::kStride;
        rows[r] = table + row * taps;
        to[r] = out + (k + r) * frameSamples;
        at += walk.Next(&row);
      }
      RunRateGroup<Tile, Coefficient, 4, 1>(from, rows, to, steps);
    }
    for (; k < count; ++k) {
      const Element* from[1] = {base + at * Tile::kStride};
      const Coefficient* rows[1] = {table + row * taps};
      float* to[1] = {out + k * frameSamples};
      at += walk.Next(&row);
      RunRateGroup<Tile, Coefficient, 1, 1>(from, rows, to, steps);
    }
    in += offset * inFrameBytes;
    out += count * frameSamples;
    phase = next;
    o += count;
  }
}

// Single precision, mono: the record's eight lanes take taps j to j + 7.
// Float input is its own tile.
template <bool Int16>
struct CRateTileSingleMono {
  static constexpr int64_t kStep = 8, kStride = 1;
  static constexpr bool kStereo = false;
  using Element = float;
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
  using Acc = __m256;
  static Acc Zero() { return _mm256_setzero_ps(); }
  static __m256 Coefficients(const float* c) { return _mm256_loadu_ps(c); }
  static void StepWith(Acc& a, const float* x, __m256 k) { a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(x), k)); }
  static void Finish(Acc a, float*& out) { FinishLanes(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1), out); }
#else
  struct Acc {
    __m128 lo, hi;
  };
  static Acc Zero() { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
  static Acc Coefficients(const float* c) { return {_mm_loadu_ps(c), _mm_loadu_ps(c + 4)}; }
  static void StepWith(Acc& a, const float* x, const Acc& k) {
    a.lo = _mm_add_ps(a.lo, _mm_mul_ps(_mm_loadu_ps(x), k.lo));
    a.hi = _mm_add_ps(a.hi, _mm_mul_ps(_mm_loadu_ps(x + 4), k.hi));
  }
  static void Finish(Acc a, float*& out) { FinishLanes(a.lo, a.hi, out); }
#endif
  // Lanes i + (i + 4), then i + (i + 2), then 0 + 1.
  static void FinishLanes(__m128 lo, __m128 hi, float*& out) {
    const __m128 h = _mm_add_ps(lo, hi);
    const __m128 q = _mm_add_ps(h, _mm_movehl_ps(h, h));
    *out++ = _mm_cvtss_f32(_mm_add_ss(q, _mm_shuffle_ps(q, q, 1)));
  }

  void Fill(const uint8_t* in, int64_t frames) {
    if constexpr (!Int16) {
      base = reinterpret_cast<const float*>(in);
    } else {
      int64_t k = 0;
      for (; k + 8 <= frames; k += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
        const __m128 scale = _mm_set1_ps(kRateInt16Scale);
        _mm_storeu_ps(plane + k, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(v)), scale));
        _mm_storeu_ps(plane + k + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v))), scale));
      }
      for (; k < frames; ++k) plane[k] = RateInputSample<false, true>(in, k, 0);
      base = plane;
    }
  }
  const float* Base() const { return base; }

  const float* base = nullptr;
  alignas(32) float plane[Int16 ? RateTileFrames<false, false>() : 1];
};

// Four samples from sample index i on (two stereo frames), in the
// record's scale.
template <bool Int16>
__m128 RateInputSamples4(const uint8_t* in, int64_t i) {
  if constexpr (Int16) {
    const __m128i v = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * i)));
    return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(kRateInt16Scale));
  } else {
    return _mm_loadu_ps(reinterpret_cast<const float*>(in) + i);
  }
}

// Single precision, stereo: the record's lanes take L R of frames j to j + 3;
// here lanes 0-3 are L(j..j+3) and lanes 4-7 R(j..j+3).
template <bool Int16>
struct CRateTileSingleStereo {
  static constexpr int64_t kStep = 4, kStride = 8;
  static constexpr bool kStereo = true;
  static constexpr int64_t kFrames = RateTileFrames<true, false>();
  using Element = float;
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
  using Acc = __m256;
  static Acc Zero() { return _mm256_setzero_ps(); }
  static __m256 Coefficients(const float* c) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(c)); }
  static void StepWith(Acc& a, const float* x, __m256 k) { a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_load_ps(x), k)); }
  static void Finish(Acc a, float*& out) { FinishLanes(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1), out); }
#else
  struct Acc {
    __m128 lo, hi;
  };
  static Acc Zero() { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
  static __m128 Coefficients(const float* c) { return _mm_loadu_ps(c); }
  static void StepWith(Acc& a, const float* x, __m128 k) {
    a.lo = _mm_add_ps(a.lo, _mm_mul_ps(_mm_load_ps(x), k));
    a.hi = _mm_add_ps(a.hi, _mm_mul_ps(_mm_load_ps(x + 4), k));
  }
  static void Finish(Acc a, float*& out) { FinishLanes(a.lo, a.hi, out); }
#endif
  // left = (L0 + L2) + (L1 + L3), right likewise: the record's
  // (lane 0 + lane 4) + (lane 2 + lane 6) and (1 + 5) + (3 + 7).
  static void FinishLanes(__m128 left, __m128 right, float*& out) {
    const __m128 h = _mm_add_ps(_mm_shuffle_ps(left, right, _MM_SHUFFLE(1, 0, 1, 0)),
                                _mm_shuffle_ps(left, right, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_hadd_ps(h, h));
    out += 2;
  }

  // Frame k from the eight samples L R L R ... of frames k to k + 3; a step
  // never begins in the last three frames of a window.
  void Fill(const uint8_t* in, int64_t frames) {
    for (int64_t k = 0; k + 4 <= frames; ++k) {
      const __m128 a = RateInputSamples4<Int16>(in, 2 * k), b = RateInputSamples4<Int16>(in, 2 * k + 4);
      _mm_store_ps(tile + kStride * k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_store_ps(tile + kStride * k + 4, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
  const float* Base() const { return tile; }

  alignas(32) float tile[kStride * kFrames];
};

// The tiled single-precision record, or the direct loop for filters that
// do not fit a tile.
template <bool Stereo, bool Int16>
void PolyphaseSingle(void* raw) {
  SoundPolyphasePars* p = static_cast<SoundPolyphasePars*>(raw);
  if (p->outputs <= 0 || !UsablePolyphase(p)) {
    p->outputsDone = 0;
    return;
  }
  const int64_t taps = p->filter->taps;
  const int64_t frameBytes = (Int16 ? 2 : 4) * (Stereo ? 2 : 1);
  using Tile = std::conditional_t<Stereo, CRateTileSingleStereo<Int16>, CRateTileSingleMono<Int16>>;
  // Float input in mono is its own tile, of any length (-1).
  constexpr int64_t kFrames = Stereo || Int16 ? RateTileFrames<Stereo, false>() : -1;
  if (taps > 0 && taps % (Stereo ? 4 : 8) == 0 && (kFrames < 0 || taps <= kFrames / 2)) {
    Tile tile;
    RunRateTiles<Tile, float>(p, tile, frameBytes, kFrames);
  } else {
    PolyphaseSingleDirect<Stereo, Int16>(p);
  }
  p->outputsDone = p->outputs;
}

#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
// Double precision, mono: the record's four lanes take taps j to j + 3.
template <bool Int16>
struct CRateTileDoubleMono {
  static constexpr int64_t kStep = 4, kStride = 1;
  static constexpr bool kStereo = false;
  static constexpr int64_t kFrames = RateTileFrames<false, true>();
  using Element = double;
  using Acc = __m256d;
  static Acc Zero() { return _mm256_setzero_pd(); }
  static __m256d Coefficients(const double* c) { return _mm256_loadu_pd(c); }
  static void StepWith(Acc& a, const double* x, __m256d k) { a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(x), k)); }
  // Each lane to float32, then i + (i + 2), then 0 + 1.
  static void Finish(Acc a, float*& out) {
    const __m128 lanes = _mm256_cvtpd_ps(a);
    const __m128 q = _mm_add_ps(lanes, _mm_movehl_ps(lanes, lanes));
    *out++ = _mm_cvtss_f32(_mm_add_ss(q, _mm_shuffle_ps(q, q, 1)));
  }
  void Fill(const uint8_t* in, int64_t frames) {
    int64_t k = 0;
    for (; k + 4 <= frames; k += 4) {
      __m128 f;
      if constexpr (Int16) {
        f = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * k))));
        f = _mm_mul_ps(f, _mm_set1_ps(kRateInt16Scale));
      } else {
        f = _mm_loadu_ps(reinterpret_cast<const float*>(in) + k);
      }
      _mm256_store_pd(plane + k, _mm256_cvtps_pd(f));
    }
    for (; k < frames; ++k) plane[k] = RateInputSample<false, Int16>(in, k, 0);
  }
  const double* Base() const { return plane; }

  alignas(32) double plane[kFrames];
};

// Double precision, stereo: the record's lanes take L R of frames j, j + 1
// (int16: two such halves a step, one after the other); here L(j) L(j+1)
// R(j) R(j+1).
template <bool Int16>
struct CRateTileDoubleStereo {
  static constexpr int64_t kStep = 2, kStride = 4;
  static constexpr bool kStereo = true;
  static constexpr int64_t kFrames = RateTileFrames<true, true>();
  using Element = double;
  using Acc = __m256d;
  static Acc Zero() { return _mm256_setzero_pd(); }
  static __m256d Coefficients(const double* c) { return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(c)); }
  static void StepWith(Acc& a, const double* x, __m256d k) { a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_load_pd(x), k)); }
  // Each lane to float32; left = L(even) + L(odd), right likewise: the
  // record's lane 0 + lane 2 and lane 1 + lane 3.
  static void Finish(Acc a, float*& out) {
    const __m128 lanes = _mm256_cvtpd_ps(a);
    _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_hadd_ps(lanes, lanes));
    out += 2;
  }
  // Frame k from the four samples L R L R of frames k and k + 1.
  void Fill(const uint8_t* in, int64_t frames) {
    for (int64_t k = 0; k + 2 <= frames; ++k) {
      const __m128 v = RateInputSamples4<Int16>(in, 2 * k);
      _mm256_store_pd(tile + kStride * k, _mm256_cvtps_pd(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0))));
    }
  }
  const double* Base() const { return tile; }

  alignas(32) double tile[kStride * kFrames];
};

template <bool Stereo, bool Int16>
void PolyphaseDouble(void* raw) {
  SoundPolyphasePars* p = static_cast<SoundPolyphasePars*>(raw);
  if (p->outputs <= 0 || !UsablePolyphase(p)) {
    p->outputsDone = 0;
    return;
  }
  const int64_t taps = p->filter->taps;
  const int64_t frameBytes = (Int16 ? 2 : 4) * (Stereo ? 2 : 1);
  using Tile = std::conditional_t<Stereo, CRateTileDoubleStereo<Int16>, CRateTileDoubleMono<Int16>>;
  constexpr int64_t kFrames = RateTileFrames<Stereo, true>();
  // The record's step: 4 taps mono, 2 frames stereo float32, 4 stereo int16.
  if (taps > 0 && taps % (Stereo && !Int16 ? 2 : 4) == 0 && taps <= kFrames / 2) {
    Tile tile;
    RunRateTiles<Tile, double>(p, tile, frameBytes, kFrames);
  } else {
    PolyphaseDoubleDirect<Stereo, Int16>(p);
  }
  p->outputsDone = p->outputs;
}
#endif

}  // namespace

// Records 298-313.
constinit const std::array<SoundLoopKernel, kRateRecordCount> kRateRecords = {
    DotProductSingle<false, false>, DotProductSingle<true, false>,
    DotProductSingle<false, true>,  DotProductSingle<true, true>,
    PolyphaseSingle<false, false>,  PolyphaseSingle<true, false>,
    PolyphaseSingle<false, true>,   PolyphaseSingle<true, true>,
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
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
