#include "media/image_conversion_plane_pars.h"
#include "media/testing/picture_traits.h"

#include <gtest/gtest.h>

namespace {

CImageConversionPars Resample() {
  CImageConversionPars pars;
  pars.mScaling = kScalingResampleHigh;
  return pars;
}

CImageConversionTransform Transform(const CImageTraits& s, const CImageTraits& d,
                                    const CImageConversionPars& pars = CImageConversionPars()) {
  CImageConversionTransform t;
  BuildConversionTransform(&t, s, d, pars);
  return t;
}

double ApplyX(const CMatrix3x3& m, double x, double y) { return m.m[0][0] * x + m.m[0][1] * y + m.m[0][2]; }
double ApplyY(const CMatrix3x3& m, double x, double y) { return m.m[1][0] * x + m.m[1][1] * y + m.m[1][2]; }

TEST(ConversionPlaneParsTest, SplitMatrixForPlane) {
  const CImageFormat nv12(kFormatNV12), bgra(kFormatBGRA), i420(kFormatYUV420P);
  const CColorSpec spec(kDefaultColorSpec);
  CMatrix4x4 m, out, perPlane[4];
  int32_t planes[4];

  ComposeColorConversionMatrix(spec, &m, nv12, bgra, spec, CMatrix4x4::Identity());
  EXPECT_EQ(SplitMatrixForPlane(spec, nv12, bgra, m, 0, &out, perPlane, planes), 2);
  EXPECT_EQ(planes[0], 0);
  EXPECT_EQ(planes[1], 1);
  EXPECT_EQ(planes[2], -1);
  EXPECT_EQ(out, m);  // rows Y, U, V, constant; all four BGRA columns
  EXPECT_EQ(perPlane[1].m[0][0], m.m[1][0]);  // plane 1's first row is row 1
  EXPECT_EQ(perPlane[1].m[3][2], m.m[3][2]);  // the constant row last

  ComposeColorConversionMatrix(spec, &m, bgra, nv12, spec, CMatrix4x4::Identity());
  EXPECT_EQ(SplitMatrixForPlane(spec, bgra, nv12, m, 0, &out, nullptr, planes), 1);
  EXPECT_EQ(planes[0], 0);
  EXPECT_EQ(planes[1], -1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out.m[i][0], m.m[i][0]);  // the Y column
    EXPECT_EQ(out.m[i][1], 0.0);
    EXPECT_EQ(out.m[i][3], m.m[i][3]);
  }

  // I420 to NV12 (same matrix: identity): the UV plane takes planes 1 and 2.
  ComposeColorConversionMatrix(spec, &m, i420, nv12, spec, CMatrix4x4::Identity());
  EXPECT_EQ(SplitMatrixForPlane(spec, i420, nv12, m, 1, &out, nullptr, planes), 2);
  EXPECT_EQ(planes[0], 1);
  EXPECT_EQ(planes[1], 2);
  EXPECT_EQ(out.m[0][0], 1.0);  // U row -> first component of the plane
  EXPECT_EQ(out.m[1][1], 1.0);  // V row -> second
  EXPECT_EQ(out.m[2][0], 0.0);  // padded row
  EXPECT_EQ(out.m[3][3], 1.0);  // constant row

  const CMatrix4x4 v = SelectPlaneColumns(m, i420, 2);
  EXPECT_EQ(v.m[2][0], 1.0);  // V is component 2 of the destination
  EXPECT_EQ(v.m[2][1], 0.0);
}

