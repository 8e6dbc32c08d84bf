// The reconstruction half of a single-pass macroblock, compiled once per
// build. The 4x4 pairs are dequantised with 32-bit products (level times
// scale always fits; the qP shift follows with saturation) and transformed
// in 16-bit lanes, two blocks per vector; a pair whose values could leave
// 16 bits inside the butterflies (only a non-conforming stream) takes the
// 32-bit form, so every input gives the standard's exact values. Only the
// dequantised coefficients and DC values are saturated to 16 bits.
// Prediction and residual meet in saturating 16-bit adds and byte packs.
//
// Intra prediction reads only the neighbour samples its availability bits
// allow. A mode that needs a neighbour the bits mark missing (a corrupt
// stream; a conforming one never does this) predicts 128 everywhere: the
// missing samples may belong to another slice that another worker is
// writing at this moment.
#include "h264/kernels/single/single_recon.h"

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "h264/kernels/interpolation_kernels.h"
#include "h264/kernels/single/single_output_prefetch.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

// q = qP / 6 as the kernels form it ((qP * 43) >> 8 equals it on 0..51).
int32_t ReconQpDiv6(int32_t qp) { return (qp * 43) >> 8; }

// luma4x4BlkIdx of the 4x4 block in column bx, row by of a macroblock.
int32_t ReconBlockIndexAt(int32_t bx, int32_t by) {
  return (bx & 1) | ((by & 1) << 1) | ((bx >> 1) << 2) | ((by >> 1) << 3);
}

// The 4x4 record of group (0 intra, 1 inter), component and qP.
const int16_t* ReconScales4x4(const int16_t* store, int32_t group, int32_t component, int32_t qp) {
  return store + ((group * 6 + (qp - 6 * ReconQpDiv6(qp))) * 3 + component) * 16;
}

// A pair of side-by-side 4x4 blocks as the parse leaves their levels: the
// coefficient in column x, row y of block b (0 left, 1 right) is entry
// 2 (4x + y) + b, so one column of both blocks is eight adjacent entries.
// After the stage the same 32 entries hold the pair's residual strip: four
// rows of eight samples, the left block's four first. The level scales of a
// 4x4 record are stored the same way round (entry 4x + y), so scale i
// serves entries 2i and 2i + 1.

// One 1-D pass of the 4x4 inverse transform over four vectors, lane by
// lane: in[k] holds coefficient k of eight independent 1-D transforms.
void ReconInverse4Lanes(const __m128i in[4], __m128i out[4]) {
  const __m128i e0 = _mm_add_epi16(in[0], in[2]), e1 = _mm_sub_epi16(in[0], in[2]);
  const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(in[1], 1), in[3]);
  const __m128i e3 = _mm_add_epi16(in[1], _mm_srai_epi16(in[3], 1));
  out[0] = _mm_add_epi16(e0, e3);
  out[1] = _mm_add_epi16(e1, e2);
  out[2] = _mm_sub_epi16(e1, e2);
  out[3] = _mm_sub_epi16(e0, e3);
}

// The same pass in 32-bit lanes.
void ReconInverse4Lanes32(const __m128i in[4], __m128i out[4]) {
  const __m128i e0 = _mm_add_epi32(in[0], in[2]), e1 = _mm_sub_epi32(in[0], in[2]);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(in[1], 1), in[3]);
  const __m128i e3 = _mm_add_epi32(in[1], _mm_srai_epi32(in[3], 1));
  out[0] = _mm_add_epi32(e0, e3);
  out[1] = _mm_add_epi32(e1, e2);
  out[2] = _mm_sub_epi32(e1, e2);
  out[3] = _mm_sub_epi32(e0, e3);
}

// The transforms of a pair whose values could leave 16 bits (only a
// non-conforming stream), from its dequantised coefficients d (as in
// ReconTransformPair), in 32-bit lanes: rows 0-1 and 2-3 of the row pass
// apart, then the column pass on columns 0-1 and 2-3. The results fit 16
// bits again ((|v| < 2^19) >> 6), so the final pack loses nothing. The
// rows, in the 16-bit path's column-major order, are parted by split and
// stored to pair. Out of line and taking the columns by value (in
// registers): with an array the common path kept its four columns on the
// stack for this one.
[[gnu::noinline]] void ReconTransformPairWide(int16_t* pair, __m128i split, __m128i d0, __m128i d1, __m128i d2,
                                              __m128i d3) {
  const __m128i d[4] = {d0, d1, d2, d3};
  __m128i upper[4], lower[4];  // rows 0-1 and 2-3, 64-bit unit = both blocks' entry
  for (int32_t x = 0; x < 4; ++x) {
    upper[x] = _mm_cvtepi16_epi32(d[x]);
    lower[x] = _mm_cvtepi16_epi32(_mm_srli_si128(d[x], 8));
  }
  __m128i ru[4], rl[4];
  ReconInverse4Lanes32(upper, ru);
  ReconInverse4Lanes32(lower, rl);
  // Row y of columns 0-1 (left) and 2-3 (right), both blocks per column.
  const __m128i left[4] = {_mm_unpacklo_epi64(ru[0], ru[1]), _mm_unpackhi_epi64(ru[0], ru[1]),
                           _mm_unpacklo_epi64(rl[0], rl[1]), _mm_unpackhi_epi64(rl[0], rl[1])};
  const __m128i right[4] = {_mm_unpacklo_epi64(ru[2], ru[3]), _mm_unpackhi_epi64(ru[2], ru[3]),
                            _mm_unpacklo_epi64(rl[2], rl[3]), _mm_unpackhi_epi64(rl[2], rl[3])};
  __m128i ol[4], orr[4];
  ReconInverse4Lanes32(left, ol);
  ReconInverse4Lanes32(right, orr);
  const __m128i round = _mm_set1_epi32(32);
  for (int32_t y = 0; y < 4; ++y) {
    const __m128i row = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(ol[y], round), 6),
                                        _mm_srai_epi32(_mm_add_epi32(orr[y], round), 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 8 * y), _mm_shuffle_epi8(row, split));
  }
}

// Whether the 16-bit butterflies give the exact results for the pair: every
// value inside the two passes is bounded by the sum of the magnitudes of
// its block's dequantised coefficients, so a sum that leaves room for the
// rounding keeps them all inside 16 bits. Conforming streams always pass;
// the sum is formed with unsigned saturation so that it cannot wrap.
bool ReconPairFitsLanes(const __m128i d[4]) {
  __m128i sum = _mm_adds_epu16(_mm_abs_epi16(d[0]), _mm_abs_epi16(d[1]));
  sum = _mm_adds_epu16(sum, _mm_adds_epu16(_mm_abs_epi16(d[2]), _mm_abs_epi16(d[3])));
  // Lanes alternate between the blocks: fold the four rows of each.
  sum = _mm_adds_epu16(sum, _mm_srli_si128(sum, 8));
  sum = _mm_adds_epu16(sum, _mm_srli_si128(sum, 4));
  const __m128i limit = _mm_set1_epi16(32767 - 32);
  const __m128i within = _mm_cmpeq_epi16(_mm_min_epu16(sum, limit), sum);
  return (_mm_movemask_epi8(within) & 0xF) == 0xF;
}

