/*
 * Steers loudness in two ways, both through gain states run by ApplyGainStage. The automatic gain
 * control reads from its source, measures the frames in blocks, lets each controller turn the
 * levels into new gain targets and then scales the same frames in place. The fader takes its gain
 * from SetGain, scales a copy of the written frames and sends that to its target. Controllers keep
 * their engagement and level history between reads, and the fader hands settings to the writing
 * thread under a spin lock.
 */
#include "audio/sockets/sound_level_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/objects/result.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

constexpr double kHistoryUnitsPerSecond = 32.0;
// Gain control treats everything at or below -60 dB as silence.
constexpr double kGainControlThreshold = 1e-6;

// Whole seconds count, at 32 buckets each: 2.0 gives 64, while 0.5 gives none and is refused. NaN
// needs its own test because it would slip through the comparisons below and reach the cast.
int32_t HistoryCapacity(double window) {
  if (std::isnan(window)) ThrowIfFailed(kSocketParameterError);
  if (window < 0) return 0;
  const double buckets = std::trunc(window) * kHistoryUnitsPerSecond;
  if (buckets < 1 || buckets > std::numeric_limits<int32_t>::max()) ThrowIfFailed(kSocketParameterError);
  return static_cast<int32_t>(buckets);
}

// ApplyGainStage ignores states past kMaxGainStates, so further controllers would measure without
// being heard.
int32_t CheckedControllerCount(int32_t count, const CGainControllerSettings* controllers) {
  if (count < 0 || count > kMaxGainStates || (count > 0 && controllers == nullptr)) {
    ThrowIfFailed(kSocketParameterError);
  }
  return count;
}

int32_t CheckedMeasurementBlock(int32_t block) {
  if (block < 1) ThrowIfFailed(kSocketParameterError);
  return block;
}

// Called while the base is being built, so a bad target throws before the socket exists. The types
// match those of GainFormatCode; ApplyGainStage would leave others unscaled.
const CSoundPushSocketPtr& CheckedFaderTarget(const CSoundPushSocketPtr& target) {
  const CSoundSampleType type = ThrowIfNull(target)->GetSampleType();
  const int32_t channels = target->GetChannelCount();
  if ((type != 2 && type != 6 && type != 14) || channels < 1 || channels > kSoundGainLanes) {
    ThrowIfFailed(kSocketParameterError);
  }
  return target;
}

}  // namespace

// ---- CGainController

CGainController::CGainController(const CGainControllerSettings& settings)
    : mSettings(settings),
      mState(MakeGainStateAtUnity(MakeGainSetting(1.0))),
      mBuckets(static_cast<size_t>(HistoryCapacity(settings.window))) {}

void CGainController::AddLevelToHistory(double level, double units) {
  const int32_t capacity = static_cast<int32_t>(mBuckets.size());
  if (capacity == 0 || !(units > 0)) return;
  mPendingSum += units * level;
  mPendingUnits += units;
  // A long block can close several buckets. Blocks of 0.01 second bring 0.32 units each, so the
  // fourth reaches 1.28, closes one bucket and leaves 0.28 pending.
  while (mPendingUnits >= 1.0) {
    // One unit of the pending time closes at its average level.
    const double closed = mPendingSum / mPendingUnits;
    mBuckets[static_cast<size_t>(mWriteIndex)] = closed;
    mPendingSum -= closed;
    mPendingUnits -= 1.0;
    mWriteIndex = (mWriteIndex + 1) % capacity;
    mFilled = std::min(mFilled + 1, capacity);
  }
}

double CGainController::AverageLevelHistory() const {
  const double divisor = mFilled + mPendingUnits;
  if (!(divisor > 0)) return 0.0;
  double sum = mPendingSum;
  // Order does not matter to a sum, so the ring is read from index 0: until it wraps, the filled
  // buckets are the first ones. Pending time weighs in by its fraction of a unit.
  for (int32_t i = 0; i < mFilled; ++i) sum += mBuckets[static_cast<size_t>(i)];
  return sum / divisor;
}

