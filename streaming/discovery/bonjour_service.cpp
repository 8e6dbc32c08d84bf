#include "streaming/discovery/bonjour_service.h"

#include <cstring>

#include "base/objects/counted_carrier.h"
#include "base/objects/safe_new.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "streaming/discovery/merged_service_browser.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kBonjourServiceResultTag = "ZPBonjourResolvingService::GetResult";
// Fixed log tag: tests and log readers match it.
constexpr const char* kBonjourLoopTag = "ZPBonjourResolvingServiceBrowser::DoRunThreadLoop";
// The browsing session gives up after this many restarts of its daemon.
constexpr int32_t kBrowsingRestartLimit = 3;
constexpr int64_t kBonjourPendingPassNs = 2'000'000;
constexpr int64_t kBonjourActivePassNs = 10'000'000;
constexpr int64_t kBonjourQuietPassNs = 50'000'000;

bool SameRegistration(const CNetworkBonjourRegistration& a, const CNetworkBonjourRegistration& b) {
  return a == b;
}

bool IsEmptyBrowseRegistration(const CNetworkBonjourRegistration& registration) {
  return registration.GetType()[0] == 0 && registration.GetName()[0] == 0 &&
         registration.GetDomain()[0] == 0 && registration.GetInterfaceIndex() == 0;
}

// A browsing session for registration told to notifier; none when it
// cannot be made.
CCountedPtr<CNetworkBonjourBrowsingSession> MakeBrowsingSession(
    const CNetworkBonjourRegistration& registration, const CCountedPtr<CRelayLogger>& logger,
    CNetworkBonjourBrowsingNotifier* notifier) {
  TSafeNewRecord<CNetworkBonjourBrowsingSession> record;
  SafeNew(record, registration, logger, CNetworkBonjourBrowsingNotifierPtr(notifier), false,
          kBrowsingRestartLimit);
  return CCountedPtr<CNetworkBonjourBrowsingSession>(record.object);
}

void SleepBrowserPass(CAbstractControlAgent* agent, int64_t wait) {
  UlqTimeout<0> wake(SaturatedClockAdd(UTimeBase::Now(), wait));
  int64_t step = kNoStep;
  const CAbstractControlAgentPtr held(agent);
  while (SleepWithAgent(wake, held, step)) {
  }
}

}  // namespace

// ---- ZPBonjourResolvingService

ZPBonjourResolvingService::ZPBonjourResolvingService(const CCountedPtr<CRelayLogger>& logger,
                                                     const CNetworkBonjourRegistration& registration)
    : ZPResolvingService(logger), mRegistration(registration) {
  mResolution = CCountedPtr<CNetworkBonjourResolution>(
      new CNetworkBonjourResolution(registration, logger, false));
}

ZPBonjourResolvingService::~ZPBonjourResolvingService() = default;

UlqResult ZPBonjourResolvingService::FinishLocked(CControlAgentLock& lock, UlqResult result) {
  SetResultLocked(lock, result);
  CCountedPtr<CNetworkBonjourResolution> resolution = std::move(mResolution);
  CCountedPtr<CNetworkBonjourAddressLookup> lookup = std::move(mLookup);
  lock.Unlock();
  return result;
}

