// The vocoder's per-bin passes: build 2 takes four bins per 256-bit vector
// of doubles (AVX2), build 3 two per 128-bit
// vector (SSE4.1's blends and truncation). The passes are written once over
// a few vector operations that each build defines; each is one rounded
// double operation of the plain loop, or a bit-exact choice between two
// values the plain loop would have computed.
#include <immintrin.h>

#include <cfloat>
#include <cstdint>
#include <numbers>

#include "audio/kernels/vocoder_bin_kernels.h"
#include "base/system/kernel_builds.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UVOCODERBINS::KERNEL_NS {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
constexpr int32_t kLanes = 4;
using D = __m256d;
using I = __m256i;    // 64-bit integer lanes over the doubles' bits
using Idx = __m128i;  // one 32-bit table index per lane

D Set(double x) { return _mm256_set1_pd(x); }
D Add(D a, D b) { return _mm256_add_pd(a, b); }
D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
D Div(D a, D b) { return _mm256_div_pd(a, b); }
D And(D a, D b) { return _mm256_and_pd(a, b); }
D Or(D a, D b) { return _mm256_or_pd(a, b); }
D Xor(D a, D b) { return _mm256_xor_pd(a, b); }
D Ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
D Gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
D Le(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
D Lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
D Eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
D Neq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
D NotLe(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NLE_UQ); }
D NotLt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
D Unordered(D a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
// mask ? a : b, lane by lane.
D Pick(D mask, D a, D b) { return _mm256_blendv_pd(b, a, mask); }
int32_t Lanes(D mask) { return _mm256_movemask_pd(mask); }
D Trunc(D a) { return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
D Load(const double* p) { return _mm256_loadu_pd(p); }
void Store(double* p, D a) { _mm256_storeu_pd(p, a); }
D FromFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
void ToFloats(float* p, D a) { _mm_storeu_ps(p, _mm256_cvtpd_ps(a)); }
// The pairs (first[b], second[b]) of kLanes interleaved float pairs.
void LoadPairs(const float* p, D* first, D* second) {
  const __m128 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
  *first = _mm256_cvtps_pd(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  *second = _mm256_cvtps_pd(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}
void StorePairs(float* p, D first, D second) {
  const __m128 a = _mm256_cvtpd_ps(first), b = _mm256_cvtpd_ps(second);
  _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
}
// Pairs of kLanes floats at first (as they are) and doubles (rounded).
void StoreFloatPairs(float* p, const float* first, D second) {
  const __m128 a = _mm_loadu_ps(first), b = _mm256_cvtpd_ps(second);
  _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
}
// b, b + 1, ..., exactly.
D Bins(int32_t b) { return _mm256_add_pd(_mm256_set1_pd(double(b)), _mm256_set_pd(3.0, 2.0, 1.0, 0.0)); }
Idx TruncIndex(D p) { return _mm256_cvttpd_epi32(p); }
Idx ClampIndex(Idx i, int32_t top) {
  return _mm_min_epi32(_mm_max_epi32(i, _mm_setzero_si128()), _mm_set1_epi32(top));
}
D FromIndex(Idx i) { return _mm256_cvtepi32_pd(i); }
// base[i] and base[i + 1] of every lane: one 16-byte load per lane (two
// neighbours share a cache line but for one index in eight), cheaper
// than two gathers.
inline void LoadNeighbours(const double* base, Idx i, D* v0, D* v1) {
  const __m128d a = _mm_loadu_pd(base + _mm_cvtsi128_si32(i));
  const __m128d b = _mm_loadu_pd(base + _mm_extract_epi32(i, 1));
  const __m128d c = _mm_loadu_pd(base + _mm_extract_epi32(i, 2));
  const __m128d d = _mm_loadu_pd(base + _mm_extract_epi32(i, 3));
  const D ac = _mm256_insertf128_pd(_mm256_castpd128_pd256(a), c, 1);
  const D bd = _mm256_insertf128_pd(_mm256_castpd128_pd256(b), d, 1);
  *v0 = _mm256_unpacklo_pd(ac, bd);
  *v1 = _mm256_unpackhi_pd(ac, bd);
}
// The same for a pair table: one 32-byte load per lane, transposed.
inline void LoadPairNeighbours(const double* pairs, Idx i, D* s0, D* c0, D* s1, D* c1) {
  const D r0 = _mm256_loadu_pd(pairs + 2 * _mm_cvtsi128_si32(i));
  const D r1 = _mm256_loadu_pd(pairs + 2 * _mm_extract_epi32(i, 1));
  const D r2 = _mm256_loadu_pd(pairs + 2 * _mm_extract_epi32(i, 2));
  const D r3 = _mm256_loadu_pd(pairs + 2 * _mm_extract_epi32(i, 3));
  const D first01 = _mm256_unpacklo_pd(r0, r1), second01 = _mm256_unpackhi_pd(r0, r1);
  const D first23 = _mm256_unpacklo_pd(r2, r3), second23 = _mm256_unpackhi_pd(r2, r3);
  *s0 = _mm256_permute2f128_pd(first01, first23, 0x20);
  *s1 = _mm256_permute2f128_pd(first01, first23, 0x31);
  *c0 = _mm256_permute2f128_pd(second01, second23, 0x20);
  *c1 = _mm256_permute2f128_pd(second01, second23, 0x31);
}
I Bits(D a) { return _mm256_castpd_si256(a); }
D FromBits(I a) { return _mm256_castsi256_pd(a); }
I Set64(int64_t x) { return _mm256_set1_epi64x(x); }
I Shr64(I a, int32_t n) { return _mm256_srli_epi64(a, n); }
I Shl64(I a, int32_t n) { return _mm256_slli_epi64(a, n); }
I And64(I a, I b) { return _mm256_and_si256(a, b); }
I Add64(I a, I b) { return _mm256_add_epi64(a, b); }
I Sub64(I a, I b) { return _mm256_sub_epi64(a, b); }
// max(a, b) of small non-negative values in the low halves of the lanes
// (high halves zero in both, and they stay zero).
I MaxLow(I a, I b) { return _mm256_max_epi32(a, b); }
#else
constexpr int32_t kLanes = 2;
using D = __m128d;
using I = __m128i;
using Idx = __m128i;  // indices in the low two 32-bit lanes

D Set(double x) { return _mm_set1_pd(x); }
D Add(D a, D b) { return _mm_add_pd(a, b); }
D Sub(D a, D b) { return _mm_sub_pd(a, b); }
D Mul(D a, D b) { return _mm_mul_pd(a, b); }
D Div(D a, D b) { return _mm_div_pd(a, b); }
D And(D a, D b) { return _mm_and_pd(a, b); }
D Or(D a, D b) { return _mm_or_pd(a, b); }
D Xor(D a, D b) { return _mm_xor_pd(a, b); }
D Ge(D a, D b) { return _mm_cmpge_pd(a, b); }
D Gt(D a, D b) { return _mm_cmpgt_pd(a, b); }
D Le(D a, D b) { return _mm_cmple_pd(a, b); }
D Lt(D a, D b) { return _mm_cmplt_pd(a, b); }
D Eq(D a, D b) { return _mm_cmpeq_pd(a, b); }
D Neq(D a, D b) { return _mm_cmpneq_pd(a, b); }
D NotLe(D a, D b) { return _mm_cmpnle_pd(a, b); }
D NotLt(D a, D b) { return _mm_cmpnlt_pd(a, b); }
D Unordered(D a) { return _mm_cmpunord_pd(a, a); }
D Pick(D mask, D a, D b) { return _mm_blendv_pd(b, a, mask); }
int32_t Lanes(D mask) { return _mm_movemask_pd(mask); }
D Trunc(D a) { return _mm_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
D Load(const double* p) { return _mm_loadu_pd(p); }
void Store(double* p, D a) { _mm_storeu_pd(p, a); }
__m128 TwoFloats(const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
D FromFloats(const float* p) { return _mm_cvtps_pd(TwoFloats(p)); }
void ToFloats(float* p, D a) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(a))); }
void LoadPairs(const float* p, D* first, D* second) {
  const __m128 v = _mm_loadu_ps(p);
  *first = _mm_cvtps_pd(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 0, 2, 0)));
  *second = _mm_cvtps_pd(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 3, 1)));
}
void StorePairs(float* p, D first, D second) {
  _mm_storeu_ps(p, _mm_unpacklo_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(second)));
}
void StoreFloatPairs(float* p, const float* first, D second) {
  _mm_storeu_ps(p, _mm_unpacklo_ps(TwoFloats(first), _mm_cvtpd_ps(second)));
}
D Bins(int32_t b) { return _mm_add_pd(_mm_set1_pd(double(b)), _mm_set_pd(1.0, 0.0)); }
Idx TruncIndex(D p) { return _mm_cvttpd_epi32(p); }
Idx ClampIndex(Idx i, int32_t top) {
  return _mm_min_epi32(_mm_max_epi32(i, _mm_setzero_si128()), _mm_set1_epi32(top));
}
D FromIndex(Idx i) { return _mm_cvtepi32_pd(i); }
inline void LoadNeighbours(const double* base, Idx i, D* v0, D* v1) {
  const __m128d a = _mm_loadu_pd(base + _mm_cvtsi128_si32(i));
  const __m128d b = _mm_loadu_pd(base + _mm_extract_epi32(i, 1));
  *v0 = _mm_unpacklo_pd(a, b);
  *v1 = _mm_unpackhi_pd(a, b);
}
inline void LoadPairNeighbours(const double* pairs, Idx i, D* s0, D* c0, D* s1, D* c1) {
  const double* a = pairs + 2 * _mm_cvtsi128_si32(i);
  const double* b = pairs + 2 * _mm_extract_epi32(i, 1);
  const __m128d a0 = _mm_loadu_pd(a), a1 = _mm_loadu_pd(a + 2);
  const __m128d b0 = _mm_loadu_pd(b), b1 = _mm_loadu_pd(b + 2);
  *s0 = _mm_unpacklo_pd(a0, b0);
  *c0 = _mm_unpackhi_pd(a0, b0);
  *s1 = _mm_unpacklo_pd(a1, b1);
  *c1 = _mm_unpackhi_pd(a1, b1);
}
I Bits(D a) { return _mm_castpd_si128(a); }
D FromBits(I a) { return _mm_castsi128_pd(a); }
I Set64(int64_t x) { return _mm_set1_epi64x(x); }
I Shr64(I a, int32_t n) { return _mm_srli_epi64(a, n); }
I Shl64(I a, int32_t n) { return _mm_slli_epi64(a, n); }
I And64(I a, I b) { return _mm_and_si128(a, b); }
I Add64(I a, I b) { return _mm_add_epi64(a, b); }
I Sub64(I a, I b) { return _mm_sub_epi64(a, b); }
I MaxLow(I a, I b) { return _mm_max_epi32(a, b); }
#endif

