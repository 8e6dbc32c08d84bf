#include "streaming/discovery/direct_service_browser.h"

#include <cstring>

#include "base/objects/safe_new.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "net/network_address.h"
#include "streaming/discovery/merged_service_browser.h"
#include "streaming/discovery/service_record.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kDirectLoopTag = "ZPDirectServiceBrowser::DoRunThreadLoop";
constexpr int64_t kDirectPendingPassNs = 2'000'000;
constexpr int64_t kDirectActivePassNs = 10'000'000;
constexpr int64_t kDirectQuietPassNs = 50'000'000;
constexpr int64_t kRunTimeReportNs = 30'000'000'000;
constexpr int64_t kUsbRetryIntervalNs = 2'000'000'000;
constexpr int64_t kWatcherDeadlineNs = 500'000'000;
constexpr int32_t kUsbSerialLimit = 87;
constexpr uint16_t kUsbPorts[] = {9372, 9373, 9372, 9374, 9372, 9372, 9372, 9373, 9372, 9372};

ZPDirectServiceBrowser* DirectBrowserOf(const ZPServiceBrowserHandle& handle) {
  if (handle == nullptr) return nullptr;
  return dynamic_cast<ZPDirectServiceBrowser*>(handle->GetOperation().Get());
}

void PrintDirectServiceList(CStringBuilder& text, TLockedList<ZPDirectServicePtr>& list) {
  text << "List<ZPDirectServicePtr> = {";
  const char* separator = " ";
  list.Walk([&](ZPDirectServicePtr& service) {
    text << separator;
    separator = ", ";
    service->Print(text);
    return true;
  });
  text << " }";
}

}  // namespace

ZPDirectServiceSpec MakeUsbmuxdDirectServiceSpec(int64_t deviceID, const char* serial) {
  ZPDirectServiceSpec spec;
  spec.mRequestedRegistration = MakeServiceRegistration(nullptr, false);
  CStringBuilder cut;
  if (serial != nullptr) {
    cut.Append(serial, static_cast<int32_t>(strnlen(serial, kUsbSerialLimit)));
  }
  for (const uint16_t port : kUsbPorts) {
    spec.mTentativeAddresses.emplace_back(port, deviceID, cut.GetText());
  }
  spec.mGiveUpTimeout = INT64_MAX;
  spec.mRetryInterval = kUsbRetryIntervalNs;
  spec.mProtocolVersions.version = 0x10000;
  spec.mProtocolVersions.minimum = 0x10000;
  spec.mProtocolVersions.maximum = 0x1FFFF;
  return spec;
}

// ---- ZPDirectServiceBrowser

ZPDirectServiceBrowser::ZPDirectServiceBrowser(const CCountedPtr<CRelayLogger>& logger,
                                               const CUsbmuxdDeviceWatcherPtr& watcher)
    : TZPServiceBrowser<ZPDirectService>(logger), mWatcher(watcher) {
  mFlowLock.Init();
  mWatcherLock.Init();
}

ZPDirectServiceBrowser::~ZPDirectServiceBrowser() {
  // Services leave the hub when they go, which takes the hub's lock: they
  // are released with no list lock held.
  for (TLockedList<ZPDirectServicePtr>* list : {&mDiscarded, &mRemoved, &mPending}) list->TakeAll();
  GetServiceList().TakeAll();
  mNewSpecs.ClearFromTail();
  mRetry.ClearFromTail();
  mWatcher.Clear();
  mWatcherLock.Delete();
  mFlowLock.Delete();
}

void ZPDirectServiceBrowser::Print(CStringBuilder& text) {
  text << "[";
  DescribeFields(text);
  text << " Pending:";
  PrintDirectServiceList(text, mPending);
  text << " Removed:";
  PrintDirectServiceList(text, mRemoved);
  text << "]";
}

bool ZPDirectServiceBrowser::IsBrowsing() {
  // Every move from one list or slot to the next holds the flow lock: looked
  // at under it, a service description is found wherever it is. (Counted
  // list by list without it, one that moved on between two looks was in
  // neither.) A description between two lists still counts: taken off the
  // new-spec list while its service is made, and a service taken off the
  // pending list while it is announced, before the service list has it.
  MxScopedLock flow(&mFlowLock);
  return GetServiceList().GetCount() > 0 || mNewSpecs.GetCount() > 0 || mPending.GetCount() > 0 ||
         (mMaking.has_value() && !mMakingRemoved) || (mSettling != nullptr && !mSettlingRemoved);
}

