#pragma once
// The CAVLC code tables of ITU-T H.264 (Tables 9-4, 9-5, 9-7 to 9-10) in
// their plain form (one code per value), the coefficient scans, the
// macroblock-type descriptors of I and P slices, and the filler that turns
// them into the look-up forms of the kernels' constant block.
#include <cstdint>

struct D2IduroriConstants;

// One variable-length code: its bits, right-aligned, and its length (0: the
// value has no code).
struct H2VlcCode {
  uint8_t length;
  uint16_t bits;
};

// Columns of the coeff_token table (Table 9-5).
enum H2CoeffTokenColumn : int32_t {
  kH2CoeffTokenNc0 = 0,       // 0 <= nC < 2
  kH2CoeffTokenNc2 = 1,       // 2 <= nC < 4
  kH2CoeffTokenNc4 = 2,       // 4 <= nC < 8
  kH2CoeffTokenNc8 = 3,       // 8 <= nC (6-bit fixed length)
  kH2CoeffTokenChromaDc = 4,  // nC = -1 (4:2:0 chroma DC)
  kH2CoeffTokenColumns = 5,
};

// The coeff_token code of (TotalCoeff, TrailingOnes) in a column.
H2VlcCode H2CoeffTokenCode(int32_t column, int32_t totalCoeff, int32_t trailingOnes);
// total_zeros of 4x4 blocks, tzVlcIndex (TotalCoeff) 1..15 (Tables 9-7, 9-8).
H2VlcCode H2TotalZerosCode(int32_t tzVlcIndex, int32_t totalZeros);
// total_zeros of the 4:2:0 chroma DC block, tzVlcIndex 1..3 (Table 9-9).
H2VlcCode H2TotalZerosChromaDcCode(int32_t tzVlcIndex, int32_t totalZeros);
// run_before for zerosLeft 1..6 and above 6 (Table 9-10).
H2VlcCode H2RunBeforeCode(int32_t zerosLeft, int32_t runBefore);

// The coeff_token look-up table of a column: 14 rows (length of the run of
// equal leading bits, capped at 14) of 64 entries (the last bit of the run
// and the five bits after it); entry = TrailingOnes << 9 | TotalCoeff << 4 |
// (code length - 1), 0x0FFF for bit patterns that are no code. After them,
// at kH2CoeffTokenShortOffset, 256 entries indexed by the next 8 bits alone:
// the entry of the code they begin with when it is at most 8 bits long,
// else kH2CoeffTokenLonger (most blocks' tokens are that short, and one
// shift of the window finds them without a bit scan).
constexpr int32_t kH2CoeffTokenShortOffset = 14 * 64;
constexpr uint16_t kH2CoeffTokenLonger = 0xFFFF;
const uint16_t* H2CoeffTokenLookup(int32_t column);

// The entry of coeffTokenByNeighbours that holds the chroma DC table (nC
// -1): no pair of counts or kNotAvailable bytes sums to it, so a cache
// that keeps two bytes of that sum reads the chroma DC table with the
// same look-up as the other blocks.
constexpr int32_t kH2CoeffTokenChromaDcSum = 0xFF;

// The runBeforeSteps entry of a zerosLeft above 6 whose next code, or the
// one after it, is a run of 7 or more (longer than 3 bits): the one-level
// table takes the first.
constexpr uint16_t kH2RunBeforeLongStep = 0xFFFF;

// Raster index (4y + x, 8y + x) of each scan position: the zig-zag and the
// field scans of 4x4 and 8x8 blocks (clause 8.5.6, Table 8-13).
extern const uint8_t kH2ZigzagScan4x4[16];
extern const uint8_t kH2FieldScan4x4[16];
extern const uint8_t kH2ZigzagScan8x8[64];
extern const uint8_t kH2FieldScan8x8[64];

// coded_block_pattern of each codeNum of me(v) for ChromaArrayType 1 and 2
// (Table 9-4): column 0 Intra_4x4 / Intra_8x8, column 1 Inter.
extern const uint8_t kH2CodedBlockPatterns[48][2];

// Type-descriptor bits of mb_type and sub_mb_type (the kernels' mMbTypeWord).
namespace h2_mb_type {
constexpr uint32_t kClassMask = 0xF;
constexpr uint32_t kClassSkip = 1, kClassPcm = 2, kClassNxN = 3, kClass16x16 = 4;
constexpr uint32_t kClassPInter = 5, kClassP8x8 = 6;
constexpr uint32_t kClassBDirect = 7, kClassBInter = 8, kClassB8x8 = 9;
constexpr uint32_t kPart0L0 = 1u << 4, kPart0L1 = 1u << 5, kPart0Present = 1u << 6;
constexpr uint32_t kPart1L0 = 1u << 7, kPart1L1 = 1u << 8, kPart1Present = 1u << 9;
constexpr uint32_t kIntra = 1u << 10;
constexpr uint32_t kNxN = 1u << 11;
constexpr uint32_t kLuma16x16Coded = 1u << 12;
constexpr int32_t kChroma16x16Shift = 13;  // 2 bits
constexpr int32_t kPredMode16x16Shift = 15;  // 2 bits
constexpr uint32_t kRefIdxZero = 1u << 17;
constexpr uint32_t kSubTypes = 1u << 18;
constexpr uint32_t kFullHeight = 1u << 19;
constexpr uint32_t kFullWidth = 1u << 20;
constexpr int32_t kPredCountShift = 21;  // 3 bits
constexpr uint32_t kDirect = 1u << 24;
constexpr uint32_t kFieldMb = 1u << 25;
constexpr uint32_t kResidual = 1u << 26;
constexpr uint32_t kInterDone = 1u << 27;
constexpr uint32_t kStateBit5 = 1u << 28;
constexpr uint32_t kStateBit6 = 1u << 29;

// Indices of the descriptor table.
constexpr int32_t kIndexI = 23;        // + I mb_type 0..25
constexpr int32_t kIndexPcm = 48;
constexpr int32_t kIndexP = 49;        // + P mb_type 0..4
constexpr int32_t kIndexPSkip = 55;
constexpr int32_t kIndexBSkip = 56;
constexpr int32_t kIndexPSub = 57;     // + P sub_mb_type 0..3
constexpr int32_t kIndexB = 0;         // + B mb_type 0..22 (23..48 are the I types)
constexpr int32_t kIndexBSub = 61;     // + B sub_mb_type 0..12
}  // namespace h2_mb_type

// Puts the CAVLC tables into constants: coeffTokenTables,
// coeffTokenByNeighbours, the I, P and B
// entries of mbTypeDescriptors, cbpInter/cbpIntra, totalZeros,
// totalZerosShort, totalZerosHigh, totalZerosChromaDc, runBefore,
// runBeforeLong, runBeforeSteps, dcScans, structureScans,
// chromaDcPositions, zigzagScan8x8 and fieldScan8x8.
void H2FillCavlcConstants(D2IduroriConstants* constants);