TEST(ConversionPlaneParsTest, SamplingMatrices) {
  EXPECT_EQ(MakePlaneSamplingMatrix(CImageSamplingFactors(1, 1, 1), 640, 480, nullptr), CMatrix3x3::Identity());
  const CMatrix3x3 centres = MakePlaneSamplingMatrix(CImageSamplingFactors(1, 1, 2), 4, 8, nullptr);
  EXPECT_DOUBLE_EQ(centres.m[0][2], 0.125);
  EXPECT_DOUBLE_EQ(centres.m[1][2], 0.0625);
  EXPECT_DOUBLE_EQ(centres.m[0][0], 0.25);
  EXPECT_EQ(MakePlaneSamplingMatrix(CImageSamplingFactors(1, 1, 0), -1, 8, nullptr), CMatrix3x3::Zero());
  const CImageRect negative(10, 0, 5, 8);
  EXPECT_EQ(MakePlaneSamplingMatrix(CImageSamplingFactors(1, 1, 0), 4, 8, &negative), CMatrix3x3::Zero());

  // A half-width chroma plane: sample x covers two pixels of the rectangle.
  const CImageRect rect(100, 50, 740, 530);
  const CMatrix3x3 chroma = MakePlaneSamplingMatrix(CImageSamplingFactors(0.5, 0.5, 0), 1280, 720, &rect);
  EXPECT_DOUBLE_EQ(ApplyX(chroma, 50, 25), 0.0);   // the rectangle's origin in chroma samples
  EXPECT_DOUBLE_EQ(ApplyX(chroma, 370, 265), 1.0);
  EXPECT_DOUBLE_EQ(ApplyY(chroma, 370, 265), 1.0);
  // Bit 2 drops the origin; normalised coordinates scale by a / d.
  const CMatrix3x3 noOrigin = MakePlaneSamplingMatrix(CImageSamplingFactors(1, 1, 4), 1280, 720, &rect);
  EXPECT_DOUBLE_EQ(noOrigin.m[0][2], 0.0);
  const CMatrix3x3 normalised = MakePlaneSamplingMatrix(CImageSamplingFactors(1, 1, 1), 1280, 720, &rect);
  EXPECT_DOUBLE_EQ(normalised.m[0][0], 2.0);
  EXPECT_DOUBLE_EQ(ApplyX(normalised, 100.0 / 1280, 0), 0.0);

  const CMatrix3x3 inverse = MakeInversePlaneSamplingMatrix(CImageSamplingFactors(1, 1, 2), 4, 8, nullptr);
  EXPECT_DOUBLE_EQ(ApplyX(inverse, 0.125, 0), 0.0);

  const CImageTraits nv12 = PictureTraits(kFormatNV12, 640, 480);
  const CMatrix3x3 planeSize = nv12.GetPlaneSamplingMatrix(nullptr, 1, 8);
  EXPECT_DOUBLE_EQ(planeSize.m[1][1], 1.0 / (482 * 0.5));  // plane allocation height 482
  const CMatrix3x3 derived = nv12.GetPlaneSamplingMatrix(nullptr, 1, 0);
  EXPECT_DOUBLE_EQ(derived.m[1][1], 1.0 / (480 * 0.5));
}

TEST(ConversionPlaneParsTest, PlaneTransformsMapDestinationPixelsIntoTheSource) {
  // 2x upscale: destination pixel centres land on source positions x / 2 - 1/4.
  const CImageConversionTransform up =
      Transform(PictureTraits(kFormatNV12, 640, 480), PictureTraits(kFormatNV12, 1280, 960), Resample());
  EXPECT_EQ(up.mRect, CImageRect(0, 0, 1280, 960));
  CMatrix3x3 n, p;
  EXPECT_TRUE(ComputePlaneTransforms(up, &n, &p, 0, 0, 0, 0, 0));
  for (double x : {0.0, 1.0, 639.0}) {
    EXPECT_NEAR(ApplyX(p, x, 0), x / 2 - 0.25, 1e-9);
    EXPECT_NEAR(ApplyY(p, 0, x), x / 2 - 0.25, 1e-9);
  }
  EXPECT_NEAR(n.m[0][0], 1.0 / 1280, 1e-15);
  // Same size: no scaling.
  const CImageConversionTransform same = Transform(PictureTraits(kFormatNV12, 640, 480), PictureTraits(kFormatYUV420P, 640, 480));
  EXPECT_FALSE(ComputePlaneTransforms(same, &n, &p, 0, 0, 0, 0, 0));
  EXPECT_NEAR(ApplyX(p, 17, 3), 17, 1e-9);
  EXPECT_FALSE(ComputePlaneTransforms(same, &n, &p, 1, 1, 0, 0, 0));  // chroma to chroma

  // Mirrored: destination pixel x reads source pixel 639 - x.
  CImageConversionPars mirror;
  mirror.mRotation = kRotationHorizontal;
  const CImageConversionTransform m = Transform(PictureTraits(kFormatNV12, 640, 480), PictureTraits(kFormatNV12, 640, 480), mirror);
  EXPECT_TRUE(ComputePlaneTransforms(m, &n, &p, 0, 0, 0, 0, 0));  // the diagonal is -1
  EXPECT_NEAR(ApplyX(p, 0, 0), 639, 1e-9);
  EXPECT_NEAR(ApplyX(p, 639, 0), 0, 1e-9);
}

class CHalfFactors : public CImageConversionSampleFactors {
public:
  double GetSampleFactor(int32_t sourcePlane, int32_t) const override { return sourcePlane == 1 ? 0.5 : 1.0; }
};

