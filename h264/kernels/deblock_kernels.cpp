// The loop-filter kernel, compiled once per build (build 2 with AVX2 and the
// VEX encoding, build 3 with SSE4). Per macroblock it first derives the
// strengths, thresholds and byte codes of all 32 luma edge segments, then
// filters eight sample lines at a time in 16-bit lanes: vertical edges
// through an 8x8 byte transpose, horizontal edges on the rows directly.
// Everything here lives in the build's namespace or an anonymous one (no
// std templates either), so the two builds share no symbol.
#include "h264/kernels/deblock_kernels.h"

#include <immintrin.h>

#include <cstdint>

#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/d2idurori_units.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2DEBLOCK::KERNEL_NS {
namespace {

constexpr uint8_t kCodeOff = 0x80;     // segment not filtered
constexpr uint8_t kCodeStrong = 0x40;  // boundary strength 4

constexpr uint32_t kTopEdgeOff = 1u << 24;
constexpr uint32_t kLeftEdgeOff = 1u << 25;

// Threshold entry kinds.
constexpr int32_t kInternal = 0, kTop = 1, kLeft = 2;

int32_t Clamp(int32_t v, int32_t low, int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

struct Threshold {
  uint8_t indexA;
  uint16_t alphaBeta;  // alpha << 6 | beta
};

// What one picture's walk reads besides the macroblock entries.
struct PictureState {
  const D2IduroriConstants* constants;
  const D2IduroriVarSet* view;
  const int32_t* identities[2];
  int32_t identityCounts[2];
  int32_t filterSkipLevel;
  int32_t motionWidth;
};

// The working state of one macroblock.
struct MacroblockState {
  uint32_t flags;     // qpAndField bytes (current, top, left) and edge-off bits
  uint16_t coded[3];  // coded-block words: current, top, left
  bool transform8x8;  // current macroblock used the 8x8 transform
  bool qIntra;        // current counts as intra (incl. SP and SI)
  int32_t x, y;
  Threshold thresholds[3][3];  // [component][kind]
  uint8_t codes[2][3][16];     // [vertical 0 / horizontal 1][component][4e + k]
};

// ---- Strengths ---------------------------------------------------------

using Vec = __m128i;

// Segment masks of one direction: bit 4e + k for segment k of edge e.
constexpr uint32_t kMacroblockEdge = 0x000F;
constexpr uint32_t kInternalEdges = 0xFFF0;

// A coded-block word (6.4.3 block order) in raster order: bit 4y + x for
// block (x, y). The block index differs from the raster index by the
// exchange of its bits 1 and 2.
uint32_t RasterBits(uint32_t w) {
  const uint32_t t = ((w >> 2) ^ w) & 0x0C0C;
  return w ^ t ^ (t << 2);
}

// A 4x4 bit matrix transposed: bit 4y + x to bit 4x + y.
uint32_t TransposeBits(uint32_t w) {
  uint32_t t = (w ^ (w >> 3)) & 0x0A0A;
  w ^= t ^ (t << 3);
  t = (w ^ (w >> 6)) & 0x00CC;
  return w ^ t ^ (t << 6);
}

uint32_t CountBits(uint32_t w) {
  w = w - ((w >> 1) & 0x5555);
  w = (w & 0x3333) + ((w >> 2) & 0x3333);
  w = (w + (w >> 4)) & 0x0F0F;
  return (w + (w >> 8)) & 0x1F;
}

// The segments of one direction by strength: masks[bS] for bS 1..4 (0 is
// what none of them holds), and the segments left to the motion test.
struct StrengthMasks {
  uint32_t masks[5];
  uint32_t pending;
};

// Rules 1-7 for the 16 segments of one direction (0 vertical edges).
StrengthMasks StructuralStrengths(const PictureState& ps, const MacroblockState& mb,
                                  int32_t direction) {
  StrengthMasks m = {{0, 0, 0, 0, 0}, 0};
  const int32_t side = direction == 0 ? 2 : 1;
  const uint8_t own = static_cast<uint8_t>(mb.flags);
  const uint8_t neighbour = static_cast<uint8_t>(mb.flags >> (8 * side));
  const bool edgeOn = (mb.flags & (direction == 0 ? kLeftEdgeOff : kTopEdgeOff)) == 0;
  uint32_t open = edgeOn ? 0xFFFF : kInternalEdges;
  if (edgeOn && (mb.qIntra || (neighbour & 0x80) != 0)) {
    const bool fieldEdge = direction == 1 && ((own | neighbour) & 0x40) != 0;
    m.masks[fieldEdge ? 3 : 4] = kMacroblockEdge;
    open &= ~kMacroblockEdge;
  }
  if (mb.qIntra) {
    m.masks[3] |= kInternalEdges;
    open &= ~kInternalEdges;
  }
  // Coded blocks in the direction's segment order (bit 4e + k); the p side
  // is one edge back, the neighbour's last blocks at the macroblock edge.
  uint32_t q = RasterBits(mb.coded[0]);
  uint32_t n = RasterBits(mb.coded[side]);
  if (direction == 0) {
    q = TransposeBits(q);
    n = TransposeBits(n);
  }
  const uint32_t coded = (q | (q << 4) | (n >> 12)) & open;
  m.masks[2] = coded;
  open &= ~coded;
  if (((own ^ neighbour) & 0x40) != 0) {
    m.masks[1] = open & kMacroblockEdge;
    open &= ~kMacroblockEdge;
  }
  if (ps.filterSkipLevel < 1) m.pending = open;
  // The 8x8 transform has no luma edges 1 and 3: those segments keep
  // strength 0 (chroma edges lie on luma edges 0 and 2).
  if (mb.transform8x8) {
    constexpr uint32_t kOddEdges = 0xF0F0;
    for (uint32_t& mask : m.masks) mask &= ~kOddEdges;
    m.pending &= ~kOddEdges;
  }
  return m;
}

// Reference identities of the 8x8 blocks around the current macroblock,
// looked up once per macroblock: [list][row + 1][column + 1], rows and
// columns -1 being the neighbours' last ones.
struct BlockIdentities {
  int32_t ids[2][3][3];
  int32_t uses[2][2][2];  // current blocks' refIdx + 1 of each list, [list][row][column]
  bool current, left, top;
};

int32_t Identity(const PictureState& ps, int32_t list, int16_t word) {
  const int32_t v = word >> 6;
  if (v < 1 || v > ps.identityCounts[list]) return -1;
  return ps.identities[list][v - 1] & 0x3FFFFFFF;
}

void LookUpBlocks(const PictureState& ps, const MacroblockState& mb, int32_t rows[],
                  int32_t columns[], int32_t n, BlockIdentities* blocks) {
  const int64_t g = ps.motionWidth;
  const int64_t wordRow = 4 * g * (mb.y + 1) + 2 * (mb.x + 1);
  const int16_t* words[2] = {ps.view->refWordsL0, ps.view->refWordsL1};
  for (int32_t b = 0; b < n; ++b) {
    for (int32_t list = 0; list < 2; ++list) {
      const int16_t word = words[list][wordRow + 2 * g * rows[b] + columns[b]];
      blocks->ids[list][rows[b] + 1][columns[b] + 1] = Identity(ps, list, word);
      if (rows[b] >= 0 && columns[b] >= 0) blocks->uses[list][rows[b]][columns[b]] = word >> 6;
    }
  }
}

// Vectors apart by the limits, four pairs at once: bit n for lane n.
// Components are compared through saturated differences (the same decision
// as exact ones, since the limits are small).
int32_t ApartLanes(Vec q, Vec p, Vec limit) {
  const Vec d = _mm_subs_epi16(q, p);
  const Vec apart = _mm_or_si128(_mm_cmpgt_epi16(d, limit),
                                 _mm_cmpgt_epi16(_mm_sub_epi16(_mm_setzero_si128(), limit), d));
  const Vec close = _mm_cmpeq_epi32(apart, _mm_setzero_si128());
  return ~_mm_movemask_ps(_mm_castsi128_ps(close)) & 15;
}

// Vectors of the 4x4 blocks of one edge's four segments (q side with
// offset 0, p side with offset -1 along the edge's normal).
Vec EdgeVectors(const int32_t* base, int64_t vectorRow, int64_t g, int32_t direction,
                int32_t line) {
  if (direction == 1) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + vectorRow + 4 * g * line));
  }
  const int32_t* column = base + vectorRow + line;
  return _mm_setr_epi32(column[0], column[4 * g], column[8 * g], column[12 * g]);
}

