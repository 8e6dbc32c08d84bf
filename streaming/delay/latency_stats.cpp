/*
 * Keeps latency statistics as counts, sums and extremes, so that mean and deviation are computed
 * on demand and records can be thinned, merged and stored without their samples. Long-lived
 * records sit in ZPLatencyStats, split into normal, spike and overall, while the short-term
 * windows keep recent values in a ring with a histogram for quantiles. Both reduce to a
 * ZPLatencySummary through one shared routine that takes the worst figure over the kinds. A second
 * group of types measures the time between the events of a tag, and the last functions write and
 * read the records as atoms, whose items are matched by position. Nothing here takes a lock, so
 * callers must serialize access to a shared record.
 */
#include "streaming/delay/latency_stats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "atoms/core/ser_atom.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "media/bitstream_tag.h"
#include "streaming/endpoint/stream_info.h"

namespace {

// Summaries are handed to delay arithmetic: a record whose mean or variance
// is not finite (a loaded record can hold anything) takes no part.
bool IsUsableRecord(double mean, double variance) {
  return std::isfinite(mean) && std::isfinite(variance);
}

// The window maximum that raises a kind's level, when the window holds any.
double ShortTermMaxOf(const ZPShortTermStats* shortTerm, int32_t kind) {
  // Zero means no raise, so a missing, empty or non-finite window leaves the kind's level as it
  // is.
  if (shortTerm == nullptr) return 0.0;
  const ZPShortTermWindow& window = shortTerm->windows[kind];
  return window.count > 0 && std::isfinite(window.max) ? window.max : 0.0;
}

int32_t SaturatedCountSum(int32_t a, int32_t b) {
  // Added in 64 bits, since two large counts would overflow 32; INT32_MAX + 1 comes out as
  // INT32_MAX.
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, 0, INT32_MAX));
}

// trunc(n x weight) held to 0..INT32_MAX (NaN gives 0).
int32_t ThinnedCount(int32_t n, double weight) {
  // 10 samples at a weight of 0.25 give 2.5 and so 2. Both limits are tested before the cast,
  // because converting a double that does not fit the integer type is undefined.
  const double m = std::trunc(static_cast<double>(n) * weight);
  if (!(m > 0.0)) return 0;
  if (m >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(m);
}

// Changes the number of samples a record stands for while its mean and variance stay the same. The
// values 1, 1, 3, 3 have sum 8, squares 20 and variance 1.333; at weight 0.5 they become count 2,
// sum 4 and squares 9.333, again with mean 2 and variance 1.333. Minimum and maximum are kept, and
// a count that truncates to 0 gives an empty record.
ZPRunningStats ThinRecord(const ZPRunningStats& record, double weight) {
  const int32_t n = record.count;
  if (n <= 0) return record;
  const int32_t m = ThinnedCount(n, weight);
  if (m == 0) return ZPRunningStats{};
  ZPRunningStats out = record;
  // The ratio of the whole counts is used and not the weight itself: the count was truncated, and
  // scaling the sum by the raw weight would shift the mean.
  const double e = static_cast<double>(m) / n;
  if (n == 1) {
    // m copies of the one value: the general rule would divide by zero.
    out.sum = record.sum * e;
    out.sumOfSquares = record.sumOfSquares * e;
  } else {
    const double dn = n;
    out.sum = record.sum * e;
    out.sumOfSquares = (record.sum * record.sum * (1.0 - e) + (e * dn - 1.0) * dn * record.sumOfSquares) /
                       ((dn - 1.0) * dn);
  }
  out.count = m;
  return out;
}

// Sums and counts simply add up, as if one record had taken all the samples. An empty side must be
// returned early, because its minimum and maximum come from no sample and would distort the merged
// ones.
ZPRunningStats CombineRecords(const ZPRunningStats& a, const ZPRunningStats& b) {
  if (b.count <= 0) return a;
  if (a.count <= 0) return b;
  ZPRunningStats out = a;
  out.sum += b.sum;
  out.sumOfSquares += b.sumOfSquares;
  out.count = SaturatedCountSum(a.count, b.count);
  out.min = std::min(a.min, b.min);
  out.max = std::max(a.max, b.max);
  return out;
}

void AppendStatsChild(CSerAtomPlainBuffer& parent, const ZPRunningStats& stats) {
  CSerAtomPlainBuffer child;
  WriteRunningStatsAtom(child, stats);
  parent.AppendChild(child.GetRef());
}

// The array starts with its number of records, which ReadTriple compares before it reads further.
void AppendTripleChild(CSerAtomPlainBuffer& parent, const ZPRunningStats (&triple)[kZPLatencyKindCount]) {
  CSerAtomPlainBuffer array;
  array.InitAtom(kSerAtomArray);
  array.AppendInt32Item(kZPLatencyKindCount);
  for (const ZPRunningStats& stats : triple) AppendStatsChild(array, stats);
  parent.AppendChild(array.GetRef());
}

void ReadTriple(CSerAtomCursor& cursor, ZPRunningStats (&triple)[kZPLatencyKindCount]) {
  CSerAtomCursor array(cursor.TakeItem(kSerAtomArray));
  // A missing array leaves the records untouched; ReadLatencyStatsAtom has cleared them before, so
  // they read as empty.
  if (array.atom.IsNull()) return;
  if (TakeScalarItem<int32_t>(array, kSerItemInt32) != kZPLatencyKindCount) {
    ThrowSerLayoutError();
    return;
  }
  for (ZPRunningStats& stats : triple) ReadRunningStatsAtom(array, stats);
}

}  // namespace

