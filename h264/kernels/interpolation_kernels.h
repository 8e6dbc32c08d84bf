#pragma once
// The inter-prediction interpolation kernel unit H2_LOWPASSPRED: 48 luma
// kernels (16 fractional positions in three edge groups) and 12 chroma
// kernels (4 filter kinds in three edge groups). One call fetches one block
// 8 samples wide from a reference plane, interpolated, clipped and clamped
// to the picture, into the caller's scratch area (row pitch 8 bytes).
//
// Both builds are compiled from interpolation_kernels.cpp, once per
// namespace; this header only declares them (anything with a body here would
// exist in both builds under one name).
//
// Fetch word (lumaFetch, chromaFetch of the operation record):
//   bits 0-2 xFrac, 3-5 yFrac (luma quarters, only bits 0-1 count; chroma
//   eighths), 6-7 the caller's, 8-9 heightCode (luma 4 << code rows, chroma
//   2 << code rows), 10 edgeFlag, 11 rightEdge, 12-15 edgeIndex (column of
//   the picture's first / last column within the row load), 16-31 rowLimit
//   (signed; drives the vertical clamping, see interpolation_reference.h).
// Table records: luma 16 * group + xFrac + 4 * yFrac; chroma 4 * group +
// (xFrac != 0) + 2 * (yFrac != 0). Group 0 interior, 1 edge by byte shuffle,
// 2 edge by byte lookups. The groups differ in the column clamping alone:
// the filters of all three gather and multiply bytes with SSSE3, which the
// processors of both builds have.
#include <cstdint>

#include "base/system/cpu_features.h"
#include "h264/kernels/d2idurori_records.h"
#include "h264/kernels/d2idurori_units.h"

// A kernel (D2IduroriInterpKernel, d2idurori_units.h) writes the block at
// destination (luma rows, or Cb rows with the Cr rows 256 bytes further) and
// returns destination + 8 * rows.
// Slots 0 and 1 empty, slot 2 the AVX2 build, slot 3 the SSE4 build.
extern const TKernelBuildRecord<D2IduroriInterpKernel> H2LumaInterpolationTable[48];
extern const TKernelBuildRecord<D2IduroriInterpKernel> H2ChromaInterpolationTable[12];

namespace H2_LOWPASSPRED {

constexpr int32_t kLumaRecords = 48;
constexpr int32_t kChromaRecords = 12;
// Distance of the Cr rows from the Cb rows in a chroma kernel's output.
constexpr int32_t kCrOffset = 256;

// The unit's process-wide preferred build ("H2_LOWPASSPRED"; 2 at start-up).
CKernelUnitPreference& Preference();

// The kernel of a luma (0-47) or chroma (0-11) record that the unit's
// dispatch hands out: the preferred build among those this processor can
// run; null for a number out of range.
D2IduroriInterpKernel ChooseLuma(int32_t record);
D2IduroriInterpKernel ChooseChroma(int32_t record);

// The kernels of each build: Luma<record> for records 0-47, Chroma<record>
// for records 0-11 (explicitly instantiated in the kernel source only).
namespace build2 {
template <int32_t kRecord>
uint8_t* Luma(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride);
template <int32_t kRecord>
uint8_t* Chroma(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride);
// Struct-size report of this build (count 20, sizes in check order). The
// blitter's check does not call it: the unit is not on its list.
void ReportStructSizes(D2IduroriStructCheckRecord* record);
// The 8x8 inverse transform butterflies in place on 64 coefficients in row
// order, rows then columns, in 16-bit arithmetic, without the final
// (x + 32) >> 6. No table and no kernel reaches it.
void InverseTransform8x8(int16_t* block);
}  // namespace build2

namespace build3 {
template <int32_t kRecord>
uint8_t* Luma(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride);
template <int32_t kRecord>
uint8_t* Chroma(uint8_t* destination, const D2IduroriPredOp* operation, int32_t stride);
void ReportStructSizes(D2IduroriStructCheckRecord* record);
void InverseTransform8x8(int16_t* block);
}  // namespace build3

}  // namespace H2_LOWPASSPRED