void CGainController::Update(const CAmplitudeMeterSet& meters) {
  const CAmplitudeMeter* m = meters.GetMeters();
  const int32_t a = m[0].sampleCount;
  const int32_t rate = meters.GetMeasuredTraits().GetSampleRate();
  if (a <= 0 || rate <= 0) return;
  const double seconds = static_cast<double>(a) / rate;
  double d = 0;
  for (int32_t c = 0; c < meters.GetMeterCount(); ++c) {
    d = std::max(d, (mSettings.flags & kGainControlRms) != 0 ? m[c].GetRMS() : static_cast<double>(m[c].peak));
  }
  // A closed gate keeps the block out of the history; without a history it also holds the
  // engagement as it is.
  const bool open = (mSettings.flags & kGainControlGate) == 0 || !(d < mSettings.gateLevel);
  bool decide;
  if (!mBuckets.empty()) {
    if (open) {
      AddLevelToHistory(d, kHistoryUnitsPerSecond * seconds);
      mLastLevel = d;
    }
    d = AverageLevelHistory();
    const double filled = mFilled + mPendingUnits;
    decide = filled / kHistoryUnitsPerSecond >= mSettings.window ||
             ((mSettings.flags & kGainControlFullWindow) == 0 && (filled > 0 || open));
  } else {
    decide = open;
  }
  mAveragedLevel = d;
  if (decide) {
    if ((mSettings.flags & kGainControlInverted) == 0) {
      // The gap between the two levels prevents chatter: with upper 0.25 and lower 0.1, a level of
      // 0.3 engages, 0.2 changes nothing and 0.1 releases.
      if (mEngaged == 0 && d > mSettings.upperLevel) mEngaged = 1;
      else if (mEngaged != 0 && d <= mSettings.lowerLevel) mEngaged = 0;
    } else {
      if (mEngaged == 0 && d < mSettings.lowerLevel) mEngaged = 1;
      else if (mEngaged != 0 && d >= mSettings.upperLevel) mEngaged = 0;
    }
  }
  // Runs without a decision too, so an engaged controller's target follows the new average, which
  // must be stored first.
  SetGains();
}

void CGainController::SetGains() {
  double gain = 1.0, rate = mSettings.releaseRate;
  if (mEngaged != 0) {
    rate = mSettings.attackRate;
    gain = mSettings.fixedGain;
    if (gain == 1.0) {
      // A target level of 0.5 over an average of 0.25 asks for a gain of 2.0.
      gain = mSettings.targetLevel / mAveragedLevel;
      // A level of 0 has no finite gain: the target stays where it is.
      if (!(mAveragedLevel > 0) || !std::isfinite(gain)) gain = mState.target[0];
    }
  }
  std::fill(std::begin(mState.target), std::end(mState.target), gain);
  std::fill(std::begin(mState.rampRate), std::end(mState.rampRate), rate);
}

// ---- CAutomaticGainControlSocket

CAutomaticGainControlSocket::CAutomaticGainControlSocket(const CSoundPullSocketPtr& source, int32_t count,
                                                         const CGainControllerSettings* controllers,
                                                         int32_t measurementBlock, int32_t meterBlock,
                                                         double kneeDb)
    : TAmplitudeMeasuringSocket<CSoundForwardPullSocket>(source, meterBlock),
      mKnee(DecibelsToLinear(kneeDb)),
      mMeasurementBlock(CheckedMeasurementBlock(measurementBlock)) {
  const int32_t n = CheckedControllerCount(count, controllers);
  // The gain states are held by address; each controller sits in its own allocation, so growth of
  // the vector does not move it.
  for (int32_t i = 0; i < n; ++i) {
    mControllers.push_back(std::make_unique<CGainController>(controllers[i]));
    mGainStates.push_back(&mControllers.back()->GetGainState());
  }
}