// ---- ZPRunningStats

void ZPRunningStats::Add(double x) {
  // A single NaN or infinity would stay in the sums for good. A full count stops the record whole,
  // because adding to the sums alone would falsify the mean.
  if (!std::isfinite(x) || count == INT32_MAX) return;
  sum += x;
  sumOfSquares += x * x;
  // The first value replaces the extremes outright, since whatever they hold in an empty record is
  // no sample.
  if (count == 0) {
    min = x;
    max = x;
  } else {
    min = std::min(min, x);
    max = std::max(max, x);
  }
  ++count;
}

// The value must have been added before. Minimum and maximum stay as they are, because sums cannot
// tell the next extreme; the short-term window finds it by scanning its ring.
void ZPRunningStats::Remove(double x) {
  if (count <= 0) return;
  --count;
  sum -= x;
  sumOfSquares -= x * x;
}

double ZPRunningStats::Mean() const { return count > 0 ? sum / count : 0.0; }

// Sample variance, with n - 1 as divisor: 1, 2, 3 have sum 6 and squares 14, so (14 - 36 / 3) / 2
// = 1. A single value gives 0 and avoids dividing by zero.
double ZPRunningStats::Variance() const {
  if (count <= 1) return 0.0;
  return (sumOfSquares - sum * sum / count) / (count - 1);
}

double ZPRunningStats::StdDev() const {
  // Rounding can leave a tiny negative variance for equal values.
  return std::sqrt(std::max(0.0, Variance()));
}

// The scale must turn the record's unit into milliseconds. Deviation and extremes are left out for
// a single sample, where they would add nothing to the average.
void ZPRunningStats::Print(CStringBuilder& text, double scale) const {
  if (count <= 0) {
    text << "N:0";
    return;
  }
  text.AppendFormat(32, "Avg:%.3fms", Mean() * scale);
  if (count > 1) text.AppendFormat(32, " SD:%.3fms", StdDev() * scale);
  text.AppendFormat(16, " N:%d", count);
  if (count > 1) text.AppendFormat(64, " Min:%.3fms Max:%.3fms", min * scale, max * scale);
}

void ZPRunningStats::PrintMs(CStringBuilder& text) const {
  if (count <= 0) {
    text << "N:0";
    return;
  }
  text.AppendFormat(32, "Avg:%.2fms", Mean() * 1000.0);
  if (count > 1) text.AppendFormat(32, " SD:%.2fms", StdDev() * 1000.0);
  text.AppendFormat(16, " N:%d", count);
  if (count > 1) text.AppendFormat(64, " Min:%.2fms Max:%.2fms", min * 1000.0, max * 1000.0);
}

