// CABAC residual blocks of the single-pass kernels: residual() of a 4:2:0
// macroblock with residual_block_cabac(). The blocks are walked in the
// order and into the coefficient layout of the CAVLC parse, so the
// reconstruction cannot tell the two apart; what differs is the
// neighbour caches, which hold coded_block_flag nibbles here:
//
//   high nibble: the 4x4, 8x8 or chroma AC block at that row or column
//   low nibble of the first luma byte: the Intra_16x16 DC block
//   low nibble of the first Cb / Cr byte: that component's DC block
//   nibble bits: 0 coded, 1 I_PCM, 2 not available, 3 inside an 8x8 block
//
// Every block, present or not, rewrites its nibble in the left byte of its
// row and the above byte of its column, so the macroblock's own later
// blocks find their inner neighbours where the outer ones were.
#include <cstdint>
#include <cstring>

#include "h264/kernels/single/single_cabac_engine.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

constexpr uint32_t kCabacNibbleCoded = 0x1;
constexpr uint32_t kCabacNibblePcm = 0x2;
constexpr uint32_t kCabacNibbleMissing = 0x4;
constexpr uint8_t kCabacCoded8x8 = 0x90;  // high nibble of a coded 8x8 block
// Bins of 1 in a row that end an Exp-Golomb suffix as corrupt.
constexpr int32_t kCabacMaxSuffixOnes = 16;

// Context offsets of a block category (frame and field significance maps).
struct CabacBlockCategory {
  int16_t codedFlag;
  int16_t significant[2];
  int16_t last[2];
  int16_t level;
  int16_t maxNumCoeff;
  int16_t greaterCap;  // the cap of numDecodAbsLevelGt1 in bins 1-13
};

// ctxBlockCat 0-5 (5: the 8x8 luma block, which reads no coded_block_flag).
constexpr CabacBlockCategory kCabacCategories[6] = {
    {85, {105, 277}, {166, 338}, 227, 16, 4},  {89, {120, 292}, {181, 353}, 237, 15, 4},
    {93, {134, 306}, {195, 367}, 247, 16, 4},  {97, {149, 321}, {210, 382}, 257, 4, 3},
    {101, {152, 324}, {213, 385}, 266, 15, 4}, {-1, {402, 436}, {417, 451}, 426, 64, 4},
};

// condTermFlagN of a neighbour's nibble: a missing block counts as coded
// only around an intra macroblock; an I_PCM block always does.
uint32_t CabacCondition(uint32_t nibble, uint32_t intra) {
  if ((nibble & kCabacNibbleMissing) != 0) return intra;
  return (nibble & (kCabacNibbleCoded | kCabacNibblePcm)) != 0 ? 1u : 0u;
}

// The levels of the significant positions in mask, highest first, into
// out[scan[position]]. false on an over-long escape suffix.
template <typename Mask>
bool CabacLevels(SingleCabac& c, const CabacBlockCategory& category, Mask mask, const uint8_t* scan,
                 int16_t* out) {
  constexpr int32_t kTopBit = int32_t(sizeof(Mask) * 8) - 1;
  int32_t greater = 0;
  int32_t equal = 0;
  const int32_t greaterCap = category.greaterCap;
  while (mask != 0) {
    const int32_t position = kTopBit - (sizeof(Mask) == 8 ? __builtin_clzll(uint64_t(mask))
                                                          : __builtin_clz(uint32_t(mask)));
    mask &= ~(Mask(1) << position);
    const int32_t first = greater > 0 ? 0 : (equal < 3 ? 1 + equal : 4);
    int32_t value = 0;
    if (CabacDecision(c, category.level + first) != 0) {
      const int32_t context = category.level + 5 + (greater < greaterCap ? greater : greaterCap);
      value = 1;
      while (value < 14 && CabacDecision(c, context) != 0) ++value;
      if (value == 14) {
        // Exp-Golomb suffix of order 0 in bypass bins.
        int32_t ones = 0;
        while (CabacBypass(c) != 0) {
          if (++ones == kCabacMaxSuffixOnes) return false;
        }
        int32_t bits = 0;
        for (int32_t i = 0; i < ones; ++i) bits = bits << 1 | int32_t(CabacBypass(c));
        value = 14 + (1 << ones) - 1 + bits;
      }
      ++greater;
    } else {
      ++equal;
    }
    const int32_t level = value + 1;
    // Levels beyond 16 bits do not occur in 8-bit streams; they wrap.
    out[scan[position]] = int16_t(CabacBypass(c) != 0 ? -level : level);
  }
  return true;
}

