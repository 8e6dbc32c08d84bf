// Packed 4:2:2 pictures (YUYV and UYVY) into 32-bit RGB, RGB565, 4:2:0
// planar and NV12, compiled once per build: 16 pixels (32 source bytes)
// per block, the chroma terms computed once per element and shared by its
// two pixels; the line blend averages each row with the row below it.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

// The luma bytes (as words) and the chroma bytes (as words U0 V0 U1 V1 ...)
// of 16 packed bytes.
template <bool Uyvy>
__m128i Src422Luma(__m128i v) {
  return Uyvy ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, _mm_set1_epi16(0x00FF));
}
template <bool Uyvy>
__m128i Src422Chroma(__m128i v) {
  return Uyvy ? _mm_and_si128(v, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(v, 8);
}

// The first and the second word of every element of two chroma vectors:
// eight U and eight V words.
inline __m128i Src422FirstWords(__m128i a, __m128i b) {
  const __m128i mask = _mm_set1_epi32(0xFFFF);
  return _mm_packs_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
}
inline __m128i Src422SecondWords(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
}

struct CSrc422Channels {
  __m128i r[2], g[2], b[2];  // pixels 0-7 and 8-15, as words before saturation
};

// The 16 pixels of 32 packed bytes, in the shift (Even false) or even form.
template <bool Uyvy, bool Even>
CSrc422Channels Src422Convert(const CYuvRgbVectors& k, __m128i v0, __m128i v1) {
  const __m128i c0 = Src422Chroma<Uyvy>(v0), c1 = Src422Chroma<Uyvy>(v1);
  const __m128i u16 = _mm_slli_epi16(Src422FirstWords(c0, c1), 7);
  const __m128i v16 = _mm_slli_epi16(Src422SecondWords(c0, c1), 7);
  const __m128i cr = k.ChromaR(v16), cg = k.ChromaG(u16, v16), cb = k.ChromaB(u16);
  const __m128i crs[2] = {_mm_unpacklo_epi16(cr, cr), _mm_unpackhi_epi16(cr, cr)};
  const __m128i cgs[2] = {_mm_unpacklo_epi16(cg, cg), _mm_unpackhi_epi16(cg, cg)};
  const __m128i cbs[2] = {_mm_unpacklo_epi16(cb, cb), _mm_unpackhi_epi16(cb, cb)};
  const __m128i lumas[2] = {k.Luma(_mm_slli_epi16(Src422Luma<Uyvy>(v0), 7)),
                            k.Luma(_mm_slli_epi16(Src422Luma<Uyvy>(v1), 7))};
  CSrc422Channels out;
  for (int32_t h = 0; h < 2; ++h) {
    const __m128i r = _mm_add_epi16(lumas[h], crs[h]), g = _mm_add_epi16(lumas[h], cgs[h]),
                  b = _mm_add_epi16(lumas[h], cbs[h]);
    out.r[h] = Even ? k.Even(r) : CYuvRgbVectors::Shift(r);
    out.g[h] = Even ? k.Even(g) : CYuvRgbVectors::Shift(g);
    out.b[h] = Even ? k.Even(b) : CYuvRgbVectors::Shift(b);
  }
  return out;
}

template <int32_t Fmt>
void Src422Store(const CBaseStreamWriter& w, uint8_t* dst, const CSrc422Channels& c, __m128i alpha) {
  for (int32_t h = 0; h < 2; ++h) {
    if constexpr (Fmt == kFormatRGB565) {
      w.Store(dst + 16 * h, PackRgb565Words(c.r[h], c.g[h], c.b[h]));
    } else {
      __m128i lo, hi;
      if constexpr (Fmt == kFormatBGRA) {
        PackPixels(c.b[h], c.g[h], c.r[h], alpha, &lo, &hi);
      } else if constexpr (Fmt == kFormatRGBA) {
        PackPixels(c.r[h], c.g[h], c.b[h], alpha, &lo, &hi);
      } else {
        PackPixels(alpha, c.r[h], c.g[h], c.b[h], &lo, &hi);
      }
      w.Store(dst + 32 * h, lo);
      w.Store(dst + 32 * h + 16, hi);
    }
  }
}

template <bool Uyvy, int32_t Fmt, bool Blend>
void Src422ToRgb(MDConverterKernelCall* call) {
  constexpr int64_t kPixelBytes = Fmt == kFormatRGB565 ? 2 : 4;
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  const int64_t sp = s.rowBytes[0], dp = d.rowBytes[0];
  const int64_t blocks = W / 16;
  // The line blend converts rows 0 to H - 2 and repeats the last of them.
  const int64_t rows = Blend ? H - 1 : H;
  if (blocks > 0 && rows > 0) {
    const CYuvRgbVectors k;
    const __m128i alpha = _mm_set1_epi16(int16_t(KernelSourceAlphaWord(*call->source)));
    const CBaseStreamWriter w(d.planes[0], dp);
    for (int64_t r = 0; r < rows; ++r) {
      const uint8_t* src = s.planes[0] + r * sp;
      uint8_t* dst = d.planes[0] + r * dp;
      for (int64_t j = 0; j < blocks; ++j) {
        __m128i v0 = LoadBytes16(src + 32 * j), v1 = LoadBytes16(src + 32 * j + 16);
        if (Blend) {
          v0 = _mm_avg_epu8(v0, LoadBytes16(src + sp + 32 * j));
          v1 = _mm_avg_epu8(v1, LoadBytes16(src + sp + 32 * j + 16));
        }
        Src422Store<Fmt>(w, dst + 16 * kPixelBytes * j, Src422Convert<Uyvy, Blend>(k, v0, v1), alpha);
      }
    }
  }
  if (Blend && H >= 2 && W > 0) {
    // Row H - 2 is read back after the writer above fenced its streamed
    // stores; the copy takes the remainder columns with it.
    const uint8_t* from = d.planes[0] + (H - 2) * dp;
    uint8_t* to = d.planes[0] + (H - 1) * dp;
    const int64_t bytes = kPixelBytes * W;
    int64_t i = 0;
    for (; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), LoadBytes16(from + i));
    for (; i < bytes; ++i) to[i] = from[i];
  }
  call->result = kKernelConverted;
}