// The frame's samples, kSamples floats at a time: the real parts of the
// points at p (interleaved with their imaginary parts) and the points of
// samples at v with zero imaginary parts.
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
constexpr int32_t kSamples = 8;
using F = __m256;
F LoadSamples(const float* p) { return _mm256_loadu_ps(p); }
void StoreSamples(float* p, F v) { _mm256_storeu_ps(p, v); }
F MulSamples(F a, F b) { return _mm256_mul_ps(a, b); }
F AddSamples(F a, F b) { return _mm256_add_ps(a, b); }
F RealParts(const float* p) {
  // Per 128-bit lane: re 0 1 4 5 | 2 3 6 7, then the 64-bit pairs in order.
  const F mixed = _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}
void StoreAsPoints(float* p, F v) {
  const F lo = _mm256_unpacklo_ps(v, _mm256_setzero_ps()), hi = _mm256_unpackhi_ps(v, _mm256_setzero_ps());
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}
// float(double(v) x gain), lane by lane.
F ScaledInDouble(F v, __m256d gain) {
  const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), gain));
  const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), gain));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}
#else
constexpr int32_t kSamples = 4;
using F = __m128;
F LoadSamples(const float* p) { return _mm_loadu_ps(p); }
void StoreSamples(float* p, F v) { _mm_storeu_ps(p, v); }
F MulSamples(F a, F b) { return _mm_mul_ps(a, b); }
F AddSamples(F a, F b) { return _mm_add_ps(a, b); }
F RealParts(const float* p) { return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0)); }
void StoreAsPoints(float* p, F v) {
  _mm_storeu_ps(p, _mm_unpacklo_ps(v, _mm_setzero_ps()));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(v, _mm_setzero_ps()));
}
F ScaledInDouble(F v, __m128d gain) {
  const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), gain));
  const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), gain));
  return _mm_movelh_ps(lo, hi);
}
#endif