// DNS-SD queries are started and stopped with the service's lock left: that
// takes the DNS-SD thread's socket set, whose thread takes the browser's list
// lock (a registration went), under which notifiers print this service.
UlqResult ZPBonjourResolvingService::GetResult() {
  std::vector<CCountedPtr<CNetworkBonjourAddressLookup>> failedLookups;  // released after the lock
  CControlAgentLock lock(mAgent);
  const UlqResult stored = mResult.load();
  if (stored != kResultNotSet) return stored;
  if (mCursor < 0) {
    if (mResolution == nullptr) return kResultNotSet;
    const int32_t state = mResolution->GetState();
    if (state == CNetworkBonjourSession::kStatePending || state == CNetworkBonjourSession::kStateNone) {
      return kResultNotSet;
    }
    if (state == CNetworkBonjourSession::kStateFailed) {
      const int32_t error = mResolution->GetErrorCode();
      LogPrintf(GetLogger(), kBonjourServiceResultTag, kLogError,
                "Bonjour resolution failed with error %d (%s).", error, ResultName(error));
      return FinishLocked(lock, error < 0 ? error : kResultFail);
    }
    mReplies = mResolution->GetDetails();
    for (const CNetworkBonjourServiceDetails& reply : mReplies) {
      if (reply.GetPort() == kZPUpgradeServicePort) {
        CLogLine line(GetLogger(), kLogInfo, kBonjourServiceResultTag);
        line << "Filtering out 'please upgrade' resolution: ";
        mResolution->Print(line.Text());
        return FinishLocked(lock, kZPPleaseUpgradeResult);
      }
    }
    if (mReplies.empty()) {
      LogPrintf(GetLogger(), kBonjourServiceResultTag, kLogError, "No resolved Bonjour services.");
      return FinishLocked(lock, kResultFail);
    }
    mCursor = 0;
    CLogLine line(GetLogger(), kLogInfo, kBonjourServiceResultTag);
    line << "Bonjour resolution completed: ";
    mResolution->Print(line.Text());
  }
  for (;;) {
    UlqResult error = 0;
    if (mLookup == nullptr) {
      CNetworkBonjourServiceDetails reply = mReplies[static_cast<size_t>(mCursor)];
      const int32_t cursor = mCursor;
      lock.Unlock();
      TSafeNewRecord<CNetworkBonjourAddressLookup> record;
      error = SafeNew(record, reply, GetLogger(), 0u, false, false, true, false, false,
                      UlqTimeout<0>(kClockForever));
      CCountedPtr<CNetworkBonjourAddressLookup> made(record.object);
      lock.Lock();
      // Another caller settled the service or moved on meanwhile: its state
      // stands, and this lookup goes (released after the lock is left).
      const UlqResult settled = mResult.load();
      if (settled != kResultNotSet || mCursor != cursor || mLookup != nullptr) {
        lock.Unlock();
        made.Clear();
        return settled;
      }
      mLookup = std::move(made);
      if (mLookup == nullptr && error >= 0) error = kResultOutOfMemory;
    }
    if (mLookup != nullptr) {
      const int32_t state = mLookup->GetState();
      if (state == CNetworkBonjourSession::kStateRunning) break;
      if (state != CNetworkBonjourSession::kStateFailed) return kResultNotSet;
      error = mLookup->GetErrorCode();
    }
    if (error >= 0) error = kResultFail;
    failedLookups.push_back(std::move(mLookup));
    LogPrintf(GetLogger(), kBonjourServiceResultTag, kLogWarning,
              "Error %d (%s) attempting Bonjour lookup, trying next.", error, ResultName(error));
    if (++mCursor >= static_cast<int32_t>(mReplies.size())) {
      LogPrintf(GetLogger(), kBonjourServiceResultTag, kLogError,
                "Ran out of resolved Bonjour services to look up.");
      return FinishLocked(lock, kResultFail);
    }
  }
  {
    CLogLine line(GetLogger(), kLogInfo, kBonjourServiceResultTag);
    line << "Bonjour address lookup completed: ";
    mLookup->Print(line.Text());
  }
  if (mResolution != nullptr) {
    for (const CNetworkBonjourServiceDetails& reply : mReplies) {
      mExtracted.ReadTXTRecord(reply.GetTXTRecord());
    }
  }
  const ZPServiceSessionID id = GetSessionID(ZPSessionIDKind::Preferred);
  const int32_t interfaceIndex = GetInterfaceIndex();
  for (const CNetworkAddress& address : mLookup->GetAddresses()) {
    mAddresses.emplace_back(address, id.mSessionRef, interfaceIndex);
  }
  return FinishLocked(lock, kResultSuccess);
}

ZPServiceAddressList ZPBonjourResolvingService::GetAddresses() {
  if (GetResult() != kResultSuccess) return ZPServiceAddressList();
  CControlAgentLock lock(mAgent);
  return mAddresses;
}

ZPServiceSessionID ZPBonjourResolvingService::GetSessionID(ZPSessionIDKind kind) {
  if (kind != ZPSessionIDKind::Basic && !mExtracted.mVendorDeviceUUID.IsEmpty() &&
      mExtracted.mSessionRef != 0) {
    const char* name = !mExtracted.mUTF8Name.IsEmpty() ? mExtracted.mUTF8Name.GetText()
                       : mRegistration.GetName()[0] != 0 ? mRegistration.GetName()
                                                          : "Mirro Van";
    return ZPServiceSessionID(kSessionIDTypeBonjourIdeal, name, mExtracted.FormatUSID().GetText(),
                              mExtracted.mSessionRef);
  }
  if (kind == ZPSessionIDKind::Ideal) return ZPServiceSessionID();
  return MakeBrowseSessionID(mRegistration, mExtracted.mUTF8Name.GetText());
}

