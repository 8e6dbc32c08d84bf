#pragma once
// The boundary strengths of one macroblock's 32 luma edge segments, in
// 128-bit vectors, for both walks of the loop-filter unit (deblock_kernels.cpp
// for frames and fields, deblock_mbaff.cpp for frames coded in macroblock
// pairs). A direction's sixteen segments are the sixteen byte lanes of one
// vector, lane 4e + k for segment k of edge e (edge 0 the macroblock edge):
// the coded-block rule spreads the coefficient bits of the macroblock and its
// neighbours over the lanes with byte shuffles, the intra, mixed-edge and
// edge-off rules are a floor and a cap per lane, and the motion test compares
// four vectors (both components) per instruction, a row of four blocks at a
// time. Included by the unit's sources only; everything is in the build's
// namespace, so that the two builds share no symbol.
#include <immintrin.h>

#include <cstdint>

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
  // (-1 for none); equal pictures have equal numbers in both lists.
  const int32_t* identities[2];
  // Set when neither list has more than 15 entries: byte v (0..15) of
  // lookup[list] then numbers the picture of v as the tables do, in a
  // byte (0xFF for none), and the walk looks up four blocks per shuffle.
  bool byteLookup;
  Vec lookup[2];
};

// Fills lookup and byteLookup from the identity tables, whose lists hold
// count[list] entries (values 1..count; every other value names no picture).
inline void BuildByteLookup(MotionSource* source, const int32_t count[2]) {
  source->byteLookup = count[0] <= 15 && count[1] <= 15;
  if (!source->byteLookup) return;
  // Pictures numbered by their first place in list 0, then list 1.
  int32_t seen[30];
  int32_t distinct = 0;
  alignas(16) uint8_t bytes[2][16];
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t v = 0; v < 16; ++v) {
      const int32_t id = source->identities[list][kRefOffset + v];
      bytes[list][v] = 0xFF;
      if (v < 1 || v > count[list] || id < 0) continue;
      int32_t n = 0;
      while (n < distinct && seen[n] != id) ++n;
      if (n == distinct) seen[distinct++] = id;
      bytes[list][v] = uint8_t(n);
    }
    source->lookup[list] = _mm_load_si128(reinterpret_cast<const Vec*>(bytes[list]));
  }
}

// One macroblock as the derivation sees it.
struct Macroblock {
  // Byte 0 the macroblock's qpAndField, byte 1 that of the macroblock above
  // (the top edge's p side), byte 2 that of the left one; bit 6 of each
  // byte the field bit, bit 7 intra; kTopEdgeOff and kLeftEdgeOff.
  uint32_t flags;
  // Coefficient bits (6.4.3 block order) of the macroblock, the one above
  // and the left one.
  uint32_t coded[3];
  bool qIntra;        // intra, or of an SP or SI slice
  bool transform8x8;  // no luma edges 1 and 3
  int32_t x, y;       // macroblock column and row in the source's structure
};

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

// Lanes (32-bit, one vector each) whose two vectors stay within the limits
// in both components. The saturated differences decide as exact ones would,
// since the limits are small.
[[gnu::always_inline]] inline Vec CloseLanes(Vec q, Vec p, Vec limit) {
  const Vec d = _mm_max_epi16(_mm_subs_epi16(q, p), _mm_subs_epi16(p, q));
  return _mm_cmpeq_epi32(_mm_cmpgt_epi16(d, limit), _mm_setzero_si128());
}

// The reference side of the motion test for four segments at once, lanes
// being the segments: whether q's references count (a picture, or use of the
// list inside one 8x8 block), and the two pairings that apply.
struct LaneReferences {
  Vec valid0, valid1;  // q's list-0 / list-1 vectors take part
  Vec same, cross;     // q0 = p0 and q1 = p1; q0 = p1 and q1 = p0
};

