// Direct prediction of B macroblocks in the single-pass kernels (frames and
// fields without macroblock pairs): the co-located 4x4 blocks in the
// co-located picture's motion arrays, the spatial derivation from the
// neighbours with the co-located "still block" test, and the temporal
// derivation that scales the co-located vectors. The results go into the
// current view's reference tags (with the direct bit) and vectors, where the
// prediction stage, later macroblocks and later pictures read them.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "h264/kernels/single/single_direct_motion.h"
#include "h264/kernels/single/single_skip_vector.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

constexpr int16_t kDirectTagBit = 0x10;
constexpr int32_t kDirectLongTerm = 3;
// A reference tag holds refIdx + 1 in ten bits; the lists hold 32 entries.
constexpr int32_t kDirectMaxRefIdx = 31;

using DirectColocated = SingleDirectColocated;

// Looks up the slice's co-located view into s.directCol (view null when
// there is no co-located picture or its arrays do not have the current
// picture's geometry). Once per slice, so out of line.
[[gnu::noinline]] void DirectLocateView(SingleSlice& s) {
  s.directColPicture = s.picture;
  s.directCol = DirectColocated{nullptr, nullptr, false, false, 0, false};
  const D2IduroriDirectModeVars& vars = s.picture->directModeVars[0];
  const int32_t structure = vars.colStructure;
  if (vars.colocated == nullptr || structure < 1 || structure > 3) return;
  const auto* block = static_cast<const SingleColocatedBlock*>(vars.colocated);
  const SingleColocatedView& view = block->views[structure == 3 ? 0 : structure];
  const bool currentField = (s.sliceMode & kModeFieldPic) != 0;
  const bool colField = structure != 3;
  const int32_t framePitch = currentField ? s.motionPitchMbs / 2 : s.motionPitchMbs;
  if (view.refTags[0] == nullptr || view.refTags[1] == nullptr || view.vectors[0] == nullptr ||
      view.vectors[1] == nullptr || view.motionPitchMbs != (colField ? 2 : 1) * framePitch) {
    return;
  }
  const bool fieldFromFrame = currentField && !colField, frameFromField = !currentField && colField;
  // The last co-located macroblock row that macroblock row m reads is
  // 2 m + 1 (a field over a frame), m / 2 (a frame over a field) or m; the
  // row after it must lie in the arrays. The same bound once per slice, as
  // a limit on m (mb_y is never negative).
  const int64_t rows = view.rowsInMbs;
  const int64_t limit = fieldFromFrame ? (rows - 1) / 2 : frameFromField ? 2 * (rows - 1) : rows - 1;
  const int32_t rowLimit = int32_t(limit < 0 ? 0 : limit > INT32_MAX ? INT32_MAX : limit);
  s.directCol = DirectColocated{&view, &vars, fieldFromFrame, frameFromField, rowLimit,
                                vars.refPicList1Marking != kDirectLongTerm};
}

// The co-located view for the current macroblock; null when there is no
// co-located picture, its arrays do not have the current picture's
// geometry or do not reach the macroblock's rows (then no co-located block
// is read).
[[gnu::always_inline]] inline const DirectColocated* DirectLocate(SingleSlice& s) {
  if (s.picture == nullptr) return nullptr;
  if (s.directColPicture != s.picture) DirectLocateView(s);
  return s.mbY < s.directCol.rowLimit ? &s.directCol : nullptr;
}

// The co-located motion of the macroblock's four 4x4 rows, fetched a row
// at a time: for each 4x4 block (32-bit lane = column) the list its
// co-located block predicts from, refIdxCol and mvCol (x in the upper, y
// in the lower 16 bits). An intra block has refIdxCol -1 and a zero vector;
// a block no slice wrote reads refIdxCol -2.
struct DirectColRows {
  __m128i refIdx[4];
  __m128i mv[4];
  __m128i takesList1[4];  // all ones where the block predicts from list 1
  uint32_t fetched = 0;   // bit r: row r is in place
};

