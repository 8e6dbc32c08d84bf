// The interpolation kernels, compiled once per build (SSSE3 arithmetic in
// 128-bit registers: byte gathers and unsigned-by-signed byte multiply-adds
// in 16-bit lanes, which both builds' processors have; build 2 gets the AVX
// encoding of the same instructions).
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
// kClamped false: the block's rows need no clamping (the rowLimit of 39 or
// 19 that the descriptions give such blocks), every step is the stride.
template <bool kClamped>
class CRowWalk {
 public:
  [[gnu::always_inline]] CRowWalk(int32_t fetch, uint32_t block, int32_t stride) : stride_(stride) {
    const int32_t rowLimit = fetch >> 16;
    const uint32_t negative = static_cast<uint32_t>(rowLimit >> 31);
    r_ = static_cast<uint32_t>(rowLimit) + (negative & block) +
         (~negative & (0x80000000u - 2 * block));
  }

  // Offset of the current row from the source pointer.
  [[gnu::always_inline]] intptr_t offset() const { return offset_; }

  // Moves from row t to row t + 1.
  [[gnu::always_inline]] void Forward(int32_t t) { offset_ += Step(r_ + static_cast<uint32_t>(t)); }
  // Moves from row t to row t - 1.
  [[gnu::always_inline]] void Backward(int32_t t) { offset_ -= Step(r_ + static_cast<uint32_t>(t - 1)); }

 private:
  [[gnu::always_inline]] intptr_t Step(uint32_t value) const {
    if constexpr (!kClamped) return static_cast<intptr_t>(stride_);
    return static_cast<intptr_t>(stride_ & (static_cast<int32_t>(value) >> 31));
  }

  uint32_t r_;
  int32_t stride_;
  intptr_t offset_ = 0;
};

// The rowLimit of a block whose rows need no clamping (luma, chroma).
constexpr int32_t kUnclampedLuma = 39;
constexpr int32_t kUnclampedChroma = 19;

// Byte i of the result is byte pattern[i] of the row (every index below 16).
[[gnu::always_inline]] inline __m128i Gather(__m128i row, __m128i pattern) {
  return _mm_shuffle_epi8(row, pattern);
}

// The pattern of the sample pairs (k + c, k + c + 1) of output columns c =
// 0..7, the operands of one pair of filter taps.
template <int32_t k>
__m128i PairPattern() {
  return _mm_setr_epi8(k, k + 1, k + 1, k + 2, k + 2, k + 3, k + 3, k + 4, k + 4, k + 5, k + 5, k + 6,
                       k + 6, k + 7, k + 7, k + 8);
}

// The pattern of the samples k .. k + 7 (a column of full samples of the 8
// output columns) in the low half.
template <int32_t k>
__m128i ColumnPattern() {
  return _mm_setr_epi8(k, k + 1, k + 2, k + 3, k + 4, k + 5, k + 6, k + 7, k, k, k, k, k, k, k, k);
}

// Loads one source row of kBytes (8 or 16) bytes and applies the column
// clamping of the edge groups: byte i becomes byte max(i, edgeIndex) at a
// left edge, min(i, edgeIndex) at a right edge. The index vector is built
// once per call. The shuffle group folds it into the byte patterns the
// filters gather their operands with (Pattern), so that a row costs no
// shuffle of its own there; Clamped applies it to a row used as loaded.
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

  // The row as the patterns expect it: clamped already in the portable
  // group, as read in the others.
  [[gnu::always_inline]] __m128i Load(const uint8_t* p) const {
    __m128i row;
    if constexpr (kBytes == 16) {
      row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    if constexpr (kGroup == kPortableEdge) {
      alignas(16) uint8_t loaded[16];
      alignas(16) uint8_t clamped[16] = {};
      _mm_store_si128(reinterpret_cast<__m128i*>(loaded), row);
      for (int32_t i = 0; i < kBytes; ++i) clamped[i] = loaded[lookup_[i]];
      row = _mm_load_si128(reinterpret_cast<const __m128i*>(clamped));
    }
    return row;
  }

  // A gather pattern over the clamped row, made to apply to what Load gives.
  __m128i Pattern(__m128i pattern) const {
    if constexpr (kGroup == kShuffleEdge) return _mm_shuffle_epi8(index_, pattern);
    return pattern;
  }

  // The clamped row of what Load gave.
  [[gnu::always_inline]] __m128i Clamped(__m128i row) const {
    if constexpr (kGroup == kShuffleEdge) return _mm_shuffle_epi8(row, index_);
    return row;
  }

 private:
  __m128i index_ = _mm_setzero_si128();
  uint8_t lookup_[16] = {};
};