constexpr int32_t kAllLanes = (1 << kLanes) - 1;

D Zero() { return Set(0.0); }
D SignBit() { return Set(-0.0); }
D Abs(D a) { return FromBits(And64(Bits(a), Set64(0x7FFFFFFFFFFFFFFF))); }
D IsNormal(D a) {
  const D m = Abs(a);
  return And(Ge(m, Set(DBL_MIN)), Le(m, Set(DBL_MAX)));
}

// CFunctionLookupTable::Lookup, lane by lane: the interpolation at an index
// clamped into the table (so that every lane reads inside it), then the end
// values and a NaN chosen over it in the reference's order.
inline D Lookup(const CBinTable& t, D x) {
  const D p = Mul(Sub(x, Set(t.minimum)), Set(t.scale));
  const Idx i = ClampIndex(TruncIndex(p), t.count - 2);
  D v0, v1;
  LoadNeighbours(t.values, i, &v0, &v1);
  D r = Add(v0, Mul(Sub(v1, v0), Sub(p, FromIndex(i))));
  r = Pick(Ge(x, Set(t.maximum)), Set(t.values[t.count - 1]), r);
  r = Pick(Le(x, Set(t.minimum)), Set(t.values[0]), r);
  return Pick(Unordered(x), x, r);
}

// Lookup of both tables of a pair at x (their index and fraction are the
// same: so are their ranges and counts).
inline void LookupPair(const CBinTablePair& t, D x, D* first, D* second) {
  const D p = Mul(Sub(x, Set(t.minimum)), Set(t.scale));
  const Idx i = ClampIndex(TruncIndex(p), t.count - 2);
  D s0, c0, s1, c1;
  LoadPairNeighbours(t.pairs, i, &s0, &c0, &s1, &c1);
  const D f = Sub(p, FromIndex(i));
  D s = Add(s0, Mul(Sub(s1, s0), f));
  D c = Add(c0, Mul(Sub(c1, c0), f));
  const D high = Ge(x, Set(t.maximum)), low = Le(x, Set(t.minimum)), nan = Unordered(x);
  const double* last = t.pairs + 2 * (t.count - 1);
  s = Pick(high, Set(last[0]), s);
  c = Pick(high, Set(last[1]), c);
  s = Pick(low, Set(t.pairs[0]), s);
  c = Pick(low, Set(t.pairs[1]), c);
  *first = Pick(nan, x, s);
  *second = Pick(nan, x, c);
}

