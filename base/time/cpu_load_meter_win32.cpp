// Processor counters from the performance-data helper (PDH). Counter paths
// are given in their English form, so they work on every display language.
#include <windows.h>
// After windows.h.
#include <pdh.h>
#include <pdhmsg.h>

#include "base/time/cpu_load_meter.h"

namespace {

// A null data source makes PDH read live data rather than a log file.
void* OpenQuery() {
  PDH_HQUERY query = nullptr;
  if (PdhOpenQueryA(nullptr, 0, &query) != ERROR_SUCCESS) return nullptr;
  return query;
}

// The counter handle belongs to the query and has no release of its own here.
bool AddCounter(void* query, const char* path, void** counter) {
  PDH_HCOUNTER handle = nullptr;
  if (PdhAddEnglishCounterA(static_cast<PDH_HQUERY>(query), path, 0, &handle) != ERROR_SUCCESS) {
    return false;
  }
  *counter = handle;
  return true;
}

// One call takes a new sample for all counters of the query; rates are computed between two such
// samples.
bool Collect(void* query) {
  return PdhCollectQueryData(static_cast<PDH_HQUERY>(query)) == ERROR_SUCCESS;
}

bool ReadValue(void* counter, double* percent) {
  PDH_FMT_COUNTERVALUE value{};
  // The call can succeed while the value itself is unusable, so CStatus is checked as well before
  // the double is read.
  if (PdhGetFormattedCounterValue(static_cast<PDH_HCOUNTER>(counter), PDH_FMT_DOUBLE, nullptr,
                                  &value) != ERROR_SUCCESS ||
      (value.CStatus != PDH_CSTATUS_VALID_DATA && value.CStatus != PDH_CSTATUS_NEW_DATA)) {
    return false;
  }
  *percent = value.doubleValue;
  return true;
}

// Closing the query also frees the counters added to it.
void CloseQuery(void* query) { PdhCloseQuery(static_cast<PDH_HQUERY>(query)); }

const CCpuCounterApi kPdhApi = {OpenQuery, AddCounter, Collect, ReadValue, CloseQuery};

}  // namespace

const CCpuCounterApi& PlatformCpuCounterApi() { return kPdhApi; }
