// The loop-filter kernel, compiled once per build (build 2 with AVX2 and the
// VEX encoding, build 3 with SSE4). Per macroblock it first tells whether
// all 32 luma edge segments have strength 0 for want of coefficients,
// intra and motion (most do), else derives the strengths, thresholds and
// byte codes of all 32 segments (the strengths a direction per vector,
// deblock_strengths.h), then filters each
// edge whole: 16 luma lines, or the 8 lines of Cb beside the 8 of Cr, one
// byte lane per line (vertical edges through a byte transpose, horizontal
// edges on the rows directly), the arithmetic on the byte lanes too except
// for the strength-4 luma filter's, which runs on 16-bit lanes.
// The loops of fixed count over vectors are unrolled by pragma: at -O2 GCC
// keeps loops of four to sixteen turns rolled, so the row and column arrays
// went through the stack with an index per turn; unrolled, every index is a
// constant and the arrays stay in registers as far as they fit.
// Everything here lives in the build's namespace or an anonymous one (no
// std templates either), so the two builds share no symbol.
#include "h264/kernels/deblock_kernels.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/deblock_byte_lanes.h"
#include "h264/kernels/deblock_strengths.h"
#include "h264/kernels/kernel_prefetch.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2DEBLOCK::KERNEL_NS {
namespace {

using strengths::kLeftEdgeOff;
using strengths::kTopEdgeOff;
using strengths::kRefOffset;
using strengths::kRefValues;
using Vec = __m128i;

constexpr uint8_t kCodeOff = 0x80;     // segment not filtered
constexpr uint8_t kCodeStrong = 0x40;  // boundary strength 4

// Threshold entry kinds.
constexpr int32_t kInternal = 0, kTop = 1, kLeft = 2;

// The code word index of thresholds that pass no line (alpha or beta 0, at
// low QP): every strength's code is kCodeOff there, so that an edge with
// them is left as the sample test would leave it, and a macroblock whose
// edges all have them is neither loaded nor transposed.
constexpr uint8_t kNeverFiltered = 52;

int32_t Clamp(int32_t v, int32_t low, int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

// Four bytes with the padding, so that the nine entries of a macroblock
// are copied from the slice's table one word each (three bytes took a
// 16-bit and an 8-bit move there and back, and an index times three).
// The limits are kept as the largest difference that passes (alpha - 1,
// beta - 1 and alpha / 4 + 1), which a saturating subtraction tests
// without a compare per difference; where alpha or beta is 0 they read 0,
// and indexA is kNeverFiltered, whose codes keep every line off.
struct alignas(4) Threshold {
  uint8_t indexA;
  uint8_t alphaMax;
  uint8_t betaMax;
  uint8_t nearMax;  // of |p0 - q0| for the strong luma filter's full samples
};
static_assert(sizeof(Threshold) == 4);

// What one picture's walk reads besides the macroblock entries.
struct PictureState {
  const D2IduroriConstants* constants;
  const D2IduroriVarSet* view;
  int32_t filterSkipLevel;
  // The skip level held to -1..4 in every byte, for FilteredSegments.
  Vec skipBytes;
  strengths::MotionSource motion;
  // Reference identity of every value of word >> 6, per list; -1 for none.
  int32_t identities[2][kRefValues];
  // Per indexA, luma [0] and chroma [1]: byte bS (0..7) is the code of
  // strength bS with this picture's skip level; bytes 5-7 are never used.
  // Entry kNeverFiltered: kCodeOff in every byte.
  uint64_t codeWords[2][kNeverFiltered + 1];
};

// What the filter of one macroblock consults: its place, the segments of
// each direction that it filters (bit 4e + k; luma, and Cb or Cr), its
// thresholds and codes.
struct MacroblockFilter {
  int32_t x, y;
  uint32_t filtered[2];
  uint32_t chromaFiltered[2];
  Threshold thresholds[3][3];  // [component][kind]
  uint8_t codes[2][3][16];     // [vertical 0 / horizontal 1][component][4e + k]
};

void BuildPictureTables(const D2IduroriDeblockUnit& unit, PictureState* ps) {
  int32_t counts[2];
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t* items = unit.refIdentities[list].items;
    int32_t count = items != nullptr ? unit.refIdentities[list].count : 0;
    if (count > kRefValues - 1 - kRefOffset) count = kRefValues - 1 - kRefOffset;
    if (count < 0) count = 0;
    counts[list] = count;
  }
  // Lists of up to 63 entries are looked up by the byte tables, which
  // BuildByteLookup makes from values 0..63 alone: only those are set then
  // (the whole table took 2048 stores, at every call of a walk that
  // follows the rows).
  const int32_t filled = counts[0] > 63 || counts[1] > 63 ? kRefValues : kRefOffset + 64;
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t* items = unit.refIdentities[list].items;
    int32_t* table = ps->identities[list];
    for (int32_t i = filled == kRefValues ? 0 : kRefOffset; i < filled; ++i) table[i] = -1;
    for (int32_t v = 1; v <= counts[list]; ++v) table[kRefOffset + v] = items[v - 1] & 0x3FFFFFFF;
  }
  strengths::MotionSource& m = ps->motion;
  m.words[0] = ps->view->refWordsL0;
  m.words[1] = ps->view->refWordsL1;
  m.vectors[0] = ps->view->vectorsL0;
  m.vectors[1] = ps->view->vectorsL1;
  m.motionWidth = ps->view->motionStride;
  m.identities[0] = ps->identities[0];
  m.identities[1] = ps->identities[1];
  strengths::BuildByteLookup(&m, counts);
  // The strengths up to the skip level are never filtered either: their
  // bytes are kept off.
  uint64_t skipped = 0;
  for (int32_t bS = 1; bS <= 4 && bS <= ps->filterSkipLevel; ++bS) skipped |= uint64_t(0xFF) << (8 * bS);
  const uint64_t off = 0x8080808080808080ull & skipped;
  const D2IduroriConstants& c = *ps->constants;
  for (uint32_t chroma = 0; chroma < 2; ++chroma) {
    for (int32_t indexA = 0; indexA < 52; ++indexA) {
      // Strengths 0 and 5-7 never filtered, 1-3 by tC0 (+ 1 for chroma,
      // added to the three bytes at once: tC0 is at most 25).
      const uint32_t tc0 = uint32_t(c.tc0[0][indexA]) << 8 | uint32_t(c.tc0[1][indexA]) << 16 |
                           uint32_t(c.tc0[2][indexA]) << 24;
      const uint64_t word = (0x8080800000000080ull | uint64_t(kCodeStrong) << 32) | (tc0 + chroma * 0x01010100u);
      ps->codeWords[chroma][indexA] = (word & ~skipped) | off;
    }
    ps->codeWords[chroma][kNeverFiltered] = 0x8080808080808080ull;
  }
}

// ---- Thresholds and codes ------------------------------------------------

Threshold MakeThreshold(const D2IduroriConstants& c, int32_t qpAv, int32_t offsetA,
                        int32_t offsetB) {
  const int32_t indexA = Clamp(qpAv + offsetA, 0, 51);
  const int32_t indexB = Clamp(qpAv + offsetB, 0, 51);
  const int32_t alpha = c.alpha[indexA], beta = c.beta[indexB];
  Threshold t{};
  const bool never = alpha == 0 || beta == 0;
  t.alphaMax = never ? 0 : static_cast<uint8_t>(alpha - 1);
  t.betaMax = never ? 0 : static_cast<uint8_t>(beta - 1);
  t.nearMax = static_cast<uint8_t>((alpha >> 2) + 1);
  t.indexA = never ? kNeverFiltered : static_cast<uint8_t>(indexA);
  return t;
}

