#pragma once
// Registers the resample unit's 42 plane kernels and the rotate unit's
// entry (per element size, every rotation code) with the kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddConvertResampleKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);
void AddConvertRotateKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
