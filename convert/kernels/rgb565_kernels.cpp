// RGB565 pictures, compiled once per build: planar YUV into RGB565 through
// the fixed-point pipeline (16 source columns per block, 32 for the
// quarter-size kernels), RGB565 expanded into the 32-bit layouts (8 pixels
// per block), and the placeholders of another processor family, which only
// report that they are unavailable.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

// Turns planar YUV pictures into RGB565 and RGB565 pictures into 32-bit pixels, one template for
// each direction. The exported entries at the end just pick template arguments, so a change to a
// template reaches each entry built on it. In the YUV path, luma and chroma bytes are widened to
// words and become luma and chroma terms, which are added per channel and only then reduced and
// packed to 565. Both templates take their geometry from the call, work in whole blocks and report
// through call->result.
enum : int32_t { k565Plain, k565Deint, k565HalfWidth, k565OneFourth };
// How the sums lose their fraction bits: ShiftForm goes through the static Shift, EvenForm through
// Even, which needs the constants object. Only the plain 4:2:0 row pairs use ShiftForm; the
// deinterlacing variant uses neither and blends instead.
enum : int32_t { k565ShiftForm, k565EvenForm };

// The chroma share of each channel as eight words, kept apart from luma so that one set can serve
// several pixels and both rows of a pair.
struct C565Chroma {
  __m128i r, g, b;
};

C565Chroma R565Chroma(const CYuvRgbVectors& k, __m128i u16, __m128i v16) {
  return {k.ChromaR(v16), k.ChromaG(u16, v16), k.ChromaB(u16)};
}

// Eight chroma samples (bytes) as the pipeline's words.
__m128i R565Widen8(const uint8_t* p) { return CYuvRgbVectors::Widen(LoadBytes8(p)); }
// The input must be bytes already zero-extended to words. The largest, 255, becomes 32640, which
// still fits a signed word.
__m128i R565WidenWords(__m128i words) { return _mm_slli_epi16(words, 7); }

// Each term twice: the terms of pixels 0-7 and of pixels 8-15.
void R565Duplicate(const C565Chroma& c, C565Chroma* lo, C565Chroma* hi) {
  *lo = {_mm_unpacklo_epi16(c.r, c.r), _mm_unpacklo_epi16(c.g, c.g), _mm_unpacklo_epi16(c.b, c.b)};
  *hi = {_mm_unpackhi_epi16(c.r, c.r), _mm_unpackhi_epi16(c.g, c.g), _mm_unpackhi_epi16(c.b, c.b)};
}

template <int32_t Form>
__m128i R565Words(const CYuvRgbVectors& k, __m128i luma, const C565Chroma& c) {
  const __m128i r = _mm_add_epi16(luma, c.r), g = _mm_add_epi16(luma, c.g), b = _mm_add_epi16(luma, c.b);
  if constexpr (Form == k565EvenForm) return PackRgb565Words(k.Even(r), k.Even(g), k.Even(b));
  return PackRgb565Words(CYuvRgbVectors::Shift(r), CYuvRgbVectors::Shift(g), CYuvRgbVectors::Shift(b));
}

// Blends the full sums of two rows, each with its own chroma, and packs afterwards, so the mixing
// happens before the channels are cut to 5 or 6 bits.
__m128i R565BlendWords(const CYuvRgbVectors& k, __m128i la, const C565Chroma& ca, __m128i lb, const C565Chroma& cb) {
  return PackRgb565Words(k.Blend(_mm_add_epi16(la, ca.r), _mm_add_epi16(lb, cb.r)),
                  k.Blend(_mm_add_epi16(la, ca.g), _mm_add_epi16(lb, cb.g)),
                  k.Blend(_mm_add_epi16(la, ca.b), _mm_add_epi16(lb, cb.b)));
}

