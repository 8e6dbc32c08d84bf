// Prediction operations of the P and B parse kernels: per list, the luma
// tiles and chroma blocks of each prediction block that uses the list, as
// the interpolation kernels read them,
// described by the single-pass kernels' own fetch descriptions, so that
// both paths fetch every sample alike.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/front/front_skip_moved.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2FRONT::KERNEL_NS {
namespace {

using H2SINGLE::SingleBiPartition;
using H2SINGLE::SinglePartition;
using H2SINGLE::SingleReference;
using H2SINGLE::SingleSlice;

// log2 of a size in 4x4 blocks: 4, 8, 16 samples give 0, 1, 2.
uint32_t OpsSizeCode(int32_t samples) { return samples >= 16 ? 2u : (samples >= 8 ? 1u : 0u); }

// List-0 bits of opMap for a luma tile whose top-left sample is (px, py) of
// the macroblock: its upper 8x4 block, and the lower one of its quadrant
// when the tile is 8 rows high.
constexpr uint32_t OpsLumaBits(int32_t px, int32_t py, int32_t rows) {
  const int32_t p = 8 * (py >> 3) + 4 * (px >> 3) + 2 * ((py >> 2) & 1);
  uint32_t bits = 1u << (31 - p);
  if (rows == 8) bits |= 1u << (29 - p);
  return bits;
}

// The list-0 luma bits of the left quadrant column for a set of 8x4 rows
// (bit r: rows 4r to 4r + 3 of the macroblock); the right column's are
// these moved down by 4.
constexpr uint32_t OpsRowBits(uint32_t rows) {
  uint32_t bits = 0;
  for (int32_t r = 0; r < 4; ++r) {
    if (((rows >> r) & 1) != 0) bits |= OpsLumaBits(0, 4 * r, 4);
  }
  return bits;
}

constexpr uint32_t kOpsRowBits[16] = {
    OpsRowBits(0), OpsRowBits(1), OpsRowBits(2),  OpsRowBits(3),  OpsRowBits(4),  OpsRowBits(5),
    OpsRowBits(6), OpsRowBits(7), OpsRowBits(8),  OpsRowBits(9),  OpsRowBits(10), OpsRowBits(11),
    OpsRowBits(12), OpsRowBits(13), OpsRowBits(14), OpsRowBits(15)};

// The list-0 luma bits of every tile of a block at (x, y) of w x h 4x4
// blocks: the 8x4 rows it covers in each quadrant column it reaches.
uint32_t OpsShapeBits(int32_t x, int32_t y, int32_t w, int32_t h) {
  const uint32_t bits = kOpsRowBits[(((1u << h) - 1) << y) & 15];
  const uint32_t left = x < 2 ? bits : 0;
  const uint32_t right = x + w > 2 ? bits >> 4 : 0;
  return left | right;
}

// List-0 bits of opMap for the chroma of a block starting at luma row py:
// the Cb and Cr halves of its quadrant row, or all four for 16 rows.
uint32_t OpsChromaBits(int32_t py, int32_t height) {
  return (height > 8 ? 0xAA00u : 0x8800u) >> (2 * (py >> 3));
}

// The picture's luma size in samples (the slice's picture: a field's
// height for a field).
struct OpsPlaneSize {
  int32_t width;
  int32_t height;
};

OpsPlaneSize OpsLumaSize(const SingleSlice& s) {
  return {16 * s.widthInMbs, s.widthInMbs > 0 ? 16 * (s.picSizeInMbs / s.widthInMbs) : 0};
}

// Rows code of a fetch: the log2 of rows over the shortest block (4 luma,
// 2 chroma rows).
int32_t OpsRowsCode(int32_t rows, int32_t shortest) {
  int32_t code = 0;
  while ((shortest << code) < rows) ++code;
  return code;
}

// Fetch word fields of a block whose rows and columns used all lie inside
// the picture: its rowLimit (luma, chroma).
constexpr int32_t kOpsInteriorLumaRows = 39;
constexpr int32_t kOpsInteriorChromaRows = 19;

// The luma tiles (columns of 8, bands of at most 8 rows) of a block of
// width x height samples at (px, py) of the macroblock, moved by (mvx,
// mvy) quarter samples, when every row and column that its filter reads
// lies inside the picture: each tile then has the interior description the
// tile-by-tile fetch gives it, and one test of the block's extent stands for
// the tests of its tiles. False (nothing written) when the block reaches an
// edge.
bool OpsInteriorLumaTiles(const SingleSlice& s, const OpsPlaneSize& size, const SingleReference& reference,
                          int32_t px, int32_t py, int32_t width, int32_t height, int32_t mvx, int32_t mvy,
                          D2IduroriPredOp* tiles) {
  const int32_t xFrac = mvx & 3, yFrac = mvy & 3;
  const int32_t x0 = 16 * s.mbX + px + (mvx >> 2);
  const int32_t y0 = 16 * s.mbY + py + (mvy >> 2);
  const int32_t xs = xFrac != 0 ? x0 - 2 : x0;
  // The last tile's last column used, and the rows used over all bands.
  const int32_t lastColumn = xs + 8 * ((width - 1) / 8) + (xFrac != 0 ? 12 : 7);
  const int32_t first = y0 - (yFrac != 0 ? 2 : 0);
  const int32_t last = y0 + height - 1 + (yFrac != 0 ? 3 : 0);
  if (xs < 0 || lastColumn > size.width - 1 || first < 0 || last > size.height - 1) return false;
  const int32_t fractions = xFrac | yFrac << 3 | kOpsInteriorLumaRows << 16;
  int32_t t = 0;
  for (int32_t band = 0; band < height; band += 8) {
    const int32_t rows = height - band < 8 ? height - band : 8;
    const int32_t word = fractions | OpsRowsCode(rows, 4) << 8;
    const uint8_t* row = reference.planes[0] + int64_t(y0 + band) * s.lumaPitch + xs;
    for (int32_t column = 0; column < width; column += 8, ++t) {
      tiles[t].lumaSource = row + column;
      tiles[t].lumaFetch = word | (width - column >= 8 ? 1 << 6 : 0);
    }
  }
  return true;
}

// The chroma block of the same block in both chroma planes, when it needs
// no clamping; false (nothing written) when it does.
bool OpsInteriorChromaBlock(const SingleSlice& s, const OpsPlaneSize& luma, const SingleReference& reference,
                            int32_t px, int32_t py, int32_t width, int32_t height, int32_t mvx, int32_t mvy,
                            D2IduroriPredOp* op) {
  const int32_t mvCy = mvy + reference.chromaOffset;
  const int32_t xFrac = mvx & 7, yFrac = mvCy & 7;
  const int32_t x0 = 8 * s.mbX + px / 2 + (mvx >> 3);
  const int32_t y0 = 8 * s.mbY + py / 2 + (mvCy >> 3);
  const int32_t rows = height / 2;
  const int32_t lastColumn = x0 + (xFrac != 0 ? 8 : 7);
  const int32_t last = y0 + rows - 1 + (yFrac != 0 ? 1 : 0);
  if (x0 < 0 || lastColumn > luma.width / 2 - 1 || y0 < 0 || last > luma.height / 2 - 1) return false;
  const int64_t offset = int64_t(y0) * s.chromaPitch + x0;
  op->cbSource = reference.planes[1] + offset;
  op->crSource = reference.planes[2] + offset;
  op->chromaFetch = xFrac | yFrac << 3 | OpsRowsCode(rows, 2) << 8 | kOpsInteriorChromaRows << 16 |
                    (width == 16 ? 2 : width == 8 ? 1 : 0) << 6;
  return true;
}

// The halves of a block that reaches an edge in luma or chroma: the tiles
// that the interior test of the whole block describes, else tile by tile
// with the single pass's clamped descriptions, and the chroma block alike.
// Returns the luma tiles written, or -1 when one half cannot be described
// (the block then has no prediction from the list). Out of line: edges are
// rare, and the common path keeps its registers.
[[gnu::noinline]] int32_t OpsEdgeBlock(const SingleSlice& s, const OpsPlaneSize& size,
                                       const SingleReference& reference, int32_t px, int32_t py, int32_t width,
                                       int32_t height, int32_t mvx, int32_t mvy, D2IduroriPredOp* tiles,
                                       D2IduroriPredOp* block) {
  int32_t tileCount = 0;
  if (OpsInteriorLumaTiles(s, size, reference, px, py, width, height, mvx, mvy, tiles)) {
    tileCount = ((width + 7) / 8) * ((height + 7) / 8);
  } else {
    for (int32_t band = 0; band < height; band += 8) {
      const int32_t rows = height - band < 8 ? height - band : 8;
      for (int32_t column = 0; column < width; column += 8) {
        if (!H2SINGLE::KERNEL_NS::InterLumaTile(s, reference, px + column, py + band, width - column, rows, mvx, mvy,
                                                &tiles[tileCount++])) {
          return -1;
        }
      }
    }
  }
  if (!OpsInteriorChromaBlock(s, size, reference, px, py, width, height, mvx, mvy, block) &&
      !H2SINGLE::KERNEL_NS::InterChromaBlock(s, reference, px, py, width, height, mvx, mvy, block)) {
    return -1;
  }
  return tileCount;
}

// Where the macroblock lies unmoved and how large the planes are, in the
// lanes that a block's placement takes (luma x, luma y, chroma x, chroma
// y): found once per macroblock, for all its blocks and both lists.
struct OpsFrame {
  __m128i origin;
  __m128i planes;
};

OpsFrame OpsFrameOf(const SingleSlice& s, const OpsPlaneSize& size) {
  return OpsFrame{_mm_setr_epi32(16 * s.mbX, 16 * s.mbY, 8 * s.mbX, 8 * s.mbY),
                  _mm_setr_epi32(size.width, size.height, size.width / 2, size.height / 2)};
}

// Where a block's halves read their reference samples, in those lanes: the
// block lies at offset from the macroblock's origin and reads extent
// samples of each plane from there without a fraction (luma tiles are 8 or
// 16 columns, chroma blocks 8 columns and the right quadrants of a
// macroblock described together 4 more), moved by (mvx, mvy) and mvCy,
// the vertical chroma vector. start: the first sample of each half unmoved
// by the filters; first: the first sample that the filters read; outside:
// not 0 when any sample that they read, of either half, lies outside the
// planes (the taps reach 2 before and 3 after a block in luma, 1 after it
// in chroma, for a fraction only); whole: bit n set when lane n has no
// fraction. One sign mask over the eight distances to the planes' sides
// stands for the comparisons: as scalars GCC spilled the placement's
// fields and took some 170 instructions a 16x16 block.
struct OpsLanes {
  __m128i start;
  __m128i first;
  int32_t outside;
  int32_t whole;
  // The samples left between the last ones read and the planes' far
  // sides, per lane.
  __m128i room;
};

[[gnu::always_inline]] inline OpsLanes OpsPlaceLanes(const OpsFrame& frame, __m128i offset, __m128i extent,
                                                     int32_t mvx, int32_t mvy, int32_t mvCy) {
  const __m128i mv = _mm_setr_epi32(mvx, mvy, mvx, mvCy);
  const __m128i wholeLanes = _mm_cmpeq_epi32(_mm_and_si128(mv, _mm_setr_epi32(3, 3, 7, 7)), _mm_setzero_si128());
  const __m128i start = _mm_add_epi32(_mm_add_epi32(frame.origin, offset),
                                      _mm_blend_epi16(_mm_srai_epi32(mv, 2), _mm_srai_epi32(mv, 3), 0xF0));
  const __m128i first = _mm_sub_epi32(start, _mm_andnot_si128(wholeLanes, _mm_setr_epi32(2, 2, 0, 0)));
  const __m128i room = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(frame.planes, extent), start),
                                     _mm_andnot_si128(wholeLanes, _mm_setr_epi32(3, 3, 1, 1)));
  return OpsLanes{start, first, _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(first, room))),
                  _mm_movemask_ps(_mm_castsi128_ps(wholeLanes)), room};
}

