// Planar and semi-planar YUV pictures to 32-bit RGB, compiled once per
// build: the fixed-point pipeline over blocks of 16 source columns (32 for
// the one-fourth kernels) by a row pair (one row for plain 4:2:2), the
// columns right of the last whole block and an odd last row left alone.
// Asked for a vertical flip, the kernels write their rows bottom up.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

enum : int32_t { kPicPlain, kPicDeint, kPicHalfWidth, kPicOneFourth };
enum : int32_t { kPicPlanar420, kPicPlanar422, kPicUV, kPicVU };

// The chroma terms of eight chroma samples.
struct CPicChroma {
  __m128i r, g, b;
};

// Eight chroma samples from sample index first on: two planes (u, v), or
// one plane of pairs (u) in UV or VU order.
// R's term takes rOffset as its offset (the pipeline's, or the even one of
// the fast row form).
template <int32_t Src>
[[gnu::always_inline]] inline CPicChroma PicChroma8(const CYuvRgbVectors& k, const uint8_t* u, const uint8_t* v,
                                                    int64_t first, __m128i rOffset) {
  __m128i u16, v16;
  if constexpr (Src == kPicUV || Src == kPicVU) {
    const __m128i pairs = LoadBytes16(u + 2 * first);
    // Each sample shifted left by 7: the low one up into the high byte and
    // back by one; the pair word shifted right by one holds the high one
    // at bits 7-14 above the low one's top seven bits, which the mask
    // drops. The same words as masking and shifting each sample on its own,
    // in the same number of operations, measured 2-4 % faster over the row.
    const __m128i lo = _mm_srli_epi16(_mm_slli_epi16(pairs, 8), 1);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(pairs, 1), _mm_set1_epi16(0x7F80));
    u16 = Src == kPicUV ? lo : hi;
    v16 = Src == kPicUV ? hi : lo;
  } else {
    u16 = CYuvRgbVectors::Widen(LoadBytes8(u + first));
    v16 = CYuvRgbVectors::Widen(LoadBytes8(v + first));
  }
  return {_mm_add_epi16(CYuvRgbVectors::Twice(_mm_mulhi_epi16(v16, k.vToR)), rOffset), k.ChromaG(u16, v16),
          k.ChromaB(u16)};
}
template <int32_t Src>
[[gnu::always_inline]] inline CPicChroma PicChroma8(const CYuvRgbVectors& k, const uint8_t* u, const uint8_t* v,
                                                    int64_t first) {
  return PicChroma8<Src>(k, u, v, first, k.rOffset);
}

// Each term twice: the terms of pixels 0-7 and of pixels 8-15.
[[gnu::always_inline]] inline void PicDuplicate(const CPicChroma& c, CPicChroma* lo, CPicChroma* hi) {
  *lo = {_mm_unpacklo_epi16(c.r, c.r), _mm_unpacklo_epi16(c.g, c.g), _mm_unpacklo_epi16(c.b, c.b)};
  *hi = {_mm_unpackhi_epi16(c.r, c.r), _mm_unpackhi_epi16(c.g, c.g), _mm_unpackhi_epi16(c.b, c.b)};
}

// The luma terms of the low and the high eight bytes of l.
[[gnu::always_inline]] inline void PicLuma16(const CYuvRgbVectors& k, __m128i l, __m128i* lo, __m128i* hi) {
  *lo = k.Luma(CYuvRgbVectors::Widen(l));
  *hi = k.Luma(_mm_slli_epi16(_mm_unpackhi_epi8(l, _mm_setzero_si128()), 7));
}

