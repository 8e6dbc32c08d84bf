/*
 * Implements the base governor, which keeps one fixed delay, maps sample times to playback times
 * and gathers latency and disposition statistics. VerifyStreamSpec comes first: until it has
 * installed the tag manager, the tracking calls return without effect. TrackDelivered then turns
 * the tags of each delivery into latency samples on a lock-free list and has them processed,
 * TrackFilled stamps the tags handed on, and TrackTagDisposition books how each tag ended. The
 * time helpers go through the virtual mapping calls, so a derived governor with a changing delay
 * alters them all. mLock guards the statistics.
 */
#include "streaming/delay/delay_governor.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/objects/result.h"
#include "base/time/cpu_load_meter.h"
#include "base/time/time_base.h"
#include "media/bitstream_tag.h"
#include "media/bitstream_tag_pts.h"
#include "media/media_trait_names.h"
#include "sockets/core/sideband_list.h"
#include "streaming/delay/live_stream.h"
#include "streaming/delay/session_lookups.h"
#include "streaming/delay/text_forms.h"
#include "streaming/endpoint/endpoint_time_base.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/messages/notification_tag.h"

namespace {

constexpr int64_t kFrameStatsPeriod = 30'000'000'000;
constexpr int64_t kNetworkStatsPeriod = 1'000'000'000;
constexpr int64_t kDiscardSpikeSpacing = 10'000'000'000;
// In seconds, to match a span already converted to seconds, whereas the periods above are in
// nanoseconds.
constexpr double kDiscardSpikeSpan = 2.5;
constexpr int32_t kFrameLogCode = 67;
// Fixed log tag: tests and log readers match it.
constexpr const char* kTrackDisposition = "ZPDelayGovernor::TrackTagDisposition";
// How far apart, relative to the unit, a stream's time-scale unit and the
// endpoint time base's unit may be and still count as one clock.
constexpr double kUnitRelativeTolerance = 1e-9;

// The positive part of E[b] - E[a] when both events happened.
double PositiveGap(const ZPTagEventTimes& e, int32_t a, int32_t b) {
  // A time of 0.0 stands for an event that did not happen. A pair with either end missing counts
  // as no gap, and so does a pair in reversed order.
  const double ta = e.times[a];
  const double tb = e.times[b];
  if (ta == 0.0 || tb == 0.0) return 0.0;
  return std::max(tb - ta, 0.0);
}

// Adds the gaps between neighbouring events only. A missing event therefore removes both gaps that
// touch it: with events 1 and 3 present and 2 missing, the sum from 1 to 3 is 0, not the distance
// between them.
double GapSum(const ZPTagEventTimes& e, int32_t first, int32_t last) {
  double sum = 0.0;
  for (int32_t i = first; i < last; ++i) sum += PositiveGap(e, i, i + 1);
  return sum;
}

// Last minus first present event of 1..19, at least 0.
double PipelineSpan(const ZPTagEventTimes& e) {
  // Index 0 can mean "none found" because slot 0 holds a scale factor and not an event. First and
  // last go by index rather than by time, so the difference may be negative and is clamped on
  // return.
  int32_t first = 0;
  int32_t last = 0;
  for (int32_t i = 1; i < kZPTagEventSlots; ++i) {
    if (e.times[i] == 0.0) continue;
    if (first == 0) first = i;
    last = i;
  }
  if (first == 0) return 0.0;
  return std::max(e.times[last] - e.times[first], 0.0);
}

void AppendDispositionRecord(CStringBuilder& text, const ZPRunningStats& stats) {
  if (stats.count == 0) {
    text << "N:0";
    return;
  }
  text.AppendFormat(32, "Avg:%.3fms", stats.Mean() * 1000.0);
  // Deviation and range are printed from two values on; with a single value they would add nothing
  // to the mean.
  if (stats.count > 1) text.AppendFormat(32, " SD:%.3fms", stats.StdDev() * 1000.0);
  text.AppendFormat(16, " N:%d", stats.count);
  if (stats.count > 1) {
    text.AppendFormat(64, " Min:%.3fms Max:%.3fms", stats.min * 1000.0, stats.max * 1000.0);
  }
}

}  // namespace

void ZPDispositionStats::Print(CStringBuilder& text) const {
  text << "[";
  // R holds the time attributed to the disposition and T the whole pipeline span. Their counts can
  // differ, because TrackTagDisposition adds only positive values to either.
  for (int32_t d = 1; d < kZPDispositionCount; ++d) {
    if (d > 1) text << " ";
    text << GetTagDispositionName(d) << ":[R=";
    AppendDispositionRecord(text, mAttributed[d]);
    text << " T=";
    AppendDispositionRecord(text, mTotal[d]);
    text << "]";
  }
  text << "]";
}

// ---- Construction

ZPDelayGovernor::ZPDelayGovernor(const ZPEndpointPtr& endpoint,
                                 const ZPDelayGovernorSettings& settings,
                                 const CCountedPtr<CFillerEra>& era)
    : CBitstreamTagManager(
          CCountedObjectPtr(ThrowIfNull(ThrowIfNull(endpoint)->GetLogger()).Get())),
      mEndpoint(endpoint),
      mLogger(endpoint->GetLogger()),
      mSettings(settings) {
  // The locks must be ready before SetWindowSizes at the end of this body, which takes mLock.
  mLock.Init();
  mFrameLogLock.Init();
  mTagManagerLock.Init();
  mSharedEra = era != nullptr ? era : CCountedPtr<CFillerEra>(new CFillerEra(mLogger));
  mOwnEra = new CFillerEra(mLogger);
  mFrameLog = mLogger->OpenDumpLogger(kFrameLogCode, "KRFrameLog.txt", false, false);
  // Starting sizes for video and audio. The first accepted spec replaces the video size if it
  // names video as the sync track and has a positive frame rate.
  SetWindowSizes(60, 10);
}

