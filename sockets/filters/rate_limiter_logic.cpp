/*
 * Spaces a stream of time-stamped frames onto a fixed-period grid, and folds the tags of a frame
 * segment into one playback mapping. ComputeAction validates the stamp and period, compares the
 * stamp with the next expected slot, and sends a kept frame through a common tail that may correct
 * the phase and then moves the slot on by one period. The slot and the counters carry over between
 * calls, so frames must be offered in stream order. GetSidebandPlaybackInterval uses none of that
 * state: it walks the sideband from its tail, has the tag manager time the tags and merges the
 * results.
 */
#include "sockets/filters/rate_limiter_logic.h"

#include <cmath>

#include "media/bitstream_tag.h"
#include "media/bitstream_tag_manager.h"
#include "sockets/core/sideband_list.h"

namespace {

// Subtracting from INT64_MAX keeps the check itself from overflowing; it relies on counter and n
// both being 0 or more. With both at 2^62 the sum would be 2^63, so the counter stops at
// INT64_MAX.
void AddSaturated(int64_t& counter, int64_t n) {
  counter = n > INT64_MAX - counter ? INT64_MAX : counter + n;
}

CTimeValue Magnitude(const CTimeValue& t) {
  return t < CTimeValue(int64_t{0}) ? CTimeValue(int64_t{0}) - t : t;
}

CTimeMapping MappingOf(const CTagTiming& timing) {
  CTimeMapping mapping;
  mapping.sample = CTimeInterval(timing.mSampleStart, timing.mSampleEnd);
  mapping.presentation = CTimeInterval(timing.mPlaybackStart, timing.mPlaybackEnd);
  mapping.dts = timing.mDTS;
  mapping.qts = timing.mQTS;
  return mapping;
}

// Both intervals extended to cover other's; the earliest set decoding stamp
// is kept. Unlike CTimeMapping::Merge, a set stamp of other is taken when
// this one has none, so the first merge into an unset mapping keeps it.
void MergePlayback(CTimeMapping& into, const CTimeMapping& other) {
  into.sample.Union(other.sample);
  into.presentation.Union(other.presentation);
  // qts is not merged, so an answer that starts out unset leaves it unset.
  if (other.dts.IsSet() && (!into.dts.IsSet() || other.dts < into.dts)) into.dts = other.dts;
}

// name + what + " (" from "->" to ")." from GetSidebandPlaybackInterval.
void LogPositions(CRelayLogger* logger, LogLevel level, const char* name, const char* what,
                  int64_t from, int64_t to) {
  CLogLine line(logger, level, "GetSidebandPlaybackInterval");
  line << name << what;
  line.Text().AppendFormat(64, " (%lld->%lld).", static_cast<long long>(from),
                           static_cast<long long>(to));
}

}  // namespace

bool IsStreamTimeInRange(const CTimeValue& t) {
  return t.whole >= 0 && t.whole < kMaxStreamTime && std::isfinite(t.fraction);
}

// Zero is refused because ComputeAction divides by the period. A whole part of 0 with a positive
// fraction passes.
bool IsStreamDurationInRange(const CTimeValue& d) {
  return d > CTimeValue(int64_t{0}) && d.whole < kMaxStreamTime && std::isfinite(d.fraction);
}

int64_t TruncatedTimeQuotient(const CTimeValue& a, const CTimeValue& b) {
  const double q = std::trunc(a.ToDouble() / b.ToDouble());
  if (std::isnan(q)) return 0;
  const double limit = static_cast<double>(kMaxStreamTime);
  // Converting a double outside the int64_t range is undefined, so large and infinite quotients
  // are cut off before the cast.
  if (q >= limit) return kMaxStreamTime;
  if (q <= -limit) return -kMaxStreamTime;
  return static_cast<int64_t>(q);
}

CRateLimiterLogic::CRateLimiterLogic(const CRelayLoggerPtr& logger, const CTimeValue& period,
                                     const CTimeValue& expected, double phaseTolerance,
                                     double earlyTolerance, bool allowPhaseChange)
    : mLogger(logger),
      mName("Unknown"),
      mPeriod(period),
      mExpected(expected),
      mEarlyTolerance(earlyTolerance),
      mPhaseTolerance(phaseTolerance),
      mAllowPhaseChange(allowPhaseChange) {}

void CRateLimiterLogic::SetPeriod(const CTimeValue& period) { mPeriod = period; }

void CRateLimiterLogic::SetPhaseTolerance(double phaseTolerance, bool allowPhaseChange) {
  mPhaseTolerance = phaseTolerance;
  mAllowPhaseChange = allowPhaseChange;
}

