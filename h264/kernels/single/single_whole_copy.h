#pragma once
// The copy of a macroblock's prediction of whole samples from where it lies
// in the reference planes, shared by the single-pass inter prediction and
// the reconstruction of the two-pass path. Kernel sources only: it lives in
// the build's namespace.
#include <immintrin.h>

#include <cstdint>

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

// 16 rows of 16 luma samples from luma (rows lumaPitch apart, as the
// picture's) and 8 rows of 8 samples of each chroma plane from cb and cr
// (rows chromaStride apart: the reference planes, or a fetched block) into
// the macroblock at lumaOut, cbOut and crOut: two luma rows a step with a
// row of each chroma plane, so that the loads of all three planes are in
// flight together.
[[gnu::always_inline]] inline void InterCopyMacroblockRows(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                                           int64_t chromaStride, uint8_t* lumaOut, uint8_t* cbOut,
                                                           uint8_t* crOut, int64_t lumaPitch, int64_t chromaPitch) {
  for (int32_t r = 0; r < 8; ++r) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + lumaPitch));
    const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaOut), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaOut + lumaPitch), bottom);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cbOut), u);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(crOut), v);
    luma += 2 * lumaPitch;
    lumaOut += 2 * lumaPitch;
    cb += chromaStride;
    cr += chromaStride;
    cbOut += chromaPitch;
    crOut += chromaPitch;
  }
}

}  // namespace H2SINGLE::KERNEL_NS
