#pragma once
// The loop filter in its plainest form (ITU-T H.264 clause 8.7 as this
// decoder applies it): every edge of every decoded macroblock, one sample
// line at a time, on a picture described by plain pointers. The kernel unit
// is checked against it; it is too slow for decoding.
//
// How this decoder differs from the general standard: edges whose boundary
// strength does not exceed the picture's skip level stay unfiltered (and
// with a skip level of 1 or more the motion test is not run: such edges get
// strength 0); MBAFF frames are filtered in frame geometry, with the
// macroblock's field bit acting only on the strength; the transform size
// plays no part except that a macroblock coded with the 8x8 transform has
// no luma edges 1 and 3 (strength 0). An edge towards a macroblock that no slice of the picture
// decoded is left unfiltered, like an edge of the picture.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"

struct D2IduroriDeblockUnit;

struct H2DeblockPicture {
  int32_t widthInMbs = 0;
  // Macroblock positions to walk, in raster order (the unit's maxMbEnd).
  int32_t macroblockCount = 0;
  // A field picture filters every edge as between field macroblocks.
  bool fieldPicture = false;
  // Segments of strength up to this stay unfiltered; 4 or more: nothing runs.
  int32_t filterSkipLevel = 0;

  // The padded grid: macroblock (x, y) at (y + 1) * gridStride + x + 1.
  const D2IduroriMacroblock* macroblocks = nullptr;
  int32_t gridStride = 0;
  // Per grid entry, 1 for a macroblock coded with the 8x8 transform (null:
  // none was).
  const uint8_t* transformSizes = nullptr;
  // Slices 0 .. sliceCount - 1 of the picture; higher indices are undecoded.
  const D2IduroriSlice* slices = nullptr;
  int32_t sliceCount = 0;

  // Picture identity per reference index of lists 0 and 1.
  const int32_t* refIdentities[2] = {nullptr, nullptr};
  int32_t refIdentityCounts[2] = {0, 0};

  // Motion store of the structure: reference words (one per 8x8 block) and
  // vectors (one per 4x4 block) of lists 0 and 1, with motionWidth the
  // structure's row stride in macroblocks; block (i, j) of macroblock (x, y)
  // at 4g (y + 1) + 2 (x + 1) + 2g j + i (words) and 16g (y + 1) + 4 (x + 1)
  // + 4g j + i (vectors), i and j counted in blocks.
  const int16_t* refWords[2] = {nullptr, nullptr};
  const int32_t* vectors[2] = {nullptr, nullptr};
  int32_t motionWidth = 0;

  // Luma, Cb and Cr planes of the structure and their pitches.
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t pitches[3] = {0, 0, 0};
};

// Filters the picture in place and adds one count per luma edge segment of
// every filtered macroblock to strengthCounts[bS] (bS 0..4).
void H2DeblockReference(const H2DeblockPicture& picture, int32_t strengthCounts[5]);

// The boundary strength of every luma edge segment, whatever the skip
// level (which, from 1 on, leaves the motion test out as the filter does):
// 32 bytes per macroblock position n below macroblockCount at 32n, byte
// 16d + 4e + k for segment k of edge e in direction d (0 vertical edges,
// 1 horizontal), each 0..4; 0xFF in all 32 for a macroblock that is not
// filtered (undecoded, or of a slice that turns the filter off).
void H2DeblockReferenceStrengths(const H2DeblockPicture& picture, uint8_t* strengths);

// The picture a deblock unit describes (its structure's view, grid, slices,
// identities and skip level).
H2DeblockPicture H2DeblockPictureOfUnit(const D2IduroriDeblockUnit& unit);
