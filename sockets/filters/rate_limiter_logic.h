#pragma once
// Time-grid decisions for streams of time-stamped frames.
//
// CRateLimiterLogic answers, frame by frame, whether a consumer passes the
// frame on (keep), discards it (drop: a later frame serves the slot as well;
// reject: its stamp, the period or the stamp order is invalid) or holds it
// back (delay: too early and nothing later is known), so that the frames it
// passes on follow a fixed period:
//
//   CRateLimiterLogic logic(logger, period, CTimeValue(), 0.0, 0.2, false);
//   switch (logic.ComputeAction(stamp, nextStamp, nullptr, true)) { ... }
//
// GetSidebandPlaybackInterval turns the tags of a segment of frames into one
// playback time mapping for the whole segment.
//
// Time stamps and durations come from the network: values at or beyond
// kMaxStreamTime (2^62 units, about 3,000 years at 48 kHz) are refused like
// invalid ones, so the sums and products below never leave 64 bits.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"

class CBitstreamTag;
class CBitstreamTagManager;
class CSidebandList;

inline constexpr int64_t kMaxStreamTime = int64_t{1} << 62;

// 0 <= t < 2^62 with a finite fraction.
bool IsStreamTimeInRange(const CTimeValue& t);
// 0 < d < 2^62 with a finite fraction.
bool IsStreamDurationInRange(const CTimeValue& d);
// trunc(a / b) computed in doubles (whole + fraction over whole + fraction),
// held within [-2^62, 2^62]; 0 when the quotient is not a number.
int64_t TruncatedTimeQuotient(const CTimeValue& a, const CTimeValue& b);

// Answers of CRateLimiterLogic::ComputeAction.
inline constexpr int32_t kRateActionDelay = 1;
inline constexpr int32_t kRateActionKeep = 2;
inline constexpr int32_t kRateActionDrop = 3;
inline constexpr int32_t kRateActionReject = 4;

// The next-stamp value that says no further frame is queued.
inline CTimeValue NoNextRateStamp() { return CTimeValue(int64_t{-2}, 0.0); }

// Holds no lock: its owner serialises every call under its own lock.
class CRateLimiterLogic : public virtual CCountedObject {
 public:
  // The name starts as "Unknown"; the counters at 0. An expected stamp whose
  // whole part is below 0 means not started: the first valid stamp starts
  // the grid.
  CRateLimiterLogic(const CRelayLoggerPtr& logger, const CTimeValue& period,
                    const CTimeValue& expected, double phaseTolerance, double earlyTolerance,
                    bool allowPhaseChange);
  CRateLimiterLogic(const CRateLimiterLogic&) = delete;
  CRateLimiterLogic& operator=(const CRateLimiterLogic&) = delete;

  virtual void SetPeriod(const CTimeValue& period);
  virtual void SetPhaseTolerance(double phaseTolerance, bool allowPhaseChange);
  // stamp: the frame's stamp; a keep may snap it onto the slot.
  // next: when the following frame is due; NoNextRateStamp() when none is
  //   queued, a whole part of -1 when its stamp is unreadable.
  // expected: the grid's next slot, in/out; null selects this object's own.
  // count: false neither counts nor logs a phase change.
  virtual int32_t ComputeAction(CTimeValue& stamp, const CTimeValue& next, CTimeValue* expected,
                                bool count);
  // "[" PrintFields "]".
  virtual void Print(CStringBuilder& text) const;
  // "Period:" period " Kept:" n " Dropped:" n " Missing:" n " Delayed:" n
  // " Early:" n.
  virtual void PrintFields(CStringBuilder& text) const;

  void SetName(const char* name) { mName.Assign(name, -1); }
  const char* GetName() const { return mName.GetText(); }
  const CTimeValue& GetPeriod() const { return mPeriod; }
  const CTimeValue& GetExpected() const { return mExpected; }
  void SetExpected(const CTimeValue& expected) { mExpected = expected; }
  int64_t GetKept() const { return mKept; }
  int64_t GetDropped() const { return mDropped; }
  int64_t GetMissing() const { return mMissing; }
  int64_t GetDelayed() const { return mDelayed; }
  int64_t GetEarly() const { return mEarly; }

 protected:
  ~CRateLimiterLogic() override = default;

  CRelayLoggerPtr mLogger;
  CStringBuilder mName;
  CTimeValue mPeriod;
  CTimeValue mExpected;
  int64_t mKept = 0;
  int64_t mDropped = 0;
  int64_t mMissing = 0;
  int64_t mDelayed = 0;
  int64_t mEarly = 0;
  double mEarlyTolerance;
  double mPhaseTolerance;
  bool mAllowPhaseChange;
};

// One playback mapping for the frames [start, start + count) of a segment
// from their sideband (absolute positions): each usable entry covers the
// frames from its position up to the next used entry (entries are walked from
// the last to the first), mapped by the tag manager with that span's
// duration; the union of those mappings is the answer, extended back over
// untagged leading frames. Bad entries are logged (to logger, lines starting
// with name) and skipped. firstTag, when given, receives the tag of the used
// entry with the highest position. Without a usable entry, or with a frame
// duration or count that cannot describe a span, the answer is all unset.
CTimeMapping& GetSidebandPlaybackInterval(CTimeMapping& out, const char* name,
                                          CBitstreamTagManager* tagManager,
                                          CRelayLogger* logger, const CSidebandList& sideband,
                                          const CTimeValue& frameDuration, int64_t count,
                                          int64_t start, CCountedPtr<CBitstreamTag>* firstTag,
                                          bool warn);

// Both intervals valid.
inline bool IsPlaybackMappingValid(const CTimeMapping& mapping) {
  return mapping.sample.IsValid() && mapping.presentation.IsValid();
}
