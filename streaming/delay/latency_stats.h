#pragma once
// The latency statistics the delay governors keep, in seconds: running
// statistics, the per-kind latency record with its thinning and merging,
// fixed-size short-term windows with a histogram for quantiles, and the
// intervals between the latency events of the tags. Plain value types
// without locks: the owning governor serialises access.
//
// Values that are not finite (peer-supplied times can be anything) are never
// added, so neither a histogram index nor a sum is ever computed from one.
#include <cstdint>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/core/ser_atom_layout.h"
#include "base/time/time_value.h"
#include "streaming/messages/messages.h"  // ZPLatencySummary

class CStringBuilder;
class CSerAtomPlainBuffer;

// The stream kinds that carry samples (ZPStreamKind 0..2).
inline constexpr int32_t kZPLatencyKindCount = 3;

struct ZPRunningStats {
  double sum = 0.0;
  double sumOfSquares = 0.0;
  double min = 0.0;  // meaningless while count is 0
  double max = 0.0;
  int32_t count = 0;

  // Ignores a value that is not finite; count saturates at INT32_MAX.
  void Add(double x);
  // count > 0: x and x^2 leave the sums (min and max stay).
  void Remove(double x);
  double Mean() const;      // 0 when empty
  double Variance() const;  // sample variance; 0 for fewer than two values
  double StdDev() const;

  // "Avg:%.3fms[ SD:%.3fms] N:%d[ Min:%.3fms Max:%.3fms]" of the values x
  // scale; "N:0" when empty.
  void Print(CStringBuilder& text, double scale) const;
  // The same in milliseconds of seconds, "%.2fms".
  void PrintMs(CStringBuilder& text) const;
};

// "%.2fms" of a duration in seconds.
void AppendSecondsAsMs(CStringBuilder& text, double seconds);

template <int32_t kSlots, int32_t kBuckets>
struct TZPShortTermStats;
using ZPShortTermStats = TZPShortTermStats<256, 4096>;

// Which kind gave each part of a summary (-1: none) and the largest
// short-term maximum that was added.
struct ZPSummaryKinds {
  int32_t meanKind = -1;
  int32_t stdDevKind = -1;
  int32_t maxKind = -1;
  double shortTermMax = 0.0;
};

// A summary over three per-kind records: kinds with count >= minCount and a
// positive mean take part; their mean and max are raised by the same kind's
// window max in shortTerm (when given); the largest mean, variance, count
// and max win, the earlier kind on ties.
ZPLatencySummary SummarizeRunningStats(const ZPRunningStats* const (&stats)[kZPLatencyKindCount],
                                       int32_t minCount, const ZPShortTermStats* shortTerm,
                                       ZPSummaryKinds* kinds = nullptr);

struct ZPLatencyStats {
  ZPRunningStats normal[kZPLatencyKindCount];
  ZPRunningStats spike[kZPLatencyKindCount];
  ZPRunningStats overall[kZPLatencyKindCount];

  // overall[kind] and spike or normal[kind]; a kind outside 0..2 or a value
  // that is not finite is ignored.
  void Add(int32_t kind, double x, bool isSpike);

  // "[Video:[..] MainAudio:[..] MicAudio:[..]]" with PrintMs of each.
  static void PrintByKind(CStringBuilder& text, const ZPRunningStats (&triple)[kZPLatencyKindCount]);
  // "[LatencyStats Normal:.. Spike:.. Overall:..]".
  void Print(CStringBuilder& text) const;

  // Each record thinned to trunc(count x weight) values with its mean and
  // sample variance kept; a record thinned to no value is emptied, and a
  // record of one value that keeps it stays as it is.
  ZPLatencyStats Scale(double weight) const;
  // a with b's records merged in (counts saturate).
  static ZPLatencyStats Combine(const ZPLatencyStats& a, const ZPLatencyStats& b);
  // The largest count of the normal records.
  int32_t LargestNormalCount() const;

  ZPLatencySummary Summarize(int32_t minCount, const ZPShortTermStats* shortTerm,
                             ZPSummaryKinds* kinds = nullptr) const;
  // Summarize(30, shortTerm) with max = max(mean + 5 sd + 0.1, floor).
  ZPLatencySummary LongTermSummary(double floor, const ZPShortTermStats* shortTerm = nullptr) const;
};

// A window over the last `capacity` values (1..kSlots) with a histogram of
// kBuckets buckets over lo..hi. The running part (the base) counts what the
// window holds, except that shrinking the window or RemoveAt leaves the
// running sums, count and histogram alone.
template <int32_t kSlots, int32_t kBuckets>
struct TZPShortTermWindow : ZPRunningStats {
  static_assert(kSlots > 0 && kBuckets > 1);
  static constexpr int32_t kSlotCount = kSlots;
  static constexpr int32_t kBucketCount = kBuckets;

  // The quantile walk steps over whole blocks of buckets first.
  static constexpr int32_t kBlockSize = 64;
  static_assert(kBuckets % kBlockSize == 0);

  double lo = 0.0;
  double hi = 1.0;
  int32_t histogram[kBuckets] = {};
  int32_t blockCounts[kBuckets / kBlockSize] = {};  // sums of the histogram's blocks
  double values[kSlots] = {};
  int32_t position = 0;  // ring index of the next value
  int32_t fill = 0;      // ring slots in use
  int32_t capacity = kSlots;

