#pragma once
// What the running build says about its kernel units: the registered units
// and the text that describes each build number. Read by the client log's
// start-up block; the dispatch itself never needs it.
#include <cstdint>
#include <vector>

#include "base/system/cpu_features.h"

// A copy of every registered unit (name and preferred build), in the order
// of registration.
std::vector<CKernelUnitPreference> KernelUnitSnapshot();

// What build number build of a kernel unit is compiled for; null for the
// numbers no unit is built as (0, 1 and out of range).
const char* KernelBuildDescription(int32_t build);
