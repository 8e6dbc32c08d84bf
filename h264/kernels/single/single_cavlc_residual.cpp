// CAVLC residual blocks of the single-pass kernels: the residual() loop over
// the 27 blocks of a 4:2:0 macroblock (one loop over the coded ones, one
// bit window throughout) and residual_block_cavlc over the
// look-up tables of the constant block (each code: one 32-bit window and
// one table read, by the window's top bits for the short codes of
// coeff_token and total_zeros and for two run_before codes at once, after a
// count of the run of equal leading bits for the longer ones). Every level
// is placed through the block's scan at a position the parse has bounded,
// so a corrupt total_zeros or run_before can never write outside the block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "h264/kernels/single/single_bits.h"
#include "h264/kernels/single/single_cavlc.h"
#include "h264/kernels/single/single_state.h"
#include "h264/tables/cavlc_tables.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

constexpr uint8_t kCavlcNoCode = 0xFF;

// Length of the run of bits equal to the first one, at most cap (1..31):
// the bit planted after cap bits ends every run there, so the count needs
// neither a test for an empty word nor a minimum.
[[gnu::always_inline]] inline int32_t CavlcRunLength(uint32_t word, int32_t cap) {
  const uint32_t differs = (word ^ uint32_t(int32_t(word) >> 31)) | (1u << (31 - cap));
  return LeadingZeros(differs);
}

// The coeff_token table of nC (clause 9.2.1) from the left and above cache
// bytes (a count, or kNotAvailable with count bits 0): one add and one
// load, as the next block's nC waits for this block's count.
[[gnu::always_inline]] inline const uint16_t* CavlcTokens(const D2IduroriConstants& constants, uint8_t left,
                                                          uint8_t above) {
  static_assert(kNotAvailable == 0x40);
  return static_cast<const uint16_t*>(constants.coeffTokenByNeighbours[uint8_t(left + above)]);
}

// The coeff_token table of nC (-1: chroma DC), capped at 8.
const uint16_t* CavlcTokensOfNc(const D2IduroriConstants& constants, int32_t nC) {
  return static_cast<const uint16_t*>(constants.coeffTokenTables[(nC < 8 ? nC : 8) + 1]);
}

// The slice data as one macroblock's blocks read it: the bit position lives
// in a register, and the bits come from 64-bit big-endian loads at its byte
// (the window below). Up to fastEnd such a load lies inside the data and
// its first 32 bits before the end of the RBSP; beyond it the checked word
// of PeekWord (zeros past the end) is read instead.
// CavlcBlock's reader keeps the window (below) its coeff_token left
// (tokenAvail 0 asks for a load); ParseCavlcResidual keeps one window of
// its own from block to block.
struct CavlcReader {
  const SingleBits* source;
  int32_t pos;
  int32_t fastEnd;
  uint64_t tokenBits;
  int32_t tokenAvail;
};

CavlcReader CavlcOpen(const SingleBits& bits) {
  const int64_t byBytes = int64_t(bits.endByte) * 8 - 64;
  const int64_t byEnd = int64_t(bits.end) - 32;
  const int64_t limit = byBytes < byEnd ? byBytes : byEnd;
  return {&bits, bits.pos, bits.pos >= 0 && limit >= 0 ? int32_t(limit) : -1, 0, 0};
}

// The bits after a block's coeff_token as its levels and runs read them:
// 64 of them in a register, left-aligned, of which avail are the stream's
// own (those a load inside the data gives, up to the last one that the
// checked peek would not have to zero). A symbol shifts them instead of
// loading its own word, so the next symbol waits only for the shift; a peek
// with fewer than 32 left loads the window again, or near the end of the
// data takes the checked word (avail 32, so that every use refills). end is
// the stream position just after the avail bits: the position of the next
// bit is end - avail, so that a symbol updates only the window and its
// count.
struct CavlcWindow {
  uint64_t bits;
  int32_t avail;
  int32_t end;
};

