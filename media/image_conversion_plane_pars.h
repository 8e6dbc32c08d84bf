#pragma once
// A conversion transform split into what a GPU shader needs for one
// destination plane: the contributing source planes, the colour matrix
// restricted to them, and per source plane the 3x3 transform from destination
// plane coordinates to source texture coordinates.
#include <cstdint>

#include "media/color_matrix.h"
#include "media/image_conversion_pars.h"
#include "media/image_traits.h"

// Per-plane factors of the colour matrix; back-ends derive their own.
class CImageConversionSampleFactors {
public:
  virtual ~CImageConversionSampleFactors() = default;
  virtual double GetSampleFactor(int32_t sourcePlane, int32_t destinationPlane) const;
};

constexpr uint32_t kPlaneParsScales = 0x1u;       // some plane transform scales
constexpr uint32_t kPlaneParsColorMatrix = 0x2u;  // the matrix is not the identity

struct CImageConversionPlanePars {
  CMatrix4x4 mMatrix;
  int32_t mSourcePlanes[4] = {-1, -1, -1, -1};
  CMatrix3x3 mPlaneTransforms[4];
  CColor4F mFillColor;
  int32_t mBlend = 0;
  int32_t mDestinationPlane = 0;
  int32_t mSourceLayoutCode = 0;
  int32_t mSourcePlaneCount = 0;
  uint32_t mFlags = 0;
  int32_t mFirstComponent = 0;
  int32_t mComponentCount = 0;

  bool Scales() const { return (mFlags & kPlaneParsScales) != 0; }
};

// The matrix columns of one destination plane's components, then column 3.
CMatrix4x4 SelectPlaneColumns(const CMatrix4x4& matrix, const CImageFormat& destination,
                              int32_t destinationPlane);
// The rows of the source planes that feed the destination plane. Returns
// their count; planes lists them (-1 beyond), out holds their rows (then the
// constant row when room is left), perPlane (when given) each plane's own
// rows with the constant row last.
int32_t SplitMatrixForPlane(CColorSpec sourceSpec, const CImageFormat& source,
                            const CImageFormat& destination, const CMatrix4x4& matrix,
                            int32_t destinationPlane, CMatrix4x4* out, CMatrix4x4* perPlane,
                            int32_t planes[4]);

// From plane coordinates of a picture (a x b pixels, or rect) to unit
// coordinates. Flags: bit 0 normalised, bit 1 sample centres, bit 2 no offset
// by the rectangle's origin.
CMatrix3x3 MakePlaneSamplingMatrix(const CImageSamplingFactors& scale, double a, double b,
                                   const CImageRect* rect);
CMatrix3x3 MakeInversePlaneSamplingMatrix(const CImageSamplingFactors& scale, double a, double b,
                                          const CImageRect* rect);

// Normalised (n) and pixel (p) transforms from destination plane d to
// source plane s; true when the pixel transform scales.
bool ComputePlaneTransforms(const CImageConversionTransform& transform, CMatrix3x3* normalised,
                            CMatrix3x3* pixel, int32_t sourcePlane, int32_t destinationPlane,
                            int32_t destinationSampling, int32_t sourcePlaneSize,
                            int32_t destinationPlaneSize);

// Flags: bit 0 keep normalised transforms when scaling, bit 1 keep them when
// not scaling, bit 2 destination sampling h, bit 3 source plane size f,
// bit 4 destination plane size z.
void BuildConversionPlanePars(CImageConversionPlanePars* pars,
                              const CImageConversionTransform& transform,
                              const CImageConversionSampleFactors& factors,
                              int32_t destinationPlane, uint32_t flags);

// Convenience forms of ComposeColorConversionMatrix.
CMatrix4x4 ComposeColorConversionMatrix(const CImageTraits& source, const CImageTraits& destination,
                                        const CColorAdjustment& adjustment);
CMatrix4x4 ComposeColorConversionMatrixFromRGBA(const CImageFormat& format, CColorSpec spec);
CMatrix4x4 ComposeColorConversionMatrixToRGBA(const CImageFormat& format, CColorSpec spec);
