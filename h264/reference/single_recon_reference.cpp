/*
 * Turns parsed levels into residual samples and builds intra prediction blocks with direct
 * per-sample formulas. H2ResidualStageReference works in place on a residual record: it scales
 * levels with the scaling lists and QPs, applies the inverse transforms and writes the samples
 * back in the record's residual layout. The four intra functions are independent of it and of one
 * another; they read neighbours through RefSamples, using coordinates where -1 means the row above
 * or the column to the left. A prediction mode whose required neighbours are missing yields a
 * block of 128.
 */
#include "h264/reference/single_recon_reference.h"

#include <cstring>

#include "h264/tables/cavlc_tables.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/reference/residual_layout.h"

namespace {

// normAdjust4x4 / normAdjust8x8 (clause 8.5.9): v[m][class].
constexpr int32_t kRefNorm4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                       {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr int32_t kRefNorm8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                       {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                       {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// LevelScale4x4(m, i, j) of list (i row, j column).
int64_t RefLevelScale4x4(const uint8_t* list, int32_t m, int32_t i, int32_t j) {
  // The list is stored in zigzag order, so the weight for a raster position is found by searching
  // the scan for it. The frame zigzag is used here even for field macroblocks.
  int32_t weight = 0;
  for (int32_t k = 0; k < 16; ++k) {
    if (kH2ZigzagScan4x4[k] == 4 * i + j) weight = list[k];
  }
  // Class 0 is both indices even, 1 both odd, 2 mixed: (0, 2) is class 0 and (0, 1) class 2.
  const int32_t cls = (i % 2 == 0 && j % 2 == 0) ? 0 : ((i % 2 == 1 && j % 2 == 1) ? 1 : 2);
  return int64_t(weight) * kRefNorm4x4[m][cls];
}

int64_t RefLevelScale8x8(const uint8_t* list, int32_t m, int32_t i, int32_t j) {
  int32_t weight = 0;
  for (int32_t k = 0; k < 64; ++k) {
    if (kH2ZigzagScan8x8[k] == 8 * i + j) weight = list[k];
  }
  // Class 5 is what the tests below leave over, such as (2, 1): one index odd, the other 2 modulo
  // 4.
  int32_t cls = 5;
  if (i % 4 == 0 && j % 4 == 0) {
    cls = 0;
  } else if (i % 2 == 1 && j % 2 == 1) {
    cls = 1;
  } else if (i % 4 == 2 && j % 4 == 2) {
    cls = 2;
  } else if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) {
    cls = 3;
  } else if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) {
    cls = 4;
  }
  return int64_t(weight) * kRefNorm8x8[m][cls];
}

int16_t RefSaturate(int64_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Clause 8.5.12: c (raster, 16) -> residual (raster) in place; dc replaces
// the scaled d00 when not null.
void RefBlock4x4(int16_t* c, const uint8_t* list, int32_t qp, const int16_t* dc) {
  // Scales the levels, then runs the row pass and the column pass. For a level of 1 at (0, 0) with
  // weight 16 and qp 12, the scale is 160 and the shift 2, giving (160 + 2) >> 2 = 40.
  int32_t d[4][4];
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      const int64_t cs = c[4 * i + j] * RefLevelScale4x4(list, qp % 6, i, j);
      d[i][j] = RefSaturate(qp >= 24 ? cs * (int64_t(1) << (qp / 6 - 4))
                                     : (cs + (int64_t(1) << (3 - qp / 6))) >> (4 - qp / 6));
    }
  }
  // The caller's DC is already scaled, so it has to be put in after the scaling loop or it would
  // be scaled twice.
  if (dc) d[0][0] = *dc;
  int32_t f[4][4], h[4][4];
  for (int32_t i = 0; i < 4; ++i) {
    // Rows come first, then columns. The halvings drop a bit, so swapping the passes could change
    // the result.
    const int32_t e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
    const int32_t e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
    f[i][0] = e0 + e3, f[i][1] = e1 + e2, f[i][2] = e1 - e2, f[i][3] = e0 - e3;
  }
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
    const int32_t g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
    h[0][j] = g0 + g3, h[1][j] = g1 + g2, h[2][j] = g1 - g2, h[3][j] = g0 - g3;
  }
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) c[4 * i + j] = int16_t((h[i][j] + 32) >> 6);
  }
}

