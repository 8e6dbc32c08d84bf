/*
 * Checks the colour matrices against the ITU formulas and pins down clamping, logging, component
 * order and the field rules of colour specs. ItuEncode computes expected values without the code
 * under test, so a mistake in the matrices cannot slip into the expectation. The two formula tests
 * apply a conversion in floating point, then reduce its matrix to 16-bit factors and apply those
 * through ApplyMulHigh with wider tolerances. The overflow test replaces the global logger while
 * it runs and puts the former one back at its end.
 */
#include "media/color_matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/logging/relay_logger.h"
#include "base/testing/recording_logger.h"
#include "media/image_traits.h"

namespace {

// ITU-R BT.601 / BT.709 / BT.2020 (non-constant luminance) YCbCr of an R'G'B'
// colour in 0..1, as 8-bit code values: studio range Y = 16 + 219 E'Y,
// C = 128 + 224 E'C; full range Y = 255 E'Y, C = 128 + 255 E'C, with
// E'Cb = (B' - E'Y) / (2 (1 - Kb)) and E'Cr = (R' - E'Y) / (2 (1 - Kr)).
struct CItuYCbCr {
  double y, cb, cr;
};

// The result is not rounded, so fractions of a code value can be compared. Limited-range red under
// BT.601 gives Y = 16 + 219 x 0.299 = 81.481.
CItuYCbCr ItuEncode(double kr, double kb, bool full, double r, double g, double b) {
  const double kg = 1.0 - kr - kb;
  const double ey = kr * r + kg * g + kb * b;
  const double ecb = (b - ey) / (2.0 * (1.0 - kb));
  const double ecr = (r - ey) / (2.0 * (1.0 - kr));
  if (full) return {255.0 * ey, 128.0 + 255.0 * ecb, 128.0 + 255.0 * ecr};
  return {16.0 + 219.0 * ey, 128.0 + 224.0 * ecb, 128.0 + 224.0 * ecr};
}

// matrix goes into the CColorSpec under test while kr and kb go to ItuEncode, so they must
// describe the same standard.
struct CStandard {
  const char* name;
  uint32_t matrix;
  double kr, kb;
};

const CStandard kStandards[] = {
    {"BT.601", 6, 0.299, 0.114},
    {"BT.709", 1, 0.2126, 0.0722},
    {"BT.2020", 9, 0.2627, 0.0593},
};

// Black and white have no colour difference and so check the offsets and the luma scale; each
// primary brings in one matrix row of its own, and the last colour mixes all three.
const double kColors[][3] = {
    {0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.25, 0.5, 0.75},
};

// Kernel arithmetic: 8-bit inputs (homogeneous component 255) times 16-bit
// factors, scaled back by the shift.
void ApplyMulHigh(const int16_t factors[16], int32_t shift, const double in[4], double out[4]) {
  for (int j = 0; j < 4; ++j) {
    double s = 0;
    for (int i = 0; i < 4; ++i) s += in[i] * factors[i * 4 + j];
    out[j] = s / double(1 << shift);
  }
}

TEST(ColorMatrixTest, RGBToYCbCrFollowsTheItuFormulas) {
  const CImageFormat yuv444(kFormatYUV444P), rgba(kFormatRGBA);
  for (const CStandard& std : kStandards) {
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << std.name << (full ? " full" : " limited"));
      const CColorSpec spec(5, 2, 2, std.matrix, full);
      CMatrix4x4 m;
      ComposeColorConversionMatrix(spec, &m, rgba, yuv444, spec, CMatrix4x4::Identity());
      int16_t factors[16];
      CColorSpec::ScaleMatrixToMulHigh(factors, m, rgba, yuv444);
      for (const auto& c : kColors) {
        const CItuYCbCr want = ItuEncode(std.kr, std.kb, full, c[0], c[1], c[2]);
        CColor4F got;
        ConvertColorToFormat(yuv444, &got, CColor4F(float(c[0]), float(c[1]), float(c[2]), 1.0f),
                             spec, CColorAdjustment(), false);
        EXPECT_NEAR(got.v[0], want.y, 1e-3);
        EXPECT_NEAR(got.v[1], want.cb, 1e-3);
        EXPECT_NEAR(got.v[2], want.cr, 1e-3);
        EXPECT_NEAR(got.v[3], 255.0, 1e-3);
        // The 16-bit fixed-point form (shift 15) loses at most one factor
        // step per input: 4 x 255 / 2^15.
        const double in[4] = {255 * c[0], 255 * c[1], 255 * c[2], 255};
        double fixed[4];
        ApplyMulHigh(factors, 15, in, fixed);
        EXPECT_NEAR(fixed[0], want.y, 0.035);
        EXPECT_NEAR(fixed[1], want.cb, 0.035);
        EXPECT_NEAR(fixed[2], want.cr, 0.035);
      }
    }
  }
}

