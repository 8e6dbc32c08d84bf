// The base unit's conversion kernels on pictures whose bytes the rules fix:
// values, untouched columns and rows, results, the constant alpha, the
// slow-memory path at the very end of the source planes, and the converter
// calling them through its table. Every build this processor runs is
// checked (the kernel checker compares them with the references on random
// pictures).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/md_basic_converter.h"
#include "convert/testing/kernel_pictures.h"

namespace {

using converter_testing::CKernelPicture;
using converter_testing::RunnableConversionBuilds;
using converter_testing::RunTableKernel;

// A 4:2:0 or 4:2:2 planar picture of one luma value per row parity and one
// chroma pair.
CKernelPicture Flat(int32_t format, int32_t width, int32_t height, uint8_t evenLuma, uint8_t oddLuma, uint8_t u,
                    uint8_t v) {
  // The pitch is 32 more than the width, so rows have a gap between them.
  CKernelPicture picture(format, width, height, width + 32);
  for (int32_t r = 0; r < picture.Rows(0); ++r)
    std::memset(picture.Row(0, r), r % 2 ? oddLuma : evenLuma, size_t(picture.RowBytes(0)));
  // The row count comes from plane 1 and serves plane 2 as well, which holds for 4:2:0 and 4:2:2
  // alike. A semi-planar picture has no separate V plane, so it can't be built here.
  for (int32_t r = 0; r < picture.Rows(1); ++r) {
    std::memset(picture.Row(1, r), u, size_t(picture.RowBytes(1)));
    std::memset(picture.Row(2, r), v, size_t(picture.RowBytes(2)));
  }
  return picture;
}

// Returns the four bytes in memory order, so the picture must be a 32-bit RGB one: an ARGB pixel
// comes back as alpha, red, green, blue.
std::vector<uint8_t> PixelAt(const CKernelPicture& picture, int32_t row, int32_t pixel) {
  const uint8_t* p = picture.Row(0, row) + 4 * pixel;
  return {p[0], p[1], p[2], p[3]};
}

// One flat source colour with the exact bytes and return value a kernel must give for it.
// Differing even and odd luma shows whether a kernel mixes neighbouring rows.
struct CRgbCase {
  const char* kernel;
  int32_t format;
  uint8_t evenLuma, oddLuma, u, v;
  // The VU kernels write the high byte of this 16-bit field as alpha: 0xC35A gives 0xC3 and 0x00FF
  // gives 0.
  uint32_t alphaField;
  std::vector<uint8_t> evenRow, oddRow;  // the first pixel of rows 0 and 1
  // What the kernel itself returns: 2 from the half-width kernel here, 0 from the others.
  int32_t result;
};

TEST(BaseConversionKernels, YuvToRgbValuesFromTheArithmetic) {
  // The values belong to each kernel, not to one shared formula. Luma 100 with neutral chroma
  // gives 97 from VU_420Planar_RGBA but 96 from VU_422Planar_ARGB. With luma rows 100 and 200 the
  // plain kernel gives 97 and 214, while the Deint kernel gives 152 in both. For luma 0 and V 171
  // the usual BT.601 formula makes red 1.164 * (0 - 16) + 1.596 * (171 - 128), just over 50: the
  // Scalar kernel gives 50 and the VU kernel 49.
  const CRgbCase cases[] = {
      {"VU_420Planar_ARGB", 1, 128, 128, 128, 128, 0xFFFF, {0xFF, 130, 130, 130}, {0xFF, 130, 130, 130}, 0},
      {"VU_420Planar_BGRA", 1, 128, 128, 128, 128, 0xFFFF, {130, 130, 130, 0xFF}, {130, 130, 130, 0xFF}, 0},
      {"VU_420Planar_ARGB_Deint", 1, 128, 128, 128, 128, 0xFFFF, {0xFF, 128, 128, 128}, {0xFF, 128, 128, 128}, 0},
      {"VU_420Planar_RGBA", 1, 100, 200, 128, 128, 0xFFFF, {97, 97, 97, 0xFF}, {214, 214, 214, 0xFF}, 0},
      {"VU_420Planar_RGBA_Deint", 1, 100, 200, 128, 128, 0xFFFF, {152, 152, 152, 0xFF}, {152, 152, 152, 0xFF}, 0},
      {"VU_422Planar_ARGB", 2, 101, 100, 128, 128, 0xFFFF, {0xFF, 98, 98, 98}, {0xFF, 96, 96, 96}, 0},
      {"VU_420Planar_ARGB", 1, 81, 81, 90, 240, 0xC35A, {0xC3, 254, 0, 0}, {0xC3, 254, 0, 0}, 0},
      {"VU_420Planar_BGRA_HalfWidth", 1, 100, 100, 128, 128, 0x00FF, {97, 97, 97, 0}, {97, 97, 97, 0}, 2},
      {"VU_420SemiPlanarUV_BGRA_Deint",
       12,
       235,
       235,
       128,
       128,
       0x80FF,
       {252, 252, 252, 0x80},
       {252, 252, 252, 0x80},
       0},
      // Per pixel in doubles: alpha 0, truncation.
      {"Scalar_420Planar_ARGB", 1, 235, 129, 128, 128, 0xFFFF, {0, 254, 254, 254}, {0, 131, 131, 131}, 0},
      {"Scalar_422Planar_RGBA", 2, 0, 0, 0, 171, 0xFFFF, {50, 0, 0, 0}, {50, 0, 0, 0}, 0},
      {"VU_420Planar_ARGB", 1, 0, 0, 0, 171, 0xFFFF, {0xFF, 49, 0, 0}, {0xFF, 49, 0, 0}, 0},
  };
  for (const CRgbCase& c : cases) {
    for (int32_t build : RunnableConversionBuilds()) {
      SCOPED_TRACE(std::string(c.kernel) + " build " + std::to_string(build));
      CKernelPicture source = c.format == 12 ? CKernelPicture(12, 32, 4, 64) : Flat(c.format, 32, 4, 0, 0, 0, 0);
      if (c.format == 12) {
        // Format 12 interleaves its chroma in plane 1, so Flat, which fills planes 1 and 2, can't
        // make this source and it is filled by hand.
        for (int32_t r = 0; r < 4; ++r) std::memset(source.Row(0, r), r % 2 ? c.oddLuma : c.evenLuma, 32);
        for (int32_t r = 0; r < 2; ++r) {
          // 32 columns share 16 chroma pairs, U at the even byte and V at the odd one.
          for (int32_t i = 0; i < 16; ++i) source.At(1, r, 2 * i) = c.u, source.At(1, r, 2 * i + 1) = c.v;
        }
      } else {
        source = Flat(c.format, 32, 4, c.evenLuma, c.oddLuma, c.u, c.v);
      }
      // The kernel reads alpha from the source's spec. This has to follow the assignment above,
      // which replaces the whole picture.
      source.spec.SetAlpha(c.alphaField);
      // One destination format serves all the cases, because ARGB, BGRA and RGBA all take four
      // bytes a pixel and the kernel alone decides their order.
      CKernelPicture destination(7, 32, 4, 48);
      EXPECT_EQ(RunTableKernel(c.kernel, build, source.spec, &destination.spec), c.result);
      EXPECT_EQ(PixelAt(destination, 0, 0), c.evenRow);
      EXPECT_EQ(PixelAt(destination, 1, 0), c.oddRow);
    }
  }
}

TEST(BaseConversionKernels, SubsampledLumaRoundsUpAtEachStep) {
  for (int32_t build : RunnableConversionBuilds()) {
    // Half width: 100, 101 gives 101; its colour is the one of luma 101.
    CKernelPicture half = Flat(1, 32, 2, 0, 0, 128, 128);
    // Only the first two luma samples are set, so only output pixel 0 is meaningful. Rounding down
    // would give luma 100 and a different colour from the reference.
    half.At(0, 0, 0) = 100, half.At(0, 0, 1) = 101;
    // The reference comes from the full-size kernel on a flat picture, so the test needs no colour
    // arithmetic of its own. Chroma is 128 in both, which leaves luma alone to decide the colour.
    CKernelPicture flat101 = Flat(1, 32, 2, 101, 101, 128, 128);
    CKernelPicture out(6, 32, 2, 48), expected(6, 32, 2, 48);
    EXPECT_EQ(RunTableKernel("VU_420Planar_ARGB_HalfWidth", build, half.spec, &out.spec), 2);
    RunTableKernel("VU_420Planar_ARGB", build, flat101.spec, &expected.spec);
    EXPECT_EQ(PixelAt(out, 0, 0), PixelAt(expected, 0, 0));
    // One fourth: 10, 11 over 12, 14 gives avg(11, 13) = 12.
    CKernelPicture quad = Flat(1, 32, 2, 0, 0, 128, 128);
    quad.At(0, 0, 0) = 10, quad.At(0, 0, 1) = 11, quad.At(0, 1, 0) = 12, quad.At(0, 1, 1) = 14;
    CKernelPicture flat12 = Flat(1, 32, 2, 12, 12, 128, 128);
    EXPECT_EQ(RunTableKernel("VU_420Planar_ARGB_OneFourth", build, quad.spec, &out.spec), 0);
    RunTableKernel("VU_420Planar_ARGB", build, flat12.spec, &expected.spec);
    EXPECT_EQ(PixelAt(out, 0, 0), PixelAt(expected, 0, 0));
  }
}

// Rows and columns the kernels leave alone keep the destination's bytes.
TEST(BaseConversionKernels, ColumnsAfterTheLastBlockAndAnOddLastRowStayUntouched) {
  // Expected extents follow from block width and row pairing. For VU_420Planar_ARGB at 40 x 7, one
  // block of 32 columns fits, giving 4 * 32 = 128 bytes, and the 4:2:0 rows go in pairs, giving 6
  // rows. The 4:2:2 source has chroma for each row, so VU_422Planar_BGRA writes all 7, but its
  // Deint form again writes 6. Block widths differ between kernels: at 41 columns the UV to UYVY
  // kernel reaches 40 and the VU one only 32.
  const struct {
    const char* kernel;
    int32_t sourceFormat, destinationFormat;
    int32_t width, height;
    int32_t writtenBytes, writtenRows;  // of destination plane 0
  } cases[] = {
      {"VU_420Planar_ARGB", 1, 6, 40, 7, 4 * 32, 6},
      {"VU_420Planar_RGBA_OneFourth", 1, 8, 40, 7, 4 * 16, 3},
      {"VU_422Planar_BGRA", 2, 7, 40, 7, 4 * 32, 7},
      {"VU_422Planar_BGRA_Deint", 2, 7, 40, 7, 4 * 32, 6},
      {"Scalar_420Planar_ARGB", 1, 6, 7, 5, 4 * 6, 4},
      {"Scalar_422Planar_ARGB", 2, 6, 7, 5, 4 * 6, 5},
      {"VU_420Planar_422YUYV", 1, 16, 40, 7, 2 * 32, 6},
      {"VU_420SemiPlanarUV_422UYVY", 12, 4, 41, 7, 2 * 40, 6},
      {"VU_420SemiPlanarVU_422UYVY", 13, 4, 41, 7, 2 * 32, 6},
      {"VU_444Planar_422UYVY", 3, 4, 40, 7, 2 * 32, 7},
      {"VU_420Planar_422UYVY_HalfWidth", 1, 4, 40, 7, 2 * 16, 6},
      {"VU_BGRA_420Planar", 7, 1, 40, 7, 32, 6},
      {"VU_SemiPlanar_Planar_Deint", 12, 1, 80, 3, 64, 3},
      {"VU_SemiPlanar_Planar_OneFourth", 12, 1, 80, 8, 40, 4},
      {"VU_Planar_SemiPlanar", 1, 12, 33, 3, 33, 3},
  };
  for (const auto& c : cases) {
    for (int32_t build : RunnableConversionBuilds()) {
      SCOPED_TRACE(std::string(c.kernel) + " build " + std::to_string(build));
      CKernelPicture source(c.sourceFormat, c.width, c.height, 128);
      source.FillRandom(7);
      // The destination is larger than any expected output and filled with 0xEE, so a write too
      // far right or too far down shows up as a changed byte.
      CKernelPicture destination(c.destinationFormat, 128, 8, 128, 0xEE);
      EXPECT_EQ(RunTableKernel(c.kernel, build, source.spec, &destination.spec), 0);
      for (int32_t r = 0; r < destination.Rows(0); ++r) {
        int32_t untouched = 0;
        // Counts marker bytes back from the row's end, which finds where the written span stops.
        // It doesn't look for gaps inside that span.
        while (untouched < destination.RowBytes(0) &&
               destination.Row(0, r)[destination.RowBytes(0) - 1 - untouched] == 0xEE) {
          ++untouched;
        }
        const int32_t written = destination.RowBytes(0) - untouched;
        if (r < c.writtenRows) {
          EXPECT_GE(written, c.writtenBytes - 2) << "row " << r;  // a written byte may be 0xEE itself
          EXPECT_LE(written, c.writtenBytes) << "row " << r;
        } else {
          EXPECT_EQ(written, 0) << "row " << r;
        }
      }
    }
  }
}

TEST(BaseConversionKernels, ReshufflesPlaceEachSample) {
  for (int32_t build : RunnableConversionBuilds()) {
    // Planar to NV21 on 33 x 3: one chroma row of 16 pairs, V first.
    CKernelPicture planar(1, 33, 3, 64);
    planar.FillRandom(3);
    // The destination is larger than the source, so the bytes just after the output can be checked
    // for the marker.
    CKernelPicture nv21(13, 64, 4, 64, 0xEE);
    EXPECT_EQ(RunTableKernel("VU_Planar_SemiPlanar", build, planar.spec, &nv21.spec), 0);
    for (int32_t j = 0; j < 16; ++j) {
      // Format 13 stores V first, so the even byte comes from planar plane 2 and the odd one from
      // plane 1.
      EXPECT_EQ(nv21.At(1, 0, 2 * j), planar.At(2, 0, j));
      EXPECT_EQ(nv21.At(1, 0, 2 * j + 1), planar.At(1, 0, j));
    }
    // Byte 32 is the first after the 16 pairs (33 / 2 = 16), and chroma row 1 doesn't exist in the
    // source (3 / 2 = 1), so both must keep the marker.
    EXPECT_EQ(nv21.At(1, 0, 32), 0xEE);
    EXPECT_EQ(nv21.At(1, 1, 0), 0xEE);
    // Planes without a gap between rows (the decoder's and the camera's):
    // the luma rows go as one run, which ends 32 or 36 bytes past its last
    // whole 64-byte step.
    for (const int32_t width : {112, 70}) {
      // A pitch equal to the width makes the rows adjoin. The luma plane is then 112 * 6 = 672 =
      // 10 * 64 + 32 bytes, or 70 * 6 = 420 = 6 * 64 + 36, so both sizes exercise the end of a
      // long copy.
      CKernelPicture tight(1, width, 6, width);
      tight.FillRandom(uint32_t(width));
      CKernelPicture out(12, width, 6, width, 0xEE);
      EXPECT_EQ(RunTableKernel("VU_Planar_SemiPlanar", build, tight.spec, &out.spec), 0);
      for (int32_t r = 0; r < 6; ++r) {
        EXPECT_EQ(0, std::memcmp(out.Row(0, r), tight.Row(0, r), size_t(width))) << width << " row " << r;
      }
    }
    // NV12 to planar, 40 wide: 16 of the 20 chroma samples of each row.
    CKernelPicture nv12(12, 40, 2, 64);
    nv12.FillRandom(4);
    CKernelPicture back(1, 64, 2, 64, 0xEE);
    EXPECT_EQ(RunTableKernel("VU_SemiPlanar_Planar", build, nv12.spec, &back.spec), 0);
    // Sample 15 is the last of the converted block: U sits at byte 2 * 15 = 30 and V at 31. Sample
    // 16 exists in the source but lies past the block.
    EXPECT_EQ(back.At(1, 0, 15), nv12.At(1, 0, 30));
    EXPECT_EQ(back.At(2, 0, 15), nv12.At(1, 0, 31));
    EXPECT_EQ(back.At(1, 0, 16), 0xEE);
    // The one-fourth rounding: 1, 0 over 0, 0 gives 1.
    CKernelPicture ones(12, 32, 2, 32, 0);
    ones.At(0, 0, 0) = 1;
    CKernelPicture quarter(1, 16, 1, 32, 0xEE);
    EXPECT_EQ(RunTableKernel("VU_SemiPlanar_Planar_OneFourth", build, ones.spec, &quarter.spec), 0);
    // Nested averages round up twice: avg(1, 0) = 1, avg(0, 0) = 0, then avg(1, 0) = 1. A single
    // four-sample mean of 0.25 would round to 0, so this value tells the two methods apart.
    EXPECT_EQ(quarter.At(0, 0, 0), 1);
    // A one-row region: luma and one chroma row copied unchanged.
    CKernelPicture row(12, 32, 1, 32);
    row.FillRandom(5);
    CKernelPicture deint(1, 32, 2, 32, 0xEE);
    EXPECT_EQ(RunTableKernel("VU_SemiPlanar_Planar_Deint", build, row.spec, &deint.spec), 0);
    EXPECT_EQ(0, std::memcmp(deint.Row(0, 0), row.Row(0, 0), 32));
    // Chroma sample 5 of each plane comes from the interleaved bytes 10 and 11.
    EXPECT_EQ(deint.At(1, 0, 5), row.At(1, 0, 10));
    EXPECT_EQ(deint.At(2, 0, 5), row.At(1, 0, 11));
  }
}

TEST(BaseConversionKernels, RgbToYuvValuesFromTheArithmetic) {
  const struct {
    uint8_t r, g, b;
    // Expected values are cut off, not rounded. With the usual BT.601 weights red's V is 0.439 *
    // 255 + 128 = 239.9, listed as 239. White and mid grey therefore have chroma 127, while black
    // has 128.
    uint8_t y, u, v;
  } colours[] = {{0, 0, 0, 16, 128, 128},  {255, 255, 255, 235, 127, 127}, {255, 0, 0, 81, 90, 239},
                 {0, 255, 0, 144, 53, 34}, {0, 0, 255, 40, 239, 109},      {128, 128, 128, 125, 127, 127}};
  const struct {
    const char* kernel;
    int32_t source, destination;
  } kernels[] = {{"VU_ARGB_420Planar", 6, 1}, {"VU_BGRA_420SemiPlanar", 7, 12}, {"VU_RGBA_420SemiPlanar", 8, 13}};
  for (const auto& k : kernels) {
    for (const auto& c : colours) {
      for (int32_t build : RunnableConversionBuilds()) {
        SCOPED_TRACE(std::string(k.kernel) + " build " + std::to_string(build) + " colour " + std::to_string(c.r) +
                     "," + std::to_string(c.g) + "," + std::to_string(c.b));
        CKernelPicture source(k.source, 16, 2, 16);
        // The alpha bytes differ from one layout to the next and must not influence the result. A
        // kernel that took alpha for a colour channel would miss the expected values.
        const uint8_t argb[4] = {0x12, c.r, c.g, c.b}, bgra[4] = {c.b, c.g, c.r, 0x34}, rgba[4] = {c.r, c.g, c.b, 0x56};
        for (int32_t r = 0; r < 2; ++r) {
          for (int32_t x = 0; x < 16; ++x) {
            std::memcpy(source.Row(0, r) + 4 * x, k.source == 6 ? argb : (k.source == 7 ? bgra : rgba), 4);
          }
        }
        CKernelPicture destination(k.destination, 16, 2, 16);
        EXPECT_EQ(RunTableKernel(k.kernel, build, source.spec, &destination.spec), 0);
        // Looks at the last pixel of the last row, so the end of the 16-column block is covered.
        // Its chroma is sample 7 of 8: index 7 in planar output, bytes 14 and 15 in interleaved
        // output, with V first in format 13.
        EXPECT_EQ(destination.At(0, 1, 15), c.y);
        const uint8_t u =
            k.destination == 1 ? destination.At(1, 0, 7) : destination.At(1, 0, k.destination == 13 ? 15 : 14);
        const uint8_t v =
            k.destination == 1 ? destination.At(2, 0, 7) : destination.At(1, 0, k.destination == 13 ? 14 : 15);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(v, c.v);
      }
    }
  }
}

TEST(BaseConversionKernels, IdentityDeintLeavesTheTailOfUnalignedRows) {
  for (int32_t build : RunnableConversionBuilds()) {
    CKernelPicture source(1, 72, 6, 72);
    source.FillRandom(9);
    CKernelPicture destination(1, 72, 6, 72, 0xEE);
    EXPECT_EQ(RunTableKernel("VU_Identity8_Deint", build, source.spec, &destination.spec), 0);
    for (int32_t r = 0; r < 6; ++r) {
      // The first and last rows have one neighbour only and use themselves in place of the other.
      const int32_t prev = r > 0 ? r - 1 : 0, next = r < 5 ? r + 1 : 5;
      for (int32_t x = 0; x < 72; ++x) {
        // Two rounding averages in this order: first the rows above and below, then that result
        // with the row itself. For 10 above, 20 here and 13 below, outer is (23 + 1) >> 1 = 12 and
        // the result (20 + 12 + 1) >> 1 = 16. Merging them into one weighted sum could round
        // differently.
        const int32_t outer = (source.At(0, prev, x) + source.At(0, next, x) + 1) >> 1;
        ASSERT_EQ(destination.At(0, r, x), (source.At(0, r, x) + outer + 1) >> 1) << r << "," << x;
      }
    }
    // Chroma rows of 36 bytes: 32 blended, the last 4 left alone.
    EXPECT_NE(destination.At(1, 0, 31), 0xEE);
    for (int32_t x = 32; x < 36; ++x) EXPECT_EQ(destination.At(1, 0, x), 0xEE);
  }
}

// The slow-memory path: planes that end exactly where the region does (so
// AddressSanitizer reports any read past them) and a staging buffer; the
// bytes equal the direct path's.
TEST(BaseConversionKernels, SlowMemorySourcesReadNothingPastTheirPlanes) {
  const struct {
    const char* kernel;
    int32_t source, destination, width, height;
  } cases[] = {
      {"VU_420SemiPlanarUV_BGRA", 12, 7, 80, 6},
      {"VU_420SemiPlanarUV_422YUYV", 12, 16, 70, 5},
      {"VU_420SemiPlanarUV_422UYVY", 12, 4, 80, 6},
      {"Scalar_Identity", 19, 19, 70, 3},
      {"Scalar_Identity", 1, 1, 80, 4},
  };
  for (const auto& c : cases) {
    for (int32_t build : RunnableConversionBuilds()) {
      SCOPED_TRACE(std::string(c.kernel) + " build " + std::to_string(build));
      CKernelPicture source(c.source, c.width, c.height);
      source.FillRandom(11);
      CKernelPicture direct(c.destination, c.width, c.height, 0, 0xEE),
          staged(c.destination, c.width, c.height, 0, 0xEE);
      EXPECT_EQ(RunTableKernel(c.kernel, build, source.spec, &direct.spec), 0);
      // Room for three rows, each rounded up to 64 bytes, plus two more steps of 64. A pitch of 80
      // gives 64 * (3 * 2 + 2) = 512 bytes. Aligning the start uses up to 63 of them. The zero
      // fill matters for the last check below.
      std::vector<uint8_t> staging(64 * (3 * size_t((source.Pitch(0) + 63) / 64) + 2), 0);
      uint8_t* aligned =
          reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(staging.data()) + 63) & ~uintptr_t(63));
      // The flag selects the staged path and plane 3 of the source's spec carries the buffer. Both
      // are set after the direct run, so the two runs differ in the path alone and read the same
      // pixels.
      source.spec.mFlags |= kImageFlagSlowMemory;
      source.spec.SetPlane(3, aligned);
      EXPECT_EQ(RunTableKernel(c.kernel, build, source.spec, &staged.spec), 0);
      EXPECT_EQ(staged.Tight(), direct.Tight());
      // The aligned start is at most 63 bytes in, so byte 64 lies inside the area the kernel was
      // given wherever the vector was allocated.
      EXPECT_NE(staging[64], 0) << "the staging buffer was not used";
    }
  }
}

