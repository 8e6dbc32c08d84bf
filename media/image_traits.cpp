/*
 * Compares, merges, crops and transposes image descriptions, and derives buffer sizes and
 * alignments from them. Matching works by rule numbers, with 0 or an empty rectangle standing for
 * unset. The Override methods let values set in the other record win, while the Complete methods
 * mostly fill what is still unset here; both settle the format before the planes, because it
 * decides how many plane slots are handled. Cropping first notes the plane widths, then folds
 * decoder margins and halving geometry into the plain fields, and only then writes the new size.
 * The copy functions at the end work on two records or, when transposing, on one record in place.
 */
#include "media/image_traits.h"

#include <algorithm>

#include "base/logging/relay_logger.h"

// --- Match rules -------------------------------------------------------------

namespace {

// The rules compare whole numbers and doubles alike.
template <class T>
bool MatchByRule(int32_t rule, T a, T b, T unset) {
  // A single value cannot contain or intersect another, so those rules reduce to equality plus the
  // unset test. The plain forms fall to the default, where only b may be unset: with unset 0,
  // MatchContains accepts a = 5, b = 0 but refuses a = 0, b = 5.
  switch (rule) {
    case MatchAlways: return true;
    case MatchNever: return false;
    case MatchEqual: return a == b;
    case MatchEqualOrEitherUnset:
    case MatchContainsOrEitherUnset:
    case MatchIntersectsOrEitherUnset:
    case MatchContainedOrEitherUnset: return a == b || a == unset || b == unset;
    default: return a == b || b == unset;
  }
}

}  // namespace

bool MatchValue(int32_t rule, int64_t a, int64_t b, int64_t unset) {
  return MatchByRule(rule, a, b, unset);
}

// The comparison is exact, without tolerance, so two ratios computed in different ways may fail to
// match.
bool MatchDouble(int32_t rule, double a, double b, double unset) {
  return MatchByRule(rule, a, b, unset);
}

namespace {
// True when the overlap of a and b is not empty in the sense of IsEmpty, which needs both axes
// empty. Overlap on one axis is therefore enough: {0, 0, 10, 10} and {5, 100, 15, 110} count as
// intersecting.
bool RectsIntersect(const CImageRect& a, const CImageRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) ||
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}
}  // namespace

bool MatchRect(int32_t rule, const CImageRect& a, const CImageRect& b) {
  // An empty b is a wildcard for every rule except MatchEqual and MatchNever. An empty a is a
  // wildcard only under the EitherUnset rules, so swapping the arguments can change the answer.
  const bool equalOrUnset = a == b || b.IsEmpty();
  switch (rule) {
    case MatchAlways: return true;
    case MatchNever: return false;
    case MatchEqual: return a == b;
    case MatchContains: return equalOrUnset || a.Contains(b);
    case MatchIntersects: return equalOrUnset || RectsIntersect(a, b);
    case MatchContained: return equalOrUnset || b.Contains(a);
    case MatchEqualOrEitherUnset: return equalOrUnset || a.IsEmpty();
    case MatchContainsOrEitherUnset: return equalOrUnset || a.Contains(b) || a.IsEmpty();
    case MatchIntersectsOrEitherUnset: return equalOrUnset || RectsIntersect(a, b) || a.IsEmpty();
    case MatchContainedOrEitherUnset: return equalOrUnset || b.Contains(a) || a.IsEmpty();
    default: return equalOrUnset;
  }
}

bool MatchBits(int32_t rule, uint32_t a, uint32_t b) {
  // Here 0 means unset. With a = 6 and b = 2, Contains holds because 6 & 2 equals b, Intersects
  // holds because it is not 0, and Contained fails because it is not a.
  const bool equalOrUnset = a == b || b == 0;
  switch (rule) {
    case MatchAlways: return true;
    case MatchNever: return false;
    case MatchEqual: return a == b;
    case MatchContains: return equalOrUnset || (a & b) == b;
    case MatchIntersects: return equalOrUnset || (a & b) != 0;
    case MatchContained: return equalOrUnset || (a & b) == a;
    case MatchEqualOrEitherUnset: return equalOrUnset || a == 0;
    case MatchContainsOrEitherUnset: return equalOrUnset || (a & b) == b || a == 0;
    case MatchIntersectsOrEitherUnset: return equalOrUnset || (a & b) != 0 || a == 0;
    case MatchContainedOrEitherUnset: return equalOrUnset || (a & b) == a || a == 0;
    default: return equalOrUnset;
  }
}

