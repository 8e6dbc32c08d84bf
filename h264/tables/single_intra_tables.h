#pragma once
// The byte-shuffle tables of the directional intra modes that the
// single-pass kernels read from D2IduroriConstants: every predicted sample
// is (a + 2b + c + 2) >> 2 of three neighbour samples that the tables name.
//
// Intra_4x4 (intra4x4[mode - 3], modes 3-8): three 16-byte index vectors
// A, B, C into the neighbour vector V (V[0..3] = p[-1, 3..0], V[4] =
// p[-1, -1], V[5..12] = p[0..7, -1]); lane 4y + x is the sample at column x,
// row y.
// Intra_8x8 (intra8x8[mode - 3]): four groups of 96 bytes, group g for rows
// 2g and 2g + 1 (lane 8 (row - 2g) + x), each six vectors A low, B low,
// C low, A high, B high, C high into the filtered 32-byte vector F
// (F[3..10] = p'[-1, 7..0], F[11] = p'[-1, -1], F[12..27] = p'[0..15, -1]):
// a tap is F[low] | F[16 + high], the unused half naming a slot that is
// always 0 (low 0, high 14).
// A two-tap average (p + q + 1) >> 1 is written as a = c = p, b = q.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"

// The three neighbours (a, b, c) of the sample at column x, row y of a
// size x size block (4 or 8) in directional mode 3-8, each as a position
// (px, py) of the standard's p[px, py] (one of px, py is -1).
struct H2IntraTap {
  int8_t px;
  int8_t py;
};
void H2IntraModeTaps(int32_t size, int32_t mode, int32_t x, int32_t y, H2IntraTap taps[3]);

// Fills byteIndex, laneMask, intra4x4 and intra8x8 of constants.
void H2FillIntraPredConstants(D2IduroriConstants* constants);