int32_t ZPBonjourResolvingService::GetInterfaceIndex() { return mRegistration.GetInterfaceIndex(); }

CStringBuilder ZPBonjourResolvingService::GetInterfaceName() {
  return NetworkInterfaceName(mRegistration.GetInterfaceIndex());
}

uint32_t ZPBonjourResolvingService::GetProtocolVersion() { return mExtracted.mZephrinVersion; }

CNetworkBonjourRegistration ZPBonjourResolvingService::GetRegistration() { return mRegistration; }

void ZPBonjourResolvingService::Print(CStringBuilder& text) {
  CControlAgentLock lock(mAgent);
  text << "[";
  PrintFields(text);
  if (mResolution != nullptr) {
    text << " Resolution:";
    mResolution->Print(text);
  } else {
    text << " Registration:" << mRegistration;
  }
  if (mLookup != nullptr) {
    text << " Lookup:";
    mLookup->Print(text);
  }
  if (!mAddresses.empty()) {
    text << " Addresses:";
    PrintServiceAddressList(text, mAddresses);
    text << " Extracted:[ZPBonjourResolvedDetails";
    mExtracted.Print(text);
    text << "]";
  }
  text << "]";
}

// ---- ZPBonjourResolvingServiceBrowser

ZPBonjourResolvingServiceBrowser::ZPBonjourResolvingServiceBrowser(
    const CCountedPtr<CRelayLogger>& logger, const CNetworkBonjourRegistration& browseRegistration)
    : TZPServiceBrowser<ZPBonjourResolvingService>(logger), mBrowseRegistration(browseRegistration) {
  mFlowLock.Init();
}

ZPBonjourResolvingServiceBrowser::~ZPBonjourResolvingServiceBrowser() {
  // A resolving service's sessions leave the hub when it goes, which takes
  // the hub's lock: the services are released with no list lock held.
  mRemoved.TakeAll();
  mPending.TakeAll();
  GetServiceList().TakeAll();
  mAddedRegistrations.ClearFromTail();
  mSession.Clear();
  mFlowLock.Delete();
}

namespace {

void PrintBonjourServiceList(CStringBuilder& text, TLockedList<ZPBonjourResolvingServicePtr>& list) {
  text << "List<ZPBonjourResolvingServicePtr> = {";
  bool first = true;
  list.Walk([&](ZPBonjourResolvingServicePtr& service) {
    text << (first ? " " : ", ");
    first = false;
    if (service == nullptr) {
      text << "(null)";
    } else {
      service->Print(text);
    }
    return true;
  });
  text << " }";
}

}  // namespace

void ZPBonjourResolvingServiceBrowser::Print(CStringBuilder& text) {
  text << "[";
  DescribeFields(text);
  if (mSession != nullptr) {
    text << " BonjourBrowser:";
    mSession->Print(text);
  }
  text << " Pending:";
  PrintBonjourServiceList(text, mPending);
  text << " Removed:";
  PrintBonjourServiceList(text, mRemoved);
  text << "]";
}

bool ZPBonjourResolvingServiceBrowser::IsBrowsing() {
  CControlAgentLock lock(mAgent);
  return mSession != nullptr;
}

UlqResult ZPBonjourResolvingServiceBrowser::GetBrowsingError() {
  CControlAgentLock lock(mAgent);
  if (mSession == nullptr) return IsEmptyBrowseRegistration(mBrowseRegistration) ? 0 : kResultFail;
  if (mSession->GetState() != CNetworkBonjourSession::kStateFailed) return 0;
  const int32_t error = mSession->GetErrorCode();
  return error < 0 ? error : kResultFail;
}

void ZPBonjourResolvingServiceBrowser::PrepareStartLocked(CControlAgentLock& lock) {
  if (IsEmptyBrowseRegistration(mBrowseRegistration)) return;
  mSession = MakeBrowsingSession(mBrowseRegistration, GetLogger(), this);
}

void ZPBonjourResolvingServiceBrowser::FinishAbortLocked(CControlAgentLock& lock) {
  const CCountedPtr<CNetworkBonjourBrowsingSession> session = mSession;
  if (session == nullptr) return;
  // The removal waits for a notification in progress, which takes none of
  // the operation's locks.
  lock.Unlock();
  session->RemoveNotifier(CNetworkBonjourBrowsingNotifierPtr(this));
}