void AppendSecondsAsMs(CStringBuilder& text, double seconds) {
  text.AppendFormat(32, "%.2fms", seconds * 1000.0);
}

// ---- summaries

ZPLatencySummary SummarizeRunningStats(const ZPRunningStats* const (&stats)[kZPLatencyKindCount],
                                       int32_t minCount, const ZPShortTermStats* shortTerm,
                                       ZPSummaryKinds* kinds) {
  // Each field is picked on its own, so one summary can mix kinds: means of 0.10 and 0.15 with
  // deviations of 0.05 and 0.02 give 0.15 and 0.05. The optional kinds output tells which kind
  // supplied the mean, the deviation and the maximum.
  ZPLatencySummary summary;
  ZPSummaryKinds chosen;
  int32_t countKind = -1;
  double variance = 0.0;
  for (int32_t kind = 0; kind < kZPLatencyKindCount; ++kind) {
    const ZPRunningStats& record = *stats[kind];
    double mean = record.Mean();
    const double kindVariance = record.Variance();
    if (record.count < minCount || !(mean > 0.0) || !IsUsableRecord(mean, kindVariance)) continue;
    double kindMax = record.max;
    // The worst recent value is put on top of both mean and maximum; the variance is left alone. A
    // mean of 0.20 with a window maximum of 0.05 competes as 0.25.
    if (shortTerm != nullptr) {
      const double raise = ShortTermMaxOf(shortTerm, kind);
      mean += raise;
      kindMax += raise;
      chosen.shortTermMax = std::max(chosen.shortTermMax, raise);
    }
    // The negative kind marks a field not yet set, so the first usable kind enters whatever the
    // summary starts with. On a tie the lower kind stays.
    if (chosen.meanKind < 0 || mean > summary.mMean) {
      summary.mMean = mean;
      chosen.meanKind = kind;
    }
    // Comparing variances gives the same order as comparing deviations and leaves a single square
    // root for the end.
    if (chosen.stdDevKind < 0 || kindVariance > variance) {
      variance = kindVariance;
      chosen.stdDevKind = kind;
    }
    if (countKind < 0 || record.count > summary.mN) {
      summary.mN = record.count;
      countKind = kind;
    }
    if (chosen.maxKind < 0 || kindMax > summary.mMax) {
      summary.mMax = kindMax;
      chosen.maxKind = kind;
    }
  }
  summary.mStdDev = std::sqrt(std::max(0.0, variance));
  if (kinds != nullptr) *kinds = chosen;
  return summary;
}

// ---- ZPLatencyStats

void ZPLatencyStats::Add(int32_t kind, double x, bool isSpike) {
  // Checked once for both records, so that a rejected value enters neither. The spike share in
  // ProcessSampleLocked relies on overall counting normal and spike samples together.
  if (kind < 0 || kind >= kZPLatencyKindCount || !std::isfinite(x)) return;
  overall[kind].Add(x);
  (isSpike ? spike : normal)[kind].Add(x);
}

void ZPLatencyStats::PrintByKind(CStringBuilder& text, const ZPRunningStats (&triple)[kZPLatencyKindCount]) {
  text << "[";
  for (int32_t kind = 0; kind < kZPLatencyKindCount; ++kind) {
    if (kind > 0) text << " ";
    text << ZPStreamKindName(kind) << ":[";
    triple[kind].PrintMs(text);
    text << "]";
  }
  text << "]";
}

void ZPLatencyStats::Print(CStringBuilder& text) const {
  text << "[LatencyStats Normal:";
  PrintByKind(text, normal);
  text << " Spike:";
  PrintByKind(text, spike);
  text << " Overall:";
  PrintByKind(text, overall);
  text << "]";
}