// Row r of out from the co-located row whose two 8x8 tags start at tagAt
// and four vectors at vectorAt (corners: the outer columns, 0 and 3, stand
// for their halves). The two 8x8 tags of a row come in one load per list,
// list 0's four vectors in one load, list 1's only where a block takes
// them (its list 0 names no reference and its list 1 does): a P picture's
// list 1 names none, and its list-1 lines are neither read nor asked for
// ahead (list1Ahead: the co-located picture predicts from list 1 at all; a
// hint only).
[[gnu::always_inline]] inline void DirectColocatedRowAt(const SingleColocatedView& view, int64_t tagAt,
                                                        int64_t vectorAt, bool corners, bool list1Ahead, int32_t r,
                                                        DirectColRows& out) {
  // The co-located picture's motion was written pictures ago and is rarely
  // in cache: ask for the lines of the macroblocks ahead (a hint only, it
  // never faults past the arrays).
  _mm_prefetch(reinterpret_cast<const char*>(view.vectors[0] + vectorAt + 16), _MM_HINT_T0);
  if (list1Ahead) _mm_prefetch(reinterpret_cast<const char*>(view.vectors[1] + vectorAt + 16), _MM_HINT_T0);
  __m128i used[2];
  for (int32_t list = 0; list < 2; ++list) {
    _mm_prefetch(reinterpret_cast<const char*>(view.refTags[list] + tagAt + 32), _MM_HINT_T0);
    int32_t tags;  // the 8x8 tags of the left and right halves
    std::memcpy(&tags, view.refTags[list] + tagAt, sizeof(tags));
    // refIdx + 1: the tag's signed upper ten bits, one lane per column.
    used[list] = _mm_srai_epi32(_mm_shuffle_epi32(_mm_cvtepi16_epi32(_mm_cvtsi32_si128(tags)), 0x50), 6);
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i list1 = _mm_cmpeq_epi32(used[0], zero);
  const __m128i none1 = _mm_cmpeq_epi32(used[1], zero);
  const __m128i intra = _mm_and_si128(list1, none1);
  const auto load = [&](int32_t list) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(view.vectors[list] + vectorAt));
    return corners ? _mm_shuffle_epi32(v, 0xF0) : v;
  };
  __m128i vectors = load(0);
  if (_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(none1, list1))) != 0) {
    vectors = _mm_blendv_epi8(vectors, load(1), list1);
  }
  out.takesList1[r] = list1;
  out.refIdx[r] = _mm_sub_epi32(_mm_blendv_epi8(used[0], used[1], list1), _mm_set1_epi32(1));
  out.mv[r] = _mm_andnot_si128(intra, vectors);
}

// Whether the co-located picture predicts from list 1 at all: its list-1
// vector lines are asked for ahead only then.
[[gnu::always_inline]] inline bool DirectList1Ahead(const DirectColocated& col) {
  return col.vars->colRefMap[1].count > 0;
}

// Fetches row r of the co-located blocks: the 4x4 row the standard's table
// of co-located blocks gives for frame and field pictures (a field reads
// frame macroblock rows 2 mb_y and 2 mb_y + 1 at rows 0 and 2, a frame
// reads field macroblock row mb_y / 2 at rows 2m and 2m + 1), with
// direct_8x8_inference_flag the outer corner of each 8x8 block.
void DirectFetchColocatedRow(const SingleSlice& s, const DirectColocated& col, int32_t r, DirectColRows& out) {
  const bool corners = (s.sliceMode & kModeDirect8x8Inference) != 0;
  out.fetched |= 1u << r;
  if (corners && (r & 1) != 0 && ((out.fetched >> (r - 1)) & 1) != 0) {
    // Both rows of an 8x8 block take its corner blocks.
    out.refIdx[r] = out.refIdx[r - 1];
    out.mv[r] = out.mv[r - 1];
    out.takesList1[r] = out.takesList1[r - 1];
    return;
  }
  const int32_t by = corners ? (r & 2) * 3 / 2 : r;
  int32_t mbRow = s.mbY;
  int32_t row = by;
  if (col.fieldFromFrame) {
    mbRow = 2 * s.mbY + (by >> 1);
    row = (2 * by) & 3;
  } else if (col.frameFromField) {
    mbRow = s.mbY >> 1;
    row = 2 * (s.mbY & 1) + (by >> 1);
  }
  const SingleColocatedView& view = *col.view;
  const int64_t tagPitch = 2 * int64_t(view.motionPitchMbs);
  const int64_t vectorPitch = 4 * int64_t(view.motionPitchMbs);
  const int64_t tagAt = int64_t(mbRow + 1) * 2 * tagPitch + 2 * int64_t(s.mbX + 1) + (row >> 1) * tagPitch;
  const int64_t vectorAt = int64_t(mbRow + 1) * 4 * vectorPitch + 4 * int64_t(s.mbX + 1) + row * vectorPitch;
  DirectColocatedRowAt(view, tagAt, vectorAt, corners, DirectList1Ahead(col), r, out);
}

