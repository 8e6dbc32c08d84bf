/*
 * Multiplies interleaved sound frames by the product of one or more gain states while those gains
 * ramp. ApplyGainStage splits the frames into runs: PlanGainRamp works out a step per lane and
 * shortens the run, AdvanceGainRamp moves the states to the run's end and folds their gains
 * together, and the kernel chain scales the samples. Between runs and calls a ramp lives in the
 * state's current gains; its steps mean something only from planning to advancing.
 */
#include "audio/sockets/sound_gain_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/sound_loop_dispatch.h"
#include "audio/sockets/sound_socket.h"

namespace {

// Frames per kernel call: the chain counts frames in int32.
constexpr int64_t kGainRunLimit = int64_t{1} << 20;

int32_t GainFormatCode(CSoundSampleType type) {
  switch (type) {
    case 6: return kSoundLoopFloat32;
    case 2: return kSoundLoopInt16;
    case 14: return kSoundLoopSwappedInt16;
    default: return 0;
  }
}

// Frames until a ramp meets its target, truncated; 0 for a value that is
// not finite or does not fit int32.
int64_t RampFrames(double frames) {
  // A ramp rate of 1.0 makes log(step) 0 and the quotient infinite; answering 0 here turns that
  // into an immediate jump.
  if (!std::isfinite(frames)) return 0;
  const double whole = std::trunc(frames);
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int64_t>(whole);
}

// Plans lane ramps of one state: steps for lanes that ramp, current = target
// for lanes whose ramp ends at once; shortens run to the nearest end.
void PlanGainRamp(CSoundGainState& s, int32_t channels, double rate, double threshold, int64_t& run) {
  for (int32_t i = 0; i < channels; ++i) {
    const double target = s.target[i], current = s.current[i];
    double rampRate = s.rampRate[i];
    double step;
    int64_t frames = 0;
    if (s.linear) {
      // Negative gains count as 0. From 1.0 to 0.5 at 2.0 per second and 48000 Hz, d is -0.5, the
      // rate turns to -2.0 and about 12000 frames remain.
      const double d = std::max(target, 0.0) - std::max(current, 0.0);
      step = 0.0;
      if (std::fabs(d) > 1e-10) {
        if ((rampRate < 0) != (d < 0)) rampRate = -rampRate;
        step = rampRate / rate;
        frames = RampFrames(d / step);
      }
    } else {
      // Both ends are raised to threshold because a rise from 0 has no finite ratio. With
      // threshold 1e-6, going from 0 to 1.0 is a ratio of 1e6, so ten-fold per second takes about
      // six seconds.
      const double g = std::max(threshold, target) / std::max(threshold, current);
      step = 1.0;
      if ((rampRate < 1.0) != (g < 1.0)) rampRate = 1.0 / rampRate;
      if (g < 0.9999999999 || g > 1.0000000001) {
        step = std::pow(rampRate, 1.0 / rate);
        frames = RampFrames(std::log(g) / std::log(step));
      }
    }
    // Less than one whole frame left also lands here, which absorbs the truncated rest: 2.7 frames
    // give a run of 2, then the remaining 0.7 snaps to the target. Later tests against 1.0 need
    // that exact value.
    if (frames <= 0) {
      s.current[i] = target;
      s.step[i] = s.linear ? 0.0 : 1.0;
    } else {
      s.step[i] = step;
      run = std::min(run, frames);
    }
  }
}

// The combined gains of one run.
struct CGainRun {
  double start[kSoundGainLanes];
  double factor[kSoundGainLanes];
  double increment[kSoundGainLanes];
  bool factors = false;
  bool increments = false;
};

// Moves one state on by m frames and folds its gains into the run; the
// steps return to neutral.
void AdvanceGainRamp(CSoundGainState& s, int32_t channels, int64_t m, double threshold, CGainRun& run) {
  for (int32_t i = 0; i < channels; ++i) {
    const double step = s.step[i];
    double start;
    if (s.linear) {
      start = std::max(s.current[i], 0.0);
      if (step != 0.0) {
        run.increment[i] += step;
        run.increments = true;
        s.current[i] = start + static_cast<double>(m) * step;
      }
      s.step[i] = 0.0;
    } else {
      start = s.current[i];
      // A factor cannot lift a gain from 0, so a rising lane starts at threshold, as PlanGainRamp
      // assumed; other lanes this low are silent.
      if (start <= threshold) start = step > 1.0 ? threshold : 0.0;
      if (step != 1.0) {
        run.factor[i] *= step;
        run.factors = true;
        s.current[i] = start * std::pow(step, static_cast<double>(m));
      }
      s.step[i] = 1.0;
    }
    run.start[i] *= start;
  }
}

bool RampsLinearly(const CSoundGainState& s, int32_t channels) {
  if (!s.linear) return false;
  for (int32_t i = 0; i < channels; ++i) {
    if (s.step[i] != 0.0) return true;
  }
  return false;
}

}  // namespace

void CSoundGainState::Adopt(const CSoundGainSetting& setting) {
  std::memcpy(target, setting.target, sizeof target);
  std::memcpy(rampRate, setting.rampRate, sizeof rampRate);
  linear = setting.linear;
}

double DecibelsToLinear(double decibels) {
  // Unity is recognised by comparing with exactly 1.0. On this scale 10 dB is a factor of 10 and
  // -20 dB is 0.01.
  if (decibels == 0.0) return 1.0;
  return std::pow(10.0, decibels / 10.0);
}

CSoundGainSetting MakeGainSetting(double gain) {
  CSoundGainSetting setting;
  std::fill(std::begin(setting.target), std::end(setting.target), gain);
  std::fill(std::begin(setting.rampRate), std::end(setting.rampRate), 1.0);
  setting.linear = false;
  return setting;
}

