#pragma once
// The loop-filter kernel unit: filters one decoded picture in place, every
// macroblock below the unit's maxMbEnd in raster order, luma and both chroma
// planes. Both builds are compiled from deblock_kernels.cpp, once per
// namespace; this header only declares them (anything with a body here would
// exist in both builds under one name).
#include <cstdint>

#include "base/system/cpu_features.h"
#include "h264/kernels/d2idurori_records.h"

struct D2IduroriDeblockUnit;

// Bit of the unit's pictureStructure set for a frame coded in macroblock
// pairs (bit 5 is field_pic_flag, bit 6 bottom_field_flag).
constexpr int32_t kH2MbaffPictureBit = 1 << 7;

// The unit's varSets address the planar memory's 64-byte header; the three
// structure views (frame, top field, bottom field) follow it.
constexpr int32_t kH2VarSetHeaderBytes = 64;

// The deblock task's entry: filters the unit's picture (or the rows its
// filterRows name) unless its filterSkipLevel is 4 or more. Returns nothing; the kernel's only output
// besides the samples is the unit's stats.
using D2IduroriDeblockKernel = void (*)(D2IduroriDeblockUnit* unit);

// One row: slots 0 and 1 empty, slot 2 the AVX2 build, slot 3 the SSE4 build.
extern const TKernelBuildRecord<D2IduroriDeblockKernel> H2DeblockKernelTable[1];

namespace H2DEBLOCK {

namespace build2 {
// The entry of the table.
void DeblockEntry(D2IduroriDeblockUnit* unit);
// The kernel behind the entry: filters the picture (the skip level acting
// per segment) and returns maxMbEnd; does nothing when maxMbEnd is below 1.
int32_t DeblockPicture(D2IduroriDeblockUnit* unit);
// The same filter over macroblock rows [firstRow, endRow) only (endRow 0
// or negative: up to maxMbEnd), for a loop filter that follows the rows'
// reconstruction; rows filtered call after call in order give what one
// DeblockPicture gives. -1 for a frame in macroblock pairs (nothing done).
int32_t DeblockRows(D2IduroriDeblockUnit* unit, int32_t firstRow, int32_t endRow);
// Struct-size report of this build (count 20, sizes in check order).
// The walk of a frame coded in macroblock pairs (deblock_mbaff.cpp), which
// DeblockPicture hands such a frame to; returns maxMbEnd as it does.
int32_t DeblockMbaffPicture(D2IduroriDeblockUnit* unit);
// The same walk filtering one sample line at a time in plain C++: the
// kernel checker's reference for the pair filter's samples.
int32_t DeblockMbaffPictureScalar(D2IduroriDeblockUnit* unit);
void ReportStructSizes(D2IduroriStructCheckRecord* record);
// The boundary strengths the filter would use, nothing filtered and no
// stats counted: for each macroblock position n below maxMbEnd, 32 bytes
// at 32n laid out as H2DeblockReferenceStrengths lays them out. Returns
// maxMbEnd, or -1 for a frame coded in macroblock pairs (nothing written).
int32_t DeriveStrengths(D2IduroriDeblockUnit* unit, uint8_t* strengths);
}  // namespace build2

namespace build3 {
void DeblockEntry(D2IduroriDeblockUnit* unit);
int32_t DeblockPicture(D2IduroriDeblockUnit* unit);
int32_t DeblockRows(D2IduroriDeblockUnit* unit, int32_t firstRow, int32_t endRow);
int32_t DeblockMbaffPicture(D2IduroriDeblockUnit* unit);
int32_t DeblockMbaffPictureScalar(D2IduroriDeblockUnit* unit);
void ReportStructSizes(D2IduroriStructCheckRecord* record);
int32_t DeriveStrengths(D2IduroriDeblockUnit* unit, uint8_t* strengths);
}  // namespace build3

// Puts both builds' struct-size reports into the deblock unit's build record
// (slots 2 and 3) of the struct check. Idempotent; the blitter calls it before
// the check runs.
void InstallStructReports();

}  // namespace H2DEBLOCK