// Rows 0 and 2 with direct_8x8_inference_flag (the co-located macroblock's
// rows 0 and 3, at their outer corners); a frame over a frame reads both
// from one macroblock's place.
void DirectFetchCornerRows(const SingleSlice& s, const DirectColocated& col, DirectColRows& out) {
  if (col.fieldFromFrame || col.frameFromField) {
    DirectFetchColocatedRow(s, col, 0, out);
    DirectFetchColocatedRow(s, col, 2, out);
    return;
  }
  out.fetched |= 5;
  const SingleColocatedView& view = *col.view;
  const int64_t tagPitch = 2 * int64_t(view.motionPitchMbs);
  const int64_t vectorPitch = 4 * int64_t(view.motionPitchMbs);
  const int64_t tagAt = int64_t(s.mbY + 1) * 2 * tagPitch + 2 * int64_t(s.mbX + 1);
  const int64_t vectorAt = int64_t(s.mbY + 1) * 4 * vectorPitch + 4 * int64_t(s.mbX + 1);
  const bool list1Ahead = DirectList1Ahead(col);
  DirectColocatedRowAt(view, tagAt, vectorAt, true, list1Ahead, 0, out);
  DirectColocatedRowAt(view, tagAt + tagPitch, vectorAt + 3 * vectorPitch, true, list1Ahead, 2, out);
}

int32_t DirectVectorWord(int32_t mvx, int32_t mvy) {
  return int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy));
}

// The tags of the 8x8 blocks in `blocks` (bit per block), both lists, for
// one refIdx pair.
[[gnu::always_inline]] inline void DirectWriteTags(SingleSlice& s, uint32_t blocks, const int32_t refIdx[2]) {
  const int16_t sliceBits = int16_t(s.sliceTagWord & 0xFFFF);
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t used = refIdx[list] >= 0 ? refIdx[list] + 1 : 0;
    const int16_t tag = int16_t(used << 6 | kDirectTagBit | sliceBits);
    for (int32_t block = 0; block < 4; ++block) {
      if (((blocks >> block) & 1) == 0) continue;
      __atomic_store_n(&s.tagsOut[list][int64_t(block >> 1) * s.tagPitch + (block & 1)], tag, __ATOMIC_RELAXED);
    }
  }
}

// The tags of a macroblock whose four 8x8 blocks are direct, both lists,
// for one refIdx pair: a row's two tags in one 32-bit word. The tags of a
// frame or field macroblock start at an even index of an array whose rows
// hold an even count, so every pair is aligned.
[[gnu::always_inline]] inline void DirectWriteWholeTags(SingleSlice& s, const int32_t refIdx[2]) {
  const int64_t tagPitch = s.tagPitch;
  for (int32_t list = 0; list < 2; ++list) {
    const uint32_t used = uint32_t(refIdx[list] >= 0 ? refIdx[list] + 1 : 0);
    const uint32_t pair = (used << 6 | uint32_t(kDirectTagBit)) * 0x10001u | s.sliceTagWord;
    int16_t* tags = s.tagsOut[list];
    __atomic_store_n(reinterpret_cast<uint32_t*>(tags), pair, __ATOMIC_RELAXED);
    __atomic_store_n(reinterpret_cast<uint32_t*>(tags + tagPitch), pair, __ATOMIC_RELAXED);
  }
}

// The sixteen vectors of both lists of a macroblock whose blocks are all
// direct, four to a store, one word per list.
[[gnu::always_inline]] inline void DirectWriteWholeVectors(SingleSlice& s, __m128i list0, __m128i list1) {
  int32_t* out0 = s.vectorsOut[0];
  int32_t* out1 = s.vectorsOut[1];
  const int64_t pitch = s.vectorPitch;
#pragma GCC unroll 4
  for (int32_t r = 0; r < 4; ++r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + r * pitch), list0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + r * pitch), list1);
  }
}

// The direct 8x8 blocks of row r (two bits: left, right half).
uint32_t DirectRowBlocks(const SingleMacroblock& mb, int32_t r) { return (mb.directMask >> (r & 2)) & 3; }

// Writes the four vectors of row r of a list where the row's 8x8 blocks
// are direct: sixteen bytes at once when both are, else only the direct
// half's lanes.
void DirectWriteRow(SingleSlice& s, int32_t list, int32_t r, uint32_t blocks, __m128i vectors) {
  auto* at = reinterpret_cast<__m128i*>(s.vectorsOut[list] + int64_t(r) * s.vectorPitch);
  if (blocks != 3) {
    const __m128i left = _mm_setr_epi32(-1, -1, 0, 0);
    vectors = blocks == 1 ? _mm_blendv_epi8(_mm_loadu_si128(at), vectors, left)
                          : _mm_blendv_epi8(vectors, _mm_loadu_si128(at), left);
  }
  _mm_storeu_si128(at, vectors);
}

// One vector pair for the macroblock's direct blocks, with one refIdx pair
// (m.refIdx filled): the words, and the 16x16 prediction's indices and
// components (the words' halves swapped, each sign-extended).
[[gnu::always_inline]] inline void DirectSetSingle(SingleDirectMotion& m, int32_t word0, int32_t word1) {
  m.single = true;
  m.pair[0] = word0;
  m.pair[1] = word1;
  m.wholeRefIdx[0] = m.refIdx[0][0];
  m.wholeRefIdx[1] = m.refIdx[1][0];
  const __m128i words = _mm_setr_epi32(word0, word1, 0, 0);
  _mm_store_si128(reinterpret_cast<__m128i*>(m.wholeMv), _mm_cvtepi16_epi32(_mm_shufflelo_epi16(words, 0xB1)));
}

