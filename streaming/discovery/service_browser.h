#pragma once
// TZPServiceBrowser<T>: the body every service browser shares. A concrete
// browser finds services of kind T (derived from ZPResolvingService) on its
// own thread and reports each find and each loss through ProcessAddedService
// and ProcessRemovedService; the template keeps the services in the order
// they were found, tells the notifiers, brings a joining or leaving notifier
// up to date, and answers lookups by position or by session id.
//
// The concrete browser supplies DoRunThreadLoop and IsBrowsing.
//
// Locking: the service list shares the browser lock (recursive) with the
// notifier list, so every walk takes one lock and there is one lock order.
// A notifier is told of an addition with the lock left (the service is
// listed first), of a removal with the lock held (before the service leaves
// the list), and the replays to a joining or leaving notifier run on the
// caller's thread with the lock held for the whole walk. A notifier added
// while a service is being added hears of it exactly once: either through
// the replay or through the walk, never both.
#include <cstdint>
#include <list>
#include <typeinfo>
#include <utility>

#include "base/logging/relay_logger.h"
#include "base/system/mem_utils.h"
#include "base/threads/mx_threads.h"
#include "base/time/time_base.h"
#include "streaming/discovery/locked_list.h"
#include "streaming/discovery/service.h"

// The wait between two looks of the waiting lookups.
inline constexpr int64_t kServiceLookupPollNs = 10 * 1000 * 1000;

// One entry of a browser's printed service list: a blank unless position is
// 0, the position, ": " and the service's Print.
void AppendNumberedServices(CStringBuilder& text, int32_t position, ZPResolvingService& service);

template <class T>
class TZPServiceBrowser : public ZPServiceBrowser {
 public:
  using ServicePtr = CCountedPtr<T>;
  using ServiceList = TLockedList<ServicePtr>;

  explicit TZPServiceBrowser(const CCountedPtr<CRelayLogger>& logger)
      : ZPServiceBrowser(logger), mServices(GetBrowserLock()) {
    const CStringBuilder name = ReadableTypeName(typeid(T));
    mAddedTag << "TZPServiceBrowser<class " << name << ">::ProcessAddedService";
    mRemovedTag << "TZPServiceBrowser<class " << name << ">::ProcessRemovedService";
  }

  // Releases the services from the last to the first; no notifier is told.
  ~TZPServiceBrowser() override { mServices.ClearFromTail(); }

  // IsBrowsing: the count (a snapshot); otherwise 0.
  int32_t GetServiceCount() override { return IsBrowsing() ? mServices.GetCount() : 0; }

  CCountedPtr<ZPResolvingService> WaitForServiceAt(int32_t index,
                                                   UlqTimeout<0> deadline) override {
    for (;;) {
      ServicePtr found = GetServiceAt(index);
      if (found != nullptr) return CCountedPtr<ZPResolvingService>(found);
      if (UTimeBase::Now() >= deadline.deadline) return nullptr;
      MxSleep(kServiceLookupPollNs);
    }
  }

  CCountedPtr<ZPResolvingService> WaitForService(const char* sessionID,
                                                 UlqTimeout<0> deadline) override {
    for (;;) {
      ServicePtr found = FindService(sessionID, true, nullptr);
      if (found != nullptr) return CCountedPtr<ZPResolvingService>(found);
      if (UTimeBase::Now() >= deadline.deadline) return nullptr;
      MxSleep(kServiceLookupPollNs);
    }
  }

  // The base's add; when it answers true, the new notifier hears
  // ResolvingServiceAdded for every listed service, first to last, before
  // this returns.
  bool AddServiceNotifier(const CCountedPtr<ZPServiceNotifier>& notifier) override {
    MxScopedLock lock(GetBrowserLock());
    if (!ZPServiceBrowser::AddServiceNotifier(notifier)) return false;
    for (ServicePtr& service : mServices.ItemsLocked()) {
      notifier->ResolvingServiceAdded(CCountedPtr<ZPResolvingService>(service));
    }
    return true;
  }

  // The base's removal; when it found the notifier, the notifier hears
  // ResolvingServiceRemoved for every listed service before this returns.
  bool RemoveServiceNotifier(const CCountedPtr<ZPServiceNotifier>& notifier) override {
    MxScopedLock lock(GetBrowserLock());
    if (!ZPServiceBrowser::RemoveServiceNotifier(notifier)) return false;
    for (ServicePtr& service : mServices.ItemsLocked()) {
      notifier->ResolvingServiceRemoved(CCountedPtr<ZPResolvingService>(service));
    }
    return true;
  }

  // The display name of the service matching the text (basic ids
  // included); the flag is not used here.
  CStringBuilder GetServiceName(const char* sessionID, bool flag) override {
    ZPServiceSessionID matched;
    if (FindService(sessionID, true, &matched) == nullptr) return CStringBuilder();
    return matched.mName;
  }

