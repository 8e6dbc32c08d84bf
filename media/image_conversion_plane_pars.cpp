/*
 * Breaks a whole-picture conversion into the work for one destination plane.
 * BuildConversionPlanePars drives it: SplitMatrixForPlane finds the source planes that matter and
 * packs the colour matrix, then ComputePlaneTransforms maps positions in the destination plane to
 * positions in each of those source planes. In the colour matrices built here, rows are source
 * components, columns are destination components and row 3 holds the constants. The 3x3 coordinate
 * matrices work on column vectors instead, with the translation in their last column.
 */
#include "media/image_conversion_plane_pars.h"

#include <cmath>

// The neutral factor: samples are used as they are read, for every pair of planes.
double CImageConversionSampleFactors::GetSampleFactor(int32_t, int32_t) const { return 1.0; }

namespace {

// Components of the planes of a format before the given plane.
int32_t ComponentsBefore(const CImageFormat& format, int32_t plane) {
  // For NV12 this gives 0 for plane 0 and 1 for plane 1, whose U and V follow the single Y.
  int32_t c = 0;
  for (int32_t i = 0; i < plane && i < 4; ++i) c += format.GetComponentsPerElement(i);
  return c;
}

}  // namespace

CMatrix4x4 SelectPlaneColumns(const CMatrix4x4& matrix, const CImageFormat& destination,
                              int32_t destinationPlane) {
  // The selector has one hexadecimal digit per result column: the plane's own columns first, F
  // where it has none, and 3 last. For NV12 plane 1, c = 1 and b = 2: 0x1200 | 0x00FF = 0x12FF,
  // which becomes 0x12F3. The guards against 8 keep the shifts below 32 bits, where they would be
  // undefined.
  const int32_t c = ComponentsBefore(destination, destinationPlane);
  const int32_t b = destination.GetComponentsPerElement(destinationPlane);
  const uint32_t high = c < 8 ? (0x120u << (4 * c)) : 0u;
  const uint32_t low = b < 8 ? (0xFFFFu >> (4 * b)) : 0u;
  const uint32_t selector = ((high | low) & 0xFFF0u) | 3u;
  return SelectMatrixComponents(matrix, 0x0123, selector, 0.0);
}

// Lists the contributing source planes in planes, in source order and padded with -1, and returns
// their number. When perPlane is given, it needs room for one matrix per contributing plane, up to
// four.
int32_t SplitMatrixForPlane(CColorSpec, const CImageFormat& source,
                            const CImageFormat& destination, const CMatrix4x4& matrix,
                            int32_t destinationPlane, CMatrix4x4* out, CMatrix4x4* perPlane,
                            int32_t planes[4]) {
  const CMatrix4x4 r = SelectPlaneColumns(matrix, destination, destinationPlane);
  const int32_t b = destination.GetComponentsPerElement(destinationPlane);
  constexpr int32_t kNoRow = -1;
  int32_t rows[4] = {kNoRow, kNoRow, kNoRow, kNoRow};
  int32_t rowCount = 0, planeCount = 0;
  // Component index of the current source plane's first row; it advances even for planes that
  // contribute nothing, or later planes would read the wrong rows.
  int32_t e = 0;
  for (int32_t j = 0; j < source.GetPlaneCount() && j < 4; ++j) {
    const int32_t n = source.GetComponentsPerElement(j);
    // A plane counts if any of its components reaches a column of this destination plane. With an
    // identity matrix, the Y plane of NV12 takes nothing from the UV plane, which is then not
    // sampled at all.
    bool contributes = false;
    for (int32_t row = e; row < e + n && row < 4; ++row)
      for (int32_t col = 0; col < b && col < 4; ++col)
        if (r.m[row][col] != 0.0) contributes = true;
    if (contributes) {
      planes[planeCount] = j;
      if (perPlane) {
        CMatrix4x4 own;
        // The plane's rows move to the top, three at most, because row 3 is kept for the constants
        // copied below.
        for (int32_t k = 0; k < n && k < 3 && e + k < 4; ++k)
          for (int32_t col = 0; col < 4; ++col) own.m[k][col] = r.m[e + k][col];
        for (int32_t col = 0; col < 4; ++col) own.m[3][col] = r.m[3][col];
        perPlane[planeCount] = own;
      }
      ++planeCount;
      // Rows of the contributing planes are packed without gaps, matching the order in which their
      // samples are gathered.
      for (int32_t row = e; row < e + n && row < 4 && rowCount < 4; ++row) rows[rowCount++] = row;
    }
    e += n;
  }
  // Pad to three rows, then the constant row when room is left.
  if (rowCount < 3) rowCount = 3;
  // One single-component plane gives rows 0, none, none, 3. When four components were gathered
  // there is no room left, and row 3 is not added twice.
  if (rowCount < 4) rows[rowCount++] = 3;
  CMatrix4x4 result;
  for (int32_t i = 0; i < 4; ++i)
    if (rows[i] != kNoRow)
      for (int32_t col = 0; col < 4; ++col) result.m[i][col] = r.m[rows[i]][col];
  *out = result;
  for (int32_t i = planeCount; i < 4; ++i) planes[i] = -1;
  return planeCount;
}