// Which direct 8x8 blocks have one vector per list, from the rows as the
// derivation forms them (the prediction tests this instead of reloading
// the rows just stored, a reload that waited on the stores). Rows go in in
// pairs, both lists' four vectors each; only the lanes of direct blocks
// count.
class CDirectUniform {
 public:
  void Row(int32_t r, __m128i list0, __m128i list1) {
    if ((r & 1) == 0) {
      upper_[0] = list0;
      upper_[1] = list1;
      return;
    }
    const __m128i lower[2] = {list0, list1};
    __m128i same = _mm_set1_epi32(-1);
    for (int32_t list = 0; list < 2; ++list) {
      const __m128i up = upper_[list], down = lower[list];
      // Lanes 0 and 2: the left and the right block's four vectors agree.
      same = _mm_and_si128(same, _mm_cmpeq_epi32(up, down));
      same = _mm_and_si128(same, _mm_cmpeq_epi32(up, _mm_shuffle_epi32(up, 0xB1)));
      same = _mm_and_si128(same, _mm_cmpeq_epi32(down, _mm_shuffle_epi32(down, 0xB1)));
    }
    const uint32_t lanes = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(same)));
    mask_ |= ((lanes & 1u) | ((lanes >> 1) & 2u)) << (r & 2);
  }
  uint32_t Mask() const { return mask_; }

 private:
  __m128i upper_[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  uint32_t mask_ = 0;
};

// Both lists' reference index and vector word, list 0 in lane 0 and list 1
// in lane 1 (lanes 2 and 3: index -1, zero word).
struct DirectSpatialPair {
  __m128i refIdx;
  __m128i words;
};

// Neighbour at tagAt / vectorAt (from the current macroblock's first tag
// and vector), list 0 in lane 0 and list 1 in lane 1: refIdx + 1, 0 where
// the neighbour has no index (a negative tag), and the vector word, zero
// where it has no index.
[[gnu::always_inline]] inline void DirectNeighbour(const SingleSlice& s, int64_t tagAt, int64_t vectorAt, __m128i* used,
                                                   __m128i* word) {
  const __m128i tags = _mm_insert_epi32(_mm_cvtsi32_si128(s.tagsOut[0][tagAt]), s.tagsOut[1][tagAt], 1);
  const __m128i vectors = _mm_insert_epi32(_mm_cvtsi32_si128(s.vectorsOut[0][vectorAt]), s.vectorsOut[1][vectorAt], 1);
  const __m128i zero = _mm_setzero_si128();
  *used = _mm_max_epi32(_mm_srai_epi32(tags, 6), zero);
  *word = _mm_andnot_si128(_mm_cmpeq_epi32(*used, zero), vectors);
}

// The lists' least index and vector from the neighbours' (DirectNeighbour;
// one not there has used and word 0).
[[gnu::always_inline]] inline DirectSpatialPair DirectSpatialCombine(const __m128i used[3], const __m128i word[3]) {
  // Unsigned: a neighbour without an index (-1) counts above every index;
  // the least is -1 where none has one.
  const __m128i one = _mm_set1_epi32(1);
  const __m128i least = _mm_min_epu32(_mm_min_epu32(_mm_sub_epi32(used[0], one), _mm_sub_epi32(used[1], one)),
                                      _mm_sub_epi32(used[2], one));
  const __m128i refUsed = _mm_add_epi32(least, one);
  const __m128i matchA = _mm_cmpeq_epi32(used[0], refUsed);
  const __m128i matchB = _mm_cmpeq_epi32(used[1], refUsed);
  const __m128i matchC = _mm_cmpeq_epi32(used[2], refUsed);
  // One neighbour with the index gives its vector, else the median.
  const __m128i single =
      _mm_cmpeq_epi32(_mm_add_epi32(_mm_add_epi32(matchA, matchB), matchC), _mm_set1_epi32(-1));
  const __m128i chosen = _mm_blendv_epi8(_mm_blendv_epi8(word[2], word[1], matchB), word[0], matchA);
  const __m128i median = _mm_max_epi16(_mm_min_epi16(word[0], word[1]),
                                       _mm_min_epi16(_mm_max_epi16(word[0], word[1]), word[2]));
  const __m128i none = _mm_cmpeq_epi32(least, _mm_set1_epi32(-1));
  return {least, _mm_andnot_si128(none, _mm_blendv_epi8(median, chosen, single))};
}

