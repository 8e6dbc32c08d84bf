/*
 * Builds, once per process, the tables that turn upcoming stream bits into decoded values, along
 * with the constants of the transform. The codes are listed as bit strings; CodeLength and
 * CodeValue turn each into numbers, and Fill or FillCoefficient copies its entry to the indexes it
 * leads to. Where a table has a marker for bad codes, the marker is written first and the real
 * codes overwrite it, so that order matters. The CTables constructor runs these steps and stores
 * pointers to its own arrays in its constants member, which GetMDSliceBlitterConstants returns.
 */
#include "mpeg/md_slice_constants.h"

#include <cstring>

#include "mpeg/md_headers.h"

namespace {

// A code as its bits, most significant first ('0'/'1'; spaces ignored).
struct Code {
  const char* bits;
  int32_t value;
};

struct RunLevel {
  const char* bits;  // without the sign bit
  int32_t run;
  int32_t level;
};

// The length has to travel with the value because leading zeros vanish from the number: "01" and
// "0000 01" both have the value 1, but lengths 2 and 6.
int32_t CodeLength(const char* bits) {
  int32_t n = 0;
  for (const char* p = bits; *p != 0; ++p) n += *p == '0' || *p == '1';
  return n;
}

// Shifts in one bit per digit, so "0110" goes through 0, 1, 3 and 6. A code may have at most 32
// digits.
uint32_t CodeValue(const char* bits) {
  uint32_t v = 0;
  for (const char* p = bits; *p != 0; ++p) {
    if (*p == '0' || *p == '1') v = v << 1 | uint32_t(*p - '0');
  }
  return v;
}

// Every index of a width-bit window whose leading bits are the code.
template <class T, class V>
void Fill(T* table, int32_t width, uint32_t code, int32_t length, V value) {
  // The length must not exceed the width. For address code "011", passed without its leading 0 as
  // value 3 and length 2 in a width of 10, free is 8 and indexes 768 to 1023 get the value. Since
  // no code in a list is the start of another, the codes can be filled in any sequence.
  const int32_t free = width - length;
  for (uint32_t low = 0; low < (1u << free); ++low) table[(code << free) | low] = static_cast<T>(value);
}

// macroblock_address_increment 2-33, then stuffing and escape.
constexpr Code kAddressIncrements[] = {
    {"011", 2},          {"010", 3},          {"0011", 4},         {"0010", 5},         {"00011", 6},
    {"00010", 7},        {"0000111", 8},      {"0000110", 9},      {"00001011", 10},    {"00001010", 11},
    {"00001001", 12},    {"00001000", 13},    {"00000111", 14},    {"00000110", 15},    {"0000010111", 16},
    {"0000010110", 17},  {"0000010101", 18},  {"0000010100", 19},  {"0000010011", 20},  {"0000010010", 21},
    {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24}, {"00000100000", 25}, {"00000011111", 26},
    {"00000011110", 27}, {"00000011101", 28}, {"00000011100", 29}, {"00000011011", 30}, {"00000011010", 31},
    {"00000011001", 32}, {"00000011000", 33}, {"00000001111", kMDAddressStuffing},
    {"00000001000", kMDAddressEscape},
};

// coded_block_pattern_420; pattern 0 (nine bits) only in 4:2:2 and 4:4:4.
constexpr Code kCodedBlockPatterns[] = {
    {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},      {"1010", 32},
    {"10011", 12},     {"10010", 48},     {"10001", 20},     {"10000", 40},     {"01111", 28},
    {"01110", 44},     {"01101", 52},     {"01100", 56},     {"01011", 1},      {"01010", 61},
    {"01001", 2},      {"01000", 62},     {"001111", 24},    {"001110", 36},    {"001101", 3},
    {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},   {"0010100", 33},
    {"0010011", 6},    {"0010010", 10},   {"0010001", 18},   {"0010000", 34},   {"00011111", 7},
    {"00011110", 11},  {"00011101", 19},  {"00011100", 35},  {"00011011", 13},  {"00011010", 49},
    {"00011001", 21},  {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},
    {"00010100", 42},  {"00010011", 15},  {"00010010", 51},  {"00010001", 23},  {"00010000", 43},
    {"00001111", 25},  {"00001110", 37},  {"00001101", 26},  {"00001100", 38},  {"00001011", 29},
    {"00001010", 45},  {"00001001", 53},  {"00001000", 57},  {"00000111", 30},  {"00000110", 46},
    {"00000101", 54},  {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0},
};

// motion_code magnitudes 1-16 without the sign bit.
constexpr const char* kMotionCodes[17] = {
    "1",          "01",         "001",        "0001",       "000011",     "0000101",
    "0000100",    "0000011",    "000001011",  "000001010",  "000001001",  "0000010001",
    "0000010000", "0000001111", "0000001110", "0000001101", "0000001100",
};

// The run/level codes both coefficient tables share (twelve or more bits
// long, and the thirteen-bit ones the one table kept).
constexpr RunLevel kLongCodes[] = {
    {"0000 0000 0111 11", 0, 16},  {"0000 0000 0111 10", 0, 17},  {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19},  {"0000 0000 0110 11", 0, 20},  {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22},  {"0000 0000 0110 00", 0, 23},  {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25},  {"0000 0000 0101 01", 0, 26},  {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28},  {"0000 0000 0100 10", 0, 29},  {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},  {"0000 0000 0011 000", 0, 32}, {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34}, {"0000 0000 0010 101", 0, 35}, {"0000 0000 0010 100", 0, 36},
    {"0000 0000 0010 011", 0, 37}, {"0000 0000 0010 010", 0, 38}, {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40}, {"0000 0000 0011 111", 1, 8},  {"0000 0000 0011 110", 1, 9},
    {"0000 0000 0011 101", 1, 10}, {"0000 0000 0011 100", 1, 11}, {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13}, {"0000 0000 0011 001", 1, 14}, {"0000 0000 0001 0011", 1, 15},
    {"0000 0000 0001 0010", 1, 16}, {"0000 0000 0001 0001", 1, 17}, {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3},  {"0000 0000 0001 1010", 11, 2}, {"0000 0000 0001 1001", 12, 2},
    {"0000 0000 0001 1000", 13, 2}, {"0000 0000 0001 0111", 14, 2}, {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2}, {"0000 0000 0001 1111", 27, 1}, {"0000 0000 0001 1110", 28, 1},
    {"0000 0000 0001 1101", 29, 1}, {"0000 0000 0001 1100", 30, 1}, {"0000 0000 0001 1011", 31, 1},
    // Thirteen-bit codes of both tables.
    {"0000 0000 1011 0", 1, 6},  {"0000 0000 1010 1", 1, 7},  {"0000 0000 1010 0", 2, 5},
    {"0000 0000 1001 1", 3, 4},  {"0000 0000 1001 0", 5, 3},  {"0000 0000 1000 1", 9, 2},
    {"0000 0000 1000 0", 10, 2}, {"0000 0000 1111 1", 22, 1}, {"0000 0000 1111 0", 23, 1},
    {"0000 0000 1110 1", 24, 1}, {"0000 0000 1110 0", 25, 1}, {"0000 0000 1101 1", 26, 1},
    // Twelve-bit codes of both tables.
    {"0000 0001 1100", 3, 3},  {"0000 0001 0010", 4, 3},  {"0000 0001 1110", 6, 2},  {"0000 0001 0101", 7, 2},
    {"0000 0001 0001", 8, 2},  {"0000 0001 1111", 17, 1}, {"0000 0001 1010", 18, 1}, {"0000 0001 1001", 19, 1},
    {"0000 0001 0111", 20, 1}, {"0000 0001 0110", 21, 1},
};

// The zero table's own codes ("11s" and EOB are special values).
constexpr RunLevel kZeroTableCodes[] = {
    {"011", 1, 1},          {"0100", 0, 2},         {"0101", 2, 1},         {"00101", 0, 3},
    {"00111", 3, 1},        {"00110", 4, 1},        {"000110", 1, 2},       {"000111", 5, 1},
    {"000101", 6, 1},       {"000100", 7, 1},       {"0000110", 0, 4},      {"0000100", 2, 2},
    {"0000111", 8, 1},      {"0000101", 9, 1},      {"00100110", 0, 5},     {"00100001", 0, 6},
    {"00100101", 1, 3},     {"00100100", 3, 2},     {"00100111", 10, 1},    {"00100011", 11, 1},
    {"00100010", 12, 1},    {"00100000", 13, 1},    {"0000001010", 0, 7},   {"0000001100", 1, 4},
    {"0000001011", 2, 3},   {"0000001111", 4, 2},   {"0000001001", 5, 2},   {"0000001110", 14, 1},
    {"0000001101", 15, 1},  {"0000001000", 16, 1},  {"000000011101", 0, 8}, {"000000011000", 0, 9},
    {"000000010011", 0, 10}, {"000000010000", 0, 11}, {"000000011011", 1, 5}, {"000000010100", 2, 4},
    {"0000000011010", 0, 12}, {"0000000011001", 0, 13}, {"0000000011000", 0, 14}, {"0000000010111", 0, 15},
};

// The one table's own codes ("0110" is its EOB).
constexpr RunLevel kOneTableCodes[] = {
    {"10", 0, 1},          {"010", 1, 1},         {"110", 0, 2},         {"00101", 2, 1},
    {"0111", 0, 3},        {"00111", 3, 1},       {"000110", 4, 1},      {"00110", 1, 2},
    {"000111", 5, 1},      {"0000110", 6, 1},     {"0000100", 7, 1},     {"11100", 0, 4},
    {"0000111", 2, 2},     {"0000101", 8, 1},     {"1111000", 9, 1},     {"11101", 0, 5},
    {"000101", 0, 6},      {"1111001", 1, 3},     {"00100110", 3, 2},    {"1111010", 10, 1},
    {"00100001", 11, 1},   {"00100101", 12, 1},   {"00100100", 13, 1},   {"000100", 0, 7},
    {"00100111", 1, 4},    {"11111100", 2, 3},    {"11111101", 4, 2},    {"000000100", 5, 2},
    {"000000101", 14, 1},  {"000000111", 15, 1},  {"0000001101", 16, 1}, {"1111011", 0, 8},
    {"1111100", 0, 9},     {"00100011", 0, 10},   {"00100010", 0, 11},   {"00100000", 1, 5},
    {"0000001100", 2, 4},  {"11111010", 0, 12},   {"11111011", 0, 13},   {"11111110", 0, 14},
    {"11111111", 0, 15},
};

// The index of a coefficient window: the run of equal leading bits (at most
// 12) and the six bits after it.
uint32_t CoefficientIndex(uint32_t window) {
  // The window is the next 32 stream bits with the first one on top. Long codes differ mainly in
  // their count of leading zeros, so counting the run first lets 768 entries, 12 blocks of 64,
  // tell apart codes of up to 16 bits.
  const uint32_t first = window >> 31;
  int32_t run = 1;
  while (run < 12 && ((window >> (31 - run)) & 1u) == first) ++run;
  // Below a run of 12 the bit after the run is the opposite one, so runs of ones use the lower 32
  // entries of a block and runs of zeros the upper 32. At 12 the next bit can be either, and both
  // kinds share the last block. "0000 01" has run 5 and then a 1, which gives indexes 288 to 319.
  return uint32_t(run - 1) * 64 + ((window << run) >> 26);
}

// Packs the run in bits 0-4, the level in bits 5-10 and the length in bits 11-15, so run must stay
// below 32, level below 64 and length below 32. Code "011" with run 1 and level 1 becomes 0x1821.
// The length leaves out the sign bit, and a reader has to consume one bit more.
uint16_t RunLevelEntry(int32_t length, int32_t run, int32_t level) {
  return static_cast<uint16_t>(length << 11 | level << 5 | run);
}

// Fills every index that a window starting with the code (length bits)
// reaches: the windows are enumerated over the bits the index can see.
void FillCoefficient(uint16_t* table, const char* bits, uint16_t entry) {
  const int32_t length = CodeLength(bits);
  const uint32_t code = CodeValue(bits);
  // At most 12 + 6 bits decide the index; enumerate the bits after the code.
  const int32_t seen = 18;
  if (length >= seen) {
    table[CoefficientIndex(code << (32 - length))] = entry;
    return;
  }
  // Several windows can land on one index when the run is short, and they all write the same
  // entry. "10" has 16 free bits, yet its 65536 windows reach only indexes 0 to 31.
  const int32_t free = seen - length;
  for (uint32_t low = 0; low < (1u << free); ++low) {
    const uint32_t window = (code << (32 - length)) | (low << (32 - seen));
    table[CoefficientIndex(window)] = entry;
  }
}

void BuildCoefficientTable(uint16_t* table, bool one) {
  // Filler first: the zero table reads invalid windows as "11s" (which the
  // kernel stops on through the run past 63), the one table as its 8-bit
  // level-15 code; every other unreached index is invalid.
  for (int32_t i = 0; i < 768; ++i) table[i] = one ? kMDCoefficientInvalid : kMDCoefficientOne;
  if (one) {
    // Indexes 704 to 767 serve windows that start with twelve equal bits, ones or zeros. Twelve
    // ones must read as the level-15 code "11111111", so twelve zeros read as that code too.
    for (int32_t i = 11 * 64; i < 768; ++i) table[i] = RunLevelEntry(8, 0, 15);
  } else {
    // Windows starting with 1 then 0 are the end of block; all other windows
    // starting with 1 are "11s".
    FillCoefficient(table, "10", kMDCoefficientEOB2);
  }
  for (const RunLevel& c : kLongCodes) {
    FillCoefficient(table, c.bits, RunLevelEntry(CodeLength(c.bits), c.run, c.level));
  }
  // The two tables give some bit strings different meanings, so their own codes must stay apart.
  // "0110" ends the block in the one table, while in the zero table it is "011" with sign 0, a run
  // of 1 and a level of 1.
  if (one) {
    for (const RunLevel& c : kOneTableCodes) {
      FillCoefficient(table, c.bits, RunLevelEntry(CodeLength(c.bits), c.run, c.level));
    }
    FillCoefficient(table, "0110", kMDCoefficientEOB4);
  } else {
    for (const RunLevel& c : kZeroTableCodes) {
      FillCoefficient(table, c.bits, RunLevelEntry(CodeLength(c.bits), c.run, c.level));
    }
    // The zero table's thirteen-bit level 12-15 codes are not in the one table.
  }
  FillCoefficient(table, "000001", kMDCoefficientEscape);
  if (one) {
    // Eight or more leading ones: the 8-bit level-15 code.
    for (int32_t run = 8; run <= 12; ++run) {
      for (uint32_t low = 0; low < 32; ++low) table[(run - 1) * 64 + low] = RunLevelEntry(8, 0, 15);
    }
  }
}

// macroblock_type codes of each picture type: code, then the type bits.
struct TypeCode {
  const char* bits;
  uint16_t type;
};
constexpr TypeCode kITypes[] = {{"1", kMBIntra}, {"01", kMBIntra | kMBQuant}};
constexpr TypeCode kPTypes[] = {
    {"1", kMBForward | kMBPattern},  {"01", kMBPattern},        {"001", kMBForward},
    {"00011", kMBIntra},             {"00010", kMBQuant | kMBForward | kMBPattern},
    {"00001", kMBQuant | kMBPattern}, {"000001", kMBQuant | kMBIntra},
};
constexpr TypeCode kBTypes[] = {
    {"10", kMBForward | kMBBackward},
    {"11", kMBForward | kMBBackward | kMBPattern},
    {"010", kMBBackward},
    {"011", kMBBackward | kMBPattern},
    {"0010", kMBForward},
    {"0011", kMBForward | kMBPattern},
    {"00011", kMBIntra},
    {"00010", kMBQuant | kMBForward | kMBBackward | kMBPattern},
    {"000011", kMBQuant | kMBForward | kMBPattern},
    {"000010", kMBQuant | kMBBackward | kMBPattern},
    {"000001", kMBQuant | kMBIntra},
};

// Indexed by picture type (I, P, B) and column. Column 0 reads the type code alone, column 1 adds
// two motion-type bits and one dct_type bit, and column 2 adds the motion-type bits only. Each
// width is the longest total: in B pictures a six-bit code with motion needs 6 + 2 + 1 = 9 bits in
// column 1 and 8 in column 2.
constexpr int32_t kTypeWidths[3][3] = {{2, 3, 2}, {6, 8, 7}, {6, 9, 8}};
// Motion-type bits (5-10) by the coded 2-bit value, frame then field.
constexpr uint16_t kFrameMotionBits[4] = {0, 0x3A0, 0, 0x540};
constexpr uint16_t kFieldMotionBits[4] = {0, 0x320, 0x3E0, 0x540};

// Expands each type code by the values of the bits that follow it, so that a single lookup yields
// the type, the motion kind, the DCT kind and the total length.
void BuildTypeTable(uint16_t* table, int32_t type, int32_t column) {
  const int32_t width = kTypeWidths[type][column];
  for (int32_t i = 0; i < (1 << width); ++i) table[i] = kMDInvalidEntry;
  const TypeCode* codes = type == 0 ? kITypes : type == 1 ? kPTypes : kBTypes;
  // These counts are written by hand and must match the lists above; a code added to a list is
  // ignored until its count grows too.
  const int32_t count = type == 0 ? 2 : type == 1 ? 7 : 11;
  for (int32_t k = 0; k < count; ++k) {
    const uint16_t t = codes[k].type;
    const bool motion = (t & (kMBForward | kMBBackward)) != 0;
    // dct_type is in the stream only for macroblocks that carry coefficients, which are those with
    // the intra or the pattern bit. For the others no bit may be counted, or the position in the
    // stream would slip by one.
    const bool dct = column == 1 && (t & (kMBIntra | kMBPattern)) != 0;
    const int32_t motionValues = motion && column != 0 ? 4 : 1;
    for (int32_t m = 0; m < motionValues; ++m) {
      for (int32_t d = 0; d < (dct ? 2 : 1); ++d) {
        uint32_t code = CodeValue(codes[k].bits);
        int32_t length = CodeLength(codes[k].bits);
        uint16_t entry = t;
        bool valid = true;
        if (motionValues == 4) {
          code = code << 2 | uint32_t(m);
          length += 2;
          // Motion type 0 is reserved. Its indexes are still filled, with the invalid marker
          // instead of an entry.
          if (m == 0) valid = false;
          entry |= column == 1 ? kFrameMotionBits[m] : kFieldMotionBits[m];
        } else if (column == 2) {
          entry |= type == 0 ? 0x320 : 0x020;
        }
        if (dct) {
          code = code << 1 | uint32_t(d);
          length += 1;
          if (d != 0) entry |= kMBFieldDCT;
        }
        // The top four bits hold the whole length, which is at most 9. In a P picture "1011" in
        // column 1 is code "1", motion value 1 and field DCT: 0x4000 for the length, 0x800 for the
        // DCT, 0x3A0 for the motion and 0x00A for forward with pattern give 0x4BAA.
        entry |= static_cast<uint16_t>(length << 12);
        Fill(table, width, code, length, valid ? entry : kMDInvalidEntry);
      }
    }
  }
}

// A 4:2:0 list has four luma entries and then two chroma entries. In all these lists bit 10 is set
// on the chroma entries, and bit 9 only on the first of them.
constexpr uint16_t kLayoutFrame420A[8] = {0x0000, 0x0004, 0x0040, 0x0044, 0x0601, 0x0402, 0, 0};
// Bit 12 marks field DCT. Here only the four luma blocks carry it, as 4:2:0 chroma has one block
// per component and keeps the entries of the frame list. The entry after the last block carries
// bit 12 alone.
constexpr uint16_t kLayoutFrame420B[8] = {0x1800, 0x1804, 0x1908, 0x190C, 0x0601, 0x0402, 0x1000, 0};
constexpr uint16_t kLayoutFrame422A[16] = {0x0000, 0x0004, 0x0040, 0x0044, 0x0601, 0x0402, 0x0441, 0x0442,
                                           0x0405, 0x0406, 0x0445, 0x0446, 0, 0, 0, 0};
// In 4:2:2 the chroma blocks are field coded as well, so all twelve entries carry bit 12, and the
// entry that holds it alone moves to index 12.
constexpr uint16_t kLayoutFrame422B[16] = {0x1800, 0x1804, 0x1908, 0x190C, 0x1E01, 0x1C02, 0x1D09, 0x1D0A,
                                           0x1C05, 0x1C06, 0x1D0D, 0x1D0E, 0x1000, 0, 0, 0};
constexpr uint16_t kLayoutTop[16] = {0x0800, 0x0804, 0x0980, 0x0984, 0x0E01, 0x0C02, 0x0D81, 0x0D82,
                                     0x0C05, 0x0C06, 0x0D85, 0x0D86, 0, 0, 0, 0};
// Each entry is the one of kLayoutTop with bit 3 added, for instance 0x0980 and 0x0988. A change
// to one list has to be made in the other.
constexpr uint16_t kLayoutBottom[16] = {0x0808, 0x080C, 0x0988, 0x098C, 0x0E09, 0x0C0A, 0x0D89, 0x0D8A,
                                        0x0C0D, 0x0C0E, 0x0D8D, 0x0D8E, 0, 0, 0, 0};

// The constructor reads the columns by position, so their order must match the names unpacked
// there. The values must fit int16_t in both signs, since the constructor negates some of them.
constexpr int16_t kRowSets[4][7] = {
    // c4, c2, c6, c1, c3, c5, c7
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},
};

