/*
 * Checks CImageFormat against literal expected values: per-plane facts for ids 0 to 19, names,
 * sample ranges, element counts, codes and the layout of planes placed one after another in a
 * buffer. The first test walks kFormatRows and reads one digit per plane from its strings. The
 * later tests build short-lived objects from an id, with a plane order where it matters, and spell
 * out their numbers inline. The read-only table is the only data at file level, so the tests can
 * run in any order. The layout tests also pin how failure is reported: kBadPlaneLayout for a bad
 * order or size, and 0 for a format without planes.
 */
#include "media/image_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The per-plane facts of every format id, planes 0-2 as three digits.
struct FormatRow {
  int32_t id;
  // With '_' both IsRGB and IsYUV are expected to be false.
  char model;  // '_', 'y', 'r'
  int32_t planes;
  // In this and the strings below, the character at index p is the value for plane p, turned into
  // a number by subtracting '0'. Values must therefore stay within 0 to 9, and a string needs
  // three characters because the loop reads all three.
  const char* bytes;
  const char* components;
  const char* samples;
  // Code 3 goes with one element per pixel and code 2 with half as many. Id 4 has a 2 without
  // being subsampled, because one of its elements spans two pixels.
  const char* widthCodes;
  const char* heightCodes;
  // Bit 0 means half width and bit 1 half height, so "033" halves planes 1 and 2 on both axes and
  // "011" halves only their width.
  const char* subsampling;
};

const FormatRow kFormatRows[] = {
    {0, '_', 0, "000", "000", "000", "000", "000", "000"},
    {1, 'y', 3, "111", "111", "111", "322", "322", "033"},
    {2, 'y', 3, "111", "111", "111", "322", "333", "011"},
    {3, 'y', 3, "111", "111", "111", "333", "333", "000"},
    {4, 'y', 1, "400", "300", "400", "200", "300", "000"},
    {5, 'r', 1, "300", "300", "300", "300", "300", "000"},
    {6, 'r', 1, "400", "400", "400", "300", "300", "000"},
    {7, 'r', 1, "400", "400", "400", "300", "300", "000"},
    {8, 'r', 1, "400", "400", "400", "300", "300", "000"},
    {9, 'r', 1, "200", "300", "300", "300", "300", "000"},
    {10, 'y', 1, "300", "300", "300", "300", "300", "000"},
    {11, 'r', 3, "111", "111", "111", "333", "333", "000"},
    {12, 'y', 2, "120", "120", "120", "320", "320", "030"},
    {13, 'y', 2, "120", "120", "120", "320", "320", "030"},
    {14, 'y', 2, "120", "120", "120", "320", "320", "030"},
    {15, 'y', 2, "120", "120", "120", "320", "320", "030"},
    {16, 'y', 1, "400", "300", "400", "200", "300", "000"},
    {17, 'y', 2, "240", "120", "120", "320", "320", "030"},
    {18, 'r', 1, "800", "400", "400", "300", "300", "000"},
    {19, 'y', 1, "100", "100", "100", "300", "300", "000"},
};

TEST(ImageFormatTest, PerPlaneFactsOfEveryFormat) {
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(row.id);
    const CImageFormat f(row.id);
    EXPECT_EQ(f.GetPlaneCount(), row.planes);
    EXPECT_EQ(f.IsRGB(), row.model == 'r');
    EXPECT_EQ(f.IsYUV(), row.model == 'y');
    // Alpha is listed by id because it does not follow from the element size: ids 4 and 16 also
    // have 4 bytes per element but carry no alpha.
    EXPECT_EQ(f.HasAlpha(), row.id == 6 || row.id == 7 || row.id == 8 || row.id == 18);
    for (int32_t p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(f.GetBytesPerElement(p), row.bytes[p] - '0');
      EXPECT_EQ(f.GetBitsPerElement(p), 8 * (row.bytes[p] - '0'));
      EXPECT_EQ(f.GetComponentsPerElement(p), row.components[p] - '0');
      EXPECT_EQ(f.GetSamplesPerElement(p), row.samples[p] - '0');
      EXPECT_EQ(f.GetPlaneWidthCode(p), row.widthCodes[p] - '0');
      EXPECT_EQ(f.GetPlaneHeightCode(p), row.heightCodes[p] - '0');
      const int32_t sub = row.subsampling[p] - '0';
      EXPECT_EQ(f.IsPlaneHalfWidth(p), (sub & 1) != 0);
      EXPECT_EQ(f.IsPlaneHalfHeight(p), (sub & 2) != 0);
      // Exact comparison of doubles is fine here, since 0.5 and 1.0 are represented exactly.
      EXPECT_EQ(f.GetPlaneScaleX(p), (sub & 1) ? 0.5 : 1.0);
      EXPECT_EQ(f.GetPlaneScaleY(p), (sub & 2) ? 0.5 : 1.0);
      // Every plane that exists has 8 or 16 bits per sample.
      if (p < row.planes) {
        const int32_t bits = f.GetBitsPerSample(p);
        EXPECT_TRUE(bits == 8 || bits == 16) << bits;
      }
    }
    // The plane beyond the table is empty.
    EXPECT_EQ(f.GetBytesPerElement(3), 0);
  }
  // Ids outside the table have no planes and no model.
  for (int32_t id : {-1, 20, 21, 1000}) {
    const CImageFormat f(id);
    EXPECT_EQ(f.GetPlaneCount(), 0);
    EXPECT_FALSE(f.IsRGB());
    EXPECT_EQ(f.GetBytesPerElement(0), 0);
    EXPECT_EQ(f.GetBitsPerSample(0), 0);
  }
}

