#include "app/interop_unit.h"

#include "frames/interop/interop_statics.h"

void (*const kInteropStaticsForce)() = &InitInteropStatics;
