// The converter's reference operations in double precision: the comparison
// of two pictures and the windowed-sinc and bilinear resizes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "convert/converter_search.h"
#include "convert/md_basic_converter.h"
#include "media/color_matrix.h"

namespace {

// The four components of the pixel at (x, y), split by the format's bits
// per component.
void ReadComponents(const CImageBufferSpec& picture, int32_t x, int32_t y, int32_t bits, double out[4]) {
  // The pixel arrives as one integer with component 0 in the lowest bits, so component c starts at
  // bit c * bits. With 8 bits, 0x04030201 splits into 1, 2, 3, 4.
  uint64_t value = 0;
  picture.ReadPixel(&value, x, y);
  // Shifting a 64-bit value by 64 is undefined, so a full-width component gets its mask
  // separately. The next line avoids the same shift by giving 0 for components that would start
  // past bit 63.
  const uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  for (int32_t c = 0; c < 4; ++c) out[c] = c * bits < 64 ? double((value >> (c * bits)) & mask) : 0.0;
}

// Packs four components into one pixel, the inverse of ReadComponents, rounding to the nearest
// integer. With 8 bits, 254.6 and 300 both become 255 and -3 becomes 0.
void WriteComponents(CImageBufferSpec& picture, int32_t x, int32_t y, int32_t bits, const double in[4]) {
  const double top = double((uint64_t(1) << bits) - 1);
  uint64_t value = 0;
  for (int32_t c = 0; c < 4 && c * bits < 64; ++c) {
    // NaN is replaced before the clamp because its comparisons are false: std::clamp would pass it
    // on, and converting NaN to an integer is undefined.
    const double v = std::isnan(in[c]) ? 0.0 : std::clamp(in[c], 0.0, top);
    // After the clamp v + 0.5 is at most top + 0.5, which truncates to top, so a component cannot
    // spill into the bits of the next one.
    value |= uint64_t(v + 0.5) << (c * bits);
  }
  picture.WritePixel(value, x, y);
}

// Bilinear read at (x, y): fractions below 0.0001 count as 0, and only the
// neighbours a non-zero fraction needs are read.
void ReadBilinear(const CImageBufferSpec& picture, double x, double y, int32_t bits, double out[4]) {
  const double x0 = std::floor(x), y0 = std::floor(y);
  double fx = x - x0, fy = y - y0;
  // At whole coordinates the right and lower neighbours drop out, so a sample on the last column
  // or row does not read past it.
  if (fx < 0.0001) fx = 0.0;
  if (fy < 0.0001) fy = 0.0;
  const int32_t ix = TruncToInt32(x0), iy = TruncToInt32(y0);
  // Neighbours that are not read stay zero and also get weight zero below. With fx = 0.25 and fy =
  // 0 the result is 0.75 * p00 + 0.25 * p10.
  double p00[4], p10[4] = {}, p01[4] = {}, p11[4] = {};
  ReadComponents(picture, ix, iy, bits, p00);
  if (fx != 0.0) ReadComponents(picture, ix + 1, iy, bits, p10);
  if (fy != 0.0) ReadComponents(picture, ix, iy + 1, bits, p01);
  if (fx != 0.0 && fy != 0.0) ReadComponents(picture, ix + 1, iy + 1, bits, p11);
  for (int32_t c = 0; c < 4; ++c) {
    out[c] =
        (1 - fx) * (1 - fy) * p00[c] + fx * (1 - fy) * p10[c] + (1 - fx) * fy * p01[c] + fx * fy * p11[c];
  }
}

// The picture's samples (normalised) to RGBA through its colour spec and
// adjustment.
struct CToRGBA {
  CMatrix4x4 matrix;
  double scale;
  bool homogeneous;  // no alpha component: the fourth input is 1

  // Composes the matrix once per picture, so that Apply only scales and multiplies. The scale
  // divides by the largest code, 255 at 8 bits, to bring samples into 0 to 1.
  CToRGBA(const CImageBufferSpec& picture, const CColorAdjustment& adjustment, int32_t bits) {
    ComposeColorConversionMatrix(picture.mColorSpec, &matrix, picture.GetImageFormat(),
                                 CImageFormat(kFormatRGBA), CColorSpec(),
                                 MakeColorAdjustmentMatrix(adjustment));
    scale = 1.0 / double((uint64_t(1) << bits) - 1);
    homogeneous = !picture.HasAlpha();
  }