// Through the converter: the kernels are in its table, and a half-width
// kernel's result halves the pixel aspect ratio.
TEST(BaseConversionKernels, TheConverterCallsTheKernelsAndScalesTheAspectRatio) {
  // ratio is the expected return value of Convert for a source with aspect ratio 1.0; the
  // half-width case gives 1.0 * 0.5.
  const struct {
    int32_t destinationFormat, scaling;
    double ratio;
  } cases[] = {{6, 0, 1.0}, {7, kScalingHalfWidth, 0.5}, {12, 0, 1.0}, {16, 0, 1.0}, {1, 0, 1.0}};
  for (const auto& c : cases) {
    CKernelPicture source = Flat(1, 64, 32, 128, 128, 128, 128);
    source.spec.SetPixelAspectRatio(1.0);
    // The destination must already have the scaled size: 64 source columns become 32.
    const int32_t width = c.scaling == kScalingHalfWidth ? 32 : 64;
    CKernelPicture destination(c.destinationFormat, width, 32, width, 0xEE);
    CImageConversionPars pars;
    pars.SetScaling(c.scaling);
    // Braces are needed here: with parentheses the line would declare a function instead of a
    // converter. The logger pointer is null.
    MDBasicConverter converter{CRelayLoggerPtr()};
    EXPECT_EQ(converter.Convert(source.spec, destination.spec, pars), c.ratio) << c.destinationFormat;
    // Row 31 is the last one, so a changed byte there shows that the conversion reached the bottom
    // of the picture.
    EXPECT_NE(destination.At(0, 31, 0), 0xEE) << c.destinationFormat;
  }
}

