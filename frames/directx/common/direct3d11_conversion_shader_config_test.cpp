/*
 * Checks the constant data, thread group counts and geometry helpers that a plane's conversion
 * config computes from a transform. Each config test builds source and destination traits, turns
 * them into a transform with default parameters, adjusts the transform where needed and only then
 * constructs the config. The constant data is read back by byte offset, as the shader would see
 * it. One test also passes the plane parameters on to the shader text generator, so that both
 * sides are seen to agree.
 */
#include "frames/directx/common/direct3d11_conversion_shader_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "atoms/testing/atom_vectors.h"
#include "base/objects/result.h"
#include "frames/directx/common/direct3d11_conversion_shader_pars.h"

namespace {

using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ThrownCode;
using atom_test::ToHex;

// The first three colour spec codes stay fixed; only the matrix code and the full-range flag vary
// between tests.
CImageTraits Traits(int32_t format, int32_t width, int32_t height, uint32_t matrix, bool full) {
  CImageTraits t;
  t.SetFormat(CImageFormat(format));
  t.SetSize(width, height);
  t.mColorSpec = CColorSpec(5, 2, 2, matrix, full);
  return t;
}

CImageConversionTransform Transform(const CImageTraits& source, const CImageTraits& destination) {
  CImageConversionTransform t;
  BuildConversionTransform(&t, source, destination, CImageConversionPars());
  return t;
}

// The offset counts bytes, not floats; copying avoids reading the byte buffer through a float
// pointer.
float FloatAt(const uint8_t* data, uint32_t offset) {
  float f;
  std::memcpy(&f, data + offset, sizeof(f));
  return f;
}

// Every field of the constant data against the standards' values computed
// apart (testdata/conversion_shader_config_vectors.py).
TEST(Direct3D11ConversionShaderConfigTest, ConstantDataFromTheStandards) {
  const auto lines = ReadVectors("conversion_shader_config_vectors", "config", 27, false);
  // An empty vector table would skip the loop and pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const auto& f = line.fields;
    SCOPED_TRACE(f[0]);
    auto n = [&](int32_t i) { return int32_t(std::stol(f[size_t(i)])); };
    // The columns are not in argument order: format, matrix and range sit in 1 to 3 for the source
    // and 4 to 6 for the destination, the sizes follow in 7 to 10.
    CImageConversionTransform t =
        Transform(Traits(n(1), n(7), n(8), uint32_t(n(2)), n(3) != 0),
                  Traits(n(4), n(9), n(10), uint32_t(n(5)), n(6) != 0));
    // Rectangle and fill colour replace what the transform builder set, so they must be assigned
    // before the config is constructed from it.
    t.mRect = CImageRect(n(12), n(13), n(14), n(15));
    t.mFillColor = CColor4F(float(n(16)), float(n(17)), float(n(18)), float(n(19)));
    const int32_t plane = n(11);
    const CDirect3D11ConversionShaderConfig config(t, plane);
    const uint8_t* data = config.GetConstantData();
    ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);

    // The matrix is composed differently (inverted, permuted) on our side:
    // equal to a few float steps.
    const atom_test::Bytes matrix = FromHex(f[20]);
    // The elements lie column by column: i = 6 is row 2, column 1, at byte 24.
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_NEAR(FloatAt(data, 4 * i), FloatAt(matrix.data(), 4 * i), 1e-6)
          << "row " << i % 4 << " column " << i / 4;
    // Compared as hex, so these fields must match bit for bit. Each string covers two neighbouring
    // fields: both clamp limits, then destination offset and size, then key value and threshold.
    EXPECT_EQ(ToHex(data + kTransformParsClampMin, 32), f[21]);
    EXPECT_EQ(ToHex(data + kTransformParsDestOffset, 16), f[22]);
    EXPECT_EQ(ToHex(data + kTransformParsChromaKeyValue, 32), f[23]);
    EXPECT_EQ(config.GetThreadGroupsX(), uint32_t(n(24)));
    EXPECT_EQ(config.GetThreadGroupsY(), uint32_t(n(25)));