  void Apply(const double in[4], double out[4]) const {
    double v[4];
    for (int32_t c = 0; c < 4; ++c) v[c] = in[c] * scale;
    // Set after the scaling, so the fourth input is exactly 1 whatever the pixel's fourth field
    // held.
    if (homogeneous) v[3] = 1.0;
    MultiplyVectorMatrix4x4(v, matrix, out);
  }
};

// Running sums per RGBA component, from which Compare derives deviations and covariance at the end
// without storing the samples.
struct CAccumulator {
  double n = 0;
  double absDiff[4] = {}, sqDiff[4] = {}, sumA[4] = {}, sumB[4] = {}, sqA[4] = {}, sqB[4] = {}, ab[4] = {};
  double minA[4], maxA[4], minB[4], maxB[4];

  CAccumulator() {
    std::fill(minA, minA + 4, std::numeric_limits<double>::infinity());
    std::fill(minB, minB + 4, std::numeric_limits<double>::infinity());
    std::fill(maxA, maxA + 4, -std::numeric_limits<double>::infinity());
    std::fill(maxB, maxB + 4, -std::numeric_limits<double>::infinity());
  }

  void Add(const double a[4], const double b[4]) {
    n += 1;
    for (int32_t c = 0; c < 4; ++c) {
      const double d = a[c] - b[c];
      absDiff[c] += std::fabs(d);
      sqDiff[c] += d * d;
      sumA[c] += a[c], sqA[c] += a[c] * a[c];
      sumB[c] += b[c], sqB[c] += b[c] * b[c];
      ab[c] += a[c] * b[c];
      minA[c] = std::min(minA[c], a[c]), maxA[c] = std::max(maxA[c], a[c]);
      minB[c] = std::min(minB[c], b[c]), maxB[c] = std::max(maxB[c], b[c]);
    }
  }

  // Sample deviation from a sum and a sum of squares; n must be at least 2, which Compare checks
  // first. The values 1 and 3 give (10 - 16 / 2) / 1 = 2, so sqrt(2). A variance that rounding
  // pushes below zero counts as 0.
  static double SampleDeviation(double sum, double squares, double n) {
    const double variance = (squares - sum * sum / n) / (n - 1);
    return variance > 0 ? std::sqrt(variance) : 0.0;
  }
};

// A depth outside 1 to 16 falls back to 8, so four components always fit the 64-bit pixel value
// and the shifts stay defined.
int32_t Bits(const CImageBufferSpec& picture) {
  const int32_t bits = GetConverterComponentDepth(picture.GetFormatId());
  return bits > 0 && bits <= 16 ? bits : 8;
}

}  // namespace

