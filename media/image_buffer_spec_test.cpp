#include "media/image_buffer_spec.h"
#include "media/testing/picture_traits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A buffer with its planes laid out adjacently and a guard zone behind them
// that no operation may touch.
struct CTestBuffer {
  static constexpr size_t kGuard = 4096;
  static constexpr uint8_t kGuardByte = 0xA5;
  std::vector<uint8_t> memory;
  CImageBufferSpec spec;
  uint32_t size = 0;

  explicit CTestBuffer(const CImageTraits& traits, uint8_t fill = 0) : spec(traits) {
    size = traits.GetAdjacentAllocationSize(0, 0, 0);
    memory.assign(size + kGuard, kGuardByte);
    std::memset(memory.data(), fill, size);
    EXPECT_TRUE(spec.AssignAdjacentPlanes(memory.data(), 0, 0, 0));
  }
  bool GuardIntact() const {
    for (size_t i = size; i < memory.size(); ++i)
      if (memory[i] != kGuardByte) return false;
    return true;
  }
  int64_t Count(uint8_t value) const {
    int64_t n = 0;
    for (size_t i = 0; i < size; ++i) n += memory[i] == value;
    return n;
  }
};

uint64_t Read(const CImageBufferSpec& spec, int32_t x, int32_t y) {
  uint64_t v = 0;
  EXPECT_TRUE(spec.ReadPixel(&v, x, y)) << x << "," << y;
  return v;
}

TEST(ImageBufferSpecTest, WriteAndReadPixels) {
  CTestBuffer nv12(PictureTraits(kFormatNV12, 64, 32));
  EXPECT_TRUE(nv12.spec.WritePixel(0x00332211, 3, 5));
  EXPECT_EQ(nv12.spec.mPlanes[0][5 * 64 + 3], 0x11);
  EXPECT_EQ(nv12.spec.mPlanes[1][2 * 64 + 2], 0x22);
  EXPECT_EQ(nv12.spec.mPlanes[1][2 * 64 + 3], 0x33);
  // Y in bits 0-7, U 8-15, V 16-23, and 255 above.
  EXPECT_EQ(Read(nv12.spec, 3, 5), 0xFF332211u);
  EXPECT_EQ(Read(nv12.spec, 2, 4), 0xFF332200u);  // shares the chroma pair

  // 3-byte elements store exactly three bytes.
  CTestBuffer rgb(PictureTraits(kFormatRGB24, 16, 16), 0x77);
  EXPECT_TRUE(rgb.spec.WritePixel(0xFFCCBBAA, 1, 0));
  EXPECT_EQ(rgb.memory[2], 0x77);
  EXPECT_EQ(rgb.memory[3], 0xAA);
  EXPECT_EQ(rgb.memory[4], 0xBB);
  EXPECT_EQ(rgb.memory[5], 0xCC);
  EXPECT_EQ(rgb.memory[6], 0x77);
  EXPECT_EQ(Read(rgb.spec, 1, 0), 0xFFCCBBAAu);

  // 16-bit samples: P010 reads Y, U, V and an opaque fourth slot.
  CTestBuffer p010(PictureTraits(kFormatP010, 16, 16));
  EXPECT_TRUE(p010.spec.WritePixel(0x0000C000B000A000ull, 4, 4));
  EXPECT_EQ(Read(p010.spec, 4, 4), 0xFFFFC000B000A000ull);
  // Luma only: the three slots above read as ones.
  CTestBuffer grey(PictureTraits(kFormatY800, 16, 16));
  grey.spec.WritePixel(0x42, 0, 0);
  EXPECT_EQ(Read(grey.spec, 0, 0), 0xFFFFFF42u);
  // Four samples per element: nothing is added.
  CTestBuffer bgra(PictureTraits(kFormatBGRA, 16, 16));
  bgra.spec.WritePixel(0x01020304, 15, 15);
  EXPECT_EQ(Read(bgra.spec, 15, 15), 0x01020304u);
  // UYVY: one group for two pixels.
  CTestBuffer uyvy(PictureTraits(kFormatUYVY, 16, 16));
  uyvy.spec.WritePixel(0x44332211, 5, 1);
  EXPECT_EQ(Read(uyvy.spec, 4, 1), 0x44332211u);
}

