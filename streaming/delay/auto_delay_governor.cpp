/*
 * Chooses the delay between a sample's position and its playback from latency statistics, and maps
 * times between the two sides. The checks, and a first request for a delay or a mapping, enter
 * ResyncLocked, which computes a candidate, lets ModifyResyncDecisionLocked adjust it and commits
 * only a change that passes a threshold or lands on the notch. A commit stores the old delay in
 * mTimeline, which WalkTimelineLocked turns into pauses and catch-ups for both mapping methods and
 * the printed text. mLock guards this state, but ResyncLocked leaves it while it logs and
 * notifies, so values read before that call may be stale after it.
 */
#include "streaming/delay/auto_delay_governor.h"

#include <algorithm>
#include <cmath>

#include "base/time/time_base.h"
#include "streaming/endpoint/endpoint_time_base.h"
#include "streaming/endpoint/link/receive_endpoint.h"

namespace {

// Nanoseconds, like the other constants here: 50 ms between fill-in resyncs and 100 ms between
// periodic ones, both measured from the same mLastCheckTime.
constexpr int64_t kFillInCheckPeriod = 50'000'000;
constexpr int64_t kPeriodicCheckPeriod = 100'000'000;
constexpr int64_t kSettlingChangeSpacing = 500'000'000;
constexpr int64_t kUnchangedLogSpacing = 2'000'000'000;
constexpr int64_t kTimelineLookback = 60'000'000'000;
constexpr int64_t kOpenSegmentReach = 2'000'000'000;
constexpr int64_t kNotifiedDelay = 1'000'000'000;
constexpr int64_t kNotifiedChange = 200'000'000;
// Fixed log tag: tests and log readers match it.
constexpr const char* kResyncFunction = "ZPAutoDelayGovernor::ResyncLocked";

// Seconds (or any double count of ns) to whole nanoseconds, truncated, with
// values beyond the 64-bit range (and NaN) clamped instead of converted.
int64_t TruncToNs(double ns) {
  if (std::isnan(ns)) return 0;
  // 9.2e18 lies just below the 64-bit limit of about 9.223e18. Converting a double beyond that
  // limit is undefined in C++, so the clamp has to come before the cast.
  return static_cast<int64_t>(std::clamp(std::trunc(ns), -9.2e18, 9.2e18));
}

void AppendDuration(CStringBuilder& text, int64_t ns) { PrintClockDuration(text, ns); }

// Takes over an entry already made (a successful TryEnter) and leaves it at
// the end of the scope.
struct CAdoptedGovernorLock : MxScopedLock {
  // The false keeps the base from entering the section again; setting held then makes it leave at
  // the end of the scope. The thread must already have entered the section.
  explicit CAdoptedGovernorLock(MxCriticalSection* section) : MxScopedLock(section, false) {
    held = true;
  }
};

// Adds the proportional image of [from, to] (a part of m's sample side) to
// result.
void MergeSamplePart(CTimeMapping& result, const CTimeMapping& m, const CTimeValue& from,
                     const CTimeValue& to) {
  // A linear cut: if samples 10 to 14 play at 13 to 15, the ratio is 0.5 and the part 11 to 12
  // gives 13.5 to 14.
  CTimeMapping part;
  part.sample = CTimeInterval(from, to);
  const CTimeValue sampleLength = m.sample.GetDuration();
  if (sampleLength > CTimeValue(int64_t{0})) {
    const double ratio = m.presentation.GetDuration().ToDouble() / sampleLength.ToDouble();
    part.presentation = CTimeInterval(m.presentation.begin + (from - m.sample.begin) * ratio,
                                      m.presentation.begin + (to - m.sample.begin) * ratio);
  } else {
    part.presentation = m.presentation;  // a pause: the point waits it out
  }
  result.Merge(part);
}

void MergePresentationPart(CTimeMapping& result, const CTimeMapping& m, const CTimeValue& from,
                           const CTimeValue& to) {
  // The inverse of MergeSamplePart. In a pause the sample side has no length, so the ratio is 0
  // and any part of the pause gives the one sample position that is held.
  CTimeMapping part;
  part.presentation = CTimeInterval(from, to);
  const CTimeValue presentationLength = m.presentation.GetDuration();
  if (presentationLength > CTimeValue(int64_t{0})) {
    const double ratio = m.sample.GetDuration().ToDouble() / presentationLength.ToDouble();
    part.sample = CTimeInterval(m.sample.begin + (from - m.presentation.begin) * ratio,
                                m.sample.begin + (to - m.presentation.begin) * ratio);
  } else {
    part.sample = m.sample;
  }
  result.Merge(part);
}

}  // namespace

ZPAutoDelayGovernor::ZPAutoDelayGovernor(const ZPEndpointPtr& endpoint,
                                         const ZPDelayGovernorSettings& settings,
                                         const ZPTargetDelayProfile& profile,
                                         const CCountedPtr<CFillerEra>& era)
    : ZPDelayGovernor(endpoint, settings, era), mProfile(profile) {}

