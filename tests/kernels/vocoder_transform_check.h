#pragma once
// Registers the phase vocoder's transform unit UVOCODERTRANSFORM with the
// kernel checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddVocoderTransformKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
