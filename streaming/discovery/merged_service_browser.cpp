#include "streaming/discovery/merged_service_browser.h"

#include <iterator>
#include <typeinfo>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/system/mem_utils.h"
#include "base/tasks/control_agent.h"

namespace {

constexpr int64_t kActivePassNs = 10 * 1000 * 1000;
constexpr int64_t kQuietPassNs = 50 * 1000 * 1000;

// A service in a log line: its type name and its Print.
void AppendService(CStringBuilder& text, ZPResolvingService& service) {
  text << ReadableTypeName(typeid(service));
  service.Print(text);
}

}  // namespace

ZPMergedServiceBrowser::ZPMergedServiceBrowser(const CCountedPtr<CRelayLogger>& logger,
                                               int64_t graceExtension, int64_t graceLimit)
    : TZPServiceBrowser<ZPMergedResolvingService>(logger),
      mFreezeUntil(kClockNever),
      mGraceExtension(graceExtension),
      mGraceLimit(graceLimit) {}

ZPMergedServiceBrowser::~ZPMergedServiceBrowser() {
  // A browser whose thread ran has freed its actuations already; one that
  // never ran holds only Down records.
  FreeActuations();
}

bool ZPMergedServiceBrowser::IsBrowsing() { return GetActiveUpstreamCount() > 0; }

int32_t ZPMergedServiceBrowser::GetActiveUpstreamCount() {
  return mActiveUpstreamCount.load(std::memory_order_acquire);
}

ZPServiceNotifierPtr ZPMergedServiceBrowser::GetNotifierPart() {
  return ZPServiceNotifierPtr(static_cast<ZPServiceNotifier*>(this));
}

ZPMergedBrowserActuation* ZPMergedServiceBrowser::FindActuationLocked(uint32_t code) const {
  for (ZPMergedBrowserActuation* at = mFirstActuation; at != nullptr; at = at->mNextActuation) {
    if (at->GetActuator()->GetCode() == code) return at;
  }
  return nullptr;
}

void ZPMergedServiceBrowser::RecountActiveUpstreamLocked() {
  int32_t count = 0;
  for (ZPMergedBrowserActuation* at = mFirstActuation; at != nullptr; at = at->mNextActuation) {
    if (at->HoldsActiveBrowser()) ++count;
  }
  mActiveUpstreamCount.store(count, std::memory_order_release);
}

void ZPMergedServiceBrowser::UpdateActuationsLocked(int32_t mode) {
  const int64_t now = UTimeBase::Now();
  if (mode == 2) {
    for (ZPMergedBrowserActuation* at = mLastActuation; at != nullptr; at = at->mPreviousActuation)
      at->CheckForFailure(*this, now);
  }
  // Dependents follow their dependencies in the list: stopping walks from
  // the end, starting from the front.
  for (ZPMergedBrowserActuation* at = mLastActuation; at != nullptr; at = at->mPreviousActuation)
    at->BringDownAsNeeded(*this, now, mode == 0);
  if (mode == 2 && !mFrozen.load(std::memory_order_acquire)) {
    for (ZPMergedBrowserActuation* at = mFirstActuation; at != nullptr; at = at->mNextActuation)
      at->BringUpIfPossible(*this, now);
  }
  RecountActiveUpstreamLocked();
}

UlqResult ZPMergedServiceBrowser::AddActuation(uint32_t code, const CCountedObjectPtr& parameter) {
  ZPMergedBrowserActuator* actuator = ZPMergedBrowserActuator::FindActuator(code);
  if (actuator == nullptr || actuator->GetDependencyDepth() < 0) return kResultFail;
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "ZPMergedServiceBrowser::AddActuation", kLogInfo,
            "ZPMergedServiceBrowser adding actuation for %s (%u) %s parameter.",
            actuator->GetActuatorName(), static_cast<unsigned>(code),
            parameter != nullptr ? "with" : "without");
  CControlAgentLock lock(GetAgent());
  auto* record = new ZPMergedBrowserActuation(actuator, parameter);
  ZPMergedBrowserActuation* before = mFirstActuation;
  while (before != nullptr &&
         ZPMergedBrowserActuator::CompareActuators(before->GetActuator(), actuator, false) != 1) {
    before = before->mNextActuation;
  }
  record->mNextActuation = before;
  record->mPreviousActuation = before != nullptr ? before->mPreviousActuation : mLastActuation;
  if (record->mPreviousActuation != nullptr) {
    record->mPreviousActuation->mNextActuation = record;
  } else {
    mFirstActuation = record;
  }
  if (before != nullptr) {
    before->mPreviousActuation = record;
  } else {
    mLastActuation = record;
  }
  ++mActuationCount;
  return 0;
}

