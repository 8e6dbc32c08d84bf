#pragma once
// Writes CAVLC residual blocks (residual_block_cavlc) from coefficient
// levels with the code tables of h264/tables/cavlc_tables.h, draws random blocks
// and macroblock residuals, and runs a kernel build's or the reference's
// macroblock residual parse into one comparable record, for the tests and
// the kernel checker.
#include <cstdint>
#include <cstring>
#include <random>

#include "h264/tables/cavlc_tables.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/kernels/single/single_state.h"
#include "h264/reference/single_cavlc_reference.h"
#include "h264/testing/h2_bit_writer.h"

namespace cavlc_testing {

inline void WriteCode(H2BitWriter& w, H2VlcCode code) { w.U(code.length, code.bits); }

// One level after the trailing ones (clause 9.2.2 inverted): levelCode,
// then the shortest level_prefix / level_suffix that carry it.
inline void WriteLevel(H2BitWriter& w, int32_t level, bool firstAfterFewOnes, int32_t suffixLength) {
  int32_t levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
  if (firstAfterFewOnes) levelCode -= 2;
  if (suffixLength == 0 && levelCode < 14) {
    w.U(levelCode + 1, 1);
    return;
  }
  if (suffixLength == 0 && levelCode < 30) {
    w.U(15, 1);
    w.U(4, uint64_t(levelCode - 14));
    return;
  }
  if (suffixLength > 0 && (levelCode >> suffixLength) < 15) {
    w.U((levelCode >> suffixLength) + 1, 1);
    w.U(suffixLength, uint64_t(levelCode & ((1 << suffixLength) - 1)));
    return;
  }
  // Escapes: level_prefix 15 (12-bit suffix) or 16 and more.
  int32_t rest = levelCode - (15 << suffixLength) - (suffixLength == 0 ? 15 : 0);
  int32_t prefix = 15;
  while (prefix < 19 && rest >= (1 << (prefix - 2)) - 4096) ++prefix;
  if (prefix > 15) rest -= (1 << (prefix - 3)) - 4096;
  w.U(prefix + 1, 1);
  w.U(prefix - 3, uint64_t(rest));
}

// residual_block_cavlc of coeff[0..maxNumCoeff - 1] (scan order) with nC
// (-1: chroma DC). Returns TotalCoeff.
inline int32_t WriteBlock(H2BitWriter& w, const int16_t* coeff, int32_t maxNumCoeff, int32_t nC) {
  // Levels from the highest frequency down, as the syntax orders them.
  int32_t levels[16], positions[16];
  int32_t total = 0;
  for (int32_t i = maxNumCoeff - 1; i >= 0; --i) {
    if (coeff[i] == 0) continue;
    levels[total] = coeff[i];
    positions[total] = i;
    ++total;
  }
  int32_t ones = 0;
  while (ones < total && ones < 3 && (levels[ones] == 1 || levels[ones] == -1)) ++ones;
  const int32_t column = nC < 0   ? kH2CoeffTokenChromaDc
                         : nC < 2 ? kH2CoeffTokenNc0
                         : nC < 4 ? kH2CoeffTokenNc2
                         : nC < 8 ? kH2CoeffTokenNc4
                                  : kH2CoeffTokenNc8;
  WriteCode(w, H2CoeffTokenCode(column, total, ones));
  if (total == 0) return 0;
  for (int32_t i = 0; i < ones; ++i) w.U(1, levels[i] < 0 ? 1 : 0);
  int32_t suffixLength = total > 10 && ones < 3 ? 1 : 0;
  for (int32_t i = ones; i < total; ++i) {
    WriteLevel(w, levels[i], i == ones && ones < 3, suffixLength);
    if (suffixLength == 0) suffixLength = 1;
    const int32_t magnitude = levels[i] < 0 ? -levels[i] : levels[i];
    if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  // total_zeros: the zeros below the highest coefficient; run_before: the
  // zeros between one level and the next lower one.
  const int32_t zeros = positions[0] + 1 - total;
  if (total < maxNumCoeff) {
    WriteCode(w, maxNumCoeff == 4 ? H2TotalZerosChromaDcCode(total, zeros) : H2TotalZerosCode(total, zeros));
  }
  int32_t zerosLeft = zeros;
  for (int32_t i = 0; i < total - 1 && zerosLeft > 0; ++i) {
    const int32_t run = positions[i] - positions[i + 1] - 1;
    WriteCode(w, H2RunBeforeCode(zerosLeft, run));
    zerosLeft -= run;
  }
  return total;
}

// A random block of maxNumCoeff levels in scan order: TotalCoeff drawn
// from 0..maxNumCoeff, levels mostly small, now and then up to maxLevel.
inline void RandomBlock(std::mt19937& rng, int32_t maxNumCoeff, int32_t maxLevel, int16_t* coeff) {
  const int32_t total = int32_t(rng() % uint32_t(maxNumCoeff + 1));
  for (int32_t i = 0; i < maxNumCoeff; ++i) coeff[i] = 0;
  for (int32_t placed = 0; placed < total;) {
    const int32_t i = int32_t(rng() % uint32_t(maxNumCoeff));
    if (coeff[i] != 0) continue;
    int32_t magnitude;
    switch (rng() % 4) {
      case 0:
      case 1:
        magnitude = 1;
        break;
      case 2:
        magnitude = 1 + int32_t(rng() % 20);
        break;
      default:
        magnitude = 1 + int32_t(rng() % uint32_t(maxLevel));
        break;
    }
    coeff[i] = static_cast<int16_t>(rng() % 2 != 0 ? -magnitude : magnitude);
    ++placed;
  }
}

// Random residual() inputs. shape: 0 4x4 transform, 1 Intra16x16, 2 8x8
// transform, anything else a mix; neighbour counts 0..16 or unavailable.
inline H2ReferenceResidualInput RandomResidualInput(std::mt19937& rng, int32_t shape) {
  H2ReferenceResidualInput input;
  input.intra16x16 = shape == 1 || (shape > 2 && rng() % 3 == 0);
  input.transform8x8 = !input.intra16x16 && (shape == 2 || (shape > 2 && rng() % 2 == 0));
  input.cbp = int32_t(rng() % 16) | int32_t(rng() % 3) << 4;
  if (input.intra16x16) input.cbp = (rng() % 2 == 0 ? 0 : 15) | (input.cbp & 0x30);
  input.fieldScan = rng() % 2 == 0;
  input.highFamily = rng() % 2 == 0;
  auto neighbour = [&] { return rng() % 4 == 0 ? -1 : int32_t(rng() % 17); };
  for (int32_t i = 0; i < 4; ++i) {
    input.leftLuma[i] = neighbour();
    input.aboveLuma[i] = neighbour();
  }
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 2; ++i) {
      input.leftChroma[c][i] = neighbour();
      input.aboveChroma[c][i] = neighbour();
    }
  }
  return input;
}