// Eight pixels from their channel words, in the byte order of Fmt.
// Destination stores: streamed when every row start is 16-byte aligned and
// the picture is large (StreamsPicture), plain otherwise (the same bytes);
// the choice is made once per call.
struct CPicStreamed {
  static void Store(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
};
struct CPicPlain {
  static void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

template <int32_t Fmt, class Writer>
[[gnu::always_inline]] inline void PicStore8(const Writer& w, uint8_t* dst, __m128i r, __m128i g, __m128i b,
                                             __m128i alpha) {
  __m128i lo, hi;
  if constexpr (Fmt == kFormatBGRA) {
    PackPixels(b, g, r, alpha, &lo, &hi);
  } else if constexpr (Fmt == kFormatRGBA) {
    PackPixels(r, g, b, alpha, &lo, &hi);
  } else {
    PackPixels(alpha, r, g, b, &lo, &hi);
  }
  w.Store(dst, lo);
  w.Store(dst + 16, hi);
}

// Eight pixels of one luma term vector with their chroma terms, in the
// shift (Even false) or even form.
template <int32_t Fmt, bool Even, class Writer>
[[gnu::always_inline]] inline void PicPixels8(const CYuvRgbVectors& k, const Writer& w, uint8_t* dst, __m128i luma,
                                              const CPicChroma& c, __m128i alpha) {
  const __m128i r = _mm_add_epi16(luma, c.r), g = _mm_add_epi16(luma, c.g), b = _mm_add_epi16(luma, c.b);
  if constexpr (Even) {
    PicStore8<Fmt>(w, dst, k.Even(r), k.Even(g), k.Even(b), alpha);
  } else {
    PicStore8<Fmt>(w, dst, CYuvRgbVectors::Shift(r), CYuvRgbVectors::Shift(g), CYuvRgbVectors::Shift(b), alpha);
  }
}

// Eight pixels blended from two rows' luma terms, each with its chroma.
template <int32_t Fmt, class Writer>
[[gnu::always_inline]] inline void PicBlend8(const CYuvRgbVectors& k, const Writer& w, uint8_t* dst0, uint8_t* dst1,
                                             __m128i la, const CPicChroma& ca, __m128i lb, const CPicChroma& cb,
                                             __m128i alpha) {
  const __m128i r = k.Blend(_mm_add_epi16(la, ca.r), _mm_add_epi16(lb, cb.r));
  const __m128i g = k.Blend(_mm_add_epi16(la, ca.g), _mm_add_epi16(lb, cb.g));
  const __m128i b = k.Blend(_mm_add_epi16(la, ca.b), _mm_add_epi16(lb, cb.b));
  PicStore8<Fmt>(w, dst0, r, g, b, alpha);
  PicStore8<Fmt>(w, dst1, r, g, b, alpha);
}

// The luma of sixteen output pixels of a one-fourth block: each from a 2x2
// group, the horizontal pairs averaged first, then the two rows.
[[gnu::always_inline]] inline void PicQuarterLuma(const CYuvRgbVectors& k, const uint8_t* y0, const uint8_t* y1,
                                                  __m128i* lo, __m128i* hi) {
  const __m128i a0 = AverageBytePairs(LoadBytes16(y0)), a1 = AverageBytePairs(LoadBytes16(y0 + 16));
  const __m128i b0 = AverageBytePairs(LoadBytes16(y1)), b1 = AverageBytePairs(LoadBytes16(y1 + 16));
  *lo = k.Luma(_mm_slli_epi16(_mm_avg_epu16(a0, b0), 7));
  *hi = k.Luma(_mm_slli_epi16(_mm_avg_epu16(a1, b1), 7));
}

// The shift form over a 16-pixel row, in fewer operations than the
// pipeline's literal steps and with the same bytes. The luma term comes from
// one unsigned multiply-high of the sample in the high byte of its word:
// floor(y x 9535 / 256) is twice floor(y x 9535 / 512) or one more. The
// chroma terms and their offsets stay even (R's offset one lower), so every
// sum before the final shift by 5 is even or one more than even, and an odd
// sum's floor by 32 equals that of the even sum below it: the extra one and
// the offset's lowered one change no output byte.
// The final floor by 32 is a multiply-high by 2048 (floor(x x 2048 / 65536),
// the same value as the arithmetic shift for every 16-bit sum): the row's
// packs and interleaves keep the shuffle and shift units busy, and the
// multipliers are otherwise idle.
struct CPicFastRow {
  __m128i lumaGain = _mm_set1_epi16(kYuvLumaGain);
  __m128i evenROffset = _mm_set1_epi16(int16_t(kYuvROffset - 1));
  __m128i floor32 = _mm_set1_epi16(2048);

  __m128i Shift(__m128i sum) const { return _mm_mulhi_epi16(sum, floor32); }