// Eight levels times their scales, dequantised: P = level x scale always
// fits 32 bits (both are 16-bit), and the standard's
// (P 2^q + rounding) >> base with its rounding 2^(base - 1) is
// (P + 2^(base-1-q)) >> (base - q) below q = base and P 2^(q - base) from
// there on (4x4: base 4, 8x8: base 6). The left shift works on P clamped
// to 17 bits, which saturates to the same 16-bit ends and cannot wrap.
[[gnu::always_inline]] inline __m128i ReconDequantise(__m128i levels, __m128i scales, int32_t q, int32_t base) {
  const __m128i low = _mm_mullo_epi16(levels, scales), high = _mm_mulhi_epi16(levels, scales);
  __m128i p0 = _mm_unpacklo_epi16(low, high), p1 = _mm_unpackhi_epi16(low, high);
  if (q < base) {
    const __m128i rounding = _mm_set1_epi32(1 << (base - 1 - q));
    const __m128i count = _mm_cvtsi32_si128(base - q);
    p0 = _mm_sra_epi32(_mm_add_epi32(p0, rounding), count);
    p1 = _mm_sra_epi32(_mm_add_epi32(p1, rounding), count);
  } else if (q > base) {
    const __m128i low17 = _mm_set1_epi32(-65536), high17 = _mm_set1_epi32(65535);
    const __m128i count = _mm_cvtsi32_si128(q - base < 8 ? q - base : 8);
    p0 = _mm_sll_epi32(_mm_min_epi32(_mm_max_epi32(p0, low17), high17), count);
    p1 = _mm_sll_epi32(_mm_min_epi32(_mm_max_epi32(p1, low17), high17), count);
  }
  return _mm_packs_epi32(p0, p1);
}

// The four columns of a pair dequantised (ReconTransformPair's d).
[[gnu::always_inline]] inline void ReconDequantisePair(const int16_t* pair, const int16_t* scales, int32_t q,
                                                       __m128i d[4]) {
#pragma GCC unroll 4
  for (int32_t x = 0; x < 4; ++x) {
    const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair + 8 * x));
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(scales + 4 * x));
    const __m128i scale = _mm_unpacklo_epi16(four, four);
    d[x] = ReconDequantise(levels, scale, q, 4);
  }
}

// The pair in vectors: column x of both blocks is the eight entries at
// 8x (rows interleaved by block), so the row pass works lane by lane across
// the four column vectors; a transpose of 32-bit units (one row entry of
// both blocks each) turns them into row vectors for the column pass, and a
// byte shuffle separates the blocks again for the residual strip. The
// products of the dequantisation are 32-bit: level times scale always
// fits, and the qP shift is applied after the product with saturation.
// Coefficients too large for the 16-bit butterflies take 32-bit ones.
void ReconTransformPair(int16_t* pair, const int16_t* scales, int32_t qp, const int16_t* dc) {
  const int32_t q = ReconQpDiv6(qp);
  // The loops are unrolled so that d and o stay in registers. The shift's
  // case is chosen once for the four columns (GCC tested it per column,
  // and formed the rounding and count again each time).
  __m128i d[4];
  if (q < 4) {
    ReconDequantisePair(pair, scales, q, d);
  } else if (q == 4) {
    ReconDequantisePair(pair, scales, 4, d);
  } else {
    ReconDequantisePair(pair, scales, q, d);
  }
  if (dc != nullptr) {
    int32_t both;
    std::memcpy(&both, dc, sizeof(both));
    d[0] = _mm_blend_epi16(d[0], _mm_cvtsi32_si128(both), 0x03);
  }
  const __m128i split = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  if (!ReconPairFitsLanes(d)) {
    ReconTransformPairWide(pair, split, d[0], d[1], d[2], d[3]);
    return;
  }
  __m128i r[4];
  ReconInverse4Lanes(d, r);  // r[x]: row entry x, 32-bit unit y of both blocks
  const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpacklo_epi32(r[2], r[3]);
  const __m128i c = _mm_unpackhi_epi32(r[0], r[1]), e = _mm_unpackhi_epi32(r[2], r[3]);
  const __m128i t[4] = {_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), _mm_unpacklo_epi64(c, e),
                        _mm_unpackhi_epi64(c, e)};
  __m128i o[4];
  ReconInverse4Lanes(t, o);  // o[y]: row y, column-major by block
  const __m128i round = _mm_set1_epi16(32);
#pragma GCC unroll 4
  for (int32_t y = 0; y < 4; ++y) {
    const __m128i row = _mm_srai_epi16(_mm_add_epi16(o[y], round), 6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 8 * y), _mm_shuffle_epi8(row, split));
  }
}

// An uncoded pair that carries DC values: the transform of each DC alone.
void ReconPairDcOnly(int16_t* pair, const int16_t* dc) {
  const int16_t left = int16_t((dc[0] + 32) >> 6), right = int16_t((dc[1] + 32) >> 6);
  const __m128i row = _mm_unpacklo_epi64(_mm_set1_epi16(left), _mm_set1_epi16(right));
  for (int32_t y = 0; y < 4; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 8 * y), row);
}