// The thresholds of one slice by qPav, and QPc by QP_Y for Cb and Cr; QP
// fields have six bits, so every table covers 0..63.
struct SliceThresholds {
  int32_t slice;
  Threshold byQp[64];
  uint8_t chromaQp[2][64];
};

void BuildSliceThresholds(const PictureState& ps, const D2IduroriSlice& slice, int32_t index,
                          SliceThresholds* t) {
  const D2IduroriConstants& c = *ps.constants;
  const int32_t params = slice.filterParams >> 8;
  const int32_t offsetA = 2 * (params >> 4) - 12;
  const int32_t offsetB = 2 * (params & 15) - 12;
  const int32_t chromaOffsets[2] = {(slice.sliceInfo >> 3) & 31, (slice.sliceInfo >> 8) & 31};
  for (int32_t qp = 0; qp < 64; ++qp) {
    t->byQp[qp] = MakeThreshold(c, qp, offsetA, offsetB);
    #pragma GCC unroll 16
    for (int32_t k = 0; k < 2; ++k) {
      t->chromaQp[k][qp] = c.chromaQp[Clamp(qp + chromaOffsets[k], 0, 75)];
    }
  }
  t->slice = index;
}

// What a walk keeps in the unit's walkTables for the next walk of the same
// picture (D2IduroriDeblockUnit::tablesSerial), and the build that made it:
// a unit walked by the other build as well takes nothing of this one's.
struct WalkTables {
  const char* build;
  uint32_t serial;  // of the picture
  PictureState ps;
  SliceThresholds thresholds;
};
static_assert(sizeof(WalkTables) <= size_t(kD2DeblockTablesBytes));
static_assert(alignof(WalkTables) <= 64);
// Its address names the build (not const: no two builds' copies can be
// folded into one).
char walkTablesBuild = 0;

// The nine threshold entries: QP_Y of the current, top and left
// macroblocks are flag bytes 0, 1 and 2 (kinds internal, top, left).
void BuildThresholds(const SliceThresholds& t, uint32_t flags, MacroblockFilter* mb) {
  const int32_t q = flags & 63, top = (flags >> 8) & 63, left = (flags >> 16) & 63;
  mb->thresholds[0][kInternal] = t.byQp[q];
  mb->thresholds[0][kTop] = t.byQp[(q + top + 1) >> 1];
  mb->thresholds[0][kLeft] = t.byQp[(q + left + 1) >> 1];
  #pragma GCC unroll 16
  for (int32_t k = 0; k < 2; ++k) {
    const uint8_t* qpc = t.chromaQp[k];
    const int32_t cq = qpc[q];
    mb->thresholds[1 + k][kInternal] = t.byQp[cq];
    mb->thresholds[1 + k][kTop] = t.byQp[(cq + qpc[top] + 1) >> 1];
    mb->thresholds[1 + k][kLeft] = t.byQp[(cq + qpc[left] + 1) >> 1];
  }
}

// Per direction, the segments whose strength is above the skip level
// (bit 4e + k): those the filter runs on.
void FilteredSegments(const strengths::Strengths& s, Vec skip, uint32_t filtered[2]) {
  #pragma GCC unroll 16
  for (int32_t direction = 0; direction < 2; ++direction) {
    filtered[direction] = uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(s.bS[direction], skip)));
  }
}

// The byte codes of the directions that filter anything: each segment's
// strength picks its byte of the code word of its edge's indexA. The
// segments filtered are narrowed to those whose codes filter, luma in
// filtered and chroma in chromaFiltered.
void BuildCodes(const PictureState& ps, const strengths::Strengths& s, MacroblockFilter* mb) {
  // The segments of edge 0 read the upper half of each code table: the
  // codes of the macroblock edge's thresholds.
  const Vec edgeHalf = _mm_setr_epi8(8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  #pragma GCC unroll 16
  for (int32_t direction = 0; direction < 2; ++direction) {
    if (mb->filtered[direction] == 0) {
      mb->chromaFiltered[direction] = 0;
      continue;
    }
    const Vec index = _mm_or_si128(s.bS[direction], edgeHalf);
    uint32_t off[3];
    const int32_t edgeKind = direction == 0 ? kLeft : kTop;
    #pragma GCC unroll 16
    for (int32_t component = 0; component < 3; ++component) {
      const uint64_t* words = ps.codeWords[component > 0 ? 1 : 0];
      const Threshold* t = mb->thresholds[component];
      const Vec table = _mm_set_epi64x(static_cast<int64_t>(words[t[edgeKind].indexA]),
                                       static_cast<int64_t>(words[t[kInternal].indexA]));
      const Vec codes = _mm_shuffle_epi8(table, index);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(mb->codes[direction][component]), codes);
      off[component] = uint32_t(_mm_movemask_epi8(codes));
    }
    mb->filtered[direction] = ~off[0] & 0xFFFF;
    mb->chromaFiltered[direction] = ~(off[1] & off[2]) & 0xFFFF;
  }
}

// ---- Sample filters ------------------------------------------------------
//
// An edge's lines are filtered all at once: sixteen luma lines, or the
// eight lines of Cb and the eight of Cr side by side, one byte lane per
// line. The sample tests, the chroma filters and the luma filter of
// strengths below 4 run on the bytes (deblock_byte_lanes.h); the strength-4
// luma filter widens to 16-bit lanes, the low and high eight lines in turn.

// Sixteen lines across one edge as byte lanes: p3..p0 | q0..q3.
struct Lines {
  Vec p[4];
  Vec q[4];
};