TEST(ColorMatrixTest, YCbCrToRGBInvertsTheItuFormulas) {
  const CImageFormat yuv444(kFormatYUV444P), rgba(kFormatRGBA);
  for (const CStandard& std : kStandards) {
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << std.name << (full ? " full" : " limited"));
      const CColorSpec spec(5, 2, 2, std.matrix, full);
      CMatrix4x4 m;
      ComposeColorConversionMatrix(spec, &m, yuv444, rgba, spec, CMatrix4x4::Identity());
      int16_t factors[16];
      CColorSpec::ScaleMatrixToMulHigh(factors, m, yuv444, rgba);
      for (const auto& c : kColors) {
        const CItuYCbCr ycc = ItuEncode(std.kr, std.kb, full, c[0], c[1], c[2]);
        // The fourth input is 255, not 1, so that the offset row is scaled to the same 8-bit units
        // as the samples.
        const double in[4] = {ycc.y, ycc.cb, ycc.cr, 255.0};
        double rgb[4];
        MultiplyVectorMatrix4x4(in, m, rgb);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], 255.0 * c[i], 1e-6) << i;
        EXPECT_NEAR(rgb[3], 255.0, 1e-9);
        // Shift 13: 4 x 255 / 2^13 of truncation.
        double fixed[4];
        ApplyMulHigh(factors, 13, in, fixed);
        // Two bits fewer than in the other direction make a factor step four times as large: 1020
        // / 8192 = 0.125.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(fixed[i], 255.0 * c[i], 0.13) << i;
      }
    }
  }
}

TEST(ColorMatrixTest, WhiteAndBlackInStoredFormats) {
  const CColorSpec bt601(kDefaultColorSpec);
  CColor4F out;
  ConvertColorToFormat(CImageFormat(kFormatNV12), &out, CColor4F(1, 1, 1, 1), bt601, {}, true);
  // White comes to 16 + 219 = 235, with both chroma values at the 128 midpoint.
  EXPECT_NEAR(out.v[0], 235, 1e-3);
  EXPECT_NEAR(out.v[1], 128, 1e-3);
  EXPECT_NEAR(out.v[2], 128, 1e-3);
  ConvertColorToFormat(CImageFormat(kFormatNV12), &out, CColor4F(0, 0, 0, 1), bt601, {}, true);
  EXPECT_NEAR(out.v[0], 16, 1e-3);
  EXPECT_NEAR(out.v[1], 128, 1e-3);
  EXPECT_NEAR(out.v[2], 128, 1e-3);

  const CColorSpec bt709Full(5, 1, 1, 1, true);
  ConvertColorToFormat(CImageFormat(kFormatYUV444P), &out, CColor4F(1, 1, 1, 1), bt709Full, {}, true);
  EXPECT_NEAR(out.v[0], 255, 1e-3);
  EXPECT_NEAR(out.v[1], 128, 1e-3);
  EXPECT_NEAR(out.v[2], 128, 1e-3);

  // 16-bit samples: studio white is 235 << 8 | 235.
  ConvertColorToFormat(CImageFormat(kFormatP010), &out, CColor4F(1, 1, 1, 1), bt601, {}, true);
  // With 16 bits the scale is 65535, and 65535 x 235 / 255 = 257 x 235 = 60395.
  EXPECT_NEAR(out.v[0], 60395, 0.5);

  // Clamping keeps out-of-range colours inside the studio range.
  ConvertColorToFormat(CImageFormat(kFormatNV12), &out, CColor4F(2, 2, 2, 1), bt601, {}, true);
  // Unclamped, the luma would be 16 + 2 x 219 = 454.
  EXPECT_FLOAT_EQ(out.v[0], 235);
  EXPECT_FLOAT_EQ(out.v[3], 235);  // the fourth value is clamped too
}

