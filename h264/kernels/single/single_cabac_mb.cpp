// CABAC macroblock syntax of the single-pass kernels: mb_skip_flag and
// macroblock_layer() from mb_type up to mb_qp_delta, with the context index
// increments taken from the neighbours' state words, reference tags and
// the mvd magnitude caches. Fills the same SingleMacroblock as the CAVLC
// parse, so prediction and reconstruction are shared. The B-slice types and
// their motion syntax are in single_cabac_bmb.cpp.
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "h264/tables/cabac_bin_tables.h"
#include "h264/kernels/single/single_cabac_engine.h"
#include "h264/kernels/single/single_cabac_skip.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

constexpr uint32_t kCmbClassMask = 0xF;
constexpr uint32_t kCmbClassPcm = 2, kCmbClassNxN = 3, kCmbClassP8x8 = 6;
constexpr uint32_t kCmbTypeIntra = 1u << 10;
constexpr uint32_t kCmbTypeLuma16x16 = 1u << 12;
constexpr int32_t kCmbDescriptorI = 23;  // + I mb_type
constexpr int32_t kCmbDescriptorP = 49;  // + P mb_type 0..3
constexpr int32_t kCmbFirstPIntra = 5;   // P mb_type of I mb_type 0

// Context index offsets (clause 9.3, standard numbering).
constexpr int32_t kCtxMbTypeP = 14, kCtxSubTypeP = 21, kCtxMvdX = 40, kCtxMvdY = 47;
constexpr int32_t kCtxRefIdx = 54, kCtxQpDelta = 60, kCtxChromaMode = 64, kCtxPrevMode = 68;
constexpr int32_t kCtxRemMode = 69, kCtxCbpLuma = 73, kCtxCbpChroma = 77, kCtxTransform8x8 = 399;
constexpr int32_t kCtxMbTypeI = 3;

// mb_qp_delta: 53 bins equal to 1 are no value.
constexpr int32_t kCmbMaxQpDeltaBins = 53;
// mvd: prefix of 9 bins (uCoff), then an order-3 Exp-Golomb suffix whose
// order may grow up to 18.
constexpr int32_t kCmbMvdPrefix = 9;
constexpr int32_t kCmbMvdMaxOrder = 19;
constexpr uint8_t kCmbMvdCacheMax = 254;

// Contexts of bins 2-6 of an intra mb_type (bin 1 is the terminate bin):
// bin 2, bin 3, bin 4 after bin 3 = 1 / 0, bin 5 after bin 3 = 1 / 0,
// bin 6; per set: I slice, P suffix, B suffix. Bin 0 of the suffixes: 17, 32.
constexpr uint8_t kCmbIntraContexts[3][7] = {
    {6, 7, 8, 9, 9, 10, 10}, {18, 19, 19, 20, 20, 20, 20}, {33, 34, 34, 35, 35, 35, 35}};
constexpr uint8_t kCmbIntraFirst[3] = {0, 17, 32};

bool CmbPresent(uint32_t state) { return (state & kStateNone) == 0; }

uint32_t CmbCond(bool condition) { return condition ? 1u : 0u; }

// I_PCM: bit 5 without bit 6 (both: B_Direct_16x16).
bool CmbIsPcm(uint32_t state) { return (state & (kStatePcm | kStateNxN)) == kStatePcm; }

// transform_size_8x8_flag: ctxIdx 399 + condA + condB.
[[gnu::always_inline]] inline int32_t CmbReadTransform8x8(const SingleSlice& s, SingleCabac& c) {
  const uint32_t inc = CmbCond(CmbPresent(s.leftState) && (s.leftState & kStateTransform8x8) != 0) +
                       CmbCond(CmbPresent(s.topState) && (s.topState & kStateTransform8x8) != 0);
  return int32_t(CabacDecision(c, kCtxTransform8x8 + int32_t(inc)));
}

// prev_intra_pred_mode_flag / rem_intra_pred_mode of each block and the
// derived modes.
void CmbReadIntraModes(SingleSlice& s, SingleMacroblock& mb) {
  SingleCabac c = s.cabac;
  for (int32_t n = 0; n < (mb.transform8x8 != 0 ? 4 : 16); ++n) {
    const bool usePredicted = CabacDecision(c, kCtxPrevMode) != 0;
    int32_t rem = 0;
    if (!usePredicted) {
      for (int32_t bit = 0; bit < 3; ++bit) rem |= int32_t(CabacDecision(c, kCtxRemMode)) << bit;
    }
    StoreIntraMode(s, mb, n, usePredicted, rem);
  }
  CabacKeep(s.cabac, c);
}