TEST(ImageFormatTest, Names) {
  EXPECT_STREQ(GetImageFormatName(0), "<AnyFormat>");
  EXPECT_STREQ(GetImageFormatName(1), "YUV 4:2:0 Planar");
  EXPECT_STREQ(GetImageFormatName(9), "RGB 5-6-5 Interleaved");
  EXPECT_STREQ(GetImageFormatName(14), "YUV 4:2:0 Semi-planar UV, Tiled 64x32, Swizzled");
  EXPECT_STREQ(GetImageFormatName(16), "YUYV Interleaved");
  EXPECT_STREQ(GetImageFormatName(20), "<InvalidFormat>");
  // Ids 17 to 19 are full formats in the table yet have no name, while 20 has a name and no
  // planes, so a name says nothing about whether an id is usable.
  for (int32_t id : {17, 18, 19, 21, -1}) EXPECT_STREQ(GetImageFormatName(id), "<Unknown>") << id;
}

TEST(ImageFormatTest, BitsPerSampleAndSampleRanges) {
  // The 5-6-5 format packs three samples into 16 bits but reports 8, so the value is not element
  // bits divided by samples.
  EXPECT_EQ(CImageFormat(9).GetBitsPerSample(0), 8);
  EXPECT_EQ(CImageFormat(5).GetBitsPerSample(0), 8);
  EXPECT_EQ(CImageFormat(4).GetBitsPerSampleShift(0), 3);
  EXPECT_EQ(CImageFormat(17).GetBitsPerSample(0), 16);
  EXPECT_EQ(CImageFormat(17).GetBitsPerSample(1), 16);
  EXPECT_EQ(CImageFormat(18).GetBitsPerSample(0), 16);

  const CColorSpec limited(kDefaultColorSpec);
  const CColorSpec full(kDefaultColorSpec | 0x80);
  // Starts at a value that no expectation below uses, so the first check fails if the call leaves
  // it unwritten.
  uint32_t lowest = 99;
  EXPECT_EQ(CImageFormat(12).GetSampleValueRange(1, limited, &lowest), 235u);
  EXPECT_EQ(lowest, 16u);
  // The 16-bit limits are the 8-bit ones times 257, not 256: 235 * 257 = 60395 and 16 * 257 =
  // 4112.
  EXPECT_EQ(CImageFormat(17).GetSampleValueRange(0, limited, &lowest), 60395u);
  EXPECT_EQ(lowest, 4112u);
  EXPECT_EQ(CImageFormat(12).GetSampleValueRange(0, full, &lowest), 255u);
  EXPECT_EQ(lowest, 0u);
  // RGB formats use the whole range whatever the colour spec says.
  EXPECT_EQ(CImageFormat(18).GetSampleValueRange(0, limited, &lowest), 65535u);
  EXPECT_EQ(lowest, 0u);
}

