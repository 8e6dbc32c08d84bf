/*
 * Checks the tables that translate CImageFormat to and from FourCC, Direct3D 9, DXGI, AMF, NVEnc,
 * Core Video and Metal codes. Tests with literal codes pin single entries, including pairs that
 * map in one direction only. AllFormats feeds the loops that turn a format into a code and read
 * that code back. A code or plane count of 0 means the format has no mapping, so the loops skip it
 * instead of failing.
 */
#include "media/graphics_format_map.h"

#include <gtest/gtest.h>

namespace {

// The one entry of AllFormats built with an explicit plane order, so the loops also cover a format
// whose planes are not in the usual sequence.
const CImageFormat kYV12(kFormatYUV420P, 0x0213);

// Relies on the format numbers being 1 to 19. A format numbered 20 would be left out of the loops
// without any failure until the bound is raised.
std::vector<CImageFormat> AllFormats() {
  std::vector<CImageFormat> all;
  for (int32_t f = 1; f <= 19; ++f) all.emplace_back(f);
  all.push_back(kYV12);
  return all;
}

TEST(GraphicsFormatMapTest, FourCCs) {
  // From the low byte up, 0x3231564E spells N, V, 1, 2. FourCC() codes hold the characters the
  // other way round, so this value matches only when the flag allows reversed codes.
  EXPECT_EQ(ImageFormatFromFourCC(0x3231564E, true), CImageFormat(kFormatNV12));  // byte-reversed
  EXPECT_EQ(ImageFormatFromFourCC(0x3231564E, false), CImageFormat());
  EXPECT_EQ(ImageFormatFromFourCC(0x32595559, false), CImageFormat(kFormatYUYV));  // API-order YUY2
  EXPECT_EQ(ImageFormatFromFourCC(FourCC("Y8  "), false), CImageFormat(kFormatY800));
  EXPECT_EQ(ImageFormatFromFourCC(FourCC("IMC3"), false), CImageFormat(kFormatYUV420P));
  EXPECT_EQ(ImageFormatFromFourCC(FourCC("BGR4"), false), CImageFormat(kFormatBGRA));
  EXPECT_EQ(ImageFormatFromFourCC(FourCC("24BG"), false), CImageFormat(kFormatRGB24));
  EXPECT_EQ(ImageFormatFromFourCC(FourCC("XXXX"), true), CImageFormat());
  // Every code the format table gives reads back as its format.
  for (const CImageFormat& f : AllFormats()) {
    // Read back with the reversed flag off, so the code must match directly.
    const uint32_t code = f.GetFourCC();
    if (code != 0) {
      EXPECT_EQ(ImageFormatFromFourCC(code, false), f) << f.mFormat;
    }
  }
}

TEST(GraphicsFormatMapTest, Direct3D9AndDXGI) {
  // The flag admits codes beyond the basic set: P010 has no Direct3D 9 value without it and a
  // FourCC value with it. DXGI has its own P010 code, so there the flag makes no difference.
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatP010), false), 0u);
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatP010), true), ApiFourCC("P010"));
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatNV12Tiled64x16), false), ApiFourCC("NV12"));
  // A plane order the table does not list gives 0 even with the extended flag.
  EXPECT_EQ(D3DFormatFromImageFormat(CImageFormat(kFormatNV12, 0x0213), true), 0u);
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatP010), false), 104u);
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatP010), true), 104u);
  EXPECT_EQ(DXGIFormatFromImageFormat(kYV12, false), 0u);
  EXPECT_EQ(DXGIFormatFromImageFormat(CImageFormat(kFormatNV21), false), 0u);
  EXPECT_EQ(ImageFormatFromD3DFormat(22), CImageFormat(kFormatBGRA));
  EXPECT_EQ(ImageFormatFromD3DFormat(28), CImageFormat(kFormatY800));
  EXPECT_EQ(ImageFormatFromD3DFormat(ApiFourCC("I420")), CImageFormat());  // only YV12 reads back
  // Several DXGI variants of one channel layout collapse to a single format, so reading a code and
  // mapping it back may give a different code.
  for (uint32_t v : {27u, 29u, 32u}) EXPECT_EQ(ImageFormatFromDXGIFormat(v), CImageFormat(kFormatRGBA));
  for (uint32_t v : {88u, 90u, 93u}) EXPECT_EQ(ImageFormatFromDXGIFormat(v), CImageFormat(kFormatBGRA));
  EXPECT_EQ(ImageFormatFromDXGIFormat(89), CImageFormat());
  EXPECT_EQ(ImageFormatFromDXGIFormat(69), CImageFormat(kFormatYUYV));

  // Starts as true so that the first EXPECT_FALSE proves the call clears it for a plane that does
  // not exist.
  bool found = true;
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatNV12), 2, &found), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatNV12), 1, &found), 49u);
  EXPECT_TRUE(found);
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatP010), 0, &found), 56u);
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatYUV444P), 2, &found), 61u);
  EXPECT_EQ(DXGIFormatForPlane(CImageFormat(kFormatBGRA), 3, &found), 0u);
  EXPECT_FALSE(found);
}

