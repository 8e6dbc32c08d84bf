#pragma once
// The steps of a macroblock that the slice loops take for every one of
// them, skipped or coded: the step right of the last one placed, the
// neighbours' state, the claim of the loop-filter entry and a skipped
// macroblock's leaving. Expanded in the CABAC slice loop, where most
// macroblocks of a P or B slice are skipped: as calls, each paid for its
// frame and for the slice fields it reloaded after the stores of the one
// before; the CAVLC loops (single_slice_loop.cpp) share them.
//
// Kernel sources only: everything here belongs to the build's namespace,
// so the two builds never share an inline body.
#include <cstdint>
#include <cstring>

#include "h264/kernels/kernel_prefetch.h"
#include "h264/kernels/single/single_skip_vector.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

// A loop-filter grid entry no slice of the picture has taken (slice 255),
// as the host resets the grid for every picture.
inline constexpr uint32_t kLoopUndecoded = 0xFF000000u;

// Every macroblock writes its reference tags and vectors, both lists, into
// the picture's side buffer, whose lines were last written for a picture
// long gone from the caches: each store would wait for its line. A vector
// row of a macroblock is 16 bytes, a line holds four: every other
// macroblock asks for the rows of both lists 64 bytes on, so that every
// line is asked for two or more macroblocks before its first store. A tag
// row holds 4 bytes per macroblock: every eighth asks 64 bytes on.
// Inlined by force, as the loop filter's prefetches are: a function of
// nothing but prefetches may otherwise lose its calls.
[[gnu::always_inline]] inline void LoopPrefetchMotion(const SingleSlice& s) {
  using H2KERNELLINES::KERNEL_NS::PrefetchToWrite;
  // Written out: GCC kept the row loops, a counter and a branch per prefetch.
  if ((s.col & 1) != 0) return;
  const uintptr_t vectorRow = uintptr_t(4 * int64_t(s.vectorPitch));
  for (int32_t list = 0; list < 2; ++list) {
    const uintptr_t vectors = reinterpret_cast<uintptr_t>(s.vectorsOut[list]) + 64;
    PrefetchToWrite(vectors);
    PrefetchToWrite(vectors + vectorRow);
    PrefetchToWrite(vectors + 2 * vectorRow);
    PrefetchToWrite(vectors + 3 * vectorRow);
  }
  // The picture's sample rows were last written pictures ago too: every
  // fourth macroblock asks for the luma lines of the four after it (a row
  // of a line holds four macroblocks' samples), every eighth for the
  // chroma lines of the eight after it.
  if (s.prefetchSamples && (s.col & 3) == 0) {
    const uintptr_t luma = reinterpret_cast<uintptr_t>(s.lumaOut) + 64;
    const uintptr_t lumaPitch = uintptr_t(int64_t(s.lumaPitch));
#pragma GCC unroll 16
    for (int32_t y = 0; y < 16; ++y) PrefetchToWrite(luma + y * lumaPitch);
  }
  if ((s.col & 7) != 0) return;
  if (s.prefetchSamples) {
    const uintptr_t cb = reinterpret_cast<uintptr_t>(s.cbOut) + 64, cr = reinterpret_cast<uintptr_t>(s.crOut) + 64;
    const uintptr_t chromaPitch = uintptr_t(int64_t(s.chromaPitch));
#pragma GCC unroll 8
    for (int32_t y = 0; y < 8; ++y) {
      PrefetchToWrite(cb + y * chromaPitch);
      PrefetchToWrite(cr + y * chromaPitch);
    }
  }
  const uintptr_t tagRow = uintptr_t(2 * int64_t(s.tagPitch));
  for (int32_t list = 0; list < 2; ++list) {
    const uintptr_t tags = reinterpret_cast<uintptr_t>(s.tagsOut[list]) + 64;
    PrefetchToWrite(tags);
    PrefetchToWrite(tags + tagRow);
  }
}

// The macroblock right of the last one placed in its row (inside the row)
// takes the last one's places moved one macroblock on: no coordinates, no
// products of pitches, no new row.
[[gnu::always_inline]] inline void LoopStepRight(SingleSlice& s, D2IduroriFrontUnit& front) {
  s.mbX += 1;
  s.col += 1;
  front.lastMbInRow = s.col;
  s.topNnz += 8;
  s.topModes += 4;
  s.lumaOut += 16;
  s.cbOut += 8;
  s.crOut += 8;
  for (int32_t list = 0; list < 2; ++list) {
    s.tagsOut[list] += 2;
    s.vectorsOut[list] += 4;
  }
  LoopPrefetchMotion(s);
}

// Of the neighbours present, those that serve intra prediction: all of
// them, or under constrained intra prediction the intra ones. Shifts of
// each word's own bits: an array of the four words went through the stack
// in one build and was read back word by word.
[[gnu::always_inline]] inline uint32_t LoopIntraServing(const SingleSlice& s, uint32_t present, uint32_t left,
                                                        uint32_t top, uint32_t topRight, uint32_t topLeft) {
  static_assert(kStateIntra == 2);
  const bool interServesIntra = (s.sliceMode & kModeInterIntraPred) != 0;
  const uint32_t intra = (left >> 1 & 1) | (top & 2) | (topRight << 1 & 4) | (topLeft << 2 & 8);
  return present & (interServesIntra ? 0xFu : intra);
}