TEST(ImageFormatTest, ElementAndSampleCounts) {
  const CImageFormat uyvy(4);
  // Seven pixels at two per element make 3.5 elements; the last argument chooses between 3 and 4.
  // The sample width stays 7 either way, and the row takes 4 elements of 4 bytes, 16 in all.
  EXPECT_EQ(uyvy.GetPlaneElementWidth(7, 0, false), 3);
  EXPECT_EQ(uyvy.GetPlaneElementWidth(7, 0, true), 4);
  EXPECT_EQ(uyvy.GetPlaneSampleWidth(7, 0, false), 7);
  EXPECT_EQ(uyvy.GetPlaneSampleWidth(7, 0, true), 7);
  EXPECT_EQ(uyvy.GetPlaneRowBytes(7, 0, true), 16);

  const CImageFormat nv12(12);
  // Half of 641 rounds up to 321 UV pairs of 2 bytes, which gives the 642 bytes below.
  EXPECT_EQ(nv12.GetPlaneElementWidth(641, 1, true), 321);
  EXPECT_EQ(nv12.GetPlaneRowBytes(641, 1, true), 642);
  EXPECT_EQ(nv12.GetPlaneElementHeight(481, 1, false), 240);
  EXPECT_EQ(nv12.GetPlaneSampleHeight(481, 1, true), 241);
  EXPECT_EQ(nv12.GetElementBytes(10, 1), 20);

  // Sizes never wrap: a width near the 32-bit limit gives its real row length.
  EXPECT_EQ(CImageFormat(18).GetPlaneRowBytes(INT32_MAX, 0, true), int64_t(INT32_MAX) * 8);

  const CImageSamplingFactors f = nv12.GetSamplingFactors(1, 0x55);
  EXPECT_EQ(f.mScaleX, 0.5);
  EXPECT_EQ(f.mScaleY, 0.5);
  EXPECT_EQ(f.mFlags, 0x55u);
  // A plane index outside the format gives neutral factors of 1.0 rather than a failure.
  const CImageSamplingFactors none = nv12.GetSamplingFactors(-1, 1);
  EXPECT_EQ(none.mScaleX, 1.0);
  EXPECT_EQ(none.mScaleY, 1.0);
  EXPECT_TRUE(none.IsNormalized());
}

TEST(ImageFormatTest, FourCCAndLayoutCodes) {
  struct Case {
    int32_t id;
    // Storage order of the planes, one hex digit per place from the top: 0x0213 puts plane 2
    // before plane 1, which turns I420 into YV12.
    uint32_t order;
    uint32_t code;
    // Components per plane written as decimal digits, 12 being one and then two. P010 shares 12
    // with NV12 because sample size does not enter; formats such as UYVY and R565 give 0.
    int32_t layout;
  };
  const Case cases[] = {
      {1, 0x0123, FourCC("I420"), 111}, {1, 0x0213, FourCC("YV12"), 111},
      {2, 0x0123, FourCC("422P"), 111}, {3, 0x0123, FourCC("YV24"), 111},
      {4, 0x0123, FourCC("UYVY"), 0},   {5, 0x0123, FourCC("RGB3"), 3},
      {6, 0x0123, FourCC("RGB4"), 4},   {7, 0x0123, FourCC("ARGB"), 4},
      {8, 0x0123, FourCC("RGBA"), 4},   {9, 0x0123, FourCC("R565"), 0},
      {10, 0x0123, FourCC("v308"), 3},  {11, 0x0123, FourCC("8BPS"), 111},
      {12, 0x0123, FourCC("NV12"), 12}, {13, 0x0123, FourCC("NV21"), 12},
      {14, 0x0123, 0, 0},               {15, 0x0123, 0, 0},
      {16, 0x0123, FourCC("YUY2"), 0},  {17, 0x0123, FourCC("P010"), 12},
      {18, 0x0123, FourCC("RGB6"), 4},  {19, 0x0123, FourCC("Y800"), 1},
      {0, 0x0123, 0, 0},                {20, 0x0123, 0, 0},
      {12, 0x0213, 0, 12},              {1, 0x0132, 0, 111},
  };
  for (const Case& c : cases) {
    const CImageFormat f(c.id, c.order);
    // An order can lose the code and keep the layout: id 12 with 0x0213 gives code 0 but still
    // layout 12.
    EXPECT_EQ(f.GetFourCC(), c.code) << c.id << " " << std::hex << c.order;
    EXPECT_EQ(f.GetPlaneLayoutCode(), c.layout) << c.id;
  }
  // FourCC puts the first character in the highest byte ('I' is 0x49), ApiFourCC in the lowest
  // ('N' is 0x4E).
  EXPECT_EQ(FourCC("I420"), 0x49343230u);
  EXPECT_EQ(ApiFourCC("NV12"), 0x3231564Eu);
  EXPECT_EQ(SwapFourCC(FourCC("NV12")), ApiFourCC("NV12"));
}

// Planes are packed from the low bits upward, so a plane starts where the elements before it end.
// Bits above the last plane, such as the 0xFF in the NV12 value, are dropped.
TEST(ImageFormatTest, ExtractPlaneValue) {
  // NV12: Y in bits 0-7, the UV pair in bits 8-23.
  EXPECT_EQ(CImageFormat(12).ExtractPlaneValue(0xFF332211u, 0), 0x11u);
  EXPECT_EQ(CImageFormat(12).ExtractPlaneValue(0xFF332211u, 1), 0x3322u);
  // I420: one 8-bit sample per plane.
  EXPECT_EQ(CImageFormat(1).ExtractPlaneValue(0x00332211u, 2), 0x33u);
  // P010: 16-bit Y, then a 32-bit UV pair.
  EXPECT_EQ(CImageFormat(17).ExtractPlaneValue(0x0000444433332222ull, 0), 0x2222u);
  EXPECT_EQ(CImageFormat(17).ExtractPlaneValue(0x0000444433332222ull, 1), 0x44443333u);
  // A 64-bit element is taken whole.
  EXPECT_EQ(CImageFormat(18).ExtractPlaneValue(0x8877665544332211ull, 0), 0x8877665544332211ull);
}

