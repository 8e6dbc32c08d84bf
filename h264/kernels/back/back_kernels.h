#pragma once
// The reconstruction kernel unit H2_BACK of the two-pass slice path: per
// slice a reconstruction kernel takes the macroblock records and prediction
// operations that the slice's parse kernel left in the two rings of its
// context (kernels/front/front_kernels.h gives their form) and writes the
// samples of each macroblock into the picture: intra prediction with the
// residual added (the single-pass kernels' own prediction routines), I_PCM
// samples, and for inter macroblocks the operations run through the
// interpolation kernels into a prediction buffer, then combined with the
// residual block by block. Nothing of the bitstream is decided here.
//
// The prediction buffer (the context's work block from byte 32): per list
// the luma rows of the quadrants top-left, top-right, bottom-left,
// bottom-right, 8 rows of 8 bytes each, then per list the Cb rows with the
// Cr rows 256 bytes further on. Operations write 8 columns whatever their
// width; two consecutive 4-column luma operations of equal size become one
// 8-column block, and the chroma blocks of a macroblock cut into 4x4 or
// 4x8 luma blocks are gathered the same way (MergeChroma below), so that
// the combination reads each list's 8x4 blocks in order, 32 bytes each,
// for the blocks whose list bit opMap sets. A block no list predicts takes
// 128, as does the chroma of an operation without planes.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"
#include "h264/kernels/d2idurori_units.h"

namespace H2BACK {

// Offset of the prediction buffer in the context's work block, and of the
// Cr rows from the Cb rows in it.
constexpr int32_t kPredictionBuffer = 32;
constexpr int32_t kCrRows = 256;

// Record bit of a field macroblock of a frame coded in macroblock pairs
// (both records of a field pair carry it).
constexpr uint32_t kRecordField = 1u << 25;

// Puts both builds' struct-size reports into the empty slots of the
// reconstruction unit's build record (host side).
void InstallStructReports();

}  // namespace H2BACK

namespace H2BACK::build2 {
#include "h264/kernels/back/back_functions.inc"
}  // namespace H2BACK::build2
namespace H2BACK::build3 {
#include "h264/kernels/back/back_functions.inc"
}  // namespace H2BACK::build3
