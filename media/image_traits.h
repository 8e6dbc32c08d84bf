#pragma once
// The description of one picture: format and plane order, size, how its
// buffer is allocated (alignment, forced and per-plane allocation sizes,
// decoder margins), overscan, geometry (field dropping, half sizes, flip),
// colour spec, deinterlacing modes, pixel aspect ratio and alpha.
//
// Derived sizes are recomputed from the fields on every call. Sizes derived
// from the picture's width and height are 64-bit: a picture of any size
// reported by a phone or a file never wraps a plane size or a row length.
#include <cstdint>

#include "media/color_matrix.h"
#include "media/color_spec.h"
#include "media/image_format.h"
#include "media/image_rect.h"

// How a value of these traits (A) and the same value of other traits (B)
// must agree; unset means 0 (an empty rectangle for rectangles).
enum TraitMatchRule : int32_t {
  MatchAlways = 0,
  MatchNever = 1,
  MatchEqual = 2,
  MatchEqualOrUnset = 3,
  MatchContains = 4,
  MatchIntersects = 5,
  MatchContained = 6,
  MatchEqualOrEitherUnset = 7,
  MatchContainsOrEitherUnset = 8,
  MatchIntersectsOrEitherUnset = 9,
  MatchContainedOrEitherUnset = 10,
};

bool MatchValue(int32_t rule, int64_t a, int64_t b, int64_t unset);
bool MatchDouble(int32_t rule, double a, double b, double unset);
bool MatchRect(int32_t rule, const CImageRect& a, const CImageRect& b);
// Rule 4: A has every bit of B; 5: A and B share a bit; 6: B has every bit
// of A (8, 9, 10 likewise, or A = 0); each also when A = B or B = 0.
bool MatchBits(int32_t rule, uint32_t a, uint32_t b);

struct CImageTraitsMatchRules {
  int32_t mFormatRule = MatchEqualOrEitherUnset;
  int32_t mSizeRule = MatchEqualOrEitherUnset;
  int32_t mPlaneAllocRule = MatchEqualOrEitherUnset;
};

// The rules by which two pictures count as the same: format, size and plane
// allocation each equal or unset on either side.
inline constexpr CImageTraitsMatchRules kSameImageTraits{};

// Geometry byte (bits 0-7 of the geometry word).
enum CImageGeometry : int32_t {
  kGeometryNormal = 0,
  kGeometryDropTopField = 1,
  kGeometryDropBottomField = 2,
  kGeometryHalfHeight = 3,
  kGeometryHalfWidth = 4,
  kGeometryHalfWidthDropTopField = 5,
  kGeometryHalfWidthDropBottomField = 6,
  kGeometryOneFourth = 7,
};
constexpr uint32_t kGeometryByteMask = 0xFFu;
constexpr uint32_t kGeometrySecondByteMask = 0xFF00u;  // carried, never read
constexpr uint32_t kGeometryFlipBit = 0x10000u;       // vertically flipped
constexpr uint32_t kDefaultGeometryWord = 0x100u;

constexpr uint32_t kImageFlagDecoderOverscan = 0x1u;
constexpr uint32_t kImageFlagAlignTo64 = 0x2u;
constexpr uint32_t kImageFlagSlowMemory = 0x4u;
constexpr uint32_t kImageFlagAlphaMask = 0xFFFF00u;  // 16-bit alpha value in bits 8-23
constexpr uint32_t kDefaultImageFlags = 0xFFFF01u;    // decoder overscan, alpha 0xFFFF

enum DeinterlaceModeValue : int32_t {
  kDeinterlaceNowhere = 1,
  kDeinterlaceDropField = 2,
  kDeinterlaceAdaptive = 3,
  kDeinterlaceEverywhere = 4,
  kDeinterlaceWeave = 5,
};

// Deinterlacing wanted for a picture: one mode for standard definition, one
// for high definition. Two legacy thresholds belong to the interface but only
// 0.005 and 0.98 are supported; other values are warned about and ignored.
struct CDeinterlaceMode {
  int32_t mStandardMode = kDeinterlaceNowhere;
  int32_t mHighDefinitionMode = kDeinterlaceNowhere;