// intra_chroma_pred_mode: truncated unary, cMax 3. A neighbour counts when
// it is an intra macroblock other than I_PCM whose mode is not 0.
int32_t CmbReadChromaMode(SingleSlice& s) {
  const auto counts = [](uint32_t state) {
    return CmbPresent(state) && (state & kStateIntra) != 0 && !CmbIsPcm(state) && (state & kStateChromaDc) == 0;
  };
  const uint32_t inc = CmbCond(counts(s.leftState)) + CmbCond(counts(s.topState));
  SingleCabac c = s.cabac;
  int32_t mode = 0;
  if (CabacDecision(c, kCtxChromaMode + int32_t(inc)) != 0) {
    mode = CabacDecision(c, kCtxChromaMode + 3) == 0 ? 1 : CabacDecision(c, kCtxChromaMode + 3) == 0 ? 2 : 3;
  }
  CabacKeep(s.cabac, c);
  return mode;
}

// coded_block_pattern: four luma bins, one per 8x8 block, then the chroma
// part as truncated unary of cMax 2. A bin's context counts the 8x8 blocks
// left of and above its block that are not coded: the outer ones come from
// the neighbours' state words, formed once for all four bins (a missing or
// I_PCM neighbour counts as coded), the inner ones from the bins before.
[[gnu::always_inline]] inline int32_t CmbReadCodedBlockPattern(const SingleSlice& s, SingleCabac& c) {
  // Bits 1 and 3: the left blocks of blocks 0 and 2 are not coded; bits 0
  // and 1 of aboveNot: the blocks above blocks 0 and 1.
  const uint32_t leftNot = ~s.leftLumaCbp;
  const uint32_t top = s.topState;
  const uint32_t aboveNot = CmbPresent(top) && !CmbIsPcm(top) ? ~top >> (kStateCbpLumaShift + 2) : 0u;
  const uint32_t b0 = CabacDecision(c, kCtxCbpLuma + int32_t((leftNot >> 1 & 1) + 2 * (aboveNot & 1)));
  const uint32_t b1 = CabacDecision(c, kCtxCbpLuma + int32_t((b0 ^ 1) + 2 * (aboveNot >> 1 & 1)));
  const uint32_t b2 = CabacDecision(c, kCtxCbpLuma + int32_t((leftNot >> 3 & 1) + 2 * (b0 ^ 1)));
  const uint32_t b3 = CabacDecision(c, kCtxCbpLuma + int32_t((b2 ^ 1) + 2 * (b1 ^ 1)));
  const int32_t luma = int32_t(b0 | b1 << 1 | b2 << 2 | b3 << 3);
  // The neighbours' chroma part (an I_PCM one counts as 2; a missing or
  // skipped one as 0), for both bins.
  const auto chromaOf = [](uint32_t state) {
    if (CmbIsPcm(state)) return 2u;
    return CmbPresent(state) && (state & kStateSkipped) == 0 ? (state >> kStateCbpChromaShift) & 3 : 0u;
  };
  const uint32_t left = chromaOf(s.leftState), above = chromaOf(s.topState);
  int32_t chroma = 0;
  if (CabacDecision(c, kCtxCbpChroma + int32_t(CmbCond(left >= 1) + 2 * CmbCond(above >= 1))) != 0) {
    chroma = 1 + int32_t(CabacDecision(c, kCtxCbpChroma + 4 + int32_t(CmbCond(left >= 2) + 2 * CmbCond(above >= 2))));
  }
  return luma | chroma << 4;
}

// mb_qp_delta: unary bins mapped as Table 9-3; false after 53 bins of 1.
[[gnu::always_inline]] inline bool CmbReadQpDelta(const SingleSlice& s, SingleCabac& c, int32_t* delta) {
  D2IduroriFrontUnit& front = *s.front;
  int32_t ones = 0;
  int32_t ctxIdx = kCtxQpDelta + ((front.qpDeltaTracker & 1) == 0 ? 1 : 0);
  while (CabacDecision(c, ctxIdx) != 0) {
    if (++ones >= kCmbMaxQpDeltaBins) return false;
    ctxIdx = ones == 1 ? kCtxQpDelta + 2 : kCtxQpDelta + 3;
  }
  *delta = (ones & 1) != 0 ? (ones + 1) / 2 : -(ones / 2);
  if (*delta != 0) front.qpDeltaTracker = 0;
  return true;
}

