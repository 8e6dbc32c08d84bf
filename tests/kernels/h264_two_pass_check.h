#pragma once
// Registers the inter reconstruction of the two-pass path (the operations of
// the parse unit H2_FRONT run by the reconstruction unit H2_BACK) with the
// kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddH264TwoPassKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