  static constexpr double kThreshhold1 = 0.005;
  static constexpr double kThreshhold2 = 0.98;

  constexpr CDeinterlaceMode() = default;
  CDeinterlaceMode(int32_t standardMode, int32_t highDefinitionMode,
                   double threshhold1 = kThreshhold1, double threshhold2 = kThreshhold2);
  void SetThreshhold1(double value);
  void SetThreshhold2(double value);
  constexpr int32_t GetMode(bool highDefinition) const {
    return highDefinition ? mHighDefinitionMode : mStandardMode;
  }
  constexpr bool operator==(const CDeinterlaceMode&) const = default;
};

class CImageTraits {
public:
  CImageRect mOverscan;
  int32_t mForcedAllocWidth = 0;
  int32_t mForcedAllocHeight = 0;
  CColorSpec mColorSpec;
  uint32_t mGeometry = kDefaultGeometryWord;
  CDeinterlaceMode mDeinterlaceModes;
  double mPixelAspectRatio = 1.0;
  CImageFormat mFormat;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  uint32_t mFlags = kDefaultImageFlags;
  uint16_t mWidthAlignBits = 4;
  uint16_t mHeightAlignBits = 4;
  int32_t mPlaneAllocWidth[4] = {0, 0, 0, 0};
  int32_t mPlaneAllocHeight[4] = {0, 0, 0, 0};

  // --- Plain accessors ----------------------------------------------------
  int32_t GetWidth() const { return mWidth; }
  int32_t GetHeight() const { return mHeight; }
  void SetSize(int32_t width, int32_t height) {
    mWidth = width;
    mHeight = height;
  }
  const CImageFormat& GetImageFormat() const { return mFormat; }
  int32_t GetFormatId() const { return mFormat.mFormat; }
  uint32_t GetPlaneOrder() const { return mFormat.mPlaneOrder; }
  void SetPlaneOrder(uint32_t order) { mFormat.mPlaneOrder = order; }
  bool HasDecoderOverscan() const { return (mFlags & kImageFlagDecoderOverscan) != 0; }
  void SetDecoderOverscan(bool on) { SetFlag(kImageFlagDecoderOverscan, on); }
  bool IsAlignTo64() const { return (mFlags & kImageFlagAlignTo64) != 0; }
  void SetAlignTo64(bool on) { SetFlag(kImageFlagAlignTo64, on); }
  bool IsSlowMemory() const { return (mFlags & kImageFlagSlowMemory) != 0; }
  void SetSlowMemory(bool on) { SetFlag(kImageFlagSlowMemory, on); }
  bool IsFlipped() const { return (mGeometry & kGeometryFlipBit) != 0; }
  void SetFlipped(bool on) { mGeometry = on ? (mGeometry | kGeometryFlipBit) : (mGeometry & ~kGeometryFlipBit); }
  uint32_t GetAlpha() const { return (mFlags & kImageFlagAlphaMask) >> 8; }
  void SetAlpha(uint32_t alpha) { mFlags = (mFlags & ~kImageFlagAlphaMask) | ((alpha & 0xFFFFu) << 8); }
  int32_t GetGeometry() const { return int32_t(mGeometry & kGeometryByteMask); }
  void SetGeometry(int32_t geometry) {
    mGeometry = (mGeometry & ~kGeometryByteMask) | (uint32_t(geometry) & kGeometryByteMask);
  }
  uint32_t GetGeometryWord() const { return mGeometry; }
  int32_t GetForcedAllocWidth() const { return mForcedAllocWidth; }
  int32_t GetForcedAllocHeight() const { return mForcedAllocHeight; }
  void SetForcedAllocSize(int32_t width, int32_t height) {
    mForcedAllocWidth = width;
    mForcedAllocHeight = height;
  }
  uint32_t GetWidthAlignBits() const { return mWidthAlignBits & 15u; }
  uint32_t GetHeightAlignBits() const { return mHeightAlignBits & 15u; }
  void SetAlignBits(uint32_t widthBits, uint32_t heightBits) {
    mWidthAlignBits = uint16_t(widthBits);
    mHeightAlignBits = uint16_t(heightBits);
  }
  // Plane -1 sets all four.
  void SetPlaneAllocSize(int32_t plane, int32_t width, int32_t height) {
    for (int32_t i = 0; i < 4; ++i)
      if (plane == -1 || plane == i) {
        mPlaneAllocWidth[i] = width;
        mPlaneAllocHeight[i] = height;
      }
  }
  double GetPixelAspectRatio() const { return mPixelAspectRatio; }
  void SetPixelAspectRatio(double ratio) { mPixelAspectRatio = ratio; }
  const CDeinterlaceMode& GetDeinterlaceModes() const { return mDeinterlaceModes; }
  void SetDeinterlaceModes(const CDeinterlaceMode& modes) { mDeinterlaceModes = modes; }
  const CImageRect& GetOverscan() const { return mOverscan; }
  void SetOverscan(const CImageRect& overscan) { mOverscan = overscan; }
  CColorSpec* GetColorSpecAddress() { return &mColorSpec; }
  CImageFormat* GetFormatAddress() { return &mFormat; }
  uint32_t* GetFlagsAddress() { return &mFlags; }

