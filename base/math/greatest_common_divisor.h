#pragma once
// Euclid's greatest common divisor, shared by the picture resamplers (which
// reduce a size ratio before looking up their filter tables) and the audio
// rate converters.
#include <cstdint>

// gcd(a, 0) = a. Worked in 64 bits so that no remainder overflows; the
// result carries the sign the remainders leave (sizes are positive).
constexpr int32_t GreatestCommonDivisor(int32_t a, int32_t b) {
  int64_t x = a, y = b;
  while (y != 0) {
    const int64_t r = x % y;
    x = y;
    y = r;
  }
  return static_cast<int32_t>(x);
}
