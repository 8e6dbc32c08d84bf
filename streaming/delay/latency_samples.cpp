// The consumer side of the latency samples of ZPDelayGovernor: the
// classification of each latency as normal or spike, the statistics, the
// latency spike mode with its notifications and the summary handed to the
// endpoint. The producers (TrackDelivered on the media threads) push onto a
// lock-free stack and leave the draining to whichever thread gets the lock.
#include <cmath>
#include <new>

#include "base/time/cpu_load_meter.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/session_lookups.h"
#include "streaming/endpoint/link/receive_endpoint.h"

namespace {

// Sample times are in nanoseconds, as the division by 1'000'000 into milliseconds further down
// shows, so these are 200 ms, 10 s and 20 ms.
constexpr int64_t kLoadSamplePeriod = 200'000'000;
constexpr int64_t kDisturbanceWindow = 10'000'000'000;
constexpr int64_t kSummaryPeriod = 20'000'000;
constexpr int32_t kCpuLoadPairsMode = 2;
// Fixed log tag: tests and log readers match it.
constexpr const char* kProcessFunction = "ZPDelayGovernor::ProcessLatencySamples";

// The normal threshold of a track: 2 x mean + 1 s once 30 normal samples
// are in, 1.6 s before.
double SpikeThreshold(const ZPRunningStats& normal) {
  return normal.count >= 30 ? 2.0 * normal.Mean() + 1.0 : 0.6 + 1.0;
}

}  // namespace

// A failed allocation yields 0.0, which lies under the 0.9 that IsLoadSpikeLocked asks for, so the
// load rule stays off; the pointer stays null and the next call tries again.
double ZPDelayGovernor::SampleProcessorLoadLocked() {
  if (mCpuLoadMeter == nullptr) {
    mCpuLoadMeter = new (std::nothrow) CCpuLoadMeter(kCpuLoadPairsMode);
    if (mCpuLoadMeter == nullptr) return 0.0;
  }
  return mCpuLoadMeter->Sample();
}

bool ZPDelayGovernor::IsLoadSpikeLocked(const ZPLatencySample& sample, int32_t normalCount) {
  if (mLastLoadTime == 0 || sample.mTime > mLastLoadTime + kLoadSamplePeriod) {
    mCpuLoad = SampleProcessorLoadLocked();
    mLastLoadTime = sample.mTime;
    const int64_t disturbance = mConnectionDisturbance.load(std::memory_order_relaxed);
    if (disturbance != 0) mLastDisturbanceTime = disturbance;
  }
  if (!(mCpuLoad >= 0.9)) return false;
  const double x = sample.mLatency;
  if (mLastDisturbanceTime != 0 && sample.mTime < mLastDisturbanceTime + kDisturbanceWindow) {
    const ZPLatencyStats reference = GetSpikeReferenceStats();
    const ZPRunningStats& normal = reference.normal[sample.mTrack];
    if (normal.count < 80) return x > 1.0;
    const double level = normal.Mean() + normal.StdDev();
    return level > 0.0 && x > level;
  }
  if (normalCount < 30) return false;
  const ZPRunningStats& normal = mLatencyStats.normal[sample.mTrack];
  const double level = normal.Mean() + 2.0 * normal.StdDev();
  return level > 0.0 && x > level;
}

void ZPDelayGovernor::ProcessSampleLocked(const ZPLatencySample& sample, BatchMax& batch) {
  const int32_t h = sample.mTrack;
  // Counted before both early returns, so a sample without a positive latency, or a repeated one,
  // still adds its post-regulation value.
  if (sample.mPostRegulation >= 0.0) mPostRegulationStats.Add(h, sample.mPostRegulation);
  if (!(sample.mLatency > 0.0)) return;
  // A sample whose queue time equals the last one of its track was already
  // counted (several buffers of one tag).
  if (sample.mQueueTime.IsSet() && mLastQueueTime[h].IsSet() &&
      sample.mQueueTime == mLastQueueTime[h]) {
    return;
  }
  const double x = sample.mLatency;
  if (sample.mQueueTime.IsSet()) mLastQueueTime[h] = sample.mQueueTime;
  // Read without the lock by the statistics view.
  std::atomic_ref<double>(mLastLatency[h]).store(x, std::memory_order_relaxed);

  const ZPRunningStats& normal = mLatencyStats.normal[h];
  // Count and threshold are taken before the sample is added below, so a latency is judged by the
  // earlier ones and cannot raise its own limit.
  const int32_t normalCount = normal.count;
  const double threshold = SpikeThreshold(normal);
  bool spike = x > threshold;
  if (!spike) {
    const double f = mSettings.mElectiveSpikeFraction;
    const ZPRunningStats& overall = mLatencyStats.overall[h];
    // With f = 1.0 spikes may make up to 25 % of the samples and the latency must exceed 1.5; with
    // f = 0.5 it is 12.5 % and 2.25, which a sample under the threshold reaches only when the
    // normal mean is above 0.625.
    if (f > 0.0 && overall.count > 0 &&
        f * 0.25 >= static_cast<double>(mLatencyStats.spike[h].count) / overall.count &&
        x > 3.0 - 1.5 * f) {
      spike = true;
      ++mElectiveSpikes;
    } else if (IsLoadSpikeLocked(sample, normalCount)) {
      spike = true;
      ++mElectiveSpikes;
    }
  }
  mLatencyStats.Add(h, x, spike);
  mRecentStats.Add(h, x);
  mLongStats.Add(h, x);
  if (x > mMaxLatency) mMaxLatency = x;
  // The threshold is kept with the maximum because it shifts as samples are added, and the mode
  // check needs the one this sample was judged by.
  if (x > batch.latency) batch = BatchMax{x, sample.mTime, threshold, h};
}