TEST(ColorMatrixTest, ComponentPositionsOfStoredFormats) {
  const CColorSpec spec(kDefaultColorSpec);
  const CColor4F red(1, 0, 0, 1);
  CColor4F out;
  ConvertColorToFormat(CImageFormat(kFormatBGRA), &out, red, spec, {}, true);
  // Red moves to index 2. The values 0 and 255 survive the clamp, so the limited-range spec does
  // not narrow an RGB format.
  EXPECT_EQ(out, CColor4F(0, 0, 255, 255));
  ConvertColorToFormat(CImageFormat(kFormatARGB), &out, red, spec, {}, true);
  EXPECT_EQ(out, CColor4F(255, 255, 0, 0));
  ConvertColorToFormat(CImageFormat(kFormatRGBA), &out, red, spec, {}, true);
  EXPECT_EQ(out, CColor4F(255, 0, 0, 255));

  // YCbCr orders: NV21 stores Cr before Cb; the packed 4:2:2 formats give a
  // two-pixel group with both luma samples equal.
  CColor4F yuv, vu, uyvy, yuyv;
  ConvertColorToFormat(CImageFormat(kFormatYUV444P), &yuv, red, spec, {}, true);
  ConvertColorToFormat(CImageFormat(kFormatNV21), &vu, red, spec, {}, true);
  ConvertColorToFormat(CImageFormat(kFormatUYVY), &uyvy, red, spec, {}, true);
  ConvertColorToFormat(CImageFormat(kFormatYUYV), &yuyv, red, spec, {}, true);
  // Exact equality can be asked for because these formats share the same matrix columns and differ
  // in where they are placed.
  EXPECT_EQ(vu, CColor4F(yuv.v[0], yuv.v[2], yuv.v[1], yuv.v[3]));
  EXPECT_EQ(uyvy, CColor4F(yuv.v[1], yuv.v[0], yuv.v[2], yuv.v[0]));
  EXPECT_EQ(yuyv, CColor4F(yuv.v[0], yuv.v[1], yuv.v[0], yuv.v[2]));

  // The traits form uses the traits' format and spec and always clamps.
  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatNV12));
  CImageTraits::ConvertColor(traits, &out, CColor4F(2, 2, 2, 1), {});
  EXPECT_FLOAT_EQ(out.v[0], 235);
}

TEST(ColorMatrixTest, AdjustmentMatrix) {
  // This has to be exact, because ComposeColorConversionMatrix compares the adjustment with == to
  // take its identity shortcut. The off-diagonal entries come out as -0.0, which equals 0.0.
  EXPECT_EQ(MakeColorAdjustmentMatrix(CColorAdjustment()), CMatrix4x4::Identity());

  // Saturation -1 gives a diagonal of (0 + 1/3) x 1 and 1/3 elsewhere, so each output is the mean
  // of R, G and B.
  const CMatrix4x4 grey = MakeColorAdjustmentMatrix(CColorAdjustment(0, 0, -1));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(grey.m[i][j], 1.0 / 3.0, 1e-15);

  // Contrast 2 is clamped to 1: twice about mid-grey.
  const CMatrix4x4 contrast = MakeColorAdjustmentMatrix(CColorAdjustment(0, 2, 0));
  EXPECT_EQ(contrast, MakeColorAdjustmentMatrix(CColorAdjustment(0, 1, 0)));
  EXPECT_DOUBLE_EQ(contrast.m[0][0], 2.0);
  EXPECT_DOUBLE_EQ(contrast.m[0][1], 0.0);
  // The offset is 0 - 1 / 2, which brings 0.5 x 2 back to 0.5.
  EXPECT_DOUBLE_EQ(contrast.m[3][0], -0.5);
  const double mid[4] = {0.5, 0.5, 0.5, 1};
  double out[4];
  MultiplyVectorMatrix4x4(mid, contrast, out);
  EXPECT_DOUBLE_EQ(out[0], 0.5);

  const CMatrix4x4 bright = MakeColorAdjustmentMatrix(CColorAdjustment(0.25, 0, 0));
  MultiplyVectorMatrix4x4(mid, bright, out);
  EXPECT_DOUBLE_EQ(out[1], 0.75);
  EXPECT_DOUBLE_EQ(out[3], 1.0);
}

