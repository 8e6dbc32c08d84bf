#pragma once
// The rotate unit (MDCONVERTER_ROTATE) in each build: its entry, the three
// family dispatchers and, for the checker, the kernels of each family by
// variant; compiled once per namespace from rotate_kernels.cpp, only
// declared here.
#include <cstdint>

#include "convert/rotate_strip.h"

struct MDConverterKernelCall;

namespace UMDCONVERTERROTATE {

namespace build2 {
void VU_Identity8_Rotate(MDConverterKernelCall* call);
void RotateCopyStrip(RotateStrip* strip);
void RotateReverseStrip(RotateStrip* strip);
void RotateTransposeStrip(RotateStrip* strip);
}  // namespace build2

namespace build3 {
void VU_Identity8_Rotate(MDConverterKernelCall* call);
void RotateCopyStrip(RotateStrip* strip);
void RotateReverseStrip(RotateStrip* strip);
void RotateTransposeStrip(RotateStrip* strip);
}  // namespace build3

}  // namespace UMDCONVERTERROTATE
