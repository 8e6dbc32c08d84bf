#pragma once
// Resizing one plane: the record the resampling kernels take, the shapes of
// the 42 kernels (sample size, horizontal and vertical taps, strip width)
// and the key that picks one, the entry's per-plane set-up, and the plain
// reference of the kernels' 16-bit arithmetic.
//
// A kernel filters a plane first across, then down, with polyphase tables of
// Q15 coefficients: output column x takes phase (x * Mh) mod Lh and its taps
// start on source column X - (Th/2 - 1) + floor(x * Mh / Lh) (rows alike).
// Taps beyond the left and right edges are folded onto the edge columns,
// rows beyond the top and bottom are clamped; intermediate values carry 5
// fractional bits.
//
// Plain code, compiled once (this header holds declarations only): the
// kernel sources of both builds include it.
#include <cstdint>

struct MDConverterKernelCall;

struct ResamplePlane {
  const uint8_t* source;   // column 0 of row 0 of the source allocation
  uint8_t* destination;    // the first sample to write
  const int16_t* horizontalCoefficients;  // Lh x Th, null without a horizontal filter
  const int16_t* verticalCoefficients;    // Lv x Tv, null without a vertical filter
  void* scratch;           // the converter's work area (32-byte aligned)
  const uint8_t** columns;  // eight pointers: the source of each output sample of a strip
  int32_t horizontalPhases;  // Lh (1 without a filter)
  int32_t verticalPhases;    // Lv
  int32_t horizontalStep;    // Mh
  int32_t verticalStep;      // Mv
  int32_t sourceWidth;       // Ws: samples per source row that may be read
  int32_t sourceHeight;      // Hs
  int32_t destinationWidth;  // Wd
  int32_t destinationHeight;  // Hd
  int32_t sourceColumn;      // X: output column 0 is centred on it
  int32_t sourceRow;         // Y
  int32_t sourcePitch;       // bytes
  int32_t destinationPitch;  // bytes
  int32_t bitsPerSample;     // 8, 16 or 32
};

using ResampleKernel = void (*)(const ResamplePlane* plane);

// What one kernel does: B, Th (1 none, 4, 8), Tv (1 none, 2, 4, 8) and the
// strip width in bytes (16 only for the wide kernels).
struct ResampleKernelShape {
  int32_t bytes;
  int32_t horizontalTaps;
  int32_t verticalTaps;
  int32_t stripBytes;
  const char* name;
};

inline constexpr int32_t kResampleKernelCount = 42;

// Shape i (0-41): table order, H8V8, H8V4, H8V2, H8, H4V8, ..., V2, WideV8,
// WideV4, WideV2, each for 1-, 2- and 4-byte samples.
const ResampleKernelShape& GetResampleKernelShape(int32_t index);

// bits per sample | samples per strip << 9 | Tv << 18 | Th << 25.
int32_t MakeResampleKey(int32_t bitsPerSample, int32_t samplesPerStrip, int32_t verticalTaps,
                        int32_t horizontalTaps);
// The kernel index of a key, -1 when no kernel has it.
int32_t FindResampleKernel(int32_t key);

// The entry's work for one call: the planes to resample, in order, each with
// its kernel index, and the result to leave when they are done (0, or -2
// when a plane had no kernel: the planes before it are still resampled).
struct ResampleEntryPlan {
  int32_t count;
  int32_t result;
  int32_t kernels[4];
  ResamplePlane planes[4];
};

// Works out every plane of the call (see VU_Identity8_Resample). Besides the
// planes without a kernel, a plane too small for its filter (fewer source
// samples than horizontal taps, or no source row) is refused the same way:
// the kernels would read outside it.
void PlanResampleEntry(const MDConverterKernelCall& call, ResampleEntryPlan* plan);

// Folds the taps of one set (c[0..taps-1] on columns first .. first+taps-1)
// that lie left of column 0 or right of column width - 1 onto the edge
// column: their sum with the edge tap, taken whole and then saturated at
// +-32767, the part cut off passed on to the next tap inward (what is left
// after the last is dropped); then the set moves so that it starts on
// column 0 or width - taps. Writes the folded set to out and answers its
// first column. width >= taps.
//
// Saturating after each single addition instead would lose weight whenever
// a partial sum passes 32767 (the positive taps of a sharp set add up to
// more than the whole): a flat picture would come out darker at its edges.
// Summed whole, a set that adds up to 32767 lands on the edge column
// exactly.
int32_t FoldResampleTaps(const int16_t* c, int32_t taps, int64_t first, int32_t width, int16_t* out);

// The kernels' arithmetic stated plainly, sample by sample: what kernel
// shape would write for the plane.
void ResamplePlaneReference(const ResamplePlane& plane, const ResampleKernelShape& shape);
