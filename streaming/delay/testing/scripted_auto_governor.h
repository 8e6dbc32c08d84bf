#pragma once
// An automatic governor whose computed delay the test sets: every summary
// computes to `computed` (0: no statistics), so a resync's target is
// computed + the 5 ms increase threshold, snapped to the endpoint's rate.
// The test drives resyncs itself (Resync) on its own clock.
#include <atomic>
#include <cstdint>

#include "streaming/delay/auto_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"

class CScriptedAutoGovernor : public TTestGovernor<ZPAutoDelayGovernor> {
 public:
  using TTestGovernor<ZPAutoDelayGovernor>::TTestGovernor;

  bool GetResyncLatencyStats(bool, const ZPTargetDelayProfile*, CStringBuilder*,
                             ZPLatencyStats& out) override {
    out = ZPLatencyStats();
    return computed.load() != 0;
  }
  int64_t ComputeDelayFromSummary(const ZPLatencySummary&, const ZPTargetDelayProfile&,
                                  int32_t) override {
    return computed.load();
  }
  // A forced resync to computed.
  void ResyncTo(int64_t delay) {
    computed.store(delay);
    MxScopedLock lock(&mLock);
    ResyncLocked(lock, false);
  }
  int64_t Delay() {
    MxScopedLock lock(&mLock);
    return mPresentationDelay;
  }

  std::atomic<int64_t> computed{0};
};

// The non-quantile profile (no perma-cresting), 0.03 / -0.5 sigmas.
inline ZPTargetDelayProfile PlainCrestingProfile(double fixedDelay = 0.0) {
  ZPTargetDelayProfile profile = MakeFactoryTargetDelayProfile();
  profile.mShortTermQuantile = 0.0;
  profile.mFixedDelay = fixedDelay;
  return profile;
}

// A scripted governor on its own test endpoint (snapping to snapHz, 0: no
// snap) and logger, its clock at clock. The three stay together: the
// governor refers to the endpoint, which writes to the logger.
struct CScriptedGovernorRig {
  CCountedPtr<CRecordingLogger> logger;
  CCountedPtr<CGovernorTestEndpoint> endpoint;
  CCountedPtr<CScriptedAutoGovernor> governor;
};
inline CScriptedGovernorRig MakeScriptedGovernorRig(double snapHz, int64_t clock) {
  CScriptedGovernorRig rig;
  rig.logger = new CRecordingLogger();
  rig.endpoint = new CGovernorTestEndpoint(rig.logger);
  rig.endpoint->SetSnap(snapHz);
  rig.governor = new CScriptedAutoGovernor(ZPEndpointPtr(rig.endpoint.Get()), TestGovernorSettings(),
                                           PlainCrestingProfile(), nullptr);
  rig.governor->SetClock(clock);
  return rig;
}
