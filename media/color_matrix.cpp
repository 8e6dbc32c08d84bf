/*
 * Builds the matrices that carry colours between RGB and YCbCr formats and puts them into usable
 * form. ComposeColorConversionMatrix takes the RGB to YCbCr matrix or its inverse as each side
 * requires, applies the adjustment in RGB between them, and last places rows and columns by the
 * two formats' component orders. Such a matrix can go to ScaleMatrixToMulHigh for 16-bit factors;
 * ConvertColorToFormat applies one to a single colour. Vectors are rows, so in a product the left
 * matrix acts first.
 */
#include "media/color_matrix.h"

#include <algorithm>
#include <cmath>

#include "base/logging/relay_logger.h"

CMatrix4x4 CMatrix4x4::Identity() {
  CMatrix4x4 r;
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0;
  return r;
}

bool CMatrix4x4::operator==(const CMatrix4x4& other) const {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (m[i][j] != other.m[i][j]) return false;
  return true;
}

CMatrix3x3 CMatrix3x3::Identity() {
  CMatrix3x3 r;
  for (int i = 0; i < 3; ++i) r.m[i][i] = 1.0;
  return r;
}

bool CMatrix3x3::operator==(const CMatrix3x3& other) const {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (m[i][j] != other.m[i][j]) return false;
  return true;
}

