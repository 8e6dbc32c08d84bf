#pragma once
// For the unit's kernel sources only: the sections of one build's record
// table, each filled by the source that holds those records. Declarations
// only; the build's namespace keeps the two builds apart.
#include "audio/kernels/sound_loop_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace USOUNDLOOPS::KERNEL_NS {

void FillGainRecords(SoundLoopKernel* table);     // 0-287
void FillChannelRecords(SoundLoopKernel* table);  // 288-291
void FillMeterRecords(SoundLoopKernel* table);    // 292-297
void FillRateRecords(SoundLoopKernel* table);     // 298-313

}  // namespace USOUNDLOOPS::KERNEL_NS
