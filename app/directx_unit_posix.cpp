#include "app/directx_unit.h"

// No DirectX unit in this build: its entry does nothing.
void (*const kDirectXFrameStaticsForce)() = nullptr;
void (*const kDXVAStaticsForce)() = nullptr;
