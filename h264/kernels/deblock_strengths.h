#pragma once
// The boundary strengths of one macroblock's 32 luma edge segments, in
// 128-bit vectors, for both walks of the loop-filter unit (deblock_kernels.cpp
// for frames and fields, deblock_mbaff.cpp for frames coded in macroblock
// pairs). A direction's sixteen segments are the sixteen byte lanes of one
// vector, lane 4e + k for segment k of edge e (edge 0 the macroblock edge):
// the coded-block rule spreads the coefficient bits of the macroblock and its
// neighbours over the lanes with byte shuffles, the intra, mixed-edge and
// edge-off rules are a floor and a cap per lane, and the motion test decides
// all sixteen lanes at once (pictures and vector differences as bytes, see
// below). Included by the unit's sources only; everything is in the build's
// namespace, so that the two builds share no symbol.
#include <immintrin.h>

#include <cstdint>

#include "h264/kernels/deblock_byte_lanes.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2DEBLOCK::KERNEL_NS::strengths {

using Vec = __m128i;

// Edge-off bits of a macroblock's flags word.
constexpr uint32_t kTopEdgeOff = 1u << 24;
constexpr uint32_t kLeftEdgeOff = 1u << 25;

// word >> 6 of a 16-bit reference word lies in -512..511: an identity table
// covers all of it, so that a lookup needs no range test.
constexpr int32_t kRefValues = 1024, kRefOffset = 512;

// The motion store of one structure and how its reference words name
// pictures.
struct MotionSource {
  const int16_t* words[2];
  const int32_t* vectors[2];
  int64_t motionWidth;
  // Per list, the picture of each value v of word >> 6 at kRefOffset + v
  // (-1 for none).
  const int32_t* identities[2];
  // 1, 2 or 4 when the longer list has at most 15, 31 or 63 entries (16
  // lookupTables - 1): byte v of lookup[list][0..lookupTables - 1] taken
  // end to end is then a number of v's picture, the same for the same
  // picture in both lists (0xFF for none), and the pictures of the blocks
  // around a macroblock are looked up by byte shuffles. 0 for longer lists:
  // the numbers are then made per macroblock from the identities.
  int32_t lookupTables;
  Vec lookup[2][4];
};

// Fills lookup and lookupTables from the identity tables, whose lists hold
// count[list] entries (values 1..count; every other value names no picture).
inline void BuildByteLookup(MotionSource* source, const int32_t count[2]) {
  const int32_t longest = count[0] > count[1] ? count[0] : count[1];
  source->lookupTables = longest <= 15 ? 1 : (longest <= 31 ? 2 : (longest <= 63 ? 4 : 0));
  const int32_t values = 16 * source->lookupTables;
  // Pictures numbered by their first place in list 0, then list 1.
  int32_t seen[2 * 64];
  int32_t distinct = 0;
  alignas(16) uint8_t bytes[64];
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t v = 0; v < values; ++v) {
      const int32_t id = source->identities[list][kRefOffset + v];
      bytes[v] = 0xFF;
      if (v < 1 || v > count[list] || id < 0) continue;
      int32_t n = 0;
      while (n < distinct && seen[n] != id) ++n;
      if (n == distinct) seen[distinct++] = id;
      bytes[v] = uint8_t(n);
    }
    for (int32_t t = 0; t < source->lookupTables; ++t) {
      source->lookup[list][t] = _mm_load_si128(reinterpret_cast<const Vec*>(bytes + 16 * t));
    }
  }
}

// One macroblock as the derivation sees it.
struct Macroblock {
  // Byte 0 the macroblock's qpAndField, byte 1 that of the macroblock above
  // (the top edge's p side), byte 2 that of the left one; bit 6 of each
  // byte the field bit, bit 7 intra; kTopEdgeOff and kLeftEdgeOff.
  uint32_t flags;
  // Coefficient bits (6.4.3 block order) of the macroblock in bits 0-15,
  // the one above in 16-31 and the left one in 32-47: the word the
  // coded-block rule shuffles from. One 64-bit word, so that a walk can
  // keep the left macroblock's bits in their place from one macroblock to
  // the next (a 32-bit value spilled and read back into the high half
  // would stall the read).
  uint64_t coded;
  bool qIntra;        // intra, or of an SP or SI slice
  bool transform8x8;  // no luma edges 1 and 3
  int32_t x, y;       // macroblock column and row in the source's structure
  // Where the macroblock's reference words and vectors start in the motion
  // store (SetPlace): a walk along a row steps them by 2 and 4 instead of
  // working them out from x and y for every macroblock.
  int64_t wordAt, vectorAt;
};

