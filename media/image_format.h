#pragma once
// Picture format ids and their per-plane facts (colour model, plane count,
// bytes, components and samples per element, width and height codes,
// subsampling), from which plane sizes, row lengths, sample ranges and memory
// layouts are derived. Every accessor is a constant-time table read.
//
// Sizes derived from pixel counts are computed and returned in 64 bits so
// that pictures of any size reported by a phone or a file never wrap.
#include <cstdint>

#include "media/color_spec.h"

enum ImageFormatId : int32_t {
  kFormatAny = 0,
  kFormatYUV420P = 1,
  kFormatYUV422P = 2,
  kFormatYUV444P = 3,
  kFormatUYVY = 4,
  kFormatRGB24 = 5,
  kFormatARGB = 6,
  kFormatBGRA = 7,
  kFormatRGBA = 8,
  kFormatRGB565 = 9,
  kFormatYUV444 = 10,
  kFormatRGB24P = 11,
  kFormatNV12 = 12,
  kFormatNV21 = 13,
  kFormatNV12Tiled64x32 = 14,
  kFormatNV12Tiled64x16 = 15,
  kFormatYUYV = 16,
  kFormatP010 = 17,
  kFormatRGBA64 = 18,
  kFormatY800 = 19,
  kFormatInvalid = 20,
};

constexpr int32_t kImageFormatTableSize = 20;  // ids 0-19 have table entries
constexpr uint32_t kNormalPlaneOrder = 0x0123;
constexpr uint32_t kSwappedChromaPlaneOrder = 0x0213;  // V plane before U
constexpr uint32_t kBadPlaneLayout = 0xFFFFFFFFu;

// Four-character code in read order: the first character in the most
// significant byte ('I420' = 0x49343230).
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
// The same code in API order: the first character in the least significant
// byte, as Direct3D, DXGI and NVENC define codes ('NV12' = 0x3231564E).
constexpr uint32_t ApiFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) |
         (uint32_t(uint8_t(s[2])) << 16) | (uint32_t(uint8_t(s[3])) << 24);
}
constexpr uint32_t SwapFourCC(uint32_t code) {
  return (code >> 24) | ((code >> 8) & 0xFF00u) | ((code << 8) & 0xFF0000u) | (code << 24);
}

// Readable name of a format id; "<Unknown>" for ids without one.
const char* GetImageFormatName(int32_t format);

// Count of leading zero bits of a 32-bit value (32 for 0). Halving the
// range step by step costs five tests where a bit-by-bit walk took up to 31,
// and, unlike the processor's own count, it is the same code in every kernel
// build that inlines it.
constexpr int32_t CountLeadingZeros32(uint32_t v) {
  if (v == 0) return 32;
  int32_t n = 0;
  if (v <= 0x0000FFFFu) n += 16, v <<= 16;
  if (v <= 0x00FFFFFFu) n += 8, v <<= 8;
  if (v <= 0x0FFFFFFFu) n += 4, v <<= 4;
  if (v <= 0x3FFFFFFFu) n += 2, v <<= 2;
  if (v <= 0x7FFFFFFFu) n += 1;
  return n;
}

namespace image_format_tables {
// Two characters per id: model letter ('_' none, 'y' YUV, 'r' RGB), plane count.
inline constexpr char kImageFormatModels[] = "_0y3y3y3y1r1r1r1r1r1y1r3y2y2y2y2y1y2r1y1";
// One digit per (id, plane) at index plane + 4 x id.
inline constexpr char kPlaneBytesPerElement[] =
    "0000111011101110400030004000400040002000300011101200120012001200400024008000"
    "1000";
inline constexpr char kPlaneComponentsPerElement[] =
    "0000111011101110300030004000400040003000300011101200120012001200300012004000"
    "1000";
inline constexpr char kPlaneSamplesPerElement[] =
    "0000111011101110400030004000400040003000300011101200120012001200400012004000"
    "1000";
inline constexpr char kPlaneWidthCodes[] =
    "0000322032203330200030003000300030003000300033303200320032003200200032003000"
    "3000";
inline constexpr char kPlaneHeightCodes[] =
    "0000322033303330300030003000300030003000300033303200320032003200300032003000"
    "3000";
inline constexpr char kPlaneSubsampling[] =
    "0000033001100000000000000000000000000000000000000300030003000300000003000000"
    "0000";

constexpr int32_t PlaneDigit(const char* table, int32_t format, int32_t plane) {
  if (format < 0 || format >= kImageFormatTableSize || plane < 0 || plane > 3) return 0;
  return table[plane + 4 * format] - '0';
}
}  // namespace image_format_tables