// Lanes (all ones) of the segments whose motion leaves strength 0, from the
// vectors of q and p in both lists.
[[gnu::always_inline]] inline Vec StillLanes(const LaneReferences& r, Vec q0, Vec q1, Vec p0, Vec p1, Vec limit) {
  const Vec close00 = CloseLanes(q0, p0, limit), close11 = CloseLanes(q1, p1, limit);
  const Vec close01 = CloseLanes(q0, p1, limit), close10 = CloseLanes(q1, p0, limit);
  const Vec movedSame = _mm_or_si128(_mm_andnot_si128(close00, r.valid0), _mm_andnot_si128(close11, r.valid1));
  const Vec movedCross = _mm_or_si128(_mm_andnot_si128(close01, r.valid0), _mm_andnot_si128(close10, r.valid1));
  // Strength 0 when a pairing that holds keeps all its vectors close;
  // neither pairing (other pictures) gives 1.
  return _mm_or_si128(_mm_andnot_si128(movedSame, r.same), _mm_andnot_si128(movedCross, r.cross));
}

// The same when no block around uses list 1 (q1 = p1 = no picture): the
// crossed pairing then holds only where q0 and p0 are both no picture, which
// the plain pairing covers, and list 1 adds no vector to compare.
[[gnu::always_inline]] inline Vec StillLanes(const LaneReferences& r, Vec q0, Vec p0, Vec limit) {
  return _mm_andnot_si128(_mm_andnot_si128(CloseLanes(q0, p0, limit), r.valid0), r.same);
}

// Lanes q and p of identities given per lane.
[[gnu::always_inline]] inline LaneReferences PairLanes(Vec q0, Vec q1, Vec p0, Vec p1, Vec crossLanes) {
  const Vec none = _mm_set1_epi32(-1);
  LaneReferences r;
  r.valid0 = _mm_xor_si128(_mm_cmpeq_epi32(q0, none), none);
  r.valid1 = _mm_xor_si128(_mm_cmpeq_epi32(q1, none), none);
  r.same = _mm_and_si128(_mm_cmpeq_epi32(q0, p0), _mm_cmpeq_epi32(q1, p1));
  r.cross = _mm_and_si128(crossLanes, _mm_and_si128(_mm_cmpeq_epi32(q0, p1), _mm_cmpeq_epi32(q1, p0)));
  return r;
}

// Byte lanes 1 where a segment's motion gives strength 1, from four lane
// vectors of still segments (n 0..3, lane l): byte 4n + l.
[[gnu::always_inline]] inline Vec MovedBytes(const Vec still[4]) {
  const Vec packed = _mm_packs_epi16(_mm_packs_epi32(still[0], still[1]), _mm_packs_epi32(still[2], still[3]));
  return _mm_andnot_si128(packed, _mm_set1_epi8(1));
}

// refIdx + 1 and identity of the 8x8 blocks around and in a macroblock, a
// vector per 8x8 row: [list][row + 1], row 0 the row above, lane c + 1 for
// column c (-1..1), lane 3 unused. Blocks of an edge that does not take
// part hold 0 and no picture.
struct BlockReferences {
  Vec use[2][3];
  Vec id[2][3];
};