TEST(GraphicsFormatMapTest, AMFAndNVEnc) {
  // The plane order takes part in the lookup: 0x0132 finds nothing, while 0x0213 on the same base
  // format gives 2.
  EXPECT_EQ(AMFSurfaceFormatFromImageFormat(CImageFormat(kFormatYUV420P, 0x0132), true), 0u);
  EXPECT_EQ(AMFSurfaceFormatFromImageFormat(kYV12, false), 2u);
  EXPECT_EQ(AMFSurfaceFormatFromImageFormat(CImageFormat(kFormatRGB565), false), 0u);
  // 0x52353635 is "R565" with the first character in the highest byte, the reverse of ApiFourCC
  // order.
  EXPECT_EQ(AMFSurfaceFormatFromImageFormat(CImageFormat(kFormatRGB565), true), 0x52353635u);
  EXPECT_EQ(ImageFormatFromNVEncBufferFormat(0x2), CImageFormat());
  EXPECT_EQ(NVEncBufferFormatFromImageFormat(CImageFormat(kFormatBGRA), false), 0u);
  EXPECT_EQ(NVEncBufferFormatFromImageFormat(CImageFormat(kFormatBGRA), true), ApiFourCC("BGRA"));
  EXPECT_EQ(ImageFormatFromNVEncBufferFormat(ApiFourCC("ARGB")), CImageFormat(kFormatARGB));
}

// With the extended flag every mapping reads back, except where the tables
// say otherwise.
TEST(GraphicsFormatMapTest, ExtendedMappingsRoundTrip) {
  for (const CImageFormat& f : AllFormats()) {
    // Names the format and plane order in each failure, since the loop would otherwise not show
    // which one broke.
    SCOPED_TRACE(testing::Message() << f.mFormat << " order " << std::hex << f.mPlaneOrder);
    // Direct3D 9: 'I420' is given but not read back.
    if (const uint32_t v = D3DFormatFromImageFormat(f, true); v != 0 && f != CImageFormat(kFormatYUV420P)) {
      EXPECT_EQ(ImageFormatFromD3DFormat(v), f);
    }
    if (const uint32_t v = DXGIFormatFromImageFormat(f, true); v != 0) {
      EXPECT_EQ(ImageFormatFromDXGIFormat(v), f);
    }
    if (const uint32_t v = AMFSurfaceFormatFromImageFormat(f, true); v != 0) {
      EXPECT_EQ(ImageFormatFromAMFSurfaceFormat(v), f);
    }
    if (const uint32_t v = NVEncBufferFormatFromImageFormat(f, true); v != 0) {
      EXPECT_EQ(ImageFormatFromNVEncBufferFormat(v), f);
    }
    // kYV12 stops here; the Core Video and Metal checks run for the normal plane order only.
    if (f.mPlaneOrder != kNormalPlaneOrder) continue;
    for (bool full : {false, true}) {
      const uint32_t v = CoreVideoFormatFromImageFormat(f, true, full);
      if (v == 0) continue;
      // Seeded with the opposite of the requested range, so for a format with two range codes an
      // output left unwritten fails the check below.
      bool fullOut = !full;
      EXPECT_EQ(ImageFormatFromCoreVideoFormat(v, &fullOut), f);
      // A format has separate range codes when flipping the flag changes the code. Without them
      // the code cannot carry the range, and it reads back as not full.
      const bool hasRanges = CoreVideoFormatFromImageFormat(f, true, !full) != v;
      EXPECT_EQ(fullOut, hasRanges && full);
    }
    for (bool normalised : {false, true}) {
      for (bool srgb : {false, true}) {
        uint32_t planes[3];
        int32_t kind = -1;
        const int32_t count = MetalPlaneFormatsFromImageFormat(f, planes, &kind, normalised, srgb);
        if (count == 0) continue;
        // sRGB plane formats read back only for RGB layouts and luma.
        if (srgb && f.IsYUV() && count > 1) continue;
        bool n = false, s = false;
        const CImageFormat back = ImageFormatFromMetalPlaneFormats(count, planes, kind, &n, &s);
        if (f.mFormat == kFormatYUV444P) {
          EXPECT_EQ(back, CImageFormat(kFormatYUV422P));  // both have layout kind 4
          continue;
        }
        EXPECT_EQ(back, f);
        // Single-plane code 60 and codes from 240 up read back as normalised whatever was asked
        // for, because the same code serves both requests.
        EXPECT_EQ(n, normalised || (count == 1 && (planes[0] == 60 || planes[0] >= 240)));
        // The sRGB flag survives only together with normalised, and not for code 60 or codes from
        // 110 up.
        EXPECT_EQ(s, srgb && normalised && planes[0] != 60 && planes[0] < 110);
      }
    }
  }
}

