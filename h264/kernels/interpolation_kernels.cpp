// The interpolation kernels, compiled once per build (SSE2 arithmetic in
// 128-bit registers, plus the SSSE3 byte shuffle of the shuffle edge group;
// build 2 gets the AVX encoding of the same instructions).
// Every kernel is one instantiation of LumaKernel or ChromaKernel for a fixed
// position (or filter kind) and edge group; everything lives in the build's
// namespace or in an anonymous one, so the two builds share no symbol.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/interpolation_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2_LOWPASSPRED::KERNEL_NS {
namespace {

constexpr int32_t kInterior = 0;
constexpr int32_t kShuffleEdge = 1;
constexpr int32_t kPortableEdge = 2;

// The vertical clamping. One signed value R, derived from the fetch word's
// rowLimit, decides for each row t whether row t + 1 lies one stride further
// (R + t negative, wrapping in 32 bits) or repeats row t. The step is the
// stride masked by the sign, so clamped and interior rows run alike.
class CRowWalk {
 public:
  CRowWalk(int32_t fetch, uint32_t block, int32_t stride) : stride_(stride) {
    const int32_t rowLimit = fetch >> 16;
    const uint32_t negative = static_cast<uint32_t>(rowLimit >> 31);
    r_ = static_cast<uint32_t>(rowLimit) + (negative & block) +
         (~negative & (0x80000000u - 2 * block));
  }

  // Offset of the current row from the source pointer.
  intptr_t offset() const { return offset_; }

  // Moves from row t to row t + 1.
  void Forward(int32_t t) { offset_ += Step(r_ + static_cast<uint32_t>(t)); }
  // Moves from row t to row t - 1.
  void Backward(int32_t t) { offset_ -= Step(r_ + static_cast<uint32_t>(t - 1)); }

 private:
  intptr_t Step(uint32_t value) const {
    return static_cast<intptr_t>(stride_ & (static_cast<int32_t>(value) >> 31));
  }

  uint32_t r_;
  int32_t stride_;
  intptr_t offset_ = 0;
};

// Loads one source row of kBytes (8 or 16) bytes and applies the column
// clamping of the edge groups: byte i becomes byte max(i, edgeIndex) at a
// left edge, min(i, edgeIndex) at a right edge. The index vector is built
// once per call.
template <int32_t kGroup, int32_t kBytes>
class CRowLoader {
 public:
  explicit CRowLoader(int32_t fetch) {
    if constexpr (kGroup != kInterior) {
      const __m128i identity =
          _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const __m128i edge = _mm_set1_epi8(static_cast<char>((fetch >> 12) & 15));
      index_ = (fetch & (1 << 11)) != 0 ? _mm_min_epu8(identity, edge)
                                        : _mm_max_epu8(identity, edge);
      if constexpr (kGroup == kPortableEdge) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lookup_), index_);
      }
    }
  }

  __m128i Load(const uint8_t* p) const {
    __m128i row;
    if constexpr (kBytes == 16) {
      row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    if constexpr (kGroup == kShuffleEdge) {
      row = _mm_shuffle_epi8(row, index_);
    } else if constexpr (kGroup == kPortableEdge) {
      alignas(16) uint8_t loaded[16];
      alignas(16) uint8_t clamped[16] = {};
      _mm_store_si128(reinterpret_cast<__m128i*>(loaded), row);
      for (int32_t i = 0; i < kBytes; ++i) clamped[i] = loaded[lookup_[i]];
      row = _mm_load_si128(reinterpret_cast<const __m128i*>(clamped));
    }
    return row;
  }

 private:
  __m128i index_ = _mm_setzero_si128();
  uint8_t lookup_[16] = {};
};

// Bytes first .. first + 7 of a row widened to 16-bit lanes.
template <int32_t kFirst>
__m128i Widen(__m128i row) {
  return _mm_unpacklo_epi8(_mm_srli_si128(row, kFirst), _mm_setzero_si128());
}

// The 6-tap filter (1, -5, 20, 20, -5, 1) in 16-bit lanes; 8-bit inputs keep
// the sum within -2550..10710.
__m128i Tap6(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i a4, __m128i a5) {
  const __m128i outer = _mm_add_epi16(a0, a5);
  const __m128i inner = _mm_mullo_epi16(_mm_add_epi16(a1, a4), _mm_set1_epi16(5));
  const __m128i centre = _mm_mullo_epi16(_mm_add_epi16(a2, a3), _mm_set1_epi16(20));
  return _mm_add_epi16(_mm_sub_epi16(outer, inner), centre);
}