// The vocoder's ScaleBelowFour on a finite sum of squares: u in
// [2^e, 2^(e+1)) takes max(e, 0) / 2 quarters (none below 2^2, and e = 1
// gives none either), m = 2 doubled as often.
inline D ScaleBelowFour(D u, D* m) {
  const I field = And64(Shr64(Bits(u), 52), Set64(0x7FF));
  const I k = Shr64(Sub64(MaxLow(field, Set64(1023)), Set64(1023)), 1);
  const D uScale = FromBits(Shl64(Sub64(Set64(1023), Add64(k, k)), 52));
  const D mScale = FromBits(Shl64(Add64(Set64(1023), k), 52));
  *m = Mul(Set(2.0), mScale);
  return Mul(u, uScale);
}

// The synthesis's wraps "while (t >= 2 pi) t -= 2 pi; while (t <= -2 pi)
// t += 2 pi" of two vectors, while a lane is at least 64 from 0: each lane
// takes the reference's steps, one rounded subtraction at a time, and keeps
// its value once it is done. Below 64 the steps are exact (next).
inline void WrapLarge(D* t0, D* t1) {
  const D twoPi = Set(kTwoPi), top = Set(64.0), bottom = Set(-64.0);
  for (;;) {
    const D over0 = Ge(*t0, top), over1 = Ge(*t1, top);
    if (Lanes(Or(over0, over1)) == 0) break;
    *t0 = Pick(over0, Sub(*t0, twoPi), *t0);
    *t1 = Pick(over1, Sub(*t1, twoPi), *t1);
  }
  for (;;) {
    const D under0 = Le(*t0, bottom), under1 = Le(*t1, bottom);
    if (Lanes(Or(under0, under1)) == 0) break;
    *t0 = Pick(under0, Add(*t0, twoPi), *t0);
    *t1 = Pick(under1, Add(*t1, twoPi), *t1);
  }
}