TEST(ImageBufferSpecTest, PixelsOutsideTheAllocationAreRefused) {
  CTestBuffer nv12(PictureTraits(kFormatNV12, 64, 32));
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {64, 0}, {0, 32}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 3}}) {
    EXPECT_FALSE(nv12.spec.WritePixel(0xFFFFFF, x, y)) << x << "," << y;
    uint64_t v = 1;
    EXPECT_FALSE(nv12.spec.ReadPixel(&v, x, y));
    EXPECT_EQ(v, 0u);
  }
  EXPECT_EQ(nv12.Count(0), int64_t(nv12.size));
  EXPECT_TRUE(nv12.GuardIntact());
  // The addressing helper itself is plain arithmetic.
  EXPECT_EQ(nv12.spec.GetPixelPointer(5, 5, 1, 1, 1, false), nv12.spec.mPlanes[1] + 2 * 64 + 4);
  EXPECT_EQ(nv12.spec.GetPixelPointer(5, 5, 1, 0, 0, true), nv12.spec.mPlanes[1] + 3 * 64 + 6);
  EXPECT_EQ(nv12.spec.GetPixelPointer(5, 5, 2, 0, 0, false), nullptr);
}

TEST(ImageBufferSpecTest, FillPlanesAndRects) {
  CTestBuffer nv12(PictureTraits(kFormatNV12, 64, 32));
  EXPECT_TRUE(nv12.spec.FillPlanes(0x00806010, 0, 0));
  EXPECT_EQ(nv12.Count(0x10), 64 * 34);
  EXPECT_EQ(nv12.Count(0x60), 32 * 17);
  EXPECT_EQ(nv12.Count(0x80), 32 * 17);
  EXPECT_TRUE(nv12.GuardIntact());

  // Pixels x0..x1-1, y0..y1-1; a half-height plane's rows are filled twice.
  EXPECT_TRUE(nv12.spec.FillRect(0x00FFEE01, 4, 2, 8, 6));
  EXPECT_EQ(nv12.Count(0x01), 16);
  EXPECT_EQ(nv12.Count(0xEE), 4);
  EXPECT_EQ(Read(nv12.spec, 4, 2), 0xFFFFEE01u);
  EXPECT_EQ(Read(nv12.spec, 7, 5), 0xFFFFEE01u);
  EXPECT_EQ(Read(nv12.spec, 8, 5) & 0xFF, 0x10u);

  // An empty rectangle writes nothing and succeeds.
  EXPECT_TRUE(nv12.spec.FillRect(0x000000AB, 8, 2, 8, 6));
  EXPECT_TRUE(nv12.spec.FillRect(0x000000AB, 9, 2, 4, 6));
  EXPECT_EQ(nv12.Count(0xAB), 0);

  // An absent plane fails the fills.
  CImageBufferSpec missing = nv12.spec;
  missing.mPlanes[1] = nullptr;
  EXPECT_FALSE(missing.FillRect(0x00FFEE01, 0, 0, 4, 4));
  EXPECT_FALSE(missing.FillPlanes(0, 0, 0));
  EXPECT_FALSE(missing.FillPlane(0, 1, 0, 0));
  EXPECT_TRUE(missing.FillPlane(0x10, 0, 0, 0));

  // Elements of 3 bytes never touch the byte after the last one.
  uint8_t bytes[8];
  std::memset(bytes, 0, sizeof(bytes));
  FillElements(bytes, 7, 3, 0x112233);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[5], 0x11);
  EXPECT_EQ(bytes[6], 0);
  FillElements(bytes, 8, 4, 0xDEADBEEF);
  EXPECT_EQ(bytes[4], 0xEF);
  EXPECT_EQ(bytes[7], 0xDE);
  FillElements(bytes, 8, 5, 0);  // unsupported size: nothing
  EXPECT_EQ(bytes[0], 0xEF);
}