int32_t CRateLimiterLogic::ComputeAction(CTimeValue& stamp, const CTimeValue& next,
                                         CTimeValue* expectedIn, bool count) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CRateLimiterLogic::ComputeAction";
  // The grid position is a reference, so every change below lands in the caller's slot when one is
  // given and leaves mExpected alone.
  CTimeValue& expected = expectedIn != nullptr ? *expectedIn : mExpected;
  const CTimeValue& period = mPeriod;
  int64_t missing = 0;
  bool early = false;
  int32_t action = kRateActionKeep;
  bool keep = false;  // run the keep steps (phase, advance)
  CTimeValue epsilon;

  // The action stays keep but the keep steps are skipped: the frame counts as kept while the grid
  // remains not started.
  if (stamp.whole < 0 && expected.whole < 0) {
    // No stamp before the grid started: pass it on untouched.
  } else if (!IsStreamTimeInRange(stamp)) {
    CLogLine(mLogger, kLogError, kFunction)
        << "CRateLimiterLogic (" << mName << ") got an invalid timestamp: " << stamp << ".";
    action = kRateActionReject;
  } else if (!IsStreamDurationInRange(period)) {
    CLogLine(mLogger, kLogError, kFunction)
        << "CRateLimiterLogic (" << mName << ") has an invalid period: " << period << ".";
    action = kRateActionReject;
  } else {
    // Offsets up to a thousandth of a period count as on time and are neither snapped nor treated
    // as a phase change.
    epsilon = period * 0.001;
    const CTimeValue window = period * mEarlyTolerance;
    keep = true;
    if (expected.whole < 0) {
      CLogLine(mLogger, kLogInfo, kFunction) << "CRateLimiterLogic (" << mName
                                             << ") started with period: " << period
                                             << ", first stamp: " << stamp << ".";
      // The first slot is the stamp itself; the advance below then makes the next one stamp +
      // period.
      expected = stamp;
    } else if (stamp > expected) {
      // Late: jump over the whole periods that passed without a frame.
      missing = TruncatedTimeQuotient(stamp - expected, period);
      // With period 1, slot 11 and stamp 13.7 the quotient 2.7 truncates to 2, so the slot becomes
      // 13 here and 14 after the advance. A frame less than one period late gives 0 and takes the
      // current slot.
      expected += period * missing;
    } else {
      const CTimeValue ahead = expected - stamp;
      if (ahead <= epsilon) {
        // On time.
      } else if (ahead <= window) {
        early = true;
      } else if (next.whole == -2 && next.fraction == 0.0) {
        // The slot is left where it is, so the same frame can be offered again once a later one is
        // queued.
        action = kRateActionDelay;
        keep = false;
      } else if (!IsStreamTimeInRange(next)) {
        // Without a usable next stamp there is nothing to compare with, so keep stays true and
        // this frame takes the slot.
        CLogLine(mLogger, kLogWarning, kFunction)
            << "CRateLimiterLogic (" << mName << ") peeked at an invalid timestamp.";
      } else if (next < stamp) {
        CLogLine(mLogger, kLogError, kFunction)
            << "CRateLimiterLogic (" << mName << ") detected non-monotonic timestamps: " << stamp
            << " -> " << next << ".";
        action = kRateActionReject;
        // Slot 11 and stamp 10.5: a next stamp of 11.2 is nearer (0.2 against 0.5), so this frame
        // is dropped; 11.6 is farther, so it is kept. A tie at 11.5 keeps this frame. A drop does
        // not move the slot, which is left for the next frame.
        keep = false;
      } else if (next <= expected || !(expected - stamp <= next - expected)) {
        // The next frame serves the slot as well or better.
        action = kRateActionDrop;
        keep = false;
      }
    }
  }

  if (keep) {
    // A tolerance of 0 turns off both snapping and phase changes.
    if (mPhaseTolerance > 0.0) {
      const CTimeValue off = Magnitude(expected - stamp);
      if (off > epsilon) {
        const double ratio = off.ToDouble() / period.ToDouble();
        // With period 1, slot 11 and tolerance 0.25, stamp 11.1 is off by 0.1 and is rewritten to
        // 11. Stamp 11.4 is off by 0.4: it stays as it is, and moves the grid only if phase
        // changes are allowed.
        if (ratio <= mPhaseTolerance) {
          stamp = expected;
        } else if (mAllowPhaseChange) {
          // The sign has to be read before the slot is overwritten, since afterwards both are
          // equal.
          const char* sign = stamp > expected ? "+" : "-";
          expected = stamp;
          if (count) {
            CLogLine line(mLogger, kLogVerbose, kFunction);
            line << "CRateLimiterLogic (" << mName << ") changed phase by " << sign;
            line.Text().AppendFormat(32, "%.3f", ratio * 100.0);
            line << "% (above tolerance of ";
            line.Text().AppendFormat(32, "%.3f", mPhaseTolerance * 100.0);
            line << "%).";
          }
        }
      }
    }
    // The advance starts from the slot, not the stamp, so jitter does not add up: a frame at 11.3
    // for slot 11 still makes the next slot 12. After a phase change the slot equals the stamp, so
    // 11.4 leads to 12.4.
    expected += period;
    action = kRateActionKeep;
  }

  // An uncounted call skips the counters, but its changes to stamp and expected remain.
  if (count) {
    switch (action) {
      case kRateActionDelay:
        AddSaturated(mDelayed, 1);
        break;
      case kRateActionKeep:
        AddSaturated(mKept, 1);
        break;
      // Drop and reject share one counter.
      default:
        AddSaturated(mDropped, 1);
        break;
    }
    AddSaturated(mMissing, missing);
    if (early) AddSaturated(mEarly, 1);
  }
  return action;
}