TEST(GraphicsFormatMapTest, CoreVideoAndMetal) {
  EXPECT_EQ(CoreVideoFormatFromImageFormat(CImageFormat(kFormatYUV422P), false, true), 0u);
  EXPECT_EQ(CoreVideoFormatFromImageFormat(CImageFormat(kFormatNV12), false, true), FourCC("420f"));
  // The flag is set before a code that must clear it, and is false before the next code, which
  // must set it.
  bool full = true;
  EXPECT_EQ(ImageFormatFromCoreVideoFormat(FourCC("&8v0"), &full), CImageFormat(kFormatNV12));
  EXPECT_FALSE(full);
  EXPECT_EQ(ImageFormatFromCoreVideoFormat(FourCC("xf20"), &full), CImageFormat(kFormatP010));
  EXPECT_TRUE(full);

  uint32_t planes[3];
  int32_t kind = 0;
  EXPECT_EQ(MetalPlaneFormatsFromImageFormat(CImageFormat(kFormatYUV444P), planes, &kind, true, false), 3);
  EXPECT_EQ(kind, 4);
  // Null flag outputs are accepted. Three planes of kind 4 are ambiguous, and the reader settles
  // on YUV422P.
  EXPECT_EQ(ImageFormatFromMetalPlaneFormats(3, planes, kind, nullptr, nullptr), CImageFormat(kFormatYUV422P));
  EXPECT_EQ(MetalPlaneFormatsFromImageFormat(CImageFormat(kFormatBGRA), planes, &kind, true, true), 1);
  EXPECT_EQ(planes[0], 81u);
  // A null plane array still yields the plane count, so a caller can ask for the count alone.
  EXPECT_EQ(MetalPlaneFormatsFromImageFormat(CImageFormat(kFormatP010), nullptr, &kind, false, false), 2);
  // Returns 0 planes yet still writes the layout kind, so a caller must test the count and not the
  // kind.
  EXPECT_EQ(MetalPlaneFormatsFromImageFormat(CImageFormat(kFormatYUV444), planes, &kind, true, false), 0);
  EXPECT_EQ(kind, 6);
  bool n = false, s = false;
  const uint32_t srgbPlanes[3] = {11, 11, 11};
  EXPECT_EQ(ImageFormatFromMetalPlaneFormats(3, srgbPlanes, 0, &n, &s), CImageFormat(kFormatRGB24P));
  EXPECT_TRUE(n);
  EXPECT_TRUE(s);
  const uint32_t rgba[1] = {71};
  EXPECT_EQ(ImageFormatFromMetalPlaneFormats(1, rgba, 1, &n, &s), CImageFormat(kFormatARGB));
  EXPECT_TRUE(s);
  // An unmatched set of planes and a null array both give format number 0 instead of failing.
  EXPECT_EQ(ImageFormatFromMetalPlaneFormats(2, planes, 3, &n, &s).mFormat, 0);
  EXPECT_EQ(ImageFormatFromMetalPlaneFormats(1, nullptr, 0, &n, &s).mFormat, 0);
}

}  // namespace