// Significance map and levels of a ctxBlockCat 0-4 block.
bool CabacBlock4x4(SingleCabac& c, const CabacBlockCategory& category, int32_t field,
                   const uint8_t* scan, int16_t* out) {
  const int32_t significant = category.significant[field];
  const int32_t last = category.last[field];
  const int32_t lastPosition = category.maxNumCoeff - 1;
  uint32_t mask = 0;
  int32_t i = 0;
  for (; i < lastPosition; ++i) {
    if (CabacDecision(c, significant + i) == 0) continue;
    mask |= 1u << i;
    if (CabacDecision(c, last + i) != 0) break;
  }
  if (i == lastPosition) mask |= 1u << lastPosition;
  return CabacLevels(c, category, mask, scan, out);
}

// Significance map and levels of an 8x8 block (ctxBlockCat 5).
bool CabacBlock8x8(SingleCabac& c, const uint8_t* increments, int32_t field, const uint8_t* scan,
                   int16_t* out) {
  const CabacBlockCategory& category = kCabacCategories[5];
  const int32_t significant = category.significant[field];
  const int32_t last = category.last[field];
  uint64_t mask = 0;
  int32_t i = 0;
  for (; i < 63; ++i) {
    const uint32_t increment = increments[i];
    if (CabacDecision(c, significant + int32_t(increment & 15)) == 0) continue;
    mask |= uint64_t(1) << i;
    if (CabacDecision(c, last + int32_t(increment >> 4)) != 0) break;
  }
  if (i == 63) mask |= uint64_t(1) << 63;
  return CabacLevels(c, category, mask, scan, out);
}

// coded_block_flag of a block whose neighbours' nibbles are a and b.
uint32_t CabacCodedFlag(SingleCabac& c, int32_t category, uint32_t a, uint32_t b, uint32_t intra) {
  const int32_t increment = int32_t(CabacCondition(a, intra) + 2 * CabacCondition(b, intra));
  return CabacDecision(c, kCabacCategories[category].codedFlag + increment);
}

}  // namespace

