#pragma once
// Registers the CABAC residual parse of the single-pass kernel unit
// (H2_SINGLE), with its arithmetic decoder, with the kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddH264SingleCabacKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