// The window at pos.
[[gnu::always_inline]] inline CavlcWindow CavlcLoad(const SingleBits* source, int32_t pos, int32_t fastEnd) {
  CavlcWindow w;
  if (__builtin_expect(pos <= fastEnd, 1)) {
    uint64_t word;
    std::memcpy(&word, source->data + (pos >> 3), 8);
    w.bits = __builtin_bswap64(word) << (pos & 7);
    const int32_t byLoad = 64 - (pos & 7);
    const int32_t byEnd = fastEnd + 32 - pos;
    w.avail = byLoad < byEnd ? byLoad : byEnd;
  } else {
    SingleBits at = *source;
    at.pos = pos;
    w.bits = uint64_t(PeekWord(at)) << 32;
    w.avail = 32;
  }
  w.end = pos + w.avail;
  return w;
}

// Out of line and by value, so that neither the window nor the reader has
// to live in memory around the call.
[[gnu::noinline]] CavlcWindow CavlcFill(const SingleBits* source, int32_t pos, int32_t fastEnd) {
  return CavlcLoad(source, pos, fastEnd);
}

// Loads the window again when it holds fewer than need (1..32) bits.
[[gnu::always_inline]] inline void CavlcEnsure(const CavlcReader& r, CavlcWindow& w, int32_t need) {
  if (__builtin_expect(w.avail < need, 0)) w = CavlcFill(r.source, w.end - w.avail, r.fastEnd);
}

// The next 32 bits (zeros past the end of the RBSP).
[[gnu::always_inline]] inline uint32_t CavlcWindowPeek(const CavlcReader& r, CavlcWindow& w) {
  CavlcEnsure(r, w, 32);
  return uint32_t(w.bits >> 32);
}

// Uses n (0..32) bits of what the last peek showed.
[[gnu::always_inline]] inline void CavlcSkip(CavlcWindow& w, int32_t n) {
  w.bits <<= n;
  w.avail -= n;
}

// The level of a levelCode: even codes are positive levels, odd ones
// negative, both of magnitude (levelCode >> 1) + 1, so an odd code's level
// is the complement of levelCode >> 1.
[[gnu::always_inline]] inline constexpr int32_t CavlcLevel(int32_t levelCode) {
  const int32_t negative = -(levelCode & 1);
  return ((levelCode >> 1) ^ negative) + negative + 1;
}

// The level of every levelCode below 1024, for the levels after the first
// whose level_prefix is at most 14 (with a suffixLength of 1..6 their codes
// stay below (15 << 6)): one load, off the chain of the window's shifts, in
// place of the sign arithmetic.
struct CavlcLevelTable {
  int16_t level[1024];
};
constexpr CavlcLevelTable MakeCavlcLevelTable() {
  CavlcLevelTable t{};
  for (int32_t code = 0; code < 1024; ++code) t.level[code] = static_cast<int16_t>(CavlcLevel(code));
  return t;
}
alignas(64) constexpr CavlcLevelTable kCavlcLevels = MakeCavlcLevelTable();

// levelCode of any level_prefix and suffixLength (level_prefix 14 with an
// empty suffix and the escapes of 15 and more included); false for a
// level_prefix of 20 or more, or above 15 outside the High family.
[[gnu::always_inline]] inline bool CavlcLevelCode(const CavlcReader& r, CavlcWindow& w, int32_t suffixLength,
                                                  bool highFamily, int32_t* levelCode) {
  const uint32_t word = CavlcWindowPeek(r, w);
  if ((w.bits >> 44) == 0) return false;  // level_prefix of 20 or more
  // Counted on the whole window (its top 20 bits hold a one), so the
  // count does not wait for the 32-bit word.
  const int32_t prefix = LeadingZeros(w.bits);
  if (prefix < 14) {
    // Prefix, its 1 and a suffix of at most 6 bits all lie in the window;
    // the extra shift by one gives an empty suffix without a shift by 64.
    const int32_t suffix = int32_t(((w.bits << (prefix + 1)) >> 1) >> (63 - suffixLength));
    *levelCode = (prefix << suffixLength) + suffix;
    CavlcSkip(w, prefix + 1 + suffixLength);
  }
  else if (prefix == 14) {
    const int32_t length = suffixLength > 0 ? suffixLength : 4;
    *levelCode = (14 << suffixLength) + int32_t((word << 15) >> (32 - length));
    CavlcSkip(w, 15 + length);
  } else {
    if (prefix > 15 && !highFamily) return false;
    CavlcSkip(w, prefix + 1);
    const int32_t length = prefix - 3;
    int32_t code = (15 << suffixLength) + int32_t(CavlcWindowPeek(r, w) >> (32 - length));
    CavlcSkip(w, length);
    if (suffixLength == 0) code += 15;
    if (prefix > 15) code += (1 << (prefix - 3)) - 4096;
    *levelCode = code;
  }
  return true;
}

