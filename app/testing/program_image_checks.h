#pragma once
// The program's images as the camera object loads them: the 51 animation
// frames 160 x 160 with transparent, opaque and partly transparent pixels
// (transparent corners) and each frame unlike the one before, and five
// logos that decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/overlay_image.h"

inline void ExpectProgramImages(const void* module) {
  std::vector<uint8_t> previousAlpha;
  for (int32_t id = 2000; id <= 2050; ++id) {
    SCOPED_TRACE("animation frame " + std::to_string(id));
    OverlayImage image;
    LoadPngResource(image, module, id, true, false);
    ASSERT_EQ(image.width, 160u);
    ASSERT_EQ(image.height, 160u);
    const uint8_t* alpha = image.fullAlpha.get();
    const std::vector<uint8_t> alphas(alpha, alpha + 160 * 160);
    size_t transparent = 0, opaque = 0, between = 0;
    for (uint8_t a : alphas) {
      transparent += a == 0;
      opaque += a == 255;
      between += a != 0 && a != 255;
    }
    EXPECT_GT(transparent, 0u);
    EXPECT_GT(opaque, 0u);
    EXPECT_GT(between, 0u);
    for (size_t corner : {size_t(0), size_t(159), size_t(159 * 160), size_t(160 * 160 - 1)}) {
      EXPECT_EQ(alphas[corner], 0u);
    }
    EXPECT_NE(alphas, previousAlpha);
    previousAlpha = alphas;
  }
  for (int32_t id : {128, 129, 130, 131, 132}) {
    SCOPED_TRACE("logo " + std::to_string(id));
    OverlayImage image;
    LoadPngResource(image, module, id, true, true);
    EXPECT_FALSE(image.IsEmpty());
  }
}
