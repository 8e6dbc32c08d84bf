/*
 * Serves reads from a live source on a clock, putting fill-in frames where the source is late so
 * that output keeps its pace. Two positions drive it: fill-ins advance the output position alone,
 * and the gap between it and the source position is the number of late source frames still to be
 * thrown away. A read passes through four stages in order: discard that gap, read straight from
 * the source once the gap is zero, fill in what is still missing, then hold the result until its
 * release time. The governor supplies the times these stages wait for, and a per-read context
 * carries the progress between them.
 */
#include "streaming/delay/live_stream.h"

#include <algorithm>
#include <cmath>

#include "base/objects/result.h"
#include "base/system/mem_utils.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "media/bitstream_tag.h"
#include "sockets/core/socket_result.h"
#include "sockets/sources/stream_arithmetic.h"

namespace {

// Fixed log tag: tests and log readers match it.
const char kLiveReadFunction[] = "ZPLiveStream::DoRead";
constexpr int64_t kDiscardLogWindow = 15000000000;  // 15 s
constexpr int32_t kDiscardInfoLines = 3;
// Stream times beyond this are out of any stream's range; sums clamp here so
// that the governor's conversions stay finite.
constexpr int64_t kLatestStreamTime = int64_t{1} << 62;

// Truncates toward zero, so 1999999 ns gives 1 and -1500000 ns gives -1.
int64_t NsToMs(int64_t ns) { return ns / 1000000; }

void AppendMs(CStringBuilder& text, int64_t ns) {
  text.AppendFormat(24, "%lld", static_cast<long long>(NsToMs(ns)));
}

void AppendCode(CStringBuilder& text, UlqResult code) {
  const char* name = ResultName(code);
  text.AppendFormat(16, "%d", static_cast<int32_t>(code));
  text << " (" << (name != nullptr ? name : "<null>") << ")";
}

// A positive, finite duration in stream units, or 0 when none can divide.
double UsableDuration(const CTimeValue& duration) {
  const double d = duration.ToDouble();
  return std::isfinite(d) && d > 0.0 ? d : 0.0;
}

}  // namespace

// Fill-ins raise both the total and the underflow count, so underflow is a part of the total. The
// overflow count is an estimate made at release time, and no frames are dropped for it.
void ZPLiveStats::Print(CStringBuilder& text) const {
  text.AppendFormat(96, "[ZPLiveStats mTotalFrames:%lld mUnderflowFrames:%lld mOverflowFrames:%lld]",
                    static_cast<long long>(mTotalFrames), static_cast<long long>(mUnderflowFrames),
                    static_cast<long long>(mOverflowFrames));
}

// What one DoRead carries between its stages.
struct ZPLiveStream::ReadContext {
  int64_t requested = 0;  // n
  int64_t t0 = 0;         // the program clock when the read started
  // Counts direct and filled-in frames alike; the release stage steps back by it to find the time
  // of the first frame.
  int64_t returned = 0;   // b
  CFramePointer frames;   // P
  const CStringBuilder* name = nullptr;
  // Subtracted from output positions to give the sideband positions of the
  // caller's list: a sequential read counts them from its first frame.
  int64_t sidebandBase = 0;
};

// Both positions start equal, so a new stream has nothing to discard and its first read goes
// straight to the source. The source is checked for null in the base initializer, because its
// traits are needed there before any member is set.
ZPLiveStream::ZPLiveStream(const CCountedPtr<CDataPullFillerSocket>& source,
                           const CBitstreamTimeBasePtr& timeBase, const ZPLiveStreamSpec& spec,
                           const ZPDelayGovernorPtr& governor, int64_t startPosition, const char* name)
    : CDataPullSocket(ThrowIfNull(source)->GetTraits()),
      mSource(source),
      mTimeBase(ThrowIfNull(timeBase)),
      mGovernor(ThrowIfNull(governor)),
      mSpec(spec),
      mOutputPosition(startPosition),
      mSourcePosition(startPosition),
      mName(name) {}

// Drops the governor reference before the source reference, whatever the order in which the
// members are declared.
ZPLiveStream::~ZPLiveStream() {
  mGovernor.Clear();
  mSource.Clear();
}

CStringBuilder ZPLiveStream::GetStreamName() const {
  if (mName != nullptr) return CStringBuilder(mName);
  return GetObjectTypeName(*this);
}

int64_t ZPLiveStream::DoGetLength() { return mSource->GetLength(); }

int64_t ZPLiveStream::CurrentTime() const { return UTimeBase::Now(); }

