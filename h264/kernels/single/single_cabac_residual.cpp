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

#include "h264/kernels/single/single_cabac_engine.h"
#include "h264/kernels/single/single_clear.h"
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
  int16_t level;
  int16_t maxNumCoeff;
  int16_t greaterCap;  // the cap of numDecodAbsLevelGt1 in bins 1-13
};

// ctxBlockCat 0-5 (5: the 8x8 luma block, which reads no coded_block_flag).
constexpr CabacBlockCategory kCabacCategories[6] = {
    {85, {105, 277}, 227, 16, 4},  {89, {120, 292}, 237, 15, 4},  {93, {134, 306}, 247, 16, 4},
    {97, {149, 321}, 257, 4, 3},   {101, {152, 324}, 266, 15, 4}, {-1, {402, 436}, 426, 64, 4},
};
// The field significance contexts of ctxBlockCat 0-4 lie this far above
// the frame ones: the block parse adds 0 or this, formed once a macroblock
// (indexed by field, the constant pair was copied to the stack and read
// back for every block).
constexpr int32_t kCabacFieldDistance = 172;
static_assert(kCabacCategories[0].significant[1] - kCabacCategories[0].significant[0] == kCabacFieldDistance &&
              kCabacCategories[1].significant[1] - kCabacCategories[1].significant[0] == kCabacFieldDistance &&
              kCabacCategories[2].significant[1] - kCabacCategories[2].significant[0] == kCabacFieldDistance &&
              kCabacCategories[3].significant[1] - kCabacCategories[3].significant[0] == kCabacFieldDistance &&
              kCabacCategories[4].significant[1] - kCabacCategories[4].significant[0] == kCabacFieldDistance);
// last_significant_coeff_flag lies this far above significant_coeff_flag
// in ctxBlockCat 0-4, frame and field alike; 8x8 blocks: first last context.
constexpr int32_t kCabacLastDistance = 61;
constexpr int32_t kCabacLast8x8[2] = {417, 451};

// condTermFlagN of a neighbour's nibble: a missing block counts as coded
// only around an intra macroblock; an I_PCM block always does.
uint32_t CabacCondition(uint32_t nibble, uint32_t intra) {
  if ((nibble & kCabacNibbleMissing) != 0) return intra;
  return (nibble & (kCabacNibbleCoded | kCabacNibblePcm)) != 0 ? 1u : 0u;
}