// {x scale, y scale, flags}: the sampling scales of a plane (0.5 on a
// subsampled axis) with a flags word carried beside them.
struct CImageSamplingFactors {
  double mScaleX = 1.0;
  double mScaleY = 1.0;
  uint32_t mFlags = 0;

  constexpr CImageSamplingFactors() = default;
  constexpr CImageSamplingFactors(double sx, double sy, uint32_t flags)
      : mScaleX(sx), mScaleY(sy), mFlags(flags) {}
  constexpr CImageSamplingFactors(const CImageSamplingFactors& other, uint32_t flags)
      : mScaleX(other.mScaleX), mScaleY(other.mScaleY), mFlags(flags) {}
  constexpr bool IsNormalized() const { return (mFlags & 1u) != 0; }
};

class CImageFormat {
public:
  int32_t mFormat = kFormatAny;
  uint32_t mPlaneOrder = kNormalPlaneOrder;

  constexpr CImageFormat() = default;
  constexpr CImageFormat(int32_t format, uint32_t planeOrder = kNormalPlaneOrder)
      : mFormat(format), mPlaneOrder(planeOrder) {}

  constexpr int32_t GetFormat() const { return mFormat; }
  constexpr uint32_t GetPlaneOrder() const { return mPlaneOrder; }
  constexpr bool operator==(const CImageFormat&) const = default;

  constexpr bool HasTableEntry() const {
    return mFormat >= 0 && mFormat < kImageFormatTableSize;
  }
  constexpr int32_t GetPlaneCount() const {
    return HasTableEntry() ? image_format_tables::kImageFormatModels[2 * mFormat + 1] - '0' : 0;
  }
  constexpr bool IsRGB() const {
    return HasTableEntry() && image_format_tables::kImageFormatModels[2 * mFormat] == 'r';
  }
  constexpr bool IsYUV() const {
    return HasTableEntry() && image_format_tables::kImageFormatModels[2 * mFormat] == 'y';
  }
  constexpr bool HasAlpha() const {
    return mFormat == kFormatARGB || mFormat == kFormatBGRA || mFormat == kFormatRGBA ||
           mFormat == kFormatRGBA64;
  }

  constexpr int32_t GetBytesPerElement(int32_t plane) const {
    return image_format_tables::PlaneDigit(image_format_tables::kPlaneBytesPerElement, mFormat,
                                           plane);
  }
  constexpr int32_t GetBitsPerElement(int32_t plane) const { return 8 * GetBytesPerElement(plane); }
  constexpr int32_t GetComponentsPerElement(int32_t plane) const {
    return image_format_tables::PlaneDigit(image_format_tables::kPlaneComponentsPerElement,
                                           mFormat, plane);
  }
  constexpr int32_t GetSamplesPerElement(int32_t plane) const {
    return image_format_tables::PlaneDigit(image_format_tables::kPlaneSamplesPerElement, mFormat,
                                           plane);
  }
  constexpr int32_t GetPlaneWidthCode(int32_t plane) const {
    return image_format_tables::PlaneDigit(image_format_tables::kPlaneWidthCodes, mFormat, plane);
  }
  constexpr int32_t GetPlaneHeightCode(int32_t plane) const {
    return image_format_tables::PlaneDigit(image_format_tables::kPlaneHeightCodes, mFormat, plane);
  }
  constexpr int32_t GetPlaneSubsampling(int32_t plane) const {
    return image_format_tables::PlaneDigit(image_format_tables::kPlaneSubsampling, mFormat, plane);
  }
  constexpr bool IsPlaneHalfWidth(int32_t plane) const { return (GetPlaneSubsampling(plane) & 1) != 0; }
  constexpr bool IsPlaneHalfHeight(int32_t plane) const { return (GetPlaneSubsampling(plane) & 2) != 0; }
  constexpr double GetPlaneScaleX(int32_t plane) const { return IsPlaneHalfWidth(plane) ? 0.5 : 1.0; }
  constexpr double GetPlaneScaleY(int32_t plane) const { return IsPlaneHalfHeight(plane) ? 0.5 : 1.0; }
  constexpr CImageSamplingFactors GetSamplingFactors(int32_t plane, uint32_t flags) const {
    if (plane < 0) return CImageSamplingFactors(1.0, 1.0, flags);
    return CImageSamplingFactors(GetPlaneScaleX(plane), GetPlaneScaleY(plane), flags);
  }

