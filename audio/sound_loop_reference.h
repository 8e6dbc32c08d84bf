#pragma once
// Plain C++ models of every record of the sound loop unit, one sample at a
// time: the rules both builds must match (the kernel checker, the unit tests
// and the benchmarks run them side by side). The vector gain classes are
// modelled lane by lane in float32, chunk by chunk as they run, so only
// their approximate reciprocal separates them from the model: the model
// divides exactly.
#include <cstdint>
#include <vector>

#include "audio/kernels/sound_loop_kernels.h"

// Runs the model of record (0-313) as build (2 or 3) has it: in build 3 the
// AVX2-only records (0-47, 306-313) are stubs that only zero their result.
// limitedParts, when given, receives one entry per sample a vector gain
// class processed: the limited part d x r of the soft limiter, or 0 when the
// sample was not limited (the part the approximate reciprocal can move).
void RunSoundLoopReference(int32_t record, int32_t build, void* pars, std::vector<float>* limitedParts = nullptr);

// The model as a kernel (the build's own choice of records): for timing.
SoundLoopKernel SoundLoopReferenceKernel(int32_t record, int32_t build);
