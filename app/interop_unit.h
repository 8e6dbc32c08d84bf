#pragma once
// The GPU interop unit's forcing entry for the module initialisation list: its
// start-up function in the Windows build, null in builds without the unit.
extern void (*const kInteropStaticsForce)();