// DirectSpatialLists where A, B or C is not there: D stands for C, and
// with neither B nor C (nor D) there, A stands for both.
[[gnu::noinline]] DirectSpatialPair DirectSpatialListsAtEdge(const SingleSlice& s, uint32_t available) {
  const int64_t tagPitch = s.tagPitch, vectorPitch = s.vectorPitch;
  bool hasA = (available & kNeighbourA) != 0, hasB = (available & kNeighbourB) != 0;
  bool hasC = (available & kNeighbourC) != 0;
  const int64_t tagC = hasC ? -tagPitch + 2 : -tagPitch - 1;
  const int64_t vectorC = hasC ? -vectorPitch + 4 : -vectorPitch - 1;
  hasC = hasC || (available & kNeighbourD) != 0;
  int64_t tagB = -tagPitch, vectorB = -vectorPitch;
  int64_t tagCd = tagC, vectorCd = vectorC;
  if (hasA && !hasB && !hasC) {
    hasB = hasC = true;
    tagB = tagCd = -1;
    vectorB = vectorCd = -1;
  }
  __m128i used[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  __m128i word[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  if (hasA) DirectNeighbour(s, -1, -1, &used[0], &word[0]);
  if (hasB) DirectNeighbour(s, tagB, vectorB, &used[1], &word[1]);
  if (hasC) DirectNeighbour(s, tagCd, vectorCd, &used[2], &word[2]);
  return DirectSpatialCombine(used, word);
}

// Spatial direct's reference index and vector of both lists (with the
// 16x16 vector prediction) from the tags and vectors of neighbours A, B
// and C (D where C is not there): per
// list the least index of the three (-1: none has one) and with it the
// predicted vector word, else a zero word. The lists go side by side in
// lanes 0 and 1 of one vector per neighbour, and the medians of both
// components of both lists come out of one 16-bit min/max sequence.
// With A, B and C all there no neighbour stands for another, and they
// are read straight.
[[gnu::always_inline]] inline DirectSpatialPair DirectSpatialLists(const SingleSlice& s, uint32_t available) {
  constexpr uint32_t kABC = kNeighbourA | kNeighbourB | kNeighbourC;
  if ((available & kABC) != kABC) return DirectSpatialListsAtEdge(s, available);
  __m128i used[3], word[3];
  DirectNeighbour(s, -1, -1, &used[0], &word[0]);
  DirectNeighbour(s, -s.tagPitch, -s.vectorPitch, &used[1], &word[1]);
  DirectNeighbour(s, -s.tagPitch + 2, -s.vectorPitch + 4, &used[2], &word[2]);
  return DirectSpatialCombine(used, word);
}

// Whether every row of both lists (all four blocks direct) holds lane 0
// of the first row in every lane: one vector pair for the macroblock.
bool DirectRowsAlike(const __m128i rows[2][4]) {
  __m128i same = _mm_set1_epi32(-1);
  for (int32_t list = 0; list < 2; ++list) {
    const __m128i first = _mm_shuffle_epi32(rows[list][0], 0);
    for (int32_t r = 0; r < 4; ++r) same = _mm_and_si128(same, _mm_cmpeq_epi32(rows[list][r], first));
  }
  return _mm_movemask_epi8(same) == 0xFFFF;
}

// Whether each 4x4 block of a fetched co-located row is still: refIdxCol 0
// and both vector components in -1..1.
[[gnu::always_inline]] inline __m128i DirectStillLanes(const DirectColRows& rows, int32_t r) {
  const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
  // Each component plus one is at most 2 unsigned.
  const __m128i small = _mm_cmpeq_epi16(_mm_max_epu16(_mm_add_epi16(rows.mv[r], one), two), two);
  return _mm_and_si128(_mm_cmpeq_epi32(small, _mm_set1_epi32(-1)),
                       _mm_cmpeq_epi32(rows.refIdx[r], _mm_setzero_si128()));
}

// The still test of a macroblock whose four 8x8 blocks are direct, with
// direct_8x8_inference_flag: each 8x8 block reads its outer corner, so the
// two rows of a block half are alike and every block has one vector per
// list; only rows 0 and 2 are fetched.
[[gnu::noinline]] uint32_t DirectSpatialStillCorners(SingleSlice& s, const DirectColocated& col,
                                                     const int32_t refIdx[2], const int32_t words[2],
                                                     SingleDirectMotion& m) {
  DirectWriteWholeTags(s, refIdx);
  DirectColRows rows;
  DirectFetchCornerRows(s, col, rows);
  const __m128i still[2] = {DirectStillLanes(rows, 0), DirectStillLanes(rows, 2)};
  __m128i out[2][2];
  __m128i same = _mm_set1_epi32(-1);
  for (int32_t list = 0; list < 2; ++list) {
    const __m128i vectors = _mm_set1_epi32(words[list]);
    for (int32_t half = 0; half < 2; ++half) {
      out[list][half] = refIdx[list] == 0 ? _mm_andnot_si128(still[half], vectors) : vectors;
      same = _mm_and_si128(same, _mm_cmpeq_epi32(out[list][half], _mm_shuffle_epi32(out[list][0], 0)));
    }
    int32_t* at = s.vectorsOut[list];
    const int64_t pitch = s.vectorPitch;
    for (int32_t r = 0; r < 4; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + r * pitch), out[list][r >> 1]);
  }
  if (_mm_movemask_epi8(same) == 0xFFFF) {
    DirectSetSingle(m, _mm_cvtsi128_si32(out[0][0]), _mm_cvtsi128_si32(out[1][0]));
    return 0xF;
  }
  m.single = false;
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t r = 0; r < 4; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(m.vectors[list][r]), out[list][r >> 1]);
  }
  return 0xF;
}