// The motion test of the segments of edge e whose bit is set in pending:
// bit k of the result set for strength 1.
int32_t MotionEdge(const PictureState& ps, const MacroblockState& mb, BlockIdentities* blocks,
                   int32_t direction, int32_t e, int32_t pending) {
  if (!blocks->current) {
    int32_t rows[4] = {0, 0, 1, 1}, columns[4] = {0, 1, 0, 1};
    LookUpBlocks(ps, mb, rows, columns, 4, blocks);
    blocks->current = true;
  }
  bool& side = direction == 0 ? blocks->left : blocks->top;
  if (e == 0 && !side) {
    int32_t rows[2] = {0, 1}, columns[2] = {-1, -1};
    if (direction == 1) rows[0] = rows[1] = -1, columns[0] = 0, columns[1] = 1;
    LookUpBlocks(ps, mb, rows, columns, 2, blocks);
    side = true;
  }

  const int64_t g = ps.motionWidth;
  const int64_t vectorRow = 16 * g * (mb.y + 1) + 4 * (mb.x + 1);
  const Vec limit = _mm_set1_epi32((mb.flags & 0x40) != 0 ? 0x00030001 : 0x00030003);
  const Vec q0 = EdgeVectors(ps.view->vectorsL0, vectorRow, g, direction, e);
  const Vec q1 = EdgeVectors(ps.view->vectorsL1, vectorRow, g, direction, e);
  const Vec p0 = EdgeVectors(ps.view->vectorsL0, vectorRow, g, direction, e - 1);
  const Vec p1 = EdgeVectors(ps.view->vectorsL1, vectorRow, g, direction, e - 1);
  const int32_t apart00 = ApartLanes(q0, p0, limit), apart11 = ApartLanes(q1, p1, limit);

  // Segments 2a and 2a + 1 lie along 8x8 block a of each side.
  const int32_t qAcross = e >> 1, pAcross = (e - 1) >> 1;
  auto id = [&](int32_t list, int32_t across, int32_t a) {
    return direction == 0 ? blocks->ids[list][a + 1][across + 1]
                          : blocks->ids[list][across + 1][a + 1];
  };
  int32_t result = 0;
  for (int32_t a = 0; a < 2; ++a) {
    const int32_t pair = 3 << (2 * a);
    if ((pending & pair) == 0) continue;
    if ((e & 1) != 0) {
      // One 8x8 block: the lists q uses, vectors against vectors.
      const int32_t r = direction == 0 ? a : qAcross, col = direction == 0 ? qAcross : a;
      const int32_t moved = (blocks->uses[0][r][col] >= 1 ? apart00 : 0) |
                            (blocks->uses[1][r][col] >= 1 ? apart11 : 0);
      result |= moved & pair;
      continue;
    }
    const int32_t iq0 = id(0, qAcross, a), iq1 = id(1, qAcross, a);
    const int32_t ip0 = id(0, pAcross, a), ip1 = id(1, pAcross, a);
    const bool same = iq0 == ip0 && iq1 == ip1;
    const bool cross = iq0 == ip1 && iq1 == ip0;
    int32_t moved = 15;  // neither pairing: other pictures
    if (same) moved = (iq0 != -1 ? apart00 : 0) | (iq1 != -1 ? apart11 : 0);
    if (cross) {
      const int32_t apart01 = ApartLanes(q0, p1, limit), apart10 = ApartLanes(q1, p0, limit);
      const int32_t crossed = (iq0 != -1 ? apart01 : 0) | (iq1 != -1 ? apart10 : 0);
      moved = same ? moved & crossed : crossed;
    }
    result |= moved & pair;
  }
  result &= pending;
  return result;
}