// The rest of the wraps at once, for |t| below 64. The double 2 pi is a
// whole multiple of 2^-47, and every double of magnitude 4 to 64 a multiple
// of its own spacing, at most 2^-47: each step t - 2 pi is exact there, and
// so is t - k 2 pi for k up to 10 (k 2 pi itself is exact). The number of
// steps k is floor(t / 2 pi) in exact arithmetic; the rounded quotient's
// truncation is k or k + 1 (a quotient just below a whole number can round
// up to it), and one more exact addition of 2 pi takes back the step too
// many. The same below 0, where the wrap runs while t <= -2 pi, so that a
// step that lands exactly on 0 is taken there as in the loop.
inline D WrapSmall(D t) {
  const D twoPi = Set(kTwoPi);
  const D over = Ge(t, twoPi);
  D r = Sub(t, Mul(Trunc(Div(t, twoPi)), twoPi));
  r = Pick(Lt(r, Zero()), Add(r, twoPi), r);
  t = Pick(over, r, t);
  const D under = Le(t, Set(-kTwoPi));
  r = Sub(t, Mul(Trunc(Div(t, twoPi)), twoPi));
  r = Pick(Gt(r, Zero()), Sub(r, twoPi), r);
  return Pick(under, r, t);
}

}  // namespace

// Both frame loops run over the ring's two contiguous stretches, from its
// position to its end and from its start, each by whole vectors and a
// plain tail.
void Window(const float* ring, int32_t first, const float* window, float* points, int32_t n) {
  for (int32_t l = 0; l < n;) {
    const int32_t at = (first + l) & (n - 1);
    const int32_t stretch = n - at < n - l ? n - at : n - l;
    const int32_t begin = l, end = l + stretch;
    const float* from = ring + at;  // the ring's sample for l is from[l - begin]
    for (; l + kSamples <= end; l += kSamples) {
      StoreAsPoints(points + 2 * l, MulSamples(LoadSamples(from + (l - begin)), LoadSamples(window + l)));
    }
    for (; l < end; ++l) {
      points[2 * l] = from[l - begin] * window[l];
      points[2 * l + 1] = 0.0f;
    }
  }
}

// One pair (a, b) of windowed samples through the first pass as the plain
// transform computes it, in double with the factor 1 + 0i, the imaginary
// parts being the window's +0: what the vectors' float shortcut (below)
// cannot promise for a non-finite product, where 0 x b is NaN.
inline void FirstPassPair(float a, float b, float* p) {
  const double wr = 1.0, wi = 0.0, xr = a, xi = 0.0f, br = b, bi = 0.0f;
  const double tr = wr * br - wi * bi;
  const double ti = wr * bi + wi * br;
  p[2] = static_cast<float>(xr - tr);
  p[3] = static_cast<float>(xi - ti);
  p[0] = static_cast<float>(xr + tr);
  p[1] = static_cast<float>(xi + ti);
}