// PrintFields is virtual, so a derived class can change the fields and keep the brackets.
void CRateLimiterLogic::Print(CStringBuilder& text) const {
  text << "[";
  PrintFields(text);
  text << "]";
}

void CRateLimiterLogic::PrintFields(CStringBuilder& text) const {
  text << "Period:" << mPeriod;
  text.AppendFormat(128, " Kept:%lld Dropped:%lld Missing:%lld Delayed:%lld Early:%lld",
                    static_cast<long long>(mKept), static_cast<long long>(mDropped),
                    static_cast<long long>(mMissing), static_cast<long long>(mDelayed),
                    static_cast<long long>(mEarly));
}

CTimeMapping& GetSidebandPlaybackInterval(CTimeMapping& out, const char* name,
                                          CBitstreamTagManager* tagManager,
                                          CRelayLogger* logger, const CSidebandList& sideband,
                                          const CTimeValue& frameDuration, int64_t count,
                                          int64_t start, CCountedPtr<CBitstreamTag>* firstTag,
                                          bool warn) {
  static const char kFunction[] = "GetSidebandPlaybackInterval";
  if (name == nullptr) name = "";
  // Both outputs are cleared before any check, so an early return leaves no values from a previous
  // call.
  out = CTimeMapping();
  if (firstTag != nullptr) *firstTag = nullptr;

  // The segment's whole span must be a time value: frame duration x count
  // below 2^62, positions within 64 bits.
  if (tagManager == nullptr || !IsStreamDurationInRange(frameDuration) || count < 0 ||
      start > INT64_MAX - count ||
      frameDuration.ToDouble() * static_cast<double>(count) >= static_cast<double>(kMaxStreamTime)) {
    CLogLine line(logger, kLogError, kFunction);
    line << name << " sideband parse error: invalid frame duration " << frameDuration;
    line.Text().AppendFormat(64, " or frame count %lld.", static_cast<long long>(count));
    return out;
  }

  CTimeMapping used;
  bool tagTaken = false;
  int64_t rest = count;  // frames before the lowest used entry
  // Cannot overflow: start was checked against INT64_MAX - count above.
  const int64_t end = start + count;
  for (const CSidebandListItem* item = sideband.GetTail(); item != nullptr; item = item->prev) {
    const int64_t d = item->position;
    if (d < start) {
      LogPositions(logger, kLogError, name, " sideband parse error: tag before start of segment",
                   start, d);
      continue;
    }
    if (d >= end) {
      LogPositions(logger, kLogError, name, " sideband parse error: tag past end of segment", d,
                   end);
      continue;
    }
    // start + rest is the position of the last used entry, or end before there is one. An equal
    // position passes and gets a span of zero frames.
    if (d > start + rest) {
      LogPositions(logger, kLogError, name, " sideband parse error: tags out of order", d,
                   start + rest);
      continue;
    }
    if (item->tag == nullptr) continue;
    // The span is the entry's frames, so it is a duration on the sample
    // side: where the manager plays samples faster or slower than their
    // time (a delay governor catching up), the presentation is what
    // changes, and the sample interval stays the frames at hand.
    const CTimeValue span = frameDuration * (start + rest - d);
    CTagTiming timing;
    tagManager->GetTagTiming(item->tag, &span, true, timing);
    const CTimeMapping mapping = MappingOf(timing);
    // rest is unchanged here, so the frames this entry would have covered go to the next usable
    // entry below it.
    if (!IsPlaybackMappingValid(mapping)) continue;
    used = mapping;
    MergePlayback(out, mapping);
    rest = d - start;
    // The walk runs downwards, so the first used entry has the highest position.
    if (firstTag != nullptr && !tagTaken) {
      *firstTag = item->tag;
      tagTaken = true;
    }
  }

  // used holds the lowest used entry's mapping and is still unset if none was usable. A rest above
  // 0 means that leading frames have no tag.
  if (IsPlaybackMappingValid(used) && rest > 0) {
    if (warn) {
      // The second number logged is the count of untagged frames, not a position. Without warn the
      // extension below still takes place.
      LogPositions(logger, kLogWarning, name,
                   " sideband parse warning: first tag not at start of segment", start, rest);
    }
    // Four untagged frames of 10 move a start of 5000 back to 4960. The second merge then widens
    // the answer and takes over the earlier decoding stamp, if there is one.
    used.ExtendStart(frameDuration * rest);
    MergePlayback(out, used);
  }
  return out;
}
