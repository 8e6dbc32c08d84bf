// Prediction operations of the P and B parse kernels: per list, the luma
// tiles and chroma blocks of each prediction block that uses the list, as
// the interpolation kernels read them,
// described by the single-pass kernels' own fetch descriptions, so that
// both paths fetch every sample alike.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <cstdint>

#include "h264/kernels/front/front_kernels.h"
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
uint32_t OpsLumaBits(int32_t px, int32_t py, int32_t rows) {
  const int32_t p = 8 * (py >> 3) + 4 * (px >> 3) + 2 * ((py >> 2) & 1);
  uint32_t bits = 1u << (31 - p);
  if (rows == 8) bits |= 1u << (29 - p);
  return bits;
}

// List-0 bits of opMap for the chroma of a block starting at luma row py:
// the Cb and Cr halves of its quadrant row, or all four for 16 rows.
uint32_t OpsChromaBits(int32_t py, int32_t height) {
  return (height > 8 ? 0xAA00u : 0x8800u) >> (2 * (py >> 3));
}

}  // namespace

int32_t BuildPOperations(const SingleSlice& s, const SinglePartition* parts, int32_t count, D2IduroriPredOp* ops,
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

int32_t BuildOperations(const SingleSlice& s, const SingleBiPartition* parts, int32_t count, D2IduroriPredOp* ops,
                        uint32_t* opMap, int32_t* lumaEnds, int32_t* chromaEnds) {
  int32_t luma = 0, chroma = 0;
  uint32_t map = 0;
  for (int32_t list = 0; list < 2; ++list) {
    bool listUsed = false;
    for (int32_t p = 0; p < count; ++p) listUsed = listUsed || parts[p].refIdx[list] >= 0;
    const int32_t firstLuma = luma;
    // The partitions of a macroblock mostly share their reference: it is
    // looked up once per index.
    int32_t lastRefIdx = -1;
    bool lastUsable = false;
    SingleReference reference;
    for (int32_t p = 0; p < count && listUsed; ++p) {
      const SingleBiPartition& part = parts[p];
      const int32_t px = 4 * part.x, py = 4 * part.y, width = 4 * part.w, height = 4 * part.h;
      const int32_t mvx = part.mv[list][0], mvy = part.mv[list][1];
      // All of a block's halves first: one that cannot be described leaves
      // the block without this list's prediction, as the single-pass fetch
      // does.
      const int32_t refIdx = part.refIdx[list];
      if (refIdx >= 0 && refIdx != lastRefIdx) {
        lastUsable = H2SINGLE::KERNEL_NS::InterReference(s, list, refIdx, &reference);
        lastRefIdx = refIdx;
      }
      bool usable = refIdx >= 0 && lastUsable;
      // Written before they are read: only the tiles described are copied.
      D2IduroriPredOp tiles[4];
      int32_t tileCount = 0;
      uint32_t tileBits = 0;
      for (int32_t band = 0; band < height && usable; band += 8) {
        const int32_t rows = height - band < 8 ? height - band : 8;
        for (int32_t column = 0; column < width && usable; column += 8) {
          usable = H2SINGLE::KERNEL_NS::InterLumaTile(s, reference, px + column, py + band, width - column, rows,
                                                      mvx, mvy, &tiles[tileCount++]);
          tileBits |= OpsLumaBits(px + column, py + band, rows);
        }
      }
      D2IduroriPredOp block;
      if (usable) {
        usable = H2SINGLE::KERNEL_NS::InterChromaBlock(s, reference, px, py, width, height, mvx, mvy, &block);
      }
      if (usable) {
        for (int32_t t = 0; t < tileCount; ++t) {
          ops[luma].lumaSource = tiles[t].lumaSource;
          ops[luma].lumaFetch = tiles[t].lumaFetch;
          ++luma;
        }
        map |= tileBits >> list;
      } else {
        // No planes: a place holder of the block's size, so that the chroma
        // stream's merges stay in place and the list's chroma run covers
        // the whole macroblock; no list bit, so nothing reads it.
        block.cbSource = block.crSource = nullptr;
        block.chromaFetch = int32_t(OpsSizeCode(width) << 6 | OpsSizeCode(height) << 8);
      }
      ops[chroma].cbSource = block.cbSource;
      ops[chroma].crSource = block.crSource;
      ops[chroma].chromaFetch = block.chromaFetch;
      ++chroma;
      if (part.refIdx[list] >= 0) map |= OpsChromaBits(py, height) >> list;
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

}  // namespace H2FRONT::KERNEL_NS