// ---- Thresholds and codes ------------------------------------------------

Threshold MakeThreshold(const D2IduroriConstants& c, int32_t qpAv, int32_t offsetA,
                        int32_t offsetB) {
  const int32_t indexA = Clamp(qpAv + offsetA, 0, 51);
  const int32_t indexB = Clamp(qpAv + offsetB, 0, 51);
  Threshold t;
  t.indexA = static_cast<uint8_t>(indexA);
  t.alphaBeta = static_cast<uint16_t>(c.alpha[indexA] << 6 | c.beta[indexB]);
  return t;
}

void BuildThresholds(const PictureState& ps, const D2IduroriSlice& slice, MacroblockState* mb) {
  const D2IduroriConstants& c = *ps.constants;
  const int32_t params = slice.filterParams >> 8;
  const int32_t offsetA = 2 * (params >> 4) - 12;
  const int32_t offsetB = 2 * (params & 15) - 12;
  // QP_Y of the current, top and left macroblocks (kinds 0, 1, 2 map to
  // flag bytes 0, 1, 2).
  int32_t qp[3];
  for (int32_t kind = 0; kind < 3; ++kind) qp[kind] = (mb->flags >> (8 * kind)) & 63;
  for (int32_t component = 0; component < 3; ++component) {
    int32_t q[3];
    const int32_t chromaOffset =
        component == 1 ? (slice.sliceInfo >> 3) & 31 : (slice.sliceInfo >> 8) & 31;
    for (int32_t kind = 0; kind < 3; ++kind) {
      q[kind] = component == 0 ? qp[kind] : c.chromaQp[Clamp(qp[kind] + chromaOffset, 0, 75)];
    }
    mb->thresholds[component][kInternal] = MakeThreshold(c, q[0], offsetA, offsetB);
    mb->thresholds[component][kTop] = MakeThreshold(c, (q[0] + q[1] + 1) >> 1, offsetA, offsetB);
    mb->thresholds[component][kLeft] = MakeThreshold(c, (q[0] + q[2] + 1) >> 1, offsetA, offsetB);
  }
}