Vec AbsDiffBytes(Vec a, Vec b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// Bytes that are non-zero where a is above most (unsigned bytes).
Vec Over(Vec a, Vec most) { return _mm_subs_epu8(a, most); }
// The lanes of on whose a is at most most.
Vec KeepAtMost(Vec on, Vec a, Vec most) {
  return _mm_and_si128(_mm_cmpeq_epi8(Over(a, most), _mm_setzero_si128()), on);
}
Vec Low(Vec v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
Vec High(Vec v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
Vec Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
void Store8(uint8_t* p, Vec v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// (Not _mm_storeh_pd: its double* asks for an alignment rows do not have.)
void Store8High(uint8_t* p, Vec v) { Store8(p, _mm_unpackhi_epi64(v, v)); }
Vec Load4(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Word j of v to each row at + j * pitch, straight from the vector (a copy
// through the stack took a store per vector and a load and a store per
// row). The lane numbers are spelled out: they must be constants.
[[gnu::always_inline]] inline void StoreWords4(uint8_t* at, int64_t pitch, Vec v) {
  const int32_t w[4] = {_mm_cvtsi128_si32(v), _mm_extract_epi32(v, 1), _mm_extract_epi32(v, 2),
                        _mm_extract_epi32(v, 3)};
  #pragma GCC unroll 16
  for (int32_t j = 0; j < 4; ++j) __builtin_memcpy(at + j * pitch, &w[j], 4);
}
// 16-bit lane j of v likewise, eight rows.
[[gnu::always_inline]] inline void StoreHalves8(uint8_t* at, int64_t pitch, Vec v) {
  const uint16_t h[8] = {uint16_t(_mm_extract_epi16(v, 0)), uint16_t(_mm_extract_epi16(v, 1)),
                         uint16_t(_mm_extract_epi16(v, 2)), uint16_t(_mm_extract_epi16(v, 3)),
                         uint16_t(_mm_extract_epi16(v, 4)), uint16_t(_mm_extract_epi16(v, 5)),
                         uint16_t(_mm_extract_epi16(v, 6)), uint16_t(_mm_extract_epi16(v, 7))};
  #pragma GCC unroll 16
  for (int32_t j = 0; j < 8; ++j) __builtin_memcpy(at + j * pitch, &h[j], 2);
}

// The lines that pass the sample test: code below 0x80 and the three
// differences at most alphaMax and betaMax: the differences' excesses
// are merged first, and one compare tells the lines with none.
[[gnu::always_inline]] inline Vec LinesOn(const Lines& l, Vec codes, Vec alphaMax, Vec betaMax) {
  const Vec over = _mm_or_si128(_mm_or_si128(Over(AbsDiffBytes(l.p[0], l.q[0]), alphaMax),
                                             Over(AbsDiffBytes(l.p[1], l.p[0]), betaMax)),
                                Over(AbsDiffBytes(l.q[1], l.q[0]), betaMax));
  return _mm_and_si128(_mm_cmpeq_epi8(over, _mm_setzero_si128()), _mm_cmpgt_epi8(codes, _mm_set1_epi8(-1)));
}

// The bS 4 luma filter of side a against side b (16-bit lanes, unfiltered
// samples of both): full[0..2] the strong results, out[3] the weak p0.
void StrongSide(const Vec a[4], const Vec b[4], Vec out[4]) {
  const Vec two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  const Vec sum = _mm_add_epi16(_mm_add_epi16(a[1], a[0]), b[0]);  // a1 + a0 + b0
  // (a2 + 2a1 + 2a0 + 2b0 + b1 + 4) >> 3
  out[0] = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a[2], _mm_slli_epi16(sum, 1)), b[1]), four), 3);
  // (a2 + a1 + a0 + b0 + 2) >> 2
  out[1] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a[2], sum), two), 2);
  // (2a3 + 3a2 + a1 + a0 + b0 + 4) >> 3
  out[2] = _mm_srai_epi16(
      _mm_add_epi16(
          _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(a[3], a[2]), 1), _mm_add_epi16(a[2], sum)),
          four),
      3);
  // (2a1 + a0 + b1 + 2) >> 2
  out[3] = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a[1], 1), _mm_add_epi16(a[0], b[1])), two), 2);
}

// The luma filter of one edge; false when no line is on (nothing changed).
// The thresholds are broadcast here, per edge, and that is little of the
// edge's work: one operation each in the AVX2 build; in the SSE build a
// load of the entry and a shuffle per threshold (the chroma edges' form)
// came to five operations for alpha and beta against six, the shuffles
// each taking a copy of the entry, and vectors made once per change of QP
// (about nine luma edges per change at 1080p High CABAC B) would save some
// 0.15 % of the filter's instructions there and nothing in the AVX2 build.
[[gnu::always_inline]] inline bool FilterLuma(Lines* l, Vec codes, const Threshold& t, bool strong) {
  const Vec beta = _mm_set1_epi8(static_cast<char>(t.betaMax));
  const Vec on = LinesOn(*l, codes, _mm_set1_epi8(static_cast<char>(t.alphaMax)), beta);
  if (_mm_movemask_epi8(on) == 0) return false;
  const Vec ap = KeepAtMost(on, AbsDiffBytes(l->p[2], l->p[0]), beta);
  const Vec aq = KeepAtMost(on, AbsDiffBytes(l->q[2], l->q[0]), beta);

  if (strong) {
    const Vec nearEdge = _mm_cmpeq_epi8(Over(AbsDiffBytes(l->p[0], l->q[0]), _mm_set1_epi8(static_cast<char>(t.nearMax))),
                                        _mm_setzero_si128());
    const Vec fullP = _mm_and_si128(ap, nearEdge), fullQ = _mm_and_si128(aq, nearEdge);
    Vec outP[2][4], outQ[2][4];
    #pragma GCC unroll 16
    for (int32_t half = 0; half < 2; ++half) {
      Vec p[4], q[4];
      #pragma GCC unroll 16
      for (int32_t i = 0; i < 4; ++i) {
        p[i] = half == 0 ? Low(l->p[i]) : High(l->p[i]);
        q[i] = half == 0 ? Low(l->q[i]) : High(l->q[i]);
      }
      StrongSide(p, q, outP[half]);
      StrongSide(q, p, outQ[half]);
    }
    auto pack = [](const Vec out[2][4], int32_t i) {
      return _mm_packus_epi16(out[0][i], out[1][i]);
    };
    l->p[0] = _mm_blendv_epi8(_mm_blendv_epi8(l->p[0], pack(outP, 3), on), pack(outP, 0), fullP);
    l->q[0] = _mm_blendv_epi8(_mm_blendv_epi8(l->q[0], pack(outQ, 3), on), pack(outQ, 0), fullQ);
    #pragma GCC unroll 16
    for (int32_t i = 1; i < 3; ++i) {
      l->p[i] = _mm_blendv_epi8(l->p[i], pack(outP, i), fullP);
      l->q[i] = _mm_blendv_epi8(l->q[i], pack(outQ, i), fullQ);
    }
    return true;
  }

  // tC = tC0 + (ap < beta) + (aq < beta), the masks -1 where true. No
  // blend: a lane that is off gets tC 0 (and tC0 0 for p1 / q1 where its
  // side test fails), with which the step is 0 and the side correction
  // clips to a1 itself, so the lane keeps its samples.
  const Vec tc = _mm_and_si128(_mm_sub_epi8(_mm_sub_epi8(codes, ap), aq), on);
  const Vec average = _mm_avg_epu8(l->p[0], l->q[0]);
  const Vec step = bytes::Step(l->p[1], l->p[0], l->q[0], l->q[1]);
  l->p[1] = bytes::SideCorrection(l->p[2], l->p[1], average, _mm_and_si128(codes, ap));
  l->q[1] = bytes::SideCorrection(l->q[2], l->q[1], average, _mm_and_si128(codes, aq));
  bytes::MoveEdge(&l->p[0], &l->q[0], step, tc);
  return true;
}

// The chroma filter of one edge (p1, p0, q0, q1 only); codes hold tC0 + 1.
[[gnu::always_inline]] inline bool FilterChroma(Lines* l, Vec codes, Vec alphaMax, Vec betaMax, bool strong) {
  const Vec on = LinesOn(*l, codes, alphaMax, betaMax);
  if (_mm_movemask_epi8(on) == 0) return false;
  if (strong) {
    const Vec p0 = bytes::StrongChroma(l->p[1], l->p[0], l->q[1]);
    const Vec q0 = bytes::StrongChroma(l->q[1], l->q[0], l->p[1]);
    l->p[0] = _mm_blendv_epi8(l->p[0], p0, on);
    l->q[0] = _mm_blendv_epi8(l->q[0], q0, on);
  } else {
    // tC 0 in the lanes that are off moves nothing there: no blend.
    bytes::MoveEdge(&l->p[0], &l->q[0], bytes::Step(l->p[1], l->p[0], l->q[0], l->q[1]), _mm_and_si128(codes, on));
  }
  return true;
}

