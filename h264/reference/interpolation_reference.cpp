/*
 * Computes fractional-sample predictions and the 8x8 inverse transform in plain integer
 * arithmetic, and encodes a block position as a source offset plus a packed fetch word. The luma
 * and chroma loops fetch their inputs through one clamping sample reader, so a block may lie
 * partly or wholly outside the plane. Luma goes through six-tap sums and a choice among sixteen
 * fractional positions, chroma through a four-sample weighting. The fetch description reads no
 * samples: it works out from the same filter reach which columns and rows need clamping.
 */
#include "h264/reference/interpolation_reference.h"

#include <algorithm>

namespace {

// Coordinates outside the plane repeat the nearest border sample. Width and height must be at
// least 1, or the clamp bounds would cross. The row product is formed in 64 bits so that it cannot
// overflow before the column is added.
int32_t InterpClampedSample(const H2InterpolationPlane& plane, int32_t x, int32_t y) {
  x = std::clamp(x, 0, plane.width - 1);
  y = std::clamp(y, 0, plane.height - 1);
  return plane.origin[static_cast<int64_t>(y) * plane.stride + x];
}

int32_t InterpClip1(int32_t value) { return std::clamp(value, 0, 255); }

// The weights sum to 32, so a flat area of value 100 gives 3200. With 8-bit inputs the sum runs
// from -2550 to 10710, which is why callers have to clip after scaling.
int32_t InterpSixTap(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j) {
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// The unrounded horizontal 6-tap sum at (x + 1/2, y) and vertical one at
// (x, y + 1/2).
int32_t InterpHorizontalSum(const H2InterpolationPlane& p, int32_t x, int32_t y) {
  return InterpSixTap(InterpClampedSample(p, x - 2, y), InterpClampedSample(p, x - 1, y), InterpClampedSample(p, x, y),
                InterpClampedSample(p, x + 1, y), InterpClampedSample(p, x + 2, y),
                InterpClampedSample(p, x + 3, y));
}

int32_t InterpVerticalSum(const H2InterpolationPlane& p, int32_t x, int32_t y) {
  return InterpSixTap(InterpClampedSample(p, x, y - 2), InterpClampedSample(p, x, y - 1), InterpClampedSample(p, x, y),
                InterpClampedSample(p, x, y + 1), InterpClampedSample(p, x, y + 2),
                InterpClampedSample(p, x, y + 3));
}

int32_t InterpHalf(int32_t sum) { return InterpClip1((sum + 16) >> 5); }

int32_t InterpLumaSample(const H2InterpolationPlane& p, int32_t x, int32_t y, int32_t xFrac,
                   int32_t yFrac) {
  // Full samples G (at x, y), H (right of G), M (below G); half samples b
  // (horizontal), h (vertical), s (b one row down), m (h one column right)
  // and j (centre, from the vertical intermediates cc, dd, h1, m1, ee, ff).
  const auto G = [&] { return InterpClampedSample(p, x, y); };
  const auto H = [&] { return InterpClampedSample(p, x + 1, y); };
  const auto M = [&] { return InterpClampedSample(p, x, y + 1); };
  const auto b = [&] { return InterpHalf(InterpHorizontalSum(p, x, y)); };
  const auto h = [&] { return InterpHalf(InterpVerticalSum(p, x, y)); };
  const auto s = [&] { return InterpHalf(InterpHorizontalSum(p, x, y + 1)); };
  const auto m = [&] { return InterpHalf(InterpVerticalSum(p, x + 1, y)); };
  const auto j = [&] {
    // The six vertical sums go in unrounded and unclipped; rounding them first would change the
    // result. Both passes together weigh 32 * 32 = 1024, hence the single rounding by 512 and
    // shift by 10.
    const int32_t j1 = InterpSixTap(InterpVerticalSum(p, x - 2, y), InterpVerticalSum(p, x - 1, y),
                              InterpVerticalSum(p, x, y), InterpVerticalSum(p, x + 1, y),
                              InterpVerticalSum(p, x + 2, y), InterpVerticalSum(p, x + 3, y));
    return InterpClip1((j1 + 512) >> 10);
  };
  // The horizontal fraction selects a group of four cases and the vertical one the case within it:
  // xFrac 1, yFrac 2 gives 6, the average of h and j. Both must be 0-3, as anything beyond 14
  // lands in the default.
  switch (4 * xFrac + yFrac) {
    case 0: return G();
    case 1: return (G() + h() + 1) >> 1;  // d
    case 2: return h();
    case 3: return (M() + h() + 1) >> 1;  // n
    case 4: return (G() + b() + 1) >> 1;  // a
    case 5: return (b() + h() + 1) >> 1;  // e
    case 6: return (h() + j() + 1) >> 1;  // i
    case 7: return (h() + s() + 1) >> 1;  // p
    case 8: return b();
    case 9: return (b() + j() + 1) >> 1;  // f
    case 10: return j();
    case 11: return (j() + s() + 1) >> 1;  // q
    case 12: return (H() + b() + 1) >> 1;  // c
    case 13: return (b() + m() + 1) >> 1;  // g
    case 14: return (j() + m() + 1) >> 1;  // k
    default: return (m() + s() + 1) >> 1;  // r
  }
}

// One row or column of the 8x8 inverse transform: d in, the results out.
void InterpInverse8(const int32_t* d, int32_t* out) {
  // Even inputs feed e0, e2, e4 and e6, odd inputs the other four. The order of shift and add
  // matters, since each right shift drops low bits.
  const int32_t e0 = d[0] + d[4];
  const int32_t e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int32_t e2 = d[0] - d[4];
  const int32_t e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int32_t e4 = (d[2] >> 1) - d[6];
  const int32_t e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int32_t e6 = d[2] + (d[6] >> 1);
  const int32_t e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
  const int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
  // Outputs k and 7 - k are the sum and difference of the same pair. With only d[0] = 64 set, all
  // eight outputs are 64.
  out[0] = f0 + f7, out[1] = f2 + f5, out[2] = f4 + f3, out[3] = f6 + f1;
  out[4] = f6 - f1, out[5] = f4 - f3, out[6] = f2 - f5, out[7] = f0 - f7;
}

}  // namespace

void H2InverseTransform8x8Reference(int16_t* block) {
  // The row results stay in 32 bits until the column pass has used them; only the final store
  // narrows to 16.
  int32_t rows[8][8];
  for (int32_t i = 0; i < 8; ++i) {
    int32_t d[8];
    for (int32_t j = 0; j < 8; ++j) d[j] = block[8 * i + j];
    InterpInverse8(d, rows[i]);
  }
  for (int32_t j = 0; j < 8; ++j) {
    int32_t d[8], out[8];
    for (int32_t i = 0; i < 8; ++i) d[i] = rows[i][j];
    InterpInverse8(d, out);
    for (int32_t i = 0; i < 8; ++i) block[8 * i + j] = static_cast<int16_t>(out[i]);
  }
}

void H2LumaInterpolationReference(const H2InterpolationPlane& plane, int32_t x0, int32_t y0,
                                  int32_t xFrac, int32_t yFrac, int32_t rows, uint8_t* out) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      out[8 * r + c] = static_cast<uint8_t>(InterpLumaSample(plane, x0 + c, y0 + r, xFrac, yFrac));
    }
  }
}

