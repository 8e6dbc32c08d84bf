#pragma once
// For the unit's kernel sources only: each source defines its section of the
// build's record table (sound_loop_kernels.h) as constant data, in the
// build's namespace, which keeps the two builds apart.
#include "audio/kernels/sound_loop_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif
