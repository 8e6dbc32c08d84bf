#pragma once
// The phase vocoder's transform unit UVOCODERTRANSFORM: the butterfly passes
// of its radix-2 transform, compiled once per build (declarations only; see
// the kernel unit rules in cmake/TarnixKernels.cmake).
//
// Butterflies(x, twiddles, stages, firstPass) runs the passes firstPass to
// stages - 1 over 2^stages complex points (float re, im pairs) already in
// bit-reversed order and through the passes before firstPass. Pass s pairs
// the points 2^s apart with the 2^s factors of its table, which starts at
// twiddles + 4 (2^s - 1): the real parts, each twice (wr0, wr0, wr1, wr1,
// ...), then the imaginary parts the same way, as a vector of interleaved
// points multiplies by them. Every butterfly computes, each step
// one rounded double operation and no fused multiply-add:
//   tr = wr b.re - wi b.im, ti = wr b.im + wi b.re,
//   b = float(a - t), a = float(a + t)
// which keeps the result bit for bit that of the plain loop with a running
// factor, whatever the order of the butterflies within a pass. Pass 0,
// whose factor is 1 + 0i, may run in float: for that factor its float
// operations give those same bits (see FirstPassInFloat).
#include <cstdint>

namespace UVOCODERTRANSFORM {

using ButterflyKernel = void (*)(float* x, const double* twiddles, int32_t stages, int32_t firstPass);

namespace build2 {
void Butterflies(float* x, const double* twiddles, int32_t stages, int32_t firstPass);
}  // namespace build2

namespace build3 {
void Butterflies(float* x, const double* twiddles, int32_t stages, int32_t firstPass);
}  // namespace build3

}  // namespace UVOCODERTRANSFORM
