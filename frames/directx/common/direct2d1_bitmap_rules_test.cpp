#include "frames/directx/common/direct2d1_bitmap_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(Direct2D1BitmapRules, OptionsForEveryMapModeAndBack) {
  struct Case {
    int32_t mode;
    uint32_t options;
  };
  const Case cases[] = {
      {0, kD2D1BitmapOptionsNone},  // any mode
      {1, 6}, {2, 6}, {3, 6}, {5, 6}, {6, 6}, {7, 6},  // read and write modes, with or without discard
      {4, kD2D1BitmapOptionsNone},  // Discard alone
      {8, kD2D1BitmapOptionsTarget},
      {9, 6},                        // Target with Read
      {0x18, kD2D1BitmapOptionsTarget},  // bits above the mode do not count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BitmapOptionsForMapMode(CAbstractFrameMapMode(c.mode)), c.options) << c.mode;
  }
  EXPECT_EQ(MapModeForBitmapOptions(6), kMapModeRead);
  EXPECT_EQ(MapModeForBitmapOptions(4), kMapModeRead);
  EXPECT_EQ(MapModeForBitmapOptions(1), kMapModeTarget);
  EXPECT_EQ(MapModeForBitmapOptions(0), kMapModeTarget);
  EXPECT_EQ(MapModeForBitmapOptions(2), kMapModeTarget);
}

CImageTraits BitmapTraits(int32_t format, int32_t width, int32_t height) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return traits;
}

TEST(Direct2D1BitmapRules, SizeAndPitch) {
  CDirect2D1BitmapSize size;
  // The bitmap is the traits' allocation, which may be larger than the picture.
  const CImageTraits aligned = BitmapTraits(kFormatBGRA, 3, 2);
  ASSERT_TRUE(Direct2D1BitmapSizeOf(aligned, size));
  EXPECT_EQ(int64_t(size.width), aligned.GetAllocationWidth());
  EXPECT_EQ(int64_t(size.height), aligned.GetAllocationHeight());
  EXPECT_EQ(int64_t(size.pitch), 4 * aligned.GetAllocationWidth());

  CImageTraits planes = BitmapTraits(kFormatBGRA, 640, 480);
  for (int32_t plane = 0; plane < 4; ++plane) planes.SetPlaneAllocSize(plane, 640, 480);
  ASSERT_TRUE(Direct2D1BitmapSizeOf(planes, size));
  EXPECT_EQ(size.width, 640u);
  EXPECT_EQ(size.height, 480u);
  EXPECT_EQ(size.pitch, 2560u);

  // A format of two bytes an element on plane 0 (YUYV) at half width.
  const CImageTraits packed = BitmapTraits(kFormatYUYV, 64, 2);
  ASSERT_TRUE(Direct2D1BitmapSizeOf(packed, size));
  EXPECT_EQ(int64_t(size.pitch), 4 * (packed.GetAllocationWidth() >> 1));
}

TEST(Direct2D1BitmapRules, SizesOutsideThirtyTwoBitsAreRefused) {
  CDirect2D1BitmapSize size;
  EXPECT_FALSE(Direct2D1BitmapSizeOf(BitmapTraits(kFormatBGRA, 0, 480), size));
  CImageTraits wide = BitmapTraits(kFormatBGRA, 0x7FFFFFFF, 4);
  wide.SetAlignBits(4, 4);
  ASSERT_GT(wide.GetAllocationWidth(), int64_t(0x7FFFFFFF));
  EXPECT_FALSE(Direct2D1BitmapSizeOf(wide, size));
  // 4 bytes a pixel: a width of a little over 2^29 pixels already overflows the pitch.
  EXPECT_FALSE(Direct2D1BitmapSizeOf(BitmapTraits(kFormatBGRA, 0x20000000, 4), size));
  EXPECT_FALSE(Direct2D1BitmapSizeOf(BitmapTraits(kFormatAny, 64, 4), size));
  EXPECT_EQ(size.width, 0u) << "a refusal leaves the output alone";
}

}  // namespace