// The motion test of the pending segments of both directions (bit 4e + k of
// pending[direction]): moved[direction] gets 1 in the lanes whose motion
// gives strength 1 (other lanes are left to the caller's cap). The vectors
// of the macroblock are loaded once, a row of four blocks per vector: a
// horizontal edge compares two rows, a vertical one a row against itself
// moved by one block. kBoth false: no block uses list 1 (P pictures), whose
// vectors then stay unread.
template <bool kBoth>
[[gnu::always_inline]] inline void MotionLanes(const MotionSource& src, const Macroblock& mb, const BlockReferences& b,
                                               const uint32_t pending[2], Vec moved[2]) {
  const int64_t g = src.motionWidth;
  const bool leftOn = (pending[0] & 0xF) != 0;
  const bool topOn = (pending[1] & 0xF) != 0;
  constexpr int32_t kLists = kBoth ? 2 : 1;
  const Vec limit = _mm_set1_epi32((mb.flags & 0x40) != 0 ? 0x00030001 : 0x00030003);
  const int64_t vectorRow = 16 * g * (mb.y + 1) + 4 * (mb.x + 1);
  Vec rows[2][4];
  for (int32_t list = 0; list < kLists; ++list) {
#pragma GCC unroll 16
    for (int32_t j = 0; j < 4; ++j) {
      rows[list][j] = _mm_loadu_si128(reinterpret_cast<const Vec*>(src.vectors[list] + vectorRow + 4 * g * j));
    }
  }
  const Vec zero = _mm_setzero_si128();
  const Vec allLanes = _mm_set1_epi32(-1);

  moved[0] = moved[1] = zero;
  if (pending[0] != 0) {
    // Lane e of row j: edge e, segment j. q is block (e, j), p block
    // (e - 1, j); lanes 1 and 3 lie inside one 8x8 block.
    const Vec oddLanes = _mm_setr_epi32(0, -1, 0, -1);
    const Vec evenLanes = _mm_setr_epi32(-1, 0, -1, 0);
    Vec still[4];
#pragma GCC unroll 16
    for (int32_t r = 0; r < 2; ++r) {
      const Vec a0 = b.id[0][r + 1];
      const Vec a1 = kBoth ? b.id[1][r + 1] : allLanes;
      LaneReferences refs = PairLanes(_mm_shuffle_epi32(a0, 0xA5), _mm_shuffle_epi32(a1, 0xA5),
                                      _mm_shuffle_epi32(a0, 0x94), _mm_shuffle_epi32(a1, 0x94), evenLanes);
      // Inside an 8x8 block: the lists q uses, whatever their pictures.
      const Vec uses0 = _mm_cmpgt_epi32(_mm_shuffle_epi32(b.use[0][r + 1], 0x94), zero);
      refs.valid0 = _mm_blendv_epi8(refs.valid0, uses0, oddLanes);
      if (kBoth) {
        const Vec uses1 = _mm_cmpgt_epi32(_mm_shuffle_epi32(b.use[1][r + 1], 0x94), zero);
        refs.valid1 = _mm_blendv_epi8(refs.valid1, uses1, oddLanes);
      }
#pragma GCC unroll 16
      for (int32_t j = 2 * r; j < 2 * r + 2; ++j) {
        const int64_t at = vectorRow - 4 + 4 * g * j;
        const Vec left0 = leftOn ? _mm_loadu_si128(reinterpret_cast<const Vec*>(src.vectors[0] + at)) : zero;
        const Vec q0 = rows[0][j];
        const Vec p0 = _mm_alignr_epi8(q0, left0, 12);
        if (kBoth) {
          const Vec left1 = leftOn ? _mm_loadu_si128(reinterpret_cast<const Vec*>(src.vectors[1] + at)) : zero;
          const Vec q1 = rows[1][j];
          const Vec p1 = _mm_alignr_epi8(q1, left1, 12);
          still[j] = StillLanes(refs, q0, q1, p0, p1, limit);
        } else {
          still[j] = StillLanes(refs, q0, p0, limit);
        }
      }
    }
    // Bytes 4j + e to the direction's 4e + j.
    const Vec transpose = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    moved[0] = _mm_shuffle_epi8(MovedBytes(still), transpose);
  }
  if (pending[1] != 0) {
    // Lane k of edge e: segment k. q is block (k, e), p block (k, e - 1).
    Vec top[2] = {zero, zero};
    if (topOn) {
      for (int32_t list = 0; list < kLists; ++list) {
        top[list] = _mm_loadu_si128(reinterpret_cast<const Vec*>(src.vectors[list] + vectorRow - 4 * g));
      }
    }
    Vec still[4];
#pragma GCC unroll 16
    for (int32_t e = 0; e < 4; ++e) {
      const int32_t qr = (e >> 1) + 1;  // q's 8x8 row + 1
      LaneReferences refs;
      if ((e & 1) != 0) {
        refs.valid0 = _mm_cmpgt_epi32(_mm_shuffle_epi32(b.use[0][qr], 0xA5), zero);
        refs.valid1 = kBoth ? _mm_cmpgt_epi32(_mm_shuffle_epi32(b.use[1][qr], 0xA5), zero) : zero;
        refs.same = allLanes;
        refs.cross = zero;
      } else {
        const int32_t pr = qr - 1;
        refs = PairLanes(_mm_shuffle_epi32(b.id[0][qr], 0xA5), kBoth ? _mm_shuffle_epi32(b.id[1][qr], 0xA5) : allLanes,
                         _mm_shuffle_epi32(b.id[0][pr], 0xA5), kBoth ? _mm_shuffle_epi32(b.id[1][pr], 0xA5) : allLanes,
                         allLanes);
      }
      const Vec q0 = rows[0][e];
      const Vec p0 = e == 0 ? top[0] : rows[0][e - 1];
      if (kBoth) {
        const Vec q1 = rows[1][e];
        const Vec p1 = e == 0 ? top[1] : rows[1][e - 1];
        still[e] = StillLanes(refs, q0, q1, p0, p1, limit);
      } else {
        still[e] = StillLanes(refs, q0, p0, limit);
      }
    }
    moved[1] = MovedBytes(still);
  }
}