// Each byte of the result 0xFF where bit n (n = byte index) of mask is set.
Vec MaskBytes(uint32_t mask) {
  const Vec spread =
      _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(mask)),
                       _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const Vec bits = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
  return _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
}

void BuildCodes(const PictureState& ps, MacroblockState* mb, int32_t counts[5]) {
  const D2IduroriConstants& c = *ps.constants;
  BlockIdentities blocks;
  blocks.current = blocks.left = blocks.top = false;
  // Code of each strength per component and edge kind, as shuffle tables.
  alignas(16) uint8_t table[3][3][16] = {};
  for (int32_t component = 0; component < 3; ++component) {
    for (int32_t kind = 0; kind < 3; ++kind) {
      for (int32_t bS = 0; bS <= 4; ++bS) {
        uint8_t code = kCodeOff;
        if (bS > ps.filterSkipLevel) {
          code = bS == 4
                     ? kCodeStrong
                     : static_cast<uint8_t>(c.tc0[bS - 1][mb->thresholds[component][kind].indexA] +
                                            (component > 0 ? 1 : 0));
        }
        table[component][kind][bS] = code;
      }
    }
  }
  const Vec edgeBytes = MaskBytes(kMacroblockEdge);
  for (int32_t direction = 0; direction < 2; ++direction) {
    StrengthMasks m = StructuralStrengths(ps, *mb, direction);
    for (int32_t e = 0; m.pending != 0 && e < 4; ++e) {
      const int32_t pending = static_cast<int32_t>((m.pending >> (4 * e)) & 15);
      if (pending != 0) {
        m.masks[1] |= static_cast<uint32_t>(MotionEdge(ps, *mb, &blocks, direction, e, pending))
                      << (4 * e);
      }
    }
    Vec strengths = _mm_setzero_si128();
    uint32_t assigned = 0;
    for (int32_t bS = 1; bS <= 4; ++bS) {
      strengths = _mm_or_si128(
          strengths, _mm_and_si128(MaskBytes(m.masks[bS]), _mm_set1_epi8(static_cast<char>(bS))));
      counts[bS] += static_cast<int32_t>(CountBits(m.masks[bS]));
      assigned |= m.masks[bS];
    }
    counts[0] += 16 - static_cast<int32_t>(CountBits(assigned));
    const int32_t edgeKind = direction == 0 ? kLeft : kTop;
    for (int32_t component = 0; component < 3; ++component) {
      const Vec internal = _mm_shuffle_epi8(
          _mm_load_si128(reinterpret_cast<const __m128i*>(table[component][kInternal])), strengths);
      const Vec edge = _mm_shuffle_epi8(
          _mm_load_si128(reinterpret_cast<const __m128i*>(table[component][edgeKind])), strengths);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(mb->codes[direction][component]),
                       _mm_blendv_epi8(internal, edge, edgeBytes));
    }
  }
}