// Shortcut for a block with nothing but a DC: both passes copy it unchanged to the 16 positions,
// so only the final rounding remains. The old contents of c are ignored.
void RefDcOnly(int16_t* c, int16_t dc) {
  for (int32_t i = 0; i < 16; ++i) c[i] = int16_t((dc + 32) >> 6);
}

// Maps a 4x4 block's column and row to its index in 8x8-grouped order: column 3, row 1 gives 1 + 2
// + 4 = 7.
int32_t RefBlockIndex(int32_t column, int32_t row) {
  return (column & 1) | ((row & 1) << 1) | ((column >> 1) << 2) | ((row >> 1) << 3);
}

}  // namespace

// In pattern, bits 0-3 mark coded 8x8 luma blocks, bits 4-5 hold the chroma mode, 0x40 means a
// separate luma DC block and 0x80 the 8x8 transform. qp holds luma, then the two chroma
// components. Levels and residual share the same arrays in different layouts, so the input is
// copied first; reading from r directly would pick up samples already written.
void H2ResidualStageReference(D2IduroriResiduals* r, const H2ReconScalingLists& lists,
                              const int32_t qp[3], uint32_t pattern, bool intra) {
  // The levels block by block in raster order, from the record's layout.
  const D2IduroriResiduals in = *r;
  // The 4x4 lists come in two groups of three, intra then inter, each ordered luma, first chroma,
  // second chroma.
  const int32_t group = intra ? 0 : 3;
  int16_t lumaDc[16] = {};
  const bool intra16x16 = pattern & 0x40;
  if (intra16x16) {
    // Clause 8.5.10: f = H c H, then scaled with LevelScale4x4(qP % 6, 0, 0).
    static constexpr int32_t kH[4][4] = {
        {1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    const int64_t scale = RefLevelScale4x4(lists.lists4x4[group], qp[0] % 6, 0, 0);
    for (int32_t i = 0; i < 4; ++i) {
      for (int32_t j = 0; j < 4; ++j) {
        int64_t f = 0;
        for (int32_t a = 0; a < 4; ++a) {
          for (int32_t b = 0; b < 4; ++b) f += kH[i][a] * in.lumaDc[H2LumaDcLevelEntry(b, a)] * kH[b][j];
        }
        // From QP 36 on the scale is a pure left shift; below that it is a rounded right shift.
        // With f = 4, scale 160 and qp 24 the result is (640 + 2) >> 2 = 160.
        const int64_t dc = qp[0] >= 36
                               ? (f * scale) << (qp[0] / 6 - 6)
                               : (f * scale + (int64_t(1) << (5 - qp[0] / 6))) >> (6 - qp[0] / 6);
        // The transform yields DCs by row and column of blocks, while the loop further down looks
        // them up by block index.
        lumaDc[RefBlockIndex(j, i)] = RefSaturate(dc);
      }
    }
  }
  if (pattern & 0x80) {
    const uint8_t* list = lists.lists8x8[intra ? 0 : 1];
    for (int32_t b = 0; b < 4; ++b) {
      // Blocks without coded levels are left untouched in the record, not cleared.
      if (!(pattern & (1u << b))) continue;
      int16_t c[64];
      for (int32_t i = 0; i < 8; ++i) {
        for (int32_t j = 0; j < 8; ++j) {
          const int64_t cs = in.coeffs[H2Luma8x8LevelEntry(b, j, i)] * RefLevelScale8x8(list, qp[0] % 6, i, j);
          // Same scheme as for 4x4 but with a base shift of 6: level 1 at (0, 0), weight 16 and qp
          // 30 give (320 + 1) >> 1 = 160.
          c[8 * i + j] =
              RefSaturate(qp[0] >= 36 ? cs * (int64_t(1) << (qp[0] / 6 - 6))
                                      : (cs + (int64_t(1) << (5 - qp[0] / 6))) >> (6 - qp[0] / 6));
        }
      }
      H2InverseTransform8x8Reference(c);
      for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
          // The rounding by 64 happens here, after the transform call.
          r->coeffs[H2LumaResidualEntry(8 * (b & 1) + x, 8 * (b >> 1) + y)] = int16_t((c[8 * y + x] + 32) >> 6);
        }
      }
    }
  } else {
    for (int32_t n = 0; n < 16; ++n) {
      const bool coded = pattern & (1u << (n >> 2));
      // With a separate DC block, even an uncoded 4x4 block has a residual, so it may not be
      // skipped.
      if (!coded && !intra16x16) continue;  // the levels stay
      int16_t c[16];
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) c[4 * y + x] = in.coeffs[H2LumaLevelEntry(n, x, y)];
      }
      if (coded) {
        RefBlock4x4(c, lists.lists4x4[group], qp[0], intra16x16 ? &lumaDc[n] : nullptr);
      } else {
        RefDcOnly(c, lumaDc[n]);
      }
      // Block 6 starts at x0 = 8, y0 = 4.
      const int32_t x0 = 4 * ((n & 1) | ((n >> 1) & 2)), y0 = 4 * (((n >> 1) & 1) | ((n >> 2) & 2));
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) r->coeffs[H2LumaResidualEntry(x0 + x, y0 + y)] = c[4 * y + x];
      }
    }
  }
  // The record's DC levels are replaced by the scaled values, now in block index order.
  if (intra16x16) std::memcpy(r->lumaDc, lumaDc, sizeof(lumaDc));
  const uint32_t chroma = (pattern >> 4) & 3;
  // Without coded chroma, the chroma arrays keep their input contents.
  if (!chroma) return;
  for (int32_t component = 0; component < 2; ++component) {
    // Clause 8.5.11: f = [1 1; 1 -1] c [1 1; 1 -1], dcC = ((f * LS) << q) >> 5.
    const uint8_t* list = lists.lists4x4[group + 1 + component];
    const int32_t qpc = qp[1 + component];
    int32_t c[4];
    for (int32_t k = 0; k < 4; ++k) c[k] = in.chromaDc[H2ChromaDcLevelEntry(component, k)];
    // The 2x2 transform written out, in the order top left, top right, bottom left, bottom right.
    const int64_t f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3],
                          c[0] + c[1] - c[2] - c[3], c[0] - c[1] - c[2] + c[3]};
    const int64_t scale = RefLevelScale4x4(list, qpc % 6, 0, 0);
    int16_t* dc = r->chromaDc + 4 * component;
    // No rounding term here: f = 2, scale 160 and qpc 12 give (320 << 2) >> 5 = 40. The results go
    // straight into r, which is possible because the levels were taken from the copy.
    for (int32_t k = 0; k < 4; ++k) dc[k] = RefSaturate(((f[k] * scale) << (qpc / 6)) >> 5);
    for (int32_t k = 0; k < 4; ++k) {
      int16_t block[16];
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) block[4 * y + x] = in.chromaAc[component][H2ChromaAcLevelEntry(k, x, y)];
      }
      // Mode 2 carries AC levels. Other nonzero modes use the DC alone, so the levels loaded into
      // block are overwritten.
      if (chroma == 2) {
        RefBlock4x4(block, list, qpc, &dc[k]);
      } else {
        RefDcOnly(block, dc[k]);
      }
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
          r->chromaAc[component][H2ChromaResidualEntry(4 * (k & 1) + x, 4 * (k >> 1) + y)] = block[4 * y + x];
        }
      }
    }
  }
}