// Four 16-bit words into the low half of a vector.
[[gnu::always_inline]] inline Vec LoadWords4(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const Vec*>(p));
}

[[gnu::always_inline]] inline void MotionStrengths(const MotionSource& src, const Macroblock& mb,
                                                   const uint32_t pending[2], Vec moved[2]) {
  const int64_t g = src.motionWidth;
  const bool leftOn = (pending[0] & 0xF) != 0;
  const bool topOn = (pending[1] & 0xF) != 0;
  const int64_t wordRow = 4 * g * (mb.y + 1) + 2 * (mb.x + 1);
  // refIdx + 1 of the 8x8 blocks, per list and row: the words of columns
  // -1..2 widened to 32-bit lanes and shifted. The corner reads as 0, so
  // does the left column when the left edge takes no part, and the row
  // above, not even loaded, when the top edge takes none.
  const Vec ownLanes = leftOn ? _mm_setr_epi32(-1, -1, -1, 0) : _mm_setr_epi32(0, -1, -1, 0);
  const Vec topLanes = _mm_setr_epi32(0, -1, -1, 0);
  BlockReferences b;
#pragma GCC unroll 16
  for (int32_t list = 0; list < 2; ++list) {
    const int16_t* w = src.words[list] + wordRow;
    auto row = [](const int16_t* at, Vec lanes) {
      return _mm_and_si128(_mm_srai_epi32(_mm_cvtepi16_epi32(LoadWords4(at)), 6), lanes);
    };
    b.use[list][0] = topOn ? row(w - 2 * g - 1, topLanes) : _mm_setzero_si128();
    b.use[list][1] = row(w - 1, ownLanes);
    b.use[list][2] = row(w + 2 * g - 1, ownLanes);
  }
  const Vec zero = _mm_setzero_si128();
  const Vec anyList1 = _mm_or_si128(
      _mm_or_si128(_mm_cmpgt_epi32(b.use[1][0], zero), _mm_cmpgt_epi32(b.use[1][1], zero)),
      _mm_cmpgt_epi32(b.use[1][2], zero));
  const bool list1 = _mm_movemask_epi8(anyList1) != 0;
  if (src.byteLookup) {
    // Each lane's value, 16 for anything outside 0..15 (whose shuffle
    // index then picks entry 0, no picture), in all four bytes of its lane:
    // the lane gets its picture's number four times, no picture -1.
    const Vec sixteen = _mm_set1_epi32(16);
    const Vec spread = _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
#pragma GCC unroll 16
    for (int32_t list = 0; list < 2; ++list) {
      if (list == 1 && !list1) break;
#pragma GCC unroll 16
      for (int32_t r = 0; r < 3; ++r) {
        const Vec index = _mm_shuffle_epi8(_mm_min_epu32(b.use[list][r], sixteen), spread);
        b.id[list][r] = _mm_shuffle_epi8(src.lookup[list], index);
      }
    }
  } else {
    for (int32_t list = 0; list < 1 + int32_t(list1); ++list) {
      const int32_t* identities = src.identities[list] + kRefOffset;
#pragma GCC unroll 16
      for (int32_t r = 0; r < 3; ++r) {
        const Vec u = b.use[list][r];
        b.id[list][r] = _mm_setr_epi32(identities[_mm_cvtsi128_si32(u)], identities[_mm_extract_epi32(u, 1)],
                                       identities[_mm_extract_epi32(u, 2)], 0);
      }
    }
  }
  if (list1) {
    MotionLanes<true>(src, mb, b, pending, moved);
  } else {
    MotionLanes<false>(src, mb, b, pending, moved);
  }
}