// mb_type of a P slice: the prefix tree, then the intra suffix.
int32_t CmbReadPMbType(SingleSlice& s) {
  const uint8_t* tree = s.constants->pMbTypePrefixTree;
  const uint32_t b0 = CabacDecision(s, kCtxMbTypeP);
  int32_t key = int32_t(2 | b0);
  if (tree[key - 2] == kH2CabacPIntraPrefix) return kCmbFirstPIntra + ReadCabacIntraType(s, 1);
  SingleCabac c = s.cabac;
  const uint32_t b1 = CabacDecision(c, kCtxMbTypeP + 1);
  key = key << 1 | int32_t(b1);
  key = key << 1 | int32_t(CabacDecision(c, kCtxMbTypeP + 2 + int32_t(b1)));
  CabacKeep(s.cabac, c);
  return tree[key - 2] - 1;
}

// sub_mb_type of a P_8x8 block.
int32_t CmbReadPSubType(SingleSlice& s) {
  const uint8_t* tree = s.constants->pSubMbTypeTree;
  SingleCabac c = s.cabac;
  int32_t key = 1;
  int32_t type = 0;
  for (int32_t bin = 0; bin < 3; ++bin) {
    key = key << 1 | int32_t(CabacDecision(c, kCtxSubTypeP + bin));
    if (tree[key - 2] != 0) {
      type = tree[key - 2] - 1;
      break;
    }
  }
  CabacKeep(s.cabac, c);
  return type;
}

