#pragma once
// The skipped P macroblock right of the one a FrontSkipState keeps, of the
// same vector (a still area mostly): its operations and record are that
// one's moved right by a macroblock. Most macroblocks of a service P
// picture take this path: expanded in the parse loops, where a call to
// WriteSkipPRecord (which takes it too) cost its argument moves and the
// loop's registers around it, every skipped macroblock.
//
// Kernel sources only: everything here belongs to the build's namespace,
// so the two builds never share an inline body.
#include <immintrin.h>

#include <cstdint>

#include "h264/kernels/front/front_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2FRONT::KERNEL_NS {

// The operations after the first of a skipped P macroblock's block of
// fractions: its other three tiles, 8 columns and 8 rows on, with the same
// fetch word.
[[gnu::always_inline]] inline void FrontSkipTiles(const uint8_t* row, int32_t fetch, int64_t lumaPitch,
                                                  D2IduroriPredOp* ops) {
  const uint8_t* band = row + 8 * lumaPitch;
  ops[1].lumaSource = row + 8;
  ops[1].lumaFetch = fetch;
  ops[2].lumaSource = band;
  ops[2].lumaFetch = fetch;
  ops[3].lumaSource = band + 8;
  ops[3].lumaFetch = fetch;
}

// Whether the macroblock of vector word `word` right of the one that state
// keeps (its left neighbour, skipped, the call before) takes that one's
// operations moved on: something kept, of the same vector, whose reads
// left room for this one's on the right. The interior test of the kept
// one holds for the top, the bottom and the left side.
[[gnu::always_inline]] inline bool FrontSkipMoves(const FrontSkipState& state, uint32_t word) {
  return state.luma != 0 && state.word == word && state.lumaRoom >= 16 && state.chromaRoom >= 8;
}

// The operations and record of that macroblock (FrontSkipMoves), the
// state moved on to it. Returns the operations used.
[[gnu::always_inline]] inline int32_t FrontMoveSkipRecord(int64_t lumaPitch, FrontSkipState* state,
                                                         D2IduroriPredOnlyMB* record, D2IduroriPredOp* ops) {
  // The operation's two halves: luma and Cb sources, then the Cr source and
  // the unchanged fetch words.
  __m128i* first = reinterpret_cast<__m128i*>(&state->first);
  const __m128i head = _mm_add_epi64(_mm_loadu_si128(first), _mm_set_epi64x(8, 16));
  const __m128i tail = _mm_add_epi64(_mm_loadu_si128(first + 1), _mm_set_epi64x(0, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ops), head);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ops) + 1, tail);
  _mm_storeu_si128(first, head);
  _mm_storeu_si128(first + 1, tail);
  state->lumaRoom -= 16;
  state->chromaRoom -= 8;
  const int32_t luma = state->luma;
  if (luma != 1) FrontSkipTiles(state->first.lumaSource, state->first.lumaFetch, lumaPitch, ops);
  // The record: the left one's head, this one's cursors.
  const __m128i* kept = reinterpret_cast<const __m128i*>(&state->info);
  const __m128i ends = _mm_set_epi64x(int64_t(reinterpret_cast<uintptr_t>(ops + 1)),
                                      int64_t(reinterpret_cast<uintptr_t>(ops + luma)));
  __m128i* out = reinterpret_cast<__m128i*>(record);
  _mm_storeu_si128(out, _mm_loadu_si128(kept));
  _mm_storeu_si128(out + 1, _mm_loadu_si128(kept + 1));
  _mm_storeu_si128(out + 2, ends);
  _mm_storeu_si128(out + 3, ends);
  return luma;
}

}  // namespace H2FRONT::KERNEL_NS