namespace {

uint8_t RefClip(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// p[x, y] of the neighbours, x or y being -1.
struct RefSamples {
  // Held by reference: the neighbours must outlive this view, and later changes to them show
  // through it.
  const H2IntraNeighbours& n;
  int32_t operator()(int32_t x, int32_t y) const {
    if (x == -1 && y == -1) return n.corner;
    // When y is not -1, x is ignored and the left column is read, so callers must pass -1 in at
    // least one coordinate.
    return y == -1 ? n.above[x] : n.left[y];
  }
};

// Returns its condition, so that a caller can fill the block and leave in one step.
bool RefFill128(bool missing, int32_t count, uint8_t* out) {
  if (missing) std::memset(out, 128, size_t(count));
  return missing;
}

}  // namespace

void H2Intra4x4Reference(int32_t mode, const H2IntraNeighbours& nb, uint8_t out[16]) {
  // A copy is needed because the samples above right may be filled in below.
  H2IntraNeighbours n = nb;
  // Clause 8.3.1.2: p[4..7, -1] missing but p[3, -1] there: substitute.
  if (!n.aboveRightAvailable) {
    for (int32_t x = 4; x < 8; ++x) n.above[x] = n.above[3];
  }
  const RefSamples p{n};
  // Modes 0, 3 and 7 read only the row above, 1 and 8 only the left column, and 4 to 6 both plus
  // the corner. Mode 2 is absent because it adapts to whichever sides exist.
  const bool needAbove = mode == 0 || mode == 3 || mode == 7 || (mode >= 4 && mode <= 6);
  const bool needLeft = mode == 1 || mode == 8 || (mode >= 4 && mode <= 6);
  const bool needCorner = mode >= 4 && mode <= 6;
  if (RefFill128((needAbove && !n.aboveAvailable) || (needLeft && !n.leftAvailable) ||
                     (needCorner && !n.cornerAvailable),
                 16, out)) {
    return;
  }
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      int32_t v = 0;
      switch (mode) {
        case 0:
          v = p(x, -1);
          break;
        case 1:
          v = p(-1, y);
          break;
        case 2: {
          int32_t sa = 0, sl = 0;
          // Both sums are formed whatever the availability; the branches below use only those of
          // available sides.
          for (int32_t k = 0; k < 4; ++k) sa += p(k, -1), sl += p(-1, k);
          if (n.aboveAvailable && n.leftAvailable)
            v = (sa + sl + 4) >> 3;
          else if (n.leftAvailable)
            v = (sl + 2) >> 2;
          else if (n.aboveAvailable)
            v = (sa + 2) >> 2;
          else
            v = 128;
          break;
        }
        case 3:
          // The last sample would need p(8, -1), which lies outside the eight samples above, so
          // p(7, -1) takes its weight too.
          v = (x == 3 && y == 3)
                  ? (p(6, -1) + 3 * p(7, -1) + 2) >> 2
                  : (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
          break;
        case 4:
          // Samples with equal x - y share a value. At x - y = 1 the first tap is p(-1, -1), the
          // corner.
          if (x > y)
            v = (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
          else if (x < y)
            v = (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
          else
            v = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
          break;
        case 5: {
          // z tells where the steep diagonal meets the border: even values fall between two
          // samples, odd ones use three taps. At x = 0, y = 1, z is -1 and the taps straddle the
          // corner. Below -1 only x = 0 occurs in a 4x4 block, so the last formula needs no x.
          const int32_t z = 2 * x - y;
          if (z >= 0 && z % 2 == 0)
            v = (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
          else if (z >= 0)
            v = (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >>
                2;
          else if (z == -1)
            v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
          else
            v = (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
          break;
        }
        case 6: {
          // Mode 5 with x and y, and so left and above, exchanged.
          const int32_t z = 2 * y - x;
          if (z >= 0 && z % 2 == 0)
            v = (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
          else if (z >= 0)
            v = (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >>
                2;
          else if (z == -1)
            v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
          else
            v = (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
          break;
        }
        case 7:
          if (y % 2 == 0)
            v = (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
          else
            v = (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >>
                2;
          break;
        default: {
          // Runs down the left column, which ends at p(-1, 3). At z = 5 that sample takes three of
          // the four weights, and beyond it is simply repeated. For x = 2, y = 0 the result is the
          // mean of p(-1, 1) and p(-1, 2).
          const int32_t z = x + 2 * y;
          if (z > 5)
            v = p(-1, 3);
          else if (z == 5)
            v = (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
          else if (z % 2 == 0)
            v = (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
          else
            v = (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >>
                2;
          break;
        }
      }
      // No clipping is needed: the formulas are averages whose weights add up to the divisor.
      out[4 * y + x] = uint8_t(v);
    }
  }
}

// Predicts from smoothed neighbours: availability is settled first, then the border is extended to
// the right, filtered into q, and the mode formulas read only the filtered copy.
void H2Intra8x8Reference(int32_t mode, const H2IntraNeighbours& nb, uint8_t out[64]) {
  const bool needAbove = mode == 0 || mode == 3 || mode == 7 || (mode >= 4 && mode <= 6);
  const bool needLeft = mode == 1 || mode == 8 || (mode >= 4 && mode <= 6);
  const bool needCorner = mode >= 4 && mode <= 6;
  if (RefFill128((needAbove && !nb.aboveAvailable) || (needLeft && !nb.leftAvailable) ||
                     (needCorner && !nb.cornerAvailable),
                 64, out)) {
    return;
  }
  // Clause 8.3.2.2.1: the filtered samples q[x, -1] (x = -1..15), q[-1, y].
  H2IntraNeighbours n = nb;
  if (n.aboveAvailable && !n.aboveRightAvailable) {
    for (int32_t x = 8; x < 16; ++x) n.above[x] = n.above[7];
  }
  // Filtering reads n and writes q. Working in place would feed smoothed samples into the next
  // filter step.
  H2IntraNeighbours q = n;
  const RefSamples p{n};
  if (n.aboveAvailable) {
    // Without a corner the first sample takes its weight as well, making 3 to 1. The far ends of
    // the row and column are handled the same way.
    q.above[0] = n.cornerAvailable ? (p(-1, -1) + 2 * p(0, -1) + p(1, -1) + 2) >> 2
                                   : (3 * p(0, -1) + p(1, -1) + 2) >> 2;
    for (int32_t x = 1; x < 15; ++x)
      q.above[x] = (p(x - 1, -1) + 2 * p(x, -1) + p(x + 1, -1) + 2) >> 2;
    q.above[15] = (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
  }
  if (n.cornerAvailable) {
    // The corner is smoothed only with the sides that exist. If neither does, q keeps the plain
    // copy.
    if (!n.aboveAvailable && n.leftAvailable) {
      q.corner = (3 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    } else if (n.aboveAvailable && !n.leftAvailable) {
      q.corner = (3 * p(-1, -1) + p(0, -1) + 2) >> 2;
    } else if (n.aboveAvailable && n.leftAvailable) {
      q.corner = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    }
  }
  if (n.leftAvailable) {
    q.left[0] = n.cornerAvailable ? (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2
                                  : (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
    for (int32_t y = 1; y < 7; ++y)
      q.left[y] = (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
    q.left[7] = (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
  }
  const RefSamples f{q};
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      int32_t v = 0;
      switch (mode) {
        case 0:
          v = f(x, -1);
          break;
        case 1:
          v = f(-1, y);
          break;
        case 2: {
          int32_t sa = 0, sl = 0;
          // Unlike the 4x4 case, the mean is taken over filtered samples.
          for (int32_t k = 0; k < 8; ++k) sa += f(k, -1), sl += f(-1, k);
          if (n.aboveAvailable && n.leftAvailable)
            v = (sa + sl + 8) >> 4;
          else if (n.leftAvailable)
            v = (sl + 4) >> 3;
          else if (n.aboveAvailable)
            v = (sa + 4) >> 3;
          else
            v = 128;
          break;
        }
        case 3:
          v = (x == 7 && y == 7)
                  ? (f(14, -1) + 3 * f(15, -1) + 2) >> 2
                  : (f(x + y, -1) + 2 * f(x + y + 1, -1) + f(x + y + 2, -1) + 2) >> 2;
          break;
        case 4:
          if (x > y)
            v = (f(x - y - 2, -1) + 2 * f(x - y - 1, -1) + f(x - y, -1) + 2) >> 2;
          else if (x < y)
            v = (f(-1, y - x - 2) + 2 * f(-1, y - x - 1) + f(-1, y - x) + 2) >> 2;
          else
            v = (f(0, -1) + 2 * f(-1, -1) + f(-1, 0) + 2) >> 2;
          break;
        case 5: {
          // As in the 4x4 mode, but z below -1 now also occurs for x above 0, so the last formula
          // subtracts 2 * x. For x = 1, y = 6 it reads rows 3, 2 and 1 of the left column.
          const int32_t z = 2 * x - y;
          if (z >= 0 && z % 2 == 0)
            v = (f(x - (y >> 1) - 1, -1) + f(x - (y >> 1), -1) + 1) >> 1;
          else if (z >= 0)
            v = (f(x - (y >> 1) - 2, -1) + 2 * f(x - (y >> 1) - 1, -1) + f(x - (y >> 1), -1) + 2) >>
                2;
          else if (z == -1)
            v = (f(-1, 0) + 2 * f(-1, -1) + f(0, -1) + 2) >> 2;
          else
            v = (f(-1, y - 2 * x - 1) + 2 * f(-1, y - 2 * x - 2) + f(-1, y - 2 * x - 3) + 2) >> 2;
          break;
        }
        case 6: {
          // Mode 5 mirrored; here the last formula moves along the row above by x - 2 * y.
          const int32_t z = 2 * y - x;
          if (z >= 0 && z % 2 == 0)
            v = (f(-1, y - (x >> 1) - 1) + f(-1, y - (x >> 1)) + 1) >> 1;
          else if (z >= 0)
            v = (f(-1, y - (x >> 1) - 2) + 2 * f(-1, y - (x >> 1) - 1) + f(-1, y - (x >> 1)) + 2) >>
                2;
          else if (z == -1)
            v = (f(-1, 0) + 2 * f(-1, -1) + f(0, -1) + 2) >> 2;
          else
            v = (f(x - 2 * y - 1, -1) + 2 * f(x - 2 * y - 2, -1) + f(x - 2 * y - 3, -1) + 2) >> 2;
          break;
        }
        case 7:
          if (y % 2 == 0)
            v = (f(x + (y >> 1), -1) + f(x + (y >> 1) + 1, -1) + 1) >> 1;
          else
            v = (f(x + (y >> 1), -1) + 2 * f(x + (y >> 1) + 1, -1) + f(x + (y >> 1) + 2, -1) + 2) >>
                2;
          break;
        default: {
          // The left column ends at p(-1, 7), so the blend with the last sample falls at z = 13
          // and repetition starts after it.
          const int32_t z = x + 2 * y;
          if (z > 13)
            v = f(-1, 7);
          else if (z == 13)
            v = (f(-1, 6) + 3 * f(-1, 7) + 2) >> 2;
          else if (z % 2 == 0)
            v = (f(-1, y + (x >> 1)) + f(-1, y + (x >> 1) + 1) + 1) >> 1;
          else
            v = (f(-1, y + (x >> 1)) + 2 * f(-1, y + (x >> 1) + 1) + f(-1, y + (x >> 1) + 2) + 2) >>
                2;
          break;
        }
      }
      out[8 * y + x] = uint8_t(v);
    }
  }
}

void H2Intra16x16Reference(int32_t mode, const H2IntraNeighbours& nb, uint8_t out[256]) {
  // Any p[-1, y] missing: the left counts as not available.
  H2IntraNeighbours n = nb;
  // One missing half is enough to drop the whole left column, including for the DC mean.
  n.leftAvailable = nb.leftAvailable && !nb.leftUpperMissing && !nb.leftLowerMissing;
  const RefSamples p{n};
  if (RefFill128((mode == 0 && !n.aboveAvailable) || (mode == 1 && !n.leftAvailable) ||
                     (mode == 3 && !(n.aboveAvailable && n.leftAvailable && n.cornerAvailable)),
                 256, out)) {
    return;
  }
  int32_t sa = 0, sl = 0;
  for (int32_t k = 0; k < 16; ++k) sa += p(k, -1), sl += p(-1, k);
  int32_t h = 0, v = 0;
  if (mode == 3) {
    for (int32_t k = 0; k < 8; ++k) {
      // Differences mirrored around position 7, weighted 1 to 8. At k = 7 the inner coordinate is
      // -1, so both gradients read the corner, which is why mode 3 requires it.
      h += (k + 1) * (p(8 + k, -1) - p(6 - k, -1));
      v += (k + 1) * (p(-1, 8 + k) - p(-1, 6 - k));
    }
  }
  // Only mode 3 uses these. With equal neighbours of 100 the slopes b and c are 0, a is 3200, and
  // the samples become (3200 + 16) >> 5 = 100.
  const int32_t a = 16 * (p(-1, 15) + p(15, -1)), b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      // Stays at 128 for the DC case when neither side is available.
      int32_t s = 128;
      if (mode == 0)
        s = p(x, -1);
      else if (mode == 1)
        s = p(-1, y);
      else if (mode == 3)
        s = RefClip((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
      else if (n.aboveAvailable && n.leftAvailable)
        s = (sa + sl + 16) >> 5;
      else if (n.leftAvailable)
        s = (sl + 8) >> 4;
      else if (n.aboveAvailable)
        s = (sa + 8) >> 4;
      out[16 * y + x] = uint8_t(s);
    }
  }
}

// Mode numbers differ from the luma functions: 0 is DC, 1 horizontal, 2 vertical and 3 plane.
void H2IntraChromaReference(int32_t mode, const H2IntraNeighbours& nb, uint8_t out[64]) {
  // Availability of p[-1, y] per 4x4 row of blocks (yO 0 and 4); modes
  // other than DC need the whole column.
  const bool leftRows[2] = {nb.leftAvailable && !nb.leftUpperMissing, nb.leftAvailable && !nb.leftLowerMissing};
  H2IntraNeighbours n = nb;
  n.leftAvailable = leftRows[0] && leftRows[1];
  const RefSamples p{n};
  if (RefFill128((mode == 2 && !n.aboveAvailable) || (mode == 1 && !n.leftAvailable) ||
                     (mode == 3 && !(n.aboveAvailable && n.leftAvailable && n.cornerAvailable)),
                 64, out)) {
    return;
  }
  int32_t h = 0, v = 0;
  if (mode == 3) {
    for (int32_t k = 0; k < 4; ++k) {
      // The 8-sample form of the gradient sum, with weights 1 to 4. At k = 3 the inner tap is the
      // corner.
      h += (k + 1) * (p(4 + k, -1) - p(2 - k, -1));
      v += (k + 1) * (p(-1, 4 + k) - p(-1, 2 - k));
    }
  }
  const int32_t a = 16 * (p(-1, 7) + p(7, -1)), b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      int32_t s = 0;
      if (mode == 1) {
        s = p(-1, y);
      } else if (mode == 2) {
        s = p(x, -1);
      } else if (mode == 3) {
        // A sloped plane can leave the 8-bit range, so this is the one chroma mode that needs
        // clipping.
        s = RefClip((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
      } else {
        // Clause 8.3.4.1-8.3.4.3 per 4x4 chroma block (xO, yO).
        const int32_t xO = x & 4, yO = y & 4;
        // DC looks at the left column per half, so the upper blocks can use it even if the lower
        // half is missing.
        const bool left = leftRows[yO >> 2];
        int32_t st = 0, sl = 0;
        for (int32_t k = 0; k < 4; ++k) {
          if (n.aboveAvailable) st += p(xO + k, -1);
          if (left) sl += nb.left[yO + k];
        }
        const bool corner = xO == yO;  // blocks 0 and 3
        // Diagonal blocks average both sides if they can. The top right block prefers the row
        // above and the bottom left one the left column, the side each touches; the other side is
        // only a fallback. With a single side left, its four samples alone give (sum + 2) >> 2.
        if (corner && n.aboveAvailable && left)
          s = (st + sl + 4) >> 3;
        else if (xO == 4 && yO == 0 && n.aboveAvailable)
          s = (st + 2) >> 2;
        else if (xO == 0 && yO == 4 && left)
          s = (sl + 2) >> 2;
        else if (xO == 4 && yO == 0 && left)
          s = (sl + 2) >> 2;
        else if (xO == 0 && yO == 4 && n.aboveAvailable)
          s = (st + 2) >> 2;
        else if (left)
          s = (sl + 2) >> 2;
        else if (n.aboveAvailable)
          s = (st + 2) >> 2;
        else
          s = 128;
      }
      out[8 * y + x] = uint8_t(s);
    }
  }
}