// The Intra16x16 DC levels (block column bx, row by at entry 4 bx + by) to
// their scaled values in luma4x4BlkIdx order, in 32-bit lanes: the row
// transform adds the four column vectors lane by lane, and after a
// transpose the column transform does the same. The sums stay within 2^19;
// the scaling takes 32-bit products when the largest sum times the factor
// leaves room for the rounding, and 64-bit scalar ones otherwise (only a
// non-conforming stream or extreme scaling lists), so every input gives
// the exact values, which the pack saturates to 16 bits.
void ReconLumaDc(D2IduroriResiduals* r, const int16_t* store, int32_t group, int32_t qp) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r->lumaDc));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r->lumaDc + 8));
  // column[x], lane y: the level in row y, column x.
  const __m128i c0 = _mm_cvtepi16_epi32(low), c1 = _mm_cvtepi16_epi32(_mm_srli_si128(low, 8));
  const __m128i c2 = _mm_cvtepi16_epi32(high), c3 = _mm_cvtepi16_epi32(_mm_srli_si128(high, 8));
  // Row transform: rows[j], lane i.
  const __m128i s01 = _mm_add_epi32(c0, c1), d01 = _mm_sub_epi32(c0, c1);
  const __m128i s23 = _mm_add_epi32(c2, c3), d23 = _mm_sub_epi32(c2, c3);
  const __m128i r0 = _mm_add_epi32(s01, s23), r1 = _mm_sub_epi32(s01, s23);
  const __m128i r2 = _mm_sub_epi32(d01, d23), r3 = _mm_add_epi32(d01, d23);
  // Transpose: t[i], lane j = rows[j] lane i.
  const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpacklo_epi32(r2, r3);
  const __m128i c = _mm_unpackhi_epi32(r0, r1), d = _mm_unpackhi_epi32(r2, r3);
  const __m128i t0 = _mm_unpacklo_epi64(a, b), t1 = _mm_unpackhi_epi64(a, b);
  const __m128i t2 = _mm_unpacklo_epi64(c, d), t3 = _mm_unpackhi_epi64(c, d);
  // Column transform: f[k], lane j (the DC of block column j, row k).
  const __m128i u01 = _mm_add_epi32(t0, t1), v01 = _mm_sub_epi32(t0, t1);
  const __m128i u23 = _mm_add_epi32(t2, t3), v23 = _mm_sub_epi32(t2, t3);
  __m128i f[4] = {_mm_add_epi32(u01, u23), _mm_sub_epi32(u01, u23), _mm_sub_epi32(v01, v23),
                  _mm_add_epi32(v01, v23)};
  const int32_t q = ReconQpDiv6(qp);
  const int64_t factor = int64_t(ReconScales4x4(store, group, 0, qp)[0]) << (q <= 4 ? q : q - 3);
  const int32_t shift = q <= 4 ? 6 : 3;
  const int64_t rounding = int64_t(1) << (shift - 1);
  __m128i largest = _mm_max_epi32(_mm_max_epi32(_mm_abs_epi32(f[0]), _mm_abs_epi32(f[1])),
                                  _mm_max_epi32(_mm_abs_epi32(f[2]), _mm_abs_epi32(f[3])));
  largest = _mm_max_epi32(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(1, 0, 3, 2)));
  largest = _mm_max_epi32(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(2, 3, 0, 1)));
  const int64_t bound = int64_t(_mm_cvtsi128_si32(largest)) * (factor < 0 ? -factor : factor) + rounding;
  const __m128i count = _mm_cvtsi32_si128(shift);
  if (bound <= INT32_MAX) {
    const __m128i scale = _mm_set1_epi32(int32_t(factor)), round = _mm_set1_epi32(int32_t(rounding));
    for (__m128i& v : f) v = _mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(v, scale), round), count);
  } else {
    alignas(16) int32_t sums[4][4];
    for (int32_t k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(sums[k]), f[k]);
    for (int32_t k = 0; k < 4; ++k) {
      for (int32_t j = 0; j < 4; ++j) {
        const int64_t scaled = (sums[k][j] * factor + rounding) >> shift;
        sums[k][j] = scaled < INT32_MIN ? INT32_MIN : (scaled > INT32_MAX ? INT32_MAX : int32_t(scaled));
      }
      f[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(sums[k]));
    }
  }
  // Block (j, k) goes to luma4x4BlkIdx (j & 1) | (k & 1) << 1 | (j >> 1) << 2
  // | (k >> 1) << 3: rows 0 and 1 fill entries 0-7 as j 0-1 of row 0, j 0-1
  // of row 1, j 2-3 of row 0, j 2-3 of row 1; rows 2 and 3 entries 8-15.
  const __m128i upper = _mm_shuffle_epi32(_mm_packs_epi32(f[0], f[1]), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i lower = _mm_shuffle_epi32(_mm_packs_epi32(f[2], f[3]), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->lumaDc), upper);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->lumaDc + 8), lower);
}

// The chroma DC levels (Cb c0 c1, Cr c0 c1, Cb c2 c3, Cr c2 c3) to their
// scaled values, Cb blocks 0-3 then Cr blocks 0-3, in 32-bit lanes: the
// first stage pairs c0 with c2 and c1 with c3 for both components at once,
// the second adds and subtracts the pairs. As in ReconLumaDc, a component
// whose largest sum times its factor could leave 32 bits takes 64-bit
// scalar products.
void ReconChromaDc(D2IduroriResiduals* r, const int16_t* store, int32_t group,
                   const int32_t qpTriple[3]) {
  const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r->chromaDc));
  const __m128i first = _mm_cvtepi16_epi32(levels), second = _mm_cvtepi16_epi32(_mm_srli_si128(levels, 8));
  // Lanes Cb, Cb, Cr, Cr: c0 + c2, c1 + c3 and c0 - c2, c1 - c3.
  const __m128i sums = _mm_add_epi32(first, second), differences = _mm_sub_epi32(first, second);
  const __m128i signs = _mm_setr_epi32(1, -1, 1, -1);
  __m128i f[2];
  for (int32_t component = 0; component < 2; ++component) {
    // x: c0 + c2, c1 + c3, c0 - c2, c1 - c3 of the component; f: c0 + c1 +
    // c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3.
    const __m128i x = component == 0 ? _mm_unpacklo_epi64(sums, differences) : _mm_unpackhi_epi64(sums, differences);
    f[component] = _mm_add_epi32(_mm_shuffle_epi32(x, _MM_SHUFFLE(2, 2, 0, 0)),
                                 _mm_sign_epi32(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 1, 1)), signs));
    const int32_t qp = qpTriple[1 + component];
    const int32_t q = ReconQpDiv6(qp);
    const int64_t factor = int64_t(ReconScales4x4(store, group, 1 + component, qp)[0]) << (q <= 2 ? q : q - 3);
    const int32_t shift = q <= 2 ? 5 : 2;
    __m128i largest = _mm_abs_epi32(f[component]);
    largest = _mm_max_epi32(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(1, 0, 3, 2)));
    largest = _mm_max_epi32(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(2, 3, 0, 1)));
    if (int64_t(_mm_cvtsi128_si32(largest)) * (factor < 0 ? -factor : factor) <= INT32_MAX) {
      f[component] = _mm_sra_epi32(_mm_mullo_epi32(f[component], _mm_set1_epi32(int32_t(factor))),
                                   _mm_cvtsi32_si128(shift));
      continue;
    }
    alignas(16) int32_t values[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), f[component]);
    for (int32_t& v : values) {
      const int64_t scaled = (v * factor) >> shift;
      v = scaled < INT32_MIN ? INT32_MIN : (scaled > INT32_MAX ? INT32_MAX : int32_t(scaled));
    }
    f[component] = _mm_load_si128(reinterpret_cast<const __m128i*>(values));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->chromaDc), _mm_packs_epi32(f[0], f[1]));
}

// The levels of an 8x8 block dequantised in place.
[[gnu::always_inline]] inline void ReconDequantise8x8(int16_t* block, const int16_t* scales, int32_t q) {
  for (int32_t i = 0; i < 64; i += 8) {
    auto* at = reinterpret_cast<__m128i*>(block + i);
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scales + i));
    _mm_storeu_si128(at, ReconDequantise(_mm_loadu_si128(at), row, q, 6));
  }
}

// 8x8 blocks: levels and level scales both row by row, the residual rows
// in the same place.
void ReconLuma8x8(D2IduroriResiduals* r, const int16_t* store, int32_t group, int32_t qp,
                  uint32_t pattern) {
  const int32_t q = ReconQpDiv6(qp);
  const int16_t* scales = store + kLevelScale8x8Entries + ((group * 6 + (qp - 6 * q)) * 3) * 64;
  const __m128i one = _mm_set1_epi16(1);
  for (int32_t b = 0; b < 4; ++b) {
    if (!(pattern & (1u << b))) continue;
    int16_t* block = r->coeffs + 64 * b;
    // The shift's case chosen once a block, not once a row.
    if (q < 6) {
      ReconDequantise8x8(block, scales, q);
    } else if (q == 6) {
      ReconDequantise8x8(block, scales, 6);
    } else {
      ReconDequantise8x8(block, scales, q);
    }
    H2_LOWPASSPRED::KERNEL_NS::InverseTransform8x8(block);
    // (v + 32) >> 6 without leaving 16 bits: ((v >> 5) + 1) >> 1.
    for (int32_t i = 0; i < 64; i += 8) {
      auto* at = reinterpret_cast<__m128i*>(block + i);
      _mm_storeu_si128(at, _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(_mm_loadu_si128(at), 5), one), 1));
    }
  }
}