// Writes residual() of one macroblock with random levels, in syntax order,
// each block with the nC its neighbours' counts give.
inline void WriteResidual(H2BitWriter& w, std::mt19937& rng, const H2ReferenceResidualInput& input) {
  auto nC = [](int32_t a, int32_t b) {
    return a >= 0 && b >= 0 ? (a + b + 1) >> 1 : (a >= 0 ? a : (b >= 0 ? b : 0));
  };
  const int32_t maxLevel = input.highFamily ? 30000 : 2000;
  int16_t levels[16];
  int32_t grid[4][4] = {};
  if (input.intra16x16) {
    RandomBlock(rng, 16, maxLevel, levels);
    WriteBlock(w, levels, 16, nC(input.leftLuma[0], input.aboveLuma[0]));
  }
  for (int32_t n = 0; n < 16; ++n) {
    const int32_t x = (n / 4 % 2) * 2 + n % 2, y = (n / 4 / 2) * 2 + n % 4 / 2;
    if (((input.cbp >> (n / 4)) & 1) == 0) continue;
    const int32_t a = x > 0 ? grid[y][x - 1] : input.leftLuma[y];
    const int32_t b = y > 0 ? grid[y - 1][x] : input.aboveLuma[x];
    const int32_t maxNumCoeff = input.intra16x16 ? 15 : 16;
    RandomBlock(rng, maxNumCoeff, maxLevel, levels);
    grid[y][x] = WriteBlock(w, levels, maxNumCoeff, nC(a, b));
  }
  const int32_t chroma = (input.cbp >> 4) & 3;
  for (int32_t c = 0; c < 2 && chroma != 0; ++c) {
    RandomBlock(rng, 4, maxLevel, levels);
    WriteBlock(w, levels, 4, -1);
  }
  for (int32_t c = 0; c < 2 && chroma == 2; ++c) {
    int32_t counts[2][2];
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t x = k % 2, y = k / 2;
      const int32_t a = x > 0 ? counts[y][0] : input.leftChroma[c][y];
      const int32_t b = y > 0 ? counts[0][x] : input.aboveChroma[c][x];
      RandomBlock(rng, 15, maxLevel, levels);
      counts[y][x] = WriteBlock(w, levels, 15, nC(a, b));
    }
  }
}