// wordAt and vectorAt of mb's x and y, for a store of motion width g:
// words 4g a macroblock row and 2 a column, vectors 16g and 4, past the
// store's border row and column.
inline void SetPlace(Macroblock* mb, int64_t g) {
  mb->wordAt = 4 * g * (mb->y + 1) + 2 * (mb->x + 1);
  mb->vectorAt = 16 * g * (mb->y + 1) + 4 * (mb->x + 1);
}

// Per direction (0 vertical edges, 1 horizontal) the strength 0..4 of each
// segment, byte 4e + k.
struct Strengths {
  Vec bS[2];
};

constexpr int32_t BlockBit(int32_t x, int32_t y) { return (x & 1) + 2 * (y & 1) + 4 * (x >> 1) + 8 * (y >> 1); }

// For direction d and lane 4e + k: the byte of the coded words (the
// macroblock's at 0-1, the top's at 2-3, the left's at 4-5) that holds the
// q block's coefficient bit, and that bit; then the p block's.
struct CodedSpread {
  alignas(16) uint8_t lanes[2][4][16];  // [d][q byte, q bit, p byte, p bit][lane]
};

constexpr CodedSpread MakeCodedSpread() {
  CodedSpread s{};
  for (int32_t d = 0; d < 2; ++d) {
    for (int32_t e = 0; e < 4; ++e) {
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t lane = 4 * e + k;
        const int32_t q = d == 0 ? BlockBit(e, k) : BlockBit(k, e);
        s.lanes[d][0][lane] = uint8_t(q >> 3);
        s.lanes[d][1][lane] = uint8_t(1 << (q & 7));
        // p: one block back, or the neighbour's last column / row.
        const int32_t p = e > 0 ? (d == 0 ? BlockBit(e - 1, k) : BlockBit(k, e - 1))
                                : (d == 0 ? BlockBit(3, k) : BlockBit(k, 3));
        const int32_t base = e > 0 ? 0 : (d == 0 ? 4 : 2);
        s.lanes[d][2][lane] = uint8_t(base + (p >> 3));
        s.lanes[d][3][lane] = uint8_t(1 << (p & 7));
      }
    }
  }
  return s;
}

inline constexpr CodedSpread kCodedSpread = MakeCodedSpread();

inline Vec LoadConstant(const uint8_t* bytes) { return _mm_load_si128(reinterpret_cast<const Vec*>(bytes)); }

// ---- The motion test ------------------------------------------------------
//
// A direction's sixteen segments are compared at once, one byte lane each.
// The blocks' pictures and refIdx + 1 are bytes of one vector per list, by
// 8x8 block: byte 4r + c + 1 for row r (0, 1) and column c (-1 the left
// macroblock's, 0, 1) of the macroblock, byte 8 + c + 1 for the row above;
// shuffles give every segment its q and p blocks. The vertical edges are
// compared in lanes 4k + e (a row of four 4x4 blocks per vector, as the
// store holds them) and turned to 4e + k at the end.

// Byte of the 8x8 block at column c (-1..1) and row r (-1..1).
constexpr int32_t BlockByte(int32_t c, int32_t r) { return r < 0 ? 8 + c + 1 : 4 * r + c + 1; }

// Per direction: the q and p block bytes of each lane, and 0xFF in the lanes
// of edges 1 and 3 (q and p in one 8x8 block).
struct MotionSpread {
  alignas(16) uint8_t lanes[2][3][16];  // [d][q, p, odd][lane]
};

constexpr MotionSpread MakeMotionSpread() {
  MotionSpread s{};
  for (int32_t d = 0; d < 2; ++d) {
    for (int32_t lane = 0; lane < 16; ++lane) {
      // Vertical lane 4k + e, horizontal lane 4e + k.
      const int32_t e = d == 0 ? lane & 3 : lane >> 2, k = d == 0 ? lane >> 2 : lane & 3;
      const int32_t qx = d == 0 ? e : k, qy = d == 0 ? k : e;  // q's 4x4 block
      const int32_t px = d == 0 ? e - 1 : k, py = d == 0 ? k : e - 1;
      s.lanes[d][0][lane] = uint8_t(BlockByte(qx >> 1, qy >> 1));
      s.lanes[d][1][lane] = uint8_t(BlockByte(px < 0 ? -1 : px >> 1, py < 0 ? -1 : py >> 1));
      s.lanes[d][2][lane] = (e & 1) != 0 ? 0xFF : 0;
    }
  }
  return s;
}

inline constexpr MotionSpread kMotionSpread = MakeMotionSpread();