int32_t ZPDirectServiceBrowser::GetServiceCount() { return GetServiceList().GetCount(); }

bool ZPDirectServiceBrowser::AddDirectServiceSpec(const ZPDirectServiceSpec& spec) {
  {
    // Fixed log tag: tests and log readers match it.
    CLogLine line(GetLogger(), kLogVerbose, "ZPDirectServiceBrowser::AddDirectServiceSpec");
    line << "ZPDirectServiceBrowser adding direct service spec: ";
    spec.Print(line.Text());
  }
  mNewSpecs.Append(spec);
  return true;
}

bool ZPDirectServiceBrowser::RemoveDirectServiceSpec(const ZPDirectServiceSpec& spec) {
  // Logged once the service description is gone, so that whoever reads the line finds it
  // removed.
  const bool removed = [&] {
    const auto equal = [&](const ZPDirectServiceSpec& held) {
      return &held == &spec || held.Compare(spec) == 0;
    };
    MxScopedLock flow(&mFlowLock);
    if (mRetry.EraseFirstIf([&](CRetryEntry& entry) { return equal(entry.spec); })) return true;
    if (mNewSpecs.EraseFirstIf(equal)) return true;
    if (mMaking.has_value() && !mMakingRemoved && equal(*mMaking)) {
      mMakingRemoved = true;
      return true;
    }
    ZPDirectServicePtr pending;
    if (mPending.EraseFirstIf([&](ZPDirectServicePtr& s) { return equal(s->GetSpec()); }, &pending)) {
      // Released on the browser's thread: this may run on the hub thread,
      // where a service's last release would wait for the hub's own pass.
      mDiscarded.Append(std::move(pending));
      return true;
    }
    // Looked at before the service list, which may list it already.
    if (mSettling != nullptr && !mSettlingRemoved && equal(mSettling->GetSpec())) {
      mSettlingRemoved = true;
      return true;
    }
    bool listed = false;
    GetServiceList().Walk([&](ZPDirectServicePtr& service) {
      if (!equal(service->GetSpec())) return true;
      mRemoved.Append(service);
      listed = true;
      return false;
    });
    return listed;
  }();
  {
    // Fixed log tag: tests and log readers match it.
    CLogLine line(GetLogger(), kLogVerbose, "ZPDirectServiceBrowser::RemoveDirectServiceSpec");
    line << "ZPDirectServiceBrowser removing direct service spec: ";
    spec.Print(line.Text());
  }
  return removed;
}

bool ZPDirectServiceBrowser::HoldsSpec(const ZPDirectServiceSpec& spec) {
  const auto equal = [&](const ZPDirectServiceSpec& held) { return held.Compare(spec) == 0; };
  const auto holdsService = [&](ZPDirectServicePtr& s) { return !equal(s->GetSpec()); };
  MxScopedLock flow(&mFlowLock);
  return !mRetry.Walk([&](CRetryEntry& entry) { return !equal(entry.spec); }) ||
         !mNewSpecs.Walk([&](ZPDirectServiceSpec& s) { return !equal(s); }) ||
         (mMaking.has_value() && !mMakingRemoved && equal(*mMaking)) ||
         !mPending.Walk(holdsService) ||
         (mSettling != nullptr && !mSettlingRemoved && equal(mSettling->GetSpec())) ||
         !GetServiceList().Walk(holdsService);
}

void ZPDirectServiceBrowser::DeviceAttached(const int64_t& deviceID,
                                            const UsbmuxdDeviceProperties& properties) {
  const ZPDirectServiceSpec spec =
      MakeUsbmuxdDirectServiceSpec(deviceID, properties.mSerialNumber.GetText());
  // A phone announced twice must not leave a service description behind after its one
  // detach, retried for ever.
  if (HoldsSpec(spec)) return;
  AddDirectServiceSpec(spec);
}

void ZPDirectServiceBrowser::DeviceDetached(const int64_t& deviceID,
                                            const UsbmuxdDeviceProperties& properties) {
  RemoveDirectServiceSpec(MakeUsbmuxdDirectServiceSpec(deviceID, properties.mSerialNumber.GetText()));
}

void ZPDirectServiceBrowser::SetDeviceWatcher(const CUsbmuxdDeviceWatcherPtr& watcher) {
  CUsbmuxdDeviceWatcherPtr old;
  MxScopedLock lock(&mWatcherLock);
  if (watcher.Get() == mWatcher.Get()) return;
  if (mStarted && mWatcher != nullptr) mWatcher->RemoveNotifier(this);
  old = std::move(mWatcher);
  mWatcher = watcher;
  if (mStarted && mWatcher != nullptr) mWatcher->AddNotifier(CUsbmuxdDeviceNotifierPtr(this));
}

