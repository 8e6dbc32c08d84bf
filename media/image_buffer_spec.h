#pragma once
// A picture in memory: image traits plus the address of each plane (by plane
// index, null when absent). Lays planes out, crops, and reads, writes, fills
// and draws pixels with plain CPU code for any picture format. Nothing here
// allocates; the memory belongs to the caller.
//
// Pixel values are packed 64-bit values: the samples of plane 0's element
// from the least significant bit up, then those of plane 1, and so on.
//
// Drawing and filling by coordinates (WritePixel, ReadPixel, FillRect,
// FillOutsideRect, DrawLine, DrawText) are clipped to the allocation
// rectangle and to the rows and columns every present plane holds, so
// coordinates from callers can never reach outside the planes.
#include <cstdint>

#include "media/image_traits.h"

class CImageBufferSpec : public CImageTraits {
public:
  uint8_t* mPlanes[4] = {nullptr, nullptr, nullptr, nullptr};

  CImageBufferSpec() = default;
  explicit CImageBufferSpec(const CImageTraits& traits) : CImageTraits(traits) {}

  uint8_t* GetPlane(int32_t plane) const { return plane >= 0 && plane < 4 ? mPlanes[plane] : nullptr; }
  void SetPlane(int32_t plane, uint8_t* address) {
    if (plane >= 0 && plane < 4) mPlanes[plane] = address;
  }
  // Bytes from one row of a plane to the next: the elements of the plane's
  // allocation width, rounded up as in the adjacent layout.
  int64_t GetPlanePitch(int32_t plane) const {
    return GetPlaneAllocationRowBytes(plane, 0, true);
  }
  // Rows of a plane, rounded up as in the adjacent layout.
  int64_t GetPlaneRows(int32_t plane) const { return GetPlaneAllocationRows(plane, true); }

  // Places the planes one after another in plane order from block, as the
  // adjacent plane layout does. False on a bad plane order (the pointers set
  // so far remain), on a layout too large for 32 bits and on a null block.
  bool AssignAdjacentPlanes(uint8_t* block, int32_t alignExponent, int32_t extraRows,
                            int32_t extraColumns);
  // Whether planes 0, 1, 2... lie in one block in index order with gaps of
  // at most largestGapRows rows of the previous plane; the block's size
  // (32-bit) goes to *size.
  bool GetContiguousSize(uint32_t* size, int32_t largestGapRows) const;
  // Crops the traits (CImageTraits::CropToRect) and moves every present
  // plane pointer to the aligned origin; true when the origin moved.
  bool CropToRect(const CImageRect& rect, int32_t xShift, int32_t yShift, CImageRect* out = nullptr);
  // Address of the element holding pixel (x, y) after aligning x and y down
  // by the shifts; null when the plane is absent. Not checked against the
  // buffer.
  uint8_t* GetPixelPointer(int32_t x, int32_t y, int32_t plane, int32_t xShift, int32_t yShift,
                           bool roundUp) const;

  // False (and nothing written, 0 read) outside the drawable area.
  bool WritePixel(uint64_t value, int32_t x, int32_t y);
  bool ReadPixel(uint64_t* value, int32_t x, int32_t y) const;

  // Fill whole planes (allocation size plus extra rows and columns).
  bool FillPlanes(uint64_t value, int32_t extraRows, int32_t extraColumns);
  bool FillPlane(uint64_t planeValue, int32_t plane, int32_t extraRows, int32_t extraColumns);
  // Pixels x0..x1-1, y0..y1-1; false when a plane is absent.
  bool FillRect(uint64_t value, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  bool FillRect(uint64_t value, const CImageRect& rect);
  // Everything of the allocation outside rect, in up to four bands.
  bool FillOutsideRect(uint64_t value, const CImageRect& rect);
  // A line of thickness across x along pixels, dashed when dash > 0.
  void DrawLine(uint64_t value, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                int32_t thicknessAcross, int32_t thicknessAlong, int32_t dash);
  // Text in equal cells across rect, blended by the glyphs' coverage.
  bool DrawText(const char* text, uint64_t color, const CImageRect& rect);

  // The rectangle within which drawing and filling land: the allocation
  // rectangle cut to the whole rows and columns of every present plane.
  void GetDrawableArea(int64_t* width, int64_t* height) const;

private:
  bool IsDrawable(int64_t x, int64_t y) const;
  uint8_t* ElementAddress(int32_t plane, int64_t x, int64_t y) const;
};

// Stores n / size elements of value (1, 2, 3, 4 or 8 bytes each, little-
// endian) from p; size 1 sets n bytes; other sizes store nothing.
void FillElements(uint8_t* p, int64_t byteCount, int32_t elementSize, uint64_t value);
// A run of samples of a packed value; each sample is 2^shift bits wide.
uint64_t ExtractPackedSamples(uint64_t value, int32_t firstSample, int32_t sampleCount,
                              int32_t bitsPerSampleShift);
void InsertPackedSamples(uint64_t* value, uint64_t samples, int32_t firstSample,
                         int32_t sampleCount, int32_t bitsPerSampleShift);
// Per sample (a x w + b x (max - w)) / max, for 8-bit samples (w out of 255)
// and 16-bit samples (w out of 65535); 0 for any other sample width.
uint64_t BlendPackedValue(uint64_t a, uint64_t b, uint32_t weight, int32_t sampleWidth);

// The text glyphs: 96 glyphs of 40 rows of 32 coverage bytes (0-255);
// glyphs 0-94 are the characters 32-126, glyph 95 an outlined box for every
// other character. Columns 28-31 are 0.
constexpr int32_t kGlyphCount = 96;
constexpr int32_t kGlyphRows = 40;
constexpr int32_t kGlyphStride = 32;
constexpr int32_t kGlyphWidth = 28;
const uint8_t* GetTextGlyph(int32_t index);
int32_t GlyphIndexOfChar(char c);