// Bytes of the blocks that take part: the macroblock's four, the left
// column with the left edge, the two above with the top edge.
alignas(16) inline constexpr uint8_t kOwnBlocks[16] = {0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0};
alignas(16) inline constexpr uint8_t kLeftBlocks[16] = {0xFF, 0, 0, 0, 0xFF};
alignas(16) inline constexpr uint8_t kTopBlocks[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The lanes of one direction whose vectors lie within the limits in both
// components: q[j] and p[j] hold four vectors each (lanes 4j..4j + 3).
// limit1 holds limit - 1 per component byte (vertical, horizontal). The
// differences are saturated to bytes, which decides as exact ones would,
// the limits being small.
[[gnu::always_inline]] inline Vec CloseLanes(const Vec q[4], const Vec p[4], Vec limit1) {
  const Vec zero = _mm_setzero_si128();
  Vec close[2];
#pragma GCC unroll 16
  for (int32_t h = 0; h < 2; ++h) {
    const Vec d = _mm_packs_epi16(_mm_subs_epi16(q[2 * h], p[2 * h]), _mm_subs_epi16(q[2 * h + 1], p[2 * h + 1]));
    close[h] = _mm_cmpeq_epi16(_mm_subs_epu8(_mm_abs_epi8(d), limit1), zero);
  }
  return _mm_packs_epi16(close[0], close[1]);
}

// The reference side of the motion test for the sixteen lanes of one
// direction: whether q's vectors of a list take part (q's picture, or use
// of the list inside one 8x8 block), and the two pairings that hold.
struct LaneReferences {
  Vec valid0, valid1;  // q's list-0 / list-1 vectors take part
  Vec same, cross;     // q0 = p0 and q1 = p1; q0 = p1 and q1 = p0
};

template <bool kBoth>
[[gnu::always_inline]] inline LaneReferences LaneReferencesOf(const Vec ids[2], const Vec values[2], int32_t d) {
  const MotionSpread& spread = kMotionSpread;
  const Vec qSel = LoadConstant(spread.lanes[d][0]), pSel = LoadConstant(spread.lanes[d][1]);
  const Vec odd = LoadConstant(spread.lanes[d][2]);
  const Vec none = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
  LaneReferences r;
  const Vec q0 = _mm_shuffle_epi8(ids[0], qSel), p0 = _mm_shuffle_epi8(ids[0], pSel);
  // Inside an 8x8 block: the lists q uses, whatever their pictures.
  const Vec uses0 = _mm_cmpgt_epi8(_mm_shuffle_epi8(values[0], qSel), zero);
  r.valid0 = _mm_blendv_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(q0, none), none), uses0, odd);
  if (!kBoth) {
    // q1 = p1 = no picture: the crossed pairing holds only where q0 and p0
    // are both no picture, which the plain pairing covers.
    r.valid1 = r.cross = zero;
    r.same = _mm_or_si128(_mm_cmpeq_epi8(q0, p0), odd);
    return r;
  }
  const Vec q1 = _mm_shuffle_epi8(ids[1], qSel), p1 = _mm_shuffle_epi8(ids[1], pSel);
  const Vec uses1 = _mm_cmpgt_epi8(_mm_shuffle_epi8(values[1], qSel), zero);
  r.valid1 = _mm_blendv_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(q1, none), none), uses1, odd);
  r.same = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(q0, p0), _mm_cmpeq_epi8(q1, p1)), odd);
  r.cross = _mm_andnot_si128(odd, _mm_and_si128(_mm_cmpeq_epi8(q0, p1), _mm_cmpeq_epi8(q1, p0)));
  return r;
}

// Byte lanes 1 where a segment's motion gives strength 1: q[list] and
// p[list] hold the lanes' vectors, four per vector.
template <bool kBoth>
[[gnu::always_inline]] inline Vec MovedLanes(const Vec q[2][4], const Vec p[2][4], const LaneReferences& r,
                                             Vec limit1) {
  const Vec close00 = CloseLanes(q[0], p[0], limit1);
  Vec still;
  if (!kBoth) {
    still = _mm_andnot_si128(_mm_andnot_si128(close00, r.valid0), r.same);
  } else {
    const Vec close11 = CloseLanes(q[1], p[1], limit1);
    const Vec movedSame = _mm_or_si128(_mm_andnot_si128(close00, r.valid0), _mm_andnot_si128(close11, r.valid1));
    // Strength 0 when a pairing that holds keeps all its vectors close;
    // neither pairing (other pictures) gives 1. The crossed pairing is
    // rare: its vectors are compared only where it holds.
    still = _mm_andnot_si128(movedSame, r.same);
    if (_mm_movemask_epi8(r.cross) != 0) {
      const Vec close01 = CloseLanes(q[0], p[1], limit1), close10 = CloseLanes(q[1], p[0], limit1);
      const Vec movedCross =
          _mm_or_si128(_mm_andnot_si128(close01, r.valid0), _mm_andnot_si128(close10, r.valid1));
      still = _mm_or_si128(still, _mm_andnot_si128(movedCross, r.cross));
    }
  }
  return _mm_andnot_si128(still, bytes::Bytes<1>());
}