// Takes the deviation in seconds and answers nanoseconds. The floors are 5 ms upward and 50 ms
// downward, so with steady latency the delay rises readily but falls only for a clear gain. A
// deviation of 0.02 s with 3 decrease sigmas gives 60 ms.
ZPAutoDelayGovernor::Thresholds ZPAutoDelayGovernor::ThresholdsOf(
    double stdDev, const ZPTargetDelayProfile& profile) {
  const int64_t sd = TruncToNs(stdDev * 1e9);
  Thresholds t;
  t.increase = std::max<int64_t>(5'000'000, TruncToNs(sd * profile.mIncreaseSigmas));
  t.decrease = std::max<int64_t>(50'000'000, TruncToNs(sd * profile.mDecreaseSigmas));
  return t;
}

// An endpoint's override replaces the whole profile, not single fields, as soon as one of the
// three tested values is positive. It is looked up on each call, so a changed override counts from
// the next check on.
ZPTargetDelayProfile ZPAutoDelayGovernor::GetTargetDelayProfile() {
  if (auto* receive = dynamic_cast<ZPReceiveEndpoint*>(mEndpoint.Get())) {
    const ZPTargetDelayProfile override = receive->GetTargetDelayOverride();
    if (override.mServiceLevelSigmas > 0.0 || override.mMaxOverride > 0.0 ||
        override.mFixedDelay > 0.0) {
      return override;
    }
  }
  return mProfile;
}

// Answers 0 for too few samples, which callers must treat as unknown and not as a delay.
// Otherwise, with mean 0.1 s, deviation 0.02 s, 2 sigmas, maximum 0.2 s and mMaxOverride 1.0, the
// level is max(0.14, 0.2) + 0.01 = 0.21 s, and the release lead is added to 210 ms. The fixed
// delay acts here as a lower bound.
int64_t ZPAutoDelayGovernor::ComputeDelayFromSummary(const ZPLatencySummary& summary,
                                                     const ZPTargetDelayProfile& profile,
                                                     int32_t minCount) {
  if (summary.mN < std::min(minCount, 30)) return 0;
  const double level =
      std::max(std::max(profile.mServiceLevelSigmas, 2.0) * summary.mStdDev + summary.mMean,
               summary.mMax * profile.mMaxOverride) +
      0.01;
  return mSettings.mReleaseLead + TruncToNs(std::max(level, profile.mFixedDelay) * 1e9);
}

// ---- Checks

void ZPAutoDelayGovernor::CheckResyncing(const ZPLiveStreamSpec&, bool fillIn) {
  // A fill-in waits for the lock and resyncs without hold, as the present delay has just proved
  // too short. With mMaxOverride at 1.0 or more, the 50 ms spacing is skipped.
  if (fillIn) {
    MxScopedLock lock(&mLock);
    const int64_t now = CurrentTime();
    if (now > mLastCheckTime + kFillInCheckPeriod || GetTargetDelayProfile().mMaxOverride >= 1.0) {
      mLastCheckTime = now;
      LogText(mLogger, TARNIX_FUNCTION_NAME, kLogWarning,
              CStringBuilder("Resyncing on fill-in."));
      ResyncLocked(lock, false);
    }
    return;
  }
  // The periodic check gives up when the lock is busy instead of blocking its caller; a later
  // check does the work. It passes hold, so the delay stays unless the resync finds a reason to
  // move it.
  if (!mLock.TryEnter()) return;
  CAdoptedGovernorLock lock(&mLock);
  const int64_t now = CurrentTime();
  if (now > mLastCheckTime + kPeriodicCheckPeriod) {
    mLastCheckTime = now;
    ResyncLocked(lock, true);
  }
}

int64_t ZPAutoDelayGovernor::GetPresentationDelay() {
  MxScopedLock lock(&mLock);
  // The first caller triggers the decision, so a delay exists before any check has run.
  if (mPresentationDelay <= 0) ResyncLocked(lock, false);
  return mPresentationDelay;
}

void ZPAutoDelayGovernor::ReportLatencySummary(int64_t time,
                                               const ZPLatencySummary& longTermSummary) {
  {
    // Summaries are dropped until a delay has been decided. The inner scope ends the lock before
    // the base method runs.
    MxScopedLock lock(&mLock);
    if (mPresentationDelay <= 0) return;
  }
  ZPDelayGovernor::ReportLatencySummary(time, longTermSummary);
}