CMatrix4x4 MultiplyMatrix4x4(const CMatrix4x4& a, const CMatrix4x4& b) {
  CMatrix4x4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

CMatrix3x3 MultiplyMatrix3x3(const CMatrix3x3& a, const CMatrix3x3& b) {
  CMatrix3x3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// The result is gathered in r first, so in and out may be the same array; writing straight to out
// would change inputs that later columns still need.
void MultiplyVectorMatrix4x4(const double in[4], const CMatrix4x4& m, double out[4]) {
  double r[4];
  for (int j = 0; j < 4; ++j) {
    double s = 0.0;
    for (int i = 0; i < 4; ++i) s += in[i] * m.m[i][j];
    r[j] = s;
  }
  for (int j = 0; j < 4; ++j) out[j] = r[j];
}

CMatrix4x4 InvertMatrix4x4(const CMatrix4x4& a) {
  // Gauss-Jordan elimination with partial pivoting; the determinant is the
  // product of the pivots (with the sign of the row exchanges).
  double w[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      w[i][j] = a.m[i][j];
      // The right half starts as the identity and goes through the same row operations as the
      // left, so it holds the inverse once the left half has become the identity.
      w[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  double det = 1.0;
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(w[r][c]) > std::fabs(w[pivot][c])) pivot = r;
    if (pivot != c) {
      for (int j = 0; j < 8; ++j) std::swap(w[pivot][j], w[c][j]);
      det = -det;
    }
    const double p = w[c][c];
    det *= p;
    if (p == 0.0) return CMatrix4x4::Zero();
    // p and f are copies because these loops overwrite w[c][c] and w[r][c] part way through, while
    // later columns still need the old values.
    for (int j = 0; j < 8; ++j) w[c][j] /= p;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = w[r][c];
      if (f == 0.0) continue;
      for (int j = 0; j < 8; ++j) w[r][j] -= f * w[c][j];
    }
  }
  // The negated comparison also sends a NaN determinant to the zero result, which a plain
  // less-than test would let through.
  if (!(std::fabs(det) >= 1e-10)) return CMatrix4x4::Zero();
  CMatrix4x4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = w[i][j + 4];
  return r;
}

// Uses the adjugate: the cofactors of the first row give the determinant and, transposed, the
// first column of the inverse. Signs are folded into the order of the subtractions, so c01 needs
// no extra minus.
CMatrix3x3 InvertMatrix3x3(const CMatrix3x3& a) {
  const auto& m = a.m;
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (!(std::fabs(det) >= 1e-10)) return CMatrix3x3::Zero();
  const double inv = 1.0 / det;
  CMatrix3x3 r;
  r.m[0][0] = c00 * inv;
  r.m[1][0] = c01 * inv;
  r.m[2][0] = c02 * inv;
  r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
  return r;
}

namespace {
// i counts from the top of the low 16 bits and must be 0 to 3: for 0x1230, i = 0 gives 1 and i = 3
// gives 0.
int32_t Nibble(uint32_t word, int32_t i) { return int32_t((word >> (12 - 4 * i)) & 0xFu); }
}  // namespace

// Scatters entry (i, j) to the position named by the nibbles, whereas SelectMatrixComponents
// gathers. Positions that receive nothing stay zero, and with a repeated nibble the later
// component overwrites the earlier one.
CMatrix4x4 PermuteMatrixComponents(const CMatrix4x4& a, uint32_t rowOrder, uint32_t columnOrder) {
  CMatrix4x4 r;
  for (int i = 0; i < 4; ++i) {
    const int32_t ri = Nibble(rowOrder, i);
    if (ri > 3) continue;
    for (int j = 0; j < 4; ++j) {
      const int32_t cj = Nibble(columnOrder, j);
      if (cj > 3) continue;
      r.m[ri][cj] = a.m[i][j];
    }
  }
  return r;
}

CMatrix4x4 SelectMatrixComponents(const CMatrix4x4& a, uint32_t rowOrder, uint32_t columnSelector,
                                  double fill) {
  CMatrix4x4 r;
  for (int i = 0; i < 4; ++i) {
    const int32_t ri = Nibble(rowOrder, i);
    for (int j = 0; j < 4; ++j) {
      const int32_t cj = Nibble(columnSelector, j);
      // Any nibble above 3 takes the fill, not just 15, and the test comes before the read so that
      // a.m is not indexed out of bounds.
      r.m[i][j] = (ri > 3 || cj > 3) ? fill : a.m[ri][cj];
    }
  }
  return r;
}

namespace {

struct CLumaWeights {
  double kr, kb;
  double invOneMinusKr, invOneMinusKb;  // 1 / (1 - Kr), 1 / (1 - Kb)
};

// Codes without a case of their own, such as 2, 5 and 6, get the BT.601 weights.
CLumaWeights LumaWeightsOf(uint32_t matrix) {
  switch (matrix) {
    case 1: return {0.2126, 0.0722, 1.0 / (1.0 - 0.2126), 1.0 / (1.0 - 0.0722)};  // BT.709
    case 4: return {0.30, 0.11, 1.0 / (1.0 - 0.30), 1.0 / (1.0 - 0.11)};  // FCC
    case 7: return {0.212, 0.087, 1.0 / (1.0 - 0.212), 1.0 / (1.0 - 0.087)};  // SMPTE 240M
    case 9:
    case 10: return {0.2627, 0.0593, 1.0 / (1.0 - 0.2627), 1.0 / (1.0 - 0.0593)};  // BT.2020
    default: return {0.299, 0.114, 1.0 / (1.0 - 0.299), 1.0 / (1.0 - 0.114)};  // BT.601
  }
}

}  // namespace

// With Y as the unscaled luma sum, column 1 is h (B - Y) / (1 - Kb) and column 2 is h (R - Y) / (1
// - Kr), written out per input. Blue in Cb and red in Cr are plain h because the divisor cancels.
// Row 3 adds the offsets through the homogeneous 1. Limited-range white gives 219/255 + 16/255 =
// 235/255.
CMatrix4x4 MakeRGBToYUVMatrix(CColorSpec spec) {
  const CLumaWeights w = LumaWeightsOf(spec.GetMatrix());
  const double kg = 1.0 - w.kr - w.kb;
  const bool full = spec.IsFullRange();
  const double f = full ? 1.0 : 219.0 / 255.0;
  const double h = full ? 0.5 : 112.0 / 255.0;
  const double lumaOffset = full ? 0.0 : 0.0625 * 256.0 / 255.0;
  const double chromaOffset = 128.0 / 255.0;
  CMatrix4x4 r;
  r.m[0][0] = f * w.kr;
  r.m[0][1] = -w.kr * h * w.invOneMinusKb;
  r.m[0][2] = h;
  r.m[1][0] = f * kg;
  r.m[1][1] = -kg * h * w.invOneMinusKb;
  r.m[1][2] = -kg * h * w.invOneMinusKr;
  r.m[2][0] = f * w.kb;
  r.m[2][1] = h;
  r.m[2][2] = -w.kb * h * w.invOneMinusKr;
  r.m[3][0] = lumaOffset;
  r.m[3][1] = chromaOffset;
  r.m[3][2] = chromaOffset;
  r.m[3][3] = 1.0;
  return r;
}

// Each column of the 3x3 part adds up to c + 1, so saturation leaves greys alone. The offset b - c
// / 2 holds mid-grey in place under contrast: with c = 1 and b = 0, 0.5 becomes 0.5 x 2 - 0.5 =
// 0.5.
CMatrix4x4 MakeColorAdjustmentMatrix(const CColorAdjustment& adjustment) {
  // NaN is caught first because min and max would pass it on; it counts as no adjustment.
  auto clamp1 = [](double v) { return std::isnan(v) ? 0.0 : std::min(std::max(v, -1.0), 1.0); };
  const double b = clamp1(adjustment.mBrightness);
  const double c = clamp1(adjustment.mContrast);
  const double s = clamp1(adjustment.mSaturation);
  const double diagonal = ((s + 1.0) * 2.0 / 3.0 + 1.0 / 3.0) * (c + 1.0);
  const double other = -s / 3.0 * (c + 1.0);
  CMatrix4x4 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = i == j ? diagonal : other;
  for (int j = 0; j < 3; ++j) r.m[3][j] = b - c / 2.0;
  r.m[3][3] = 1.0;
  return r;
}

uint32_t GetSourceComponentOrder(int32_t format) {
  switch (format) {
    // The nibbles are the positions of R, G, B and A in turn: R at 1, G at 2, B at 3 and A at 0.
    case kFormatARGB: return 0x1230;
    case kFormatBGRA: return 0x2103;
    case kFormatNV21: return 0x0213;
    // Packed 4:2:2 sources: Y at row 1, Cb at row 2, Cr at row 0, the order
    // in which the conversion kernels present a U Y V Y / Y U Y V group.
    case kFormatUYVY:
    case kFormatYUYV: return 0x1203;
    default: return 0x0123;
  }
}

uint32_t GetDestinationComponentOrder(int32_t format) {
  switch (format) {
    case kFormatUYVY:
    // Y goes to column 1, Cb to 0 and Cr to 2 for both formats; ConvertColorToFormat leaves the
    // spread over a two-pixel group to ExpandedForPackedFormat.
    case kFormatYUYV: return 0x1023;
    case kFormatARGB: return 0x1230;
    case kFormatBGRA: return 0x2103;
    case kFormatNV21: return 0x0213;
    default: return 0x0123;
  }
}

void ComposeColorConversionMatrix(CColorSpec sourceSpec, CMatrix4x4* out,
                                  const CImageFormat& source, const CImageFormat& destination,
                                  CColorSpec destinationSpec, const CMatrix4x4& adjustment) {
  CMatrix4x4 logical;
  const bool fromRGB = source.IsRGB();
  const bool toRGB = destination.IsRGB();
  if (fromRGB && toRGB) {
    logical = adjustment;
  } else if (fromRGB) {
    logical = MultiplyMatrix4x4(adjustment, MakeRGBToYUVMatrix(destinationSpec));
  } else if (toRGB) {
    logical = MultiplyMatrix4x4(InvertMatrix4x4(MakeRGBToYUVMatrix(sourceSpec)), adjustment);
  } else if (sourceSpec.HasSameMatrix(destinationSpec) && adjustment == CMatrix4x4::Identity()) {
    logical = CMatrix4x4::Identity();
  } else {
    logical = MultiplyMatrix4x4(
        MultiplyMatrix4x4(InvertMatrix4x4(MakeRGBToYUVMatrix(sourceSpec)), adjustment),
        MakeRGBToYUVMatrix(destinationSpec));
  }
  *out = PermuteMatrixComponents(logical, GetSourceComponentOrder(source.mFormat),
                                 GetDestinationComponentOrder(destination.mFormat));
}

void CColorSpec::ScaleMatrixToMulHigh(int16_t out[16], const CMatrix4x4& matrix,
                                      const CImageFormat& source,
                                      const CImageFormat& destination) {
  // The shift trades precision for range in a signed 16-bit factor: 15 allows magnitudes up to
  // about 1, 14 up to 2 and 13 up to 4. Decoding needs the last, as the Cb to B factor is about
  // 2.02 for limited-range BT.601. Whoever applies the factors has to divide by the same power of
  // two.
  int32_t shift;
  if (source.IsRGB())
    shift = destination.IsRGB() ? 14 : 15;
  else
    shift = destination.IsRGB() ? 13 : 14;
  const double scale = double(1 << shift);
  for (int32_t i = 0; i < 16; ++i) {
    const double p = matrix.m[i / 4][i % 4] * scale;
    if (p > 32767.0 || p < -32768.0 || std::isnan(p)) {
      // The homogeneous 1.0 at shift 15 becomes 32768, one above the largest factor, so RGB to
      // YCbCr matrices reach this clamp routinely and the slack keeps them out of the log. NaN
      // fails both comparisons, is logged and becomes 0.
      const bool slight = p <= 32768.1 && p >= -32768.1;
      // Fixed log tag: tests and log readers match it.
      if (!slight)
        GlobalLogPrintf("CColorSpec::ScaleMatrixToMulHigh", kLogError,
                        "Color matrix MulHigh factor %d out of range (%.2f).", i, p);
      out[i] = std::isnan(p) ? 0 : (p > 0 ? 32767 : -32768);
    } else {
      out[i] = int16_t(std::trunc(p));
    }
  }
}

void ConvertColorToFormat(const CImageFormat& format, CColor4F* out, const CColor4F& color,
                          CColorSpec spec, const CColorAdjustment& adjustment, bool clamp) {
  CMatrix4x4 m;
  ComposeColorConversionMatrix(spec, &m, CImageFormat(kFormatRGBA), format, spec,
                               MakeColorAdjustmentMatrix(adjustment));
  const int32_t w = format.GetBitsPerSample(0);
  // Alpha is scaled with the colours because row 3 holds the offsets as fractions: with 8 bits and
  // alpha 1, the luma offset 16/255 x 255 comes to 16. A smaller alpha shrinks the offsets too,
  // and a width of 0 makes the whole input zero.
  const double scale = w > 0 ? double((uint64_t(1) << w) - 1) : 0.0;
  double in[4], r[4];
  for (int i = 0; i < 4; ++i) in[i] = double(color.v[i]) * scale;
  MultiplyVectorMatrix4x4(in, m, r);
  if (clamp) {
    uint32_t lowest = 0;
    const uint32_t highest = format.GetSampleValueRange(0, spec, &lowest);
    for (int i = 0; i < 4; ++i) {
      if (std::isnan(r[i])) r[i] = lowest;
      r[i] = std::min(std::max(r[i], double(lowest)), double(highest));
    }
  }
  *out = CColor4F(float(r[0]), float(r[1]), float(r[2]), float(r[3]))
             .ExpandedForPackedFormat(format.mFormat);
}

uint32_t RunColorMatrixSelfTest(uint32_t seed) {
  static const uint32_t kMatrixCodes[] = {1, 2, 4, 5, 6, 7};
  constexpr int32_t kColorsPerCase = 8;
  uint32_t state = seed;
  // The state wraps by unsigned overflow, and the values run from 0 up to but not including 1; the
  // same seed repeats the same colours.
  auto next = [&state]() {
    state = state * 1664525u + 6969u;
    return double(state) * (1.0 / 4294967296.0);
  };
  auto closeEnough = [](const double a[4], const double b[4]) {
    for (int i = 0; i < 4; ++i)
      if (!(std::fabs(a[i] - b[i]) <= 1e-4)) return false;
    return true;
  };
  const CMatrix4x4 identity = CMatrix4x4::Identity();
  const CImageFormat rgba(kFormatRGBA);
  uint32_t failures = 0;
  for (uint32_t code : kMatrixCodes) {
    for (bool full : {false, true}) {
      const CColorSpec spec(5, 2, 2, code, full);
      CMatrix4x4 toFormat[20], fromFormat[20];
      for (int32_t f = 1; f < 20; ++f) {
        ComposeColorConversionMatrix(spec, &toFormat[f], rgba, CImageFormat(f), spec, identity);
        ComposeColorConversionMatrix(spec, &fromFormat[f], CImageFormat(f), rgba, spec, identity);
      }
      // RGB -> format -> RGB.
      for (int32_t f = 1; f < 20; ++f) {
        for (int32_t n = 0; n < kColorsPerCase; ++n) {
          const double c[4] = {next(), next(), next(), 1.0};
          double v[4], back[4];
          MultiplyVectorMatrix4x4(c, toFormat[f], v);
          MultiplyVectorMatrix4x4(v, fromFormat[f], back);
          if (!closeEnough(c, back)) failures |= 1u << f;
        }
      }
      // Format A -> format B -> format A, for the pairs whose formats passed
      // their own round trip; a failing pair marks bit 31.
      for (int32_t a = 1; a < 20; ++a) {
        for (int32_t b = 1; b < 20; ++b) {
          // Skipping these pairs keeps bit 31 for faults between two formats that each pass on
          // their own.
          if ((failures & ((1u << a) | (1u << b))) != 0) continue;
          CMatrix4x4 ab, ba;
          ComposeColorConversionMatrix(spec, &ab, CImageFormat(a), CImageFormat(b), spec, identity);
          ComposeColorConversionMatrix(spec, &ba, CImageFormat(b), CImageFormat(a), spec, identity);
          for (int32_t n = 0; n < kColorsPerCase; ++n) {
            const double c[4] = {next(), next(), next(), 1.0};
            double va[4], vb[4], back[4];
            MultiplyVectorMatrix4x4(c, toFormat[a], va);
            MultiplyVectorMatrix4x4(va, ab, vb);
            MultiplyVectorMatrix4x4(vb, ba, back);
            if (!closeEnough(va, back)) failures |= 1u << 31;
          }
        }
      }
    }
  }
  return failures;
}
