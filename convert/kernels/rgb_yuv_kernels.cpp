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

// Sixteen pixels (four vectors of four) as four word vectors: the first
// and the second 16-bit half of the even pixels 0, 2, .., 14 and of the odd
// ones, each in pixel order. One byte shuffle per vector puts the halves of
// pixels 0 and 2 and of 1 and 3 side by side, 32-bit and 64-bit interleaves
// do the rest. Each channel's byte is then widened and scaled by one
// multiply-add with a 64 in its byte of the word, so no shift and no zero
// interleave is needed to get c x 64; and a block's two pixels sit in the
// same lane of the even and odd vectors, so their average needs no shuffle.
struct CRgbHalves {
  __m128i first, second;
};
struct CRgbEvenOdd {
  CRgbHalves even, odd;
};

[[gnu::always_inline]] inline CRgbEvenOdd RgbEvenOdd(const uint8_t* p) {
  const __m128i split = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m128i s0 = _mm_shuffle_epi8(LoadBytes16(p), split), s1 = _mm_shuffle_epi8(LoadBytes16(p + 16), split);
  const __m128i s2 = _mm_shuffle_epi8(LoadBytes16(p + 32), split), s3 = _mm_shuffle_epi8(LoadBytes16(p + 48), split);
  const __m128i even01 = _mm_unpacklo_epi32(s0, s1), odd01 = _mm_unpackhi_epi32(s0, s1);
  const __m128i even23 = _mm_unpacklo_epi32(s2, s3), odd23 = _mm_unpackhi_epi32(s2, s3);
  return {{_mm_unpacklo_epi64(even01, even23), _mm_unpackhi_epi64(even01, even23)},
          {_mm_unpacklo_epi64(odd01, odd23), _mm_unpackhi_epi64(odd01, odd23)}};
}

// c x 64 per word for the channel at byte position pos of the pixel (0-3):
// its byte times 64 plus the other byte times 0, at most 16320, exact.
template <int32_t pos>
[[gnu::always_inline]] inline __m128i RgbScaled(const CRgbHalves& h) {
  return _mm_maddubs_epi16(pos < 2 ? h.first : h.second, _mm_set1_epi16(pos % 2 == 0 ? 0x0040 : 0x4000));
}

// term(R) + term(G) + term(B) per word, term(c, k) = floor(c x 64 x k /
// 65536).
template <int32_t Fmt>
[[gnu::always_inline]] inline __m128i RgbTermSum(const CRgbHalves& h, __m128i kr, __m128i kg, __m128i kb) {
  using O = CRgbOrder<Fmt>;
  const __m128i gb = _mm_add_epi16(_mm_mulhi_epi16(RgbScaled<O::g>(h), kg), _mm_mulhi_epi16(RgbScaled<O::b>(h), kb));
  return _mm_add_epi16(gb, _mm_mulhi_epi16(RgbScaled<O::r>(h), kr));
}

// The factors and offsets, broadcast once a call. With the luma offset 1024
// and the chroma offset 8192 even multiples of 64, ((term(G) + term(B)) x 2
// + offset + term(R) x 2) >> 6 is (sum >> 5) + offset / 64 for the sum of
// the three terms, which stays within 0 to 7009 for luma and -3585 to 3583
// for chroma: luma adds 16 to its bytes and chroma packs signed
// (-113 to 111, never clamped) and flips the top bit to add 128.
struct CRgbFactors {
  __m128i yr = _mm_set1_epi16(8420), yg = _mm_set1_epi16(16530), yb = _mm_set1_epi16(3203);
  __m128i ur = _mm_set1_epi16(-4857), ug = _mm_set1_epi16(-9534), ub = _mm_set1_epi16(14391);
  __m128i vr = _mm_set1_epi16(14391), vg = _mm_set1_epi16(-12055), vb = _mm_set1_epi16(-2336);
};

// Sixteen luma bytes: the even pixels' values (at most 219 before the
// offset) in the low bytes of the words, the odd ones' in the high bytes.
template <int32_t Fmt>
[[gnu::always_inline]] inline __m128i RgbLuma16(const CRgbFactors& k, const CRgbEvenOdd& p) {
  const __m128i even = _mm_srai_epi16(RgbTermSum<Fmt>(p.even, k.yr, k.yg, k.yb), 5);
  const __m128i odd = _mm_srai_epi16(RgbTermSum<Fmt>(p.odd, k.yr, k.yg, k.yb), 5);
  return _mm_add_epi8(_mm_or_si128(even, _mm_slli_epi16(odd, 8)), _mm_set1_epi8(16));
}

