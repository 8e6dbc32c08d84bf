#pragma once
// Plain forms of the CABAC decoding engine and of the CABAC residual parse
// (ITU-T H.264 clauses 9.3.1.2, 9.3.3.2, 7.3.5.3.3 and 9.3.3.1.1.9), for
// holding the kernels' word-at-a-time engine and nibble caches against:
// the engine reads one bit per renormalisation step, and the
// coded_block_flag conditions come from the neighbouring blocks as the
// clauses name them. Used by the tests and the kernel checker.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"
#include "h264/reference/single_cavlc_reference.h"

// The arithmetic decoder over a bit reader and 1024 context bytes
// (pStateIdx << 1 | valMPS). Starts at the reader's position (byte
// aligned): codIRange 510, nine bits of codIOffset.
class H2PlainCabac {
 public:
  H2PlainCabac(H2PlainBits& bits, uint8_t* contexts);
  uint32_t Decision(int32_t ctxIdx);
  uint32_t Bypass();
  uint32_t Terminate();
  // The first bit not yet read into codIOffset.
  int64_t Position() const { return mBits.Position(); }

 private:
  void Renormalise();

  H2PlainBits& mBits;
  uint8_t* mContexts;
  uint32_t mRange;
  uint32_t mOffset;
};

// The state of a neighbouring block outside the macroblock.
enum H2CabacNeighbour : int32_t {
  kH2CabacNeighbourMissing = -1,  // no macroblock there in this slice
  kH2CabacNeighbourNotCoded = 0,  // coded_block_flag 0, not present, or no such block
  kH2CabacNeighbourCoded = 1,     // coded_block_flag 1, or a coded 8x8 block
  kH2CabacNeighbourPcm = 2,       // an I_PCM macroblock
};

// What residual() of one 4:2:0 CABAC macroblock needs besides the bits.
struct H2ReferenceCabacInput {
  int32_t cbp = 0;  // luma bits 0-3, chroma bits 4-5
  bool intra = false;
  bool intra16x16 = false;
  bool transform8x8 = false;
  bool field = false;  // field contexts and scans
  // Blocks outside: luma 4x4 (or 8x8) blocks of the column on the left
  // (top to bottom) and of the row above (left to right), the Intra 16x16
  // DC blocks, and per chroma component the DC block and the AC blocks.
  int32_t leftLuma[4] = {-1, -1, -1, -1};
  int32_t aboveLuma[4] = {-1, -1, -1, -1};
  int32_t leftLumaDc = -1;
  int32_t aboveLumaDc = -1;
  int32_t leftChromaDc[2] = {-1, -1};
  int32_t aboveChromaDc[2] = {-1, -1};
  int32_t leftChromaAc[2][2] = {{-1, -1}, {-1, -1}};   // [Cb, Cr][row]
  int32_t aboveChromaAc[2][2] = {{-1, -1}, {-1, -1}};  // [Cb, Cr][column]
};

struct H2ReferenceCabacOutput {
  // Levels in the kernels' layout (as H2ReferenceResidualOutput).
  D2IduroriResiduals residuals;
  // coded_block_flag of each block (1 for a coded 8x8 block's four).
  int32_t lumaCoded[16];  // luma4x4BlkIdx order
  int32_t lumaDcCoded;
  int32_t chromaDcCoded[2];
  int32_t chromaAcCoded[2][4];
  uint32_t codedMask;  // bit n: luma block n coded (8x8: all four)
};

// residual() of one macroblock. False when a coeff_abs_level_minus1 suffix
// starts with 16 bins of 1 (output partial).
bool H2ReferenceCabacResidual(H2PlainCabac& cabac, const H2ReferenceCabacInput& input,
                              H2ReferenceCabacOutput* output);
