#pragma once
// How one picture is turned into another beyond the change of format: which
// field to keep, how to treat overscan, how to scale, where to place the
// result, how to adjust colour, how to rotate and how to blend; their merge
// and comparison rules, the geometric operations and the conversion
// transform handed to GPU back-ends.
#include <cstdint>

#include "media/color_matrix.h"
#include "media/color_spec.h"
#include "media/image_buffer_spec.h"
#include "media/image_rect.h"
#include "media/image_traits.h"

enum CImageDropField : int32_t {
  kDropFieldNone = 0,
  kDropFieldEven = 1,
  kDropFieldOdd = 2,
  kDropFieldAuto = 3,
};

enum CImageOverscanMode : int32_t {
  kOverscanUnapplied = 0,
  kOverscanOverride = 1,
  kOverscanAddTo = 2,
  kOverscanAuto = 3,
};

// 1-15 resample: bits 0-1 the horizontal quality, bits 2-3 the vertical one
// (0 none, 1 low, 2 medium, 3 high).
enum CImageScaling : int32_t {
  kScalingNone = 0,
  kScalingResampleHorizLow = 1,
  kScalingResampleLow = 5,
  kScalingResampleMedium = 10,
  kScalingResampleHigh = 15,
  kScalingAuto = 16,
  kScalingDeinterlace = 17,
  kScalingHalfWidth = 18,
  kScalingHalfHeight = 19,
  kScalingOneFourth = 20,
  kScalingImpossible = 24,  // no valid placement
};

// The picture as seen in the destination; 4-7 exchange width and height.
enum CImageRotation : int32_t {
  kRotationUnchanged = 0,
  kRotationHorizontal = 1,
  kRotationVertical = 2,
  kRotation180 = 3,
  kRotationBackslash = 4,
  kRotationSlash = 5,
  kRotation90CW = 6,
  kRotation90CCW = 7,
};

enum CImageBlend : int32_t {
  kBlendNone = 0,
  kBlendOpaque = 1,
  kBlendChromaKey = 2,
  kBlendAlphaFirst = 3,
  kBlendAlphaLast = 4,
};

constexpr uint32_t kConversionFlagApproxColors = 0x2u;   // adjustment may be left out
constexpr uint32_t kConversionFlagApproxScaling = 0x4u;  // lower quality / substitute allowed

constexpr uint32_t kCapabilityColorAdjustment = 1u << 21;
constexpr uint32_t kCapabilityRotation = 1u << 22;
constexpr uint32_t kCapabilityBlending = 1u << 23;

constexpr bool RotationTransposes(int32_t rotation) { return rotation >= 4 && rotation <= 7; }

struct CImageConversionTransform;

class CImageConversionPars {
public:
  CImageRect mOverscan;
  CImageRect mDestRect;  // empty = the whole destination
  int32_t mDropField = kDropFieldAuto;
  int32_t mOverscanMode = kOverscanAuto;
  uint32_t mReserved = 0;
  int32_t mScaling = kScalingAuto;
  CColorAdjustment mColorAdjustment;
  int32_t mRotation = kRotationUnchanged;
  uint32_t mFlags = kConversionFlagApproxColors | kConversionFlagApproxScaling;
  CColor4F mFillColor{0.0f, 0.0f, 0.0f, 1.0f};
  int32_t mBlend = kBlendNone;

