#pragma once
// The reconstruction half of a single-pass macroblock: the residual stage
// (dequantisation, the DC transforms, the 4x4 and 8x8 inverse transforms,
// in place in the macroblock's D2IduroriResiduals) and intra prediction with
// the residual added (4x4, 8x8, 16x16, chroma). The stage entries
// ReconstructIntra and AddInterResidual are declared with the other stages
// (single_functions.inc); the pieces below are theirs, declared so that the
// kernel checker can hold each build against the plain references.
//
// Both builds are compiled from single_recon.cpp, once per namespace; this
// header holds only declarations and constants.
//
// Coefficient layout of D2IduroriResiduals, shared with the parse and
// reconstruction kernels of the two-pass path.
// Levels, as the residual parse leaves them: luma 4x4 blocks in pairs of
// side-by-side blocks (luma4x4BlkIdx 2k, 2k + 1), pair k at coeffs[32k],
// the coefficient in column x, row y of the pair's block b (0 left, 1
// right) at entry 2 (4x + y) + b; with the 8x8 transform block b at
// coeffs[64b + 8y + x]; chroma AC pairs (blocks 0-1, 2-3) of component c at
// chromaAc[c][32k ...] likewise, with the DC positions left empty; the
// Intra16x16 DC levels at lumaDc[4x + y] (x, y: block column and row); the
// chroma DC levels Cb c0 c1, Cr c0 c1, Cb c2 c3, Cr c2 c3 in chromaDc.
// Residual samples, after ResidualStage: luma as four 8x8 quadrants
// (top-left, top-right, bottom-left, bottom-right), each 8 rows of 8 at
// coeffs[64q]; chroma component c as 8 rows of 8 at chromaAc[c]; lumaDc
// then holds the scaled DC values in luma4x4BlkIdx order and chromaDc those
// of blocks 0-3 of Cb, then of Cr.
//
// Level-scale store (the picture block's dequantTables): 4x4 part
// int16[2 intra/inter][6 qP % 6][3 Y/Cb/Cr][16], entry 4x + y, the order of
// a pair's columns; the 8x8 part from int16 entry 576, int16[2][6][3][64],
// row by row (entry 8y + x), the order of the 8x8 levels.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"

namespace H2SINGLE {

// The residual stage's pattern word: bits 0-3 coded_block_pattern of the
// luma 8x8 blocks, bits 4-5 the chroma value (1 DC only, 2 DC and AC).
constexpr uint32_t kReconLumaMask = 0x0F;
constexpr uint32_t kReconChromaMask = 0x30;
constexpr uint32_t kReconChromaAc = 0x20;
constexpr uint32_t kReconIntra16x16 = 0x40;
constexpr uint32_t kReconTransform8x8 = 0x80;

// Availability bits of an intra block byte (bits 0-3: the mode 0-8) and of
// a macroblock's chroma byte (bits 0-1: intra_chroma_pred_mode).
constexpr uint32_t kIntraLeftMissing = 0x10;
constexpr uint32_t kIntraAboveMissing = 0x20;
constexpr uint32_t kIntraAboveRightMissing = 0x40;
constexpr uint32_t kIntraAboveLeftMissing = 0x80;
// Chroma byte only (its bits 2-3 are free), kIntraLeftMissing clear: one
// half of the left column is missing, the upper (chroma rows 0-3, luma
// rows 0-7) or the lower one. The chroma DC prediction of each 4x4 block
// uses the rows beside it; every other mode that reads the left column,
// and Intra16x16 DC, count it as missing.
constexpr uint32_t kIntraLeftUpperMissing = 0x04;
constexpr uint32_t kIntraLeftLowerMissing = 0x08;

// Offset of the 8x8 part of the level-scale store, in int16 entries.
constexpr int32_t kLevelScale8x8Entries = 2 * 6 * 3 * 16;

#define H2SINGLE_RECON_DECLARATIONS                                                              \
  /* Turns the levels into residual samples. pattern: the bits above; */                         \
  /* qpTriple: QPY, QP'c of Cb, of Cr; intra: use the intra scales. */                           \
  void ResidualStage(D2IduroriResiduals* residuals, const int16_t* levelScales,                  \
                     const int32_t qpTriple[3], uint32_t pattern, bool intra);                   \
  /* Predicts one block from the plane around dst, adds residual (rows */                        \
  /* 8 entries apart; null: none), clips and writes it. A mode that */                           \
  /* needs a neighbour marked missing predicts 128. */                                           \
  void PredictIntra4x4(uint8_t* dst, int32_t pitch, uint32_t blockByte, const int16_t* residual, \
                       const D2IduroriConstants* constants);                                     \
  void PredictIntra8x8(uint8_t* dst, int32_t pitch, uint32_t blockByte, const int16_t* residual, \
                       const D2IduroriConstants* constants);                                     \
  /* residual: the 256 luma entries as four quadrants, or null. */                              \
  void PredictIntra16x16(uint8_t* dst, int32_t pitch, int32_t mode, uint32_t availability,       \
                         const int16_t* residual);                                               \
  /* One 8x8 chroma plane; residual: one component's 64 AC entries. */                           \
  void PredictIntraChroma(uint8_t* dst, int32_t pitch, uint32_t chromaByte,                      \
                          const int16_t* residual);

namespace build2 {
H2SINGLE_RECON_DECLARATIONS
}  // namespace build2

namespace build3 {
H2SINGLE_RECON_DECLARATIONS
}  // namespace build3

#undef H2SINGLE_RECON_DECLARATIONS

}  // namespace H2SINGLE