// The levels of the count significant positions listed in increasing
// order, highest first, into out[scan[i]], where scan + i is the byte at
// scanBase + the listed entry. false on an over-long escape suffix.
template <int32_t kCategory, typename Entry>
TARNIX_CABAC_INLINE bool CabacLevels(SingleCabac& c, const Entry* list, uintptr_t count, uintptr_t scanBase,
                                     int16_t* out) {
  constexpr uintptr_t kRestLast = 5 + uintptr_t(kCabacCategories[kCategory].greaterCap);
  uint8_t* const levelContexts = c.contexts + kCabacCategories[kCategory].level;
  // The context increments themselves stand for the counts: bin 0 takes
  // 1 + numDecodAbsLevelEq1 (at most 4) until a level above 1 has been read
  // and 0 from then on, bins 1-13 take 5 + numDecodAbsLevelGt1 (capped).
  // Bin 0's context is carried as a pointer, with the steps it still grows
  // by (3, then 2, 1, none): as an increment beside the block's level
  // contexts, each store and load of the byte took the base back from the
  // stack.
  uint8_t* firstContext = levelContexts + 1;
  uintptr_t growth = 3;
  uintptr_t restInc = 5;
  // Bin 0's context byte is carried in a register from level to level and
  // stored after each decision. The byte it moves to is read after that
  // store: the increment only grows from 1 to 4 and then drops to 0 for
  // good, and the bins 1-13 contexts lie above, so a byte it moves to has
  // not been written in this block. Read before the decision, the candidate
  // bytes stayed live across it and sent the loop's position, mask and
  // pointers to the stack: about ten more instructions a level. Where the
  // increment stays (4 after three levels of 1), the byte in hand is kept:
  // read back from memory, each level's bin 0 waited for the store of the
  // one before.
  const uint8_t* const lpsRows = c.rows->lps;
  const uint8_t* firstColumn = lpsRows + *firstContext;  // the byte as its column of the rows
  // The map listed the positions as it found them, so the next one is a
  // load: finding the top bit of a mask took a count of leading zeros (bsr,
  // several operations on some processors, where lzcnt is missing), a
  // shift and a subtraction a level.
  do {
    int32_t value = 0;
    // The next byte is loaded after the decision, not picked between both
    // loaded before it (CabacDecisionChainedAt): the next bin 0 comes after
    // the sign at the earliest, so the load is off the chain, and the byte
    // goes to memory as it is, without the column's base taken off.
    // Measured again with the 8x8 map's next column picked on the compare
    // in place, the pick here was no faster either (residual parse perf
    // samples about 1 % more in both builds).
    const uint64_t mps0 = CabacDecisionMpsAt(c, firstColumn);
    const uint64_t bin0 = CabacBinMask(firstColumn, mps0);
    const uint32_t firstByte = firstColumn[SingleCabacRows::kNext + (mps0 & 128u)];
    *firstContext = uint8_t(firstByte);
    firstColumn = lpsRows + firstByte;
    if (bin0 != 0) {
      // Bins 1-13 share one context: its byte stays in a register.
      uint8_t* const context = levelContexts + restInc;
      const uint8_t* column = lpsRows + *context;
      value = 1;
      while (value < 14 && CabacDecisionChainedAt(c, column) != 0) ++value;
      *context = uint8_t(column - lpsRows);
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
      firstContext = levelContexts;
      firstColumn = lpsRows + *firstContext;
      growth = 0;
      restInc += restInc < kRestLast ? 1 : 0;
    } else if (growth != 0) {
      // 1-3 grow by one; 0 and 4 stay, with their byte in hand.
      --growth;
      ++firstContext;
      firstColumn = lpsRows + *firstContext;
    }
    // The sign negates by mask: a branch on it mispredicts half the time.
    const int32_t positive = int32_t(CabacBypassZeroMask(c));
    const int32_t level = positive - ((value + 1) ^ positive);
    // Levels beyond 16 bits do not occur in 8-bit streams; they wrap. The
    // scan entry is found here, not before the decisions, across which it
    // would have stayed live.
    const uintptr_t entry = scanBase + uintptr_t(list[--count]);
    out[*reinterpret_cast<const uint8_t*>(entry)] = int16_t(level);
  } while (count != 0);
  return true;
}

// What a block parse answers.
constexpr int32_t kCabacBlockError = -1, kCabacBlockNotCoded = 0, kCabacBlockCoded = 1;