// What a residual parse leaves: success, the bits used, the levels, the
// total_coeff caches (left: 4 luma rows, Cb rows at 8, Cr rows at 12;
// above: 4 luma columns, 2 Cb, 2 Cr) and the loop filter's coded mask.
struct ResidualRun {
  bool ok = false;
  int32_t pos = 0;
  uint32_t codedMask = 0;
  uint8_t left[16] = {};
  uint8_t above[8] = {};
  D2IduroriResiduals residuals;
};

inline uint8_t CacheByte(int32_t count) { return count < 0 ? H2SINGLE::kNotAvailable : uint8_t(count); }

// Runs a build's ParseCavlcResidual on size bytes of data.
inline ResidualRun RunKernelResidual(bool (*parse)(H2SINGLE::SingleSlice&, H2SINGLE::SingleMacroblock&),
                                     const uint8_t* data, int32_t size, const H2ReferenceResidualInput& input) {
  ResidualRun run;
  H2SINGLE::SingleSlice s;
  std::memset(&s, 0, sizeof(s));
  s.constants = &D2IduroriSharedConstants();
  s.bits = {data, 0, size * 8, size};
  s.sliceMode = input.highFamily ? H2SINGLE::kModeHighProfile : 0;
  s.fieldScan = input.fieldScan ? 1 : 0;
  std::memset(run.left, H2SINGLE::kNotAvailable, sizeof(run.left));
  for (int32_t i = 0; i < 4; ++i) {
    run.left[i] = CacheByte(input.leftLuma[i]);
    run.above[i] = CacheByte(input.aboveLuma[i]);
  }
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 2; ++i) {
      run.left[8 + 4 * c + i] = CacheByte(input.leftChroma[c][i]);
      run.above[4 + 2 * c + i] = CacheByte(input.aboveChroma[c][i]);
    }
  }
  s.topNnz = run.above;
  s.leftNnz = run.left;
  s.leftNnzCb = run.left + 8;
  s.leftNnzCr = run.left + 12;
  auto* mb = new H2SINGLE::SingleMacroblock;
  std::memset(static_cast<void*>(mb), 0, sizeof(*mb));
  mb->kind = input.intra16x16 ? H2SINGLE::kMbI16x16 : H2SINGLE::kMbINxN;
  mb->cbp = input.cbp;
  mb->transform8x8 = input.transform8x8 ? 1 : 0;
  run.ok = parse(s, *mb);
  run.pos = s.bits.pos;
  run.codedMask = mb->codedMask;
  run.residuals = mb->residuals;
  delete mb;
  return run;
}

// The reference parse in the same form (caches from the counts of the
// right column and the bottom row).
inline ResidualRun RunReferenceResidual(const uint8_t* data, int32_t size, const H2ReferenceResidualInput& input) {
  ResidualRun run;
  H2PlainBits bits(data, size);
  H2ReferenceResidualOutput output;
  run.ok = H2ReferenceCavlcResidual(bits, input, &output);
  run.pos = int32_t(bits.Position());
  run.codedMask = output.codedMask;
  run.residuals = output.residuals;
  std::memset(run.left, H2SINGLE::kNotAvailable, sizeof(run.left));
  for (int32_t i = 0; i < 4; ++i) {
    run.left[i] = uint8_t(output.lumaTotals[(i / 2) * 8 + (i % 2) * 2 + 5]);
    run.above[i] = uint8_t(output.lumaTotals[10 + (i / 2) * 4 + (i % 2)]);
  }
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 2; ++i) {
      run.left[8 + 4 * c + i] = uint8_t(output.chromaTotals[c][2 * i + 1]);
      run.above[4 + 2 * c + i] = uint8_t(output.chromaTotals[c][2 + i]);
    }
  }
  return run;
}

}  // namespace cavlc_testing