// Four 16-bit words into the low half of a vector.
[[gnu::always_inline]] inline Vec LoadWords4(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const Vec*>(p));
}

// The picture numbers of the blocks from their refIdx + 1 bytes (values
// saturated to -128..127), by the source's byte tables.
[[gnu::always_inline]] inline Vec LookupPictures(const MotionSource& src, int32_t list, Vec values) {
  const int32_t tables = src.lookupTables;
  // Values outside the tables (negative ones read as 128 and up) become
  // the first value past them, which no table holds: entry 0, no picture.
  const Vec index = _mm_min_epu8(values, _mm_set1_epi8(static_cast<char>(16 * tables)));
  Vec ids = _mm_shuffle_epi8(src.lookup[list][0], index);
  for (int32_t t = 1; t < tables; ++t) {
    const Vec inTable = _mm_cmpeq_epi8(_mm_and_si128(index, _mm_set1_epi8(static_cast<char>(0xF0))),
                                       _mm_set1_epi8(static_cast<char>(16 * t)));
    ids = _mm_blendv_epi8(ids, _mm_shuffle_epi8(src.lookup[list][t], index), inTable);
  }
  return ids;
}

// The same from the identity tables, numbered here: lists too long for the
// byte tables. Reads the words again, whole.
inline void NumberPictures(const MotionSource& src, const int16_t* const w[2], int64_t g, bool topOn, Vec ids[2]) {
  int32_t identity[2][12];
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t b = 0; b < 12; ++b) {
      const int32_t r = b < 8 ? b >> 2 : -1, c = (b & 3) - 1;
      identity[list][b] = r < 0 && !topOn ? -1 : src.identities[list][kRefOffset + (w[list][2 * g * r + c] >> 6)];
    }
  }
  alignas(16) uint8_t bytes[2][16];
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t b = 0; b < 16; ++b) {
      const int32_t id = b < 12 ? identity[list][b] : -1;
      bytes[list][b] = 0xFF;
      if (id < 0) continue;
      // The number of a picture: its first place among the 24 blocks.
      int32_t n = 0;
      while (identity[n / 12][n % 12] != id) ++n;
      bytes[list][b] = uint8_t(n);
    }
    ids[list] = _mm_load_si128(reinterpret_cast<const Vec*>(bytes[list]));
  }
}