// coded_block_flag (context increment codedInc), significance map and
// levels of a ctxBlockCat 0-4 block. Expanded in the macroblock's residual
// parse, whose engine copy stays in registers from block to block: as a
// call, each block (most of them a coded_block_flag of 0) paid for saving
// registers and for copying the engine in and out.
template <int32_t kCategory>
TARNIX_CABAC_INLINE int32_t CabacBlock4x4(SingleCabac& engine, int32_t codedInc, int32_t fieldOffset,
                                        const uint8_t* scan, int16_t* out) {
  constexpr CabacBlockCategory kBlock = kCabacCategories[kCategory];
  constexpr int32_t kLastPosition = kBlock.maxNumCoeff - 1;
  SingleCabac c = engine;
  if (CabacDecision(c, kBlock.codedFlag + codedInc) == 0) {
    CabacKeep(engine, c);
    return kCabacBlockNotCoded;
  }
  // The map as one loop without a branch on the flags but the one that
  // ends it: a significant_coeff_flag of 1 moves to the last flag of the
  // same position (kCabacLastDistance contexts on), any other flag of 0 to
  // the significant flag of the next position, a last flag of 1 ends it.
  static_assert((kCabacLastDistance & 1) != 0);
  // Both bytes the next flag may use are loaded before the context byte of
  // the flag at hand is stored, and their addresses hang on i alone, so the
  // processor loads them while the flag is decided, off the chain from one
  // bin to the next: every flag of a 4x4 block has a context of its own,
  // so neither is the one being updated (the last flag's byte is, after a
  // last flag, but then the next flag is a significant one). They are
  // written after the decision: loaded before it, the two bytes stay live
  // across it, and with the engine's registers that sent the loop's state
  // to the stack. Position kLastPosition loads one byte past the block's
  // contexts, inside the context array, unused. A 32-bit index cost a
  // sign extension a bin, and a separate last-flag mask took the registers
  // that kept the mask and the context off the stack.
  uint8_t* const significant = c.contexts + kBlock.significant[0] + fieldOffset;
  // The position is a pointer, position = significant + i, and the flag at
  // hand's context lies last on from it (0, or kCabacLastDistance at a
  // last flag). The significant positions are listed as pointers, each
  // written at the list's end, which only a significant flag moves on: a
  // store and an add a flag, and no index beside the pointer.
  uint8_t* position = significant;
  uint8_t* const lastPosition = significant + kLastPosition;
  uintptr_t last = 0;
  uintptr_t list[kBlock.maxNumCoeff + 1];
  uintptr_t count = 0;
  // The flag at hand's context byte is carried as its column of the rows
  // (lps + byte, whose low bit is the byte's valMPS), so the select of the
  // next one is the load's address, with no add between them.
  const uint8_t* const lpsRows = c.rows->lps;
  const uint8_t* column = lpsRows + significant[0];
  for (;;) {
    // The bin as a mask straight from the MPS mask and the MPS.
    const uint64_t mps = CabacDecisionMpsAt(c, column);
    const uint64_t toLast = CabacBinMask(column, mps);  // the last flag of i is next
    const uintptr_t nextSignificant = uintptr_t(lpsRows + position[1]);
    const uintptr_t nextLast = uintptr_t(lpsRows + position[kCabacLastDistance]);
    position[last] = column[SingleCabacRows::kNext + (mps & 128u)];
    // last is 0 at a significant flag and kCabacLastDistance at a last
    // flag, so this is a last flag of 1. The bin is used as its mask
    // throughout: as 0 or 1 it took a copy and a mask a flag.
    if ((last & toLast) != 0) break;
    // Here a last flag read 0, so the mask is the significant flag or 0,
    // and the list moves on by its negation.
    list[count] = uintptr_t(position);
    count -= toLast;
    // One on past a flag of 0, none past a significant flag (toLast all
    // ones): a single add of 1 + toLast.
    position = reinterpret_cast<uint8_t*>(uintptr_t(position) + 1u + toLast);
    if (position == lastPosition) {
      list[count++] = uintptr_t(lastPosition);
      break;
    }
    // A conditional move on the mask: as the masked select, three
    // operations and a copy. In the SSE build the decision's range is
    // ready a step before this mask, so the next column picked on the
    // decision's compare instead (both candidates swapped by the context's
    // flip byte before the decision) was tried there: the 1080p High B
    // row's ratio, medians of 16 runs interleaved with the base, 0.7540 ->
    // 0.7536 with the swap by two conditional moves, 0.7572 by exclusive
    // ors, against run-to-run shifts of up to 0.005 in the unchanged AVX2
    // build's row; not kept.
    uintptr_t next = nextSignificant;
    __asm__("test %[toLast], %[toLast]\n\t"
            "cmovnz %[nextLast], %[next]"
            : [next] "+r"(next)
            : [toLast] "r"(toLast), [nextLast] "r"(nextLast)
            : "cc");
    column = reinterpret_cast<const uint8_t*>(next);
    last = toLast & kCabacLastDistance;
  }
  const bool ok = CabacLevels<kCategory>(c, list, count, uintptr_t(scan) - uintptr_t(significant), out);
  CabacKeep(engine, c);
  return ok ? kCabacBlockCoded : kCabacBlockError;
}