// Unrounded horizontal sums b1 of the 8 output columns of a 16-byte load
// starting two columns left of the block.
__m128i HorizontalSums(__m128i row) {
  return Tap6(Widen<0>(row), Widen<1>(row), Widen<2>(row), Widen<3>(row), Widen<4>(row),
              Widen<5>(row));
}

// Clip1((sum + 16) >> 5) in the low 8 bytes.
__m128i HalfSample(__m128i sum) {
  const __m128i shifted = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
  return _mm_packus_epi16(shifted, shifted);
}

// Clip1((j1 + 512) >> 10) for the 6-tap filter over six rows of horizontal
// sums, in 32-bit lanes: each pair of rows sharing a tap weight is
// interleaved and multiplied-and-added in one step.
__m128i CentreHalfSample(const __m128i* sums) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i minusFive = _mm_set1_epi16(-5);
  const __m128i twenty = _mm_set1_epi16(20);
  const __m128i rounding = _mm_set1_epi32(512);
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(sums[0], sums[5]), one);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(sums[0], sums[5]), one);
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(sums[1], sums[4]), minusFive));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(sums[1], sums[4]), minusFive));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(sums[2], sums[3]), twenty));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(sums[2], sums[3]), twenty));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, rounding), 10);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, rounding), 10);
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

void StoreRow(uint8_t* destination, __m128i row) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), row);
}

// Slides a window of six rows up by one and appends value. Written out, so
// that the window stays in registers (a loop here becomes a memmove call).
void Slide(__m128i* window, __m128i value) {
  window[0] = window[1];
  window[1] = window[2];
  window[2] = window[3];
  window[3] = window[4];
  window[4] = window[5];
  window[5] = value;
}

template <int32_t kPosition, int32_t kGroup>
uint8_t* LumaKernel(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride) {
  constexpr int32_t kX = kPosition & 3;
  constexpr int32_t kY = kPosition >> 2;
  constexpr int32_t kBytes = kX != 0 ? 16 : 8;
  // Byte of the load that holds full sample G of output column 0.
  constexpr int32_t kG = kX != 0 ? 2 : 0;
  const int32_t fetch = operation->lumaFetch;
  const int32_t rows = 4 << ((fetch >> 8) & 3);
  const uint8_t* source = operation->lumaSource;
  CRowWalk walk(fetch, 16, stride);
  const CRowLoader<kGroup, kBytes> loader(fetch);

  if constexpr (kY == 0) {
    for (int32_t r = 0; r < rows; ++r) {
      const __m128i row = loader.Load(source + walk.offset());
      walk.Forward(r);
      __m128i out;
      if constexpr (kX == 0) {
        out = row;
      } else {
        out = HalfSample(HorizontalSums(row));
        if constexpr (kX == 1) out = _mm_avg_epu8(out, _mm_srli_si128(row, 2));
        if constexpr (kX == 3) out = _mm_avg_epu8(out, _mm_srli_si128(row, 3));
      }
      StoreRow(destination + 8 * r, out);
    }
    return destination + 8 * rows;
  } else {
    // What each position takes from the rows r - 2 .. r + 3 around output
    // row r: the full samples of column x0 (for h, d, n), of column x0 + 1
    // (for m) and the horizontal sums (for b, s, j).
    constexpr bool kNeedG = kX <= 1;
    constexpr bool kNeedM = kX == 3;
    constexpr bool kNeedSums = kX != 0;
    __m128i g[6] = {}, m[6] = {}, sums[6] = {};

    // Each source row t is loaded once, into the last place of the windows.
    const auto take = [&](int32_t t) {
      const __m128i row = loader.Load(source + walk.offset());
      walk.Forward(t);
      if constexpr (kNeedG) Slide(g, Widen<kG>(row));
      if constexpr (kNeedM) Slide(m, Widen<3>(row));
      if constexpr (kNeedSums) Slide(sums, HorizontalSums(row));
    };
    walk.Backward(0);
    walk.Backward(-1);
    for (int32_t t = -2; t < 3; ++t) take(t);
    for (int32_t r = 0; r < rows; ++r) {
      take(r + 3);
      __m128i out;
      if constexpr (kPosition == 4 || kPosition == 8 || kPosition == 12) {
        out = HalfSample(Tap6(g[0], g[1], g[2], g[3], g[4], g[5]));  // h
        if constexpr (kPosition == 4) out = _mm_avg_epu8(out, _mm_packus_epi16(g[2], g[2]));
        if constexpr (kPosition == 12) out = _mm_avg_epu8(out, _mm_packus_epi16(g[3], g[3]));
      } else {
        // The two operands of the rounding average (or the one half sample).
        __m128i first = _mm_setzero_si128();
        __m128i second = first;
        if constexpr (kY == 1) first = HalfSample(sums[2]);  // b
        if constexpr (kY == 3) second = HalfSample(sums[3]);  // s
        if constexpr (kX == 1) {
          const __m128i h = HalfSample(Tap6(g[0], g[1], g[2], g[3], g[4], g[5]));
          if constexpr (kY == 1) second = h;
          if constexpr (kY != 1) first = h;
        }
        if constexpr (kX == 3) {
          const __m128i mid = HalfSample(Tap6(m[0], m[1], m[2], m[3], m[4], m[5]));
          if constexpr (kY == 1) second = mid;
          if constexpr (kY == 2) second = mid;
          if constexpr (kY == 3) first = mid;
        }
        if constexpr (kX == 2 || kY == 2) {
          const __m128i j = CentreHalfSample(sums);
          if constexpr (kX == 2 && kY == 1) second = j;
          if constexpr (kX == 2 && kY == 3) first = j;
          if constexpr (kX == 1 && kY == 2) second = j;
          if constexpr (kX == 3 && kY == 2) first = j;
          if constexpr (kX == 2 && kY == 2) first = second = j;
        }
        out = _mm_avg_epu8(first, second);
      }
      StoreRow(destination + 8 * r, out);
    }
    return destination + 8 * rows;
  }
}

