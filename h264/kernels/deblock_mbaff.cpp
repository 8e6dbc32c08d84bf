// The loop filter of frames coded in macroblock pairs, compiled once per
// build like deblock_kernels.cpp. Each macroblock is filtered in its own
// rows: a frame macroblock in the frame's, a field macroblock in its
// field's (every other frame line), and its neighbours are the macroblocks
// those rows meet. Where a pair meets a pair of the other kind the edge is
// mixed: its left edge meets the two macroblocks of the left pair line by
// line, and a frame macroblock under a field pair filters its top edge
// twice, once per field, each against the field macroblock above of that
// parity. The walk is in macroblock address order (pairs left to right,
// top macroblock first). The vector walk derives the strengths of the edges
// between macroblocks of one kind as the frame walk does
// (deblock_strengths.h) and filters each edge's lines at once; the scalar
// walk, its reference, takes every rule segment by segment and filters one
// sample line at a time. Everything lives in the build's namespace or an
// anonymous one.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/deblock_byte_lanes.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/deblock_strengths.h"
#include "h264/kernels/kernel_prefetch.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2DEBLOCK::KERNEL_NS {
namespace {

int32_t PairClamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }
int32_t PairAbs(int32_t v) { return v < 0 ? -v : v; }

// One macroblock's loop-filter entry, unpacked.
struct PairMb {
  bool decoded;
  bool field;
  bool intra;
  int32_t qp;
  int32_t slice;
  uint32_t coded;       // coefficient bits, 6.4.3 block order
  uint32_t qpAndField;  // the entry's byte: QP, field bit 6, intra bit 7
};

// Coefficient bit of the 4x4 block in column i, row j.
bool PairCoded(const PairMb& mb, int32_t i, int32_t j) {
  const int32_t b = (i & 1) | (j & 1) << 1 | (i & 2) << 1 | (j & 2) << 2;
  return ((mb.coded >> b) & 1) != 0;
}

// Thresholds of one edge of one component.
struct PairThreshold {
  int32_t alpha;
  int32_t beta;
  int32_t indexA;
};

// word >> 6 of a reference word lies in -512..511; the identity tables
// cover all of it.
constexpr int32_t kPairRefValues = 1024, kPairRefOffset = 512;

// Thresholds of one slice by qPav, and QPc by QP_Y for Cb and Cr (QP
// fields have six bits).
struct PairSliceTable {
  int32_t slice;
  PairThreshold byQp[64];
  uint8_t chromaQp[2][64];
};

struct PairPicture {
  const D2IduroriConstants* c;
  const D2IduroriVarSet* views;  // 0 frame, 1 top field, 2 bottom field
  const D2IduroriMacroblock* grid;
  int64_t gridCount;
  const D2IduroriSlice* slices;
  const uint8_t* transformSizes;
  int64_t transformCount;
  int32_t stride;
  int32_t width;
  int32_t heightInPairs;
  int32_t sliceCount;
  int32_t skipLevel;
  // Picture identity per list and word >> 6, [0] for frame macroblocks,
  // [1] for field ones; -1 for none.
  int32_t identities[2][2][kPairRefValues];
  // The vector walk's motion per view (frame, top field, bottom field).
  strengths::MotionSource motion[3];
  strengths::StrengthCounter counter;
  PairSliceTable table;
  int32_t counts[5];
};

int64_t PairGridAt(const PairPicture& pp, int32_t frameRow, int32_t column) {
  return int64_t(frameRow + 1) * pp.stride + column + 1;
}

// The entry of the macroblock in frame row frameRow (macroblock rows of
// the frame: pair p holds rows 2p and 2p + 1, whichever its kind).
[[gnu::always_inline]] inline PairMb PairEntry(const PairPicture& pp, int32_t frameRow, int32_t column) {
  PairMb mb{false, false, false, 0, 255, 0, 0};
  const int64_t at = PairGridAt(pp, frameRow, column);
  if (frameRow < 0 || column < 0 || column >= pp.width || at >= pp.gridCount) return mb;
  uint32_t word;
  __builtin_memcpy(&word, &pp.grid[at], 4);
  mb.slice = int32_t(word >> 24);
  mb.decoded = mb.slice < pp.sliceCount;
  const uint32_t qpAndField = (word >> 16) & 0xFF;
  mb.qpAndField = qpAndField;
  mb.qp = int32_t(qpAndField & 63);
  mb.field = (qpAndField & 0x40) != 0;
  mb.intra = (qpAndField & 0x80) != 0;
  mb.coded = word & 0xFFFF;
  return mb;
}

// The per-slice constants of the current macroblock.
struct PairSliceParams {
  int32_t offsetA, offsetB;
  int32_t chromaOffsets[2];  // +12
  int32_t idc;
  int32_t type;
};

PairSliceParams PairParamsOf(const D2IduroriSlice& slice) {
  PairSliceParams s;
  const int32_t params = slice.filterParams >> 8;
  s.offsetA = 2 * (params >> 4) - 12;
  s.offsetB = 2 * (params & 15) - 12;
  s.chromaOffsets[0] = (slice.sliceInfo >> 3) & 31;
  s.chromaOffsets[1] = (slice.sliceInfo >> 8) & 31;
  s.idc = slice.filterParams & 0xFF;
  s.type = slice.sliceInfo & 7;
  return s;
}

// Thresholds for component 0 (luma), 1 (Cb) or 2 (Cr) between macroblocks
// of luma QP qpQ and qpP, with the current macroblock's slice offsets.
void PairBuildSliceTable(const PairPicture& pp, const PairSliceParams& s, int32_t slice, PairSliceTable* t) {
  for (int32_t qp = 0; qp < 64; ++qp) {
    const int32_t indexA = PairClamp(qp + s.offsetA, 0, 51);
    const int32_t indexB = PairClamp(qp + s.offsetB, 0, 51);
    t->byQp[qp] = PairThreshold{pp.c->alpha[indexA], pp.c->beta[indexB], indexA};
    for (int32_t k = 0; k < 2; ++k) t->chromaQp[k][qp] = pp.c->chromaQp[PairClamp(qp + s.chromaOffsets[k], 0, 75)];
  }
  t->slice = slice;
}

// The thresholds of the three components between macroblocks of QP_Y qpQ
// and qpP, from the current slice's table.
struct PairThresholds {
  PairThreshold t[3];
};

PairThresholds PairThresholdsOf(const PairSliceTable& table, int32_t qpQ, int32_t qpP) {
  PairThresholds r;
  r.t[0] = table.byQp[(qpQ + qpP + 1) >> 1];
  for (int32_t k = 0; k < 2; ++k) {
    r.t[1 + k] = table.byQp[(table.chromaQp[k][qpQ] + table.chromaQp[k][qpP] + 1) >> 1];
  }
  return r;
}