// Samples both pictures on a grid laid over the visible area of a, brings each pair to RGBA so
// that formats, depths and colour specs may differ, and reduces the sums to two figures per
// component. errorSpread must hold four floats and is also the return value; correlation may be
// null.
float* MDBasicConverter::Compare(float* errorSpread, const CImageBufferSpec& a,
                                 const MDColorAdjustment& adjustmentA, const CImageBufferSpec& b,
                                 const MDColorAdjustment& adjustmentB, double samplesPerPixel,
                                 float* correlation) {
  const CImageRect ra = a.GetVisibleRect(), rb = b.GetVisibleRect();
  const int32_t bitsA = Bits(a), bitsB = Bits(b);
  const CToRGBA toA(a, adjustmentA, bitsA), toB(b, adjustmentB, bitsB);
  CAccumulator acc;
  // An infinite rate would make the step 0 and a negative one would step backwards, so the loops
  // would not end; an empty a would divide by zero. In these cases no sample is taken and the
  // results are 0.
  if (samplesPerPixel > 0 && std::isfinite(samplesPerPixel) && ra.Width() > 0 && ra.Height() > 0) {
    const double rx = rb.Width() / ra.Width(), ry = rb.Height() / ra.Height();
    const double step = 1.0 / samplesPerPixel;
    // The last pixel is included but nothing beyond it: for a range from 0 to 4 at two samples per
    // pixel, the positions run 0, 0.5 and so on up to 3, seven in all.
    for (double y = ra.top; y <= ra.bottom - 1; y += step) {
      for (double x = ra.left; x <= ra.right - 1; x += step) {
        const double bx = x * rx + (rb.left - ra.left) * rx, by = y * ry + (rb.top - ra.top) * ry;
        double sa[4], sb[4], va[4], vb[4];
        ReadBilinear(a, x, y, bitsA, sa);
        ReadBilinear(b, bx, by, bitsB, sb);
        toA.Apply(sa, va);
        toB.Apply(sb, vb);
        acc.Add(va, vb);
      }
    }
  }
  for (int32_t c = 0; c < 4; ++c) {
    double spread = 0.0, corr = 0.0;
    if (acc.n >= 2) {
      // This is the deviation of the absolute error; sqDiff serves as its sum of squares because
      // |d| squared equals d squared. It shows how uneven the error is, not how large: errors of 0
      // and 0.2 give sqrt(0.02), about 0.141, while a constant error gives about 0.
      const double variance = (acc.sqDiff[c] - acc.absDiff[c] * acc.absDiff[c] / acc.n) / (acc.n - 1);
      spread = variance > 0 ? std::sqrt(variance) : 0.0;
      const double sdA = CAccumulator::SampleDeviation(acc.sumA[c], acc.sqA[c], acc.n);
      const double sdB = CAccumulator::SampleDeviation(acc.sumB[c], acc.sqB[c], acc.n);
      if (std::isnan(sdA) || std::isnan(sdB)) {
        corr = 0.0;
      } else if (!(sdA > 0) || !(sdB > 0)) {
        // A component that is flat in either picture has no deviation to divide by, so it is given
        // 1, as with an alpha of 1 everywhere.
        corr = 1.0;
      } else {
        // Sample covariance over sample deviations: identical pictures
        // correlate exactly 1 (a population covariance would give (n - 1) / n).
        const double covariance = (acc.ab[c] - acc.sumA[c] * acc.sumB[c] / acc.n) / (acc.n - 1);
        corr = covariance / (sdA * sdB);
      }
    }
    errorSpread[c] = float(spread);
    if (correlation != nullptr) correlation[c] = float(corr);
  }
  return errorSpread;
}

namespace {

// Sizes and origin shared by both resizes: the whole allocation of the destination is filled from
// the visible size of the source. The fields are usable only after Read has returned true.
struct CResampleGeometry {
  int64_t wd, hd;
  double ws, hs, left, top;

  bool Read(const CImageBufferSpec& source, const CImageBufferSpec& destination) {
    // The resizes carry components over by position with no colour conversion, so both pictures
    // must have the same format and plane order.
    if (source.GetFormatId() != destination.GetFormatId() ||
        source.GetPlaneOrder() != destination.GetPlaneOrder()) {
      return false;
    }
    wd = destination.GetAllocationWidth();
    hd = destination.GetAllocationHeight();
    ws = source.GetVisibleWidth();
    hs = source.GetVisibleHeight();
    const CImageRect visible = source.GetVisibleRect();
    left = visible.left;
    top = visible.top;
    // Non-zero sizes keep the later divisions defined and give ClampIndex a valid range.
    return wd > 0 && hd > 0 && ws >= 1 && hs >= 1;
  }
};

// Repeats the edge pixel for positions outside the range: with size 10, -3 becomes 0 and 12
// becomes 9. The size must be at least 1.
int32_t ClampIndex(int64_t i, double size) {
  const int64_t last = int64_t(size) - 1;
  return int32_t(std::clamp<int64_t>(i, 0, last));
}

}  // namespace

