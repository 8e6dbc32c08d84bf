#pragma once
// Registers the reconstruction pieces of the single-pass kernel unit
// (H2_SINGLE: residual stage, intra prediction) with the kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddH264SingleReconKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
