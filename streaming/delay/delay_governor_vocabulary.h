#pragma once
// The small value types every delay governor and the live streams that call
// it share: what became of a sample (its disposition), the limits and timings
// a governor is built with, and the description of a stream a governor times.
// None owns resources; all copy by value.
#include <cstdint>

#include "base/time/time_value.h"
#include "media/codec_format.h"
#include "streaming/endpoint/target_delay_profile.h"

class CStringBuilder;
class ZPStreamInfo;

// What became of one sample at the end of the pipeline. Callers report
// Success, DiscardOther, PushOverflow or DeliveryError; the governor turns a
// DiscardOther into the bubble (2..6) that caused it.
enum ZPTagDisposition : int32_t {
  kZPTagDispositionNone = 0,
  kZPTagDispositionSuccess = 1,
  kZPTagDispositionDiscardNetworkBubble = 2,
  kZPTagDispositionDiscardEncoderBubble = 3,
  kZPTagDispositionDiscardDecoderBubble = 4,
  kZPTagDispositionDiscardTimestampError = 5,
  kZPTagDispositionDiscardLiveUnderflow = 6,
  kZPTagDispositionDiscardOther = 7,
  kZPTagDispositionPushOverflow = 8,
  kZPTagDispositionDeliveryError = 9,
  kZPTagDispositionLimit = 10,
};

// "None", "Success", "Discard-NetworkBubble", ... "DeliveryError" for 0..9,
// "<Limit>" for 10, "<Unknown>" otherwise.
const char* GetTagDispositionName(int32_t disposition);

// A governor's limits and timings, all int64 nanoseconds except the two
// doubles.
struct ZPDelayGovernorSettings {
  int64_t mReadSlack = 0;
  int64_t mReleaseLead = 0;
  int64_t mMinDelay = 0;
  int64_t mMaxDelay = 0;
  int64_t mUntimedDelay = 0;
  int64_t mPostRegulationTolerance = 0;
  int64_t mSettlingExtension = 0;
  int64_t mReactionTime = 0;
  int64_t mNotchDelay = 0;
  double mLongWindowRatio = 0.0;
  double mElectiveSpikeFraction = 0.0;

  // Stores the values, then: an untimed delay of 0 becomes 2 s; the
  // elective fraction is clamped to 0..1 (NaN stays); the untimed delay is
  // raised to the minimum delay passed in; the minimum delay is raised to
  // the release lead + 50 ms; the read slack is cut to minimum delay -
  // release lead (never below 0).
  ZPDelayGovernorSettings(const int64_t& maxDelay, const int64_t& minDelay, const int64_t& readSlack,
                          const int64_t& releaseLead, const int64_t& untimedDelay,
                          double electiveSpikeFraction, const int64_t& postRegulationTolerance,
                          const int64_t& settlingExtension, const int64_t& reactionTime,
                          const int64_t& notchDelay, double longWindowRatio);
};

// The settings the builders pass: the given maximum and minimum delay and
// elective fraction, the rest at their standard values (read slack 50 ms,
// release lead 5 ms, untimed 1.6 s, post-regulation tolerance 200 ms,
// settling extension 3 s, reaction 1.5 s, notch 100 ms, long-window ratio 3).
// The client factory passes 5 s, 50 ms, 0; the channel client's defaults
// 20 s, 50 ms, 0.
ZPDelayGovernorSettings MakeDelayGovernorSettings(int64_t maxDelay, int64_t minDelay,
                                                  double electiveSpikeFraction);

// The target-delay profile the client factory gives its governors:
// {0, 0.000001, 0, 0, 0.03, -0.5, 3.0, 0.95}.
ZPTargetDelayProfile MakeFactoryTargetDelayProfile();

// One stream as its governor sees it.
struct ZPLiveStreamSpec {
  int32_t mSyncTrack = -1;   // a ZPStreamKind; -1 none
  CFrameRate mFrameRate;     // unset when its value is not positive
  CTimeValue mTimeBase;      // whole part and fraction
  int32_t mTimeScaleHz = 0;  // ticks per second of the stream's time stamps

  ZPLiveStreamSpec() = default;
  // The given frame rate when positive, else the video info's own (zero for
  // other kinds); the given time base unless unset, else the info's ApproxTS;
  // the info's TimeScaleHz. A null info throws E_POINTER.
  ZPLiveStreamSpec(int32_t syncTrack, const ZPStreamInfo* info, const CFrameRate& frameRate,
                   const CTimeValue& timeBase);

  // "[ZPLiveStreamSpec mSyncTrack:%u mFrameRate:<rate> mTimeScaleHz:%d]".
  void Print(CStringBuilder& text) const;
};

// 0 for a video stream; 1 or 2 for the main or microphone audio; -1 for
// anything else (also a null info).
int32_t ZPGetSyncTrack(const ZPStreamInfo* info);
