/*
 * Evaluates the filter windows at one point and turns a window's function pointer into a number.
 * The tapering windows share one range test; known functions are matched by address before any
 * number is computed.
 */
#include "base/math/window_function.h"

#include <cmath>
#include <cstring>
#include <numbers>

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; }

namespace {

// Both ends count as inside, so Hamming at pi gives 0.54 - 0.46 = 0.08, not 0.
bool OutsideWindow(double x) { return x < -std::numbers::pi || x > std::numbers::pi; }

}  // namespace

double HannWindow(double x) { return OutsideWindow(x) ? 0.0 : 0.5 + 0.5 * std::cos(x); }

double HammingWindow(double x) { return OutsideWindow(x) ? 0.0 : 0.54 + 0.46 * std::cos(x); }

double BlackmanWindow(double x) {
  return OutsideWindow(x) ? 0.0 : 0.42 + 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
}

double RectangularWindow(double) { return 1.0; }

double SincWindow(double x) { return OutsideWindow(x) ? 0.0 : Sinc(x); }

int32_t GetWindowFunctionId(WindowFunction function) {
  if (function == &HannWindow) return 1;
  if (function == &HammingWindow) return 2;
  if (function == &BlackmanWindow) return 3;
  if (function == &RectangularWindow) return 4;
  if (function == &SincWindow) return 5;
  uint64_t address = 0;
  static_assert(sizeof(function) <= sizeof(address));
  std::memcpy(&address, &function, sizeof(function));
  const uint32_t b = static_cast<uint32_t>(address >> 32) ^ static_cast<uint32_t>(address);
  // OR 6 sets bits 1 and 2 together, which no number from 1 to 5 has: 3 is 011, 5 is 101.
  const uint32_t id = (((b ^ 0x780000u) & 0xFFFFFFF6u) ^ (b << 19)) | 6u;
  return static_cast<int32_t>(id);
}
