#include "frames/directx/common/direct2d1_bitmap_rules.h"

#include <limits>

uint32_t BitmapOptionsForMapMode(CAbstractFrameMapMode mode) {
  const uint32_t bits = uint32_t(mode) & 0xF;
  if ((bits & 3) != 0) return kD2D1BitmapOptionsCPURead | kD2D1BitmapOptionsCannotDraw;
  if (bits == uint32_t(kMapModeTarget)) return kD2D1BitmapOptionsTarget;
  return kD2D1BitmapOptionsNone;
}

CAbstractFrameMapMode MapModeForBitmapOptions(uint32_t options) {
  return (options & kD2D1BitmapOptionsCPURead) != 0 ? kMapModeRead : kMapModeTarget;
}

bool Direct2D1BitmapSizeOf(const CImageTraits& traits, CDirect2D1BitmapSize& out) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const int64_t width = traits.GetAllocationWidth();
  const int64_t height = traits.GetAllocationHeight();
  if (width < 1 || width > kMax || height < 1 || height > kMax) return false;
  const int32_t format = traits.GetImageFormat().GetFormat();
  const int32_t bytes = image_format_tables::PlaneDigit(image_format_tables::kPlaneBytesPerElement, format, 0);
  const int32_t code = image_format_tables::PlaneDigit(image_format_tables::kPlaneWidthCodes, format, 0);
  if (bytes <= 0 || code < 0 || code > 3) return false;
  const int64_t pitch = int64_t(bytes) * (width >> (3 - code));
  if (pitch < 1 || pitch > kMax) return false;
  out.width = uint32_t(width);
  out.height = uint32_t(height);
  out.pitch = uint32_t(pitch);
  return true;
}