CUsbmuxdDeviceWatcherPtr ZPDirectServiceBrowser::GetDeviceWatcher() {
  MxScopedLock lock(&mWatcherLock);
  return mWatcher;
}

void ZPDirectServiceBrowser::PrepareStartLocked(CControlAgentLock& lock) {
  lock.Unlock();
  MxScopedLock watcherLock(&mWatcherLock);
  mStarted = true;
  if (mWatcher != nullptr) mWatcher->AddNotifier(CUsbmuxdDeviceNotifierPtr(this));
}

void ZPDirectServiceBrowser::FinishAbortLocked(CControlAgentLock& lock) {
  lock.Unlock();
  MxScopedLock watcherLock(&mWatcherLock);
  // A failed watcher has let the browser go already.
  if (mStarted && mWatcher != nullptr) mWatcher->RemoveNotifier(this);
  mStarted = false;
}

void ZPDirectServiceBrowser::MakeQueuedServices(bool& work) {
  for (;;) {
    ZPDirectServiceSpec spec;
    {
      MxScopedLock flow(&mFlowLock);
      MxScopedLock lock(mNewSpecs.GetLock());
      auto& queued = mNewSpecs.ItemsLocked();
      if (queued.empty()) return;
      spec = queued.front();
      mMaking = spec;
      mMakingRemoved = false;
      mNewSpecs.EraseLocked(queued.begin());
    }
    work = true;
    // Made with no lock held: the first attempt attaches the service to the
    // hub, whose thread may be waiting for a list lock meanwhile.
    TSafeNewRecord<ZPDirectService> record;
    SafeNew(record, GetLogger(), spec);
    // Declared before the lock: a removed service is released after it.
    ZPDirectServicePtr made(record.object);
    MxScopedLock flow(&mFlowLock);
    const bool removed = mMakingRemoved;
    mMaking.reset();
    if (made != nullptr && !removed) mPending.Append(std::move(made));
  }
}

void ZPDirectServiceBrowser::AnnounceSettled(const ZPDirectServicePtr& service) {
  {
    CLogLine line(GetLogger(), kLogVerbose, kDirectLoopTag);
    line << "ZPDirectServiceBrowser resolution ";
    service->Print(line.Text());
    line << " succeeded, session ID:";
    service->GetSessionID(ZPSessionIDKind::Preferred).Print(line.Text());
    line << ".";
  }
  ProcessAddedService(service);
  MxScopedLock flow(&mFlowLock);
  // A removal that came while the service was announced found it here, not
  // yet or already in the service list: it is withdrawn the usual way.
  if (mSettlingRemoved) mRemoved.Append(service);
  mSettling = nullptr;
  mSettlingRemoved = false;
}

void ZPDirectServiceBrowser::ScanPendingServices(bool& work) {
  for (;;) {
    const std::list<ZPDirectServicePtr> pending = mPending.Snapshot();
    if (pending.empty()) return;
    work = true;
    ZPDirectServicePtr settled;
    UlqResult result = kResultNotSet;
    // Polled with no list lock held: a due retry attaches the service to
    // the hub again.
    for (const ZPDirectServicePtr& service : pending) {
      try {
        result = service->GetResult();
      } catch (int code) {
        if (code == kStopCode) throw;
        // A retry that cannot start fails the service, which is retried
        // later like any other failure.
        result = code < 0 ? code : kResultFail;
      } catch (...) {
        result = kResultUnexpected;
      }
      if (result == kResultNotSet) continue;
      settled = service;
      break;
    }
    if (settled == nullptr) return;
    {
      MxScopedLock flow(&mFlowLock);
      // A service removed meanwhile is neither listed nor retried.
      if (!mPending.EraseFirstIf([&](ZPDirectServicePtr& s) { return s.Get() == settled.Get(); })) {
        continue;
      }
      if (result == kResultSuccess) {
        mSettling = settled;
        mSettlingRemoved = false;
      } else {
        {
          CLogLine line(GetLogger(), kLogError, kDirectLoopTag);
          line << "ZPDirectServiceBrowser resolution ";
          settled->Print(line.Text());
          line.Text().AppendFormat(160, " failed with result %ld (%s), delaying for ",
                                   static_cast<long>(result), ResultName(result));
          PrintClockDuration(line.Text(), kDirectSpecRetryDelayNs);
          line << ".";
        }
        mRetry.Append(CRetryEntry{settled->GetSpec(),
                                  SaturatedClockAdd(UTimeBase::Now(), kDirectSpecRetryDelayNs)});
        continue;
      }
    }
    AnnounceSettled(settled);
  }
}