    // Each feeding plane's sampling matrix, column by column, with a zero
    // fourth row and column; nothing for the planes that do not feed.
    const CImageConversionPlanePars& planePars = config.GetPlanePars();
    for (int32_t i = 0; i < 4; ++i) {
      for (int32_t c = 0; c < 4; ++c) {
        for (int32_t r = 0; r < 4; ++r) {
          const bool set = i < planePars.mSourcePlaneCount && r < 3 && c < 3;
          const float expected = set ? float(planePars.mPlaneTransforms[i].m[r][c]) : 0.0f;
          // A matrix takes 64 bytes and a column 16, so plane 1, row 2, column 0 is 64 + 8 = 72
          // bytes into the array.
          EXPECT_EQ(FloatAt(data, kTransformParsSamplingMatrices + 64 * i + 4 * (4 * c + r)),
                    expected)
              << i << " " << r << " " << c;
        }
      }
    }
  }
}

// What the shader of an NV12-to-BGRA conversion is made from.
TEST(Direct3D11ConversionShaderConfigTest, PlaneParametersFeedTheShader) {
  CImageConversionTransform t =
      Transform(Traits(kFormatNV12, 1280, 720, 1, false), Traits(kFormatBGRA, 640, 360, 1, false));
  t.mRect = CImageRect(0, 0, 640, 360);
  const CDirect3D11ConversionShaderConfig config(t, 0);
  const CImageConversionPlanePars& p = config.GetPlanePars();
  // Layout 12 means one component from the first plane and two from the second.
  EXPECT_EQ(p.mSourceLayoutCode, 12);
  EXPECT_EQ(p.mSourcePlaneCount, 2);
  EXPECT_TRUE(p.mFlags & kPlaneParsScales);
  EXPECT_TRUE(p.mFlags & kPlaneParsColorMatrix);
  const CDirect3D11ConversionShaderPars pars(true, t.mDestination.mFormat, 0, p.mSourceLayoutCode,
                                             t.mSource.mFormat, p.Scales(),
                                             (p.mFlags & kPlaneParsColorMatrix) != 0, 0);
  const std::string text = pars.GetSource(true).GetText();
  // The constant buffer declares the array with [4], so [1] can only come from sampling the second
  // plane.
  EXPECT_NE(text.find("mSamplingMatrices[1]"), std::string::npos);
  // 640 / 16 is exactly 40 groups; 360 / 16 = 22.5 rounds up to 23.
  EXPECT_EQ(config.GetThreadGroupsX(), 40u);
  EXPECT_EQ(config.GetThreadGroupsY(), 23u);
}

TEST(Direct3D11ConversionShaderConfigTest, ThreadGroupsCoverThePlane) {
  // The widths straddle the multiples of 16, where a wrong rounding would show: 16 still fits one
  // group, 17 needs a second.
  for (const auto& [width, groups] : {std::pair{1, 1u}, {15, 1u}, {16, 1u}, {17, 2u}, {33, 3u}}) {
    SCOPED_TRACE(width);
    CImageConversionTransform t = Transform(Traits(kFormatRGBA, width, width, 1, true),
                                            Traits(kFormatRGBA, width, width, 1, true));
    t.mRect = CImageRect(0, 0, width, width);
    const CDirect3D11ConversionShaderConfig config(t, 0);
    EXPECT_EQ(config.GetThreadGroupsX(), groups);
    EXPECT_EQ(config.GetThreadGroupsY(), groups);
  }
}