  // --- Format accessors through the traits' format ------------------------
  int32_t GetPlaneCount() const { return mFormat.GetPlaneCount(); }
  bool IsRGB() const { return mFormat.IsRGB(); }
  bool HasAlpha() const { return mFormat.HasAlpha(); }
  int32_t GetBytesPerElement(int32_t plane) const { return mFormat.GetBytesPerElement(plane); }
  int32_t GetBitsPerElement(int32_t plane) const { return mFormat.GetBitsPerElement(plane); }
  int32_t GetComponentsPerElement(int32_t plane) const { return mFormat.GetComponentsPerElement(plane); }
  int32_t GetSamplesPerElement(int32_t plane) const { return mFormat.GetSamplesPerElement(plane); }
  int32_t GetBitsPerSample(int32_t plane) const { return mFormat.GetBitsPerSample(plane); }
  int32_t GetBitsPerSampleShift(int32_t plane) const { return mFormat.GetBitsPerSampleShift(plane); }
  int32_t GetPlaneWidthCode(int32_t plane) const { return mFormat.GetPlaneWidthCode(plane); }
  int32_t GetPlaneHeightCode(int32_t plane) const { return mFormat.GetPlaneHeightCode(plane); }
  bool IsPlaneHalfWidth(int32_t plane) const { return mFormat.IsPlaneHalfWidth(plane); }
  bool IsPlaneHalfHeight(int32_t plane) const { return mFormat.IsPlaneHalfHeight(plane); }
  double GetPlaneScaleX(int32_t plane) const { return mFormat.GetPlaneScaleX(plane); }
  double GetPlaneScaleY(int32_t plane) const { return mFormat.GetPlaneScaleY(plane); }
  CImageSamplingFactors GetSamplingFactors(int32_t plane, uint32_t flags) const {
    return mFormat.GetSamplingFactors(plane, flags);
  }
  int64_t GetPlaneElementWidth(int64_t pixelWidth, int32_t plane, bool up) const {
    return mFormat.GetPlaneElementWidth(pixelWidth, plane, up);
  }
  int64_t GetPlaneElementHeight(int64_t pixelHeight, int32_t plane, bool up) const {
    return mFormat.GetPlaneElementHeight(pixelHeight, plane, up);
  }
  int64_t GetPlaneSampleWidth(int64_t pixelWidth, int32_t plane, bool up) const {
    return mFormat.GetPlaneSampleWidth(pixelWidth, plane, up);
  }
  int64_t GetPlaneSampleHeight(int64_t pixelHeight, int32_t plane, bool up) const {
    return mFormat.GetPlaneSampleHeight(pixelHeight, plane, up);
  }
  int64_t GetPlaneRowBytes(int64_t pixelWidth, int32_t plane, bool up) const {
    return mFormat.GetPlaneRowBytes(pixelWidth, plane, up);
  }
  int64_t GetElementBytes(int64_t count, int32_t plane) const { return mFormat.GetElementBytes(count, plane); }
  // The sample range of a plane under the traits' own colour spec.
  uint32_t GetSampleValueRange(int32_t plane, uint32_t* lowest = nullptr) const {
    return mFormat.GetSampleValueRange(plane, mColorSpec, lowest);
  }
  uint64_t ExtractPlaneValue(uint64_t value, int32_t plane) const {
    return mFormat.ExtractPlaneValue(value, plane);
  }
  uint32_t GetFourCC() const { return mFormat.GetFourCC(); }
  int32_t GetPlaneLayoutCode() const { return mFormat.GetPlaneLayoutCode(); }