ZPDelayGovernor::~ZPDelayGovernor() {
  // Samples pushed but not yet processed belong to the governor. The exchange detaches the whole
  // list in one step, and the next pointer is read before its sample is deleted.
  ZPLatencySample* pending = mPendingSamples.exchange(nullptr);
  while (pending != nullptr) {
    ZPLatencySample* next = pending->mNext;
    delete pending;
    pending = next;
  }
  // Each object is released before the lock that guards it is deleted, and mLock goes last.
  mFrameLog = nullptr;
  mFrameLogLock.Delete();
  mSharedEra = nullptr;
  mOwnEra = nullptr;
  mHasTagManager.store(false);
  mTagManagerTimeScale.store(0);
  mTagManager = nullptr;
  mTagManagerLock.Delete();
  delete mCpuLoadMeter;
  mLock.Delete();
}

void ZPDelayGovernor::SetWindowSizes(int32_t videoCount, int32_t audioCount) {
  // VerifyStreamSpec calls this while it already holds mLock, so the code relies on a lock that
  // its owner can take again.
  MxScopedLock lock(&mLock);
  const double ratio = mSettings.mLongWindowRatio;
  // A ratio that is not a positive number leaves the long windows at the
  // short sizes rather than dividing by it.
  const auto longSize = [ratio](int32_t n) {
    // The negated comparison also catches a NaN ratio, which a plain test for ratio <= 0 would let
    // through.
    if (!(ratio > 0.0)) return n;
    // With a ratio of 3, 45 recent samples give a long window of 15. The clamp works on the
    // double, before the cast, so a tiny ratio ends at 256 instead of overflowing the integer.
    return static_cast<int32_t>(std::clamp(n / ratio, 0.0, 256.0));
  };
  for (int32_t kind = 0; kind < kZPLatencyKindCount; ++kind) {
    // Kind 0 is video; the other kinds share the audio size.
    const int32_t n = kind == 0 ? videoCount : audioCount;
    mPostRegulationStats.SetCapacity(kind, n);
    mRecentStats.SetCapacity(kind, n);
    mRecentStats.SetHistogramRange(kind, 0.0, 8.0);
    mLongStats.SetCapacity(kind, longSize(n));
    mLongStats.SetHistogramRange(kind, 0.0, 8.0);
  }
}

// ---- Helpers

int64_t ZPDelayGovernor::CurrentTime() const { return UTimeBase::Now(); }

// Positions are in units of the endpoint's time base, while clock readings and settings are in
// nanosecond ticks. This helper and the next two are the bridge; mixing the two scales without
// them goes wrong as soon as a unit is not 1 ns.
CTimeValue ZPDelayGovernor::NowAsPosition(int64_t now) const {
  return mEndpoint->GetCurrentTimeBase().TicksToUnits(now);
}

CTimeValue ZPDelayGovernor::DurationAsUnits(int64_t ns) const {
  return mEndpoint->GetCurrentTimeBase().DurationToUnits(ns);
}

int64_t ZPDelayGovernor::PositionAsTicks(const CTimeValue& position) const {
  return mEndpoint->GetCurrentTimeBase().UnitsToTicks(position);
}

CCountedPtr<CBitstreamPTSTagManager> ZPDelayGovernor::GetTagManager() const {
  // The counted reference is taken under the lock, so the manager stays alive for the caller even
  // if the member is cleared meanwhile.
  MxScopedLock lock(&mTagManagerLock);
  return mTagManager;
}

bool ZPDelayGovernor::HasTagManager() const {
  // Pairs with the release store in VerifyStreamSpec: a reader that sees true also sees the
  // installed manager and its time scale, without taking a lock.
  return mHasTagManager.load(std::memory_order_acquire);
}

CCountedPtr<CBitstreamTagManager> ZPDelayGovernor::GetStreamTagManager() const {
  return CCountedPtr<CBitstreamTagManager>(GetTagManager().Get());
}

const char* ZPDelayGovernor::TrackName(int32_t track) { return ZPStreamKindName(track); }

void ZPDelayGovernor::Notify(int32_t code, const char* message, int64_t par0, double par1,
                             double par2, const char* par3) {
  CStringBuilder third(par3 != nullptr ? par3 : "");
  CCountedPtr<ZPNotificationTag> tag(new (std::nothrow) ZPNotificationTag(
      code, message, par0, par1, par2, par3 != nullptr ? &third : nullptr));
  // Notifications are best effort: if the tag cannot be allocated, the notice is dropped and the
  // caller carries on.
  if (tag == nullptr) return;
  mEndpoint->ScheduleNotification(tag, CAtomUUID(), INT64_MIN);
}

void ZPDelayGovernor::WriteFrameLogLine(LogLevel level, const CStringBuilder& text) {
  if (mFrameLog == nullptr) return;
  // May be entered with mLock held, as the header lines are. The order is mLock first, then
  // mFrameLogLock; taking mLock while holding the frame log lock could deadlock.
  MxScopedLock lock(&mFrameLogLock);
  LogText(mFrameLog, "", level, text);
}

// ---- Time mapping

