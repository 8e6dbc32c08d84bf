#pragma once
// The phase vocoder's per-bin unit UVOCODERBINS: the analysis and synthesis
// passes over the bins of a frame, compiled once per build (declarations
// only; see the kernel unit rules in cmake/TarnixKernels.cmake).
//
// Every kernel runs bins [first, end) with each bin's arithmetic exactly as
// the plain reference has it: the same rounded double operations in the
// same order, no fused multiply-add, the same table reads and the same
// choices, taken with masks instead of branches. The bins do not depend on
// each other, so a build takes a vector of them at a time; a vector that
// holds a rare bin (a zero part, a non-finite value, a quotient too large
// for the vector's parity test) and the last bins that fill no vector go
// to the reference.
#include <cstdint>

namespace UVOCODERBINS {

// An interpolating table as CFunctionLookupTable holds it: values at count
// points over [minimum, maximum], scale = (count - 1) / (maximum - minimum).
struct CBinTable {
  const double* values;
  double minimum;
  double maximum;
  double scale;
  int32_t count;
};

// Two tables over the same points (sine and cosine) with their values
// interleaved, pairs[2i] the first's and pairs[2i + 1] the second's: a
// bin reads both functions at one index, whose four values then share one
// 32-byte span.
struct CBinTablePair {
  const double* pairs;
  double minimum;
  double maximum;
  double scale;
  int32_t count;
};

// Analysis, first pass. For bin b with (re, im) = points[2b], points[2b + 1]:
// magnitudes[b] = 2 sqrt(re^2 + im^2) through the square-root table (the sum
// brought below 4 by quarters), phases[b] the phase through the
// arc-tangent table; a bin the table does not cover is appended to library
// (its phase left to atan2). Returns the new library count.
using AnalysisKernel = int32_t (*)(const float* points, int32_t first, int32_t end, float* magnitudes,
                                   double* phases, int32_t* library, int32_t libraryCount,
                                   const CBinTable& squareRoot, const CBinTable& arcTangent);
// Analysis, last pass: the phase difference to previous[b] less b x
// expected, wrapped into [-pi, pi] by an even multiple of pi; previous[b] =
// phases[b]; analysis[2b] = magnitudes[b], analysis[2b + 1] = the true
// frequency b + d x toBins.
using FrequencyKernel = void (*)(const double* phases, const float* magnitudes, float* previous,
                                 float* analysis, int32_t first, int32_t end, double expected,
                                 double toBins);
// Synthesis: points[2b], points[2b + 1] hold (magnitude, frequency) and
// become (re, im) at the phase phaseSum[b] + frequency x advance, brought
// into (-2 pi, 2 pi) by steps of 2 pi and kept in phaseSum[b]; sineCosine
// pairs the sine and the cosine.
using SynthesisKernel = void (*)(float* points, float* phaseSum, int32_t first, int32_t end,
                                 double advance, const CBinTablePair& sineCosine);

// Windowing of a frame: points[2l] = ring[(first + l) mod n] x window[l]
// (a float product), points[2l + 1] = 0, for l in [0, n); n a power of
// two, first in [0, n).
using WindowKernel = void (*)(const float* ring, int32_t first, const float* window, float* points, int32_t n);
// The analysis frame straight into the forward transform: the points
// Window makes, in the transform's bit-reversed order and through its
// first pass, whose factor 1 + 0i leaves each pair of points (a, b) as
// (a + b, a - b) with zero imaginary parts; reversal[r] is twice r with its
// log2 n low bits reversed (as CPhaseVocoderConstants::BitReversal, whose
// first n / 2 entries are read). Pair r, r + n / 2 of the windowed samples
// lands at points reversal[r] and reversal[r] + 1 (a whole 16 bytes), so
// the frame is written in one walk without the reorder's swaps.
using WindowFirstPassKernel = void (*)(const float* ring, int32_t first, const float* window,
                                       const int32_t* reversal, float* points, int32_t n);
// Overlap-add of a frame's real parts: accumulator[(start + l) mod n] +=
// float(double(points[2l] x window[l]) x gain), for l in [0, n); n a power
// of two, start in [0, n).
using OverlapAddKernel = void (*)(const float* points, const float* window, float* accumulator, int32_t start,
                                  int32_t n, double gain);

// The plain references (in the vocoder's own source).
int32_t AnalysisReference(const float* points, int32_t first, int32_t end, float* magnitudes,
                          double* phases, int32_t* library, int32_t libraryCount,
                          const CBinTable& squareRoot, const CBinTable& arcTangent);
void FrequencyReference(const double* phases, const float* magnitudes, float* previous, float* analysis,
                        int32_t first, int32_t end, double expected, double toBins);
void SynthesisReference(float* points, float* phaseSum, int32_t first, int32_t end, double advance,
                        const CBinTablePair& sineCosine);
void WindowReference(const float* ring, int32_t first, const float* window, float* points, int32_t n);
void WindowFirstPassReference(const float* ring, int32_t first, const float* window, const int32_t* reversal,
                              float* points, int32_t n);
void OverlapAddReference(const float* points, const float* window, float* accumulator, int32_t start, int32_t n,
                         double gain);

namespace build2 {
void Window(const float* ring, int32_t first, const float* window, float* points, int32_t n);
void WindowFirstPass(const float* ring, int32_t first, const float* window, const int32_t* reversal,
                     float* points, int32_t n);
void OverlapAdd(const float* points, const float* window, float* accumulator, int32_t start, int32_t n,
                double gain);
int32_t Analysis(const float* points, int32_t first, int32_t end, float* magnitudes, double* phases,
                 int32_t* library, int32_t libraryCount, const CBinTable& squareRoot,
                 const CBinTable& arcTangent);
void Frequencies(const double* phases, const float* magnitudes, float* previous, float* analysis,
                 int32_t first, int32_t end, double expected, double toBins);
void Synthesis(float* points, float* phaseSum, int32_t first, int32_t end, double advance,
               const CBinTablePair& sineCosine);
}  // namespace build2

namespace build3 {
void Window(const float* ring, int32_t first, const float* window, float* points, int32_t n);
void WindowFirstPass(const float* ring, int32_t first, const float* window, const int32_t* reversal,
                     float* points, int32_t n);
void OverlapAdd(const float* points, const float* window, float* accumulator, int32_t start, int32_t n,
                double gain);
int32_t Analysis(const float* points, int32_t first, int32_t end, float* magnitudes, double* phases,
                 int32_t* library, int32_t libraryCount, const CBinTable& squareRoot,
                 const CBinTable& arcTangent);
void Frequencies(const double* phases, const float* magnitudes, float* previous, float* analysis,
                 int32_t first, int32_t end, double expected, double toBins);
void Synthesis(float* points, float* phaseSum, int32_t first, int32_t end, double advance,
               const CBinTablePair& sineCosine);
}  // namespace build3

}  // namespace UVOCODERBINS