// Where a placement's luma tiles start in the plane (the block's first
// row, the first column that the filters read: a fetch reads the rows above
// itself) and its chroma block's first sample, as offsets into the planes.
[[gnu::always_inline]] inline int64_t OpsLumaOffset(const OpsLanes& at, int64_t lumaPitch) {
  return int64_t(_mm_extract_epi32(at.start, 1)) * lumaPitch + _mm_cvtsi128_si32(at.first);
}

[[gnu::always_inline]] inline int64_t OpsChromaOffset(const OpsLanes& at, int64_t chromaPitch) {
  return int64_t(_mm_extract_epi32(at.start, 3)) * chromaPitch + _mm_extract_epi32(at.start, 2);
}

// kOpMapWholeLuma and kOpMapWholeChroma by a placement's lanes without a
// fraction.
constexpr uint32_t OpsWholeBits(uint32_t lanes) {
  return ((lanes & 3) == 3 ? kOpMapWholeLuma : 0u) | ((lanes & 12) == 12 ? kOpMapWholeChroma : 0u);
}

constexpr uint32_t kOpsWholeBits[16] = {
    OpsWholeBits(0), OpsWholeBits(1), OpsWholeBits(2),  OpsWholeBits(3),  OpsWholeBits(4),  OpsWholeBits(5),
    OpsWholeBits(6), OpsWholeBits(7), OpsWholeBits(8),  OpsWholeBits(9),  OpsWholeBits(10), OpsWholeBits(11),
    OpsWholeBits(12), OpsWholeBits(13), OpsWholeBits(14), OpsWholeBits(15)};

