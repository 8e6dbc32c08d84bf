/*
 * Checks the texture rules against literal tables and by looping over all sixteen map modes and
 * the first 256 format numbers. Expected values are mostly restated here instead of being computed
 * by the rules, so a changed rule shows as a mismatch. Two checks chain functions together: CPU
 * access flags are turned back into a map mode, and picture formats are mapped to DXGI formats
 * before they are judged.
 */
#include "frames/directx/common/direct3d11_texture_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "media/graphics_format_map.h"

namespace {

constexpr uint32_t kSRV = kD3D11BindShaderResource;
constexpr uint32_t kRTV = kD3D11BindRenderTarget;
constexpr uint32_t kUAV = kD3D11BindUnorderedAccess;
constexpr uint32_t kRead = kD3D11CPUAccessRead;
constexpr uint32_t kWrite = kD3D11CPUAccessWrite;

// One format that takes unordered access and one that does not, so swapping them changes nothing
// but the unordered-access bind flag.
constexpr uint32_t kRGBA8 = 28;   // DXGI_FORMAT_R8G8B8A8_UNORM
constexpr uint32_t kBGRA8 = 87;   // DXGI_FORMAT_B8G8R8A8_UNORM

TEST(Direct3D11TextureRulesTest, UsageByMapMode) {
  // The mode is a plain integer so that numbers such as 9 and 15 can be listed and cast in the
  // loop.
  struct Case {
    int32_t mode;
    uint32_t usage, bind, cpu, misc;
  };
  const Case cases[] = {
      {0, kD3D11UsageDefault, kSRV | kRTV | kUAV, 0, kD3D11MiscShared},
      {1, kD3D11UsageStaging, 0, kRead, 0},
      {2, kD3D11UsageDynamic, kSRV, kWrite, 0},
      {3, kD3D11UsageStaging, 0, kRead | kWrite, 0},
      {4, kD3D11UsageDynamic, kSRV, kWrite, 0},
      {5, kD3D11UsageStaging, 0, kRead | kWrite, 0},
      {6, kD3D11UsageDynamic, kSRV, kWrite, 0},
      {7, kD3D11UsageStaging, 0, kRead | kWrite, 0},
      {8, kD3D11UsageDefault, kSRV | kRTV | kUAV, 0, kD3D11MiscShared},
      {9, kD3D11UsageDefault, kSRV | kRTV | kUAV, 0, kD3D11MiscShared},
      {15, kD3D11UsageDefault, kSRV | kRTV | kUAV, 0, kD3D11MiscShared},
  };
  for (const Case& c : cases) {
    // Adds the mode number to each failure message, since the checks below are the same for every
    // row.
    SCOPED_TRACE(c.mode);
    const CDirect3D11TextureUsage u =
        Direct3D11TextureUsage(CAbstractFrameMapMode(c.mode), kRGBA8, false);
    EXPECT_EQ(u.mUsage, c.usage);
    EXPECT_EQ(u.mBindFlags, c.bind);
    EXPECT_EQ(u.mCPUAccessFlags, c.cpu);
    EXPECT_EQ(u.mMiscFlags, c.misc);
    // The NT-handle flag only adds to the shared GPU textures.
    const CDirect3D11TextureUsage nt =
        Direct3D11TextureUsage(CAbstractFrameMapMode(c.mode), kRGBA8, true);
    // Misc is 0 in the staging and dynamic rows, where asking for an NT handle must change
    // nothing; in the shared rows 0x2 becomes 0x802.
    EXPECT_EQ(nt.mMiscFlags, c.misc == 0 ? 0u : c.misc | kD3D11MiscSharedNTHandle);
  }
}

TEST(Direct3D11TextureRulesTest, UnorderedAccessBindingFollowsTheFormat) {
  EXPECT_EQ(Direct3D11TextureUsage(kMapModeTarget, kBGRA8, false).mBindFlags, kSRV | kRTV);
  EXPECT_EQ(Direct3D11TextureUsage(kMapModeTarget, kRGBA8, false).mBindFlags, kSRV | kRTV | kUAV);
}

TEST(Direct3D11TextureRulesTest, MapTypeByRequestAndFrame) {
  // A write on a dynamic texture (a write-only frame) must discard; on a
  // staging texture it keeps the contents.
  for (int32_t requested = 0; requested < 16; ++requested) {
    for (int32_t frame = 0; frame < 16; ++frame) {
      SCOPED_TRACE(testing::Message() << requested << " on " << frame);
      // Stays 0 for requests 0 and 8 to 15. The three conditions below exclude one another, so
      // their order does not matter.
      uint32_t expected = 0;
      if (requested == 1) expected = kD3D11MapRead;
      if (requested == 3 || requested == 5 || requested == 7) expected = kD3D11MapReadWrite;
      // Request 6 gives 4 on a frame of mode 2, but 2 on a frame of mode 7 and also on one of mode
      // 0: any frame that is not write-only counts as the plain write case.
      if (requested == 2 || requested == 4 || requested == 6)
        expected = frame == 2 || frame == 4 || frame == 6 ? kD3D11MapWriteDiscard : kD3D11MapWrite;
      EXPECT_EQ(Direct3D11MapType(CAbstractFrameMapMode(requested), CAbstractFrameMapMode(frame)),
                expected);
    }
  }
}

TEST(Direct3D11TextureRulesTest, MapModeFromCPUAccess) {
  EXPECT_EQ(MapModeFromCPUAccess(kRead), kMapModeRead);
  EXPECT_EQ(MapModeFromCPUAccess(kWrite), kMapModeWrite);
  EXPECT_EQ(MapModeFromCPUAccess(kRead | kWrite), kMapModeReadWrite);
  EXPECT_EQ(MapModeFromCPUAccess(0), kMapModeTarget);
  // Every texture a frame makes reads back as a mode that makes the same
  // kind of texture.
  for (int32_t mode = 0; mode < 16; ++mode) {
    // The mode number itself need not survive. Mode 5 yields flags 0x30000, which read back as
    // ReadWrite and again make a staging texture; mode 9 yields no flags, reads back as Target and
    // again makes a default one.
    const CDirect3D11TextureUsage u = Direct3D11TextureUsage(CAbstractFrameMapMode(mode), kRGBA8, false);
    const CDirect3D11TextureUsage again =
        Direct3D11TextureUsage(MapModeFromCPUAccess(u.mCPUAccessFlags), kRGBA8, false);
    EXPECT_EQ(again.mUsage, u.mUsage) << mode;
    EXPECT_EQ(again.mCPUAccessFlags, u.mCPUAccessFlags) << mode;
  }
}

TEST(Direct3D11TextureRulesTest, UnorderedAccessFormats) {
  // A second copy of the accepted list. The loop compares membership both ways, so a format
  // wrongly added to the rule fails just as one wrongly dropped does.
  const std::set<uint32_t> accepted = {2,  3,  4,  10, 11, 12, 13, 14, 16, 17, 18, 24, 25,
                                       28, 30, 31, 32, 34, 35, 36, 37, 38, 41, 42, 43, 49,
                                       50, 51, 52, 54, 56, 57, 58, 59, 61, 62, 63, 64, 65,
                                       85, 86, 100, 103, 104, 105, 107};
  for (uint32_t format = 0; format < 256; ++format)
    EXPECT_EQ(IsUnorderedAccessFormat(format), accepted.count(format) == 1) << format;
  // Of the formats pictures map to: RGBA, RGB565, RGBA64, Y800, NV12, P010
  // and YUY2 yes; BGRA, UYVY (R8G8_B8G8) and planar 4:2:0 (420_OPAQUE) no.
  struct Case {
    int32_t picture;
    bool accepted;
  };
  for (const Case& c : {Case{kFormatRGBA, true}, Case{kFormatRGB565, true},
                        Case{kFormatRGBA64, true}, Case{kFormatY800, true},
                        Case{kFormatNV12, true}, Case{kFormatP010, true}, Case{kFormatYUYV, true},
                        Case{kFormatBGRA, false}, Case{kFormatUYVY, false},
                        Case{kFormatYUV420P, false}}) {
    const uint32_t dxgi = DXGIFormatFromImageFormat(CImageFormat(c.picture), false);
    // The rule refuses 0 too, so without this stop a picture format that has no DXGI counterpart
    // would pass as a correctly refused one.
    ASSERT_NE(dxgi, 0u) << c.picture;
    EXPECT_EQ(IsUnorderedAccessFormat(dxgi), c.accepted) << c.picture;
  }
}

}  // namespace
