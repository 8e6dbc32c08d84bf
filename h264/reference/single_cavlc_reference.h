#pragma once
// Plain forms of the CAVLC residual parse (ITU-T H.264 clauses 7.3.5.3 and
// 9.2), for holding the kernels' table-driven parse against: codes are
// matched bit by bit against the code tables of h264/tables/cavlc_tables.h, levels
// and runs follow the clauses' own steps, and coefficients are placed with
// the plain scans. Used by the tests and the kernel checker.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"

// Reads bits MSB first; bits at or past sizeBytes read as zero.
class H2PlainBits {
 public:
  H2PlainBits(const uint8_t* data, int64_t sizeBytes, int64_t pos = 0)
      : mData(data), mSizeBytes(sizeBytes), mPos(pos) {}
  uint32_t Bit();
  uint32_t Bits(int32_t n);
  int64_t Position() const { return mPos; }

 private:
  const uint8_t* mData;
  int64_t mSizeBytes;
  int64_t mPos;
};

// residual_block_cavlc with nC (-1: 4:2:0 chroma DC) and maxNumCoeff 4, 15
// or 16: coeffLevel[i] of the block's coefficient i in scan order (i below
// maxNumCoeff; the rest untouched). TotalCoeff, or -1 on a syntax error:
// no code, TotalCoeff above maxNumCoeff, level_prefix of 16-19 outside the
// High profiles or of 20 and more, total_zeros above maxNumCoeff -
// TotalCoeff, run_before above zerosLeft.
int32_t H2ReferenceCavlcBlock(H2PlainBits& bits, int32_t nC, int32_t maxNumCoeff, bool highFamily,
                              int16_t coeffLevel[16]);

// What residual() of one 4:2:0 macroblock needs besides the bits:
// total_coeff of the neighbouring blocks outside the macroblock (left: the
// column left of it, top to bottom; above: the row above it, left to
// right), -1 where that neighbour is not available.
struct H2ReferenceResidualInput {
  int32_t cbp = 0;  // luma bits 0-3, chroma bits 4-5
  bool intra16x16 = false;
  bool transform8x8 = false;
  bool fieldScan = false;
  bool highFamily = false;
  int32_t leftLuma[4] = {-1, -1, -1, -1};
  int32_t aboveLuma[4] = {-1, -1, -1, -1};
  int32_t leftChroma[2][2] = {{-1, -1}, {-1, -1}};   // [Cb, Cr][row]
  int32_t aboveChroma[2][2] = {{-1, -1}, {-1, -1}};  // [Cb, Cr][column]
};

struct H2ReferenceResidualOutput {
  // Levels in the kernels' layout (h264/reference/residual_layout.h).
  D2IduroriResiduals residuals;
  int32_t lumaTotals[16];      // luma4x4BlkIdx order (0 when not coded)
  int32_t chromaTotals[2][4];  // AC blocks of Cb, Cr
  uint32_t codedMask;          // bit n: luma block n coded (8x8: all four)
};

// residual() of one macroblock. False on a syntax error (output partial).
bool H2ReferenceCavlcResidual(H2PlainBits& bits, const H2ReferenceResidualInput& input,
                              H2ReferenceResidualOutput* output);