int64_t ZPAutoDelayGovernor::GetCurrentPresentationDelay() {
  const ZPTargetDelayProfile profile = GetTargetDelayProfile();
  if (profile.mFixedDelay > 0.0) return TruncToNs(profile.mFixedDelay * 1e9);
  // The atomic copy is read without mLock, so this method does not wait behind a resync. Zero
  // means that nothing has been committed yet.
  const int64_t present = mPublishedDelay.load();
  if (present == 0) return GetDefaultPresentationDelay();
  // Maps the single point "now" without waiting. The distance between its two sides is the delay
  // in effect at this moment, which differs from the committed one during a catch-up. If the lock
  // was busy, the empty mapping leads to the committed delay instead.
  const CTimeValue t = NowAsPosition(CurrentTime());
  const CTimeMapping m = SampleToPlayback(CTimeInterval(t, t), true, true, true);
  if (!m.sample.IsValid() || !m.presentation.IsValid()) return present;
  return mEndpoint->GetCurrentTimeBase().UnitsToDuration(m.presentation.begin - m.sample.begin);
}

// ---- Resync

void ZPAutoDelayGovernor::ResyncLocked(MxScopedLock& lock, bool hold) {
  // Runs with mLock held on entry and on return, but not throughout. hold asks to keep the present
  // delay; the steps below may clear it, and nothing sets it again. Even a pass without hold must
  // get past the thresholds further down, unless it lands on the notch.
  const int64_t now = CurrentTime();
  const ZPTargetDelayProfile profile = GetTargetDelayProfile();
  ZPLatencyStats stats;
  // The statistics' text is made below, only when the resync syncs (the one
  // path that logs it); the lock is held from here to there.
  const bool hasStats = GetResyncLatencyStats(profile.mMaxOverride < 0.0, &profile, nullptr, stats);
  ZPLatencySummary summary;
  ZPSummaryKinds kinds;
  int64_t computed = 0;
  if (hasStats) {
    summary = stats.LongTermSummary(mMaxLatency, &mPostRegulationStats);
    stats.Summarize(30, &mPostRegulationStats, &kinds);
    computed = ComputeDelayFromSummary(summary, profile, 30);
  }
  const double p = kinds.shortTermMax;
  const Thresholds thresholds = ThresholdsOf(summary.mStdDev, profile);

  CStringBuilder postLine;
  // With too few samples the present delay stands in, or the initial one before the first sync.
  // The candidate is then that delay plus one increase threshold, so a pass without hold can still
  // step upward while there are no statistics.
  if (computed == 0) computed = mPresentationDelay;
  if (computed == 0) computed = GetInitialPresentationDelay();
  int64_t candidate = 0;
  if (computed != 0) {
    candidate = computed + thresholds.increase;
    // The reference follows a rise of the short-term peak at once, but ignores a fall within the
    // tolerance. With a tolerance of 100 ms, a fall from 0.300 s to 0.180 s releases the hold and
    // becomes the new reference, while a fall to 0.250 s changes nothing.
    if (p > mPostRegulationLevel) {
      mPostRegulationLevel = p;
    } else if (mPostRegulationLevel - p >
               static_cast<double>(mSettings.mPostRegulationTolerance) * 1e-9) {
      hold = false;
      postLine.AppendFormat(160,
                            "Auto-latency triggering decrease after post-reg bubble, current "
                            "%.3f reference %.3f.",
                            p, mPostRegulationLevel);
      mPostRegulationLevel = p;
    }
  }
  // While the stream settles, periodic checks may change the delay too, at most once per 500 ms.
  if (now < mSettleUntil && (mLastSyncTime == 0 || now - mLastSyncTime >= kSettlingChangeSpacing)) {
    hold = false;
  }
  std::vector<CStringBuilder> lines;
  // hold and candidate go in by reference and may come back changed, so the clamp and the hold
  // test must follow this call.
  const bool cresting = ModifyResyncDecisionLocked(hold, candidate, hasStats ? &stats : nullptr,
                                                   summary, profile, lines, lock);
  if (mPresentationDelay == 0) hold = false;
  // std::clamp requires the lower bound not to exceed the upper. Taking the larger of the two
  // limits as the upper one keeps that true even when the settings have them reversed.
  candidate = std::clamp(candidate, mSettings.mMinDelay,
                         std::max(mSettings.mMinDelay, mSettings.mMaxDelay));
  if (hold) {
    if (!postLine.IsEmpty()) {
      mLock.Leave();
      LogText(mLogger, kResyncFunction, kLogInfo, postLine);
      mLock.Enter();
    }
    return;
  }

  // Round up to whole periods of the snap rate, in 64 bits, and keep the
  // result within the limits (a peer's 0.001 fps would snap to 1000 s).
  int64_t target = candidate;
  const double rate = mEndpoint->GetSnapToHertz();
  if (rate > 0.0 && std::isfinite(rate)) {
    // Adding just under 1 before truncating rounds up, yet keeps a whole number whole despite
    // small rounding errors. At 25 Hz, 210 ms is 5.25 periods and becomes 6, so 240 ms; 200 ms is
    // 5 periods and stays.
    const double periods = std::trunc(static_cast<double>(candidate) * rate * 1e-9 + 0.9999999999);
    const int64_t n = TruncToNs(periods);
    target = TruncToNs(static_cast<double>(n) * 1e9 / rate);
    target =
        std::clamp(target, mSettings.mMinDelay, std::max(mSettings.mMinDelay, mSettings.mMaxDelay));
  }

  CStringBuilder details;
  if (kinds.meanKind >= 0) {
    details.AppendFormat(32, ", mean %.3fs (", summary.mMean);
    details << TrackName(kinds.meanKind);
    details.AppendFormat(32, "), stdev %.3fs (", summary.mStdDev);
    details << TrackName(kinds.stdDevKind >= 0 ? kinds.stdDevKind : kinds.meanKind) << ")";
  }
  if (cresting) details << ", cresting";

  const int64_t old = mPresentationDelay;
  // Keeps small changes from moving playback. From 300 ms with thresholds of 5 and 50 ms, targets
  // from 251 to 304 ms are refused, while 305 and 250 ms pass. An unchanged target also ends here,
  // as "not much lower". The notch skips the test, so that a snap to it is not refused for being a
  // small step.
  if (target != mSettings.mNotchDelay) {
    const char* why = nullptr;
    int64_t threshold = 0;
    if (target <= old && target > old - thresholds.decrease) {
      why = " because it's not much lower, current ";
      threshold = thresholds.decrease;
    } else if (target > old && target < old + thresholds.increase) {
      why = " because it's not much higher, current ";
      threshold = thresholds.increase;
    }
    if (why != nullptr) {
      CStringBuilder line("Auto-latency not re-syncing at ");
      AppendDuration(line, target);
      line << why;
      AppendDuration(line, old);
      line << ", threshold ";
      AppendDuration(line, threshold);
      line << details << ".";
      mLock.Leave();
      LogText(mLogger, kResyncFunction, kLogInfo, line);
      mLock.Enter();
      return;
    }
  }
  // Reached with equal values only for the notch: the delay already sits there, and committing
  // again would add a needless timeline node.
  if (target == old) return;
  CStringBuilder statsText;
  PrintResyncLatencyStats(statsText);
  if (target == mSettings.mNotchDelay) details << ", notch";
  // A node pairs the old delay with the position where that delay stops applying; the walk reads
  // node.start as the segment's end. The delay in force has no node, and the first sync adds none
  // because no delay came before it.
  if (old > 0) mTimeline.push_back(ZPTimelineNode{NowAsPosition(now), DurationAsUnits(old)});
  mPresentationDelay = target;
  mPublishedDelay.store(target);
  mLastSyncTime = now;

  CStringBuilder synced("Auto-latency synced at ");
  AppendDuration(synced, target);
  synced << details << ".";
  // Printed after the commit, so the text includes the new open segment, and before the lock is
  // left, because the walk reads mTimeline.
  CStringBuilder timeline("Governor timeline: ");
  PrintTimelineLocked(timeline, lock, kTimelineLookback);

  // Logging and notifying run outside the lock so that other threads are not held up by them. The
  // texts and delays used from here on are locals. The lock is entered again at the end because
  // the caller's scoped lock will leave it.
  mLock.Leave();
  LogText(mLogger, kResyncFunction, kLogInfo, postLine);
  for (const CStringBuilder& line : lines) LogText(mLogger, kResyncFunction, kLogInfo, line);
  LogText(mLogger, kResyncFunction, kLogInfo, statsText);
  LogText(mLogger, kResyncFunction, kLogInfo, synced);
  LogText(mLogger, kResyncFunction, kLogVerbose, timeline);
  if (profile.mFixedDelay <= 0.0) {
    // Only large steps around long delays are reported: 900 to 1100 ms is, 900 to 1050 ms is not,
    // and 1100 to 800 ms counts as a decrease. The first sync is not an increase, as old is then
    // 0. The delays are passed in seconds.
    if (target >= kNotifiedDelay && old > 0 && target - old >= kNotifiedChange) {
      Notify(kZPNotifyLatencyIncreased, "Auto-latency increased.", 0, target * 1e-9, old * 1e-9,
             nullptr);
    } else if (old >= kNotifiedDelay && old - target >= kNotifiedChange) {
      Notify(kZPNotifyLatencyDecreased, "Auto-latency decreased.", 0, target * 1e-9, old * 1e-9,
             nullptr);
    }
  }
  if (mFrameLog != nullptr) {
    CTimeValue position;
    mEndpoint->GetEndpointTimeBase()->GetCurrentTime(position);
    CStringBuilder line;
    line.AppendFormat(64, "%.3f PresentationDelay %lld", position.ToDouble(),
                      static_cast<long long>(target / 1'000'000));
    WriteFrameLogLine(kLogInfo, line);
  }
  mLock.Enter();
}

