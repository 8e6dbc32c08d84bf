// The resample unit's kernels, compiled once per build: one plane resized
// by a separable polyphase filter, strip by strip (8 bytes of output across,
// 16 for the wide vertical kernels), each strip from the top row to the
// bottom one. The horizontal stage turns a source row into eight 16-bit
// intermediate values (5 fractional bits); the vertical stage keeps the
// last Tv of them in a ring and combines them with 32-bit sums. Every
// vector is 128 bits wide in both builds, so both give the same bytes.
#include <immintrin.h>

#include <cstring>

#include "convert/converter_kernel_call.h"
#include "convert/kernels/resample_unit_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UMDCONVERTERRESAMPLE::KERNEL_NS {
namespace {

__m128i LoadBytes8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
__m128i LoadBytes16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i LoadBytes4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
// Eight bytes widened to words, times 32.
__m128i Widen8(__m128i bytes) { return _mm_cvtepu8_epi16(bytes); }
__m128i Widen32x(__m128i bytes) { return _mm_slli_epi16(_mm_cvtepu8_epi16(bytes), 5); }

// sat16((sum + 2^(shift-1)) >> shift) of two vectors of four sums.
template <int Shift>
__m128i RoundPack(__m128i low, __m128i high) {
  const __m128i half = _mm_set1_epi32(1 << (Shift - 1));
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, half), Shift),
                         _mm_srai_epi32(_mm_add_epi32(high, half), Shift));
}
template <int Shift>
__m128i Round32(__m128i sums) {
  return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << (Shift - 1))), Shift);
}

// Plain helpers of our own: a std:: template instantiated in both builds
// would be one symbol shared by both.
int64_t ClampRow(int64_t r, int32_t rows) { return r < 0 ? 0 : (r >= rows ? rows - 1 : r); }
int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

__m128i PairWords(int16_t a, int16_t b) { return _mm_set1_epi32(int32_t(uint16_t(a)) | (int32_t(b) << 16)); }

// The horizontal stage of one strip: per output sample its folded
// coefficients, arranged for the multiply-adds, and its first source byte.
// Row() gives the strip's eight intermediate values from one source row.
template <int B, int T>
struct CHorizontal;

// 1-byte samples, 8 taps. When each half of the strip has its four windows
// within 16 bytes of the row, one load and two byte shuffles per half lay
// them out tap pair by tap pair, so that the multiply-adds give the four
// samples' sums without adding across lanes.
template <>
struct CHorizontal<1, 8> {
  __m128i c[8];
  alignas(16) int16_t raw[8][8];
  int32_t at[8];
  bool gathered = false;
  __m128i order[2][2];  // per half: the bytes of tap pairs (0, 1) and (2, 3)
  __m128i pairs[2][4];  // per half and tap pair: the four samples' coefficients
  void Set(int32_t k, const int16_t* f, int32_t start) {
    c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
    _mm_store_si128(reinterpret_cast<__m128i*>(raw[k]), c[k]);
    at[k] = start;
  }
  void Prepare(int32_t width) {
    gathered = at[3] - at[0] <= 8 && at[7] - at[4] <= 8 && at[0] + 16 <= width && at[4] + 16 <= width;
    if (!gathered) return;
    for (int32_t h = 0; h < 2; ++h) {
      const int32_t base = at[4 * h];
      for (int32_t q = 0; q < 2; ++q) {
        alignas(16) uint8_t bytes[16];
        for (int32_t i = 0; i < 2; ++i) {
          const int32_t pair = 2 * q + i;
          for (int32_t k = 0; k < 4; ++k) {
            bytes[8 * i + 2 * k] = uint8_t(at[4 * h + k] - base + 2 * pair);
            bytes[8 * i + 2 * k + 1] = uint8_t(at[4 * h + k] - base + 2 * pair + 1);
          }
        }
        order[h][q] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
      }
      for (int32_t pair = 0; pair < 4; ++pair) {
        alignas(16) int16_t words[8];
        for (int32_t k = 0; k < 4; ++k) {
          words[2 * k] = raw[4 * h + k][2 * pair];
          words[2 * k + 1] = raw[4 * h + k][2 * pair + 1];
        }
        pairs[h][pair] = _mm_load_si128(reinterpret_cast<const __m128i*>(words));
      }
    }
  }
  __m128i Half(const uint8_t* row, int32_t h) const {
    const __m128i bytes = LoadBytes16(row + at[4 * h]);
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_shuffle_epi8(bytes, order[h][0]), b = _mm_shuffle_epi8(bytes, order[h][1]);
    const __m128i s01 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(a, zero), pairs[h][0]),
                                      _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), pairs[h][1]));
    const __m128i s23 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(b, zero), pairs[h][2]),
                                      _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), pairs[h][3]));
    return _mm_add_epi32(s01, s23);
  }
  __m128i Row(const uint8_t* row) const {
    if (gathered) return RoundPack<10>(Half(row, 0), Half(row, 1));
    __m128i m[8];
    for (int32_t k = 0; k < 8; ++k) m[k] = _mm_madd_epi16(Widen8(LoadBytes8(row + at[k])), c[k]);
    const __m128i s03 = _mm_hadd_epi32(_mm_hadd_epi32(m[0], m[1]), _mm_hadd_epi32(m[2], m[3]));
    const __m128i s47 = _mm_hadd_epi32(_mm_hadd_epi32(m[4], m[5]), _mm_hadd_epi32(m[6], m[7]));
    return RoundPack<10>(s03, s47);
  }
};