// The motion test of the pending segments of both directions (bit 4e + k of
// pending[direction]): moved[direction] gets 1 in the lanes whose motion
// gives strength 1 (other lanes are left to the caller's cap). The vectors
// of the macroblock are loaded once, a row of four blocks per vector: a
// horizontal edge compares two rows, a vertical one a row against itself
// moved by one block. kBoth false: no block around uses list 1 (P
// pictures), whose vectors then stay unread.
template <bool kBoth>
[[gnu::always_inline]] inline void MotionLanes(const MotionSource& src, const Macroblock& mb, const Vec ids[2],
                                               const Vec values[2], bool sameBlocks, const uint32_t pending[2],
                                               Vec moved[2]) {
  const int64_t g = src.motionWidth;
  const bool leftOn = (pending[0] & 0xF) != 0;
  const bool topOn = (pending[1] & 0xF) != 0;
  constexpr int32_t kLists = kBoth ? 2 : 1;
  const Vec limit1 = _mm_set1_epi16((mb.flags & 0x40) != 0 ? 0x0301 : 0x0303);
  const int64_t vectorRow = mb.vectorAt;
  const Vec zero = _mm_setzero_si128();
  // Per list: rows[j] the vectors of blocks (0..3, j); left[j] those of
  // blocks (-1..2, j), the vertical edges' p sides; top the row above.
  Vec rows[2][4], left[2][4], top[2];
#pragma GCC unroll 16
  for (int32_t list = 0; list < kLists; ++list) {
    const int32_t* v = src.vectors[list] + vectorRow;
#pragma GCC unroll 16
    for (int32_t j = 0; j < 4; ++j) {
      rows[list][j] = _mm_loadu_si128(reinterpret_cast<const Vec*>(v + 4 * g * j));
      const Vec before = leftOn ? _mm_loadu_si128(reinterpret_cast<const Vec*>(v - 4 + 4 * g * j)) : zero;
      left[list][j] = _mm_alignr_epi8(rows[list][j], before, 12);
    }
    top[list] = topOn ? _mm_loadu_si128(reinterpret_cast<const Vec*>(v - 4 * g)) : rows[list][0];
  }
  moved[0] = moved[1] = zero;
  if (sameBlocks) {
    // Every block taking part names the same reference: where every vector
    // equals the first too (a macroblock moving as its neighbours do),
    // nothing moved.
    Vec same = _mm_set1_epi8(-1);
#pragma GCC unroll 16
    for (int32_t list = 0; list < kLists; ++list) {
      const Vec first = _mm_shuffle_epi32(rows[list][0], 0);
      Vec equal = _mm_cmpeq_epi32(top[list], first);
#pragma GCC unroll 16
      for (int32_t j = 0; j < 4; ++j) {
        equal = _mm_and_si128(equal, _mm_cmpeq_epi32(rows[list][j], first));
        if (leftOn) equal = _mm_and_si128(equal, _mm_cmpeq_epi32(left[list][j], first));
      }
      same = _mm_and_si128(same, equal);
    }
    if (_mm_movemask_epi8(same) == 0xFFFF) return;
  }
  if (pending[0] != 0) {
    // Row j, lane e: q is block (e, j), p block (e - 1, j).
    const Vec lanes = MovedLanes<kBoth>(rows, left, LaneReferencesOf<kBoth>(ids, values, 0), limit1);
    // Lanes 4j + e to the direction's 4e + j.
    moved[0] = _mm_shuffle_epi8(lanes, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  }
  if (pending[1] != 0) {
    // Edge e, lane k: q is block (k, e), p block (k, e - 1).
    Vec p[2][4];
#pragma GCC unroll 16
    for (int32_t list = 0; list < kLists; ++list) {
      p[list][0] = top[list];
#pragma GCC unroll 16
      for (int32_t e = 1; e < 4; ++e) p[list][e] = rows[list][e - 1];
    }
    moved[1] = MovedLanes<kBoth>(rows, p, LaneReferencesOf<kBoth>(ids, values, 1), limit1);
  }
}

// moving: the still test's motion part found this macroblock's blocks
// unlike its first one (every segment pending then), so that the shortcut
// for blocks that all move as one is not tried again.
[[gnu::always_inline]] inline void MotionStrengths(const MotionSource& src, const Macroblock& mb,
                                                   const uint32_t pending[2], Vec moved[2], bool moving) {
  const int64_t g = src.motionWidth;
  const bool leftOn = (pending[0] & 0xF) != 0;
  const bool topOn = (pending[1] & 0xF) != 0;
  const int64_t wordRow = mb.wordAt;
  const Vec zero = _mm_setzero_si128();
  // refIdx + 1 of the 8x8 blocks as bytes: the words of columns -1..2 of
  // the macroblock's two rows and (when the top edge takes part) the row
  // above, shifted and saturated.
  const int16_t* w[2] = {src.words[0] + wordRow, src.words[1] + wordRow};
  Vec values[2];
#pragma GCC unroll 16
  for (int32_t list = 0; list < 2; ++list) {
    const Vec own = _mm_unpacklo_epi64(LoadWords4(w[list] - 1), LoadWords4(w[list] + 2 * g - 1));
    const Vec above = topOn ? _mm_srai_epi16(LoadWords4(w[list] - 2 * g - 1), 6) : zero;
    values[list] = _mm_packs_epi16(_mm_srai_epi16(own, 6), above);
  }
  Vec taking = LoadConstant(kOwnBlocks);
  if (leftOn) taking = _mm_or_si128(taking, LoadConstant(kLeftBlocks));
  if (topOn) taking = _mm_or_si128(taking, LoadConstant(kTopBlocks));
  const bool list1 = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(values[1], zero), taking)) != 0;
  Vec ids[2];
  if (src.lookupTables != 0) {
    ids[0] = LookupPictures(src, 0, values[0]);
    ids[1] = list1 ? LookupPictures(src, 1, values[1]) : zero;
  } else {
    NumberPictures(src, w, g, topOn, ids);
  }
  // Whether every block taking part has the first block's refIdx + 1 in
  // both lists (and so the same references).
  const Vec firsts = _mm_set1_epi8(1);
  const Vec equal = _mm_and_si128(_mm_cmpeq_epi8(values[0], _mm_shuffle_epi8(values[0], firsts)),
                                  _mm_cmpeq_epi8(values[1], _mm_shuffle_epi8(values[1], firsts)));
  const bool sameBlocks = !moving && _mm_movemask_epi8(_mm_andnot_si128(equal, taking)) == 0;
  if (list1) {
    MotionLanes<true>(src, mb, ids, values, sameBlocks, pending, moved);
  } else {
    MotionLanes<false>(src, mb, ids, values, sameBlocks, pending, moved);
  }
}