TEST(ColorMatrixTest, YCbCrToYCbCrIsIdentityOnlyForTheSameMatrix) {
  const CImageFormat nv12(kFormatNV12), i420(kFormatYUV420P);
  CMatrix4x4 m;
  // Codes 2 and 9 differ but count as the same matrix in HasSameMatrix, so the shortcut applies.
  // NV12 and planar 4:2:0 both use the component order 0x0123, which leaves the identity
  // unpermuted.
  ComposeColorConversionMatrix(CColorSpec(5, 2, 2, 2, false), &m, nv12, i420,
                               CColorSpec(5, 9, 9, 9, false), CMatrix4x4::Identity());
  EXPECT_EQ(m, CMatrix4x4::Identity());
  ComposeColorConversionMatrix(CColorSpec(5, 1, 1, 1, false), &m, nv12, i420,
                               CColorSpec(5, 6, 6, 6, false), CMatrix4x4::Identity());
  EXPECT_NE(m, CMatrix4x4::Identity());
  // An adjustment makes it a real conversion too.
  ComposeColorConversionMatrix(CColorSpec(kDefaultColorSpec), &m, nv12, i420,
                               CColorSpec(kDefaultColorSpec),
                               MakeColorAdjustmentMatrix(CColorAdjustment(0.1, 0, 0)));
  EXPECT_NE(m, CMatrix4x4::Identity());
}

TEST(ColorMatrixTest, MulHighOverflowIsClampedAndLoggedBeyondTheSlack) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  CCountedPtr<CRelayLogger> previous;
  // previous keeps the former logger for the swap at the end of the test.
  SwapGlobalLogger(&previous, recorder);

  const CImageFormat nv12(kFormatNV12), i420(kFormatYUV420P);  // YCbCr to YCbCr: shift 14
  CMatrix4x4 m;
  // 2.0000061 x 16384 is just under 32768.1, the edge of the silent band.
  m.m[0][0] = 2.0000061;  // 32768.1: clamped silently
  m.m[1][1] = -2.0000061;
  m.m[2][2] = 1.5;        // 24576
  m.m[3][3] = -1.00001;   // -16384.16: truncated toward zero
  int16_t factors[16];
  CColorSpec::ScaleMatrixToMulHigh(factors, m, nv12, i420);
  EXPECT_EQ(factors[0], 32767);
  // Factors are stored row by row, so index 5 is entry (1, 1) and index 10 is entry (2, 2).
  EXPECT_EQ(factors[5], -32768);
  EXPECT_EQ(factors[10], 24576);
  EXPECT_EQ(factors[15], -16384);
  EXPECT_EQ(recorder->Count(), 0u);

  m.m[0][0] = 2.00001;  // 32768.16: clamped and logged
  m.m[0][1] = -3.0;
  CColorSpec::ScaleMatrixToMulHigh(factors, m, nv12, i420);
  EXPECT_EQ(factors[0], 32767);
  EXPECT_EQ(factors[1], -32768);
  const auto lines = recorder->Lines();
  // There are two lines, not three, because entry (1, 1) is still clamped silently. The count is
  // asserted before the list is indexed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "CColorSpec::ScaleMatrixToMulHigh");
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].text, "Color matrix MulHigh factor 0 out of range (32768.16).");
  EXPECT_EQ(lines[1].text, "Color matrix MulHigh factor 1 out of range (-49152.00).");

  // The shift follows the two colour models.
  CMatrix4x4 one;
  one.m[0][0] = 1.0;
  const CImageFormat rgb(kFormatRGBA);
  CColorSpec::ScaleMatrixToMulHigh(factors, one, rgb, nv12);
  EXPECT_EQ(factors[0], 32767);  // 2^15 clamped silently
  CColorSpec::ScaleMatrixToMulHigh(factors, one, nv12, rgb);
  EXPECT_EQ(factors[0], 1 << 13);
  CColorSpec::ScaleMatrixToMulHigh(factors, one, rgb, rgb);
  EXPECT_EQ(factors[0], 1 << 14);

  CCountedPtr<CRelayLogger> ours;
  SwapGlobalLogger(&ours, previous);
}