// --- intra prediction -------------------------------------------------------

// Eight 16-bit predicted samples plus eight residual values, clipped: the
// add saturates (a residual near either end must not wrap) and the pack
// clips to bytes.
__m128i ReconAddClip(__m128i prediction, const int16_t* residual) {
  return _mm_adds_epi16(prediction, _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual)));
}

__m128i ReconLoad8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

void ReconStore8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

void ReconStore4(uint8_t* p, __m128i v) {
  const int32_t word = _mm_cvtsi128_si32(v);
  std::memcpy(p, &word, sizeof(word));
}

// Writes a predicted block (size 4 or 8, rows of size bytes in pred) with
// the residual (rows 8 entries apart; null: none) added and clipped; two
// rows per vector.
void ReconFillBlock(uint8_t* dst, int32_t pitch, int32_t size, const uint8_t* pred,
                    const int16_t* residual) {
  const __m128i zero = _mm_setzero_si128();
  if (size == 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred));
    __m128i out = p;
    if (residual != nullptr) {
      const __m128i r01 = _mm_unpacklo_epi64(ReconLoad8(reinterpret_cast<const uint8_t*>(residual)),
                                             ReconLoad8(reinterpret_cast<const uint8_t*>(residual + 8)));
      const __m128i r23 = _mm_unpacklo_epi64(ReconLoad8(reinterpret_cast<const uint8_t*>(residual + 16)),
                                             ReconLoad8(reinterpret_cast<const uint8_t*>(residual + 24)));
      out = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, zero), r01),
                             _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), r23));
    }
    for (int32_t y = 0; y < 4; ++y) {
      ReconStore4(dst + y * pitch, out);
      out = _mm_srli_si128(out, 4);
    }
    return;
  }
  for (int32_t y = 0; y < 8; y += 2) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + 8 * y));
    __m128i out = p;
    if (residual != nullptr) {
      out = _mm_packus_epi16(ReconAddClip(_mm_unpacklo_epi8(p, zero), residual + 8 * y),
                             ReconAddClip(_mm_unpackhi_epi8(p, zero), residual + 8 * y + 8));
    }
    ReconStore8(dst + y * pitch, out);
    ReconStore8(dst + (y + 1) * pitch, _mm_srli_si128(out, 8));
  }
}

// Whether mode (of the nine 4x4 / 8x8 modes) needs a neighbour the block
// byte marks missing. The above-right samples have their substitute.
bool ReconMissingNeighbour(int32_t mode, uint32_t blockByte) {
  const bool left = blockByte & kIntraLeftMissing, above = blockByte & kIntraAboveMissing;
  const bool corner = blockByte & kIntraAboveLeftMissing;
  switch (mode) {
    case 0:
    case 3:
    case 7:
      return above;
    case 1:
    case 8:
      return left;
    case 4:
    case 5:
    case 6:
      return left || above || corner;
    default:
      return false;
  }
}

// The three-tap filter (a + 2b + c + 2) >> 2 on bytes: the rounded-up
// average of b and the rounded-down average of a and c gives exactly it.
__m128i ReconThreeTaps(__m128i a, __m128i b, __m128i c) {
  const __m128i down = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(down, b);
}

// A tap of the 8x8 shuffles: the filtered samples f[0..15] and f[16..31]
// shuffled by the low and high index vectors; each entry takes one index
// in range and the other at a sample that is always 0 (f[0] or f[30]).
__m128i ReconTap8x8(__m128i low, __m128i high, const uint8_t* lowIndex, const uint8_t* highIndex) {
  return _mm_or_si128(_mm_shuffle_epi8(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowIndex))),
                      _mm_shuffle_epi8(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(highIndex))));
}

}  // namespace

namespace {

// ResidualStage over the blocks that coded holds (the layout of
// SingleMacroblock::nonZero: bits 0-15 the luma 4x4 blocks, 20-27 the
// chroma AC blocks): a pair with neither block coded keeps its zero levels
// as zero samples, or takes its DC values alone.
void ReconResidualStage(D2IduroriResiduals* residuals, const int16_t* levelScales, const int32_t qpTriple[3],
                        uint32_t pattern, bool intra, uint32_t coded) {
  const int32_t group = intra ? 0 : 1;
  const bool intra16x16 = pattern & kReconIntra16x16;
  const uint32_t chroma = pattern & kReconChromaMask;
  if (intra16x16) ReconLumaDc(residuals, levelScales, group, qpTriple[0]);
  if (pattern & kReconTransform8x8) {
    ReconLuma8x8(residuals, levelScales, group, qpTriple[0], pattern);
  } else {
    const int16_t* scales = ReconScales4x4(levelScales, group, 0, qpTriple[0]);
    // The luma blocks of the coded 8x8 groups: group g's bit spread over
    // blocks 4g to 4g + 3.
    uint32_t groups = pattern & kReconLumaMask;
    groups = (groups | groups << 6) & 0x0303u;
    groups = (groups | groups << 3) & 0x1111u;
    const uint32_t blocks = coded & groups * 0xFu;
    if (intra16x16) {
      for (int32_t k = 0; k < 8; ++k) {
        int16_t* pair = residuals->coeffs + 32 * k;
        const int16_t* dc = residuals->lumaDc + 2 * k;
        if (((blocks >> (2 * k)) & 3) != 0) {
          ReconTransformPair(pair, scales, qpTriple[0], dc);
        } else {
          ReconPairDcOnly(pair, dc);
        }
      }
    } else {
      // Without DC values only the pairs with a coded block have work: bit
      // 2k of pairs stands for pair k.
      for (uint32_t pairs = (blocks | blocks >> 1) & 0x5555u; pairs != 0; pairs &= pairs - 1) {
        const int32_t k = __builtin_ctz(pairs) >> 1;
        ReconTransformPair(residuals->coeffs + 32 * k, scales, qpTriple[0], nullptr);
      }
    }
  }
  if (!chroma) return;
  ReconChromaDc(residuals, levelScales, group, qpTriple);
  for (int32_t component = 0; component < 2; ++component) {
    const int32_t qp = qpTriple[1 + component];
    const int16_t* scales = ReconScales4x4(levelScales, group, 1 + component, qp);
    for (int32_t k = 0; k < 2; ++k) {
      int16_t* pair = residuals->chromaAc[component] + 32 * k;
      const int16_t* dc = residuals->chromaDc + 4 * component + 2 * k;
      if ((chroma & kReconChromaAc) && ((coded >> (20 + 4 * component + 2 * k)) & 3) != 0) {
        ReconTransformPair(pair, scales, qp, dc);
      } else {
        ReconPairDcOnly(pair, dc);
      }
    }
  }
}

}  // namespace