void H2ChromaInterpolationReference(const H2InterpolationPlane& plane, int32_t x0, int32_t y0,
                                    int32_t xFrac, int32_t yFrac, int32_t rows, uint8_t* out) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      const int32_t x = x0 + c, y = y0 + r;
      const int32_t A = InterpClampedSample(plane, x, y), B = InterpClampedSample(plane, x + 1, y);
      const int32_t C = InterpClampedSample(plane, x, y + 1), D = InterpClampedSample(plane, x + 1, y + 1);
      // The four weights sum to 64, so the result stays within 0-255 without clipping. With xFrac
      // 2, yFrac 0, A = 100 and B = 20: (4800 + 320 + 32) >> 6 = 80.
      out[8 * r + c] = static_cast<uint8_t>(
          ((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B + (8 - xFrac) * yFrac * C +
           xFrac * yFrac * D + 32) >>
          6);
    }
  }
}

// On false, fetch is left unwritten.
bool H2DescribeInterpolationBlock(bool chroma, int32_t width, int32_t height, int32_t stride,
                                  int32_t x0, int32_t y0, int32_t xFrac, int32_t yFrac,
                                  int32_t rows, H2InterpolationFetch* fetch) {
  int32_t heightCode = 0;
  while (heightCode < 4 && ((chroma ? 2 : 4) << heightCode) != rows) ++heightCode;
  if (heightCode == 4 || width < 1 || height < 1) return false;
  const int32_t block = chroma ? 8 : 16;

  // Columns: the load starts at xs; the filter uses its bytes 0 .. lastUsed.
  const int32_t loadBytes = xFrac != 0 ? 16 : 8;
  int32_t xs = (!chroma && xFrac != 0) ? x0 - 2 : x0;
  // Eight outputs need 8 columns unfiltered, 9 for chroma's right neighbour, and 13 for the
  // six-tap filter, which reaches 2 left and 3 right.
  const int32_t lastUsed = xFrac == 0 ? 7 : (chroma ? 8 : 12);
  const bool left = xs < 0;
  const bool right = xs + lastUsed > width - 1;
  if (left && right) return false;
  int32_t edgeIndex = 0;
  if (left) {
    // Further left every column used is column 0 all the same.
    xs = std::max(xs, -(loadBytes - 1));
    // Position within the load of picture column 0: x0 = -20 without a fraction is moved to xs =
    // -7, giving 7.
    edgeIndex = -xs;
  } else if (right) {
    xs = std::min(xs, width - 1);
    // Position within the load of the last picture column: width 64 and xs = 58 give 5.
    edgeIndex = width - 1 - xs;
  }

  // Rows used: first .. last.
  const bool vertical = yFrac != 0;
  const int32_t above = vertical && !chroma ? 2 : 0;
  const int32_t below = vertical ? (chroma ? 1 : 3) : 0;
  const int32_t first = y0 - above, last = y0 + rows - 1 + below;
  const bool top = first < 0, bottom = last > height - 1;
  if (top && bottom) return false;
  int32_t y = y0, row = y0, rowLimit = chroma ? 19 : 39;
  if (top) {
    if (last < 0) y -= last;  // every row used is row 0 either way
    rowLimit = y + 2 * block;
    row = std::max(0, y);
    // The bottom form below always comes out negative, so a negative top limit would be mistaken
    // for it.
    if (rowLimit < 0) return false;
  } else if (bottom) {
    // Brings the first row used back to the last picture row: height 48, y0 = 60 and no vertical
    // fraction give y = 47 and a limit of -16.
    if (first > height - 1) y -= first - (height - 1);
    rowLimit = y - (height - 1) - block;
    row = std::min(y, height - 1);
  }
  if (rowLimit < -32768 || rowLimit > 32767) return false;

  // Can be negative: row 0 with xs = -7 starts 7 bytes before the origin.
  fetch->sourceOffset = static_cast<int64_t>(row) * stride + xs;
  // An interior luma block of 8 rows with xFrac 1 and yFrac 2 packs to 0x00270111. The edge index
  // is at most 15, so it stays clear of the row limit above it.
  fetch->fetchWord = static_cast<int32_t>(
      static_cast<uint32_t>(xFrac) | static_cast<uint32_t>(yFrac) << 3 |
      static_cast<uint32_t>(heightCode) << 8 | uint32_t{left || right} << 10 |
      uint32_t{right} << 11 | static_cast<uint32_t>(edgeIndex) << 12 |
      static_cast<uint32_t>(rowLimit) << 16);
  return true;
}