// Whether all 32 segments of a macroblock have strength 0 for a reason
// found without the full derivation: neither it nor a neighbour across an
// edge that is on is intra, no coefficients in the blocks along those
// edges or inside, no mixed edge, and either no motion test (skipLevel 1
// or more) or every block taking part (the sixteen own blocks, the left
// macroblock's last column with the left edge, the row above with the top
// edge) has the first block's refIdx + 1 in both lists and, in a list it
// uses, its vector. Three macroblocks in four of a picture come here in
// still or evenly moving areas; false leaves the answer to Derive.
// The first part of the test, on the flags and coefficient bits alone
// (before anything of the motion store, wordAt and vectorAt included, is
// read).
[[gnu::always_inline]] inline bool StillByFlags(const Macroblock& mb) {
  const bool leftOn = (mb.flags & kLeftEdgeOff) == 0;
  const bool topOn = (mb.flags & kTopEdgeOff) == 0;
  // Intra bits of all three flag bytes and field bits of the neighbours
  // (bytes 1 and 2) unlike the macroblock's, in the bytes whose edge is on;
  // and the neighbours' blocks along the edge: the left macroblock's last
  // column (bits 5, 7, 13, 15), the last row above (bits 10, 11, 14, 15).
  const uint32_t flags = mb.flags;
  const uint32_t on = 0xFFu | (topOn ? 0xFF00u : 0) | (leftOn ? 0xFF0000u : 0);
  const uint32_t unlike = ((flags & 0x808080u) | ((flags ^ (flags & 0xFF) * 0x010101u) & 0x404040u)) & on;
  const uint64_t edgeBlocks = 0xFFFFull | (topOn ? 0xCC00ull << 16 : 0) | (leftOn ? 0xA0A0ull << 32 : 0);
  return !mb.qIntra && unlike == 0 && (mb.coded & edgeBlocks) == 0;
}

// The refIdx + 1 bits (6-15) of the words StillByMotion compares, of the
// own blocks (columns 0 and 1 of the two rows) and with the left column.
alignas(16) inline constexpr uint8_t kOwnWordLanes[16] = {0, 0, 0xC0, 0xFF, 0xC0, 0xFF, 0, 0,
                                                         0, 0, 0xC0, 0xFF, 0xC0, 0xFF, 0, 0};
alignas(16) inline constexpr uint8_t kOwnAndLeftWordLanes[16] = {0xC0, 0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0, 0,
                                                                0xC0, 0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0, 0};