// ---- Sample filters ------------------------------------------------------

Vec Widen(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
void Narrow(uint8_t* p, Vec v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}
Vec AbsDiff(Vec a, Vec b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }
Vec Below(Vec a, Vec limit) { return _mm_cmplt_epi16(a, limit); }
Vec Pick(Vec keep, Vec take, Vec mask) { return _mm_blendv_epi8(keep, take, mask); }
Vec Bound(Vec v, Vec limit) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), limit)), limit);
}

// Eight lines across one edge: p3..p0 | q0..q3.
struct Lines {
  Vec p[4];
  Vec q[4];
};

// Transposes an 8x8 byte block held as eight 8-byte rows (low halves).
void Transpose8x8(Vec r[8]) {
  const Vec a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
  const Vec a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
  const Vec b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  const Vec b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  const Vec c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                    _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
  for (int32_t i = 0; i < 4; ++i) {
    r[2 * i] = c[i];
    r[2 * i + 1] = _mm_srli_si128(c[i], 8);
  }
}

// Loads the 8 lines of a vertical edge at column edge of rows 0..7 from s
// (columns edge - 4 .. edge + 3).
void LoadAcross(const uint8_t* s, int32_t pitch, Lines* l) {
  Vec r[8];
  for (int32_t i = 0; i < 8; ++i) {
    r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s - 4 + int64_t(i) * pitch));
  }
  Transpose8x8(r);
  for (int32_t i = 0; i < 4; ++i) {
    l->p[3 - i] = _mm_cvtepu8_epi16(r[i]);
    l->q[i] = _mm_cvtepu8_epi16(r[4 + i]);
  }
}

void StoreAcross(uint8_t* s, int32_t pitch, const Lines& l) {
  Vec r[8];
  for (int32_t i = 0; i < 4; ++i) {
    r[i] = _mm_packus_epi16(l.p[3 - i], l.p[3 - i]);
    r[4 + i] = _mm_packus_epi16(l.q[i], l.q[i]);
  }
  Transpose8x8(r);
  for (int32_t i = 0; i < 8; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s - 4 + int64_t(i) * pitch), r[i]);
  }
}

// The lanes that pass the sample test: code below 0x80 and the three
// differences within alpha and beta.
Vec LanesOn(const Lines& l, Vec codes, Vec alpha, Vec beta) {
  Vec on = Below(codes, _mm_set1_epi16(kCodeOff));
  on = _mm_and_si128(on, Below(AbsDiff(l.p[0], l.q[0]), alpha));
  on = _mm_and_si128(on, Below(AbsDiff(l.p[1], l.p[0]), beta));
  return _mm_and_si128(on, Below(AbsDiff(l.q[1], l.q[0]), beta));
}

// bS < 4 change of p0 and q0 with the lanes' tC; returns delta.
Vec Delta(const Lines& l, Vec tc) {
  const Vec four = _mm_set1_epi16(4);
  Vec d = _mm_slli_epi16(_mm_sub_epi16(l.q[0], l.p[0]), 2);
  d = _mm_add_epi16(d, _mm_sub_epi16(l.p[1], l.q[1]));
  return Bound(_mm_srai_epi16(_mm_add_epi16(d, four), 3), tc);
}

