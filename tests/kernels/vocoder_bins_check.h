#pragma once
// Registers the phase vocoder's per-bin unit UVOCODERBINS with the kernel
// checker.
#include <memory>
#include <vector>

#include "tests/kernels/kernel_checker.h"

namespace kernel_check {

void AddVocoderBinKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters);

}  // namespace kernel_check
