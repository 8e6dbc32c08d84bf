/*
 * Parses one macroblock's residual from a CAVLC bitstream by comparing the bits read so far with
 * the code tables. H2ReferenceCavlcResidual goes through the blocks in bitstream order, derives nC
 * from the coefficient counts to the left and above, and has H2ReferenceCavlcBlock decode the
 * levels in scan order before placing them in the record. The counts are kept in small grids
 * because later blocks need them for their own nC. The shared bit reader only moves forward, so a
 * failed block ends the parse.
 */
#include "h264/reference/single_cavlc_reference.h"

#include <cstring>

#include "h264/tables/cavlc_tables.h"
#include "h264/reference/residual_layout.h"

// The position advances even past the end, so Position() can exceed the data size while the bits
// read as zero.
uint32_t H2PlainBits::Bit() {
  const int64_t byte = mPos >> 3;
  const uint32_t bit = byte < mSizeBytes ? (mData[byte] >> (7 - (mPos & 7))) & 1u : 0u;
  ++mPos;
  return bit;
}

uint32_t H2PlainBits::Bits(int32_t n) {
  uint32_t value = 0;
  for (int32_t i = 0; i < n; ++i) value = value << 1 | Bit();
  return value;
}

namespace {

// Reads bits until they equal one of the codes code(v), v = 0..maxValue;
// the value, or -1 when no code can match within 16 bits.
template <typename CodeOf>
int32_t CavlcReferenceReadCode(H2PlainBits& bits, int32_t maxValue, CodeOf code) {
  uint32_t read = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    read = read << 1 | bits.Bit();
    for (int32_t v = 0; v <= maxValue; ++v) {
      const H2VlcCode c = code(v);
      // Length and value must both match: the codes 1 and 01 have the same numeric value.
      if (c.length == length && c.bits == read) return v;
    }
  }
  return -1;
}

// A negative nC selects the chroma DC column; the others cover 0-1, 2-3, 4-7 and 8 upwards.
int32_t CavlcReferenceTokenColumn(int32_t nC) {
  if (nC < 0) return kH2CoeffTokenChromaDc;
  if (nC < 2) return kH2CoeffTokenNc0;
  if (nC < 4) return kH2CoeffTokenNc2;
  if (nC < 8) return kH2CoeffTokenNc4;
  return kH2CoeffTokenNc8;
}

// nC of clause 9.2.1 from the two neighbours' counts (-1: not available).
int32_t CavlcReferenceNc(int32_t a, int32_t b) {
  // The average rounds up: counts 2 and 5 give nC 4. With one neighbour available its count is
  // used unchanged.
  if (a >= 0 && b >= 0) return (a + b + 1) >> 1;
  if (a >= 0) return a;
  if (b >= 0) return b;
  return 0;
}

}  // namespace