// Filters one sample line across an edge: q0 at s[0], p0 at s[-step].
void PairFilterLine(const PairPicture& pp, uint8_t* s, int64_t step, int32_t bS, bool chroma, const PairThreshold& t) {
  if (bS <= pp.skipLevel) return;
  const int32_t p0 = s[-step], p1 = s[-2 * step], q0 = s[0], q1 = s[step];
  if (PairAbs(p0 - q0) >= t.alpha || PairAbs(p1 - p0) >= t.beta || PairAbs(q1 - q0) >= t.beta) return;
  if (chroma) {
    if (bS == 4) {
      s[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
      s[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
      return;
    }
    const int32_t tC = pp.c->tc0[bS - 1][t.indexA] + 1;
    const int32_t delta = PairClamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tC, tC);
    s[-step] = uint8_t(PairClamp(p0 + delta, 0, 255));
    s[0] = uint8_t(PairClamp(q0 - delta, 0, 255));
    return;
  }
  const int32_t p2 = s[-3 * step], q2 = s[2 * step];
  const bool ap = PairAbs(p2 - p0) < t.beta, aq = PairAbs(q2 - q0) < t.beta;
  if (bS == 4) {
    const int32_t p3 = s[-4 * step], q3 = s[3 * step];
    const bool near = PairAbs(p0 - q0) < ((t.alpha >> 2) + 2);
    if (ap && near) {
      s[-step] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      s[-2 * step] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
      s[-3 * step] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      s[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && near) {
      s[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      s[step] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
      s[2 * step] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      s[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
    return;
  }
  const int32_t tC0 = pp.c->tc0[bS - 1][t.indexA];
  const int32_t tC = tC0 + (ap ? 1 : 0) + (aq ? 1 : 0);
  const int32_t delta = PairClamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tC, tC);
  s[-step] = uint8_t(PairClamp(p0 + delta, 0, 255));
  s[0] = uint8_t(PairClamp(q0 - delta, 0, 255));
  const int32_t average = (p0 + q0 + 1) >> 1;
  if (ap) s[-2 * step] = uint8_t(p1 + PairClamp((p2 + average - 2 * p1) >> 1, -tC0, tC0));
  if (aq) s[step] = uint8_t(q1 + PairClamp((q2 + average - 2 * q1) >> 1, -tC0, tC0));
}

// ---- Motion ----------------------------------------------------------------

// A macroblock as addressed through one view: the view, the macroblock row
// in it and the column.
struct PairPlace {
  const D2IduroriVarSet* view;
  int32_t row;
  int32_t column;
  bool field;
};

// Reference word and vector of 4x4 block (i, j) (block units from the
// macroblock, -1 reaching into the left or upper neighbour in the view).
int16_t PairWord(const PairPlace& m, int32_t list, int32_t i, int32_t j) {
  const int64_t g = m.view->motionStride;
  const int16_t* words = list == 0 ? m.view->refWordsL0 : m.view->refWordsL1;
  return words[2 * g * (2 * (m.row + 1) + (j >> 1)) + 2 * (m.column + 1) + (i >> 1)];
}

int32_t PairVector(const PairPlace& m, int32_t list, int32_t i, int32_t j) {
  const int64_t g = m.view->motionStride;
  const int32_t* vectors = list == 0 ? m.view->vectorsL0 : m.view->vectorsL1;
  return vectors[4 * g * (4 * (m.row + 1) + j) + 4 * (m.column + 1) + i];
}

// The picture a reference word names; -1 for none. A field macroblock's
// index names a field: entry 2i and 2i + 1 are the two fields of frame i
// (same and other parity), told apart here. Macroblocks of the two kinds
// are never compared, and field macroblocks only with ones of their parity.
int32_t PairIdentity(const PairPicture& pp, int32_t list, int16_t word, bool field) {
  return pp.identities[field ? 1 : 0][list][kPairRefOffset + (word >> 6)];
}

// The identity tables, and the vector walk's motion sources over them.
void PairBuildIdentities(const D2IduroriDeblockUnit& unit, PairPicture* pp) {
  int32_t counts[2];
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t* ids = unit.refIdentities[list].items;
    int32_t count = ids != nullptr ? unit.refIdentities[list].count : 0;
    // Field indices reach twice the count, words at most 511.
    if (count > 255) count = 255;
    if (count < 0) count = 0;
    int32_t* frame = pp->identities[0][list];
    int32_t* field = pp->identities[1][list];
    for (int32_t i = 0; i < kPairRefValues; ++i) frame[i] = field[i] = -1;
    for (int32_t v = 1; v <= count; ++v) frame[kPairRefOffset + v] = ids[v - 1] & 0x3FFFFFFF;
    for (int32_t v = 1; v <= 2 * count; ++v) {
      field[kPairRefOffset + v] = (ids[(v - 1) >> 1] & 0x3FFFFFFF) * 2 + ((v - 1) & 1);
    }
    counts[list] = count;
  }
  static_assert(kPairRefValues == strengths::kRefValues && kPairRefOffset == strengths::kRefOffset);
  for (int32_t k = 0; k < 3; ++k) {
    const D2IduroriVarSet& v = pp->views[k];
    strengths::MotionSource& m = pp->motion[k];
    m.words[0] = v.refWordsL0;
    m.words[1] = v.refWordsL1;
    m.vectors[0] = v.vectorsL0;
    m.vectors[1] = v.vectorsL1;
    m.motionWidth = v.motionStride;
    const int32_t field = k > 0 ? 1 : 0;
    m.identities[0] = pp->identities[field][0];
    m.identities[1] = pp->identities[field][1];
    const int32_t entries[2] = {counts[0] << field, counts[1] << field};
    strengths::BuildByteLookup(&m, entries);
  }
}

// Whether two vectors are a whole sample or more apart: 4 quarter samples
// horizontally, 4 quarter frame samples vertically, which a field
// macroblock's vectors count as 2.
bool PairVectorsDiffer(int32_t a, int32_t b, bool field) {
  const int32_t dy = int32_t(int16_t(a & 0xFFFF)) - int32_t(int16_t(b & 0xFFFF));
  const int32_t dx = int32_t(int16_t(uint32_t(a) >> 16)) - int32_t(int16_t(uint32_t(b) >> 16));
  return PairAbs(dx) >= 4 || PairAbs(dy) >= (field ? 2 : 4);
}

// Whether the blocks q (qi, qj) and p (pi, pj) of one kind differ in their
// references or vectors (strength 1). insideBlock: the edge lies inside
// one 8x8 block, whose references are the same on both sides.
bool PairMotionDiffers(const PairPicture& pp, const PairPlace& m, bool insideBlock, int32_t qi, int32_t qj, int32_t pi,
                       int32_t pj) {
  if (insideBlock) {
    for (int32_t list = 0; list < 2; ++list) {
      if ((PairWord(m, list, qi, qj) >> 6) >= 1 &&
          PairVectorsDiffer(PairVector(m, list, qi, qj), PairVector(m, list, pi, pj), m.field)) {
        return true;
      }
    }
    return false;
  }
  const int32_t q0 = PairIdentity(pp, 0, PairWord(m, 0, qi, qj), m.field);
  const int32_t q1 = PairIdentity(pp, 1, PairWord(m, 1, qi, qj), m.field);
  const int32_t p0 = PairIdentity(pp, 0, PairWord(m, 0, pi, pj), m.field);
  const int32_t p1 = PairIdentity(pp, 1, PairWord(m, 1, pi, pj), m.field);
  const bool same = q0 == p0 && q1 == p1;
  const bool cross = q0 == p1 && q1 == p0;
  if (!same && !cross) return true;
  auto differs = [&](int32_t qList, int32_t pList) {
    return PairVectorsDiffer(PairVector(m, qList, qi, qj), PairVector(m, pList, pi, pj), m.field);
  };
  if (same && !((q0 != -1 && differs(0, 0)) || (q1 != -1 && differs(1, 1)))) return false;
  if (cross) return (q0 != -1 && differs(0, 1)) || (q1 != -1 && differs(1, 0));
  return true;
}

// ---- Strengths ---------------------------------------------------------------

// The strength of an edge between q's block (qi, qj) and p's block
// (pOwnI, pOwnJ) in p's own block units; motion compares in q's place with
// p at (pi, pj) relative to q when both are of one kind.
struct PairEdge {
  bool vertical;
  bool macroblockEdge;
  bool insideBlock;
};

int32_t PairStrength(const PairPicture& pp, const PairPlace& m, const PairEdge& e, bool qIntra, const PairMb& q,
                     const PairMb& p, int32_t qi, int32_t qj, int32_t pOwnI, int32_t pOwnJ, int32_t pi, int32_t pj) {
  const bool mixed = e.macroblockEdge && q.field != p.field;
  if (e.macroblockEdge && (qIntra || p.intra)) {
    // Vertical macroblock edges and those between two frame macroblocks
    // filter intra at full strength; horizontal ones with a field
    // macroblock on either side at 3.
    return e.vertical || (!q.field && !p.field) ? 4 : 3;
  }
  if (!e.macroblockEdge && qIntra) return 3;
  if (PairCoded(q, qi, qj) || PairCoded(p, pOwnI, pOwnJ)) return 2;
  if (mixed) return 1;
  if (pp.skipLevel >= 1) return 0;
  return PairMotionDiffers(pp, m, e.insideBlock, qi, qj, pi, pj) ? 1 : 0;
}


// ---- Vector sample filters ---------------------------------------------------
//
// An edge's lines are filtered at once, one byte lane per line: sixteen
// luma lines, or the eight lines of Cb in lanes 0-7 and the eight of Cr in
// 8-15. Beside a pair of the other kind a left edge's lines meet two
// macroblocks, so every lane carries its own strength and thresholds.
// As in the frame filter, the tests and all but the strength-4 luma
// arithmetic run on the bytes; that one widens to 16-bit lanes, the low and
// high eight lines in turn, and only where some line has strength 4.

using PvVec = __m128i;

// Per-line parameters of one edge, one byte lane per line: strength (0
// for a line left alone, the skip level applied), alpha, beta and tC0.
struct PvParams {
  PvVec bS, alpha, beta, tc0;
};

// The same laid out in memory, for edges whose lines meet two macroblocks.
struct alignas(16) PvLanes {
  uint8_t bS[16];
  uint8_t alpha[16];
  uint8_t beta[16];
  uint8_t tc0[16];
};

// Lane n of an edge: strength bS with the thresholds t.
inline void PvSet(const PairPicture& pp, PvLanes* lanes, int32_t n, int32_t bS, const PairThreshold& t) {
  if (bS <= pp.skipLevel || bS <= 0) bS = 0;
  lanes->bS[n] = uint8_t(bS);
  lanes->alpha[n] = uint8_t(t.alpha);
  lanes->beta[n] = uint8_t(t.beta);
  lanes->tc0[n] = bS >= 1 && bS <= 3 ? pp.c->tc0[bS - 1][t.indexA] : 0;
}

PvVec PvLoad(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
PvParams PvParamsOf(const PvLanes& lanes) {
  return PvParams{PvLoad(lanes.bS), PvLoad(lanes.alpha), PvLoad(lanes.beta), PvLoad(lanes.tc0)};
}

// The skip level as the filter applies it: strengths run 0..4.
int32_t PvSkip(const PairPicture& pp) { return pp.skipLevel < 0 ? 0 : (pp.skipLevel > 4 ? 4 : pp.skipLevel); }

// Four segment strengths (0..4), one per byte.
uint32_t PvPack(const int32_t s[4]) {
  return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}

// Whether a byte of four packed strengths is above skip (0..4): adding
// 0x7F - skip sets a byte's top bit exactly then, with no carry between
// bytes.
bool PvOn(uint32_t packed, int32_t skip) {
  return ((packed + 0x01010101u * uint32_t(0x7F - skip)) & 0x80808080u) != 0;
}

// The tC0 table of one threshold by strength: entry bS for 1..3, 0 else.
PvVec PvTcTable(const PairPicture& pp, const PairThreshold& t) {
  const int32_t a = t.indexA;
  return _mm_setr_epi8(0, char(pp.c->tc0[0][a]), char(pp.c->tc0[1][a]), char(pp.c->tc0[2][a]), 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 0);
}

// The lanes of a luma edge of one threshold: segment k's strength on
// lines 4k..4k+3.
PvParams PvLumaParams(const PairPicture& pp, uint32_t packed, int32_t skip, const PairThreshold& t) {
  PvVec bS = _mm_shuffle_epi8(_mm_cvtsi32_si128(int32_t(packed)),
                              _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
  bS = _mm_and_si128(bS, _mm_cmpgt_epi8(bS, _mm_set1_epi8(char(skip))));
  return PvParams{bS, _mm_set1_epi8(char(t.alpha)), _mm_set1_epi8(char(t.beta)),
                  _mm_shuffle_epi8(PvTcTable(pp, t), bS)};
}

// The lanes of a chroma edge of Cb (lanes 0-7, thresholds tb) and Cr
// (8-15, tr): segment k's strength on lines 2k and 2k + 1 of each.
PvParams PvChromaParams(const PairPicture& pp, uint32_t packed, int32_t skip, const PairThreshold& tb,
                        const PairThreshold& tr) {
  PvVec bS = _mm_shuffle_epi8(_mm_cvtsi32_si128(int32_t(packed)),
                              _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3));
  bS = _mm_and_si128(bS, _mm_cmpgt_epi8(bS, _mm_set1_epi8(char(skip))));
  // Cr's tC0 entries at 8..11 of the table: its lanes look up bS + 8.
  const PvVec table = _mm_unpacklo_epi64(PvTcTable(pp, tb), PvTcTable(pp, tr));
  const PvVec index = _mm_add_epi8(bS, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8));
  return PvParams{bS, _mm_unpacklo_epi64(_mm_set1_epi8(char(tb.alpha)), _mm_set1_epi8(char(tr.alpha))),
                  _mm_unpacklo_epi64(_mm_set1_epi8(char(tb.beta)), _mm_set1_epi8(char(tr.beta))),
                  _mm_shuffle_epi8(table, index)};
}
PvVec PvAbsDiff(PvVec a, PvVec b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// 0xFF in the lanes where a is below limit (unsigned bytes).
PvVec PvBelow(PvVec a, PvVec limit) {
  return _mm_andnot_si128(_mm_cmpeq_epi8(_mm_max_epu8(a, limit), a), _mm_set1_epi8(-1));
}
PvVec PvWiden(PvVec v, int32_t half) {
  return half == 0 ? _mm_unpacklo_epi8(v, _mm_setzero_si128()) : _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
PvVec PvLoad4(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
PvVec PvLoad8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
void PvStore8(uint8_t* p, PvVec v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
void PvStore8High(uint8_t* p, PvVec v) { PvStore8(p, _mm_unpackhi_epi64(v, v)); }

// The lines that pass the sample test: strength above 0 and the three
// differences within alpha and beta.
PvVec PvLinesOn(PvVec p1, PvVec p0, PvVec q0, PvVec q1, PvVec bS, PvVec alpha, PvVec beta) {
  PvVec on = _mm_cmpgt_epi8(bS, _mm_setzero_si128());
  on = _mm_and_si128(on, PvBelow(PvAbsDiff(p0, q0), alpha));
  on = _mm_and_si128(on, PvBelow(PvAbsDiff(p1, p0), beta));
  return _mm_and_si128(on, PvBelow(PvAbsDiff(q1, q0), beta));
}

// The bS 4 luma results of side a against side b (16-bit lanes): out[0..2]
// the strong a0..a2, out[3] the weak a0.
void PvStrongSide(const PvVec a[4], const PvVec b[2], PvVec out[4]) {
  const PvVec two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  const PvVec sum = _mm_add_epi16(_mm_add_epi16(a[1], a[0]), b[0]);
  out[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a[2], _mm_slli_epi16(sum, 1)), b[1]), four), 3);
  out[1] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a[2], sum), two), 2);
  out[2] = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(a[3], a[2]), 1), _mm_add_epi16(a[2], sum)), four), 3);
  out[3] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a[1], 1), _mm_add_epi16(a[0], b[1])), two), 2);
}