// Spatial direct past its first step: the direct blocks of a macroblock
// with coded ones too, or whose vectors the co-located "still block" test
// may zero (stillTest: some list with index 0 has a vector other than
// zero). refIdx and words are the lists' indices (0 for both when neither
// had one) and vectors; their tags are written here.
[[gnu::noinline]] uint32_t DirectSpatialBlocks(SingleSlice& s, const SingleMacroblock& mb, const DirectColocated& col,
                                               const int32_t refIdx[2], const int32_t words[2], bool stillTest,
                                               SingleDirectMotion& m) {
  const bool whole = (mb.directMask & 0xF) == 0xF;
  if (whole) {
    DirectWriteWholeTags(s, refIdx);
  } else {
    DirectWriteTags(s, mb.directMask & 0xF, refIdx);
  }
  const __m128i vectors[2] = {_mm_set1_epi32(words[0]), _mm_set1_epi32(words[1])};
  if (!stillTest) {
    for (int32_t r = 0; r < 4; ++r) {
      const uint32_t blocks = DirectRowBlocks(mb, r);
      if (blocks == 0) continue;
      for (int32_t list = 0; list < 2; ++list) DirectWriteRow(s, list, r, blocks, vectors[list]);
    }
    DirectSetSingle(m, words[0], words[1]);
    return mb.directMask & 0xF;
  }
  DirectColRows rows;
  CDirectUniform uniform;
  __m128i out[2][4];
  for (int32_t r = 0; r < 4; ++r) {
    const uint32_t blocks = DirectRowBlocks(mb, r);
    if (blocks == 0) continue;
    DirectFetchColocatedRow(s, col, r, rows);
    const __m128i still = DirectStillLanes(rows, r);
    for (int32_t list = 0; list < 2; ++list) {
      out[list][r] = refIdx[list] == 0 ? _mm_andnot_si128(still, vectors[list]) : vectors[list];
      DirectWriteRow(s, list, r, blocks, out[list][r]);
    }
    uniform.Row(r, out[0][r], out[1][r]);
  }
  // Still blocks everywhere (or nowhere) leave one vector pair too.
  m.single = whole && DirectRowsAlike(out);
  if (m.single) {
    DirectSetSingle(m, _mm_cvtsi128_si32(out[0][0]), _mm_cvtsi128_si32(out[1][0]));
    return 0xF;
  }
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t r = 0; r < 4; ++r) {
      if (DirectRowBlocks(mb, r) != 0) _mm_store_si128(reinterpret_cast<__m128i*>(m.vectors[list][r]), out[list][r]);
    }
  }
  return uniform.Mask() & mb.directMask & 0xF;
}