// The tap weights as signed byte pairs, for the multiply-add of unsigned
// sample pairs to 16-bit sums: (1, -5), (20, 20), (-5, 1).
struct CTaps {
  __m128i outer = _mm_set1_epi16(static_cast<int16_t>(0xFB01));
  __m128i centre = _mm_set1_epi16(0x1414);
  __m128i inner = _mm_set1_epi16(0x01FB);
};

// The 6-tap filter (1, -5, 20, 20, -5, 1) over three sample pairs, each
// multiplied by its pair of weights and added in 16-bit lanes (no product
// pair leaves -1275..10200, the sum stays within -2550..10710).
[[gnu::always_inline]] inline __m128i Tap6Pairs(const CTaps& taps, __m128i p01, __m128i p23, __m128i p45) {
  const __m128i outer = _mm_add_epi16(_mm_maddubs_epi16(p01, taps.outer), _mm_maddubs_epi16(p45, taps.inner));
  return _mm_add_epi16(outer, _mm_maddubs_epi16(p23, taps.centre));
}

// The pair patterns of the horizontal filter for a 16-byte load starting two
// columns left of the block.
struct CHorizontalPatterns {
  __m128i p01, p23, p45;
};

// Unrounded horizontal sums b1 of the 8 output columns of one row.
[[gnu::always_inline]] inline __m128i HorizontalSums(const CTaps& taps, const CHorizontalPatterns& patterns,
                                                     __m128i row) {
  return Tap6Pairs(taps, Gather(row, patterns.p01), Gather(row, patterns.p23), Gather(row, patterns.p45));
}

// (sum + 16) >> 5 in 16-bit lanes (Clip1 follows in the byte pack): the
// rounding multiply by 2^10 is (sum * 2^10 + 2^14) >> 15, the same shift.
[[gnu::always_inline]] inline __m128i HalfWords(__m128i sum) {
  return _mm_mulhrs_epi16(sum, _mm_set1_epi16(1 << 10));
}

// Clip1((j1 + 512) >> 10) for the 6-tap filter over six rows of horizontal
// sums, without leaving 16-bit lanes. With a, b, c the sums of the rows that
// share a tap weight, j1 = a - 5b + 20c, and floor shifts compose:
// (j1 + 512) >> 10 = ((((((a - b) >> 2) - b + c) >> 2) + c + 32) >> 6.
// Every step fits 16 bits but the one that adds c, which can leave them
// only where the result is clipped anyway: it saturates (a value below
// -32768 needs c below -4718, which keeps the end negative; one above 32767
// needs c above 21037, which keeps it beyond 255).
// (In 16-bit lanes, the clip following in the byte pack.)
[[gnu::always_inline]] inline __m128i CentreWords(const __m128i* sums) {
  const __m128i a = _mm_add_epi16(sums[0], sums[5]);
  const __m128i b = _mm_add_epi16(sums[1], sums[4]);
  const __m128i c = _mm_add_epi16(sums[2], sums[3]);
  __m128i t = _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(a, b), 2), b);
  t = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(t, c), 2), c);
  return _mm_mulhrs_epi16(t, _mm_set1_epi16(1 << 9));  // (t + 32) >> 6
}

// Output rows r and r + 1 (8 bytes each, adjacent at the 8-byte pitch) in
// one store. Every block has an even number of rows; the kernels form two
// rows a step, so that one byte pack, one average and one store serve both.
[[gnu::always_inline]] inline void StoreRows(uint8_t* destination, __m128i rows) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), rows);
}

// The low halves of two rows in one vector.
[[gnu::always_inline]] inline __m128i LowHalves(__m128i first, __m128i second) {
  return _mm_unpacklo_epi64(first, second);
}

