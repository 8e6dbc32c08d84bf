// The banner's description of a Linux build.
#include "codec/processor_common.h"

// The ARM64 branch has no counterpart in GetProcessorBuildFlags, so such a build reports only the
// system name as its flags.
const char* GetProcessorBuildPlatform() {
#if defined(__x86_64__)
  return "Linux x86-64 64-bit GCC";
#elif defined(__aarch64__)
  return "Linux ARM64 64-bit GCC";
#else
  return "Linux 32-bit GCC";
#endif
}

const char* GetProcessorBuildFlags() {
#if defined(__x86_64__)
  return "LittleEndian X86 Linux 64Bit SSE2 SSE4_2 AVX AVX2";
#else
  return "Linux";
#endif
}