// Significance map and levels of an 8x8 block (ctxBlockCat 5): both
// context increments of a scan position come from one byte.
[[gnu::noinline]] bool CabacBlock8x8(SingleCabac& engine, const uint8_t* increments, int32_t field,
                                     const uint8_t* scan, int16_t* out) {
  SingleCabac c = engine;
  // One loop as in CabacBlock4x4, the next flag's two candidate bytes
  // loaded early too (here read before the decision: read after it, the
  // loop has fewer spills but measured no faster, and read after the store
  // of the byte at hand, which at a last flag is the last context's,
  // slower); the last contexts lie kLast8x8Distance above the significant
  // ones in frame and field coding.
  // Here neighbouring positions may share a significant_coeff_flag
  // context: when the next position's is the one just decided, its byte is
  // the one the decision leaves.
  // Choosing the last flag's column before the decision too (the context's
  // valMPS says which outcome is a 1), so that the compare picks the next
  // column with no select after it, measured no faster: this function's
  // perf samples unchanged in the SSE build, -7 % to +5 % from run to run
  // in the AVX2 build, so the next column seems not to be what the next
  // decision waits for. The SSE build keeps the engine's bit count on the
  // stack here (cl serves both of its shifts, and the loop holds no
  // register for it), so each decision's count goes through a store and a
  // load; a scan walk by a negative index to the last position, and the
  // last column read after the decision, both left it there.
  constexpr int32_t kLast8x8Distance = kCabacLast8x8[0] - kCabacCategories[5].significant[0];
  static_assert(kCabacLast8x8[1] - kCabacCategories[5].significant[1] == kLast8x8Distance);
  // Positions and contexts are pointer-wide offsets, the contexts from
  // significant, as in CabacBlock4x4.
  uint8_t* const significant = c.contexts + kCabacCategories[5].significant[field];
  // The scan position is a pointer into the increments, as the 4x4 map's
  // is into its contexts: the listed positions are those pointers, and the
  // levels find their scan entries at the same distance from scan.
  const uint8_t* position = increments;
  const uint8_t* const lastPosition = increments + 63;
  uintptr_t list[65];
  uintptr_t count = 0;
  intptr_t at = position[0] & 15;  // the flag at hand's context: significant[at]
  // The flag at hand's context byte as its column of the rows, as in
  // CabacBlock4x4.
  const uint8_t* const lpsRows = c.rows->lps;
  const uint8_t* column = lpsRows + significant[at];
  for (;;) {
    // position lies before lastPosition here, so position + 1 is a scan
    // position.
    const intptr_t nextSignificantAt = position[1] & 15;
    const intptr_t lastAt = kLast8x8Distance + (position[0] >> 4);
    const uint8_t* const nextSignificantColumn = lpsRows + significant[nextSignificantAt];
    const uintptr_t lastColumn = uintptr_t(lpsRows + significant[lastAt]);
    // When the next position shares the context at hand, its column is the
    // one this decision moves the context to: both candidates are formed
    // from the column before the decision, and its compare picks one
    // (CabacDecisionPickAt), off the chain. Selected after the decision
    // from the byte loaded there, the next column waited for that load at
    // every flag, shared or not: a conditional move waits for both of its
    // inputs. Both selects are conditional moves after one compare: as
    // selects in C the compiler made them a branch, which mispredicts.
    uintptr_t nextColumn = uintptr_t(nextSignificantColumn);
    uintptr_t nextIfLps = uintptr_t(nextSignificantColumn);
    __asm__("cmp %[at], %[nextAt]\n\t"
            "cmove %[sharedMps], %[nextColumn]\n\t"
            "cmove %[sharedLps], %[nextIfLps]"
            : [nextColumn] "+r"(nextColumn), [nextIfLps] "+r"(nextIfLps)
            : [at] "r"(at), [nextAt] "r"(nextSignificantAt),
              [sharedMps] "r"(uintptr_t(lpsRows + column[SingleCabacRows::kNext + 128])),
              [sharedLps] "r"(uintptr_t(lpsRows + column[SingleCabacRows::kNext]))
            : "cc");
    const uint64_t mps = CabacDecisionPickAt<true>(c, column, nextColumn, nextIfLps);
    const uintptr_t bin = CabacBinMask(column, mps);  // as a mask
    significant[at] = column[SingleCabacRows::kNext + (mps & 128u)];
    // The flag at hand is a last flag exactly when its context is one: the
    // significant increments are 0-14, the last contexts lie from
    // kLast8x8Distance (15) on, so the sign of kLast8x8Distance - 1 - at
    // says which (as a compare, the compiler made it a branch on it, which
    // mispredicts). Carried from one flag to the next as a mask instead,
    // it was live across the loop's edge, and the build without andn kept
    // it on the stack, whose reload then sat in the chain from one
    // decision to the next (the next context's select).
    const uintptr_t lastFlag = uintptr_t(kLast8x8Distance - 1 - at) >> 63;
    if ((lastFlag & bin) != 0) break;
    list[count] = uintptr_t(position);
    count -= bin;
    position += 1u + bin;
    // All ones when the last flag of this position is next.
    const uintptr_t toLast = bin;
    if (position == lastPosition) {
      list[count++] = uintptr_t(lastPosition);
      break;
    }
    // A last context never equals a significant one (they lie
    // kLast8x8Distance apart, beyond the increments).
    // Both selects on the mask are conditional moves after one test: as
    // masked selects they took six operations and kept more values live,
    // which sent the loop's count to the stack.
    intptr_t nextAt = nextSignificantAt;
    __asm__("test %[toLast], %[toLast]\n\t"
            "cmovnz %[lastColumn], %[nextColumn]\n\t"
            "cmovnz %[lastAt], %[nextAt]"
            : [nextColumn] "+r"(nextColumn), [nextAt] "+r"(nextAt)
            : [toLast] "r"(toLast), [lastColumn] "r"(lastColumn), [lastAt] "r"(lastAt)
            : "cc");
    column = reinterpret_cast<const uint8_t*>(nextColumn);
    at = nextAt;
  }
  const bool ok = CabacLevels<5>(c, list, count, uintptr_t(scan) - uintptr_t(increments), out);
  CabacKeep(engine, c);
  return ok;
}

