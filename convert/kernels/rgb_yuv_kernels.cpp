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

// Eight pixels (two vectors of four) as two word vectors: the first and the
// second 16-bit half of each pixel, in pixel order. One byte shuffle per
// vector and two 64-bit interleaves; each channel's byte is then widened
// and scaled by one multiply-add with a 64 in its byte of the word, so no
// shift and no zero interleave is needed to get c x 64.
struct CRgbHalves {
  __m128i first, second;
};

[[gnu::always_inline]] inline CRgbHalves RgbHalves(__m128i p0, __m128i p1) {
  const __m128i halves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m128i s0 = _mm_shuffle_epi8(p0, halves), s1 = _mm_shuffle_epi8(p1, halves);
  return {_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1)};
}

// c x 64 per word for the channel at byte position pos of the pixel (0-3):
// its byte times 64 plus the other byte times 0, at most 16320, exact.
template <int32_t pos>
[[gnu::always_inline]] inline __m128i RgbScaled(const CRgbHalves& h) {
  return _mm_maddubs_epi16(pos < 2 ? h.first : h.second, _mm_set1_epi16(pos % 2 == 0 ? 0x0040 : 0x4000));
}

// term(R) + term(G) + term(B) per word, term(c, k) = floor(c x 64 x k /
// 65536), with per-lane factors (the chroma lanes alternate U and V).
template <int32_t Fmt>
[[gnu::always_inline]] inline __m128i RgbTermSum(const CRgbHalves& h, __m128i kr, __m128i kg, __m128i kb) {
  using O = CRgbOrder<Fmt>;
  const __m128i gb = _mm_add_epi16(_mm_mulhi_epi16(RgbScaled<O::g>(h), kg), _mm_mulhi_epi16(RgbScaled<O::b>(h), kb));
  return _mm_add_epi16(gb, _mm_mulhi_epi16(RgbScaled<O::r>(h), kr));
}

// Both halves' words swapped with their neighbour's and averaged byte by
// byte: each word pair then holds the horizontal pair average twice, once
// for the U lane and once for the V lane.
[[gnu::always_inline]] inline CRgbHalves RgbPairAverage(const CRgbHalves& h) {
  const __m128i swap = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return {_mm_avg_epu8(h.first, _mm_shuffle_epi8(h.first, swap)),
          _mm_avg_epu8(h.second, _mm_shuffle_epi8(h.second, swap))};
}

// The factors and offsets, broadcast once a call. With the luma offset 1024
// and the chroma offset 8192 even multiples of 64, ((term(G) + term(B)) x 2
// + offset + term(R) x 2) >> 6 is (sum >> 5) + offset / 64 for the sum of
// the three terms, which stays within 0 to 7009 for luma and -3585 to 3583
// for chroma: luma adds 16 to the packed bytes and chroma packs signed
// (-113 to 111, never clamped) and flips the top bit to add 128.
struct CRgbFactors {
  explicit CRgbFactors(bool vFirst)
      : yr(_mm_set1_epi16(8420)),
        yg(_mm_set1_epi16(16530)),
        yb(_mm_set1_epi16(3203)),
        cr(Pairs(vFirst, -4857, 14391)),
        cg(Pairs(vFirst, -9534, -12055)),
        cb(Pairs(vFirst, 14391, -2336)) {}
  // U's factor in the even words and V's in the odd ones, or the reverse.
  static __m128i Pairs(bool vFirst, int16_t u, int16_t v) {
    const uint16_t lo = uint16_t(vFirst ? v : u), hi = uint16_t(vFirst ? u : v);
    return _mm_set1_epi32(int32_t(uint32_t(hi) << 16 | lo));
  }
  __m128i yr, yg, yb, cr, cg, cb;
};

template <int32_t Fmt>
[[gnu::always_inline]] inline __m128i RgbLuma16(const CRgbFactors& k, const CRgbHalves& h0, const CRgbHalves& h1) {
  const __m128i y0 = _mm_srai_epi16(RgbTermSum<Fmt>(h0, k.yr, k.yg, k.yb), 5);
  const __m128i y1 = _mm_srai_epi16(RgbTermSum<Fmt>(h1, k.yr, k.yg, k.yb), 5);
  return _mm_add_epi8(_mm_packus_epi16(y0, y1), _mm_set1_epi8(16));
}

// Four blocks' U and V words (in the factors' order) from the halves of
// eight pixels of the top and bottom rows.
template <int32_t Fmt>
[[gnu::always_inline]] inline __m128i RgbChroma4(const CRgbFactors& k, const CRgbHalves& top, const CRgbHalves& bottom) {
  const CRgbHalves t = RgbPairAverage(top), b = RgbPairAverage(bottom);
  const CRgbHalves m = {_mm_avg_epu8(t.first, b.first), _mm_avg_epu8(t.second, b.second)};
  return _mm_srai_epi16(RgbTermSum<Fmt>(m, k.cr, k.cg, k.cb), 5);
}

template <int32_t Fmt, int32_t Dst>
void RgbToYuv(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call->source);
  const MDKernelPicture d = MakeKernelDestination(*call->destination);
  const int64_t steps = s.region.width / 16, pairs = s.region.height / 2;
  const int64_t sp = s.rowBytes[0], lp = d.rowBytes[0];
  const bool vFirst = KernelFormatOf(*call->destination) == kFormatNV21;
  if (steps > 0) {
    const CRgbFactors k(vFirst);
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
          const CRgbHalves t0 = RgbHalves(LoadBytes16(at), LoadBytes16(at + 16));
          const CRgbHalves t1 = RgbHalves(LoadBytes16(at + 32), LoadBytes16(at + 48));
          const CRgbHalves b0 = RgbHalves(LoadBytes16(at + sp), LoadBytes16(at + sp + 16));
          const CRgbHalves b1 = RgbHalves(LoadBytes16(at + sp + 32), LoadBytes16(at + sp + 48));
          lumaStores.Store(lumaAt0, RgbLuma16<Fmt>(k, t0, t1));
          lumaStores.Store(lumaAt1, RgbLuma16<Fmt>(k, b0, b1));
          // Eight blocks' U and V bytes in pairs, in the destination's order.
          const __m128i uv = _mm_xor_si128(
              _mm_packs_epi16(RgbChroma4<Fmt>(k, t0, b0), RgbChroma4<Fmt>(k, t1, b1)), _mm_set1_epi8(-128));
          if constexpr (Dst == kFormatYUV420P) {
            const __m128i planar =
                _mm_shuffle_epi8(uv, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d.planes[1] + row * d.rowBytes[1] + 8 * j), planar);
            _mm_storeh_pd(reinterpret_cast<double*>(d.planes[2] + row * d.rowBytes[2] + 8 * j),
                          _mm_castsi128_pd(planar));
          } else {
            chromaStores.Store(chromaAt, uv);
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