// Four pairs at a time in 16-byte vectors in both builds: each pair's
// result is one 16-byte store to its own place, so wider vectors would
// only be split again. The products are Window's float products. For
// finite products the pass's t is b itself and its imaginary part +0, so
// a + b, a - b in float are its sums (see the transform unit's
// FirstPassInFloat) and +0 its imaginary parts; a vector holding an
// infinity or NaN (never from the vocoder's capped input, whose products
// stay finite) takes the pass's own arithmetic pair by pair.
void WindowFirstPass(const float* ring, int32_t first, const float* window, const int32_t* reversal,
                     float* points, int32_t n) {
  const int32_t half = n / 2;
  const int32_t mask = n - 1;
  const __m128 zero = _mm_setzero_ps();
  int32_t r = 0;
  for (; r + 4 <= half; r += 4) {
    const int32_t at = (first + r) & mask, bt = (first + r + half) & mask;
    __m128 a, b;
    if (at + 4 <= n && bt + 4 <= n) {
      a = _mm_loadu_ps(ring + at);
      b = _mm_loadu_ps(ring + bt);
    } else {  // a vector across the ring's end
      a = _mm_setr_ps(ring[at], ring[(at + 1) & mask], ring[(at + 2) & mask], ring[(at + 3) & mask]);
      b = _mm_setr_ps(ring[bt], ring[(bt + 1) & mask], ring[(bt + 2) & mask], ring[(bt + 3) & mask]);
    }
    a = _mm_mul_ps(a, _mm_loadu_ps(window + r));
    b = _mm_mul_ps(b, _mm_loadu_ps(window + r + half));
    // x - x is NaN exactly for an infinite or NaN x.
    if (_mm_movemask_ps(_mm_cmpord_ps(_mm_sub_ps(a, a), _mm_sub_ps(b, b))) != 0xF) {
      alignas(16) float as[4], bs[4];
      _mm_store_ps(as, a);
      _mm_store_ps(bs, b);
      for (int32_t lane = 0; lane < 4; ++lane) FirstPassPair(as[lane], bs[lane], points + reversal[r + lane]);
      continue;
    }
    const __m128 sum = _mm_add_ps(a, b), difference = _mm_sub_ps(a, b);
    const __m128 lo = _mm_unpacklo_ps(sum, difference), hi = _mm_unpackhi_ps(sum, difference);
    _mm_storeu_ps(points + reversal[r], _mm_unpacklo_ps(lo, zero));
    _mm_storeu_ps(points + reversal[r + 1], _mm_unpackhi_ps(lo, zero));
    _mm_storeu_ps(points + reversal[r + 2], _mm_unpacklo_ps(hi, zero));
    _mm_storeu_ps(points + reversal[r + 3], _mm_unpackhi_ps(hi, zero));
  }
  for (; r < half; ++r) {
    FirstPassPair(ring[(first + r) & mask] * window[r], ring[(first + r + half) & mask] * window[r + half],
                  points + reversal[r]);
  }
}

void OverlapAdd(const float* points, const float* window, float* accumulator, int32_t start, int32_t n,
                double gain) {
  const auto g = Set(gain);
  for (int32_t l = 0; l < n;) {
    const int32_t at = (start + l) & (n - 1);
    const int32_t stretch = n - at < n - l ? n - at : n - l;
    const int32_t begin = l, end = l + stretch;
    float* to = accumulator + at;
    for (; l + kSamples <= end; l += kSamples) {
      const F added = ScaledInDouble(MulSamples(RealParts(points + 2 * l), LoadSamples(window + l)), g);
      StoreSamples(to + (l - begin), AddSamples(LoadSamples(to + (l - begin)), added));
    }
    for (; l < end; ++l) to[l - begin] += static_cast<float>(double(points[2 * l] * window[l]) * gain);
  }
}

int32_t Analysis(const float* points, int32_t first, int32_t end, float* magnitudes, double* phases,
                 int32_t* library, int32_t libraryCount, const CBinTable& squareRoot,
                 const CBinTable& arcTangent) {
  int32_t b = first;
  for (; b + kLanes <= end; b += kLanes) {
    D re, im;
    LoadPairs(points + 2 * b, &re, &im);
    const D u = Add(Mul(re, re), Mul(im, im));
    // A zero part (silence, the edge bins) takes the reference's special
    // phases; a non-finite sum its loop of quarters.
    const D rare = Or(Or(Eq(re, Zero()), Eq(im, Zero())), NotLe(u, Set(DBL_MAX)));
    if (Lanes(rare) != 0) {
      libraryCount = AnalysisReference(points, b, b + kLanes, magnitudes, phases, library, libraryCount,
                                       squareRoot, arcTangent);
      continue;
    }
    D m;
    const D scaled = ScaleBelowFour(u, &m);
    ToFloats(magnitudes + b, Mul(m, Lookup(squareRoot, scaled)));
    const D ratio = Abs(Div(im, re));
    const D table = And(And(IsNormal(re), IsNormal(im)), Le(ratio, Set(1.0)));
    const D a = Lookup(arcTangent, Pick(table, ratio, Set(0.5)));
    const D q = Pick(Gt(re, Zero()), a, Sub(Set(kPi), a));
    Store(phases + b, Pick(Gt(im, Zero()), q, Xor(q, SignBit())));
    const int32_t off = ~Lanes(table) & kAllLanes;
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      library[libraryCount] = b + lane;
      libraryCount += (off >> lane) & 1;
    }
  }
  if (b < end) {
    libraryCount = AnalysisReference(points, b, end, magnitudes, phases, library, libraryCount, squareRoot,
                                     arcTangent);
  }
  return libraryCount;
}