// sub_mb_type, ref_idx_l0 and mvd_l0 of a P macroblock.
bool CmbReadPPrediction(SingleSlice& s, SingleMacroblock& mb) {
  const int32_t maxRef = s.front->maxRefIdxL0;
  switch (mb.kind) {
    case kMbP16x16:
      if (!ReadCabacRefIdx(s, mb, 0, 0, maxRef, &mb.refIdx[0])) return false;
      std::memset(mb.refIdx, mb.refIdx[0], 4);
      return ReadCabacMvd<4, 4>(s, mb, 0, 0, 0);
    case kMbP16x8:
      if (!ReadCabacRefIdx(s, mb, 0, 0, maxRef, &mb.refIdx[0])) return false;
      mb.refIdx[1] = mb.refIdx[0];
      if (!ReadCabacRefIdx(s, mb, 0, 2, maxRef, &mb.refIdx[2])) return false;
      mb.refIdx[3] = mb.refIdx[2];
      return ReadCabacMvd<4, 2>(s, mb, 0, 0, 0) && ReadCabacMvd<4, 2>(s, mb, 0, 0, 2);
    case kMbP8x16:
      if (!ReadCabacRefIdx(s, mb, 0, 0, maxRef, &mb.refIdx[0])) return false;
      mb.refIdx[2] = mb.refIdx[0];
      if (!ReadCabacRefIdx(s, mb, 0, 1, maxRef, &mb.refIdx[1])) return false;
      mb.refIdx[3] = mb.refIdx[1];
      return ReadCabacMvd<2, 4>(s, mb, 0, 0, 0) && ReadCabacMvd<2, 4>(s, mb, 0, 2, 0);
    default:
      break;
  }
  for (int32_t b = 0; b < 4; ++b) mb.subMbType[b] = int8_t(CmbReadPSubType(s));
  for (int32_t b = 0; b < 4; ++b) {
    if (!ReadCabacRefIdx(s, mb, 0, b, maxRef, &mb.refIdx[b])) return false;
  }
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t x = 2 * (b & 1), y = b & 2;
    bool ok = true;
    switch (mb.subMbType[b]) {
      case 0:
        ok = ReadCabacMvd<2, 2>(s, mb, 0, x, y);
        break;
      case 1:
        ok = ReadCabacMvd<2, 1>(s, mb, 0, x, y) && ReadCabacMvd<2, 1>(s, mb, 0, x, y + 1);
        break;
      case 2:
        ok = ReadCabacMvd<1, 2>(s, mb, 0, x, y) && ReadCabacMvd<1, 2>(s, mb, 0, x + 1, y);
        break;
      default:
        for (int32_t k = 0; k < 4 && ok; ++k) ok = ReadCabacMvd<1, 1>(s, mb, 0, x + (k & 1), y + (k >> 1));
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// One mvd component (UEG3, signed, uCoff 9) with the context increment inc,
// in the caller's engine locals (expanded: an engine whose address is
// passed lives in memory).
[[gnu::always_inline]] inline bool CmbReadMvdComponent(SingleCabac& c, int32_t base, int32_t inc, int32_t* value) {
  *value = 0;
  if (CabacDecision(c, base + inc) == 0) return true;
  int32_t magnitude = 1;
  // Bins 1-3 have a context each; bins 4-8 share one, whose byte stays in
  // a register: read back from memory, each bin waited for the store of
  // the one before.
  while (magnitude < 4 && CabacDecision(c, base + 2 + magnitude) != 0) ++magnitude;
  if (magnitude == 4) {
    const uint8_t* const lpsRows = c.rows->lps;
    uint8_t* const context = c.contexts + base + 6;
    const uint8_t* column = lpsRows + *context;
    while (magnitude < kCmbMvdPrefix && CabacDecisionChainedAt(c, column) != 0) ++magnitude;
    *context = uint8_t(column - lpsRows);
  }
  if (magnitude == kCmbMvdPrefix) {
    int32_t order = 3;
    int32_t suffix = 0;
    while (CabacBypass(c) != 0) {
      suffix += 1 << order;
      if (++order >= kCmbMvdMaxOrder) return false;
    }
    while (order-- > 0) suffix += int32_t(CabacBypass(c)) << order;
    magnitude += suffix;
  }
  // Negated by mask: the sign is a coin toss that a branch mispredicts.
  // positive - (m ^ positive) is m where positive is all ones, -m where it
  // is zero.
  const int32_t positive = int32_t(CabacBypassZeroMask(c));
  *value = positive - (magnitude ^ positive);
  return true;
}

// An mvd pair into the w x h blocks from 4x4 block (x, y) on: the cached
// magnitudes (both components of a block in one 16-bit lane, raster
// order) a row at a time, and the values (one 32-bit lane per block in
// luma4x4BlkIdx order) an 8x8 block at a time where the partition covers
// whole 8x8 blocks.
// Loops of fixed counts: with the shape a constant they unroll to stores.
[[gnu::always_inline]] inline void CmbFillMvd(uint8_t (*cache)[2], int16_t (*mvd)[2], int32_t x, int32_t y, int32_t w,
                                             int32_t h, uint16_t pair, uint32_t word) {
  if (w == 4) {
    // Two rows a 16-byte store (x is 0, h is 2 or 4): as 8-byte row stores,
    // GCC joined four of them into a 256-bit store in the AVX2 build.
    const __m128i rows = _mm_set1_epi16(int16_t(pair));
    for (int32_t i = 0; i < h / 2; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(cache[4 * (y + 2 * i)]), rows);
  } else {
    const uint32_t pairs = uint32_t(pair) * 0x00010001u;
    for (int32_t i = 0; i < h; ++i) {
      uint8_t* at = cache[4 * (y + i) + x];
      if (w == 2) {
        std::memcpy(at, &pairs, 4);
      } else {
        std::memcpy(at, &pair, 2);
      }
    }
  }
  if (w >= 2 && h >= 2) {
    // Whole 8x8 blocks: x and y are even.
    const __m128i words = _mm_set1_epi32(int32_t(word));
    int16_t(*const first)[2] = mvd + 4 * (y + (x >> 1));
    for (int32_t i = 0; i < h / 2; ++i) {
      for (int32_t j = 0; j < w / 2; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 4 * (2 * i + j)), words);
      }
    }
    return;
  }
  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j) {
      const int32_t row = y + i, column = x + j;
      const int32_t blk = (column & 1) | (row & 1) << 1 | (column & 2) << 1 | (row & 2) << 2;
      std::memcpy(mvd[blk], &word, 4);
    }
  }
}

// A neighbour's cached magnitude in the current macroblock's units. The
// caches hold at most 254, so a doubled value stays far above the largest
// threshold (32) whenever the exact one is.
int32_t CmbScaledMvd(int32_t value, int32_t scale) {
  // Shifts, not branches: the scale is a coin toss only in pair slices.
  return (value << int32_t(scale > 0)) >> int32_t(scale < 0);
}

}  // namespace