// Spatial direct (clause 8.4.1.2.2): reference indices and vectors from the
// neighbours of the whole macroblock, zeroed per 4x4 block where the
// co-located block is still and refers to index 0. Most direct macroblocks
// of a stream are whole ones whose still test changes nothing: they are
// done here, with one vector pair; the others go on out of line.
template <bool kWhole>
[[gnu::always_inline]] inline uint32_t DirectSpatial(SingleSlice& s, const SingleMacroblock& mb,
                                                     const DirectColocated& col, SingleDirectMotion& m) {
  // Both lists side by side (lanes 0 and 1) to the stores: a list's vector
  // where its index is 0 or more, zero where it is -1.
  const DirectSpatialPair lists = DirectSpatialLists(s, mb.available);
  const __m128i zero = _mm_setzero_si128();
  // Without an index in either list both are 0, with zero vectors.
  const __m128i none = _mm_cmpeq_epi32(lists.refIdx, _mm_set1_epi32(-1));
  const __m128i refIdx = _mm_andnot_si128(_mm_and_si128(none, _mm_shuffle_epi32(none, 0xE1)), lists.refIdx);
  // Each list's index in the four bytes of its 8x8 blocks.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(m.refIdx),
                   _mm_shuffle_epi8(refIdx, _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, -1, -1, -1, -1, -1, -1, -1, -1)));
  // The still test zeroes the vectors of the lists whose index is 0 where
  // the co-located block is still. Where those vectors are zero already it
  // changes nothing, and no co-located block is read.
  const __m128i moving = _mm_andnot_si128(_mm_cmpeq_epi32(lists.words, zero), _mm_cmpeq_epi32(refIdx, zero));
  const bool stillTest = col.stillTested && (_mm_movemask_ps(_mm_castsi128_ps(moving)) & 3) != 0;
  const bool whole = kWhole || (mb.directMask & 0xF) == 0xF;
  if (stillTest || !whole) {
    const int32_t refIdxPair[2] = {_mm_cvtsi128_si32(refIdx), _mm_extract_epi32(refIdx, 1)};
    const int32_t wordPair[2] = {_mm_cvtsi128_si32(lists.words), _mm_extract_epi32(lists.words, 1)};
    if (stillTest && whole && (s.sliceMode & kModeDirect8x8Inference) != 0) {
      return DirectSpatialStillCorners(s, col, refIdxPair, wordPair, m);
    }
    return DirectSpatialBlocks(s, mb, col, refIdxPair, wordPair, stillTest, m);
  }
  // Tags: refIdx + 1 (0 for -1) over the direct bit and the slice's, a
  // row's two in one 32-bit word per list.
  const __m128i tag = _mm_or_si128(_mm_slli_epi32(_mm_add_epi32(refIdx, _mm_set1_epi32(1)), 6),
                                   _mm_set1_epi32(kDirectTagBit));
  const __m128i pairs =
      _mm_or_si128(_mm_or_si128(tag, _mm_slli_epi32(tag, 16)), _mm_set1_epi32(int32_t(s.sliceTagWord)));
  const uint32_t pair[2] = {uint32_t(_mm_cvtsi128_si32(pairs)), uint32_t(_mm_extract_epi32(pairs, 1))};
  const int64_t tagPitch = s.tagPitch;
  for (int32_t list = 0; list < 2; ++list) {
    int16_t* tags = s.tagsOut[list];
    __atomic_store_n(reinterpret_cast<uint32_t*>(tags), pair[list], __ATOMIC_RELAXED);
    __atomic_store_n(reinterpret_cast<uint32_t*>(tags + tagPitch), pair[list], __ATOMIC_RELAXED);
  }
  DirectWriteWholeVectors(s, _mm_shuffle_epi32(lists.words, 0x00), _mm_shuffle_epi32(lists.words, 0x55));
  m.single = true;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(m.pair), lists.words);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(m.wholeRefIdx), refIdx);
  _mm_store_si128(reinterpret_cast<__m128i*>(m.wholeMv), _mm_cvtepi16_epi32(_mm_shufflelo_epi16(lists.words, 0xB1)));
  return 0xF;
}

// Temporal direct (clause 8.4.1.2.3): list 0 refers to the picture the
// co-located block referred to, list 1 to entry 0, and the co-located vector
// is scaled by the picture distances. The scaling is done exactly in 32 bits,
// also for vectors of 2048 quarter samples and more, and the results are
// stored as 16-bit components.
[[gnu::noinline]] uint32_t DirectTemporal(SingleSlice& s, const SingleMacroblock& mb, const DirectColocated& col,
                                        SingleDirectMotion& m) {
  const D2IduroriDirectModeVars& vars = *col.vars;
  m.single = false;
  DirectColRows rows;
  CDirectUniform uniform;
  for (int32_t r = 0; r < 4; ++r) {
    const uint32_t blocks = DirectRowBlocks(mb, r);
    if (blocks == 0) continue;
    DirectFetchColocatedRow(s, col, r, rows);
    alignas(16) int32_t refIdxCol[4], mvCol[4], takesList1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(refIdxCol), rows.refIdx[r]);
    _mm_store_si128(reinterpret_cast<__m128i*>(mvCol), rows.mv[r]);
    _mm_store_si128(reinterpret_cast<__m128i*>(takesList1), rows.takesList1[r]);
    int32_t* out[2] = {m.vectors[0][r], m.vectors[1][r]};
    for (int32_t bx = 0; bx < 4; ++bx) {
      const int32_t mvx = int16_t(uint32_t(mvCol[bx]) >> 16);
      int32_t mvy = int16_t(uint32_t(mvCol[bx]) & 0xFFFF);
      if (col.fieldFromFrame) mvy /= 2;  // toward zero
      if (col.frameFromField) mvy *= 2;
      // An unmapped reference (or an intra or unwritten block) predicts from
      // entry 0 with scale 0: mvL0 = 0, mvL1 = -mvCol.
      int32_t refIdxL0 = 0;
      int32_t scale = 0;
      const int32_t index = refIdxCol[bx];
      if (index >= 0) {
        const CShortArray& map = vars.colRefMap[takesList1[bx] != 0 ? 1 : 0];
        if (map.items != nullptr && index < map.count && map.items[index] >= 0 &&
            map.items[index] <= kDirectMaxRefIdx) {
          refIdxL0 = map.items[index];
          if (vars.distScale.items != nullptr && refIdxL0 < vars.distScale.count) {
            scale = vars.distScale.items[refIdxL0] >> 5;
          }
        }
      }
      // Every 4x4 block of an 8x8 block reads the same co-located 8x8 tag,
      // so the first one's index stands for the block.
      const int32_t block = (r & 2) + (bx >> 1);
      if ((r & 1) == 0 && (bx & 1) == 0 && ((mb.directMask >> block) & 1) != 0) {
        const int32_t refIdx[2] = {refIdxL0, 0};
        DirectWriteTags(s, 1u << block, refIdx);
        m.refIdx[0][block] = int8_t(refIdxL0);
        m.refIdx[1][block] = 0;
      }
      const int32_t mvL0x = (scale * mvx + 128) >> 8;
      const int32_t mvL0y = (scale * mvy + 128) >> 8;
      out[0][bx] = DirectVectorWord(mvL0x, mvL0y);
      out[1][bx] = DirectVectorWord(mvL0x - mvx, mvL0y - mvy);
    }
    const __m128i rowVectors[2] = {_mm_load_si128(reinterpret_cast<const __m128i*>(m.vectors[0][r])),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(m.vectors[1][r]))};
    for (int32_t list = 0; list < 2; ++list) DirectWriteRow(s, list, r, blocks, rowVectors[list]);
    uniform.Row(r, rowVectors[0], rowVectors[1]);
  }
  return uniform.Mask();
}