void ZPDirectServiceBrowser::ReportRunTime(int64_t passStart, int64_t sleepStart,
                                           int64_t wakeTime) {
  mRunningTime += sleepStart - passStart;
  mSleepingTime += wakeTime - sleepStart;
  if (!mReported) {
    mReported = true;
    mReportTime = wakeTime;
    return;
  }
  if (wakeTime - mReportTime < kRunTimeReportNs) return;
  {
    CLogLine line(GetLogger(), kLogInfo, kDirectLoopTag);
    line << "ZPDirectServiceBrowser runtime ";
    PrintClockDuration(line.Text(), mRunningTime);
    line << " sleeptime ";
    PrintClockDuration(line.Text(), mSleepingTime);
    const int64_t total = mRunningTime + mSleepingTime;
    line.Text().AppendFormat(
        48, ", running %.3f%% of the time.",
        total > 0 ? static_cast<double>(mRunningTime) * 100.0 / static_cast<double>(total) : 0.0);
  }
  mRunningTime = 0;
  mSleepingTime = 0;
  mReportTime = wakeTime;
}

void ZPDirectServiceBrowser::DoRunThreadLoop() {
  for (;;) {
    const int64_t passStart = UTimeBase::Now();
    bool work = false;
    mDiscarded.TakeAll();

    std::optional<ZPDirectServiceSpec> due;
    {
      MxScopedLock flow(&mFlowLock);
      MxScopedLock lock(mRetry.GetLock());
      auto& entries = mRetry.ItemsLocked();
      if (!entries.empty()) work = true;
      for (auto at = entries.begin(); at != entries.end(); ++at) {
        if (at->due > passStart) continue;
        due = at->spec;
        mRetry.EraseLocked(at);
        mNewSpecs.Append(*due);
        break;
      }
    }
    if (due.has_value()) {
      CLogLine line(GetLogger(), kLogVerbose, kDirectLoopTag);
      line << "ZPDirectServiceBrowser retrying direct service spec: ";
      due->Print(line.Text());
    }

    MakeQueuedServices(work);
    ScanPendingServices(work);

    for (ZPDirectServicePtr& removed : mRemoved.TakeAll()) {
      work = true;
      ProcessRemovedService(removed);
    }

    const int64_t sleepStart = UTimeBase::Now();
    const int64_t wait = mPending.GetCount() > 0 ? kDirectPendingPassNs
                         : work                  ? kDirectActivePassNs
                                                 : kDirectQuietPassNs;
    UlqTimeout<0> wake(SaturatedClockAdd(sleepStart, wait));
    int64_t step = kNoStep;
    while (SleepWithAgent(wake, GetAgent(), step)) {
    }
    ReportRunTime(passStart, sleepStart, UTimeBase::Now());
  }
}

CStringBuilder ZPDirectServiceBrowser::GetServiceName(const char* sessionID, bool decorate) {
  return GetDecoratedServiceName(sessionID, decorate, true);
}

// ---- Actuators

ZPDirectServiceBrowserActuator::ZPDirectServiceBrowserActuator()
    : ZPMergedBrowserActuator(kDirectBrowserActuatorCode, 0, "DirectServiceBrowser") {}

UlqResult ZPDirectServiceBrowserActuator::StartActuation(ZPServiceBrowserHandle& handle,
                                                         const ZPMergedServiceBrowserPtr& browser,
                                                         const ZPServiceBrowserHandle&,
                                                         const CCountedObjectPtr&) {
  TSafeNewRecord<ZPDirectServiceBrowser> record;
  const UlqResult made = SafeNew(record, browser->GetLogger(), CUsbmuxdDeviceWatcherPtr());
  if (record.object == nullptr) return made != 0 ? made : kResultOutOfMemory;
  return MakeServiceBrowserHandle(handle, CCountedPtr<ZPServiceBrowser>(record.object));
}

ZPDirectServiceSpecActuator::ZPDirectServiceSpecActuator()
    : ZPMergedBrowserActuator(kDirectSpecActuatorCode, kDirectBrowserActuatorCode,
                              "DirectServiceSpec") {}

