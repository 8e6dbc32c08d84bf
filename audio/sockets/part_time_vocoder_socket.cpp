#include "audio/sockets/part_time_vocoder_socket.h"

#include <algorithm>
#include <cmath>

#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "sockets/core/data_socket_request.h"

namespace {

constexpr CSoundSampleType kPartTimeSampleType = 6;  // 32-bit float
// Where a faded-out input rests (the mixer's threshold) and the speed of
// each crossfade ramp.
constexpr double kPartTimeFloorDb = -60.0;
constexpr double kPartTimeRampDb = 5.0;
constexpr int32_t kPartTimeSkipSilent = 1;
constexpr int32_t kPartTimeLimiterMode = 1;
constexpr int32_t kPartTimeAppend = 1000000000;

CSoundMixerSocketPtr MakePartTimeMixer(const CSoundPullSocketPtr& source, double kneeDb, int64_t maxChunk) {
  ThrowIfNull(source);
  const CSoundTraits traits(kPartTimeSampleType, source->GetChannelCount(), source->GetSampleRate());
  return CSoundMixerSocketPtr(new CSoundMixerSocket(traits, 0, kneeDb, maxChunk, 0, nullptr, kPartTimeLimiterMode,
                                                    kPartTimeFloorDb));
}

}  // namespace

CPartTimeVocoderPullSocket::CPartTimeVocoderPullSocket(const CSoundPullSocketPtr& source, double kneeDb,
                                                       const CPhaseVocoderSpec& spec, bool prime, int64_t maxChunk)
    : CPartTimeVocoderPullSocket(MakePartTimeMixer(source, kneeDb, maxChunk), source, spec, prime) {}

CPartTimeVocoderPullSocket::CPartTimeVocoderPullSocket(const CSoundMixerSocketPtr& mixer,
                                                       const CSoundPullSocketPtr& source,
                                                       const CPhaseVocoderSpec& spec, bool prime)
    : CSoundForwardPullSocket(CSoundPullSocketPtr(mixer.Get())),
      CPhaseVocoderBase(1.0, 1.0, spec),
      mMixer(mixer),
      mSource(source),
      mDirectInput(new CSoundMixerSource(mixer->GetSoundTraits(), source, 0, kPartTimeSkipSilent, 0.0, false)),
      mPrime(prime) {
  mMixer->AddSource(mDirectInput, kPartTimeAppend);
}

CPartTimeVocoderPullSocket::~CPartTimeVocoderPullSocket() {
  mVocoderInput = nullptr;
  mVocoder = nullptr;
  mDirectInput = nullptr;
  mSource = nullptr;
  mMixer = nullptr;
}

bool CPartTimeVocoderPullSocket::SetPitchFactor(double x) {
  if (!(x > 0.0) || !std::isfinite(x)) return false;
  return ApplySettings(mPlaybackSpeed, x);
}

bool CPartTimeVocoderPullSocket::SetPlaybackSpeed(double x) {
  // Slower than the vocoder can play: refused before anything changes.
  if (!(x > 0.0) || !std::isfinite(x) || x < MinimumPlaybackSpeed(*this)) return false;
  return ApplySettings(x, mPitchFactor);
}

bool CPartTimeVocoderPullSocket::ReplaceSource(const CSoundPullSocketPtr&) { return false; }

int64_t CPartTimeVocoderPullSocket::ReadPassThrough(CDataSocketRequest& request) {
  // Disengaged, the direct input is the mixer's first source.
  return IsEngaged() ? -1 : mMixer->ReadPassThrough(request);
}

int64_t CPartTimeVocoderPullSocket::GetSidebandHorizon(int64_t outputPosition) {
  if (IsEngaged() && mVocoder != nullptr) {
    // The vocoder reads on from its source position, or from the mapped
    // output position when a read moves it.
    return std::min(mVocoder->GetSourcePosition(), mVocoder->OutputToSourcePosition(outputPosition));
  }
  const int64_t offset = mDirectInput->GetPositionOffset();
  // An input the mixer has not placed yet keeps everything.
  if (offset == kMixerOffsetUnset || outputPosition < 0) return kSeqPosition;
  return outputPosition - offset;
}