int32_t H2ReferenceCavlcBlock(H2PlainBits& bits, int32_t nC, int32_t maxNumCoeff, bool highFamily,
                              int16_t coeffLevel[16]) {
  const int32_t column = CavlcReferenceTokenColumn(nC);
  // coeff_token: value = 4 TotalCoeff + TrailingOnes.
  const int32_t token = CavlcReferenceReadCode(bits, 4 * 16 + 3, [&](int32_t v) {
    return H2CoeffTokenCode(column, v >> 2, v & 3);
  });
  if (token < 0) return -1;
  const int32_t totalCoeff = token >> 2, trailingOnes = token & 3;
  if (totalCoeff > maxNumCoeff) return -1;
  for (int32_t i = 0; i < maxNumCoeff; ++i) coeffLevel[i] = 0;
  if (totalCoeff == 0) return 0;

  // Clause 9.2.2.
  int32_t levelVal[16];
  // Many coefficients with few trailing ones suggest large levels, so the suffix starts one bit
  // long.
  int32_t suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  for (int32_t i = 0; i < totalCoeff; ++i) {
    if (i < trailingOnes) {
      levelVal[i] = 1 - 2 * int32_t(bits.Bit());
      continue;
    }
    int32_t levelPrefix = 0;
    // The limit of 20 zeros also ends this loop at the end of the data, where the reader returns
    // zeros without end.
    while (bits.Bit() == 0) {
      if (++levelPrefix >= 20) return -1;
    }
    if (levelPrefix > 15 && !highFamily) return -1;
    int32_t levelCode = (levelPrefix < 15 ? levelPrefix : 15) << suffixLength;
    int32_t levelSuffixSize = suffixLength;
    // Prefix 14 without a suffix length still carries four bits, covering codes 14 to 29. From
    // prefix 15 on the suffix has levelPrefix - 3 bits.
    if (levelPrefix == 14 && suffixLength == 0) levelSuffixSize = 4;
    if (levelPrefix >= 15) levelSuffixSize = levelPrefix - 3;
    if (suffixLength > 0 || levelPrefix >= 14) levelCode += int32_t(bits.Bits(levelSuffixSize));
    // Lets the escape continue where prefix 14 stopped: 15 + 15 = 30.
    if (levelPrefix >= 15 && suffixLength == 0) levelCode += 15;
    // Prefix 16 adds 8192 - 4096 = 4096, just past the range of the 12-bit suffix of prefix 15.
    if (levelPrefix >= 16) levelCode += (1 << (levelPrefix - 3)) - 4096;
    // With fewer than three trailing ones the next level cannot be 1 or -1, or it would have been
    // a trailing one; the two unused codes are skipped.
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 become 1, -1, 2, -2.
    levelVal[i] = levelCode % 2 == 0 ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
    if (suffixLength == 0) suffixLength = 1;
    const int32_t magnitude = levelVal[i] < 0 ? -levelVal[i] : levelVal[i];
    // The thresholds are 3, 6, 12, 24 and 48. Raising 0 to 1 first lets a large first level move
    // the length straight to 2.
    if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }

  // Clauses 9.2.3 and 9.2.4.
  int32_t totalZeros = 0;
  if (totalCoeff < maxNumCoeff) {
    totalZeros = CavlcReferenceReadCode(bits, 15, [&](int32_t v) {
      return maxNumCoeff == 4 ? H2TotalZerosChromaDcCode(totalCoeff, v) : H2TotalZerosCode(totalCoeff, v);
    });
    // The 4x4 table is also used for 15-coefficient blocks, so it can yield a total that does not
    // fit: one coefficient leaves room for 14 zeros, not 15.
    if (totalZeros < 0 || totalZeros > maxNumCoeff - totalCoeff) return -1;
  }
  int32_t runVal[16];
  int32_t zerosLeft = totalZeros;
  for (int32_t i = 0; i < totalCoeff - 1; ++i) {
    runVal[i] = 0;
    if (zerosLeft > 0) {
      runVal[i] = CavlcReferenceReadCode(bits, 14, [&](int32_t v) { return H2RunBeforeCode(zerosLeft, v); });
      if (runVal[i] < 0 || runVal[i] > zerosLeft) return -1;
    }
    zerosLeft -= runVal[i];
  }
  // The lowest-frequency coefficient has no coded run; it takes the zeros that are left.
  runVal[totalCoeff - 1] = zerosLeft;
  int32_t coeffNum = -1;
  // Levels were read from the highest frequency down, so placing runs backwards. Three levels with
  // runs 1, 0, 1 land at positions 4, 2 and 1.
  for (int32_t i = totalCoeff - 1; i >= 0; --i) {
    coeffNum += runVal[i] + 1;
    coeffLevel[coeffNum] = static_cast<int16_t>(levelVal[i]);
  }
  return totalCoeff;
}