// --- Deinterlace modes ---------------------------------------------------------

CDeinterlaceMode::CDeinterlaceMode(int32_t standardMode, int32_t highDefinitionMode,
                                   double threshhold1, double threshhold2)
    : mStandardMode(standardMode), mHighDefinitionMode(highDefinitionMode) {
  // Fixed log tag: tests and log readers match it.
  if (threshhold1 != kThreshhold1 || threshhold2 != kThreshhold2)
    GlobalLogPrintf("CDeinterlaceMode::CDeinterlaceMode", kLogError,
                    "DeinterlaceMode construction with an unsupported legacy threshhold.");
}

// The value is compared with the one supported threshhold and not stored; any other value leaves
// the mode as it was and logs an error.
void CDeinterlaceMode::SetThreshhold1(double value) {
  // Fixed log tag: tests and log readers match it.
  if (value != kThreshhold1)
    GlobalLogPrintf("CDeinterlaceMode::SetThreshhold1", kLogError,
                    "DeinterlaceMode with an unsupported legacy threshhold 1.");
}

void CDeinterlaceMode::SetThreshhold2(double value) {
  // Fixed log tag: tests and log readers match it.
  if (value != kThreshhold2)
    GlobalLogPrintf("CDeinterlaceMode::SetThreshhold2", kLogError,
                    "DeinterlaceMode with an unsupported legacy threshhold 2.");
}

// --- Derived sizes -----------------------------------------------------------------

int64_t CImageTraits::GetPlaneAllocationSize(int32_t plane, int32_t extraRows,
                                             int32_t extraColumns) const {
  // The extra rows and columns are added before the size is reduced to elements, and partial
  // elements are rounded up. With two pixels per element, 7 columns plus 2 extra need 5 elements.
  const int64_t rows = GetPlaneElementHeight(GetPlaneAllocationHeight(plane) + extraRows, plane, true);
  const int64_t columns =
      GetPlaneElementWidth(GetPlaneAllocationWidth(plane) + extraColumns, plane, true);
  const int64_t bytes = GetBytesPerElement(plane);
  // -1 reports a negative or unrepresentable size, while 0 means there is nothing to store, so
  // callers can tell the two apart.
  if (rows < 0 || columns < 0) return -1;
  // Also keeps the divisors of the overflow check below from being 0.
  if (rows == 0 || columns == 0 || bytes == 0) return 0;
  // The order matters: the first test proves that columns * bytes fits into 64 bits, and only then
  // may the second one compute it.
  if (columns > INT64_MAX / bytes || rows > INT64_MAX / (columns * bytes)) return -1;
  return rows * columns * bytes;
}

// The result has 32 bits, unlike that of GetPlaneAllocationSize, and a layout that does not fit
// comes back as kBadPlaneLayout instead of -1. Compare with that constant before using the size.
uint32_t CImageTraits::GetAdjacentAllocationSize(int32_t alignExponent, int32_t extraRows,
                                                 int32_t extraColumns, uint32_t offsets[4]) const {
  int64_t widths[4], heights[4];
  for (int32_t i = 0; i < 4; ++i) {
    widths[i] = GetPlaneAllocationWidth(i);
    heights[i] = GetPlaneAllocationHeight(i);
  }
  return mFormat.GetAdjacentLayoutSize(widths, heights, alignExponent, extraRows, extraColumns,
                                       offsets);
}

namespace {

// Largest power of two not above 512 that divides v (512 for 0).
int64_t PowerOfTwoDividing(int64_t v) {
  // A size of 0 yields the maximum, so an unset plane does not lower the common alignment.
  // INT64_MIN is taken out here because negating it overflows.
  if (v == 0 || v == INT64_MIN) return 512;
  // Keeps only the lowest set bit: 1920 gives 128, 1928 gives 8.
  const int64_t lowest = v & -v;
  return std::min<int64_t>(lowest < 0 ? -lowest : lowest, 512);
}

template <typename Value>
int32_t CommonAlignment(int32_t planes, Value value) {
  // The smallest of several powers of two divides all the others, so the minimum is the common
  // alignment: 1920 and 960 give 128 and 64, hence 64. Without planes the result stays 512.
  int64_t a = 512;
  for (int32_t i = 0; i < planes; ++i) a = std::min(a, PowerOfTwoDividing(value(i)));
  return int32_t(a);
}

}  // namespace