// 1-byte samples, 4 taps. When the strip's eight windows lie within 16
// bytes of the row, one load and two byte shuffles gather them.
template <>
struct CHorizontal<1, 4> {
  alignas(16) int16_t c[32];
  int32_t at[8];
  bool gathered = false;
  __m128i low, high;  // shuffles: the windows of samples 0-3 and 4-7
  void Set(int32_t k, const int16_t* f, int32_t start) {
    std::memcpy(c + 4 * k, f, 8);
    at[k] = start;
  }
  void Prepare(int32_t width) {
    gathered = at[7] - at[0] <= 12 && at[0] + 16 <= width;
    if (!gathered) return;
    alignas(16) uint8_t order[32];
    for (int32_t k = 0; k < 8; ++k) {
      for (int32_t t = 0; t < 4; ++t) order[4 * k + t] = uint8_t(at[k] - at[0] + t);
    }
    low = _mm_load_si128(reinterpret_cast<const __m128i*>(order));
    high = _mm_load_si128(reinterpret_cast<const __m128i*>(order + 16));
  }
  __m128i Coefficients(int32_t k) const { return _mm_load_si128(reinterpret_cast<const __m128i*>(c + 4 * k)); }
  __m128i Pair(const uint8_t* row, int32_t k) const {
    const __m128i bytes = _mm_unpacklo_epi32(LoadBytes4(row + at[k]), LoadBytes4(row + at[k + 1]));
    return _mm_madd_epi16(Widen8(bytes), Coefficients(k));
  }
  __m128i Row(const uint8_t* row) const {
    if (gathered) {
      const __m128i bytes = LoadBytes16(row + at[0]);
      const __m128i zero = _mm_setzero_si128();
      const __m128i a = _mm_shuffle_epi8(bytes, low), b = _mm_shuffle_epi8(bytes, high);
      const __m128i s03 = _mm_hadd_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(a, zero), Coefficients(0)),
                                         _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), Coefficients(2)));
      const __m128i s47 = _mm_hadd_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(b, zero), Coefficients(4)),
                                         _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), Coefficients(6)));
      return RoundPack<10>(s03, s47);
    }
    const __m128i s03 = _mm_hadd_epi32(Pair(row, 0), Pair(row, 2));
    const __m128i s47 = _mm_hadd_epi32(Pair(row, 4), Pair(row, 6));
    return RoundPack<10>(s03, s47);
  }
};

