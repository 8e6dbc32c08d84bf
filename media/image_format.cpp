/*
 * Supplies readable format names and packs the planes of a picture into one block of memory. The
 * layout method walks the planes in stored order, turns each one's pixel size into whole elements
 * and then aligned bytes, and starts the next plane where the last ended. An NV12 picture of
 * 640x480 with exponent 0 puts plane 1 at 307200 and totals 460800.
 */
#include "media/image_format.h"

const char* GetImageFormatName(int32_t format) {
  switch (format) {
    case kFormatAny: return "<AnyFormat>";
    case kFormatYUV420P: return "YUV 4:2:0 Planar";
    case kFormatYUV422P: return "YUV 4:2:2 Planar";
    case kFormatYUV444P: return "YUV 4:4:4 Planar";
    case kFormatUYVY: return "UYVY Interleaved";
    case kFormatRGB24: return "RGB24 Interleaved";
    case kFormatARGB: return "ARGB Interleaved";
    case kFormatBGRA: return "BGRA Interleaved";
    case kFormatRGBA: return "RGBA Interleaved";
    case kFormatRGB565: return "RGB 5-6-5 Interleaved";
    case kFormatYUV444: return "YUV 4:4:4 Interleaved";
    case kFormatRGB24P: return "RGB24 Planar";
    case kFormatNV12: return "YUV 4:2:0 Semi-planar UV";
    case kFormatNV21: return "YUV 4:2:0 Semi-planar VU";
    case kFormatNV12Tiled64x32: return "YUV 4:2:0 Semi-planar UV, Tiled 64x32, Swizzled";
    case kFormatNV12Tiled64x16: return "YUV 4:2:0 Semi-planar UV, Tiled 64x16";
    case kFormatYUYV: return "YUYV Interleaved";
    case kFormatInvalid: return "<InvalidFormat>";
    default: return "<Unknown>";
  }
}

uint32_t CImageFormat::GetAdjacentLayoutSize(const int64_t allocWidth[4],
                                             const int64_t allocHeight[4], int32_t alignExponent,
                                             int32_t extraRows, int32_t extraColumns,
                                             uint32_t offsets[4]) const {
  // A format without planes yields size 0, not the error value, and leaves offsets untouched.
  const int32_t count = GetPlaneCount();
  if (count == 0) return 0;
  if (alignExponent < 0 || alignExponent > 32) return kBadPlaneLayout;
  // Exponent 4 gives mask 15, so a 25-byte plane takes 32 bytes.
  const uint64_t alignMask = (uint64_t(1) << alignExponent) - 1;
  // Everything is computed in 64 bits: a layout whose total does not fit the
  // 32-bit result is refused instead of wrapping into a too-small buffer.
  uint64_t total = 0;
  uint32_t placed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = GetPlaneAtPosition(i);
    // The range test comes first, so the shift by p stays small.
    if (p >= count || (placed & (1u << p)) != 0) return kBadPlaneLayout;
    placed |= 1u << p;
    constexpr int64_t kLimit = int64_t(1) << 40;  // far beyond any picture
    if (allocWidth[p] < -kLimit || allocWidth[p] > kLimit || allocHeight[p] < -kLimit ||
        allocHeight[p] > kLimit)
      return kBadPlaneLayout;
    // A subsampled plane of an odd-sized picture needs the rounded-up count
    // of rows and elements, or the last column and row would not fit.
    const int64_t rows = GetPlaneElementHeight(allocHeight[p] + extraRows, p, true);
    const int64_t columns = GetPlaneElementWidth(allocWidth[p] + extraColumns, p, true);
    if (rows < 0 || columns < 0) return kBadPlaneLayout;
    const uint64_t elements = uint64_t(rows) * uint64_t(columns);  // each below 2^33
    // Dividing back exposes a product that wrapped past 64 bits; the rows test avoids division by
    // zero.
    if (rows != 0 && elements / uint64_t(rows) != uint64_t(columns)) return kBadPlaneLayout;
    if (elements > 0xFFFFFFFFull) return kBadPlaneLayout;
    const uint64_t bytes = (elements * uint64_t(GetBytesPerElement(p)) + alignMask) & ~alignMask;
    // The cast loses nothing, since total was checked after the previous plane. A later failure
    // leaves the offsets already written in place.
    if (offsets) offsets[p] = uint32_t(total);
    total += bytes;
    // A total equal to the error value is refused too, as callers couldn't tell them apart.
    if (total >= kBadPlaneLayout) return kBadPlaneLayout;
  }
  return uint32_t(total);
}