// One luma edge: l holds p3, p2, p1, p0, q0, q1, q2, q3 across the lines;
// false when no line passed (nothing changed).
bool PvFilterLuma(PvVec l[8], const PvParams& lanes) {
  const PvVec bS = lanes.bS, alpha = lanes.alpha, beta = lanes.beta;
  const PvVec on = PvLinesOn(l[2], l[3], l[4], l[5], bS, alpha, beta);
  if (_mm_movemask_epi8(on) == 0) return false;
  const PvVec tc0Bytes = lanes.tc0;
  const PvVec strong = _mm_and_si128(on, _mm_cmpeq_epi8(bS, _mm_set1_epi8(4)));
  const PvVec weak = _mm_andnot_si128(strong, on);
  const PvVec ap = PvBelow(PvAbsDiff(l[1], l[3]), beta), aq = PvBelow(PvAbsDiff(l[6], l[4]), beta);
  const PvVec nearLimit = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(alpha, 2), _mm_set1_epi8(0x3F)), _mm_set1_epi8(2));
  const PvVec nearEdge = PvBelow(PvAbsDiff(l[3], l[4]), nearLimit);
  const PvVec fullP = _mm_and_si128(strong, _mm_and_si128(ap, nearEdge));
  const PvVec fullQ = _mm_and_si128(strong, _mm_and_si128(aq, nearEdge));
  // The weak filter on byte lanes: tC = tC0 + (ap < beta) + (aq < beta),
  // the masks -1 where true. The lanes it does not cover get tC 0 (and
  // tC0 0 for p1 / q1 where the side test fails too), with which the step
  // is 0 and the side correction clips to a1: they keep their samples
  // without a blend.
  const PvVec tc = _mm_and_si128(_mm_sub_epi8(_mm_sub_epi8(tc0Bytes, ap), aq), weak);
  const PvVec step = bytes::Step(l[2], l[3], l[4], l[5]);
  const PvVec average = _mm_avg_epu8(l[3], l[4]);
  const PvVec weakTc0 = _mm_and_si128(tc0Bytes, weak);
  l[2] = bytes::SideCorrection(l[1], l[2], average, _mm_and_si128(weakTc0, ap));
  l[5] = bytes::SideCorrection(l[6], l[5], average, _mm_and_si128(weakTc0, aq));
  bytes::MoveEdge(&l[3], &l[4], step, tc);
  // The strong filter in 16-bit lanes, where a line has strength 4: those
  // lines kept their samples above.
  if (_mm_movemask_epi8(strong) == 0) return true;
  PvVec strongP[2][4], strongQ[2][4];
  for (int32_t half = 0; half < 2; ++half) {
    PvVec p[4], q[4];
    for (int32_t i = 0; i < 4; ++i) {
      p[i] = PvWiden(l[3 - i], half);
      q[i] = PvWiden(l[4 + i], half);
    }
    PvStrongSide(p, q, strongP[half]);
    PvStrongSide(q, p, strongQ[half]);
  }
  auto pack = [](const PvVec out[2][4], int32_t i) { return _mm_packus_epi16(out[0][i], out[1][i]); };
  l[3] = _mm_blendv_epi8(_mm_blendv_epi8(l[3], pack(strongP, 3), strong), pack(strongP, 0), fullP);
  l[4] = _mm_blendv_epi8(_mm_blendv_epi8(l[4], pack(strongQ, 3), strong), pack(strongQ, 0), fullQ);
  l[2] = _mm_blendv_epi8(l[2], pack(strongP, 1), fullP);
  l[5] = _mm_blendv_epi8(l[5], pack(strongQ, 1), fullQ);
  l[1] = _mm_blendv_epi8(l[1], pack(strongP, 2), fullP);
  l[6] = _mm_blendv_epi8(l[6], pack(strongQ, 2), fullQ);
  return true;
}