int64_t CAutomaticGainControlSocket::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position >= 0) mPosition = request.position;
  const int64_t n = CSoundForwardPullSocket::DoRead(request);
  if (n <= 0) return n;
  uint8_t* data = request.frames.GetRawData();
  const CSoundTraits& traits = GetMeasuredTraits();
  const int64_t frameBytes = SoundFrameBytes(traits);
  if (data == nullptr || request.frames.traits.unitSize != frameBytes) return n;
  const int64_t block = mMeasurementBlock;
  for (int64_t i = 0; i < n;) {
    // Blocks are counted from position 0, not from the start of the read: at position 1000 with
    // blocks of 480, 40 frames are already in and the first step is 440.
    const int64_t intoBlock = ((mPosition % block) + block) % block;
    const int64_t step = std::min(n - i, block - intoBlock);
    uint8_t* at = data + i * frameBytes;
    // Measuring comes first because the gain overwrites the samples and the controllers must see
    // the source's level. The targets they set already steer this same step.
    Measure(CFramePointer(request.frames.traits, at), step);
    for (const auto& controller : mControllers) controller->Update(*this);
    ApplyGainStage(at, nullptr, false, step, traits, mGainStates.data(),
                   static_cast<int32_t>(mGainStates.size()), mKnee, kGainControlThreshold);
    mPosition += step;
    i += step;
    // A block cut short by the end of a read keeps its meters, so a read that follows on completes
    // it.
    if (intoBlock + step == block) ResetMeters();
  }
  return n;
}

// ---- CSoundFaderPushSocket

CSoundFaderPushSocket::CSoundFaderPushSocket(const CSoundPushSocketPtr& target, double gainDb,
                                             int32_t alwaysProcess, double kneeDb, double thresholdDb)
    : CSoundForwardPushSocket(CheckedFaderTarget(target)),
      mScratch(CDataPushSocket::GetTraits()),
      mSetting(MakeGainSetting(DecibelsToLinear(gainDb))),
      mState(MakeGainStateAtTarget(mSetting)),
      mAlwaysProcess(alwaysProcess),
      mKnee(DecibelsToLinear(kneeDb)),
      mThreshold(DecibelsToLinear(thresholdDb)) {}

void CSoundFaderPushSocket::SetGain(double gainDb, double rampDb, bool linear) {
  CSpinLockGuard guard(&mSettingLock);
  SetGainDecibels(mSetting, gainDb, rampDb, linear);
}

int64_t CSoundFaderPushSocket::DoWrite(CDataSocketRequest& request) {
  {
    CSpinLockGuard guard(&mSettingLock);
    // Only the copy is under the lock; the gain work below uses mState, so SetGain does not wait
    // for the target's write.
    mState.Adopt(mSetting);
  }
  const int32_t audibility = GainAudibility(mState, mChannelCount, mThreshold);
  if (audibility == kGainUnity && mAlwaysProcess == 0) return CSoundForwardPushSocket::DoWrite(request);
  const int64_t n = std::max<int64_t>(request.requested, 0);
  const uint8_t* data = request.frames.GetRawData();
  if (n > 0 && (data == nullptr || request.frames.traits.unitSize != unitSize)) {
    return request.Complete(kSocketParameterError, 0);
  }
  if (mScratch.count < n) {
    const CFramePointer model(CDataPushSocket::GetTraits(), nullptr);
    const UlqResult resized = mScratch.Resize(n, false, &model, false);
    if (resized != kResultSuccess) return request.Complete(resized, 0);
  }
  uint8_t* scratch = mScratch.GetRawData();
  const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(unitSize);
  // Zero bytes are silence in all three formats the constructor accepts.
  if (audibility == kGainSilent) {
    if (bytes > 0) std::memset(scratch, 0, bytes);
  } else {
    if (bytes > 0) std::memcpy(scratch, data, bytes);
    ApplyGainStage(scratch, nullptr, false, n, *this, mState, mKnee, mThreshold);
  }
  // The scratch may hold more frames than this write, so n is given explicitly; MergeSubRequest
  // then brings the outcome back into the caller's request.
  CDataSocketRequest sub(request, CFramePointer(mScratch), n, kCurPosition,
                         CDataSocketRequest::ParentSidebandTarget());
  sub.flags |= CDataSocketRequest::kSubRequest;
  CSoundForwardPushSocket::DoWrite(sub);
  request.MergeSubRequest(sub, -1);
  return request.Finish();
}

double LevelToDecibels(double level, double floor) {
  // The negated test also sends NaN to floor. Above the floor this undoes DecibelsToLinear: 0.01
  // gives -20.
  if (!(level > 0)) return floor;
  return std::max(10.0 * std::log10(level), floor);
}
