/*
 * Decodes one macroblock's residual levels from a CABAC bitstream, one bin at a time.
 * H2ReferenceCabacResidual takes luma DC, luma, chroma DC and chroma AC in that order; a block's
 * coded flag, where it has one, is decoded before its levels. Range, offset, context bytes and
 * reader position all live in or behind one H2PlainCabac and change as bins are decoded, so the
 * order of calls is part of the result. Flags already written to the output choose the contexts of
 * later blocks in the same macroblock.
 */
#include "h264/reference/single_cabac_reference.h"

#include <cstring>

#include "h264/tables/cavlc_tables.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/reference/residual_layout.h"

// Construction itself consumes nine bits, so the reader must already stand at the start of the
// arithmetic data. Reader and contexts are borrowed and must outlive this object.
H2PlainCabac::H2PlainCabac(H2PlainBits& bits, uint8_t* contexts)
    : mBits(bits), mContexts(contexts), mRange(510), mOffset(bits.Bits(9)) {}

// Doubles the range until it is at least 256 again, pulling in one bit per doubling: a range of 6
// takes six steps to reach 384.
void H2PlainCabac::Renormalise() {
  while (mRange < 256) {
    mRange <<= 1;
    mOffset = mOffset << 1 | mBits.Bit();
  }
}

uint32_t H2PlainCabac::Decision(int32_t ctxIdx) {
  const uint32_t state = mContexts[ctxIdx] >> 1;
  const uint32_t mps = mContexts[ctxIdx] & 1;
  // Row of a state: rangeTabLPS[0..3], 2 x transIdxLPS, 2 x transIdxMPS.
  const uint8_t* row = D2CabacTransitionRows()[state];
  // With the range in 256..510, bits 6 and 7 select one of four 64-wide bands: 300 gives column 0,
  // 510 gives column 3.
  const uint32_t rangeLps = row[(mRange >> 6) & 3];
  mRange -= rangeLps;
  uint32_t bin;
  // The less probable symbol owns the top rangeLps values of the interval, so an offset at or
  // above the reduced range means that symbol.
  if (mOffset >= mRange) {
    bin = 1 - mps;
    mOffset -= mRange;
    mRange = rangeLps;
    const uint32_t nextMps = state == 0 ? 1 - mps : mps;
    // The row's next states are stored already doubled, which leaves bit 0 free for the symbol.
    // The symbol flips only when state 0 misses.
    mContexts[ctxIdx] = uint8_t(row[4] | nextMps);
  } else {
    bin = mps;
    mContexts[ctxIdx] = uint8_t(row[5] | mps);
  }
  Renormalise();
  return bin;
}

// Doubles the offset instead of halving the range, so the range needs no renormalising. With range
// 300, offset 200 and next bit 1, the offset becomes 401, the bin is 1 and 101 remains.
uint32_t H2PlainCabac::Bypass() {
  mOffset = mOffset << 1 | mBits.Bit();
  if (mOffset >= mRange) {
    mOffset -= mRange;
    return 1;
  }
  return 0;
}

uint32_t H2PlainCabac::Terminate() {
  mRange -= 2;
  if (mOffset >= mRange) return 1;
  Renormalise();
  return 0;
}

