#pragma once
// What the feature word needs from the platform.
#include <cstdint>

// The system's number of logical processors (0 or less when unknown).
int32_t ReadLogicalProcessorCount();

// The nominal processor clock in MHz; 0 when unknown.
uint32_t ReadNominalProcessorMHz();