// The luma terms of the low and the high eight bytes of l.
void R565Luma16(const CYuvRgbVectors& k, __m128i l, __m128i* lo, __m128i* hi) {
  *lo = k.Luma(CYuvRgbVectors::Widen(l));
  *hi = k.Luma(_mm_slli_epi16(_mm_unpackhi_epi8(l, _mm_setzero_si128()), 7));
}

// Converts whole blocks and whole row groups only; columns and rows beyond them are not written. A
// plain 4:2:0 picture of 40 x 5 gives 2 blocks and 2 row pairs, so 32 x 4 pixels are stored.
template <bool Is422, int32_t Variant>
void YuvToRgb565(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  // The chroma pitch is taken as half the luma pitch, for both chroma planes; their own rowBytes
  // entries are not consulted, so the source must be laid out that way.
  const int64_t yp = s.rowBytes[0], cp = yp >> 1, dp = d.rowBytes[0];
  const int64_t blocks = W / (Variant == k565OneFourth ? 32 : 16);
  // Plain 4:2:2 has a chroma row for each luma row and can go row by row. Every other combination
  // needs two luma rows at once, to share chroma, to blend or to shrink.
  const bool rowPairs = !(Is422 && Variant == k565Plain);
  const int64_t groups = rowPairs ? H / 2 : H;
  if (blocks > 0 && groups > 0) {
    const CYuvRgbVectors k;
    const CBaseStreamWriter w(d.planes[0], dp);
    for (int64_t g = 0; g < groups; ++g) {
      const uint8_t* y0 = s.planes[0] + (rowPairs ? 2 * g : g) * yp;
      const uint8_t* y1 = y0 + yp;
      // 4:2:2 row pairs use chroma rows 2g and 2g + 1; 4:2:0 pairs and the
      // plain 4:2:2 rows one chroma row each.
      const int64_t chromaRow = Is422 && rowPairs ? 2 * g : g;
      const uint8_t* u0 = s.planes[1] + chromaRow * cp;
      const uint8_t* v0 = s.planes[2] + chromaRow * cp;
      // For 4:2:0 the second chroma row is simply the first one again.
      const uint8_t* u1 = Is422 && rowPairs ? u0 + cp : u0;
      const uint8_t* v1 = Is422 && rowPairs ? v0 + cp : v0;
      // Group 3 writes to row 3 when a group yields one output row (quarter-size and plain 4:2:2),
      // and to rows 6 and 7 otherwise. In the one-row cases dst1 is never written.
      uint8_t* dst0 = d.planes[0] + (Variant == k565OneFourth || !rowPairs ? g : 2 * g) * dp;
      uint8_t* dst1 = dst0 + dp;
      for (int64_t j = 0; j < blocks; ++j) {
        if constexpr (Variant == k565OneFourth) {
          // Luma: vertical pairs first, then the horizontal pair.
          const __m128i lo = AverageBytePairs(_mm_avg_epu8(LoadBytes16(y0 + 32 * j), LoadBytes16(y1 + 32 * j)));
          const __m128i hi =
              AverageBytePairs(_mm_avg_epu8(LoadBytes16(y0 + 32 * j + 16), LoadBytes16(y1 + 32 * j + 16)));
          // Sixteen chroma samples cover 32 source columns, which shrink to 16 pixels, so each
          // output pixel has its own sample and nothing is duplicated.
          __m128i u = LoadBytes16(u0 + 16 * j), v = LoadBytes16(v0 + 16 * j);
          if (Is422) {
            u = _mm_avg_epu8(u, LoadBytes16(u1 + 16 * j));
            v = _mm_avg_epu8(v, LoadBytes16(v1 + 16 * j));
          }
          const __m128i zero = _mm_setzero_si128();
          const C565Chroma c0 =
              R565Chroma(k, R565WidenWords(_mm_unpacklo_epi8(u, zero)), R565WidenWords(_mm_unpacklo_epi8(v, zero)));
          const C565Chroma c1 =
              R565Chroma(k, R565WidenWords(_mm_unpackhi_epi8(u, zero)), R565WidenWords(_mm_unpackhi_epi8(v, zero)));
          w.Store(dst0 + 32 * j, R565Words<k565EvenForm>(k, k.Luma(R565WidenWords(lo)), c0));
          w.Store(dst0 + 32 * j + 16, R565Words<k565EvenForm>(k, k.Luma(R565WidenWords(hi)), c1));
        } else if constexpr (Variant == k565HalfWidth) {
          // Halving the luma horizontally leaves eight pixels for eight chroma samples. Both rows
          // are kept and share the chroma terms.
          const C565Chroma c = R565Chroma(k, R565Widen8(u0 + 8 * j), R565Widen8(v0 + 8 * j));
          const __m128i l0 = k.Luma(R565WidenWords(AverageBytePairs(LoadBytes16(y0 + 16 * j))));
          const __m128i l1 = k.Luma(R565WidenWords(AverageBytePairs(LoadBytes16(y1 + 16 * j))));
          w.Store(dst0 + 16 * j, R565Words<k565EvenForm>(k, l0, c));
          w.Store(dst1 + 16 * j, R565Words<k565EvenForm>(k, l1, c));
        } else {
          C565Chroma lo0, hi0;
          // At full width each chroma sample covers two neighbouring pixels, so eight samples
          // serve all 16 pixels of the block.
          R565Duplicate(R565Chroma(k, R565Widen8(u0 + 8 * j), R565Widen8(v0 + 8 * j)), &lo0, &hi0);
          __m128i a0, a1;
          R565Luma16(k, LoadBytes16(y0 + 16 * j), &a0, &a1);
          if (!rowPairs) {
            w.Store(dst0 + 32 * j, R565Words<k565EvenForm>(k, a0, lo0));
            w.Store(dst0 + 32 * j + 16, R565Words<k565EvenForm>(k, a1, hi0));
            continue;
          }
          __m128i b0, b1;
          R565Luma16(k, LoadBytes16(y1 + 16 * j), &b0, &b1);
          if constexpr (Variant == k565Deint) {
            // 4:2:0 rows share their chroma terms; 4:2:2 replaces the copies with terms from the
            // second chroma row.
            C565Chroma lo1 = lo0, hi1 = hi0;
            if (Is422) R565Duplicate(R565Chroma(k, R565Widen8(u1 + 8 * j), R565Widen8(v1 + 8 * j)), &lo1, &hi1);
            // The blend is computed once and stored in both rows, so the picture keeps its height
            // while the two rows of a pair become identical.
            const __m128i p0 = R565BlendWords(k, a0, lo0, b0, lo1), p1 = R565BlendWords(k, a1, hi0, b1, hi1);
            w.Store(dst0 + 32 * j, p0);
            w.Store(dst0 + 32 * j + 16, p1);
            w.Store(dst1 + 32 * j, p0);
            w.Store(dst1 + 32 * j + 16, p1);
          } else {
            w.Store(dst0 + 32 * j, R565Words<k565ShiftForm>(k, a0, lo0));
            w.Store(dst0 + 32 * j + 16, R565Words<k565ShiftForm>(k, a1, hi0));
            w.Store(dst1 + 32 * j, R565Words<k565ShiftForm>(k, b0, lo0));
            w.Store(dst1 + 32 * j + 16, R565Words<k565ShiftForm>(k, b1, hi0));
          }
        }
      }
    }
  }
  // Half width at full height changes the pixel shape, which the separate result code passes on.
  // The result is also set when the region was too small for a single block.
  call->result = Variant == k565HalfWidth ? kKernelConvertedHalfAspect : kKernelConverted;
}

