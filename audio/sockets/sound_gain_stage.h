#pragma once
// The gain stage shared by the sound mixer, the fader and the gain
// controllers: eight lanes of gain that ramp towards a target, applied to
// interleaved frames through the sound loop kernels.
//
// Lane i belongs to channel i mod (channel count). A ramp is exponential
// (the ramp rate is a gain factor per second) or linear (gain units per
// second); a ramp rate of 1.0 makes every change at once. Each run of the
// stage ends at the frame where a lane meets its target, so the kernels
// always see constant steps.
//
//   CSoundGainState state = MakeGainStateAtTarget(setting);
//   ApplyGainStage(frames, nullptr, true, n, traits, state, knee, threshold);
#include <cstdint>
#include <span>

#include "media/sound_traits.h"

inline constexpr int32_t kSoundGainLanes = 8;

// What a caller sets: the targets, the ramp rates and the ramp kind.
struct CSoundGainSetting {
  double target[kSoundGainLanes];
  double rampRate[kSoundGainLanes];
  bool linear = false;
};

// The setting with the stage's working values: the gain at the start of the
// next frame and the per-frame step of the run being planned.
struct CSoundGainState {
  double target[kSoundGainLanes];
  double rampRate[kSoundGainLanes];
  bool linear = false;
  double current[kSoundGainLanes];
  double step[kSoundGainLanes];

  // Takes a new setting; the current gains stay and move towards it.
  void Adopt(const CSoundGainSetting& setting);
};

// 10^(dB / 10); 0 dB is exactly 1.0.
double DecibelsToLinear(double decibels);

// Every lane at gain (linear), ramp rates 1.0, exponential.
CSoundGainSetting MakeGainSetting(double gain);
// Target gains of every lane; ramp dB above 0 sets every ramp rate to its
// linear value (otherwise they stay); linear chooses the ramp kind.
void SetGainDecibels(CSoundGainSetting& setting, double gainDb, double rampDb, bool linear);
// Lane i takes channel i mod gainsDb.size(); the ramp as above. An empty
// span changes nothing.
void SetChannelGainsDecibels(CSoundGainSetting& setting, std::span<const double> gainsDb,
                             double rampDb, bool linear);

// Current gains at the targets (mixer sources, the fader) or at 1.0 (gain
// controllers); steps 1.0 either way.
CSoundGainState MakeGainStateAtTarget(const CSoundGainSetting& setting);
CSoundGainState MakeGainStateAtUnity(const CSoundGainSetting& setting);

// How a state sounds over the first `channels` lanes: kGainSilent when no
// lane's current or target gain exceeds threshold, kGainUnity when every
// lane is at exactly 1.0 (current and target), kGainScaled otherwise. A lane
// below the threshold beside unity lanes makes the state scaled, so that
// lane is silenced rather than passed unscaled.
inline constexpr int32_t kGainSilent = 0;
inline constexpr int32_t kGainScaled = 1;
inline constexpr int32_t kGainUnity = 2;
int32_t GainAudibility(const CSoundGainState& state, int32_t channels, double threshold);

// The most states whose gains one run multiplies.
inline constexpr int32_t kMaxGainStates = 256;

// Applies the product of the states' gains to `frames` frames of traits'
// format (32-bit float, 16-bit or byte-swapped 16-bit; other formats and
// channel counts outside 1-8 are left alone): in place when second is null
// (buffer = buffer x gain), else accumulating (buffer += second x gain).
// limit runs the soft limiter with knee k on the result. Gains at or below
// threshold are silence. The states' current gains move on by the frames
// done. States beyond kMaxGainStates are ignored.
void ApplyGainStage(uint8_t* buffer, const uint8_t* second, bool limit, int64_t frames,
                    const CSoundTraits& traits, CSoundGainState* const* states, int32_t count,
                    double knee, double threshold);
void ApplyGainStage(uint8_t* buffer, const uint8_t* second, bool limit, int64_t frames,
                    const CSoundTraits& traits, CSoundGainState& state, double knee,
                    double threshold);