// Moves a stream time by k frames; k may be negative. An unset time stays unset, which callers
// rely on to choose the untimed path. With 900 units per frame, t = 9000 and k = -3 give 6300.
CTimeValue ZPLiveStream::OffsetByFrames(const CTimeValue& t, int64_t k) const {
  if (!t.IsSet() || k == 0) return t;
  const CTimeValue& d = mSource->GetFrameDuration();
  int64_t whole = 0;
  // The whole part is multiplied in checked integers, since a large gap times a long frame could
  // overflow; the fraction is carried separately as a double.
  const bool fits = CheckedMultiply(d.whole, k, whole) && CheckedAdd(whole, t.whole, whole);
  const double fraction = d.fraction * static_cast<double>(k) + t.fraction;
  if (!fits || !std::isfinite(fraction)) {
    // The shift goes up when the duration and k have the same sign, so an overflow clamps to the
    // end it was heading for.
    const bool up = (d.whole >= 0) == (k > 0);
    return CTimeValue(up ? kLatestStreamTime : -kLatestStreamTime);
  }
  CTimeValue sum(whole, fraction);
  if (sum.whole > kLatestStreamTime) return CTimeValue(kLatestStreamTime);
  if (sum.whole < -kLatestStreamTime) return CTimeValue(-kLatestStreamTime);
  return sum;
}

// Limits how many frames one untimed step may cover to what fits in the alignment tolerance, and
// never less than 1 so that the loops still advance. A tolerance of 3000 units with 900-unit
// frames gives 3.33, hence 3.
int64_t ZPLiveStream::UntimedFrameCap() const {
  const double d = UsableDuration(mSource->GetFrameDuration());
  const double span = mSource->GetAlignmentTolerance().ToDouble();
  if (d == 0.0 || !std::isfinite(span)) return 1;
  const double cap = span / d;
  if (!(cap > 1.0)) return 1;
  // The comparison is made in double before the cast, because casting a double beyond the int64_t
  // range is undefined.
  return cap >= static_cast<double>(kLatestStreamTime) ? kLatestStreamTime : static_cast<int64_t>(cap);
}

// Gives the time until which a step of k frames may wait. With a timestamp this is the release
// time of the last frame of the step: t = 9000, k = 4 and 900-unit frames ask the governor about
// 11700. Without one, k is cut down in place and the wait counts from the start of the read, so
// callers must use k only after this call.
int64_t ZPLiveStream::ComputeReadDeadline(const CTimeValue& t, int64_t t0, int64_t& k) {
  if (t.IsSet()) {
    return mGovernor->GetReleaseTime(k > 1 ? OffsetByFrames(t, k - 1) : t);
  }
  k = std::min(k, UntimedFrameCap());
  return SaturatedClockAdd(t0, mGovernor->GetUntimedDelay());
}

void ZPLiveStream::AppendUnitMs(CStringBuilder& text, const CTimeValue& difference) const {
  // Converts stream units to milliseconds: 900 units at 90000 Hz print as 10.000. A zero time
  // scale prints 0.000 instead of dividing by zero.
  const double ms = mSpec.mTimeScaleHz != 0 ? difference.ToDouble() * 1000.0 / mSpec.mTimeScaleHz : 0.0;
  text.AppendFormat(24, "%.3f", ms);
}

void ZPLiveStream::PrintReadTrace(CStringBuilder& text, const CDataSocketRequest& sub, int64_t t0) const {
  const CTimeBase base = mTimeBase->GetTimeBase();
  const CTimeValue now = base.TicksToUnits(CurrentTime());
  const CTimeValue called = base.TicksToUnits(t0);
  const CSidebandList& sideband = sub.GetSideband();
  CCountedPtr<CBitstreamTag> tag;
  // Only the head entry of the sideband is looked at, so the times printed describe the first tag
  // even when many frames came back.
  if (sub.transferred > 0 && !sideband.IsEmpty()) tag = sideband.GetHead()->tag;
  CTimeValue pts;
  const CCountedPtr<CBitstreamTagManager>& manager = mSource->GetTagManager();
  if (tag != nullptr && manager != nullptr) pts = manager->GetPresentationTime(tag);
  if (pts.IsSet()) {
    text << "PTS: " << pts << " ReturnedAt: " << now << "(";
    AppendUnitMs(text, now - pts);
    text << "ms)";
    if (called.IsSet()) {
      text << " CalledAt: " << called << "(";
      AppendUnitMs(text, called - pts);
      text << "ms)";
    }
    if (sub.transferred > 1) text.AppendFormat(16, " Frames: %d", static_cast<int32_t>(sub.transferred));
    if (const auto* stamped = dynamic_cast<const CBitstreamTagPTS*>(tag.Get())) {
      text << " Latencies: ";
      stamped->PrintLatency(text);
    }
    return;
  }
  text << (sub.transferred > 0 ? "TagMissingAt: " : "EmptyAt: ") << now;
  if (called.IsSet()) text << " CalledAt: " << called;
}