// The luma filter of one step; false when no line is on.
bool FilterLuma(Lines* l, Vec codes, const Threshold& t) {
  const int32_t alpha = t.alphaBeta >> 6, betaValue = t.alphaBeta & 63;
  const Vec beta = _mm_set1_epi16(static_cast<int16_t>(betaValue));
  const Vec on = LanesOn(*l, codes, _mm_set1_epi16(static_cast<int16_t>(alpha)), beta);
  if (_mm_movemask_epi8(on) == 0) return false;
  const Vec ap = _mm_and_si128(on, Below(AbsDiff(l->p[2], l->p[0]), beta));
  const Vec aq = _mm_and_si128(on, Below(AbsDiff(l->q[2], l->q[0]), beta));
  const Vec two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);

  if (_mm_extract_epi16(codes, 0) == kCodeStrong) {
    const Vec nearEdge =
        Below(AbsDiff(l->p[0], l->q[0]), _mm_set1_epi16(int16_t((alpha >> 2) + 2)));
    // Side a filtered against side b (p against q, then q against p), from
    // the unfiltered samples of both.
    auto strong = [&](const Vec* a, const Vec* b, Vec aSmooth, Vec* out) {
      const Vec full = _mm_and_si128(aSmooth, nearEdge);
      const Vec sum = _mm_add_epi16(_mm_add_epi16(a[1], a[0]), b[0]);  // a1 + a0 + b0
      // (a2 + 2a1 + 2a0 + 2b0 + b1 + 4) >> 3
      const Vec a0Full = _mm_srai_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a[2], _mm_slli_epi16(sum, 1)), b[1]), four), 3);
      // (a2 + a1 + a0 + b0 + 2) >> 2
      const Vec a1Full = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a[2], sum), two), 2);
      // (2a3 + 3a2 + a1 + a0 + b0 + 4) >> 3
      const Vec a2Full = _mm_srai_epi16(
          _mm_add_epi16(
              _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(a[3], a[2]), 1), _mm_add_epi16(a[2], sum)),
              four),
          3);
      // (2a1 + a0 + b1 + 2) >> 2
      const Vec a0Weak = _mm_srai_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a[1], 1), _mm_add_epi16(a[0], b[1])), two), 2);
      out[0] = Pick(a[0], Pick(a0Weak, a0Full, full), on);
      out[1] = Pick(a[1], a1Full, full);
      out[2] = Pick(a[2], a2Full, full);
    };
    Vec newP[3], newQ[3];
    strong(l->p, l->q, ap, newP);
    strong(l->q, l->p, aq, newQ);
    for (int32_t i = 0; i < 3; ++i) {
      l->p[i] = newP[i];
      l->q[i] = newQ[i];
    }
    return true;
  }

  // tC = tC0 + (ap < beta) + (aq < beta): the masks are -1 where true.
  const Vec tc0 = codes;
  const Vec tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
  const Vec delta = Delta(*l, tc);
  const Vec average = _mm_avg_epu16(l->p[0], l->q[0]);
  auto side = [&](const Vec* a) {  // a1 + Clip3(-tC0, tC0, (a2 + avg - 2a1) >> 1)
    const Vec d =
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(a[2], average), _mm_slli_epi16(a[1], 1)), 1);
    return _mm_add_epi16(a[1], Bound(d, tc0));
  };
  const Vec p1 = side(l->p), q1 = side(l->q);
  l->p[1] = Pick(l->p[1], p1, ap);
  l->q[1] = Pick(l->q[1], q1, aq);
  l->p[0] = Pick(l->p[0], _mm_add_epi16(l->p[0], delta), on);
  l->q[0] = Pick(l->q[0], _mm_sub_epi16(l->q[0], delta), on);
  return true;
}

// The chroma filter of one step (p1, p0, q0, q1 only); codes hold tC0 + 1.
bool FilterChroma(Lines* l, Vec codes, const Threshold& t) {
  const Vec on = LanesOn(*l, codes, _mm_set1_epi16(int16_t(t.alphaBeta >> 6)),
                         _mm_set1_epi16(int16_t(t.alphaBeta & 63)));
  if (_mm_movemask_epi8(on) == 0) return false;
  Vec p0, q0;
  if (_mm_extract_epi16(codes, 0) == kCodeStrong) {
    const Vec two = _mm_set1_epi16(2);
    p0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l->p[1], 1), l->p[0]),
                                      _mm_add_epi16(l->q[1], two)),
                        2);
    q0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l->q[1], 1), l->q[0]),
                                      _mm_add_epi16(l->p[1], two)),
                        2);
  } else {
    const Vec delta = Delta(*l, codes);
    p0 = _mm_add_epi16(l->p[0], delta);
    q0 = _mm_sub_epi16(l->q[0], delta);
  }
  l->p[0] = Pick(l->p[0], p0, on);
  l->q[0] = Pick(l->q[0], q0, on);
  return true;
}

