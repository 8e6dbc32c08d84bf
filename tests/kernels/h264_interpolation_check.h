#pragma once
// Registers the inter-prediction interpolation kernels (every luma and
// chroma record, all three edge groups) with the kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddH264InterpolationKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