// Transposes a 16x16 byte block: row i of r becomes lane i of column c[j].
// Applied twice it gives the rows back.
[[gnu::always_inline]] inline void Transpose16x16(const Vec r[16], Vec c[16]) {
  Vec a[16], b[16];
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 8; ++i) {  // rows 2i, 2i + 1: columns 0-7, then 8-15
    a[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
  }
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 4; ++i) {  // rows 4i..4i+3: columns 0-3, 4-7, 8-11, 12-15
    b[4 * i + 0] = _mm_unpacklo_epi16(a[4 * i + 0], a[4 * i + 2]);
    b[4 * i + 1] = _mm_unpackhi_epi16(a[4 * i + 0], a[4 * i + 2]);
    b[4 * i + 2] = _mm_unpacklo_epi16(a[4 * i + 1], a[4 * i + 3]);
    b[4 * i + 3] = _mm_unpackhi_epi16(a[4 * i + 1], a[4 * i + 3]);
  }
  #pragma GCC unroll 16
  for (int32_t h = 0; h < 2; ++h) {  // rows 8h..8h+7: columns 4k, 4k + 1, then 4k + 2, 4k + 3
    #pragma GCC unroll 16
    for (int32_t k = 0; k < 4; ++k) {
      a[8 * h + 2 * k] = _mm_unpacklo_epi32(b[8 * h + k], b[8 * h + 4 + k]);
      a[8 * h + 2 * k + 1] = _mm_unpackhi_epi32(b[8 * h + k], b[8 * h + 4 + k]);
    }
  }
  #pragma GCC unroll 16
  for (int32_t k = 0; k < 8; ++k) {  // columns 2k, 2k + 1 of rows 0-7 and 8-15
    c[2 * k] = _mm_unpacklo_epi64(a[k], a[8 + k]);
    c[2 * k + 1] = _mm_unpackhi_epi64(a[k], a[8 + k]);
  }
}

// Four columns of 16 rows, each row's four bytes in the low lane of r[i]:
// column j to c[j] (lane i row i).
[[gnu::always_inline]] inline void Transpose16x4(const Vec r[16], Vec c[4]) {
  Vec a[8], b[4];
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 4; ++i) b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
  const Vec c0 = _mm_unpacklo_epi32(b[0], b[1]), c1 = _mm_unpackhi_epi32(b[0], b[1]);
  const Vec c2 = _mm_unpacklo_epi32(b[2], b[3]), c3 = _mm_unpackhi_epi32(b[2], b[3]);
  c[0] = _mm_unpacklo_epi64(c0, c2);
  c[1] = _mm_unpackhi_epi64(c0, c2);
  c[2] = _mm_unpacklo_epi64(c1, c3);
  c[3] = _mm_unpackhi_epi64(c1, c3);
}

// Back from four columns: the four bytes of row i, rows 4k..4k+3 in rows[k].
[[gnu::always_inline]] inline void Untranspose4x16(const Vec c[4], Vec rows[4]) {
  const Vec a0 = _mm_unpacklo_epi8(c[0], c[1]), a1 = _mm_unpackhi_epi8(c[0], c[1]);
  const Vec a2 = _mm_unpacklo_epi8(c[2], c[3]), a3 = _mm_unpackhi_epi8(c[2], c[3]);
  rows[0] = _mm_unpacklo_epi16(a0, a2);
  rows[1] = _mm_unpackhi_epi16(a0, a2);
  rows[2] = _mm_unpacklo_epi16(a1, a3);
  rows[3] = _mm_unpackhi_epi16(a1, a3);
}

// The codes of one luma edge spread over its 16 lines (4 per segment),
// from a load at the edge's codes: a shuffle index moved by 4e took a
// broadcast of e and an add at every edge. The 16 bytes read run into the
// next component's codes of the direction (MacroblockFilter::codes), unused.
Vec LumaLineCodes(const uint8_t* codes, int32_t e) {
  const Vec spread = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + 4 * e)), spread);
}

// The luma edge e between the four columns before q and the four from q
// (each a vector across the 16 lines), filtered in place; true when it was
// filtered.
[[gnu::always_inline]] inline bool FilterLumaEdgeInPlace(Vec* q, const uint8_t* codes, int32_t e,
                                                         const Threshold& t) {
  Lines l;
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 4; ++i) {
    l.p[i] = q[-1 - i];
    l.q[i] = q[i];
  }
  const bool strong = codes[4 * e] == kCodeStrong;
  if (!FilterLuma(&l, LumaLineCodes(codes, e), t, strong)) return false;
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 2; ++i) {
    q[-1 - i] = l.p[i];
    q[i] = l.q[i];
  }
  if (strong) {  // p2 and q2 change only with strength 4
    q[-3] = l.p[2];
    q[2] = l.q[2];
  }
  return true;
}

// The same out of line, for the walk over all four edges: inlined eight
// times it would be most of the unit's code.
bool FilterLumaEdge(Vec* q, const uint8_t* codes, int32_t e, const Threshold& t) {
  return FilterLumaEdgeInPlace(q, codes, e, t);
}

bool EdgeOff(const uint8_t* codes) {
  uint32_t four;
  __builtin_memcpy(&four, codes, 4);
  return four == 0x80808080u;
}

// The vertical luma edges of a macroblock that filters its left edge
// alone (a third of the macroblocks filtered: one that moves unlike its
// left neighbour, with no coefficients by the internal edges): only the
// four columns either side are transposed, and the changed columns go
// back into the rows by blends; a whole transpose of the macroblock there
// and back would be 128 shuffles. Out of line, so that the walk's
// registers stay as they were for the common paths. True when it changed
// the rows (and the left neighbour's columns, stored).
[[gnu::noinline]] bool FilterLumaLeftEdge(Vec own[16], const uint8_t* codes, const Threshold& t,
                                          uint8_t* origin, int64_t pitch) {
  Vec left[16], columns[8];  // columns -4..3
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 16; ++i) left[i] = Load4(origin - 4 + i * pitch);
  Transpose16x4(left, columns);
  Transpose16x4(own, columns + 4);  // reads the low four bytes of each row
  if (!FilterLumaEdgeInPlace(columns + 4, codes, 0, t)) return false;
  Vec back[4];
  Untranspose4x16(columns, back);
  #pragma GCC unroll 16
  for (int32_t k = 0; k < 4; ++k) StoreWords4(origin - 4 + 4 * k * pitch, pitch, back[k]);
  Untranspose4x16(columns + 4, back);
  #pragma GCC unroll 16
  for (int32_t k = 0; k < 4; ++k) {
    // Row 4k + j's four bytes are word j of back[k]: to word 0.
    Vec* r = own + 4 * k;
    r[0] = _mm_blend_epi16(r[0], back[k], 0x03);
    r[1] = _mm_blend_epi16(r[1], _mm_shuffle_epi32(back[k], 0x55), 0x03);
    r[2] = _mm_blend_epi16(r[2], _mm_shuffle_epi32(back[k], 0xAA), 0x03);
    r[3] = _mm_blend_epi16(r[3], _mm_shuffle_epi32(back[k], 0xFF), 0x03);
  }
  return true;
}