int32_t CImageTraits::GetCommonWidthAlignment() const {
  return CommonAlignment(GetPlaneCount(), [this](int32_t i) { return GetPlaneAllocationWidth(i); });
}

int32_t CImageTraits::GetCommonHeightAlignment() const {
  return CommonAlignment(GetPlaneCount(), [this](int32_t i) { return GetPlaneAllocationHeight(i); });
}

int32_t CImageTraits::GetCommonElementWidthAlignment(bool up) const {
  return CommonAlignment(GetPlaneCount(),
                         [this, up](int32_t i) { return GetAllocationElementWidth(i, up); });
}

int32_t CImageTraits::GetCommonRowAlignment(bool up) const {
  return CommonAlignment(GetPlaneCount(), [this, up](int32_t i) { return GetAllocationRows(i, up); });
}

namespace {
// Raises exponent while pitch stays divisible by the next power of two, up
// to the smaller of maxExponent and 31.
int32_t RaiseAlignmentExponent(int64_t pitch, int32_t exponent, int32_t maxExponent) {
  // The exponent passed in is a floor: it is not checked against pitch and comes back unchanged
  // when it is at or above the limit. From 4, a pitch of 1920 climbs to 7, because 1920 is
  // divisible by 128 but not by 256. A pitch of 0 climbs to the limit.
  const int32_t limit = maxExponent < 31 ? maxExponent : 31;
  while (exponent < limit && pitch % (int64_t(1) << (exponent + 1)) == 0) ++exponent;
  return exponent;
}
}  // namespace

int32_t CImageTraits::GetPlaneAlignmentX(int32_t plane, int32_t maxExponent) const {
  // A plane index outside 0 to 3 is treated like a plane without a width of its own and falls back
  // to the image width.
  const int32_t own = plane >= 0 && plane < 4 ? mPlaneAllocWidth[plane] : 0;
  return RaiseAlignmentExponent(own != 0 ? own : mWidth, int32_t(GetWidthAlignBits()), maxExponent);
}

int32_t CImageTraits::GetPlaneAlignmentY(int32_t plane, int32_t maxExponent) const {
  const int32_t own = plane >= 0 && plane < 4 ? mPlaneAllocHeight[plane] : 0;
  return RaiseAlignmentExponent(own != 0 ? own : mHeight, int32_t(GetHeightAlignBits()), maxExponent);
}

// --- Operations ----------------------------------------------------------------------

void CImageTraits::SetFormat(const CImageFormat& format) {
  const int32_t current = GetPlaneCount();
  const int32_t wanted = std::min(format.GetPlaneCount(), 4);
  // Planes that the new format adds take the sizes of the plane before them. Going up from plane 1
  // lets plane 2 copy what was just filled in: one plane 1920 wide becomes three of 1920. Going
  // from no planes, the new slots become 0, which clears leftovers.
  for (int32_t i = current; i < wanted; ++i) {
    mPlaneAllocWidth[i] = i == 0 ? 0 : mPlaneAllocWidth[i - 1];
    mPlaneAllocHeight[i] = i == 0 ? 0 : mPlaneAllocHeight[i - 1];
  }
  mFormat = format;
}

