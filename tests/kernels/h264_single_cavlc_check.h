#pragma once
// Registers the CAVLC residual parse of the single-pass kernel unit
// (H2_SINGLE) with the kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddH264SingleCavlcKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