// One chroma edge: l holds p1, p0, q0, q1; only p0 and q0 change.
bool PvFilterChroma(PvVec l[4], const PvParams& lanes) {
  const PvVec bS = lanes.bS;
  const PvVec on = PvLinesOn(l[0], l[1], l[2], l[3], bS, lanes.alpha, lanes.beta);
  if (_mm_movemask_epi8(on) == 0) return false;
  const PvVec strong = _mm_and_si128(on, _mm_cmpeq_epi8(bS, _mm_set1_epi8(4)));
  // tC 0 in the lines that are off moves nothing there; the strong lines
  // (all on) take their own results.
  const PvVec tcBytes = _mm_and_si128(_mm_add_epi8(lanes.tc0, _mm_set1_epi8(1)), on);
  PvVec p0 = l[1], q0 = l[2];
  bytes::MoveEdge(&p0, &q0, bytes::Step(l[0], l[1], l[2], l[3]), tcBytes);
  l[1] = _mm_blendv_epi8(p0, bytes::StrongChroma(l[0], l[1], l[3]), strong);
  l[2] = _mm_blendv_epi8(q0, bytes::StrongChroma(l[3], l[2], l[0]), strong);
  return true;
}

// A vertical luma edge: sixteen lines, q0 at s + line * pitch.
void PvLumaVertical(uint8_t* s, int64_t pitch, const PvParams& lanes) {
  PvVec r[16];
  for (int32_t i = 0; i < 16; ++i) r[i] = PvLoad8(s - 4 + i * pitch);
  // Columns -4..3 of the sixteen lines.
  PvVec a[8], b[8], l[8];
  for (int32_t i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
  for (int32_t i = 0; i < 4; ++i) {  // lines 4i..4i+3: columns 0-3, then 4-7
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  for (int32_t h = 0; h < 2; ++h) {  // columns 4h..4h+3
    const PvVec c0 = _mm_unpacklo_epi32(b[h], b[2 + h]), c1 = _mm_unpackhi_epi32(b[h], b[2 + h]);
    const PvVec c2 = _mm_unpacklo_epi32(b[4 + h], b[6 + h]), c3 = _mm_unpackhi_epi32(b[4 + h], b[6 + h]);
    l[4 * h + 0] = _mm_unpacklo_epi64(c0, c2);
    l[4 * h + 1] = _mm_unpackhi_epi64(c0, c2);
    l[4 * h + 2] = _mm_unpacklo_epi64(c1, c3);
    l[4 * h + 3] = _mm_unpackhi_epi64(c1, c3);
  }
  if (!PvFilterLuma(l, lanes)) return;
  // Back to lines: eight bytes each.
  PvVec lo[4], hi[4];
  for (int32_t k = 0; k < 4; ++k) {
    lo[k] = _mm_unpacklo_epi8(l[2 * k], l[2 * k + 1]);  // lines 0-7, columns 2k, 2k + 1
    hi[k] = _mm_unpackhi_epi8(l[2 * k], l[2 * k + 1]);  // lines 8-15
  }
  for (int32_t h = 0; h < 2; ++h) {
    const PvVec* x = h == 0 ? lo : hi;
    const PvVec w0 = _mm_unpacklo_epi16(x[0], x[1]), w1 = _mm_unpackhi_epi16(x[0], x[1]);  // columns 0-3
    const PvVec w2 = _mm_unpacklo_epi16(x[2], x[3]), w3 = _mm_unpackhi_epi16(x[2], x[3]);  // columns 4-7
    const PvVec lines[4] = {_mm_unpacklo_epi32(w0, w2), _mm_unpackhi_epi32(w0, w2), _mm_unpacklo_epi32(w1, w3),
                            _mm_unpackhi_epi32(w1, w3)};
    for (int32_t k = 0; k < 4; ++k) {
      uint8_t* line = s - 4 + (8 * h + 2 * k) * pitch;
      PvStore8(line, lines[k]);
      PvStore8High(line + pitch, lines[k]);
    }
  }
}

// A horizontal luma edge: sixteen columns, q0 at s + column.
void PvLumaHorizontal(uint8_t* s, int64_t pitch, const PvParams& lanes) {
  PvVec l[8];
  for (int32_t i = 0; i < 8; ++i) l[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (i - 4) * pitch));
  if (!PvFilterLuma(l, lanes)) return;
  for (int32_t i = 1; i < 7; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(s + (i - 4) * pitch), l[i]);
}

// A vertical chroma edge of both planes: eight lines each.
void PvChromaVertical(uint8_t* cb, uint8_t* cr, int64_t pitch, const PvParams& lanes) {
  PvVec a[8];
  for (int32_t i = 0; i < 8; ++i) {
    const uint8_t* base = (i < 4 ? cb : cr) - 2 + 2 * (i & 3) * pitch;
    a[i] = _mm_unpacklo_epi8(PvLoad4(base), PvLoad4(base + pitch));
  }
  PvVec b[4];
  for (int32_t i = 0; i < 4; ++i) b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
  const PvVec c0 = _mm_unpacklo_epi32(b[0], b[1]), c1 = _mm_unpackhi_epi32(b[0], b[1]);
  const PvVec c2 = _mm_unpacklo_epi32(b[2], b[3]), c3 = _mm_unpackhi_epi32(b[2], b[3]);
  PvVec l[4] = {_mm_unpacklo_epi64(c0, c2), _mm_unpackhi_epi64(c0, c2), _mm_unpacklo_epi64(c1, c3),
                _mm_unpackhi_epi64(c1, c3)};
  if (!PvFilterChroma(l, lanes)) return;
  alignas(16) uint16_t edge[2][8];  // p0 | q0 of each line
  _mm_store_si128(reinterpret_cast<__m128i*>(edge[0]), _mm_unpacklo_epi8(l[1], l[2]));
  _mm_store_si128(reinterpret_cast<__m128i*>(edge[1]), _mm_unpackhi_epi8(l[1], l[2]));
  for (int32_t i = 0; i < 8; ++i) {
    __builtin_memcpy(cb - 1 + i * pitch, &edge[0][i], 2);
    __builtin_memcpy(cr - 1 + i * pitch, &edge[1][i], 2);
  }
}

// A horizontal chroma edge of both planes: eight columns each.
void PvChromaHorizontal(uint8_t* cb, uint8_t* cr, int64_t pitch, const PvParams& lanes) {
  auto load = [&](int64_t at) { return _mm_unpacklo_epi64(PvLoad8(cb + at), PvLoad8(cr + at)); };
  PvVec l[4] = {load(-2 * pitch), load(-pitch), load(0), load(pitch)};
  if (!PvFilterChroma(l, lanes)) return;
  PvStore8(cb - pitch, l[1]);
  PvStore8High(cr - pitch, l[1]);
  PvStore8(cb, l[2]);
  PvStore8High(cr, l[2]);
}


// Asks for the samples and motion of the pair four columns on (frame
// view: the lines of both macroblocks) once per four pairs, as the frame
// filter does: the picture was decoded a while ago. The sample lines are
// asked for to be written, as the filter rewrites them. Addresses as
// integers: a prefetch past a plane's end is harmless, a pointer there
// would not be.
[[gnu::always_inline]] inline void PairPrefetch(const D2IduroriVarSet& v, int32_t p, int32_t c) {
  using H2KERNELLINES::KERNEL_NS::PrefetchToWrite;
  if ((c & 3) != 0) return;
  const int64_t g = v.motionStride;
  for (int32_t list = 0; list < 2; ++list) {
    const uintptr_t vectors = reinterpret_cast<uintptr_t>(list == 0 ? v.vectorsL0 : v.vectorsL1) +
                              uintptr_t(4 * (4 * g * 4 * (2 * int64_t(p) + 1) + 4 * (c + 1) + 16));
    for (int32_t j = 0; j < 8; ++j) __builtin_prefetch(reinterpret_cast<const void*>(vectors + uintptr_t(16 * g * j)));
    if ((c & 15) == 0) {
      const uintptr_t words = reinterpret_cast<uintptr_t>(list == 0 ? v.refWordsL0 : v.refWordsL1) +
                              uintptr_t(2 * (2 * g * 2 * (2 * int64_t(p) + 1) + 2 * (c + 1) + 32));
      for (int32_t j = 0; j < 4; ++j) __builtin_prefetch(reinterpret_cast<const void*>(words + uintptr_t(4 * g * j)));
    }
  }
  const uintptr_t luma = reinterpret_cast<uintptr_t>(v.lumaBase) + uintptr_t(16 * (2 * int64_t(p) * v.lumaPitch + c) + 64);
  for (int32_t i = 0; i < 32; ++i) PrefetchToWrite(luma + uintptr_t(i * v.lumaPitch));
  if ((c & 7) != 0) return;
  const uintptr_t offset = uintptr_t(8 * (2 * int64_t(p) * v.chromaPitch + c) + 64);
  for (int32_t i = 0; i < 16; ++i) {
    PrefetchToWrite(reinterpret_cast<uintptr_t>(v.cbBase) + offset + uintptr_t(i * v.chromaPitch));
    PrefetchToWrite(reinterpret_cast<uintptr_t>(v.crBase) + offset + uintptr_t(i * v.chromaPitch));
  }
}

// ---- The walk ----------------------------------------------------------------

// Sample origin and pitch of one plane of a macroblock in a view.
struct PairPlane {
  uint8_t* origin;
  int64_t pitch;
};

PairPlane PairPlaneOf(const D2IduroriVarSet& v, int32_t component, int32_t row, int32_t column) {
  if (component == 0) return PairPlane{v.lumaBase + 16 * (int64_t(row) * v.lumaPitch + column), v.lumaPitch};
  uint8_t* base = component == 1 ? v.cbBase : v.crBase;
  return PairPlane{base + 8 * (int64_t(row) * v.chromaPitch + column), v.chromaPitch};
}

// The macroblock of the left pair that a line of the current macroblock
// meets, and that line's row in it. pairLine: the line's row in the current
// pair in frame lines (luma 0..31, chroma 0..15), size the macroblock's
// height in lines.
struct PairLeftLine {
  int32_t bottom;  // 1 for the left pair's bottom macroblock
  int32_t row;     // row inside that macroblock, in its lines
};

PairLeftLine PairLeftOf(bool leftField, int32_t pairLine, int32_t size) {
  if (leftField) return PairLeftLine{pairLine & 1, pairLine >> 1};
  return PairLeftLine{pairLine >= size ? 1 : 0, pairLine % size};
}

void PairCount(PairPicture* pp, int32_t bS) { ++pp->counts[bS < 0 ? 0 : (bS > 4 ? 4 : bS)]; }

// The segment strengths of one macroblock for the vector walk's filter,
// four to a word (byte k for segment k): the left edge's when one
// macroblock lies beside it, edges 1-3 of each direction, the top edge's
// per pass.
struct PvStrengths {
  uint32_t left;
  uint32_t verticals[4];
  uint32_t horizontals[4];
  uint32_t tops[2];
};

// The vector walk's samples of one macroblock: the scalar walk's edges in
// its order within each plane (left, inner vertical, top passes, inner
// horizontal), each edge's lines at once; the planes are apart, so Cb and
// Cr go together. leftLuma and leftChroma: the left edge's strengths per
// line beside a pair of the other kind.
void PvFilterSamples(const PairPicture& pp, const PairPlace& place, int32_t p, int32_t c, int32_t b, bool leftField,
                     bool leftMixed, bool leftPairOn, bool topOn, int32_t topPasses, const int32_t leftLuma[16],
                     const int32_t leftChroma[8], const PvStrengths& packed, const PairThresholds& inner,
                     const PairThresholds leftT[2], const PairThresholds topT[2]) {
  const bool field = place.field;
  const int32_t skip = PvSkip(pp);
  const uint32_t left = leftPairOn && !leftMixed ? packed.left : 0;
  const uint32_t* verticals = packed.verticals;
  const uint32_t* horizontals = packed.horizontals;
  const uint32_t* tops = packed.tops;
  PvLanes lanes;
  // Luma.
  {
    const PairPlane plane = PairPlaneOf(*place.view, 0, place.row, c);
    if (leftMixed) {
      bool any = false;
      for (int32_t line = 0; line < 16; ++line) {
        const int32_t bottom = PairLeftOf(leftField, field ? 2 * line + b : 16 * b + line, 16).bottom;
        PvSet(pp, &lanes, line, leftLuma[line], leftT[bottom].t[0]);
        any = any || lanes.bS[line] != 0;
      }
      if (any) PvLumaVertical(plane.origin, plane.pitch, PvParamsOf(lanes));
    } else if (PvOn(left, skip)) {
      PvLumaVertical(plane.origin, plane.pitch, PvLumaParams(pp, left, skip, leftT[b].t[0]));
    }
    for (int32_t e = 1; e < 4; ++e) {
      if (!PvOn(verticals[e], skip)) continue;
      PvLumaVertical(plane.origin + 4 * e, plane.pitch, PvLumaParams(pp, verticals[e], skip, inner.t[0]));
    }
    for (int32_t pass = 0; pass < topPasses && topOn; ++pass) {
      if (!PvOn(tops[pass], skip)) continue;
      const PairPlane edgePlane = topPasses == 2 ? PairPlaneOf(pp.views[1 + pass], 0, p, c) : plane;
      PvLumaHorizontal(edgePlane.origin, edgePlane.pitch, PvLumaParams(pp, tops[pass], skip, topT[pass].t[0]));
    }
    for (int32_t e = 1; e < 4; ++e) {
      if (!PvOn(horizontals[e], skip)) continue;
      PvLumaHorizontal(plane.origin + 4 * e * plane.pitch, plane.pitch,
                       PvLumaParams(pp, horizontals[e], skip, inner.t[0]));
    }
  }
  // Chroma: Cb in lanes 0-7, Cr in 8-15; chroma edges lie on luma edges 0
  // and 2.
  const PairPlane cb = PairPlaneOf(*place.view, 1, place.row, c);
  const PairPlane cr = PairPlaneOf(*place.view, 2, place.row, c);
  if (leftMixed) {
    bool any = false;
    for (int32_t line = 0; line < 8; ++line) {
      const int32_t bottom = PairLeftOf(leftField, field ? 2 * line + b : 8 * b + line, 8).bottom;
      PvSet(pp, &lanes, line, leftChroma[line], leftT[bottom].t[1]);
      PvSet(pp, &lanes, 8 + line, leftChroma[line], leftT[bottom].t[2]);
      any = any || lanes.bS[line] != 0;
    }
    if (any) PvChromaVertical(cb.origin, cr.origin, cb.pitch, PvParamsOf(lanes));
  } else if (PvOn(left, skip)) {
    PvChromaVertical(cb.origin, cr.origin, cb.pitch, PvChromaParams(pp, left, skip, leftT[b].t[1], leftT[b].t[2]));
  }
  if (PvOn(verticals[2], skip)) {
    PvChromaVertical(cb.origin + 4, cr.origin + 4, cb.pitch,
                     PvChromaParams(pp, verticals[2], skip, inner.t[1], inner.t[2]));
  }
  for (int32_t pass = 0; pass < topPasses && topOn; ++pass) {
    if (!PvOn(tops[pass], skip)) continue;
    PairPlane edgeCb = cb, edgeCr = cr;
    if (topPasses == 2) {
      edgeCb = PairPlaneOf(pp.views[1 + pass], 1, p, c);
      edgeCr = PairPlaneOf(pp.views[1 + pass], 2, p, c);
    }
    PvChromaHorizontal(edgeCb.origin, edgeCr.origin, edgeCb.pitch,
                       PvChromaParams(pp, tops[pass], skip, topT[pass].t[1], topT[pass].t[2]));
  }
  if (PvOn(horizontals[2], skip)) {
    PvChromaHorizontal(cb.origin + 4 * cb.pitch, cr.origin + 4 * cr.pitch, cb.pitch,
                       PvChromaParams(pp, horizontals[2], skip, inner.t[1], inner.t[2]));
  }
}

template <bool kVector>
void PairFilterMacroblock(PairPicture* pp, int32_t p, int32_t c, int32_t b) {
  const int32_t frameRow = 2 * p + b;
  const PairMb q = PairEntry(*pp, frameRow, c);
  if (!q.decoded) return;
  const PairSliceParams sp = PairParamsOf(pp->slices[q.slice]);
  if (sp.idc == 1) return;
  if (pp->table.slice != q.slice) PairBuildSliceTable(*pp, sp, q.slice, &pp->table);
  const bool qIntra = q.intra || sp.type == 3 || sp.type == 4;
  const int32_t viewIndex = q.field ? 1 + b : 0;
  const PairPlace place{&pp->views[viewIndex], q.field ? p : frameRow, c, q.field};
  const int64_t at = PairGridAt(*pp, frameRow, c);
  const bool transform8x8 = pp->transformSizes != nullptr && at < pp->transformCount && pp->transformSizes[at] != 0;

  // The left pair, both macroblocks.
  PairMb left[2] = {PairEntry(*pp, 2 * p, c - 1), PairEntry(*pp, 2 * p + 1, c - 1)};
  const bool leftPairOn = c > 0 && left[0].decoded && left[1].decoded && !(sp.idc == 2 && left[0].slice != q.slice);
  const bool leftMixed = leftPairOn && left[0].field != q.field;

  // The macroblocks above the top edge: one, or two for a frame macroblock
  // under a field pair (one per field pass).
  int32_t topRows[2] = {-1, -1};
  int32_t topPasses = 0;
  if (!q.field && b == 1) {
    topRows[0] = frameRow - 1;
    topPasses = 1;
  } else if (p > 0) {
    const PairMb aboveTop = PairEntry(*pp, 2 * p - 2, c);
    if (!q.field && aboveTop.field) {
      topRows[0] = 2 * p - 2;
      topRows[1] = 2 * p - 1;
      topPasses = 2;
    } else if (q.field && aboveTop.field) {
      topRows[0] = 2 * p - 2 + b;
      topPasses = 1;
    } else {
      topRows[0] = 2 * p - 1;
      topPasses = 1;
    }
  }
  PairMb top[2];
  bool topOn = topPasses > 0;
  for (int32_t k = 0; k < topPasses; ++k) {
    top[k] = PairEntry(*pp, topRows[k], c);
    if (!top[k].decoded || (sp.idc == 2 && top[k].slice != q.slice)) topOn = false;
  }

  // The macroblock as the vector strengths see it: its edges towards
  // macroblocks of its own kind (a mixed edge takes the scalar rules).
  const bool leftPlain = leftPairOn && !leftMixed;
  const bool topPlain = topOn && topPasses == 1 && top[0].field == q.field;
  strengths::Macroblock m;
  m.flags = q.qpAndField | (topPlain ? top[0].qpAndField << 8 : 0) | (leftPlain ? left[b].qpAndField << 16 : 0) |
            (topPlain ? 0 : strengths::kTopEdgeOff) | (leftPlain ? 0 : strengths::kLeftEdgeOff);
  m.coded = uint64_t(q.coded) | uint64_t(topPlain ? top[0].coded : 0) << 16 |
            uint64_t(leftPlain ? left[b].coded : 0) << 32;
  m.qIntra = qIntra;
  m.transform8x8 = transform8x8;
  m.x = c;
  m.y = place.row;
  bool placed = false;
  if constexpr (kVector) {
    // No mixed edge and every segment at strength 0 (most macroblocks):
    // nothing to filter. The motion's offsets are worked out only for the
    // macroblocks that get to the motion (here or in the derivation).
    if (leftPlain == leftPairOn && topPlain == topOn && strengths::StillByFlags(m)) {
      strengths::SetPlace(&m, pp->motion[viewIndex].motionWidth);
      placed = true;
      if (pp->skipLevel >= 1 || strengths::StillByMotion(pp->motion[viewIndex], m)) {
        pp->counter.AddStill();
        return;
      }
    }
  }

  // The thresholds of the edges.
  const PairThresholds inner = PairThresholdsOf(pp->table, q.qp, q.qp);
  PairThresholds leftT[2], topT[2];
  for (int32_t k = 0; k < 2; ++k) {
    if (leftPairOn) leftT[k] = PairThresholdsOf(pp->table, q.qp, left[k].qp);
    if (topOn && k < topPasses) topT[k] = PairThresholdsOf(pp->table, q.qp, top[k].qp);
  }
  const PairEdge leftEdge{true, true, false};
  const PairEdge topEdge{false, true, false};

  if constexpr (kVector) {
    // Strengths in vectors, both directions at once, where the macroblocks
    // on either side of an edge are of one kind (the same rules as in a
    // frame or field, in the macroblock's own view). An edge between a
    // frame and a field macroblock is mixed: no motion test, and beside a
    // pair of the other kind a strength per line; those the scalar rules
    // give, line by line and per field pass.
    if (!placed) strengths::SetPlace(&m, pp->motion[viewIndex].motionWidth);
    strengths::Strengths s = strengths::Derive(pp->motion[viewIndex], m, pp->skipLevel);
    int32_t leftLuma[16], leftChroma[8];
    if (leftMixed) {
      for (int32_t r = 0; r < 16; ++r) {
        const PairLeftLine l = PairLeftOf(left[0].field, q.field ? 2 * r + b : 16 * b + r, 16);
        leftLuma[r] = PairStrength(*pp, place, leftEdge, qIntra, q, left[l.bottom], 0, r >> 2, 3, l.row >> 2, -1,
                                   r >> 2);
      }
      for (int32_t k = 0; k < 8; ++k) {
        const PairLeftLine l = PairLeftOf(left[0].field, q.field ? 2 * k + b : 8 * b + k, 8);
        leftChroma[k] = PairStrength(*pp, place, leftEdge, qIntra, q, left[l.bottom], 0, k >> 1, 3, l.row >> 1, -1,
                                     k >> 1);
      }
      // The count takes each segment's first line.
      const int32_t segments[4] = {leftLuma[0], leftLuma[4], leftLuma[8], leftLuma[12]};
      s.bS[0] = _mm_insert_epi32(s.bS[0], int32_t(PvPack(segments)), 0);
    }
    PvStrengths packed;
    packed.left = uint32_t(_mm_cvtsi128_si32(s.bS[0]));
    packed.verticals[1] = uint32_t(_mm_extract_epi32(s.bS[0], 1));
    packed.verticals[2] = uint32_t(_mm_extract_epi32(s.bS[0], 2));
    packed.verticals[3] = uint32_t(_mm_extract_epi32(s.bS[0], 3));
    packed.horizontals[1] = uint32_t(_mm_extract_epi32(s.bS[1], 1));
    packed.horizontals[2] = uint32_t(_mm_extract_epi32(s.bS[1], 2));
    packed.horizontals[3] = uint32_t(_mm_extract_epi32(s.bS[1], 3));
    packed.tops[0] = uint32_t(_mm_cvtsi128_si32(s.bS[1]));
    packed.tops[1] = 0;
    if (topOn && !topPlain) {
      for (int32_t pass = 0; pass < topPasses; ++pass) {
        int32_t segments[4];
        for (int32_t k = 0; k < 4; ++k) {
          segments[k] = PairStrength(*pp, place, topEdge, qIntra, q, top[pass], k, 0, k, 3, k, -1);
        }
        packed.tops[pass] = PvPack(segments);
      }
      // The count takes the first pass.
      s.bS[1] = _mm_insert_epi32(s.bS[1], int32_t(packed.tops[0]), 0);
    }
    pp->counter.Add(s, pp->counts);
    PvFilterSamples(*pp, place, p, c, b, left[0].field, leftMixed, leftPairOn, topOn, topPasses, leftLuma, leftChroma,
                    packed, inner, leftT, topT);
    return;
  }

  // Strengths: the left edge's per line of each plane (beside a pair of
  // the other kind its macroblock changes from line to line), the other
  // edges' per segment.
  int32_t leftLuma[16], leftChroma[8];
  if (leftPairOn) {
    for (int32_t r = 0; r < 16; ++r) {
      if (!leftMixed && (r & 3) != 0) {
        // One kind: the left macroblock and block row are those of the
        // segment's first line.
        leftLuma[r] = leftLuma[r & ~3];
        continue;
      }
      const int32_t pairLine = q.field ? 2 * r + b : 16 * b + r;
      const PairLeftLine l = leftMixed ? PairLeftOf(left[0].field, pairLine, 16) : PairLeftLine{b, r};
      leftLuma[r] = PairStrength(*pp, place, leftEdge, qIntra, q, left[l.bottom], 0, r >> 2, 3, l.row >> 2, -1,
                                 r >> 2);
    }
    for (int32_t k = 0; k < 8; ++k) {
      if (!leftMixed) {
        leftChroma[k] = leftLuma[4 * (k >> 1)];
        continue;
      }
      const int32_t pairLine = q.field ? 2 * k + b : 8 * b + k;
      const PairLeftLine l = PairLeftOf(left[0].field, pairLine, 8);
      leftChroma[k] = PairStrength(*pp, place, leftEdge, qIntra, q, left[l.bottom], 0, k >> 1, 3, l.row >> 1, -1, k >> 1);
    }
  }
  int32_t vertical[4][4] = {};
  int32_t horizontal[2][4][4] = {};  // [pass][edge][segment]; pass 1 only for edge 0
  // Inside the macroblock.
  for (int32_t e = 1; e < 4; ++e) {
    const PairEdge innerV{true, false, (e & 1) != 0};
    const PairEdge innerH{false, false, (e & 1) != 0};
    for (int32_t k = 0; k < 4; ++k) {
      if (transform8x8 && (e & 1) != 0) continue;
      vertical[e][k] = PairStrength(*pp, place, innerV, qIntra, q, q, e, k, e - 1, k, e - 1, k);
      horizontal[0][e][k] = PairStrength(*pp, place, innerH, qIntra, q, q, k, e, k, e - 1, k, e - 1);
    }
  }
  if (topOn) {
    for (int32_t pass = 0; pass < topPasses; ++pass) {
      for (int32_t k = 0; k < 4; ++k) {
        horizontal[pass][0][k] = PairStrength(*pp, place, topEdge, qIntra, q, top[pass], k, 0, k, 3, k, -1);
      }
    }
  }
  for (int32_t k = 0; k < 4; ++k) {
    PairCount(pp, leftPairOn ? leftLuma[4 * k] : 0);
    PairCount(pp, topOn ? horizontal[0][0][k] : 0);
    for (int32_t e = 1; e < 4; ++e) {
      PairCount(pp, vertical[e][k]);
      PairCount(pp, horizontal[0][e][k]);
    }
  }

  for (int32_t component = 0; component < 3; ++component) {
    const bool chroma = component > 0;
    const int32_t size = chroma ? 8 : 16;
    const PairPlane plane = PairPlaneOf(*place.view, component, place.row, c);
    const PairThreshold& inside = inner.t[component];
    const int32_t edges = chroma ? 2 : 4, edgeStep = chroma ? 2 : 1, linesPerSegment = chroma ? 2 : 4;
    if (leftPairOn) {
      for (int32_t line = 0; line < size; ++line) {
        int32_t bottom = b;
        if (leftMixed) {
          const int32_t pairLine = q.field ? 2 * line + b : size * b + line;
          bottom = PairLeftOf(left[0].field, pairLine, size).bottom;
        }
        const PairThreshold& t = leftT[bottom].t[component];
        const int32_t bS = chroma ? leftChroma[line] : leftLuma[line];
        if (bS > 0) PairFilterLine(*pp, plane.origin + line * plane.pitch, 1, bS, chroma, t);
      }
    }
    for (int32_t e = 1; e < edges; ++e) {
      const int32_t edge = e * edgeStep;
      for (int32_t line = 0; line < size; ++line) {
        const int32_t bS = vertical[edge][line / linesPerSegment];
        if (bS > 0) PairFilterLine(*pp, plane.origin + line * plane.pitch + 4 * e, 1, bS, chroma, inside);
      }
    }
    if (topOn) {
      for (int32_t pass = 0; pass < topPasses; ++pass) {
        // The field passes address the macroblock through the field views:
        // its lines of that parity against the field macroblock above.
        PairPlane edgePlane = plane;
        if (topPasses == 2) edgePlane = PairPlaneOf(pp->views[1 + pass], component, p, c);
        const PairThreshold& t = topT[pass].t[component];
        for (int32_t column = 0; column < size; ++column) {
          const int32_t bS = horizontal[pass][0][column / linesPerSegment];
          if (bS > 0) PairFilterLine(*pp, edgePlane.origin + column, edgePlane.pitch, bS, chroma, t);
        }
      }
    }
    for (int32_t e = 1; e < edges; ++e) {
      const int32_t edge = e * edgeStep;
      uint8_t* row = plane.origin + 4 * e * plane.pitch;
      for (int32_t column = 0; column < size; ++column) {
        const int32_t bS = horizontal[0][edge][column / linesPerSegment];
        if (bS > 0) PairFilterLine(*pp, row + column, plane.pitch, bS, chroma, inside);
      }
    }
  }
}

bool PairViewUsable(const D2IduroriVarSet& v) {
  return v.lumaBase != nullptr && v.cbBase != nullptr && v.crBase != nullptr && v.refWordsL0 != nullptr &&
         v.refWordsL1 != nullptr && v.vectorsL0 != nullptr && v.vectorsL1 != nullptr && v.motionStride > 0;
}

template <bool kVector>
int32_t PairWalk(D2IduroriDeblockUnit* unit) {
  int32_t end = __atomic_load_n(&unit->maxMbEnd, __ATOMIC_ACQUIRE);
  if (end < 1) return end;
  const int32_t width = unit->widthInMbs;
  if (width < 1 || unit->varSets == nullptr || unit->macroblocks.items == nullptr) return end;
  PairPicture pp;
  pp.c = unit->constants;
  pp.views = reinterpret_cast<const D2IduroriVarSet*>(unit->varSets + kH2VarSetHeaderBytes);
  for (int32_t k = 0; k < 3; ++k) {
    if (!PairViewUsable(pp.views[k])) return end;
  }
  pp.grid = unit->macroblocks.items;
  pp.gridCount = unit->macroblocks.count;
  pp.slices = unit->slices;
  pp.transformSizes = unit->transformSizes.items;
  pp.transformCount = unit->transformSizes.items != nullptr ? unit->transformSizes.count : 0;
  pp.stride = (width + 3) & ~1;
  pp.width = width;
  // The frame view's motion rows are the picture's macroblock rows and
  // four border rows; the grid has a border row and an even row count.
  const int32_t heightInMbs = pp.views[0].motionRows - 4;
  const int64_t gridRows = pp.gridCount / pp.stride;
  pp.heightInPairs = heightInMbs / 2;
  if (gridRows - 1 < 2 * int64_t(pp.heightInPairs)) pp.heightInPairs = int32_t((gridRows - 1) / 2);
  pp.sliceCount = unit->sliceCount < 256 ? unit->sliceCount : 256;
  pp.skipLevel = unit->filterSkipLevel;
  PairBuildIdentities(*unit, &pp);
  pp.table.slice = -1;
  for (int32_t& n : pp.counts) n = 0;
  pp.counter.Reset();
  const int64_t pairs = int64_t(pp.heightInPairs) * width;
  const int64_t last = end < 2 * pairs ? end : 2 * pairs;
  for (int64_t n = 0; n < last; ++n) {
    const int32_t pair = int32_t(n >> 1);
    if constexpr (kVector) {
      if ((n & 1) == 0) PairPrefetch(pp.views[0], pair / width, pair % width);
    }
    PairFilterMacroblock<kVector>(&pp, pair / width, pair % width, int32_t(n & 1));
  }
  pp.counter.Flush(pp.counts);
  for (int32_t s = 0; s < 5; ++s) unit->stats.filterStrengthCounts[s] += pp.counts[s];
  return end;
}

}  // namespace

int32_t DeblockMbaffPicture(D2IduroriDeblockUnit* unit) { return PairWalk<true>(unit); }

int32_t DeblockMbaffPictureScalar(D2IduroriDeblockUnit* unit) { return PairWalk<false>(unit); }

}  // namespace H2DEBLOCK::KERNEL_NS
