/*
 * Reduces a pair of integers to lowest terms and searches outward from a pair for one whose
 * reduced product stays below a limit. Candidates are screened by RatioFits, and the accepted one
 * is reduced again by TakeRatio, so the caller's outputs stay untouched when the search ends in a
 * throw.
 */
#include "audio/rate_ratio.h"

#include "base/math/greatest_common_divisor.h"

double ReduceRatio(int32_t* reducedB, int32_t* reducedA, int32_t a, int32_t b) {
  const int32_t g = GreatestCommonDivisor(a, b);
  *reducedB = g != 0 ? b / g : b;
  *reducedA = g != 0 ? a / g : a;
  // Formed in double because the product can pass int32: 48001 and 48000 share no divisor and give
  // 2304048000.
  return double(*reducedB) * double(*reducedA);
}

namespace {

// Searched pairs may leave the positive range when a or b is small; such a
// pair is no ratio of rates and never fits. Terms are worked in 64 bits so
// that moving a term near the int32 limits cannot overflow.
bool RatioFits(int64_t a, int64_t b, double limit) {
  if (a < 1 || b < 1 || a > INT32_MAX || b > INT32_MAX) return false;
  int32_t rb = 0, ra = 0;
  return ReduceRatio(&rb, &ra, static_cast<int32_t>(a), static_cast<int32_t>(b)) < limit;
}

int32_t TakeRatio(int32_t* reducedB, int32_t* reducedA, int64_t a, int64_t b, int32_t* bOut) {
  ReduceRatio(reducedB, reducedA, static_cast<int32_t>(a), static_cast<int32_t>(b));
  *bOut = static_cast<int32_t>(b);
  return static_cast<int32_t>(a);
}

}  // namespace

int32_t FindSimpleRatio(int32_t* reducedB, int32_t* reducedA, int32_t a, int32_t* b, double limit) {
  const int64_t a0 = a, b0 = *b;
  if (RatioFits(a0, b0, limit)) return TakeRatio(reducedB, reducedA, a0, b0, b);
  // Within a step the order is a + i, a - i, b + i, b - i, and the first fit wins even if a later
  // one lies closer to the ratio.
  for (int64_t i = 1; i <= 9; ++i) {
    const int64_t pairs[4][2] = {{a0 + i, b0}, {a0 - i, b0}, {a0, b0 + i}, {a0, b0 - i}};
    for (const auto& p : pairs) {
      if (RatioFits(p[0], p[1], limit)) return TakeRatio(reducedB, reducedA, p[0], p[1], b);
    }
  }
  for (int64_t j = 1; j <= 9; ++j) {
    for (int64_t i = 1; i <= 9; ++i) {
      const int64_t pairs[4][2] = {{a0 + i, b0 + j}, {a0 - i, b0 + j}, {a0 + i, b0 - j}, {a0 - i, b0 - j}};
      for (const auto& p : pairs) {
        if (RatioFits(p[0], p[1], limit)) return TakeRatio(reducedB, reducedA, p[0], p[1], b);
      }
    }
  }
  const double r = double(a) / double(*b);
  // A candidate off by a factor of 10 or more is never taken.
  double best = 10.0;
  int64_t bestX = 0, bestY = 0;
  for (int64_t d = -100; d <= 99; ++d) {
    const int64_t y = b0 + d;
    for (int64_t x = a0 - 100; x <= a0 + 99; ++x) {
      if (x < 1 || y < 1) continue;
      double m = (double(x) / double(y)) / r;
      // Folds the error to 1 or above, so half and double the ratio both count as 2.
      if (m < 1.0) m = 1.0 / m;
      // The cheap comparison runs first, so only an improvement costs a divisor; being strict, it
      // keeps the earlier of two equals.
      if (m < best && RatioFits(x, y, limit)) {
        best = m;
        bestX = x;
        bestY = y;
      }
    }
  }
  if (bestX == 0) throw int32_t(-21287);
  return TakeRatio(reducedB, reducedA, bestX, bestY, b);
}