CMatrix3x3 MakePlaneSamplingMatrix(const CImageSamplingFactors& scale, double a, double b,
                                   const CImageRect* rect) {
  // Maps positions in a plane to unit coordinates of rect, or of the whole a by b area without
  // one. Negative sizes give the zero matrix.
  if (a < 0 || b < 0) return CMatrix3x3::Zero();
  // Bit 1 means the input already runs from 0 to 1, bit 2 adds half a step to reach sample
  // centres, and bit 4 ignores the rectangle's origin.
  const uint32_t flags = scale.mFlags;
  const bool normalised = (flags & 1u) != 0;
  const bool centres = (flags & 2u) != 0;
  const bool useOrigin = rect != nullptr && (flags & 4u) == 0;
  if (normalised && !centres && !useOrigin) return CMatrix3x3::Identity();
  double d = a, c = b;
  if (rect) {
    d = rect->Width();
    c = rect->Height();
    if (d < 0 || c < 0) return CMatrix3x3::Zero();
  }
  CMatrix3x3 m;
  double ux, uy;
  if (!normalised) {
    // One step of the plane's own index: with a width of 1280 and mScaleX 0.5 it is 1/640.
    ux = 1.0 / (d * scale.mScaleX);
    uy = 1.0 / (c * scale.mScaleY);
    m.m[0][0] = ux;
    m.m[1][1] = uy;
  } else {
    ux = 1.0 / d;
    uy = 1.0 / c;
    // The input spans the allocation but the output spans the rectangle: 1088 allocated rows with
    // 1080 in the rectangle give a factor of 1088/1080.
    m.m[0][0] = useOrigin ? a / d : 1.0;
    m.m[1][1] = useOrigin ? b / c : 1.0;
  }
  if (useOrigin) {
    // Brings the rectangle's left and top edges to 0. With left 100 and width 400, the shift is
    // -0.25.
    m.m[0][2] = -rect->left / d;
    m.m[1][2] = -rect->top / c;
  }
  if (centres) {
    m.m[0][2] += ux / 2.0;
    m.m[1][2] += uy / 2.0;
  }
  m.m[2][2] = 1.0;
  return m;
}

CMatrix3x3 MakeInversePlaneSamplingMatrix(const CImageSamplingFactors& scale, double a, double b,
                                          const CImageRect* rect) {
  return InvertMatrix3x3(MakePlaneSamplingMatrix(scale, a, b, rect));
}

CMatrix3x3 CImageTraits::GetPlaneSamplingMatrix(const CImageRect* rect, int32_t plane,
                                                uint32_t flags) const {
  const CImageSamplingFactors scale = mFormat.GetSamplingFactors(plane, flags);
  // Bit 8 measures the plane by its own allocation instead of the picture's.
  const bool planeSize = (flags & 8u) != 0;
  const double a = double(planeSize ? GetPlaneAllocationWidth(plane) : GetAllocationWidth());
  const double b = double(planeSize ? GetPlaneAllocationHeight(plane) : GetAllocationHeight());
  return MakePlaneSamplingMatrix(scale, a, b, rect);
}

CMatrix3x3 CImageTraits::GetRotatedPlaneSamplingMatrix(int32_t rotation, int32_t plane,
                                                       uint32_t flags) const {
  // Takes a point of the unit square, rotates it into the source's visible area, then inverts the
  // sampling matrix to reach the source plane. The rotation is the right-hand factor because it
  // has to act first.
  const CImageRect visible = GetVisibleRect();
  return MultiplyMatrix3x3(InvertMatrix3x3(GetPlaneSamplingMatrix(&visible, plane, flags)),
                           MakeRotationMatrix(rotation));
}

bool ComputePlaneTransforms(const CImageConversionTransform& t, CMatrix3x3* normalised,
                            CMatrix3x3* pixel, int32_t s, int32_t d, int32_t h, int32_t f,
                            int32_t z) {
  // The switches are multiplied into flag bits below, so they must be exactly 0 or 1: h = 2 would
  // give 2 * 4 - 2 = 6 and set both bits.
  h = h != 0 ? 1 : 0;
  f = f != 0 ? 1 : 0;
  z = z != 0 ? 1 : 0;
  const CMatrix3x3 dm = t.mDestination.GetPlaneSamplingMatrix(
      &t.mRect, d, uint32_t(h * 4 + (1 - h) * 2 + z * 8));
  // Destination plane position to unit square, then to a source plane position. The second product
  // differs only in bit 1, which asks for source coordinates from 0 to 1.
  const CMatrix3x3 p = MultiplyMatrix3x3(
      t.mSource.GetRotatedPlaneSamplingMatrix(t.mRotation, s, uint32_t(f * 8 + 2)), dm);
  const CMatrix3x3 n = MultiplyMatrix3x3(
      t.mSource.GetRotatedPlaneSamplingMatrix(t.mRotation, s, uint32_t(f * 8 + 3)), dm);
  if (pixel) *pixel = p;
  if (normalised) *normalised = n;
  // True for more than a change of size: a mirrored axis has -1 on the diagonal and a quarter turn
  // has 0, so both count as scaling.
  return std::fabs(p.m[0][0] - 1.0) > 1e-8 || std::fabs(p.m[1][1] - 1.0) > 1e-8;
}

