// 32-bit RGB pictures to 4:2:0 planar and semi-planar YUV with the fixed
// BT.601 studio-range factors (Q15, working scale 1/64), compiled once per
// build: 16 pixels of a row pair per step, chroma from the rounding average
// of each 2x2 block's RGB.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

// Byte position of R, G and B in a pixel of ARGB, BGRA or RGBA.
template <int32_t Fmt>
struct CRgbOrder {
  static constexpr int32_t r = Fmt == kFormatARGB ? 1 : (Fmt == kFormatBGRA ? 2 : 0);
  static constexpr int32_t g = Fmt == kFormatARGB ? 2 : 1;
  static constexpr int32_t b = Fmt == kFormatARGB ? 3 : (Fmt == kFormatBGRA ? 0 : 2);
};

// The R, G and B words of eight pixels (two vectors of four). One byte
// shuffle per vector gathers each channel's four bytes (R, G, B, then
// zeros), two interleaves of 32-bit lanes put eight of a channel side by
// side and three byte interleaves widen them: seven operations where a
// shift, a mask and a pack per channel and vector took fifteen.
struct CRgbWords {
  __m128i r, g, b;
};

template <int32_t Fmt>
[[gnu::always_inline]] inline CRgbWords RgbWords(__m128i p0, __m128i p1) {
  using O = CRgbOrder<Fmt>;
  const __m128i planar = _mm_setr_epi8(O::r, 4 + O::r, 8 + O::r, 12 + O::r, O::g, 4 + O::g, 8 + O::g, 12 + O::g, O::b,
                                       4 + O::b, 8 + O::b, 12 + O::b, -1, -1, -1, -1);
  const __m128i s0 = _mm_shuffle_epi8(p0, planar), s1 = _mm_shuffle_epi8(p1, planar);
  const __m128i rg = _mm_unpacklo_epi32(s0, s1), b = _mm_unpackhi_epi32(s0, s1);
  const __m128i zero = _mm_setzero_si128();
  return {_mm_unpacklo_epi8(rg, zero), _mm_unpackhi_epi8(rg, zero), _mm_unpacklo_epi8(b, zero)};
}

// floor(c x 64 x k / 65536) per lane.
[[gnu::always_inline]] inline __m128i RgbTerm(__m128i c, int16_t k) {
  return _mm_mulhi_epi16(_mm_slli_epi16(c, 6), _mm_set1_epi16(k));
}

// ((term(G) + term(B)) x 2 + offset + term(R) x 2) >> 6, computed as
// (term(R) + term(G) + term(B) + offset / 2) >> 5: the offsets are even and
// no sum leaves 16 bits (at most 7009 + 512 for luma, within +-3585 + 4096
// for chroma), so the two are equal, two additions fewer.
[[gnu::always_inline]] inline __m128i RgbComponent(__m128i r, __m128i g, __m128i b, int16_t kr, int16_t kg, int16_t kb,
                                                   int16_t offset) {
  const __m128i gb = _mm_add_epi16(RgbTerm(g, kg), RgbTerm(b, kb));
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(gb, RgbTerm(r, kr)), _mm_set1_epi16(int16_t(offset / 2)));
  return _mm_srai_epi16(sum, 5);
}

// Called four times a step: out of line, each call rebuilt its constants.
template <int32_t Fmt>
[[gnu::always_inline]] inline __m128i RgbLuma8(__m128i p0, __m128i p1) {
  const CRgbWords c = RgbWords<Fmt>(p0, p1);
  return RgbComponent(c.r, c.g, c.b, 8420, 16530, 3203, 1024);
}

// The pixels 0, 2 and 1, 3 of two vectors of four pixels, averaged byte by
// byte: the horizontal pair averages of eight pixels.
[[gnu::always_inline]] inline __m128i RgbPairAverage(__m128i p0, __m128i p1) {
  const __m128 a = _mm_castsi128_ps(p0), b = _mm_castsi128_ps(p1);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_avg_epu8(even, odd);
}

