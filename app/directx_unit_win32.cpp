#include "app/directx_unit.h"

#include "frames/directx/directx_frame_statics.h"
#include "frames/dxva/dxva_conversion.h"
#include "libhwcodec/h2_hardware_parameters_maker_win32.h"

namespace {

// The video acceleration unit: the DXVA creators and casts, then the decoder
// socket's hardware maker, so that every socket made after the list has run
// can decode on a Direct3D 11 video decoder or through DXVA2.
void InitVideoAccelerationStatics() {
  RegisterDXVAEntries();
  InstallH2HardwareDecoding();
}

}  // namespace

void (*const kDirectXFrameStaticsForce)() = &InitDirectXFrameStatics;
void (*const kDXVAStaticsForce)() = &InitVideoAccelerationStatics;