// Logs a discard at info level for the first three lines of a 15 s window and at verbose level
// after that, so a long catch-up doesn't flood the log. The time left is negative when the
// deadline has already passed.
void ZPLiveStream::LogDiscard(const CStringBuilder& name, int64_t count, const CDataSocketRequest& sub,
                              int64_t t0, int64_t deadline) {
  const int64_t now = CurrentTime();
  bool note = false;
  // Taken before the window reset clears the counter. If the old window logged 7 lines, the first
  // line of the next one reports 4 demoted.
  const int32_t demoted = mDiscardLogCount - kDiscardInfoLines;
  if (mDiscardLogWindowStart == 0 || SaturatedClockDifference(now, mDiscardLogWindowStart) >= kDiscardLogWindow) {
    if (mDiscardLogCount > kDiscardInfoLines) note = true;
    mDiscardLogWindowStart = now;
    mDiscardLogCount = 0;
  }
  ++mDiscardLogCount;
  CLogLine line(mSource->GetLogger(), mDiscardLogCount <= kDiscardInfoLines ? kLogInfo : kLogVerbose,
                kLiveReadFunction);
  CStringBuilder& text = line.Text();
  text << name;
  text.AppendFormat(48, " discarding %lld frames of previously filled-in input", static_cast<long long>(count));
  text << ", info [";
  PrintReadTrace(text, sub, t0);
  text << "], timeout had ";
  AppendMs(text, SaturatedClockDifference(deadline, now));
  text << "ms left.";
  if (note) text.AppendFormat(48, " (%d previously demoted discard logs.)", demoted);
}

// Works off the gap left by earlier fill-ins: the source frames read here were already replaced in
// the output, so they count neither as returned nor in the statistics. On a short read or an error
// the gap stays open, the direct stage is skipped, and fill-ins serve this read.
void ZPLiveStream::DiscardStage(CDataSocketRequest& request, ReadContext& read) {
  const int32_t* track = &mSpec.mSyncTrack;
  while (mOutputPosition > mSourcePosition) {
    const int64_t ahead = mOutputPosition - mSourcePosition;
    // The caller's buffer holds only the requested frames, so a larger gap is read in pieces: 10
    // frames behind with 4 requested takes reads of 4, 4 and 2.
    int64_t k = std::min(ahead, read.requested);
    // The deadline comes from the frames due for output, not from the late ones being thrown away;
    // the timestamp is therefore moved ahead by the whole gap.
    const CTimeValue t = OffsetByFrames(mSource->GetExpectedTimestamp(true), ahead);
    const int64_t d = std::min(ComputeReadDeadline(t, read.t0, k), request.deadline.deadline);
    // The discarded frames land in the caller's buffer; what follows
    // overwrites them.
    CDataSocketRequest sub(request, request.frames, k, mSourcePosition, nullptr, d);
    const int64_t m = mSource->Read(sub);
    if (m > 0) {
      mSourcePosition += m;
      // These tags never reach the caller, so their disposition is reported to the governor here,
      // while the sub-request's list still exists.
      for (const CSidebandListItem& item : sub.GetSideband()) {
        if (item.tag != nullptr) {
          mGovernor->TrackTagDispositionWithoutTimes(track, item.tag, kZPTagDispositionDiscardOther);
        }
      }
      LogDiscard(*read.name, m, sub, read.t0, d);
    }
    // A timeout is normal for a late source and isn't logged as an error.
    if (sub.result < 0 && sub.result != kSocketTimedOut) {
      CLogLine line(mSource->GetLogger(), kLogError, kLiveReadFunction);
      line << *read.name << " got error ";
      AppendCode(line.Text(), sub.result);
      line << " while discarding data.";
      return;
    }
    if (m < k) return;
  }
}

