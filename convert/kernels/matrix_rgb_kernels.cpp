// 32-bit RGB pictures through the job's factor block into 4:4:4 planar,
// 4:2:0 planar, 4:2:0 semi-planar (linear or in 64x16 tiles) or another
// 32-bit layout, compiled once per build. Every output is a multiply-high
// weighted sum of the pixel's four bytes, its alpha byte included (which
// scales the block's offset row); 4:2:0 chroma comes from the 2x2 block's
// pixel, averaged byte by byte (pairs first, then rows) before any
// multiplication.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

enum : int32_t { kRgbMat444, kRgbMat420Planar, kRgbMat420Semi, kRgbMatTiled, kRgbMatRgb32 };

struct CRgbMatFactors {
  explicit CRgbMatFactors(const int16_t* m) {
    for (int32_t k = 0; k < 16; ++k) f[k] = _mm_set1_epi16(m[k]);
  }
  __m128i f[16];
};

// The four bytes of eight pixels (32 bytes) as four word vectors, in
// memory order.
struct CRgbMatPixels {
  __m128i c[4];
};
inline CRgbMatPixels RgbMatSplit(const uint8_t* p) {
  const __m128i a = LoadBytes16(p), b = LoadBytes16(p + 16);
  const __m128i mask = _mm_set1_epi32(0xFF);
  CRgbMatPixels out;
  out.c[0] = _mm_packs_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
  out.c[1] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), mask), _mm_and_si128(_mm_srli_epi32(b, 8), mask));
  out.c[2] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), mask), _mm_and_si128(_mm_srli_epi32(b, 16), mask));
  out.c[3] = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
  return out;
}

// Output j of eight pixels, as words before saturation: the products
// mulhi(x x 64, factor) summed with wrap-around, doubled, shifted by Shift.
template <int32_t Shift>
inline __m128i RgbMatOutput(const CRgbMatFactors& k, const CRgbMatPixels& px, int32_t j) {
  __m128i sum = _mm_setzero_si128();
  for (int32_t i = 0; i < 4; ++i) sum = _mm_add_epi16(sum, _mm_mulhi_epi16(_mm_slli_epi16(px.c[i], 6), k.f[4 * i + j]));
  return _mm_srai_epi16(_mm_add_epi16(sum, sum), Shift);
}

// The rounding average of the even and odd lanes of two word vectors:
// eight words from sixteen.
inline __m128i RgbMatPairAverage(__m128i a, __m128i b) {
  const __m128i mask = _mm_set1_epi32(0xFFFF);
  const __m128i even = _mm_packs_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
  const __m128i odd = _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
  return _mm_avg_epu16(even, odd);
}

// The averaged pixels of the eight 2x2 blocks of 16 pixels of two rows.
inline CRgbMatPixels RgbMatBlockAverage(const CRgbMatPixels (&row0)[2], const CRgbMatPixels (&row1)[2]) {
  CRgbMatPixels out;
  for (int32_t i = 0; i < 4; ++i) {
    out.c[i] = _mm_avg_epu16(RgbMatPairAverage(row0[0].c[i], row0[1].c[i]),
                             RgbMatPairAverage(row1[0].c[i], row1[1].c[i]));
  }
  return out;
}

inline __m128i RgbMatBytes(__m128i lo, __m128i hi) { return _mm_packus_epi16(lo, hi); }