void ResidualStage(D2IduroriResiduals* residuals, const int16_t* levelScales,
                   const int32_t qpTriple[3], uint32_t pattern, bool intra) {
  ReconResidualStage(residuals, levelScales, qpTriple, pattern, intra, ~0u);
}

void PredictIntra4x4(uint8_t* dst, int32_t pitch, uint32_t blockByte, const int16_t* residual,
                     const D2IduroriConstants* constants) {
  const int32_t mode = int32_t(blockByte & 15);
  const bool leftMissing = blockByte & kIntraLeftMissing;
  const bool aboveMissing = blockByte & kIntraAboveMissing;
  uint8_t pred[16];
  if (mode > 8 || ReconMissingNeighbour(mode, blockByte)) {
    std::memset(pred, 128, sizeof(pred));
  } else {
    // V[0..3] left column bottom up, V[4] above-left, V[5..12] the row above,
    // gathered in a register: byte stores read back as one vector would
    // wait for all of them. Each left sample is the last byte of a 4-byte
    // load (the neighbour's columns are there when it is available).
    __m128i samples = _mm_setzero_si128();
    if (!leftMissing) {
      const auto lastOfFour = [&](int32_t y) {
        int32_t four;
        std::memcpy(&four, dst + y * pitch - 4, 4);
        return _mm_cvtsi32_si128(four);
      };
      // Rows 1 | 0 and 3 | 2 interleave to byte pairs, whose last pair
      // ends the vector as rows 3, 2, 1, 0.
      const __m128i pairs01 = _mm_unpacklo_epi8(lastOfFour(1), lastOfFour(0));
      const __m128i pairs23 = _mm_unpacklo_epi8(lastOfFour(3), lastOfFour(2));
      samples = _mm_srli_si128(_mm_unpacklo_epi16(pairs23, pairs01), 12);
    }
    if (!aboveMissing) {
      const bool right = !(blockByte & kIntraAboveRightMissing) && (mode == 3 || mode == 7);
      // Without the samples above right, sample 3 stands for them; they are
      // not read then, since another slice's task may be writing them.
      __m128i above;
      if (right) {
        above = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst - pitch));
      } else {
        int32_t four;
        std::memcpy(&four, dst - pitch, 4);
        above = _mm_shuffle_epi8(_mm_cvtsi32_si128(four),
                                 _mm_setr_epi8(0, 1, 2, 3, 3, 3, 3, 3, -1, -1, -1, -1, -1, -1, -1, -1));
      }
      samples = _mm_or_si128(samples, _mm_slli_si128(above, 5));
    }
    if (!(blockByte & kIntraAboveLeftMissing)) samples = _mm_insert_epi8(samples, dst[-pitch - 1], 4);
    if (mode <= 1) {
      // Vertical: the row above in every row; horizontal: each row its left
      // sample (V[3 - y]).
      const __m128i order = mode == 0 ? _mm_setr_epi8(5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 8)
                                      : _mm_setr_epi8(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pred), _mm_shuffle_epi8(samples, order));
    } else if (mode == 2) {
      alignas(16) uint8_t v[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(v), samples);
      const int32_t sumLeft = v[0] + v[1] + v[2] + v[3], sumAbove = v[5] + v[6] + v[7] + v[8];
      int32_t dc = 128;
      if (!leftMissing && !aboveMissing) {
        dc = (sumLeft + sumAbove + 4) >> 3;
      } else if (!leftMissing) {
        dc = (sumLeft + 2) >> 2;
      } else if (!aboveMissing) {
        dc = (sumAbove + 2) >> 2;
      }
      std::memset(pred, dc, sizeof(pred));
    } else {
      // The mode's three shuffles of V give each sample's taps.
      const uint8_t(*perm)[16] = constants->intra4x4[mode - 3].vectors;
      const auto tap = [&](int32_t k) {
        return _mm_shuffle_epi8(samples, _mm_loadu_si128(reinterpret_cast<const __m128i*>(perm[k])));
      };
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pred), ReconThreeTaps(tap(0), tap(1), tap(2)));
    }
  }
  ReconFillBlock(dst, pitch, 4, pred, residual);
}

void PredictIntra8x8(uint8_t* dst, int32_t pitch, uint32_t blockByte, const int16_t* residual,
                     const D2IduroriConstants* constants) {
  const int32_t mode = int32_t(blockByte & 15);
  const bool leftMissing = blockByte & kIntraLeftMissing;
  const bool aboveMissing = blockByte & kIntraAboveMissing;
  const bool cornerMissing = blockByte & kIntraAboveLeftMissing;
  uint8_t pred[64];
  if (mode > 8 || ReconMissingNeighbour(mode, blockByte)) {
    std::memset(pred, 128, sizeof(pred));
    ReconFillBlock(dst, pitch, 8, pred, residual);
    return;
  }
  // u[1 + i] is U[i]; u[0] is the zero byte before it.
  uint8_t u[34] = {};
  if (!leftMissing) {
    for (int32_t y = 0; y < 8; ++y) u[1 + 10 - y] = dst[y * pitch - 1];
    u[1 + 2] = u[1 + 3];
  }
  if (!cornerMissing) u[1 + 11] = dst[-pitch - 1];
  if (!aboveMissing) {
    // The eight above and the eight above right, or the last above one
    // repeated where those are missing: one 16-byte store.
    const uint8_t* above = dst - pitch;
    const __m128i left8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above));
    const __m128i right8 = (blockByte & kIntraAboveRightMissing) == 0
                               ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above + 8))
                               : _mm_set1_epi8(static_cast<char>(above[7]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 1 + 12), _mm_unpacklo_epi64(left8, right8));
    u[1 + 28] = u[1 + 27];
  }
  uint8_t* const U = u + 1;
  if (aboveMissing && !leftMissing) {
    if (cornerMissing) U[11] = U[10];
    U[12] = U[11];
  } else if (!aboveMissing && leftMissing) {
    if (cornerMissing) U[11] = U[12];
    U[10] = U[11];
  } else if (!aboveMissing && !leftMissing && cornerMissing) {
    U[11] = U[10];
  }
  // f[i] filters U[i-1], U[i], U[i+1], that is u[i..i+2]: three shifted
  // loads per half. f[0], f[30] and f[31] come out 0 (their U are 0), which
  // the shuffle tables rely on.
  alignas(16) uint8_t f[32];
  for (int32_t half = 0; half < 32; half += 16) {
    const auto at = [&](int32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + half + i)); };
    _mm_store_si128(reinterpret_cast<__m128i*>(f + half), ReconThreeTaps(at(0), at(1), at(2)));
  }
  if (!aboveMissing && !leftMissing && cornerMissing) {
    f[12] = uint8_t((3 * U[12] + U[13] + 2) >> 2);
  }
  if (mode == 0) {
    // Every row the eight filtered above samples.
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + 12));
    for (int32_t g = 0; g < 4; ++g) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 16 * g), _mm_unpacklo_epi64(row, row));
    }
  } else if (mode == 1) {
    // Row y the filtered left sample f[10 - y], two rows a store.
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(f));
    for (int32_t g = 0; g < 4; ++g) {
      const __m128i index = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(10 - 2 * g)),
                                               _mm_set1_epi8(static_cast<char>(9 - 2 * g)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 16 * g), _mm_shuffle_epi8(low, index));
    }
  } else if (mode == 2) {
    int32_t sumLeft = 0, sumAbove = 0;
    for (int32_t i = 0; i < 8; ++i) sumLeft += f[3 + i], sumAbove += f[12 + i];
    int32_t dc = 128;
    if (!leftMissing && !aboveMissing) {
      dc = (sumLeft + sumAbove + 8) >> 4;
    } else if (!leftMissing) {
      dc = (sumLeft + 4) >> 3;
    } else if (!aboveMissing) {
      dc = (sumAbove + 4) >> 3;
    }
    std::memset(pred, dc, sizeof(pred));
  } else {
    const uint8_t* record = constants->intra8x8[mode - 3];
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(f));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(f + 16));
    for (int32_t g = 0; g < 4; ++g) {
      // Two rows of eight per group of shuffles.
      const uint8_t* vectors = record + 96 * g;
      const __m128i a = ReconTap8x8(low, high, vectors, vectors + 48);
      const __m128i b = ReconTap8x8(low, high, vectors + 16, vectors + 64);
      const __m128i c = ReconTap8x8(low, high, vectors + 32, vectors + 80);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 16 * g), ReconThreeTaps(a, b, c));
    }
  }
  ReconFillBlock(dst, pitch, 8, pred, residual);
}

