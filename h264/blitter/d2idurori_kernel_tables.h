#pragma once
// The slice kernel tables of the software blitter: sixteen records each for
// the parse (front), reconstruction (back) and single-pass units, numbered
// 4 x (2 x MbaffFrameFlag + entropy_coding_mode_flag) + kind (0 I, 1 P,
// 2 B spatial direct, 3 B temporal direct). Every record has four build
// slots (2: AVX/AVX2 build, 3: SSE4 build, 0 and 1 empty); the tasks take the
// build that the one dispatch rule (base/system/cpu_features.h) gives for the
// unit's preferred build (d2idurori_struct_check.h) on this processor.
//
// The tables are process-wide and writable so that tests can put stand-in
// kernels into them for the length of a scope (h264/testing/kernel_tables_scope.h).
// Every kernel takes its unit context and returns its 32-bit result (the
// next macroblock address, or its complement on a syntax error).
#include <cstdint>

#include "base/system/cpu_features.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/deblock_kernels.h"

using D2IduroriFrontKernel = int32_t (*)(D2IduroriFrontUnit* unit);
using D2IduroriBackKernel = int32_t (*)(D2IduroriBackUnit* unit);
using D2IduroriSingleKernel = int32_t (*)(D2IduroriSingleUnit* unit);

// Records per slice kernel table.
constexpr int32_t kD2KernelRecords = 16;

extern TKernelBuildRecord<D2IduroriFrontKernel> H2FrontKernelTable[kD2KernelRecords];
extern TKernelBuildRecord<D2IduroriBackKernel> H2BackKernelTable[kD2KernelRecords];
extern TKernelBuildRecord<D2IduroriSingleKernel> H2SingleKernelTable[kD2KernelRecords];

// The entry of a record for a unit (kD2FrontUnit...): the unit's preferred
// build among the builds present that the processor can run; null when
// there is none (the slice cannot be decoded).
D2IduroriFrontKernel D2IduroriChooseFrontKernel(int32_t record);
D2IduroriBackKernel D2IduroriChooseBackKernel(int32_t record);
D2IduroriSingleKernel D2IduroriChooseSingleKernel(int32_t record);

// The loop-filter task calls H2DeblockKernelTable (kernels/deblock_kernels.h)
// unless a test has put a stand-in here.
using D2IduroriDeblockStandIn = void (*)(D2IduroriDeblockUnit* unit);
extern D2IduroriDeblockStandIn H2DeblockKernelStandIn;

// Filters the picture of unit with the stand-in or the chosen build.
void D2IduroriRunDeblockKernel(D2IduroriDeblockUnit* unit);
// The loop-filter kernel's build that D2IduroriRunDeblockKernel calls, chosen
// as the slice kernels' are; null when there is none.
D2IduroriDeblockKernel D2IduroriChooseDeblockKernel();