bool ZPAutoDelayGovernor::ModifyResyncDecisionLocked(
    bool& hold, int64_t& candidate, const ZPLatencyStats*, const ZPLatencySummary& summary,
    const ZPTargetDelayProfile& profile, std::vector<CStringBuilder>& lines, MxScopedLock&) {
  // Decides whether recent latency should overrule the long-term candidate. The result only says
  // whether the log calls the delay cresting; the decision itself travels through hold and
  // candidate. A positive short-term quantile selects the first branch, which returns on every
  // path, so the code after it serves only profiles without one.
  const int64_t now = CurrentTime();
  const ZPLatencySummary shortSummary = mRecentStats.Summarize(5, &mPostRegulationStats);
  const Thresholds thresholds = ThresholdsOf(summary.mStdDev, profile);
  const int64_t notch = mSettings.mNotchDelay;
  const auto newLine = [&lines]() -> CStringBuilder& { return lines.emplace_back(); };

  if (profile.mShortTermQuantile > 0.0) {
    const ZPLatencySummary qShort =
        mRecentStats.QuantileSummary(profile.mShortTermQuantile, 50, &mPostRegulationStats);
    const ZPLatencySummary qLong =
        mLongStats.QuantileSummary(profile.mShortTermQuantile, 25, &mPostRegulationStats);
    // The window's capacity is the required count, capped at 30 by the callee, so a window smaller
    // than 30 can still give an answer once it is full.
    const int64_t delayShort =
        ComputeDelayFromSummary(qShort, profile, mRecentStats.windows[0].capacity);
    const int64_t delayLong =
        ComputeDelayFromSummary(qLong, profile, mLongStats.windows[0].capacity);
    const bool shortGood = delayShort <= 2 * notch;
    const bool longGood = delayLong <= 2 * notch;
    // The first pass only records the state. Later passes act on a change of longGood, meaning
    // that the long window's delay crosses twice the notch.
    if (mStretchChangeTime == 0) {
      mStretchChangeTime = now;
      mInGoodStretch = longGood;
    } else if (longGood != mInGoodStretch) {
      CStringBuilder& line = newLine();
      line << "Auto-latency now " << (longGood ? "entering" : "exiting")
           << " a good cresting stretch (";
      AppendDuration(line, delayLong);
      line << ").";
      if (!longGood) {
        if (mQuickReturn) {
          newLine() << "Auto-latency exiting quick-return mode because the good cresting "
                       "stretch has ended.";
          mQuickReturn = false;
        }
        mLastStretch = now - mStretchChangeTime;
        // Smooths the length of good stretches. The first is taken whole; after that a 10 s
        // stretch with 20 s expected gives 3 + 14 = 17 s.
        mExpectedStretch = mExpectedStretch == 0
                               ? mLastStretch
                               : TruncToNs(0.3 * mLastStretch) + TruncToNs(0.7 * mExpectedStretch);
      } else if (shortGood) {
        newLine() << "Auto-latency not enabling quick-return mode because there is no reaction "
                     "advantage.";
      } else {
        // Both lengths are 0 until a good stretch has ended, so before that an entry cannot turn
        // quick-return on.
        const int64_t expected = std::max(mExpectedStretch, mLastStretch);
        if (expected <= 0) {
          CStringBuilder& bad = newLine();
          bad << "Auto-latency inconsistent state, expected good stretch duration invalid (";
          AppendDuration(bad, mLastStretch);
          bad << ").";
        } else if (!mQuickReturn) {
          const double ratio = mSettings.mLongWindowRatio;
          // The time gained by not waiting for the short window. With a ratio of 4 and a reaction
          // time of 20 s it is 15 s, so an expected stretch of 17 s turns quick-return on and one
          // of 12 s does not.
          const int64_t advantage =
              ratio > 0.0 ? TruncToNs((1.0 - 1.0 / ratio) * mSettings.mReactionTime) : 0;
          CStringBuilder& q = newLine();
          q << "Auto-latency " << (expected > advantage ? "enabling" : "not enabling")
            << " quick-return mode, expected good stretch duration ";
          AppendDuration(q, expected);
          q << ", reaction advantage ";
          AppendDuration(q, advantage);
          q << ".";
          if (expected > advantage) mQuickReturn = true;
        }
      }
      mStretchChangeTime = now;
      mInGoodStretch = longGood;
    } else if (mQuickReturn && delayShort < delayLong + 5'000'000) {
      CStringBuilder& line = newLine();
      line << "Auto-latency exiting quick-return mode (";
      AppendDuration(line, delayShort);
      line << " vs ";
      AppendDuration(line, delayLong);
      line << ").";
      mQuickReturn = false;
      mInGoodStretch = longGood;
    }

    // Quick-return begins while the long window is already good and the short one is not yet, so
    // it follows the long window's delay.
    const int64_t level = mQuickReturn ? delayLong : delayShort;
    CStringBuilder summaryText(") with summary ");
    (mQuickReturn ? qLong : qShort).Print(summaryText);
    // Captures candidate by reference and prints it as the non-cresting value, so it must be
    // called before candidate is overwritten.
    const auto decision = [&](const char* head, int64_t at, const char* middle, int64_t reference) {
      CStringBuilder& line = newLine();
      line << head;
      AppendDuration(line, at);
      line << middle;
      AppendDuration(line, reference);
      line << ", compare with non-cresting at ";
      AppendDuration(line, candidate);
      line << summaryText;
    };
    // Too few samples for a level: hold and candidate stay as they came, and the long-term
    // decision stands.
    if (level <= 0) {
      decision("Auto-latency cannot process perma-cresting mode due to quantile delay of ", level,
               " (relatively to ", mPresentationDelay);
      return false;
    }
    // Snaps only downward, when the notch lies below the present delay. With a notch of 300 ms and
    // thresholds of 5 and 50 ms, levels from 251 to 304 ms snap. ResyncLocked waives its
    // thresholds only if the target still equals the notch after rounding to the rate.
    if (level > notch - thresholds.decrease && level < notch + thresholds.increase &&
        notch < mPresentationDelay) {
      CStringBuilder& line = newLine();
      line << "Auto-latency snapping to notch at ";
      AppendDuration(line, notch);
      line << " (compare with perma-cresting at ";
      AppendDuration(line, level);
      line << " and non-cresting at ";
      AppendDuration(line, candidate);
      line << summaryText;
      hold = false;
      candidate = notch;
      mCresting = true;
      return true;
    }
    if (level > mPresentationDelay + thresholds.increase) {
      decision("Auto-latency increasing via perma-cresting mode at ", level,
               " (distant enough from ", mPresentationDelay);
      hold = false;
      candidate = level;
      mCresting = true;
      return true;
    }
    if (level < mPresentationDelay - thresholds.decrease) {
      decision("Auto-latency decreasing via perma-cresting mode at ", level,
               " (distant enough from ", mPresentationDelay);
      hold = false;
      candidate = level;
      mCresting = true;
      return true;
    }
    if (mLastUnchangedLogTime == 0 || now - mLastUnchangedLogTime >= kUnchangedLogSpacing) {
      mLastUnchangedLogTime = now;
      decision("Auto-latency left unchanged via perma-cresting mode at ", level,
               " (within bounds of ", mPresentationDelay);
    }
    // Within the band the candidate is capped at the present delay, so a pass without hold does
    // not ask for a rise. hold is left as it came.
    candidate = std::min(level, mPresentationDelay);
    mCresting = true;
    return true;
  }

  int64_t level = ComputeDelayFromSummary(shortSummary, profile, 30);
  const int64_t peak = TruncToNs(shortSummary.mMax * 1e9);
  // Pulls a level below the recent peak halfway up to it: 200 ms with a peak of 300 ms becomes 250
  // ms. The increase threshold is added next because the candidate already contains it, which
  // keeps the two comparable.
  if (level < peak) level = TruncToNs((static_cast<double>(level) + peak) * 0.5);
  level += thresholds.increase;
  bool result = false;
  // Going in and out use different margins, which prevents flapping. With thresholds of 5 and 50
  // ms and a level of 300 ms, cresting starts below a candidate of 295 ms and ends above 350 ms.
  if (candidate + thresholds.increase < level) {
    if (!hold && !mCresting) {
      CStringBuilder& line = newLine();
      line << "Auto-latency activating cresting mode at ";
      AppendDuration(line, level);
      line << " (above tentative of ";
      AppendDuration(line, candidate);
      line << ").";
      mCresting = true;
    }
  } else if (mCresting) {
    // Clears hold so that the higher long-term candidate can take over from the crest level in
    // this same pass.
    if (hold && candidate > level + thresholds.decrease) {
      CStringBuilder& line = newLine();
      line << "Auto-latency deactivating cresting mode at ";
      AppendDuration(line, level);
      line << " (below tentative of ";
      AppendDuration(line, candidate);
      line << ").";
      mCresting = false;
      hold = false;
      result = true;
    } else if (!hold && candidate > level) {
      CStringBuilder& line = newLine();
      line << "Auto-latency detected atypical cresting mode condition: required change with "
              "cresting mode on, level of ";
      AppendDuration(line, level);
      line << " and higher-than-expected tentative delay of ";
      AppendDuration(line, candidate);
      line << ".";
    }
  }
  // Replaces the candidate but leaves hold alone, so during a periodic check the raised level
  // takes effect only if something else released the hold.
  if (mCresting && candidate + thresholds.increase < level) {
    candidate = level;
    result = true;
  }
  return result;
}