// Each record is truncated by itself, so the parts need not add up afterwards: 3 normal, 3 spike
// and 6 overall samples at weight 0.5 become 1, 1 and 3.
ZPLatencyStats ZPLatencyStats::Scale(double weight) const {
  ZPLatencyStats out;
  for (int32_t kind = 0; kind < kZPLatencyKindCount; ++kind) {
    out.normal[kind] = ThinRecord(normal[kind], weight);
    out.spike[kind] = ThinRecord(spike[kind], weight);
    out.overall[kind] = ThinRecord(overall[kind], weight);
  }
  return out;
}

ZPLatencyStats ZPLatencyStats::Combine(const ZPLatencyStats& a, const ZPLatencyStats& b) {
  ZPLatencyStats out;
  for (int32_t kind = 0; kind < kZPLatencyKindCount; ++kind) {
    out.normal[kind] = CombineRecords(a.normal[kind], b.normal[kind]);
    out.spike[kind] = CombineRecords(a.spike[kind], b.spike[kind]);
    out.overall[kind] = CombineRecords(a.overall[kind], b.overall[kind]);
  }
  return out;
}

int32_t ZPLatencyStats::LargestNormalCount() const {
  int32_t largest = 0;
  for (const ZPRunningStats& record : normal) largest = std::max(largest, record.count);
  return largest;
}

ZPLatencySummary ZPLatencyStats::Summarize(int32_t minCount, const ZPShortTermStats* shortTerm,
                                           ZPSummaryKinds* kinds) const {
  // Only the normal records take part, so spikes do not lift the summary. The list names exactly
  // three kinds; with a larger kind count the remaining pointers would be null and then be
  // dereferenced.
  const ZPRunningStats* const records[kZPLatencyKindCount] = {&normal[0], &normal[1], &normal[2]};
  return SummarizeRunningStats(records, minCount, shortTerm, kinds);
}

ZPLatencySummary ZPLatencyStats::LongTermSummary(double floor, const ZPShortTermStats* shortTerm) const {
  ZPLatencySummary summary = Summarize(30, shortTerm);
  // The observed maximum is replaced by an estimate that the floor can only raise. A mean of 0.2
  // and a deviation of 0.04 give 0.2 + 0.2 + 0.1 = 0.5, and a floor of 0.8 makes it 0.8.
  summary.mMax = std::max(summary.mMean + 5.0 * summary.mStdDev + 0.1, floor);
  return summary;
}

// ---- TZPShortTermWindow

