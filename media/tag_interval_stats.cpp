/*
 * Turns a tracker's event times into intervals: AddTracker walks the events by number and feeds
 * the gaps to accumulators that keep running sums and extremes.
 */
#include "media/tag_interval_stats.h"

#include "media/bitstream_tag.h"

void CIntervalAccumulator::Add(double interval) {
  mSum += interval;
  mSumOfSquares += interval * interval;
  if (mCount == 0) {
    mSmallest = interval;
    mLargest = interval;
  } else {
    if (interval < mSmallest) mSmallest = interval;
    if (interval > mLargest) mLargest = interval;
  }
  ++mCount;
}

void CTagIntervalStats::AddTracker(const CLatencyTracker& tracker) {
  // Element 0 holds the unit, not a time, so the loop starts at 1.
  mMillisecondsPerUnit = tracker.GetElement(0);
  int32_t first = 0, last = 0;
  double firstTime = 0.0, previousTime = 0.0;
  for (int32_t k = 1; k < kEventCount; ++k) {
    const double t = tracker.GetElement(k);
    // Time 0.0 means not recorded; the next gap spans such events.
    if (t == 0.0) continue;
    if (first == 0) {
      first = k;
      firstTime = t;
      if (k < mLowestFirstEvent) mLowestFirstEvent = k;
    } else {
      mEvents[k].Add(t - previousTime);
    }
    previousTime = t;
    last = k;
  }
  if (first != 0 && first < last) mOverall.Add(previousTime - firstTime);
}
