#pragma once
// The CABAC bin-string trees of the macroblock and sub-macroblock types: the
// binarisations of ITU-T H.264 Tables 9-36 to 9-38 in the look-up form the
// single-pass kernels walk bin by bin. Key: the bins read so far behind a
// leading 1 bit, minus 2; entry: the decoded value + 1, or 0 while more bins
// are needed.
#include <cstdint>

struct D2IduroriConstants;

// Value of an I mb_type tree entry that is the intra prefix of P and B
// mb_type (P tree: the single bin 1; B tree: 1 1 1 1 0 1).
constexpr uint8_t kH2CabacPIntraPrefix = 6;
constexpr uint8_t kH2CabacBIntraPrefix = 24;

// Fills iMbTypeTree, pMbTypePrefixTree, pSubMbTypeTree, bMbTypeTree and
// bSubMbTypeTree.
void H2FillCabacBinTrees(D2IduroriConstants* constants);
