#pragma once
// The copy (or plain average, or short-form weighting) of a macroblock's
// prediction of whole samples from where it lies in the reference planes,
// shared by the single-pass inter prediction and the reconstruction of the
// two-pass path. Kernel sources only: it lives in the build's namespace.
#include <immintrin.h>

#include <cstdint>

#include "h264/kernels/single/single_weighted_rows.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

// Where one list's prediction of a macroblock lies: 16 rows of 16 luma
// samples (rows as far apart as the picture's) and 8 rows of 8 samples of
// each chroma plane, chromaStride apart (the reference planes, or a fetched
// block).
struct InterWholeSource {
  const uint8_t* luma;
  const uint8_t* cb;
  const uint8_t* cr;
  int64_t chromaStride;
};

// The macroblock at lumaOut, cbOut and crOut from a, or as the rounded
// average of a and b (kBoth): four luma rows a step with two rows of each
// chroma plane, so that the loads of all three planes are in flight
// together. The rows of a step are addressed from one pointer per plane
// (one, two and three pitches on), so a step moves each pointer once.
template <bool kBoth>
[[gnu::always_inline]] inline void InterWholeMacroblockRows(InterWholeSource a, InterWholeSource b, uint8_t* lumaOut,
                                                            uint8_t* cbOut, uint8_t* crOut, int64_t lumaPitch,
                                                            int64_t chromaPitch) {
  const auto row16 = [](const uint8_t* p0, const uint8_t* p1) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0));
    if constexpr (!kBoth) return x;
    return _mm_avg_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)));
  };
  const auto row8 = [](const uint8_t* p0, const uint8_t* p1) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0));
    if constexpr (!kBoth) return x;
    return _mm_avg_epu8(x, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
  };
  const int64_t lumaPitch3 = 3 * lumaPitch;
  for (int32_t r = 0; r < 4; ++r) {
    const __m128i l0 = row16(a.luma, b.luma);
    const __m128i l1 = row16(a.luma + lumaPitch, b.luma + lumaPitch);
    const __m128i l2 = row16(a.luma + 2 * lumaPitch, b.luma + 2 * lumaPitch);
    const __m128i l3 = row16(a.luma + lumaPitch3, b.luma + lumaPitch3);
    const __m128i u0 = row8(a.cb, b.cb);
    const __m128i u1 = row8(a.cb + a.chromaStride, b.cb + b.chromaStride);
    const __m128i v0 = row8(a.cr, b.cr);
    const __m128i v1 = row8(a.cr + a.chromaStride, b.cr + b.chromaStride);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaOut), l0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaOut + lumaPitch), l1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaOut + 2 * lumaPitch), l2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaOut + lumaPitch3), l3);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cbOut), u0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cbOut + chromaPitch), u1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(crOut), v0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(crOut + chromaPitch), v1);
    a.luma += 4 * lumaPitch;
    a.cb += 2 * a.chromaStride;
    a.cr += 2 * a.chromaStride;
    if constexpr (kBoth) {
      b.luma += 4 * lumaPitch;
      b.cb += 2 * b.chromaStride;
      b.cr += 2 * b.chromaStride;
    }
    lumaOut += 4 * lumaPitch;
    cbOut += 2 * chromaPitch;
    crOut += 2 * chromaPitch;
  }
}

// One list's prediction copied.
[[gnu::always_inline]] inline void InterCopyMacroblockRows(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                                           int64_t chromaStride, uint8_t* lumaOut, uint8_t* cbOut,
                                                           uint8_t* crOut, int64_t lumaPitch, int64_t chromaPitch) {
  const InterWholeSource a{luma, cb, cr, chromaStride};
  InterWholeMacroblockRows<false>(a, a, lumaOut, cbOut, crOut, lumaPitch, chromaPitch);
}

// The bi-predicted macroblock from a and b by the three components' short
// forms (luma, Cb, Cr), or one list's (b the same rows as a, the pairs
// (weight, 0)): four luma rows a step with two rows of each chroma plane,
// one vector for the two chroma rows, in one straight loop instead of a
// combiner set up and called per component.
[[gnu::always_inline]] inline void InterWeightedWholeRows(InterWholeSource a, InterWholeSource b,
                                                          const InterShortWeights w[3], uint8_t* lumaOut,
                                                          uint8_t* cbOut, uint8_t* crOut, int64_t lumaPitch,
                                                          int64_t chromaPitch) {
  const auto row16 = [&](const uint8_t* p0, const uint8_t* p1, uint8_t* out) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1));
    const __m128i v = _mm_packus_epi16(InterShortSums(_mm_unpacklo_epi8(x, y), w[0]),
                                       InterShortSums(_mm_unpackhi_epi8(x, y), w[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  };
  // A row's eight sample pairs come from one interleave of its two 8-byte
  // loads, and the second row goes out from the upper half.
  const auto rows8 = [&](const uint8_t* p0, int64_t stride0, const uint8_t* p1, int64_t stride1, uint8_t* out,
                         const InterShortWeights& pair) {
    const auto row = [](const uint8_t* q0, const uint8_t* q1) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q1)));
    };
    const __m128i v = _mm_packus_epi16(InterShortSums(row(p0, p1), pair),
                                       InterShortSums(row(p0 + stride0, p1 + stride1), pair));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + chromaPitch), _mm_castsi128_ps(v));
  };
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t k = 0; k < 4; ++k) row16(a.luma + k * lumaPitch, b.luma + k * lumaPitch, lumaOut + k * lumaPitch);
    rows8(a.cb, a.chromaStride, b.cb, b.chromaStride, cbOut, w[1]);
    rows8(a.cr, a.chromaStride, b.cr, b.chromaStride, crOut, w[2]);
    a.luma += 4 * lumaPitch;
    b.luma += 4 * lumaPitch;
    a.cb += 2 * a.chromaStride;
    a.cr += 2 * a.chromaStride;
    b.cb += 2 * b.chromaStride;
    b.cr += 2 * b.chromaStride;
    lumaOut += 4 * lumaPitch;
    cbOut += 2 * chromaPitch;
    crOut += 2 * chromaPitch;
  }
}

}  // namespace H2SINGLE::KERNEL_NS
