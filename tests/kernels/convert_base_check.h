#pragma once
// Registers the base conversion unit's kernels (the picture scans and the
// YUV to RGB pipeline) with the kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddConvertBaseKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
