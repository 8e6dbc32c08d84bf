// The table block against tables derived by decoding in a separate python3
// generator (testdata/md_tables_vectors.py), entry by entry, markers and
// fillers included; then the single lookups the kernels make on typical and
// reserved windows, and the transform constants and block lists.
#include "mpeg/md_slice_constants.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the file on the first call and keeps the result for later ones. If the file cannot be
// opened the map stays empty, and each ExpectTable call then fails on its missing name.
const std::map<std::string, std::vector<int64_t>>& GeneratedTables() {
  static const std::map<std::string, std::vector<int64_t>> tables = [] {
    std::map<std::string, std::vector<int64_t>> out;
    std::ifstream in(TARNIX_TEST_DATA_DIR "/md_tables_vectors.txt");
    std::string line;
    // A line holds a name, a count and that many values. If a line runs out early, the remaining
    // values stay 0; if a name comes twice, the later line wins.
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string name;
      size_t count = 0;
      words >> name >> count;
      std::vector<int64_t> values(count);
      for (int64_t& v : values) words >> v;
      out[name] = values;
    }
    return out;
  }();
  return tables;
}

// The ASSERT lines leave only this function, so the caller goes on to its next table. The size
// check has to come before the loop, which indexes the generated values up to count.
template <class T>
void ExpectTable(const std::string& name, const T* ours, size_t count) {
  SCOPED_TRACE(name);
  const auto& tables = GeneratedTables();
  const auto it = tables.find(name);
  ASSERT_NE(it, tables.end());
  ASSERT_EQ(it->second.size(), count);
  int32_t differences = 0;
  for (size_t i = 0; i < count; ++i) {
    // The counter moves only on a mismatch, because && skips its right side otherwise. The first
    // eight differences are printed one by one, and the check after the loop reports the total.
    if (int64_t(ours[i]) != it->second[i] && ++differences <= 8) {
      ADD_FAILURE() << "index " << i << ": ours " << int64_t(ours[i]) << ", generated " << it->second[i];
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(MDSliceConstantsTest, CodeTablesEqualTheGeneratedOnes) {
  const MDSliceBlitterConstants* c = GetMDSliceBlitterConstants();
  ExpectTable("address_codes", c->mAddressIncrementCodes, 1024);
  ExpectTable("address_lengths", c->mAddressIncrementLengths, 37);
  for (int32_t t = 0; t < 3; ++t) {
    for (int32_t col = 0; col < 3; ++col) {
      const MDMacroblockTypeTable& d = c->mMacroblockTypeTables[t][col];
      // Compares exactly the entries that the width can address, as the array behind a narrow
      // table has no defined values past them.
      ExpectTable("types_" + std::to_string(t) + "_" + std::to_string(col), d.entries, size_t(1) << d.width);
    }
  }
  ExpectTable("pattern_codes", c->mCodedBlockPatternCodes, 512);
  ExpectTable("pattern_lengths", c->mCodedBlockPatternLengths, 65);
  ExpectTable("motion_codes", c->mMotionCodes, 1024);
  ExpectTable("motion_lengths", c->mMotionCodeLengths, 34);
  ExpectTable("coefficients_0", c->mCoefficientTables[0], 768);
  ExpectTable("coefficients_1", c->mCoefficientTables[1], 768);
  ExpectTable("scans", c->mScans, 128);
  ExpectTable("inverse_scans", c->mInverseScans, 128);
  ExpectTable("quantiser_scales", c->mQuantiserScales, 64);
}

// The coefficient lookup as the kernels make it: the run of equal leading
// bits (at most 12) and the six bits after it.
uint16_t LookUpCoefficient(const uint16_t* table, uint32_t window) {
  // Repeats the index calculation on purpose instead of sharing it with the builder, so that a
  // slip there cannot cancel itself out here. "0110" has run 1 and then 110000, which is index 48.
  const uint32_t first = window >> 31;
  int32_t run = 1;
  while (run < 12 && ((window >> (31 - run)) & 1u) == first) ++run;
  return table[(run - 1) * 64 + ((window << run) >> 26)];
}

// Places the digits at the top of a 32-bit word with zeros after them, as if the stream went on
// with zeros. The string needs 1 to 32 digits, since an empty one would shift by 32, which is
// undefined.
uint32_t Window(const char* bits) {
  uint32_t v = 0;
  int32_t n = 0;
  for (const char* p = bits; *p != 0; ++p) {
    if (*p == ' ') continue;
    v = v << 1 | uint32_t(*p - '0');
    ++n;
  }
  return v << (32 - n);
}

TEST(MDSliceConstantsTest, SingleLookups) {
  const MDSliceBlitterConstants* c = GetMDSliceBlitterConstants();
  // The shift keeps the top 11 bits and the mask then removes the first of them, the leading 0.
  // "0100 0000 000" gives 512.
  const auto after0 = [](const char* bits) { return Window(bits) >> 21 & 1023u; };  // 10 bits after the 0
  // Address increments: stuffing, escape, invalid.
  EXPECT_EQ(c->mAddressIncrementCodes[after0("0000 0001 111")], 34);
  EXPECT_EQ(c->mAddressIncrementCodes[after0("0000 0001 000")], 35);
  EXPECT_EQ(c->mAddressIncrementCodes[after0("0000 0001 001")], 36);
  EXPECT_EQ(c->mAddressIncrementCodes[after0("0000 0000 111")], 36);
  EXPECT_EQ(c->mAddressIncrementLengths[34], 11);
  // Patterns: index 1 is pattern 0 (4:2:2 and 4:4:4 only), index 0 invalid.
  EXPECT_EQ(c->mCodedBlockPatternCodes[1], 64);
  // Index 0 belongs to no code, yet it holds the same marker as index 1.
  EXPECT_EQ(c->mCodedBlockPatternCodes[0], 64);
  EXPECT_EQ(c->mCodedBlockPatternLengths[64], 9);
  EXPECT_EQ(c->mCodedBlockPatternCodes[Window("111") >> 23], 60);
  // Motion codes.
  EXPECT_EQ(c->mMotionCodes[after0("0000 0011 001")], 0);
  EXPECT_EQ(c->mMotionCodeLengths[0], 11);
  EXPECT_EQ(c->mMotionCodes[after0("0000 0000 000")], 33);
  // "01" with sign 0 is motion code +1, stored as 17, and it takes 3 bits with the sign. The
  // lookup of 0 above is the other end of the range, -16.
  EXPECT_EQ(c->mMotionCodes[after0("0100 0000 000")], 17);
  EXPECT_EQ(c->mMotionCodeLengths[17], 3);

  struct Coefficient {
    int32_t table;
    const char* window;
    uint16_t entry;  // 0: a run/level entry checked below
    int32_t run, level, consumed;
  };
  const Coefficient cases[] = {
      {0, "10", kMDCoefficientEOB2, 0, 0, 2},
      {0, "110", kMDCoefficientOne, 0, 1, 3},
      {0, "0110", 0, 1, 1, 4},
      {0, "0000 01", kMDCoefficientEscape, 0, 0, 6},
      {0, "0000 0000 0000 0001", kMDCoefficientOne, 0, 1, 3},
      {0, "0000 0000 1101 0", 0, 0, 12, 14},
      {0, "0000 0000 0001 0000", 0, 1, 18, 17},
      {1, "0110", kMDCoefficientEOB4, 0, 0, 4},
      {1, "100", 0, 0, 1, 3},
      {1, "1111 1111 1", 0, 0, 15, 9},
      {1, "1111 1111 1111 1111", 0, 0, 15, 9},
      {1, "0000 0001 0000", kMDCoefficientInvalid, 0, 0, 0},
      {1, "0000 0000 1101 0", kMDCoefficientInvalid, 0, 0, 0},
      {1, "0000 0000 0000 0001", 0, 0, 15, 9},
      {1, "1111 1010 0", 0, 0, 12, 9},
  };
  for (const Coefficient& k : cases) {
    SCOPED_TRACE(testing::Message() << k.table << " " << k.window);
    const uint16_t e = LookUpCoefficient(c->mCoefficientTables[k.table], Window(k.window));
    // Rows that expect a marker are finished here; their run, level and consumed columns only
    // inform the reader.
    if (k.entry != 0) {
      EXPECT_EQ(e, k.entry);
      continue;
    }
    // Values from 0xFFFB up are markers. Stopping here keeps a marker from being taken apart as if
    // it were a run and a level.
    ASSERT_LT(e, 0xFFFBu);
    EXPECT_EQ(e & 31, k.run);
    EXPECT_EQ((e >> 5) & 63, k.level);
    // Adds the sign bit, which the stored length leaves out: "0000 0000 0001 0000" is a 16-bit
    // code and consumes 17.
    EXPECT_EQ((e >> 11) + 1, k.consumed);
  }

  // dct_dc_size.
  EXPECT_EQ(c->mDCSizeTables[0].sizes[Window("100") >> 29], 0);
  EXPECT_EQ(c->mDCSizeTables[0].lengths[0], 3);
  EXPECT_EQ(c->mDCSizeTables[0].sizes[Window("111") >> 29], 9);
  EXPECT_EQ(c->mDCSizeTables[0].width, 9);
  EXPECT_EQ(c->mDCSizeTables[2].sizes[Window("00") >> 29], 0);
  EXPECT_EQ(c->mDCSizeTables[2].lengths[0], 2);
  EXPECT_EQ(c->mDCSizeTables[1].width, 10);
  // Quantiser scales.
  EXPECT_EQ(c->mQuantiserScales[31], 62);
  // The 64 entries are two scales of 32, so code 31 gives 62 in the first and 112 in the second,
  // and code 9 gives 18 and 10.
  EXPECT_EQ(c->mQuantiserScales[32 + 31], 112);
  EXPECT_EQ(c->mQuantiserScales[9], 18);
  EXPECT_EQ(c->mQuantiserScales[32 + 9], 10);
}

TEST(MDSliceConstantsTest, MacroblockTypeEntries) {
  const MDSliceBlitterConstants* c = GetMDSliceBlitterConstants();
  // Shifts the window so that exactly the table's width of leading bits remains. Missing digits
  // count as 0, which is why "1111" in a nine-bit table reads a dct_type of 0.
  const auto entry = [&](int32_t type, int32_t column, const char* bits) {
    const MDMacroblockTypeTable& t = c->mMacroblockTypeTables[type][column];
    return t.entries[Window(bits) >> (32 - t.width)];
  };
  EXPECT_EQ(entry(0, 0, "1"), 0x1001);
  EXPECT_EQ(entry(0, 0, "01"), 0x2011);
  EXPECT_EQ(entry(0, 0, "00"), 0xFFFF);
  EXPECT_EQ(entry(1, 1, "1011"), 0x4BAA);
  EXPECT_EQ(entry(1, 1, "1000"), 0xFFFF);  // reserved frame_motion_type
  EXPECT_EQ(entry(1, 1, "1001"), 0xFFFF);
  // Code "00010" followed by motion value 2: 0x7000 for the length of 7, 0x3E0 for the motion bits
  // and 0x01E for the type.
  EXPECT_EQ(entry(2, 2, "0001010"), 0x73FE);
  EXPECT_EQ(entry(2, 1, "1111"), 0x554E);  // interpolated, coded, dual prime, frame DCT
  EXPECT_EQ(entry(1, 2, "00011"), 0x5021);  // intra in a P field picture: field kind
  EXPECT_EQ(entry(0, 2, "1"), 0x1321);
  EXPECT_EQ(entry(1, 0, "000000"), 0xFFFF);
  EXPECT_EQ(entry(2, 0, "000000"), 0xFFFF);
}

TEST(MDSliceConstantsTest, TransformConstantsAndBlockLists) {
  const MDSliceBlitterConstants* c = GetMDSliceBlitterConstants();
  const int32_t rounders[8] = {65536, 5802, 4520, 3408, 2048, 910, 1024, 746};
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t lane = 0; lane < 4; ++lane) EXPECT_EQ(c->mRowRounders[r][lane], rounders[r]);
  }
  EXPECT_EQ(c->mColumnMultipliers[2][7], -21746);
  EXPECT_EQ(c->mColumnMultipliers[3][0], -19195);
  // Rows 1 and 7: c4, c2, c4, c6 first; the odd part ends -c1, -c5.
  EXPECT_EQ(c->mRowCoefficients[1][0], 22725);
  EXPECT_EQ(c->mRowCoefficients[1][1], 29692);
  EXPECT_EQ(c->mRowCoefficients[1][3], 12299);
  EXPECT_EQ(c->mRowCoefficients[1][16], 31521);
  // The last pair of the odd part, -c1 and -c5, taken from set 3. It would show a swapped column
  // or a lost sign.
  EXPECT_EQ(c->mRowCoefficients[3][30], -26722);
  EXPECT_EQ(c->mRowCoefficients[3][31], -15137);
  EXPECT_EQ(c->mRowCoefficients[2][1], 27969);
  EXPECT_EQ(c->mSlot0Reference[0], 40);

  EXPECT_EQ(c->mBlockLayouts[0][0].frameDCT[4], 0x0601);
  EXPECT_EQ(c->mBlockLayouts[0][0].fieldDCT[6], 0x1000);
  EXPECT_EQ(c->mBlockLayouts[0][1].fieldDCT[12], 0x1000);
  EXPECT_EQ(c->mBlockLayouts[2][0].frameDCT[0], 0x0808);
  EXPECT_EQ(c->mBlockLayouts[2][1].frameDCT[2], 0x0988);
  EXPECT_EQ(c->mBlockLayouts[1][0].frameDCT[2], 0x0980);
  EXPECT_EQ(c->mBlockLayouts[1][1].fieldDCT, nullptr);
  // Compares pointers: both chroma formats must refer to the very same list.
  EXPECT_EQ(c->mBlockLayouts[1][0].frameDCT, c->mBlockLayouts[1][1].frameDCT);
  // Every list: the first chroma entry, and only it, carries bit 9; the
  // entry after a 4:2:0 list's last block has no field-DCT marker in list A.
  for (int32_t s = 0; s < 3; ++s) {
    for (int32_t chroma = 0; chroma < 2; ++chroma) {
      const int32_t blocks = s == 0 && chroma == 0 ? 6 : 12;
      for (const uint16_t* list : {c->mBlockLayouts[s][chroma].frameDCT, c->mBlockLayouts[s][chroma].fieldDCT}) {
        // The field-picture layouts have no fieldDCT list.
        if (list == nullptr) continue;
        int32_t firsts = 0;
        // 0x0601 shifted right by 9 is 3, so it counts, while 0x0402 gives 2 and does not. A sum
        // of 1 together with the check on entry 4 proves that no other entry has the bit.
        for (int32_t i = 0; i < blocks; ++i) firsts += (list[i] >> 9) & 1;
        EXPECT_EQ(firsts, 1);
        EXPECT_EQ(list[4] >> 9 & 1, 1);
      }
    }
  }
}

}  // namespace
