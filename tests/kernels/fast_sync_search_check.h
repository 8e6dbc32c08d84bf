#pragma once
// Registers the start-code scanners (wrappers and raw kernels) with the
// kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddFastSyncSearchKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
