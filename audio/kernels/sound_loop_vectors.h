#pragma once
// Vector helpers of the sound loop unit, for its kernel sources only: all of
// it lives in the build's namespace (KERNEL_NS), so the builds share no
// symbol. CSoundF4 is four float32 lanes (SSE in build 3, the same
// operations in AVX encoding in build 2); CSoundF8, eight lanes, exists in
// build 2 only. Loads and stores take any alignment: on aligned blocks they
// cost what aligned ones do, and a block that is not aligned stays safe.
#include <immintrin.h>

#include <cstdint>

#include "audio/kernels/sound_loop_build.h"
#include "base/system/kernel_builds.h"

namespace USOUNDLOOPS::KERNEL_NS {
namespace {

// The two bytes of every 16-bit lane exchanged.
inline __m128i SwapSampleBytes(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

struct CSoundF4 {
  using T = __m128;
  static constexpr int kLanes = 4;
  static T Zero() { return _mm_setzero_ps(); }
  static T Splat(float f) { return _mm_set1_ps(f); }
  static T Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
  static T Max(T a, T b) { return _mm_max_ps(a, b); }
  static T Min(T a, T b) { return _mm_min_ps(a, b); }
  static T Less(T a, T b) { return _mm_cmplt_ps(a, b); }
  static T Ordered(T a) { return _mm_cmpord_ps(a, a); }
  static T And(T a, T b) { return _mm_and_ps(a, b); }
  static T Rcp(T a) { return _mm_rcp_ps(a); }
  // mask ? a : b, lane by lane.
  static T Select(T mask, T a, T b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
  // Four int16 samples, sign-extended and converted exactly.
  static T LoadInt16(const int16_t* p, bool swap) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if (swap) v = SwapSampleBytes(v);
    return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v));
  }
  // Lanes already scaled, clamped and free of NaN: rounded to nearest.
  static void StoreInt16(int16_t* p, T v, bool swap) {
    const __m128i i = _mm_cvtps_epi32(v);
    __m128i packed = _mm_packs_epi32(i, i);
    if (swap) packed = SwapSampleBytes(packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
  }
};

#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
struct CSoundF8 {
  using T = __m256;
  static constexpr int kLanes = 8;
  static T Zero() { return _mm256_setzero_ps(); }
  static T Splat(float f) { return _mm256_set1_ps(f); }
  static T Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T Max(T a, T b) { return _mm256_max_ps(a, b); }
  static T Min(T a, T b) { return _mm256_min_ps(a, b); }
  static T Less(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static T Ordered(T a) { return _mm256_cmp_ps(a, a, _CMP_ORD_Q); }
  static T And(T a, T b) { return _mm256_and_ps(a, b); }
  static T Rcp(T a) { return _mm256_rcp_ps(a); }
  static T Select(T mask, T a, T b) { return _mm256_blendv_ps(b, a, mask); }
  static T LoadInt16(const int16_t* p, bool swap) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (swap) v = SwapSampleBytes(v);
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v));
  }
  static void StoreInt16(int16_t* p, T v, bool swap) {
    const __m256i i = _mm256_cvtps_epi32(v);
    __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    if (swap) packed = SwapSampleBytes(packed);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
  }
};
#endif

}  // namespace
}  // namespace USOUNDLOOPS::KERNEL_NS