  // --- Intermediates of the derivations -----------------------------------
  int64_t GetWidthAlignment() const { return int64_t(1) << GetWidthAlignBits(); }
  int64_t GetHeightAlignment() const { return int64_t(1) << GetHeightAlignBits(); }
  // W' and H': the size rounded up to the alignment (0 stays 0).
  int64_t GetAlignedWidth() const { return RoundUp(mWidth, GetWidthAlignment()); }
  int64_t GetAlignedHeight() const { return RoundUp(mHeight, GetHeightAlignment()); }
  // Alignment slack plus overscan on the right and at the bottom.
  double GetRightSlack() const { return double(GetAlignedWidth() - mWidth) + mOverscan.right; }
  double GetBottomSlack() const { return double(GetAlignedHeight() - mHeight) + mOverscan.bottom; }
  bool HalvesWidth() const { return GetGeometry() >= 4; }
  bool HalvesHeight() const { return (GetGeometry() & 3) != 0; }
  double GetGeometryScaleX() const { return HalvesWidth() ? 0.5 : 1.0; }
  double GetGeometryScaleY() const { return HalvesHeight() ? 0.5 : 1.0; }
  // The decoder's margins are taken off in multiples of 16 pixels (32 across
  // when the geometry halves the width).
  int64_t GetPadMultipleX() const { return GetGeometry() < 4 ? 16 : 32; }
  int64_t GetPadXLeftCandidate() const { return FloorTo(TruncToInt32(mOverscan.left), GetPadMultipleX()); }
  int64_t GetPadXRightCandidate() const { return FloorTo(TruncToInt32(GetRightSlack()), GetPadMultipleX()); }
  int64_t GetPadYTopCandidate() const { return FloorTo(TruncToInt32(mOverscan.top), 16); }
  int64_t GetPadYBottomCandidate() const { return FloorTo(TruncToInt32(GetBottomSlack()), 16); }
  int64_t GetPadX() const {
    if (!HasDecoderOverscan()) return 0;
    const int64_t a = GetPadXLeftCandidate(), b = GetPadXRightCandidate();
    return a < b ? a : b;
  }
  int64_t GetPadY() const {
    if (!HasDecoderOverscan()) return 0;
    const int64_t a = GetPadYTopCandidate(), b = GetPadYBottomCandidate();
    return a < b ? a : b;
  }
  double GetAllocationOverscanLeft() const { return (mOverscan.left - double(GetPadX())) * GetGeometryScaleX(); }
  double GetAllocationOverscanTop() const { return (mOverscan.top - double(GetPadY())) * GetGeometryScaleY(); }
  double GetAllocationOverscanRight() const { return (GetRightSlack() - double(GetPadX())) * GetGeometryScaleX(); }
  double GetAllocationOverscanBottom() const { return (GetBottomSlack() - double(GetPadY())) * GetGeometryScaleY(); }
  CImageRect GetSizeRect() const { return CImageRect(0, 0, mWidth, mHeight); }