// Step 4: the left and above neighbours' state words into s and the
// presence of all four (kNeighbourA..D: left, above, above right, above
// left) into *available and, with kIntra, *intraAvailable. Decided from
// locals, without branches: read back through s after the stores, each
// test waited for them.
template <bool kIntra = true>
[[gnu::always_inline]] inline void LoopNeighbours(SingleSlice& s, D2IduroriFrontUnit& front, uint32_t* available,
                                                  uint32_t* intraAvailable) {
  const uint16_t* topRow = reinterpret_cast<const uint16_t*>(front.columnWords.items);
  const uint32_t left = front.leftInfo[0], top = topRow[s.col], topRight = topRow[s.col + 1];
  const uint32_t topLeft = front.topLeftInfo[0];
  s.leftState = left;
  s.topState = top;
  front.topLeftUnavailable = (topLeft & kStateNone) != 0 ? kNotAvailable : 0;
  static_assert(kStateNone == 4);
  const uint32_t missing = (left >> 2 & 1) | (top >> 1 & 2) | (topRight & 4) | (topLeft << 1 & 8);
  const uint32_t present = missing ^ 0xFu;
  *available = present;
  if constexpr (kIntra) *intraAvailable = LoopIntraServing(s, present, left, top, topRight, topLeft);
}

// The claim of the grid entry word (inside the grid) for the slice.
[[gnu::always_inline]] inline bool LoopClaimEntry(SingleSlice& s, uint32_t* word) {
  uint32_t expected = kLoopUndecoded;
  const uint32_t claimed = s.claimWord;
  if (s.claimsAlone) {
    // No other claimant: the entry cannot change between load and store.
    // Both stay atomic for a loop filter that reads the grid meanwhile.
    if (__atomic_load_n(word, __ATOMIC_RELAXED) != expected) return false;
    __atomic_store_n(word, claimed, __ATOMIC_RELAXED);
  } else if (!__atomic_compare_exchange_n(word, &expected, claimed, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    return false;
  }
  s.claimedEntry = word;
  return true;
}

// LoopEnterClaimCabacChecked (single_functions.inc) expanded: a macroblock
// stepped right of the last one takes the grid entry and transform-size
// byte after the last one's (s.stepEntry, s.sizeEntry), without their
// index and bounds, since the claim that placed the row's first macroblock
// checked the rest of the row (or left s.stepEntry null); every other
// macroblock goes out of line.
[[gnu::always_inline]] inline int32_t LoopEnterClaimCabacInline(SingleSlice& s, bool stepRight) {
  uint32_t* word = s.stepEntry;
  if (!stepRight || s.mbX + 1 >= s.widthInMbs || word == nullptr) return LoopEnterClaimCabacChecked(s, stepRight);
  D2IduroriFrontUnit& front = *s.front;
  LoopStepRight(s, front);
  ++word;
  s.stepEntry = word;
  ++s.sizeEntry;
  s.topMvd += 32;
  uint32_t available = 0;
  LoopNeighbours<false>(s, front, &available, nullptr);
  if (!LoopClaimEntry(s, word)) return -1;
  return int32_t(available) | kEnterSteppedRight;
}

// LoopLeave's steps for a claimed skipped macroblock of the CABAC loop.
// The record is the claim's entry (no coded blocks, the running QP,
// neither field nor intra) and the above-left word the above one that
// LoopNeighbours read. With leftSkipped (the left macroblock is the one
// left just before, skipped) the left caches and state word hold what this
// one would write: no coefficients, the slice's mode byte, skipped.
[[gnu::always_inline]] inline void LoopLeaveSkippedCabac(SingleSlice& s, bool leftSkipped) {
  D2IduroriFrontUnit& front = *s.front;
  const uint32_t modeWord = s.skipModeWord;
  std::memset(s.topNnz, 0, 8);
  std::memcpy(s.topModes, &modeWord, 4);
  if (!leftSkipped) {
    std::memset(s.leftNnz, 0, 4);
    std::memset(s.leftNnzCb, 0, 2);
    std::memset(s.leftNnzCr, 0, 2);
    std::memcpy(s.leftModes, &modeWord, 4);
    front.leftInfo[0] = uint16_t(kStateSkipped);
  }
  __atomic_store_n(s.claimedEntry, s.claimWord | uint32_t(uint8_t(s.qp)) << 16, __ATOMIC_RELAXED);
  s.claimedEntry = nullptr;
  if (s.sizeEntry != nullptr) *s.sizeEntry = 0;
  uint16_t* topRow = reinterpret_cast<uint16_t*>(front.columnWords.items);
  front.topLeftInfo[0] = uint16_t(s.topState);
  topRow[s.col] = uint16_t(kStateSkipped);
  ++s.finishedMbs;
}

// A P_Skip macroblock's motion (reference 0 and the skip vector from the
// neighbours present) into the slice's arrays and its prediction; the
// vector word is returned. With leftSkipped the left neighbour A is the
// skipped macroblock just left, with leftWord its vector word: there with
// reference 0, so not loaded again (with that word zero this one's is zero
// too).
[[gnu::always_inline]] inline uint32_t SkipPredictP(SingleSlice& s, uint32_t available, bool leftSkipped,
                                                    uint32_t leftWord) {
  const uint32_t word = !leftSkipped                        ? SkipVectorWord(s, available)
                        : (available & kNeighbourB) != 0 ? SkipVectorBesideA(s, available, true, leftWord)
                                                         : 0u;
  SkipWriteMotion(s, word);
  const int32_t refIdx[2] = {0, -1};
  const int32_t mv[2][2] = {{int16_t(word >> 16), int16_t(word)}, {0, 0}};
  PredictPartitionSamples(s, 0, 0, 4, 4, refIdx, mv);
  return word;
}

}  // namespace H2SINGLE::KERNEL_NS