template <bool Uyvy, int32_t Fmt>
void Src422To420(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t blocks = s.region.width / 16, pairs = s.region.height / 2;
  const int64_t sp = s.rowBytes[0], yp = d.rowBytes[0];
  // Both chroma planes of a planar destination step by plane 1's pitch.
  const int64_t cp = d.rowBytes[1];
  if (blocks > 0 && pairs > 0) {
    const CBaseStreamWriter w(d.planes[0], yp);
    for (int64_t p = 0; p < pairs; ++p) {
      const uint8_t* s0 = s.planes[0] + 2 * p * sp;
      const uint8_t* s1 = s0 + sp;
      uint8_t* y0 = d.planes[0] + 2 * p * yp;
      uint8_t* c = d.planes[1] + p * cp;
      for (int64_t j = 0; j < blocks; ++j) {
        const __m128i a0 = LoadBytes16(s0 + 32 * j), a1 = LoadBytes16(s0 + 32 * j + 16);
        const __m128i b0 = LoadBytes16(s1 + 32 * j), b1 = LoadBytes16(s1 + 32 * j + 16);
        w.Store(y0 + 16 * j, _mm_packus_epi16(Src422Luma<Uyvy>(a0), Src422Luma<Uyvy>(a1)));
        w.Store(y0 + yp + 16 * j, _mm_packus_epi16(Src422Luma<Uyvy>(b0), Src422Luma<Uyvy>(b1)));
        // The two rows' chroma averaged; nothing horizontally.
        const __m128i c0 = _mm_avg_epu16(Src422Chroma<Uyvy>(a0), Src422Chroma<Uyvy>(b0));
        const __m128i c1 = _mm_avg_epu16(Src422Chroma<Uyvy>(a1), Src422Chroma<Uyvy>(b1));
        if constexpr (Fmt == kFormatNV12) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 16 * j), _mm_packus_epi16(c0, c1));
        } else {
          const __m128i u = Src422FirstWords(c0, c1), v = Src422SecondWords(c0, c1);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 8 * j), _mm_packus_epi16(u, u));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d.planes[2] + p * cp + 8 * j), _mm_packus_epi16(v, v));
        }
      }
    }
  }
  call->result = kKernelConverted;
}

}  // namespace

void VU_422YUYV_ARGB(MDConverterKernelCall* call) { Src422ToRgb<false, kFormatARGB, false>(call); }
void VU_422YUYV_BGRA(MDConverterKernelCall* call) { Src422ToRgb<false, kFormatBGRA, false>(call); }
void VU_422YUYV_RGBA(MDConverterKernelCall* call) { Src422ToRgb<false, kFormatRGBA, false>(call); }
void VU_422UYVY_ARGB(MDConverterKernelCall* call) { Src422ToRgb<true, kFormatARGB, false>(call); }
void VU_422UYVY_BGRA(MDConverterKernelCall* call) { Src422ToRgb<true, kFormatBGRA, false>(call); }
void VU_422UYVY_RGBA(MDConverterKernelCall* call) { Src422ToRgb<true, kFormatRGBA, false>(call); }
void VU_422UYVY_ARGB_Deint(MDConverterKernelCall* call) { Src422ToRgb<true, kFormatARGB, true>(call); }
void VU_422UYVY_BGRA_Deint(MDConverterKernelCall* call) { Src422ToRgb<true, kFormatBGRA, true>(call); }
void VU_422UYVY_RGBA_Deint(MDConverterKernelCall* call) { Src422ToRgb<true, kFormatRGBA, true>(call); }
void VU_422UYVY_RGB565(MDConverterKernelCall* call) { Src422ToRgb<true, kFormatRGB565, false>(call); }
void VU_422UYVY_RGB565_Deint(MDConverterKernelCall* call) { Src422ToRgb<true, kFormatRGB565, true>(call); }
void VU_422YUYV_420Planar(MDConverterKernelCall* call) { Src422To420<false, kFormatYUV420P>(call); }
void VU_422UYVY_420Planar(MDConverterKernelCall* call) { Src422To420<true, kFormatYUV420P>(call); }
void VU_422YUYV_420SemiPlanarUV(MDConverterKernelCall* call) { Src422To420<false, kFormatNV12>(call); }
void VU_422UYVY_420SemiPlanarUV(MDConverterKernelCall* call) { Src422To420<true, kFormatNV12>(call); }

}  // namespace UMDCONVERTERBASE::KERNEL_NS