template <int32_t Fmt, int32_t Dst>
void RgbToYuv(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call->source);
  const MDKernelPicture d = MakeKernelDestination(*call->destination);
  const int64_t steps = s.region.width / 16, pairs = s.region.height / 2;
  const int64_t sp = s.rowBytes[0], lp = d.rowBytes[0];
  const bool vFirst = KernelFormatOf(*call->destination) == kFormatNV21;
  if (steps > 0) {
    const CBaseStreamWriter luma(d.planes[0], lp);
    const CBaseStreamWriter chroma(d.planes[1], d.rowBytes[1]);
    for (int64_t k = 0; k < pairs; ++k) {
      const uint8_t* top = s.planes[0] + 2 * k * sp;
      uint8_t* y0 = d.planes[0] + 2 * k * lp;
      for (int64_t j = 0; j < steps; ++j) {
        uint8_t* lumaAt0 = y0 + 16 * j;
        uint8_t* lumaAt1 = y0 + lp + 16 * j;
        uint8_t* chromaAt = d.planes[1] + k * d.rowBytes[1] + 16 * j;
        if constexpr (Dst == kFormatNV12Tiled64x16) {
          // 64x16 tiles: luma (x, y) at band y / 16, tile x / 64, tile row
          // y mod 16; the chroma rows of a 32-row band fill one tile row.
          const int64_t x = 16 * j, tile = (x / 64) * 1024 + x % 64;
          lumaAt0 = d.planes[0] + (2 * k / 16) * 16 * lp + tile + (2 * k % 16) * 64;
          lumaAt1 = d.planes[0] + ((2 * k + 1) / 16) * 16 * lp + tile + ((2 * k + 1) % 16) * 64;
          chromaAt = d.planes[1] + (k / 16) * 16 * d.rowBytes[1] + tile + (k % 16) * 64;
        }
        const uint8_t* at = top + 64 * j;
        const __m128i t[4] = {LoadBytes16(at), LoadBytes16(at + 16), LoadBytes16(at + 32), LoadBytes16(at + 48)};
        const __m128i b[4] = {LoadBytes16(at + sp), LoadBytes16(at + sp + 16), LoadBytes16(at + sp + 32),
                              LoadBytes16(at + sp + 48)};
        luma.Store(lumaAt0, _mm_packus_epi16(RgbLuma8<Fmt>(t[0], t[1]), RgbLuma8<Fmt>(t[2], t[3])));
        luma.Store(lumaAt1, _mm_packus_epi16(RgbLuma8<Fmt>(b[0], b[1]), RgbLuma8<Fmt>(b[2], b[3])));
        // The eight blocks' averaged pixels: horizontal pairs, then rows.
        const __m128i m0 = _mm_avg_epu8(RgbPairAverage(t[0], t[1]), RgbPairAverage(b[0], b[1]));
        const __m128i m1 = _mm_avg_epu8(RgbPairAverage(t[2], t[3]), RgbPairAverage(b[2], b[3]));
        const CRgbWords c = RgbWords<Fmt>(m0, m1);
        const __m128i u = RgbComponent(c.r, c.g, c.b, -4857, -9534, 14391, 8192);
        const __m128i v = RgbComponent(c.r, c.g, c.b, 14391, -12055, -2336, 8192);
        const __m128i u8 = _mm_packus_epi16(u, u), v8 = _mm_packus_epi16(v, v);
        if constexpr (Dst == kFormatYUV420P) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d.planes[1] + k * d.rowBytes[1] + 8 * j), u8);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d.planes[2] + k * d.rowBytes[2] + 8 * j), v8);
        } else {
          chroma.Store(chromaAt, vFirst ? _mm_unpacklo_epi8(v8, u8) : _mm_unpacklo_epi8(u8, v8));
        }
      }
    }
  }
  call->result = kKernelConverted;
}

}  // namespace

void VU_ARGB_420Planar(MDConverterKernelCall* call) { RgbToYuv<kFormatARGB, kFormatYUV420P>(call); }
void VU_BGRA_420Planar(MDConverterKernelCall* call) { RgbToYuv<kFormatBGRA, kFormatYUV420P>(call); }
void VU_RGBA_420Planar(MDConverterKernelCall* call) { RgbToYuv<kFormatRGBA, kFormatYUV420P>(call); }
void VU_ARGB_420SemiPlanar(MDConverterKernelCall* call) { RgbToYuv<kFormatARGB, kFormatNV12>(call); }
void VU_BGRA_420SemiPlanar(MDConverterKernelCall* call) { RgbToYuv<kFormatBGRA, kFormatNV12>(call); }
void VU_RGBA_420SemiPlanar(MDConverterKernelCall* call) { RgbToYuv<kFormatRGBA, kFormatNV12>(call); }
// Into 64x16 tiles: the same values; an odd last row stays unconverted, as
// in the linear kernels, so nothing below the region is read.
void VU_ARGB_420SemiPlanarUVTiled64x16(MDConverterKernelCall* call) { RgbToYuv<kFormatARGB, kFormatNV12Tiled64x16>(call); }
void VU_BGRA_420SemiPlanarUVTiled64x16(MDConverterKernelCall* call) { RgbToYuv<kFormatBGRA, kFormatNV12Tiled64x16>(call); }
void VU_RGBA_420SemiPlanarUVTiled64x16(MDConverterKernelCall* call) { RgbToYuv<kFormatRGBA, kFormatNV12Tiled64x16>(call); }

}  // namespace UMDCONVERTERBASE::KERNEL_NS