// The trailing ones of the three sign bits that follow coeff_token, the
// first one's in the top bit (a fourth entry so that one 16-byte copy
// writes them; the levels after the trailing ones overwrite it).
alignas(16) constexpr int32_t kCavlcTrailingSigns[8][4] = {
    {1, 1, 1, 0},   {1, 1, -1, 0},   {1, -1, 1, 0},   {1, -1, -1, 0},
    {-1, 1, 1, 0},  {-1, 1, -1, 0},  {-1, -1, 1, 0},  {-1, -1, -1, 0},
};

// Levels, total_zeros and run_before of a block after its coeff_token,
// from the window w that the coeff_token left.
[[gnu::always_inline]] inline int32_t CavlcLevelsAndRuns(const CavlcReader& r, CavlcWindow& w,
                                                         const D2IduroriConstants& constants,
                                                         int32_t totalCoeff, int32_t trailingOnes,
                                                         int32_t maxNumCoeff, bool highFamily, const uint8_t* scan,
                                                         int16_t* out) {
  uint32_t word;
  int32_t run;
  // Levels, highest frequency first. The trailing ones' signs are the
  // first bits of the word after coeff_token.
  int32_t levels[16];
  // All three sign positions at once, whatever the count: entries beyond
  // the trailing ones are overwritten by the levels below or never read,
  // and a loop over the count mispredicts its exit.
  word = CavlcWindowPeek(r, w);
  std::memcpy(levels, kCavlcTrailingSigns[word >> 29], sizeof(kCavlcTrailingSigns[0]));
  CavlcSkip(w, trailingOnes);
  int32_t suffixLength = int32_t(totalCoeff > 10) & int32_t(trailingOnes < 3);
  int32_t i = trailingOnes;
  if (i < totalCoeff) {
    // The first level: its suffixLength may be 0, and after fewer than
    // three trailing ones it cannot be +-1, so its code leaves those two
    // values out.
    int32_t levelCode;
    if (!CavlcLevelCode(r, w, suffixLength, highFamily, &levelCode)) return kCavlcBlockError;
    levelCode += trailingOnes < 3 ? 2 : 0;
    levels[i] = CavlcLevel(levelCode);
    // suffixLength (at least 1 from here on) grows when the magnitude
    // exceeds 3 << (suffixLength - 1), that is when levelCode reaches
    // 3 << suffixLength.
    const int32_t grown = suffixLength + int32_t(suffixLength == 0);
    suffixLength = grown + int32_t(grown < 6 && levelCode >= (3 << grown));
    // Each level's length waits on the suffix length that the level before
    // it left. Rather than add to suffixLength and clamp it (a compare, a
    // set, an add, a compare and a move on that chain), the loop counts in
    // grows, without a bound, the levels whose prefix is 3 or more (the
    // window's top three bits clear: a compare and an add with its carry),
    // and takes the bound of 6 beside the count: min(min(g, 6) + 1, 6) is
    // min(g + 1, 6).
    int32_t grows = suffixLength;
    // The other levels, with suffixLength 1..6: a level_prefix up to 14 is
    // then an ordinary code of at most 21 bits, levelCode = (prefix <<
    // suffixLength) + suffix with the suffix below 1 << suffixLength, and it
    // reaches 3 << suffixLength exactly when the prefix is 3 or more (the
    // escapes' codes lie above 15 << suffixLength): the next suffix length
    // needs only the prefix.
    for (++i; i < totalCoeff; ++i) {
      CavlcEnsure(r, w, 21);
      grows += int32_t(w.bits < (uint64_t(1) << 61));
      // A prefix above 14 takes the escape. lzcnt answers 64 for an empty
      // window, so the AVX2 build tests the count (no planted bit on the
      // chain from the window to its count; a test on the window there took
      // a register for its constant, which pushed the mask of blocks out to
      // the stack); without lzcnt the window itself is tested (below 1 << 49).
      const int32_t prefix = LeadingZeros(w.bits);
      const bool escape = kLeadingZerosOfZero ? prefix > 14 : w.bits < (uint64_t(1) << 49);
      if (__builtin_expect(escape, 0)) {
        if (!CavlcLevelCode(r, w, suffixLength, highFamily, &levelCode)) return kCavlcBlockError;
        levels[i] = CavlcLevel(levelCode);
      } else {
        // The code's top bits are its 1 and the suffix: (1 << suffixLength) + suffix.
        const int32_t length = prefix + 1 + suffixLength;
        const int32_t code = int32_t(w.bits >> (64 - length));
        levelCode = int32_t(uint32_t(prefix - 1) << suffixLength) + code;
        CavlcSkip(w, length);
        levels[i] = kCavlcLevels.level[levelCode & 1023];
      }
      suffixLength = grows < 6 ? grows : 6;
    }
  }

  // total_zeros.
  int32_t totalZeros = 0;
  if (totalCoeff < maxNumCoeff) {
    word = CavlcWindowPeek(r, w);
    uint8_t code;
    int32_t length;
    if (maxNumCoeff == 4) {
      code = constants.totalZerosChromaDc[totalCoeff - 1][word >> 29];
      length = code >> 4;
    } else if (totalCoeff > 10) {
      code = constants.totalZerosHigh[totalCoeff - 11][word >> 28];
      length = code >> 4;
    } else {
      // Codes of up to 6 bits by the window's top bits, without a bit scan;
      // the longer ones of TotalCoeff 1 by their run class.
      code = constants.totalZerosShort[totalCoeff - 1][word >> 26];
      length = code >> 4;
      if (__builtin_expect(code == 0, 0)) {
        run = CavlcRunLength(word, 8);
        code = constants.totalZeros[totalCoeff - 1][(run - 1) * 16 + ((word << (run - 1)) >> 28)];
        if (code == kCavlcNoCode) return kCavlcBlockError;
        length = (code >> 4) + 1;
      }
    }
    CavlcSkip(w, length);
    totalZeros = code & 15;
    // A 15-coefficient block cannot hold 16 - TotalCoeff zeros.
    if (totalZeros > maxNumCoeff - totalCoeff) return kCavlcBlockError;
  }

  // run_before and placement, two levels a step: one look-up
  // (runBeforeSteps) reads both runs and gives zerosLeft after each, so the
  // chain from one look-up to the next is a shift of the window and an add
  // of the row offset the entry holds, for two levels; the levels move on
  // by two whatever the entry says, off that chain. Level i goes to
  // position zerosLeft + last - i, that is at[zerosLeft] with at = scan +
  // last - i, which stays within 0..maxNumCoeff - 1 as the steps never
  // leave zerosLeft below 0. With no zeros left a run is 0 and reads no
  // bits (row 0), by the table rather than a branch, so that a block pays
  // for one mispredicted loop exit, not another when the zeros run out. The
  // last level reads no run: a step whose second level is the last reads
  // the first run alone and puts that level where the store after the loop
  // puts it again; otherwise that store places the last level at the zeros
  // left. A run of 7 or more, first or second, takes the long table for the
  // first level alone, which can fail.
  const int32_t* level = levels;
  const int32_t* const lastLevel = levels + (totalCoeff - 1);
  const uint8_t* at = scan + (totalCoeff - 1);
  // zerosLeft times 64, in 64 bits, so that the index needs no widening
  // between the shift of the window and the next look-up.
  uint64_t row = uint64_t(64 * totalZeros);
  // The two tables' rows as two pointers, one picked by a select off the
  // chain, so that the look-up's address is that pointer and the index.
  const uint16_t* const pairSteps = constants.runBeforeSteps[0][0];
  const uint16_t* const lastSteps = constants.runBeforeSteps[1][0];
  while (level < lastLevel) {
    CavlcEnsure(r, w, 16);
    const uint16_t* steps = level + 1 < lastLevel ? pairSteps : lastSteps;
    const uint32_t entry = steps[row + (w.bits >> 58)];
    if (__builtin_expect(entry == kH2RunBeforeLongStep, 0)) {
      const int32_t zerosLeft = int32_t(row >> 6);
      word = uint32_t(w.bits >> 32);
      out[at[zerosLeft]] = static_cast<int16_t>(*level);
      run = CavlcRunLength(word, 10);
      const uint8_t code = constants.runBeforeLong[(run - 1) * 8 + ((word << (run - 1)) >> 29)];
      if (code == kCavlcNoCode) return kCavlcBlockError;
      CavlcSkip(w, (code >> 4) + 1);
      const int32_t runBefore = code & 15;
      if (runBefore > zerosLeft) return kCavlcBlockError;
      row -= uint64_t(64 * runBefore);
      ++level;
      --at;
      continue;
    }
    out[at[row >> 6]] = static_cast<int16_t>(level[0]);
    out[at[int32_t(entry >> 10) - 1]] = static_cast<int16_t>(level[1]);
    // The length is the entry's low bits, and bits 4-5 are clear.
    w.bits <<= (entry & 63);
    w.avail -= int32_t(entry & 15);
    row = entry & 0x3C0u;
    level += 2;
    at -= 2;
  }
  out[scan[row >> 6]] = static_cast<int16_t>(*lastLevel);
  return totalCoeff;
}

