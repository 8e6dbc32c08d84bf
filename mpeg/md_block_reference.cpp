/*
 * Rebuilds one 8 x 8 block in three steps that meet only in the caller's arrays. Dequantisation
 * turns runs and levels into raster-order coefficients, the transform replaces them in place with
 * the residual, and the store adds a prediction and writes bytes. Nothing is kept between calls.
 * The results are held bit for bit against the vector builds, so the points where a sum wraps or
 * saturates are part of the result.
 */
#include "mpeg/md_block_reference.h"

#include <algorithm>
#include <cstdlib>

namespace {

int16_t Saturate(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }
// Keeps the low 32 bits, so 2^31 becomes -2^31. Wrapping the finished 64-bit sum once gives what
// wrapping after every addition would.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
int16_t Add(int32_t a, int32_t b) { return Saturate(int64_t(a) + b); }
int16_t Sub(int32_t a, int32_t b) { return Saturate(int64_t(a) - b); }
int32_t High(int32_t x, int32_t m) { return (x * m) >> 16; }

}  // namespace

void MDReferenceTransform(int16_t block[64], const MDSliceBlitterConstants& k) {
  // Rows 0 and 4, 1 and 7, 2 and 6, and 3 and 5 share a coefficient set; the rounding bias is
  // still read per row.
  static constexpr int32_t kSetOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  int16_t rows[8][8];
  for (int32_t r = 0; r < 8; ++r) {
    const int16_t* set = k.mRowCoefficients[kSetOfRow[r]];
    const int64_t c4 = set[0], c2 = set[1], c6 = set[3], c1 = set[16], c3 = set[17], c7 = set[20], c5 = set[24];
    const int16_t* x = block + 8 * r;
    const int64_t bias = k.mRowRounders[r][0];
    const int64_t a[4] = {c4 * x[0] + c2 * x[2] + c4 * x[4] + c6 * x[6] + bias,
                          c4 * x[0] + c6 * x[2] - c4 * x[4] - c2 * x[6] + bias,
                          c4 * x[0] - c6 * x[2] - c4 * x[4] + c2 * x[6] + bias,
                          c4 * x[0] - c2 * x[2] + c4 * x[4] - c6 * x[6] + bias};
    const int64_t b[4] = {c1 * x[1] + c3 * x[3] + c5 * x[5] + c7 * x[7],
                          c3 * x[1] - c7 * x[3] - c1 * x[5] - c5 * x[7],
                          c5 * x[1] - c1 * x[3] + c7 * x[5] + c3 * x[7],
                          c7 * x[1] - c5 * x[3] + c3 * x[5] - c1 * x[7]};
    for (int32_t i = 0; i < 4; ++i) {
      rows[r][i] = Saturate(Wrap(a[i] + b[i]) >> 12);
      rows[r][7 - i] = Saturate(Wrap(a[i] - b[i]) >> 12);
    }
  }
  const int32_t m1 = k.mColumnMultipliers[0][0], m2 = k.mColumnMultipliers[1][0], m3 = k.mColumnMultipliers[2][0],
                m4 = k.mColumnMultipliers[3][0];
  for (int32_t col = 0; col < 8; ++col) {
    int32_t X[8];
    for (int32_t r = 0; r < 8; ++r) X[r] = rows[r][col];
    const int32_t tp17 = Add(X[1], High(X[7], m1));
    const int32_t tm17 = Sub(High(X[1], m1), X[7]);
    // Adding X[5] back makes the factor 1 + m3 / 65536. Each step saturates, so the operations
    // can't be regrouped: 30000 + 10000 - 10000 gives 22767 this way, but 30000 if the last two
    // were joined first.
    const int32_t tp35 = Add(Add(High(X[5], m3), X[5]), X[3]);
    const int32_t d35 = Sub(X[5], Add(High(X[3], m3), X[3]));
    const int32_t b0 = Add(tp35, tp17);
    const int32_t t = Sub(tp17, tp35);
    const int32_t b3 = Add(tm17, d35);
    const int32_t u = Sub(tm17, d35);
    const int32_t sum = Add(t, u);
    const int32_t diff = Sub(t, u);
    const int32_t b1 = Add(sum, High(sum, m4));
    const int32_t b2 = Add(High(diff, m4), diff);
    const int32_t tp26 = Add(High(X[6], m2), X[2]);
    const int32_t tm26 = Sub(High(X[2], m2), X[6]);
    const int32_t tp04 = Add(X[4], X[0]);
    const int32_t tm04 = Sub(X[0], X[4]);
    const int32_t a0 = Add(tp04, tp26), a3 = Sub(tp04, tp26), a1 = Add(tm04, tm26), a2 = Sub(tm04, tm26);
    const int32_t lines[8] = {Add(b0, a0), Add(a1, b1), Add(a2, b2), Add(b3, a3),
                              Sub(a3, b3), Sub(a2, b2), Sub(a1, b1), Sub(a0, b0)};
    for (int32_t i = 0; i < 8; ++i) block[8 * i + col] = int16_t(lines[i] >> 5);
  }
}

void MDReferenceStore(const int16_t residual[64], const int16_t prediction[64], uint8_t* destination,
                      int32_t step) {
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t j = 0; j < 8; ++j) {
      const int32_t v = residual[8 * i + j] + prediction[8 * i + j];
      destination[intptr_t(i) * step + j] = uint8_t(std::clamp(v, 0, 255));
    }
  }
}

bool MDReferenceDequantise(const MDBlockCheckInput& in, int16_t block[64]) {
  std::fill(block, block + 64, int16_t(0));
  int32_t sum = 0;
  // c is a scan position. Intra starts at 0 because dc holds that place, so a first run of 0 lands
  // on 1; otherwise it lands on 0.
  int32_t c = in.intra != 0 ? 0 : -1;
  if (in.intra != 0) {
    block[0] = int16_t(in.dc);
    sum = in.dc;
  }
  for (int32_t i = 0; i < in.count; ++i) {
    c += in.runs[i] + 1;
    if (c > 63) return false;
    const int32_t magnitude = std::abs(in.levels[i]);
    const int32_t w = in.weights[c];
    // Level -3, scale 2, weight 16: intra gives 96 >> 4 = 6, otherwise 224 >> 5 = 7. The sign goes
    // back on afterwards, so the shift rounds towards zero.
    int32_t value = in.intra != 0 ? (magnitude * in.quantiserScale * w) >> 4
                                  : ((2 * magnitude + 1) * in.quantiserScale * w) >> 5;
    value = std::min(value, 2047);
    if (in.levels[i] < 0) value = -value;
    block[in.scan[c]] = int16_t(value);
    sum += value;
  }
  // An even sum makes the last coefficient odd or even the other way.
  if ((sum & 1) == 0) block[63] = int16_t(block[63] ^ 1);
  // A non-intra block with no levels sums to 0, so it leaves with block[63] = 1.
  return true;
}