  // floor(log2(bits per element)) - floor(log2(samples per element)); 0 for
  // a plane the format does not have.
  constexpr int32_t GetBitsPerSampleShift(int32_t plane) const {
    const int32_t e = GetBitsPerElement(plane);
    const int32_t k = GetSamplesPerElement(plane);
    if (e <= 0 || k <= 0) return 0;
    return (31 - CountLeadingZeros32(uint32_t(e))) - (31 - CountLeadingZeros32(uint32_t(k)));
  }
  // 8 or 16 for the planes of the table; 0 for a plane the format does not have.
  constexpr int32_t GetBitsPerSample(int32_t plane) const {
    if (GetBytesPerElement(plane) == 0) return 0;
    return 1 << GetBitsPerSampleShift(plane);
  }

  // Element count of a plane row for a pixel width: (n + r(2^s - 1)) >> s,
  // s = 3 - width code, r = 1 when rounding up.
  constexpr int64_t GetPlaneElementWidth(int64_t pixelWidth, int32_t plane, bool roundUp) const {
    const int32_t s = 3 - GetPlaneWidthCode(plane);
    return (pixelWidth + (roundUp ? (int64_t(1) << s) - 1 : 0)) >> s;
  }
  constexpr int64_t GetPlaneElementHeight(int64_t pixelHeight, int32_t plane, bool roundUp) const {
    const int32_t s = 3 - GetPlaneHeightCode(plane);
    return (pixelHeight + (roundUp ? (int64_t(1) << s) - 1 : 0)) >> s;
  }
  // Sample positions across / sample rows: reduced by the subsampling bit.
  constexpr int64_t GetPlaneSampleWidth(int64_t pixelWidth, int32_t plane, bool roundUp) const {
    const int32_t b = IsPlaneHalfWidth(plane) ? 1 : 0;
    return (pixelWidth + (roundUp ? b : 0)) >> b;
  }
  constexpr int64_t GetPlaneSampleHeight(int64_t pixelHeight, int32_t plane, bool roundUp) const {
    const int32_t b = IsPlaneHalfHeight(plane) ? 1 : 0;
    return (pixelHeight + (roundUp ? b : 0)) >> b;
  }
  constexpr int64_t GetPlaneRowBytes(int64_t pixelWidth, int32_t plane, bool roundUp) const {
    return GetPlaneElementWidth(pixelWidth, plane, roundUp) * GetBytesPerElement(plane);
  }
  constexpr int64_t GetElementBytes(int64_t count, int32_t plane) const {
    return count * GetBytesPerElement(plane);
  }

  // Lowest and highest sample value of a plane: the whole code range for RGB
  // formats and full-range specs, 16..235 scaled to the sample width else.
  // Returns the highest value; the lowest goes to *lowest when given.
  constexpr uint32_t GetSampleValueRange(int32_t plane, CColorSpec spec,
                                         uint32_t* lowest = nullptr) const {
    const int32_t w = GetBitsPerSample(plane);
    uint32_t lo = 0, hi = 0;
    if (w > 0 && w <= 32) {
      const int32_t shift = 32 - w;
      if (IsRGB() || spec.IsFullRange()) {
        lo = 0;
        hi = 0xFFFFFFFFu >> shift;
      } else {
        lo = 0x10101010u >> shift;
        hi = 0xEBEBEBEBu >> shift;
      }
    }
    if (lowest) *lowest = lo;
    return hi;
  }