bool CPartTimeVocoderPullSocket::ApplySettings(double speed, double pitch) {
  const bool needed = speed != 1.0 || pitch != 1.0;
  if (IsEngaged()) {
    if (!needed) {
      Disengage();
      return true;
    }
    if (pitch != mPitchFactor) {
      mVocoder->SetPitchFactor(pitch);
      mPitchFactor = pitch;
    }
    if (speed != mPlaybackSpeed) {
      mVocoder->SetPlaybackSpeed(speed);
      mPlaybackSpeed = speed;
    }
    return true;
  }
  return needed ? Engage(speed, pitch) : true;
}

void CPartTimeVocoderPullSocket::Disengage() {
  mMixer->RemoveSource(mDirectInput);
  mVocoderInput->SetGain(kPartTimeFloorDb, kPartTimeRampDb, true);
  if (mPitchFactor != 1.0) {
    mVocoder->SetPitchFactor(1.0);
    mPitchFactor = 1.0;
  }
  if (mPlaybackSpeed != 1.0) {
    // Re-anchors the vocoder's time origin at its current output position.
    mVocoder->SetPlaybackSpeed(1.0);
    mPlaybackSpeed = 1.0;
  }
  // The direct input reads the source at mixer position - offset, so it
  // continues where the vocoder got to.
  const int64_t origin = mVocoder->GetTimeOrigin();
  mDirectInput->SetPositionOffset(origin == kSeqPosition ? 0 : -origin);
  mDirectInput->SetGain(0.0, kPartTimeRampDb, true);
  mMixer->AddSource(mDirectInput, 0);
}

bool CPartTimeVocoderPullSocket::Engage(double speed, double pitch) {
  mDirectInput->SetGain(kPartTimeFloorDb, kPartTimeRampDb, true);
  bool made = true;
  if (mVocoder != nullptr) {
    mMixer->RemoveSource(mVocoderInput);
  } else {
    CPhaseVocoderPullSocket* vocoder = nullptr;
    made = SafeNewRaw(&vocoder, mSource, 1.0, 1.0, GetSpec(), mPrime, int64_t(0)) == kResultSuccess;
    mVocoder = vocoder;
    CSoundMixerSource* input = nullptr;
    if (made) {
      made = SafeNewRaw(&input, mMixer->GetSoundTraits(), CSoundPullSocketPtr(vocoder), int64_t(0),
                        kPartTimeSkipSilent, kPartTimeFloorDb, false) == kResultSuccess;
    }
    mVocoderInput = input;
    if (!made) {
      mVocoder = nullptr;
      mVocoderInput = nullptr;
    }
  }
  if (made) {
    // A read of no frames anchors the vocoder's output at the mixer's position.
    CDataSocketRequest anchor(CFramePointer(CDataPullSocket::GetTraits(), nullptr), 0, mMixer->GetPosition(),
                              nullptr, CSocketDeadline(), nullptr, 0);
    mVocoder->Read(anchor);
    made = (pitch == 1.0 || mVocoder->SetPitchFactor(pitch)) && (speed == 1.0 || mVocoder->SetPlaybackSpeed(speed));
  }
  if (!made) {
    if (mVocoder != nullptr) mVocoder->SetPitchFactor(1.0);
    // Nothing engaged: the direct input must stay audible.
    mDirectInput->SetGain(0.0, kPartTimeRampDb, true);
    return false;
  }
  mPlaybackSpeed = speed;
  mPitchFactor = pitch;
  mMixer->AddSource(mVocoderInput, 0);
  mVocoderInput->SetGain(0.0, kPartTimeRampDb, true);
  return true;
}
