#pragma once
// The colour description of a picture: video format, colour primaries,
// transfer characteristics and matrix coefficients as coded in the video
// usability information of H.264/H.265 (ITU-T H.273 code points), plus a
// full-range bit, packed into one 32-bit word. Also the brightness, contrast
// and saturation adjustment of a conversion and colour values as four floats.
#include <cstdint>

struct CMatrix4x4;
class CImageFormat;

constexpr uint32_t kDefaultColorSpec = 0x02020205;  // unspecified, limited range
constexpr uint32_t kAnyColorSpec = 0xFFFFFF7F;      // every field "any"
constexpr uint32_t kAnyColorSpecFullRange = 0xFFFFFFFF;

constexpr uint32_t kAnyVideoFormat = 127;
constexpr uint32_t kAnyColorCode = 255;

class CColorSpec {
public:
  uint32_t mSpec = kDefaultColorSpec;

  constexpr CColorSpec() = default;
  constexpr explicit CColorSpec(uint32_t spec) : mSpec(spec) {}
  constexpr CColorSpec(uint32_t videoFormat, uint32_t primaries, uint32_t transfer,
                       uint32_t matrix, bool fullRange)
      : mSpec((videoFormat & 0x7Fu) | (fullRange ? 0x80u : 0u) | ((primaries & 0xFFu) << 8) |
              ((transfer & 0xFFu) << 16) | ((matrix & 0xFFu) << 24)) {}

  constexpr uint32_t GetVideoFormat() const { return mSpec & 0x7Fu; }
  constexpr bool IsFullRange() const { return (mSpec & 0x80u) != 0; }
  constexpr uint32_t GetPrimaries() const { return (mSpec >> 8) & 0xFFu; }
  constexpr uint32_t GetTransfer() const { return (mSpec >> 16) & 0xFFu; }
  constexpr uint32_t GetMatrix() const { return mSpec >> 24; }

  constexpr void SetVideoFormat(uint32_t v) { mSpec = (mSpec & ~0x7Fu) | (v & 0x7Fu); }
  constexpr void SetFullRange(bool full) { mSpec = (mSpec & ~0x80u) | (full ? 0x80u : 0u); }
  constexpr void SetPrimaries(uint32_t v) { mSpec = (mSpec & ~0xFF00u) | ((v & 0xFFu) << 8); }
  constexpr void SetTransfer(uint32_t v) { mSpec = (mSpec & ~0xFF0000u) | ((v & 0xFFu) << 16); }
  constexpr void SetMatrix(uint32_t v) { mSpec = (mSpec & 0x00FFFFFFu) | ((v & 0xFFu) << 24); }

  constexpr bool IsAny() const { return (mSpec | 0x80u) == kAnyColorSpecFullRange; }

  // Equal words, either side "any" (range bit ignored), or equal range bits
  // with every code field equal or "any" on either side.
  bool Matches(CColorSpec other) const;
  // Takes other's set fields (and its range bit unless other is "any").
  void OverrideFrom(CColorSpec other);
  // Fills this one's "any" fields from other.
  void CompleteFrom(CColorSpec other);
  // Limited range with a matrix that is not BT.709, FCC or SMPTE 240M.
  bool IsDefaultLimitedRange() const;
  // Equal range bits, and equal matrix codes or neither of them 1, 4 or 7.
  bool HasSameMatrix(CColorSpec other) const;

  // The 16 signed 16-bit factors of a colour matrix for the fixed-point
  // kernels (multiply-high): each entry times 2^shift, the shift chosen by the
  // colour models of the two formats. Defined in color_matrix.cpp.
  static void ScaleMatrixToMulHigh(int16_t out[16], const CMatrix4x4& matrix,
                                   const CImageFormat& source,
                                   const CImageFormat& destination);

  constexpr bool operator==(const CColorSpec&) const = default;
};

// Brightness, contrast and saturation, each meaningful in -1..1; all three 0
// means no adjustment.
struct CColorAdjustment {
  double mBrightness = 0.0;
  double mContrast = 0.0;
  double mSaturation = 0.0;

  constexpr CColorAdjustment() = default;
  constexpr CColorAdjustment(double brightness, double contrast, double saturation)
      : mBrightness(brightness), mContrast(contrast), mSaturation(saturation) {}

  constexpr bool IsZero() const {
    return mBrightness == 0.0 && mContrast == 0.0 && mSaturation == 0.0;
  }
  constexpr bool IsNonZero() const { return !IsZero(); }
  constexpr void SetZero() { *this = CColorAdjustment(); }

  constexpr bool Matches(const CColorAdjustment& other) const {
    return IsZero() || other.IsZero() ||
           (mBrightness == other.mBrightness && mContrast == other.mContrast &&
            mSaturation == other.mSaturation);
  }
  constexpr void OverrideFrom(const CColorAdjustment& other) {
    if (!other.IsZero()) *this = other;
  }
  constexpr void CompleteFrom(const CColorAdjustment& other) {
    if (IsZero()) *this = other;
  }
};

// A colour or a set of sample values as four floats (R, G, B, A or the four
// components of a format).
struct CColor4F {
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  constexpr CColor4F() = default;
  constexpr CColor4F(float a, float b, float c, float d) : v{a, b, c, d} {}

  CColor4F Scaled(float factor) const;
  CColor4F Clamped(float lowest, float highest) const;
  // Rounded to the nearest integer after clamping.
  void ClampToInts(int32_t out[4], int32_t lowest, int32_t highest) const;
  // Expands a three-value colour into the four samples of a packed 4:2:2
  // group: format 4 (U Y V Y) gives c0, c1, c2, c1; format 16 (Y U Y V)
  // c1, c0, c1, c2; any other format is unchanged.
  CColor4F ExpandedForPackedFormat(int32_t format) const;

  bool operator==(const CColor4F& other) const;
};

// -1, 0 or 1, value by value.
int32_t CompareColors(const CColor4F& a, const CColor4F& b);