  // Twice the luma term or one more, of the low and the high eight bytes.
  void Luma(__m128i l, __m128i* lo, __m128i* hi) const {
    const __m128i zero = _mm_setzero_si128();
    *lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, l), lumaGain);
    *hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, l), lumaGain);
  }
};

// Sixteen pixels of channel bytes (in memory order) to four stores.
template <class Writer>
[[gnu::always_inline]] inline void PicStore16(const Writer& w, uint8_t* dst, __m128i m0, __m128i m1, __m128i m2,
                                              __m128i m3) {
  const __m128i lo01 = _mm_unpacklo_epi8(m0, m1), hi01 = _mm_unpackhi_epi8(m0, m1);
  const __m128i lo23 = _mm_unpacklo_epi8(m2, m3), hi23 = _mm_unpackhi_epi8(m2, m3);
  w.Store(dst, _mm_unpacklo_epi16(lo01, lo23));
  w.Store(dst + 16, _mm_unpackhi_epi16(lo01, lo23));
  w.Store(dst + 32, _mm_unpacklo_epi16(hi01, hi23));
  w.Store(dst + 48, _mm_unpackhi_epi16(hi01, hi23));
}

// One row's sixteen pixels in the shift form from its luma terms and the
// duplicated chroma terms of its eight chroma samples.
template <int32_t Fmt, class Writer>
[[gnu::always_inline]] inline void PicFastRow16(const CPicFastRow& f, const Writer& w, uint8_t* dst, __m128i la,
                                                __m128i lb, const CPicChroma& lo, const CPicChroma& hi,
                                                __m128i alpha8) {
  const __m128i r = _mm_packus_epi16(f.Shift(_mm_add_epi16(la, lo.r)), f.Shift(_mm_add_epi16(lb, hi.r)));
  const __m128i g = _mm_packus_epi16(f.Shift(_mm_add_epi16(la, lo.g)), f.Shift(_mm_add_epi16(lb, hi.g)));
  const __m128i b = _mm_packus_epi16(f.Shift(_mm_add_epi16(la, lo.b)), f.Shift(_mm_add_epi16(lb, hi.b)));
  if constexpr (Fmt == kFormatBGRA) {
    PicStore16(w, dst, b, g, r, alpha8);
  } else if constexpr (Fmt == kFormatRGBA) {
    PicStore16(w, dst, r, g, b, alpha8);
  } else {
    PicStore16(w, dst, alpha8, r, g, b);
  }
}