UlqResult ZPMergedServiceBrowser::RemoveActuation(uint32_t code,
                                                  const CCountedObjectPtr& parameter) {
  ZPMergedBrowserActuator* actuator = ZPMergedBrowserActuator::FindActuator(code);
  if (actuator == nullptr || actuator->GetDependencyDepth() < 0) return kResultFail;
  LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogInfo,
            "ZPMergedServiceBrowser removing actuation for %s (%u) %s parameter.",
            actuator->GetActuatorName(), static_cast<unsigned>(code),
            parameter != nullptr ? "with" : "without");
  CControlAgentLock lock(GetAgent());
  ZPMergedBrowserActuation* found = mFirstActuation;
  while (found != nullptr &&
         (found->GetActuator() != actuator || found->GetParameter().Get() != parameter.Get())) {
    found = found->mNextActuation;
  }
  if (found == nullptr) return kResultUnexpected;
  if (found->GetState() == ZPMergedBrowserActuation::kUp) {
    // Stops it and every actuation whose dependency chain it breaks,
    // dependents first.
    found->SetState(ZPMergedBrowserActuation::kRemoving);
    UpdateActuationsLocked(1);
  }
  if (found->mPreviousActuation != nullptr) {
    found->mPreviousActuation->mNextActuation = found->mNextActuation;
  } else {
    mFirstActuation = found->mNextActuation;
  }
  if (found->mNextActuation != nullptr) {
    found->mNextActuation->mPreviousActuation = found->mPreviousActuation;
  } else {
    mLastActuation = found->mPreviousActuation;
  }
  --mActuationCount;
  delete found;
  RecountActiveUpstreamLocked();
  return 0;
}

void ZPMergedServiceBrowser::Freeze() {
  CControlAgentLock lock(GetAgent());
  if (mFrozen.load(std::memory_order_acquire)) return;
  mFrozen.store(true, std::memory_order_release);
  mFreezeUntil.store(kClockForever, std::memory_order_release);
  UpdateActuationsLocked(0);
}

void ZPMergedServiceBrowser::Defrost(int64_t delay) {
  CControlAgentLock lock(GetAgent());
  if (!mFrozen.load(std::memory_order_acquire)) return;
  mFrozen.store(false, std::memory_order_release);
  mFreezeUntil.store(SaturatedClockAdd(UTimeBase::Now(), delay), std::memory_order_release);
}

void ZPMergedServiceBrowser::ResolvingServiceAdded(const ZPResolvingServicePtr& service) {
  {
    CLogLine line(GetLogger(), kLogVerbose, TARNIX_FUNCTION_NAME);
    line << "ZPMergedServiceBrowser received added upstream service ";
    AppendService(line.Text(), *service);
  }
  // The count is an atomic kept by the actuation updates: taking the
  // operation lock here would wait for a thread that may be waiting for this
  // upstream browser's thread to end.
  const int32_t active = GetActiveUpstreamCount();
  if (active > 1) {
    const int64_t now = UTimeBase::Now();
    int64_t start = 0;
    if (mGraceStart.compare_exchange_strong(start, now, std::memory_order_acq_rel)) start = now;
    int64_t candidate = SaturatedClockAdd(now, mGraceExtension);
    const int64_t limit = SaturatedClockAdd(start, mGraceLimit);
    if (limit < candidate) candidate = limit;
    int64_t deadline = mGraceDeadline.load(std::memory_order_acquire);
    while (deadline == 0 || deadline < candidate) {
      if (mGraceDeadline.compare_exchange_weak(deadline, candidate, std::memory_order_acq_rel)) {
        CLogLine line(GetLogger(), kLogVerbose, TARNIX_FUNCTION_NAME);
        line << "ZPMergedServiceBrowser triggering grace period expiring at ";
        PrintClockTime(line.Text(), candidate, false);
        line << " since there are " << active << " active upstream browsers.";
        break;
      }
    }
  }
  mAdded.Append(service);
}

