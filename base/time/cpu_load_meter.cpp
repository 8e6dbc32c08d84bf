/*
 * Turns percentages from a table of counter functions into one load figure. The constructor opens
 * a query, adds its counters and makes a first collection, because rates need two; each Sample
 * then collects again and reads. A null mQuery marks a meter that does not work, and Sample
 * answers 0 for it.
 */
#include "base/time/cpu_load_meter.h"

#include <algorithm>
#include <cstdio>

#include "base/system/cpu_features.h"

namespace {

bool HasHyperThreading() {
  return GetProcessorCount() > 1 && HasFeature(kFeatureHyperthreading) != 0;
}

}  // namespace

CCpuLoadMeter::CCpuLoadMeter(int32_t mode, const CCpuCounterApi* api)
    : mApi(api != nullptr ? api : &PlatformCpuCounterApi()), mMode(mode) {
  mQuery = mApi->openQuery();
  if (mQuery == nullptr) return;
  if (mMode == 2 && HasHyperThreading()) {
    // One counter per logical processor, by (group, index); a failure past
    // index 0 moves on to the next group.
    const int32_t processors = GetProcessorCount();
    int32_t group = 0;
    int32_t index = 0;
    bool movedGroup = false;
    // Result of the latest attempt; it decides below whether the query survives.
    bool lastAdded = false;
    char path[96];
    for (int32_t i = 0; i < processors && mCounterCount < kMaxCounters; ++i) {
      snprintf(path, sizeof path, "\\Processor Information(%d,%d)\\%% Processor Time", group,
               index);
      lastAdded = AddCounter(path);
      if (!lastAdded) {
        if (index == 0) break;
        // With groups of 4 and 2 processors, (0,4) fails and the same pass adds (1,0) instead, so
        // i still advances once per counter.
        ++group;
        index = 0;
        movedGroup = true;
        snprintf(path, sizeof path, "\\Processor Information(%d,%d)\\%% Processor Time", group,
                 index);
        lastAdded = AddCounter(path);
        if (!lastAdded) break;
      }
      ++index;
    }
    if (mCounterCount > 0 || movedGroup) {
      mApi->collect(mQuery);
      // Ending on a failed add means fewer processors were found than reported.
      if (!lastAdded) CloseQuery();
      return;
    }
  }
  if (mMode == 1 || mMode == 2) {
    if (!AddCounter("\\Processor Information(*)\\% Processor Time")) {
      CloseQuery();
      return;
    }
    // Mode 2 also lands here; recording mode 1 makes Sample read the single counter rather than
    // pairs.
    mMode = 1;
    if (!mApi->collect(mQuery)) CloseQuery();
  }
}

CCpuLoadMeter::~CCpuLoadMeter() { CloseQuery(); }

bool CCpuLoadMeter::AddCounter(const char* path) {
  void* counter = nullptr;
  if (mCounterCount >= kMaxCounters || !mApi->addCounter(mQuery, path, &counter)) return false;
  mCounters[mCounterCount++] = counter;
  return true;
}

void CCpuLoadMeter::CloseQuery() {
  if (mQuery != nullptr) mApi->closeQuery(mQuery);
  // Null also keeps the destructor from closing the query twice.
  mQuery = nullptr;
}

bool CCpuLoadMeter::PairsInUse() const { return mMode == 2 && HasHyperThreading(); }

double CCpuLoadMeter::Sample() {
  if (mQuery == nullptr || !mApi->collect(mQuery)) return 0.0;
  if (PairsInUse()) {
    const int32_t n = std::min(mCounterCount, GetProcessorCount());
    // Fewer than two counters form no pair, and n / 2 is the divisor below.
    if (n / 2 == 0) return 0.0;
    double sum = 0.0;
    // Pairs (0, 1), (2, 3), ...; both of a pair must exist.
    for (int32_t i = 0; i < n && i + 1 < mCounterCount; i += 2) {
      double first = 0.0, second = 0.0;
      if (!mApi->readValue(mCounters[i], &first) || !mApi->readValue(mCounters[i + 1], &second)) {
        break;
      }
      // 70 % and 70 % are capped at 1.0; 10 % and 20 % give 0.3.
      sum += std::min(1.0, (first + second) * 0.01);
    }
    return std::clamp(sum / (n / 2), 0.0, 1.0);
  }
  if (mCounterCount < 1) return 0.0;
  double value = 0.0;
  if (!mApi->readValue(mCounters[0], &value)) return 0.0;
  return std::clamp(value * 0.01, 0.0, 1.0);
}