namespace {

// Row y of a 16-wide block: 16 predicted bytes with the residual row (the
// luma quadrant layout: left half in quadrant 2 (y / 8), right half in the
// next) added and clipped.
void ReconStoreRow16(uint8_t* row, __m128i prediction, const int16_t* residual, int32_t y) {
  if (residual != nullptr) {
    const int16_t* left = residual + 128 * (y >> 3) + 8 * (y & 7);
    const __m128i zero = _mm_setzero_si128();
    prediction = _mm_packus_epi16(ReconAddClip(_mm_unpacklo_epi8(prediction, zero), left),
                                  ReconAddClip(_mm_unpackhi_epi8(prediction, zero), left + 64));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), prediction);
}

// Row y of an 8-wide chroma block from its eight 16-bit predicted samples
// (already inside 0..255).
void ReconStoreRow8(uint8_t* row, __m128i prediction, const int16_t* residual, int32_t y) {
  if (residual != nullptr) prediction = ReconAddClip(prediction, residual + 8 * y);
  ReconStore8(row, _mm_packus_epi16(prediction, prediction));
}

// The sum of the 16 or 8 left neighbours.
int32_t ReconSumLeft(const uint8_t* dst, int32_t pitch, int32_t count) {
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += dst[i * pitch - 1];
  return sum;
}

// Byte sums of the low and of the high 8 bytes of a vector, in the 16-bit
// lanes 0 and 4.
__m128i ReconSums8(__m128i bytes) { return _mm_sad_epu8(bytes, _mm_setzero_si128()); }

}  // namespace

void PredictIntra16x16(uint8_t* dst, int32_t pitch, int32_t mode, uint32_t availability,
                       const int16_t* residual) {
  // Half a left column is no left column: every mode here reads all of it.
  const bool leftMissing = availability & (kIntraLeftMissing | kIntraLeftUpperMissing | kIntraLeftLowerMissing);
  const bool aboveMissing = availability & kIntraAboveMissing;
  const bool cornerMissing = availability & kIntraAboveLeftMissing;
  const bool missing = (mode == 0 && aboveMissing) || (mode == 1 && leftMissing) ||
                       (mode == 3 && (leftMissing || aboveMissing || cornerMissing));
  const uint8_t* top = dst - pitch;
  if (mode == 1 && !missing) {
    for (int32_t y = 0; y < 16; ++y) {
      ReconStoreRow16(dst + y * pitch, _mm_set1_epi8(char(dst[y * pitch - 1])), residual, y);
    }
    return;
  }
  if (mode == 3 && !missing) {
    int32_t h = 0, v = 0;
    for (int32_t i = 0; i < 8; ++i) {
      h += (i + 1) * (top[8 + i] - top[6 - i]);
      v += (i + 1) * (dst[(8 + i) * pitch - 1] - dst[(6 - i) * pitch - 1]);
    }
    const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
    const int32_t a = 16 * (dst[15 * pitch - 1] + top[15]);
    // Every value a + b (x - 7) + c (y - 7) + 16 lies within +-2^15 for
    // any samples, so the rows are formed in 16-bit lanes.
    const __m128i step = _mm_set1_epi16(int16_t(c));
    const __m128i origin = _mm_set1_epi16(int16_t(a - 7 * c + 16));
    const __m128i slope = _mm_set1_epi16(int16_t(b));
    __m128i left = _mm_add_epi16(origin, _mm_mullo_epi16(slope, _mm_setr_epi16(-7, -6, -5, -4, -3, -2, -1, 0)));
    __m128i right = _mm_add_epi16(origin, _mm_mullo_epi16(slope, _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8)));
    for (int32_t y = 0; y < 16; ++y) {
      const __m128i row = _mm_packus_epi16(_mm_srai_epi16(left, 5), _mm_srai_epi16(right, 5));
      ReconStoreRow16(dst + y * pitch, row, residual, y);
      left = _mm_add_epi16(left, step);
      right = _mm_add_epi16(right, step);
    }
    return;
  }
  __m128i prediction;
  if (missing) {
    prediction = _mm_set1_epi8(char(128));
  } else if (mode == 0) {
    prediction = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
  } else {
    int32_t dc = 128;
    const int32_t sumLeft = leftMissing ? 0 : ReconSumLeft(dst, pitch, 16);
    int32_t sumAbove = 0;
    if (!aboveMissing) {
      const __m128i sums = ReconSums8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top)));
      sumAbove = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
    if (!leftMissing && !aboveMissing) {
      dc = (sumLeft + sumAbove + 16) >> 5;
    } else if (!leftMissing) {
      dc = (sumLeft + 8) >> 4;
    } else if (!aboveMissing) {
      dc = (sumAbove + 8) >> 4;
    }
    prediction = _mm_set1_epi8(char(dc));
  }
  for (int32_t y = 0; y < 16; ++y) ReconStoreRow16(dst + y * pitch, prediction, residual, y);
}