// The left edge when it is all a macroblock's luma filters (three in four
// of the macroblocks whose only vertical luma edge is the left one: one
// that moves unlike its left neighbour alone): the eight bytes of each row
// across the edge make the eight columns -4..3 and go back whole, 16 loads
// and 16 stores in all, where FilterLumaLeftEdge takes the macroblock's
// rows and the left neighbour's words apart and blends the columns back
// into the rows (a third fewer instructions here).
[[gnu::noinline]] void FilterLumaLeftEdgeAlone(const uint8_t* codes, const Threshold& t, uint8_t* origin,
                                               int64_t pitch) {
  uint8_t* at = origin - 4;
  // a[i]: row 2i's and row 2i + 1's byte of each column as 16-bit lanes.
  Vec a[8];
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 8; ++i) {
    a[i] = _mm_unpacklo_epi8(Load8(at + 2 * i * pitch), Load8(at + (2 * i + 1) * pitch));
  }
  Vec b[8];  // b[2k] columns 0-3, b[2k + 1] columns 4-7, of rows 4k..4k+3
  #pragma GCC unroll 16
  for (int32_t k = 0; k < 4; ++k) {
    b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
    b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
  }
  Vec c[8];  // columns 2m, 2m + 1 of rows 0-7 in c[m], of rows 8-15 in c[4 + m]
  #pragma GCC unroll 16
  for (int32_t h = 0; h < 2; ++h) {
    #pragma GCC unroll 16
    for (int32_t half = 0; half < 2; ++half) {
      c[4 * h + 2 * half] = _mm_unpacklo_epi32(b[4 * h + half], b[4 * h + 2 + half]);
      c[4 * h + 2 * half + 1] = _mm_unpackhi_epi32(b[4 * h + half], b[4 * h + 2 + half]);
    }
  }
  Vec columns[8];
  #pragma GCC unroll 16
  for (int32_t m = 0; m < 4; ++m) {
    columns[2 * m] = _mm_unpacklo_epi64(c[m], c[4 + m]);
    columns[2 * m + 1] = _mm_unpackhi_epi64(c[m], c[4 + m]);
  }
  if (!FilterLumaEdgeInPlace(columns + 4, codes, 0, t)) return;
  // Back: the same steps in the reverse order of width.
  Vec d[8];  // columns 2m, 2m + 1 of rows 0-7 in d[2m], of rows 8-15 in d[2m + 1]
  #pragma GCC unroll 16
  for (int32_t m = 0; m < 4; ++m) {
    d[2 * m] = _mm_unpacklo_epi8(columns[2 * m], columns[2 * m + 1]);
    d[2 * m + 1] = _mm_unpackhi_epi8(columns[2 * m], columns[2 * m + 1]);
  }
  // e[4h + r]: columns 0-3 (r < 2) or 4-7 (r >= 2) of rows 8h + 4 (r & 1)..+3.
  Vec e[8];
  #pragma GCC unroll 16
  for (int32_t h = 0; h < 2; ++h) {
    e[4 * h + 0] = _mm_unpacklo_epi16(d[h], d[2 + h]);
    e[4 * h + 1] = _mm_unpackhi_epi16(d[h], d[2 + h]);
    e[4 * h + 2] = _mm_unpacklo_epi16(d[4 + h], d[6 + h]);
    e[4 * h + 3] = _mm_unpackhi_epi16(d[4 + h], d[6 + h]);
  }
  #pragma GCC unroll 16
  for (int32_t h = 0; h < 2; ++h) {
    #pragma GCC unroll 16
    for (int32_t q = 0; q < 2; ++q) {
      // Rows 8h + 4q..+3: columns 0-3 in e[4h + q], 4-7 in e[4h + 2 + q].
      const Vec low = _mm_unpacklo_epi32(e[4 * h + q], e[4 * h + 2 + q]);   // rows +0, +1
      const Vec high = _mm_unpackhi_epi32(e[4 * h + q], e[4 * h + 2 + q]);  // rows +2, +3
      uint8_t* row = at + (8 * h + 4 * q) * pitch;
      Store8(row, low);
      Store8High(row + pitch, low);
      Store8(row + 2 * pitch, high);
      Store8High(row + 3 * pitch, high);
    }
  }
}

// The same address, as a value the compiler cannot tell from any other:
// given the macroblock's origin itself, GCC keeps the sixteen row addresses
// it worked out for the loads, spilled to the stack, until the stores and
// loads of the same rows after the filters (a store and a load of each, where
// working an address out again takes one add).
[[gnu::always_inline]] inline uint8_t* Rederived(uint8_t* p) {
  asm("" : "+r"(p));
  return p;
}

// The macroblock's sixteen rows back to the picture.
[[gnu::always_inline]] inline void StoreRows(uint8_t* at, int64_t pitch, const Vec rows[16]) {
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i * pitch), rows[i]);
}

// The luma of one macroblock, held in registers from the first load to the
// last store: the vertical edges on its columns (a 16x16 transpose of the
// macroblock and a 16x4 one of the left neighbour's last columns), then the
// horizontal edges on its rows and the three rows above. Each edge reads
// what the edge before it wrote without a round trip through memory, where
// a load spanning the previous edge's narrower stores would wait for them.
void FilterLumaPlane(const MacroblockFilter& mb, const uint32_t filtered[2], uint8_t* origin,
                     int64_t pitch) {
  if (filtered[1] == 0 && (filtered[0] & 0xFFF0) == 0) {
    FilterLumaLeftEdgeAlone(mb.codes[0][0], mb.thresholds[0][kLeft], origin, pitch);
    return;
  }
  Vec rows[20];  // rows -4..15: rows[4 + i] for row i
  Vec* own = rows + 4;
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 16; ++i) {
    own[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(origin + i * pitch));
  }
  bool changed = false;

  if (filtered[0] != 0 && (filtered[0] & 0xFFF0) == 0) {
    changed = FilterLumaLeftEdge(own, mb.codes[0][0], mb.thresholds[0][kLeft], origin, pitch);
  } else if (filtered[0] != 0) {
    const uint8_t* codes = mb.codes[0][0];
    Vec columns[20];  // columns -4..15: columns[4 + j] for column j
    Transpose16x16(own, columns + 4);
    const bool leftOn = !EdgeOff(codes);
    Vec left[16];
    if (leftOn) {
      uint8_t* at = Rederived(origin) - 4;
      #pragma GCC unroll 16
      for (int32_t i = 0; i < 16; ++i) left[i] = Load4(at + i * pitch);
      Transpose16x4(left, columns);
    }
    bool leftChanged = false;
    #pragma GCC unroll 16
    for (int32_t e = 0; e < 4; ++e) {
      if (EdgeOff(codes + 4 * e)) continue;
      const Threshold& t = mb.thresholds[0][e > 0 ? kInternal : kLeft];
      Vec* q = columns + 4 + 4 * e;
      // Strength 4 covers a whole macroblock edge or none of it.
      if (FilterLumaEdge(q, codes, e, t)) {
        changed = true;
        leftChanged = leftChanged || e == 0;
      }
    }
    if (leftChanged) {
      Vec back[4];
      Untranspose4x16(columns, back);
      uint8_t* at = Rederived(origin) - 4;
      #pragma GCC unroll 16
      for (int32_t k = 0; k < 4; ++k) StoreWords4(at + 4 * k * pitch, pitch, back[k]);
    }
    if (changed && filtered[1] == 0) {
      // No horizontal edge follows: the rows go from the transpose to the
      // picture, not through own (which the horizontal edges' filter reads
      // from memory, a store and a load more per row).
      Vec back[16];
      Transpose16x16(columns + 4, back);
      StoreRows(Rederived(origin), pitch, back);
      return;
    }
    if (changed) Transpose16x16(columns + 4, own);
  }

  bool topChanged = false;
  if (filtered[1] != 0) {
    const uint8_t* codes = mb.codes[1][0];
    if (!EdgeOff(codes)) {
      uint8_t* above = Rederived(origin);
      #pragma GCC unroll 16
      for (int32_t i = 0; i < 4; ++i) {
        rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + (i - 4) * pitch));
      }
    }
    #pragma GCC unroll 16
    for (int32_t e = 0; e < 4; ++e) {
      if (EdgeOff(codes + 4 * e)) continue;
      const Threshold& t = mb.thresholds[0][e > 0 ? kInternal : kTop];
      Vec* q = own + 4 * e;
      if (FilterLumaEdge(q, codes, e, t)) {
        changed = true;
        topChanged = topChanged || e == 0;
      }
    }
  }
  uint8_t* at = Rederived(origin);
  if (topChanged) {
    #pragma GCC unroll 16
    for (int32_t i = 1; i < 4; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + (i - 4) * pitch), rows[i]);
    }
  }
  if (changed) StoreRows(at, pitch, own);
}

