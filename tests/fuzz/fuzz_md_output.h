#pragma once
// The direct output a video fuzz target asks the slice kernels for, from
// bits 3-7 of its first byte: the output variant (bits 3-5; 7 is none) and
// its window (bits 6-7: the whole picture, whole macroblock margins, a
// margin of one and a half macroblocks with the frame stored bottom-up,
// one macroblock row cut on each side), with the decoder's own thresholds
// for the adaptive blend in the first two windows and those of mode
// "everywhere" in the others.
#include <cstdint>

#include "mpeg/testing/md_output_frame.h"

inline void SetFuzzOutput(uint8_t selector, CMDOutputConfig* output) {
  const int32_t variant = (selector >> 3) & 7;
  const int32_t window = (selector >> 6) & 3;
  output->variant = variant == 7 ? 0 : variant;
  const int32_t margins[4][2] = {{0, 0}, {16, 32}, {24, 16}, {8, 16}};
  output->marginX = margins[window][0];
  output->marginY = margins[window][1];
  output->flipped = window == 2;
  output->setThresholds = true;
  output->motionThreshold = window < 2 ? 327 : 0;
  output->blendWeight = window < 2 ? 0.265f : 1.0f;
}