bool H2ReferenceCavlcResidual(H2PlainBits& bits, const H2ReferenceResidualInput& input,
                              H2ReferenceResidualOutput* output) {
  std::memset(output, 0, sizeof(*output));
  D2IduroriResiduals& r = output->residuals;
  const uint8_t* scan4x4 = input.fieldScan ? kH2FieldScan4x4 : kH2ZigzagScan4x4;
  const uint8_t* scan8x8 = input.fieldScan ? kH2FieldScan8x8 : kH2ZigzagScan8x8;
  const int32_t cbpLuma = input.cbp & 15, cbpChroma = (input.cbp >> 4) & 3;
  int16_t level[16];

  // Count of the luma block at (x, y) of the macroblock's 4x4 grid, x or y
  // -1 meaning the neighbouring macroblock.
  int32_t grid[4][4];
  // Inner entries are read only after they are written, because blocks are visited in index order.
  auto lumaCount = [&](int32_t x, int32_t y) {
    if (x < 0) return input.leftLuma[y];
    if (y < 0) return input.aboveLuma[x];
    return grid[y][x];
  };

  // The DC block borrows the nC of luma block 0, and its own count never enters the grid.
  if (input.intra16x16) {
    const int32_t nC = CavlcReferenceNc(input.leftLuma[0], input.aboveLuma[0]);
    const int32_t total = H2ReferenceCavlcBlock(bits, nC, 16, input.highFamily, level);
    if (total < 0) return false;
    for (int32_t i = 0; i < 16; ++i) r.lumaDc[H2LumaDcLevelEntry(scan4x4[i] & 3, scan4x4[i] >> 2)] = level[i];
  }
  for (int32_t n = 0; n < 16; ++n) {
    // luma4x4BlkIdx n: 8x8 block n / 4, 4x4 block n % 4 inside it.
    const int32_t x = (n / 4 % 2) * 2 + n % 2;
    const int32_t y = (n / 4 / 2) * 2 + n % 4 / 2;
    int32_t total = 0;
    if ((cbpLuma >> (n / 4)) & 1) {
      const int32_t nC = CavlcReferenceNc(lumaCount(x - 1, y), lumaCount(x, y - 1));
      const int32_t maxNumCoeff = input.intra16x16 ? 15 : 16;
      total = H2ReferenceCavlcBlock(bits, nC, maxNumCoeff, input.highFamily, level);
      if (total < 0) return false;
      for (int32_t i = 0; i < maxNumCoeff; ++i) {
        // Part n % 4 holds every fourth coefficient: for n = 5 and i = 2 that is coefficient 9 of
        // 8x8 block 1.
        if (input.transform8x8) {
          // The four interleaved parts of an 8x8 block (clause 7.3.5.3).
          r.coeffs[64 * (n / 4) + scan8x8[4 * i + n % 4]] = level[i];
        } else {
          const int32_t raster = scan4x4[input.intra16x16 ? i + 1 : i];
          r.coeffs[H2LumaLevelEntry(n, raster & 3, raster >> 2)] = level[i];
        }
      }
    }
    // Stored for uncoded blocks too, since the grid starts uninitialised and neighbours will read
    // this zero.
    grid[y][x] = total;
    output->lumaTotals[n] = total;
    if (total > 0) output->codedMask |= input.transform8x8 ? 0xFu << (n & ~3) : 1u << n;
  }

  if (cbpChroma != 0) {
    for (int32_t c = 0; c < 2; ++c) {
      // The DC count is used only to detect failure; AC blocks take nC from AC counts alone.
      if (H2ReferenceCavlcBlock(bits, -1, 4, input.highFamily, level) < 0) return false;
      for (int32_t i = 0; i < 4; ++i) r.chromaDc[H2ChromaDcLevelEntry(c, i)] = level[i];
    }
  }
  for (int32_t c = 0; c < 2; ++c) {
    int32_t chromaGrid[2][2];
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t x = k % 2, y = k / 2;
      int32_t total = 0;
      if (cbpChroma == 2) {
        const int32_t a = x > 0 ? chromaGrid[y][0] : input.leftChroma[c][y];
        const int32_t b = y > 0 ? chromaGrid[0][x] : input.aboveChroma[c][x];
        total = H2ReferenceCavlcBlock(bits, CavlcReferenceNc(a, b), 15, input.highFamily, level);
        if (total < 0) return false;
        for (int32_t i = 0; i < 15; ++i) {
          const int32_t raster = scan4x4[i + 1];
          r.chromaAc[c][H2ChromaAcLevelEntry(k, raster & 3, raster >> 2)] = level[i];
        }
      }
      chromaGrid[y][x] = total;
      output->chromaTotals[c][k] = total;
    }
  }
  return true;
}