namespace {

// ctxIdxOffset per ctxBlockCat (Table 9-34): coded_block_flag,
// significant_coeff_flag and last_significant_coeff_flag (frame, field),
// coeff_abs_level_minus1.
struct CabacReferenceCategory {
  int32_t codedFlag;
  int32_t significant[2];
  int32_t last[2];
  int32_t level;
};
// Indexed by category: 0 luma DC, 1 luma AC beside a DC block, 2 plain luma 4x4, 3 chroma DC, 4
// chroma AC, 5 luma 8x8. Row 5 has no coded flag context, so CabacReferenceCodedFlag must not be
// given category 5.
constexpr CabacReferenceCategory kCabacReferenceCategories[6] = {
    {85, {105, 277}, {166, 338}, 227}, {89, {120, 292}, {181, 353}, 237},
    {93, {134, 306}, {195, 367}, 247}, {97, {149, 321}, {210, 382}, 257},
    {101, {152, 324}, {213, 385}, 266}, {-1, {402, 436}, {417, 451}, 426},
};

// residual_block_cabac after coded_block_flag 1: coeffLevel[i] of scan
// position i (i below maxNumCoeff). False on an over-long escape.
bool CabacReferenceBlock(H2PlainCabac& cabac, int32_t category, int32_t maxNumCoeff, bool field,
                         int32_t coeffLevel[64]) {
  const CabacReferenceCategory& offsets = kCabacReferenceCategories[category];
  const uint8_t* increments8x8 = D2IduroriSharedConstants().cabacSignificance8x8[field ? 1 : 0];
  for (int32_t n = 0; n < maxNumCoeff; ++n) coeffLevel[n] = 0;
  bool significant[64] = {};
  int32_t numCoeff = maxNumCoeff;
  int32_t i = 0;
  while (i < numCoeff - 1) {
    int32_t sigInc = i, lastInc = i;
    if (category == 3) sigInc = lastInc = i < 2 ? i : 2;  // Min(i / NumC8x8, 2), NumC8x8 = 1
    if (category == 5) {
      sigInc = increments8x8[i] & 15;
      lastInc = increments8x8[i] >> 4;
    }
    significant[i] = cabac.Decision(offsets.significant[field ? 1 : 0] + sigInc) != 0;
    // A last flag is present only after a significant one. When it is 1, numCoeff shrinks and ends
    // the loop: a last coefficient at i = 2 gives numCoeff 3.
    if (significant[i] && cabac.Decision(offsets.last[field ? 1 : 0] + lastInc) != 0) numCoeff = i + 1;
    ++i;
  }
  // If no last flag was 1, the final position has no flag of its own and is significant by
  // inference.
  significant[numCoeff - 1] = true;
  int32_t numDecodAbsLevelGt1 = 0, numDecodAbsLevelEq1 = 0;
  for (int32_t n = numCoeff - 1; n >= 0; --n) {
    if (!significant[n]) continue;
    // Prefix: truncated unary, cMax 14.
    int32_t ctxIdxInc = numDecodAbsLevelGt1 != 0 ? 0 : (numDecodAbsLevelEq1 + 1 < 4 ? numDecodAbsLevelEq1 + 1 : 4);
    int32_t prefix = 0;
    while (prefix < 14 && cabac.Decision(offsets.level + ctxIdxInc) != 0) {
      ++prefix;
      // Chroma DC has one context fewer for the later prefix bins: 5 to 8 instead of 5 to 9.
      const int32_t cap = category == 3 ? 3 : 4;
      ctxIdxInc = 5 + (numDecodAbsLevelGt1 < cap ? numDecodAbsLevelGt1 : cap);
    }
    int32_t absMinus1 = prefix;
    if (prefix == 14) {
      // Suffix: Exp-Golomb of order 0.
      int32_t k = 0;
      int32_t suffix = 0;
      // Bins 1, 1, 0 give k = 2 and suffix 1 + 2 = 3; the two bits 0, 1 that follow add 1. The
      // suffix is then 4, absMinus1 is 18 and the magnitude 19.
      while (cabac.Bypass() != 0) {
        suffix += 1 << k;
        if (++k == 16) return false;
      }
      while (k-- > 0) suffix += int32_t(cabac.Bypass()) << k;
      absMinus1 += suffix;
    }
    if (absMinus1 == 0) {
      ++numDecodAbsLevelEq1;
    } else {
      ++numDecodAbsLevelGt1;
    }
    coeffLevel[n] = cabac.Bypass() != 0 ? -(absMinus1 + 1) : absMinus1 + 1;
  }
  return true;
}

// condTermFlagN of clause 9.3.3.1.1.9 for a neighbour's state.
uint32_t CabacReferenceCondition(int32_t neighbour, bool intra) {
  // A missing neighbour counts as coded for intra macroblocks and as not coded for inter ones.
  if (neighbour == kH2CabacNeighbourMissing) return intra ? 1 : 0;
  return neighbour == kH2CabacNeighbourNotCoded ? 0 : 1;
}

bool CabacReferenceCodedFlag(H2PlainCabac& cabac, int32_t category, int32_t a, int32_t b, bool intra) {
  const uint32_t ctxIdxInc = CabacReferenceCondition(a, intra) + 2 * CabacReferenceCondition(b, intra);
  return cabac.Decision(kCabacReferenceCategories[category].codedFlag + int32_t(ctxIdxInc)) != 0;
}

// Stores levels through a raster scan, truncated to the record's 16 bits.
void CabacReferenceStore(const int32_t* levels, int32_t count, const uint8_t* scan, int16_t* out) {
  for (int32_t i = 0; i < count; ++i) out[scan[i]] = int16_t(levels[i]);
}

// Levels of a 4x4 block by raster scan position into the record's entries.
template <typename Entry>
void CabacReferenceStore4x4(const int32_t* levels, int32_t count, const uint8_t* scan, int16_t* out,
                            Entry entry) {
  for (int32_t i = 0; i < count; ++i) out[entry(scan[i] & 3, scan[i] >> 2)] = int16_t(levels[i]);
}

}  // namespace