template <int32_t Src, int32_t Fmt, int32_t Variant>
void PicYuvToRgb(MDConverterKernelCall* call) {
  constexpr bool kSemi = Src == kPicUV || Src == kPicVU;
  constexpr bool k422 = Src == kPicPlanar422;
  const MDKernelPicture s = MakeKernelSource(*call);
  const int32_t W = s.region.width, H = s.region.height;
  // The rows written: every row pair's two (each row of plain 4:2:2), one
  // a pair at one fourth; bottom up when the call flips them.
  const int32_t rows = Variant == kPicOneFourth ? H / 2 : (k422 && Variant == kPicPlain ? H : H & ~1);
  const bool bottomUp = ((call->flags >> kKernelCallRotationShift) & 7u) == kKernelCallVerticalFlip;
  const MDKernelPicture d = MakeKernelDestinationRows(*call, rows, bottomUp);
  const int64_t yp = s.rowBytes[0], cp = kSemi ? s.rowBytes[1] : (yp >> 1), dp = d.rowBytes[0];
  const int32_t blocks = W / (Variant == kPicOneFourth ? 32 : 16);
  // Only the plain UV to BGRA kernel reads a slow-memory source through its
  // staging buffer.
  uint8_t* staging = nullptr;
  if constexpr (Src == kPicUV && Fmt == kFormatBGRA && Variant == kPicPlain) staging = KernelSlowStaging(*call->source);
  const int64_t stagedLuma = 2 * SlowChunkBytes(yp);

  if (blocks > 0) {
    const CYuvRgbVectors k;
    const CPicFastRow fast;
    const __m128i alpha = _mm_set1_epi16(int16_t(KernelSourceAlphaWord(*call->source)));
    const __m128i alpha8 = _mm_packus_epi16(alpha, alpha);
    // Streamed from half the size the copies stream from: these kernels'
    // arithmetic per pixel hides most of what a streamed store costs when
    // the picture is read back from the cache, and the sample sink's
    // thread in the running service writes 720p into BGRA (3.5 MiB) about
    // a tenth faster streamed, against about 3 % slower in a loop that
    // keeps converting into one buffer.
    const bool streamed = StreamsPicture(d.planes[0], dp, H, KernelStreamedPictureBytes() / 2);
    const auto convert = [&](const auto& w) {
      const int32_t groups = k422 && Variant == kPicPlain ? H : H / 2;
      for (int64_t g = 0; g < groups; ++g) {
        const bool rowPairs = !(k422 && Variant == kPicPlain);
        const uint8_t* y0 = s.planes[0] + (rowPairs ? 2 * g : g) * yp;
        const uint8_t* y1 = y0 + yp;
        const int64_t chromaRow = k422 && Variant == kPicDeint ? 2 * g : g;
        const uint8_t* u0 = s.planes[1] + chromaRow * cp;
        const uint8_t* v0 = kSemi ? nullptr : s.planes[2] + chromaRow * cp;
        const uint8_t* u1 = k422 ? u0 + cp : u0;
        const uint8_t* v1 = k422 ? v0 + cp : v0;
        if (staging != nullptr) {
          // The pair's luma rows with their layout kept, then its chroma row;
          // each copy ends at the last byte the pair reads.
          const int64_t read = 16 * int64_t(blocks);
          _mm_mfence();
          StageSlowBytes(staging, y0, stagedLuma < yp + read ? stagedLuma : yp + read);
          const int64_t chroma = SlowChunkBytes(cp);
          StageSlowBytes(staging + stagedLuma, u0, chroma < read ? chroma : read);
          _mm_mfence();
          y0 = staging;
          y1 = staging + yp;
          u0 = u1 = staging + stagedLuma;
        }
        uint8_t* dst0 = d.planes[0] + (Variant == kPicOneFourth || !rowPairs ? g : 2 * g) * dp;
        uint8_t* dst1 = dst0 + dp;
        for (int64_t j = 0; j < blocks; ++j) {
          if constexpr (Variant == kPicOneFourth) {
            const CPicChroma c0 = PicChroma8<Src>(k, u0, v0, 16 * j), c1 = PicChroma8<Src>(k, u0, v0, 16 * j + 8);
            __m128i lo, hi;
            PicQuarterLuma(k, y0 + 32 * j, y1 + 32 * j, &lo, &hi);
            PicPixels8<Fmt, false>(k, w, dst0 + 64 * j, lo, c0, alpha);
            PicPixels8<Fmt, false>(k, w, dst0 + 64 * j + 32, hi, c1, alpha);
          } else if constexpr (Variant == kPicHalfWidth) {
            const CPicChroma c = PicChroma8<Src>(k, u0, v0, 8 * j);
            const __m128i l0 = k.Luma(_mm_slli_epi16(AverageBytePairs(LoadBytes16(y0 + 16 * j)), 7));
            const __m128i l1 = k.Luma(_mm_slli_epi16(AverageBytePairs(LoadBytes16(y1 + 16 * j)), 7));
            PicPixels8<Fmt, false>(k, w, dst0 + 32 * j, l0, c, alpha);
            PicPixels8<Fmt, false>(k, w, dst1 + 32 * j, l1, c, alpha);
          } else if constexpr (Variant == kPicPlain && !k422) {
            CPicChroma lo0, hi0;
            PicDuplicate(PicChroma8<Src>(k, u0, v0, 8 * j, fast.evenROffset), &lo0, &hi0);
            __m128i a0, a1, b0, b1;
            fast.Luma(LoadBytes16(y0 + 16 * j), &a0, &a1);
            fast.Luma(LoadBytes16(y1 + 16 * j), &b0, &b1);
            PicFastRow16<Fmt>(fast, w, dst0 + 64 * j, a0, a1, lo0, hi0, alpha8);
            PicFastRow16<Fmt>(fast, w, dst1 + 64 * j, b0, b1, lo0, hi0, alpha8);
          } else {
            CPicChroma lo0, hi0;
            PicDuplicate(PicChroma8<Src>(k, u0, v0, 8 * j), &lo0, &hi0);
            __m128i a0, a1;
            PicLuma16(k, LoadBytes16(y0 + 16 * j), &a0, &a1);
            if (!rowPairs) {
              PicPixels8<Fmt, true>(k, w, dst0 + 64 * j, a0, lo0, alpha);
              PicPixels8<Fmt, true>(k, w, dst0 + 64 * j + 32, a1, hi0, alpha);
              continue;
            }
            __m128i b0, b1;
            PicLuma16(k, LoadBytes16(y1 + 16 * j), &b0, &b1);
            if constexpr (Variant == kPicDeint) {
              CPicChroma lo1 = lo0, hi1 = hi0;
              if (k422) PicDuplicate(PicChroma8<Src>(k, u1, v1, 8 * j), &lo1, &hi1);
              PicBlend8<Fmt>(k, w, dst0 + 64 * j, dst1 + 64 * j, a0, lo0, b0, lo1, alpha);
              PicBlend8<Fmt>(k, w, dst0 + 64 * j + 32, dst1 + 64 * j + 32, a1, hi0, b1, hi1, alpha);
            } else {
              PicPixels8<Fmt, false>(k, w, dst0 + 64 * j, a0, lo0, alpha);
              PicPixels8<Fmt, false>(k, w, dst0 + 64 * j + 32, a1, hi0, alpha);
              PicPixels8<Fmt, false>(k, w, dst1 + 64 * j, b0, lo0, alpha);
              PicPixels8<Fmt, false>(k, w, dst1 + 64 * j + 32, b1, hi0, alpha);
            }
          }
        }
      }
    };
    if (streamed) {
      convert(CPicStreamed());
      _mm_sfence();
    } else {
      convert(CPicPlain());
    }
  }
  call->result = Variant == kPicHalfWidth ? kKernelConvertedHalfAspect : kKernelConverted;
}

}  // namespace