  // --- Derived sizes ------------------------------------------------------
  int64_t GetAllocationWidth() const {
    return (GetAlignedWidth() - 2 * GetPadX()) >> (HalvesWidth() ? 1 : 0);
  }
  int64_t GetAllocationHeight() const {
    return (GetAlignedHeight() - 2 * GetPadY()) >> (HalvesHeight() ? 1 : 0);
  }
  CImageRect GetAllocationRect() const {
    return CImageRect(0, 0, double(GetAllocationWidth()), double(GetAllocationHeight()));
  }
  CImageRect GetAllocationOverscan() const {
    return CImageRect(GetAllocationOverscanLeft(), GetAllocationOverscanTop(),
                      GetAllocationOverscanRight(), GetAllocationOverscanBottom());
  }
  // The allocation rectangle inset by the allocation overscan.
  CImageRect GetVisibleRect() const { return GetAllocationRect().Inset(GetAllocationOverscan()); }
  double GetVisibleWidth() const {
    return double(GetAllocationWidth()) - GetAllocationOverscanLeft() - GetAllocationOverscanRight();
  }
  double GetVisibleHeight() const {
    return double(GetAllocationHeight()) - GetAllocationOverscanTop() - GetAllocationOverscanBottom();
  }

  // The size allocated for a plane, in pixels of the full picture grid:
  // forced, else per-plane, else derived (rounded up to 32 pixels with the
  // align-to-64 flag; 2 extra rows below a non-zero height).
  int64_t GetPlaneAllocationWidth(int32_t plane) const {
    if (mForcedAllocWidth != 0) return mForcedAllocWidth;
    if (plane >= 0 && plane < 4 && mPlaneAllocWidth[plane] != 0) return mPlaneAllocWidth[plane];
    const int64_t w = GetAllocationWidth();
    return IsAlignTo64() ? RoundUp(w, 32) : w;
  }
  int64_t GetPlaneAllocationHeight(int32_t plane) const {
    if (mForcedAllocHeight != 0) return mForcedAllocHeight;
    if (plane >= 0 && plane < 4 && mPlaneAllocHeight[plane] != 0) return mPlaneAllocHeight[plane];
    const int64_t h = GetAllocationHeight();
    return h == 0 ? 0 : h + 2;
  }
  CImageRect GetPlaneAllocationRect(int32_t plane) const {
    return CImageRect(0, 0, double(GetPlaneAllocationWidth(plane)), double(GetPlaneAllocationHeight(plane)));
  }

  // Plane sizes in elements and samples of the derived allocation size.
  int64_t GetAllocationElementWidth(int32_t plane, bool up) const {
    return mFormat.GetPlaneElementWidth(GetAllocationWidth(), plane, up);
  }
  int64_t GetAllocationRows(int32_t plane, bool up) const {
    return mFormat.GetPlaneElementHeight(GetAllocationHeight(), plane, up);
  }
  int64_t GetAllocationSampleWidth(int32_t plane, bool up) const {
    return mFormat.GetPlaneSampleWidth(GetAllocationWidth(), plane, up);
  }
  int64_t GetAllocationSampleHeight(int32_t plane, bool up) const {
    return mFormat.GetPlaneSampleHeight(GetAllocationHeight(), plane, up);
  }
  CImageRect GetPlaneElementRect(int32_t plane, bool upX, bool upY) const {
    return CImageRect(0, 0, double(GetAllocationElementWidth(plane, upX)), double(GetAllocationRows(plane, upY)));
  }
  CImageRect GetPlaneSampleRect(int32_t plane, bool upX, bool upY) const {
    return CImageRect(0, 0, double(GetAllocationSampleWidth(plane, upX)),
                      double(GetAllocationSampleHeight(plane, upY)));
  }
  // The same of the per-plane allocation size.
  int64_t GetPlaneAllocationElementWidth(int32_t plane, bool up) const {
    return mFormat.GetPlaneElementWidth(GetPlaneAllocationWidth(plane), plane, up);
  }
  int64_t GetPlaneAllocationRows(int32_t plane, bool up) const {
    return mFormat.GetPlaneElementHeight(GetPlaneAllocationHeight(plane), plane, up);
  }
  int64_t GetPlaneAllocationSampleWidth(int32_t plane, bool up) const {
    return mFormat.GetPlaneSampleWidth(GetPlaneAllocationWidth(plane), plane, up);
  }
  int64_t GetPlaneAllocationSampleHeight(int32_t plane, bool up) const {
    return mFormat.GetPlaneSampleHeight(GetPlaneAllocationHeight(plane), plane, up);
  }
  CImageRect GetPlaneAllocationElementRect(int32_t plane, bool upX, bool upY) const {
    return CImageRect(0, 0, double(GetPlaneAllocationElementWidth(plane, upX)),
                      double(GetPlaneAllocationRows(plane, upY)));
  }
  CImageRect GetPlaneAllocationSampleRect(int32_t plane, bool upX, bool upY) const {
    return CImageRect(0, 0, double(GetPlaneAllocationSampleWidth(plane, upX)),
                      double(GetPlaneAllocationSampleHeight(plane, upY)));
  }
  // Row bytes of (plane allocation width + extra columns).
  int64_t GetPlaneAllocationRowBytes(int32_t plane, int32_t extraColumns, bool up) const {
    return mFormat.GetPlaneRowBytes(GetPlaneAllocationWidth(plane) + extraColumns, plane, up);
  }
  // Sample rows of (plane allocation height + extra rows).
  int64_t GetPlaneAllocationSampleRows(int32_t plane, int32_t extraRows, bool up) const {
    return mFormat.GetPlaneSampleHeight(GetPlaneAllocationHeight(plane) + extraRows, plane, up);
  }
  // Bytes of one plane: the rows of (height + extra rows) pixels of the
  // elements of (width + extra columns) pixels, both rounded up as in the
  // adjacent layout. -1 when a factor is negative or the product does not
  // fit in 63 bits.
  int64_t GetPlaneAllocationSize(int32_t plane, int32_t extraRows, int32_t extraColumns) const;
  // The planes laid out one after another in plane order (see
  // CImageFormat::GetAdjacentLayoutSize); kBadPlaneLayout on failure.
  uint32_t GetAdjacentAllocationSize(int32_t alignExponent, int32_t extraRows, int32_t extraColumns,
                                     uint32_t offsets[4] = nullptr) const;