  // Ignores a value that is not finite.
  void Add(double x);
  void SetCapacity(int32_t n);
  void SetHistogramRange(double lo, double hi);
  double Quantile(double q) const;
  // Drops the value of the given age (0 = newest) from the ring only.
  void RemoveAt(int32_t age);
  // 0 at or below lo (and for NaN), kBuckets - 1 at or above hi.
  int32_t BucketOf(double x) const;

 private:
  void RemoveFromRunning(double x);
  void RecomputeMin();
  void RecomputeMax();
};
using ZPShortTermWindow = TZPShortTermWindow<256, 4096>;

template <int32_t kSlots, int32_t kBuckets>
struct TZPShortTermStats {
  using Window = TZPShortTermWindow<kSlots, kBuckets>;
  Window windows[kZPLatencyKindCount];
  ZPRunningStats overall[kZPLatencyKindCount];  // never windowed

  // A kind outside 0..2 is ignored by all three.
  void Add(int32_t kind, double x);
  void SetCapacity(int32_t kind, int32_t n);
  void SetHistogramRange(int32_t kind, double lo, double hi);

  ZPLatencySummary Summarize(int32_t minCount, const TZPShortTermStats* shortTerm,
                             ZPSummaryKinds* kinds = nullptr) const;
  // Level of each kind = Quantile(q) (+ shortTerm's window max); mean = the
  // largest positive level, max = the largest window max, count = the
  // largest count, stdDev = 1e-6. minCount is at least 5; a full window
  // takes part whatever its count.
  ZPLatencySummary QuantileSummary(double q, int32_t minCount, const TZPShortTermStats* shortTerm) const;
  // "[TZPShortTermStats<256,4096> Recent:[..] Overall:[..]]".
  void Print(CStringBuilder& text) const;
};

extern template struct TZPShortTermWindow<256, 4096>;
extern template struct TZPShortTermStats<256, 4096>;

// The event times of one tag: element 0 the scale (ms per event unit),
// element i (1..19) the time of event i, 0 when it did not happen.
inline constexpr int32_t kZPTagEventSlots = 20;
struct ZPTagEventTimes {
  double times[kZPTagEventSlots] = {};

  void SetScale(double scale) { times[0] = scale; }
  double GetScale() const { return times[0]; }
  // Events outside 1..19 are ignored.
  void SetEvent(int32_t event, const CTimeValue& time);
  void SetEvent(int32_t event, double time);
  // 0 outside 1..19.
  double GetEvent(int32_t event) const;
  // Time of event minus the nearest earlier present event (at least 0);
  // 0 with no earlier event, whose index is then 20.
  double IntervalEndingAt(int32_t event, int32_t* previousEvent = nullptr) const;
  // Last present minus first present (at least 0).
  double Total() const;
};

struct ZPTagEventIntervalStats {
  static constexpr int64_t kPrintIntervalNs = 30'000'000'000;

  ZPRunningStats intervals[kZPTagEventSlots];  // intervals ending at event i
  ZPRunningStats overall;                      // first to last event per tag
  int64_t startTime = 0;
  int64_t nextPrintTime = 0;
  int64_t printInterval = kPrintIntervalNs;
  double scale = 1.0 / 90.0;
  int32_t firstEvent = kZPTagEventSlots;
  uint8_t resetAfterPrint = 1;

  // Starts its print schedule at the program clock's present time, or at now.
  ZPTagEventIntervalStats();
  explicit ZPTagEventIntervalStats(int64_t now);

  // A record whose scale or any present time is not finite is ignored whole.
  void Update(const ZPTagEventTimes& eventTimes);
  void Print(CStringBuilder& text) const;
  // Prints and (with resetAfterPrint) empties the intervals once now has
  // reached nextPrintTime; false before.
  bool PrintIfDue(CStringBuilder& text);
  bool PrintIfDue(CStringBuilder& text, int64_t now);
};

// Atom forms.
inline constexpr uint32_t kZPRunningStatsAtomCode = MakeAtomCode("staT");
inline constexpr uint32_t kZPLatencyStatsAtomCode = MakeAtomCode("sLtS");
inline constexpr uint32_t kZPLatencySummaryAtomCode = MakeAtomCode("sDLS");

// Each writer makes atom the complete atom (whatever it held before).
void WriteRunningStatsAtom(CSerAtomPlainBuffer& atom, const ZPRunningStats& stats);
void WriteLatencyStatsAtom(CSerAtomPlainBuffer& atom, const ZPLatencyStats& stats);
void WriteLatencySummaryAtom(CSerAtomPlainBuffer& atom, const ZPLatencySummary& summary);
// Each reader takes the cursor's next child, which must be the atom; a
// missing or different child, a wrong item, an 'Aray' count other than 3 or
// a negative count throws kSerLayoutError. The output starts empty.
void ReadRunningStatsAtom(CSerAtomCursor& cursor, ZPRunningStats& stats);
void ReadLatencyStatsAtom(CSerAtomCursor& cursor, ZPLatencyStats& stats);
void ReadLatencySummaryAtom(CSerAtomCursor& cursor, ZPLatencySummary& summary);
