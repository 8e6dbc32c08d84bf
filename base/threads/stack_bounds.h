#pragma once
// The calling thread's stack range, read from the platform, for
// IsOnCurrentStack.
#include <cstdint>

// One source of the stack's range [low, high); either is 0 when unknown.
struct CStackBounds {
  uintptr_t low = 0;
  uintptr_t high = 0;
};

// Fills up to two sources in order of preference (the thread's own record
// first, then the system's query) and returns how many it filled.
int32_t ReadCurrentStackBounds(CStackBounds sources[2]);
