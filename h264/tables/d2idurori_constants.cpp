/*
 * Packs the CABAC range and state tables into one six-byte row per state at compile time, and
 * builds at run time one zeroed constants block that five fillers complete in turn. The rows need
 * no set-up, while the block is made by the first call to its accessor and shared from then on.
 * CCabacWriter steps its contexts with the same rows, so a changed entry alters the streams it
 * writes as well.
 */
#include "h264/tables/d2idurori_constants.h"

#include <cstring>
#include <memory>

#include "h264/tables/cabac_bin_tables.h"
#include "h264/tables/cabac_tables.h"
#include "h264/tables/cavlc_tables.h"
#include "h264/tables/deblock_tables.h"
#include "h264/tables/single_intra_tables.h"

namespace {

// The column is bits 6 and 7 of the current range, which renormalising keeps at 256 or more. In
// state 0 with range 510, (510 >> 6) & 3 is 3, so the LPS takes 240 and the MPS keeps 270.
constexpr uint8_t kRangeTabLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};

// An LPS in state 0 stays in state 0; the swap of the MPS value that goes with it is not in the
// table and is left to the reader of the rows.
constexpr uint8_t kTransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

struct TransitionRows {
  uint8_t rows[64][6];
};

constexpr TransitionRows MakeTransitionRows() {
  TransitionRows table{};
  for (int32_t state = 0; state < 64; ++state) {
    for (int32_t q = 0; q < 4; ++q) table.rows[state][q] = kRangeTabLps[state][q];
    // State 63 is the terminating state: it keeps itself on both paths.
    const int32_t mps = state >= 62 ? state : state + 1;
    // State 10 gets 2 * 8 = 16 here and 2 * 11 = 22 in the next byte. The largest value, 2 * 63 =
    // 126, fits a byte.
    table.rows[state][4] = uint8_t(2 * kTransIdxLps[state]);
    table.rows[state][5] = uint8_t(2 * mps);
  }
  return table;
}

constexpr TransitionRows kTransitionRows = MakeTransitionRows();

std::unique_ptr<D2IduroriConstants> BuildSharedConstants() {
  auto constants = std::make_unique<D2IduroriConstants>();
  // Whatever no filler writes reads as zero. Clearing by bytes requires the struct to stay plain
  // data, without members that manage resources.
  std::memset(constants.get(), 0, sizeof(D2IduroriConstants));
  H2FillLoopFilterConstants(constants.get());
  H2FillCavlcConstants(constants.get());
  H2FillIntraPredConstants(constants.get());
  H2FillCabacBinTrees(constants.get());
  H2FillCabacConstants(constants.get());
  return constants;
}

}  // namespace

const uint8_t (*D2CabacTransitionRows())[6] { return kTransitionRows.rows; }

const D2IduroriConstants& D2IduroriSharedConstants() {
  // If the build throws, the static stays uninitialised and the next call tries again.
  static const std::unique_ptr<D2IduroriConstants> sConstants = BuildSharedConstants();
  return *sConstants;
}
