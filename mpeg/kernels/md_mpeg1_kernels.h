#pragma once
// The MPEG-1 slice kernel unit: what each vector build exports. Declarations
// only: both builds are compiled from the same source, once per namespace.
#include "mpeg/kernels/md_slice_records.h"

// One build of the MPEG-1 unit: its 28 entry stubs (record slot + 4 x
// variant; slots I with a content map, I, P, B), its struct-size report, and
// its inverse transform and inverse quantisation for the checker (the
// kernels inline their own copies).
struct MDMPEG1Build {
  MDSliceEntry entries[28];
  MDStructReport structReport;
  // In place on 64 coefficients (16-byte aligned).
  void (*transform)(int16_t* block, const MDSliceBlitterConstants* constants);
  // The coefficients of one block into block (64, 16-byte aligned), without
  // mismatch control; false when a run passes the last position.
  bool (*dequantise)(const MDBlockCheckInput* input, int16_t* block);
};

namespace UMDMPEG1 {
namespace build2 { extern const MDMPEG1Build kBuild; }
namespace build3 { extern const MDMPEG1Build kBuild; }
}  // namespace UMDMPEG1