// Both halves of a block (width x height samples at (px, py) of the
// macroblock, vector (mvx, mvy)): its luma tiles from tiles on, its chroma
// block at block. Where every sample that the filters read lies inside the
// picture, all tiles of the block share one fetch word (the interior
// description, the width bit and the rows of a band alike) and lie 8
// columns and 8 rows apart in the plane; else the edge path. Returns the
// tiles written, or -1 without a prediction from the list. whole (when
// given, for a 16x16 block) gets list 0's kOpMapWholeLuma and
// kOpMapWholeChroma bits for halves of whole samples inside the picture,
// placed (when given) the block's placement.
[[gnu::always_inline]] inline int32_t OpsBlock(const SingleSlice& s, const OpsPlaneSize& size, const OpsFrame& frame,
                                               const SingleReference& reference, int32_t px, int32_t py,
                                               int32_t width, int32_t height, int32_t mvx, int32_t mvy,
                                               D2IduroriPredOp* tiles, D2IduroriPredOp* block,
                                               uint32_t* whole = nullptr, OpsLanes* placed = nullptr) {
  const int32_t mvCy = mvy + reference.chromaOffset;
  const OpsLanes at = OpsPlaceLanes(frame, _mm_setr_epi32(px, py, px / 2, py / 2),
                                    _mm_setr_epi32(width > 8 ? 16 : 8, height, 8, height / 2), mvx, mvy, mvCy);
  if (placed != nullptr) *placed = at;
  if (whole != nullptr) *whole = at.outside != 0 ? 0u : kOpsWholeBits[at.whole];
  if (at.outside != 0) return OpsEdgeBlock(s, size, reference, px, py, width, height, mvx, mvy, tiles, block);
  const int32_t word =
      (mvx & 3) | (mvy & 3) << 3 | (width >= 8 ? 1 << 6 : 0) | (height >= 8 ? 1 << 8 : 0) | kOpsInteriorLumaRows << 16;
  const uint8_t* row = reference.planes[0] + OpsLumaOffset(at, s.lumaPitch);
  tiles[0].lumaSource = row;
  tiles[0].lumaFetch = word;
  const int64_t offset = OpsChromaOffset(at, s.chromaPitch);
  block->cbSource = reference.planes[1] + offset;
  block->crSource = reference.planes[2] + offset;
  block->chromaFetch = (mvx & 7) | (mvCy & 7) << 3 | int32_t(OpsSizeCode(height)) << 8 | kOpsInteriorChromaRows << 16 |
                       int32_t(OpsSizeCode(width)) << 6;
  // A 16x16 block of whole samples is read where it lies, from its first
  // tile (kOpMapWholeLuma): no fetch reads the other three, and the list
  // takes one operation instead of four.
  if (whole != nullptr && (*whole & kOpMapWholeLuma) != 0) return 1;
  int32_t tileCount = 1;
  if (width == 16) {
    tiles[1].lumaSource = row + 8;
    tiles[1].lumaFetch = word;
    tileCount = 2;
  }
  if (height == 16) {
    const uint8_t* band = row + int64_t(8) * s.lumaPitch;
    tiles[tileCount].lumaSource = band;
    tiles[tileCount].lumaFetch = word;
    if (width == 16) {
      tiles[3].lumaSource = band + 8;
      tiles[3].lumaFetch = word;
    }
    tileCount *= 2;
  }
  return tileCount;
}