  // The display name of the service matching the text, followed when
  // decorate is set by " (" the interface name and/or "Stale" ")" when
  // another listed copy of the same service sits on another interface or
  // holds a newer session reference. A copy whose interface index is below 0
  // counts as on another interface only when anyIndexDiffers is set.
  CStringBuilder GetDecoratedServiceName(const char* sessionID, bool decorate, bool anyIndexDiffers) {
    ZPServiceSessionID found;
    const ServicePtr service = FindService(sessionID, true, &found);
    if (service == nullptr) return CStringBuilder();
    CStringBuilder name = found.mName;
    if (!decorate) return name;
    const int32_t interfaceIndex = service->GetInterfaceIndex();
    bool otherInterface = false;
    bool stale = false;
    const CCountedPtr<ZPResolvingService> base(service);
    GetServiceList().Walk([&](ServicePtr& other) {
      if (other.Get() == service.Get() || !other->IsSameService(base, true)) return true;
      const int32_t otherIndex = other->GetInterfaceIndex();
      if ((anyIndexDiffers || otherIndex >= 0) && otherIndex != interfaceIndex) otherInterface = true;
      if (found.mSessionRef != 0 &&
          other->GetSessionID(ZPSessionIDKind::Preferred).mSessionRef > found.mSessionRef) {
        stale = true;
      }
      return true;
    });
    if (otherInterface || stale) {
      name << " (";
      if (otherInterface) name << service->GetInterfaceName();
      if (otherInterface && stale) name << ", ";
      if (stale) name << "Stale";
      name << ")";
    }
    return name;
  }

  // "[" DescribeFields "]".
  void Print(CStringBuilder& text) override {
    text << "[";
    DescribeFields(text);
    text << "]";
  }

  // PrintFields, then " Services:[" and the numbered services "]" when any
  // are listed.
  virtual void DescribeFields(CStringBuilder& text) {
    PrintFields(text);
    if (mServices.GetCount() <= 0) return;
    text << " Services:[";
    int32_t position = 0;
    mServices.Walk([&](ServicePtr& service) {
      AppendNumberedServices(text, position++, *service);
      return true;
    });
    text << "]";
  }

  // The first listed service whose MatchesSessionID answers true; out (when
  // given) receives the id it matched through. Empty when none matches.
  virtual ServicePtr FindService(const char* sessionID, bool basic, ZPServiceSessionID* out) {
    ServicePtr found;
    mServices.Walk([&](ServicePtr& service) {
      if (!service->MatchesSessionID(sessionID, basic, out)) return true;
      found = service;
      return false;
    });
    return found;
  }

  // One look at the service at index; empty when the list is shorter (or
  // the index negative).
  ServicePtr GetServiceAt(int32_t index) {
    ServicePtr found;
    if (index < 0) return found;
    int32_t position = 0;
    mServices.Walk([&](ServicePtr& service) {
      if (position++ != index) return true;
      found = service;
      return false;
    });
    return found;
  }

  // The listed services, first to last (a copy).
  std::list<ServicePtr> GetServices() {
    std::list<ServicePtr> copy;
    mServices.Walk([&](ServicePtr& service) {
      copy.push_back(service);
      return true;
    });
    return copy;
  }

 protected:
  // Lists the service and tells every notifier; false (after an error line)
  // for a service already listed. On the browser's own thread.
  bool ProcessAddedService(const ServicePtr& service) {
    MxScopedLock lock(GetBrowserLock());
    for (ServicePtr& listed : mServices.ItemsLocked()) {
      if (listed.Get() == service.Get()) {
        LogServiceLine(mAddedTag, "TZPServiceBrowser duplicate service found: ", *service);
        return false;
      }
    }
    mServices.AppendLocked(service);
    const CCountedPtr<ZPResolvingService> told(service);
    // The walk is bounded by the notifiers listed now, under the lock that
    // the replays take: a notifier added from here on hears of the service
    // through its replay and not again from this walk.
    WalkNotifiersLeavingLock(lock, [&](ZPServiceNotifier& notifier) {
      notifier.ResolvingServiceAdded(told);
    });
    return true;
  }

  // Tells every notifier while the service is still listed, then takes it
  // off; false (after an error line) for a service not listed. On the
  // browser's own thread.
  bool ProcessRemovedService(const ServicePtr& service) {
    MxScopedLock lock(GetBrowserLock());
    auto& items = mServices.ItemsLocked();
    auto at = items.begin();
    while (at != items.end() && at->Get() != service.Get()) ++at;
    if (at == items.end()) {
      lock.Unlock();
      LogServiceLine(mRemovedTag, "TZPServiceBrowser removed service not found: ", *service);
      return false;
    }
    const CCountedPtr<ZPResolvingService> told(service);
    WalkNotifiers([&](ZPServiceNotifier& notifier) { notifier.ResolvingServiceRemoved(told); },
                  true);
    // Only this thread takes services off, so the entry is still there; look
    // again all the same rather than trust an iterator across the calls.
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->Get() == service.Get()) {
        mServices.EraseLocked(it);
        break;
      }
    }
    return true;
  }

  ServiceList& GetServiceList() { return mServices; }

 private:
  // WalkNotifiers without holding the lock across the calls; lock (the
  // caller's, holding the browser lock once) is kept until the walk has
  // begun so that the walk's bound and the caller's change are one step.
  template <class Call>
  void WalkNotifiersLeavingLock(MxScopedLock& lock, Call&& call) {
    WalkNotifiers(
        [&](ZPServiceNotifier& notifier) {
          if (lock.held) lock.Unlock();
          call(notifier);
        },
        false);
  }

  void LogServiceLine(const CStringBuilder& tag, const char* prefix, T& service) {
    CLogLine line(GetLogger(), kLogError, tag.GetText());
    line << prefix;
    service.Print(line.Text());
  }

  ServiceList mServices;
  CStringBuilder mAddedTag;
  CStringBuilder mRemovedTag;
};