  // Largest power of two not above 512 dividing the value of every plane
  // (512 when the format has no planes).
  int32_t GetCommonWidthAlignment() const;
  int32_t GetCommonHeightAlignment() const;
  int32_t GetCommonElementWidthAlignment(bool up) const;
  int32_t GetCommonRowAlignment(bool up) const;
  // The alignment exponent in x of one plane: the stored width exponent,
  // raised while the plane's own allocation width (the image width when the
  // plane has none) stays divisible by the next power of two, up to
  // maxExponent (at most 31). Never below the stored exponent.
  int32_t GetPlaneAlignmentX(int32_t plane, int32_t maxExponent) const;
  // The same in y, from the allocation height and the height exponent.
  int32_t GetPlaneAlignmentY(int32_t plane, int32_t maxExponent) const;

  // --- Operations ---------------------------------------------------------
  void SetFormat(const CImageFormat& format);
  bool Matches(const CImageTraits& other, const CImageTraitsMatchRules& rules) const;
  bool MatchesGeometry(const CImageTraits& other) const;
  void OverrideLayoutFrom(const CImageTraits& other);
  void CompleteLayoutFrom(const CImageTraits& other);
  void OverrideGeometryFrom(const CImageTraits& other);
  void CompleteGeometryFrom(const CImageTraits& other);
  void ResolveDecoderOverscan();
  void NormalizeGeometry();
  // Makes the traits describe the part of the buffer at rect with its origin
  // aligned down to 2^xShift, 2^yShift; true when the origin moved.
  bool CropToRect(const CImageRect& rect, int32_t xShift, int32_t yShift, CImageRect* out = nullptr);

  // An RGBA colour as sample values of the traits' format and colour spec,
  // always clamped.
  static void ConvertColor(const CImageTraits& traits, CColor4F* out, const CColor4F& color,
                           const CColorAdjustment& adjustment);
  // The same colour packed into one sample value (color_packing.h).
  static uint64_t PackColor(const CImageTraits& traits, const CColor4F& color,
                            const CColorAdjustment& adjustment);