int32_t ReadCabacIntraType(SingleSlice& s, int32_t set) {
  const uint8_t* tree = s.constants->iMbTypeTree;
  int32_t ctx0 = kCmbIntraFirst[set];
  if (set == 0) {
    // I_NxN neighbours and missing ones count 0.
    const auto counts = [](uint32_t state) {
      return CmbPresent(state) && (state & (kStatePcm | kStateNxN)) != kStateNxN;
    };
    ctx0 = kCtxMbTypeI + int32_t(CmbCond(counts(s.leftState)) + CmbCond(counts(s.topState)));
  }
  const uint8_t* contexts = kCmbIntraContexts[set];
  SingleCabac c = s.cabac;
  const auto leave = [&](int32_t type) {
    CabacKeep(s.cabac, c);
    return type;
  };
  int32_t key = int32_t(2 | CabacDecision(c, ctx0));
  if (tree[key - 2] != 0) return leave(tree[key - 2] - 1);
  key = key << 1 | int32_t(CabacTerminate(c));
  if (tree[key - 2] != 0) return leave(tree[key - 2] - 1);
  uint32_t bin3 = 0;
  for (int32_t bin = 2; bin < 7; ++bin) {
    int32_t ctxIdx;
    if (bin == 2 || bin == 3) {
      ctxIdx = contexts[bin - 2];
    } else if (bin == 6) {
      ctxIdx = contexts[6];
    } else {
      ctxIdx = contexts[2 * (bin - 4) + 2 + (bin3 != 0 ? 0 : 1)];
    }
    const uint32_t value = CabacDecision(c, ctxIdx);
    if (bin == 3) bin3 = value;
    key = key << 1 | int32_t(value);
    if (tree[key - 2] != 0) return leave(tree[key - 2] - 1);
  }
  return leave(0);
}

bool ReadCabacSkipFlag(SingleSlice& s) { return CabacSkipFlag(s, s.sliceKind); }

bool ReadCabacRefIdx(SingleSlice& s, const SingleMacroblock& mb, int32_t list, int32_t b8, int32_t maxRef,
                     int8_t* value) {
  *value = 0;
  if (maxRef <= 0) return true;
  const int8_t* inner = list == 0 ? mb.refIdx : mb.refIdxL1;
  const int16_t* tags = s.tagsOut[list];
  // A block counts when it is coded (not direct) with a reference index
  // above 0 in this list.
  const auto innerCounts = [&](int32_t n) { return ((mb.directMask >> n) & 1) == 0 && inner[n] > 0; };
  const auto outerCounts = [](int16_t tag) { return (tag & 0x10) == 0 && (tag >> 6) > 1; };
  uint32_t condA, condB;
  if ((b8 & 1) != 0) {
    condA = CmbCond(innerCounts(b8 - 1));
  } else if (s.refOuterKnown) {
    condA = (s.refOuterConds >> (4 * list + (b8 >> 1))) & 1;
  } else {
    condA = CmbCond((mb.available & kNeighbourA) != 0 &&
                    outerCounts(__atomic_load_n(&tags[int64_t(b8 >> 1) * s.tagPitch - 1], __ATOMIC_RELAXED)));
  }
  if ((b8 & 2) != 0) {
    condB = CmbCond(innerCounts(b8 - 2));
  } else if (s.refOuterKnown) {
    condB = (s.refOuterConds >> (4 * list + 2 + (b8 & 1))) & 1;
  } else {
    condB = CmbCond((mb.available & kNeighbourB) != 0 &&
                    outerCounts(__atomic_load_n(&tags[(b8 & 1) - int64_t(s.tagPitch)], __ATOMIC_RELAXED)));
  }
  int32_t ctxIdx = kCtxRefIdx + int32_t(condA + 2 * condB);
  int32_t ones = 0;
  SingleCabac c = s.cabac;
  bool ok = true;
  while (CabacDecision(c, ctxIdx) != 0) {
    if (++ones > maxRef) {
      ok = false;
      break;
    }
    ctxIdx = ones == 1 ? kCtxRefIdx + 4 : kCtxRefIdx + 5;
  }
  CabacKeep(s.cabac, c);
  if (!ok) return false;
  *value = int8_t(ones);
  return true;
}

