#pragma once
// Where a level or a residual sample of a macroblock lies in
// D2IduroriResiduals, the layout the residual parse, the residual stage and
// the reconstruction share (kernels/single/single_recon.h): for the plain
// models, tests and checks, which build and read records entry by entry.
// Host code only; the kernels address the layout themselves.
#include <cstdint>

// Levels. Luma 4x4 block n (luma4x4BlkIdx), column x, row y, in coeffs.
inline int32_t H2LumaLevelEntry(int32_t n, int32_t x, int32_t y) {
  return 32 * (n >> 1) + 2 * (4 * x + y) + (n & 1);
}
// Luma 8x8 block b, column x, row y, in coeffs.
inline int32_t H2Luma8x8LevelEntry(int32_t b, int32_t x, int32_t y) { return 64 * b + 8 * y + x; }
// Chroma AC block k (0-3) of one component, in chromaAc[component].
inline int32_t H2ChromaAcLevelEntry(int32_t k, int32_t x, int32_t y) { return H2LumaLevelEntry(k, x, y); }
// Intra16x16 DC level of block column bx, row by, in lumaDc.
inline int32_t H2LumaDcLevelEntry(int32_t bx, int32_t by) { return 4 * bx + by; }
// Chroma DC level k (0 top-left .. 3 bottom-right) of component c (0 Cb,
// 1 Cr), in chromaDc.
inline int32_t H2ChromaDcLevelEntry(int32_t c, int32_t k) { return 4 * (k >> 1) + 2 * c + (k & 1); }

// Residual samples. Luma sample (x, y) of the macroblock, in coeffs.
inline int32_t H2LumaResidualEntry(int32_t x, int32_t y) {
  return 64 * (2 * (y >> 3) + (x >> 3)) + 8 * (y & 7) + (x & 7);
}
// Chroma sample (x, y) of one component, in chromaAc[component].
inline int32_t H2ChromaResidualEntry(int32_t x, int32_t y) { return 8 * y + x; }
