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
// Kernel i of the shapes of GetResampleKernelShape (null outside 0-41).
ResampleKernel GetResampleKernel(int32_t index);
}  // namespace build2

namespace build3 {
void VU_Identity8_Resample(MDConverterKernelCall* call);
ResampleKernel GetResampleKernel(int32_t index);
}  // namespace build3

}  // namespace UMDCONVERTERRESAMPLE