bool CImageTraits::Matches(const CImageTraits& other, const CImageTraitsMatchRules& rules) const {
  if (!MatchValue(rules.mFormatRule, mFormat.mFormat, other.mFormat.mFormat, 0)) return false;
  if (!MatchRect(rules.mSizeRule, GetSizeRect(), other.GetSizeRect())) return false;
  // The planes are counted on this side, so a record without planes compares none here, whatever
  // the other one holds.
  for (int32_t p = 0; p < GetPlaneCount(); ++p)
    if (!MatchRect(rules.mPlaneAllocRule, GetPlaneAllocationRect(p), other.GetPlaneAllocationRect(p)))
      return false;
  // The aspect ratio has no rule of its own and follows the format rule, with 0.0 as unset.
  if (!MatchDouble(rules.mFormatRule, mPixelAspectRatio, other.mPixelAspectRatio, 0.0)) return false;
  // Decoder overscan and slow memory never count; the alpha value counts only
  // for formats that have alpha.
  const uint32_t flagMask = HasAlpha() ? 0xFFFFFFFAu : 0xFF0000FAu;
  // The exclusive or leaves the bits that differ. The first mask ignores bits 0 and 2, the second
  // also bits 8 to 23.
  if (((mFlags ^ other.mFlags) & flagMask) != 0) return false;
  if (this != &other && !(mDeinterlaceModes == other.mDeinterlaceModes)) return false;
  return MatchesGeometry(other);
}

bool CImageTraits::MatchesGeometry(const CImageTraits& other) const {
  // No rule applies here. Overscan must be equal even if one side is empty, whereas a forced size
  // of 0 on either side accepts the other; geometry bits within kGeometrySecondByteMask are
  // ignored.
  return mOverscan == other.mOverscan &&
         (mForcedAllocWidth == other.mForcedAllocWidth || mForcedAllocWidth == 0 ||
          other.mForcedAllocWidth == 0) &&
         (mForcedAllocHeight == other.mForcedAllocHeight || mForcedAllocHeight == 0 ||
          other.mForcedAllocHeight == 0) &&
         ((mGeometry ^ other.mGeometry) & ~kGeometrySecondByteMask) == 0 &&
         mColorSpec.Matches(other.mColorSpec);
}

void CImageTraits::OverrideLayoutFrom(const CImageTraits& other) {
  // Must come first: the plane loop below runs over the planes of the new format, and SetFormat
  // would otherwise write over sizes already taken.
  if (other.mFormat.mFormat != 0) SetFormat(other.mFormat);
  if (other.mWidth != 0) mWidth = other.mWidth;
  if (other.mHeight != 0) mHeight = other.mHeight;
  for (int32_t p = 0; p < std::min(GetPlaneCount(), 4); ++p) {
    const int64_t w = other.GetPlaneAllocationWidth(p);
    const int64_t h = other.GetPlaneAllocationHeight(p);
    if (w != 0) mPlaneAllocWidth[p] = SaturateToInt32(w);
    if (h != 0) mPlaneAllocHeight[p] = SaturateToInt32(h);
  }
  // These two flags stay as they are in this record and all others come from the other one. They
  // are also the two that Matches leaves out.
  mFlags = (other.mFlags & ~(kImageFlagDecoderOverscan | kImageFlagSlowMemory)) |
           (mFlags & (kImageFlagDecoderOverscan | kImageFlagSlowMemory));
  mDeinterlaceModes = other.mDeinterlaceModes;
  if (other.mPixelAspectRatio > 0) mPixelAspectRatio = other.mPixelAspectRatio;
}

void CImageTraits::CompleteLayoutFrom(const CImageTraits& other) {
  if (mFormat.mFormat == 0) SetFormat(other.mFormat);
  if (mWidth == 0) mWidth = other.mWidth;
  if (mHeight == 0) mHeight = other.mHeight;
  for (int32_t p = 0; p < std::min(GetPlaneCount(), 4); ++p) {
    // A slot is filled only if no width is forced, the slot is 0 and the getter gives 0 too, so a
    // width this record already yields in another way is not replaced.
    if (mForcedAllocWidth == 0 && mPlaneAllocWidth[p] == 0 && GetPlaneAllocationWidth(p) == 0)
      mPlaneAllocWidth[p] = SaturateToInt32(other.GetPlaneAllocationWidth(p));
    if (mForcedAllocHeight == 0 && mPlaneAllocHeight[p] == 0 && GetPlaneAllocationHeight(p) == 0)
      mPlaneAllocHeight[p] = SaturateToInt32(other.GetPlaneAllocationHeight(p));
  }
  if (mPixelAspectRatio <= 0) mPixelAspectRatio = other.mPixelAspectRatio;
}