// Entered only with equal positions, and moves both by the same amount, so they stay equal. A
// short read that still brought frames goes round again with a fresh timestamp and deadline; one
// that brought none leaves the rest to the fill-in stage.
void ZPLiveStream::DirectStage(CDataSocketRequest& request, ReadContext& read) {
  while (read.returned < read.requested) {
    int64_t k = read.requested - read.returned;
    const CTimeValue t = mSource->GetExpectedTimestamp(false);
    const int64_t d = std::min(ComputeReadDeadline(t, read.t0, k), request.deadline.deadline);
    CDataSocketRequest sub(request, read.frames, k, mSourcePosition, nullptr, d);
    const int64_t m = mSource->Read(sub);
    if (m > 0) {
      // The filler's entries stand at source positions.
      sub.GetSideband().TransformPositions(mOutputPosition - mSourcePosition - read.sidebandBase, 1.0);
      mSourcePosition += m;
      mOutputPosition += m;
      read.frames.Advance(m);
      read.returned += m;
      mStats.mTotalFrames += m;
      // The sub-request's own list ends with it: its tags move, uncounted.
      request.GetSideband().MoveAll(sub.GetSideband());
    }
    if (m < k) {
      if (sub.result < 0 && sub.result != kSocketTimedOut) {
        request.MergeSubRequest(sub, -1);
        CLogLine line(mSource->GetLogger(), kLogError, kLiveReadFunction);
        line << *read.name << " got error ";
        AppendCode(line.Text(), sub.result);
        line << " while reading data.";
      } else if (d != INT64_MIN) {
        const int64_t left = SaturatedClockDifference(d, CurrentTime());
        // The source came back short although at least 1 ms of its allowed wait was left. Smaller
        // remainders are ignored.
        if (left >= 1000000) {
          CLogLine line(mSource->GetLogger(), kLogError, kLiveReadFunction);
          line << *read.name << " sleeping error, ";
          AppendMs(line.Text(), left);
          line << "ms less than requested.";
        }
      }
      if (m <= 0) return;
    }
    if (request.result < 0) return;
  }
}

// Makes up the frames the source didn't deliver. The source position stays put, so each frame made
// here widens the gap that a later discard stage must work off. Several passes occur when untimed
// steps are capped.
void ZPLiveStream::FillInStage(CDataSocketRequest& request, ReadContext& read) {
  bool filled = false;
  while (read.returned < read.requested) {
    // The source's timestamp is moved on by the gap to give the time of the next output frame,
    // since earlier fill-ins may have put the output ahead.
    const CTimeValue t = OffsetByFrames(mSource->GetExpectedTimestamp(true), mOutputPosition - mSourcePosition);
    int64_t k = read.requested - read.returned;
    const int64_t d = ComputeReadDeadline(t, read.t0, k);
    const int64_t now = CurrentTime();
    if (now < d && request.deadline.deadline < now) {
      // The missing frames are not due yet and the caller cannot wait.
      request.SetResult(kSocketTimedOut, -1);
      break;
    }
    CDataSocketRequest sub(request, read.frames, k, kSeqPosition, nullptr);
    const int64_t m = mSource->FillInFrames(sub, t, CTimeValue());
    if (m > 0) {
      CLogLine line(mSource->GetLogger(), kLogVerbose, kLiveReadFunction);
      line.Text().AppendFormat(48, "%s filling in %lld frames of input", read.name->GetText(),
                               static_cast<long long>(m));
      if (!t.IsSet()) {
        line << ".";
      } else {
        line << ", underflowed by ";
        AppendMs(line.Text(), SaturatedClockDifference(CurrentTime(), mGovernor->GetReleaseTime(t)));
        line << "ms.";
      }
      // The fill-in's entries count from its first frame.
      sub.GetSideband().TransformPositions(mOutputPosition - read.sidebandBase, 1.0);
      // Moved after the sideband shift, which needs the position of the first filled frame. In a
      // sequential read that began at 500 and has 3 frames, an entry at 0 becomes 3.
      mOutputPosition += m;
      read.frames.Advance(m);
      read.returned += m;
      mStats.mTotalFrames += m;
      mStats.mUnderflowFrames += m;
      request.GetSideband().MoveAll(sub.GetSideband());
    }
    // A fill-in has no source to wait for, so fewer frames than asked for are treated as an error
    // and end the loop.
    if (request.MergeSubRequest(sub, -1) < 0 || m < k) {
      CLogLine(mSource->GetLogger(), kLogError, kLiveReadFunction) << *read.name << " fill-in error.";
      break;
    }
    mGovernor->CheckResyncing(mSpec, true);
    filled = true;
  }
  // Reached with false when no pass completed a fill-in, including when the direct stage supplied
  // everything; the governor thus hears from each read.
  if (!filled) mGovernor->CheckResyncing(mSpec, false);
}

