#pragma once
// The fixed-point YUV to RGB arithmetic of the base conversion unit: BT.601
// studio range (luma 16-235, chroma 16-240 around 128) in signed 16-bit
// multiply-high steps, with three final forms. The vector kernels run it
// eight samples at a time; the functions here are its plain reference, one
// pixel at a time, in the same order of operations and so with the same
// rounding (toward minus infinity everywhere; only the constants are
// rounded to nearest).
//
// Declarations and constants only (no inline code): the kernel sources of
// both builds include this header, and each build keeps its own copy of the
// constants.
#include <cstdint>

// Factors in units of 1/8192, offsets in units of 1/32 (the pipeline's scale).
constexpr int16_t kYuvLumaGain = 9535;    // 1.164
constexpr int16_t kYuvVToR = 13074;       // 1.596
constexpr int16_t kYuvVToG = -6660;       // -0.813
constexpr int16_t kYuvUToG = -3203;       // -0.391
constexpr int16_t kYuvUToB = 16531;       // 2.018
constexpr int16_t kYuvROffset = -7133;    // -(1.164 x 16 + 1.596 x 128) x 32
constexpr int16_t kYuvGOffset = 4336;     // (-1.164 x 16 + 0.813 x 128 + 0.391 x 128) x 32
constexpr int16_t kYuvBOffset = -8862;    // -(1.164 x 16 + 2.018 x 128) x 32
constexpr int16_t kYuvBlendStep = 1024;   // 1/64 under multiply-high
constexpr int16_t kYuvBlendHalf = 16383;  // just under 1/4 under multiply-high

// The same factors as doubles, for the per-pixel kernels.
constexpr double kYuvLumaGainDouble = 1.164;
constexpr double kYuvVToRDouble = 1.596;
constexpr double kYuvVToGDouble = 0.813;
constexpr double kYuvUToGDouble = 0.391;
constexpr double kYuvUToBDouble = 2.018;

// The final forms: shift (floor(x / 32)), even (twice floor(x / 64)) and
// blend (two rows, each scaled to just under a quarter of the even value).
enum MDYuvRgbForm : int32_t {
  kYuvRgbShift = 0,
  kYuvRgbEven = 1,
  kYuvRgbBlend = 2,
};

// The terms, in units of 1/32: the luma term of a sample, and the chroma
// terms of a (u, v) pair with their offsets folded in.
int32_t YuvLumaTerm(uint8_t y);
int32_t YuvChromaR(uint8_t v);
int32_t YuvChromaG(uint8_t u, uint8_t v);
int32_t YuvChromaB(uint8_t u);

// One channel from its sum(s); saturated to a byte.
uint8_t YuvFinalShift(int32_t sum);
uint8_t YuvFinalEven(int32_t sum);
uint8_t YuvFinalBlend(int32_t sumA, int32_t sumB);

// The plain reference of the vector pipeline over count 4:4:4 pixels:
// pixel i from y[i] (and, for the blend form, y2[i] as the second row, both
// rows with the chroma u[i], v[i]), written as 4 bytes in the byte order of
// format (6 ARGB, 7 BGRA, 8 RGBA) with the alpha word saturated to a byte.
void YuvToRgbPixelsReference(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* v,
                             int32_t count, int32_t form, int32_t alphaWord, int32_t format, uint8_t* out);