void PredictIntraChroma(uint8_t* dst, int32_t pitch, uint32_t chromaByte, const int16_t* residual) {
  const int32_t mode = int32_t(chromaByte & 3);
  // Upper and lower halves of the left column; the modes other than DC
  // need both.
  const bool upperMissing = chromaByte & (kIntraLeftMissing | kIntraLeftUpperMissing);
  const bool lowerMissing = chromaByte & (kIntraLeftMissing | kIntraLeftLowerMissing);
  const bool leftMissing = upperMissing || lowerMissing;
  const bool aboveMissing = chromaByte & kIntraAboveMissing;
  const bool cornerMissing = chromaByte & kIntraAboveLeftMissing;
  const bool missing = (mode == 1 && leftMissing) || (mode == 2 && aboveMissing) ||
                       (mode == 3 && (leftMissing || aboveMissing || cornerMissing));
  const uint8_t* top = dst - pitch;
  const __m128i zero = _mm_setzero_si128();
  if (missing) {
    const __m128i flat = _mm_set1_epi16(128);
    for (int32_t y = 0; y < 8; ++y) ReconStoreRow8(dst + y * pitch, flat, residual, y);
  } else if (mode == 0) {
    int32_t sumTop[2] = {0, 0}, sumLeft[2] = {0, 0};
    if (!aboveMissing) {
      // Bytes 0-3 and 4-7 into separate halves: one sum per half.
      const __m128i sums = ReconSums8(_mm_unpacklo_epi32(ReconLoad8(top), zero));
      sumTop[0] = _mm_cvtsi128_si32(sums);
      sumTop[1] = _mm_extract_epi16(sums, 4);
    }
    const bool leftHalf[2] = {!upperMissing, !lowerMissing};
    // One test per half, not per sample.
    const uint8_t* left = dst - 1;
    const auto sumOfFour = [&](int32_t y) {
      return left[y * pitch] + left[(y + 1) * pitch] + left[(y + 2) * pitch] + left[(y + 3) * pitch];
    };
    if (leftHalf[0]) sumLeft[0] = sumOfFour(0);
    if (leftHalf[1]) sumLeft[1] = sumOfFour(4);
    // Each 4x4 block from the samples beside it: the blocks on the
    // diagonal from both sides when both are there, the top-right one from
    // above first, the bottom-left one from the left first; else the side
    // there is, else 128.
    int32_t quarter[4];  // top-left, top-right, bottom-left, bottom-right
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t column = q & 1, row = q >> 1;
      const int32_t above = (sumTop[column] + 2) >> 2, left = (sumLeft[row] + 2) >> 2;
      if (column == row && !aboveMissing && leftHalf[row]) {
        quarter[q] = (sumTop[column] + sumLeft[row] + 4) >> 3;
      } else if (column > row) {
        quarter[q] = !aboveMissing ? above : leftHalf[row] ? left : 128;
      } else {
        quarter[q] = leftHalf[row] ? left : !aboveMissing ? above : 128;
      }
    }
    const __m128i upper = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(quarter[0])), _mm_set1_epi16(int16_t(quarter[1])));
    const __m128i lower = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(quarter[2])), _mm_set1_epi16(int16_t(quarter[3])));
    for (int32_t y = 0; y < 8; ++y) ReconStoreRow8(dst + y * pitch, y < 4 ? upper : lower, residual, y);
  } else if (mode == 1) {
    for (int32_t y = 0; y < 8; ++y) {
      ReconStoreRow8(dst + y * pitch, _mm_set1_epi16(dst[y * pitch - 1]), residual, y);
    }
  } else if (mode == 2) {
    const __m128i above = _mm_unpacklo_epi8(ReconLoad8(top), zero);
    for (int32_t y = 0; y < 8; ++y) ReconStoreRow8(dst + y * pitch, above, residual, y);
  } else {
    int32_t h = 0, v = 0;
    for (int32_t i = 0; i < 4; ++i) {
      h += (i + 1) * (top[4 + i] - top[2 - i]);
      v += (i + 1) * (dst[(4 + i) * pitch - 1] - dst[(2 - i) * pitch - 1]);
    }
    const int32_t b = (17 * h + 16) >> 5, c = (17 * v + 16) >> 5;
    const int32_t a = 16 * (dst[7 * pitch - 1] + top[7]);
    // a + b (x - 3) + c (y - 3) + 16 stays within +-2^15: 16-bit lanes.
    const __m128i step = _mm_set1_epi16(int16_t(c));
    __m128i row = _mm_add_epi16(_mm_set1_epi16(int16_t(a - 3 * c + 16)),
                                _mm_mullo_epi16(_mm_set1_epi16(int16_t(b)), _mm_setr_epi16(-3, -2, -1, 0, 1, 2, 3, 4)));
    const __m128i highest = _mm_set1_epi16(255);
    for (int32_t y = 0; y < 8; ++y) {
      const __m128i prediction = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(row, 5), zero), highest);
      ReconStoreRow8(dst + y * pitch, prediction, residual, y);
      row = _mm_add_epi16(row, step);
    }
  }
}

namespace {

// The availability bits of an intra macroblock's own 4x4 block (bx, by)
// from its macroblock's neighbour bits: a neighbour sample inside the
// macroblock is available once its block is decoded.
// Whether the left column serves intra prediction at luma row y (0-15).
bool ReconLeftAt(uint32_t neighbours, int32_t y) {
  return (neighbours & (kNeighbourA | (y < 8 ? kNeighbourAUpperOnly : kNeighbourALowerOnly))) != 0;
}

uint32_t ReconBlockAvailability4x4(int32_t bx, int32_t by, uint32_t neighbours) {
  // Left of the block and the sample above left of it (row 4 by - 1), which
  // lie in the two halves of the left column for block row 2.
  const bool left = ReconLeftAt(neighbours, 4 * by), above = neighbours & kNeighbourB;
  const bool leftAbove = ReconLeftAt(neighbours, 4 * by - 1);
  uint32_t bits = 0;
  if (bx == 0 && !left) bits |= kIntraLeftMissing;
  if (by == 0 && !above) bits |= kIntraAboveMissing;
  bool aboveRight;
  if (by == 0) {
    aboveRight = bx < 3 ? above : (neighbours & kNeighbourC) != 0;
  } else {
    aboveRight = bx < 3 && ReconBlockIndexAt(bx + 1, by - 1) < ReconBlockIndexAt(bx, by);
  }
  if (!aboveRight) bits |= kIntraAboveRightMissing;
  bool aboveLeft = true;
  if (bx == 0 && by == 0) {
    aboveLeft = neighbours & kNeighbourD;
  } else if (by == 0) {
    aboveLeft = above;
  } else if (bx == 0) {
    aboveLeft = leftAbove;
  }
  if (!aboveLeft) bits |= kIntraAboveLeftMissing;
  return bits;
}

uint32_t ReconBlockAvailability8x8(int32_t b, uint32_t neighbours) {
  const bool left = ReconLeftAt(neighbours, 8 * (b >> 1)), above = neighbours & kNeighbourB;
  uint32_t bits = 0;
  if ((b & 1) == 0 && !left) bits |= kIntraLeftMissing;
  if (b < 2 && !above) bits |= kIntraAboveMissing;
  const bool aboveRight = b == 0 ? above : (b == 1 ? (neighbours & kNeighbourC) != 0 : b == 2);
  if (!aboveRight) bits |= kIntraAboveRightMissing;
  // Block 2's above-left sample is row 7 of the left column.
  const bool aboveLeft =
      b == 0 ? (neighbours & kNeighbourD) != 0 : (b == 1 ? above : (b == 2 ? ReconLeftAt(neighbours, 7) : true));
  if (!aboveLeft) bits |= kIntraAboveLeftMissing;
  return bits;
}

uint32_t ReconPattern(const SingleMacroblock& mb) {
  uint32_t pattern = uint32_t(mb.cbp) & (kReconLumaMask | kReconChromaMask);
  if (mb.kind == kMbI16x16) pattern |= kReconIntra16x16;
  if (mb.transform8x8) pattern |= kReconTransform8x8;
  return pattern;
}

void ReconRunResidualStage(const SingleSlice& s, SingleMacroblock& mb, uint32_t pattern,
                           bool intra) {
  const int32_t qp[3] = {s.qp, s.qpCb, s.qpCr};
  ReconResidualStage(&mb.residuals, s.picture->dequantTables, qp, pattern, intra, mb.nonZero);
}

// The chroma byte of an intra macroblock: intra_chroma_pred_mode and the
// macroblock neighbours its prediction may not read.
uint32_t ReconChromaByte(const SingleMacroblock& mb) {
  const uint32_t neighbours = mb.intraAvailable;
  uint32_t chromaByte = uint32_t(mb.chromaPredMode) & 3;
  if (!(neighbours & kNeighbourA)) {
    chromaByte |= neighbours & kNeighbourAUpperOnly   ? kIntraLeftLowerMissing
                  : neighbours & kNeighbourALowerOnly ? kIntraLeftUpperMissing
                                                      : kIntraLeftMissing;
  }
  if (!(neighbours & kNeighbourB)) chromaByte |= kIntraAboveMissing;
  if (!(neighbours & kNeighbourD)) chromaByte |= kIntraAboveLeftMissing;
  return chromaByte;
}

// Adds an 8x8 block of residual samples (rows of 8, 16-byte aligned as
// SingleMacroblock keeps its residuals) to a plane, clipping, two rows per
// vector. The aligned loads let the SSE build fold them into the adds, as
// the VEX encoding does with any load.
void ReconAddBlock(uint8_t* dst, int32_t pitch, const int16_t* residual) {
  const __m128i zero = _mm_setzero_si128();
  const auto addClip = [](__m128i prediction, const int16_t* rows) {
    return _mm_adds_epi16(prediction, _mm_load_si128(reinterpret_cast<const __m128i*>(rows)));
  };
  for (int32_t y = 0; y < 8; y += 2) {
    uint8_t* row0 = dst + y * pitch;
    uint8_t* row1 = row0 + pitch;
    const __m128i out = _mm_packus_epi16(addClip(_mm_unpacklo_epi8(ReconLoad8(row0), zero), residual + 8 * y),
                                         addClip(_mm_unpacklo_epi8(ReconLoad8(row1), zero), residual + 8 * y + 8));
    ReconStore8(row0, out);
    ReconStore8(row1, _mm_srli_si128(out, 8));
  }
}

}  // namespace