// ctxIdxInc of coded_block_flag from the neighbours' nibbles a and b.
int32_t CabacCodedInc(uint32_t a, uint32_t b, uint32_t intra) {
  return int32_t(CabacCondition(a, intra) + 2 * CabacCondition(b, intra));
}

// The condition bits of a macroblock's 4x4 blocks and of the blocks left
// of and above it, one bit each in a grid of rows of 8 bits: block (x, y),
// with x and y from -1 (the neighbour macroblock's edge) to 3, at bit
// 8 * (y + 1) + x + 1. A block reads its neighbours' bits one and eight
// places below its own, so the blocks of one macroblock meet in a register
// instead of in the caches' bytes, which are written once at the end.
constexpr uint8_t kCabacGridBit[16] = {9,  10, 17, 18, 11, 12, 19, 20, 25, 26, 33, 34, 27, 28, 35, 36};

// The condition bits of the high nibbles of four cache bytes (packed
// little-endian in word), as CabacCondition gives them: bit 0 of each byte.
// All four at once: as a loop of shifts by variable counts, the build
// without flag-free shifts spent a register copy on each.
TARNIX_CABAC_INLINE uint32_t CabacEdgeConditions(uint32_t word, uint32_t intra) {
  constexpr uint32_t kLowBits = 0x01010101u;
  const uint32_t nibbles = word >> 4;
  const uint32_t missing = (nibbles >> 2) & kLowBits;
  const uint32_t coded = (nibbles | nibbles >> 1) & kLowBits;
  return (coded & ~missing) | (missing & (0u - intra));
}

// Bit 8 * i of bytes (bits 0, 8, 16 and 24 only) at bit i: the partial
// products land on distinct bits, so nothing carries into bits 21-24.
TARNIX_CABAC_INLINE uint32_t CabacGatherBytes(uint32_t bytes) { return (bytes * 0x00204081u) >> 21 & 15u; }

// Bit i of a nibble at bit 8 * i, the inverse of CabacGatherBytes.
TARNIX_CABAC_INLINE uint32_t CabacSpreadNibble(uint32_t nibble) { return (nibble * 0x00204081u) & 0x01010101u; }

// The 4x4 blocks of the coded quarters of cbpLuma: bit k for each block k.
struct CabacQuarterBlocks {
  uint16_t blocks[16];
  constexpr CabacQuarterBlocks() : blocks() {
    for (int32_t cbp = 0; cbp < 16; ++cbp) {
      for (int32_t quarter = 0; quarter < 4; ++quarter) {
        if (((cbp >> quarter) & 1) != 0) blocks[cbp] = uint16_t(blocks[cbp] | 0xFu << (4 * quarter));
      }
    }
  }
};
inline constexpr CabacQuarterBlocks kCabacQuarterBlocks;

