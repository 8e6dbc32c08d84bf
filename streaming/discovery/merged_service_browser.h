#pragma once
// ZPMergedServiceBrowser: the one service browser the rest of the system
// sees. It runs its upstream browsers through actuations, listens to them as
// their notifier and lists one merged service per phone, however many paths
// lead to it:
// - every pass of its thread checks, stops and starts the actuations in
//   dependency order, retrying failures;
// - while more than one upstream browser is active, new upstream services
//   wait out a short grace period before they are merged, so that a phone
//   found on several paths at about the same time gets one merged service
//   holding all of them;
// - a frozen browser stops every actuation but keeps its merged services,
//   holding back the removals the stopping causes until it is defrosted and
//   a delay has passed;
// - every pass calls each notifier's MergedServiceUpkeep.
//
// Upstream browsers call ResolvingServiceAdded / ResolvingServiceRemoved on
// their own threads while this browser (or a caller of RemoveActuation or
// Freeze) may hold the operation lock and wait for such an upstream thread
// to end. So those two take no operation lock: the active-upstream count,
// the grace fields and freeze-until are atomics.
#include <atomic>
#include <cstdint>

#include "base/threads/mx_threads.h"
#include "streaming/discovery/browser_actuator.h"
#include "streaming/discovery/locked_list.h"
#include "streaming/discovery/merged_resolving_service.h"
#include "streaming/discovery/service_browser.h"

class ZPMergedServiceBrowser : public TZPServiceBrowser<ZPMergedResolvingService>,
                               public ZPServiceNotifier {
 public:
  // graceExtension: how far each new upstream service pushes the grace
  // deadline; graceLimit: the longest a grace period lasts from its start
  // (ns; 0.5 s and 1 s in the assembled browser).
  ZPMergedServiceBrowser(const CCountedPtr<CRelayLogger>& logger, int64_t graceExtension,
                         int64_t graceLimit);
  ~ZPMergedServiceBrowser() override;

  // Whether any upstream browser of its own is up.
  bool IsBrowsing() override;

  // Actuations currently Up with a browser of their own. Takes no lock.
  virtual int32_t GetActiveUpstreamCount();
  // Adds an actuation of the actuator with that code; it comes up in the
  // thread's next pass. E_FAIL when no actuator has the code or its
  // dependency chain is unresolved.
  virtual UlqResult AddActuation(uint32_t code, const CCountedObjectPtr& parameter);
  // Stops (dependents first) and forgets the first actuation of that
  // actuator with the very same parameter object; E_UNEXPECTED when there is
  // none, E_FAIL as for AddActuation.
  virtual UlqResult RemoveActuation(uint32_t code, const CCountedObjectPtr& parameter);
  // Stops every actuation and holds back removals until Defrost.
  virtual void Freeze();
  // Lets the actuations come up again; held removals are processed once
  // delay (ns) has passed.
  virtual void Defrost(int64_t delay);

  bool IsFrozen() const { return mFrozen.load(std::memory_order_acquire); }

  // Upstream browsers' reports, on their threads: queued for this browser's
  // thread.
  void ResolvingServiceAdded(const ZPResolvingServicePtr& service) override;
  void ResolvingServiceRemoved(const ZPResolvingServicePtr& service) override;

  // Used by the actuations, with the operation lock held.
  // The actuation of that actuator code, the first listed; null when none.
  ZPMergedBrowserActuation* FindActuationLocked(uint32_t code) const;
  int32_t GetActuationCountLocked() const { return mActuationCount; }
  // The actuations, first to last, as states and codes (for inspection).
  template <class Visit>
  void ForEachActuationLocked(Visit&& visit) const {
    for (ZPMergedBrowserActuation* at = mFirstActuation; at != nullptr; at = at->mNextActuation) {
      visit(*at);
    }
  }
  // Recounts the active upstream browsers after an actuation changed.
  void RecountActiveUpstreamLocked();
  // This browser's notifier part, as the upstream browsers hold it.
  ZPServiceNotifierPtr GetNotifierPart();

 protected:
  void DoRunThreadLoop() override;
  // Stops every actuation (forced) and frees the actuation list.
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

 private:
  // Mode 0 stops everything, 1 stops what is being removed, 2 is the
  // regular check, stop and start. With the operation lock held.
  void UpdateActuationsLocked(int32_t mode);
  // Merges the queued upstream services and announces the merged services
  // this made.
  void MergeAddedServices(bool& activity);
  void ProcessRemovals(bool& activity);
  void FreeActuations();

  // Actuation list, ordered so that dependencies precede their dependents;
  // guarded by the operation lock.
  ZPMergedBrowserActuation* mFirstActuation = nullptr;
  ZPMergedBrowserActuation* mLastActuation = nullptr;
  int32_t mActuationCount = 0;
  std::atomic<bool> mFrozen{false};  // written with the operation lock held

  // Upstream services reported and not yet handled, first in first out;
  // each queue's lock is held only to append or take.
  TLockedList<ZPResolvingServicePtr> mAdded;
  TLockedList<ZPResolvingServicePtr> mRemoved;
  TLockedList<ZPResolvingServicePtr> mFrozenRemovals;

  std::atomic<int64_t> mFreezeUntil;
  const int64_t mGraceExtension;
  const int64_t mGraceLimit;
  std::atomic<int64_t> mGraceStart{0};
  std::atomic<int64_t> mGraceDeadline{0};
  std::atomic<int32_t> mActiveUpstreamCount{0};
};

using ZPMergedServiceBrowserPtr = CCountedPtr<ZPMergedServiceBrowser>;