bool AllOff(const uint8_t* codes, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (codes[i] != kCodeOff) return false;
  }
  return true;
}

void FilterLumaPlane(const MacroblockState& mb, uint8_t* origin, int32_t pitch) {
  for (int32_t direction = 0; direction < 2; ++direction) {
    for (int32_t e = 0; e < 4; ++e) {
      const Threshold& t = mb.thresholds[0][e > 0 ? kInternal : (direction == 0 ? kLeft : kTop)];
      for (int32_t half = 0; half < 2; ++half) {
        const uint8_t* code = &mb.codes[direction][0][4 * e + 2 * half];
        if (AllOff(code, 2)) continue;
        const Vec codes =
            _mm_setr_epi16(code[0], code[0], code[0], code[0], code[1], code[1], code[1], code[1]);
        Lines l;
        if (direction == 0) {
          uint8_t* s = origin + int64_t(8 * half) * pitch + 4 * e;
          LoadAcross(s, pitch, &l);
          if (FilterLuma(&l, codes, t)) StoreAcross(s, pitch, l);
        } else {
          uint8_t* s = origin + int64_t(4 * e) * pitch + 8 * half;
          for (int32_t i = 0; i < 4; ++i) {
            l.p[i] = Widen(s - int64_t(i + 1) * pitch);
            l.q[i] = Widen(s + int64_t(i) * pitch);
          }
          if (FilterLuma(&l, codes, t)) {
            for (int32_t i = 0; i < 3; ++i) {
              Narrow(s - int64_t(i + 1) * pitch, l.p[i]);
              Narrow(s + int64_t(i) * pitch, l.q[i]);
            }
          }
        }
      }
    }
  }
}

// One chroma plane, edges at chroma columns / rows 0 and 4 (luma edges 0, 2).
void FilterChromaPlane(const MacroblockState& mb, int32_t component, int32_t direction,
                       uint8_t* origin, int32_t pitch) {
  for (int32_t e = 0; e < 2; ++e) {
    const uint8_t* code = &mb.codes[direction][component][8 * e];
    if (AllOff(code, 4)) continue;
    const Threshold& t =
        mb.thresholds[component][e > 0 ? kInternal : (direction == 0 ? kLeft : kTop)];
    const Vec codes =
        _mm_setr_epi16(code[0], code[0], code[1], code[1], code[2], code[2], code[3], code[3]);
    Lines l;
    if (direction == 0) {
      uint8_t* s = origin + 4 * e;
      LoadAcross(s, pitch, &l);
      if (FilterChroma(&l, codes, t)) StoreAcross(s, pitch, l);
    } else {
      uint8_t* s = origin + int64_t(4 * e) * pitch;
      for (int32_t i = 0; i < 2; ++i) {
        l.p[i] = Widen(s - int64_t(i + 1) * pitch);
        l.q[i] = Widen(s + int64_t(i) * pitch);
      }
      if (FilterChroma(&l, codes, t)) {
        Narrow(s - pitch, l.p[0]);
        Narrow(s, l.q[0]);
      }
    }
  }
}

void FilterMacroblock(const PictureState& ps, const MacroblockState& mb) {
  const D2IduroriVarSet& v = *ps.view;
  FilterLumaPlane(mb, v.lumaBase + 16 * (int64_t(mb.y) * v.lumaPitch + mb.x), v.lumaPitch);
  uint8_t* cb = v.cbBase + 8 * (int64_t(mb.y) * v.chromaPitch + mb.x);
  uint8_t* cr = v.crBase + 8 * (int64_t(mb.y) * v.chromaPitch + mb.x);
  for (int32_t direction = 0; direction < 2; ++direction) {
    FilterChromaPlane(mb, 1, direction, cb, v.chromaPitch);
    FilterChromaPlane(mb, 2, direction, cr, v.chromaPitch);
  }
}

}  // namespace

