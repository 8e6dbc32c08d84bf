#pragma once
// The process memory counters that the client's upkeep reports: the
// working set and the private (page-file backed) bytes, now and at their
// peaks, in bytes. Windows answers them through K32GetProcessMemoryInfo;
// Linux reads /proc/self/statm (resident and data pages) and keeps the
// peaks itself, the working set's peak also taken from the kernel's
// high-water mark.
//
//   CProcessMemoryCounters counters;
//   if (QueryProcessMemoryCounters(counters)) ... counters.mWorkingSet ...
#include <cstdint>

struct CProcessMemoryCounters {
  uint64_t mWorkingSet = 0;
  uint64_t mPagefileUsage = 0;
  uint64_t mPeakWorkingSet = 0;
  uint64_t mPeakPagefileUsage = 0;
};

// The current process's counters; false (counters untouched) when the
// system cannot tell.
bool QueryProcessMemoryCounters(CProcessMemoryCounters& counters);