bool H2ReferenceCabacResidual(H2PlainCabac& cabac, const H2ReferenceCabacInput& input,
                              H2ReferenceCabacOutput* output) {
  // Zeroing also serves the neighbour lookups below: blocks skipped by cbp must read as not coded.
  std::memset(output, 0, sizeof(*output));
  const bool field = input.field;
  const uint8_t* scan = field ? kH2FieldScan4x4 : kH2ZigzagScan4x4;
  const uint8_t* scan8x8 = field ? kH2FieldScan8x8 : kH2ZigzagScan8x8;
  const int32_t cbpLuma = input.cbp & 15, cbpChroma = (input.cbp >> 4) & 3;
  int32_t levels[64];
  D2IduroriResiduals& r = output->residuals;

  if (input.intra16x16) {
    output->lumaDcCoded =
        CabacReferenceCodedFlag(cabac, 0, input.leftLumaDc, input.aboveLumaDc, input.intra) ? 1 : 0;
    if (output->lumaDcCoded != 0) {
      if (!CabacReferenceBlock(cabac, 0, 16, field, levels)) return false;
      CabacReferenceStore4x4(levels, 16, scan, r.lumaDc, H2LumaDcLevelEntry);
    }
  }
  // Luma block k at column x, row y of 4x4 blocks.
  auto blockAt = [](int32_t x, int32_t y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); };
  for (int32_t k = 0; k < 16; ++k) {
    const int32_t b8 = k / 4;
    if (((cbpLuma >> b8) & 1) == 0) continue;
    if (input.transform8x8) {
      // No coded_block_flag for 8x8 blocks in 4:2:0: coded.
      if (k % 4 != 0) continue;
      for (int32_t j = 0; j < 4; ++j) output->lumaCoded[k + j] = 1;
      output->codedMask |= 0xFu << k;
      if (!CabacReferenceBlock(cabac, 5, 64, field, levels)) return false;
      CabacReferenceStore(levels, 64, scan8x8, r.coeffs + 16 * k);  // block k / 4, row by row
      continue;
    }
    // Block 6 sits at x = 2, y = 1. Index order guarantees that left and above blocks inside the
    // macroblock are decoded first.
    const int32_t x = (k % 2) + 2 * ((k / 4) % 2), y = ((k / 2) % 2) + 2 * (k / 8);
    const int32_t a = x > 0 ? output->lumaCoded[blockAt(x - 1, y)] : input.leftLuma[y];
    const int32_t b = y > 0 ? output->lumaCoded[blockAt(x, y - 1)] : input.aboveLuma[x];
    const int32_t category = input.intra16x16 ? 1 : 2;
    if (!CabacReferenceCodedFlag(cabac, category, a, b, input.intra)) continue;
    output->lumaCoded[k] = 1;
    output->codedMask |= 1u << k;
    const int32_t count = input.intra16x16 ? 15 : 16;
    if (!CabacReferenceBlock(cabac, category, count, field, levels)) return false;
    // With 15 coefficients the scan starts at its second entry, because the DC level was sent
    // separately.
    CabacReferenceStore4x4(levels, count, scan + (16 - count), r.coeffs,
                           [k](int32_t x, int32_t y) { return H2LumaLevelEntry(k, x, y); });
  }
  for (int32_t c = 0; c < 2 && cbpChroma != 0; ++c) {
    output->chromaDcCoded[c] =
        CabacReferenceCodedFlag(cabac, 3, input.leftChromaDc[c], input.aboveChromaDc[c], input.intra) ? 1 : 0;
    if (output->chromaDcCoded[c] == 0) continue;
    if (!CabacReferenceBlock(cabac, 3, 4, field, levels)) return false;
    for (int32_t i = 0; i < 4; ++i) r.chromaDc[H2ChromaDcLevelEntry(c, i)] = int16_t(levels[i]);
  }
  // AC starts only after the DC blocks of both components, matching the bitstream order.
  for (int32_t c = 0; c < 2 && cbpChroma == 2; ++c) {
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t x = k % 2, y = k / 2;
      const int32_t a = x > 0 ? output->chromaAcCoded[c][k - 1] : input.leftChromaAc[c][y];
      const int32_t b = y > 0 ? output->chromaAcCoded[c][k - 2] : input.aboveChromaAc[c][x];
      if (!CabacReferenceCodedFlag(cabac, 4, a, b, input.intra)) continue;
      output->chromaAcCoded[c][k] = 1;
      if (!CabacReferenceBlock(cabac, 4, 15, field, levels)) return false;
      CabacReferenceStore4x4(levels, 15, scan + 1, r.chromaAc[c],
                             [k](int32_t x, int32_t y) { return H2ChromaAcLevelEntry(k, x, y); });
    }
  }
  return true;
}