int32_t DeblockPicture(D2IduroriDeblockUnit* unit) {
  const int32_t end = __atomic_load_n(&unit->maxMbEnd, __ATOMIC_ACQUIRE);
  if (end < 1) return end;
  const int32_t width = unit->widthInMbs;
  if (width < 1) return end;
  const int32_t stride = (width + 3) & ~1;
  const int32_t fieldPicture = (unit->pictureStructure >> 5) & 1;
  const int32_t bottom = (unit->pictureStructure >> 6) & 1;
  const uint32_t fieldBits = fieldPicture != 0 ? 0x404040u : 0u;

  PictureState ps;
  ps.constants = unit->constants;
  ps.view = reinterpret_cast<const D2IduroriVarSet*>(unit->varSets + kH2VarSetHeaderBytes) +
            (fieldPicture + (fieldPicture & bottom));
  for (int32_t list = 0; list < 2; ++list) {
    ps.identities[list] = unit->refIdentities[list].items;
    ps.identityCounts[list] = unit->refIdentities[list].count;
  }
  ps.filterSkipLevel = unit->filterSkipLevel;
  ps.motionWidth = ps.view->motionStride;

  const D2IduroriMacroblock* grid = unit->macroblocks.items;
  const uint8_t* transformSizes = unit->transformSizes.items;
  const int64_t transformCount = unit->transformSizes.count;
  int32_t counts[5] = {0, 0, 0, 0, 0};
  // The previous macroblock of the row, while it was decoded; an edge towards
  // a macroblock that no slice decoded stays unfiltered.
  D2IduroriMacroblock previous = grid[stride];
  bool previousDecoded = false;
  MacroblockState mb;
  mb.x = 0;
  mb.y = 0;
  for (int32_t n = 0; n < end; ++n) {
    const D2IduroriMacroblock current = grid[int64_t(mb.y + 1) * stride + mb.x + 1];
    if (current.sliceIndex < unit->sliceCount) {
      const D2IduroriSlice& slice = unit->slices[current.sliceIndex];
      const int32_t idc = slice.filterParams & 0xFF;
      if (idc != 1) {
        const D2IduroriMacroblock top = grid[int64_t(mb.y) * stride + mb.x + 1];
        const int32_t type = slice.sliceInfo & 7;
        mb.flags = (current.qpAndField | uint32_t(top.qpAndField) << 8 |
                    uint32_t(previous.qpAndField) << 16) |
                   fieldBits;
        if (mb.y == 0 || top.sliceIndex >= unit->sliceCount ||
            (idc == 2 && top.sliceIndex != current.sliceIndex)) {
          mb.flags |= kTopEdgeOff;
        }
        if (!previousDecoded || (idc == 2 && previous.sliceIndex != current.sliceIndex)) {
          mb.flags |= kLeftEdgeOff;
        }
        mb.coded[0] = current.deblockFlags;
        mb.coded[1] = mb.y > 0 ? top.deblockFlags : 0;
        mb.coded[2] = previous.deblockFlags;
        mb.qIntra = (current.qpAndField & 0x80) != 0 || type == 3 || type == 4;
        const int64_t at = int64_t(mb.y + 1) * stride + mb.x + 1;
        mb.transform8x8 = transformSizes != nullptr && at < transformCount && transformSizes[at] != 0;
        BuildThresholds(ps, slice, &mb);
        BuildCodes(ps, &mb, counts);
        FilterMacroblock(ps, mb);
      }
      previous = current;
      previousDecoded = true;
    } else {
      previousDecoded = false;
    }
    if (++mb.x == width) {
      mb.x = 0;
      ++mb.y;
      previousDecoded = false;
    }
  }
  for (int32_t s = 0; s < 5; ++s) unit->stats.filterStrengthCounts[s] += counts[s];
  return end;
}

void DeblockEntry(D2IduroriDeblockUnit* unit) {
  if (unit->filterSkipLevel <= 3) DeblockPicture(unit);
}

void ReportStructSizes(D2IduroriStructCheckRecord* record) {
  record->count = D2IduroriStructCheckRecord::kEntries;
  for (int32_t i = 0; i < D2IduroriStructCheckRecord::kEntries; ++i) {
    record->sizes[i] = kD2KernelStructSizes[i];
  }
}

}  // namespace H2DEBLOCK::KERNEL_NS