// The four 8x8 quadrants of a macroblock that all move alike in one list
// (a direct macroblock mostly): their tiles, one each, from tiles on and
// their chroma blocks from blocks on, in quadrant order, when every sample
// that the four read lies inside the picture. The test covers the four
// quadrants' extents together (the chroma blocks read 8 columns each, so
// the right pair's reach 4 columns past the left pair's); each quadrant
// then has the interior description that OpsBlock gives it. False (nothing
// described) when the quadrants reach an edge.
[[gnu::always_inline]] inline bool OpsQuadrants(const SingleSlice& s, const OpsFrame& frame,
                                                const SingleReference& reference, int32_t mvx, int32_t mvy,
                                                D2IduroriPredOp* tiles, D2IduroriPredOp* blocks, uint32_t* whole) {
  const int32_t mvCy = mvy + reference.chromaOffset;
  const OpsLanes at = OpsPlaceLanes(frame, _mm_setzero_si128(), _mm_setr_epi32(16, 16, 12, 8), mvx, mvy, mvCy);
  if (at.outside != 0) return false;
  // Whole samples: the tiles of one 16x16 block, four chroma blocks of 4 x 4
  // lying together.
  *whole = kOpsWholeBits[at.whole];
  const int32_t word = (mvx & 3) | (mvy & 3) << 3 | 1 << 6 | 1 << 8 | kOpsInteriorLumaRows << 16;
  const int64_t band = int64_t(8) * s.lumaPitch;
  const uint8_t* row = reference.planes[0] + OpsLumaOffset(at, s.lumaPitch);
  const int64_t chromaBand = int64_t(4) * s.chromaPitch;
  const int64_t offset = OpsChromaOffset(at, s.chromaPitch);
  const int32_t chromaWord = (mvx & 7) | (mvCy & 7) << 3 | 1 << 6 | 1 << 8 | kOpsInteriorChromaRows << 16;
  for (int32_t q = 0; q < 4; ++q) {
    tiles[q].lumaSource = row + 8 * (q & 1) + (q >> 1) * band;
    tiles[q].lumaFetch = word;
    const int64_t place = offset + 4 * (q & 1) + (q >> 1) * chromaBand;
    blocks[q].cbSource = reference.planes[1] + place;
    blocks[q].crSource = reference.planes[2] + place;
    blocks[q].chromaFetch = chromaWord;
  }
  return true;
}

// Whether parts are the four 8x8 quadrants in quadrant order.
bool OpsAreQuadrants(const SingleBiPartition* parts, int32_t count) {
  if (count != 4) return false;
  for (int32_t q = 0; q < 4; ++q) {
    const SingleBiPartition& part = parts[q];
    if (part.w != 2 || part.h != 2 || part.x != 2 * (q & 1) || part.y != (q & 2)) return false;
  }
  return true;
}

// Whether the four quadrants take the same reference and vector in list.
bool OpsQuadrantsAlike(const SingleBiPartition* parts, int32_t list) {
  for (int32_t q = 1; q < 4; ++q) {
    if (parts[q].refIdx[list] != parts[0].refIdx[list] || parts[q].mv[list][0] != parts[0].mv[list][0] ||
        parts[q].mv[list][1] != parts[0].mv[list][1]) {
      return false;
    }
  }
  return true;
}