// ParseCabacResidual with the engine in c.
TARNIX_CABAC_INLINE bool CabacResidualBlocks(SingleSlice& s, SingleMacroblock& mb, SingleCabac& c) {
  const D2IduroriConstants& constants = *s.constants;
  // Field scans and field significance contexts go together: a field
  // picture, or a field macroblock of a frame in macroblock pairs.
  const int32_t scanSet = s.fieldScan != 0 ? 1 : 0;
  const int32_t field = scanSet;
  const int32_t fieldOffset = field != 0 ? kCabacFieldDistance : 0;
  const uint32_t intra = (mb.state & kStateIntra) != 0 ? 1u : 0u;
  D2IduroriResiduals& residuals = mb.residuals;
  // Whole, in vector stores: a memset this size becomes rep stos.
  ClearBytes<sizeof(residuals)>(&residuals);
  mb.typeWord |= 1u << 26;  // residual present

  // Levels go straight to their places in the coefficient layout
  // (single_recon.h), as in the CAVLC parse; a 15-coefficient block reads
  // its scan one entry on.
  const auto& scans = constants.structureScans[scanSet];

  const uint32_t cbpLuma = uint32_t(mb.cbp) & 15u;
  const int32_t cbpChroma = (mb.cbp >> 4) & 3;
  const bool intra16x16 = mb.kind == kMbI16x16;
  uint32_t nonZero = 0;
  uint32_t codedMask = 0;
  uint8_t* const left = s.leftNnz;
  uint8_t* const above = s.topNnz;
  // Luma rows 0-3 of the left cache and columns 0-3 of the above cache.
  uint32_t leftWord, aboveWord;
  __builtin_memcpy(&leftWord, left, 4);
  __builtin_memcpy(&aboveWord, above, 4);

  // Step 0: the Intra_16x16 DC block (low nibbles of the first luma bytes).
  {
    const uint32_t a = leftWord & 15u, b = aboveWord & 15u;
    leftWord &= ~15u;
    aboveWord &= ~15u;
    if (intra16x16) {
      const int32_t coded =
          CabacBlock4x4<0>(c, CabacCodedInc(a, b, intra), fieldOffset, constants.dcScans[scanSet], residuals.lumaDc);
      if (coded == kCabacBlockError) return false;
      if (coded == kCabacBlockCoded) {
        leftWord |= kCabacNibbleCoded;
        aboveWord |= kCabacNibbleCoded;
        nonZero |= 1u << 16;
      }
    }
  }

  // Steps 1-16: luma, 4x4 blocks in luma4x4BlkIdx order or one 8x8 block
  // per quarter; only the blocks of coded quarters are visited (the others
  // are not coded, which their grid bits of 0 and cache nibbles of 0 say).
  if (mb.transform8x8 != 0) {
    // The high nibbles of the right quarters' rows and of the bottom
    // quarters' columns: 0x9 for a coded 8x8 block, else 0.
    const auto pair = [cbpLuma](int32_t block) {
      return (0u - ((cbpLuma >> block) & 1u)) & (kCabacCoded8x8 * 0x0101u);
    };
    leftWord = (leftWord & 0x0F0F0F0Fu) | pair(1) | pair(3) << 16;
    aboveWord = (aboveWord & 0x0F0F0F0Fu) | pair(2) | pair(3) << 16;
    const uint8_t* const scan8x8 = scanSet != 0 ? constants.fieldScan8x8 : constants.zigzagScan8x8;
    for (int32_t block = 0; block < 4; ++block) {
      if (((cbpLuma >> block) & 1) == 0) continue;
      codedMask |= 0xFu << (4 * block);
      // The call gets a copy: c itself must not have its address taken.
      SingleCabac engine8x8 = c;
      const bool ok = CabacBlock8x8(engine8x8, constants.cabacSignificance8x8[scanSet], field, scan8x8,
                                    residuals.coeffs + 64 * block);
      CabacKeep(c, engine8x8);
      if (!ok) return false;
    }
  } else {
    // The left column's bits at 8, 16, 24 and 32, the top row's at 1-4.
    uint64_t grid = uint64_t(CabacEdgeConditions(leftWord, intra)) << 8 |
                    CabacGatherBytes(CabacEdgeConditions(aboveWord, intra)) << 1;
    uint32_t present = kCabacQuarterBlocks.blocks[cbpLuma];
    while (present != 0) {
      const int32_t k = __builtin_ctz(present);
      present &= present - 1;
      const int32_t bit = kCabacGridBit[k];
      const int32_t inc = int32_t(((grid >> (bit - 1)) & 1) | ((grid >> (bit - 8)) & 1) << 1);
      // Intra16x16ACLevel: coefficient i at scan position i + 1.
      int16_t* const out = residuals.coeffs + 32 * (k >> 1);
      const int32_t coded = intra16x16 ? CabacBlock4x4<1>(c, inc, fieldOffset, scans.pairScans[k & 1] + 1, out)
                                       : CabacBlock4x4<2>(c, inc, fieldOffset, scans.pairScans[k & 1], out);
      if (coded == kCabacBlockError) return false;
      if (coded == kCabacBlockNotCoded) continue;
      grid |= uint64_t(1) << bit;
      codedMask |= 1u << k;
    }
    // The right column's bits (12, 20, 28, 36) into the left cache, the
    // bottom row's (33-36) into the above cache.
    leftWord = (leftWord & 0x0F0F0F0Fu) | (uint32_t(grid >> 8) & 0x10101010u);
    aboveWord = (aboveWord & 0x0F0F0F0Fu) | CabacSpreadNibble(uint32_t(grid >> 33) & 15u) << 4;
  }
  __builtin_memcpy(left, &leftWord, 4);
  __builtin_memcpy(above, &aboveWord, 4);
  nonZero |= codedMask;

  uint8_t* const chromaLeft[2] = {s.leftNnzCb, s.leftNnzCr};
  uint8_t* const chromaAbove[2] = {s.topNnz + 4, s.topNnz + 6};
  // Steps 17-18: chroma DC (low nibbles of the first Cb and Cr bytes).
  for (int32_t component = 0; component < 2; ++component) {
    uint8_t* l = chromaLeft[component];
    uint8_t* t = chromaAbove[component];
    const uint32_t a = l[0] & 15u, b = t[0] & 15u;
    l[0] &= 0xF0;
    t[0] &= 0xF0;
    if (cbpChroma == 0) continue;
    const int32_t coded = CabacBlock4x4<3>(c, CabacCodedInc(a, b, intra), fieldOffset,
                                           constants.chromaDcPositions + 4 * component, residuals.chromaDc);
    if (coded == kCabacBlockError) return false;
    if (coded == kCabacBlockNotCoded) continue;
    l[0] |= kCabacNibbleCoded;
    t[0] |= kCabacNibbleCoded;
    nonZero |= 1u << (17 + component);
  }
  // Steps 19-26: chroma AC, Cb blocks 0-3 then Cr blocks 0-3, each
  // component's blocks meeting in a grid of rows of 4 bits: block (x, y)
  // at bit 4 * (y + 1) + x + 1.
  for (int32_t component = 0; component < 2; ++component) {
    uint8_t* l = chromaLeft[component];
    uint8_t* t = chromaAbove[component];
    if (cbpChroma != 2) {
      for (int32_t i = 0; i < 2; ++i) {
        l[i] &= 15;
        t[i] &= 15;
      }
      continue;
    }
    uint32_t grid = CabacCondition(uint32_t(l[0]) >> 4, intra) << 4 | CabacCondition(uint32_t(l[1]) >> 4, intra) << 8 |
                    CabacCondition(uint32_t(t[0]) >> 4, intra) << 1 | CabacCondition(uint32_t(t[1]) >> 4, intra) << 2;
    for (int32_t block = 0; block < 4; ++block) {
      const int32_t bit = 5 + (block & 1) + 4 * (block >> 1);
      const int32_t inc = int32_t(((grid >> (bit - 1)) & 1) | ((grid >> (bit - 4)) & 1) << 1);
      const int32_t coded = CabacBlock4x4<4>(c, inc, fieldOffset, scans.pairScans[block & 1] + 1,
                                             residuals.chromaAc[component] + 32 * (block >> 1));
      if (coded == kCabacBlockError) return false;
      if (coded == kCabacBlockNotCoded) continue;
      grid |= 1u << bit;
      nonZero |= 1u << (20 + 4 * component + block);
    }
    for (int32_t i = 0; i < 2; ++i) {
      l[i] = uint8_t((l[i] & 15) | ((grid >> (4 * i + 6)) & 1) << 4);
      t[i] = uint8_t((t[i] & 15) | ((grid >> (i + 9)) & 1) << 4);
    }
  }
  mb.nonZero = nonZero;
  mb.codedMask = codedMask;
  return true;
}

}  // namespace

bool ParseCabacResidual(SingleSlice& s, SingleMacroblock& mb) {
  SingleCabac c = s.cabac;
  const bool ok = CabacResidualBlocks(s, mb, c);
  CabacKeep(s.cabac, c);
  return ok;
}

}  // namespace H2SINGLE::KERNEL_NS