void Frequencies(const double* phases, const float* magnitudes, float* previous, float* analysis,
                 int32_t first, int32_t end, double expected, double toBins) {
  int32_t b = first;
  for (; b + kLanes <= end; b += kLanes) {
    const D phi = Load(phases + b);
    const D bins = Bins(b);
    D d = Sub(Sub(phi, FromFloats(previous + b)), Mul(bins, Set(expected)));
    D q = Trunc(Div(d, Set(kPi)));
    // The parity below holds for whole numbers below 2^53; a larger or
    // undefined quotient takes the reference's test.
    if (Lanes(NotLt(Abs(q), Set(0x1p53))) != 0) {
      FrequencyReference(phases, magnitudes, previous, analysis, b, b + kLanes, expected, toBins);
      continue;
    }
    ToFloats(previous + b, phi);
    // q - 2 trunc(q / 2) is exact for such q: 0 when even, +-1 when odd.
    const D odd = Neq(Sub(q, Mul(Set(2.0), Trunc(Mul(q, Set(0.5))))), Zero());
    q = Pick(odd, Add(q, Pick(Gt(q, Zero()), Set(1.0), Set(-1.0))), q);
    d = Sub(d, Mul(q, Set(kPi)));
    StoreFloatPairs(analysis + 2 * b, magnitudes + b, Add(bins, Mul(d, Set(toBins))));
  }
  if (b < end) FrequencyReference(phases, magnitudes, previous, analysis, b, end, expected, toBins);
}

void Synthesis(float* points, float* phaseSum, int32_t first, int32_t end, double advance,
               const CBinTablePair& sineCosine) {
  // A block of bins at a time in two steps: the phases, whose wraps end
  // on a branch that the sound decides (mispredicted about once per
  // vector), then the table reads and products without a branch, so that
  // the reads of many bins are in flight together.
  constexpr int32_t kBlock = 64;
  int32_t b = first;
  for (; b + kBlock <= end; b += kBlock) {
    alignas(32) double phases[kBlock];
    for (int32_t j = 0; j < kBlock; j += 2 * kLanes) {
      D m0, f0, m1, f1;
      LoadPairs(points + 2 * (b + j), &m0, &f0);
      LoadPairs(points + 2 * (b + j + kLanes), &m1, &f1);
      D t0 = Add(FromFloats(phaseSum + b + j), Mul(f0, Set(advance)));
      D t1 = Add(FromFloats(phaseSum + b + j + kLanes), Mul(f1, Set(advance)));
      WrapLarge(&t0, &t1);
      t0 = WrapSmall(t0);
      t1 = WrapSmall(t1);
      ToFloats(phaseSum + b + j, t0);
      ToFloats(phaseSum + b + j + kLanes, t1);
      Store(phases + j, t0);
      Store(phases + j + kLanes, t1);
    }
    for (int32_t j = 0; j < kBlock; j += kLanes) {
      D magnitude, frequency;
      LoadPairs(points + 2 * (b + j), &magnitude, &frequency);
      const D t = Load(phases + j);
      const D a = Abs(t);
      D s, c;
      LookupPair(sineCosine, a, &s, &c);
      StorePairs(points + 2 * (b + j), Mul(magnitude, c),
                 Mul(magnitude, Pick(Lt(t, Zero()), Xor(s, SignBit()), s)));
    }
  }
  for (; b + kLanes <= end; b += kLanes) {
    D magnitude, frequency;
    LoadPairs(points + 2 * b, &magnitude, &frequency);
    D t = Add(FromFloats(phaseSum + b), Mul(frequency, Set(advance)));
    D unused = Zero();
    WrapLarge(&t, &unused);
    t = WrapSmall(t);
    ToFloats(phaseSum + b, t);
    const D a = Abs(t);
    D s, c;
    LookupPair(sineCosine, a, &s, &c);
    StorePairs(points + 2 * b, Mul(magnitude, c), Mul(magnitude, Pick(Lt(t, Zero()), Xor(s, SignBit()), s)));
  }
  if (b < end) SynthesisReference(points, phaseSum, b, end, advance, sineCosine);
}

}  // namespace UVOCODERBINS::KERNEL_NS
