/*
 * Feeds hand-made trackers to the interval statistics and checks sums, extremes, counts and the
 * lowest first event. The times are exact in binary, so the doubles can be compared without a
 * tolerance.
 */
#include "media/tag_interval_stats.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "media/bitstream_tag.h"

namespace {

// The order of the list does not matter, since each time is stored under its event number: {2,
// 100.5} given before {1, 100.0} still leaves event 1 first.
CLatencyTracker Tracker(double msPerUnit, std::initializer_list<std::pair<int32_t, double>> events) {
  CLatencyTracker t;
  t.SetMillisecondsPerUnit(msPerUnit);
  for (const auto& [event, time] : events) t.SetEventTime(static_cast<CBitstreamTagEvent>(event), time);
  return t;
}

void ExpectUntouched(const CIntervalAccumulator& a) {
  EXPECT_EQ(a.mCount, 0);
  EXPECT_EQ(a.mSum, 0.0);
  EXPECT_EQ(a.mSumOfSquares, 0.0);
}

TEST(IntervalAccumulatorTest, FirstValueSetsBothExtremes) {
  CIntervalAccumulator a;
  a.Add(-1.5);  // intervals may be negative (events out of time order)
  EXPECT_EQ(a.mSmallest, -1.5);
  EXPECT_EQ(a.mLargest, -1.5);
  a.Add(3.0);
  a.Add(0.5);
  EXPECT_EQ(a.mCount, 3);
  EXPECT_EQ(a.mSum, 2.0);
  EXPECT_EQ(a.mSumOfSquares, 2.25 + 9.0 + 0.25);
  EXPECT_EQ(a.mSmallest, -1.5);
  EXPECT_EQ(a.mLargest, 3.0);

  CIntervalAccumulator positive;
  positive.Add(5.0);  // a first value above 0 is the smallest, not the zero-filled start
  positive.Add(7.0);
  EXPECT_EQ(positive.mSmallest, 5.0);
  a.Reset();
  ExpectUntouched(a);
}

TEST(TagIntervalStatsTest, OneRecordedEventChangesOnlyTheFirstEventAndUnit) {
  CTagIntervalStats stats;
  // Event 6 has no predecessor and is also the last one, so neither a gap nor an overall span
  // arises.
  stats.AddTracker(Tracker(0.5, {{6, 1000.0}}));
  EXPECT_EQ(stats.mMillisecondsPerUnit, 0.5);
  EXPECT_EQ(stats.mLowestFirstEvent, 6);
  for (const CIntervalAccumulator& a : stats.mEvents) ExpectUntouched(a);
  ExpectUntouched(stats.mOverall);

  // An empty tracker only takes the unit.
  stats.AddTracker(Tracker(2.0, {}));
  EXPECT_EQ(stats.mMillisecondsPerUnit, 2.0);
  EXPECT_EQ(stats.mLowestFirstEvent, 6);
  ExpectUntouched(stats.mOverall);
}

TEST(TagIntervalStatsTest, IntervalsRunFromThePreviousRecordedEvent) {
  CTagIntervalStats stats;
  stats.AddTracker(Tracker(1.0, {{2, 100.5}, {1, 100.0}, {14, 130.0}}));
  EXPECT_EQ(stats.mEvents[2].mCount, 1);
  // 100.5 - 100.0 = 0.5 for event 2. Event 14 counts from event 2, the last one recorded before
  // it: 130.0 - 100.5 = 29.5. The overall span is 130.0 - 100.0 = 30.0.
  EXPECT_EQ(stats.mEvents[2].mSum, 0.5);
  EXPECT_EQ(stats.mEvents[14].mSum, 29.5);
  EXPECT_EQ(stats.mOverall.mSum, 30.0);
  EXPECT_EQ(stats.mOverall.mCount, 1);
  EXPECT_EQ(stats.mLowestFirstEvent, 1);
  for (int32_t k : {0, 1, 3, 13, 15, 16}) ExpectUntouched(stats.mEvents[k]);

  // A later tracker starting at a higher event leaves the lowest first event;
  // an out-of-order time gives a negative interval.
  stats.AddTracker(Tracker(1.0, {{5, 50.0}, {14, 40.0}}));
  EXPECT_EQ(stats.mLowestFirstEvent, 1);
  EXPECT_EQ(stats.mEvents[14].mCount, 2);
  EXPECT_EQ(stats.mEvents[14].mSmallest, -10.0);
  EXPECT_EQ(stats.mEvents[14].mLargest, 29.5);
  EXPECT_EQ(stats.mOverall.mCount, 2);
  // The second tracker adds 40.0 - 50.0 = -10.0 to the 30.0 of the first.
  EXPECT_EQ(stats.mOverall.mSum, 20.0);
}

}  // namespace
