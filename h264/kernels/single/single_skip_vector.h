#pragma once
// The P_Skip vector, shared by the skipped macroblocks of every P loop.
// Kernel sources only: it lives in the build's namespace.
#include <immintrin.h>

#include <cstdint>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

// Reference index 0 in a list-0 tag (bits 6 and up: the index + 1; a
// negative tag or 0 there: no reference).
[[gnu::always_inline]] inline bool SkipTagRefZero(int16_t tag) { return (uint16_t(tag) >> 6) == 1; }

[[gnu::always_inline]] inline int32_t Median3(int32_t a, int32_t b, int32_t c) {
  const int32_t low = a < b ? a : b;
  const int32_t high = a < b ? b : a;
  return c < low ? low : c > high ? high : c;
}

// The P_Skip vector as a vector word (horizontal in the high half), from
// the list-0 tags and vectors of the neighbours A (left), B (above) and C
// (above right, or D above left when C is not there): zero next to a
// picture or slice edge or beside a still neighbour with reference 0, else
// the 16x16 prediction for reference 0 (with A and B there, none of its
// substitutions of neighbours applies). SkipVectorBesideA takes A and B as
// there and A as given (whether it has reference 0, and its vector word, 0
// without a reference).
[[gnu::always_inline]] inline uint32_t SkipVectorBesideA(const SingleSlice& s, uint32_t available, bool zeroA,
                                                         uint32_t wordA) {
  if (zeroA && wordA == 0) return 0;
  const int16_t* tags = s.tagsOut[0];
  const int32_t* vectors = s.vectorsOut[0];
  const bool zeroB = SkipTagRefZero(tags[-s.tagPitch]);
  // A neighbour without a reference counts with a zero vector.
  const uint32_t wordB = tags[-s.tagPitch] >= 64 ? uint32_t(vectors[-s.vectorPitch]) : 0u;
  if (zeroB && wordB == 0) return 0;
  int16_t tagC = -1;
  uint32_t wordC = 0;
  if ((available & kNeighbourC) != 0) {
    tagC = tags[-s.tagPitch + 2];
    wordC = uint32_t(vectors[-s.vectorPitch + 4]);
  } else if ((available & kNeighbourD) != 0) {
    tagC = tags[-s.tagPitch - 1];
    wordC = uint32_t(vectors[-s.vectorPitch - 1]);
  }
  if (tagC < 64) wordC = 0;
  const bool zeroC = SkipTagRefZero(tagC);
  const int32_t matches = int32_t(zeroA) + int32_t(zeroB) + int32_t(zeroC);
  if (matches == 1) return zeroA ? wordA : zeroB ? wordB : wordC;
  const int32_t x = Median3(int16_t(wordA >> 16), int16_t(wordB >> 16), int16_t(wordC >> 16));
  const int32_t y = Median3(int16_t(wordA), int16_t(wordB), int16_t(wordC));
  return uint32_t(uint16_t(x)) << 16 | uint16_t(y);
}

[[gnu::always_inline]] inline uint32_t SkipVectorWord(const SingleSlice& s, uint32_t available) {
  if ((available & (kNeighbourA | kNeighbourB)) != (kNeighbourA | kNeighbourB)) return 0;
  const int16_t tagA = s.tagsOut[0][-1];
  return SkipVectorBesideA(s, available, SkipTagRefZero(tagA), tagA >= 64 ? uint32_t(s.vectorsOut[0][-1]) : 0u);
}

// The motion of a P_Skip macroblock into the slice's arrays: reference 0
// and the vector word in list 0, nothing in list 1. Tags first (the vector
// prediction of later macroblocks reads them), a row's two in one 32-bit
// word (a macroblock's tags start at an even index of rows of even
// length, so the pairs are aligned), then the vector rows: four vectors in
// one 16-byte store.
[[gnu::always_inline]] inline void SkipWriteMotion(const SingleSlice& s, uint32_t word) {
  const uint32_t list0 = (1u << 6) * 0x10001u | s.sliceTagWord;
  const uint32_t list1 = s.sliceTagWord;
  int16_t* tags0 = s.tagsOut[0];
  int16_t* tags1 = s.tagsOut[1];
  int32_t* vectors0 = s.vectorsOut[0];
  int32_t* vectors1 = s.vectorsOut[1];
  const int64_t tagPitch = s.tagPitch, vectorPitch = s.vectorPitch;
  for (int32_t row = 0; row < 2; ++row) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(tags0 + row * tagPitch), list0, __ATOMIC_RELAXED);
    __atomic_store_n(reinterpret_cast<uint32_t*>(tags1 + row * tagPitch), list1, __ATOMIC_RELAXED);
  }
  const __m128i words = _mm_set1_epi32(int32_t(word));
  // Unrolled: as a loop it took a counter and a branch per row.
#pragma GCC unroll 4
  for (int32_t row = 0; row < 4; ++row) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vectors0 + row * vectorPitch), words);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vectors1 + row * vectorPitch), _mm_setzero_si128());
  }
}

}  // namespace H2SINGLE::KERNEL_NS
