// The interpolation unit's kernel tables and preferred build. Every record
// holds the unit's two builds: slot 2 (AVX2) and slot 3 (SSE4).
#include "h264/kernels/interpolation_kernels.h"

namespace H2_LOWPASSPRED {
namespace {

// constinit gives the object its value before any dynamic initialiser runs, so registration never
// sees it half built.
constinit CKernelUnitPreference gInterpolationUnit{"H2_LOWPASSPRED", kBuildAvx2};
// The bool exists only to make the registration run during static initialisation; the comma
// expression drops the call's result and yields true.
[[maybe_unused]] const bool gInterpolationUnitRegistered =
    (RegisterKernelUnit(&gInterpolationUnit), true);

}  // namespace

CKernelUnitPreference& Preference() { return gInterpolationUnit; }

}  // namespace H2_LOWPASSPRED

// n becomes a template argument, so it must be a constant expression.
#define H2LP_RECORD(kind, n) \
  {{nullptr, nullptr, &H2_LOWPASSPRED::build2::kind<n>, &H2_LOWPASSPRED::build3::kind<n>}}
#define H2LP_LUMA4(n) \
  H2LP_RECORD(Luma, n), H2LP_RECORD(Luma, n + 1), H2LP_RECORD(Luma, n + 2), H2LP_RECORD(Luma, n + 3)

// Entry n must hold Luma<n>, because ChooseLuma uses the record number as the index.
// H2LP_LUMA4(4), for instance, fills entries 4 to 7.
constinit const TKernelBuildRecord<D2IduroriInterpKernel> H2LumaInterpolationTable[48] = {
    H2LP_LUMA4(0),  H2LP_LUMA4(4),  H2LP_LUMA4(8),  H2LP_LUMA4(12),
    H2LP_LUMA4(16), H2LP_LUMA4(20), H2LP_LUMA4(24), H2LP_LUMA4(28),
    H2LP_LUMA4(32), H2LP_LUMA4(36), H2LP_LUMA4(40), H2LP_LUMA4(44),
};

constinit const TKernelBuildRecord<D2IduroriInterpKernel> H2ChromaInterpolationTable[12] = {
    H2LP_RECORD(Chroma, 0), H2LP_RECORD(Chroma, 1), H2LP_RECORD(Chroma, 2),
    H2LP_RECORD(Chroma, 3), H2LP_RECORD(Chroma, 4), H2LP_RECORD(Chroma, 5),
    H2LP_RECORD(Chroma, 6), H2LP_RECORD(Chroma, 7), H2LP_RECORD(Chroma, 8),
    H2LP_RECORD(Chroma, 9), H2LP_RECORD(Chroma, 10), H2LP_RECORD(Chroma, 11),
};

#undef H2LP_LUMA4
#undef H2LP_RECORD

namespace H2_LOWPASSPRED {

// A record outside the range gives nullptr, which callers must handle before calling through the
// result. The preference is read at each call, so a change made through Preference() affects later
// choices but not pointers already handed out.
D2IduroriInterpKernel ChooseLuma(int32_t record) {
  if (record < 0 || record >= kLumaRecords) return nullptr;
  return SelectKernelBuild(H2LumaInterpolationTable[record], -1, gInterpolationUnit);
}

// Follows the same rules as ChooseLuma, with the chroma table and its own bound.
D2IduroriInterpKernel ChooseChroma(int32_t record) {
  if (record < 0 || record >= kChromaRecords) return nullptr;
  return SelectKernelBuild(H2ChromaInterpolationTable[record], -1, gInterpolationUnit);
}

}  // namespace H2_LOWPASSPRED