TEST(ColorMatrixTest, InversionAndPermutation) {
  const CMatrix4x4 a = MakeRGBToYUVMatrix(CColorSpec(5, 1, 1, 1, false));
  const CMatrix4x4 product = MultiplyMatrix4x4(a, InvertMatrix4x4(a));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(product.m[i][j], i == j ? 1.0 : 0.0, 1e-12);
  // The first pivot is zero, so the inversion returns before any division.
  EXPECT_EQ(InvertMatrix4x4(CMatrix4x4::Zero()), CMatrix4x4::Zero());

  // A scale by 2 and 4 with a shift by 3 and 5, determinant 8; the unequal entries would expose
  // swapped rows or columns in the inverse.
  CMatrix3x3 b;
  b.m[0][0] = 2;
  b.m[0][2] = 3;
  b.m[1][1] = 4;
  b.m[1][2] = 5;
  b.m[2][2] = 1;
  const CMatrix3x3 p3 = MultiplyMatrix3x3(b, InvertMatrix3x3(b));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(p3.m[i][j], i == j ? 1.0 : 0.0, 1e-12);
  CMatrix3x3 singular;
  singular.m[0][0] = 1e-6;
  singular.m[1][1] = 1e-6;
  singular.m[2][2] = 1;
  EXPECT_EQ(InvertMatrix3x3(singular), CMatrix3x3::Zero());  // determinant below 1e-10

  CMatrix4x4 n;
  // Each entry spells its own position, 12 being row 1, column 2, so a misplaced one is easy to
  // recognise.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) n.m[i][j] = 10 * i + j;
  const CMatrix4x4 permuted = PermuteMatrixComponents(n, 0x1230, 0x2103);
  EXPECT_EQ(permuted.m[1][2], n.m[0][0]);  // logical (0, 0) at row 1, column 2
  EXPECT_EQ(permuted.m[0][3], n.m[3][3]);
  // Column 0 takes source column 2, columns 1 and 2 take the fill and column 3 takes source column
  // 3.
  const CMatrix4x4 selected = SelectMatrixComponents(n, 0x0123, 0x2FF3, -1.0);
  EXPECT_EQ(selected.m[1][0], n.m[1][2]);
  EXPECT_EQ(selected.m[1][1], -1.0);
  EXPECT_EQ(selected.m[1][3], n.m[1][3]);
}

// The fixed seed makes the run repeatable. Comparing the whole word also requires bit 31 to be
// clear, so no pair of the remaining formats may fail.
TEST(ColorMatrixTest, SelfTestRoundTripsEveryFormatButThePacked422Sources) {
  // Packed 4:2:2 sources take the row order of the conversion kernels
  // (Y at row 1, Cb at row 2, Cr at row 0), which is not the order of their
  // own stored samples; every other format and pair comes back within 1e-4.
  EXPECT_EQ(RunColorMatrixSelfTest(12345), (1u << kFormatUYVY) | (1u << kFormatYUYV));
}

