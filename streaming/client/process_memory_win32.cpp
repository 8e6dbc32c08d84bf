/*
 * Copies four memory figures of the running process from Windows into the caller's counters, in
 * bytes.
 */
#include <windows.h>
// psapi.h after windows.h: it needs its types.
#include <psapi.h>

#include "streaming/client/process_memory.h"

bool QueryProcessMemoryCounters(CProcessMemoryCounters& counters) {
  PROCESS_MEMORY_COUNTERS info = {};
  info.cb = sizeof info;
  // On failure the caller's counters keep their old values.
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &info, sizeof info)) return false;
  counters.mWorkingSet = info.WorkingSetSize;
  counters.mPagefileUsage = info.PagefileUsage;
  counters.mPeakWorkingSet = info.PeakWorkingSetSize;
  counters.mPeakPagefileUsage = info.PeakPagefileUsage;
  return true;
}
