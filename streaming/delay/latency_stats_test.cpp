/*
 * Checks the latency statistics in two ways: against lines of precomputed inputs and results, and
 * against small cases worked by hand. The vector tests pull words off a line's stream in a fixed
 * order, inputs first and expected results after them, so a skipped or extra read shifts
 * everything behind it. The other tests pin down the edges: values that are not finite, empty and
 * one-value records, saturating counts, ring wrap and capacity changes, histogram ends and print
 * times. The last tests write records as atoms, read them back through a cursor and check that
 * malformed atoms are refused.
 */
#include "streaming/delay/latency_stats.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "atoms/core/ser_atom.h"
#include "atoms/core/serialization_results.h"
#include "atoms/testing/atom_vectors.h"
#include "base/text/string_builder.h"
#include "gtest/gtest.h"
#include "streaming/delay/testing/same_latency_stats.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The vector lines of one kind, each as a stream of its words.
std::vector<std::istringstream> StatsVectors(const std::string& kind) {
  std::vector<std::istringstream> out;
  for (const atom_test::VectorLine& line : atom_test::ReadVectors("latency_stats_vectors", kind, 0, true)) {
    out.emplace_back(line.rest);
  }
  // Without this check a kind that matches no lines would let the calling test pass, as its loop
  // would run zero times.
  EXPECT_FALSE(out.empty()) << kind;
  return out;
}

// Takes a count and then that many values, leaving the stream at the next field so that calls can
// follow each other on one line. The words "2 0.1 0.3 7" give {0.1, 0.3} and leave 7 unread. If no
// count can be read, n stays 0 and the result is empty.
std::vector<double> ReadCounted(std::istringstream& in) {
  int32_t n = 0;
  in >> n;
  std::vector<double> values(n);
  for (double& v : values) in >> v;
  return values;
}

