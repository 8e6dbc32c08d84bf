#pragma once
// Clears of macroblock fields in plain 16-byte stores. GCC turns a memset
// of a few hundred bytes into rep stos, whose start-up costs more than the
// stores themselves; once or twice per macroblock that shows in a profile.
//
// Kernel sources only: everything here belongs to the build's namespace.
#include <cstddef>
#include <utility>

#include <immintrin.h>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

template <size_t... I>
[[gnu::always_inline]] inline void ClearVectors(void* p, std::index_sequence<I...>) {
  const __m128i zero = _mm_setzero_si128();
  (_mm_storeu_si128(static_cast<__m128i*>(p) + I, zero), ...);
}

// Zeroes kBytes (a multiple of 16) at p.
template <size_t kBytes>
[[gnu::always_inline]] inline void ClearBytes(void* p) {
  static_assert(kBytes % 16 == 0);
  ClearVectors(p, std::make_index_sequence<kBytes / 16>());
}

// A macroblock's syntax fields, everything before pcm; the clear rounds up
// into the PCM samples, which only an I_PCM macroblock reads after writing
// them all.
[[gnu::always_inline]] inline void ClearMacroblockSyntax(SingleMacroblock& mb) {
  constexpr size_t kBytes = (offsetof(SingleMacroblock, pcm) + 15) & ~size_t(15);
  static_assert(kBytes <= offsetof(SingleMacroblock, pcm) + sizeof(mb.pcm));
  ClearBytes<kBytes>(&mb);
}

}  // namespace H2SINGLE::KERNEL_NS