void ZPDelayGovernor::GetTagTiming(const CCountedPtr<CBitstreamTag>& tag,
                                   const CTimeValue* duration, bool durationOnSampleSide,
                                   CTagTiming& timing) {
  // Reset first, so that a tag without a PTS leaves the caller with unset times and not with those
  // of an earlier tag.
  timing = CTagTiming();
  // The caller holds the tag for the call: no counted copy of it (tags are
  // shared with the other media threads, every count a contended line).
  const CBitstreamTagPTS* pts = AsPTSTag(tag.Get());
  if (pts == nullptr) return;
  const CTimeValue p(pts->GetPTS());
  const CTimeValue c(pts->GetComputedPTS());
  // A duration of zero or less is treated like a missing one, and the mapped intervals are then
  // empty.
  const bool withDuration = duration != nullptr && *duration > CTimeValue(int64_t{0});
  const CTimeValue d = withDuration ? *duration : CTimeValue(int64_t{0});

  CTimeMapping mapping;
  // The tag's PTS is mapped forward when there is no computed PTS (negative) or when it is not
  // later than the PTS. Otherwise the computed PTS is taken as the playback time and mapped back:
  // with a PTS of 1000, a computed PTS of 1500 and a constant delay of 200, playback starts at
  // 1500 and the sample start becomes 1300, not 1000.
  if (c.whole < 0 || p >= c) {
    mapping = SampleToPlayback(CTimeInterval(p, p + d));
    if (withDuration && !durationOnSampleSide) {
      // The other side's length is worked out while the mapping still spans the mapped interval;
      // only then are both ends rewritten. The two lengths differ across a delay change: during a
      // catch-up at twice the rate, 300 ms of playback covers 600 ms of samples.
      const CTimeValue sampleSide = mapping.PresentationDurationToSample(d);
      mapping.presentation.end = mapping.presentation.begin + d;
      mapping.sample.end = mapping.sample.begin + sampleSide;
    }
  } else {
    mapping = PresentationToPlayback(CTimeInterval(c, c + d));
    if (withDuration && durationOnSampleSide) {
      const CTimeValue presentationSide = mapping.SampleDurationToPresentation(d);
      mapping.sample.end = mapping.sample.begin + d;
      mapping.presentation.end = mapping.presentation.begin + presentationSide;
    }
  }
  // Done last, so that the DTS goes through the final mapping. A DTS of 0 counts as absent, while
  // a QTS of 0 below is a valid time.
  if (pts->GetDTS() > 0) mapping.dts = mapping.SampleToPresentation(CTimeValue(pts->GetDTS()));
  timing.mSampleStart = mapping.sample.begin;
  timing.mSampleEnd = mapping.sample.end;
  timing.mPlaybackStart = mapping.presentation.begin;
  timing.mPlaybackEnd = mapping.presentation.end;
  timing.mDTS = pts->GetDTS() > 0 ? mapping.dts : CTimeValue();
  timing.mQTS = pts->GetQTS() >= 0 ? CTimeValue(pts->GetQTS()) : CTimeValue();
}

CTimeValue ZPDelayGovernor::GetPresentationTime(const CCountedPtr<CBitstreamTag>& tag) {
  CTagTiming timing;
  GetTagTiming(tag, nullptr, true, timing);
  // Both sides must be valid, so a tag without a usable time yields an unset value that the caller
  // has to test for.
  if (!CTimeInterval(timing.mSampleStart, timing.mSampleEnd).IsValid()) return CTimeValue();
  if (!CTimeInterval(timing.mPlaybackStart, timing.mPlaybackEnd).IsValid()) return CTimeValue();
  return timing.mPlaybackStart;
}

CCountedPtr<CBitstreamTag> ZPDelayGovernor::MakeRetimedTag(const CCountedPtr<CBitstreamTag>& tag,
                                                           const CTimeValue* newTime,
                                                           int32_t firstEventToForget, bool) {
  const CBitstreamTagPTS* pts = AsPTSTag(tag.Get());
  if (pts == nullptr) return nullptr;
  CCountedPtr<CBitstreamTagPTS> copy = CBitstreamTagPTS::Clone(*pts);
  if (copy == nullptr) return nullptr;
  // A negative time is ignored and the copied computed PTS stays. Only the whole units are stored;
  // a fraction is dropped.
  if (newTime != nullptr && newTime->whole >= 0) copy->SetComputedPTS(newTime->whole);
  // Clears the given event and all later ones up to the live return. Slot 0 is out of reach on
  // purpose: it holds the factor with which TrackTagDisposition converts times to seconds. Any
  // value outside the range, such as -1, forgets nothing.
  if (firstEventToForget >= 1 && firstEventToForget <= kTagEventLiveReturned) {
    for (int32_t i = firstEventToForget; i <= kTagEventLiveReturned; ++i) {
      copy->GetTracker().SetElement(i, 0.0);
    }
  }
  return CCountedPtr<CBitstreamTag>(copy.Get());
}

CCountedPtr<CBitstreamTag> ZPDelayGovernor::MakeTagCopy(const CCountedPtr<CBitstreamTag>& tag) {
  return MakeRetimedTag(tag, nullptr, -1, false);
}

int32_t ZPDelayGovernor::GetTimeScale() const {
  return mTagManagerTimeScale.load(std::memory_order_acquire);
}

int64_t ZPDelayGovernor::GetTagReleaseTime(const CCountedPtr<CBitstreamTag>& tag) {
  // Release comes before playback by the lead, which leaves that much time for the steps in
  // between.
  return GetTagPlaybackTime(tag) - mSettings.mReleaseLead;
}

int64_t ZPDelayGovernor::GetReleaseTime(const CTimeValue& sampleTime) {
  return GetPlaybackTime(sampleTime) - mSettings.mReleaseLead;
}

int64_t ZPDelayGovernor::GetTagPlaybackTime(const CCountedPtr<CBitstreamTag>& tag) {
  CTagTiming timing;
  GetTagTiming(tag, nullptr, true, timing);
  // A tag without a mapping is treated as if it had been sampled right now, so callers get a
  // usable time in the near future instead of an unset one.
  if (!timing.mPlaybackStart.IsSet()) return CurrentTime() + GetPresentationDelay();
  return PositionAsTicks(timing.mPlaybackStart);
}