// 2-byte samples, 4 taps: groups {0, 2} and {1, 3} per channel.
template <>
struct CHorizontal<2, 4> {
  __m128i c[4];
  int32_t at[4];
  void Set(int32_t k, const int16_t* f, int32_t start) {
    c[k] = _mm_setr_epi16(f[0], f[2], f[0], f[2], f[1], f[3], f[1], f[3]);
    at[k] = 2 * start;
  }
  // [G0u G0v G1u G1v] of sample k.
  __m128i Groups(const uint8_t* row, int32_t k) const {
    const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i s = _mm_slli_epi16(Widen8(_mm_shuffle_epi8(LoadBytes8(row + at[k]), order)), 5);
    return Round32<15>(_mm_madd_epi16(s, c[k]));
  }
  __m128i Row(const uint8_t* row) const {
    const __m128i r0 = Groups(row, 0), r1 = Groups(row, 1), r2 = Groups(row, 2), r3 = Groups(row, 3);
    const __m128i g0 = _mm_packs_epi32(_mm_unpacklo_epi64(r0, r1), _mm_unpacklo_epi64(r2, r3));
    const __m128i g1 = _mm_packs_epi32(_mm_unpackhi_epi64(r0, r1), _mm_unpackhi_epi64(r2, r3));
    return _mm_adds_epi16(g0, g1);
  }
};

// 2-byte samples, 8 taps: groups {0, 4}, {1, 5}, {2, 6}, {3, 7}, summed as
// (G0 + G1) + (G2 + G3).
template <>
struct CHorizontal<2, 8> {
  __m128i c[4][2];
  int32_t at[4];
  void Set(int32_t k, const int16_t* f, int32_t start) {
    c[k][0] = _mm_setr_epi16(f[0], f[4], f[0], f[4], f[1], f[5], f[1], f[5]);
    c[k][1] = _mm_setr_epi16(f[2], f[6], f[2], f[6], f[3], f[7], f[3], f[7]);
    at[k] = 2 * start;
  }
  // [G0 G1 G0 G1] (words u, v per group) of samples k and k + 1, and the
  // same of groups 2 and 3.
  void Groups(const uint8_t* row, int32_t k, __m128i* g01, __m128i* g23) const {
    __m128i a[2], b[2];
    for (int32_t i = 0; i < 2; ++i) {
      const __m128i bytes = LoadBytes16(row + at[k + i]);
      const __m128i lo = _mm_slli_epi16(Widen8(bytes), 5);
      const __m128i hi = _mm_slli_epi16(Widen8(_mm_srli_si128(bytes, 8)), 5);
      a[i] = Round32<15>(_mm_madd_epi16(_mm_unpacklo_epi16(lo, hi), c[k + i][0]));
      b[i] = Round32<15>(_mm_madd_epi16(_mm_unpackhi_epi16(lo, hi), c[k + i][1]));
    }
    *g01 = _mm_packs_epi32(a[0], a[1]);
    *g23 = _mm_packs_epi32(b[0], b[1]);
  }
  static __m128i Evens(__m128i x, __m128i y) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  static __m128i Odds(__m128i x, __m128i y) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(3, 1, 3, 1)));
  }
  __m128i Row(const uint8_t* row) const {
    __m128i a01, b01, a23, b23;
    Groups(row, 0, &a01, &b01);
    Groups(row, 2, &a23, &b23);
    const __m128i first = _mm_adds_epi16(Evens(a01, a23), Odds(a01, a23));
    const __m128i second = _mm_adds_epi16(Evens(b01, b23), Odds(b01, b23));
    return _mm_adds_epi16(first, second);
  }
};