// opMap's list-0 bits of four quadrants that all use the list: every luma
// 8x4 block and every chroma half.
constexpr uint32_t kOpsQuadrantBits = 0xAAAAAA00u;

// The picture's luma size for the fetches, as the single pass's fetches
// keep its height for the slice (a field macroblock of a pair has its own,
// and the pair walk forgets the kept one when it begins and ends).
OpsPlaneSize OpsSliceSize(SingleSlice& s) {
  if (s.interLumaHeight <= 0) s.interLumaHeight = OpsLumaSize(s).height;
  return OpsPlaneSize{16 * s.widthInMbs, s.interLumaHeight};
}

// Entry refIdx of list: known already (the slice keeps 32 a list) without
// a call; null when the slice has none.
const SingleReference* OpsReference(SingleSlice& s, int32_t list, int32_t refIdx, SingleReference* spare) {
  return refIdx < 32 && ((s.referencesKnown[list] >> refIdx) & 1) != 0
             ? &s.references[list][refIdx]
             : H2SINGLE::KERNEL_NS::InterSliceReference(s, list, refIdx, spare);
}

// The chroma place holder of a w x h block (in samples) without a
// prediction from its list: no planes, the block's size.
void OpsPlaceHolder(D2IduroriPredOp* block, int32_t width, int32_t height) {
  block->cbSource = block->crSource = nullptr;
  block->chromaFetch = int32_t(OpsSizeCode(width) << 6 | OpsSizeCode(height) << 8);
}

}  // namespace

int32_t BuildSkipOperations(SingleSlice& s, int32_t mvx, int32_t mvy, D2IduroriPredOp* ops, uint32_t* opMap,
                            int32_t* lumaEnds, int32_t* chromaEnds) {
  const OpsPlaneSize size = OpsSliceSize(s);
  SingleReference spare;
  const SingleReference* reference = OpsReference(s, 0, 0, &spare);
  uint32_t whole = 0;
  int32_t luma = reference != nullptr
                     ? OpsBlock(s, size, OpsFrameOf(s, size), *reference, 0, 0, 16, 16, mvx, mvy, ops, ops, &whole)
                     : -1;
  uint32_t map = OpsChromaBits(0, 16);
  if (luma >= 0) {
    map |= OpsShapeBits(0, 0, 4, 4) | whole;
  } else {
    luma = 0;
    OpsPlaceHolder(ops, 16, 16);
  }
  lumaEnds[0] = lumaEnds[1] = luma;
  chromaEnds[0] = chromaEnds[1] = 1;
  *opMap = map;
  return luma > 1 ? luma : 1;
}

namespace {

// The stores below write these layouts as whole vectors.
static_assert(sizeof(D2IduroriPredOp) == 32 && offsetof(D2IduroriPredOp, crSource) == 16);
static_assert(sizeof(D2IduroriPredOnlyMB) == 64 && sizeof(D2IduroriMBInfo) == 32 &&
              offsetof(D2IduroriPredOnlyMB, predOps) == 32 && offsetof(D2IduroriMBInfo, mvyMost) == 12 &&
              offsetof(D2IduroriMBInfo, refIdx) == 16);

// The record of a skipped P macroblock whose operations BuildSkipOperations
// gave (luma tiles, one chroma block, opMap map), in four 16-byte stores
// instead of a clear and the fields over it; its head also into *kept when
// given.
[[gnu::always_inline]] inline int32_t OpsStoreSkipRecord(const FrontSkipState& state, uint32_t map, int32_t luma,
                                                         uint32_t word, D2IduroriPredOnlyMB* record,
                                                         D2IduroriPredOp* ops, D2IduroriMBInfo* kept) {
  const int16_t mvy = int16_t(word);
  const bool vectors = (state.notes & kSkipNotesVectors) != 0;
  const bool refIdx = (state.notes & kSkipNotesRefIdx) != 0;
  const uint32_t most = vectors ? uint32_t(uint16_t(mvy)) | uint32_t(uint16_t(mvy > 0 ? mvy : 0)) << 16 : 0u;
  const __m128i head =
      _mm_setr_epi32(int32_t(state.flags), int32_t(map | (refIdx ? kOpMapRefIdx : 0u)), 0, int32_t(most));
  // Reference 0 in list 0, none in list 1.
  const __m128i indices = refIdx ? _mm_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1) : _mm_setzero_si128();
  const __m128i ends = _mm_set_epi64x(int64_t(reinterpret_cast<uintptr_t>(ops + 1)),
                                      int64_t(reinterpret_cast<uintptr_t>(ops + luma)));
  __m128i* out = reinterpret_cast<__m128i*>(record);
  _mm_storeu_si128(out, head);
  _mm_storeu_si128(out + 1, indices);
  _mm_storeu_si128(out + 2, ends);
  _mm_storeu_si128(out + 3, ends);
  if (kept != nullptr) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(kept), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(kept) + 1, indices);
  }
  return luma > 1 ? luma : 1;
}

