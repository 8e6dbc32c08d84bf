#pragma once
// The way into the sound loop unit USOUNDLOOPS (audio/kernels/): one entry
// that runs a record of the unit's preferred build, a lookup of a record's
// kernel for a given build, and the class chain that runs the gain loops
// over one block.
//
//   SoundGainLoopPars pars = {...};  // gains, steps, pointers, frames, ...
//   RunSoundLoopChain(&pars);        // pars.result: frames done
#include <cstdint>

#include "audio/kernels/sound_loop_kernels.h"
#include "base/system/cpu_features.h"

// The unit's preferred build (2 at start-up; the engine sets it from the
// processor's AVX2 flag).
CKernelUnitPreference& SoundLoopPreference();

// The build record of a record number (0-313); tests may swap its entries.
// Out-of-range numbers answer an empty record.
TKernelBuildRecord<SoundLoopKernel>& SoundLoopRecord(int32_t record);

// The kernel of record for build (negative: the preferred build; capped at
// 3): the first entry from that build down to 0, then up to 3, among the
// builds this processor runs; null when none, or for a number outside
// 0-313.
SoundLoopKernel FindSoundLoopKernel(int32_t record, int32_t build);

// Runs record on pars through the preferred build. False, with nothing
// called, when no kernel is found or the record belongs to another family
// than pars' type; the caller then does the job with its own code (the
// result fields keep what the caller preset).
bool RunSoundLoopKernel(int32_t record, SoundGainLoopPars* pars);
bool RunSoundLoopKernel(int32_t record, SoundDeinterleavePars* pars);
bool RunSoundLoopKernel(int32_t record, SoundInterleavePars* pars);
bool RunSoundLoopKernel(int32_t record, SoundMixdownPars* pars);
bool RunSoundLoopKernel(int32_t record, SoundReplicatePars* pars);
bool RunSoundLoopKernel(int32_t record, AmplitudeMeterPars* pars);
bool RunSoundLoopKernel(int32_t record, SoundDotProductPars* pars);
bool RunSoundLoopKernel(int32_t record, SoundPolyphasePars* pars);

// The gain loop record of a class for the block's source, format and
// options (format index 2 for format 3, 1 for format 2, 0 otherwise).
int32_t SoundGainLoopRecordNumber(int32_t gainClass, const SoundGainLoopPars& pars);

// Runs the gain loops over the block pars describes: the widest vector
// class that the channel count, the processor and the alignment allow (an
// alignment head first where the two pointers are equally misaligned), the
// narrower ones, then the channel-count class, which finishes the block.
// On return pars.result holds the frames done and the source, destination
// and frame count their entry values; the gains have moved on by the frames
// done. A channel count outside 1-8 or a format outside 1-3 does nothing
// (0 frames).
void RunSoundLoopChain(SoundGainLoopPars* pars);