template <int32_t kSlots, int32_t kBuckets>
int32_t TZPShortTermWindow<kSlots, kBuckets>::BucketOf(double x) const {
  // Maps lo to the first bucket and hi to the last, and values outside the range to the nearer
  // end. With 4096 buckets a value halfway gives 0.5 x 4095 = 2047.5 and so bucket 2047.
  if (!(x > lo)) return 0;
  if (x >= hi) return kBuckets - 1;
  // The range itself may be degenerate: only a finite position in range
  // becomes an index.
  const double position = (x - lo) / (hi - lo) * (kBuckets - 1);
  if (!(position >= 0.0)) return 0;
  if (position >= kBuckets - 1) return kBuckets - 1;
  return static_cast<int32_t>(position);
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermWindow<kSlots, kBuckets>::RemoveFromRunning(double x) {
  // The bucket is computed again from the value, so it is the one that was counted only while lo
  // and hi are unchanged. A block count is the sum of its buckets and must move with them, or
  // Quantile would skip wrongly.
  const int32_t index = BucketOf(x);
  if (histogram[index] > 0) {
    --histogram[index];
    --blockCounts[index / kBlockSize];
  }
  ZPRunningStats::Remove(x);
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermWindow<kSlots, kBuckets>::RecomputeMin() {
  // An empty ring has no element to point at, so the old extreme stays.
  if (fill <= 0) return;
  min = *std::min_element(values, values + fill);
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermWindow<kSlots, kBuckets>::RecomputeMax() {
  if (fill <= 0) return;
  max = *std::max_element(values, values + fill);
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermWindow<kSlots, kBuckets>::Add(double x) {
  if (!std::isfinite(x)) return;
  // A window shrunk to exactly its fill before it wrapped has its oldest
  // value at 0: appending there would grow it past its capacity.
  if (position >= fill && fill >= capacity) position = 0;
  bool leftMin = false;
  bool leftMax = false;
  // The next write slot is position, which in a full ring also holds the oldest value. While it
  // equals the fill, the value is simply appended.
  if (position >= fill) {
    ++fill;
  } else if (fill < capacity) {
    // The capacity was raised after the ring had wrapped. With 4 values and position 2, slots 2
    // and 3 hold the oldest ones; they move up to 3 and 4, and the new value goes in between
    // newest and oldest, so the age order holds.
    std::memmove(values + position + 1, values + position, sizeof(double) * (fill - position));
    ++fill;
  } else {
    const double leaving = values[position];
    RemoveFromRunning(leaving);
    // Noted before the new value can change the extremes. An equal value counts as leaving too,
    // which costs at most one scan that finds its twin.
    leftMin = leaving <= min;
    leftMax = leaving >= max;
  }
  values[position] = x;
  ZPRunningStats::Add(x);
  const int32_t index = BucketOf(x);
  ++histogram[index];
  ++blockCounts[index / kBlockSize];
  ++position;
  if (position >= fill && fill >= capacity) position = 0;
  // The scan has to wait until the slot is overwritten, or it would find the leaving value again.
  if (leftMin) RecomputeMin();
  if (leftMax) RecomputeMax();
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermWindow<kSlots, kBuckets>::RemoveAt(int32_t age) {
  if (age < 0 || age >= fill) return;
  // Age 0 is the newest value, just before position. With 4 values and position 2, age 3 gives -2,
  // which wraps to slot 2, the oldest.
  int32_t index = position - age - 1;
  if (index < 0) index += fill;
  const double leaving = values[index];
  std::memmove(values + index, values + index + 1, sizeof(double) * (fill - index - 1));
  --fill;
  if (position > index) --position;
  if (leaving <= min) RecomputeMin();
  if (leaving >= max) RecomputeMax();
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermWindow<kSlots, kBuckets>::SetCapacity(int32_t n) {
  // At least one slot is kept, and shrinking drops the oldest values first. Raising the capacity
  // moves nothing; Add makes use of the room later.
  n = std::clamp(n, 1, kSlots);
  while (n < fill) RemoveAt(fill - 1);
  capacity = n;
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermWindow<kSlots, kBuckets>::SetHistogramRange(double newLo, double newHi) {
  // Bucket numbers depend on lo and hi, so counts made under the old range mean nothing under the
  // new one. The cast limits the reset to the base record; the ring and its capacity are not
  // touched.
  if (count > 0) {
    static_cast<ZPRunningStats&>(*this) = ZPRunningStats{};
    std::fill(std::begin(histogram), std::end(histogram), 0);
    std::fill(std::begin(blockCounts), std::end(blockCounts), 0);
  }
  lo = newLo;
  hi = newHi;
}

template <int32_t kSlots, int32_t kBuckets>
double TZPShortTermWindow<kSlots, kBuckets>::Quantile(double q) const {
  if (!(q > 0.0)) return lo;
  if (q >= 1.0) return hi;
  // The rank is the number of values to pass over: 100 values at q = 0.5 give 50, and so the
  // bucket of the 51st smallest. A rank below 1, as in an empty window, gives lo.
  const int64_t rank = static_cast<int64_t>(static_cast<double>(count) * q);
  int32_t bucket = kBuckets - 1;
  if (rank < 1) {
    bucket = 0;
  } else if (rank < count) {
    // The first bucket at which the counts up to it exceed the rank.
    int64_t remaining = rank;
    // Whole blocks are skipped by their totals first, so single buckets are searched in one block
    // only.
    for (int32_t block = 0; block < kBuckets / kBlockSize; ++block) {
      if (remaining - blockCounts[block] >= 0) {
        remaining -= blockCounts[block];
        continue;
      }
      for (int32_t i = block * kBlockSize; i < (block + 1) * kBlockSize; ++i) {
        remaining -= histogram[i];
        if (remaining < 0) {
          bucket = i;
          break;
        }
      }
      break;
    }
  }
  // The reverse of BucketOf, so the result is exact only to one bucket step: with lo 0, hi 4.095
  // and 4096 buckets, bucket 100 gives 0.1.
  return lo + (hi - lo) * bucket / (kBuckets - 1);
}

// ---- TZPShortTermStats

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermStats<kSlots, kBuckets>::Add(int32_t kind, double x) {
  if (kind < 0 || kind >= kZPLatencyKindCount || !std::isfinite(x)) return;
  // The window forgets old values as its ring turns over, while the overall record keeps counting
  // them.
  windows[kind].Add(x);
  overall[kind].Add(x);
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermStats<kSlots, kBuckets>::SetCapacity(int32_t kind, int32_t n) {
  if (kind >= 0 && kind < kZPLatencyKindCount) windows[kind].SetCapacity(n);
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermStats<kSlots, kBuckets>::SetHistogramRange(int32_t kind, double lo, double hi) {
  if (kind >= 0 && kind < kZPLatencyKindCount) windows[kind].SetHistogramRange(lo, hi);
}

template <int32_t kSlots, int32_t kBuckets>
ZPLatencySummary TZPShortTermStats<kSlots, kBuckets>::Summarize(int32_t minCount,
                                                               const TZPShortTermStats* shortTerm,
                                                               ZPSummaryKinds* kinds) const {
  const ZPRunningStats* const records[kZPLatencyKindCount] = {&windows[0], &windows[1], &windows[2]};
  return SummarizeRunningStats(records, minCount, shortTerm, kinds);
}

template <int32_t kSlots, int32_t kBuckets>
ZPLatencySummary TZPShortTermStats<kSlots, kBuckets>::QuantileSummary(double q, int32_t minCount,
                                                                     const TZPShortTermStats* shortTerm) const {
  // Fewer than 5 samples are not accepted by count alone, whatever the caller asks for.
  minCount = std::max(minCount, 5);
  ZPLatencySummary summary;
  bool any = false;
  for (int32_t kind = 0; kind < kZPLatencyKindCount; ++kind) {
    const Window& window = windows[kind];
    // A full window qualifies even below the minimum: with a minimum of 30 and a capacity of 20,
    // 20 values are enough, since such a window could never hold 30.
    if (window.count < minCount && window.count < window.capacity) continue;
    double level = window.Quantile(q);
    if (!(level > 0.0) || !std::isfinite(level)) continue;
    double kindMax = window.max;
    if (shortTerm != nullptr) {
      const Window& other = shortTerm->windows[kind];
      const double raise = other.count > 0 && std::isfinite(other.max) ? other.max : 0.0;
      level += raise;
      kindMax += raise;
    }
    if (!any) {
      // The mean field carries the quantile level here, not an average.
      summary.mMean = level;
      summary.mMax = kindMax;
      summary.mN = window.count;
      any = true;
    } else {
      summary.mMean = std::max(summary.mMean, level);
      summary.mMax = std::max(summary.mMax, kindMax);
      summary.mN = std::max(summary.mN, window.count);
    }
  }
  // A tiny constant and not a measured spread; it is set even when no kind qualified.
  summary.mStdDev = 0.000001;
  return summary;
}

template <int32_t kSlots, int32_t kBuckets>
void TZPShortTermStats<kSlots, kBuckets>::Print(CStringBuilder& text) const {
  text.AppendFormat(64, "[TZPShortTermStats<%d,%d> Recent:[", kSlots, kBuckets);
  for (int32_t kind = 0; kind < kZPLatencyKindCount; ++kind) {
    if (kind > 0) text << " ";
    text << ZPStreamKindName(kind) << ":[";
    windows[kind].PrintMs(text);
    text << "]";
  }
  text << "] Overall:";
  ZPLatencyStats::PrintByKind(text, overall);
  text << "]";
}

// The member templates are defined in this source file, so other sizes can be linked elsewhere
// only if they are instantiated here too.
template struct TZPShortTermWindow<256, 4096>;
template struct TZPShortTermStats<256, 4096>;

// ---- tag events

void ZPTagEventTimes::SetEvent(int32_t event, const CTimeValue& time) {
  SetEvent(event, static_cast<double>(time.whole) + time.fraction);
}

void ZPTagEventTimes::SetEvent(int32_t event, double time) {
  // Slot 0 is no event: Update reads the print scale from it, so the setters must not reach it.
  if (event >= 1 && event < kZPTagEventSlots) times[event] = time;
}

double ZPTagEventTimes::GetEvent(int32_t event) const {
  return event >= 1 && event < kZPTagEventSlots ? times[event] : 0.0;
}

double ZPTagEventTimes::IntervalEndingAt(int32_t event, int32_t* previousEvent) const {
  if (previousEvent != nullptr) *previousEvent = kZPTagEventSlots;
  if (event < 1 || event >= kZPTagEventSlots) return 0.0;
  // A time of 0.0 means the event did not happen, so the search goes back to the nearest one that
  // did. With event 1 at 10.0, event 2 unset and event 3 at 10.4, event 3 gives 0.4 and reports
  // event 1. If none is found, the slot count stands for no event.
  for (int32_t earlier = event - 1; earlier >= 1; --earlier) {
    if (times[earlier] == 0.0) continue;
    if (previousEvent != nullptr) *previousEvent = earlier;
    return std::max(0.0, times[event] - times[earlier]);
  }
  return 0.0;
}

// First and last go by event number and not by time; times that run backwards, or a single event,
// give 0.
double ZPTagEventTimes::Total() const {
  double first = 0.0;
  double last = 0.0;
  bool any = false;
  for (int32_t event = 1; event < kZPTagEventSlots; ++event) {
    if (times[event] == 0.0) continue;
    if (!any) first = times[event];
    last = times[event];
    any = true;
  }
  return any ? std::max(0.0, last - first) : 0.0;
}

ZPTagEventIntervalStats::ZPTagEventIntervalStats() : ZPTagEventIntervalStats(UTimeBase::Now()) {}

ZPTagEventIntervalStats::ZPTagEventIntervalStats(int64_t now)
    : startTime(now), nextPrintTime(SaturatedClockAdd(now, kPrintIntervalNs)) {}

void ZPTagEventIntervalStats::Update(const ZPTagEventTimes& eventTimes) {
  // A peer's tag can carry any bits: one value that is not finite would
  // poison every later average, so such a record is left out whole.
  for (double value : eventTimes.times) {
    if (!std::isfinite(value)) return;
  }
  // Replaced by each record, so Print applies the latest scale to everything collected.
  scale = eventTimes.times[0];
  int32_t present = 0;
  double first = 0.0;
  double previous = 0.0;
  for (int32_t event = 1; event < kZPTagEventSlots; ++event) {
    const double time = eventTimes.times[event];
    if (time == 0.0) continue;
    if (present == 0) {
      first = time;
      firstEvent = std::min(firstEvent, event);
    } else {
      // The interval is filed under its later event and bridges unset ones: times at events 1 and
      // 3 only give one entry, under 3. Unlike IntervalEndingAt, a negative interval is not raised
      // to 0.
      intervals[event].Add(time - previous);
    }
    previous = time;
    ++present;
  }
  if (present >= 2) overall.Add(previous - first);
}

void ZPTagEventIntervalStats::Print(CStringBuilder& text) const {
  if (firstEvent < 0) {
    text << "[No Stats]";
    return;
  }
  // The slot count marks that no event was seen yet; it is above every real event, so the minimum
  // in Update replaces it with the first one.
  text << (firstEvent >= kZPTagEventSlots ? "N/A" : GetTagEventName(static_cast<CBitstreamTagEvent>(firstEvent)));
  for (int32_t event = 0; event < kZPTagEventSlots; ++event) {
    if (intervals[event].count <= 0) continue;
    text << " ===[";
    intervals[event].Print(text, scale);
    text << "]===> " << GetTagEventName(static_cast<CBitstreamTagEvent>(event));
  }
  text << " ::: Overall [";
  overall.Print(text, scale);
  text << "]";
}

bool ZPTagEventIntervalStats::PrintIfDue(CStringBuilder& text) { return PrintIfDue(text, UTimeBase::Now()); }

bool ZPTagEventIntervalStats::PrintIfDue(CStringBuilder& text, int64_t now) {
  if (now < nextPrintTime) return false;
  Print(text);
  if (resetAfterPrint != 0) {
    std::fill(std::begin(intervals), std::end(intervals), ZPRunningStats{});
    // Counted from the current time and not from the missed due time, so a late call does not
    // bring on a burst of prints.
    nextPrintTime = SaturatedClockAdd(now, printInterval);
    firstEvent = kZPTagEventSlots;
  }
  return true;
}

// ---- atom forms

void WriteRunningStatsAtom(CSerAtomPlainBuffer& atom, const ZPRunningStats& stats) {
  // The raw sums are stored instead of mean and deviation, so a loaded record can go on taking
  // samples and be combined. ReadRunningStatsAtom takes the items in this same order; change both
  // together.
  atom.InitAtom(kZPRunningStatsAtomCode);
  atom.AppendDoubleItem(stats.sum);
  atom.AppendDoubleItem(stats.sumOfSquares);
  atom.AppendDoubleItem(stats.min);
  atom.AppendDoubleItem(stats.max);
  atom.AppendInt32Item(stats.count);
}

void WriteLatencyStatsAtom(CSerAtomPlainBuffer& atom, const ZPLatencyStats& stats) {
  atom.InitAtom(kZPLatencyStatsAtomCode);
  AppendTripleChild(atom, stats.normal);
  AppendTripleChild(atom, stats.spike);
  AppendTripleChild(atom, stats.overall);
}

void WriteLatencySummaryAtom(CSerAtomPlainBuffer& atom, const ZPLatencySummary& summary) {
  atom.InitAtom(kZPLatencySummaryAtomCode);
  atom.AppendDoubleItem(summary.mMean);
  atom.AppendDoubleItem(summary.mStdDev);
  atom.AppendDoubleItem(summary.mMax);
  atom.AppendInt32Item(summary.mN);
}

void ReadRunningStatsAtom(CSerAtomCursor& cursor, ZPRunningStats& stats) {
  // Cleared first, so a missing atom leaves an empty record and not the caller's old figures.
  stats = ZPRunningStats{};
  CSerAtomCursor inner(cursor.TakeItem(kZPRunningStatsAtomCode));
  if (inner.atom.IsNull()) return;
  stats.sum = TakeScalarItem<double>(inner, kSerItemDouble);
  stats.sumOfSquares = TakeScalarItem<double>(inner, kSerItemDouble);
  stats.min = TakeScalarItem<double>(inner, kSerItemDouble);
  stats.max = TakeScalarItem<double>(inner, kSerItemDouble);
  stats.count = TakeScalarItem<int32_t>(inner, kSerItemInt32);
  // A negative count would turn the record's arithmetic upside down.
  if (stats.count < 0) {
    stats = ZPRunningStats{};
    ThrowSerLayoutError();
  }
}

void ReadLatencyStatsAtom(CSerAtomCursor& cursor, ZPLatencyStats& stats) {
  stats = ZPLatencyStats{};
  CSerAtomCursor inner(cursor.TakeItem(kZPLatencyStatsAtomCode));
  if (inner.atom.IsNull()) return;
  ReadTriple(inner, stats.normal);
  ReadTriple(inner, stats.spike);
  ReadTriple(inner, stats.overall);
}

void ReadLatencySummaryAtom(CSerAtomCursor& cursor, ZPLatencySummary& summary) {
  summary = ZPLatencySummary{};
  CSerAtomCursor inner(cursor.TakeItem(kZPLatencySummaryAtomCode));
  if (inner.atom.IsNull()) return;
  summary.mMean = TakeScalarItem<double>(inner, kSerItemDouble);
  summary.mStdDev = TakeScalarItem<double>(inner, kSerItemDouble);
  summary.mMax = TakeScalarItem<double>(inner, kSerItemDouble);
  summary.mN = TakeScalarItem<int32_t>(inner, kSerItemInt32);
}
