#pragma once
// Every operator new of the benchmark binary is counted (the binary replaces
// the global allocation functions), so a benchmark can show that a path
// allocates nothing in steady state.
#include <cstdint>

// Allocations made so far by the whole process while counting was on.
int64_t BenchAllocationCount();
// Counting is on from the start. A reference timed beside ours turns it off
// for its own runs, so that it does not pay the count's locked add for
// every allocation.
void BenchCountAllocations(bool on);