// The second part, with skipLevel 0: the references and vectors.
// leftUniform: the left macroblock passed this test itself, so that its 16
// blocks have its first block's references and, in the lists that block
// uses, its vector. Where the left column's words then equal this
// macroblock's first ones, the two first blocks use the same lists, and the
// left column's vectors equal this one's first exactly where the left
// macroblock's first does: one compare instead of four rows of loads and
// compares, along runs of still macroblocks.
[[gnu::always_inline]] inline bool StillByMotion(const MotionSource& src, const Macroblock& mb,
                                                 bool leftUniform = false) {
  const bool leftOn = (mb.flags & kLeftEdgeOff) == 0;
  const bool topOn = (mb.flags & kTopEdgeOff) == 0;
  const int64_t g = src.motionWidth;
  const int64_t wordRow = mb.wordAt;
  // Words of columns -1..2 of the two block rows and of the row above,
  // list 0 in the low half and list 1 in the high half; their refIdx + 1
  // (bits 6-15) against those of the first block, in the lanes taking part.
  Vec rows[2], above[2];
#pragma GCC unroll 16
  for (int32_t list = 0; list < 2; ++list) {
    const int16_t* w = src.words[list] + wordRow;
    rows[list] = _mm_unpacklo_epi64(LoadWords4(w - 1), LoadWords4(w + 2 * g - 1));
    above[list] = LoadWords4(w - 2 * g - 1);
  }
  const Vec firstOf = _mm_setr_epi8(2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3);
  const Vec first0 = _mm_shuffle_epi8(rows[0], firstOf), first1 = _mm_shuffle_epi8(rows[1], firstOf);
  const Vec ownLanes = bytes::MemoryConstant(kOwnWordLanes);
  const Vec wordLanes = leftOn ? bytes::MemoryConstant(kOwnAndLeftWordLanes) : ownLanes;
  Vec differ = _mm_or_si128(_mm_and_si128(_mm_xor_si128(rows[0], first0), wordLanes),
                            _mm_and_si128(_mm_xor_si128(rows[1], first1), wordLanes));
  if (topOn) {
    differ = _mm_or_si128(differ, _mm_and_si128(_mm_xor_si128(_mm_unpacklo_epi64(above[0], above[1]),
                                                              _mm_unpacklo_epi64(first0, first1)),
                                                ownLanes));
  }
  if (!_mm_testz_si128(differ, differ)) return false;
  // The vectors of the lists the first block uses (refIdx + 1 above 0).
  const int64_t vectorRow = mb.vectorAt;
  const int32_t firstWords = _mm_extract_epi32(_mm_unpacklo_epi16(rows[0], rows[1]), 1);
  const Vec leftLane = _mm_setr_epi32(-1, -1, -1, 0);
#pragma GCC unroll 16
  for (int32_t list = 0; list < 2; ++list) {
    if (int16_t(uint32_t(firstWords) >> (16 * list)) >> 6 <= 0) continue;
    const int32_t* v = src.vectors[list] + vectorRow;
    if (leftOn && leftUniform && v[-1] != v[0]) return false;
    const bool leftRows = leftOn && !leftUniform;
    const Vec first = _mm_set1_epi32(v[0]);
    // The left column is the last lane of the four rows before the
    // macroblock's: their comparisons are gathered apart and that lane is
    // taken once.
    Vec equal = _mm_set1_epi8(-1), left = _mm_set1_epi8(-1);
#pragma GCC unroll 16
    for (int32_t j = 0; j < 4; ++j) {
      equal = _mm_and_si128(equal, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const Vec*>(v + 4 * g * j)), first));
      if (leftRows) {
        const Vec before = _mm_loadu_si128(reinterpret_cast<const Vec*>(v - 4 + 4 * g * j));
        left = _mm_and_si128(left, _mm_cmpeq_epi32(before, first));
      }
    }
    if (leftRows) equal = _mm_and_si128(equal, _mm_or_si128(left, leftLane));
    if (topOn) equal = _mm_and_si128(equal, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const Vec*>(v - 4 * g)), first));
    if (_mm_movemask_epi8(equal) != 0xFFFF) return false;
  }
  return true;
}

// The strengths of all 32 segments of a macroblock (skipLevel 1 or more
// leaves the motion test out: those segments get 0). moving: StillByFlags
// held and StillByMotion did not (MotionStrengths).
[[gnu::always_inline]] inline Strengths Derive(const MotionSource& src, const Macroblock& mb, int32_t skipLevel,
                                               bool moving = false) {
  const CodedSpread& spread = kCodedSpread;
  const Vec zero = _mm_setzero_si128();
  // Coded blocks: strength 2 where the q or the p block has coefficients.
  const Vec coded = _mm_cvtsi64_si128(int64_t(mb.coded));
  // Floor and cap per lane, from one word: byte 0 (1) the floor of the
  // vertical (horizontal) macroblock edge, 2 that of the internal edges,
  // 3 (4) the cap of the vertical (horizontal) macroblock edge, 0 when it
  // is off, 5 that of edges 1 and 3, 0 with the 8x8 transform, 6 0xFF.
  // The floors: an intra macroblock edge 4 (3 when horizontal with a field
  // macroblock on either side), internal edges of an intra macroblock 3, a
  // macroblock edge between a frame and a field macroblock 1.
  // A moving macroblock (StillByFlags held) has no floors and no
  // coefficients by its edges: every segment's strength is 0 up to the
  // motion test, and every one under a cap is pending.
  const uint32_t own = mb.flags & 0xFF;
  uint64_t word = uint64_t(mb.transform8x8 ? 0 : 0xFF) << 40 | uint64_t(0xFF) << 48;
  if (!moving && mb.qIntra) word |= uint64_t(3) << 16;
#pragma GCC unroll 16
  for (int32_t d = 0; d < 2; ++d) {
    const bool off = (mb.flags & (d == 0 ? kLeftEdgeOff : kTopEdgeOff)) != 0;
    word |= uint64_t(off ? 0 : 0xFF) << (24 + 8 * d);
    if (moving) continue;
    const uint32_t neighbour = (mb.flags >> (d == 0 ? 16 : 8)) & 0xFF;
    uint64_t floor = ((own ^ neighbour) & 0x40) != 0 ? 1 : 0;
    if (mb.qIntra || (neighbour & 0x80) != 0) floor = d == 1 && ((own | neighbour) & 0x40) != 0 ? 3 : 4;
    word |= floor << (8 * d);
  }
  const Vec rules = _mm_cvtsi64_si128(int64_t(word));
  Strengths s;
  Vec cap[2];
  uint32_t pending[2];
#pragma GCC unroll 16
  for (int32_t d = 0; d < 2; ++d) {
    cap[d] = _mm_shuffle_epi8(rules, _mm_setr_epi8(char(3 + d), char(3 + d), char(3 + d), char(3 + d), 5, 5, 5, 5, 6, 6,
                                                   6, 6, 5, 5, 5, 5));
    if (moving) {
      s.bS[d] = zero;
      pending[d] = uint32_t(_mm_movemask_epi8(cap[d]));
      continue;
    }
    const Vec q = _mm_and_si128(_mm_shuffle_epi8(coded, LoadConstant(spread.lanes[d][0])), LoadConstant(spread.lanes[d][1]));
    const Vec p = _mm_and_si128(_mm_shuffle_epi8(coded, LoadConstant(spread.lanes[d][2])), LoadConstant(spread.lanes[d][3]));
    const Vec two = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(q, p), zero), bytes::Bytes<2>());
    const Vec floor = _mm_shuffle_epi8(rules, _mm_setr_epi8(char(d), char(d), char(d), char(d), 2, 2, 2, 2, 2, 2, 2, 2,
                                                            2, 2, 2, 2));
    s.bS[d] = _mm_min_epu8(_mm_max_epu8(two, floor), cap[d]);
    pending[d] = skipLevel < 1 ? uint32_t(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(s.bS[d], zero), cap[d]))) : 0;
  }
  if ((pending[0] | pending[1]) != 0) {
    Vec moved[2];
    MotionStrengths(src, mb, pending, moved, moving);
#pragma GCC unroll 16
    for (int32_t d = 0; d < 2; ++d) s.bS[d] = _mm_max_epu8(s.bS[d], _mm_and_si128(moved[d], cap[d]));
  }
  return s;
}