TEST(Direct3D11ConversionShaderConfigTest, KeyThresholdsByFormat) {
  struct Case {
    int32_t format;
    float thresholds[4];
  };
  // The shader drops a pixel when every difference is below its threshold. 0.0001 is far less than
  // an 8-bit step (1/255, about 0.0039), so it demands equality, while 2048 lets any normalised
  // component pass and so leaves it out of the decision, as for alpha.
  const Case cases[] = {
      {kFormatARGB, {2048.0f, 0.0001f, 0.0001f, 0.0001f}},
      {kFormatBGRA, {0.0001f, 0.0001f, 0.0001f, 2048.0f}},
      {kFormatRGBA, {0.0001f, 0.0001f, 0.0001f, 2048.0f}},
      // Packed 4:2:2 compares every component of the format; plane 0 holds
      // three of them, so the fourth is beyond the plane.
      {kFormatUYVY, {0.0001f, 0.0001f, 0.0001f, 2048.0f}},
      {kFormatYUYV, {0.0001f, 0.0001f, 0.0001f, 2048.0f}},
      // One component in plane 0: only it decides.
      {kFormatNV12, {0.0001f, 2048.0f, 2048.0f, 2048.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const CImageConversionTransform t = Transform(Traits(kFormatBGRA, 64, 64, 1, false),
                                                  Traits(c.format, 64, 64, 1, false));
    const CDirect3D11ConversionShaderConfig config(t, 0);
    for (uint32_t k = 0; k < 4; ++k)
      EXPECT_EQ(FloatAt(config.GetConstantData(), kTransformParsChromaKeyThreshold + 4 * k),
                c.thresholds[k]);
  }
}

TEST(Direct3D11ConversionShaderConfigTest, SampleFactors) {
  const CDirect3D11SampleFactors eightToP010{CImageFormat(kFormatNV12), CImageFormat(kFormatP010)};
  // P010 components are stored in 16 bits: 2^16 / 2^8 = 256.
  EXPECT_EQ(eightToP010.GetSampleFactor(0, 0), 256.0);
  EXPECT_EQ(eightToP010.GetSampleFactor(1, 1), 256.0);
  const CDirect3D11SampleFactors p010ToBGRA{CImageFormat(kFormatP010), CImageFormat(kFormatBGRA)};
  EXPECT_EQ(p010ToBGRA.GetSampleFactor(1, 0), 1.0 / 256.0);
  const CDirect3D11SampleFactors eight{CImageFormat(kFormatBGRA), CImageFormat(kFormatNV12)};
  EXPECT_EQ(eight.GetSampleFactor(0, 1), 1.0);
  // RGB 5-6-5 counts as 8 bits per component; a missing plane scales by 1.
  const CDirect3D11SampleFactors rgb565{CImageFormat(kFormatRGB565), CImageFormat(kFormatRGBA64)};
  EXPECT_EQ(rgb565.GetSampleFactor(0, 0), 256.0);
  EXPECT_EQ(rgb565.GetSampleFactor(1, 0), 1.0);
}

TEST(Direct3D11ConversionShaderConfigTest, PlaneOutsideTheDestination) {
  const CImageConversionTransform t = Transform(Traits(kFormatNV12, 64, 64, 1, false),
                                                Traits(kFormatBGRA, 64, 64, 1, false));
  // One index below the range, the first one past BGRA's single plane, and one past a four-plane
  // format.
  for (int32_t plane : {-1, 1, 4})
    EXPECT_EQ(ThrownCode([&] { CDirect3D11ConversionShaderConfig config(t, plane); }),
              kResultInvalidArg);
}

TEST(Direct3D11ConversionShaderConfigTest, MatrixHelpers) {
  CMatrix4x4 m;
  // Every element differs, so swapped rows and columns cannot go unnoticed; m[2][1] is 9.1.
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) m.m[r][c] = r * 4 + c + 0.1;
  float f[4][4];
  MakeFloatMatrix4x4(f, m);
  EXPECT_EQ(f[2][1], 9.1f);
  uint32_t in[4][4], out[4][4];
  // The transpose works on 32-bit words, so the floats go in as raw bits and are moved without
  // conversion.
  std::memcpy(in, f, sizeof(in));
  TransposeMatrix4x4(out, in);
  EXPECT_EQ(out[1][2], in[2][1]);
  EXPECT_EQ(out[3][0], in[0][3]);
  // Plane 1 of NV12 is halved on both axes, so all four edges halve.
  const CImageRect r = PlaneRect(CImageRect(10, 20, 30, 40), CImageFormat(kFormatNV12), 1);
  EXPECT_EQ(r, CImageRect(5, 10, 15, 20));
  EXPECT_EQ(PlaneRect(CImageRect(10, 20, 30, 40), CImageFormat(kFormatNV12), 0),
            CImageRect(10, 20, 30, 40));
}

}  // namespace