// ---- Timeline

template <class Visit>
void ZPAutoDelayGovernor::WalkTimelineLocked(const CTimeValue* sampleStart,
                                             const CTimeValue* presentationStart, int64_t now,
                                             Visit&& visit) {
  // Rebuilds the mappings from the nodes on each call, in rising order of position. Each node
  // closes one segment, and index count stands for the open segment with the present delay. With
  // both start pointers null the walk covers the whole timeline.
  const int32_t count = static_cast<int32_t>(mTimeline.size());
  int32_t first = 0;
  if (sampleStart != nullptr || presentationStart != nullptr) {
    int32_t found = -1;
    // Looks backward for the last segment that ended before the asked position. With segment ends
    // at 10, 20 and 30 and a sample at 35, found is 2, first is 1 and the cursor starts at 10.
    for (int32_t i = count - 1; i >= 0; --i) {
      const ZPTimelineNode& node = mTimeline[static_cast<size_t>(i)];
      const bool sampleOk = sampleStart == nullptr || node.start < *sampleStart;
      const bool presentationOk =
          presentationStart == nullptr || node.start + node.delay < *presentationStart;
      if (sampleOk && presentationOk) {
        found = i;
        break;
      }
    }
    // Start one segment earlier, so that a change into the segment that
    // holds the position is walked through.
    if (found > 0) first = found - 1;
  }

  // Each mapping goes to the visitor as it is made; the visitor's false ends
  // the walk (the mappings after it lie beyond what the caller asks).
  bool more = true;
  const auto add = [&visit, &more](const CTimeValue& a, const CTimeValue& b, const CTimeValue& pa,
                                   const CTimeValue& pb) {
    if (!more) return;
    CTimeMapping m;
    m.sample = CTimeInterval(a, b);
    m.presentation = CTimeInterval(pa, pb);
    more = visit(static_cast<const CTimeMapping&>(m));
  };
  const CTimeValue zero(int64_t{0});
  // The open segment's end and delay, converted through one reading of the
  // time base: the walk runs several times a sound chunk.
  const CTimeBase timeBase = mEndpoint->GetCurrentTimeBase();
  // The open segment reaches 2 s past now, so positions slightly ahead can still be mapped; those
  // further ahead find no segment.
  const CTimeValue openEnd = timeBase.TicksToUnits(now + kOpenSegmentReach);
  const CTimeValue openDelay = timeBase.DurationToUnits(mPresentationDelay);
  CTimeValue cursor =
      first == 0 ? CTimeValue(int64_t{1}) : mTimeline[static_cast<size_t>(first - 1)].start;
  CTimeValue e = zero;  // the delay in effect where the walk stands
  for (int32_t i = first; i <= count && more; ++i) {
    const bool open = i == count;
    const CTimeValue b = open ? openEnd : mTimeline[static_cast<size_t>(i)].start;
    const CTimeValue d = open ? openDelay : mTimeline[static_cast<size_t>(i)].delay;
    const CTimeValue a = cursor;
    if (!open && !(a < b)) continue;  // swallowed by an earlier catch-up
    // The first segment walked has no earlier delay to change from, so it is a plain shift, as is
    // one with an equal delay.
    if (e == zero || d == e) {
      add(a, b, a + d, b + d);
    } else if (d > e) {
      // A longer delay makes a pause. Going from 1 to 3 at position 10, sample 10 covers playback
      // 11 to 13, and the following samples play 3 later.
      add(a, a, a + e, a + d);
      add(a, b, a + d, b + d);
    } else {
      // A shorter delay is caught up at double speed, as samples spanning twice the gap play in
      // the time of one gap. Going from 3 to 1 at position 10, the gap is 2: samples 10 to 14 play
      // at 13 to 15, where the new delay of 1 joins without a jump.
      const CTimeValue g = e - d;
      const CTimeValue catchUpEnd = a + g + g;
      // The catch-up would run past the open end, so it is cut there, still at double speed.
      if (open && catchUpEnd > b) {
        add(a, b, a + e, a + e + (b - a) / int64_t{2});
        cursor = b;
        e = d;
        break;
      }
      add(a, catchUpEnd, a + e, a + e + g);
      if (catchUpEnd < b) add(catchUpEnd, b, catchUpEnd + d, b + d);
      // A catch-up may outlast a closed segment. The cursor then moves past that segment's end,
      // and the next one starts late or is skipped.
      cursor = catchUpEnd > b ? catchUpEnd : b;
      e = d;
      continue;
    }
    cursor = b;
    e = d;
  }
}

