#pragma once
// Registers the loop-filter kernel unit (H2_DEBLOCK) with the kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddH264DeblockKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