int64_t ZPDelayGovernor::GetPlaybackTime(const CTimeValue& sampleTime) {
  // An empty interval is enough, since only its begin is used. The call is virtual, so a derived
  // governor's delay history applies here too.
  const CTimeMapping mapping = SampleToPlayback(CTimeInterval(sampleTime, sampleTime));
  return PositionAsTicks(mapping.presentation.begin);
}

CTimeMapping ZPDelayGovernor::SampleToPlayback(const CTimeInterval& sample, bool, bool, bool) {
  CTimeMapping mapping;
  mapping.sample = sample;
  // With one constant delay there is no history to consult: the interval is shifted and keeps its
  // length, and the include and no-wait flags have no bearing.
  mapping.presentation = sample + DurationAsUnits(GetPresentationDelay());
  return mapping;
}

CTimeMapping ZPDelayGovernor::PresentationToPlayback(const CTimeInterval& presentation, bool,
                                                     bool) {
  CTimeMapping mapping;
  mapping.presentation = presentation;
  // The exact inverse of SampleToPlayback as long as the delay does not change between the two
  // calls.
  mapping.sample = presentation - DurationAsUnits(GetPresentationDelay());
  return mapping;
}

int64_t ZPDelayGovernor::GetPresentationDelay() { return mSettings.mMinDelay; }

void ZPDelayGovernor::CheckResyncing(const ZPLiveStreamSpec&, bool) {}

bool ZPDelayGovernor::GetResyncLatencyStats(bool, const ZPTargetDelayProfile*, CStringBuilder*,
                                            ZPLatencyStats& out) {
  MxScopedLock lock(&mLock);
  // The base ignores the profile and the text and reports success with a copy of its own
  // statistics; a derived governor can choose other data.
  out = mLatencyStats;
  return true;
}

void ZPDelayGovernor::PrintResyncLatencyStats(CStringBuilder&) {}

ZPLatencyStats ZPDelayGovernor::GetSpikeReferenceStats() {
  MxScopedLock lock(&mLock);
  return mLatencyStats;
}

// ---- Stream specs

bool ZPDelayGovernor::VerifyStreamSpec(const ZPLiveStreamSpec& spec, bool addedStream) {
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  // Checked before any state changes. Track 0 is video, and -1 is accepted as well as the three
  // tracks.
  if (spec.mSyncTrack < -1 || spec.mSyncTrack > 2) {
    CLogLine line(mLogger, kLogError, kFunction);
    line << "Delay governor rejecting invalid stream spec ";
    spec.Print(line.Text());
    line << ".";
    return false;
  }
  if (addedStream && mSettings.mSettlingExtension > 0) {
    const int64_t until = CurrentTime() + mSettings.mSettlingExtension;
    bool extended = false;
    {
      MxScopedLock lock(&mLock);
      // The settling window only ever moves later, so a call that computed an earlier end cannot
      // shorten it. The flag carries the result out of the lock, so that the log line is written
      // without holding it.
      if (mSettleUntil < until) {
        mSettleUntil = until;
        extended = true;
      }
    }
    if (extended) {
      CLogLine line(mLogger, kLogInfo, kFunction);
      line << "Extending settling window to ";
      PrintClockTime(line.Text(), until, true);
      line << " due to added stream.";
    }
  }
  if (CCountedPtr<CBitstreamPTSTagManager> manager = GetTagManager(); manager != nullptr) {
    // The first accepted spec fixes the time scale for good. Later specs are only compared with it
    // and return here, so their frame rates do not resize the windows.
    if (manager->GetTimeScale() == spec.mTimeScaleHz) return true;
    LogPrintf(mLogger, kFunction, kLogError, "Mismatched time scale: %d instead of %d.",
              spec.mTimeScaleHz, manager->GetTimeScale());
    return false;
  }
  if (spec.mTimeScaleHz < 1000 || spec.mTimeScaleHz > 1000000000) {
    LogPrintf(mLogger, kFunction, kLogError, "Time scale out of range: %d.", spec.mTimeScaleHz);
    return false;
  }
  const CTimeValue streamUnit = MakeTimeScaleUnit(spec.mTimeScaleHz);
  const CTimeValue endpointUnit = mEndpoint->GetCurrentTimeBase().unit;
  if (!(streamUnit == endpointUnit)) {
    // A peer splits 1e9 / rate into whole and fraction with its own floating
    // arithmetic: units a hair apart (1e-13 ns for 90 kHz) are one clock.
    // The difference is taken on the split values, so it keeps its digits.
    const double difference = (endpointUnit - streamUnit).ToDouble();
    // The tolerance scales with the unit: for 90 kHz, a unit of about 11,111.1 ns, it is about
    // 1.1e-5 ns.
    const bool nearlyEqual =
        std::fabs(difference) <= kUnitRelativeTolerance * std::fabs(streamUnit.ToDouble());
    // A 60 kHz stream on a time base that stores its 16,666.67 ns unit
    // truncated to whole nanoseconds is the same clock.
    const bool truncatedSixty = std::fabs(streamUnit.ToDouble() - (16667.0 - 1.0 / 3.0)) <= 1e-8 &&
                                endpointUnit == CTimeValue(int64_t{16666});
    // The truncated 60 kHz unit lies 0.667 ns from the true one, far outside its tolerance of
    // about 1.7e-5 ns. It therefore needs its own test, and passes without a log line.
    if (nearlyEqual) {
      // Logged once: the tag manager made below answers every later spec.
      LogPrintf(mLogger, kFunction, kLogInfo,
                "Time scale %d unit duration differs from the timebase unit duration by %.3g ns; taken "
                "as the same clock.",
                spec.mTimeScaleHz, difference);
    } else if (!truncatedSixty) {
      CLogLine line(mLogger, kLogError, kFunction);
      line.Text().AppendFormat(64, "Time scale %d does not match timebase unit duration ",
                               spec.mTimeScaleHz);
      line << streamUnit << ".";
      return false;
    }
  }

  // Filled under the lock and logged after its release, so logging does not hold up threads that
  // wait for the statistics.
  CStringBuilder windowLine;
  {
    // Held over the whole installation, so that a thread which takes mLock sees the manager, the
    // eras and the window sizes change together. mTagManagerLock is nested inside it; keep that
    // order.
    MxScopedLock lock(&mLock);
    CCountedPtr<CBitstreamPTSTagManager> manager(
        new CBitstreamPTSTagManager(CCountedObjectPtr(mLogger.Get()), spec.mTimeScaleHz));
    {
      MxScopedLock tagLock(&mTagManagerLock);
      mTagManager = manager;
      mTagManagerTimeScale.store(manager->GetTimeScale(), std::memory_order_release);
      // Stored last, after the manager and its time scale, because HasTagManager is read without a
      // lock and a true answer must mean that both are in place.
      mHasTagManager.store(true, std::memory_order_release);
    }
    mSharedEra->SetTimeScale(spec.mTimeScaleHz);
    mOwnEra->SetTimeScale(spec.mTimeScaleHz);
    if (mFrameLog != nullptr) WriteFrameLogHeader();
    // Only a video sync track with a positive rate sizes the window by time; otherwise the current
    // size stays.
    if (spec.mSyncTrack == 0 && spec.mFrameRate.value > 0.0) {
      // Clamped as a double: a peer's frame rate may be anything.
      const double samples =
          std::trunc(static_cast<double>(mSettings.mReactionTime) * spec.mFrameRate.value * 1e-9);
      // The window covers the reaction time: 1.5 s at 30 fps gives 45 samples. At least one sample
      // is kept, however low the rate.
      const int32_t n = static_cast<int32_t>(std::clamp(samples, 1.0, 256.0));
      if (n != mRecentStats.windows[0].capacity) {
        windowLine.AppendFormat(64,
                                "Changing delay governor's recent video stats to %d samples, "
                                "based on framerate of ",
                                n);
        AppendFrameRate(windowLine, spec.mFrameRate);
        windowLine << ".";
        SetWindowSizes(n, 10);
      }
    }
  }
  LogText(mLogger, kFunction, kLogInfo, windowLine);
  return true;
}

