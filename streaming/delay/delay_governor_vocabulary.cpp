/*
 * Provides the plain values the governor works with: names for dispositions, settings, a target
 * delay profile and the description of a live stream. The settings constructor corrects its
 * arguments against one another, and MakeDelayGovernorSettings goes through it, so its results
 * obey the same limits. A stream spec takes the caller's frame rate and time base when given and
 * otherwise falls back on the stream info.
 */
#include "streaming/delay/delay_governor_vocabulary.h"

#include <cmath>

#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "media/media_trait_names.h"
#include "streaming/endpoint/stream_info.h"

namespace {

constexpr int64_t kMillisecondNs = 1'000'000;
constexpr int64_t kSecondNs = 1'000'000'000;

}  // namespace

const char* GetTagDispositionName(int32_t disposition) {
  // Indexed by the disposition value, so the order must match the constants. A new disposition
  // needs its name at the same position.
  static const char* const kNames[] = {
      "None",
      "Success",
      "Discard-NetworkBubble",
      "Discard-EncoderBubble",
      "Discard-DecoderBubble",
      "Discard-TimestampError",
      "Discard-LiveUnderflow",
      "Discard-Other",
      "PushOverflow",
      "DeliveryError",
      "<Limit>",
  };
  // The limit itself is let through and has its own entry at the end of the table; only values
  // beyond it are unknown.
  if (disposition < 0 || disposition > kZPTagDispositionLimit) return "<Unknown>";
  return kNames[disposition];
}

ZPDelayGovernorSettings::ZPDelayGovernorSettings(
    const int64_t& maxDelay, const int64_t& minDelay, const int64_t& readSlack,
    const int64_t& releaseLead, const int64_t& untimedDelay, double electiveSpikeFraction,
    const int64_t& postRegulationTolerance, const int64_t& settlingExtension,
    const int64_t& reactionTime, const int64_t& notchDelay, double longWindowRatio)
    : mReadSlack(readSlack),
      mReleaseLead(releaseLead),
      mMinDelay(minDelay),
      mMaxDelay(maxDelay),
      mUntimedDelay(untimedDelay),
      mPostRegulationTolerance(postRegulationTolerance),
      mSettlingExtension(settlingExtension),
      mReactionTime(reactionTime),
      mNotchDelay(notchDelay),
      mLongWindowRatio(longWindowRatio),
      mElectiveSpikeFraction(electiveSpikeFraction) {
  // Zero stands for "not given" and becomes 2 s.
  if (mUntimedDelay == 0) mUntimedDelay = 2 * kSecondNs;
  // A NaN fails both comparisons and stays.
  if (mElectiveSpikeFraction < 0.0) mElectiveSpikeFraction = 0.0;
  if (mElectiveSpikeFraction > 1.0) mElectiveSpikeFraction = 1.0;
  if (mUntimedDelay < minDelay) mUntimedDelay = minDelay;
  // Saturating: a lead near INT64_MAX must not wrap the floor negative.
  const int64_t leadFloor =
      mReleaseLead > INT64_MAX - 50 * kMillisecondNs ? INT64_MAX : mReleaseLead + 50 * kMillisecondNs;
  // Keeps at least 50 ms between the release lead and the minimum delay. With a lead of 5 ms the
  // floor is 55 ms, so a minimum of 20 becomes 55 while 80 stays 80.
  if (mMinDelay < leadFloor) mMinDelay = leadFloor;
  const int64_t room = mMinDelay - mReleaseLead;  // >= 50 ms once raised, unless the lead is negative
  // Must follow the raising of mMinDelay, since the room depends on it. With a minimum of 80 ms
  // and a lead of 5 ms the room is 75 ms, so a slack of 100 is cut to 75.
  if (mReadSlack > room) mReadSlack = room < 0 ? 0 : room;
}

// The arguments aren't final: a minDelay of 0 comes out as 55 ms, and one of 2 s also lifts the
// untimed delay from 1.6 s to 2 s.
ZPDelayGovernorSettings MakeDelayGovernorSettings(int64_t maxDelay, int64_t minDelay,
                                                  double electiveSpikeFraction) {
  const int64_t readSlack = 50 * kMillisecondNs;
  const int64_t releaseLead = 5 * kMillisecondNs;
  const int64_t untimed = 1600 * kMillisecondNs;
  const int64_t tolerance = 200 * kMillisecondNs;
  const int64_t settling = 3 * kSecondNs;
  const int64_t reaction = 1500 * kMillisecondNs;
  const int64_t notch = 100 * kMillisecondNs;
  return ZPDelayGovernorSettings(maxDelay, minDelay, readSlack, releaseLead, untimed,
                                 electiveSpikeFraction, tolerance, settling, reaction, notch, 3.0);
}

ZPTargetDelayProfile MakeFactoryTargetDelayProfile() {
  ZPTargetDelayProfile profile;
  profile.mReserved1 = 0.0;
  profile.mServiceLevelSigmas = 0.000001;
  profile.mMaxOverride = 0.0;
  profile.mFixedDelay = 0.0;
  profile.mIncreaseSigmas = 0.03;
  profile.mDecreaseSigmas = -0.5;
  profile.mDecayFactor = 3.0;
  profile.mShortTermQuantile = 0.95;
  return profile;
}

ZPLiveStreamSpec::ZPLiveStreamSpec(int32_t syncTrack, const ZPStreamInfo* info,
                                   const CFrameRate& frameRate, const CTimeValue& timeBase)
    : mSyncTrack(syncTrack) {
  ThrowIfNull(info);
  // A zero, negative or NaN rate counts as not given. If the stream isn't video either, mFrameRate
  // keeps its default.
  if (frameRate.value > 0.0) {
    mFrameRate = frameRate;
  } else if (const auto* video = dynamic_cast<const ZPStreamInfoVideo*>(info)) {
    mFrameRate = video->FrameRate;
  }
  // Exactly -1 with no fraction marks an absent time base, so that value can't be passed as a real
  // one.
  if (timeBase.whole == -1 && timeBase.fraction == 0.0) {
    mTimeBase = CTimeValue(info->ApproxTS);
  } else {
    mTimeBase = timeBase;
  }
  mTimeScaleHz = info->TimeScaleHz;
}

void ZPLiveStreamSpec::Print(CStringBuilder& text) const {
  // Printed as unsigned, so a track of -1 appears as 4294967295.
  text.AppendFormat(64, "[ZPLiveStreamSpec mSyncTrack:%u mFrameRate:", static_cast<uint32_t>(mSyncTrack));
  AppendFrameRate(text, mFrameRate);
  text.AppendFormat(32, " mTimeScaleHz:%d]", mTimeScaleHz);
}

int32_t ZPGetSyncTrack(const ZPStreamInfo* info) {
  if (info == nullptr) return -1;
  // The codec format is checked before the info's type, so a video format settles the answer
  // whatever class describes the stream.
  if (GetCodecStreamKind(info->Stream.format) == kCodecStreamVideo) return kZPStreamKindVideo;
  if (const auto* audio = dynamic_cast<const ZPStreamInfoAudio*>(info)) {
    // Audio is placed by its own Track value, and only the main and microphone tracks count.
    // Anything else falls through to -1, the same answer as for null.
    if (audio->Track == kZPStreamKindMainAudio || audio->Track == kZPStreamKindMicAudio) {
      return audio->Track;
    }
  }
  return -1;
}
