#pragma once
// The direct blocks' motion as the derivation forms it, handed to the B
// prediction with the tags and vectors it stores in the view: the
// prediction blocks are made from it, not from the view read back.
#include <cstdint>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

struct SingleDirectMotion {
  // Per direct 8x8 block and list: refIdx, -1 where the list is not used.
  int8_t refIdx[2][4];
  // One vector pair for every direct block (both lists' words in pair; the
  // rows below are not filled), as spatial direct gives when its still test
  // changes no vector: then one refIdx pair holds for every block too, and
  // wholeRefIdx and wholeMv hold the pair as the prediction of the 16x16
  // block takes it (mv x, y by list).
  bool single;
  int32_t pair[2];
  int32_t wholeRefIdx[2];
  alignas(16) int32_t wholeMv[2][2];
  // Otherwise the vector words (x upper, y lower 16 bits) by list, 4x4 row
  // and column, valid in the direct blocks.
  alignas(16) int32_t vectors[2][4][4];
};

// DeriveDirectMotion's work (tags and vectors of the direct blocks into the
// view, the uniform blocks returned) with its motion also into m.
uint32_t DeriveDirectMotion(SingleSlice& s, const SingleMacroblock& mb, SingleDirectMotion& m);

// The samples of a direct macroblock from motion without one vector pair
// (m.single false; uniform as DeriveDirectMotion returned it).
void PredictDirectBlocks(SingleSlice& s, const SingleDirectMotion& m, uint32_t uniform);

}  // namespace H2SINGLE::KERNEL_NS
