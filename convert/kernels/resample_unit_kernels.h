#pragma once
// The resample unit (MDCONVERTER_RESAMPLE) in each build: its entry and its
// 42 plane kernels, compiled once per namespace from resample_kernels.cpp;
// this header only declares them.
#include <cstdint>

#include "convert/resample_plane.h"

struct MDConverterKernelCall;

namespace UMDCONVERTERRESAMPLE {

namespace build2 {
void VU_Identity8_Resample(MDConverterKernelCall* call);
// Kernel i of the shapes of GetResampleKernelShape: constant data, read
// without running any code of a build the processor may lack.
extern const ResampleKernel kResampleKernels[kResampleKernelCount];
}  // namespace build2

namespace build3 {
void VU_Identity8_Resample(MDConverterKernelCall* call);
extern const ResampleKernel kResampleKernels[kResampleKernelCount];
}  // namespace build3

}  // namespace UMDCONVERTERRESAMPLE