// Slides a window of kSize rows up by one and appends value. Written out, so
// that the window stays in registers (a loop here becomes a memmove call).
template <int32_t kSize>
[[gnu::always_inline]] inline void Slide(__m128i* window, __m128i value) {
  if constexpr (kSize > 1) window[0] = window[1];
  if constexpr (kSize > 2) window[1] = window[2];
  if constexpr (kSize > 3) window[2] = window[3];
  if constexpr (kSize > 4) window[3] = window[4];
  if constexpr (kSize > 5) window[4] = window[5];
  window[kSize - 1] = value;
}

template <int32_t kPosition, int32_t kGroup, bool kClamped>
[[gnu::always_inline]] inline uint8_t* LumaRows(uint8_t* destination, const D2IduroriPredOp* operation,
                                                int32_t stride) {
  constexpr int32_t kX = kPosition & 3;
  constexpr int32_t kY = kPosition >> 2;
  constexpr int32_t kBytes = kX != 0 ? 16 : 8;
  const int32_t fetch = operation->lumaFetch;
  const int32_t rows = 4 << ((fetch >> 8) & 3);
  const uint8_t* source = operation->lumaSource;
  CRowWalk<kClamped> walk(fetch, 16, stride);
  const CRowLoader<kGroup, kBytes> loader(fetch);
  const CTaps taps;
  const CHorizontalPatterns horizontal{loader.Pattern(PairPattern<0>()), loader.Pattern(PairPattern<2>()),
                                       loader.Pattern(PairPattern<4>())};

  if constexpr (kY == 0) {
    // The full sample right of b for c, G itself for a.
    const __m128i full = loader.Pattern(ColumnPattern<kX == 3 ? 3 : 2>());
    for (int32_t r = 0; r < rows; r += 2) {
      const __m128i row0 = loader.Load(source + walk.offset());
      walk.Forward(r);
      const __m128i row1 = loader.Load(source + walk.offset());
      walk.Forward(r + 1);
      __m128i out;
      if constexpr (kX == 0) {
        out = LowHalves(loader.Clamped(row0), loader.Clamped(row1));
      } else {
        out = _mm_packus_epi16(HalfWords(HorizontalSums(taps, horizontal, row0)),
                               HalfWords(HorizontalSums(taps, horizontal, row1)));
        if constexpr (kX != 2) out = _mm_avg_epu8(out, LowHalves(Gather(row0, full), Gather(row1, full)));
      }
      StoreRows(destination + 8 * r, out);
    }
    return destination + 8 * rows;
  } else if constexpr (kX == 0) {
    // d, h, n: the vertical filter over interleaved pairs of consecutive
    // rows; pairs[k] holds rows r - 2 + k and r - 1 + k around output row r,
    // full[k] rows r + k.
    __m128i pairs[5] = {}, full[4] = {};
    const auto take = [&](int32_t t) [[gnu::always_inline]] {
      const __m128i row = loader.Clamped(loader.Load(source + walk.offset()));
      walk.Forward(t);
      Slide<5>(pairs, _mm_unpacklo_epi8(full[3], row));
      Slide<4>(full, row);
    };
    walk.Backward(0);
    walk.Backward(-1);
    for (int32_t t = -2; t < 3; ++t) take(t);
    // The full row that d (position 4) or n (12) averages with h.
    constexpr int32_t kFull = kPosition == 12 ? 1 : 0;
    for (int32_t r = 0; r < rows; r += 2) {
      take(r + 3);
      const __m128i h0 = HalfWords(Tap6Pairs(taps, pairs[0], pairs[2], pairs[4]));
      const __m128i full0 = full[kFull];
      take(r + 4);
      const __m128i h1 = HalfWords(Tap6Pairs(taps, pairs[0], pairs[2], pairs[4]));
      __m128i out = _mm_packus_epi16(h0, h1);  // h
      if constexpr (kPosition != 8) out = _mm_avg_epu8(out, LowHalves(full0, full[kFull]));
      StoreRows(destination + 8 * r, out);
    }
    return destination + 8 * rows;
  } else {
    // What each position takes from the rows r - 2 .. r + 3 around output
    // row r: the vertical filter of the full samples of column x0 (h) or
    // x0 + 1 (m), over interleaved pairs of consecutive rows as above; the
    // horizontal sums of all six rows (j), or of row r (b) or r + 1 (s)
    // alone, from the rows as loaded.
    constexpr bool kCentre = kX == 2 || kY == 2;
    constexpr bool kVertical = kX != 2;
    const __m128i column = loader.Pattern(ColumnPattern<kX == 3 ? 3 : 2>());
    __m128i pairs[5] = {}, last = _mm_setzero_si128(), sums[6] = {}, loaded[4] = {};

    // Each source row t is loaded once, into the last place of the windows.
    const auto take = [&](int32_t t) [[gnu::always_inline]] {
      const __m128i row = loader.Load(source + walk.offset());
      walk.Forward(t);
      if constexpr (kVertical) {
        const __m128i samples = Gather(row, column);
        Slide<5>(pairs, _mm_unpacklo_epi8(last, samples));
        last = samples;
      }
      if constexpr (kCentre) {
        Slide<6>(sums, HorizontalSums(taps, horizontal, row));
      } else {
        Slide<4>(loaded, row);
      }
    };
    // The two operands of the rounding average (or the one half sample) of
    // the current output row, in 16-bit lanes.
    const auto operands = [&](__m128i* firstOut, __m128i* secondOut) [[gnu::always_inline]] {
      __m128i first = _mm_setzero_si128();
      __m128i second = first;
      if constexpr (kY == 1) {
        first = HalfWords(kCentre ? sums[2] : HorizontalSums(taps, horizontal, loaded[0]));  // b
      }
      if constexpr (kY == 3) {
        second = HalfWords(kCentre ? sums[3] : HorizontalSums(taps, horizontal, loaded[1]));  // s
      }
      if constexpr (kVertical) {
        const __m128i vertical = HalfWords(Tap6Pairs(taps, pairs[0], pairs[2], pairs[4]));  // h or m
        if constexpr (kX == 1 && kY == 1) second = vertical;
        if constexpr (kX == 1 && kY != 1) first = vertical;
        if constexpr (kX == 3 && kY != 3) second = vertical;
        if constexpr (kX == 3 && kY == 3) first = vertical;
      }
      if constexpr (kCentre) {
        const __m128i j = CentreWords(sums);
        if constexpr (kX == 2 && kY == 1) second = j;
        if constexpr (kX == 2 && kY == 3) first = j;
        if constexpr (kX == 1 && kY == 2) second = j;
        if constexpr (kX == 3 && kY == 2) first = j;
        if constexpr (kX == 2 && kY == 2) first = second = j;
      }
      *firstOut = first;
      *secondOut = second;
    };
    walk.Backward(0);
    walk.Backward(-1);
    for (int32_t t = -2; t < 3; ++t) take(t);
    // A row a step: two would hold more vectors than there are registers.
    for (int32_t r = 0; r < rows; ++r) {
      __m128i first, second;
      take(r + 3);
      operands(&first, &second);
      __m128i out = _mm_packus_epi16(first, first);
      // j alone (position 10) averages with itself.
      if constexpr (kPosition != 10) out = _mm_avg_epu8(out, _mm_packus_epi16(second, second));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 8 * r), out);
    }
    return destination + 8 * rows;
  }
}

