#pragma once
// The DirectX unit's forcing entry for the module initialisation list: its
// start-up function in the Windows build, null in builds without the unit.
extern void (*const kDirectXFrameStaticsForce)();
// The DXVA unit's: its creator and cast entries, then the H.264 decoder
// socket's hardware maker.
extern void (*const kDXVAStaticsForce)();
