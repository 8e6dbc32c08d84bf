#pragma once
// The motion side buffer of a planar buffer seen per macroblock of a view,
// for tests: its 8 reference words and 32 motion words (both lists, row by
// row) read as one list, written all with one value, or compared with the
// reset values.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "h264/dpb/frame_buffer.h"

namespace h264_testing {

// Calls f(tag or vector word, isTag) for every word of macroblock (x, y).
template <class F>
void ForEachMacroblockWord(const H2PlanarBuffer& planar, int32_t view, int32_t x, int32_t y, F&& f) {
  const H2PlanarView& v = planar.planeBlock.views[view];
  const int64_t tagPitch = 2 * int64_t(v.motionStrideMbs), vectorPitch = 4 * int64_t(v.motionStrideMbs);
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t c = 0; c < 2; ++c) f(v.refWords[list][(2 * (y + 1) + r) * tagPitch + 2 * (x + 1) + c], true);
    }
    for (int32_t r = 0; r < 4; ++r) {
      for (int32_t c = 0; c < 4; ++c) f(v.motionWords[list][(4 * (y + 1) + r) * vectorPitch + 4 * (x + 1) + c], false);
    }
  }
}

inline std::vector<int64_t> MacroblockWords(const H2PlanarBuffer& planar, int32_t view, int32_t x, int32_t y) {
  std::vector<int64_t> words;
  ForEachMacroblockWord(planar, view, x, y, [&](const auto& w, bool) { words.push_back(w); });
  return words;
}

inline void FillMacroblockWords(H2PlanarBuffer& planar, int32_t view, int32_t x, int32_t y, uint16_t value) {
  ForEachMacroblockWord(planar, view, x, y, [&](auto& w, bool) { w = value; });
}

// Every word of the macroblock at its reset value (reference words 0xFFFF,
// motion words 0).
inline bool MacroblockWordsReset(const H2PlanarBuffer& planar, int32_t view, int32_t x, int32_t y) {
  bool reset = true;
  ForEachMacroblockWord(planar, view, x, y,
                        [&](const auto& w, bool tag) { reset = reset && int64_t(w) == (tag ? 0xFFFF : 0); });
  return reset;
}

// Every word of the side arrays at its reset value.
inline bool SideBufferReset(const H2PlanarBuffer& planar) {
  const H2SideBufferLayout& layout = planar.layout;
  for (int32_t list = 0; list < 2; ++list) {
    if (!std::all_of(planar.RefWords(list), planar.RefWords(list) + layout.blockCount / 4,
                     [](uint16_t w) { return w == 0xFFFF; }) ||
        !std::all_of(planar.MotionWords(list), planar.MotionWords(list) + layout.blockCount,
                     [](int32_t w) { return w == 0; })) {
      return false;
    }
  }
  return true;
}

}  // namespace h264_testing
