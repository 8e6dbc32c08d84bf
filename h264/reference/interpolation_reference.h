#pragma once
// The plain model of H.264 fractional-sample interpolation for 8-bit 4:2:0
// video (the luma and chroma sample interpolation processes of inter
// prediction, reference coordinates clamped to the picture), one sample at a
// time: what the interpolation kernels must equal bit for bit. Also the
// description of a block in an operation's fetch word, so that callers and
// checks can turn a block position into a kernel call.
#include <cstdint>

// A reference plane: sample (x, y) at origin + y * stride + x for
// 0 <= x < width, 0 <= y < height.
struct H2InterpolationPlane {
  const uint8_t* origin;
  int32_t width;
  int32_t height;
  int32_t stride;
};

// The 8-wide, rows-high luma block whose top-left output sample lies at full
// sample (x0, y0) plus (xFrac, yFrac) quarter samples (0-3 each), written
// with a row pitch of 8 bytes.
void H2LumaInterpolationReference(const H2InterpolationPlane& plane, int32_t x0, int32_t y0,
                                  int32_t xFrac, int32_t yFrac, int32_t rows, uint8_t* out);

// The same for one chroma plane with eighth-sample fractions (0-7 each).
void H2ChromaInterpolationReference(const H2InterpolationPlane& plane, int32_t x0, int32_t y0,
                                    int32_t xFrac, int32_t yFrac, int32_t rows, uint8_t* out);

// How a kernel fetches one block.
struct H2InterpolationFetch {
  int64_t sourceOffset;  // from the plane's origin to the first row load
  int32_t fetchWord;     // lumaFetch or chromaFetch
};

// Describes the block above (luma, or chroma for both chroma planes, which
// share their size and stride) in the kernels' terms: the source column
// (x0 - 2 for luma with a horizontal fraction), the edge fields when the
// columns the filter uses reach past the left or the right edge, and the
// rowLimit form that clamps the rows it uses: 39 (luma) or 19 (chroma) for
// blocks that need no clamping, the top form y0 + 32 (y0 + 16) or the bottom
// form y0 - height - 15 (y0 - height - 7). Blocks lying wholly outside the
// picture are first moved to the nearest position with the same samples.
// False when one call cannot describe the block: rows not 4, 8, 16 or 32
// (chroma 2, 4, 8 or 16), columns used past both edges, rows used past both
// edges, or a rowLimit beyond 16 bits.
bool H2DescribeInterpolationBlock(bool chroma, int32_t width, int32_t height, int32_t stride,
                                  int32_t x0, int32_t y0, int32_t xFrac, int32_t yFrac,
                                  int32_t rows, H2InterpolationFetch* fetch);

// The description above of a block whose rows and columns used all lie
// inside the picture, for callers that describe a block per prediction: the
// same fields without the edge tests' work. False for a block that needs
// clamping or for rows the kernels do not take; H2DescribeInterpolationBlock
// then decides. Internal linkage: the kernel builds inline it, and a copy
// either of them kept would otherwise be one copy for both.
static inline bool H2DescribeInteriorBlock(bool chroma, int32_t width, int32_t height, int32_t stride,
                                           int32_t x0, int32_t y0, int32_t xFrac, int32_t yFrac,
                                           int32_t rows, H2InterpolationFetch* fetch) {
  const int32_t shortest = chroma ? 2 : 4;
  int32_t heightCode = 0;
  while (heightCode < 4 && (shortest << heightCode) != rows) ++heightCode;
  if (heightCode == 4) return false;
  const bool horizontal = xFrac != 0, vertical = yFrac != 0;
  const int32_t xs = !chroma && horizontal ? x0 - 2 : x0;
  const int32_t lastUsed = !horizontal ? 7 : (chroma ? 8 : 12);
  const int32_t first = y0 - (vertical && !chroma ? 2 : 0);
  const int32_t last = y0 + rows - 1 + (vertical ? (chroma ? 1 : 3) : 0);
  if (xs < 0 || xs + lastUsed > width - 1 || first < 0 || last > height - 1) return false;
  fetch->sourceOffset = static_cast<int64_t>(y0) * stride + xs;
  fetch->fetchWord = static_cast<int32_t>(
      static_cast<uint32_t>(xFrac) | static_cast<uint32_t>(yFrac) << 3 |
      static_cast<uint32_t>(heightCode) << 8 | static_cast<uint32_t>(chroma ? 19 : 39) << 16);
  return true;
}

// One sample of an inter prediction from the samples p0 and p1 of the two
// lists (-1: the list does not predict it; at least one does). Unweighted:
// the one sample, or the rounded average (p0 + p1 + 1) >> 1. Weighted, in
// the form the weight tables of the slice set-up store (a one-list weight
// doubled, one more bit of denominator): Clip1(((s + 2^logWD) >>
// (logWD + 1)) + offset) with s = p0 w0 + p1 w1 over the lists that predict.
uint8_t H2CombinePredictionReference(int32_t p0, int32_t p1, const int32_t weights[2], int32_t offset,
                                     int32_t logWD, bool weighted);

// The 8x8 inverse transform of 8-bit video in place on 64 coefficients in
// row order: the one-dimensional butterflies over each row, then over each
// column, in 32-bit arithmetic, without the final (x + 32) >> 6 (the unit's
// unreached routine of the same name must equal it wherever no intermediate
// leaves the 16-bit range).
void H2InverseTransform8x8Reference(int16_t* block);
