#pragma once
// The MPEG-2 slice kernel unit: what each vector build exports.
// Declarations only: both builds are compiled from the same source, once
// per namespace.
#include "mpeg/kernels/md_slice_records.h"

namespace UMDMPEG2 {
namespace build2 { extern const MDMPEG2Build kBuild; }
namespace build3 { extern const MDMPEG2Build kBuild; }
}  // namespace UMDMPEG2