// The constants member holds pointers into the arrays beside it. A copy of the object would still
// point into the one it was copied from, so it is built in place and used through a pointer.
struct CTables {
  MDSliceBlitterConstants constants;
  uint8_t scans[128];
  uint8_t inverseScans[128];
  uint8_t addressCodes[1024];
  uint8_t addressLengths[37];
  // Sized for the widest table, 9 bits. Narrower tables fill only their first 1 << width entries
  // and leave the rest unset, so an index must be made from exactly width bits.
  uint16_t types[3][3][512];
  uint8_t patternCodes[512];
  uint8_t patternLengths[65];
  uint8_t motionCodes[1024];
  uint8_t motionLengths[34];
  uint16_t coefficients[2][768];
  uint8_t dcSizesY[8];
  uint8_t dcLengthsY[10];
  uint8_t dcSizesC[8];
  uint8_t dcLengthsC[10];
  uint8_t quantiserScales[64];

  CTables() {
    MDSliceBlitterConstants& c = constants;
    // Clears the block before anything is stored, so a field that is not set below reads as zero
    // or null. It has to stay first, because it would wipe pointers set earlier.
    std::memset(&c, 0, sizeof c);
    constexpr int32_t rounders[8] = {65536, 5802, 4520, 3408, 2048, 910, 1024, 746};
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t lane = 0; lane < 4; ++lane) c.mRowRounders[r][lane] = rounders[r];
    }
    constexpr int16_t multipliers[4] = {13036, 27146, -21746, -19195};
    for (int32_t m = 0; m < 4; ++m) {
      for (int32_t lane = 0; lane < 8; ++lane) c.mColumnMultipliers[m][lane] = multipliers[m];
    }
    for (int32_t s = 0; s < 4; ++s) {
      const int16_t c4 = kRowSets[s][0], c2 = kRowSets[s][1], c6 = kRowSets[s][2], c1 = kRowSets[s][3],
                    c3 = kRowSets[s][4], c5 = kRowSets[s][5], c7 = kRowSets[s][6];
      // The first 16 values are the even part, made of c4, c2 and c6, and the last 16 the odd
      // part, made of c1, c3, c5 and c7. Negating an int16_t gives an int, and without the casts
      // the braced list would be rejected as narrowing.
      const int16_t set[32] = {c4, c2, c4,  c6,  int16_t(-c4), c2, c4, int16_t(-c6), c4, int16_t(-c6), c4,
                               int16_t(-c2), c4, c6, int16_t(-c4), int16_t(-c2), c1, c3, c3, int16_t(-c7),
                               c7, c3, c3, int16_t(-c1), c5, int16_t(-c1), c7, int16_t(-c5), c5, c7,
                               int16_t(-c1), int16_t(-c5)};
      std::memcpy(c.mRowCoefficients[s], set, sizeof set);
    }
    for (int16_t& v : c.mSlot0Reference) v = 40;

    std::memcpy(scans, kMDZigzag, 64);
    std::memcpy(scans + 64, kMDAlternate, 64);
    // Turns each scan around: if scan position n holds coefficient p, entry p of the inverse holds
    // n. Both arrays keep the zigzag scan in the first 64 entries and the alternate scan in the
    // last 64; the stored values stay within 0 to 63 in either half.
    for (int32_t n = 0; n < 64; ++n) {
      inverseScans[kMDZigzag[n]] = static_cast<uint8_t>(n);
      inverseScans[64 + kMDAlternate[n]] = static_cast<uint8_t>(n);
    }
    c.mScans = scans;
    c.mInverseScans = inverseScans;

    // Address increments: the 10 bits after a leading 0.
    std::memset(addressCodes, kMDAddressInvalid, sizeof addressCodes);
    // 11 is the length of the longest codes, and it stays in place for the invalid marker, which
    // no code in the list overwrites.
    std::memset(addressLengths, 11, sizeof addressLengths);
    // An increment of 1 is the code "1". It has no leading 0, so it cannot appear in addressCodes
    // and only its length is kept.
    addressLengths[1] = 1;
    for (const Code& code : kAddressIncrements) {
      const int32_t length = CodeLength(code.bits);
      Fill(addressCodes, 10, CodeValue(code.bits), length - 1, code.value);
      addressLengths[code.value] = static_cast<uint8_t>(length);
    }
    c.mAddressIncrementCodes = addressCodes;
    c.mAddressIncrementLengths = addressLengths;

    for (int32_t t = 0; t < 3; ++t) {
      for (int32_t col = 0; col < 3; ++col) {
        BuildTypeTable(types[t][col], t, col);
        c.mMacroblockTypeTables[t][col] = {kTypeWidths[t][col], types[t][col]};
      }
    }

    std::memset(patternCodes, kMDPatternInvalid, sizeof patternCodes);
    for (const Code& code : kCodedBlockPatterns) {
      const int32_t length = CodeLength(code.bits);
      // Pattern 0 is stored as the invalid marker, so index 1 and the unused index 0 read alike.
      // Its own length, 9, is still recorded under pattern 0 on the next line.
      Fill(patternCodes, 9, CodeValue(code.bits), length, code.value == 0 ? kMDPatternInvalid : code.value);
      patternLengths[code.value] = static_cast<uint8_t>(length);
    }
    patternLengths[kMDPatternInvalid] = 9;
    c.mCodedBlockPatternCodes = patternCodes;
    c.mCodedBlockPatternLengths = patternLengths;

    std::memset(motionCodes, kMDMotionInvalid, sizeof motionCodes);
    // Entries hold the signed motion code plus 16, which keeps them unsigned: 16 is zero, 0 is -16
    // and 32 is +16. Zero is the code "1", which has no leading 0 and so has a length here but no
    // index.
    motionLengths[16] = 1;
    motionLengths[kMDMotionInvalid] = 11;
    for (int32_t m = 1; m <= 16; ++m) {
      // The code after its leading 0, then the sign.
      const int32_t length = CodeLength(kMotionCodes[m]);
      const uint32_t code = CodeValue(kMotionCodes[m]);
      // Dropping the leading 0 and adding the sign cancel out, so the length passed is the one of
      // the listed code. For m = 1, "01", sign 0 fills indexes 512 to 767 with 17 and sign 1 fills
      // 768 to 1023 with 15. The recorded length is 3, since it counts both bits.
      Fill(motionCodes, 10, code << 1, length, 16 + m);
      Fill(motionCodes, 10, code << 1 | 1u, length, 16 - m);
      motionLengths[16 + m] = motionLengths[16 - m] = static_cast<uint8_t>(length + 1);
    }
    c.mMotionCodes = motionCodes;
    c.mMotionCodeLengths = motionLengths;

    BuildCoefficientTable(coefficients[0], false);
    BuildCoefficientTable(coefficients[1], true);
    c.mCoefficientTables[0] = coefficients[0];
    c.mCoefficientTables[1] = coefficients[1];

    // The size arrays are indexed by the next three bits, the length arrays by the size found
    // there. For luma, bits 100 pick sizesY[4], which is 0, and lengthsY[0] says that this code
    // took 3 bits.
    constexpr uint8_t sizesY[8] = {1, 1, 2, 2, 0, 3, 4, 9};
    constexpr uint8_t lengthsY[10] = {3, 2, 2, 3, 3, 3, 3, 3, 3, 3};
    constexpr uint8_t sizesC[8] = {0, 0, 1, 1, 2, 2, 3, 9};
    constexpr uint8_t lengthsC[10] = {2, 2, 2, 3, 3, 3, 3, 3, 3, 3};
    std::memcpy(dcSizesY, sizesY, 8);
    std::memcpy(dcLengthsY, lengthsY, 10);
    std::memcpy(dcSizesC, sizesC, 8);
    std::memcpy(dcLengthsC, lengthsC, 10);
    c.mDCSizeTables[0] = {9, dcSizesY, dcLengthsY};
    // Both chroma components share one pair of arrays.
    c.mDCSizeTables[1] = {10, dcSizesC, dcLengthsC};
    c.mDCSizeTables[2] = {10, dcSizesC, dcLengthsC};

    std::memcpy(quantiserScales, kMDQuantiserScale, 64);
    c.mQuantiserScales = quantiserScales;

    c.mBlockLayouts[0][0] = {kLayoutFrame420A, kLayoutFrame420B};
    c.mBlockLayouts[0][1] = {kLayoutFrame422A, kLayoutFrame422B};
    // Field pictures have no dct_type, so there is no second list and fieldDCT is null. Both
    // chroma formats share one list of twelve, whose first six entries are the four luma blocks
    // and one block of each chroma component.
    c.mBlockLayouts[1][0] = c.mBlockLayouts[1][1] = {kLayoutTop, nullptr};
    c.mBlockLayouts[2][0] = c.mBlockLayouts[2][1] = {kLayoutBottom, nullptr};
  }
};

}  // namespace

const MDSliceBlitterConstants* GetMDSliceBlitterConstants() {
  // A static local is initialised once even when several threads make the first call. The object
  // is never deleted, so the returned pointer stays valid until the process ends, also while other
  // static objects are being destroyed.
  static const CTables* const tables = new CTables();
  return &tables->constants;
}