template <int32_t kKind, int32_t kGroup>
uint8_t* ChromaKernel(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride) {
  constexpr bool kHorizontal = (kKind & 1) != 0;
  constexpr bool kVertical = (kKind & 2) != 0;
  constexpr int32_t kBytes = kHorizontal ? 16 : 8;
  const int32_t fetch = operation->chromaFetch;
  const int32_t rows = 2 << ((fetch >> 8) & 3);
  const int32_t xFrac = fetch & 7;
  const int32_t yFrac = (fetch >> 3) & 7;
  const uint8_t* sources[2] = {operation->cbSource, operation->crSource};
  uint8_t* outputs[2] = {destination, destination + kCrOffset};
  CRowWalk walk(fetch, 8, stride);
  const CRowLoader<kGroup, kBytes> loader(fetch);
  const __m128i weightA = _mm_set1_epi16(static_cast<int16_t>(8 - xFrac));
  const __m128i weightB = _mm_set1_epi16(static_cast<int16_t>(xFrac));
  const __m128i weightTop = _mm_set1_epi16(static_cast<int16_t>(8 - yFrac));
  const __m128i weightBottom = _mm_set1_epi16(static_cast<int16_t>(yFrac));

  // One row of a plane filtered horizontally: A (kind 0, 2) or
  // (8 - xFrac) A + xFrac B (kind 1, 3), in 16-bit lanes.
  const auto rowTerm = [&](const uint8_t* p) {
    const __m128i row = loader.Load(p);
    if constexpr (kHorizontal) {
      return _mm_add_epi16(_mm_mullo_epi16(Widen<0>(row), weightA),
                           _mm_mullo_epi16(Widen<1>(row), weightB));
    } else {
      return Widen<0>(row);
    }
  };

  __m128i previous[2] = {};
  if constexpr (kVertical) {
    for (int32_t plane = 0; plane < 2; ++plane) previous[plane] = rowTerm(sources[plane]);
    walk.Forward(0);
  }
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t plane = 0; plane < 2; ++plane) {
      const __m128i term = rowTerm(sources[plane] + walk.offset());
      __m128i value;
      if constexpr (kKind == 0) {
        value = term;
      } else if constexpr (kKind == 1) {
        value = _mm_srli_epi16(_mm_add_epi16(term, _mm_set1_epi16(4)), 3);
      } else {
        // The weighted rows stay below 8 * 8 * 255 + 32 (16-bit lanes).
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(previous[plane], weightTop),
                                          _mm_mullo_epi16(term, weightBottom));
        value = kKind == 2 ? _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(4)), 3)
                           : _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
        previous[plane] = term;
      }
      StoreRow(outputs[plane] + 8 * r, _mm_packus_epi16(value, value));
    }
    walk.Forward(kVertical ? r + 1 : r);
  }
  return destination + 8 * rows;
}