// One copy of each kernel's rows for blocks that need no vertical clamping
// (most blocks: a constant step instead of a masked one per row), one for
// the others.
template <int32_t kPosition, int32_t kGroup>
uint8_t* LumaKernel(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride) {
  if ((operation->lumaFetch >> 16) == kUnclampedLuma) {
    return LumaRows<kPosition, kGroup, false>(destination, operation, stride);
  }
  return LumaRows<kPosition, kGroup, true>(destination, operation, stride);
}

template <int32_t kKind, int32_t kGroup, bool kClamped>
[[gnu::always_inline]] inline uint8_t* ChromaRows(uint8_t* destination, const D2IduroriPredOp* operation,
                                                  int32_t stride) {
  constexpr bool kHorizontal = (kKind & 1) != 0;
  constexpr bool kVertical = (kKind & 2) != 0;
  constexpr int32_t kBytes = kHorizontal ? 16 : 8;
  const int32_t fetch = operation->chromaFetch;
  const int32_t rows = 2 << ((fetch >> 8) & 3);
  const int32_t xFrac = fetch & 7;
  const int32_t yFrac = (fetch >> 3) & 7;
  const uint8_t* sources[2] = {operation->cbSource, operation->crSource};
  uint8_t* outputs[2] = {destination, destination + kCrOffset};
  CRowWalk<kClamped> walk(fetch, 8, stride);
  const CRowLoader<kGroup, kBytes> loader(fetch);
  // The weights as signed byte pairs for the multiply-add of sample pairs:
  // (A, B) of one row, or (A, C) of two rows, or both rows' (A, B) pairs
  // with the weights of the top and the bottom row.
  const auto pair = [](int32_t first, int32_t second) {
    return _mm_set1_epi16(static_cast<int16_t>(first | second << 8));
  };
  __m128i weightsTop, weightsBottom;
  if constexpr (kKind == 1) weightsTop = pair(8 - xFrac, xFrac);
  if constexpr (kKind == 2) weightsTop = pair(8 - yFrac, yFrac);
  if constexpr (kKind == 3) {
    weightsTop = pair((8 - xFrac) * (8 - yFrac), xFrac * (8 - yFrac));
    weightsBottom = pair((8 - xFrac) * yFrac, xFrac * yFrac);
  }
  const __m128i pairs = loader.Pattern(PairPattern<0>());
  // (v + 4) >> 3 for kinds 1 and 2, (v + 32) >> 6 for kind 3, as rounding
  // multiplies; the weighted sums stay below 64 * 255.
  const __m128i rounding = _mm_set1_epi16(kKind == 3 ? 1 << 9 : 1 << 12);

  // One row of a plane as its filter takes it: the (A, B) pairs, the row
  // itself (kinds 0 and 2).
  const auto rowTerm = [&](const uint8_t* p) [[gnu::always_inline]] {
    const __m128i row = loader.Load(p);
    if constexpr (kHorizontal) return Gather(row, pairs);
    return loader.Clamped(row);
  };

  __m128i previous[2] = {};
  if constexpr (kVertical) {
    for (int32_t plane = 0; plane < 2; ++plane) previous[plane] = rowTerm(sources[plane]);
    walk.Forward(0);
  }
  // One row of a plane: the filtered row in 16-bit lanes (kinds 1-3), or
  // the row itself (kind 0).
  const auto filtered = [&](int32_t plane) [[gnu::always_inline]] {
    const __m128i term = rowTerm(sources[plane] + walk.offset());
    if constexpr (kKind == 0) {
      return term;
    } else {
      __m128i sum;
      if constexpr (kKind == 1) sum = _mm_maddubs_epi16(term, weightsTop);
      if constexpr (kKind == 2) sum = _mm_maddubs_epi16(_mm_unpacklo_epi8(previous[plane], term), weightsTop);
      if constexpr (kKind == 3) {
        sum = _mm_add_epi16(_mm_maddubs_epi16(previous[plane], weightsTop), _mm_maddubs_epi16(term, weightsBottom));
      }
      previous[plane] = term;
      return _mm_mulhrs_epi16(sum, rounding);
    }
  };
  const auto join = [](__m128i first, __m128i second) {
    if constexpr (kKind == 0) return LowHalves(first, second);
    return _mm_packus_epi16(first, second);
  };
  // Two rows of each plane a step (every block has an even number), packed
  // and stored together. Written out, so that the rows stay in registers.
  for (int32_t r = 0; r < rows; r += 2) {
    const __m128i cb0 = filtered(0);
    const __m128i cr0 = filtered(1);
    walk.Forward(kVertical ? r + 1 : r);
    const __m128i cb1 = filtered(0);
    const __m128i cr1 = filtered(1);
    walk.Forward(kVertical ? r + 2 : r + 1);
    StoreRows(outputs[0] + 8 * r, join(cb0, cb1));
    StoreRows(outputs[1] + 8 * r, join(cr0, cr1));
  }
  return destination + 8 * rows;
}

template <int32_t kKind, int32_t kGroup>
uint8_t* ChromaKernel(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride) {
  if ((operation->chromaFetch >> 16) == kUnclampedChroma) {
    return ChromaRows<kKind, kGroup, false>(destination, operation, stride);
  }
  return ChromaRows<kKind, kGroup, true>(destination, operation, stride);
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