void ZPDelayGovernor::ProcessLatencySamples(bool waitForLock) {
  bool held = false;
  bool firstPass = true;
  const int64_t now = CurrentTime();
  int64_t next = mNextDisturbanceLookup.load(std::memory_order_relaxed);
  // The exchange lets just one of several racing threads do the lookup for a period, and does so
  // before mLock is taken.
  if (now >= next &&
      mNextDisturbanceLookup.compare_exchange_strong(next, now + kLoadSamplePeriod)) {
    mConnectionDisturbance.store(ZPGetFirstConnectionDisturbanceTime(mEndpoint),
                                 std::memory_order_relaxed);
  }
  for (;;) {
    if (!held) {
      if (firstPass && waitForLock) {
        mLock.Enter();
      } else if (!mLock.TryEnter()) {
        return;
      }
      held = true;
    }
    firstPass = false;
    ZPLatencySample* taken = mPendingSamples.exchange(nullptr, std::memory_order_acquire);
    if (taken == nullptr) {
      mLock.Leave();
      return;
    }
    // The stack hands them newest first.
    ZPLatencySample* ordered = nullptr;
    // Pushes A, B, C arrive as C, B, A and are relinked to A, B, C. Oldest first matters: the
    // repeat check compares with the previous queue time, and each threshold rests on the samples
    // before it.
    while (taken != nullptr) {
      ZPLatencySample* next = taken->mNext;
      taken->mNext = ordered;
      ordered = taken;
      taken = next;
    }
    BatchMax batch;
    while (ordered != nullptr) {
      ZPLatencySample* next = ordered->mNext;
      if (ordered->mTrack >= 0 && ordered->mTrack < kZPGovernorTrackCount) {
        ProcessSampleLocked(*ordered, batch);
      }
      delete ordered;
      ordered = next;
    }
    if (!(batch.latency > 0.0)) continue;  // lock still held

    const double x = batch.latency;
    const double t = batch.threshold;
    int32_t change = 0;  // 1 entered, -1 left
    int64_t durationMs = 0;
    // The gap between the two limits keeps the mode from flickering. With a threshold of 1.6 it
    // starts above 2.08 on whichever track holds the batch maximum, and ends only when that same
    // track holds the maximum of a later batch and it is below 1.12.
    if (mSpikeTrack < 0) {
      if (x > 1.3 * t) {
        mSpikeStart = batch.time;
        mSpikeTrack = batch.track;
        change = 1;
      }
    } else if (batch.track == mSpikeTrack && x < 0.7 * t) {
      durationMs = (batch.time - mSpikeStart) / 1'000'000;
      mSpikeStart = 0;
      mSpikeTrack = -1;
      change = -1;
    }
    // The lock is given up before logging and notifying, and ReportLatencySummary takes mLock
    // itself.
    mLock.Leave();
    held = false;
    if (change > 0) {
      LogPrintf(mLogger, kProcessFunction, kLogWarning,
                "Entering latency spike mode with a %s latency of %.3f > %.3f",
                TrackName(batch.track), x, 1.3 * t);
      Notify(kZPNotifySpikeModeStarted, "Entered latency spike mode.", batch.track, x, 1.3 * t,
             nullptr);
    } else if (change < 0) {
      LogPrintf(mLogger, kProcessFunction, kLogWarning,
                "Leaving latency spike mode after %lldms with a %s latency of %.3f < %.3f",
                static_cast<long long>(durationMs), TrackName(batch.track), x, 0.7 * t);
      Notify(kZPNotifySpikeModeEnded, "Left latency spike mode.", batch.track, x, 0.7 * t, nullptr);
    }
    ReportLatencySummary(batch.time, ZPLatencySummary());
  }
}

void ZPDelayGovernor::ReportLatencySummary(int64_t time, const ZPLatencySummary& longTermSummary) {
  ZPLatencySummary summary;
  {
    MxScopedLock lock(&mLock);
    const int64_t last = mLastSummaryTime.load(std::memory_order_relaxed);
    if (last != 0 && time < last + kSummaryPeriod) return;
    // Moved forward before the statistics are fetched, so a failed fetch also uses up the 20 ms
    // period.
    mLastSummaryTime.store(time, std::memory_order_relaxed);
    ZPLatencyStats stats;
    if (!GetResyncLatencyStats(true, nullptr, nullptr, stats)) return;
    summary = stats.LongTermSummary(mMaxLatency, &mPostRegulationStats);
  }
  if (auto* receive = dynamic_cast<ZPReceiveEndpoint*>(mEndpoint.Get())) {
    receive->SetLatencySummaries(summary, longTermSummary);
  }
}
