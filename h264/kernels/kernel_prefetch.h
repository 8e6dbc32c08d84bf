#pragma once
// A prefetch of a line that a kernel is about to write (and perhaps read
// first). A plain prefetch brings the line in a state that other caches may
// share, and the first store to it then waits for ownership all the same:
// the stores behind it queue up and the loop stalls on them. The write form
// asks for the line owned. Every processor that runs either build executes
// the instruction: those that do not list it (Intel's before Broadwell)
// take it as a hint that does nothing. The address is an integer: a
// prefetch never faults, and a line past the end of a plane is harmless to
// ask for.
#include <cstdint>

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2KERNELLINES::KERNEL_NS {

// asm rather than the compiler's builtin: the builds' target options do not
// name the instruction, and the builtin would fall back to a plain prefetch.
[[gnu::always_inline]] inline void PrefetchToWrite(uintptr_t address) {
  asm volatile("prefetchw (%0)" : : "r"(address));
}

}  // namespace H2KERNELLINES::KERNEL_NS
