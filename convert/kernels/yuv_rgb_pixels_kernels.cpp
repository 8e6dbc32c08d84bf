// The fixed-point YUV to RGB pipeline over 4:4:4 pixels, compiled once per
// build: eight pixels per round, the last pixels through a padded round.
#include <cstring>

#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

// Eight pixels from eight samples of each input into 32 bytes.
void YuvRgbRound(const CYuvRgbVectors& k, const uint8_t* y, const uint8_t* y2, const uint8_t* u,
                 const uint8_t* v, int32_t form, __m128i alpha, int32_t format, __m128i out[2]) {
  // Each load takes exactly eight bytes, however few pixels the caller wants, so every input
  // passed in must have eight readable bytes.
  const __m128i y16 = CYuvRgbVectors::Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
  const __m128i u16 = CYuvRgbVectors::Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)));
  const __m128i v16 = CYuvRgbVectors::Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
  const __m128i chroma[3] = {k.ChromaR(v16), k.ChromaG(u16, v16), k.ChromaB(u16)};
  const __m128i luma = k.Luma(y16);
  __m128i rgb[3];
  if (form == kYuvRgbBlend) {
    // y2 is read in this form alone. Both lumas take the same chroma terms, so the two rows differ
    // only in brightness before they are blended.
    const __m128i luma2 = k.Luma(CYuvRgbVectors::Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y2))));
    for (int32_t c = 0; c < 3; ++c) {
      rgb[c] = k.Blend(_mm_add_epi16(luma, chroma[c]), _mm_add_epi16(luma2, chroma[c]));
    }
  } else if (form == kYuvRgbEven) {
    for (int32_t c = 0; c < 3; ++c) rgb[c] = k.Even(_mm_add_epi16(luma, chroma[c]));
  } else {
    for (int32_t c = 0; c < 3; ++c) rgb[c] = CYuvRgbVectors::Shift(_mm_add_epi16(luma, chroma[c]));
  }
  // The argument order is the byte order in memory: 7 puts blue first, 8 red first, both with
  // alpha last. Any other value is not refused but gets alpha first, then red, green, blue.
  switch (format) {
    case 7: PackPixels(rgb[2], rgb[1], rgb[0], alpha, &out[0], &out[1]); break;
    case 8: PackPixels(rgb[0], rgb[1], rgb[2], alpha, &out[0], &out[1]); break;
    default: PackPixels(alpha, rgb[0], rgb[1], rgb[2], &out[0], &out[1]); break;
  }
}

}  // namespace

// Needs count readable bytes at y, u and v, and at y2 too in the blend form, plus 4 * count
// writable bytes at out.
void YuvToRgbPixels(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* v, int32_t count,
                    int32_t form, int32_t alphaWord, int32_t format, uint8_t* out) {
  if (count <= 0) return;
  const CYuvRgbVectors k;
  const __m128i alpha = _mm_set1_epi16(int16_t(alphaWord));
  const bool blend = form == kYuvRgbBlend;
  // Rounds down to a multiple of eight: a count of 21 gives 16 here and leaves 5 for the tail.
  const int32_t whole = count & ~7;
  {
    CBaseStreamWriter writer(out, 0);
    for (int32_t i = 0; i < whole; i += 8) {
      __m128i pixels[2];
      // y2 may be null outside the blend form, so no offset is added to it then.
      YuvRgbRound(k, y + i, blend ? y2 + i : nullptr, u + i, v + i, form, alpha, format, pixels);
      // Four bytes a pixel: i = 8 stores at bytes 32 and 48. The 64-bit product keeps a large i
      // from overflowing.
      writer.Store(out + 4 * int64_t(i), pixels[0]);
      writer.Store(out + 4 * int64_t(i) + 16, pixels[1]);
    }
  }
  const int32_t rest = count - whole;
  if (rest == 0) return;
  // The tail through copies: nothing is read or written past count.
  uint8_t ys[8] = {}, ys2[8] = {}, us[8] = {}, vs[8] = {};
  std::memcpy(ys, y + whole, size_t(rest));
  if (blend) std::memcpy(ys2, y2 + whole, size_t(rest));
  std::memcpy(us, u + whole, size_t(rest));
  std::memcpy(vs, v + whole, size_t(rest));
  __m128i pixels[2];
  YuvRgbRound(k, ys, ys2, us, vs, form, alpha, format, pixels);
  // The padding lanes were converted too, but are dropped here: a rest of 5 copies 20 of the 32
  // bytes, all of pixels[0] and the first four of pixels[1].
  std::memcpy(out + 4 * int64_t(whole), pixels, size_t(4 * rest));
}

}  // namespace UMDCONVERTERBASE::KERNEL_NS