// The tolerance is relative for expected values above 1 in size and absolute below: 2000 allows
// 2e-6, while 0.05 allows 1e-9. The floor of 1.0 keeps an expected 0 from demanding exact
// equality.
void ExpectNear(double expected, double actual, const std::string& what) {
  EXPECT_NEAR(expected, actual, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

// Goes through Add for each value, so the result has the filtering of Add applied; the sums are
// not filled in directly.
ZPRunningStats StatsOf(const std::vector<double>& values) {
  ZPRunningStats stats;
  for (double v : values) stats.Add(v);
  return stats;
}

std::string Text(const ZPRunningStats& stats, double scale) {
  CStringBuilder text;
  stats.Print(text, scale);
  return text.GetText();
}

// The ring's values, newest first.
std::vector<double> RingByAge(const ZPShortTermWindow& window) {
  std::vector<double> out;
  // The newest value sits just before position, and older ones lie further back. The wrap is by
  // fill, not capacity, because slots from fill on are unused. With slots 4 2 3 and position 1,
  // ages 0, 1, 2 give indexes 0, 2, 1 and so 4, 3, 2. As age is below fill and position is not
  // negative, one addition of fill is enough.
  for (int32_t age = 0; age < window.fill; ++age) {
    int32_t index = window.position - age - 1;
    if (index < 0) index += window.fill;
    out.push_back(window.values[index]);
  }
  return out;
}

// Adds up the buckets themselves and uses neither count nor blockCounts, so comparing the total
// with count is a real cross-check.
int32_t HistogramTotal(const ZPShortTermWindow& window) {
  int32_t total = 0;
  for (int32_t bucket : window.histogram) total += bucket;
  return total;
}

TEST(RunningStatsTest, MatchesExactStatisticsOfRandomValues) {
  // Line layout: id, counted values, mean, sample variance.
  for (std::istringstream& in : StatsVectors("running")) {
    int32_t id = 0;
    in >> id;
    const ZPRunningStats stats = StatsOf(ReadCounted(in));
    double mean = 0.0, variance = 0.0;
    in >> mean >> variance;
    ExpectNear(mean, stats.Mean(), "mean of case " + std::to_string(id));
    ExpectNear(variance, stats.Variance(), "variance of case " + std::to_string(id));
  }
}

TEST(RunningStatsTest, TextForms) {
  EXPECT_EQ("N:0", Text(ZPRunningStats{}, 1.0));
  // A single value has no spread, so the SD, Min and Max parts are left out.
  EXPECT_EQ("Avg:2.500ms N:1", Text(StatsOf({2.5}), 1.0));
  // The scale applies to the values: 1 and 2 become 10 and 20, with mean 15. The deviation divides
  // by n - 1, giving sqrt(50) = 7.071; dividing by n would give 5.
  EXPECT_EQ("Avg:15.000ms SD:7.071ms N:2 Min:10.000ms Max:20.000ms", Text(StatsOf({1.0, 2.0}), 10.0));
  CStringBuilder ms;
  StatsOf({0.010, 0.030}).PrintMs(ms);
  EXPECT_STREQ("Avg:20.00ms SD:14.14ms N:2 Min:10.00ms Max:30.00ms", ms.GetText());
}

TEST(RunningStatsTest, NonFiniteValuesAreNotAdded) {
  ZPRunningStats stats = StatsOf({1.0, kNaN, kInf, -kInf, 3.0});
  // Only 1.0 and 3.0 count. One NaN or infinity let into the sums would stay there for good,
  // because subtracting it again gives NaN.
  EXPECT_EQ(2, stats.count);
  EXPECT_EQ(2.0, stats.Mean());
  EXPECT_EQ(1.0, stats.min);
  EXPECT_EQ(3.0, stats.max);
  // Remove keeps min and max and ignores an empty record.
  stats.Remove(3.0);
  EXPECT_EQ(1, stats.count);
  // The remaining value is 1.0, yet max is still 3.0: a record without its values cannot know the
  // next largest one.
  EXPECT_EQ(3.0, stats.max);
  stats.Remove(1.0);
  // The record is already empty here, so this second call must leave count at 0 and not take it to
  // -1.
  stats.Remove(1.0);
  EXPECT_EQ(0, stats.count);
}

TEST(LatencyStatsTest, ScaleKeepsMeanAndVariance) {
  // Line layout: id, weight, counted values, then the expected count, mean and variance after
  // thinning.
  for (std::istringstream& in : StatsVectors("scale")) {
    int32_t id = 0;
    double weight = 0.0;
    in >> id >> weight;
    const std::vector<double> values = ReadCounted(in);
    int32_t m = 0;
    double mean = 0.0, variance = 0.0;
    in >> m >> mean >> variance;
    ZPLatencyStats stats;
    for (double v : values) stats.Add(1, v, false);
    const ZPLatencyStats scaled = stats.Scale(weight);
    const std::string what = "case " + std::to_string(id);
    // Values added with isSpike false go to both normal and overall, so both records must thin
    // alike, while spike stays empty.
    for (const ZPRunningStats* record : {&scaled.normal[1], &scaled.overall[1]}) {
      EXPECT_EQ(m, record->count) << what;
      ExpectNear(mean, record->Mean(), "mean of " + what);
      // The variance is rebuilt from sum and sumOfSquares, where subtracting nearly equal numbers
      // loses digits, so its tolerance is wider than that of the mean.
      EXPECT_NEAR(variance, record->Variance(), 1e-7 * std::max(1.0, variance)) << what;
      EXPECT_TRUE(std::isfinite(record->sum) && std::isfinite(record->sumOfSquares)) << what;
    }
    EXPECT_EQ(0, scaled.spike[1].count);
  }
}

TEST(LatencyStatsTest, ScaleOfOneValueRecord) {
  ZPLatencyStats stats;
  stats.Add(0, 0.25, true);
  // One value times 0.5 truncates to a count of 0, so the record is emptied and its sums must be
  // exactly zero, with no remainder left behind.
  const ZPLatencyStats thinned = stats.Scale(0.5);
  EXPECT_EQ(0, thinned.spike[0].count);
  EXPECT_EQ(0.0, thinned.spike[0].sum);
  EXPECT_EQ(0.0, thinned.spike[0].sumOfSquares);  // the general rule divides by zero here
  // A weight above 1 enlarges a record. Two values with mean 0.25 and no spread need sum 0.5 and
  // sumOfSquares 0.125.
  const ZPLatencyStats doubled = stats.Scale(2.0);
  EXPECT_EQ(2, doubled.spike[0].count);
  EXPECT_DOUBLE_EQ(0.25, doubled.spike[0].Mean());
  EXPECT_DOUBLE_EQ(0.0, doubled.spike[0].Variance());
  // A NaN weight gives no usable count, and converting NaN to an integer is undefined in C++, so
  // the record has to come out empty.
  EXPECT_EQ(0, stats.Scale(kNaN).spike[0].count);
}

TEST(LatencyStatsTest, CombineEqualsStatisticsOfBothSets) {
  // Line layout: id, both counted sets, then count, mean, variance, min and max of the two sets
  // taken together.
  for (std::istringstream& in : StatsVectors("combine")) {
    int32_t id = 0;
    in >> id;
    const std::vector<double> a = ReadCounted(in);
    const std::vector<double> b = ReadCounted(in);
    int32_t count = 0;
    double mean = 0.0, variance = 0.0, min = 0.0, max = 0.0;
    in >> count >> mean >> variance >> min >> max;
    ZPLatencyStats left, right;
    for (double v : a) left.Add(2, v, false);
    for (double v : b) right.Add(2, v, false);
    const ZPRunningStats& merged = ZPLatencyStats::Combine(left, right).normal[2];
    const std::string what = "case " + std::to_string(id);
    EXPECT_EQ(count, merged.count) << what;
    // With both sets empty, min and max mean nothing, so there is nothing further to compare.
    if (count == 0) continue;
    ExpectNear(mean, merged.Mean(), "mean of " + what);
    EXPECT_NEAR(variance, merged.Variance(), 1e-9 * std::max(1.0, variance)) << what;
    // The extremes are picked from the inputs and not computed, so they are compared exactly,
    // unlike the mean and variance.
    EXPECT_EQ(min, merged.min) << what;
    EXPECT_EQ(max, merged.max) << what;
  }
}

TEST(LatencyStatsTest, CombineSaturatesCounts) {
  ZPLatencyStats a, b;
  // The fields are sum, sumOfSquares, min, max and count. Adding 5 to INT32_MAX - 1 would overflow
  // a signed 32-bit integer, so the merged count has to stop at INT32_MAX.
  a.normal[0] = ZPRunningStats{1.0, 1.0, 1.0, 1.0, INT32_MAX - 1};
  b.normal[0] = ZPRunningStats{1.0, 1.0, 1.0, 1.0, 5};
  EXPECT_EQ(INT32_MAX, ZPLatencyStats::Combine(a, b).normal[0].count);
}

TEST(LatencyStatsTest, AddIgnoresBadKindsAndValues) {
  ZPLatencyStats stats;
  // Kinds -1 and 3 lie just outside either end of 0..2; used as an index they would reach past the
  // arrays.
  stats.Add(-1, 1.0, false);
  stats.Add(3, 1.0, false);
  stats.Add(0, kNaN, false);
  stats.Add(0, kInf, true);
  stats.Add(0, 0.5, true);
  stats.Add(2, 0.1, false);
  stats.Add(2, 0.3, false);
  EXPECT_EQ(1, stats.spike[0].count);
  // The spike 0.5 counts in overall too, while normal[0] stays empty.
  EXPECT_EQ(1, stats.overall[0].count);
  EXPECT_EQ(0, stats.normal[0].count);
  // Only normal records matter here: kind 2 has two values, and the only accepted value of kind 0
  // is a spike.
  EXPECT_EQ(2, stats.LargestNormalCount());
  CStringBuilder text;
  stats.Print(text);
  EXPECT_STREQ(
      "[LatencyStats Normal:[Video:[N:0] MainAudio:[N:0] MicAudio:[Avg:200.00ms SD:141.42ms N:2 Min:100.00ms "
      "Max:300.00ms]] Spike:[Video:[Avg:500.00ms N:1] MainAudio:[N:0] MicAudio:[N:0]] Overall:[Video:[Avg:500.00ms "
      "N:1] MainAudio:[N:0] MicAudio:[Avg:200.00ms SD:141.42ms N:2 Min:100.00ms Max:300.00ms]]]",
      text.GetText());
}

TEST(LatencySummaryTest, SummarizeMatchesModel) {
  // Line layout: id, minCount, a flag for short-term values, three counted lists, three more lists
  // if the flag is set, then the expected summary and kinds.
  for (std::istringstream& in : StatsVectors("summary")) {
    int32_t id = 0, minCount = 0, withShort = 0;
    in >> id >> minCount >> withShort;
    ZPLatencyStats stats;
    for (int32_t kind = 0; kind < 3; ++kind) {
      for (double v : ReadCounted(in)) stats.Add(kind, v, false);
    }
    ZPShortTermStats shortTerm;
    // The extra lists are on the line only when the flag is set; reading them regardless would
    // swallow the expected results.
    if (withShort != 0) {
      for (int32_t kind = 0; kind < 3; ++kind) {
        for (double v : ReadCounted(in)) shortTerm.Add(kind, v);
      }
    }
    double mean = 0.0, stdDev = 0.0, max = 0.0, shortTermMax = 0.0;
    int32_t count = 0;
    ZPSummaryKinds expected;
    in >> mean >> stdDev >> max >> count >> expected.meanKind >> expected.stdDevKind >> expected.maxKind >>
        shortTermMax;
    ZPSummaryKinds kinds;
    const ZPLatencySummary summary = stats.Summarize(minCount, withShort != 0 ? &shortTerm : nullptr, &kinds);
    const std::string what = "case " + std::to_string(id);
    ExpectNear(mean, summary.mMean, "mean of " + what);
    ExpectNear(stdDev, summary.mStdDev, "stdDev of " + what);
    ExpectNear(max, summary.mMax, "max of " + what);
    EXPECT_EQ(count, summary.mN) << what;
    EXPECT_EQ(expected.meanKind, kinds.meanKind) << what;
    EXPECT_EQ(expected.stdDevKind, kinds.stdDevKind) << what;
    EXPECT_EQ(expected.maxKind, kinds.maxKind) << what;
    ExpectNear(shortTermMax, kinds.shortTermMax, "short-term max of " + what);
  }
}

TEST(LatencySummaryTest, NoKindTakingPartGivesZeroSummary) {
  ZPLatencyStats stats;
  // The kinds run 0, 1, 2, 0, so the counts are 2, 1 and 1, each below the minimum of 5.
  for (int32_t i = 0; i < 4; ++i) stats.Add(i % 3, 0.2, false);
  ZPSummaryKinds kinds;
  // Starting from 7 shows that Summarize resets the kinds to -1 even when no kind takes part, so a
  // caller may reuse the struct.
  kinds.meanKind = kinds.stdDevKind = kinds.maxKind = 7;
  const ZPLatencySummary summary = stats.Summarize(5, nullptr, &kinds);
  EXPECT_EQ(0.0, summary.mMean);
  EXPECT_EQ(0.0, summary.mStdDev);
  EXPECT_EQ(0.0, summary.mMax);
  EXPECT_EQ(0, summary.mN);
  EXPECT_EQ(-1, kinds.meanKind);
  EXPECT_EQ(-1, kinds.stdDevKind);
  EXPECT_EQ(-1, kinds.maxKind);
  // The long-term form still has its 0.1 s margin, or the floor.
  EXPECT_DOUBLE_EQ(0.1, stats.LongTermSummary(0.0).mMax);
  // Mean and deviation are 0, so the margin alone gives 0 + 5 * 0 + 0.1 = 0.1, and the larger
  // floor of 0.75 wins.
  EXPECT_DOUBLE_EQ(0.75, stats.LongTermSummary(0.75).mMax);
}

TEST(LatencySummaryTest, RecordsThatAreNotFiniteTakeNoPart) {
  // A loaded record can hold anything; delay arithmetic must never see it.
  ZPLatencyStats stats;
  // Written straight into the record, since Add would refuse such values. The count of 40 passes
  // the long-term minimum of 30, so only the check for finite values can keep this kind out.
  stats.normal[0] = ZPRunningStats{kInf, kInf, 1.0, kInf, 40};
  // Here the sum is fine and gives a mean of 4.0 / 40 = 0.1, which would beat 0.05. The NaN in
  // sumOfSquares must exclude the whole kind, not just its deviation.
  stats.normal[1] = ZPRunningStats{4.0, kNaN, 0.1, 0.2, 40};
  for (int32_t i = 0; i < 40; ++i) stats.Add(2, 0.05, false);
  const ZPLatencySummary summary = stats.LongTermSummary(0.0);
  EXPECT_DOUBLE_EQ(0.05, summary.mMean);
  EXPECT_EQ(40, summary.mN);
  EXPECT_TRUE(std::isfinite(summary.mMax));
}

TEST(LatencySummaryTest, QuantileSummaryMatchesModel) {
  for (std::istringstream& in : StatsVectors("quantsum")) {
    int32_t id = 0, minCount = 0;
    double q = 0.0;
    in >> id >> q >> minCount;
    ZPShortTermStats stats;
    for (int32_t kind = 0; kind < 3; ++kind) {
      int32_t capacity = 0;
      in >> capacity;
      // The range must be set before values are added, because setting it empties the histogram
      // and the running count but not the ring. The quantile would then miss any values added
      // earlier.
      stats.SetHistogramRange(kind, 0.0, 8.0);
      stats.SetCapacity(kind, capacity);
    }
    for (int32_t kind = 0; kind < 3; ++kind) {
      for (double v : ReadCounted(in)) stats.Add(kind, v);
    }
    double mean = 0.0, max = 0.0;
    int32_t count = 0;
    in >> mean >> max >> count;
    const ZPLatencySummary summary = stats.QuantileSummary(q, minCount, nullptr);
    const std::string what = "case " + std::to_string(id);
    ExpectNear(mean, summary.mMean, "level of " + what);
    EXPECT_EQ(max, summary.mMax) << what;
    EXPECT_EQ(count, summary.mN) << what;
    // A quantile summary has no measured spread; the deviation is this fixed small constant
    // whatever the input.
    EXPECT_EQ(0.000001, summary.mStdDev) << what;
  }
}

TEST(LatencySummaryTest, ShortTermMaximaRaiseLevels) {
  ZPShortTermStats recent, postRegulation;
  recent.SetHistogramRange(0, 0.0, 8.0);
  for (int32_t i = 0; i < 10; ++i) recent.Add(0, 0.5);
  postRegulation.Add(0, 0.2);
  postRegulation.Add(1, 3.0);  // a kind without recent values adds nothing
  const ZPLatencySummary quantile = recent.QuantileSummary(0.5, 5, &postRegulation);
  // The quantile is known only to within a histogram step, here 8 / 4095 or about 0.002, so the
  // level is compared with that tolerance. The maximum below comes from the window itself and
  // needs none.
  EXPECT_NEAR(0.5 + 0.2, quantile.mMean, 8.0 / 4095);
  EXPECT_DOUBLE_EQ(0.7, quantile.mMax);
  ZPSummaryKinds kinds;
  const ZPLatencySummary plain = recent.Summarize(5, &postRegulation, &kinds);
  EXPECT_DOUBLE_EQ(0.7, plain.mMean);
  EXPECT_DOUBLE_EQ(0.7, plain.mMax);
  // The result is 0.2 and not 3.0, because the maximum of a kind that takes no part is not
  // considered.
  EXPECT_DOUBLE_EQ(0.2, kinds.shortTermMax);
}

TEST(ShortTermWindowTest, FourValuesInAWindowOfThree) {
  ZPShortTermWindow window;
  window.SetCapacity(3);
  // The first three values fill slots 0 to 2, then 4.0 overwrites 1.0 in slot 0 and position moves
  // to 1. The evicted value also leaves the sum (2 + 3 + 4 = 9), the histogram and the minimum,
  // which rises to 2.
  for (double v : {1.0, 2.0, 3.0, 4.0}) window.Add(v);
  EXPECT_EQ((std::vector<double>{4.0, 3.0, 2.0}), RingByAge(window));
  EXPECT_EQ(3, window.count);
  EXPECT_EQ(9.0, window.sum);
  EXPECT_EQ(2.0, window.min);
  EXPECT_EQ(4.0, window.max);
  EXPECT_EQ(1, window.position);
  EXPECT_EQ(3, HistogramTotal(window));
}

TEST(ShortTermWindowTest, RandomAddsAndCapacityChangesMatchModel) {
  std::vector<std::istringstream> states = StatsVectors("wstate");
  std::vector<std::istringstream> quantiles = StatsVectors("wquant");
  // Three sets of lines are walked in step: each operation line has one state line and five
  // quantile lines. The id comparisons below stop the test if the sets drift apart.
  size_t nextQuantile = 0;
  size_t nextState = 0;
  for (std::istringstream& ops : StatsVectors("window")) {
    int32_t id = 0;
    ops >> id;
    const std::string what = "case " + std::to_string(id);
    ZPShortTermWindow window;
    window.SetHistogramRange(0.0, 8.0);
    std::string op;
    while (ops >> op) {
      // A word starting with 'a' adds the number after it; any other word sets the capacity to the
      // number after its first letter.
      if (op[0] == 'a') {
        window.Add(std::stod(op.substr(1)));
      } else {
        window.SetCapacity(std::stoi(op.substr(1)));
      }
      // Checked after each operation, since the next Add relies on it. Position may equal fill,
      // which means that the next value is appended.
      ASSERT_LE(window.fill, window.capacity) << what;
      ASSERT_GE(window.position, 0) << what;
      ASSERT_LE(window.position, window.fill) << what;
    }
    ASSERT_LT(nextState, states.size());
    std::istringstream& state = states[nextState++];
    int32_t stateId = 0, count = 0;
    double sum = 0.0, sumOfSquares = 0.0, min = 0.0, max = 0.0;
    state >> stateId >> count >> sum >> sumOfSquares >> min >> max;
    ASSERT_EQ(id, stateId);
    std::vector<double> ring;
    // The rest of the state line is the ring, newest first, read until the words run out.
    for (double v; state >> v;) ring.push_back(v);
    EXPECT_EQ(ring, RingByAge(window)) << what;
    EXPECT_EQ(count, window.count) << what;
    // Compared with count and not with the ring's size: after the capacity is lowered, the running
    // part may cover more values than the ring still holds.
    EXPECT_EQ(count, HistogramTotal(window)) << what;
    EXPECT_NEAR(sum, window.sum, 1e-9 * std::max(1.0, std::fabs(sum))) << what;
    EXPECT_NEAR(sumOfSquares, window.sumOfSquares, 1e-9 * std::max(1.0, sumOfSquares)) << what;
    if (!ring.empty()) {
      EXPECT_EQ(min, window.min) << what;
      EXPECT_EQ(max, window.max) << what;
    }
    for (int32_t i = 0; i < 5; ++i) {
      ASSERT_LT(nextQuantile, quantiles.size());
      std::istringstream& line = quantiles[nextQuantile++];
      int32_t quantileId = 0;
      double q = 0.0, expected = 0.0;
      line >> quantileId >> q >> expected;
      ASSERT_EQ(id, quantileId);
      EXPECT_DOUBLE_EQ(expected, window.Quantile(q)) << what << " q " << q;
    }
  }
}

TEST(ShortTermWindowTest, RaisingCapacityAfterWrapInsertsBeforeOldest) {
  ZPShortTermWindow window;
  window.SetCapacity(3);
  for (double v : {1.0, 2.0, 3.0, 4.0}) window.Add(v);  // slots 4 2 3, next at 1
  window.SetCapacity(5);
  // The oldest value, 2.0, is in slot 1, where the next write goes. As there is now room, 2 and 3
  // move up one slot, giving 4 5 2 3. Overwriting slot 1 would lose 2.0 too early, and appending
  // after 3 would break the age order.
  window.Add(5.0);
  EXPECT_EQ(4, window.fill);
  EXPECT_EQ(4.0, window.values[0]);
  EXPECT_EQ(5.0, window.values[1]);
  EXPECT_EQ(2.0, window.values[2]);
  EXPECT_EQ((std::vector<double>{5.0, 4.0, 3.0, 2.0}), RingByAge(window));
  EXPECT_EQ(4, window.count);
}

TEST(ShortTermWindowTest, LoweringCapacityLeavesRunningPartAlone) {
  ZPShortTermWindow window;
  for (double v : {0.5, 0.1, 0.2, 0.3, 0.4}) window.Add(v);
  window.SetCapacity(2);
  EXPECT_EQ((std::vector<double>{0.4, 0.3}), RingByAge(window));
  EXPECT_EQ(5, window.count);
  // The sum still covers all five values, though the ring holds only 0.4 and 0.3.
  EXPECT_DOUBLE_EQ(1.5, window.sum);
  EXPECT_EQ(5, HistogramTotal(window));
  EXPECT_EQ(0.3, window.min);  // recomputed over the ring as the extremes left
  EXPECT_EQ(0.4, window.max);
  // The window then holds two values: a third pushes the oldest out.
  window.Add(0.35);
  EXPECT_EQ((std::vector<double>{0.35, 0.4}), RingByAge(window));
  EXPECT_EQ(2, window.fill);
  EXPECT_EQ(5, window.count);  // 0.3 left the running part, 0.35 joined
  // Zero and negative capacities become 1 and large ones stop at the 256 slots, so the ring can
  // never be empty by setting or outgrow its array.
  for (int32_t n : {0, -3}) {
    window.SetCapacity(n);
    EXPECT_EQ(1, window.capacity);
  }
  window.SetCapacity(1000);
  EXPECT_EQ(256, window.capacity);
}

TEST(ShortTermWindowTest, HistogramEdges) {
  ZPShortTermWindow window;
  window.SetHistogramRange(0.0, 8.0);
  struct {
    double value;
    int32_t bucket;
  } const cases[] = {{-1.0, 0}, {0.0, 0}, {8.0, 4095}, {100.0, 4095}, {4.0, 2047}, {7.999, 4094}};
  for (const auto& c : cases) EXPECT_EQ(c.bucket, window.BucketOf(c.value)) << c.value;
  EXPECT_EQ(0, window.BucketOf(kNaN));
  EXPECT_EQ(4095, window.BucketOf(kInf));
  window.Add(kNaN);
  window.Add(-kInf);
  EXPECT_EQ(0, window.fill);
  EXPECT_EQ(0, HistogramTotal(window));
  // Finite values outside the range are counted in the end buckets, whereas the NaN and infinity
  // above were dropped.
  window.Add(-1.0);
  window.Add(100.0);
  EXPECT_EQ(1, window.histogram[0]);
  EXPECT_EQ(1, window.histogram[4095]);
  for (double q : {0.0, -1.0, kNaN}) EXPECT_EQ(0.0, window.Quantile(q));
  // Quantiles are read off the buckets, so the 100.0 in the last one comes back as the upper end
  // of the range, 8.0.
  EXPECT_EQ(8.0, window.Quantile(1.0));
  EXPECT_EQ(8.0, window.Quantile(2.0));
  // A degenerate range never indexes outside the buckets.
  window.SetHistogramRange(1.0, 1.0);
  EXPECT_EQ(0, window.count);
  EXPECT_EQ(0, HistogramTotal(window));
  EXPECT_EQ(2, window.fill);  // the ring stays
  // With an infinite width, the bucket fraction would be infinity divided by infinity, which is
  // NaN. The value must still land in exactly one real bucket.
  window.SetHistogramRange(-kInf, kInf);
  window.Add(3.0);
  EXPECT_EQ(1, HistogramTotal(window));
}

TEST(ShortTermStatsTest, TextForm) {
  ZPShortTermStats stats;
  stats.Add(0, 0.02);
  // Kind 5 does not exist, so this value must show up in neither part of the text.
  stats.Add(5, 0.02);
  CStringBuilder text;
  stats.Print(text);
  EXPECT_STREQ(
      "[TZPShortTermStats<256,4096> Recent:[Video:[Avg:20.00ms N:1] MainAudio:[N:0] MicAudio:[N:0]] "
      "Overall:[Video:[Avg:20.00ms N:1] MainAudio:[N:0] MicAudio:[N:0]]]",
      text.GetText());
}

TEST(TagEventIntervalStatsTest, UpdatesIntervalsBetweenPresentEvents) {
  ZPTagEventIntervalStats stats(0);
  EXPECT_EQ(30'000'000'000, stats.nextPrintTime);
  ZPTagEventTimes single;
  single.SetScale(0.5);
  // One event alone has no interval and no total, yet it still sets firstEvent.
  single.SetEvent(4, 900.0);
  stats.Update(single);
  EXPECT_EQ(4, stats.firstEvent);
  EXPECT_EQ(0, stats.overall.count);
  for (const ZPRunningStats& interval : stats.intervals) EXPECT_EQ(0, interval.count);

  ZPTagEventTimes times;
  times.SetScale(1.0 / 90);
  times.SetEvent(1, 900.0);
  times.SetEvent(3, CTimeValue(990));
  times.SetEvent(19, 1080.0);
  times.SetEvent(20, 5.0);  // ignored
  // Element 0 holds the scale, so storing this as an event would replace 1/90 with 5; the scale
  // check at the end would show it.
  times.SetEvent(0, 5.0);
  stats.Update(times);
  // firstEvent keeps the lowest index seen, so it drops from 4 to 1.
  EXPECT_EQ(1, stats.firstEvent);
  EXPECT_EQ(1, stats.intervals[3].count);
  EXPECT_EQ(90.0, stats.intervals[3].sum);
  // The interval reaches back over the absent events 4 to 18 to event 3: 1080 - 990 = 90. Sums
  // stay in event units; the scale comes in when printing.
  EXPECT_EQ(90.0, stats.intervals[19].sum);
  EXPECT_EQ(180.0, stats.overall.sum);
  int32_t previous = 0;
  EXPECT_EQ(90.0, times.IntervalEndingAt(19, &previous));
  EXPECT_EQ(3, previous);
  EXPECT_EQ(0.0, times.IntervalEndingAt(1, &previous));
  EXPECT_EQ(20, previous);
  EXPECT_EQ(180.0, times.Total());
  EXPECT_EQ(0.0, times.GetEvent(20));

  // A peer's scale or time that is not finite leaves everything alone.
  ZPTagEventTimes bad = times;
  bad.SetScale(kNaN);
  stats.Update(bad);
  bad = times;
  bad.SetEvent(7, kInf);
  stats.Update(bad);
  // Had either bad record been applied even in part, this count would be above 1 or the scale
  // would have changed.
  EXPECT_EQ(1, stats.overall.count);
  EXPECT_DOUBLE_EQ(1.0 / 90, stats.scale);
}

TEST(TagEventIntervalStatsTest, PrintsWhenDueAndResets) {
  ZPTagEventIntervalStats stats(1000);
  CStringBuilder early;
  // One nanosecond before the print time: nothing is due and the text stays untouched.
  EXPECT_FALSE(stats.PrintIfDue(early, 1000 + 29'999'999'999));
  EXPECT_EQ(0, early.GetLength());
  ZPTagEventTimes times;
  times.SetScale(0.5);
  times.SetEvent(2, 10.0);
  times.SetEvent(5, 14.0);
  stats.Update(times);
  CStringBuilder text;
  // Reaching the print time exactly is enough. The interval is 14 - 10 = 4 units, printed as 4 *
  // 0.5 = 2 ms.
  EXPECT_TRUE(stats.PrintIfDue(text, 1000 + 30'000'000'000));
  EXPECT_STREQ("TagCreated ===[Avg:2.000ms N:1]===> Serialized ::: Overall [Avg:2.000ms N:1]", text.GetText());
  EXPECT_EQ(0, stats.intervals[5].count);
  // The reset covers the per-event intervals and firstEvent; the overall record goes on
  // accumulating, as the "N/A" text below still shows.
  EXPECT_EQ(1, stats.overall.count);
  EXPECT_EQ(20, stats.firstEvent);
  EXPECT_EQ(1000 + 60'000'000'000, stats.nextPrintTime);
  CStringBuilder empty;
  stats.Print(empty);
  EXPECT_STREQ("N/A ::: Overall [Avg:2.000ms N:1]", empty.GetText());
}

TEST(LatencyStatsAtomTest, RoundTripAndStrictReading) {
  ZPLatencyStats stats;
  stats.Add(0, 0.1, false);
  stats.Add(1, 0.2, true);
  stats.Add(2, 0.3, false);
  stats.Add(2, 0.5, false);
  CSerAtomPlainBuffer atom;
  WriteLatencyStatsAtom(atom, stats);
  // The readers take the cursor's next child, so the atom has to be wrapped in a parent; the
  // parent's own code plays no part.
  CSerAtomPlainBuffer holder;
  holder.InitAtom(MakeAtomCode("test"));
  holder.AppendChild(atom.GetRef());
  CSerAtomCursor cursor(holder.GetRef());
  ZPLatencyStats read;
  ReadLatencyStatsAtom(cursor, read);
  EXPECT_TRUE(SameLatencyStats(stats, read));

  ZPLatencySummary summary{0.25, 0.5, 1.5, 42};
  // The buffer still holds the latency atom; the writer replaces it whole, so it can be reused
  // without clearing.
  WriteLatencySummaryAtom(atom, summary);
  holder.InitAtom(MakeAtomCode("test"));
  holder.AppendChild(atom.GetRef());
  CSerAtomCursor summaryCursor(holder.GetRef());
  ZPLatencySummary readSummary;
  ReadLatencySummaryAtom(summaryCursor, readSummary);
  EXPECT_EQ(0.25, readSummary.mMean);
  EXPECT_EQ(0.5, readSummary.mStdDev);
  EXPECT_EQ(1.5, readSummary.mMax);
  EXPECT_EQ(42, readSummary.mN);
}

// An 'sLtS' whose first 'Aray' claims count entries with count records.
int32_t ReadArrayOfCount(int32_t count) {
  CSerAtomPlainBuffer stats;
  WriteRunningStatsAtom(stats, ZPRunningStats{});
  CSerAtomPlainBuffer array;
  array.InitAtom(kSerAtomArray);
  array.AppendInt32Item(count);
  // The array really holds as many records as it claims, so a refusal comes from the count itself
  // and not from a missing child.
  for (int32_t i = 0; i < count; ++i) array.AppendChild(stats.GetRef());
  CSerAtomPlainBuffer latency;
  latency.InitAtom(kZPLatencyStatsAtomCode);
  for (int32_t i = 0; i < 3; ++i) latency.AppendChild(array.GetRef());
  CSerAtomPlainBuffer holder;
  holder.InitAtom(MakeAtomCode("test"));
  holder.AppendChild(latency.GetRef());
  return atom_test::ThrownCode([&] {
    CSerAtomCursor cursor(holder.GetRef());
    ZPLatencyStats out;
    ReadLatencyStatsAtom(cursor, out);
  });
}

TEST(LatencyStatsAtomTest, ArrayCountMustBeThree) {
  // The well-formed case comes first: it shows that the hand-built atom is otherwise readable, so
  // the failures below are due to the count.
  EXPECT_EQ(0, ReadArrayOfCount(3));
  EXPECT_EQ(static_cast<int32_t>(kSerLayoutError), ReadArrayOfCount(2));
  EXPECT_EQ(static_cast<int32_t>(kSerLayoutError), ReadArrayOfCount(4));
}

TEST(LatencyStatsAtomTest, RejectsNegativeCountsAndWrongItems) {
  CSerAtomPlainBuffer stats;
  // The writer stores the negative count as it is; refusing it is the reader's task.
  WriteRunningStatsAtom(stats, ZPRunningStats{1.0, 1.0, 1.0, 1.0, -2});
  CSerAtomPlainBuffer wrongItem;
  wrongItem.InitAtom(kZPRunningStatsAtomCode);
  // Four doubles stand for sum, sumOfSquares, min and max. The value 1 would be a valid count, so
  // only the item's type is wrong.
  for (int32_t i = 0; i < 4; ++i) wrongItem.AppendDoubleItem(0.0);
  wrongItem.AppendUInt32Item(1);  // the count must be an int32 item
  for (const CSerAtomPlainBuffer* atom : {&stats, &wrongItem}) {
    CSerAtomPlainBuffer holder;
    holder.InitAtom(MakeAtomCode("test"));
    holder.AppendChild(atom->GetRef());
    EXPECT_EQ(static_cast<int32_t>(kSerLayoutError), atom_test::ThrownCode([&] {
                CSerAtomCursor cursor(holder.GetRef());
                ZPRunningStats out;
                ReadRunningStatsAtom(cursor, out);
              }));
  }
}

}  // namespace
