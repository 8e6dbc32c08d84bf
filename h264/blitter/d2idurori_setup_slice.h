#pragma once
// Per-slice set-up of the parse and reconstruction contexts that tests and
// the slice tasks reach directly: the slice-mode word, the CABAC context
// initialisation, the weighted-prediction tables and the implicit weights.
#include <cstdint>

#include "base/objects/result.h"
#include "h264/kernels/d2idurori_units.h"

class H2Picture;
class H2Slice;
struct H2RefPicLists;

// Slice-mode word bits.
enum D2SliceModeBit : int32_t {
  kD2ModeMbaff = 1 << 0,
  kD2ModeUnconstrainedIntra = 1 << 1,
  kD2ModeWeightedPred = 1 << 2,
  kD2ModeSpatialDirect = 1 << 3,
  kD2ModeDirect8x8Inference = 1 << 4,
  kD2ModeFieldPic = 1 << 5,
  kD2ModeBottomField = 1 << 6,
  kD2ModeCabac = 1 << 7,
  kD2ModeTransform8x8 = 1 << 8,
  kD2ModeHighProfile = 1 << 9,
  kD2ModeReference = 1 << 10,
  kD2ModeSliceTypeShift = 11,  // three bits: slice_type modulo 5
  kD2ModeSsse3 = 1 << 14,
};

// The slice-mode word of a slice (its SPS and PPS must be present);
// featureWord is the processor's feature word (SSSE3 is bit 4).
int32_t D2MakeSliceMode(const H2Slice& slice, uint32_t featureWord);

// The 1024 context state bytes (pStateIdx << 1 | valMPS) of ITU-T H.264
// clause 9.3.1.1 from (m, n) table `table` (0-2 cabac_init_idc, 3 I slices)
// of the constants at SliceQPY qp.
void D2InitCabacStates(const D2IduroriConstants& constants, int32_t table, int32_t qp,
                       uint8_t states[1024]);

// Fills weighted-prediction set s (0 picture, 1 top-field and 2 bottom-field
// macroblocks of an MBAFF frame) for the slice. 0 or E_OUTOFMEMORY.
UlqResult D2FillWeightedPredSet(H2WeightedPredVars& set, int32_t s, const H2Slice& slice,
                                const H2Picture& current, const H2RefPicLists* lists);

// DistScaleFactor-style implicit weight of ITU-T H.264 clause 8.4.2.3.1 for
// the pair (i0, i1) of set s; 2048 when the default weights apply.
int32_t D2ComputeImplicitWeight(const H2RefPicLists& lists, const H2Picture& current, int32_t s,
                                int32_t i0, int32_t i1);