// From the top, the bytes hold matrix, transfer and primaries; the low byte has the full-range
// flag in bit 7 and the video format below it. 0x06020185 is matrix 6, transfer 2, primaries 1,
// full range, format 5. A byte of 0xFF, or 0x7F in the format bits, stands for an unset field that
// matches other values.
TEST(ColorSpecTest, MatchOverrideComplete) {
  EXPECT_TRUE(CColorSpec(0x02020205).Matches(CColorSpec(0xFFFFFFFF)));
  // With each field of the left spec unset, the differing range flag does not matter; between two
  // fully set specs, as in the next check, it does.
  EXPECT_TRUE(CColorSpec(0xFFFFFF7F).Matches(CColorSpec(0x06010185)));
  EXPECT_FALSE(CColorSpec(0x02020285).Matches(CColorSpec(0x02020205)));
  EXPECT_TRUE(CColorSpec(0x0201FF05).Matches(CColorSpec(0x02010105)));
  EXPECT_TRUE(CColorSpec(0x0201017F).Matches(CColorSpec(0x02010101)));
  EXPECT_FALSE(CColorSpec(0x02010105).Matches(CColorSpec(0x02010205)));

  CColorSpec any(kAnyColorSpec);
  any.CompleteFrom(CColorSpec(0x06010185));
  EXPECT_EQ(any.mSpec, 0x06010185u);
  CColorSpec partial(0xFF01FF05);
  // Fills the unset matrix and primaries with 06 and 08; the transfer 01 and the low byte 05 were
  // set and stay.
  partial.CompleteFrom(CColorSpec(0x06070809));
  EXPECT_EQ(partial.mSpec, 0x06010805u);

  CColorSpec o(0x02020205);
  o.OverrideFrom(CColorSpec(0xFF01FFFF));  // only the transfer and the range bit set
  EXPECT_EQ(o.mSpec, 0x02010285u);
  CColorSpec o2(0x02020285);
  o2.OverrideFrom(CColorSpec(kAnyColorSpec));  // the any spec keeps our range
  EXPECT_EQ(o2.mSpec, 0x02020285u);

  EXPECT_TRUE(CColorSpec(0x06060605).IsDefaultLimitedRange());
  EXPECT_FALSE(CColorSpec(0x01010105).IsDefaultLimitedRange());
  EXPECT_FALSE(CColorSpec(0x06060685).IsDefaultLimitedRange());
  EXPECT_TRUE(CColorSpec(0x02000000).HasSameMatrix(CColorSpec(0x09000000)));
  EXPECT_FALSE(CColorSpec(0x01000000).HasSameMatrix(CColorSpec(0x06000000)));
  EXPECT_FALSE(CColorSpec(0x02000080).HasSameMatrix(CColorSpec(0x02000000)));

  const CColorSpec packed(5, 1, 2, 6, true);
  EXPECT_EQ(packed.mSpec, 0x06020185u);
  EXPECT_EQ(packed.GetVideoFormat(), 5u);
  EXPECT_EQ(packed.GetPrimaries(), 1u);
  EXPECT_EQ(packed.GetTransfer(), 2u);
  EXPECT_EQ(packed.GetMatrix(), 6u);
  EXPECT_TRUE(packed.IsFullRange());

  CColorAdjustment a(0.5, 0, 0), zero;
  // A wholly zero adjustment matches and gives way to another one. A single zero field is no
  // wildcard: contrast 0 against 0.1 fails in the next check.
  EXPECT_TRUE(a.Matches(zero));
  EXPECT_FALSE(a.Matches(CColorAdjustment(0.5, 0.1, 0)));
  zero.CompleteFrom(a);
  EXPECT_EQ(zero.mBrightness, 0.5);
  // Overriding from a zero adjustment leaves the brightness as it was, like the any spec above.
  a.OverrideFrom(CColorAdjustment());
  EXPECT_EQ(a.mBrightness, 0.5);
}

}  // namespace