bool ParseCabacResidual(SingleSlice& s, SingleMacroblock& mb) {
  SingleCabac& c = s.cabac;
  const D2IduroriConstants& constants = *s.constants;
  const int32_t field = (s.sliceMode & kModeFieldPic) != 0 ? 1 : 0;
  const int32_t scanSet = s.fieldScan != 0 ? 1 : 0;
  const uint32_t intra = (mb.state & kStateIntra) != 0 ? 1u : 0u;
  D2IduroriResiduals& residuals = mb.residuals;
  std::memset(static_cast<void*>(&residuals), 0, sizeof(residuals));
  mb.typeWord |= 1u << 26;  // residual present

  // Levels go straight to their places in the coefficient layout
  // (single_recon.h), as in the CAVLC parse; a 15-coefficient block reads
  // its scan one entry on.
  const uint8_t* const pairScan[2] = {constants.structureScans[scanSet].pairScans[0],
                                      constants.structureScans[scanSet].pairScans[1]};
  const uint8_t* dcScan = constants.dcScans[scanSet];
  const uint8_t* chromaDcScan = constants.chromaDcPositions;
  const uint8_t* scan8x8 = scanSet != 0 ? constants.fieldScan8x8 : constants.zigzagScan8x8;

  const int32_t cbpLuma = mb.cbp & 15;
  const int32_t cbpChroma = (mb.cbp >> 4) & 3;
  const bool intra16x16 = mb.kind == kMbI16x16;
  const bool transform8x8 = mb.transform8x8 != 0;
  uint32_t nonZero = 0;
  uint32_t codedMask = 0;
  uint8_t* left = s.leftNnz;
  uint8_t* above = s.topNnz;

  // Step 0: the Intra_16x16 DC block (low nibbles of the first luma bytes).
  {
    const uint32_t a = left[0] & 15u, b = above[0] & 15u;
    left[0] &= 0xF0;
    above[0] &= 0xF0;
    if (intra16x16 && CabacCodedFlag(c, 0, a, b, intra) != 0) {
      left[0] |= kCabacNibbleCoded;
      above[0] |= kCabacNibbleCoded;
      nonZero |= 1u << 16;
      if (!CabacBlock4x4(c, kCabacCategories[0], field, dcScan, residuals.lumaDc)) return false;
    }
  }

  // Steps 1-16: luma, 4x4 blocks in luma4x4BlkIdx order or one 8x8 block
  // per quarter.
  for (int32_t k = 0; k < 16; ++k) {
    const bool present = ((cbpLuma >> (k >> 2)) & 1) != 0;
    if (transform8x8) {
      if ((k & 3) != 0) continue;
      const int32_t block = k >> 2;
      const int32_t row = 2 * (block >> 1), column = 2 * (block & 1);
      const uint8_t high = present ? kCabacCoded8x8 : 0;
      for (int32_t j = 0; j < 2; ++j) {
        left[row + j] = uint8_t((left[row + j] & 15) | high);
        above[column + j] = uint8_t((above[column + j] & 15) | high);
      }
      if (!present) continue;
      codedMask |= 0xFu << k;
      nonZero |= 0xFu << k;
      if (!CabacBlock8x8(c, constants.cabacSignificance8x8[scanSet], field, scan8x8,
                         residuals.coeffs + 64 * block)) {
        return false;
      }
      continue;
    }
    const int32_t x = (k & 1) + ((k >> 1) & 2);
    const int32_t y = ((k >> 1) & 1) + ((k >> 2) & 2);
    const uint32_t a = uint32_t(left[y]) >> 4, b = uint32_t(above[x]) >> 4;
    left[y] &= 15;
    above[x] &= 15;
    if (!present) continue;
    const int32_t category = intra16x16 ? 1 : 2;
    if (CabacCodedFlag(c, category, a, b, intra) == 0) continue;
    left[y] |= kCabacNibbleCoded << 4;
    above[x] |= kCabacNibbleCoded << 4;
    codedMask |= 1u << k;
    nonZero |= 1u << k;
    // Intra16x16ACLevel: coefficient i at scan position i + 1.
    const uint8_t* blockScan = intra16x16 ? pairScan[k & 1] + 1 : pairScan[k & 1];
    if (!CabacBlock4x4(c, kCabacCategories[category], field, blockScan, residuals.coeffs + 32 * (k >> 1))) {
      return false;
    }
  }

  uint8_t* const chromaLeft[2] = {s.leftNnzCb, s.leftNnzCr};
  uint8_t* const chromaAbove[2] = {s.topNnz + 4, s.topNnz + 6};
  // Steps 17-18: chroma DC (low nibbles of the first Cb and Cr bytes).
  for (int32_t component = 0; component < 2; ++component) {
    uint8_t* l = chromaLeft[component];
    uint8_t* t = chromaAbove[component];
    const uint32_t a = l[0] & 15u, b = t[0] & 15u;
    l[0] &= 0xF0;
    t[0] &= 0xF0;
    if (cbpChroma == 0 || CabacCodedFlag(c, 3, a, b, intra) == 0) continue;
    l[0] |= kCabacNibbleCoded;
    t[0] |= kCabacNibbleCoded;
    nonZero |= 1u << (17 + component);
    if (!CabacBlock4x4(c, kCabacCategories[3], field, chromaDcScan + 4 * component, residuals.chromaDc)) {
      return false;
    }
  }
  // Steps 19-26: chroma AC, Cb blocks 0-3 then Cr blocks 0-3.
  for (int32_t component = 0; component < 2; ++component) {
    uint8_t* l = chromaLeft[component];
    uint8_t* t = chromaAbove[component];
    for (int32_t block = 0; block < 4; ++block) {
      const int32_t x = block & 1, y = block >> 1;
      const uint32_t a = uint32_t(l[y]) >> 4, b = uint32_t(t[x]) >> 4;
      l[y] &= 15;
      t[x] &= 15;
      if (cbpChroma != 2 || CabacCodedFlag(c, 4, a, b, intra) == 0) continue;
      l[y] |= kCabacNibbleCoded << 4;
      t[x] |= kCabacNibbleCoded << 4;
      nonZero |= 1u << (20 + 4 * component + block);
      if (!CabacBlock4x4(c, kCabacCategories[4], field, pairScan[block & 1] + 1,
                         residuals.chromaAc[component] + 32 * (block >> 1))) {
        return false;
      }
    }
  }
  mb.nonZero = nonZero;
  mb.codedMask = codedMask;
  return true;
}

}  // namespace H2SINGLE::KERNEL_NS