void BuildConversionPlanePars(CImageConversionPlanePars* pars,
                              const CImageConversionTransform& t,
                              const CImageConversionSampleFactors& factors, int32_t d,
                              uint32_t flags) {
  *pars = CImageConversionPlanePars();
  pars->mFillColor = t.mFillColor;
  pars->mBlend = t.mBlend;
  pars->mDestinationPlane = d;
  pars->mMatrix = CMatrix4x4::Zero();
  // Slots beyond the contributing planes keep the zero matrix.
  for (auto& m : pars->mPlaneTransforms) m = CMatrix3x3::Zero();

  pars->mSourcePlaneCount =
      SplitMatrixForPlane(t.mSource.mColorSpec, t.mSource.mFormat, t.mDestination.mFormat,
                          t.mMatrix, d, &pars->mMatrix, nullptr, pars->mSourcePlanes);
  CMatrix3x3 pixel[4];
  int32_t o = 0;
  for (int32_t i = 0; i < pars->mSourcePlaneCount; ++i) {
    const int32_t s = pars->mSourcePlanes[i];
    const int32_t n = t.mSource.GetComponentsPerElement(s);
    const double k = factors.GetSampleFactor(s, d);
    // Appends the plane's component count as a decimal digit, so a Y plane followed by a UV plane
    // adds 12.
    pars->mSourceLayoutCode = pars->mSourceLayoutCode * 10 + n;
    for (int32_t row = 0; row < 4; ++row)
      for (int32_t col = o; col < o + n && col < 4; ++col) pars->mMatrix.m[row][col] *= k;
    if (i == pars->mSourcePlaneCount - 1 && o + n < 4) pars->mMatrix.m[3][3] *= k;
    // The normalised matrix is stored at once and the pixel one kept aside, because the choice
    // between them needs the result from all planes.
    if (ComputePlaneTransforms(t, &pars->mPlaneTransforms[i], &pixel[i], s, d,
                               (flags >> 2) & 1, (flags >> 3) & 1, (flags >> 4) & 1))
      pars->mFlags |= kPlaneParsScales;
    o += n;
  }
  const bool scales = pars->Scales();
  // Bit 1 keeps normalised coordinates when something scales, bit 2 when nothing does. One scaling
  // plane decides for all, so a pass never mixes the two kinds.
  if ((scales && (flags & 1u) == 0) || (!scales && (flags & 2u) == 0))
    for (int32_t i = 0; i < pars->mSourcePlaneCount; ++i) pars->mPlaneTransforms[i] = pixel[i];

  pars->mFirstComponent = ComponentsBefore(t.mDestination.mFormat, d);
  pars->mComponentCount = t.mDestination.GetComponentsPerElement(d);
  for (int32_t row = 0; row < pars->mComponentCount && row < 4; ++row)
    for (int32_t col = 0; col < 4; ++col)
      if (std::fabs(pars->mMatrix.m[row][col] - (row == col ? 1.0 : 0.0)) > 1e-5)
        pars->mFlags |= kPlaneParsColorMatrix;
}

CMatrix4x4 ComposeColorConversionMatrix(const CImageTraits& source, const CImageTraits& destination,
                                        const CColorAdjustment& adjustment) {
  CMatrix4x4 m;
  ComposeColorConversionMatrix(source.mColorSpec, &m, source.mFormat, destination.mFormat,
                               destination.mColorSpec, MakeColorAdjustmentMatrix(adjustment));
  return m;
}

// One spec serves both ends, so only the format changes.
CMatrix4x4 ComposeColorConversionMatrixFromRGBA(const CImageFormat& format, CColorSpec spec) {
  CMatrix4x4 m;
  ComposeColorConversionMatrix(spec, &m, CImageFormat(kFormatRGBA), format, spec,
                               CMatrix4x4::Identity());
  return m;
}

CMatrix4x4 ComposeColorConversionMatrixToRGBA(const CImageFormat& format, CColorSpec spec) {
  CMatrix4x4 m;
  ComposeColorConversionMatrix(spec, &m, format, CImageFormat(kFormatRGBA), spec,
                               CMatrix4x4::Identity());
  return m;
}
