// The CAVLC code tables as typed from the standard: every table is a
// prefix code (Kraft sum at most 1, exactly 1 where the standard leaves no
// pattern unused), the scans and coded_block_pattern columns are
// permutations, and the I_16x16 descriptors carry Table 7-11.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "h264/tables/cavlc_tables.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/kernels/d2idurori_records.h"

namespace {

// One table, or one row of a table, gathered for ExpectPrefixCode. The name is only used in
// failure messages, and the position of a code in the vector is the "value" they report, so for
// coeff_token it is a running count of pairs.
struct CodeSet {
  std::string name;
  std::vector<H2VlcCode> codes;
  bool complete;  // no bit pattern left unused
};

// Compares each ordered pair of codes and sums 2^-length over the set. The ASSERTs leave only this
// function, so the caller still goes on to the next set.
void ExpectPrefixCode(const CodeSet& set) {
  double kraft = 0;
  for (size_t i = 0; i < set.codes.size(); ++i) {
    const H2VlcCode a = set.codes[i];
    ASSERT_GT(a.length, 0) << set.name << " value " << i;
    // A stray bit above the stated length would spoil the prefix comparison below, which relies on
    // right-aligned bits.
    ASSERT_LT(a.bits, 1u << a.length) << set.name << " value " << i;
    // Each term is a power of two and the lengths are small, so the sum is exact in a double.
    kraft += 1.0 / double(1u << a.length);
    for (size_t j = 0; j < set.codes.size(); ++j) {
      const H2VlcCode b = set.codes[j];
      // A shorter b is skipped because the pair comes up again with the roles swapped. Equal
      // lengths stay in, which makes the test catch duplicates as well.
      if (i == j || b.length < a.length) continue;
      // Cuts b down to its first a.length bits. With a = 01 and b = 0111, 7 >> 2 gives 1, which
      // equals a and fails.
      EXPECT_NE(b.bits >> (b.length - a.length), a.bits)
          << set.name << ": code of value " << i << " is a prefix of value " << j;
    }
  }
  if (set.complete) {
    EXPECT_DOUBLE_EQ(kraft, 1.0) << set.name;
  } else {
    EXPECT_LT(kraft, 1.0) << set.name;
  }
}

TEST(CavlcTables, EveryCodeTableIsAPrefixCode) {
  std::vector<CodeSet> sets;
  const char* columns[] = {"coeff_token 0<=nC<2", "coeff_token 2<=nC<4", "coeff_token 4<=nC<8",
                           "coeff_token 8<=nC", "coeff_token nC=-1"};
  for (int32_t column = 0; column < kH2CoeffTokenColumns; ++column) {
    // The names above are indexed by H2CoeffTokenColumn, so their order has to follow the enum.
    // The fixed-length column shows why most columns are incomplete: 62 codes of 6 bits sum to
    // 62/64.
    CodeSet set{columns[column], {}, column == kH2CoeffTokenChromaDc};
    const int32_t maxTotal = column == kH2CoeffTokenChromaDc ? 4 : 16;
    for (int32_t total = 0; total <= maxTotal; ++total) {
      // TrailingOnes can exceed neither 3 nor TotalCoeff. Totals 0, 1 and 2 give 1 + 2 + 3 pairs
      // and each larger total gives 4, hence 6 + 14 * 4 = 62, or 6 + 2 * 4 = 14 for chroma DC.
      for (int32_t ones = 0; ones <= 3 && ones <= total; ++ones) {
        set.codes.push_back(H2CoeffTokenCode(column, total, ones));
      }
    }
    // Table 9-5 has 62 codes per column of 4x4 blocks, 14 for chroma DC.
    EXPECT_EQ(set.codes.size(), column == kH2CoeffTokenChromaDc ? 14u : 62u);
    sets.push_back(set);
  }
  for (int32_t total = 1; total <= 15; ++total) {
    CodeSet set{"total_zeros TotalCoeff " + std::to_string(total), {}, total > 1};
    // A block of 16 coefficients with this many nonzero ones has at most 16 - total zeros, so
    // total 15 leaves just the values 0 and 1.
    for (int32_t zeros = 0; zeros <= 16 - total; ++zeros) set.codes.push_back(H2TotalZerosCode(total, zeros));
    sets.push_back(set);
  }
  for (int32_t total = 1; total <= 3; ++total) {
    CodeSet set{"chroma DC total_zeros TotalCoeff " + std::to_string(total), {}, true};
    for (int32_t zeros = 0; zeros <= 4 - total; ++zeros) {
      set.codes.push_back(H2TotalZerosChromaDcCode(total, zeros));
    }
    sets.push_back(set);
  }
  for (int32_t zerosLeft = 1; zerosLeft <= 7; ++zerosLeft) {
    CodeSet set{"run_before zerosLeft " + std::to_string(zerosLeft), {}, zerosLeft <= 6};
    // Row 7 stands for every zerosLeft above 6. Its runs end at 14 because run_before is only
    // coded while at least two of the 16 coefficients are nonzero.
    for (int32_t run = 0; run <= (zerosLeft > 6 ? 14 : zerosLeft); ++run) {
      set.codes.push_back(H2RunBeforeCode(zerosLeft, run));
    }
    sets.push_back(set);
  }
  for (const CodeSet& set : sets) ExpectPrefixCode(set);
}

TEST(CavlcTables, ScansAndPatternsArePermutations) {
  auto expectPermutation = [](const uint8_t* values, int32_t count, const char* name) {
    // The values are unsigned, so count distinct ones with a maximum of count - 1 must be exactly
    // 0 to count - 1.
    std::set<int32_t> seen(values, values + count);
    EXPECT_EQ(int32_t(seen.size()), count) << name;
    EXPECT_EQ(*seen.rbegin(), count - 1) << name;
  };
  expectPermutation(kH2ZigzagScan4x4, 16, "zig-zag 4x4");
  expectPermutation(kH2FieldScan4x4, 16, "field 4x4");
  expectPermutation(kH2ZigzagScan8x8, 64, "zig-zag 8x8");
  expectPermutation(kH2FieldScan8x8, 64, "field 8x8");
  uint8_t intra[48], inter[48];
  for (int32_t i = 0; i < 48; ++i) intra[i] = kH2CodedBlockPatterns[i][0], inter[i] = kH2CodedBlockPatterns[i][1];
  expectPermutation(intra, 48, "coded_block_pattern intra");
  expectPermutation(inter, 48, "coded_block_pattern inter");

  // The 8x8 zig-zag runs along anti-diagonals, alternating direction.
  for (int32_t k = 1; k < 64; ++k) {
    const int32_t a = kH2ZigzagScan8x8[k - 1], b = kH2ZigzagScan8x8[k];
    // Column plus row numbers the anti-diagonal: raster 1 and raster 8 both lie on diagonal 1. As
    // the scan is also a permutation, each diagonal is finished before the next begins.
    const int32_t da = a % 8 + a / 8, db = b % 8 + b / 8;
    EXPECT_TRUE(db == da || db == da + 1) << "position " << k;
  }
}

TEST(CavlcTables, ConstantBlockLookupsCoverEveryCode) {
  const D2IduroriConstants& constants = D2IduroriSharedConstants();
  // Every short table position is filled: the codes there are complete.
  for (const auto& row : constants.totalZerosHigh) {
    // A nonzero upper half marks an entry as filled; the lower half is not looked at.
    for (uint8_t entry : row) EXPECT_NE(entry >> 4, 0);
  }
  for (const auto& row : constants.runBefore) {
    for (uint8_t entry : row) EXPECT_NE(entry >> 4, 0);
  }
  // Each code of the 4x4 coeff_token columns appears in its look-up table.
  for (int32_t column = 0; column < kH2CoeffTokenColumns; ++column) {
    const uint16_t* lookup = H2CoeffTokenLookup(column);
    std::set<int32_t> found;
    // Stops before the 8-bit part, whose kH2CoeffTokenLonger entries would pass the test below and
    // count as an extra code.
    for (int32_t i = 0; i < 14 * 64; ++i) {
      // Dropping the low four bits removes the length and leaves TrailingOnes << 5 | TotalCoeff,
      // so the many entries of one code collapse into one set member.
      if (lookup[i] != 0x0FFF) found.insert(lookup[i] >> 4);
    }
    EXPECT_EQ(found.size(), column == kH2CoeffTokenChromaDc ? 14u : 62u) << "column " << column;
  }
}

// The 8-bit look-up after each run-class table: a code of at most 8 bits
// fills every entry its bits begin, and nothing else is filled.
TEST(CavlcTables, ShortCoeffTokenLookupHoldsEveryShortCode) {
  for (int32_t column = 0; column < kH2CoeffTokenColumns; ++column) {
    const uint16_t* shortCodes = H2CoeffTokenLookup(column) + kH2CoeffTokenShortOffset;
    int32_t filled = 0;
    const int32_t maxTotal = column == kH2CoeffTokenChromaDc ? 4 : 16;
    for (int32_t total = 0; total <= maxTotal; ++total) {
      for (int32_t ones = 0; ones <= 3 && ones <= total; ++ones) {
        const H2VlcCode code = H2CoeffTokenCode(column, total, ones);
        if (code.length > 8) continue;
        // The bits after the code are free: a 3-bit code owns 1 << 5 = 32 entries.
        const int32_t span = 1 << (8 - code.length);
        filled += span;
        for (int32_t tail = 0; tail < span; ++tail) {
          // The code moves to the top of the 8-bit index and tail runs through the free bits, so
          // the code 01 covers entries 64 to 127.
          const uint16_t entry = shortCodes[code.bits << (8 - code.length) | tail];
          ASSERT_EQ(entry, uint16_t(ones << 9 | total << 4 | (code.length - 1)))
              << "column " << column << " TotalCoeff " << total << " TrailingOnes " << ones;
        }
      }
    }
    int32_t marked = 0;
    for (int32_t next = 0; next < 256; ++next) marked += shortCodes[next] == kH2CoeffTokenLonger ? 1 : 0;
    // Prefix codes never share an entry, so filled counts distinct ones and the rest must all hold
    // the marker. In the 6-bit column 62 * 4 = 248 are filled and 8 are marked.
    EXPECT_EQ(filled + marked, 256) << "column " << column;
  }
}

// Table 7-11: Intra16x16PredMode, CodedBlockPatternChroma and
// CodedBlockPatternLuma of a few I_16x16 mb_types.
TEST(CavlcTables, Intra16x16DescriptorsCarryTable7_11) {
  struct Row {
    int32_t mbType, predMode, chroma, luma;
  };
  // The rows follow mbType = 1 + predMode + 4 * chroma, plus 12 when luma is 15; for 19 that is 1
  // + 2 + 4 + 12.
  const Row rows[] = {{1, 0, 0, 0},  {4, 3, 0, 0},   {5, 0, 1, 0},  {8, 3, 1, 0},
                      {12, 3, 2, 0}, {13, 0, 0, 15}, {19, 2, 1, 15}, {24, 3, 2, 15}};
  const D2IduroriConstants& constants = D2IduroriSharedConstants();
  for (const Row& row : rows) {
    const uint32_t type = constants.mbTypeDescriptors[h2_mb_type::kIndexI + row.mbType];
    EXPECT_EQ(type & h2_mb_type::kClassMask, h2_mb_type::kClass16x16) << row.mbType;
    EXPECT_EQ((type >> h2_mb_type::kPredMode16x16Shift) & 3, uint32_t(row.predMode)) << row.mbType;
    EXPECT_EQ((type >> h2_mb_type::kChroma16x16Shift) & 3, uint32_t(row.chroma)) << row.mbType;
    // Luma is either 0 or 15 for these types, so a single descriptor bit carries it.
    EXPECT_EQ((type & h2_mb_type::kLuma16x16Coded) != 0, row.luma == 15) << row.mbType;
  }
}

}  // namespace