UlqResult ZPDirectServiceSpecActuator::StartActuation(ZPServiceBrowserHandle&,
                                                      const ZPMergedServiceBrowserPtr&,
                                                      const ZPServiceBrowserHandle& dependencyHandle,
                                                      const CCountedObjectPtr& parameter) {
  ZPDirectServiceBrowser* direct = DirectBrowserOf(dependencyHandle);
  if (direct == nullptr) return kResultPointer;
  const auto* carrier = ZPDirectServiceSpecCarrier::From(parameter.Get());
  if (carrier == nullptr) return kResultUnexpected;
  return direct->AddDirectServiceSpec(*carrier->GetValue()) ? kResultSuccess : kResultFail;
}

UlqResult ZPDirectServiceSpecActuator::StopActuation(ZPServiceBrowserHandle&,
                                                     const ZPMergedServiceBrowserPtr&,
                                                     const ZPServiceBrowserHandle& dependencyHandle,
                                                     const CCountedObjectPtr& parameter) {
  ZPDirectServiceBrowser* direct = DirectBrowserOf(dependencyHandle);
  if (direct == nullptr) return kResultPointer;
  const auto* carrier = ZPDirectServiceSpecCarrier::From(parameter.Get());
  if (carrier == nullptr) return kResultUnexpected;
  return direct->RemoveDirectServiceSpec(*carrier->GetValue()) ? kResultSuccess : kResultFail;
}

ZPUsbmuxdMergedBrowserActuator::ZPUsbmuxdMergedBrowserActuator()
    : ZPMergedBrowserActuator(kUsbmuxdActuatorCode, kDirectBrowserActuatorCode, "Usbmuxd") {}

UlqResult ZPUsbmuxdMergedBrowserActuator::StartActuation(ZPServiceBrowserHandle&,
                                                         const ZPMergedServiceBrowserPtr&,
                                                         const ZPServiceBrowserHandle& dependencyHandle,
                                                         const CCountedObjectPtr&) {
  ZPDirectServiceBrowser* direct = DirectBrowserOf(dependencyHandle);
  if (direct == nullptr) return kResultPointer;
  TSafeNewRecord<CUsbmuxdDeviceWatcher> record;
  const UlqResult made = SafeNew(record, CSocketDeadline::FromNow(kWatcherDeadlineNs),
                                 direct->GetLogger(), false);
  if (record.object == nullptr) return made != 0 ? made : kResultOutOfMemory;
  direct->SetDeviceWatcher(CUsbmuxdDeviceWatcherPtr(record.object));
  return kResultSuccess;
}

UlqResult ZPUsbmuxdMergedBrowserActuator::CheckActuation(ZPServiceBrowserHandle&,
                                                         const ZPMergedServiceBrowserPtr&,
                                                         const ZPServiceBrowserHandle& dependencyHandle,
                                                         const CCountedObjectPtr&) {
  ZPDirectServiceBrowser* direct = DirectBrowserOf(dependencyHandle);
  if (direct == nullptr) return kResultPointer;
  const CUsbmuxdDeviceWatcherPtr watcher = direct->GetDeviceWatcher();
  if (watcher == nullptr) return kResultUnexpected;
  return watcher->GetFailureCode();
}

UlqResult ZPUsbmuxdMergedBrowserActuator::StopActuation(ZPServiceBrowserHandle&,
                                                        const ZPMergedServiceBrowserPtr&,
                                                        const ZPServiceBrowserHandle& dependencyHandle,
                                                        const CCountedObjectPtr&) {
  ZPDirectServiceBrowser* direct = DirectBrowserOf(dependencyHandle);
  if (direct == nullptr) return kResultPointer;
  direct->SetDeviceWatcher(CUsbmuxdDeviceWatcherPtr());
  return kResultSuccess;
}

namespace {
// Made at start-up like the other actuators, registering themselves.
ZPDirectServiceBrowserActuator gDirectBrowserActuator;
ZPDirectServiceSpecActuator gDirectSpecActuator;
ZPUsbmuxdMergedBrowserActuator gUsbmuxdActuator;
}  // namespace

ZPDirectServiceBrowserActuator& DirectServiceBrowserActuator() { return gDirectBrowserActuator; }
ZPDirectServiceSpecActuator& DirectServiceSpecActuator() { return gDirectSpecActuator; }
ZPUsbmuxdMergedBrowserActuator& UsbmuxdMergedBrowserActuator() { return gUsbmuxdActuator; }
