// The vocoder's butterfly passes: build 2 takes two butterflies per 256-bit
// vector of doubles (AVX), build 3 one per 128-bit vector (SSE3's
// add-subtract). A complex point stays interleaved (re, im) in its vector:
// with the factor's real part in both lanes and its imaginary part in both,
// the product of the point and of its swapped copy are added in the
// imaginary lane and subtracted in the real one, the same two products and
// one sum per part as the plain loop.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "audio/kernels/vocoder_transform_kernels.h"
#include "base/system/kernel_builds.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UVOCODERTRANSFORM::KERNEL_NS {
namespace {

// One butterfly on the points at a and b with the factor's real part twice
// at re and its imaginary part twice at im.
void Butterfly1(float* a, float* b, const double* re, const double* im) {
  const __m128d pa = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))));
  const __m128d pb = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
  const __m128d wr = _mm_loadu_pd(re);
  const __m128d wi = _mm_loadu_pd(im);
  const __m128d t = _mm_addsub_pd(_mm_mul_pd(wr, pb), _mm_mul_pd(wi, _mm_shuffle_pd(pb, pb, 1)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_castps_si128(_mm_cvtpd_ps(_mm_sub_pd(pa, t))));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(a), _mm_castps_si128(_mm_cvtpd_ps(_mm_add_pd(pa, t))));
}

#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
// Two butterflies: the points at a, a + 1 with those at b, b + 1 and the
// two factors as above.
void Butterfly2(float* a, float* b, const double* re, const double* im) {
  const __m256d pa = _mm256_cvtps_pd(_mm_loadu_ps(a));
  const __m256d pb = _mm256_cvtps_pd(_mm_loadu_ps(b));
  const __m256d wr = _mm256_loadu_pd(re);
  const __m256d wi = _mm256_loadu_pd(im);
  const __m256d t = _mm256_addsub_pd(_mm256_mul_pd(wr, pb), _mm256_mul_pd(wi, _mm256_permute_pd(pb, 0x5)));
  _mm_storeu_ps(b, _mm256_cvtpd_ps(_mm256_sub_pd(pa, t)));
  _mm_storeu_ps(a, _mm256_cvtpd_ps(_mm256_add_pd(pa, t)));
}
#endif

// Pass 0, whose one factor is exactly 1 + 0i, in float: with it every
// product is exact (1 x b.re is b.re, 0 x b.im a zero of b.im's sign) and so
// are the differences t.re = b.re - 0 x b.im and t.im = b.im + 0 x b.re, in
// float as in double, zeros' signs included; a + t and a - t of floats,
// exact in double or rounded there with 29 bits to spare, round to the
// same float once as twice. Each 128-bit lane holds one butterfly's points
// (a.re, a.im, b.re, b.im) and becomes (a + t, a - t).
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
void FirstPassInFloat(float* x, int64_t n) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 negateB = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, int32_t(0x80000000), int32_t(0x80000000), 0, 0,
                                                                int32_t(0x80000000), int32_t(0x80000000)));
  for (int64_t p = 0; p < 2 * n; p += 8) {
    const __m256 v = _mm256_loadu_ps(x + p);
    const __m256 a = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 swapped = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 2, 3));
    const __m256 t = _mm256_addsub_ps(b, _mm256_mul_ps(zero, swapped));
    _mm256_storeu_ps(x + p, _mm256_add_ps(a, _mm256_xor_ps(t, negateB)));
  }
}
#else
void FirstPassInFloat(float* x, int64_t n) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 negateB = _mm_castsi128_ps(_mm_setr_epi32(0, 0, int32_t(0x80000000), int32_t(0x80000000)));
  for (int64_t p = 0; p < 2 * n; p += 4) {
    const __m128 v = _mm_loadu_ps(x + p);
    const __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 b = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 2, 3));
    const __m128 t = _mm_addsub_ps(b, _mm_mul_ps(zero, swapped));
    _mm_storeu_ps(x + p, _mm_add_ps(a, _mm_xor_ps(t, negateB)));
  }
}
#endif

}  // namespace

void Butterflies(float* x, const double* twiddles, int32_t stages, int32_t firstPass) {
  const int64_t n = int64_t(1) << stages;
  int32_t s = firstPass < 0 ? 0 : firstPass;
  // Pass 0's factor is 1 + 0i by its making (the recurrence's start);
  // checked, since the float pass holds for that factor alone.
  if (s == 0 && stages >= 2 && twiddles[0] == 1.0 && twiddles[2] == 0.0 && !std::signbit(twiddles[2])) {
    FirstPassInFloat(x, n);
    s = 1;
  }
  for (; s < stages; ++s) {
    const int64_t half = int64_t(1) << s;
    const double* re = twiddles + 4 * (half - 1);
    const double* im = re + 2 * half;
    for (int64_t g = 0; g < n; g += 2 * half) {
      float* a = x + 2 * g;
      float* b = a + 2 * half;
      int64_t k = 0;
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
      for (; k + 2 <= half; k += 2) Butterfly2(a + 2 * k, b + 2 * k, re + 2 * k, im + 2 * k);
#endif
      for (; k < half; ++k) Butterfly1(a + 2 * k, b + 2 * k, re + 2 * k, im + 2 * k);
    }
  }
}

}  // namespace UVOCODERTRANSFORM::KERNEL_NS
