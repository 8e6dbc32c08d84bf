#pragma once
// ZPAutoDelayGovernor: the delay governor that chooses the presentation
// delay itself. It turns the latency statistics of its base into a target
// delay, decides whether the present delay must move ("resync": cresting,
// perma-cresting on quantiles, the notch, quick return) and keeps a timeline
// of every past delay so that any sample or presentation time maps to its
// playback time across delay changes: after an increase the samples at the
// change wait (a pause), after a decrease they play at twice their rate until
// the delay has caught up.
//
// Every operation runs under the governor lock; the periodic CheckResyncing
// and GetCurrentPresentationDelay never wait for it. ResyncLocked leaves the
// lock while it logs and notifies and takes it again before it returns.
#include <atomic>
#include <cstdint>
#include <vector>

#include "streaming/delay/delay_governor.h"

// One past delay: `delay` was in effect until `start` (time-base units).
struct ZPTimelineNode {
  CTimeValue start;
  CTimeValue delay;
};

class ZPAutoDelayGovernor : public ZPDelayGovernor {
 public:
  ZPAutoDelayGovernor(const ZPEndpointPtr& endpoint, const ZPDelayGovernorSettings& settings,
                      const ZPTargetDelayProfile& profile, const CCountedPtr<CFillerEra>& era);

  // ---- Overrides

  CTimeMapping SampleToPlayback(const CTimeInterval& sample, bool includeStart = true,
                                bool includeEnd = true, bool noWait = false) override;
  CTimeMapping PresentationToPlayback(const CTimeInterval& presentation, bool includeStart = true,
                                      bool includeEnd = true) override;
  bool UsesAutomaticDelay() const override { return true; }
  void CheckResyncing(const ZPLiveStreamSpec& spec, bool fillIn) override;
  int64_t GetPresentationDelay() override;
  // The base's report only once a delay was chosen.
  void ReportLatencySummary(int64_t time, const ZPLatencySummary& longTermSummary) override;

  // ---- Added operations

  // The endpoint's override when it sets a service level, a max override or
  // a fixed delay; else the own profile.
  virtual ZPTargetDelayProfile GetTargetDelayProfile();
  // The delay in force now (never waits for the lock).
  virtual int64_t GetCurrentPresentationDelay();
  virtual void PrintTimeline(CStringBuilder& text);
  // lock: the caller's hold of the governor lock.
  virtual void ResyncLocked(MxScopedLock& lock, bool hold);
  virtual bool ModifyResyncDecisionLocked(bool& hold, int64_t& candidate,
                                          const ZPLatencyStats* stats,
                                          const ZPLatencySummary& summary,
                                          const ZPTargetDelayProfile& profile,
                                          std::vector<CStringBuilder>& lines, MxScopedLock& lock);
  virtual int64_t GetInitialPresentationDelay() { return GetDefaultPresentationDelay(); }
  virtual int64_t GetDefaultPresentationDelay() { return 200'000'000; }
  virtual int64_t ComputeDelayFromSummary(const ZPLatencySummary& summary,
                                          const ZPTargetDelayProfile& profile, int32_t minCount);
  // "[Timeline: 0:<mapping> 1:..]" over the segments from now - lookback
  // (from the oldest one when lookback <= 0).
  virtual void PrintTimelineLocked(CStringBuilder& text, MxScopedLock& lock, int64_t lookback);

  // ---- Inspection

  // The past delays, oldest first, and the present one.
  std::vector<ZPTimelineNode> GetTimeline();
  bool IsCresting();
  bool IsQuickReturn();

 protected:
  ~ZPAutoDelayGovernor() override = default;

  // Hands the mappings of the timeline to visit, oldest first, from the
  // segment that lies before the one holding sampleStart (or
  // presentationStart; null: from the oldest), until visit returns false.
  // Under the lock. Every sound chunk and video frame walks, on several
  // threads: the mappings live on the walker's stack, not in a buffer of
  // the governor's that each walk would write and pull to its own core.
  template <class Visit>
  void WalkTimelineLocked(const CTimeValue* sampleStart, const CTimeValue* presentationStart,
                          int64_t now, Visit&& visit);

  ZPTargetDelayProfile mProfile;
  int64_t mPresentationDelay = 0;
  // mPresentationDelay as last published, for readers that never wait for
  // the lock.
  std::atomic<int64_t> mPublishedDelay{0};
  int64_t mLastSyncTime = 0;
  int64_t mLastCheckTime = 0;
  int64_t mLastUnchangedLogTime = 0;
  int64_t mStretchChangeTime = 0;
  int64_t mExpectedStretch = 0;
  int64_t mLastStretch = 0;
  bool mQuickReturn = false;
  bool mInGoodStretch = false;
  std::vector<ZPTimelineNode> mTimeline;  // oldest first

 private:
  // Thresholds of a summary's deviation (ns).
  struct Thresholds {
    int64_t increase = 0;
    int64_t decrease = 0;
  };
  static Thresholds ThresholdsOf(double stdDev, const ZPTargetDelayProfile& profile);
};
using ZPAutoDelayGovernorPtr = CCountedPtr<ZPAutoDelayGovernor>;