uint32_t CabacLeftLumaCbp(uint32_t upper, int32_t upperBlock, uint32_t lower, int32_t lowerBlock) {
  const auto coded = [](uint32_t state, int32_t block) {
    return !CmbPresent(state) || CmbIsPcm(state) || ((state >> (kStateCbpLumaShift + block)) & 1) != 0;
  };
  return (coded(upper, upperBlock) ? 2u : 0u) | (coded(lower, lowerBlock) ? 8u : 0u);
}

// One copy per partition shape: with the shape known, the fills are
// straight stores, without the loops and their branches.
template <int32_t w, int32_t h>
bool ReadCabacMvd(SingleSlice& s, SingleMacroblock& mb, int32_t list, int32_t x, int32_t y) {
  const uint8_t* left = s.leftMvd;
  const uint8_t* top = s.topMvd;
  uint8_t(*cache)[2] = mb.cabacMvd[list];
  // The context increments of both components come from the neighbours
  // alone, so both are formed before either is read.
  int32_t inc[2];
  for (int32_t component = 0; component < 2; ++component) {
    const int32_t a = x > 0 ? cache[4 * y + x - 1][component]
                            : CmbScaledMvd(left[4 * y + 2 * list + component], component * s.mvdScaleLeft);
    const int32_t b = y > 0 ? cache[4 * (y - 1) + x][component]
                            : CmbScaledMvd(top[4 * x + 2 * list + component], component * s.mvdScaleTop);
    const int32_t sum = a + b;
    inc[component] = sum < 3 ? 0 : sum > 32 ? 2 : 1;
  }
  SingleCabac c = s.cabac;
  int32_t value[2] = {0, 0};
  const bool ok =
      CmbReadMvdComponent(c, kCtxMvdX, inc[0], &value[0]) && CmbReadMvdComponent(c, kCtxMvdY, inc[1], &value[1]);
  CabacKeep(s.cabac, c);
  if (!ok) return false;
  uint32_t cached[2];
  for (int32_t component = 0; component < 2; ++component) {
    const int32_t magnitude = value[component] < 0 ? -value[component] : value[component];
    cached[component] = uint32_t(magnitude > kCmbMvdCacheMax ? kCmbMvdCacheMax : magnitude);
  }
  // No range check: the sum with the prediction wraps in 16 bits.
  const uint32_t word = uint32_t(uint16_t(value[0])) | uint32_t(uint16_t(value[1])) << 16;
  CmbFillMvd(cache, list == 0 ? mb.mvd : mb.mvdL1, x, y, w, h, uint16_t(cached[0] | cached[1] << 8), word);
  return true;
}

template bool ReadCabacMvd<4, 4>(SingleSlice&, SingleMacroblock&, int32_t, int32_t, int32_t);
template bool ReadCabacMvd<4, 2>(SingleSlice&, SingleMacroblock&, int32_t, int32_t, int32_t);
template bool ReadCabacMvd<2, 4>(SingleSlice&, SingleMacroblock&, int32_t, int32_t, int32_t);
template bool ReadCabacMvd<2, 2>(SingleSlice&, SingleMacroblock&, int32_t, int32_t, int32_t);
template bool ReadCabacMvd<2, 1>(SingleSlice&, SingleMacroblock&, int32_t, int32_t, int32_t);
template bool ReadCabacMvd<1, 2>(SingleSlice&, SingleMacroblock&, int32_t, int32_t, int32_t);
template bool ReadCabacMvd<1, 1>(SingleSlice&, SingleMacroblock&, int32_t, int32_t, int32_t);

// The caches hold, per row (left) or column (top) i, the two components of
// list 0 then list 1: 4 i + 2 list + component. A block's two components
// are one 16-bit lane of the macroblock's array, so both caches are
// interleavings of lanes of the two lists.
void KeepCabacMvdCaches(SingleSlice& s, const SingleMacroblock& mb) {
  uint8_t* left = s.leftMvd;
  uint8_t* top = s.topMvd;
  const __m128i* lists = reinterpret_cast<const __m128i*>(&mb.cabacMvd[0][0][0]);
  // Rows 0-1 and rows 2-3 of each list (8 blocks of 2 bytes each).
  const __m128i upper0 = _mm_loadu_si128(lists), lower0 = _mm_loadu_si128(lists + 1);
  const __m128i upper1 = _mm_loadu_si128(lists + 2), lower1 = _mm_loadu_si128(lists + 3);
  // Bottom row: blocks 12-15, lanes 4-7 of the lower halves.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(top), _mm_unpackhi_epi16(lower0, lower1));
  // Right column: blocks 3, 7, 11, 15, lanes 3 and 7 of each half; after
  // interleaving the lists, the last 32-bit lane of each unpack.
  const __m128i row0 = _mm_unpacklo_epi16(upper0, upper1), row1 = _mm_unpackhi_epi16(upper0, upper1);
  const __m128i row2 = _mm_unpacklo_epi16(lower0, lower1), row3 = _mm_unpackhi_epi16(lower0, lower1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(left),
                   _mm_unpackhi_epi64(_mm_unpackhi_epi32(row0, row1), _mm_unpackhi_epi32(row2, row3)));
}

