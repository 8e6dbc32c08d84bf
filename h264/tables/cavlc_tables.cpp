/*
 * Turns the CAVLC code tables, kept as code lengths and code bits, into look-up arrays indexed by
 * the next bits of a stream. The code functions check ranges and answer length 0 where no code
 * exists; the fill functions match their answers against bit patterns, so the raw code tables are
 * read in one place. H2FillCavlcConstants drives the work and adds scans, macroblock type
 * descriptors and coded block patterns. The coeff_token look-ups are built once and shared by
 * pointer, while the other tables are written into the constants block itself.
 */
#include "h264/tables/cavlc_tables.h"

#include <cstring>

#include "h264/kernels/d2idurori_records.h"

namespace {

// Table 9-5, [TotalCoeff][TrailingOnes]: code lengths and code bits of the
// three variable-length columns (0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8).
constexpr uint8_t kTokenLength[3][17][4] = {
    {{1, 0, 0, 0},     {6, 2, 0, 0},     {8, 6, 3, 0},     {9, 8, 7, 5},     {10, 9, 8, 6},
     {11, 10, 9, 7},   {13, 11, 10, 8},  {13, 13, 11, 9},  {13, 13, 13, 10}, {14, 14, 13, 11},
     {14, 14, 14, 13}, {15, 15, 14, 14}, {15, 15, 15, 14}, {16, 15, 15, 15}, {16, 16, 16, 15},
     {16, 16, 16, 16}, {16, 16, 16, 16}},
    {{2, 0, 0, 0},     {6, 2, 0, 0},     {6, 5, 3, 0},     {7, 6, 6, 4},     {8, 6, 6, 4},
     {8, 7, 7, 5},     {9, 8, 8, 6},     {11, 9, 9, 6},    {11, 11, 11, 7},  {12, 11, 11, 9},
     {12, 12, 12, 11}, {12, 12, 12, 11}, {13, 13, 13, 12}, {13, 13, 13, 13}, {13, 14, 13, 13},
     {14, 14, 14, 13}, {14, 14, 14, 14}},
    {{4, 0, 0, 0},   {6, 4, 0, 0},   {6, 5, 4, 0},    {6, 5, 5, 4},    {7, 5, 5, 4},   {7, 5, 5, 4},
     {7, 6, 6, 4},   {7, 6, 6, 4},   {8, 7, 7, 5},    {8, 8, 7, 6},    {9, 8, 8, 7},   {9, 9, 8, 8},
     {9, 9, 9, 8},   {10, 9, 9, 9},  {10, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 10, 10}},
};

// The bits are right-aligned and mean nothing without the length at the same indices: [0][5][0]
// holds 7 with length 11, which is the code 00000000111.
constexpr uint16_t kTokenBits[3][17][4] = {
    {{1, 0, 0, 0},    {5, 1, 0, 0},    {7, 4, 1, 0},     {7, 6, 5, 3},   {7, 6, 5, 3},
     {7, 6, 5, 4},    {15, 6, 5, 4},   {11, 14, 5, 4},   {8, 10, 13, 4}, {15, 14, 9, 4},
     {11, 10, 13, 12}, {15, 14, 9, 12}, {11, 10, 13, 8}, {15, 1, 9, 12}, {11, 14, 13, 8},
     {7, 10, 9, 12},  {4, 6, 5, 8}},
    {{3, 0, 0, 0},    {11, 2, 0, 0},   {7, 7, 3, 0},     {7, 10, 9, 5},    {7, 6, 5, 4},
     {4, 6, 5, 6},    {7, 6, 5, 8},    {15, 6, 5, 4},    {11, 14, 13, 4},  {15, 10, 9, 4},
     {11, 14, 13, 12}, {8, 10, 9, 8},  {15, 14, 13, 12}, {11, 10, 9, 12},  {7, 11, 6, 8},
     {9, 8, 10, 1},   {7, 6, 5, 4}},
    {{15, 0, 0, 0},   {15, 14, 0, 0},  {11, 15, 13, 0},  {8, 12, 14, 12},  {15, 10, 11, 11},
     {11, 8, 9, 10},  {9, 14, 13, 9},  {8, 10, 9, 8},    {15, 14, 13, 13}, {11, 14, 10, 12},
     {15, 10, 13, 12}, {11, 14, 9, 12}, {8, 10, 13, 8},  {13, 7, 9, 12},   {9, 12, 11, 10},
     {5, 8, 7, 6},    {1, 4, 3, 2}},
};

// Table 9-5, column nC = -1 (TotalCoeff 0..4).
constexpr uint8_t kChromaDcTokenLength[5][4] = {
    {2, 0, 0, 0}, {6, 1, 0, 0}, {6, 6, 3, 0}, {6, 7, 7, 6}, {6, 8, 8, 7}};
// Zero bits can be a real code: TotalCoeff 4 with three trailing ones is seven zero bits. Absence
// is shown by length 0, not by the bits.
constexpr uint16_t kChromaDcTokenBits[5][4] = {
    {1, 0, 0, 0}, {7, 1, 0, 0}, {4, 6, 1, 0}, {3, 3, 2, 5}, {2, 3, 2, 0}};

// Tables 9-7 and 9-8, [tzVlcIndex - 1][total_zeros].
constexpr uint8_t kTotalZerosLength[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9}, {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},       {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},             {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},                   {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},                         {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},                               {4, 4, 2, 1, 3},
    {3, 3, 1, 2},                                     {2, 2, 1},
    {1, 1},
};
// Row tzVlcIndex - 1 holds 17 - tzVlcIndex codes and the remaining cells are zero-filled;
// H2TotalZerosCode refuses indices that reach them. Example: [0][15] is 1 in nine bits, 000000001.
constexpr uint8_t kTotalZerosBits[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1}, {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},       {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},             {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},                   {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},                         {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},                               {0, 1, 1, 1, 1},
    {0, 1, 1, 1},                                     {0, 1, 1},
    {0, 1},
};