  // Destination side of a conversion: from plane coordinates to the unit
  // square of rect (or the allocation). Flags: bit 0 normalised, bit 1
  // sample centres, bit 2 no offset by the rectangle's origin, bit 3 use the
  // plane allocation size.
  CMatrix3x3 GetPlaneSamplingMatrix(const CImageRect* rect, int32_t plane, uint32_t flags) const;
  // Source side: from destination unit coordinates through the rotation to
  // this picture's plane coordinates of its visible rectangle.
  CMatrix3x3 GetRotatedPlaneSamplingMatrix(int32_t rotation, int32_t plane, uint32_t flags) const;

  static constexpr int64_t RoundUp(int64_t v, int64_t multiple) {
    return (v + multiple - 1) & ~(multiple - 1);
  }
  static constexpr int64_t FloorTo(int64_t v, int64_t multiple) {
    return v == INT64_MIN ? v : (v & ~(multiple - 1));
  }

private:
  void SetFlag(uint32_t bit, bool on) { mFlags = on ? (mFlags | bit) : (mFlags & ~bit); }
};

// Copies overscan, forced sizes, size, per-plane sizes, alignment exponents
// and pixel aspect ratio; with transposition (rotations that exchange width
// and height) every pair is exchanged and the aspect ratio inverted.
// Destination and source may be the same record.
void CopyImageGeometry(CImageTraits* destination, const CImageTraits& source, bool transpose);
void CopyImageOverscanAndForcedSize(CImageTraits* destination, const CImageTraits& source,
                                    bool transpose);

// Three-way comparisons (-1, 0, 1) by which the frame library orders traits.
template <typename T>
constexpr int32_t CompareThreeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
inline int32_t CompareInt32(int32_t a, int32_t b) { return CompareThreeWay(a, b); }
inline int32_t CompareByte(uint8_t a, uint8_t b) { return CompareThreeWay(a, b); }
inline int32_t CompareFloat(float a, float b) { return CompareThreeWay(a, b); }
inline int32_t CompareDouble(double a, double b) { return CompareThreeWay(a, b); }
inline int32_t CompareIntPair(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  const int32_t c = CompareThreeWay(a0, b0);
  return c != 0 ? c : CompareThreeWay(a1, b1);
}
inline int32_t CompareFormatAndOrder(const CImageFormat& a, const CImageFormat& b) {
  const int32_t c = CompareThreeWay(a.mFormat, b.mFormat);
  return c != 0 ? c : CompareThreeWay(a.mPlaneOrder, b.mPlaneOrder);
}
inline int32_t CompareDeinterlaceModes(const CDeinterlaceMode& a, const CDeinterlaceMode& b) {
  return CompareIntPair(a.mStandardMode, a.mHighDefinitionMode, b.mStandardMode, b.mHighDefinitionMode);
}
inline int32_t CompareDoubleTriple(const double a[3], const double b[3]) {
  for (int i = 0; i < 3; ++i)
    if (const int32_t c = CompareThreeWay(a[i], b[i])) return c;
  return 0;
}
inline int32_t CompareRects(const CImageRect& a, const CImageRect& b) {
  if (const int32_t c = CompareThreeWay(a.left, b.left)) return c;
  if (const int32_t c = CompareThreeWay(a.top, b.top)) return c;
  if (const int32_t c = CompareThreeWay(a.right, b.right)) return c;
  return CompareThreeWay(a.bottom, b.bottom);
}

// Chained comparator: the first difference decides.
//   CChainedComparison().Then(a.x, b.x).Then(a.y, b.y).Result()
class CChainedComparison {
public:
  template <typename T>
  CChainedComparison& Then(const T& a, const T& b) {
    if (mResult == 0) mResult = CompareThreeWay(a, b);
    return *this;
  }
  CChainedComparison& ThenRect(const CImageRect& a, const CImageRect& b) {
    if (mResult == 0) mResult = CompareRects(a, b);
    return *this;
  }
  CChainedComparison& ThenResult(int32_t result) {
    if (mResult == 0) mResult = result;
    return *this;
  }
  int32_t Result() const { return mResult; }

private:
  int32_t mResult = 0;
};
