#include "mpeg/mad_tables.h"

#include <cmath>
#include <cstddef>

namespace {

// The synthesis window in units of 2^-16: the standard lists each D[i] as a
// multiple of 2^-16 to nine decimals.
constexpr int32_t kWindow[512] = {
    0, -1, -1, -1, -1, -1, -1, -2,
    -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11,
    -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53,
    -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154,
    -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227,
    224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36,
    -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919,
    -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962,
    -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535,
    1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006,
    -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597,
    -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750,
    -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082,
    70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189,
    -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137,
    -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420,
    -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038, 74992, 74856, 74630, 74313, 73908, 73415, 72835,
    72169, 71420, 70590, 69679, 68692, 67629, 66494, 65290,
    64019, 62684, 61289, 59838, 58333, 56778, 55178, 53534,
    51853, 50137, 48390, 46617, 44821, 43006, 41176, 39336,
    37489, 35640, 33791, 31947, 30112, 28289, 26482, 24694,
    22929, 21189, 19478, 17799, 16155, 14548, 12980, 11455,
    9975, 8540, 7154, 5818, 4533, 3300, 2122, 998,
    -70, -1082, -2037, -2935, -3776, -4561, -5288, -5959,
    6574, 7134, 7640, 8092, 8492, 8840, 9139, 9389,
    9592, 9750, 9863, 9935, 9966, 9959, 9916, 9838,
    9727, 9585, 9416, 9219, 8998, 8755, 8491, 8209,
    7910, 7597, 7271, 6935, 6589, 6237, 5879, 5517,
    5153, 4788, 4425, 4063, 3705, 3351, 3004, 2663,
    2330, 2006, 1692, 1388, 1095, 814, 545, 288,
    45, -185, -402, -605, -794, -970, -1131, -1280,
    -1414, -1535, -1644, -1739, -1822, -1893, -1952, -2000,
    2037, 2063, 2080, 2087, 2085, 2075, 2057, 2032,
    2001, 1962, 1919, 1870, 1817, 1759, 1698, 1634,
    1567, 1498, 1428, 1356, 1283, 1210, 1137, 1064,
    991, 919, 848, 779, 711, 645, 581, 519,
    459, 401, 347, 294, 244, 197, 153, 111,
    72, 36, 2, -29, -57, -83, -106, -127,
    -146, -163, -177, -189, -200, -208, -215, -221,
    -224, -227, -228, -228, -227, -225, -222, -218,
    213, 208, 202, 196, 190, 183, 176, 169,
    161, 154, 147, 139, 132, 125, 117, 111,
    104, 97, 91, 85, 79, 73, 68, 63,
    58, 53, 49, 45, 41, 38, 35, 31,
    29, 26, 24, 21, 19, 17, 16, 14,
    13, 11, 10, 9, 8, 7, 7, 6,
    5, 5, 4, 4, 3, 3, 2, 2,
    2, 2, 1, 1, 1, 1, 1, 1,
};

// Expands the compact rows into one entry per subband and allocation code. An index of -1 means
// that the code selects no class.
constexpr MADAllocationTable MakeTable(const int8_t (&bits)[32], const int8_t (&rows)[4][16],
                                       const int8_t (&rowOf)[32]) {
  MADAllocationTable t{};
  for (int sb = 0; sb < 32; ++sb) {
    t.bits[sb] = bits[sb];
    // A subband with no allocation bits gets -1 throughout, whatever its row says: high-rate
    // subbands 30 and 31 name row 3 but take nothing from it.
    for (int a = 0; a < 16; ++a) t.classIndex[sb][a] = bits[sb] == 0 ? -1 : rows[rowOf[sb]][a];
  }
  return t;
}

// Class indexes: 0 for 3 steps, 1 for 5, 2 for 7, 3 for 9, then 4 + n for
// 2^(n + 4) - 1 steps (15 ... 65535).
constexpr int8_t kHighRateRows[4][16] = {
    {-1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
    {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16},
    {-1, 0, 1, 2, 3, 4, 5, 16, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, 0, 1, 16, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};
// Width in bits of each subband's allocation code. It must agree with the row chosen below: a
// 3-bit subband can reach only the first 8 entries of its row, a 2-bit one the first 4, and the
// rest are -1 padding.
constexpr int8_t kHighRateBits[32] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3,
                                      3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 0, 0};
constexpr int8_t kHighRateRowOf[32] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                       2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// These rows leave out class 2 (7 steps), so the same code can mean different things in different
// tables: code 3 gives 9 steps here, but 7 in high-rate row 1.
constexpr int8_t kLowRateRows[4][16] = {
    {-1, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {-1, 0, 1, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, 0, 1, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};
constexpr int8_t kLowRateBits[32] = {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int8_t kLowRateRowOf[32] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3,
                                      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// The lower sampling frequencies' first four subbands add 7 steps and stop
// at 16383.
constexpr int8_t kLsfRows[4][16] = {
    {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {-1, 0, 1, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, 0, 1, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};
constexpr int8_t kLsfBits[32] = {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2,
                                 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0};
constexpr int8_t kLsfRowOf[32] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3};

// The high-rate tables serve 27 or 30 subbands, the low-rate ones 8 or 12:
// one table each, cut by the choice's limit.
constexpr MADAllocationTable kHighRateTable = MakeTable(kHighRateBits, kHighRateRows, kHighRateRowOf);
constexpr MADAllocationTable kLowRateTable = MakeTable(kLowRateBits, kLowRateRows, kLowRateRowOf);
constexpr MADAllocationTable kLsfTable = MakeTable(kLsfBits, kLsfRows, kLsfRowOf);

constexpr double kPi = 3.14159265358979323846;

// Layer II bitrates in kbit/s by the header's bitrate index. The zeros at 0 and 15 mark indexes
// without a usable rate.
constexpr int32_t kLayer2Rates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};

// Converts to fixed point with 30 fraction bits, truncating toward zero. The range ends just below
// 2.0, so 2.0 itself (scale factor 0) is held at 2147483647 instead of overflowing.
int32_t ToQ30(double v) {
  const double scaled = std::trunc(v * 1073741824.0);
  if (scaled >= 2147483647.0) return 2147483647;
  if (scaled <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(scaled);
}

void FillTables(MADTableBlock* t) {
  for (int i = 0; i < 64; ++i) {
    // Each step divides by the cube root of 2: index 0 is 2.0, index 3 is 1.0, index 6 is 0.5.
    // Index 63 lies outside the series and is set to zero.
    const double v = i < 63 ? 2.0 * std::pow(2.0, -i / 3.0) : 0.0;
    t->scaleFactors[i] = static_cast<float>(v);
    t->scaleFactorsQ30[i] = ToQ30(v);
  }
  for (int k = 0; k < 32; ++k) {
    for (int i = 0; i < 64; ++i) {
      const double v = std::cos((16 + i) * (2 * k + 1) * kPi / 64.0);
      t->matrix[k][i] = static_cast<float>(v);
      t->matrixQ30[k][i] = ToQ30(v);
    }
  }
  for (int i = 0; i < 512; ++i) {
    t->window[i] = static_cast<float>(kWindow[i] / 65536.0);
    // From 2^-16 units to 2^-30 is a factor of 2^14, so this is exact. The largest entry, 75038,
    // becomes 1229422592 and still fits in 32 bits.
    t->windowQ30[i] = kWindow[i] * (1 << 14);
  }
  t->layer1Factors[0] = 0.0f;
  t->layer1FactorsQ30[15] = 0;
  // The two forms differ in both index and value. For n = 2 there are 3 levels: the float factor
  // 2/3 goes to slot 2, the fixed-point factor 4/3 to slot 1. That shift is why the zero entry is
  // slot 0 in one array and slot 15 in the other.
  for (int n = 1; n < 16; ++n) {
    const double levels = std::ldexp(1.0, n) - 1.0;
    t->layer1Factors[n] = static_cast<float>(2.0 / levels);
    t->layer1FactorsQ30[n - 1] = ToQ30((levels + 1.0) / levels);
  }
  for (int two = 0; two < 2; ++two) {
    for (int sf = 0; sf < 3; ++sf) {
      for (int index = 1; index < 16; ++index) {
        // Stored at index - 1, so bitrate index 1 is slot 0. Slot 15 matches no index from 1 to 15
        // and is emptied after the loop.
        MADAllocationChoice& c = t->choices[two][sf][index - 1];
        c = {0, nullptr};
        const int32_t rate = kLayer2Rates[index];
        if (rate == 0) continue;
        // Rates not allowed for the channel count keep the null table: one channel stops at 192,
        // two channels take 64 and then 96 upward.
        if (two == 0 ? rate > 192 : rate != 64 && rate < 96) continue;
        const int32_t perChannel = two != 0 ? rate / 2 : rate;
        // The table depends on the rate per channel. Two channels at 192 kbit/s have 96 each,
        // which gives 30 subbands, or 27 when sf is 1 (48 kHz); at 96 they have 48 each and fall
        // to the low-rate table with 8, or 12 when sf is 2 (32 kHz).
        if (perChannel <= 48) {
          c = {sf == 2 ? 12 : 8, &kLowRateTable};
        } else if (sf == 1 || perChannel <= 80) {
          c = {27, &kHighRateTable};
        } else {
          c = {30, &kHighRateTable};
        }
      }
      t->choices[two][sf][15] = {0, nullptr};
    }
  }
  // The lower sampling frequencies use one choice for every bitrate and channel count.
  t->lowRateChoice = {30, &kLsfTable};
  static constexpr uint16_t kSteps[17] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023,
                                          2047, 4095, 8191, 16383, 32767, 65535};
  static constexpr uint8_t kSampleBits[17] = {2, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int i = 0; i < 17; ++i) {
    MADQuantClass& q = t->classes[i];
    q = {};
    q.steps = kSteps[i];
    // Width of a code holding three samples, or 0 where samples are coded singly. Three samples of
    // 3, 5 or 9 steps make 27, 125 or 729 combinations, which fit in 5, 7 and 10 bits.
    q.codeBits = i == 0 ? 5 : i == 1 ? 7 : i == 3 ? 10 : 0;
    q.sampleBits = kSampleBits[i];
    // For codes 0 to steps - 1, code * scale - offset is symmetric about zero: 3 steps give -2/3,
    // 0 and 2/3.
    q.scale = 2.0 / kSteps[i];
    q.offset = (kSteps[i] - 1.0) / kSteps[i];
    q.scaleQ30 = ToQ30(q.scale);
    q.offsetQ30 = ToQ30(q.offset);
  }
  // Codes past steps^3 - 1 are invalid; their indexes are held to the last
  // step so that a kernel never leaves its class.
  const auto ungroup = [](uint8_t (*out)[3], int codes, int steps) {
    // The first sample is the lowest digit in base steps: with 3 steps, code 5 gives 2, 1, 0. Only
    // the third digit can run over, as in code 31, where 31 / 9 = 3 is held to 2.
    for (int c = 0; c < codes; ++c) {
      const int third = c / (steps * steps);
      out[c][0] = static_cast<uint8_t>(c % steps);
      out[c][1] = static_cast<uint8_t>((c / steps) % steps);
      out[c][2] = static_cast<uint8_t>(third < steps ? third : steps - 1);
    }
  };
  ungroup(t->ungroup3, 32, 3);
  ungroup(t->ungroup5, 128, 5);
  ungroup(t->ungroup9, 1024, 9);
}

// Changing the size or order of the fields ahead of these offsets stops the build. The choices
// hold pointers, so the later offsets also depend on pointer size.
static_assert(offsetof(MADTableBlock, window) == 8448);
static_assert(offsetof(MADTableBlock, choices) == 21120);
static_assert(offsetof(MADTableBlock, classes) == 22672);
static_assert(offsetof(MADTableBlock, ungroup9) == 23696);

}  // namespace

// The static initializer runs FillTables once, even when threads make the first call together. The
// block lives until the program ends, so callers may keep the pointer and must not free it.
const MADTableBlock* GetMADTableBlock() {
  alignas(64) static MADTableBlock storage;
  static const MADTableBlock* const block = [] {
    FillTables(&storage);
    return &storage;
  }();
  return block;
}