CTimeMapping ZPAutoDelayGovernor::SampleToPlayback(const CTimeInterval& sample, bool includeStart,
                                                   bool includeEnd, bool noWait) {
  // With noWait, a busy lock gives an empty mapping at once and without a warning; the caller
  // needs its own fallback.
  if (noWait) {
    if (!mLock.TryEnter()) return CTimeMapping();
  } else {
    mLock.Enter();
  }
  CAdoptedGovernorLock lock(&mLock);
  // The walk needs a committed delay for its open segment. ResyncLocked may leave the lock for a
  // while, but it holds it again before the walk begins.
  if (mPresentationDelay < 1) ResyncLocked(lock, false);
  CTimeMapping result;
  WalkTimelineLocked(&sample.begin, nullptr, CurrentTime(), [&](const CTimeMapping& m) {
    if (m.sample.begin > sample.end) return false;
    if (m.sample.end < sample.begin) return true;
    const CTimeValue from = std::max(m.sample.begin, sample.begin);
    const CTimeValue to = std::min(m.sample.end, sample.end);
    if (to < from) return true;
    // A neighbouring segment that shares only an edge point with the interval counts only if the
    // caller includes that edge. A pause at the edge has no sample length, so it fits neither test
    // and stays in. For a single-point interval, whatever touches the point is merged.
    const bool touchesStartOnly = from == to && to == sample.begin && m.sample.begin < from;
    const bool touchesEndOnly = from == to && from == sample.end && m.sample.end > to;
    if ((touchesStartOnly && !includeStart && sample.begin < sample.end) ||
        (touchesEndOnly && !includeEnd && sample.begin < sample.end)) {
      return true;
    }
    MergeSamplePart(result, m, from, to);
    return true;
  });
  // Happens when the walk found nothing for the interval, for example beyond the open end. The
  // result is still returned, so callers must test its validity.
  if (!result.sample.IsValid() || !result.presentation.IsValid()) {
    CLogLine line(mLogger, kLogWarning, TARNIX_FUNCTION_NAME);
    line << "Bad result ";
    result.Print(line.Text());
    line << " from sample interval ";
    sample.Print(line.Text());
    line << " with timeline ";
    PrintTimelineLocked(line.Text(), lock, kTimelineLookback);
    line << ".";
  }
  return result;
}