void ZPMergedServiceBrowser::ResolvingServiceRemoved(const ZPResolvingServicePtr& service) {
  const int64_t now = UTimeBase::Now();
  const bool held = now < mFreezeUntil.load(std::memory_order_acquire);
  {
    CLogLine line(GetLogger(), kLogVerbose, TARNIX_FUNCTION_NAME);
    line << (held ? "ZPMergedServiceBrowser freezing removed upstream service "
                  : "ZPMergedServiceBrowser processing removed upstream service ");
    AppendService(line.Text(), *service);
  }
  if (held) {
    mFrozenRemovals.Append(service);
    return;
  }
  // Adds of this service that still wait in the queue (a grace period holds
  // them) came before this removal: left there, they would be merged after
  // the removal has been processed and list a service that is gone.
  {
    MxScopedLock lock(mAdded.GetLock());
    auto& waiting = mAdded.ItemsLocked();
    for (auto it = waiting.begin(); it != waiting.end();) {
      it = it->Get() == service.Get() ? mAdded.EraseLocked(it) : std::next(it);
    }
  }
  mRemoved.Append(service);
}

void ZPMergedServiceBrowser::MergeAddedServices(bool& activity) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPMergedServiceBrowser::DoRunThreadLoop";
  std::vector<ZPMergedResolvingServicePtr> made;
  for (ZPResolvingServicePtr& upstream : mAdded.TakeAll()) {
    activity = true;
    const UlqResult result = upstream->GetResult();
    if (result != 0) {
      CLogLine line(GetLogger(), kLogError, kFunction);
      line << "ZPMergedServiceBrowser received result " << result << " from incoming service ";
      AppendService(line.Text(), *upstream);
      line << ", it will lose track of it.";
      continue;
    }
    const ZPServiceSessionID id = upstream->GetSessionID(ZPSessionIDKind::Preferred);
    if (id.IsBasic()) {
      CLogLine line(GetLogger(), kLogWarning, kFunction);
      line << "ZPMergedServiceBrowser processing an upstream service with a basic session ID: ";
      AppendService(line.Text(), *upstream);
    }
    ZPMergedResolvingServicePtr target;
    const char* where = " added to existing merged service ";
    GetServiceList().Walk([&](ZPMergedResolvingServicePtr& merged) {
      if (!merged->IsSameService(upstream, true)) return true;
      target = merged;
      return false;
    });
    if (target == nullptr) {
      where = " added to existing just-created merged service ";
      for (const ZPMergedResolvingServicePtr& merged : made) {
        if (merged->IsSameService(upstream, true)) {
          target = merged;
          break;
        }
      }
    }
    if (target == nullptr) {
      where = " added to new merged service ";
      target = new ZPMergedResolvingService(GetLogger());
      made.push_back(target);
    }
    // An upstream service reported twice joins its merged service once.
    target->AddUpstreamService(upstream);
    CLogLine line(GetLogger(), kLogVerbose, kFunction);
    line << "ZPMergedServiceBrowser processing upstream service ";
    AppendService(line.Text(), *upstream);
    line << " with session ID ";
    id.Print(line.Text());
    line << where;
    AppendService(line.Text(), *target);
  }
  for (const ZPMergedResolvingServicePtr& merged : made) {
    {
      CLogLine line(GetLogger(), kLogVerbose, kFunction);
      line << "ZPMergedServiceBrowser notifying of new merged service ";
      AppendService(line.Text(), *merged);
    }
    ProcessAddedService(merged);
    activity = true;
  }
}

