#pragma once
// The per-picture block the parse kernels reach through their unit's
// directModeVars pointer: the dequantisation factors, the direct-mode inputs
// per structure (0 frame or field picture, 1 top-field and 2 bottom-field
// macroblocks of an MBAFF frame), the first slice's reference entries and
// the picture's dimensions. The host fills it before any task of the
// picture runs; the kernels only read it.
//
// Plain data only: no inline code, nothing that differs between builds.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"

struct H2PlaneBlock;

// One reference picture as the kernels reach it.
struct D2IduroriRefEntry {
  H2PlaneBlock* planes;
  int32_t structure;  // 1 top field, 2 bottom field, 3 frame
  int32_t marking;    // 3: long-term
};

// One reference list of the picture block.
struct D2IduroriRefList {
  D2IduroriRefEntry* entries;
  int32_t count;
  int32_t capacity;
};

struct D2IduroriPictureBlock {
  // 5,760 bytes, 64-byte aligned: levelScale4x4 int16[2][6][3][16] (intra
  // then inter; qP % 6; Y, Cb, Cr; coefficients column by column), then
  // levelScale8x8 int16[2][6][3][64] (row by row, as the 8x8 coefficients).
  int16_t* dequantTables;
  D2IduroriDirectModeVars directModeVars[3];
  D2IduroriRefList refLists[2];
  int32_t refListInfo[2];
  int32_t sliceCounter;  // index of the last slice counted; -1 when none
  int32_t widthInMbs;
  int32_t heightInMbs;  // halved for a field picture
  int32_t heightInMapUnits;
};
