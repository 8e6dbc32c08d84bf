#pragma once
// mb_skip_flag of the CABAC kernels, expanded where a loop reads it for
// every macroblock. Kernel sources only: it lives in the build's namespace.
#include <cstdint>

#include "h264/kernels/single/single_cabac_engine.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

// ctxIdxInc: one for each neighbour (left, above) that is there and not
// skipped; kind is the slice's (kKindP or a B kind).
[[gnu::always_inline]] inline bool CabacSkipFlag(SingleSlice& s, int32_t kind) {
  const auto counts = [](uint32_t state) { return (state & (kStateNone | kStateSkipped)) == 0 ? 1 : 0; };
  constexpr int32_t kCtxSkipP = 11, kCtxSkipB = 24;  // ctxIdxOffset of P/SP and B slices
  const int32_t base = kind == kKindP ? kCtxSkipP : kCtxSkipB;
  return CabacDecision(s, base + counts(s.leftState) + counts(s.topState)) != 0;
}

}  // namespace H2SINGLE::KERNEL_NS