// The strengths of all 32 segments of a macroblock (skipLevel 1 or more
// leaves the motion test out: those segments get 0).
[[gnu::always_inline]] inline Strengths Derive(const MotionSource& src, const Macroblock& mb, int32_t skipLevel) {
  const CodedSpread& spread = kCodedSpread;
  const Vec zero = _mm_setzero_si128();
  // Coded blocks: strength 2 where the q or the p block has coefficients.
  const Vec coded = _mm_cvtsi64_si128(int64_t(mb.coded[0] | mb.coded[1] << 16 | uint64_t(mb.coded[2]) << 32));
  // Floor and cap per lane, from one word: byte 0 (1) the floor of the
  // vertical (horizontal) macroblock edge, 2 that of the internal edges,
  // 3 (4) the cap of the vertical (horizontal) macroblock edge, 0 when it
  // is off, 5 that of edges 1 and 3, 0 with the 8x8 transform, 6 0xFF.
  // The floors: an intra macroblock edge 4 (3 when horizontal with a field
  // macroblock on either side), internal edges of an intra macroblock 3, a
  // macroblock edge between a frame and a field macroblock 1.
  const uint32_t own = mb.flags & 0xFF;
  uint64_t word = uint64_t(mb.qIntra ? 3 : 0) << 16 | uint64_t(mb.transform8x8 ? 0 : 0xFF) << 40 | uint64_t(0xFF) << 48;
#pragma GCC unroll 16
  for (int32_t d = 0; d < 2; ++d) {
    const uint32_t neighbour = (mb.flags >> (d == 0 ? 16 : 8)) & 0xFF;
    uint64_t floor = ((own ^ neighbour) & 0x40) != 0 ? 1 : 0;
    if (mb.qIntra || (neighbour & 0x80) != 0) floor = d == 1 && ((own | neighbour) & 0x40) != 0 ? 3 : 4;
    const bool off = (mb.flags & (d == 0 ? kLeftEdgeOff : kTopEdgeOff)) != 0;
    word |= floor << (8 * d) | uint64_t(off ? 0 : 0xFF) << (24 + 8 * d);
  }
  const Vec rules = _mm_cvtsi64_si128(int64_t(word));
  Strengths s;
  Vec cap[2];
  uint32_t pending[2];
#pragma GCC unroll 16
  for (int32_t d = 0; d < 2; ++d) {
    const Vec q = _mm_and_si128(_mm_shuffle_epi8(coded, LoadConstant(spread.lanes[d][0])), LoadConstant(spread.lanes[d][1]));
    const Vec p = _mm_and_si128(_mm_shuffle_epi8(coded, LoadConstant(spread.lanes[d][2])), LoadConstant(spread.lanes[d][3]));
    const Vec two = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(q, p), zero), _mm_set1_epi8(2));
    const Vec floor = _mm_shuffle_epi8(rules, _mm_setr_epi8(char(d), char(d), char(d), char(d), 2, 2, 2, 2, 2, 2, 2, 2,
                                                            2, 2, 2, 2));
    cap[d] = _mm_shuffle_epi8(rules, _mm_setr_epi8(char(3 + d), char(3 + d), char(3 + d), char(3 + d), 5, 5, 5, 5, 6, 6,
                                                   6, 6, 5, 5, 5, 5));
    s.bS[d] = _mm_min_epu8(_mm_max_epu8(two, floor), cap[d]);
    pending[d] = skipLevel < 1 ? uint32_t(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(s.bS[d], zero), cap[d]))) : 0;
  }
  if ((pending[0] | pending[1]) != 0) {
    Vec moved[2];
    MotionStrengths(src, mb, pending, moved);
#pragma GCC unroll 16
    for (int32_t d = 0; d < 2; ++d) s.bS[d] = _mm_max_epu8(s.bS[d], _mm_and_si128(moved[d], cap[d]));
  }
  return s;
}

// Adds the segments of one macroblock to the counts by strength.
[[gnu::always_inline]] inline void Count(const Strengths& s, int32_t counts[5]) {
  int32_t assigned = 0;
#pragma GCC unroll 16
  for (int32_t bS = 1; bS <= 4; ++bS) {
    const Vec v = _mm_set1_epi8(char(bS));
    const uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(s.bS[0], v))) |
                          uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(s.bS[1], v))) << 16;
    const int32_t n = __builtin_popcount(bits);
    counts[bS] += n;
    assigned += n;
  }
  counts[0] += 32 - assigned;
}

}  // namespace H2DEBLOCK::KERNEL_NS::strengths
