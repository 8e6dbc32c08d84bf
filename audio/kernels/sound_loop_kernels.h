#pragma once
// The sound loop unit USOUNDLOOPS: the per-sample inner loops of the audio
// pipeline as 314 numbered records, each a plain function over one parameter
// record of its own. Both builds are compiled from the sources of this
// folder, once per namespace; this header holds the parameter records and
// declarations only (anything with a body here would exist in both builds
// under one name).
//
// Record map:
//   0-287    gain loops: record = 24 x class + 12 x additive + 6 x (source not
//            null) + 2 x format index (float32 0, int16 1, byte-swapped 2)
//            + limiter. Classes 0-3 are the vector classes (0 and 1 need AVX2
//            and are stubs in build 3), class C + 3 serves C channels.
//   288/289  channel deinterleave / interleave
//   290/291  stereo mixdown / mono replicate
//   292-297  amplitude meters (float32, int16, byte-swapped int16)
//   298-313  dot products and polyphase runs (306-313 in double precision,
//            stubs in build 3)
#include <array>
#include <cstdint>

inline constexpr int32_t kSoundLoopRecordCount = 314;

inline constexpr int32_t kSoundLoopDeinterleave = 288;
inline constexpr int32_t kSoundLoopInterleave = 289;
inline constexpr int32_t kSoundLoopMixdown = 290;
inline constexpr int32_t kSoundLoopReplicate = 291;
inline constexpr int32_t kSoundLoopFirstMeter = 292;
inline constexpr int32_t kSoundLoopFirstDotProduct = 298;
inline constexpr int32_t kSoundLoopFirstPolyphase = 302;
inline constexpr int32_t kSoundLoopFirstDoubleDotProduct = 306;
inline constexpr int32_t kSoundLoopFirstDoublePolyphase = 310;

// Gain loop formats (the same for source and destination).
inline constexpr int32_t kSoundLoopFloat32 = 1;
inline constexpr int32_t kSoundLoopInt16 = 2;
inline constexpr int32_t kSoundLoopSwappedInt16 = 3;

// Options bits of a gain loop block.
inline constexpr int32_t kSoundLoopLimit = 1;
inline constexpr int32_t kSoundLoopAdditive = 2;

// The parameter and result record of every gain loop.
struct SoundGainLoopPars {
  double gains[8];   // current gain per channel; written back by the record
  double steps[8];   // factor (multiplicative ramp) or addend per frame
  double threshold;  // soft limiter threshold t
  double knee;       // soft limiter knee factor k = 1 / (1 - t)
  double limiterConstant;  // the vector classes' denominator constant (1.0)
  const void* source;      // first input sample, or null (input = destination)
  void* destination;       // null: the record does nothing
  int32_t frames;
  int32_t channels;
  int32_t format;   // kSoundLoopFloat32, kSoundLoopInt16, kSoundLoopSwappedInt16
  int32_t result;   // samples done by one record; frames done by the chain
  int32_t options;  // kSoundLoopLimit | kSoundLoopAdditive
  int32_t reserved;
};

// Record 288: interleaved block to one buffer per channel (null entries
// drop their channel). The cursor and every non-null buffer advance.
struct SoundDeinterleavePars {
  void** channelBuffers;
  const void** interleaved;
  int32_t frames;
  int32_t channels;
  int32_t sampleSize;  // bytes per sample
  int32_t framesDone;
};

// Record 289: one buffer per channel (none null) to an interleaved block.
struct SoundInterleavePars {
  void** interleaved;
  const void** channelBuffers;
  int32_t frames;
  int32_t channels;
  int32_t sampleSize;
  int32_t framesDone;
};

// Record 290: stereo to mono, whole groups of 8 frames; the destination
// must be 16-byte aligned. Format 3 (byte-swapped input) writes native int16.
struct SoundMixdownPars {
  void* destination;
  const void* source;
  int32_t frames;
  int32_t channels;  // of the source; only 2 is served
  int32_t format;    // 1 float32, 2 int16, 3 byte-swapped int16
  int32_t sampleSize;  // not read
  int32_t framesDone;  // preset to 0 by the caller
};