void ZPDelayGovernor::WriteFrameLogHeader() {
  CTimeValue now;
  mEndpoint->GetEndpointTimeBase()->GetCurrentTime(now);
  // All header lines carry the same time, one unit past now. They name the event numbers that end
  // the L lines written by TrackTagDisposition, so a reader of the log can decode them.
  const double t = (now + CTimeValue(int64_t{1})).ToDouble();
  for (int32_t i = 1; i <= kTagEventLiveReturned; ++i) {
    CStringBuilder line;
    line.AppendFormat(64, "%.3f StageName %d ", t, i);
    line << GetTagEventName(static_cast<CBitstreamTagEvent>(i));
    WriteFrameLogLine(kLogInfo, line);
  }
}

// ---- Deliveries

void ZPDelayGovernor::TrackDelivered(const int32_t* track, int64_t count,
                                     const CSidebandList& sideband, bool regulator) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPDelayGovernor::TrackDelivered";
  // The installed manager is a plain CBitstreamPTSTagManager, whose answers
  // read the tag alone: asked directly, without the manager lock and a
  // counted copy of the manager on every delivery.
  if (!HasTagManager() || track == nullptr || *track < 0 || *track >= kZPGovernorTrackCount) {
    return;
  }
  (void)count;
  const int32_t kind = *track;
  // One clock reading and one time base serve the whole list, so tags delivered together are
  // measured against the same instant.
  const int64_t now = CurrentTime();
  const CTimeBase timeBase = mEndpoint->GetCurrentTimeBase();
  const CTimeValue nowUnits = timeBase.TicksToUnits(now);
  bool pushed = false;
  // The list holds its tags for the call: the walk takes no counted copies.
  for (const CSidebandListItem& entry : sideband) {
    if (entry.tag == nullptr) continue;
    CTagTiming timing;
    CBitstreamPTSTagManager::GetPTSTagTiming(entry.tag.Get(), nullptr, timing);
    const CTimeValue p = timing.mSampleStart;
    // A tag with no valid PTS, or whose creation time is withheld, gives no measurable latency and
    // is passed over.
    if (p.whole < 0 || CBitstreamPTSTagManager::IsPTSCreationTimeWithheld(entry.tag.Get())) continue;
    CTimeValue latency = nowUnits - p;

    // A negative value means that no post-regulation time was measured; the drop test further down
    // relies on it.
    double post = -1.0;
    double deserialized = 0.0;
    double deencapsulated = 0.0;
    const CTSPlayerComputedPTS* computed = AsComputedPTSTag(entry.tag.Get());
    if (!IgnoresTagEvents() && computed != nullptr) {
      deserialized = computed->GetTracker().GetEventTime(kTagEventDeserialized);
      deencapsulated = computed->GetTracker().GetEventTime(kTagEventDeencapsulated);
      const double pd = p.ToDouble();
      const double nowd = nowUnits.ToDouble();
      // The split is made only when the events follow the order sample, deserialized,
      // deencapsulated, now. Both parts then come out positive; with a missing or misordered event
      // the plain latency up to now is kept.
      if (regulator && pd < deserialized && deserialized <= deencapsulated &&
          deencapsulated < nowd) {
        // Time from deencapsulation to now, in seconds. With a sample at 0, deserialized at 40 ms,
        // deencapsulated at 45 ms and now at 75 ms, this is 0.030 and the latency below becomes 40
        // ms; the 5 ms in between count in neither.
        post =
            static_cast<double>(timeBase.UnitsToDuration(nowUnits - CTimeValue(deencapsulated))) *
            1e-9;
        // Tracks other than video are capped at 0.1 s. Video keeps its full value and is only
        // logged above 0.2 s.
        if (kind != 0) {
          post = std::min(post, 0.1);
        } else if (post > 0.2) {
          CLogLine line(mLogger, kLogVerbose, kFunction);
          line.Text().AppendFormat(64, "Adding massive post-regulator adjustment of %.3f from ",
                                   post);
          AppendCountedTag(line.Text(), entry.tag.Get());
        }
        // The latency now ends at deserialization, so time spent behind the regulator does not
        // inflate it and is carried separately in the sample.
        latency = CTimeValue(deserialized) - p;
      }
    }

    const bool good = latency > CTimeValue(int64_t{0});
    if (!good) {
      CLogLine line(mLogger, kLogVerbose, kFunction);
      line << "Bad latency:" << latency << " Sample:";
      entry.tag->Print(line.Text());
      line << " Deser:" << CTimeValue(deserialized) << " Deencap:" << CTimeValue(deencapsulated)
           << " Now:" << nowUnits << " Stream:" << TrackName(kind);
    }
    // Zero and negative latencies are logged above but not recorded, unless a post-regulation time
    // was measured.
    if (!good && post < 0.0) continue;
    auto* sample = new (std::nothrow) ZPLatencySample();
    // Running out of memory costs this one measurement and not the delivery.
    if (sample == nullptr) continue;
    sample->mQueueTime = timing.mQTS;
    sample->mTime = now;
    sample->mLatency = good ? static_cast<double>(timeBase.UnitsToDuration(latency)) * 1e-9 : 0.0;
    sample->mTrack = kind;
    sample->mPostRegulation = post;
    // Lock-free push onto the head of the list, so the newest sample comes first. A failed
    // exchange reloads head, which is why mNext is set again on every turn. The release order
    // publishes the filled sample to the thread that takes the list; after success this thread
    // must not touch it.
    ZPLatencySample* head = mPendingSamples.load(std::memory_order_relaxed);
    do {
      sample->mNext = head;
    } while (!mPendingSamples.compare_exchange_weak(head, sample, std::memory_order_release,
                                                    std::memory_order_relaxed));
    pushed = true;
  }
  // Run once after the walk, so all samples of a delivery are on the list before processing
  // starts.
  if (pushed) ProcessLatencySamples(false);
}

