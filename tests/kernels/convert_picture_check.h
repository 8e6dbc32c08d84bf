#pragma once
// Registers the base conversion unit's picture kernels (every conversion
// kernel of its table entries) with the kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddConvertPictureKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