// Both chroma planes of one direction, edges at chroma columns / rows 0 and
// 4 (luma edges 0 and 2): Cb's eight lines in lanes 0-7, Cr's in 8-15. The
// planes are apart, so filtering them together keeps each plane's order.
// One instance per direction: with the direction a run-time argument every
// edge chose its loads, stores, thresholds and codes by it again (a tenth
// of the filter's instructions went to that and the call).
template <int32_t direction>
void FilterChromaPlanes(const MacroblockFilter& mb, uint8_t* cb, uint8_t* cr, int64_t pitch) {
  // Code k of an edge covers lines 2k and 2k + 1.
  const Vec pairs = _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0);
  const Vec cbCodes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.codes[direction][1]));
  const Vec crCodes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.codes[direction][2]));
  #pragma GCC unroll 16
  for (int32_t e = 0; e < 2; ++e) {
    if (EdgeOff(&mb.codes[direction][1][8 * e]) && EdgeOff(&mb.codes[direction][2][8 * e])) {
      continue;
    }
    const int32_t kind = e > 0 ? kInternal : (direction == 0 ? kLeft : kTop);
    // Cb's thresholds for the lines 0-7, Cr's for 8-15.
#if TARNIX_KERNEL_BUILD == 2
    // A broadcast each, from memory.
    const Threshold& tb = mb.thresholds[1][kind];
    const Threshold& tr = mb.thresholds[2][kind];
    const Vec alpha = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(tb.alphaMax)),
                                         _mm_set1_epi8(static_cast<char>(tr.alphaMax)));
    const Vec beta = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(tb.betaMax)),
                                        _mm_set1_epi8(static_cast<char>(tr.betaMax)));
#else
    // Without a byte broadcast each of the four took three operations;
    // instead one load of the 16 bytes from Cb's entry, which end with
    // Cr's (three entries on), and a shuffle for each threshold.
    static_assert(sizeof(mb.thresholds[0]) == 12 && offsetof(Threshold, alphaMax) == 1 && offsetof(Threshold, betaMax) == 2);
    const Vec both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&mb.thresholds[1][kind]));
    const Vec alpha = _mm_shuffle_epi8(both, _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 13, 13, 13, 13, 13, 13, 13, 13));
    const Vec beta = _mm_shuffle_epi8(both, _mm_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 14, 14, 14, 14, 14, 14, 14, 14));
#endif
    const Vec index = _mm_add_epi8(pairs, _mm_set1_epi8(static_cast<char>(8 * e)));
    const Vec lineCodes =
        _mm_unpacklo_epi64(_mm_shuffle_epi8(cbCodes, index), _mm_shuffle_epi8(crCodes, index));
    // Strength 4 covers the whole edge in both planes, but one plane's
    // thresholds may pass no line and leave its codes off.
    const bool strong =
        mb.codes[direction][1][8 * e] == kCodeStrong || mb.codes[direction][2][8 * e] == kCodeStrong;
    Lines l;
    if (direction == 0) {
      // Rows 0-7 of Cb then of Cr, columns -2..1 of the edge, transposed.
      const int64_t column = 4 * e - 2;
      Vec a[8];
      #pragma GCC unroll 16
      for (int32_t i = 0; i < 8; ++i) {
        const uint8_t* base = (i < 4 ? cb : cr) + column + 2 * (i & 3) * pitch;
        a[i] = _mm_unpacklo_epi8(Load4(base), Load4(base + pitch));
      }
      Vec b[4];  // rows 4i..4i+3, columns 0-3
      #pragma GCC unroll 16
      for (int32_t i = 0; i < 4; ++i) b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
      const Vec c0 = _mm_unpacklo_epi32(b[0], b[1]), c1 = _mm_unpackhi_epi32(b[0], b[1]);
      const Vec c2 = _mm_unpacklo_epi32(b[2], b[3]), c3 = _mm_unpackhi_epi32(b[2], b[3]);
      l.p[1] = _mm_unpacklo_epi64(c0, c2);
      l.p[0] = _mm_unpackhi_epi64(c0, c2);
      l.q[0] = _mm_unpacklo_epi64(c1, c3);
      l.q[1] = _mm_unpackhi_epi64(c1, c3);
      if (FilterChroma(&l, lineCodes, alpha, beta, strong)) {
        // p0 | q0 of each line.
        StoreHalves8(cb + column + 1, pitch, _mm_unpacklo_epi8(l.p[0], l.q[0]));
        StoreHalves8(cr + column + 1, pitch, _mm_unpackhi_epi8(l.p[0], l.q[0]));
      }
    } else {
      const int64_t row = 4 * e * pitch;
      auto load = [&](int64_t at) { return _mm_unpacklo_epi64(Load8(cb + at), Load8(cr + at)); };
      l.p[1] = load(row - 2 * pitch);
      l.p[0] = load(row - pitch);
      l.q[0] = load(row);
      l.q[1] = load(row + pitch);
      if (FilterChroma(&l, lineCodes, alpha, beta, strong)) {
        Store8(cb + row - pitch, l.p[0]);
        Store8High(cr + row - pitch, l.p[0]);
        Store8(cb + row, l.q[0]);
        Store8High(cr + row, l.q[0]);
      }
    }
  }
}

// The picture was decoded a while ago and its lines have left the nearer
// caches: ask for the line beyond each row of the macroblock (luma four
// macroblocks on, chroma eight) so that it is near by the time the walk
// gets there; the sample lines are asked for to be written, as the filter
// writes them. Addresses as integers: a prefetch past the plane's end is
// harmless, a pointer there would not be. Inlined by force: GCC takes a
// function of nothing but prefetches for one without effect and drops
// its calls. Asking besides, at the start of each row, for the row's grid
// entries, transform sizes and reference words whole and for its first
// macroblocks' vectors (which the parse wrote on another core) measured
// no faster with four workers.
[[gnu::always_inline]] inline void PrefetchAhead(const D2IduroriVarSet& v, const strengths::Macroblock& mb,
                                                 bool bothLists) {
  const int32_t x = mb.x, y = mb.y;
  if ((x & 3) != 0) return;
  // The motion test reads the macroblock's vectors, a 16-byte row of four
  // blocks per block row (a line holds four macroblocks' rows), and its
  // reference words (a line holds sixteen macroblocks' rows); they are
  // older than the samples. List 1 only where a B slice can use it.
  const int64_t g = v.motionStride;
  const uintptr_t vectorRow = uintptr_t(4 * (mb.vectorAt + 16));
  for (int32_t list = 0; list < (bothLists ? 2 : 1); ++list) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(list == 0 ? v.vectorsL0 : v.vectorsL1);
    #pragma GCC unroll 16
    for (int32_t j = 0; j < 4; ++j) {
      __builtin_prefetch(reinterpret_cast<const void*>(base + vectorRow + uintptr_t(16 * g * j)));
    }
  }
  if ((x & 15) == 0) {
    const uintptr_t wordRow = uintptr_t(2 * (mb.wordAt + 32));
    #pragma GCC unroll 16
    for (int32_t list = 0; list < 2; ++list) {
      const uintptr_t base = reinterpret_cast<uintptr_t>(list == 0 ? v.refWordsL0 : v.refWordsL1);
      __builtin_prefetch(reinterpret_cast<const void*>(base + wordRow));
      __builtin_prefetch(reinterpret_cast<const void*>(base + wordRow + uintptr_t(4 * g)));
    }
  }
  const int64_t lumaPitch = v.lumaPitch;
  const uintptr_t luma =
      reinterpret_cast<uintptr_t>(v.lumaBase) + uintptr_t(16 * (int64_t(y) * lumaPitch + x) + 64);
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 16; ++i) {
    H2KERNELLINES::KERNEL_NS::PrefetchToWrite(luma + uintptr_t(i * lumaPitch));
  }
  if ((x & 7) != 0) return;
  const int64_t chromaPitch = v.chromaPitch;
  const uintptr_t offset = uintptr_t(8 * (int64_t(y) * chromaPitch + x) + 64);
  const uintptr_t cb = reinterpret_cast<uintptr_t>(v.cbBase) + offset;
  const uintptr_t cr = reinterpret_cast<uintptr_t>(v.crBase) + offset;
  #pragma GCC unroll 16
  for (int32_t i = 0; i < 8; ++i) {
    H2KERNELLINES::KERNEL_NS::PrefetchToWrite(cb + uintptr_t(i * chromaPitch));
    H2KERNELLINES::KERNEL_NS::PrefetchToWrite(cr + uintptr_t(i * chromaPitch));
  }
}