void ZPDelayGovernor::TrackFilled(const int32_t* track, int64_t, const CSidebandList& sideband,
                                  const char* streamName, const ZPLiveStats* streamStatistics) {
  if (!HasTagManager() || track == nullptr || *track < 0 || *track >= kZPGovernorTrackCount) {
    return;
  }
  // The list holds its tags for the call: no counted copy of each (the tags
  // are shared with the other media threads, every count a contended line).
  for (const CSidebandListItem& item : sideband) {
    // Stamped before any logging, so the time spent on log lines does not enter the event.
    // TrackTagDisposition later takes a positive stamp as proof that the tag was returned.
    if (CTSPlayerComputedPTS* computed = AsComputedPTSTag(item.tag.Get())) {
      computed->RecordEvent(kTagEventLiveReturned, 0, false, nullptr);
    }
  }
  const int64_t now = CurrentTime();
  // Several threads may find the report due; the exchange lets just one of them move the time on
  // by 30 s and log.
  int64_t nextFrameStats = mNextFrameStatsTime[*track].load();
  if (nextFrameStats < now && mNextFrameStatsTime[*track].compare_exchange_strong(
                                  nextFrameStats, now + kFrameStatsPeriod)) {
    // A due time of 0 marks the first fill, which only starts the timer, so the first report comes
    // one period later.
    if (nextFrameStats != 0) {
      CLogLine line(mLogger, kLogInfo, TARNIX_FUNCTION_NAME);
      line << (streamName != nullptr ? streamName : "") << " Frame stats: ";
      if (streamStatistics != nullptr) streamStatistics->Print(line.Text());
    }
  }
  // The same scheme with a single timer for all tracks, since the network is shared. A successful
  // exchange leaves the expected value untouched, so the test against 0 still sees the old due
  // time.
  int64_t nextNetworkStats = mNextNetworkStatsTime.load();
  if (nextNetworkStats < now &&
      mNextNetworkStatsTime.compare_exchange_strong(nextNetworkStats, now + kNetworkStatsPeriod) &&
      nextNetworkStats != 0) {
    LogNetworkStats();
  }
}

void ZPDelayGovernor::LogNetworkStats() {
  ZPNetworkDiagnosticReading diagnostic;
  if (!ZPReadEndpointNetworkDiagnostic(mEndpoint, diagnostic)) return;
  double lastVideo = 0.0;
  double lastAudio = 0.0;
  bool withLoad = false;
  double load = 0.0;
  {
    // The values are copied under the lock; the virtual delay call and the formatting follow after
    // it is released.
    MxScopedLock lock(&mLock);
    lastVideo = mLastLatency[0];
    // The two audio tracks share one figure, the worse of the two.
    lastAudio = std::max(mLastLatency[1], mLastLatency[2]);
    withLoad = mCpuLoadMeter != nullptr;
    load = mCpuLoad;
  }
  // A governor without automatic delay reports -1 s, which appears in the line as Buffering:-1000.
  const double buffering =
      UsesAutomaticDelay() ? static_cast<double>(GetPresentationDelay()) * 1e-9 : -1.0;
  const auto ms = [](double seconds) {
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined.
    return static_cast<int32_t>(std::clamp(seconds * 1000.0, -2e9, 2e9));
  };
  CLogLine line(mLogger, kLogVerbose, TARNIX_FUNCTION_NAME);
  line.Text().AppendFormat(96, "Network stats: Buffering:%d AudioLatency:%d VideoLatency:%d",
                           ms(buffering), ms(lastAudio), ms(lastVideo));
  if (diagnostic.present) {
    line.Text().AppendFormat(
        128, " WiFiLagTCP:%d WiFiLagUDP:%d WiFiPacketLoss:%d ServerQueue:%lld",
        ms(diagnostic.tcpLag), ms(diagnostic.udpLag),
        static_cast<int32_t>(std::clamp(diagnostic.packetLoss * 100.0, -2e9, 2e9)),
        static_cast<long long>(diagnostic.serverQueue));
  }
  if (withLoad) line.Text().AppendFormat(32, " CPULoad:%.3f", load * 100.0);
}