// Paces the return of the read. It compares the first frame's time with the clock, estimates
// overflow, and then sleeps up to the read slack, but not beyond the request's deadline.
void ZPLiveStream::ReleaseStage(CDataSocketRequest& request, ReadContext& read) {
  const int64_t requestDeadline = request.deadline.deadline;
  int64_t base = read.t0;
  const CTimeValue t2 = mSource->GetExpectedTimestamp(false);
  if (!t2.IsSet()) {
    CLogLine(mSource->GetLogger(), kLogError, kLiveReadFunction)
        << *read.name << " missing a timestamp on an early read.";
  } else {
    // Steps back from the next source frame to the first frame of this read. With output at 104,
    // source at 103 and 4 frames returned the shift is -3, which lands on position 100.
    const CTimeValue first = OffsetByFrames(t2, mOutputPosition - mSourcePosition - read.returned);
    const CTimeBase timeBase = mTimeBase->GetTimeBase();
    const int64_t o = timeBase.UnitsToTicks(first);
    const int64_t now1 = CurrentTime();
    if (o > now1) {
      CLogLine line(mSource->GetLogger(), kLogError, kLiveReadFunction);
      line << *read.name << " received data from the future (";
      AppendMs(line.Text(), SaturatedClockDifference(o, now1));
      line << "ms,) one of the two systems must have had a clock change!";
    }
    const int64_t p = mGovernor->GetPlaybackTime(first);
    // The first frame's playback time has passed while the caller still had time to wait, so the
    // data is late.
    if (p < now1 && now1 < requestDeadline) {
      const int64_t over = SaturatedClockDifference(now1, p);
      const double d = UsableDuration(mSource->GetFrameDuration());
      const double f = d > 0.0 ? timeBase.DurationToUnits(over).ToDouble() / d : 0.0;
      int64_t fade = 1;
      // Turns lateness into frames, at least 1 and capped by the frames returned: 50 ms late with
      // 20 ms frames is 2.5, counted as 2.
      if (f >= 1.0) {
        fade = f >= static_cast<double>(read.returned) ? read.returned : static_cast<int64_t>(f);
      }
      CLogLine line(mSource->GetLogger(), kLogVerbose, kLiveReadFunction);
      line << *read.name << " nominally overflowed by ";
      AppendMs(line.Text(), over);
      line.Text().AppendFormat(48, "ms (fading over ~%lld frames.)", static_cast<long long>(fade));
      mStats.mOverflowFrames += fade;
    }
    // A timestamp from the future would stretch the sleep by the clock error; taking the earlier
    // time limits it to the slack counted from now.
    base = std::min(o, now1);
  }
  const int64_t release = std::min(SaturatedClockAdd(base, mGovernor->GetReadSlack()), requestDeadline);
  if (CurrentTime() < release) {
    CSocketDeadline until(release);
    // The sleep can end early with more to do, so it is repeated with the same step state until it
    // reports that it is finished.
    int64_t step = kNoStep;
    while (SleepWithAgent(until, request.agent, step)) {
    }
  }
}

int64_t ZPLiveStream::DoRead(CDataSocketRequest& request) {
  // Reads must continue at the output position, given either explicitly or as sequential; there is
  // no seeking.
  if (request.position != kSeqPosition && request.position != mOutputPosition) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  if (request.requested <= 0) return request.Complete(kResultSuccess, 0);

  ReadContext read;
  read.requested = request.requested;
  read.t0 = CurrentTime();
  read.frames = request.frames;
  // The name is built on the first read and kept, so later reads don't build it again and the
  // context can point to it.
  if (mReadName.IsEmpty()) mReadName = GetStreamName();
  read.name = &mReadName;
  // Captured before any stage moves the output position. A sequential read starting at 500 reports
  // its first frame as 0, a positioned one as 500.
  read.sidebandBase = request.position == kSeqPosition ? mOutputPosition : 0;

  if (mOutputPosition > mSourcePosition) DiscardStage(request, read);
  // Tested again because the discard stage may have stopped early; reading directly with a gap
  // still open would return frames whose places were already filled.
  if (mOutputPosition == mSourcePosition) DirectStage(request, read);
  FillInStage(request, read);
  ReleaseStage(request, read);

  // A short result is expected when the caller's deadline ran out, so only other shortfalls are
  // logged.
  if (read.returned < read.requested &&
      (request.result != kSocketTimedOut || CurrentTime() < request.deadline.deadline)) {
    CLogLine(mSource->GetLogger(), kLogError, kLiveReadFunction) << *read.name << " incomplete read.";
  }
  mGovernor->TrackFilled(&mSpec.mSyncTrack, read.returned, request.GetSideband(), read.name->GetText(),
                         &mStats);
  request.SetResult(kResultSuccess, read.returned);
  return request.Finish();
}