CTimeMapping ZPAutoDelayGovernor::PresentationToPlayback(const CTimeInterval& presentation,
                                                         bool includeStart, bool includeEnd) {
  // Same walk and edge rules as SampleToPlayback, but measured on the playback side, and it always
  // waits for the lock. An interval inside a pause gives the single sample position held there.
  MxScopedLock lock(&mLock);
  if (mPresentationDelay < 1) ResyncLocked(lock, false);
  CTimeMapping result;
  WalkTimelineLocked(nullptr, &presentation.begin, CurrentTime(), [&](const CTimeMapping& m) {
    if (m.presentation.begin > presentation.end) return false;
    if (m.presentation.end < presentation.begin) return true;
    const CTimeValue from = std::max(m.presentation.begin, presentation.begin);
    const CTimeValue to = std::min(m.presentation.end, presentation.end);
    if (to < from) return true;
    const bool touchesStartOnly =
        from == to && to == presentation.begin && m.presentation.begin < from;
    const bool touchesEndOnly = from == to && from == presentation.end && m.presentation.end > to;
    if ((touchesStartOnly && !includeStart && presentation.begin < presentation.end) ||
        (touchesEndOnly && !includeEnd && presentation.begin < presentation.end)) {
      return true;
    }
    MergePresentationPart(result, m, from, to);
    return true;
  });
  if (!result.sample.IsValid() || !result.presentation.IsValid()) {
    CLogLine line(mLogger, kLogWarning, TARNIX_FUNCTION_NAME);
    line << "Bad result ";
    result.Print(line.Text());
    line << " from presentation interval ";
    presentation.Print(line.Text());
    line << " with timeline ";
    PrintTimelineLocked(line.Text(), lock, kTimelineLookback);
    line << ".";
  }
  return result;
}