// ---- Dispositions

void ZPDelayGovernor::TrackTagDispositionWithoutTimes(const int32_t* track,
                                                      const CCountedPtr<CBitstreamTag>& tag,
                                                      int32_t disposition) {
  if (track == nullptr || *track < 0) return;
  // Zero means "no time given", so the forwarder slots are left as they are.
  TrackTagDisposition(track, tag, disposition, 0, 0, 0);
}

void ZPDelayGovernor::TrackTagDisposition(const int32_t* track,
                                          const CCountedPtr<CBitstreamTag>& tag,
                                          int32_t disposition, int64_t queued, int64_t delivered,
                                          int64_t accepted) {
  if (!HasTagManager()) return;
  // The caller holds the tag for the call.
  const CTSPlayerComputedPTS* computed = AsComputedPTSTag(tag.Get());
  if (computed == nullptr) return;
  // Only the tracks of accepted specs have records.
  if (track == nullptr || *track < 0 || *track >= kZPGovernorTrackCount) return;
  const int32_t kind = *track;
  // Callers may pass only these four. The finer discard causes are derived below from DiscardOther
  // and are refused as input.
  if (disposition != kZPTagDispositionSuccess && disposition != kZPTagDispositionDeliveryError &&
      disposition != kZPTagDispositionPushOverflow &&
      disposition != kZPTagDispositionDiscardOther) {
    LogPrintf(mLogger, kTrackDisposition, kLogError,
              "TrackTagDisposition called with invalid disposition %d", disposition);
    return;
  }

  const CTimeBase timeBase = mEndpoint->GetCurrentTimeBase();
  ZPTagEventTimes e;
  const CLatencyTracker& tracker = computed->GetTracker();
  // Slot 0 is copied along with the events, because it holds the scale factor needed below.
  for (int32_t i = 0; i <= kTagEventLiveReturned; ++i) e.times[i] = tracker.GetElement(i);
  const int64_t forwarder[3] = {queued, delivered, accepted};
  for (int32_t i = 0; i < 3; ++i) {
    // Queued, delivered and accepted go to slots 17, 18 and 19, converted from ticks to the same
    // units as the other events.
    if (forwarder[i] != 0) e.times[17 + i] = timeBase.TicksToUnits(forwarder[i]).ToDouble();
  }
  // Noted before the slot is filled in below, so that only tags with a real return event enter the
  // event intervals.
  const bool returned = e.times[kTagEventLiveReturned] > 0.0;
  if (!returned && computed->GetTimeBase() != nullptr) {
    CTimeValue now;
    computed->GetTimeBase()->GetCurrentTime(now);
    // A tag that was never returned gets the present time in its place, read from its own time
    // base, so that its span runs up to this moment.
    e.times[kTagEventLiveReturned] = now.ToDouble();
  }

  double span = PipelineSpan(e);
  double attributed = 0.0;
  int32_t d = disposition;
  switch (disposition) {
    case kZPTagDispositionSuccess:
    case kZPTagDispositionDeliveryError:
      // Attributed is the wait from delivered to accepted.
      attributed = PositiveGap(e, 18, 19);
      break;
    case kZPTagDispositionPushOverflow:
      // On overflow it is the time spent queued, from queued to delivered.
      attributed = PositiveGap(e, 17, 18);
      break;
    default: {
      // The order must match the dispositions that start at kZPTagDispositionDiscardNetworkBubble,
      // since the winner's index is added to that value. Reordering one without the other would
      // book discards under the wrong cause.
      const double components[5] = {PositiveGap(e, 5, 6), PositiveGap(e, 3, 4), GapSum(e, 7, 14),
                                    GapSum(e, 1, 3), GapSum(e, 14, 16)};
      int32_t winner = -1;
      double best = 0.0;
      for (int32_t c = 0; c < 5; ++c) {
        // Strictly greater, so the earlier component wins a tie and no winner is set when all are
        // zero.
        if (components[c] > best) {
          best = components[c];
          winner = c;
        }
      }
      // A cause must explain at least half of the span. With a span of 3.0, a largest part of 1.6
      // names its cause, while 1.4 leaves the discard as DiscardOther with nothing attributed.
      if (winner >= 0 && best >= span * 0.5) {
        d = kZPTagDispositionDiscardNetworkBubble + winner;
        attributed = best;
      }
      break;
    }
  }
  // Slot 0 times 0.001 is the length of one unit in seconds. Up to here both values were in units,
  // which the comparison with half the span allows. A factor of 0 makes both zero, and then
  // nothing is added.
  const double toSeconds = e.times[0] * 0.001;
  attributed *= toSeconds;
  span *= toSeconds;

  const int64_t now = CurrentTime();
  bool spikeNotice = false;
  bool printed = false;
  CStringBuilder intervals;
  CStringBuilder lineN;
  CStringBuilder lineM;
  CStringBuilder lineS;
  {
    // Updating, formatting and resetting share one hold of the lock; the texts and the notice
    // leave it as local values.
    MxScopedLock lock(&mLock);
    if (returned) mEventIntervals[kind].Update(e);
    // Zero means that nothing was measured, and adding it would pull the averages down.
    if (attributed > 0.0) {
      mCurrentDispositions[kind].mAttributed[d].Add(attributed);
      mOverallDispositions[kind].mAttributed[d].Add(attributed);
    }
    if (span > 0.0) {
      mCurrentDispositions[kind].mTotal[d].Add(span);
      mOverallDispositions[kind].mTotal[d].Add(span);
    }
    // At most one notice in 10 s for each cause, and a stored time of 0 means none was sent yet.
    // The range spans all discard causes, including those assigned above.
    if (d >= kZPTagDispositionDiscardNetworkBubble && d <= kZPTagDispositionDiscardOther &&
        span >= kDiscardSpikeSpan &&
        (mLastDiscardSpikeTime[d] == 0 || now - mLastDiscardSpikeTime[d] >= kDiscardSpikeSpacing)) {
      mLastDiscardSpikeTime[d] = now;
      spikeNotice = true;
    }
    printed = mEventIntervals[kind].PrintIfDue(intervals, now);
    if (printed) {
      const ZPRunningStats& overall = mLatencyStats.overall[kind];
      lineN << TrackName(kind) << " Frame latencies: " << intervals << " DeliveryLatencies:";
      overall.PrintMs(lineN);
      // Guards the division while no latency has been counted.
      const double share =
          overall.count > 0 ? static_cast<double>(mElectiveSpikes) / overall.count * 100.0 : 0.0;
      lineN.AppendFormat(64, " Elective spikes: %lld (%.3f%%.)",
                         static_cast<long long>(mElectiveSpikes), share);
      const ZPDispositionStats& current = mCurrentDispositions[kind];
      int64_t total = 0;
      // Shares are taken from the counts of positive spans: 3 of 4 tags prints as 75.0%. With a
      // total of 0 no disposition line is built.
      for (int32_t i = 1; i < kZPDispositionCount; ++i) total += current.mTotal[i].count;
      if (total > 0) {
        lineM << TrackName(kind) << " Dispositions: ";
        bool first = true;
        for (int32_t i = 1; i < kZPDispositionCount; ++i) {
          if (current.mTotal[i].count <= 0) continue;
          if (!first) lineM << " --- ";
          first = false;
          lineM.AppendFormat(16, "%.1f%% ", current.mTotal[i].count * 100.0 / total);
          lineM << GetTagDispositionName(i) << " (";
          if (current.mAttributed[i].count > 0) {
            lineM.AppendFormat(32, "%.3fs/", current.mAttributed[i].Mean());
          }
          lineM.AppendFormat(32, "%.3fs)", current.mTotal[i].Mean());
        }
        lineM << ".";
      }
      lineS << TrackName(kind) << " Full disposition stats: Current=";
      current.Print(lineS);
      lineS << " Overall=";
      mOverallDispositions[kind].Print(lineS);
      // Reset under the same hold that printed it, so no tag falls between two reports. The
      // overall statistics keep running.
      mCurrentDispositions[kind] = ZPDispositionStats();
    }
  }
  // Sent after the lock is released, so the endpoint is not called while the statistics are held.
  // Both times are in seconds.
  if (spikeNotice) {
    Notify(kZPNotifyLargeDiscardSpike, "Discard spike detected.", d, attributed, span,
           GetTagDispositionName(d));
  }
  if (printed) {
    LogText(mLogger, kTrackDisposition, kLogInfo, lineN);
    LogText(mLogger, kTrackDisposition, kLogInfo, lineM);
    LogText(mLogger, kTrackDisposition, kLogVerbose, lineS);
  }
  if (mFrameLog != nullptr) {
    // Frames are numbered per track. The counter is atomic because mLock is no longer held here.
    const int64_t frame = mFrameCount[kind].fetch_add(1) + 1;
    // Held over the whole loop, so that the lines of one frame stay together when several threads
    // write.
    MxScopedLock lock(&mFrameLogLock);
    for (int32_t i = 1; i <= kTagEventLiveReturned; ++i) {
      if (!(e.times[i] > 0.0)) continue;
      CStringBuilder line;
      line.AppendFormat(96, "%.3f L %s %lld %d", e.times[i], TrackName(kind),
                        static_cast<long long>(frame), i);
      LogText(mFrameLog, "", kLogInfo, line);
    }
  }
}

ZPDispositionStats ZPDelayGovernor::GetDispositionStats(bool overall, int32_t track) {
  // An unknown track gets empty statistics instead of an access outside the arrays.
  if (track < 0 || track >= kZPGovernorTrackCount) return ZPDispositionStats();
  MxScopedLock lock(&mLock);
  return overall ? mOverallDispositions[track] : mCurrentDispositions[track];
}

int32_t ZPDelayGovernor::GetSpikeTrack() {
  MxScopedLock lock(&mLock);
  return mSpikeTrack;
}

int64_t ZPDelayGovernor::GetElectiveSpikes() {
  MxScopedLock lock(&mLock);
  return mElectiveSpikes;
}

ZPLatencyStats ZPDelayGovernor::GetLatencyStats() {
  // The copy is made under the lock, so the caller can read it at leisure; it does not follow
  // later samples.
  MxScopedLock lock(&mLock);
  return mLatencyStats;
}

ZPShortTermStats ZPDelayGovernor::GetRecentStats() {
  MxScopedLock lock(&mLock);
  return mRecentStats;
}

ZPShortTermStats ZPDelayGovernor::GetPostRegulationStats() {
  MxScopedLock lock(&mLock);
  return mPostRegulationStats;
}
