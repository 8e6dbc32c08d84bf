#pragma once
// Prefetches of lines that a kernel is about to read, or to write (and
// perhaps read first). A plain prefetch brings the line in a state that
// other caches may share, and the first store to it then waits for ownership
// all the same: the stores behind it queue up and the loop stalls on them.
// The write form asks for the line owned. Both builds are compiled with
// -mprfchw so that the compiler's builtin emits the write form. Every
// processor of either build may run it: the program runs on 64-bit Windows
// 10 or later, whose minimum processor requirements include the write-form
// prefetch, and the older Intel processors that do not list it (those before
// Broadwell) execute it as a hint that does nothing. The address is an
// integer: a prefetch never faults, and a line past the end of a plane is
// harmless to ask for. The builtin does not count as a side effect: a helper
// that does nothing but call it is taken for a pure function and its calls
// are dropped, so such a helper must be inlined into the code that reads or
// writes, and must call these directly (a lambda in between is a function of
// its own, and GCC drops its calls even when the helper around it is
// inlined).
#include <cstdint>

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2KERNELLINES::KERNEL_NS {

[[gnu::always_inline]] inline void PrefetchToRead(uintptr_t address) {
  __builtin_prefetch(reinterpret_cast<const void*>(address), 0, 3);
}

[[gnu::always_inline]] inline void PrefetchToWrite(uintptr_t address) {
  __builtin_prefetch(reinterpret_cast<const void*>(address), 1, 3);
}

}  // namespace H2KERNELLINES::KERNEL_NS
