// The Direct3D 9 and DXGI values of the format mappings against the
// definitions of MinGW-w64's headers.
#include <windows.h>

#include <d3d9types.h>
#include <dxgiformat.h>
#include <gtest/gtest.h>

#include "media/graphics_format_map.h"

namespace {

// The portable tests and tables use bare numbers. These assertions tie such numbers to the
// header's enumerators, so a mismatch stops the build before any test runs.
static_assert(D3DFMT_A8R8G8B8 == 21 && D3DFMT_X8R8G8B8 == 22 && D3DFMT_R5G6B5 == 23);
static_assert(D3DFMT_A8 == 28 && D3DFMT_A8B8G8R8 == 32 && D3DFMT_X8B8G8R8 == 33);
static_assert(D3DFMT_A16B16G16R16 == 36 && D3DFMT_L8 == 50);
// Direct3D 9 defines these formats as FourCC values with the first character in the lowest byte,
// which is the order ApiFourCC has to produce.
static_assert(D3DFMT_UYVY == ApiFourCC("UYVY") && D3DFMT_YUY2 == ApiFourCC("YUY2"));
static_assert(MAKEFOURCC('N', 'V', '1', '2') == ApiFourCC("NV12"));
static_assert(MAKEFOURCC('Y', 'V', '1', '2') == ApiFourCC("YV12"));

static_assert(DXGI_FORMAT_R16G16B16A16_UNORM == 11);
// 27 and 32 are the first and last codes of the R8G8B8A8 family, which fixes the numbering of the
// codes between them.
static_assert(DXGI_FORMAT_R8G8B8A8_TYPELESS == 27 && DXGI_FORMAT_R8G8B8A8_UNORM == 28 &&
              DXGI_FORMAT_R8G8B8A8_SINT == 32);
static_assert(DXGI_FORMAT_R16G16_UNORM == 35 && DXGI_FORMAT_R8G8_UNORM == 49 &&
              DXGI_FORMAT_R16_UNORM == 56);
// The 8-bit single-channel codes lie close together, so an entry wrong by one would still name a
// plausible format; each is pinned by itself.
static_assert(DXGI_FORMAT_R8_TYPELESS == 60 && DXGI_FORMAT_R8_UNORM == 61 && DXGI_FORMAT_R8_UINT == 62 &&
              DXGI_FORMAT_A8_UNORM == 65);
// The two packed 4:2:2 layouts differ only in byte order and have neighbouring codes. Swapping 68
// and 69 would exchange UYVY and YUYV.
static_assert(DXGI_FORMAT_R8G8_B8G8_UNORM == 68 && DXGI_FORMAT_G8R8_G8B8_UNORM == 69);
static_assert(DXGI_FORMAT_B5G6R5_UNORM == 85 && DXGI_FORMAT_B8G8R8A8_UNORM == 87 &&
              DXGI_FORMAT_B8G8R8X8_UNORM == 88);
static_assert(DXGI_FORMAT_B8G8R8A8_TYPELESS == 90 && DXGI_FORMAT_B8G8R8X8_UNORM_SRGB == 93);
static_assert(DXGI_FORMAT_NV12 == 103 && DXGI_FORMAT_P010 == 104 && DXGI_FORMAT_420_OPAQUE == 106 &&
              DXGI_FORMAT_YUY2 == 107);

// Compares the run-time mappings with the enumerators themselves, so a failure names the API
// format. The casts give both sides of each comparison the same unsigned type.
TEST(GraphicsFormatMapWin32Test, MappingsUseTheApiValues) {
  // Direct3D 9 names list channels from the highest bits down, so A8R8G8B8 has blue in its lowest
  // byte and matches BGRA in memory.
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatBGRA), false), uint32_t(D3DFMT_A8R8G8B8));
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatRGBA), false), uint32_t(D3DFMT_A8B8G8R8));
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatRGB565), false), uint32_t(D3DFMT_R5G6B5));
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatRGBA64), false), uint32_t(D3DFMT_A16B16G16R16));
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatY800), false), uint32_t(D3DFMT_L8));
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatUYVY), false), uint32_t(D3DFMT_UYVY));
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatYUYV), false), uint32_t(D3DFMT_YUY2));
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatNV12), false), uint32_t(MAKEFOURCC('N', 'V', '1', '2')));
  // These two read in one direction only: BGRA is written as A8R8G8B8 and Y800 as L8, while
  // X8R8G8B8 and A8 are also accepted as input.
  EXPECT_EQ(ImageFormatFromD3DFormat(D3DFMT_X8R8G8B8), CImageFormat(kFormatBGRA));
  EXPECT_EQ(ImageFormatFromD3DFormat(D3DFMT_A8), CImageFormat(kFormatY800));

  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatYUV420P), false), uint32_t(DXGI_FORMAT_420_OPAQUE));
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatUYVY), false), uint32_t(DXGI_FORMAT_R8G8_B8G8_UNORM));
  // DXGI names list channels from the lowest bits up, so here the enumerator's letters follow the
  // same order as the format's name.
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatBGRA), false), uint32_t(DXGI_FORMAT_B8G8R8A8_UNORM));
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatRGBA), false), uint32_t(DXGI_FORMAT_R8G8B8A8_UNORM));
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatRGB565), false), uint32_t(DXGI_FORMAT_B5G6R5_UNORM));
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatNV12), false), uint32_t(DXGI_FORMAT_NV12));
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatYUYV), false), uint32_t(DXGI_FORMAT_YUY2));
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatP010), false), uint32_t(DXGI_FORMAT_P010));
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatRGBA64), false), uint32_t(DXGI_FORMAT_R16G16B16A16_UNORM));
  // The whole-picture code for Y800 is the UINT variant, whereas the plane lookup below gives
  // UNORM for an 8-bit luma plane.
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatY800), false), uint32_t(DXGI_FORMAT_R8_UINT));
  // Input-only codes again: YUYV goes out as YUY2 and BGRA as the plain UNORM code.
  EXPECT_EQ(ImageFormatFromDXGIFormat(DXGI_FORMAT_G8R8_G8B8_UNORM), CImageFormat(kFormatYUYV));
  EXPECT_EQ(ImageFormatFromDXGIFormat(DXGI_FORMAT_B8G8R8X8_UNORM_SRGB), CImageFormat(kFormatBGRA));
  EXPECT_EQ(ImageFormatFromDXGIFormat(DXGI_FORMAT_A8_UNORM), CImageFormat(kFormatY800));

  bool found = false;
  // Planes of a two-plane format get ordinary one- and two-channel codes: luma has one channel,
  // interleaved chroma two, at 8 bits for NV12 and 16 for P010.
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatNV12), 0, &found), uint32_t(DXGI_FORMAT_R8_UNORM));
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatNV12), 1, &found), uint32_t(DXGI_FORMAT_R8G8_UNORM));
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatP010), 0, &found), uint32_t(DXGI_FORMAT_R16_UNORM));
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatP010), 1, &found), uint32_t(DXGI_FORMAT_R16G16_UNORM));
  // With a single packed plane, plane 0 has the same code as the whole picture.
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatRGBA64), 0, &found),
            uint32_t(DXGI_FORMAT_R16G16B16A16_UNORM));
}

}  // namespace