// 4-byte samples, 4 taps: groups {0, 2} and {1, 3} per channel.
template <>
struct CHorizontal<4, 4> {
  __m128i c[2][2];
  int32_t at[2];
  void Set(int32_t k, const int16_t* f, int32_t start) {
    c[k][0] = PairWords(f[0], f[2]);
    c[k][1] = PairWords(f[1], f[3]);
    at[k] = 4 * start;
  }
  void Groups(const uint8_t* row, int32_t k, __m128i* g0, __m128i* g1) const {
    const __m128i bytes = LoadBytes16(row + at[k]);
    const __m128i p01 = Widen32x(bytes), p23 = Widen32x(_mm_srli_si128(bytes, 8));
    *g0 = Round32<15>(_mm_madd_epi16(_mm_unpacklo_epi16(p01, p23), c[k][0]));
    *g1 = Round32<15>(_mm_madd_epi16(_mm_unpackhi_epi16(p01, p23), c[k][1]));
  }
  __m128i Row(const uint8_t* row) const {
    __m128i a0, a1, b0, b1;
    Groups(row, 0, &a0, &a1);
    Groups(row, 1, &b0, &b1);
    return _mm_adds_epi16(_mm_packs_epi32(a0, b0), _mm_packs_epi32(a1, b1));
  }
};

// 4-byte samples, 8 taps: groups {0, 2, 4, 6} and {1, 3, 5, 7}.
template <>
struct CHorizontal<4, 8> {
  __m128i c[2][4];
  int32_t at[2];
  void Set(int32_t k, const int16_t* f, int32_t start) {
    c[k][0] = PairWords(f[0], f[2]);
    c[k][1] = PairWords(f[4], f[6]);
    c[k][2] = PairWords(f[1], f[3]);
    c[k][3] = PairWords(f[5], f[7]);
    at[k] = 4 * start;
  }
  void Groups(const uint8_t* row, int32_t k, __m128i* g0, __m128i* g1) const {
    const __m128i first = LoadBytes16(row + at[k]), second = LoadBytes16(row + at[k] + 16);
    const __m128i p01 = Widen32x(first), p23 = Widen32x(_mm_srli_si128(first, 8));
    const __m128i p45 = Widen32x(second), p67 = Widen32x(_mm_srli_si128(second, 8));
    *g0 = Round32<15>(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p01, p23), c[k][0]),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(p45, p67), c[k][1])));
    *g1 = Round32<15>(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p01, p23), c[k][2]),
                                    _mm_madd_epi16(_mm_unpackhi_epi16(p45, p67), c[k][3])));
  }
  __m128i Row(const uint8_t* row) const {
    __m128i a0, a1, b0, b1;
    Groups(row, 0, &a0, &a1);
    Groups(row, 1, &b0, &b1);
    return _mm_adds_epi16(_mm_packs_epi32(a0, b0), _mm_packs_epi32(a1, b1));
  }
};

// The kernels without a horizontal filter have no horizontal stage.
template <int B>
struct CHorizontal<B, 1> {
  void Set(int32_t, const int16_t*, int32_t) {}
  __m128i Row(const uint8_t*) const { return _mm_setzero_si128(); }
};

// The stepping of one direction: phase and first tap, by additions only.
struct CResampleStep {
  int32_t phase;
  int64_t first;
  void Next(int32_t step, int32_t phases) {
    phase += step;
    while (phase >= phases) {
      phase -= phases;
      ++first;
    }
  }
};

// The state of one strip of a group: its horizontal stage (or, without
// one, where its bytes start and whether they lie inside the row), its
// samples and its window of intermediate rows.
template <int B, int TH, int TV, int S>
struct CStrip {
  static constexpr int32_t kVectors = S / 8;
  CHorizontal<B, TH> across;
  int64_t firstColumn;
  bool inside;
  int32_t count;
  uint8_t* out;
  __m128i ring[TV][kVectors];
};

// Strips go down the plane in groups of up to kGroup, side by side: every
// source row a group needs is read once for all its strips, several cache
// lines in a row, rather than once per strip (one strip at a time, each
// row's read waits on memory). Each strip's output is what it would be on
// its own. 32 strips keep about 10 KB of state on the stack.
constexpr int32_t kGroup = 32;

