#pragma once
// Registers every record of the sound loop unit USOUNDLOOPS with the kernel
// checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddSoundLoopKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