// Table 9-9 (4:2:0), [tzVlcIndex - 1][total_zeros].
constexpr uint8_t kChromaDcTotalZerosLength[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
// Rows shrink by one because coefficients and zeros together cannot exceed the four chroma DC
// positions.
constexpr uint8_t kChromaDcTotalZerosBits[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};

// Table 9-10, [min(zerosLeft, 7) - 1][run_before].
constexpr uint8_t kRunBeforeLength[7][15] = {
    {1, 1},          {1, 2, 2},          {2, 2, 2, 2},
    {2, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, {2, 3, 3, 3, 3, 3, 3},
    {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};
// The last row serves any zerosLeft above 6. Its runs 7 to 14 share the bits value 1 and differ in
// length alone, from 4 to 11.
constexpr uint8_t kRunBeforeBits[7][15] = {
    {1, 0},          {1, 1, 0},          {3, 2, 1, 0},
    {3, 2, 1, 1, 0}, {3, 2, 3, 2, 1, 0}, {3, 0, 1, 3, 2, 5, 4},
    {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

// Cannot collide with a real entry: the largest of those is 3 << 9 | 16 << 4 | 15 = 0x70F.
constexpr uint16_t kCavlcNoToken = 0x0FFF;
// Zero would not do as the mark, since a one-bit code for value 0 packs to 0. Real entries stay
// below 0xFF: the largest are 0x8F for total_zeros and 0xAE for run_before.
constexpr uint8_t kCavlcNoLongCode = 0xFF;

// Whether code is a prefix of the first known bits of pattern (MSB first in
// a 32-bit word).
bool CavlcCodeMatches(H2VlcCode code, uint32_t pattern, int32_t known) {
  // Length 0 marks a missing code and must be refused before the shift, as shifting a 32-bit value
  // by 32 is undefined. A code longer than the known bits cannot be decided and does not match.
  if (code.length == 0 || code.length > known) return false;
  return (pattern >> (32 - code.length)) == code.bits;
}

// The run-class look-up shared by coeff_token, total_zeros and run_before:
// class = run of equal leading bits (capped at maxRun) - 1, column = the
// columnBits bits from the last bit of the run on. Calls make(pattern,
// known) for every reachable (class, column) and stores the result.
template <typename Entry, typename Make>
void CavlcFillRunClassTable(Entry* table, int32_t maxRun, int32_t columnBits, Entry none, Make make) {
  // The table needs maxRun << columnBits entries, and columnBits must be at least 2 because the
  // column's top two bits are inspected.
  for (int32_t run = 1; run <= maxRun; ++run) {
    for (int32_t column = 0; column < (1 << columnBits); ++column) {
      Entry& entry = table[(run - 1) * (1 << columnBits) + column];
      // Written before the skip below, so that combinations that cannot occur also hold a defined
      // value.
      entry = none;
      // The column's top bit is the last bit of the run, so it gives the value of the whole run.
      const uint32_t lead = uint32_t(column) >> (columnBits - 1);
      const uint32_t next = (uint32_t(column) >> (columnBits - 2)) & 1u;
      // A run shorter than the cap ends with a differing bit.
      if (run < maxRun && next == lead) continue;
      // Rebuilds the stream bits that lead to this entry. Run 3 with the six-bit column 010110
      // gives two more zeros in front, 00010110, so 3 - 1 + 6 = 8 bits are known.
      uint32_t pattern = 0;
      for (int32_t i = 0; i < run - 1; ++i) pattern = pattern << 1 | lead;
      pattern = pattern << columnBits | uint32_t(column);
      const int32_t known = run - 1 + columnBits;
      // The pattern moves to the top of the word, the alignment CavlcCodeMatches expects; the
      // zeros filled in below are not known bits, hence the separate count.
      entry = make(pattern << (32 - known), known);
    }
  }
}

// Each row holds two look-ups: the run-class table, 14 * 64 = 896 entries, and from
// kH2CoeffTokenShortOffset on 256 entries indexed directly by the next eight bits.
struct CavlcCoeffTokenLookups {
  uint16_t tables[kH2CoeffTokenColumns][kH2CoeffTokenShortOffset + 256];
};

// Tries the codes of a column against each pattern. This is slow but runs once, and it keeps both
// look-ups consistent with H2CoeffTokenCode.
CavlcCoeffTokenLookups CavlcBuildCoeffTokenLookups() {
  CavlcCoeffTokenLookups lookups{};
  for (int32_t column = 0; column < kH2CoeffTokenColumns; ++column) {
    // The chroma DC column describes a block of at most four coefficients.
    const int32_t maxTotal = column == kH2CoeffTokenChromaDc ? 4 : 16;
    // 14 classes suffice as no code starts with more than 14 zeros (000000000000001). In that
    // class 13 + 6 = 19 bits are known, more than the longest code of 16.
    CavlcFillRunClassTable<uint16_t>(lookups.tables[column], 14, 6, kCavlcNoToken,
                                [&](uint32_t pattern, int32_t known) -> uint16_t {
                                  for (int32_t total = 0; total <= maxTotal; ++total) {
                                    for (int32_t ones = 0; ones < 4; ++ones) {
                                      const H2VlcCode code = H2CoeffTokenCode(column, total, ones);
                                      if (CavlcCodeMatches(code, pattern, known)) {
                                        // The length is stored minus 1 so that 16 fits into four
                                        // bits. Example in the first column: one coefficient that
                                        // is a trailing one has code 01, giving 1 << 9 | 1 << 4 |
                                        // 1 = 529.
                                        return uint16_t(ones << 9 | total << 4 | (code.length - 1));
                                      }
                                    }
                                  }
                                  return kCavlcNoToken;
                                });
    uint16_t* shortCodes = lookups.tables[column] + kH2CoeffTokenShortOffset;
    for (uint32_t next = 0; next < 256; ++next) {
      // Remains where eight bits do not settle the code, which sends the reader to the run-class
      // table.
      shortCodes[next] = kH2CoeffTokenLonger;
      for (int32_t total = 0; total <= maxTotal; ++total) {
        for (int32_t ones = 0; ones < 4; ++ones) {
          const H2VlcCode code = H2CoeffTokenCode(column, total, ones);
          if (CavlcCodeMatches(code, next << 24, 8)) {
            // No break is needed: the codes are prefix-free, so at most one of them matches a
            // given pattern.
            shortCodes[next] = uint16_t(ones << 9 | total << 4 | (code.length - 1));
          }
        }
      }
    }
  }
  return lookups;
}

// Builds four tables, split by the total number of coefficients and the code lengths that go with
// it.
void CavlcFillTotalZeros(D2IduroriConstants* constants) {
  for (int32_t total = 1; total <= 10; ++total) {
    // Eight classes of 16 entries cover the longest code, 000000001, whose run of eight zeros
    // leaves 7 + 4 = 11 bits known.
    CavlcFillRunClassTable<uint8_t>(constants->totalZeros[total - 1], 8, 4, kCavlcNoLongCode,
                               [&](uint32_t pattern, int32_t known) -> uint8_t {
                                 for (int32_t zeros = 0; zeros <= 16 - total; ++zeros) {
                                   const H2VlcCode code = H2TotalZerosCode(total, zeros);
                                   if (CavlcCodeMatches(code, pattern, known)) {
                                     // Example: total 1 with 15 zeros has nine bits and packs to 8
                                     // << 4 | 15 = 143.
                                     return uint8_t((code.length - 1) << 4 | zeros);
                                   }
                                 }
                                 return kCavlcNoLongCode;
                               });
  }
  for (int32_t total = 1; total <= 10; ++total) {
    for (uint32_t next = 0; next < 64; ++next) {
      // Zero means that six bits are not enough. This remains for total 1 alone, the one row with
      // codes of up to nine bits, when next is 0 or 1.
      constants->totalZerosShort[total - 1][next] = 0;
      for (int32_t zeros = 0; zeros <= 16 - total; ++zeros) {
        const H2VlcCode code = H2TotalZerosCode(total, zeros);
        if (CavlcCodeMatches(code, next << 26, 6)) {
          // The length is stored as it is here, not minus 1, so a real entry cannot be 0.
          constants->totalZerosShort[total - 1][next] = uint8_t(code.length << 4 | zeros);
          break;
        }
      }
    }
  }
  // Complete codes of at most 4 (3) bits: indexed by the next bits directly.
  for (int32_t total = 11; total <= 15; ++total) {
    // No default is written: these code sets are complete, so one code matches each index. A gap
    // in the tables would leave an entry untouched.
    for (uint32_t next = 0; next < 16; ++next) {
      for (int32_t zeros = 0; zeros <= 16 - total; ++zeros) {
        const H2VlcCode code = H2TotalZerosCode(total, zeros);
        if (CavlcCodeMatches(code, next << 28, 4)) {
          // Example: total 15 has the codes 0 and 1, so indices 0..7 get 0x10 and indices 8..15
          // get 0x11.
          constants->totalZerosHigh[total - 11][next] = uint8_t(code.length << 4 | zeros);
          break;
        }
      }
    }
  }
  for (int32_t total = 1; total <= 3; ++total) {
    for (uint32_t next = 0; next < 8; ++next) {
      for (int32_t zeros = 0; zeros <= 4 - total; ++zeros) {
        const H2VlcCode code = H2TotalZerosChromaDcCode(total, zeros);
        if (CavlcCodeMatches(code, next << 29, 3)) {
          // Example: total 1 and next 001 match the three-bit code for two zeros, giving 3 << 4 |
          // 2 = 50.
          constants->totalZerosChromaDc[total - 1][next] = uint8_t(code.length << 4 | zeros);
          break;
        }
      }
    }
  }
}

// Provides three ways to read run_before: a single code for zerosLeft up to 6, steps that take up
// to two codes at once, and a run-class table for the long codes.
void CavlcFillRunBefore(D2IduroriConstants* constants) {
  for (int32_t zerosLeft = 1; zerosLeft <= 6; ++zerosLeft) {
    for (uint32_t next = 0; next < 8; ++next) {
      for (int32_t run = 0; run <= zerosLeft; ++run) {
        const H2VlcCode code = H2RunBeforeCode(zerosLeft, run);
        if (CavlcCodeMatches(code, next << 29, 3)) {
          // Example: zerosLeft 3 and next 010 match 01, a run of 2, and give 2 << 4 | 2 = 34; the
          // third bit belongs to what follows.
          constants->runBefore[zerosLeft - 1][next] = uint8_t(code.length << 4 | run);
          break;
        }
      }
    }
  }
  // Codes for zerosLeft up to 6 are complete and at most 3 bits long, and
  // above 6 so are those of runs 0..6, so 6 bits hold two of them.
  const auto shortRun = [](int32_t zerosLeft, uint32_t pattern, int32_t* length) {
    // With zerosLeft 0 the loop does not run, and the result is a run of 0 that consumes no bits,
    // since no run_before is coded then.
    for (int32_t run = 0; zerosLeft > 0 && run <= zerosLeft && run <= 6; ++run) {
      // Values above 6 share one code row, so 7 stands for all of them.
      const H2VlcCode code = H2RunBeforeCode(zerosLeft < 7 ? zerosLeft : 7, run);
      if (CavlcCodeMatches(code, pattern, 3)) {
        *length = code.length;
        return run;
      }
    }
    *length = zerosLeft > 0 ? -1 : 0;  // -1: a longer code (a run of 7 or more)
    return 0;
  };
  for (int32_t zerosLeft = 0; zerosLeft <= 15; ++zerosLeft) {
    // Row 0 takes two runs per step where it can, row 1 takes one. An entry packs the bits to
    // consume (bits 0..5), the zeros left after the step (bits 6..9) and the zeros left after the
    // first run (from bit 10).
    for (uint32_t next = 0; next < 64; ++next) {
      int32_t first = 0, second = 0;
      const int32_t run1 = shortRun(zerosLeft, next << 26, &first);
      // Three zero bits with more than 6 zeros left: the code is longer than the look-ahead for
      // one run, so neither row can step and both refer to the long table.
      if (first < 0) {
        constants->runBeforeSteps[0][zerosLeft][next] = kH2RunBeforeLongStep;
        constants->runBeforeSteps[1][zerosLeft][next] = kH2RunBeforeLongStep;
        continue;
      }
      const int32_t afterFirst = zerosLeft - run1;
      // Shifts the first code out of the top of the word; the second then has at least three of
      // the six bits left, enough for a short code.
      const int32_t run2 = shortRun(afterFirst, next << (26 + first), &second);
      // A long second run leaves more than 6 zeros before it, so the
      // one-level table, which reads the codes of zerosLeft above 6, takes
      // the first run (and the next step the second): every other step
      // moves on by two levels.
      constants->runBeforeSteps[0][zerosLeft][next] =
          second < 0 ? kH2RunBeforeLongStep
                     : uint16_t((first + second) | (afterFirst - run2) << 6 | afterFirst << 10);
      // Example: zerosLeft 3 and next 011100. Code 01 is a run of 2 and leaves one zero, then code
      // 1 is a run of 0. Row 0 gets 3 | 1 << 6 | 1 << 10 = 1091 and row 1 gets 2 | 1 << 6 | 1 <<
      // 10 = 1090.
      constants->runBeforeSteps[1][zerosLeft][next] = uint16_t(first | afterFirst << 6 | afterFirst << 10);
    }
  }
  // Ten classes of eight entries: the longest code, ten zeros and a 1, falls into the last class,
  // where 9 + 3 = 12 bits are known.
  CavlcFillRunClassTable<uint8_t>(constants->runBeforeLong, 10, 3, kCavlcNoLongCode,
                             [](uint32_t pattern, int32_t known) -> uint8_t {
                               for (int32_t run = 0; run <= 14; ++run) {
                                 const H2VlcCode code = H2RunBeforeCode(7, run);
                                 if (CavlcCodeMatches(code, pattern, known)) {
                                   // Example: run 14 has eleven bits and packs to 10 << 4 | 14 =
                                   // 174. A run greater than the actual zerosLeft also gets an
                                   // entry, as the table does not know that number.
                                   return uint8_t((code.length - 1) << 4 | run);
                                 }
                               }
                               return kCavlcNoLongCode;
                             });
}

void CavlcFillScans(D2IduroriConstants* constants) {
  const uint8_t* const scans4x4[2] = {kH2ZigzagScan4x4, kH2FieldScan4x4};
  const uint8_t* const scans8x8[2] = {kH2ZigzagScan8x8, kH2FieldScan8x8};
  for (int32_t field = 0; field < 2; ++field) {
    D2IduroriConstants::StructureScans& set = constants->structureScans[field];
    for (int32_t k = 0; k < 16; ++k) {
      // The scan tables hold raster positions, four per row: position 6 is x = 2, y = 1.
      const int32_t x = scans4x4[field][k] & 3, y = scans4x4[field][k] >> 2;
      // Luma DC entries and the paired blocks are stored column by column.
      constants->dcScans[field][k] = uint8_t(4 * x + y);
      // The two blocks of a pair are interleaved, the first at even and the second at odd places.
      // For k = 1 of the zigzag scan x is 1 and y is 0, so the places are 8 and 9.
      set.pairScans[0][k] = uint8_t(2 * (4 * x + y));
      set.pairScans[1][k] = uint8_t(2 * (4 * x + y) + 1);
    }
    // The k-th of the four 4x4 parts of an 8x8 block carries 8x8 scan
    // positions k, 4 + k, 8 + k, ...
    for (int32_t part = 0; part < 4; ++part) {
      // Example: part 1, i = 2 reads 8x8 scan position 9, which is raster position 24 in the
      // zigzag scan, and stores it at index 18.
      for (int32_t i = 0; i < 16; ++i) set.cavlcScan8x8[16 * part + i] = scans8x8[field][4 * i + part];
    }
  }
  constexpr uint8_t kChromaDc[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  std::memcpy(constants->chromaDcPositions, kChromaDc, sizeof(kChromaDc));
  std::memcpy(constants->zigzagScan8x8, kH2ZigzagScan8x8, 64);
  std::memcpy(constants->fieldScan8x8, kH2FieldScan8x8, 64);
}

// The B entries: each partition's lists with its present bit, the shape,
// and the count of predictions (one per list per partition).
void CavlcFillBTypes(uint32_t* types) {
  using namespace h2_mb_type;
  // Lists of a partition: 1 L0, 2 L1, 3 Bi.
  const auto first = [](uint32_t lists) {
    // The list number works as a mask: 3 sets both bits, so a bi-predicted partition needs no case
    // of its own.
    return ((lists & 1) != 0 ? kPart0L0 : 0) | ((lists & 2) != 0 ? kPart0L1 : 0) | kPart0Present;
  };
  const auto second = [](uint32_t lists) {
    return ((lists & 1) != 0 ? kPart1L0 : 0) | ((lists & 2) != 0 ? kPart1L1 : 0) | kPart1Present;
  };
  const auto count = [](uint32_t lists) { return uint32_t(lists == 3 ? 2 : 1); };
  // Direct types set both list bits but neither a Present bit nor a prediction count.
  types[kIndexB] = kClassBDirect | kPart0L0 | kPart0L1 | kDirect | kStateBit5 | kStateBit6;
  // For the three 16x16 types mb_type equals the list number, so t serves as both.
  for (uint32_t t = 1; t <= 3; ++t) {
    types[kIndexB + t] = kClassBInter | first(t) | kFullHeight | kFullWidth | count(t) << kPredCountShift;
  }
  // mb_type 4..21: pairs of 16x8 and 8x16 with the lists of Table 7-14.
  constexpr uint8_t kPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
  // Each pair fills two neighbouring types, the 16x8 one first. k = 4 is {1, 3}: mb_type 12 and
  // 13, L0 then Bi, with 1 + 2 = 3 predictions.
  for (uint32_t k = 0; k < 9; ++k) {
    const uint32_t lists = first(kPairs[k][0]) | second(kPairs[k][1]);
    const uint32_t predictions = (count(kPairs[k][0]) + count(kPairs[k][1])) << kPredCountShift;
    types[kIndexB + 4 + 2 * k] = kClassBInter | lists | kFullWidth | predictions;
    types[kIndexB + 5 + 2 * k] = kClassBInter | lists | kFullHeight | predictions;
  }
  // No lists, shape or count here: those of an 8x8 macroblock come from its four sub-types.
  types[kIndexB + 22] = kClassB8x8 | kSubTypes;
  types[kIndexBSub] = kClassBDirect | kPart0L0 | kPart0L1 | kFullHeight | kFullWidth | kDirect;
  // sub_mb_type 1..12: 8x8 L0, L1, Bi; 8x4 / 4x8 pairs L0, L1, Bi; 4x4.
  constexpr uint8_t kSubLists[12] = {1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3};
  // Runs parallel to kSubLists, and the two must stay in step. Index 3 pairs full width with L0,
  // which is sub_mb_type 4; the zeros at the end are the 4x4 shapes.
  constexpr uint32_t kSubShapes[12] = {kFullHeight | kFullWidth, kFullHeight | kFullWidth, kFullHeight | kFullWidth,
                                       kFullWidth, kFullHeight, kFullWidth, kFullHeight, kFullWidth, kFullHeight,
                                       0, 0, 0};
  for (uint32_t k = 0; k < 12; ++k) {
    // The list choice holds for the whole 8x8 block, however it is split, so the first partition's
    // bits are enough and the count is 1 or 2.
    types[kIndexBSub + 1 + k] =
        kClassBInter | first(kSubLists[k]) | kSubShapes[k] | count(kSubLists[k]) << kPredCountShift;
  }
}

void CavlcFillMbTypes(D2IduroriConstants* constants) {
  using namespace h2_mb_type;
  uint32_t* types = constants->mbTypeDescriptors;
  types[kIndexI] = kClassNxN | kPart0L0 | kIntra | kNxN | kStateBit6;
  // Splits mb_type 1..24 into its parts. For t = 18: prediction mode 17 % 4 = 1, chroma pattern 17
  // / 4 % 3 = 1, and luma coded because 18 >= 13.
  for (uint32_t t = 1; t <= 24; ++t) {
    types[kIndexI + t] = kClass16x16 | kPart0L1 | kFullHeight | kFullWidth | kIntra |
                         (t >= 13 ? kLuma16x16Coded : 0) | ((t - 1) / 4 % 3) << kChroma16x16Shift |
                         (t - 1) % 4 << kPredMode16x16Shift;
  }
  types[kIndexPcm] = kClassPcm | kFullHeight | kFullWidth | kIntra | kStateBit5;
  constexpr uint32_t kL0 = kPart0L0 | kPart0Present, kSecondL0 = kPart1L0 | kPart1Present;
  types[kIndexP + 0] = kClassPInter | kL0 | kFullHeight | kFullWidth | 1u << kPredCountShift;
  // One prediction per partition, so the 16x8 and 8x16 types count 2.
  types[kIndexP + 1] = kClassPInter | kL0 | kSecondL0 | kFullWidth | 2u << kPredCountShift;
  types[kIndexP + 2] = kClassPInter | kL0 | kSecondL0 | kFullHeight | 2u << kPredCountShift;
  types[kIndexP + 3] = kClassP8x8 | kSubTypes;
  // Differs from the entry before by kRefIdxZero alone: the reference indices are zero and not
  // coded.
  types[kIndexP + 4] = kClassP8x8 | kRefIdxZero | kSubTypes;
  // Skipped P macroblocks still carry one L0 prediction over the full block, whereas the B skip
  // below is a direct type without a count.
  types[kIndexPSkip] = kClassSkip | kL0 | kFullHeight | kFullWidth | 1u << kPredCountShift;
  types[kIndexBSkip] = kClassSkip | kPart0L0 | kPart0L1 | kDirect;
  // The four shapes of a P sub-block differ in the width and height bits; the count stays 1
  // because one list serves the whole 8x8 block.
  types[kIndexPSub + 0] = kClassPInter | kL0 | kFullHeight | kFullWidth | 1u << kPredCountShift;
  types[kIndexPSub + 1] = kClassPInter | kL0 | kFullWidth | 1u << kPredCountShift;
  types[kIndexPSub + 2] = kClassPInter | kL0 | kFullHeight | 1u << kPredCountShift;
  types[kIndexPSub + 3] = kClassPInter | kL0 | 1u << kPredCountShift;
  CavlcFillBTypes(types);
}

}  // namespace

// Scan index to raster position, four positions per row: index 2 is position 4, the first column
// of the second row.
const uint8_t kH2ZigzagScan4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Field scans run down the columns sooner: the second entry is 4 (x = 0, y = 1), where the zigzag
// scan has 1.
const uint8_t kH2FieldScan4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
const uint8_t kH2ZigzagScan8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const uint8_t kH2FieldScan8x8[64] = {
    0,  8,  16, 1,  9,  24, 32, 17, 2,  25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
    4,  19, 34, 42, 50, 58, 27, 12, 5,  20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
    29, 14, 22, 37, 45, 53, 61, 30, 7,  15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63};

// Indexed by codeNum, with the intra pattern first and the inter pattern second: codeNum 0 means
// 47 for intra and 0 for inter.
const uint8_t kH2CodedBlockPatterns[48][2] = {
    {47, 0},  {31, 16}, {15, 1},  {0, 2},   {23, 4},  {27, 8},  {29, 32}, {30, 3},
    {7, 5},   {11, 10}, {13, 12}, {14, 15}, {39, 47}, {43, 7},  {45, 11}, {46, 13},
    {16, 14}, {3, 6},   {5, 9},   {10, 31}, {12, 35}, {19, 37}, {21, 42}, {26, 44},
    {28, 33}, {35, 34}, {37, 36}, {42, 40}, {44, 39}, {1, 43},  {2, 45},  {4, 46},
    {8, 17},  {17, 18}, {18, 20}, {20, 24}, {24, 19}, {6, 21},  {9, 26},  {22, 28},
    {25, 23}, {32, 27}, {33, 29}, {34, 30}, {36, 22}, {40, 25}, {38, 38}, {41, 41}};

// Returns length 0 for combinations that do not exist, so callers may loop over all four
// trailingOnes values without checking them against totalCoeff.
H2VlcCode H2CoeffTokenCode(int32_t column, int32_t totalCoeff, int32_t trailingOnes) {
  if (trailingOnes < 0 || trailingOnes > 3 || trailingOnes > totalCoeff || totalCoeff < 0) return {0, 0};
  switch (column) {
    case kH2CoeffTokenNc0:
    case kH2CoeffTokenNc2:
    case kH2CoeffTokenNc4:
      if (totalCoeff > 16) return {0, 0};
      // The column is used as an array index, so the three enumerators above must keep the values
      // 0, 1 and 2 in table order.
      return {kTokenLength[column][totalCoeff][trailingOnes], kTokenBits[column][totalCoeff][trailingOnes]};
    // A fixed six-bit code. The value 3 is free for the empty block because it would otherwise
    // mean one coefficient with three trailing ones, which the check at the top refuses.
    case kH2CoeffTokenNc8:
      if (totalCoeff > 16) return {0, 0};
      // Six bits: TotalCoeff - 1 and TrailingOnes; 000011 for no coefficient.
      return {6, uint16_t(totalCoeff == 0 ? 3 : (totalCoeff - 1) << 2 | trailingOnes)};
    case kH2CoeffTokenChromaDc:
      if (totalCoeff > 4) return {0, 0};
      return {kChromaDcTokenLength[totalCoeff][trailingOnes], kChromaDcTokenBits[totalCoeff][trailingOnes]};
    default:
      return {0, 0};
  }
}

H2VlcCode H2TotalZerosCode(int32_t tzVlcIndex, int32_t totalZeros) {
  // Also keeps coefficients and zeros within 16, which is what bounds the column index of the
  // table.
  if (tzVlcIndex < 1 || tzVlcIndex > 15 || totalZeros < 0 || totalZeros > 16 - tzVlcIndex) return {0, 0};
  return {kTotalZerosLength[tzVlcIndex - 1][totalZeros], kTotalZerosBits[tzVlcIndex - 1][totalZeros]};
}

H2VlcCode H2TotalZerosChromaDcCode(int32_t tzVlcIndex, int32_t totalZeros) {
  if (tzVlcIndex < 1 || tzVlcIndex > 3 || totalZeros < 0 || totalZeros > 4 - tzVlcIndex) return {0, 0};
  return {kChromaDcTotalZerosLength[tzVlcIndex - 1][totalZeros],
          kChromaDcTotalZerosBits[tzVlcIndex - 1][totalZeros]};
}

// With zerosLeft above 6, runs up to 14 are accepted even when they exceed zerosLeft;
// CavlcFillRunBefore uses this when it asks for (7, 14).
H2VlcCode H2RunBeforeCode(int32_t zerosLeft, int32_t runBefore) {
  if (zerosLeft < 1 || runBefore < 0) return {0, 0};
  const int32_t row = zerosLeft > 6 ? 6 : zerosLeft - 1;
  const int32_t maxRun = zerosLeft > 6 ? 14 : zerosLeft;
  if (runBefore > maxRun) return {0, 0};
  return {kRunBeforeLength[row][runBefore], kRunBeforeBits[row][runBefore]};
}

const uint16_t* H2CoeffTokenLookup(int32_t column) {
  // Built on the first call and, as a local static, initialised once even when threads race. The
  // returned pointers stay valid afterwards and can be stored.
  static const CavlcCoeffTokenLookups sLookups = CavlcBuildCoeffTokenLookups();
  if (column < 0 || column >= kH2CoeffTokenColumns) return nullptr;
  return sLookups.tables[column];
}

// Order matters: coeffTokenTables must be filled first because the neighbour table copies its
// pointers.
void H2FillCavlcConstants(D2IduroriConstants* constants) {
  // Pointer k serves nC = k - 1 (nC capped at 8).
  constexpr int32_t kColumnOfPointer[10] = {
      kH2CoeffTokenChromaDc, kH2CoeffTokenNc0, kH2CoeffTokenNc0, kH2CoeffTokenNc2, kH2CoeffTokenNc2,
      kH2CoeffTokenNc4,      kH2CoeffTokenNc4, kH2CoeffTokenNc4, kH2CoeffTokenNc4, kH2CoeffTokenNc8};
  for (int32_t k = 0; k < 10; ++k) constants->coeffTokenTables[k] = H2CoeffTokenLookup(kColumnOfPointer[k]);
  // Both available: sums 0..32; one: 0x40 plus its count; none: 0x80. The
  // sums no pair of cache bytes gives take nC 0, but for the chroma DC one.
  for (int32_t sum = 0; sum < 256; ++sum) {
    int32_t nC = 0;
    if (sum <= 32) {
      // The average of the two neighbours, rounded up: sum 5 gives nC 3, which leads to pointer 4
      // and the column for 2 <= nC < 4.
      nC = (sum + 1) >> 1;
    } else if (sum >= 0x40 && sum <= 0x50) {
      // A single neighbour counts undivided: 0x43 gives nC 3.
      nC = sum - 0x40;
    }
    // The cap joins all nC from 8 on: sum 32 gives nC 16 and still pointer 9, the last one.
    constants->coeffTokenByNeighbours[sum] = constants->coeffTokenTables[(nC < 8 ? nC : 8) + 1];
  }
  // Must follow the loop, which would otherwise overwrite this entry with an ordinary luma column.
  constants->coeffTokenByNeighbours[kH2CoeffTokenChromaDcSum] = constants->coeffTokenTables[0];
  CavlcFillMbTypes(constants);
  for (int32_t codeNum = 0; codeNum < 48; ++codeNum) {
    constants->cbpIntra[codeNum] = kH2CodedBlockPatterns[codeNum][0];
    constants->cbpInter[codeNum] = kH2CodedBlockPatterns[codeNum][1];
  }
  CavlcFillTotalZeros(constants);
  CavlcFillRunBefore(constants);
  CavlcFillScans(constants);
}