void ZPAutoDelayGovernor::PrintTimeline(CStringBuilder& text) {
  MxScopedLock lock(&mLock);
  PrintTimelineLocked(text, lock, kTimelineLookback);
}

void ZPAutoDelayGovernor::PrintTimelineLocked(CStringBuilder& text, MxScopedLock&,
                                              int64_t lookback) {
  const int64_t now = CurrentTime();
  const CTimeValue from = NowAsPosition(now - lookback);
  text << "[Timeline:";
  int32_t index = 0;
  // A lookback of 0 or less prints the whole timeline. Otherwise the output may begin before the
  // lookback, since the walk starts at a whole segment.
  WalkTimelineLocked(lookback > 0 ? &from : nullptr, nullptr, now, [&](const CTimeMapping& m) {
    text.AppendFormat(16, " %d:", index++);
    m.Print(text);
    return true;
  });
  text << "]";
}

std::vector<ZPTimelineNode> ZPAutoDelayGovernor::GetTimeline() {
  MxScopedLock lock(&mLock);
  // Returns a copy, which stays valid after the lock is left. The present delay is not in it,
  // because only ended delays have nodes.
  return mTimeline;
}

bool ZPAutoDelayGovernor::IsCresting() {
  MxScopedLock lock(&mLock);
  return mCresting;
}

bool ZPAutoDelayGovernor::IsQuickReturn() {
  MxScopedLock lock(&mLock);
  // ModifyResyncDecisionLocked changes this flag only under a profile with a short-term quantile.
  return mQuickReturn;
}