void SetGainDecibels(CSoundGainSetting& setting, double gainDb, double rampDb, bool linear) {
  std::fill(std::begin(setting.target), std::end(setting.target), DecibelsToLinear(gainDb));
  // The same number serves both ramp kinds: 10 dB gives 10.0, ten-fold per second when
  // exponential, 10 gain units per second when linear.
  if (rampDb > 0) std::fill(std::begin(setting.rampRate), std::end(setting.rampRate), DecibelsToLinear(rampDb));
  setting.linear = linear;
}

void SetChannelGainsDecibels(CSoundGainSetting& setting, std::span<const double> gainsDb,
                             double rampDb, bool linear) {
  if (gainsDb.empty()) return;
  for (size_t i = 0; i < kSoundGainLanes; ++i) setting.target[i] = DecibelsToLinear(gainsDb[i % gainsDb.size()]);
  if (rampDb > 0) std::fill(std::begin(setting.rampRate), std::end(setting.rampRate), DecibelsToLinear(rampDb));
  setting.linear = linear;
}

CSoundGainState MakeGainStateAtTarget(const CSoundGainSetting& setting) {
  CSoundGainState state;
  state.Adopt(setting);
  std::memcpy(state.current, setting.target, sizeof state.current);
  std::fill(std::begin(state.step), std::end(state.step), 1.0);
  return state;
}

CSoundGainState MakeGainStateAtUnity(const CSoundGainSetting& setting) {
  CSoundGainState state = MakeGainStateAtTarget(setting);
  std::fill(std::begin(state.current), std::end(state.current), 1.0);
  return state;
}

int32_t GainAudibility(const CSoundGainState& state, int32_t channels, double threshold) {
  bool audible = false, unity = true;
  // Targets count as well as current gains, so a fade-in from 0 is scaled, not silent. The audible
  // test wins over unity, and a channel count of 0 gives silent.
  for (int32_t c = 0; c < std::min(channels, kSoundGainLanes); ++c) {
    if (state.current[c] > threshold || state.target[c] > threshold) audible = true;
    if (state.current[c] != 1.0 || state.target[c] != 1.0) unity = false;
  }
  if (!audible) return kGainSilent;
  return unity ? kGainUnity : kGainScaled;
}

void ApplyGainStage(uint8_t* buffer, const uint8_t* second, bool limit, int64_t frames,
                    const CSoundTraits& traits, CSoundGainState* const* states, int32_t count,
                    double knee, double threshold) {
  const int32_t format = GainFormatCode(traits.GetSampleType());
  const int32_t channels = traits.GetChannelCount();
  if (format == 0 || channels < 1 || channels > kSoundGainLanes || buffer == nullptr) return;
  count = std::clamp(count, 0, kMaxGainStates);
  const int64_t frameBytes = SoundFrameBytes(traits);
  const double rate = traits.GetSampleRate();
  while (frames > 0) {
    int64_t m = std::min(frames, kGainRunLimit);
    int32_t linearRamps = 0;
    // All states are planned before one moves, because each can shorten m: ramps with 1000 and 300
    // frames left give a run of 300, and the first is planned again with 700 to go.
    for (int32_t s = 0; s < count; ++s) {
      PlanGainRamp(*states[s], channels, rate, threshold, m);
      if (RampsLinearly(*states[s], channels)) ++linearRamps;
    }
    // A linear ramp times any other gain is no longer a constant step: such
    // products go one frame at a time, where only the start gains count.
    if (linearRamps > 0 && count > 1) m = 1;
    CGainRun run;
    std::fill(std::begin(run.start), std::end(run.start), 1.0);
    std::fill(std::begin(run.factor), std::end(run.factor), 1.0);
    std::fill(std::begin(run.increment), std::end(run.increment), 0.0);
    for (int32_t s = 0; s < count; ++s) AdvanceGainRamp(*states[s], channels, m, threshold, run);
    // In place, unity gain leaves the samples as they are and the kernels, limiter included, are
    // skipped; with a second buffer the frames still have to be added.
    bool neutral = second == nullptr;
    for (int32_t c = 0; c < channels && neutral; ++c) {
      neutral = run.start[c] == 1.0 && run.factor[c] == 1.0 && run.increment[c] == 0.0;
    }
    if (!neutral) {
      // Both kinds of step meet only when several states include a linear ramp; m is then 1 and
      // the choice has no effect.
      const bool increments = run.increments && !run.factors;
      SoundGainLoopPars pars{};
      for (int32_t i = 0; i < kSoundGainLanes; ++i) {
        pars.gains[i] = run.start[i % channels];
        pars.steps[i] = increments ? run.increment[i % channels] : run.factor[i % channels];
      }
      // The kernel's threshold is the limiter knee; the silence threshold was already applied to
      // the start gains. The knee has to stay below 1.0 for the quotient: -0.1 dB is about 0.977
      // and gives about 44.
      pars.threshold = knee;
      pars.knee = 1.0 / (1.0 - knee);
      pars.limiterConstant = 1.0;
      pars.source = second;
      pars.destination = buffer;
      pars.frames = static_cast<int32_t>(m);
      pars.channels = channels;
      pars.format = format;
      pars.options = (limit ? kSoundLoopLimit : 0) | (increments ? kSoundLoopAdditive : 0);
      RunSoundLoopChain(&pars);
    }
    buffer += m * frameBytes;
    if (second != nullptr) second += m * frameBytes;
    frames -= m;
  }
}

void ApplyGainStage(uint8_t* buffer, const uint8_t* second, bool limit, int64_t frames,
                    const CSoundTraits& traits, CSoundGainState& state, double knee,
                    double threshold) {
  CSoundGainState* states[1] = {&state};
  ApplyGainStage(buffer, second, limit, frames, traits, states, 1, knee, threshold);
}
