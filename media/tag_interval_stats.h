#pragma once
// Interval statistics over the latency trackers of many tags: for each event,
// the time elapsed since the event recorded before it in the same tracker,
// and for each tracker, the time from its first to its last recorded event.
// Intervals are in the trackers' units; times the stored milliseconds per
// unit they are milliseconds. No lock: used by one thread.
#include <cstdint>

class CLatencyTracker;

class CIntervalAccumulator {
public:
  double mSum = 0.0;
  double mSumOfSquares = 0.0;
  double mSmallest = 0.0;
  double mLargest = 0.0;
  int32_t mCount = 0;

  void Add(double interval);
  void Reset() { *this = CIntervalAccumulator(); }
  // Sum / count; 0 when nothing was added.
  double GetMean() const { return mCount > 0 ? mSum / mCount : 0.0; }
};

class CTagIntervalStats {
public:
  static constexpr int32_t kEventCount = 17;  // events 0 to 16; 0 is never fed
  // Above every event number, so that the first tracker added sets it.
  static constexpr int32_t kNoFirstEvent = 0x7FFFFFFF;

  CIntervalAccumulator mEvents[kEventCount];
  CIntervalAccumulator mOverall;
  uint64_t mReserved[3] = {0, 0, 0};
  double mMillisecondsPerUnit = 0.0;
  int32_t mLowestFirstEvent = kNoFirstEvent;

  void AddTracker(const CLatencyTracker& tracker);
  void Reset() { *this = CTagIntervalStats(); }
};
