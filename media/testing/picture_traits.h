#pragma once
// Picture traits for tests: a format and a size, everything else unset.
#include <cstdint>

#include "media/image_traits.h"

inline CImageTraits PictureTraits(int32_t format, int32_t width, int32_t height) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return traits;
}
