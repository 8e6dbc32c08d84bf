#pragma once
// Plain models of the single-pass kernels' reconstruction: the scaling and
// inverse transforms of residual blocks (ITU-T H.264 clauses 8.5.9 to
// 8.5.13, from the scaling lists themselves) and the intra prediction
// processes (clauses 8.3.1.2, 8.3.2.2, 8.3.3, 8.3.4), written straight from
// the equations with 32/64-bit integers. The kernel checker and the tests
// hold every kernel build against them.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"

// Scaling lists in zig-zag order: 4x4 lists intra Y, Cb, Cr, inter Y, Cb,
// Cr; 8x8 lists intra Y, inter Y.
struct H2ReconScalingLists {
  uint8_t lists4x4[6][16];
  uint8_t lists8x8[2][64];
};

// The residual stage on the coefficient layout of the kernels
// (kernels/single/single_recon.h, residual_layout.h): levels in, residual
// samples out; uncoded blocks without a DC keep their entries.
// pattern: the residual stage's pattern word; qp: QPY, QP'c Cb, QP'c Cr.
// Dequantised values outside 16 bits saturate, as in the kernels.
void H2ResidualStageReference(D2IduroriResiduals* residuals, const H2ReconScalingLists& lists,
                              const int32_t qp[3], uint32_t pattern, bool intra);

// The neighbours of one intra block. above: p[0..2N-1, -1] (N = 4, 8 or 16;
// 2N for the above-right part), left: p[-1, 0..N-1], corner: p[-1, -1].
struct H2IntraNeighbours {
  int32_t above[32];
  int32_t left[16];
  int32_t corner;
  bool aboveAvailable;
  bool aboveRightAvailable;
  bool leftAvailable;
  bool cornerAvailable;
  // With leftAvailable: the upper or lower half of p[-1, y] is missing all
  // the same (a field macroblock beside a frame pair whose macroblocks are
  // one intra, one inter, under constrained intra prediction). Only 16x16
  // and chroma blocks span both halves.
  bool leftUpperMissing;
  bool leftLowerMissing;
};

// Predicted samples in raster order (size x size). A mode whose required
// neighbours are not all available predicts 128 (a corrupt stream; DC
// modes use what is there).
void H2Intra4x4Reference(int32_t mode, const H2IntraNeighbours& n, uint8_t out[16]);
void H2Intra8x8Reference(int32_t mode, const H2IntraNeighbours& n, uint8_t out[64]);
void H2Intra16x16Reference(int32_t mode, const H2IntraNeighbours& n, uint8_t out[256]);
// mode: intra_chroma_pred_mode (0 DC, 1 horizontal, 2 vertical, 3 plane).
void H2IntraChromaReference(int32_t mode, const H2IntraNeighbours& n, uint8_t out[64]);