void ZPBonjourResolvingServiceBrowser::RegistrationAdded(
    const CNetworkBonjourRegistration& registration) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetLogger(), kLogVerbose, "ZPBonjourResolvingServiceBrowser::RegistrationAdded")
      << "ZPBonjourResolvingServiceBrowser received added registration " << registration;
  mAddedRegistrations.Append(registration);
}

void ZPBonjourResolvingServiceBrowser::RegistrationRemoved(
    const CNetworkBonjourRegistration& registration) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetLogger(), kLogVerbose, "ZPBonjourResolvingServiceBrowser::RegistrationRemoved")
      << "ZPBonjourResolvingServiceBrowser received removed registration " << registration;
  // A withdrawn pending service is released after the lock.
  ZPBonjourResolvingServicePtr pending;
  MxScopedLock flow(&mFlowLock);
  if (mAddedRegistrations.EraseFirstIf(
          [&](CNetworkBonjourRegistration& queued) { return SameRegistration(queued, registration); })) {
    return;
  }
  if (mMaking.has_value() && !mMakingRemoved && SameRegistration(*mMaking, registration)) {
    mMakingRemoved = true;
    return;
  }
  if (mPending.EraseFirstIf(
          [&](ZPBonjourResolvingServicePtr& service) {
            return SameRegistration(service->GetRegistration(), registration);
          },
          &pending)) {
    return;
  }
  // Looked at before the service list, which may list it already.
  if (mSettling != nullptr && !mSettlingRemoved &&
      SameRegistration(mSettling->GetRegistration(), registration)) {
    mSettlingRemoved = true;
    return;
  }
  GetServiceList().Walk([&](ZPBonjourResolvingServicePtr& service) {
    if (!SameRegistration(service->GetRegistration(), registration)) return true;
    mRemoved.Append(service);
    return false;
  });
}

void ZPBonjourResolvingServiceBrowser::DoRunThreadLoop() {
  for (;;) {
    bool activity = false;
    for (;;) {
      CNetworkBonjourRegistration registration;
      {
        MxScopedLock flow(&mFlowLock);
        MxScopedLock lock(mAddedRegistrations.GetLock());
        auto& queued = mAddedRegistrations.ItemsLocked();
        if (queued.empty()) break;
        registration = queued.front();
        mMaking = registration;
        mMakingRemoved = false;
        mAddedRegistrations.EraseLocked(queued.begin());
      }
      activity = true;
      TSafeNewRecord<ZPBonjourResolvingService> record;
      SafeNew(record, GetLogger(), registration);
      // Declared before the lock: a withdrawn service is released after it.
      ZPBonjourResolvingServicePtr made(record.object);
      MxScopedLock flow(&mFlowLock);
      if (made != nullptr && !mMakingRemoved) mPending.Append(std::move(made));
      mMaking.reset();
    }
    for (;;) {
      // Polled without the pending list's lock: a step of a resolution
      // attaches a lookup to the hub, whose thread may meanwhile wait for
      // that lock to drop a withdrawn registration.
      const std::list<ZPBonjourResolvingServicePtr> pending = mPending.Snapshot();
      if (!pending.empty()) activity = true;
      ZPBonjourResolvingServicePtr settled;
      UlqResult result = kResultNotSet;
      for (const ZPBonjourResolvingServicePtr& service : pending) {
        result = service->GetResult();
        if (result == kResultNotSet) continue;
        settled = service;
        break;
      }
      if (settled == nullptr) break;
      {
        MxScopedLock flow(&mFlowLock);
        // One withdrawn meanwhile is dropped, never listed.
        if (!mPending.EraseFirstIf(
                [&](ZPBonjourResolvingServicePtr& s) { return s.Get() == settled.Get(); })) {
          continue;
        }
        if (result == kResultSuccess) {
          mSettling = settled;
          mSettlingRemoved = false;
        }
      }
      if (result == kResultSuccess) {
        CLogLine line(GetLogger(), kLogVerbose, kBonjourLoopTag);
        line << "ZPBonjourResolvingServiceBrowser resolution ";
        settled->Print(line.Text());
        line << " succeeded, session ID:";
        settled->GetSessionID(ZPSessionIDKind::Preferred).Print(line.Text());
        line << ".";
      } else {
        CLogLine line(GetLogger(), kLogError, kBonjourLoopTag);
        line << "ZPBonjourResolvingServiceBrowser resolution ";
        settled->Print(line.Text());
        line.Text().AppendFormat(24, " failed with result %ld.", static_cast<long>(result));
      }
      if (result != kResultSuccess) continue;
      ProcessAddedService(settled);
      MxScopedLock flow(&mFlowLock);
      // A withdrawal that came while the service was announced found it in
      // the settling slot: it is removed the usual way.
      if (mSettlingRemoved) mRemoved.Append(settled);
      mSettling = nullptr;
      mSettlingRemoved = false;
    }
    for (ZPBonjourResolvingServicePtr& removed : mRemoved.TakeAll()) {
      activity = true;
      ProcessRemovedService(removed);
    }
    SleepBrowserPass(GetAgent().Get(), mPending.GetCount() > 0 ? kBonjourPendingPassNs
                                       : activity             ? kBonjourActivePassNs
                                                              : kBonjourQuietPassNs);
  }
}

