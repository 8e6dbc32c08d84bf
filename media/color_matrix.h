#pragma once
// Colour matrices between RGB and YCbCr formats, the brightness / contrast /
// saturation adjustment, their 16-bit fixed-point form for the conversion
// kernels, and the conversion of an RGBA colour into the sample values of a
// picture format (fill and key colours). Also the small 3x3 and 4x4 matrix
// helpers used by the conversion transforms.
//
// 4x4 colour matrices are stored row by row and applied to a row vector:
// out[j] = sum over i of in[i] x m[i][j]. Rows are input components, columns
// output components; component 3 is the homogeneous one (alpha for colours,
// 1 in normalised units) and the last column is (0, 0, 0, 1).
#include <cstdint>

#include "media/color_spec.h"
#include "media/image_format.h"

struct CMatrix4x4 {
  double m[4][4] = {};

  static CMatrix4x4 Identity();
  static CMatrix4x4 Zero() { return CMatrix4x4(); }
  // Exact, entry by entry.
  bool operator==(const CMatrix4x4& other) const;
  bool IsIdentity() const { return *this == Identity(); }
};

// 3x3 matrices act on column vectors (x, y, 1), stored row by row:
// x' = m00 x + m01 y + m02, y' = m10 x + m11 y + m12. In a product A x B,
// B is applied first.
struct CMatrix3x3 {
  double m[3][3] = {};

  static CMatrix3x3 Identity();
  static CMatrix3x3 Zero() { return CMatrix3x3(); }
  bool operator==(const CMatrix3x3& other) const;
};

CMatrix4x4 MultiplyMatrix4x4(const CMatrix4x4& a, const CMatrix4x4& b);
CMatrix3x3 MultiplyMatrix3x3(const CMatrix3x3& a, const CMatrix3x3& b);
// Row vector times matrix.
void MultiplyVectorMatrix4x4(const double in[4], const CMatrix4x4& m, double out[4]);
// All-zero result when the determinant's magnitude is below 1e-10.
CMatrix4x4 InvertMatrix4x4(const CMatrix4x4& a);
CMatrix3x3 InvertMatrix3x3(const CMatrix3x3& a);

// Reorders rows and columns: nibble i from the top of each order word gives
// the position (row, column) that logical component i takes.
CMatrix4x4 PermuteMatrixComponents(const CMatrix4x4& a, uint32_t rowOrder, uint32_t columnOrder);
// Row i of the result is row (nibble i of rowOrder) of a, and column j takes
// column (nibble j of columnSelector) of that row; nibble 15 stands for no
// component and takes the fill value (in rows and in columns).
CMatrix4x4 SelectMatrixComponents(const CMatrix4x4& a, uint32_t rowOrder, uint32_t columnSelector,
                                  double fill);

// Normalised (R, G, B, 1) to (Y, Cb, Cr, 1) under the colour spec's matrix code and
// range.
CMatrix4x4 MakeRGBToYUVMatrix(CColorSpec spec);
// Brightness, contrast and saturation, each clamped to -1..1.
CMatrix4x4 MakeColorAdjustmentMatrix(const CColorAdjustment& adjustment);

// Row order word of a format as a conversion source (nibble i from the top
// is the row of logical component i) and column position word as a
// destination (nibble i from the top is the column of logical component i).
uint32_t GetSourceComponentOrder(int32_t format);
uint32_t GetDestinationComponentOrder(int32_t format);

// The colour matrix of a conversion from one format and spec to another,
// including the adjustment, placed by the source format's component order
// (rows) and the destination format's component positions (columns).
void ComposeColorConversionMatrix(CColorSpec sourceSpec, CMatrix4x4* out,
                                  const CImageFormat& source, const CImageFormat& destination,
                                  CColorSpec destinationSpec, const CMatrix4x4& adjustment);

// An RGBA colour (floats, nominally 0..1, alpha as the homogeneous component)
// as the sample values of a format under a spec, optionally clamped to the
// sample range of plane 0. Packed 4:2:2 formats give the four samples of a
// two-pixel group.
void ConvertColorToFormat(const CImageFormat& format, CColor4F* out, const CColor4F& color,
                          CColorSpec spec, const CColorAdjustment& adjustment, bool clamp);

// Round trips random colours RGB -> format -> RGB and between pairs of
// formats (formats 1-19, matrix codes 1, 2, 4, 5, 6, 7, both ranges) and
// returns a bit set of the formats (bit n for format n) that did not come
// back within 1e-4. Nothing in the service calls it; it checks the tables.
uint32_t RunColorMatrixSelfTest(uint32_t seed);
