#pragma once
// Every operator new of the benchmark binary is counted (the binary replaces
// the global allocation functions), so a benchmark can show that a path
// allocates nothing in steady state.
#include <cstdint>

// Allocations made so far by the whole process.
int64_t BenchAllocationCount();