CStringBuilder ZPBonjourResolvingServiceBrowser::GetServiceName(const char* sessionID,
                                                                bool decorate) {
  // DNS-SD lists a service once per interface; an unknown index names none.
  return GetDecoratedServiceName(sessionID, decorate, false);
}

// ---- ZPBonjourServiceBrowser

ZPBonjourServiceBrowser::ZPBonjourServiceBrowser(
    const CCountedPtr<CRelayLogger>& logger, const CNetworkBonjourRegistration& browseRegistration)
    : ZPServiceBrowser(logger), mBrowseRegistration(browseRegistration) {}

ZPBonjourServiceBrowser::~ZPBonjourServiceBrowser() { mSession.Clear(); }

void ZPBonjourServiceBrowser::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  if (mSession != nullptr) {
    text << " BonjourBrowser:";
    mSession->Print(text);
  }
  text << "]";
}

bool ZPBonjourServiceBrowser::IsBrowsing() {
  CControlAgentLock lock(mAgent);
  return mSession != nullptr;
}

int32_t ZPBonjourServiceBrowser::GetServiceCount() {
  CCountedPtr<CNetworkBonjourBrowsingSession> session;
  {
    CControlAgentLock lock(mAgent);
    session = mSession;
  }
  if (session == nullptr || session->GetState() != CNetworkBonjourSession::kStateRunning) return 0;
  return static_cast<int32_t>(session->GetServices().size());
}

template <class Pick>
CCountedPtr<ZPResolvingService> ZPBonjourServiceBrowser::WaitFor(UlqTimeout<0> deadline,
                                                                  Pick&& pick) {
  CCountedPtr<CNetworkBonjourBrowsingSession> session;
  {
    CControlAgentLock lock(mAgent);
    session = mSession;
  }
  const auto up = [&] {
    return session != nullptr && session->GetState() == CNetworkBonjourSession::kStateRunning;
  };
  if (deadline.deadline == INT64_MIN && !up()) return nullptr;
  for (;;) {
    if (up()) {
      const std::vector<CNetworkBonjourRegistration> found = session->GetServices();
      const CNetworkBonjourRegistration* chosen = pick(found);
      if (chosen != nullptr) {
        TSafeNewRecord<ZPBonjourResolvingService> record;
        SafeNew(record, GetLogger(), *chosen);
        return CCountedPtr<ZPResolvingService>(record.object);
      }
    }
    if (UTimeBase::Now() >= deadline.deadline) return nullptr;
    MxSleep(kServiceLookupPollNs);
  }
}

CCountedPtr<ZPResolvingService> ZPBonjourServiceBrowser::WaitForServiceAt(int32_t index,
                                                                          UlqTimeout<0> deadline) {
  return WaitFor(deadline, [&](const std::vector<CNetworkBonjourRegistration>& found) {
    return index >= 0 && static_cast<size_t>(index) < found.size()
               ? &found[static_cast<size_t>(index)]
               : nullptr;
  });
}

CCountedPtr<ZPResolvingService> ZPBonjourServiceBrowser::WaitForService(const char* sessionID,
                                                                        UlqTimeout<0> deadline) {
  if (!IsBasicBonjourSessionID(sessionID)) return nullptr;
  return WaitFor(deadline, [&](const std::vector<CNetworkBonjourRegistration>& found)
                               -> const CNetworkBonjourRegistration* {
    for (const CNetworkBonjourRegistration& registration : found) {
      if (std::strcmp(MakeBrowseSessionID(registration, nullptr).mID.GetText(), sessionID) == 0) return &registration;
    }
    return nullptr;
  });
}