// The levels, total_zeros and runs of a block whose coeff_token gave
// totalCoeff (1..maxNumCoeff) and trailingOnes, packed in counts (bits 0-4,
// 5-6, maxNumCoeff in 7-11, highFamily bit 12), the window the token left
// and the position after it. Returns the position after the block in the
// high half and TotalCoeff or kCavlcBlockError in the low one. One block
// of ParseCavlcBlock (CavlcBlock); ParseCavlcResidual expands the levels
// and runs in its own loop over the macroblock's blocks.
[[gnu::noinline]] int64_t CavlcCoefficients(const SingleBits* source, int32_t fastEnd, int32_t pos,
                                            uint64_t bits, int32_t avail, uint32_t counts,
                                            const D2IduroriConstants& constants, const uint8_t* scan,
                                            int16_t* out) {
  const CavlcReader r = {source, pos, fastEnd, 0, 0};
  CavlcWindow w = {bits, avail, pos + avail};
  const int32_t result =
      CavlcLevelsAndRuns(r, w, constants, int32_t(counts & 31), int32_t((counts >> 5) & 3),
                         int32_t((counts >> 7) & 31), (counts >> 12) != 0, scan, out);
  return int64_t(uint64_t(uint32_t(w.end - w.avail)) << 32 | uint32_t(result));
}

