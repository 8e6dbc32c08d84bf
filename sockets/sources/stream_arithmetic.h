#pragma once
// Checked position arithmetic of the composed sources: positions and counts
// come from callers and from the lengths sources report, and must not wrap.
#include <cstdint>

// a + b held at the int64 limits.
inline int64_t SaturatedAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

// a + b in out; false when it does not fit.
inline bool CheckedAdd(int64_t a, int64_t b, int64_t& out) {
  if ((b > 0 && a > INT64_MAX - b) || (b < 0 && a < INT64_MIN - b)) return false;
  out = a + b;
  return true;
}

// a - b in out; false when it does not fit.
inline bool CheckedSubtract(int64_t a, int64_t b, int64_t& out) {
  if ((b < 0 && a > INT64_MAX + b) || (b > 0 && a < INT64_MIN + b)) return false;
  out = a - b;
  return true;
}

// a x b in out; false when it does not fit.
inline bool CheckedMultiply(int64_t a, int64_t b, int64_t& out) {
  if (a == 0 || b == 0) {
    out = 0;
    return true;
  }
  if (a == -1) {
    if (b == INT64_MIN) return false;
    out = -b;
    return true;
  }
  if (b == -1) {
    if (a == INT64_MIN) return false;
    out = -a;
    return true;
  }
  const int64_t product = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
  if (product / b != a) return false;
  out = product;
  return true;
}

// a + b + c for sizes; -1 when one is negative or the sum overflows.
inline int64_t CheckedSizeSum(int64_t a, int64_t b, int64_t c) {
  if (a < 0 || b < 0 || c < 0 || a > INT64_MAX - b || a + b > INT64_MAX - c) return -1;
  return a + b + c;
}

// count units of unit bytes each in bytes; -1 when count is negative or the
// product overflows (unit is positive).
inline int64_t CheckedByteCount(int64_t count, int32_t unit) {
  if (count < 0 || count > INT64_MAX / unit) return -1;
  return count * unit;
}
