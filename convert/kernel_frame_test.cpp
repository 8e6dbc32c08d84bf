// The kernel frame: the region, pitches, plane starts and constant alpha
// that every kernel of the base unit works out from the two pictures.
#include "convert/kernel_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/image_buffer_spec.h"

namespace {

struct CRegionCase {
  const char* what;
  int32_t format, width, height;
  uint32_t flags;
  int32_t geometry;
  CImageRect overscan;
  // Expected.
  int32_t padH, padV, allocW, allocH, left, top, w, h;
};

CImageTraits FrameTraits(int32_t format, int32_t width, int32_t height, uint32_t flags, int32_t geometry,
                         const CImageRect& overscan) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  traits.mFlags = flags;
  traits.SetGeometry(geometry);
  traits.SetOverscan(overscan);
  return traits;
}

TEST(KernelFrame, RegionOfThePrologue) {
  const CRegionCase cases[] = {
      {"plain 1080p", 1, 1920, 1080, 0xFFFF00, 0, {}, 0, 0, 1920, 1088, 0, 0, 1920, 1080},
      {"decoder overscan", 1, 1984, 1152, 0xFFFF01, 0, {32, 32, 32, 40}, 32, 32, 1920, 1088, 0, 0, 1920, 1080},
      {"overscan left 8", 1, 1920, 1080, 0xFFFF00, 0, {8, 0, 0, 0}, 0, 0, 1920, 1088, 8, 0, 1912, 1080},
      {"half width", 1, 1920, 1080, 0xFFFF00, 4, {32, 0, 0, 0}, 0, 0, 960, 1088, 16, 0, 944, 1080},
      {"drop top field", 1, 1920, 1080, 0xFFFF00, 1, {0, 3, 0, 0}, 0, 0, 1920, 544, 0, 1, 1920, 538},
      // The padding is the smaller side, rounded down to 16 (32 at half width).
      {"padding of the smaller side", 12, 1000, 600, 0xFFFF01, 4, {40, 20, 70, 9}, 32, 16, 472, 576, 4, 4, 445, 571},
      // The overscan reaches the kernel region only through truncation.
      {"fractional overscan", 6, 64, 32, 0xFFFF00, 0, {2.5, 1.75, 0.5, 0.25}, 0, 0, 64, 32, 2, 1, 61, 30},
      // Nothing to cut: the region is the picture, whatever the flag, the
      // sign of a zero or the rounding of the allocation says; a halving
      // still halves.
      {"decoder overscan flag, no overscan", 1, 1000, 600, 0xFFFF01, 0, {}, 0, 0, 1008, 608, 0, 0, 1000, 600},
      {"negative zero overscan", 16, 1282, 722, 0xFFFF00, 0, {-0.0, -0.0, -0.0, -0.0}, 0, 0, 1296, 736, 0, 0, 1282,
       722},
      {"half height, no overscan", 1, 1920, 1080, 0xFFFF00, 1, {}, 0, 0, 1920, 544, 0, 0, 1920, 540},
      {"half width, no overscan", 1, 1000, 600, 0xFFFF00, 4, {}, 0, 0, 504, 608, 0, 0, 500, 600},
      {"empty picture", 1, 0, 0, 0xFFFF00, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const CRegionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const MDKernelRegion r = ComputeKernelRegion(FrameTraits(c.format, c.width, c.height, c.flags, c.geometry, c.overscan));
    EXPECT_EQ(r.padH, c.padH);
    EXPECT_EQ(r.padV, c.padV);
    EXPECT_EQ(r.allocWidth, c.allocW);
    EXPECT_EQ(r.allocHeight, c.allocH);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
  }
  // Overscan that is not a number or out of every range still gives defined values.
  const MDKernelRegion wild =
      ComputeKernelRegion(FrameTraits(1, 64, 32, 0xFFFF01, 0, {1e300, -1e300, __builtin_nan(""), 0}));
  EXPECT_EQ(wild.left, 2147483647);
}

TEST(KernelFrame, PitchesAndPlaneStarts) {
  // Allocation width 1000 with align-to-64: a pitch of 1024 pixels.
  CImageTraits aligned = FrameTraits(1, 1000, 16, 0xFFFF02, 0, {});
  aligned.SetAlignBits(0, 4);
  const MDKernelRegion region = ComputeKernelRegion(aligned);
  EXPECT_EQ(region.allocWidth, 1000);
  EXPECT_EQ(KernelPlanePitchPixels(aligned, region, 0), 1024);
  EXPECT_EQ(KernelPlaneRowBytes(aligned, region, 1), 512);
  // A forced allocation width serves every plane; a plane's own width comes next.
  CImageTraits forced = FrameTraits(1, 1920, 1080, 0xFFFF00, 0, {});
  forced.SetForcedAllocSize(2048, 0);
  forced.mPlaneAllocWidth[1] = 4096;
  EXPECT_EQ(KernelPlaneRowBytes(forced, ComputeKernelRegion(forced), 0), 2048);
  EXPECT_EQ(KernelPlaneRowBytes(forced, ComputeKernelRegion(forced), 1), 1024);
  forced.SetForcedAllocSize(0, 0);
  EXPECT_EQ(KernelPlaneRowBytes(forced, ComputeKernelRegion(forced), 1), 2048);
  EXPECT_EQ(KernelPlaneRowBytes(forced, ComputeKernelRegion(forced), 2), 960);
  // Packed formats: bytes per element at the plane's resolution.
  const CImageTraits yuyv = FrameTraits(16, 100, 8, 0xFFFF00, 0, {});
  EXPECT_EQ(KernelPlaneRowBytes(yuyv, ComputeKernelRegion(yuyv), 0), 56 * 4);

  // Plane starts: the left edge rounded down to 16, the top by each plane's rows.
  std::vector<uint8_t> memory(1 << 16);
  CImageBufferSpec spec;
  static_cast<CImageTraits&>(spec) = FrameTraits(1, 64, 32, 0xFFFF00, 0, {24, 6, 0, 0});
  for (int32_t p = 0; p < 3; ++p) spec.SetPlane(p, memory.data() + 10000 * p);
  const MDKernelPicture source = MakeKernelSource(spec);
  EXPECT_EQ(source.region.left, 24);
  EXPECT_EQ(source.region.width, 40);
  EXPECT_EQ(source.planes[0], spec.GetPlane(0) + 6 * 64 + 16);
  EXPECT_EQ(source.planes[1], spec.GetPlane(1) + 3 * 32 + 8);
  EXPECT_EQ(source.planes[2], spec.GetPlane(2) + 3 * 32 + 8);
  EXPECT_EQ(source.rowBytes[1], 32);
  // The destination is taken as the caller cropped it; null planes stay null.
  spec.SetPlane(2, nullptr);
  const MDKernelPicture destination = MakeKernelDestination(spec);
  EXPECT_EQ(destination.planes[0], spec.GetPlane(0));
  EXPECT_EQ(destination.planes[2], nullptr);
  EXPECT_EQ(MakeKernelSource(spec).planes[2], nullptr);
}

TEST(KernelFrame, ConstantAlphaAndFormatTables) {
  const struct {
    int32_t format;
    uint32_t alpha16;
    int32_t word;
    uint8_t byte;
  } cases[] = {
      {1, 0xC35A, 0xC3, 0xC3}, {12, 0x00FF, 0, 0}, {4, 0xFFFF, 0xFF, 0xFF},
      {9, 0x8000, 0x80, 0x80},  // RGB565 counts as 8 bits per component
      {17, 0x00FF, 0xFF, 0xFF}, {17, 0xC35A, 0xC35A, 0},  // 16-bit: the whole word, packed as signed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    CImageTraits traits = FrameTraits(c.format, 16, 16, 0, 0, {});
    traits.SetAlpha(c.alpha16);
    EXPECT_EQ(KernelConstantAlphaWord(traits), c.word);
    EXPECT_EQ(KernelConstantAlpha(traits), c.byte);
  }
  EXPECT_EQ(KernelBitsPerComponent(5, 0), 8);
  EXPECT_EQ(KernelBitsPerComponent(18, 0), 16);
  EXPECT_EQ(KernelBitsPerComponent(17, 1), 16);
  EXPECT_EQ(KernelFormatLayout(13).planeCount, 2);
  EXPECT_EQ(KernelFormatLayout(99).planeCount, 0);
  EXPECT_EQ(KernelFormatLayout(-1).planeCount, 0);
}

}  // namespace