void CImageTraits::OverrideGeometryFrom(const CImageTraits& other) {
  // Unset values do not override, so this cannot be used to reset margins, forced sizes or
  // geometry to none.
  if (!other.mOverscan.IsEmpty()) mOverscan = other.mOverscan;
  if (other.mForcedAllocWidth != 0) mForcedAllocWidth = other.mForcedAllocWidth;
  if (other.mForcedAllocHeight != 0) mForcedAllocHeight = other.mForcedAllocHeight;
  if (other.GetGeometry() != 0) SetGeometry(other.GetGeometry());
  // Flipping is only ever switched on: an unflipped record on the other side leaves a flipped one
  // flipped, both here and in CompleteGeometryFrom.
  if (other.IsFlipped()) SetFlipped(true);
}

void CImageTraits::CompleteGeometryFrom(const CImageTraits& other) {
  if (mOverscan.IsEmpty()) mOverscan = other.mOverscan;
  if (mForcedAllocWidth == 0) mForcedAllocWidth = other.mForcedAllocWidth;
  if (mForcedAllocHeight == 0) mForcedAllocHeight = other.mForcedAllocHeight;
  if (GetGeometry() == 0) SetGeometry(other.GetGeometry());
  if (other.IsFlipped()) SetFlipped(true);
}

void CImageTraits::ResolveDecoderOverscan() {
  if (!HasDecoderOverscan()) return;
  // The margins are read while the flag is still set. Clearing it afterwards makes a second call
  // do nothing.
  mOverscan = GetAllocationOverscan();
  SetDecoderOverscan(false);
}

void CImageTraits::NormalizeGeometry() {
  if (GetGeometry() == 0) return;
  // Both exponents are read before the geometry is reset and written back after it.
  uint32_t widthBits = GetWidthAlignBits();
  uint32_t heightBits = GetHeightAlignBits();
  if (HalvesWidth()) {
    // An odd width loses its last column, 1921 becoming 960, while the margins are doubles and
    // keep halves, 5 becoming 2.5.
    mWidth >>= 1;
    mOverscan.left /= 2;
    mOverscan.right /= 2;
    // Half the width has half the alignment: a multiple of 16 becomes a multiple of 8, exponent 4
    // becoming 3. The test keeps the unsigned 0 from wrapping.
    if (widthBits != 0) --widthBits;
  }
  if (HalvesHeight()) {
    mHeight >>= 1;
    mOverscan.top /= 2;
    mOverscan.bottom /= 2;
    if (heightBits != 0) --heightBits;
  }
  SetGeometry(0);
  SetAlignBits(widthBits, heightBits);
}

// Returns true when the origin moved away from 0, 0. A change of size alone gives false, so the
// result does not tell whether the record changed.
bool CImageTraits::CropToRect(const CImageRect& rect, int32_t xShift, int32_t yShift,
                              CImageRect* out) {
  const int32_t xs = std::clamp(xShift, 0, 30), ys = std::clamp(yShift, 0, 30);
  // The origin is rounded down to a multiple of 2^xs, while the width comes from the unrounded
  // edges. With left 13.5, right 33.5 and a shift of 2, x0 is 12, the width 20 and the resulting
  // right edge 32.
  const int64_t x0 = int64_t(TruncToInt32(rect.left)) & ~((int64_t(1) << xs) - 1);
  const int64_t y0 = int64_t(TruncToInt32(rect.top)) & ~((int64_t(1) << ys) - 1);
  const int64_t w = TruncToInt32(rect.right - rect.left);
  const int64_t h = TruncToInt32(rect.bottom - rect.top);
  // Written before the early return, so the caller gets the aligned rectangle even when nothing
  // changes.
  if (out) *out = CImageRect(double(x0), double(y0), double(x0 + w), double(y0 + h));
  const bool moved = x0 != 0 || y0 != 0;
  const int64_t earlierWidth = GetAllocationWidth();
  const int64_t earlierHeight = GetAllocationHeight();
  if (!moved && w == earlierWidth && h == earlierHeight) return false;

  // The row length of the buffer must survive the crop: the plane widths as
  // the buffer was laid out, before the decoder margins and the geometry are
  // resolved into the traits.
  int64_t earlierPlaneWidth[4];
  for (int32_t p = 0; p < 4; ++p) earlierPlaneWidth[p] = GetPlaneAllocationWidth(p);

  ResolveDecoderOverscan();
  NormalizeGeometry();
  for (int32_t p = 0; p < std::min(GetPlaneCount(), 4); ++p) {
    // Cropping a 1920 wide image to 1280 leaves 1920 in the plane slots, so rows are still found
    // at their old distance.
    if (w != earlierWidth) mPlaneAllocWidth[p] = SaturateToInt32(earlierPlaneWidth[p]);
    // Counted from the new origin, the earlier height could run past the end of the buffer, so it
    // goes back to unset, as does the forced height below.
    if (moved) mPlaneAllocHeight[p] = 0;
  }
  if (moved) mForcedAllocHeight = 0;
  if (w != earlierWidth) {
    mWidth = int32_t(w);
    // The new width need not be a multiple of the earlier alignment, so that claim is dropped.
    mWidthAlignBits = 0;
  }
  if (h != earlierHeight) {
    mHeight = int32_t(h);
    mHeightAlignBits = 0;
  }
  return moved;
}

