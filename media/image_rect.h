#pragma once
// A rectangle of doubles {left, top, right, bottom}, used for overscan
// margins, crop and destination rectangles.
#include <algorithm>
#include <cmath>
#include <cstdint>

struct CImageRect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;

  constexpr CImageRect() = default;
  constexpr CImageRect(double l, double t, double r, double b)
      : left(l), top(t), right(r), bottom(b) {}

  constexpr double Width() const { return right - left; }
  constexpr double Height() const { return bottom - top; }
  // Empty only when it is empty on both axes (left >= right and top >= bottom).
  constexpr bool IsEmpty() const { return left >= right && top >= bottom; }
  constexpr bool IsZero() const { return left == 0.0 && top == 0.0 && right == 0.0 && bottom == 0.0; }

  constexpr bool operator==(const CImageRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  constexpr bool operator!=(const CImageRect& o) const { return !(*this == o); }
  constexpr bool EqualsOrEitherEmpty(const CImageRect& o) const {
    return *this == o || IsEmpty() || o.IsEmpty();
  }
  constexpr bool Contains(const CImageRect& o) const {
    return left <= o.left && top <= o.top && right >= o.right && bottom >= o.bottom;
  }
  constexpr CImageRect Intersection(const CImageRect& o) const {
    return CImageRect(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                      std::min(bottom, o.bottom));
  }
  // Value by value.
  constexpr CImageRect operator+(const CImageRect& o) const {
    return CImageRect(left + o.left, top + o.top, right + o.right, bottom + o.bottom);
  }
  constexpr CImageRect operator-(const CImageRect& o) const {
    return CImageRect(left - o.left, top - o.top, right - o.right, bottom - o.bottom);
  }
  // Left and top move in, right and bottom move in by the margins.
  constexpr CImageRect Inset(const CImageRect& margins) const {
    return CImageRect(left + margins.left, top + margins.top, right - margins.right,
                      bottom - margins.bottom);
  }
  constexpr CImageRect Scaled(double sx, double sy) const {
    return CImageRect(left * sx, top * sy, right * sx, bottom * sy);
  }
  constexpr CImageRect ScaledAboutCenter(double sx, double sy) const {
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    const double hw = Width() * sx / 2.0, hh = Height() * sy / 2.0;
    return CImageRect(cx - hw, cy - hh, cx + hw, cy + hh);
  }
  constexpr CImageRect Offset(double dx, double dy) const {
    return CImageRect(left + dx, top + dy, right + dx, bottom + dy);
  }
};

// Truncation toward zero of a double into 64 bits that never leaves the
// defined range: NaN gives 0, values beyond the 64-bit range saturate.
inline int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(v);
}

// The same into 32 bits.
inline int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// A 64-bit size stored into a 32-bit field, saturated at the 32-bit range.
constexpr int32_t SaturateToInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}
