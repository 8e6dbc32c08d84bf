#include "app/interop_unit.h"

// No GPU interop unit in this build: its entry does nothing.
void (*const kInteropStaticsForce)() = nullptr;