void ZPMergedServiceBrowser::ProcessRemovals(bool& activity) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPMergedServiceBrowser::DoRunThreadLoop";
  for (ZPResolvingServicePtr& upstream : mRemoved.TakeAll()) {
    activity = true;
    ZPMergedResolvingServicePtr holder;
    GetServiceList().Walk([&](ZPMergedResolvingServicePtr& merged) {
      if (!merged->HoldsUpstreamService(upstream.Get())) return true;
      holder = merged;
      return false;
    });
    const bool last = holder != nullptr && holder->GetUpstreamCount() == 1;
    {
      CLogLine line(GetLogger(), holder == nullptr ? kLogError : kLogVerbose, kFunction);
      line << "ZPMergedServiceBrowser processing upstream service ";
      AppendService(line.Text(), *upstream);
      if (holder == nullptr) {
        line << " removed from no existing merged service.";
      } else {
        line << (last ? " removed from now-empty merged service " : " removed from merged service ");
        AppendService(line.Text(), *holder);
      }
    }
    if (holder == nullptr) continue;
    // The notifier hears of the merged service's removal while it still
    // holds its last upstream service.
    if (last) ProcessRemovedService(holder);
    holder->RemoveUpstreamService(upstream);
  }
}

void ZPMergedServiceBrowser::DoRunThreadLoop() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPMergedServiceBrowser::DoRunThreadLoop";
  {
    CControlAgentLock lock(GetAgent());
    UpdateActuationsLocked(2);
  }
  MxCriticalSection* operationLock = GetAgent()->GetCriticalSection();
  for (;;) {
    // Only tried: a caller holding the lock (RemoveActuation, Freeze) never
    // holds up the merging and the upkeep; the actuations wait a pass.
    if (operationLock->TryEnter()) {
      struct Leave {
        MxCriticalSection* section;
        ~Leave() { section->Leave(); }
      } leave{operationLock};
      UpdateActuationsLocked(2);
    }
    bool activity = false;
    const int64_t now = UTimeBase::Now();
    bool merge = true;
    int64_t deadline = mGraceDeadline.load(std::memory_order_acquire);
    if (deadline != 0) {
      activity = true;
      if (deadline >= now) {
        merge = false;
      } else if (mGraceDeadline.compare_exchange_strong(deadline, 0, std::memory_order_acq_rel)) {
        mGraceStart.store(0, std::memory_order_release);
        CLogLine(GetLogger(), kLogVerbose, kFunction)
            << "ZPMergedServiceBrowser grace period expired.";
      } else {
        // Pushed out meanwhile by a new upstream service: wait for it.
        merge = false;
      }
    }
    if (merge) MergeAddedServices(activity);

    if (mFreezeUntil.load(std::memory_order_acquire) < now) {
      for (ZPResolvingServicePtr& upstream : mFrozenRemovals.TakeAll()) {
        activity = true;
        {
          CLogLine line(GetLogger(), kLogVerbose, kFunction);
          line << "ZPMergedServiceBrowser defrosting upstream service ";
          AppendService(line.Text(), *upstream);
        }
        mRemoved.Append(upstream);
      }
    }
    ProcessRemovals(activity);

    WalkNotifiers([this](ZPServiceNotifier& notifier) { notifier.MergedServiceUpkeep(this); },
                  false);

    UlqTimeout<0> wake(SaturatedClockAdd(now, activity ? kActivePassNs : kQuietPassNs));
    int64_t step = kNoStep;
    while (SleepWithAgent(wake, GetAgent(), step)) {
    }
  }
}

void ZPMergedServiceBrowser::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  UpdateActuationsLocked(0);
  FreeActuations();
  ZPServiceBrowser::DoRunThreadCleanupLocked(lock);
}

void ZPMergedServiceBrowser::FreeActuations() {
  while (mLastActuation != nullptr) {
    ZPMergedBrowserActuation* last = mLastActuation;
    mLastActuation = last->mPreviousActuation;
    if (mLastActuation != nullptr) mLastActuation->mNextActuation = nullptr;
    delete last;
  }
  mFirstActuation = nullptr;
  mActuationCount = 0;
  mActiveUpstreamCount.store(0, std::memory_order_release);
}
