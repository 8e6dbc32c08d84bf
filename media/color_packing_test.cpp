#include "media/color_packing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/image_traits.h"

namespace {

TEST(ColorPacking, ComponentsAreHeldInRangeRoundedHalfUpAndPackedLowFirst) {
  EXPECT_EQ(PackComponentValues(CColor4F(10.4f, 300.0f, -5.0f, 255.0f), 8), 0xFF00FF0Au);
  EXPECT_EQ(PackComponentValues(CColor4F(2.5f, 3.49f, 0.5f, 254.5f), 8), 0xFF010303u);
  EXPECT_EQ(PackComponentValues(CColor4F(70000.0f, 1023.5f, NAN, 0.0f), 16), 0x000000000400FFFFull);
  EXPECT_EQ(PackComponentValues(CColor4F(1, 2, 3, 4), 0), 0u);
}

// Bits per component come from plane 0's samples: 8 for every named 8-bit
// format, packed 4:2:2 and 5-6-5 included, 16 for P010 and RGBA64.
TEST(ColorPacking, ComponentBitsFollowPlaneZero) {
  for (int32_t format = 1; format <= 16; ++format) {
    EXPECT_EQ(GetPackedComponentBits(CImageFormat(format)), 8) << format;
  }
  EXPECT_EQ(GetPackedComponentBits(CImageFormat(kFormatP010)), 16);
  EXPECT_EQ(GetPackedComponentBits(CImageFormat(kFormatRGBA64)), 16);
  EXPECT_EQ(GetPackedComponentBits(CImageFormat(kFormatAny)), 0);
}

// Opaque white in studio-range NV12 (BT.601): Y 235, Cb = Cr = 128.
TEST(ColorPacking, TraitsPackTheirOwnFormatAndSpec) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatNV12));
  // NV12 has three samples; component 3 is not stored.
  EXPECT_EQ(CImageTraits::PackColor(traits, CColor4F(1, 1, 1, 1), CColorAdjustment()) & 0xFFFFFFu, 0x8080EBu);
  traits.SetFormat(CImageFormat(kFormatBGRA));
  const uint64_t red = CImageTraits::PackColor(traits, CColor4F(1, 0, 0, 1), CColorAdjustment());
  // BGRA keeps blue in component 0 and red in component 2.
  EXPECT_EQ(red, 0xFFFF0000u);
}

}  // namespace
