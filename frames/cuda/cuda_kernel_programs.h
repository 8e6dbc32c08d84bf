#pragma once
// The PTX text of the CUDA back-end's one kernel module, "BGRAToNV12": the
// fixed BT.601 BGRA-to-NV12 passes, the colour-matrix passes between 32-bit
// interleaved pictures, luma planes and interleaved half-size chroma, the
// NV12-to-32-bit pass, and the texture-sampled families (one entry per
// texture slot GlobalTex0..2) that crop and scale with an affine map.

// The text in two pieces, joined in order before compiling, and a null
// entry. The list is the program's one copy; nothing writes to it.
const char* (&GetCudaKernelModulePieces())[3];