void ReconstructIntra(SingleSlice& s, SingleMacroblock& mb) {
  PrefetchMacroblockOutput(s);
  if (mb.kind == kMbIPcm) {
    for (int32_t y = 0; y < 16; ++y) std::memcpy(s.lumaOut + y * s.lumaPitch, mb.pcm + 16 * y, 16);
    for (int32_t y = 0; y < 8; ++y) {
      std::memcpy(s.cbOut + y * s.chromaPitch, mb.pcm + 256 + 8 * y, 8);
      std::memcpy(s.crOut + y * s.chromaPitch, mb.pcm + 320 + 8 * y, 8);
    }
    return;
  }
  const uint32_t pattern = ReconPattern(mb);
  const bool residual = (pattern & (kReconLumaMask | kReconChromaMask | kReconIntra16x16)) != 0;
  if (residual) ReconRunResidualStage(s, mb, pattern, true);
  const D2IduroriResiduals& r = mb.residuals;
  const uint32_t chromaByte = ReconChromaByte(mb);
  const bool chromaResidual = (pattern & kReconChromaMask) != 0;
  PredictIntraChroma(s.cbOut, s.chromaPitch, chromaByte, chromaResidual ? r.chromaAc[0] : nullptr);
  PredictIntraChroma(s.crOut, s.chromaPitch, chromaByte, chromaResidual ? r.chromaAc[1] : nullptr);

  const int32_t pitch = s.lumaPitch;
  if (mb.kind == kMbI16x16) {
    PredictIntra16x16(s.lumaOut, pitch, mb.intra16x16Mode, chromaByte, r.coeffs);
  } else if (mb.transform8x8) {
    for (int32_t b = 0; b < 4; ++b) {
      uint8_t* dst = s.lumaOut + 8 * (b & 1) + 8 * (b >> 1) * pitch;
      const uint32_t byte = IntraBlockByte(mb, b);
      const bool coded = pattern & (1u << b);
      PredictIntra8x8(dst, pitch, byte, coded ? r.coeffs + 64 * b : nullptr, s.constants);
    }
  } else {
    for (int32_t n = 0; n < 16; ++n) {
      const int32_t bx = (n & 1) + 2 * ((n >> 2) & 1);
      const int32_t by = ((n >> 1) & 1) + 2 * (n >> 3);
      uint8_t* dst = s.lumaOut + 4 * bx + 4 * by * pitch;
      const uint32_t byte = IntraBlockByte(mb, n);
      const bool coded = pattern & (1u << (n >> 2));
      const int16_t* rows = r.coeffs + 64 * (n >> 2) + 32 * ((n >> 1) & 1) + 4 * (n & 1);
      PredictIntra4x4(dst, pitch, byte, coded ? rows : nullptr, s.constants);
    }
  }
}

uint32_t IntraChromaByte(const SingleMacroblock& mb) { return ReconChromaByte(mb); }

uint32_t IntraBlockByte(const SingleMacroblock& mb, int32_t n) {
  if (mb.transform8x8) return (mb.intraModes[4 * n] & 15) | ReconBlockAvailability8x8(n, mb.intraAvailable);
  const int32_t bx = (n & 1) + 2 * ((n >> 2) & 1);
  const int32_t by = ((n >> 1) & 1) + 2 * (n >> 3);
  return (mb.intraModes[n] & 15) | ReconBlockAvailability4x4(bx, by, mb.intraAvailable);
}

uint32_t ResidualStageOf(const SingleSlice& s, SingleMacroblock& mb, bool intra) {
  const uint32_t pattern = ReconPattern(mb);
  if (pattern & (kReconLumaMask | kReconChromaMask | kReconIntra16x16)) ReconRunResidualStage(s, mb, pattern, intra);
  return pattern;
}

void AddInterResidual(SingleSlice& s, SingleMacroblock& mb) {
  const uint32_t pattern = ReconPattern(mb);
  if (!(pattern & (kReconLumaMask | kReconChromaMask))) return;
  ReconRunResidualStage(s, mb, pattern, false);
  const D2IduroriResiduals& r = mb.residuals;
  // Quadrants without coefficients hold zeros: nothing to add.
  for (int32_t b = 0; b < 4; ++b) {
    if (!(pattern & (1u << b))) continue;
    uint8_t* area = s.lumaOut + 8 * (b & 1) + 8 * (b >> 1) * s.lumaPitch;
    ReconAddBlock(area, s.lumaPitch, r.coeffs + 64 * b);
  }
  if (!(pattern & kReconChromaMask)) return;
  ReconAddBlock(s.cbOut, s.chromaPitch, r.chromaAc[0]);
  ReconAddBlock(s.crOut, s.chromaPitch, r.chromaAc[1]);
}

}  // namespace H2SINGLE::KERNEL_NS