// Weighs 2 * tapsX by 2 * tapsY source pixels for each destination pixel, first along each row and
// then across the rows. It returns without writing when the geometry is refused or a tap count is
// not positive.
void MDBasicConverter::ResampleReference(const CImageBufferSpec& source, CImageBufferSpec& destination,
                                         int32_t tapsX, int32_t tapsY, double cutoff, WindowFunction window) {
  CResampleGeometry g;
  if (!g.Read(source, destination) || tapsX <= 0 || tapsY <= 0) return;
  if (window == nullptr) window = HannWindow;
  const int32_t bits = Bits(source);
  // The Sinc offsets below are counted in destination pixels. Enlarging 100 to 200 with cutoff 1
  // gives 0.5 * pi, so adjacent source pixels, 2 apart on that scale, lie pi apart in the
  // argument.
  const double fx = std::min(g.ws / g.wd, g.wd / g.ws) * std::numbers::pi * cutoff;
  const double fy = std::min(g.hs / g.hd, g.hd / g.hs) * std::numbers::pi * cutoff;
  for (int64_t v = 0; v < g.hd; ++v) {
    for (int64_t u = 0; u < g.wd; ++u) {
      const double sx = u * g.ws / g.wd + g.left, sy = v * g.hs / g.hd + g.top;
      double total[4] = {}, rowWeights = 0.0;
      // The taps lean one to the left of centre: with tapsY = 2 and sy = 5.5 the rows are 3, 4, 5
      // and 6.
      for (int32_t j = -tapsY; j < tapsY; ++j) {
        const int64_t r = int64_t(std::floor(sy)) + j;
        // The window follows the whole tap number, from -pi to just below pi, while Sinc gets the
        // exact distance of row r, mapped to destination coordinates, from v.
        const double wj = window(j * std::numbers::pi / tapsY) * Sinc(((r - g.top) * g.hd / g.hs - v) * fy);
        double row[4] = {}, weights = 0.0;
        for (int32_t i = -tapsX; i < tapsX; ++i) {
          const int64_t k = int64_t(std::floor(sx)) + i;
          const double wi =
              window(i * std::numbers::pi / tapsX) * Sinc(((k - g.left) * g.wd / g.ws - u) * fx);
          double px[4];
          ReadComponents(source, ClampIndex(k, g.ws), ClampIndex(r, g.hs), bits, px);
          for (int32_t c = 0; c < 4; ++c) row[c] += wi * px[c];
          weights += wi;
        }
        // Truncated weights do not add up to exactly 1, so each row is divided by its own sum;
        // otherwise a flat area would change brightness. A zero sum contributes 0.
        for (int32_t c = 0; c < 4; ++c) total[c] += wj * (weights != 0.0 ? row[c] / weights : 0.0);
        rowWeights += wj;
      }
      for (double& t : total) t = rowWeights != 0.0 ? t / rowWeights : 0.0;
      // Negative Sinc lobes can push a total outside the component's range near sharp edges;
      // WriteComponents clamps it.
      WriteComponents(destination, int32_t(u), int32_t(v), bits, total);
    }
  }
}

// Maps pixels as ResampleReference does, but blends just the 2 x 2 source pixels around the
// position.
void MDBasicConverter::ResampleBilinearReference(const CImageBufferSpec& source,
                                                 CImageBufferSpec& destination) {
  CResampleGeometry g;
  if (!g.Read(source, destination)) return;
  const int32_t bits = Bits(source);
  for (int64_t v = 0; v < g.hd; ++v) {
    for (int64_t u = 0; u < g.wd; ++u) {
      const double sx = u * g.ws / g.wd + g.left, sy = v * g.hs / g.hd + g.top;
      double total[4] = {};
      for (int32_t dy = 0; dy < 2; ++dy) {
        const int64_t row = int64_t(std::floor(sy)) + dy;
        const double wy = 1.0 - std::fabs(double(row) - sy);
        for (int32_t dx = 0; dx < 2; ++dx) {
          const int64_t column = int64_t(std::floor(sx)) + dx;
          // The two weights of an axis add up to 1, so no division is needed: sx = 1.25 gives
          // column 1 the weight 0.75 and column 2 the weight 0.25.
          const double w = wy * (1.0 - std::fabs(double(column) - sx));
          double px[4];
          ReadComponents(source, ClampIndex(column, g.ws), ClampIndex(row, g.hs), bits, px);
          for (int32_t c = 0; c < 4; ++c) total[c] += w * px[c];
        }
      }
      WriteComponents(destination, int32_t(u), int32_t(v), bits, total);
    }
  }
}
