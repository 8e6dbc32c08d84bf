/*
 * Turns the directional intra modes into byte-shuffle indices, so that the kernels can predict by
 * lookup instead of branching per sample. The 4x4 vectors are stored ready-made and copied, while
 * the 8x8 ones are derived sample by sample: the mode rules name three neighbours, which are
 * mapped to positions in the filtered vector and split between its two 16-byte halves. Both follow
 * one layout rule, with the mode number less 3 as the index.
 */
#include "h264/tables/single_intra_tables.h"

namespace {

// The Intra_4x4 vectors as the decoder has always carried them (A, B, C per
// mode 3-8); H2IntraModeTaps gives the same samples.
constexpr uint8_t kIntra4x4Vectors[6][3][16] = {
    {{5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10, 8, 9, 10, 11},
     {6, 7, 8, 9, 7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, 12},
     {7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, 12, 10, 11, 12, 12}},
    {{3, 4, 5, 6, 2, 3, 4, 5, 1, 2, 3, 4, 0, 1, 2, 3},
     {4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5, 1, 2, 3, 4},
     {5, 6, 7, 8, 4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5}},
    {{4, 5, 6, 7, 3, 4, 5, 6, 4, 4, 5, 6, 3, 3, 4, 5},
     {5, 6, 7, 8, 4, 5, 6, 7, 3, 5, 6, 7, 2, 4, 5, 6},
     {4, 5, 6, 7, 5, 6, 7, 8, 2, 4, 5, 6, 1, 5, 6, 7}},
    {{4, 3, 4, 5, 3, 4, 4, 3, 2, 3, 3, 4, 1, 2, 2, 3},
     {3, 4, 5, 6, 2, 3, 3, 4, 1, 2, 2, 3, 0, 1, 1, 2},
     {4, 5, 6, 7, 3, 2, 4, 5, 2, 1, 3, 2, 1, 0, 2, 1}},
    {{5, 6, 7, 8, 5, 6, 7, 8, 6, 7, 8, 9, 6, 7, 8, 9},
     {6, 7, 8, 9, 6, 7, 8, 9, 7, 8, 9, 10, 7, 8, 9, 10},
     {5, 6, 7, 8, 7, 8, 9, 10, 6, 7, 8, 9, 8, 9, 10, 11}},
    {{3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},
     {2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {3, 1, 2, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
};

// The 16-bit lane mask alternating 0 and 0xFFFF.
constexpr int16_t kLaneMask[8] = {0, -1, 0, -1, 0, -1, 0, -1};

H2IntraTap TopTap(int32_t x) { return {int8_t(x), -1}; }
// LeftTap(-1) and TopTap(-1) both give (-1, -1), the corner sample, so the formulas below may run
// onto it from either side.
H2IntraTap LeftTap(int32_t y) { return {-1, int8_t(y)}; }

void SetThree(H2IntraTap taps[3], H2IntraTap a, H2IntraTap b, H2IntraTap c) {
  taps[0] = a, taps[1] = b, taps[2] = c;
}

// Index of an 8x8 tap in F.
int32_t FilteredIndex(H2IntraTap t) { return t.py == -1 ? 12 + t.px : 10 - t.py; }

}  // namespace

// Modes 3 to 8 are expected; any other value falls into the default branch and gets the taps of
// mode 8.
void H2IntraModeTaps(int32_t size, int32_t mode, int32_t x, int32_t y, H2IntraTap taps[3]) {
  const int32_t last = size - 1;  // 3 or 7
  switch (mode) {
    case 3:  // Diagonal_Down_Left
      // The general formula would ask for p[2 * size, -1] here, one past the last top neighbour,
      // so that last one is repeated instead.
      if (x == last && y == last) {
        SetThree(taps, TopTap(2 * last), TopTap(2 * last + 1), TopTap(2 * last + 1));
      } else {
        SetThree(taps, TopTap(x + y), TopTap(x + y + 1), TopTap(x + y + 2));
      }
      break;
    case 4:  // Diagonal_Down_Right
      if (x > y) {
        SetThree(taps, TopTap(x - y - 2), TopTap(x - y - 1), TopTap(x - y));
      } else if (x < y) {
        SetThree(taps, LeftTap(y - x - 2), LeftTap(y - x - 1), LeftTap(y - x));
      } else {
        SetThree(taps, TopTap(0), TopTap(-1), LeftTap(0));
      }
      break;
    case 5: {  // Vertical_Right
      // z tells which edge the direction meets: 0 or more the top row, -1 the corner, less the
      // left column. Even values take a two-tap average, odd ones three taps. At x = 1, y = 2, z
      // is 0 and the taps are corner, p[0, -1], corner.
      const int32_t z = 2 * x - y;
      if (z >= 0 && (z & 1) == 0) {
        SetThree(taps, TopTap(x - (y >> 1) - 1), TopTap(x - (y >> 1)), TopTap(x - (y >> 1) - 1));
      } else if (z >= 0) {
        SetThree(taps, TopTap(x - (y >> 1) - 2), TopTap(x - (y >> 1) - 1), TopTap(x - (y >> 1)));
      } else if (z == -1) {
        SetThree(taps, LeftTap(0), LeftTap(-1), TopTap(0));
      } else {
        // In a 4x4 block only x = 0 gets here, so the 8x8 form with 2 * x serves both sizes.
        SetThree(taps, LeftTap(y - 2 * x - 1), LeftTap(y - 2 * x - 2), LeftTap(y - 2 * x - 3));
      }
      break;
    }
    case 6: {  // Horizontal_Down
      // Mirrors mode 5 with x and y, and top and left, exchanged.
      const int32_t z = 2 * y - x;
      if (z >= 0 && (z & 1) == 0) {
        SetThree(taps, LeftTap(y - (x >> 1) - 1), LeftTap(y - (x >> 1)), LeftTap(y - (x >> 1) - 1));
      } else if (z >= 0) {
        SetThree(taps, LeftTap(y - (x >> 1) - 2), LeftTap(y - (x >> 1) - 1), LeftTap(y - (x >> 1)));
      } else if (z == -1) {
        SetThree(taps, LeftTap(0), LeftTap(-1), TopTap(0));
      } else {
        SetThree(taps, TopTap(x - 2 * y - 1), TopTap(x - 2 * y - 2), TopTap(x - 2 * y - 3));
      }
      break;
    }
    case 7:  // Vertical_Left
      if ((y & 1) == 0) {
        // Repeating the first tap works because (2p + 2q + 2) >> 2 equals (p + q + 1) >> 1.
        SetThree(taps, TopTap(x + (y >> 1)), TopTap(x + (y >> 1) + 1), TopTap(x + (y >> 1)));
      } else {
        SetThree(taps, TopTap(x + (y >> 1)), TopTap(x + (y >> 1) + 1), TopTap(x + (y >> 1) + 2));
      }
      break;
    default: {  // 8, Horizontal_Up
      const int32_t z = x + 2 * y;
      const int32_t end = 2 * last - 1;  // 5 or 13
      // Must be tested before the parity of z: at size 8, z = 14 is even and would otherwise read
      // p[-1, 8], below the left column. Three equal taps reproduce the last sample unchanged.
      if (z > end) {
        SetThree(taps, LeftTap(last), LeftTap(last), LeftTap(last));
      } else if (z == end) {
        SetThree(taps, LeftTap(last - 1), LeftTap(last), LeftTap(last));
      } else if ((z & 1) == 0) {
        SetThree(taps, LeftTap(y + (x >> 1)), LeftTap(y + (x >> 1) + 1), LeftTap(y + (x >> 1)));
      } else {
        SetThree(taps, LeftTap(y + (x >> 1)), LeftTap(y + (x >> 1) + 1), LeftTap(y + (x >> 1) + 2));
      }
      break;
    }
  }
}

void H2FillIntraPredConstants(D2IduroriConstants* constants) {
  for (int32_t i = 0; i < 16; ++i) constants->byteIndex[i] = uint8_t(i);
  for (int32_t i = 0; i < 8; ++i) constants->laneMask[i] = kLaneMask[i];
  for (int32_t mode = 0; mode < 6; ++mode) {
    for (int32_t v = 0; v < 3; ++v) {
      for (int32_t i = 0; i < 16; ++i) {
        constants->intra4x4[mode].vectors[v][i] = kIntra4x4Vectors[mode][v][i];
      }
    }
    uint8_t* record = constants->intra8x8[mode];
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        H2IntraTap taps[3];
        H2IntraModeTaps(8, mode + 3, x, y, taps);
        // Sample (7, 7) goes to group 3, at byte 288, lane 15. In mode 3 its taps have F indices
        // 26, 27 and 27, so the high vectors get 10, 11 and 11 and the low ones 0.
        uint8_t* group = record + 96 * (y >> 1);
        const int32_t lane = 8 * (y & 1) + x;
        for (int32_t t = 0; t < 3; ++t) {
          const int32_t index = FilteredIndex(taps[t]);
          // A byte shuffle reaches only 16 bytes, hence the two halves. Taps use F[3] to F[27], so
          // neither filler, F[0] nor F[30], can collide with a real neighbour, and OR-ing the
          // halves leaves the tap's value intact.
          group[16 * t + lane] = uint8_t(index < 16 ? index : 0);
          group[48 + 16 * t + lane] = uint8_t(index < 16 ? 14 : index - 16);
        }
      }
    }
  }
}