template <int32_t Dst>
void MatrixRgb32To(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  const int64_t sp = s.rowBytes[0], dp0 = d.rowBytes[0];
  const CRgbMatFactors k(call->matrix);
  call->result = kKernelConverted;

  if constexpr (Dst == kRgbMat444 || Dst == kRgbMatRgb32) {
    const int64_t blocks = W / 8;
    if (blocks <= 0 || H <= 0) return;
    const CBaseStreamWriter w(d.planes[0], dp0);
    for (int64_t r = 0; r < H; ++r) {
      const uint8_t* src = s.planes[0] + r * sp;
      for (int64_t b = 0; b < blocks; ++b) {
        const CRgbMatPixels px = RgbMatSplit(src + 32 * b);
        if constexpr (Dst == kRgbMatRgb32) {
          __m128i lo, hi;
          PackPixels(RgbMatOutput<5>(k, px, 0), RgbMatOutput<5>(k, px, 1), RgbMatOutput<5>(k, px, 2),
                     RgbMatOutput<5>(k, px, 3), &lo, &hi);
          w.Store(d.planes[0] + r * dp0 + 32 * b, lo);
          w.Store(d.planes[0] + r * dp0 + 32 * b + 16, hi);
        } else {
          for (int32_t p = 0; p < 3; ++p) {
            const __m128i out = RgbMatOutput<6>(k, px, p);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d.planes[p] + r * d.rowBytes[p] + 8 * b),
                             _mm_packus_epi16(out, out));
          }
        }
      }
    }
  } else {
    const int64_t blocks = W / 16, pairs = H / 2;
    if (blocks <= 0 || pairs <= 0) return;
    const int64_t dp1 = d.rowBytes[1];
    const CBaseStreamWriter w(d.planes[0], dp0);
    for (int64_t p = 0; p < pairs; ++p) {
      const uint8_t* s0 = s.planes[0] + 2 * p * sp;
      const uint8_t* s1 = s0 + sp;
      for (int64_t b = 0; b < blocks; ++b) {
        const CRgbMatPixels row0[2] = {RgbMatSplit(s0 + 64 * b), RgbMatSplit(s0 + 64 * b + 32)};
        const CRgbMatPixels row1[2] = {RgbMatSplit(s1 + 64 * b), RgbMatSplit(s1 + 64 * b + 32)};
        const __m128i luma0 = RgbMatBytes(RgbMatOutput<6>(k, row0[0], 0), RgbMatOutput<6>(k, row0[1], 0));
        const __m128i luma1 = RgbMatBytes(RgbMatOutput<6>(k, row1[0], 0), RgbMatOutput<6>(k, row1[1], 0));
        const CRgbMatPixels block = RgbMatBlockAverage(row0, row1);
        const __m128i c1 = RgbMatOutput<6>(k, block, 1), c2 = RgbMatOutput<6>(k, block, 2);
        uint8_t *lumaAt0, *lumaAt1, *chromaAt;
        if constexpr (Dst == kRgbMatTiled) {
          // 64x16 tiles: 16-row bands of 1024-byte tiles side by side; a
          // chroma tile holds the 16 chroma rows of a 32-row band.
          const int64_t x = 16 * b;
          const auto lumaAt = [&](int64_t y) {
            return d.planes[0] + (y / 16) * 16 * dp0 + (x / 64) * 1024 + (y % 16) * 64 + (x % 64);
          };
          lumaAt0 = lumaAt(2 * p);
          lumaAt1 = lumaAt(2 * p + 1);
          chromaAt = d.planes[1] + (p / 16) * 16 * dp1 + (x / 64) * 1024 + (p % 16) * 64 + (x % 64);
        } else {
          lumaAt0 = d.planes[0] + 2 * p * dp0 + 16 * b;
          lumaAt1 = lumaAt0 + dp0;
          chromaAt = d.planes[1] + p * dp1 + (Dst == kRgbMat420Planar ? 8 : 16) * b;
        }
        w.Store(lumaAt0, luma0);
        w.Store(lumaAt1, luma1);
        if constexpr (Dst == kRgbMat420Planar) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(chromaAt), _mm_packus_epi16(c1, c1));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d.planes[2] + p * d.rowBytes[2] + 8 * b),
                           _mm_packus_epi16(c2, c2));
        } else {
          const __m128i b1 = _mm_packus_epi16(c1, c1), b2 = _mm_packus_epi16(c2, c2);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(chromaAt), _mm_unpacklo_epi8(b1, b2));
        }
      }
    }
  }
}

}  // namespace

void VU_Matrix_Interleaved32_444Planar(MDConverterKernelCall* call) { MatrixRgb32To<kRgbMat444>(call); }
void VU_Matrix_Interleaved32_420Planar(MDConverterKernelCall* call) { MatrixRgb32To<kRgbMat420Planar>(call); }
void VU_Matrix_Interleaved32_420SemiPlanar(MDConverterKernelCall* call) { MatrixRgb32To<kRgbMat420Semi>(call); }
void VU_Matrix_Interleaved32_420SemiPlanarTiled64x16(MDConverterKernelCall* call) {
  MatrixRgb32To<kRgbMatTiled>(call);
}
void VU_Matrix_Interleaved32_Interleaved32(MDConverterKernelCall* call) { MatrixRgb32To<kRgbMatRgb32>(call); }

}  // namespace UMDCONVERTERBASE::KERNEL_NS