// The segments' counts by strength (1..4), kept in nibbles of byte lanes
// between flushes into the 32-bit counts: pairs[0] counts strength 1 in
// the low nibble and 2 in the high one, pairs[1] strengths 3 and 4. A
// macroblock adds at most two to a nibble, one per direction, so seven
// fit; each direction's nibbles come from one shuffle of its strengths (a
// compare and a subtraction per strength and direction before).
// Counting in lanes keeps the movemasks and population counts of five
// counters out of every macroblock.
struct StrengthCounter {
  static constexpr int32_t kFlushEvery = 7;
  Vec pairs[2];
  int32_t added;        // macroblocks in the lanes
  int32_t macroblocks;  // macroblocks since the last flush (32 segments each)

  void Reset() {
    pairs[0] = pairs[1] = _mm_setzero_si128();
    added = macroblocks = 0;
  }

  [[gnu::always_inline]] inline void Add(const Strengths& s, int32_t counts[5]) {
    const Vec low = _mm_setr_epi8(0, 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const Vec high = _mm_setr_epi8(0, 0, 0, 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    pairs[0] = _mm_add_epi8(pairs[0], _mm_add_epi8(_mm_shuffle_epi8(low, s.bS[0]), _mm_shuffle_epi8(low, s.bS[1])));
    pairs[1] = _mm_add_epi8(pairs[1], _mm_add_epi8(_mm_shuffle_epi8(high, s.bS[0]), _mm_shuffle_epi8(high, s.bS[1])));
    ++macroblocks;
    if (++added == kFlushEvery) Flush(counts);
  }

  // A macroblock whose 32 segments all have strength 0.
  void AddStill() { ++macroblocks; }

  // Adds what the lanes hold to counts; strength 0 is what the others
  // leave of 32 segments per macroblock. A lane's byte sum is its low
  // count plus 16 times its high one.
  void Flush(int32_t counts[5]) {
    int32_t assigned = 0;
    for (int32_t pair = 0; pair < 2; ++pair) {
      const Vec zero = _mm_setzero_si128();
      const Vec all = _mm_sad_epu8(pairs[pair], zero);
      const Vec lows = _mm_sad_epu8(_mm_and_si128(pairs[pair], _mm_set1_epi8(0x0F)), zero);
      const int32_t sum = _mm_cvtsi128_si32(all) + _mm_extract_epi16(all, 4);
      const int32_t n = _mm_cvtsi128_si32(lows) + _mm_extract_epi16(lows, 4);
      counts[1 + 2 * pair] += n;
      counts[2 + 2 * pair] += (sum - n) >> 4;
      assigned += n + ((sum - n) >> 4);
    }
    counts[0] += 32 * macroblocks - assigned;
    Reset();
  }
};

}  // namespace H2DEBLOCK::KERNEL_NS::strengths