// WriteSkipPRecord without a left neighbour to follow. Most skipped
// macroblocks of a slice find reference 0 and the picture's height known,
// and lie inside the picture: their block is placed here and kept for the
// next one. Else the general description, and nothing kept.
[[gnu::noinline]] int32_t OpsSkipRecordPlaced(SingleSlice& s, uint32_t word, FrontSkipState* state,
                                              D2IduroriPredOnlyMB* record, D2IduroriPredOp* ops) {
  const int32_t mvx = int16_t(word >> 16), mvy = int16_t(word);
  if (s.interLumaHeight > 0 && (s.referencesKnown[0] & 1u) != 0) {
    const SingleReference& reference = s.references[0][0];
    const int32_t mvCy = mvy + reference.chromaOffset;
    const OpsPlaneSize size{16 * s.widthInMbs, s.interLumaHeight};
    const OpsLanes at =
        OpsPlaceLanes(OpsFrameOf(s, size), _mm_setzero_si128(), _mm_setr_epi32(16, 16, 8, 8), mvx, mvy, mvCy);
    if (at.outside == 0) {
      // OpsBlock's interior description of a 16x16 block.
      const uint32_t whole = kOpsWholeBits[at.whole];
      const int32_t lumaWord = (mvx & 3) | (mvy & 3) << 3 | 1 << 6 | 1 << 8 | kOpsInteriorLumaRows << 16;
      const uint8_t* row = reference.planes[0] + OpsLumaOffset(at, s.lumaPitch);
      const int64_t offset = OpsChromaOffset(at, s.chromaPitch);
      ops[0].lumaSource = row;
      ops[0].lumaFetch = lumaWord;
      ops[0].cbSource = reference.planes[1] + offset;
      ops[0].crSource = reference.planes[2] + offset;
      ops[0].chromaFetch = (mvx & 7) | (mvCy & 7) << 3 | 2 << 8 | kOpsInteriorChromaRows << 16 | 2 << 6;
      const uint32_t map = OpsChromaBits(0, 16) | OpsShapeBits(0, 0, 4, 4) | whole;
      // A 16x16 block of whole samples takes one operation (OpsBlock).
      const int32_t luma = (whole & kOpMapWholeLuma) != 0 ? 1 : 4;
      state->first = ops[0];
      state->word = word;
      state->luma = luma;
      state->lumaRoom = _mm_cvtsi128_si32(at.room);
      state->chromaRoom = _mm_extract_epi32(at.room, 2);
      if (luma != 1) FrontSkipTiles(row, lumaWord, s.lumaPitch, ops);
      return OpsStoreSkipRecord(*state, map, luma, word, record, ops, &state->info);
    }
  }
  uint32_t map = 0;
  int32_t lumaEnds[2], chromaEnds[2];
  BuildSkipOperations(s, mvx, mvy, ops, &map, lumaEnds, chromaEnds);
  state->luma = 0;
  return OpsStoreSkipRecord(*state, map, lumaEnds[0], word, record, ops, nullptr);
}

}  // namespace

int32_t WriteSkipPRecord(SingleSlice& s, uint32_t word, bool leftSkipped, FrontSkipState* state,
                         D2IduroriPredOnlyMB* record, D2IduroriPredOp* ops) {
  // A skipped neighbour of the same vector (a still area mostly): its
  // operations moved right by a macroblock, when its reads left room for
  // this one's (front_skip_moved.h).
  if (!leftSkipped || !FrontSkipMoves(*state, word)) return OpsSkipRecordPlaced(s, word, state, record, ops);
  return FrontMoveSkipRecord(s.lumaPitch, state, record, ops);
}

int32_t BuildPOperations(SingleSlice& s, const SinglePartition* parts, int32_t count, D2IduroriPredOp* ops,
                         uint32_t* opMap, int32_t* lumaCount, int32_t* chromaCount) {
  SingleBiPartition both[16];
  if (count > 16) count = 16;
  for (int32_t p = 0; p < count; ++p) {
    both[p] = SingleBiPartition{parts[p].x, parts[p].y, parts[p].w, parts[p].h, {parts[p].refIdx, -1},
                                {{parts[p].mvx, parts[p].mvy}, {0, 0}}};
  }
  int32_t lumaEnds[2], chromaEnds[2];
  const int32_t used = BuildOperations(s, both, count, ops, opMap, lumaEnds, chromaEnds);
  *lumaCount = lumaEnds[1];
  *chromaCount = chromaEnds[1];
  return used;
}