// The kernels convert whole blocks and leave the rest of each row; the
// converter finishes the row, so a picture of any width is whole: its
// columns are those of the same rows converted as part of a picture whose
// rows are whole blocks, and nothing right of the target changes.
TEST(BaseConversionKernels, TheConverterFinishesTheColumnsAfterTheLastBlock) {
  const struct {
    const char* kernel;
    int32_t sourceFormat, destinationFormat, scaling;
    // Source columns and rows for each output column and row; the reference and the narrow region
    // are sized with them.
    int32_t xScale, yScale;
  } cases[] = {
      {"VU_420Planar_422YUYV", 1, 16, kScalingNone, 1, 1},
      {"VU_420Planar_422UYVY_HalfWidth", 1, 4, kScalingHalfWidth, 2, 1},
      {"VU_420Planar_BGRA", 1, 7, kScalingNone, 1, 1},
      {"VU_420Planar_ARGB_HalfWidth", 1, 6, kScalingHalfWidth, 2, 1},
      {"VU_422Planar_422UYVY_Deint", 2, 4, kScalingDeinterlace, 1, 1},
      {"VU_420SemiPlanarUV_BGRA_Deint", 12, 7, kScalingDeinterlace, 1, 1},
      {"VU_SemiPlanar_Planar_OneFourth", 12, 1, kScalingOneFourth, 2, 2},
      {"VU_BGRA_420Planar", 7, 1, kScalingNone, 1, 1},
      {"VU_420SemiPlanarVU_422YUYV", 13, 16, kScalingNone, 1, 1},
  };
  constexpr int32_t kWhole = 256, kHeight = 8, kPitch = 320;
  for (const auto& c : cases) {
    CKernelPicture source(c.sourceFormat, kWhole, kHeight, kPitch);
    source.FillRandom(uint32_t(c.destinationFormat * 31 + c.scaling));
    CImageConversionPars pars;
    pars.SetScaling(c.scaling);
    MDBasicConverter converter{CRelayLoggerPtr()};
    // The reference: 256 columns are whole blocks, and its left part is what each narrower
    // conversion must reproduce.
    CKernelPicture whole(c.destinationFormat, kWhole / c.xScale, kHeight / c.yScale, kPitch);
    // Convert returns an aspect ratio, so a result that isn't above zero counts as failure.
    ASSERT_GT(converter.Convert(source.spec, whole.spec, pars), 0.0) << c.kernel;
    // Output widths; 98: a 112-wide decoded picture cropped by 14 columns,
    // 14: less than one block.
    for (const int32_t width : {98, 40, 14}) {
      SCOPED_TRACE(std::string(c.kernel) + " at " + std::to_string(width));
      // The copied spec still points at the same pixels with the same pitch; only the size
      // shrinks. Output width 98 at half width, for example, reads 196 source columns. For a
      // 32-column block, width 98 leaves 2 columns to finish, 40 leaves 8 and 14 has no whole
      // block at all.
      CImageBufferSpec narrow = source.spec;
      narrow.SetSize(width * c.xScale, kHeight);
      CKernelPicture destination(c.destinationFormat, width, kHeight / c.yScale, kPitch, 0xEE);
      ASSERT_GT(converter.Convert(narrow, destination.spec, pars), 0.0);
      for (int32_t p = 0; p < destination.Planes(); ++p) {
        for (int32_t r = 0; r < destination.Rows(p); ++r) {
          const int32_t bytes = destination.RowBytes(p);
          EXPECT_EQ(std::vector<uint8_t>(destination.Row(p, r), destination.Row(p, r) + bytes),
                    std::vector<uint8_t>(whole.Row(p, r), whole.Row(p, r) + bytes))
              << "plane " << p << " row " << r;
          // Bytes between the row's end and the pitch must keep the marker. Finishing a row by
          // storing a whole block straight into the destination would spill into them.
          EXPECT_EQ(std::vector<uint8_t>(destination.Row(p, r) + bytes, destination.Row(p, r) + destination.Pitch(p)),
                    std::vector<uint8_t>(size_t(destination.Pitch(p) - bytes), 0xEE))
              << "plane " << p << " row " << r;
        }
      }
    }
  }
}

}  // namespace