// Eight blocks' U bytes, then their V bytes (signed packs of -113 to 111,
// the top bit flipped), from the even and odd pixels of the top and bottom
// rows: horizontal pair averages, then rows.
template <int32_t Fmt>
[[gnu::always_inline]] inline __m128i RgbChroma8(const CRgbFactors& k, const CRgbEvenOdd& t, const CRgbEvenOdd& b) {
  const CRgbHalves m = {_mm_avg_epu8(_mm_avg_epu8(t.even.first, t.odd.first), _mm_avg_epu8(b.even.first, b.odd.first)),
                        _mm_avg_epu8(_mm_avg_epu8(t.even.second, t.odd.second),
                                     _mm_avg_epu8(b.even.second, b.odd.second))};
  const __m128i u = _mm_srai_epi16(RgbTermSum<Fmt>(m, k.ur, k.ug, k.ub), 5);
  const __m128i v = _mm_srai_epi16(RgbTermSum<Fmt>(m, k.vr, k.vg, k.vb), 5);
  return _mm_xor_si128(_mm_packs_epi16(u, v), _mm_set1_epi8(-128));
}

template <int32_t Fmt, int32_t Dst>
void RgbToYuv(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t steps = s.region.width / 16, pairs = s.region.height / 2;
  const int64_t sp = s.rowBytes[0], lp = d.rowBytes[0];
  const bool vFirst = KernelFormatOf(*call->destination) == kFormatNV21;
  if (steps > 0) {
    const CRgbFactors k;
    // U and V bytes interleaved in the destination's order.
    const __m128i interleave = vFirst ? _mm_setr_epi8(8, 0, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7)
                                      : _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const CBaseStreamWriter luma(d.planes[0], lp);
    const CBaseStreamWriter chroma(d.planes[1], d.rowBytes[1]);
    // The loop is compiled once per store kind of each writer, so that no
    // store tests a flag.
    const auto convert = [&](const auto& lumaStores, const auto& chromaStores) {
      for (int64_t row = 0; row < pairs; ++row) {
        const uint8_t* top = s.planes[0] + 2 * row * sp;
        uint8_t* y0 = d.planes[0] + 2 * row * lp;
        for (int64_t j = 0; j < steps; ++j) {
          uint8_t* lumaAt0 = y0 + 16 * j;
          uint8_t* lumaAt1 = y0 + lp + 16 * j;
          uint8_t* chromaAt = d.planes[1] + row * d.rowBytes[1] + 16 * j;
          if constexpr (Dst == kFormatNV12Tiled64x16) {
            // 64x16 tiles: luma (x, y) at band y / 16, tile x / 64, tile row
            // y mod 16; the chroma rows of a 32-row band fill one tile row.
            const int64_t x = 16 * j, tile = (x / 64) * 1024 + x % 64;
            lumaAt0 = d.planes[0] + (2 * row / 16) * 16 * lp + tile + (2 * row % 16) * 64;
            lumaAt1 = d.planes[0] + ((2 * row + 1) / 16) * 16 * lp + tile + ((2 * row + 1) % 16) * 64;
            chromaAt = d.planes[1] + (row / 16) * 16 * d.rowBytes[1] + tile + (row % 16) * 64;
          }
          const uint8_t* at = top + 64 * j;
          const CRgbEvenOdd t = RgbEvenOdd(at), b = RgbEvenOdd(at + sp);
          lumaStores.Store(lumaAt0, RgbLuma16<Fmt>(k, t));
          lumaStores.Store(lumaAt1, RgbLuma16<Fmt>(k, b));
          const __m128i uv = RgbChroma8<Fmt>(k, t, b);
          if constexpr (Dst == kFormatYUV420P) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d.planes[1] + row * d.rowBytes[1] + 8 * j), uv);
            _mm_storeh_pd(reinterpret_cast<double*>(d.planes[2] + row * d.rowBytes[2] + 8 * j), _mm_castsi128_pd(uv));
          } else {
            chromaStores.Store(chromaAt, _mm_shuffle_epi8(uv, interleave));
          }
        }
      }
    };
    WithStores(luma, [&](const auto& lumaStores) {
      if constexpr (Dst == kFormatYUV420P) {
        convert(lumaStores, lumaStores);
      } else {
        WithStores(chroma, [&](const auto& chromaStores) { convert(lumaStores, chromaStores); });
      }
    });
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