namespace {

// Whether a 16x16 block takes the references and vectors that state kept.
bool OpsSameMotion(const FrontWholeState& state, const SingleBiPartition& part) {
  return std::memcmp(state.refIdx, part.refIdx, sizeof(state.refIdx)) == 0 &&
         std::memcmp(state.mv, part.mv, sizeof(state.mv)) == 0;
}

// The operations of the block that state keeps, moved right by a
// macroblock: 16 luma and 8 chroma samples on, the fetch words, opMap and
// cursors alike.
int32_t OpsMoveWholeBlock(SingleSlice& s, FrontWholeState* state, D2IduroriPredOp* ops, uint32_t* opMap,
                          int32_t* lumaEnds, int32_t* chromaEnds) {
  int32_t luma = 0, chroma = 0;
#pragma GCC unroll 2
  for (int32_t list = 0; list < 2; ++list) {
    FrontWholeState::List& kept = state->lists[list];
    if (kept.tiles != 0) {
      D2IduroriPredOp& first = kept.first;
      first.lumaSource += 16;
      first.cbSource += 8;
      first.crSource += 8;
      D2IduroriPredOp* tiles = ops + luma;
      tiles[0].lumaSource = first.lumaSource;
      tiles[0].lumaFetch = first.lumaFetch;
      if (kept.tiles != 1) FrontSkipTiles(first.lumaSource, first.lumaFetch, s.lumaPitch, tiles);
      D2IduroriPredOp* block = ops + chroma;
      block->cbSource = first.cbSource;
      block->crSource = first.crSource;
      block->chromaFetch = first.chromaFetch;
      luma += kept.tiles;
      ++chroma;
    }
    lumaEnds[list] = luma;
    chromaEnds[list] = chroma;
  }
  state->mbX = s.mbX;
  state->lumaRoom -= 16;
  state->chromaRoom -= 8;
  *opMap = state->opMap;
  return luma > chroma ? luma : chroma;
}

// BuildOperations for one 16x16 block (most skipped and direct macroblocks
// of B slices): the same operations and opMap as the loop over the blocks
// gives, with the block's size known, so that the placement of each list's
// halves is a few constant offsets. With state: the block right of the one
// it keeps, of the same motion and with room on the right, takes that
// one's operations moved on (the interior test of the left one holds for
// the top, the bottom and the left side); else the block is placed, and
// kept when every list it uses lies inside the picture.
[[gnu::noinline]] int32_t OpsWholeBlock(SingleSlice& s, const SingleBiPartition& part, D2IduroriPredOp* ops,
                                        uint32_t* opMap, int32_t* lumaEnds, int32_t* chromaEnds,
                                        FrontWholeState* state) {
  if (state != nullptr && state->mbX == s.mbX - 1 && state->mbY == s.mbY && state->lumaRoom >= 16 &&
      state->chromaRoom >= 8 && OpsSameMotion(*state, part)) {
    return OpsMoveWholeBlock(s, state, ops, opMap, lumaEnds, chromaEnds);
  }
  const OpsPlaneSize size = OpsSliceSize(s);
  const OpsFrame frame = OpsFrameOf(s, size);
  int32_t luma = 0, chroma = 0;
  uint32_t map = 0;
  // Kept when every list used lies inside: its luma and chroma room.
  bool keeps = state != nullptr;
  int32_t lumaRoom = INT32_MAX, chromaRoom = INT32_MAX;
  // Unrolled: each list's shifts and end slots are constants.
#pragma GCC unroll 2
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t refIdx = part.refIdx[list];
    int32_t tileCount = 0;
    if (refIdx >= 0) {
      SingleReference spare;
      const SingleReference* reference = OpsReference(s, list, refIdx, &spare);
      D2IduroriPredOp* block = ops + chroma;
      uint32_t whole = 0;
      OpsLanes placed{};
      tileCount = reference != nullptr ? OpsBlock(s, size, frame, *reference, 0, 0, 16, 16, part.mv[list][0],
                                                  part.mv[list][1], ops + luma, block, &whole, &placed)
                                       : -1;
      if (tileCount >= 0) {
        if (keeps && placed.outside == 0) {
          FrontWholeState::List& kept = state->lists[list];
          kept.first = D2IduroriPredOp{ops[luma].lumaSource, block->cbSource, block->crSource, ops[luma].lumaFetch,
                                       block->chromaFetch};
          kept.tiles = tileCount;
          lumaRoom = std::min(lumaRoom, _mm_cvtsi128_si32(placed.room));
          chromaRoom = std::min(chromaRoom, _mm_extract_epi32(placed.room, 2));
        } else {
          keeps = false;
        }
        luma += tileCount;
        map |= (OpsShapeBits(0, 0, 4, 4) | whole) >> list;
      } else {
        keeps = false;
        OpsPlaceHolder(block, 16, 16);
      }
      ++chroma;
      map |= OpsChromaBits(0, 16) >> list;
    }
    if (keeps) state->lists[list].tiles = refIdx >= 0 ? tileCount : 0;
    lumaEnds[list] = luma;
    chromaEnds[list] = chroma;
  }
  *opMap = map;
  if (state != nullptr) {
    // Nothing kept: no macroblock is right of INT32_MIN.
    state->mbX = keeps ? s.mbX : INT32_MIN;
    if (keeps) {
      state->mbY = s.mbY;
      std::memcpy(state->refIdx, part.refIdx, sizeof(state->refIdx));
      std::memcpy(state->mv, part.mv, sizeof(state->mv));
      state->opMap = map;
      state->lumaRoom = lumaRoom;
      state->chromaRoom = chromaRoom;
    }
  }
  return luma > chroma ? luma : chroma;
}