CStringBuilder ZPBonjourServiceBrowser::GetServiceName(const char* sessionID, bool) {
  return BasicBonjourSessionIDName(sessionID);
}

void ZPBonjourServiceBrowser::RegistrationAdded(const CNetworkBonjourRegistration& registration) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetLogger(), kLogVerbose, "ZPBonjourServiceBrowser::RegistrationAdded")
      << "ZPBonjourServiceBrowser received added registration " << registration;
  if (GetNotifierCount() == 0) return;
  const ZPServiceSessionID id = MakeBrowseSessionID(registration, nullptr);
  WalkNotifiers([&](ZPServiceNotifier& notifier) { notifier.ServiceAdded(id.mName.GetText(), id.mID.GetText()); },
                false);
}

void ZPBonjourServiceBrowser::RegistrationRemoved(const CNetworkBonjourRegistration& registration) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetLogger(), kLogVerbose, "ZPBonjourServiceBrowser::RegistrationRemoved")
      << "ZPBonjourServiceBrowser received removed registration " << registration;
  if (GetNotifierCount() == 0) return;
  const ZPServiceSessionID id = MakeBrowseSessionID(registration, nullptr);
  WalkNotifiers([&](ZPServiceNotifier& notifier) { notifier.ServiceRemoved(id.mName.GetText(), id.mID.GetText()); },
                false);
}

void ZPBonjourServiceBrowser::PrepareStartLocked(CControlAgentLock& lock) {
  if (IsEmptyBrowseRegistration(mBrowseRegistration)) return;
  mSession = MakeBrowsingSession(mBrowseRegistration, GetLogger(), this);
}

void ZPBonjourServiceBrowser::FinishAbortLocked(CControlAgentLock& lock) {
  const CCountedPtr<CNetworkBonjourBrowsingSession> session = mSession;
  if (session == nullptr) return;
  lock.Unlock();
  session->RemoveNotifier(CNetworkBonjourBrowsingNotifierPtr(this));
}

void ZPBonjourServiceBrowser::DoRunThreadLoop() {
  for (;;) SleepBrowserPass(GetAgent().Get(), kEnormousDuration);
}

// ---- ZPBonjourMergedBrowserActuator

ZPBonjourMergedBrowserActuator::ZPBonjourMergedBrowserActuator()
    : ZPMergedBrowserActuator(kBonjourActuatorCode, 0, "Bonjour") {}

UlqResult ZPBonjourMergedBrowserActuator::StartActuation(ZPServiceBrowserHandle& handle,
                                                         const ZPMergedServiceBrowserPtr& browser,
                                                         const ZPServiceBrowserHandle&,
                                                         const CCountedObjectPtr& parameter) {
  const auto* carrier = TCountedCarrier<CNetworkBonjourRegistration>::From(parameter.Get());
  const CNetworkBonjourRegistration registration =
      carrier != nullptr ? *carrier->GetValue() : MakeServiceRegistration(nullptr, false);
  TSafeNewRecord<ZPBonjourResolvingServiceBrowser> record;
  const UlqResult made = SafeNew(record, browser->GetLogger(), registration);
  if (record.object == nullptr) return made != 0 ? made : kResultOutOfMemory;
  return MakeServiceBrowserHandle(handle, CCountedPtr<ZPServiceBrowser>(record.object));
}

UlqResult ZPBonjourMergedBrowserActuator::CheckActuation(ZPServiceBrowserHandle& handle,
                                                         const ZPMergedServiceBrowserPtr&,
                                                         const ZPServiceBrowserHandle&,
                                                         const CCountedObjectPtr&) {
  auto* bonjour = handle != nullptr
                      ? dynamic_cast<ZPBonjourResolvingServiceBrowser*>(handle->GetOperation().Get())
                      : nullptr;
  if (bonjour == nullptr) return kResultPointer;
  return bonjour->GetBrowsingError();
}

namespace {
// Made at start-up like the other actuators, registering itself.
ZPBonjourMergedBrowserActuator gBonjourActuator;
}  // namespace

ZPBonjourMergedBrowserActuator& BonjourMergedBrowserActuator() { return gBonjourActuator; }
