#include "app/directx_unit.h"

#include "frames/directx/directx_frame_statics.h"

void (*const kDirectXFrameStaticsForce)() = &InitDirectXFrameStatics;
