/*
 * Compares and merges packed colour specs field by field, and clamps, rounds, rearranges and
 * orders four-float values. When merging, OverrideFrom lets the other spec's set fields win, while
 * CompleteFrom fills only the gaps. The range bit has no "any" value, so both take a spec as
 * silent about range only when its whole word is "any".
 */
#include "media/color_spec.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsSpecialMatrix(uint32_t matrix) { return matrix == 1 || matrix == 4 || matrix == 7; }

// Not transitive: 1 matches 255 and 255 matches 6, yet 1 does not match 6.
bool FieldMatches(uint32_t a, uint32_t b, uint32_t any) { return a == b || a == any || b == any; }

}  // namespace

bool CColorSpec::Matches(CColorSpec other) const {
  if (mSpec == other.mSpec || IsAny() || other.IsAny()) return true;
  return IsFullRange() == other.IsFullRange() &&
         FieldMatches(GetVideoFormat(), other.GetVideoFormat(), kAnyVideoFormat) &&
         FieldMatches(GetPrimaries(), other.GetPrimaries(), kAnyColorCode) &&
         FieldMatches(GetTransfer(), other.GetTransfer(), kAnyColorCode) &&
         FieldMatches(GetMatrix(), other.GetMatrix(), kAnyColorCode);
}

void CColorSpec::OverrideFrom(CColorSpec other) {
  if (!other.IsAny()) SetFullRange(other.IsFullRange());
  if (other.GetVideoFormat() != kAnyVideoFormat) SetVideoFormat(other.GetVideoFormat());
  if (other.GetPrimaries() != kAnyColorCode) SetPrimaries(other.GetPrimaries());
  if (other.GetTransfer() != kAnyColorCode) SetTransfer(other.GetTransfer());
  if (other.GetMatrix() != kAnyColorCode) SetMatrix(other.GetMatrix());
}

void CColorSpec::CompleteFrom(CColorSpec other) {
  // Must come before the fields are filled, since the first one set makes IsAny false and other's
  // range would be lost.
  if (IsAny()) {
    mSpec = kAnyColorSpec;
    SetFullRange(other.IsFullRange());
  }
  if (GetVideoFormat() == kAnyVideoFormat) SetVideoFormat(other.GetVideoFormat());
  if (GetPrimaries() == kAnyColorCode) SetPrimaries(other.GetPrimaries());
  if (GetTransfer() == kAnyColorCode) SetTransfer(other.GetTransfer());
  if (GetMatrix() == kAnyColorCode) SetMatrix(other.GetMatrix());
}

bool CColorSpec::IsDefaultLimitedRange() const {
  if (IsFullRange()) return false;
  return GetMatrix() >= 8 || !IsSpecialMatrix(GetMatrix());
}

bool CColorSpec::HasSameMatrix(CColorSpec other) const {
  if (IsFullRange() != other.IsFullRange()) return false;
  // Codes 5 and 6 count as the same matrix, 1 and 5 do not.
  return GetMatrix() == other.GetMatrix() ||
         (!IsSpecialMatrix(GetMatrix()) && !IsSpecialMatrix(other.GetMatrix()));
}

CColor4F CColor4F::Scaled(float factor) const {
  return CColor4F(v[0] * factor, v[1] * factor, v[2] * factor, v[3] * factor);
}

CColor4F CColor4F::Clamped(float lowest, float highest) const {
  CColor4F r;
  for (int i = 0; i < 4; ++i) r.v[i] = std::min(std::max(v[i], lowest), highest);
  return r;
}

void CColor4F::ClampToInts(int32_t out[4], int32_t lowest, int32_t highest) const {
  for (int i = 0; i < 4; ++i) {
    // Double holds every int32_t bound exactly; float would round 2147483647 up.
    const double x = std::min(std::max(double(v[i]), double(lowest)), double(highest));
    // A NaN passes through min and max, so it is caught before lround, which rounds halves away
    // from zero (-2.5 gives -3).
    out[i] = std::isnan(x) ? lowest : int32_t(std::lround(x));
  }
}

CColor4F CColor4F::ExpandedForPackedFormat(int32_t format) const {
  if (format == 4) return CColor4F(v[0], v[1], v[2], v[1]);
  if (format == 16) return CColor4F(v[1], v[0], v[1], v[2]);
  return *this;
}

bool CColor4F::operator==(const CColor4F& other) const {
  return v[0] == other.v[0] && v[1] == other.v[1] && v[2] == other.v[2] && v[3] == other.v[3];
}

int32_t CompareColors(const CColor4F& a, const CColor4F& b) {
  // The first differing component decides. A NaN counts as a tie here, so 0 can come back where
  // operator== says false.
  for (int i = 0; i < 4; ++i) {
    if (a.v[i] < b.v[i]) return -1;
    if (a.v[i] > b.v[i]) return 1;
  }
  return 0;
}
