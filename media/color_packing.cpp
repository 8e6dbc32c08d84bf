/*
 * Turns an RGBA colour into one 64-bit fill value: conversion to the format's own samples comes
 * first, then clamping, rounding and shifting. PackColor takes format, bit width and spec from the
 * traits and always asks for clamping.
 */
#include "media/color_packing.h"

#include <algorithm>

#include "media/color_matrix.h"
#include "media/image_traits.h"

int32_t GetPackedComponentBits(const CImageFormat& format) { return format.GetBitsPerSample(0); }

uint64_t PackComponentValues(const CColor4F& values, int32_t bits) {
  // At 16 bits the fourth sample is shifted by 48, so all four still fit in 64 bits.
  bits = std::clamp(bits, 0, 16);
  const float highest = float((1u << bits) - 1u);
  uint64_t packed = 0;
  for (int32_t i = 0; i < 4; ++i) {
    // A NaN fails the first test and is held at 0 as well.
    const float v = values.v[i] > 0.0f ? std::min(values.v[i], highest) : 0.0f;
    // The upper clamp keeps rounding inside the field: 255 + 0.5 truncates back to 255.
    const uint64_t sample = uint64_t(int64_t(int32_t(v + 0.5f)));
    packed |= sample << (i * bits);
  }
  return packed;
}

uint64_t PackColorComponents(const CImageFormat& format, const CColor4F& color, int32_t bits, CColorSpec spec,
                             const CColorAdjustment& adjustment, bool clamp) {
  CColor4F samples;
  ConvertColorToFormat(format, &samples, color, spec, adjustment, clamp);
  return PackComponentValues(samples, bits);
}

uint64_t CImageTraits::PackColor(const CImageTraits& traits, const CColor4F& color,
                                 const CColorAdjustment& adjustment) {
  return PackColorComponents(traits.mFormat, color, GetPackedComponentBits(traits.mFormat), traits.mColorSpec,
                             adjustment, true);
}