template <int B, int TH, int TV, int S>
void ResampleStrips(const ResamplePlane* p) {
  constexpr int32_t kSamples = S / B;     // per strip
  constexpr int32_t kVectors = S / 8;     // word vectors per strip row
  constexpr int32_t kRing = TV;           // rows kept (a power of two)
  const int32_t wd = p->destinationWidth, hd = p->destinationHeight;
  const int32_t ws = p->sourceWidth, hs = p->sourceHeight;
  if (wd <= 0 || hd <= 0) return;
  const int64_t firstRow = TV > 1 ? int64_t(p->sourceRow) - (TV / 2 - 1) : int64_t(p->sourceRow);
  if (firstRow >= hs) {
    for (int32_t y = 0; y < hd; ++y) std::memset(p->destination + int64_t(y) * p->destinationPitch, 0, size_t(wd) * B);
    return;
  }

  CStrip<B, TH, TV, S> strips[kGroup];
  CResampleStep column{0, int64_t(p->sourceColumn) - (TH / 2 - 1)};
  for (int32_t g0 = 0; g0 < wd; g0 += kGroup * kSamples) {
    int32_t group = 0;
    for (; group < kGroup && g0 + group * kSamples < wd; ++group) {
      CStrip<B, TH, TV, S>& strip = strips[group];
      const int32_t x0 = g0 + group * kSamples;
      strip.count = Smaller(kSamples, wd - x0);
      strip.out = p->destination + int64_t(x0) * B;
      // Source bytes of the strip for the kernels without a horizontal
      // filter; samples outside the row read as 0.
      strip.firstColumn = int64_t(p->sourceColumn) + x0;
      strip.inside = strip.firstColumn >= 0 && strip.firstColumn + kSamples <= ws;
      if constexpr (TH > 1) {
        for (int32_t k = 0; k < kSamples; ++k) {
          int16_t folded[8];
          const int32_t start = FoldResampleTaps(p->horizontalCoefficients + int64_t(column.phase) * TH, TH,
                                                 column.first, ws, folded);
          strip.across.Set(k, folded, start);
          if (p->columns != nullptr) p->columns[k] = p->source + int64_t(start) * B;
          column.Next(p->horizontalStep, p->horizontalPhases);
        }
        if constexpr (B == 1) strip.across.Prepare(ws);
      }
    }
    auto produce = [&](const CStrip<B, TH, TV, S>& strip, const uint8_t* row, __m128i* out) {
      if constexpr (TH > 1) {
        out[0] = strip.across.Row(row);
      } else {
        alignas(16) uint8_t bytes[S];
        const uint8_t* from = row + strip.firstColumn * B;
        if (!strip.inside) {
          for (int32_t i = 0; i < S; ++i) {
            const int64_t c = strip.firstColumn + i / B;
            bytes[i] = c >= 0 && c < ws ? row[c * B + i % B] : 0;
          }
          from = bytes;
        }
        for (int32_t v = 0; v < kVectors; ++v) out[v] = Widen32x(LoadBytes8(from + 8 * v));
      }
    };

    CResampleStep down{0, firstRow};
    int64_t next = firstRow;
    for (int32_t y = 0; y < hd; ++y) {
      const int64_t last = down.first + TV - 1;
      if (next < down.first) next = down.first;
      for (; next <= last; ++next) {
        const uint8_t* row = p->source + ClampRow(next, hs) * p->sourcePitch;
        for (int32_t g = 0; g < group; ++g) produce(strips[g], row, strips[g].ring[next & (kRing - 1)]);
      }
      const int16_t* set = TV > 1 ? p->verticalCoefficients + int64_t(down.phase) * TV : nullptr;
      __m128i pairs[TV > 1 ? TV / 2 : 1];
      for (int32_t t = 0; t + 1 < TV; t += 2) pairs[t / 2] = PairWords(set[t], set[t + 1]);
      for (int32_t g = 0; g < group; ++g) {
        CStrip<B, TH, TV, S>& strip = strips[g];
        __m128i bytes[kVectors];
        if constexpr (TV == 1) {
          for (int32_t v = 0; v < kVectors; ++v) {
            const __m128i words = _mm_srai_epi16(strip.ring[0][v], 5);
            bytes[v] = _mm_packus_epi16(words, words);
          }
        } else {
          for (int32_t v = 0; v < kVectors; ++v) {
            __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
            for (int32_t t = 0; t < TV; t += 2) {
              const __m128i a = strip.ring[(down.first + t) & (kRing - 1)][v];
              const __m128i b = strip.ring[(down.first + t + 1) & (kRing - 1)][v];
              low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[t / 2]));
              high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[t / 2]));
            }
            const __m128i words = RoundPack<20>(low, high);
            bytes[v] = _mm_packus_epi16(words, words);
          }
        }
        if (strip.count == kSamples) {
          for (int32_t v = 0; v < kVectors; ++v) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(strip.out + 8 * v), bytes[v]);
          }
        } else {
          alignas(16) uint8_t buffer[S];
          for (int32_t v = 0; v < kVectors; ++v) _mm_storel_epi64(reinterpret_cast<__m128i*>(buffer + 8 * v), bytes[v]);
          std::memcpy(strip.out, buffer, size_t(strip.count) * B);
        }
        strip.out += p->destinationPitch;
      }
      down.Next(p->verticalStep, p->verticalPhases);
    }
  }
}