// BuildOperations for any other set of blocks. Out of line, so that the
// entry's test for one 16x16 block saves no registers before it jumps.
[[gnu::noinline]] int32_t OpsBlocks(SingleSlice& s, const SingleBiPartition* parts, int32_t count,
                                    D2IduroriPredOp* ops, uint32_t* opMap, int32_t* lumaEnds, int32_t* chromaEnds) {
  int32_t luma = 0, chroma = 0;
  uint32_t map = 0;
  const OpsPlaneSize size = OpsSliceSize(s);
  const OpsFrame frame = OpsFrameOf(s, size);
  uint32_t lists = 0;
  for (int32_t p = 0; p < count; ++p) lists |= (parts[p].refIdx[0] >= 0 ? 1u : 0u) | (parts[p].refIdx[1] >= 0 ? 2u : 0u);
  const bool quadrants = OpsAreQuadrants(parts, count);
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t firstLuma = luma;
    // The partitions of a macroblock mostly share their reference: it is
    // looked up once per index, and the slice keeps what it looked up.
    int32_t lastRefIdx = -1;
    const SingleReference* reference = nullptr;
    SingleReference spare;
    const auto lookUp = [&](int32_t refIdx) {
      reference = OpsReference(s, list, refIdx, &spare);
      lastRefIdx = reference != nullptr ? refIdx : -1;
    };
    // Four quadrants that move alike: one test and one description for
    // all, each quadrant's halves at their offsets.
    if (quadrants && parts[0].refIdx[list] >= 0 && OpsQuadrantsAlike(parts, list)) {
      lookUp(parts[0].refIdx[list]);
      uint32_t whole = 0;
      if (reference != nullptr && OpsQuadrants(s, frame, *reference, parts[0].mv[list][0], parts[0].mv[list][1],
                                               ops + luma, ops + chroma, &whole)) {
        luma += 4;
        chroma += 4;
        map |= (kOpsQuadrantBits | whole) >> list;
        lumaEnds[list] = luma;
        chromaEnds[list] = chroma;
        continue;
      }
    }
    for (int32_t p = 0; p < count && ((lists >> list) & 1) != 0; ++p) {
      const SingleBiPartition& part = parts[p];
      const int32_t px = 4 * part.x, py = 4 * part.y, width = 4 * part.w, height = 4 * part.h;
      const int32_t mvx = part.mv[list][0], mvy = part.mv[list][1];
      const int32_t refIdx = part.refIdx[list];
      if (refIdx >= 0 && refIdx != lastRefIdx) lookUp(refIdx);
      // All of a block's halves first, in their places: one that cannot be
      // described leaves the block without this list's prediction, as the
      // single-pass fetch does, and the cursors do not move over them.
      D2IduroriPredOp* block = ops + chroma;
      const int32_t tileCount = refIdx >= 0 && reference != nullptr
                                    ? OpsBlock(s, size, frame, *reference, px, py, width, height, mvx, mvy, ops + luma, block)
                                    : -1;
      const bool usable = tileCount >= 0;
      if (usable) {
        luma += tileCount;
        map |= OpsShapeBits(part.x, part.y, part.w, part.h) >> list;
      } else {
        // No planes: a place holder of the block's size, so that the chroma
        // stream's merges stay in place and the list's chroma run covers
        // the whole macroblock; no list bit, so nothing reads it.
        OpsPlaceHolder(block, width, height);
      }
      ++chroma;
      if (refIdx >= 0) map |= OpsChromaBits(py, height) >> list;
    }
    // Two 8x16 blocks give their tiles as top-left, bottom-left, top-right,
    // bottom-right: the middle two change places, so that the tiles stand
    // in the quadrant order in which the reconstruction combines them.
    if (count == 2 && luma - firstLuma == 4 && parts[0].w == 2 && parts[0].h == 4) {
      D2IduroriPredOp* tile = ops + firstLuma;
      const uint8_t* source = tile[1].lumaSource;
      const int32_t fetch = tile[1].lumaFetch;
      tile[1].lumaSource = tile[2].lumaSource;
      tile[1].lumaFetch = tile[2].lumaFetch;
      tile[2].lumaSource = source;
      tile[2].lumaFetch = fetch;
    }
    lumaEnds[list] = luma;
    chromaEnds[list] = chroma;
  }
  *opMap = map;
  return luma > chroma ? luma : chroma;
}

}  // namespace

int32_t BuildOperations(SingleSlice& s, const SingleBiPartition* parts, int32_t count, D2IduroriPredOp* ops,
                        uint32_t* opMap, int32_t* lumaEnds, int32_t* chromaEnds) {
  return BuildOperationsBeside(s, parts, count, ops, opMap, lumaEnds, chromaEnds, nullptr);
}

int32_t BuildOperationsBeside(SingleSlice& s, const SingleBiPartition* parts, int32_t count, D2IduroriPredOp* ops,
                              uint32_t* opMap, int32_t* lumaEnds, int32_t* chromaEnds, FrontWholeState* state) {
  if (count == 1 && parts[0].x == 0 && parts[0].y == 0 && parts[0].w == 4 && parts[0].h == 4) {
    return OpsWholeBlock(s, parts[0], ops, opMap, lumaEnds, chromaEnds, state);
  }
  return OpsBlocks(s, parts, count, ops, opMap, lumaEnds, chromaEnds);
}

}  // namespace H2FRONT::KERNEL_NS
