#include "h264/tables/cabac_bin_tables.h"

#include "h264/kernels/d2idurori_records.h"

namespace {

// One bin string, written as text of '0' and '1', and the value it decodes.
struct BinString {
  const char* bins;
  uint8_t value;
};

// I mb_type (Table 9-36): I_NxN, I_PCM and the 24 Intra_16x16 types, whose
// bins after "1 0" are the luma pattern bit, the chroma pattern (0, or 1
// followed by 0 for 1 and 1 for 2) and the two prediction-mode bits.
void FillIntraTree(uint8_t* tree) {
  tree[0] = 1;                 // "0": I_NxN
  tree[(1 << 2 | 3) - 2] = 26;  // "1 1": I_PCM (mb_type 25)
  for (int32_t mbType = 1; mbType <= 24; ++mbType) {
    const int32_t mode = (mbType - 1) & 3;
    const int32_t chroma = ((mbType - 1) >> 2) % 3;
    const int32_t luma = mbType >= 13 ? 1 : 0;
    int32_t key = 1 << 2 | 2;  // leading 1, then "1 0"
    key = key << 1 | luma;
    if (chroma == 0) {
      key = key << 1;
    } else {
      key = key << 2 | 2 | (chroma - 1);
    }
    key = key << 2 | mode;
    tree[key - 2] = uint8_t(mbType + 1);
  }
}

template <int32_t kSize>
void FillTree(uint8_t (&tree)[kSize], const BinString* strings, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t key = 1;
    for (const char* bin = strings[i].bins; *bin != 0; ++bin) key = key << 1 | (*bin - '0');
    tree[key - 2] = strings[i].value;
  }
}

// P mb_type prefix and P sub_mb_type (Tables 9-37, 9-38).
constexpr BinString kPMbTypes[] = {
    {"000", 1}, {"011", 2}, {"010", 3}, {"001", 4}, {"1", kH2CabacPIntraPrefix}};
constexpr BinString kPSubTypes[] = {{"1", 1}, {"00", 2}, {"011", 3}, {"010", 4}};

// B mb_type (Table 9-37) and B sub_mb_type (Table 9-38).
constexpr BinString kBMbTypes[] = {
    {"0", 1},        {"100", 2},      {"101", 3},      {"110000", 4},   {"110001", 5},
    {"110010", 6},   {"110011", 7},   {"110100", 8},   {"110101", 9},   {"110110", 10},
    {"110111", 11},  {"111110", 12},  {"1110000", 13}, {"1110001", 14}, {"1110010", 15},
    {"1110011", 16}, {"1110100", 17}, {"1110101", 18}, {"1110110", 19}, {"1110111", 20},
    {"1111000", 21}, {"1111001", 22}, {"111111", 23},  {"111101", kH2CabacBIntraPrefix}};
constexpr BinString kBSubTypes[] = {
    {"0", 1},      {"100", 2},    {"101", 3},     {"11000", 4},   {"11001", 5},
    {"11010", 6},  {"11011", 7},  {"111000", 8},  {"111001", 9},  {"111010", 10},
    {"111011", 11}, {"11110", 12}, {"11111", 13}};

}  // namespace

void H2FillCabacBinTrees(D2IduroriConstants* constants) {
  FillIntraTree(constants->iMbTypeTree);
  FillTree(constants->pMbTypePrefixTree, kPMbTypes, int32_t(sizeof(kPMbTypes) / sizeof(kPMbTypes[0])));
  FillTree(constants->pSubMbTypeTree, kPSubTypes, int32_t(sizeof(kPSubTypes) / sizeof(kPSubTypes[0])));
  FillTree(constants->bMbTypeTree, kBMbTypes, int32_t(sizeof(kBMbTypes) / sizeof(kBMbTypes[0])));
  FillTree(constants->bSubMbTypeTree, kBSubTypes, int32_t(sizeof(kBSubTypes) / sizeof(kBSubTypes[0])));
}