int64_t W(int64_t v) { return v; }

TEST(ImageFormatTest, AdjacentLayout) {
  const int64_t widths[4] = {640, 640, 640, 640};
  const int64_t heights[4] = {480, 480, 480, 480};
  uint32_t offsets[4] = {};
  EXPECT_EQ(CImageFormat(1).GetAdjacentLayoutSize(widths, heights, 0, 0, 0, offsets), 460800u);
  EXPECT_EQ(offsets[0], 0u);
  // Plane 0 takes 640 * 480 = 307200 bytes and each chroma plane 320 * 240 = 76800, so plane 2
  // starts at 384000 and the total is 460800.
  EXPECT_EQ(offsets[1], 307200u);
  EXPECT_EQ(offsets[2], 384000u);
  EXPECT_EQ(CImageFormat(1, 0x0213).GetAdjacentLayoutSize(widths, heights, 0, 0, 0, offsets), 460800u);
  EXPECT_EQ(offsets[0], 0u);
  // Offsets are indexed by plane number, not by place in the buffer, so swapping the order swaps
  // these two values.
  EXPECT_EQ(offsets[1], 384000u);
  EXPECT_EQ(offsets[2], 307200u);

  // Each plane rounded up to 2^a; extra rows and columns before the reduction.
  const int64_t w2[4] = {W(10), W(10), 0, 0};
  const int64_t h2[4] = {W(3), W(3), 0, 0};
  // The extras come first: plane 1 has (10 + 2) / 2 = 6 elements of 2 bytes in (3 + 1) / 2 = 2
  // rows. Adding the columns after halving would give 7 elements.
  EXPECT_EQ(CImageFormat(12).GetAdjacentLayoutSize(w2, h2, 4, 1, 2, offsets),
            48u /* 4 rows x 12 = 48 */ + 32u /* 2 rows x 12 = 24 -> 32 */);
  EXPECT_EQ(offsets[1], 48u);

  // Bad plane orders: a repeated plane, a plane the format lacks.
  EXPECT_EQ(CImageFormat(1, 0x0113).GetAdjacentLayoutSize(widths, heights, 0, 0, 0, nullptr),
            kBadPlaneLayout);
  // The second digit names plane 3, but this format has only planes 0 and 1.
  EXPECT_EQ(CImageFormat(12, 0x0312).GetAdjacentLayoutSize(widths, heights, 0, 0, 0, nullptr),
            kBadPlaneLayout);
  EXPECT_EQ(CImageFormat(0).GetAdjacentLayoutSize(widths, heights, 0, 0, 0, nullptr), 0u);
}

TEST(ImageFormatTest, AdjacentLayoutRefusesSizesBeyond32Bits) {
  // 32768 x 32768 RGBA is 4 GiB: refused rather than wrapped to a small size.
  const int64_t w[4] = {32768, 0, 0, 0};
  const int64_t h[4] = {32768, 0, 0, 0};
  EXPECT_EQ(CImageFormat(8).GetAdjacentLayoutSize(w, h, 0, 0, 0, nullptr), kBadPlaneLayout);
  // Just below the limit still works.
  const int64_t h2[4] = {32767, 0, 0, 0};
  // This is 4294836224 bytes, 131072 short of 2^32.
  EXPECT_EQ(CImageFormat(8).GetAdjacentLayoutSize(w, h2, 0, 0, 0, nullptr), 32768u * 32767u * 4u);
  // Three planes that each fit but whose total does not.
  const int64_t w3[4] = {65536, 65536, 65536, 0};
  // Each plane takes 65536 * 30000 = 1966080000 bytes; two still fit into 32 bits, the third
  // brings the sum to 5898240000.
  const int64_t h3[4] = {30000, 30000, 30000, 0};
  EXPECT_EQ(CImageFormat(3).GetAdjacentLayoutSize(w3, h3, 0, 0, 0, nullptr), kBadPlaneLayout);
  // Negative sizes (a corrupt width, or extra rows that take more than all).
  const int64_t neg[4] = {-64, -64, -64, 0};
  EXPECT_EQ(CImageFormat(1).GetAdjacentLayoutSize(neg, h3, 0, 0, 0, nullptr), kBadPlaneLayout);
  const int64_t small[4] = {16, 16, 16, 0};
  // 16 rows plus -100 leaves -84.
  EXPECT_EQ(CImageFormat(1).GetAdjacentLayoutSize(small, small, 0, -100, 0, nullptr), kBadPlaneLayout);
}

}  // namespace
