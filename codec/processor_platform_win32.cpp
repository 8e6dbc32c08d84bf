// The banner's description of a Windows build.
#include "codec/processor_common.h"

// Both functions test the same macro, so the platform text and the flags agree on 32 or 64 bits.
const char* GetProcessorBuildPlatform() {
#if defined(_WIN64)
  return "Windows x86-64 64-bit MinGW-w64 GCC";
#else
  return "Windows x86 32-bit MinGW-w64 GCC";
#endif
}

const char* GetProcessorBuildFlags() {
#if defined(_WIN64)
  return "LittleEndian X86 Windows 64Bit SSE2 SSE4_2 AVX AVX2";
#else
  return "LittleEndian X86 Windows 32Bit SSE2";
#endif
}
