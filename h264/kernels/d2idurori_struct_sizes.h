#pragma once
// The sizes of the twenty shared records as this translation unit sees
// them, in the order of the host's check list: what every kernel build
// reports to the blitter's struct-size check. A constexpr array at namespace
// scope has internal linkage, so each build keeps its own copy and the two
// builds share no symbol.
#include <cstdint>

#include "codec/bit_source.h"
#include "h264/kernels/d2idurori_records.h"
#include "h264/kernels/d2idurori_units.h"

constexpr int32_t kD2KernelStructSizes[D2IduroriStructCheckRecord::kEntries] = {
    int32_t(sizeof(D2IduroriMacroblock)),
    int32_t(sizeof(D2IduroriSlice)),
    int32_t(sizeof(H2WeightedPredVars)),
    int32_t(sizeof(D2IduroriStats)),
    int32_t(sizeof(D2IduroriConstants)),
    int32_t(sizeof(D2IduroriConstants::DequantConstants)),
    int32_t(sizeof(D2IduroriConstants::IntraPredVecPerm4x4)),
    int32_t(sizeof(D2IduroriPredOp)),
    int32_t(sizeof(D2IduroriPredOpArray)),
    int32_t(sizeof(D2IduroriMBInfo)),
    int32_t(sizeof(D2IduroriResiduals)),
    int32_t(sizeof(D2IduroriFullMB)),
    int32_t(sizeof(D2IduroriPredOnlyMB)),
    int32_t(sizeof(D2IduroriDirectModeVars)),
    int32_t(sizeof(D2IduroriVarSet)),
    int32_t(sizeof(D2IduroriDeblockUnit)),
    int32_t(sizeof(D2IduroriFrontUnit)),
    int32_t(sizeof(D2IduroriBackUnit)),
    int32_t(sizeof(D2IduroriSingleUnit)),
    int32_t(sizeof(CBitSource)),
};