// One block from r; TotalCoeff or kCavlcBlockError.
[[gnu::always_inline]] inline int32_t CavlcBlock(CavlcReader& r, const D2IduroriConstants& constants,
                                                 const uint16_t* tokens, int32_t maxNumCoeff, bool highFamily,
                                                 const uint8_t* scan, int16_t* out) {
  // coeff_token, from a window that the levels then go on with.
  CavlcWindow w = {r.tokenBits, r.tokenAvail, 0};
  if (w.avail < 32) w = CavlcLoad(r.source, r.pos, r.fastEnd);
  const uint32_t word = uint32_t(w.bits >> 32);
  uint32_t token = tokens[kH2CoeffTokenShortOffset + (word >> 24)];
  if (__builtin_expect(token == kH2CoeffTokenLonger, 0)) {
    const int32_t run = CavlcRunLength(word, 14);
    token = tokens[(run - 1) * 64 + ((word << (run - 1)) >> 26)];
  }
  const int32_t length = (token & 15) + 1;
  r.pos += length;
  w.bits <<= length;
  w.avail -= length;
  r.tokenBits = w.bits;
  r.tokenAvail = w.avail;
  const int32_t totalCoeff = (token >> 4) & 31;
  const int32_t trailingOnes = (token >> 9) & 3;
  if (totalCoeff > maxNumCoeff) return kCavlcBlockError;
  if (totalCoeff == 0) return 0;
  const uint32_t counts = uint32_t(totalCoeff) | uint32_t(trailingOnes) << 5 | uint32_t(maxNumCoeff) << 7 |
                          uint32_t(highFamily ? 1 : 0) << 12;
  const int64_t after = CavlcCoefficients(r.source, r.fastEnd, r.pos, w.bits, w.avail, counts, constants, scan, out);
  r.pos = int32_t(uint64_t(after) >> 32);
  r.tokenAvail = 0;  // the levels moved on: load at the next token
  return int32_t(uint32_t(after));
}


