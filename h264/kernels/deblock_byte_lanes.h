#pragma once
// Byte-lane arithmetic of the loop filter shared by both walks of the unit
// (deblock_kernels.cpp, deblock_mbaff.cpp): sixteen sample lines per vector,
// one unsigned byte each, without widening to 16-bit lanes. Included by the
// unit's sources only; everything is in the build's namespace, so that the
// two builds share no symbol.
#include <immintrin.h>

#include <cstdint>

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2DEBLOCK::KERNEL_NS::bytes {

// A constant vector read from memory. GCC 12 builds a constant whose two
// halves are equal, in the AVX2 build, from a 64-bit immediate at each use
// (movabs, vmovq, vpunpcklqdq: three instructions where the SSE build reads
// the constant with one); a volatile read is one load it cannot rebuild.
[[gnu::always_inline]] inline __m128i MemoryConstant(const uint8_t (&bytes)[16]) {
#if TARNIX_KERNEL_BUILD == 2
  return *reinterpret_cast<const volatile __m128i*>(bytes);
#else
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
#endif
}

// Sixteen bytes kByte, from memory (MemoryConstant).
template <uint8_t kByte>
struct alignas(16) Splat {
  static constexpr uint8_t bytes[16] = {kByte, kByte, kByte, kByte, kByte, kByte, kByte, kByte,
                                        kByte, kByte, kByte, kByte, kByte, kByte, kByte, kByte};
};
template <uint8_t kByte>
[[gnu::always_inline]] inline __m128i Bytes() {
  return MemoryConstant(Splat<kByte>::bytes);
}

// (a + b) >> 1 of unsigned bytes: the rounded average less the bit it
// rounded up by.
[[gnu::always_inline]] inline __m128i FloorAverage(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), Bytes<1>()));
}

// The bS < 4 step across the edge, (4 (q0 - p0) + (p1 - q1) + 4) >> 3, as
// signed bytes: exact within -128..95 and held at those ends beyond them,
// which no clip to tC (at most 27) tells from the exact value. With
// D = q0 - p0 = 2h + d (d its low bit) and s = p1 - q1, the step is
// h + ((s + 4d + 4) >> 3), and the second term is (((s >> 2) + d + 1) >> 1)
// from s >> 1; both halves come from rounded averages against the
// complements, (x + 255 - y + 1) >> 1 = 128 + ((x - y) >> 1).
[[gnu::always_inline]] inline __m128i Step(__m128i p1, __m128i p0, __m128i q0, __m128i q1) {
  const __m128i ones = _mm_set1_epi8(-1), one = Bytes<1>();
  const __m128i h = _mm_avg_epu8(q0, _mm_xor_si128(p0, ones));  // 128 + (D >> 1)
  const __m128i d = _mm_and_si128(_mm_xor_si128(q0, p0), one);
  const __m128i s = _mm_avg_epu8(p1, _mm_xor_si128(q1, ones));  // 128 + (s >> 1)
  const __m128i quarter = _mm_and_si128(_mm_srli_epi16(s, 1), Bytes<0x7F>());  // 64 + (s >> 2)
  const __m128i second = _mm_avg_epu8(quarter, d);  // 32 + the second term
  // 128 + the step, held at 0 and 223; then the sign bit flipped.
  const __m128i biased = _mm_subs_epu8(_mm_adds_epu8(h, second), Bytes<32>());
  return _mm_xor_si128(biased, Bytes<0x80>());
}

// p0 + delta and q0 - delta, clipped to 0..255, with the step clipped to the
// lanes' tC (signed bytes; tC at most 27).
[[gnu::always_inline]] inline void MoveEdge(__m128i* p0, __m128i* q0, __m128i step, __m128i tc) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i delta = _mm_min_epi8(_mm_max_epi8(step, _mm_sub_epi8(zero, tc)), tc);
  const __m128i up = _mm_max_epi8(delta, zero), down = _mm_max_epi8(_mm_sub_epi8(zero, delta), zero);
  *p0 = _mm_subs_epu8(_mm_adds_epu8(*p0, up), down);
  *q0 = _mm_subs_epu8(_mm_adds_epu8(*q0, down), up);
}

// The bS < 4 luma correction of p1 (q1): a1 + Clip3(-tC0, tC0, (a2 + avg -
// 2a1) >> 1) = Clip3(a1 - tC0, a1 + tC0, (a2 + avg) >> 1), with avg the
// rounded average of p0 and q0; the middle term lies in 0..255, so the
// saturated bounds clip as exact ones would.
[[gnu::always_inline]] inline __m128i SideCorrection(__m128i a2, __m128i a1, __m128i average, __m128i tc0) {
  return _mm_min_epu8(_mm_max_epu8(FloorAverage(a2, average), _mm_subs_epu8(a1, tc0)), _mm_adds_epu8(a1, tc0));
}

// The bS 4 chroma p0 (q0): (2a1 + a0 + b1 + 2) >> 2, a1 averaged, rounding
// up, with (a0 + b1) >> 1.
[[gnu::always_inline]] inline __m128i StrongChroma(__m128i a1, __m128i a0, __m128i b1) {
  return _mm_avg_epu8(a1, FloorAverage(a0, b1));
}

}  // namespace H2DEBLOCK::KERNEL_NS::bytes