TEST(ConversionPlaneParsTest, BuildConversionPlanePars) {
  CImageConversionPars fill;
  fill.mBlend = kBlendChromaKey;
  fill.mFillColor = CColor4F(0, 1, 0, 1);
  const CImageConversionTransform t = Transform(PictureTraits(kFormatNV12, 640, 480), PictureTraits(kFormatBGRA, 640, 480), fill);
  CImageConversionPlanePars pars;
  BuildConversionPlanePars(&pars, t, CImageConversionSampleFactors(), 0, 0);
  EXPECT_EQ(pars.mSourcePlaneCount, 2);
  EXPECT_EQ(pars.mSourcePlanes[0], 0);
  EXPECT_EQ(pars.mSourcePlanes[1], 1);
  EXPECT_EQ(pars.mSourcePlanes[2], -1);
  EXPECT_EQ(pars.mSourceLayoutCode, 12);
  EXPECT_EQ(pars.mDestinationPlane, 0);
  EXPECT_EQ(pars.mFirstComponent, 0);
  EXPECT_EQ(pars.mComponentCount, 4);
  EXPECT_EQ(pars.mBlend, kBlendChromaKey);
  EXPECT_EQ(pars.mFillColor, t.mFillColor);
  EXPECT_TRUE(pars.Scales());  // the chroma plane is read at half resolution
  EXPECT_NE(pars.mFlags & kPlaneParsColorMatrix, 0u);
  // With the base factors the matrix is the selected part of the transform's.
  CMatrix4x4 selected;
  int32_t planes[4];
  SplitMatrixForPlane(t.mSource.mColorSpec, t.mSource.mFormat, t.mDestination.mFormat, t.mMatrix, 0,
                      &selected, nullptr, planes);
  EXPECT_EQ(pars.mMatrix, selected);
  // Scaling and call flags bit 0 clear: the pixel transforms; bit 0 set
  // keeps the normalised ones.
  CMatrix3x3 n, p;
  EXPECT_TRUE(ComputePlaneTransforms(t, &n, &p, 1, 0, 0, 0, 0));
  EXPECT_EQ(pars.mPlaneTransforms[1], p);
  EXPECT_NEAR(ApplyX(p, 10, 0), 4.75, 1e-9);  // luma pixel 10 in chroma samples
  BuildConversionPlanePars(&pars, t, CImageConversionSampleFactors(), 0, 1);
  EXPECT_EQ(pars.mPlaneTransforms[1], n);

  // Per-plane factors scale the plane's columns.
  CImageConversionPlanePars half;
  BuildConversionPlanePars(&half, t, CHalfFactors(), 0, 0);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(half.mMatrix.m[row][0], selected.m[row][0]);
    EXPECT_EQ(half.mMatrix.m[row][1], selected.m[row][1] * 0.5);
    EXPECT_EQ(half.mMatrix.m[row][2], selected.m[row][2] * 0.5);
  }
  EXPECT_EQ(half.mMatrix.m[3][3], selected.m[3][3] * 0.5);

  // A plain copy between equal formats: identity matrix, one source plane.
  const CImageConversionTransform copy =
      Transform(PictureTraits(kFormatNV12, 640, 480), PictureTraits(kFormatNV12, 1280, 960), Resample());
  CImageConversionPlanePars chroma;
  BuildConversionPlanePars(&chroma, copy, CImageConversionSampleFactors(), 1, 1);
  EXPECT_EQ(chroma.mSourcePlaneCount, 1);
  EXPECT_EQ(chroma.mSourcePlanes[0], 1);
  EXPECT_EQ(chroma.mFirstComponent, 1);
  EXPECT_EQ(chroma.mComponentCount, 2);
  EXPECT_EQ(chroma.mFlags & kPlaneParsColorMatrix, 0u);
  EXPECT_TRUE(chroma.Scales());
  ComputePlaneTransforms(copy, &n, &p, 1, 1, 0, 0, 0);
  EXPECT_EQ(chroma.mPlaneTransforms[0], n);  // scaling with call flags bit 0: normalised kept

  // The convenience forms.
  EXPECT_EQ(ComposeColorConversionMatrix(PictureTraits(kFormatNV12, 1, 1), PictureTraits(kFormatNV12, 1, 1), CColorAdjustment()),
            CMatrix4x4::Identity());
  EXPECT_EQ(MultiplyMatrix4x4(ComposeColorConversionMatrixFromRGBA(CImageFormat(kFormatRGBA), CColorSpec()),
                              ComposeColorConversionMatrixToRGBA(CImageFormat(kFormatRGBA), CColorSpec())),
            CMatrix4x4::Identity());
}

}  // namespace