// Each block reads 16 bytes and writes 32. The last width mod 8 columns are not written.
template <int32_t Fmt>
void Rgb565ToRgb32(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t blocks = s.region.width / 8;
  const int64_t sp = s.rowBytes[0], dp = d.rowBytes[0];
  if (blocks > 0 && s.region.height > 0) {
    const CBaseStreamWriter w(d.planes[0], dp);
    // RGB565 has no alpha, so one value derived from the source description is used for the whole
    // picture.
    const __m128i alpha = _mm_set1_epi16(int16_t(KernelSourceAlphaWord(*call->source)));
    for (int64_t r = 0; r < s.region.height; ++r) {
      const uint8_t* src = s.planes[0] + r * sp;
      uint8_t* dst = d.planes[0] + r * dp;
      for (int64_t j = 0; j < blocks; ++j) {
        const __m128i px = LoadBytes16(src + 16 * j);
        // The fields moved to the top of each byte; their low bits stay zero.
        const __m128i red = _mm_and_si128(_mm_srli_epi16(px, 8), _mm_set1_epi16(0xF8));
        // Green has six bits and keeps two more than the shift alone would isolate, hence the mask
        // 0xFC. White, 0xFFFF, becomes red 248, green 252, blue 248, not 255.
        const __m128i green = _mm_and_si128(_mm_srli_epi16(px, 3), _mm_set1_epi16(0xFC));
        const __m128i blue = _mm_and_si128(_mm_slli_epi16(px, 3), _mm_set1_epi16(0xF8));
        __m128i lo, hi;
        // The arguments follow the byte order of the target pixel, first byte first. The last
        // branch takes any other format, which here is only ARGB.
        if constexpr (Fmt == kFormatBGRA) {
          PackPixels(blue, green, red, alpha, &lo, &hi);
        } else if constexpr (Fmt == kFormatRGBA) {
          PackPixels(red, green, blue, alpha, &lo, &hi);
        } else {
          PackPixels(alpha, red, green, blue, &lo, &hi);
        }
        w.Store(dst + 32 * j, lo);
        w.Store(dst + 32 * j + 16, hi);
      }
    }
  }
  call->result = kKernelConverted;
}

}  // namespace