// No co-located picture: zero-motion bi-prediction from entry 0 of both
// lists, whichever direct mode the slice uses.
[[gnu::noinline]] uint32_t DirectWithoutColocated(SingleSlice& s, const SingleMacroblock& mb, SingleDirectMotion& m) {
  const int32_t refIdx[2] = {0, 0};
  for (int32_t block = 0; block < 4; ++block) m.refIdx[0][block] = m.refIdx[1][block] = 0;
  DirectSetSingle(m, 0, 0);
  if ((mb.directMask & 0xF) == 0xF) {
    DirectWriteWholeTags(s, refIdx);
    DirectWriteWholeVectors(s, _mm_setzero_si128(), _mm_setzero_si128());
    return 0xF;
  }
  DirectWriteTags(s, mb.directMask & 0xF, refIdx);
  for (int32_t r = 0; r < 4; ++r) {
    const uint32_t blocks = DirectRowBlocks(mb, r);
    if (blocks == 0) continue;
    for (int32_t list = 0; list < 2; ++list) DirectWriteRow(s, list, r, blocks, _mm_setzero_si128());
  }
  return mb.directMask & 0xF;
}

// DeriveDirectMotion, expanded where a whole direct macroblock is predicted
// (B_Skip, B_Direct_16x16: most macroblocks of a B slice): called, the
// motion went through the stack and the call's frame cost about what the
// common spatial case does.
// kWhole: the caller's macroblock has all four blocks direct (directMask
// 0xF), which spatial direct then need not test.
template <bool kWhole>
[[gnu::always_inline]] inline uint32_t DirectDerive(SingleSlice& s, const SingleMacroblock& mb, SingleDirectMotion& m) {
  const DirectColocated* col = DirectLocate(s);
  if (col == nullptr) return DirectWithoutColocated(s, mb, m);
  if (s.sliceKind == kKindBTemporal) return DirectTemporal(s, mb, *col, m) & mb.directMask & 0xF;
  return DirectSpatial<kWhole>(s, mb, *col, m);
}

}  // namespace

uint32_t DeriveDirectMotion(SingleSlice& s, const SingleMacroblock& mb, SingleDirectMotion& m) {
  return DirectDerive<false>(s, mb, m);
}

void PredictBDirectMacroblock(SingleSlice& s, const SingleMacroblock& mb) {
  SingleDirectMotion direct;
  const uint32_t uniform = DirectDerive<true>(s, mb, direct);
  if (direct.single) {
    // Straight from the derivation's indices and components: a partition
    // record built and read back here went through the stack and stalled
    // on its loads.
    PredictMacroblockSamples(s, direct.wholeRefIdx, direct.wholeMv);
    return;
  }
  PredictDirectBlocks(s, direct, uniform);
}

uint32_t DeriveDirectMotion(SingleSlice& s, const SingleMacroblock& mb) {
  SingleDirectMotion m;
  return DeriveDirectMotion(s, mb, m);
}

}  // namespace H2SINGLE::KERNEL_NS
