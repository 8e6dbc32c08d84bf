#pragma once
// Whether two latency records hold the same values, compared value by value:
// a byte comparison of the structures also compares the padding after each
// count, which no copy or read is bound to keep.
#include "streaming/delay/latency_stats.h"

inline bool SameRunningStats(const ZPRunningStats& a, const ZPRunningStats& b) {
  return a.sum == b.sum && a.sumOfSquares == b.sumOfSquares && a.min == b.min && a.max == b.max &&
         a.count == b.count;
}

inline bool SameLatencyStats(const ZPLatencyStats& a, const ZPLatencyStats& b) {
  for (int32_t kind = 0; kind < kZPLatencyKindCount; ++kind) {
    if (!SameRunningStats(a.normal[kind], b.normal[kind]) || !SameRunningStats(a.spike[kind], b.spike[kind]) ||
        !SameRunningStats(a.overall[kind], b.overall[kind])) {
      return false;
    }
  }
  return true;
}
