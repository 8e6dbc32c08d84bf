#pragma once
// How a Direct2D frame's bitmap is made for a frame spec: the bitmap options
// a map mode asks for, the map mode a bitmap's options stand for, and the
// bitmap's size and source pitch. Values only (the API's own numbers), so
// that the rules build and are tested without the platform.
#include <cstdint>

#include "frames/frame_kinds.h"
#include "media/image_traits.h"

// D2D1_BITMAP_OPTIONS.
inline constexpr uint32_t kD2D1BitmapOptionsNone = 0;
inline constexpr uint32_t kD2D1BitmapOptionsTarget = 1;
inline constexpr uint32_t kD2D1BitmapOptionsCannotDraw = 2;
inline constexpr uint32_t kD2D1BitmapOptionsCPURead = 4;

// A mode that reads or writes (bit 0 or 1) gets a CPU-readable bitmap that
// cannot be drawn; Target a target bitmap; any other mode (any, Discard)
// none. Only the low four bits of the flags word are the mode.
uint32_t BitmapOptionsForMapMode(CAbstractFrameMapMode mode);
// Read for a CPU-readable bitmap, else Target.
CAbstractFrameMapMode MapModeForBitmapOptions(uint32_t options);

struct CDirect2D1BitmapSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;  // of the initial pixels, in bytes
};
// The bitmap for traits: their allocation width and height, and the pitch of
// plane 0 at that width. False when a size is outside 1..INT32_MAX, the
// format has no plane 0, or the pitch does not fit in 32 bits.
bool Direct2D1BitmapSizeOf(const CImageTraits& traits, CDirect2D1BitmapSize& out);