void CImageTraits::ConvertColor(const CImageTraits& traits, CColor4F* out, const CColor4F& color,
                                const CColorAdjustment& adjustment) {
  ConvertColorToFormat(traits.mFormat, out, color, traits.mColorSpec, adjustment, true);
}

void CopyImageOverscanAndForcedSize(CImageTraits* destination, const CImageTraits& source,
                                    bool transpose) {
  if (!transpose) {
    if (destination == &source) return;
    destination->mOverscan = source.mOverscan;
    destination->mForcedAllocWidth = source.mForcedAllocWidth;
    destination->mForcedAllocHeight = source.mForcedAllocHeight;
    return;
  }
  // Copied to locals first, because a record may be transposed onto itself and the writes below
  // would destroy values still to be read.
  const CImageRect o = source.mOverscan;
  const int32_t fw = source.mForcedAllocWidth, fh = source.mForcedAllocHeight;
  destination->mOverscan = CImageRect(o.top, o.left, o.bottom, o.right);
  destination->mForcedAllocWidth = fh;
  destination->mForcedAllocHeight = fw;
}

// Copies sizes, alignment, aspect ratio, overscan and forced sizes; format, flags and colour of
// the destination stay. Transposed, 1920 x 1080 becomes 1080 x 1920 and the plane sizes and
// alignment bits swap with it.
void CopyImageGeometry(CImageTraits* destination, const CImageTraits& source, bool transpose) {
  if (!transpose && destination == &source) return;
  // Read everything first: source and destination may be the same record.
  const int32_t width = source.mWidth, height = source.mHeight;
  int32_t planeWidth[4], planeHeight[4];
  for (int32_t i = 0; i < 4; ++i) {
    planeWidth[i] = source.mPlaneAllocWidth[i];
    planeHeight[i] = source.mPlaneAllocHeight[i];
  }
  const uint16_t widthBits = source.mWidthAlignBits, heightBits = source.mHeightAlignBits;
  const double ratio = source.mPixelAspectRatio;
  // Runs after the reads above because it already writes to the destination. It touches only
  // overscan and the forced sizes.
  CopyImageOverscanAndForcedSize(destination, source, transpose);
  if (!transpose) {
    destination->mWidth = width;
    destination->mHeight = height;
    for (int32_t i = 0; i < 4; ++i) {
      destination->mPlaneAllocWidth[i] = planeWidth[i];
      destination->mPlaneAllocHeight[i] = planeHeight[i];
    }
    destination->mWidthAlignBits = widthBits;
    destination->mHeightAlignBits = heightBits;
    destination->mPixelAspectRatio = ratio;
    return;
  }
  destination->mWidth = height;
  destination->mHeight = width;
  for (int32_t i = 0; i < 4; ++i) {
    destination->mPlaneAllocWidth[i] = planeHeight[i];
    destination->mPlaneAllocHeight[i] = planeWidth[i];
  }
  destination->mWidthAlignBits = heightBits;
  destination->mHeightAlignBits = widthBits;
  // Turning the image swaps pixel width and height, so the ratio is inverted, 1.25 becoming 0.8.
  // An unset 0 stays 0 and is not divided by.
  destination->mPixelAspectRatio = ratio == 0.0 ? 0.0 : 1.0 / ratio;
}
