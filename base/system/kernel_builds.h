#pragma once
// Kernel build numbers. A kernel unit is compiled once per vector build, and
// a build's number is its index in the unit's build records (slots 0 and 1
// stay empty). The macros serve the kernel sources' preprocessor tests of
// TARNIX_KERNEL_BUILD, which the build system sets to the number of the
// build being compiled.
#include <cstdint>

#define TARNIX_BUILD_AVX2 2
#define TARNIX_BUILD_SSE 3

inline constexpr int32_t kBuildAvx2 = TARNIX_BUILD_AVX2;  // AVX and AVX2
inline constexpr int32_t kBuildSse = TARNIX_BUILD_SSE;    // SSE2 to SSE4.2
inline constexpr int32_t kKernelBuildSlots = 4;
// The build-bit set of a unit that has both vector builds.
inline constexpr uint32_t kVectorBuildBits = (1u << kBuildAvx2) | (1u << kBuildSse);