void FilterMacroblock(const PictureState& ps, const MacroblockFilter& mb) {
  const uint32_t* filtered = mb.filtered;
  const D2IduroriVarSet& v = *ps.view;
  uint8_t* cb = v.cbBase + 8 * (int64_t(mb.y) * v.chromaPitch + mb.x);
  uint8_t* cr = v.crBase + 8 * (int64_t(mb.y) * v.chromaPitch + mb.x);
  // Chroma edges lie on luma edges 0 and 2. The luma between the vertical
  // and the horizontal chroma edges gives the former's narrow stores time
  // to reach the cache before the latter's row loads read them.
  constexpr uint32_t kChromaEdges = 0x0F0F;
  if ((mb.chromaFiltered[0] & kChromaEdges) != 0) FilterChromaPlanes<0>(mb, cb, cr, v.chromaPitch);
  if ((filtered[0] | filtered[1]) != 0) {
    FilterLumaPlane(mb, filtered, v.lumaBase + 16 * (int64_t(mb.y) * v.lumaPitch + mb.x), v.lumaPitch);
  }
  if ((mb.chromaFiltered[1] & kChromaEdges) != 0) FilterChromaPlanes<1>(mb, cb, cr, v.chromaPitch);
}

// The walk reads its four-byte entries as whole words, and every field it
// keeps goes into a 32-bit local at once: a narrow field spilled and read
// back wider would stall the read. Fields by their little-endian places.
template <class Entry>
uint32_t WordOf(const Entry& e) {
  static_assert(sizeof(Entry) == 4);
  uint32_t word;
  __builtin_memcpy(&word, &e, 4);
  return word;
}
// A grid entry as one atomic word: while a filter follows the rows, the
// parse of a repeated slice may still try to claim (compare-exchange) an
// entry of a finished row; the claim fails and writes nothing, but the
// read must not be a plain one beside it.
inline uint32_t WordOf(const D2IduroriMacroblock& e) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(&e), __ATOMIC_RELAXED);
}
static_assert(offsetof(D2IduroriMacroblock, deblockFlags) == 0 &&
              offsetof(D2IduroriMacroblock, qpAndField) == 2 &&
              offsetof(D2IduroriMacroblock, sliceIndex) == 3);
static_assert(offsetof(D2IduroriSlice, sliceInfo) == 0 && offsetof(D2IduroriSlice, filterParams) == 2);
uint32_t CodedOf(const D2IduroriMacroblock& e) { return WordOf(e) & 0xFFFF; }
uint32_t QpOf(const D2IduroriMacroblock& e) { return (WordOf(e) >> 16) & 0xFF; }
int32_t SliceOf(const D2IduroriMacroblock& e) { return int32_t(WordOf(e) >> 24); }

// Strength bytes of one macroblock: byte 16d + 4e + k.
void StoreStrengths(const strengths::Strengths& s, uint8_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s.bS[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), s.bS[1]);
}