#define TARNIX_PIC_KERNEL(name, src, fmt, variant) \
  void name(MDConverterKernelCall* call) { PicYuvToRgb<src, fmt, variant>(call); }
#define TARNIX_PIC_FAMILY(prefix, src, suffix, variant)               \
  TARNIX_PIC_KERNEL(prefix##_ARGB##suffix, src, kFormatARGB, variant) \
  TARNIX_PIC_KERNEL(prefix##_BGRA##suffix, src, kFormatBGRA, variant) \
  TARNIX_PIC_KERNEL(prefix##_RGBA##suffix, src, kFormatRGBA, variant)

TARNIX_PIC_FAMILY(VU_420Planar, kPicPlanar420, , kPicPlain)
TARNIX_PIC_FAMILY(VU_420Planar, kPicPlanar420, _Deint, kPicDeint)
TARNIX_PIC_FAMILY(VU_420Planar, kPicPlanar420, _HalfWidth, kPicHalfWidth)
TARNIX_PIC_FAMILY(VU_420Planar, kPicPlanar420, _OneFourth, kPicOneFourth)
TARNIX_PIC_FAMILY(VU_422Planar, kPicPlanar422, , kPicPlain)
TARNIX_PIC_FAMILY(VU_422Planar, kPicPlanar422, _Deint, kPicDeint)
TARNIX_PIC_FAMILY(VU_420SemiPlanarUV, kPicUV, , kPicPlain)
TARNIX_PIC_FAMILY(VU_420SemiPlanarVU, kPicVU, , kPicPlain)
TARNIX_PIC_FAMILY(VU_420SemiPlanarUV, kPicUV, _Deint, kPicDeint)
TARNIX_PIC_FAMILY(VU_420SemiPlanarVU, kPicVU, _Deint, kPicDeint)
TARNIX_PIC_FAMILY(VU_420SemiPlanarUV, kPicUV, _OneFourth, kPicOneFourth)
TARNIX_PIC_FAMILY(VU_420SemiPlanarVU, kPicVU, _OneFourth, kPicOneFourth)

#undef TARNIX_PIC_FAMILY
#undef TARNIX_PIC_KERNEL

}  // namespace UMDCONVERTERBASE::KERNEL_NS
