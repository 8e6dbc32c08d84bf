// The CABAC bin-string trees of mb_type and sub_mb_type: each must be a
// complete prefix code (every bin string ends in exactly one value within
// the longest binarisation, no value is missing or twice), and sample
// strings of ITU-T H.264 Tables 9-36 to 9-38 must give their types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264/tables/cabac_bin_tables.h"
#include "h264/tables/d2idurori_constants.h"

namespace {

// Walks every bin string from the root; counts how often each value is
// reached and fails on a string that needs more than maxBins bins or leaves
// the table. The values reached must be 1..count and, when given, extra.
void ExpectCompletePrefixCode(const uint8_t* tree, int32_t size, int32_t maxBins, int32_t count, int32_t extra = 0) {
  std::vector<int32_t> seen(256, 0);
  std::vector<int32_t> keys = {1};
  for (int32_t bins = 1; !keys.empty(); ++bins) {
    ASSERT_LE(bins, maxBins) << "a bin string has no value within " << maxBins << " bins";
    std::vector<int32_t> next;
    for (int32_t key : keys) {
      for (int32_t bin = 0; bin < 2; ++bin) {
        const int32_t child = key << 1 | bin;
        ASSERT_LT(child - 2, size);
        const uint8_t value = tree[child - 2];
        if (value == 0) {
          next.push_back(child);
        } else {
          ++seen[value];
        }
      }
    }
    keys = next;
  }
  for (int32_t value = 1; value < 256; ++value) {
    const int32_t expected = value <= count || value == extra ? 1 : 0;
    EXPECT_EQ(seen[value], expected) << "value " << value;
  }
}

// The value of a bin string written as '0'/'1' text, or -1 when it ends
// without one.
int32_t DecodeBinString(const uint8_t* tree, const std::string& bins) {
  int32_t key = 1;
  for (const char bin : bins) {
    key = key << 1 | (bin - '0');
    if (tree[key - 2] != 0) return tree[key - 2];
  }
  return -1;
}

TEST(H2CabacBinTreesTest, EveryTreeIsACompletePrefixCode) {
  const D2IduroriConstants& c = D2IduroriSharedConstants();
  // I: 26 types; P: 4 inter types and the intra prefix; P sub: 4; B: 23
  // types and the intra prefix (value 24, the next value); B sub: 13.
  ExpectCompletePrefixCode(c.iMbTypeTree, 256, 7, 26);
  ExpectCompletePrefixCode(c.pMbTypePrefixTree, 16, 3, 4, kH2CabacPIntraPrefix);
  ExpectCompletePrefixCode(c.pSubMbTypeTree, 16, 3, 4);
  ExpectCompletePrefixCode(c.bMbTypeTree, 256, 7, 24);
  ExpectCompletePrefixCode(c.bSubMbTypeTree, 128, 6, 13);
}

TEST(H2CabacBinTreesTest, StandardBinStringsGiveTheirTypes) {
  const D2IduroriConstants& c = D2IduroriSharedConstants();
  struct Case {
    const uint8_t* tree;
    const char* bins;
    int32_t value;  // type + 1, or the intra-prefix mark
  };
  const Case cases[] = {
      // I (Table 9-36): I_NxN, I_16x16_0_0_0, I_16x16_0_1_0, I_16x16_3_2_0,
      // I_16x16_0_0_1, I_16x16_3_2_1, I_PCM.
      {c.iMbTypeTree, "0", 1},
      {c.iMbTypeTree, "100000", 2},
      {c.iMbTypeTree, "1001000", 6},
      {c.iMbTypeTree, "1001111", 13},
      {c.iMbTypeTree, "101000", 14},
      {c.iMbTypeTree, "1011111", 25},
      {c.iMbTypeTree, "11", 26},
      // P (Tables 9-37, 9-38).
      {c.pMbTypePrefixTree, "000", 1},
      {c.pMbTypePrefixTree, "011", 2},
      {c.pMbTypePrefixTree, "010", 3},
      {c.pMbTypePrefixTree, "001", 4},
      {c.pMbTypePrefixTree, "1", kH2CabacPIntraPrefix},
      {c.pSubMbTypeTree, "1", 1},
      {c.pSubMbTypeTree, "00", 2},
      {c.pSubMbTypeTree, "011", 3},
      {c.pSubMbTypeTree, "010", 4},
      // B: B_Direct_16x16, B_L0_16x16, B_L1_16x16, B_Bi_16x16, B_L1_L0_8x16,
      // B_L0_Bi_16x8, B_Bi_Bi_8x16, B_8x8, the intra prefix.
      {c.bMbTypeTree, "0", 1},
      {c.bMbTypeTree, "100", 2},
      {c.bMbTypeTree, "101", 3},
      {c.bMbTypeTree, "110000", 4},
      {c.bMbTypeTree, "111110", 12},
      {c.bMbTypeTree, "1110000", 13},
      {c.bMbTypeTree, "1111001", 22},
      {c.bMbTypeTree, "111111", 23},
      {c.bMbTypeTree, "111101", kH2CabacBIntraPrefix},
      // B sub: B_Direct_8x8, B_L1_8x8, B_Bi_8x8, B_L1_8x4, B_L1_4x8,
      // B_L0_4x4, B_Bi_4x4.
      {c.bSubMbTypeTree, "0", 1},
      {c.bSubMbTypeTree, "101", 3},
      {c.bSubMbTypeTree, "11000", 4},
      {c.bSubMbTypeTree, "11011", 7},
      {c.bSubMbTypeTree, "111000", 8},
      {c.bSubMbTypeTree, "111011", 11},
      {c.bSubMbTypeTree, "11111", 13},
  };
  for (const Case& k : cases) EXPECT_EQ(DecodeBinString(k.tree, k.bins), k.value) << k.bins;
}

}  // namespace