// The walk of a picture that is not coded in macroblock pairs, over
// macroblock rows [firstRow, endRow) (endRow 0: the whole picture up to
// maxMbEnd; negative: from firstRow up to maxMbEnd). Rows walked one call
// after another in order filter exactly as one walk of them all does.
// kStrengths: derive and write out the strengths only (32 bytes per
// macroblock, 0xFF for one that is not filtered), touching neither samples
// nor stats.
template <bool kStrengths>
int32_t WalkPicture(D2IduroriDeblockUnit* unit, uint8_t* out, int32_t firstRow = 0, int32_t endRow = 0) {
  const int32_t decodedEnd = __atomic_load_n(&unit->maxMbEnd, __ATOMIC_ACQUIRE);
  const int32_t width = unit->widthInMbs;
  if (endRow != 0 && (width < 1 || firstRow < 0)) return 0;
  const int64_t rangeEnd = endRow > 0 ? int64_t(endRow) * width : decodedEnd;
  const int32_t end = int32_t(rangeEnd < INT32_MAX ? rangeEnd : INT32_MAX);
  const int64_t rangeBegin = endRow != 0 ? int64_t(firstRow) * width : 0;
  const int32_t begin = int32_t(rangeBegin < end ? rangeBegin : end);
  if (end < 1) return end;
  if (kStrengths) __builtin_memset(out, 0xFF, size_t(32) * size_t(end));
  if (width < 1) return end;
  const int32_t stride = (width + 3) & ~1;
  const int32_t fieldPicture = (unit->pictureStructure >> 5) & 1;
  const int32_t bottom = (unit->pictureStructure >> 6) & 1;
  const uint32_t fieldBits = fieldPicture != 0 ? 0x404040u : 0u;

  const D2IduroriVarSet* view = reinterpret_cast<const D2IduroriVarSet*>(unit->varSets + kH2VarSetHeaderBytes) +
                                (fieldPicture + (fieldPicture & bottom));
  WalkTables* kept = unit->tablesSerial != 0 ? static_cast<WalkTables*>(unit->walkTables) : nullptr;
  WalkTables local;
  WalkTables& tables = kept != nullptr ? *kept : local;
  PictureState& ps = tables.ps;
  SliceThresholds& thresholds = tables.thresholds;
  if (kept == nullptr || tables.build != &walkTablesBuild || tables.serial != unit->tablesSerial ||
      ps.view != view || ps.constants != unit->constants || ps.filterSkipLevel != unit->filterSkipLevel) {
    ps.constants = unit->constants;
    ps.view = view;
    ps.filterSkipLevel = unit->filterSkipLevel;
    ps.skipBytes = _mm_set1_epi8(static_cast<char>(Clamp(ps.filterSkipLevel, -1, 4)));
    BuildPictureTables(*unit, &ps);
    thresholds.slice = -1;
    tables.build = &walkTablesBuild;
    tables.serial = unit->tablesSerial;
  }

  const D2IduroriMacroblock* grid = unit->macroblocks.items;
  const uint8_t* transformSizes = unit->transformSizes.items;
  const int64_t transformCount = unit->transformSizes.count;
  int32_t counts[5] = {0, 0, 0, 0, 0};
  // The previous macroblock of the row, while it was decoded; an edge towards
  // a macroblock that no slice decoded stays unfiltered.
  // Its coefficient bits are kept where the strengths' coded word holds
  // the left macroblock's (bits 32-47).
  uint32_t previousQp = QpOf(grid[stride]);
  uint64_t previousCoded = uint64_t(CodedOf(grid[stride])) << 32;
  int32_t previousSlice = SliceOf(grid[stride]);
  bool previousDecoded = false;
  // The previous macroblock of the row passed StillByMotion (see there).
  bool previousUniform = false;
  uint32_t thresholdsKey = ~0u;  // the QP_Y bytes filter.thresholds were built for
  MacroblockFilter filter;
  strengths::StrengthCounter counter;
  counter.Reset();
  strengths::Macroblock mb;
  mb.x = 0;
  mb.y = 0;
  // Slices are added while a walk that follows the rows runs.
  const int32_t sliceCount = __atomic_load_n(&unit->sliceCount, __ATOMIC_ACQUIRE);
  if (begin > 0) {
    // Where a walk from the first row would be: at the start of a row, with
    // the last decoded macroblock before it as the previous one.
    mb.y = begin / width;
    for (int32_t n = begin - 1; n >= 0; --n) {
      const D2IduroriMacroblock& e = grid[int64_t(n / width + 1) * stride + n % width + 1];
      if (SliceOf(e) < sliceCount) {
        previousQp = QpOf(e);
        previousCoded = uint64_t(CodedOf(e)) << 32;
        previousSlice = SliceOf(e);
        break;
      }
    }
  }
  // The macroblock's grid entry, one on per macroblock and past the
  // padding at the end of a row; its motion likewise.
  int64_t at = int64_t(mb.y + 1) * stride + 1;
  strengths::SetPlace(&mb, ps.motion.motionWidth);
  for (int32_t n = begin; n < end; ++n, ++at) {
    const bool leftUniform = previousUniform;
    previousUniform = false;
    const uint32_t entry = WordOf(grid[at]);
    const int32_t sliceIndex = int32_t(entry >> 24);
    if (sliceIndex < sliceCount) {
      const uint32_t qp = (entry >> 16) & 0xFF, coded = entry & 0xFFFF;
      const uint32_t sliceWord = WordOf(unit->slices[sliceIndex]);
      const int32_t idc = int32_t(sliceWord >> 16) & 0xFF;
      if (idc != 1) {
        const uint32_t type = sliceWord & 7;
        if (!kStrengths) PrefetchAhead(*ps.view, mb, type == 1);
        const uint32_t topEntry = WordOf(grid[at - stride]);
        const int32_t topSlice = int32_t(topEntry >> 24);
        const uint32_t topQp = (topEntry >> 16) & 0xFF, topCoded = topEntry & 0xFFFF;
        mb.flags = (qp | topQp << 8 | previousQp << 16) | fieldBits;
        if (mb.y == 0 || topSlice >= sliceCount || (idc == 2 && topSlice != sliceIndex)) {
          mb.flags |= kTopEdgeOff;
        }
        if (!previousDecoded || (idc == 2 && previousSlice != sliceIndex)) {
          mb.flags |= kLeftEdgeOff;
        }
        // The top macroblock's bits as they are: with the top edge off (the
        // first row among others) no rule reads them.
        mb.coded = coded | uint64_t(topCoded) << 16 | previousCoded;
        mb.qIntra = (qp & 0x80) != 0 || type == 3 || type == 4;
        const bool stillByFlags = strengths::StillByFlags(mb);
        if (stillByFlags && (ps.filterSkipLevel >= 1 || (previousUniform = strengths::StillByMotion(ps.motion, mb, leftUniform)))) {
          // Nothing to filter: three macroblocks in four.
          if (kStrengths) {
            __builtin_memset(out + 32 * int64_t(n), 0, 32);
          } else {
            counter.AddStill();
          }
        } else {
          mb.transform8x8 = transformSizes != nullptr && at < transformCount && transformSizes[at] != 0;
          const strengths::Strengths derived = strengths::Derive(ps.motion, mb, ps.filterSkipLevel, stillByFlags);
          if (kStrengths) {
            StoreStrengths(derived, out + 32 * int64_t(n));
          } else {
            counter.Add(derived, counts);
            FilteredSegments(derived, ps.skipBytes, filter.filtered);
            if ((filter.filtered[0] | filter.filtered[1]) != 0) {
              // The nine thresholds follow from the slice and the three QP_Y
              // alone, which neighbours mostly share: the last ones are kept.
              const uint32_t qpKey = mb.flags & 0x3F3F3F;
              if (thresholds.slice != sliceIndex) {
                BuildSliceThresholds(ps, unit->slices[sliceIndex], sliceIndex, &thresholds);
                thresholdsKey = ~0u;
              }
              filter.x = mb.x;
              filter.y = mb.y;
              if (qpKey != thresholdsKey) {
                BuildThresholds(thresholds, mb.flags, &filter);
                thresholdsKey = qpKey;
              }
              BuildCodes(ps, derived, &filter);
              if ((filter.filtered[0] | filter.filtered[1] | filter.chromaFiltered[0] | filter.chromaFiltered[1]) != 0) {
                FilterMacroblock(ps, filter);
              }
            }
          }
        }
      }
      previousQp = qp;
      previousCoded = uint64_t(coded) << 32;
      previousSlice = sliceIndex;
      previousDecoded = true;
    } else {
      previousDecoded = false;
    }
    mb.wordAt += 2;
    mb.vectorAt += 4;
    if (++mb.x == width) {
      mb.x = 0;
      ++mb.y;
      at += stride - width;
      strengths::SetPlace(&mb, ps.motion.motionWidth);
      previousDecoded = false;
      previousUniform = false;
    }
  }
  if (!kStrengths) {
    counter.Flush(counts);
    for (int32_t s = 0; s < 5; ++s) unit->stats.filterStrengthCounts[s] += counts[s];
  }
  return end;
}

}  // namespace

int32_t DeblockPicture(D2IduroriDeblockUnit* unit) {
  if ((unit->pictureStructure & kH2MbaffPictureBit) != 0) return DeblockMbaffPicture(unit);
  return WalkPicture<false>(unit, nullptr);
}

int32_t DeblockRows(D2IduroriDeblockUnit* unit, int32_t firstRow, int32_t endRow) {
  if ((unit->pictureStructure & kH2MbaffPictureBit) != 0) return -1;
  return WalkPicture<false>(unit, nullptr, firstRow, endRow == 0 ? -1 : endRow);
}

int32_t DeriveStrengths(D2IduroriDeblockUnit* unit, uint8_t* strengths) {
  if ((unit->pictureStructure & kH2MbaffPictureBit) != 0) return -1;
  return WalkPicture<true>(unit, strengths);
}

void DeblockEntry(D2IduroriDeblockUnit* unit) {
  if (unit->filterSkipLevel > 3) return;
  if (unit->filterRows[1] != 0) {
    DeblockRows(unit, unit->filterRows[0], unit->filterRows[1]);
  } else {
    DeblockPicture(unit);
  }
}

void ReportStructSizes(D2IduroriStructCheckRecord* record) {
  record->count = D2IduroriStructCheckRecord::kEntries;
  for (int32_t i = 0; i < D2IduroriStructCheckRecord::kEntries; ++i) {
    record->sizes[i] = kD2KernelStructSizes[i];
  }
}

}  // namespace H2DEBLOCK::KERNEL_NS