  // The bits of one plane's element taken out of a packed pixel value (the
  // samples of plane 0 from the least significant bit up, then plane 1 ...).
  constexpr uint64_t ExtractPlaneValue(uint64_t value, int32_t plane) const {
    const int32_t w = GetBitsPerSample(plane);
    int32_t o = 0;
    for (int32_t i = 0; i < plane && i < 4; ++i) o += GetSamplesPerElement(i);
    const int32_t shift = o * w;
    const int32_t bits = GetSamplesPerElement(plane) * w;
    if (shift >= 64 || bits <= 0) return 0;
    const uint64_t v = value >> shift;
    return bits >= 64 ? v : (v & ((uint64_t(1) << bits) - 1));
  }

  // Four-character code (read order) of the format in its plane order; 0
  // when it has none.
  constexpr uint32_t GetFourCC() const {
    if (mPlaneOrder == kSwappedChromaPlaneOrder)
      return mFormat == kFormatYUV420P ? FourCC("YV12") : 0;
    if (mPlaneOrder != kNormalPlaneOrder) return 0;
    switch (mFormat) {
      case kFormatYUV420P: return FourCC("I420");
      case kFormatYUV422P: return FourCC("422P");
      case kFormatYUV444P: return FourCC("YV24");
      case kFormatUYVY: return FourCC("UYVY");
      case kFormatRGB24: return FourCC("RGB3");
      case kFormatARGB: return FourCC("RGB4");
      case kFormatBGRA: return FourCC("ARGB");
      case kFormatRGBA: return FourCC("RGBA");
      case kFormatRGB565: return FourCC("R565");
      case kFormatYUV444: return FourCC("v308");
      case kFormatRGB24P: return FourCC("8BPS");
      case kFormatNV12: return FourCC("NV12");
      case kFormatNV21: return FourCC("NV21");
      case kFormatYUYV: return FourCC("YUY2");
      case kFormatP010: return FourCC("P010");
      case kFormatRGBA64: return FourCC("RGB6");
      case kFormatY800: return FourCC("Y800");
      default: return 0;
    }
  }

  // The component counts of the planes as decimal digits (111 for three
  // one-component planes, 12 for a luma plane and an interleaved chroma plane).
  constexpr int32_t GetPlaneLayoutCode() const {
    switch (mFormat) {
      case kFormatYUV420P: case kFormatYUV422P: case kFormatYUV444P: case kFormatRGB24P:
        return 111;
      case kFormatRGB24: case kFormatYUV444:
        return 3;
      case kFormatARGB: case kFormatBGRA: case kFormatRGBA: case kFormatRGBA64:
        return 4;
      case kFormatNV12: case kFormatNV21: case kFormatP010:
        return 12;
      case kFormatY800:
        return 1;
      default:
        return 0;
    }
  }

  // Plane index stored at memory position i (nibble i from the top).
  constexpr int32_t GetPlaneAtPosition(int32_t i) const {
    return i >= 0 && i < 4 ? int32_t((mPlaneOrder >> (12 - 4 * i)) & 0xFu) : 15;
  }

  // Lays the planes out one after another in plane order. For each plane
  // index p: the rows of (allocHeight[p] + extraRows) pixels, each of the
  // elements of (allocWidth[p] + extraColumns) pixels, both rounded up (so an
  // odd-sized picture's subsampled planes keep their last row and column),
  // and the plane rounded up to a multiple of 2^alignExponent bytes. offsets[p] (plane index, not
  // position) receives the plane's start when offsets is given. Returns the
  // total byte count; kBadPlaneLayout when the plane order names a plane the
  // format lacks or names one twice, and also when a plane size is negative
  // or the total does not fit in 32 bits.
  uint32_t GetAdjacentLayoutSize(const int64_t allocWidth[4], const int64_t allocHeight[4],
                                 int32_t alignExponent, int32_t extraRows, int32_t extraColumns,
                                 uint32_t offsets[4] = nullptr) const;
};