TEST(ImageBufferSpecTest, FillsAndDrawingAreClippedToTheAllocation) {
  CTestBuffer nv12(PictureTraits(kFormatNV12, 64, 32));
  EXPECT_TRUE(nv12.spec.FillRect(0x00FFFFFF, -1000, -1000, 1 << 30, 1 << 30));
  EXPECT_TRUE(nv12.spec.FillRect(0x00FFFFFF, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  EXPECT_TRUE(nv12.spec.FillRect(0x00FFFFFF, CImageRect(-1e300, -1e300, 1e300, std::nan(""))));
  EXPECT_TRUE(nv12.GuardIntact());
  // Inside the allocation everything was filled; the 2 extra rows were not.
  EXPECT_EQ(nv12.Count(0xFF), 64 * 32 + 64 * 16);

  nv12.spec.DrawLine(0x00FFFFFF, -5000, 10, 50000, 10, 5, 9, 0);
  nv12.spec.DrawLine(0x00FFFFFF, 63, -100000, 63, 100000, 1 << 20, 3, 0);
  nv12.spec.DrawLine(0x00FFFFFF, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 3, 3, 7);
  EXPECT_TRUE(nv12.spec.DrawText("Hello", 0x00FFFFFF, CImageRect(-100, -50, 5000, 3000)));
  EXPECT_TRUE(nv12.spec.DrawText("x", 0x00FFFFFF, CImageRect(60, 30, 1e12, 1e12)));
  EXPECT_TRUE(nv12.GuardIntact());

  // A per-plane allocation smaller than the picture bounds the drawing too.
  CImageTraits narrow = PictureTraits(kFormatNV12, 64, 32);
  narrow.SetPlaneAllocSize(1, 32, 32);
  CTestBuffer small(narrow);
  EXPECT_TRUE(small.spec.FillRect(0x00FFFFFF, 0, 0, 64, 32));
  EXPECT_FALSE(small.spec.WritePixel(0, 40, 0));
  EXPECT_TRUE(small.GuardIntact());
  EXPECT_EQ(small.Count(0xFF), 32 * 32 + 32 * 16);
}

TEST(ImageBufferSpecTest, FillOutsideRect) {
  CTestBuffer all(PictureTraits(kFormatY800, 32, 32));
  EXPECT_TRUE(all.spec.FillOutsideRect(0x7F, CImageRect(0, 0, 32, 32)));
  EXPECT_EQ(all.Count(0x7F), 0);
  EXPECT_TRUE(all.spec.FillOutsideRect(0x7F, CImageRect(100, 100, 200, 200)));
  EXPECT_EQ(all.Count(0x7F), int64_t(all.size));  // whole planes, extra rows too

  CTestBuffer bands(PictureTraits(kFormatY800, 32, 32));
  EXPECT_TRUE(bands.spec.FillOutsideRect(0x7F, CImageRect(8, 4, 24.9, 28)));
  EXPECT_EQ(bands.Count(0x7F), 32 * 32 - 16 * 24);
  EXPECT_EQ(Read(bands.spec, 8, 4) & 0xFF, 0u);
  EXPECT_EQ(Read(bands.spec, 7, 4) & 0xFF, 0x7Fu);
  EXPECT_EQ(Read(bands.spec, 24, 4) & 0xFF, 0x7Fu);
  EXPECT_EQ(Read(bands.spec, 8, 3) & 0xFF, 0x7Fu);
  EXPECT_EQ(Read(bands.spec, 8, 28) & 0xFF, 0x7Fu);

  CImageBufferSpec missing = bands.spec;
  missing.mPlanes[0] = nullptr;
  EXPECT_FALSE(missing.FillOutsideRect(0, CImageRect(8, 4, 24, 28)));
}

TEST(ImageBufferSpecTest, LayoutContiguityAndCrop) {
  CTestBuffer nv12(PictureTraits(kFormatNV12, 640, 480));
  uint32_t size = 0;
  EXPECT_TRUE(nv12.spec.GetContiguousSize(&size, 0));
  EXPECT_EQ(size, nv12.size);

  CImageBufferSpec gap = nv12.spec;
  gap.mPlanes[1] += 2 * 640;  // two rows of plane 0 between the planes
  EXPECT_FALSE(gap.GetContiguousSize(&size, 1));
  EXPECT_TRUE(gap.GetContiguousSize(&size, 2));
  EXPECT_EQ(size, nv12.size + 2 * 640);
  CImageBufferSpec overlap = nv12.spec;
  overlap.mPlanes[1] -= 1;
  EXPECT_FALSE(overlap.GetContiguousSize(&size, 100));
  CImageBufferSpec absent = nv12.spec;
  absent.mPlanes[1] = nullptr;
  EXPECT_FALSE(absent.GetContiguousSize(&size, 100));

  // A bad plane order fails and keeps the planes placed so far.
  CImageBufferSpec bad(PictureTraits(kFormatYUV420P, 64, 64));
  bad.SetPlaneOrder(0x0113);
  std::vector<uint8_t> block(64 * 1024);
  EXPECT_FALSE(bad.AssignAdjacentPlanes(block.data(), 0, 0, 0));
  EXPECT_EQ(bad.mPlanes[0], block.data());
  EXPECT_NE(bad.mPlanes[1], nullptr);
  EXPECT_EQ(bad.mPlanes[2], nullptr);

  // Crop: the planes move to the aligned origin, the pitch stays.
  for (int32_t y = 0; y < 480; y += 7)
    for (int32_t x = 0; x < 640; x += 5) nv12.spec.WritePixel(uint64_t(x * 3 + y * 5) & 0xFFFFFF, x, y);
  CImageBufferSpec crop = nv12.spec;
  CImageRect out;
  EXPECT_TRUE(crop.CropToRect(CImageRect(3, 5, 103, 55), 1, 1, &out));
  EXPECT_EQ(crop.mPlanes[0] - nv12.spec.mPlanes[0], 2 + 640 * 4);
  EXPECT_EQ(crop.mPlanes[1] - nv12.spec.mPlanes[1], 2 + 640 * 2);
  EXPECT_EQ(crop.GetAllocationWidth(), 100);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(Read(crop, x, y), Read(nv12.spec, x + 2, y + 4));
  uint64_t v;
  EXPECT_FALSE(crop.ReadPixel(&v, 100, 0));
}

TEST(ImageBufferSpecTest, DrawLine) {
  CTestBuffer grey(PictureTraits(kFormatY800, 32, 32));
  grey.spec.DrawLine(0xFF, 10, 3, 2, 3, 1, 1, 0);
  EXPECT_EQ(grey.Count(0xFF), 9);
  for (int32_t x = 2; x <= 10; ++x) EXPECT_EQ(Read(grey.spec, x, 3) & 0xFF, 0xFFu);

  // Thickness across (rows here) and along, centred by the unsigned halves.
  CTestBuffer thick(PictureTraits(kFormatY800, 32, 32));
  thick.spec.DrawLine(0xFF, 5, 10, 5, 20, 3, 1, 0);  // vertical: across is x
  EXPECT_EQ(thick.Count(0xFF), 33);
  EXPECT_EQ(Read(thick.spec, 4, 10) & 0xFF, 0xFFu);
  EXPECT_EQ(Read(thick.spec, 6, 20) & 0xFF, 0xFFu);
  EXPECT_EQ(Read(thick.spec, 7, 15) & 0xFF, 0u);

  // A diagonal visits one pixel per step of the long axis.
  CTestBuffer diagonal(PictureTraits(kFormatY800, 32, 32));
  diagonal.spec.DrawLine(0xFF, 0, 0, 20, 10, 1, 1, 0);
  EXPECT_EQ(diagonal.Count(0xFF), 21);
  EXPECT_EQ(Read(diagonal.spec, 20, 10) & 0xFF, 0xFFu);
  EXPECT_EQ(Read(diagonal.spec, 9, 4) & 0xFF, 0xFFu);  // trunc(9 x 0.5)

  // Dashes of about the dash length with gaps as long.
  CTestBuffer dashed(PictureTraits(kFormatY800, 32, 32));
  dashed.spec.DrawLine(0xFF, 0, 0, 31, 0, 1, 1, 4);
  std::string pattern;
  for (int32_t x = 0; x < 32; ++x) pattern += (Read(dashed.spec, x, 0) & 0xFF) ? '#' : '.';
  EXPECT_EQ(pattern, "####....####....####....####....");
}

TEST(ImageBufferSpecTest, DrawTextUsesTheGlyphsCoverage) {
  // One character in a 28 x 40 rectangle maps the glyph one to one.
  CTestBuffer box(PictureTraits(kFormatY800, 32, 48));
  EXPECT_TRUE(box.spec.DrawText("\x80", 0xFF, CImageRect(0, 0, 28, 40)));
  EXPECT_EQ(Read(box.spec, 3, 10) & 0xFF, 0xFFu);  // the box's left edge
  EXPECT_EQ(Read(box.spec, 12, 20) & 0xFF, 0u);   // its inside
  const std::vector<uint8_t> boxPixels = box.memory;
  CTestBuffer del(PictureTraits(kFormatY800, 32, 48));
  del.spec.DrawText("\x7F", 0xFF, CImageRect(0, 0, 28, 40));
  EXPECT_EQ(del.memory, boxPixels);  // every character outside 32-126 draws the box
  const uint8_t* glyph = GetTextGlyph(95);
  for (int32_t y = 0; y < 39; ++y)
    for (int32_t x = 0; x < 27; ++x) {
      const uint8_t c = glyph[y * kGlyphStride + x];
      const uint8_t pixel = box.memory[size_t(y) * 32 + size_t(x)];
      if (c >= 253) {
        EXPECT_EQ(pixel, 0xFF);
      } else if (c < 2) {
        EXPECT_EQ(pixel, 0);
      }
    }

  // Anti-aliased edges blend with what is there.
  CTestBuffer text(PictureTraits(kFormatY800, 64, 48), 0x40);
  EXPECT_TRUE(text.spec.DrawText("O", 0xC0, CImageRect(0, 0, 28, 40)));
  int64_t blended = 0;
  for (size_t i = 0; i < text.size; ++i) blended += text.memory[i] > 0x40 && text.memory[i] < 0xC0;
  EXPECT_GT(blended, 0);
  EXPECT_GT(text.Count(0xC0), 20);

  EXPECT_TRUE(text.spec.DrawText("", 0xFF, CImageRect(0, 0, 28, 40)));
  EXPECT_EQ(text.Count(0xFF), 0);
  EXPECT_TRUE(text.spec.DrawText("A", 0xFF, CImageRect(10, 10, 10, 50)));  // no width
  EXPECT_EQ(text.Count(0xFF), 0);

  // Glyph table shape: 28 used columns, the rest 0; space is empty.
  for (int32_t g = 0; g < kGlyphCount; ++g)
    for (int32_t y = 0; y < kGlyphRows; ++y)
      for (int32_t x = kGlyphWidth; x < kGlyphStride; ++x) ASSERT_EQ(GetTextGlyph(g)[y * kGlyphStride + x], 0);
  int64_t spaceInk = 0, letterInk = 0;
  for (int32_t i = 0; i < kGlyphRows * kGlyphStride; ++i) {
    spaceInk += GetTextGlyph(GlyphIndexOfChar(' '))[i];
    letterInk += GetTextGlyph(GlyphIndexOfChar('W'))[i];
  }
  EXPECT_EQ(spaceInk, 0);
  EXPECT_GT(letterInk, 255 * 50);
}

TEST(ImageBufferSpecTest, PackedSampleHelpers) {
  EXPECT_EQ(ExtractPackedSamples(0x44332211, 1, 2, 3), 0x3322u);
  EXPECT_EQ(ExtractPackedSamples(0x4444333322221111ull, 2, 1, 4), 0x3333u);
  EXPECT_EQ(ExtractPackedSamples(0x44332211, 8, 1, 3), 0u);
  uint64_t v = 0x44332211;
  InsertPackedSamples(&v, 0xAABB, 1, 2, 3);
  EXPECT_EQ(v, 0x44AABB11u);

  EXPECT_EQ(BlendPackedValue(0xFF00FF00, 0x00FF00FF, 255, 8), 0xFF00FF00u);
  EXPECT_EQ(BlendPackedValue(0xFF00FF00, 0x00FF00FF, 0, 8), 0x00FF00FFu);
  EXPECT_EQ(BlendPackedValue(0xC8C8C8C8C8C8C8C8ull, 0x6464646464646464ull, 128, 8) & 0xFF,
            (200u * 128 + 100u * 127 + 127) / 255);
  EXPECT_EQ(BlendPackedValue(0xFFFF0000, 0x0000FFFF, 65535, 16), 0xFFFF0000u);
  EXPECT_EQ(BlendPackedValue(1, 2, 3, 10), 0u);
}

}  // namespace