bool ParseCabacMacroblock(SingleSlice& s, SingleMacroblock& mb) {
  int32_t index;
  bool intra = false;
  if (s.sliceKind == kKindI) {
    mb.mbType = ReadCabacIntraType(s, 0);
    index = kCmbDescriptorI + mb.mbType;
    intra = true;
  } else if (s.sliceKind == kKindP) {
    mb.mbType = CmbReadPMbType(s);
    intra = mb.mbType >= kCmbFirstPIntra;
    index = intra ? kCmbDescriptorI + mb.mbType - kCmbFirstPIntra : kCmbDescriptorP + mb.mbType;
  } else {
    if (!ParseCabacBPrediction(s, mb, &intra)) return false;
    index = intra ? kCmbDescriptorI + mb.mbType : mb.mbType;
  }
  const uint32_t type = s.constants->mbTypeDescriptors[index];
  mb.typeWord = type;

  if (intra) {
    switch (type & kCmbClassMask) {
      case kCmbClassPcm:
        mb.kind = kMbIPcm;
        return CabacReadPcm(s, mb.pcm);
      case kCmbClassNxN:
        mb.kind = kMbINxN;
        if ((s.sliceMode & kModeTransform8x8) != 0) {
          SingleCabac c = s.cabac;
          mb.transform8x8 = CmbReadTransform8x8(s, c);
          CabacKeep(s.cabac, c);
        }
        CmbReadIntraModes(s, mb);
        break;
      default:
        mb.kind = kMbI16x16;
        mb.intra16x16Mode = int32_t((type >> 15) & 3);
        mb.cbp = ((type & kCmbTypeLuma16x16) != 0 ? 15 : 0) | int32_t((type >> 13) & 3) << 4;
        break;
    }
    mb.chromaPredMode = CmbReadChromaMode(s);
  } else if (s.sliceKind == kKindP) {
    mb.kind = (type & kCmbClassMask) == kCmbClassP8x8 ? kMbP8x8 : kMbP16x16 + mb.mbType;
    if (!CmbReadPPrediction(s, mb)) return false;
  }

  // The syntax from here on runs on one engine copy in locals: kept back
  // after each element, the next one's first bin waited for the stores.
  SingleCabac c = s.cabac;
  if (mb.kind != kMbI16x16) {
    mb.cbp = CmbReadCodedBlockPattern(s, c);
    if (!intra && (s.sliceMode & kModeTransform8x8) != 0 && (mb.cbp & 15) != 0) {
      // Only when no 8x8 block is split; a direct block counts as split
      // unless direct_8x8_inference_flag is set.
      bool split = false;
      const bool directWhole = (s.sliceMode & kModeDirect8x8Inference) != 0;
      for (int32_t b = 0; b < 4; ++b) {
        if (mb.kind == kMbP8x8) {
          split |= mb.subMbType[b] != 0;
        } else if (((mb.directMask >> b) & 1) != 0) {
          split |= !directWhole;
        } else if (mb.kind == kMbB8x8) {
          split |= kBSubShape[mb.subMbType[b]] != 0;
        }
      }
      if (!split) mb.transform8x8 = CmbReadTransform8x8(s, c);
    }
  }
  bool ok = true;
  if ((mb.cbp & 0x3F) != 0 || mb.kind == kMbI16x16) {
    ok = CmbReadQpDelta(s, c, &mb.qpDelta);
    mb.hasQpDelta = ok ? 1 : 0;
  }
  CabacKeep(s.cabac, c);
  return ok;
}

}  // namespace H2SINGLE::KERNEL_NS