// Transposes eight rows of eight 16-bit values.
void Transpose8x8(__m128i* v) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4), v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5), v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6), v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7), v[7] = _mm_unpackhi_epi64(b3, b7);
}

// The one-dimensional 8-point inverse transform, lane by lane: d[k] holds
// input k of eight independent transforms.
void InverseButterflies8(__m128i* d) {
  const auto add = [](__m128i a, __m128i b) { return _mm_add_epi16(a, b); };
  const auto sub = [](__m128i a, __m128i b) { return _mm_sub_epi16(a, b); };
  const auto half = [](__m128i a) { return _mm_srai_epi16(a, 1); };
  const auto quarter = [](__m128i a) { return _mm_srai_epi16(a, 2); };
  const __m128i e0 = add(d[0], d[4]);
  const __m128i e1 = sub(sub(sub(d[5], d[3]), d[7]), half(d[7]));
  const __m128i e2 = sub(d[0], d[4]);
  const __m128i e3 = sub(sub(add(d[1], d[7]), d[3]), half(d[3]));
  const __m128i e4 = sub(half(d[2]), d[6]);
  const __m128i e5 = add(add(sub(d[7], d[1]), d[5]), half(d[5]));
  const __m128i e6 = add(d[2], half(d[6]));
  const __m128i e7 = add(add(add(d[3], d[5]), d[1]), half(d[1]));
  const __m128i f0 = add(e0, e6), f1 = add(e1, quarter(e7));
  const __m128i f2 = add(e2, e4), f3 = add(e3, quarter(e5));
  const __m128i f4 = sub(e2, e4), f5 = sub(quarter(e3), e5);
  const __m128i f6 = sub(e0, e6), f7 = sub(e7, quarter(e1));
  d[0] = add(f0, f7), d[1] = add(f2, f5), d[2] = add(f4, f3), d[3] = add(f6, f1);
  d[4] = sub(f6, f1), d[5] = sub(f4, f3), d[6] = sub(f2, f5), d[7] = sub(f0, f7);
}

}  // namespace

template <int32_t kRecord>
uint8_t* Luma(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride) {
  return LumaKernel<kRecord % 16, kRecord / 16>(destination, operation, stride);
}

template <int32_t kRecord>
uint8_t* Chroma(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride) {
  return ChromaKernel<kRecord % 4, kRecord / 4>(destination, operation, stride);
}

#define H2LP_LUMA(n) \
  template uint8_t* Luma<n>(uint8_t*, const D2IduroriPredOp*, int32_t);
#define H2LP_CHROMA(n) \
  template uint8_t* Chroma<n>(uint8_t*, const D2IduroriPredOp*, int32_t);
#define H2LP_LUMA8(n) \
  H2LP_LUMA(n) H2LP_LUMA(n + 1) H2LP_LUMA(n + 2) H2LP_LUMA(n + 3) \
  H2LP_LUMA(n + 4) H2LP_LUMA(n + 5) H2LP_LUMA(n + 6) H2LP_LUMA(n + 7)
H2LP_LUMA8(0)
H2LP_LUMA8(8)
H2LP_LUMA8(16)
H2LP_LUMA8(24)
H2LP_LUMA8(32)
H2LP_LUMA8(40)
H2LP_CHROMA(0) H2LP_CHROMA(1) H2LP_CHROMA(2) H2LP_CHROMA(3)
H2LP_CHROMA(4) H2LP_CHROMA(5) H2LP_CHROMA(6) H2LP_CHROMA(7)
H2LP_CHROMA(8) H2LP_CHROMA(9) H2LP_CHROMA(10) H2LP_CHROMA(11)
#undef H2LP_LUMA8
#undef H2LP_CHROMA
#undef H2LP_LUMA

void InverseTransform8x8(int16_t* block) {
  __m128i v[8];
  for (int32_t i = 0; i < 8; ++i) {
    v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  }
  // Lanes are rows after the first transpose (the row transforms), columns
  // after the second (the column transforms).
  Transpose8x8(v);
  InverseButterflies8(v);
  Transpose8x8(v);
  InverseButterflies8(v);
  for (int32_t i = 0; i < 8; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), v[i]);
  }
}

void ReportStructSizes(D2IduroriStructCheckRecord* record) {
  record->count = D2IduroriStructCheckRecord::kEntries;
  std::memcpy(record->sizes, kD2KernelStructSizes, sizeof(kD2KernelStructSizes));
}

}  // namespace H2_LOWPASSPRED::KERNEL_NS
