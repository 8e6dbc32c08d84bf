#pragma once
// The virtual camera driver's frame-info record: 116 bytes, little-endian,
// the driver's buffer size followed by a DirectShow VIDEOINFOHEADER. Kept as
// bytes (its 64-bit AvgTimePerFrame sits at offset 60, off any natural
// alignment) with accessors for the fields the service reads.
#include <cstdint>
#include <cstring>

inline constexpr uint32_t kCameraFrameInfoSize = 116;
inline constexpr uint32_t kFrameInfoBufferSizeOffset = 16;
inline constexpr uint32_t kFrameInfoAvgTimePerFrameOffset = 60;
inline constexpr uint32_t kFrameInfoBiSizeOffset = 68;
inline constexpr uint32_t kFrameInfoBiWidthOffset = 72;
inline constexpr uint32_t kFrameInfoBiHeightOffset = 76;
inline constexpr uint32_t kFrameInfoBiPlanesOffset = 80;
inline constexpr uint32_t kFrameInfoBiBitCountOffset = 82;
inline constexpr uint32_t kFrameInfoBiCompressionOffset = 84;
inline constexpr uint32_t kFrameInfoBiSizeImageOffset = 88;

inline constexpr uint32_t kFourCCNV12 = 0x3231564E;  // "NV12"
inline constexpr uint32_t kFourCCYUY2 = 0x32595559;  // "YUY2"

struct CameraFrameInfo {
  uint8_t bytes[kCameraFrameInfoSize] = {};

  uint32_t BufferSize() const { return U32(kFrameInfoBufferSizeOffset); }
  int32_t Width() const { return int32_t(U32(kFrameInfoBiWidthOffset)); }
  int32_t Height() const { return int32_t(U32(kFrameInfoBiHeightOffset)); }
  uint16_t BitCount() const {
    return uint16_t(bytes[kFrameInfoBiBitCountOffset] | (bytes[kFrameInfoBiBitCountOffset + 1] << 8));
  }
  uint32_t Compression() const { return U32(kFrameInfoBiCompressionOffset); }
  uint32_t SizeImage() const { return U32(kFrameInfoBiSizeImageOffset); }

  void SetU32(uint32_t offset, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
  }
  void SetU16(uint32_t offset, uint16_t value) {
    bytes[offset] = uint8_t(value);
    bytes[offset + 1] = uint8_t(value >> 8);
  }
  void Clear() { std::memset(bytes, 0, sizeof(bytes)); }

 private:
  uint32_t U32(uint32_t offset) const {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
  }
};
static_assert(sizeof(CameraFrameInfo) == kCameraFrameInfoSize);

// The camera's pixel formats, indexed into kCameraBitsPerPixel.
enum CameraPixelFormat : int32_t {
  kCameraARGB32 = 0,  // 32-bit BGRA in memory, one plane, bottom row first
  kCameraNV12 = 1,
  kCameraYUY2 = 2,
  kCameraOtherFormat = 3,
};
inline constexpr int32_t kCameraBitsPerPixel[4] = {32, 12, 16, 32};

inline CameraPixelFormat CameraPixelFormatOf(uint16_t bitCount, uint32_t compression) {
  if (bitCount == 32 && compression == 0) return kCameraARGB32;
  if (bitCount == 12 && compression == kFourCCNV12) return kCameraNV12;
  if (bitCount == 16 && compression == kFourCCYUY2) return kCameraYUY2;
  return kCameraOtherFormat;
}

// Bytes of one frame: bits[format] x width x height / 8, in 64 bits; 0 for
// a format outside the table or a negative size.
inline uint64_t CameraFrameBytes(int32_t format, int32_t width, int32_t height) {
  if (format < 0 || format > 3 || width < 0 || height < 0) return 0;
  return uint64_t(kCameraBitsPerPixel[format]) * uint64_t(width) * uint64_t(height) / 8;
}
