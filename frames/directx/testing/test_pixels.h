#pragma once
// Writing and reading 32-bit pixels of mappable frames, for the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "frames/abstract_frame.h"

struct Pixel {
  uint8_t c[4];
};

inline Pixel TestPattern(int32_t x, int32_t y) { return {{uint8_t(x), uint8_t(y), uint8_t(x + y), 0xFF}}; }
inline Pixel TestZero(int32_t, int32_t) { return {{0, 0, 0, 0}}; }

// Maps frame with mode and writes at(x, y) into every pixel of plane 0.
inline void FillFramePixels(const CCountedPtr<CAbstractFrame>& frame, CAbstractFrameMapMode mode,
                            Pixel (*at)(int32_t x, int32_t y)) {
  CFrameMapLock map;
  UlqResult r = 0;
  frame->Map(map, mode, -1, &r);
  ASSERT_EQ(r, kResultSuccess);
  const CImageBufferSpec& mapping = map.GetMapping();
  for (int32_t y = 0; y < mapping.GetHeight(); ++y)
    for (int32_t x = 0; x < mapping.GetWidth(); ++x)
      std::memcpy(mapping.GetPlane(0) + y * mapping.GetPlanePitch(0) + 4 * x, at(x, y).c, 4);
}

// The pixel (x, y) of plane 0, read through a Read mapping (zero when it
// cannot be mapped, which fails the test).
inline Pixel ReadFramePixel(const CCountedPtr<CAbstractFrame>& frame, int32_t x, int32_t y) {
  CFrameMapLock map;
  UlqResult r = 0;
  frame->Map(map, kMapModeRead, -1, &r);
  EXPECT_EQ(r, kResultSuccess);
  Pixel p{};
  if (r == kResultSuccess) {
    const CImageBufferSpec& mapping = map.GetMapping();
    std::memcpy(p.c, mapping.GetPlane(0) + y * mapping.GetPlanePitch(0) + 4 * x, 4);
  }
  return p;
}
