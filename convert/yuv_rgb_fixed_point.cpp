#include "convert/yuv_rgb_fixed_point.h"

#include "media/image_format.h"

namespace {

// floor(a x b / 65536) on 16-bit lanes.
int32_t FixedMulHigh(int32_t a, int32_t b) {
  const int32_t product = int32_t(int16_t(a)) * int32_t(int16_t(b));
  return int32_t(int16_t(product >> 16));
}

// 16-bit addition, wrapping as the lanes do.
int32_t FixedAdd(int32_t a, int32_t b) { return int32_t(int16_t(uint16_t(a) + uint16_t(b))); }

uint8_t FixedSaturate(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

int32_t FixedBlendHalf(int32_t sum) {
  const int32_t even = FixedAdd(FixedMulHigh(sum, kYuvBlendStep), FixedMulHigh(sum, kYuvBlendStep));
  return FixedMulHigh(even, kYuvBlendHalf);
}

}  // namespace

int32_t YuvLumaTerm(uint8_t y) {
  const int32_t m = FixedMulHigh(int32_t(y) << 7, kYuvLumaGain);
  return FixedAdd(m, m);
}

int32_t YuvChromaR(uint8_t v) {
  const int32_t m = FixedMulHigh(int32_t(v) << 7, kYuvVToR);
  return FixedAdd(FixedAdd(m, m), kYuvROffset);
}

int32_t YuvChromaG(uint8_t u, uint8_t v) {
  const int32_t m = FixedAdd(FixedMulHigh(int32_t(v) << 7, kYuvVToG), FixedMulHigh(int32_t(u) << 7, kYuvUToG));
  return FixedAdd(FixedAdd(m, m), kYuvGOffset);
}

int32_t YuvChromaB(uint8_t u) {
  const int32_t m = FixedMulHigh(int32_t(u) << 7, kYuvUToB);
  return FixedAdd(FixedAdd(m, m), kYuvBOffset);
}

uint8_t YuvFinalShift(int32_t sum) { return FixedSaturate(int32_t(int16_t(sum)) >> 5); }

uint8_t YuvFinalEven(int32_t sum) {
  const int32_t m = FixedMulHigh(sum, kYuvBlendStep);
  return FixedSaturate(FixedAdd(m, m));
}

uint8_t YuvFinalBlend(int32_t sumA, int32_t sumB) {
  const int32_t h = FixedAdd(FixedBlendHalf(sumA), FixedBlendHalf(sumB));
  return FixedSaturate(FixedAdd(h, h));
}

void YuvToRgbPixelsReference(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* v,
                             int32_t count, int32_t form, int32_t alphaWord, int32_t format, uint8_t* out) {
  const uint8_t alpha = FixedSaturate(int32_t(int16_t(alphaWord)));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t chroma[3] = {YuvChromaR(v[i]), YuvChromaG(u[i], v[i]), YuvChromaB(u[i])};
    const int32_t luma = YuvLumaTerm(y[i]);
    const int32_t luma2 = form == kYuvRgbBlend ? YuvLumaTerm(y2[i]) : 0;
    uint8_t rgb[3];
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t sum = FixedAdd(luma, chroma[c]);
      switch (form) {
        case kYuvRgbEven: rgb[c] = YuvFinalEven(sum); break;
        case kYuvRgbBlend: rgb[c] = YuvFinalBlend(sum, FixedAdd(luma2, chroma[c])); break;
        default: rgb[c] = YuvFinalShift(sum); break;
      }
    }
    uint8_t* px = out + 4 * int64_t(i);
    switch (format) {
      case kFormatBGRA: px[0] = rgb[2], px[1] = rgb[1], px[2] = rgb[0], px[3] = alpha; break;
      case kFormatRGBA: px[0] = rgb[0], px[1] = rgb[1], px[2] = rgb[2], px[3] = alpha; break;
      default: px[0] = alpha, px[1] = rgb[0], px[2] = rgb[1], px[3] = rgb[2]; break;
    }
  }
}
