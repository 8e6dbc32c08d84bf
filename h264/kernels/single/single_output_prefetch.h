#pragma once
// The write-form prefetch of a macroblock's output lines, shared by inter
// prediction and intra reconstruction (whichever writes a macroblock's
// samples first). Kernel sources only: it lives in the build's namespace.
//
// The current picture's planes were last written when the buffer held a
// picture long gone from the caches, and the first store to each cache line
// waits for the line. A line of a luma row takes four macroblocks' samples
// (of a chroma row eight): every fourth macroblock of a row asks for the
// luma lines of the next four while it is predicted, every eighth for the
// chroma lines, so that they arrive (owned, for the stores) before the
// stores do. Inlined on purpose: a function whose only work is prefetches
// looks pure to the compiler, and it drops the calls of a pure function
// that returns nothing.
#include <cstdint>

#include "h264/kernels/kernel_prefetch.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

[[gnu::always_inline]] inline void PrefetchMacroblockOutput(const SingleSlice& s) {
  using H2KERNELLINES::KERNEL_NS::PrefetchToWrite;
  const int32_t x = 16 * s.mbX, end = 16 * s.widthInMbs;
  // Unrolled: GCC kept a counter and a branch per prefetch.
  if ((s.mbX & 3) == 0 && x + 64 < end) {
#pragma GCC unroll 16
    for (int32_t r = 0; r < 16; ++r) {
      PrefetchToWrite(reinterpret_cast<uintptr_t>(s.lumaOut + 64 + int64_t(r) * s.lumaPitch));
    }
  }
  if ((s.mbX & 7) == 0 && x + 128 < end) {
#pragma GCC unroll 8
    for (int32_t r = 0; r < 8; ++r) {
      PrefetchToWrite(reinterpret_cast<uintptr_t>(s.cbOut + 64 + int64_t(r) * s.chromaPitch));
      PrefetchToWrite(reinterpret_cast<uintptr_t>(s.crOut + 64 + int64_t(r) * s.chromaPitch));
    }
  }
}

}  // namespace H2SINGLE::KERNEL_NS