void VU_420Planar_RGB565(MDConverterKernelCall* call) { YuvToRgb565<false, k565Plain>(call); }
void VU_420Planar_RGB565_Deint(MDConverterKernelCall* call) { YuvToRgb565<false, k565Deint>(call); }
void VU_420Planar_RGB565_OneFourth(MDConverterKernelCall* call) { YuvToRgb565<false, k565OneFourth>(call); }
void VU_420Planar_RGB565_HalfWidth(MDConverterKernelCall* call) { YuvToRgb565<false, k565HalfWidth>(call); }
// The one YUV entry that runs row by row, so an odd last row is converted here too.
void VU_422Planar_RGB565(MDConverterKernelCall* call) { YuvToRgb565<true, k565Plain>(call); }
void VU_422Planar_RGB565_Deint(MDConverterKernelCall* call) { YuvToRgb565<true, k565Deint>(call); }
void VU_422Planar_RGB565_OneFourth(MDConverterKernelCall* call) { YuvToRgb565<true, k565OneFourth>(call); }
void VU_RGB565_ARGB(MDConverterKernelCall* call) { Rgb565ToRgb32<kFormatARGB>(call); }
void VU_RGB565_BGRA(MDConverterKernelCall* call) { Rgb565ToRgb32<kFormatBGRA>(call); }
void VU_RGB565_RGBA(MDConverterKernelCall* call) { Rgb565ToRgb32<kFormatRGBA>(call); }

// The entries of the other processor family's kernels: they do nothing and
// say so, and the conversion that reaches one fails.
#define TARNIX_UNAVAILABLE_KERNEL(name) \
  void name(MDConverterKernelCall* call) { call->result = kKernelUnsupported; }
TARNIX_BASE_PLACEHOLDER_KERNELS(TARNIX_UNAVAILABLE_KERNEL)
#undef TARNIX_UNAVAILABLE_KERNEL

}  // namespace UMDCONVERTERBASE::KERNEL_NS