  // --- Accessors ----------------------------------------------------------
  int32_t GetDropField() const { return mDropField; }
  void SetDropField(int32_t mode) { mDropField = mode; }
  bool IsDropFieldNoneOrAuto() const { return mDropField == kDropFieldNone || mDropField == kDropFieldAuto; }
  int32_t GetOverscanMode() const { return mOverscanMode; }
  const CImageRect& GetOverscan() const { return mOverscan; }
  void SetOverscan(int32_t mode, const CImageRect& overscan) {
    mOverscanMode = mode;
    mOverscan = overscan;
  }
  bool IsOverscanUnappliedOrAuto() const {
    return mOverscanMode == kOverscanUnapplied || mOverscanMode == kOverscanAuto;
  }
  const CImageRect& GetDestRect() const { return mDestRect; }
  void SetDestRect(const CImageRect& rect) { mDestRect = rect; }
  int32_t GetScaling() const { return mScaling; }
  void SetScaling(int32_t scaling) { mScaling = scaling; }
  const CColorAdjustment& GetColorAdjustment() const { return mColorAdjustment; }
  void SetColorAdjustment(const CColorAdjustment& adjustment) { mColorAdjustment = adjustment; }
  int32_t GetRotation() const { return mRotation; }
  void SetRotation(int32_t rotation) { mRotation = rotation; }
  bool IsApproxColorsOK() const { return (mFlags & kConversionFlagApproxColors) != 0; }
  void SetApproxColorsOK(bool on) { SetFlag(kConversionFlagApproxColors, on); }
  bool IsApproxScalingOK() const { return (mFlags & kConversionFlagApproxScaling) != 0; }
  void SetApproxScalingOK(bool on) { SetFlag(kConversionFlagApproxScaling, on); }
  const CColor4F& GetFillColor() const { return mFillColor; }
  void SetFillColor(const CColor4F& color) { mFillColor = color; }
  int32_t GetBlend() const { return mBlend; }
  void SetBlend(int32_t blend) { mBlend = blend; }

  // --- Geometry -----------------------------------------------------------
  // Turns the buffer into a view of one field. Auto is decided from the two
  // geometries when allowed (and stored). True only when the plane pointers
  // moved (Even keeps rows 1, 3, 5...).
  bool ApplyDropField(CImageBufferSpec* spec, const CImageTraits& destination, bool allowAuto);
  // Applies the overscan mode to the traits; Auto becomes Unapplied (stored)
  // when allowed, else nothing happens.
  void ApplyOverscan(CImageTraits* traits, bool allowAuto);
  // Where the picture lands in the destination: the placed rectangle goes to
  // *out; the result is the scaling to perform, or kScalingImpossible.
  int32_t ComputeDestRect(const CImageTraits& source, const CImageTraits& destination,
                          CImageRect* out, int32_t rotation, bool allowAuto) const;

  bool IsIdentity(const CImageRect* rect) const;
  bool IsIdentityFor(const CImageRect& sourceRect, const CImageRect& destinationRect) const;
  // Whether a converter with these capability bits can perform the
  // conversion; *exact (when given) tells whether a substitute was needed.
  bool CanPerform(uint32_t capabilities, bool* exact = nullptr) const;

  bool Matches(const CImageConversionPars& other) const;
  void OverrideFrom(const CImageConversionPars& other);
  void CompleteFrom(const CImageConversionPars& other);
  int32_t Compare(const CImageConversionPars& other) const;

private:
  void SetFlag(uint32_t bit, bool on) { mFlags = on ? (mFlags | bit) : (mFlags & ~bit); }
};

// 0, 17, 18, 19 or 20: the fixed scaling a conversion from source into
// destination needs.
int32_t ChooseFixedScaling(const CImageTraits& source, const CImageTraits& destination);

// The conversion transform handed to GPU back-ends.
struct CImageConversionTransform {
  CMatrix4x4 mMatrix;
  CImageTraits mSource;
  CImageTraits mDestination;
  CImageRect mRect;
  int32_t mRotation = 0;
  int32_t mScaling = 0;
  uint32_t mLowest = 0;
  uint32_t mHighest = 0;
  CColor4F mFillColor;  // in destination sample values
  int32_t mBlend = 0;
};

void BuildConversionTransform(CImageConversionTransform* transform, const CImageTraits& source,
                              const CImageTraits& destination, const CImageConversionPars& pars);

// Places the source's visible picture into the destination's visible area
// keeping display proportions: zoom < 0 shrinks the fitting rectangle, 0..1
// goes from fit (letter- or pillar-box) to fill, above 1 zooms further in.
// A grid that is not all zero snaps the rectangle.
void FitConversionPars(CImageConversionPars* pars, const CImageTraits& source,
                       const CImageTraits& destination, double zoom, const CImageRect& grid);

// From destination unit coordinates (x, y, 1) to source unit coordinates.
CMatrix3x3 MakeRotationMatrix(int32_t rotation);
int32_t FlipRotationVertically(int32_t rotation);
// The rotation for an orientation code 1-8 (as in image metadata).
int32_t RotationFromOrientation(int32_t orientation);
CImageRect SnapRectToGrid(const CImageRect& rect, const CImageRect& grid);