// The block cache of ParseCavlcResidual: rows of 8 bytes, a block's count
// at its place and its left and above neighbours' one byte and one row
// before it. The luma blocks sit at rows 1-4, columns 1-4 (the above
// macroblock's counts in row 0, the left one's in column 0), Cb at rows
// 1-2 and Cr at rows 4-5, columns 6-7 (their neighbours in column 5 and
// the row above). Two more bytes sum to the entry of the coeff_token
// pointers that holds the chroma DC table, and DC blocks store their
// counts in a byte no block reads.
constexpr int32_t kCavlcCacheLuma = 9;
constexpr int32_t kCavlcCacheCb = 14;
constexpr int32_t kCavlcCacheCr = 38;
constexpr int32_t kCavlcCacheDcLeft = 48;
constexpr int32_t kCavlcCacheDcAbove = 49;
constexpr int32_t kCavlcCacheDcStore = 50;
constexpr uint8_t kCavlcCacheDcSum = kH2CoeffTokenChromaDcSum;
constexpr int32_t kCavlcCacheBytes = 64;

// The scans a slot names.
constexpr uint8_t kCavlcScanPairs = 0;  // the pair scans, then the CAVLC 8x8 scan
constexpr uint8_t kCavlcScanLumaDc = 1;
constexpr uint8_t kCavlcScanChromaDc = 2;

// One block of a macroblock's residual: where its neighbours' counts and
// its own lie in the block cache, its scan (a base and an offset), its
// coefficients' place in D2IduroriResiduals (in coefficients), its
// maxNumCoeff, and its bits of mb.nonZero and mb.codedMask.
struct CavlcSlot {
  uint8_t left;
  uint8_t above;
  uint8_t store;
  uint8_t scan;
  uint8_t scanOffset;
  uint8_t maxNumCoeff;
  uint16_t out;
  uint32_t nonZero;
  uint32_t coded;
};

// The 27 blocks in the order of the syntax: the Intra16x16 luma DC, the
// 16 luma blocks, the Cb and Cr DC and the four Cb and four Cr AC blocks;
// one table per luma layout (4x4 blocks, the AC blocks of Intra16x16, the
// 4x4 parts of 8x8 blocks).
struct CavlcSlotTables {
  CavlcSlot luma4x4[27];
  CavlcSlot intra16x16[27];
  CavlcSlot transform8x8[27];
};

constexpr CavlcSlot MakeCavlcSlot(int32_t at, uint8_t scan, int32_t scanOffset, int32_t maxNumCoeff, int32_t out,
                                  int32_t bit, uint32_t coded) {
  return {uint8_t(at - 1), uint8_t(at - 8), uint8_t(at), scan, uint8_t(scanOffset), uint8_t(maxNumCoeff),
          uint16_t(out), 1u << bit, coded};
}

constexpr CavlcSlotTables MakeCavlcSlots() {
  CavlcSlotTables t{};
  constexpr int32_t kOutLumaDc = offsetof(D2IduroriResiduals, lumaDc) / sizeof(int16_t);
  constexpr int32_t kOutChromaDc = offsetof(D2IduroriResiduals, chromaDc) / sizeof(int16_t);
  constexpr int32_t kOutChromaAc = offsetof(D2IduroriResiduals, chromaAc) / sizeof(int16_t);
  for (int32_t layout = 0; layout < 3; ++layout) {
    CavlcSlot* slots = layout == 0 ? t.luma4x4 : layout == 1 ? t.intra16x16 : t.transform8x8;
    slots[0] = {kCavlcCacheLuma - 1, kCavlcCacheLuma - 8, kCavlcCacheDcStore, kCavlcScanLumaDc, 0, 16,
                uint16_t(kOutLumaDc), 1u << 16, 0};
    for (int32_t k = 0; k < 16; ++k) {
      const int32_t group = k >> 2;
      const int32_t x = 2 * (group & 1) + (k & 1), y = (group & 2) + ((k >> 1) & 1);
      const int32_t at = kCavlcCacheLuma + 8 * y + x;
      if (layout == 2) {
        slots[1 + k] = MakeCavlcSlot(at, kCavlcScanPairs, 32 + 16 * (k & 3), 16, 64 * group, k, 0xFu << (k & ~3));
      } else {
        // Intra16x16ACLevel: coefficient i at scan position i + 1.
        slots[1 + k] = MakeCavlcSlot(at, kCavlcScanPairs, 16 * (k & 1) + layout, 16 - layout, 32 * (k >> 1), k,
                                     1u << k);
      }
    }
    for (int32_t component = 0; component < 2; ++component) {
      slots[17 + component] = {kCavlcCacheDcLeft, kCavlcCacheDcAbove, kCavlcCacheDcStore, kCavlcScanChromaDc,
                               uint8_t(4 * component), 4, uint16_t(kOutChromaDc), 1u << (17 + component), 0};
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t at = (component == 0 ? kCavlcCacheCb : kCavlcCacheCr) + 8 * (b >> 1) + (b & 1);
        slots[19 + 4 * component + b] = MakeCavlcSlot(at, kCavlcScanPairs, 16 * (b & 1) + 1, 15,
                                                      kOutChromaAc + 64 * component + 32 * (b >> 1),
                                                      20 + 4 * component + b, 0);
      }
    }
  }
  return t;
}
constexpr CavlcSlotTables kCavlcSlots = MakeCavlcSlots();