// Record 291: mono to stereo, whole groups of 8 frames; the destination
// must be 16-byte aligned. A negative direction walks the groups backwards,
// which makes the widening safe in place.
struct SoundReplicatePars {
  void* destination;
  const void* source;
  int32_t frames;
  int32_t channels;  // of the output; only 2 is served
  int32_t direction;
  int32_t sampleSize;  // 2 or 4
  int32_t framesDone;  // preset to 0 by the caller
};

// Records 292-297. A meter step reads 8 samples at its address; lane i
// belongs to channel i mod channels (3 channels: 6 lanes used; 5-7: one
// frame per step). Elements from the channel count on are written as 0.
struct alignas(16) AmplitudeMeterPars {
  float peak[8];
  float sumOfSquares[8];
  int16_t largestWindowCount[8];
  int16_t clipTotal[8];
  const void* source;
  const void* end;  // set by the record: source + windows x steps x stride
  int32_t channels;
  int32_t windows;
  int32_t stepsPerWindow;
  int32_t stride;  // bytes from one step to the next
};

// Records 298-301 and 306-309.
struct SoundDotProductPars {
  void* output;  // 4 float32 partial sums, or 2 float64 sums
  const void* samples;
  const void* coefficients;  // float32 (298-301) or float64 (306-309)
  int32_t count;      // samples (mono) or frames (stereo)
  int32_t countDone;  // count rounded up to whole steps; 0 for none
};

// The members of a resampling filter that the polyphase loops read: phases
// rows of taps coefficients each (float32 for 302-305, float64 for 310-313).
struct SoundPolyphaseFilter {
  int32_t phases;     // L
  int32_t phaseStep;  // M
  int32_t taps;
  const void* coefficients;
};

// Records 302-305 and 310-313.
struct SoundPolyphasePars {
  float* output;  // one float32 per output frame and channel
  const void* input;
  const SoundPolyphaseFilter* filter;
  int32_t outputs;
  int32_t channels;  // not read: the record number fixes it
  int32_t phase;     // of the first output frame, 0 <= phase < phases
  int32_t outputsDone;
};

// Every record: one pointer to its own parameter record.
using SoundLoopKernel = void (*)(void* pars);

namespace USOUNDLOOPS {

inline constexpr int32_t kGainRecordCount = 288;    // records 0-287
inline constexpr int32_t kChannelRecordCount = 4;   // 288-291
inline constexpr int32_t kMeterRecordCount = 6;     // 292-297
inline constexpr int32_t kRateRecordCount = 16;     // 298-313

// Each build's records, in four sections of constant data (filled when the
// program is loaded): the dispatch reads them without running any code of a
// build the processor may lack.
namespace build2 {
extern const std::array<SoundLoopKernel, kGainRecordCount> kGainRecords;
extern const std::array<SoundLoopKernel, kChannelRecordCount> kChannelRecords;
extern const std::array<SoundLoopKernel, kMeterRecordCount> kMeterRecords;
extern const std::array<SoundLoopKernel, kRateRecordCount> kRateRecords;
}  // namespace build2

namespace build3 {
extern const std::array<SoundLoopKernel, kGainRecordCount> kGainRecords;
extern const std::array<SoundLoopKernel, kChannelRecordCount> kChannelRecords;
extern const std::array<SoundLoopKernel, kMeterRecordCount> kMeterRecords;
extern const std::array<SoundLoopKernel, kRateRecordCount> kRateRecords;
}  // namespace build3

// The unit's 314 records of build 2 or 3, gathered from the sections (in
// portable code, audio/sound_loop_dispatch.cpp); null for other builds.
const SoundLoopKernel* RecordTable(int32_t build);

}  // namespace USOUNDLOOPS
