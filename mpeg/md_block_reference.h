#pragma once
// Plain C++ forms of the block reconstruction every MPEG-2 slice kernel
// inlines: the checker holds the kernel builds against them.
#include <cstdint>

#include "mpeg/kernels/md_slice_records.h"

// The fixed-point inverse transform in place: rows in 32-bit sums (a sum
// that leaves the range wraps, as the kernels' vector adds do) shifted by 12
// and saturated, columns in saturating 16-bit steps shifted by 5.
void MDReferenceTransform(int16_t block[64], const MDSliceBlitterConstants& constants);
// residual + prediction clamped to 0..255, 8 lines of 8 bytes step apart.
void MDReferenceStore(const int16_t residual[64], const int16_t prediction[64], uint8_t* destination,
                      int32_t step);
// Inverse quantisation, saturation and mismatch control; false when a run
// passes position 63.
bool MDReferenceDequantise(const MDBlockCheckInput& input, int16_t block[64]);