// The luma slots (bits 0-15 for blocks 0-15) that coded_block_pattern's
// luma bits code.
constexpr uint16_t kCavlcLumaGroups[16] = {
    0x0000, 0x000F, 0x00F0, 0x00FF, 0x0F00, 0x0F0F, 0x0FF0, 0x0FFF,
    0xF000, 0xF00F, 0xF0F0, 0xF0FF, 0xFF00, 0xFF0F, 0xFFF0, 0xFFFF,
};

}  // namespace

int32_t ParseCavlcBlock(SingleBits& bits, const D2IduroriConstants& constants, int32_t nC,
                        int32_t maxNumCoeff, bool highFamily, const uint8_t* scan, int16_t* out) {
  CavlcReader r = CavlcOpen(bits);
  const int32_t total = CavlcBlock(r, constants, CavlcTokensOfNc(constants, nC), maxNumCoeff, highFamily, scan, out);
  bits.pos = r.pos;
  return total;
}

bool ParseCavlcResidual(SingleSlice& s, SingleMacroblock& mb) {
  const D2IduroriConstants& constants = *s.constants;
  const bool highFamily = (s.sliceMode & kModeHighProfile) != 0;
  const int32_t field = s.fieldScan != 0 ? 1 : 0;

  const int32_t cbpLuma = mb.cbp & 15;
  const int32_t cbpChroma = (mb.cbp >> 4) & 3;
  const bool intra16x16 = mb.kind == kMbI16x16;
  if ((mb.cbp & 0x3F) == 0 && !intra16x16) {
    // Nothing coded (an inter macroblock with motion alone): no blocks.
    std::memset(s.topNnz, 0, 8);
    std::memset(s.leftNnz, 0, 4);
    std::memset(s.leftNnzCb, 0, 2);
    std::memset(s.leftNnzCr, 0, 2);
    mb.nonZero = 0;
    mb.codedMask = 0;
    return true;
  }
  mb.typeWord |= 1u << 26;  // residual present

  // The counts of the macroblock's blocks and of their neighbours in the
  // block cache (kCavlcCache...), blocks that are not coded at 0.
  alignas(16) uint8_t nnz[kCavlcCacheBytes];
  std::memset(nnz, 0, sizeof(nnz));
  nnz[kCavlcCacheDcLeft] = kCavlcCacheDcSum;
  std::memcpy(nnz + kCavlcCacheLuma - 8, s.topNnz, 4);
  std::memcpy(nnz + kCavlcCacheCb - 8, s.topNnz + 4, 2);
  std::memcpy(nnz + kCavlcCacheCr - 8, s.topNnz + 6, 2);
  for (int32_t y = 0; y < 4; ++y) nnz[kCavlcCacheLuma - 1 + 8 * y] = s.leftNnz[y];
  for (int32_t y = 0; y < 2; ++y) {
    nnz[kCavlcCacheCb - 1 + 8 * y] = s.leftNnzCb[y];
    nnz[kCavlcCacheCr - 1 + 8 * y] = s.leftNnzCr[y];
  }

  // The blocks in the order of the syntax, one bit each (kCavlcSlots).
  uint32_t todo = uint32_t(kCavlcLumaGroups[cbpLuma]) << 1 | (intra16x16 ? 1u : 0u);
  if (cbpChroma != 0) todo |= 3u << 17;
  if (cbpChroma == 2) todo |= 0xFFu << 19;
  const CavlcSlot* const slots = mb.transform8x8 != 0 ? kCavlcSlots.transform8x8
                                 : intra16x16       ? kCavlcSlots.intra16x16
                                                    : kCavlcSlots.luma4x4;
  // The scans the slots name (kCavlcScan...): the pair scans with the
  // CAVLC 8x8 scan after them, the luma DC scan, the chroma DC positions.
  const uint8_t* const scanBases[3] = {constants.structureScans[field].pairScans[0], constants.dcScans[field],
                                       constants.chromaDcPositions};
  static_assert(offsetof(D2IduroriConstants::StructureScans, cavlcScan8x8) == 32);
  int16_t* const out = reinterpret_cast<int16_t*>(&mb.residuals);

  // One reader and one window for all of the macroblock's blocks: a
  // block's coeff_token goes on with the bits that the blocks without
  // coefficients before it left, in the same registers; after a block with
  // coefficients it loads the window again.
  const CavlcReader r = CavlcOpen(s.bits);
  CavlcWindow w = CavlcLoad(r.source, r.pos, r.fastEnd);
  uint32_t nonZero = 0;
  uint32_t codedMask = 0;
  bool ok = true;
  for (; todo != 0; todo &= todo - 1) {
    const CavlcSlot& slot = slots[__builtin_ctz(todo)];
    const uint16_t* const tokens = CavlcTokens(constants, nnz[slot.left], nnz[slot.above]);
    if (w.avail < 32) w = CavlcLoad(r.source, w.end - w.avail, r.fastEnd);
    const uint32_t word = uint32_t(w.bits >> 32);
    uint32_t token = tokens[kH2CoeffTokenShortOffset + (word >> 24)];
    if (__builtin_expect(token == kH2CoeffTokenLonger, 0)) {
      const int32_t run = CavlcRunLength(word, 14);
      token = tokens[(run - 1) * 64 + ((word << (run - 1)) >> 26)];
    }
    CavlcSkip(w, int32_t(token & 15) + 1);
    const int32_t totalCoeff = (token >> 4) & 31;
    const int32_t trailingOnes = (token >> 9) & 3;
    const int32_t maxNumCoeff = slot.maxNumCoeff;
    if (totalCoeff > maxNumCoeff) {
      ok = false;
      break;
    }
    nnz[slot.store] = uint8_t(totalCoeff);
    if (totalCoeff == 0) continue;
    nonZero |= slot.nonZero;
    codedMask |= slot.coded;
    // Expanded here in both builds: it ran faster here than as a call of
    // its own (interleaved pairs on the 720p Baseline stream, in the SSE
    // build when it still counted with bsr: about 1.8 % of the decode).
    const int32_t result = CavlcLevelsAndRuns(r, w, constants, totalCoeff, trailingOnes, maxNumCoeff, highFamily,
                                              scanBases[slot.scan] + slot.scanOffset, out + slot.out);
    // The next coeff_token loads its window again: whether the bits these
    // levels and runs left would serve it is as good as random, and that
    // test, mispredicted, cost more than the load (interleaved pairs: about
    // 1.4 % of the decode of the 720p Baseline stream).
    w.end -= w.avail;
    w.avail = 0;
    if (result < 0) {
      ok = false;
      break;
    }
  }
  s.bits.pos = w.end - w.avail;
  if (!ok) return false;

  std::memcpy(s.topNnz, nnz + kCavlcCacheLuma + 24, 4);
  std::memcpy(s.topNnz + 4, nnz + kCavlcCacheCb + 8, 2);
  std::memcpy(s.topNnz + 6, nnz + kCavlcCacheCr + 8, 2);
  for (int32_t y = 0; y < 4; ++y) s.leftNnz[y] = nnz[kCavlcCacheLuma + 3 + 8 * y];
  for (int32_t y = 0; y < 2; ++y) {
    s.leftNnzCb[y] = nnz[kCavlcCacheCb + 1 + 8 * y];
    s.leftNnzCr[y] = nnz[kCavlcCacheCr + 1 + 8 * y];
  }
  mb.nonZero = nonZero;
  mb.codedMask = codedMask;
  return true;
}

}  // namespace H2SINGLE::KERNEL_NS