#define RESAMPLE_KERNELS(stem, h, v, strip)                                                  \
  void VU_Resample##stem##_8(const ResamplePlane* p) { ResampleStrips<1, h, v, strip>(p); }  \
  void VU_Resample##stem##_16(const ResamplePlane* p) { ResampleStrips<2, h, v, strip>(p); } \
  void VU_Resample##stem##_32(const ResamplePlane* p) { ResampleStrips<4, h, v, strip>(p); }

RESAMPLE_KERNELS(H8V8, 8, 8, 8)
RESAMPLE_KERNELS(H8V4, 8, 4, 8)
RESAMPLE_KERNELS(H8V2, 8, 2, 8)
RESAMPLE_KERNELS(H8, 8, 1, 8)
RESAMPLE_KERNELS(H4V8, 4, 8, 8)
RESAMPLE_KERNELS(H4V4, 4, 4, 8)
RESAMPLE_KERNELS(H4V2, 4, 2, 8)
RESAMPLE_KERNELS(H4, 4, 1, 8)
RESAMPLE_KERNELS(V8, 1, 8, 8)
RESAMPLE_KERNELS(V4, 1, 4, 8)
RESAMPLE_KERNELS(V2, 1, 2, 8)
RESAMPLE_KERNELS(WideV8, 1, 8, 16)
RESAMPLE_KERNELS(WideV4, 1, 4, 16)
RESAMPLE_KERNELS(WideV2, 1, 2, 16)

#undef RESAMPLE_KERNELS

#define RESAMPLE_ROW(stem) VU_Resample##stem##_8, VU_Resample##stem##_16, VU_Resample##stem##_32

}  // namespace

// In the order of GetResampleKernelShape.
constinit const ResampleKernel kResampleKernels[kResampleKernelCount] = {
    RESAMPLE_ROW(H8V8), RESAMPLE_ROW(H8V4), RESAMPLE_ROW(H8V2),   RESAMPLE_ROW(H8),
    RESAMPLE_ROW(H4V8), RESAMPLE_ROW(H4V4), RESAMPLE_ROW(H4V2),   RESAMPLE_ROW(H4),
    RESAMPLE_ROW(V8),   RESAMPLE_ROW(V4),   RESAMPLE_ROW(V2),     RESAMPLE_ROW(WideV8),
    RESAMPLE_ROW(WideV4), RESAMPLE_ROW(WideV2),
};

#undef RESAMPLE_ROW

void VU_Identity8_Resample(MDConverterKernelCall* call) {
  ResampleEntryPlan plan;
  PlanResampleEntry(*call, &plan);
  for (int32_t i = 0; i < plan.count; ++i) kResampleKernels[plan.kernels[i]](&plan.planes[i]);
  call->result = plan.result;
}

}  // namespace UMDCONVERTERRESAMPLE::KERNEL_NS
