#pragma once
// The DirectX back-end's start-up entry: what the back-end registers before
// the program does anything else. Windows only; the module initialisation
// list calls it in the Windows build.

// Makes the back-end's start-up signature registrations (its casts and the
// creators of its classes' own constructors), registers the CPU-mappable
// DirectX frame kinds, then CDirect3D11Frame with the counted-serialization
// registry. Registrations happen once; later calls change nothing.
void InitDirectXFrameStatics();
