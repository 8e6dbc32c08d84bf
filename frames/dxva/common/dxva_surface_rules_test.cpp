/*
 * Checks the subtype mapping against a table, then the surface size against hand-computed numbers,
 * and last the limits of a usable size. The size cases start from traits built by one helper and
 * change only the fields that select the branch under test, so each expected number can be traced
 * to one rule.
 */
#include "frames/dxva/common/dxva_surface_rules.h"

#include <gtest/gtest.h>

#include "media/image_traits.h"

namespace {

TEST(DXVASurfaceRulesTest, RenderTargetTypeOfEachSubtype) {
  struct Case {
    CAbstractFrameSubtype subtype;
    int32_t type;
    // Kept apart from type because the two differ for kFrameSubtypeAny, which has a type but is no
    // DXVA2 kind.
    bool dxvaKind;
  };
  const Case cases[] = {
      {kFrameSubtypeAny, kDXVARenderTargetProcessor, false},
      {kFrameSubtypeDefault, kDXVARenderTargetNone, false},
      {kFrameSubtypeD3D9VideoProcessor, kDXVARenderTargetProcessor, true},
      {kFrameSubtypeD3D9VideoDecoder, kDXVARenderTargetDecoder, true},
      {kFrameSubtypeD3D9Software, kDXVARenderTargetSoftware, true},
      {kFrameSubtypeD3D9UnsharedTexture, kDXVARenderTargetNone, false},
      {kFrameSubtypeD3D11VideoDecoder, kDXVARenderTargetNone, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderTargetTypeForSubtype(c.subtype), c.type) << c.subtype;
    EXPECT_EQ(IsDXVASubtype(c.subtype), c.dxvaKind) << c.subtype;
  }
}

// Align bits are powers of two: 4 means multiples of 16.
CImageTraits Traits(int32_t width, int32_t height) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatNV12));
  traits.SetSize(width, height);
  traits.SetAlignBits(4, 4);
  return traits;
}

// Sizes worked out by hand from the rule: align, take off the decoder's
// margins, halve for the geometry, round to 32 with the align-to-64 flag, add
// two rows.
TEST(DXVASurfaceRulesTest, SurfaceSizeFollowsTheAllocationRule) {
  {
    SCOPED_TRACE("1920 x 1080: aligned to 16, two extra rows");
    const CDXVASurfaceSize size = DXVASurfaceSizeOf(Traits(1920, 1080));
    EXPECT_EQ(size.width, 1920);
    // 1080 rounds up to 1088, and the two rows make 1090.
    EXPECT_EQ(size.height, 1090);
  }
  {
    SCOPED_TRACE("forced allocation size: taken exactly");
    CImageTraits traits = Traits(1920, 1080);
    traits.mForcedAllocWidth = 1000;
    traits.mForcedAllocHeight = 999;
    const CDXVASurfaceSize size = DXVASurfaceSizeOf(traits);
    EXPECT_EQ(size.width, 1000);
    // 999 stays odd: a forced size gets neither alignment nor the two extra rows.
    EXPECT_EQ(size.height, 999);
  }
  {
    SCOPED_TRACE("plane 0's own allocation size");
    CImageTraits traits = Traits(1920, 1080);
    traits.mPlaneAllocWidth[0] = 1280;
    traits.mPlaneAllocHeight[0] = 736;
    const CDXVASurfaceSize size = DXVASurfaceSizeOf(traits);
    EXPECT_EQ(size.width, 1280);
    // 736 comes back without the two rows, which only a derived height receives.
    EXPECT_EQ(size.height, 736);
  }
  {
    SCOPED_TRACE("decoder overscan: margins of 32 across, 16 down, then halved");
    // Width 1920 (slack 0 + 40 on the right): pads of 40 truncate to 32 (the
    // geometry halves the width, so multiples of 32): (1920 - 64) / 2 = 928.
    // Height 1080 -> 1088 (slack 8 + 20 below): pads 20 and 28 truncate to
    // 16: (1088 - 32) / 2 = 528, plus 2 rows.
    CImageTraits traits = Traits(1920, 1080);
    traits.SetDecoderOverscan(true);
    traits.mOverscan = CImageRect(40, 20, 40, 20);
    traits.SetGeometry(5);
    const CDXVASurfaceSize size = DXVASurfaceSizeOf(traits);
    EXPECT_EQ(size.width, 928);
    EXPECT_EQ(size.height, 530);
  }
  {
    SCOPED_TRACE("align-to-64: the width rounds up to 32");
    CImageTraits traits = Traits(1000, 500);
    // Zero bits mean no alignment, leaving the flag alone to round 1000 up to 1024; the height is
    // just 500 + 2.
    traits.SetAlignBits(0, 0);
    traits.SetAlignTo64(true);
    const CDXVASurfaceSize size = DXVASurfaceSizeOf(traits);
    EXPECT_EQ(size.width, 1024);
    EXPECT_EQ(size.height, 502);
  }
}

TEST(DXVASurfaceRulesTest, UsableSizesArePositiveAndFitThirtyTwoBits) {
  // The outer parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_TRUE((CDXVASurfaceSize{16, 18}.IsUsable()));
  EXPECT_FALSE((CDXVASurfaceSize{0, 18}.IsUsable()));
  EXPECT_FALSE((CDXVASurfaceSize{16, 0}.IsUsable()));
  // 2^31 is one more than the largest int32_t; the cast comes before the shift so that it is
  // computed in 64 bits.
  EXPECT_FALSE((CDXVASurfaceSize{int64_t(1) << 31, 18}.IsUsable()));
  EXPECT_FALSE(DXVASurfaceSizeOf(Traits(0, 0)).IsUsable());
}

}  // namespace
