#include "app/directx_unit.h"

#include "frames/directx/directx_frame_statics.h"
#include "frames/dxva/dxva_conversion.h"

void (*const kDirectXFrameStaticsForce)() = &InitDirectXFrameStatics;
void (*const kDXVAStaticsForce)() = &RegisterDXVAEntries;
