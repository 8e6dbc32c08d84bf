#pragma once
// Mirroring, flipping and turning a picture by multiples of 90 degrees: the
// strip record the rotate kernels take, the entry's per-plane set-up, the
// cutting of a plane into strips whose bulk starts on an aligned
// destination address, and the plain reference of every rotation code.
//
// Codes (the low three bits of the rotation byte), for a visible area of W
// columns and H rows: 0 unchanged, 1 mirrored across, 2 flipped down, 3
// turned 180, 4 transposed (d(x, y) = s(y, x)), 5 transposed the other way
// (s(W-1-y, H-1-x)), 6 turned clockwise (s(y, H-1-x)), 7 turned
// counter-clockwise (s(W-1-y, x)).
//
// Plain code, compiled once (this header holds declarations only): the
// kernel sources of both builds include it.
#include <cstdint>

struct MDConverterKernelCall;

struct RotateStrip {
  uint8_t* destination;     // first element of the first destination row written
  const uint8_t* source;    // the source element that goes there
  uint8_t* shuffle;         // 32-byte aligned, 64 bytes: the reverse dispatcher's table
  uint8_t* secondWork;      // shuffle + 32 (not read)
  MDConverterKernelCall* call;
  int32_t sourcePitch;       // bytes; negative when rows are read bottom-up
  int32_t destinationPitch;  // bytes; negative when written bottom-up
  int32_t columns;           // elements per destination row
  int32_t rows;              // destination rows
  int32_t elementBytes;      // B
  int32_t level;             // 0-5: the strip starts on a 2^level-byte boundary, counts are multiples of 2^level
};

using RotateStripKernel = void (*)(RotateStrip* strip);

enum RotateFamily : int32_t {
  kRotateCopy = 0,       // codes 0, 2
  kRotateReverse = 1,    // codes 1, 3
  kRotateTranspose = 2,  // codes 4-7
};

// One plane after the flips: its start in both pictures, pitches, the
// destination's columns and rows, its element size and family.
struct RotatePlanePlan {
  uint8_t* destination;
  const uint8_t* source;
  int64_t sourcePitch;
  int64_t destinationPitch;
  int32_t columns;
  int32_t rows;
  int32_t elementBytes;
  int32_t family;
};

// The entry's work for one call: the planes to rotate, in order, and the
// result to leave when they are done: 0, or -1 when a plane pointer was
// missing (the planes before it are still rotated). 4:2:2 planar pictures
// are refused for codes 4-7 (its chroma planes would come out half height
// and full width, which a 4:2:2 destination cannot hold): no plane, -1.
struct RotateEntryPlan {
  int32_t count;
  int32_t result;
  RotatePlanePlan planes[4];
};

void PlanRotateEntry(const MDConverterKernelCall& call, RotateEntryPlan* plan);

// Cuts a plane into its strips, in dispatch order (head, tail, bottom,
// middle), each with its own alignment level; answers how many (0-4).
// build (2 or 3) and ssse3 steer the cuts as the kernels of that build
// need them. The strips' shuffle, second work and call fields are left null.
int32_t CutRotatePlane(const RotatePlanePlan& plane, int32_t build, bool ssse3, RotateStrip strips[4]);

// The alignment level of a strip from its destination, columns and rows.
int32_t RotateStripLevel(const uint8_t* destination, int32_t columns, int32_t rows);

// The rotation of one plane of W columns and H rows of B-byte elements into
// a destination of the rotated size, element by element.
void RotatePlaneReference(const uint8_t* source, int64_t sourcePitch, uint8_t* destination,
                          int64_t destinationPitch, int32_t width, int32_t height, int32_t elementBytes,
                          int32_t code);
