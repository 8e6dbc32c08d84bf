#include "streaming/outgoing/outgoing_session.h"

#include <algorithm>
#include <cstring>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/outgoing/outgoing_connection.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kSessionTag = "ZPOutgoingSession::DoRunThreadLoop";
constexpr int64_t kPollNs = 20'000'000;
constexpr int64_t kUpkeepCapNs = 250'000'000;
constexpr uint16_t kRankZeroFamily = 44;
constexpr uint32_t kLoopbackIPv4 = 0x7F000001u;

bool IsCyclingMode(ZPServiceInstructionMode mode) { return mode >= 5 && mode <= 8; }

bool IsAllZero(const CNetworkAddress& address) {
  const uint8_t* bytes = address.GetBytes();
  return std::all_of(bytes, bytes + kNetworkAddressSize, [](uint8_t b) { return b == 0; });
}

// Whether a is better than b.
bool IsBetterAddress(const ZPServiceAddress& a, const ZPServiceAddress& b) {
  const bool aUsb = a.mAddress.GetFamily() == kNetworkFamilyUsbmuxd;
  const bool bUsb = b.mAddress.GetFamily() == kNetworkFamilyUsbmuxd;
  if (aUsb == bUsb && a.mSessionRef != b.mSessionRef) return a.mSessionRef > b.mSessionRef;
  return ZPServiceAddressRank(a) < ZPServiceAddressRank(b);
}

void AppendAddress(CStringBuilder& text, const ZPServiceAddress& address) { address.Print(text); }

}  // namespace

ZPServiceInstructionMode ZPResolveInstructionMode(ZPServiceInstructionMode requested,
                                                  const char* deviceID) {
  // 0 null, 1 empty or "*", 2 "[Block]", 3 other text.
  const int32_t kind = deviceID == nullptr                                           ? 0
                       : deviceID[0] == 0 || std::strcmp(deviceID, "*") == 0        ? 1
                       : std::strcmp(deviceID, "[Block]") == 0                       ? 2
                                                                                     : 3;
  switch (requested) {
    case 0: case 1: case 2: return kZPInstructionIndex;
    case kZPInstructionDeviceID: {
      constexpr ZPServiceInstructionMode table[4] = {3, 5, 4, 6};
      return table[kind];
    }
    case kZPInstructionCycleDeviceID: return kind == 2 ? 7 : 5;
    case kZPInstructionCycleDeviceIDIndefinitely: return kind == 2 ? 8 : 6;
    default: return requested;
  }
}

bool ZPServiceInstructions::IsSatisfiable() const {
  if (mMode == kZPInstructionAddresses) return !mAddresses.empty();
  ZPServiceBrowser* browser = GetBrowser();
  if (browser == nullptr) return false;
  switch (mMode) {
    case kZPInstructionIndex: return mIndex < browser->GetServiceCount();
    case kZPInstructionDeviceID:
    case kZPInstructionCycleDeviceID:
      return browser->WaitForService(mDeviceID.GetText(), UlqTimeout<0>::Expired()) != nullptr;
    case kZPInstructionCycleAll: return browser->GetServiceCount() > 0;
    case kZPInstructionCycleAllIndefinitely:
    case kZPInstructionCycleDeviceIDIndefinitely: return true;
    default: return false;
  }
}

void ZPServiceInstructions::Describe(CStringBuilder& text, bool shortForm) const {
  switch (mMode) {
    case kZPInstructionNone: text << "<None>"; break;
    case kZPInstructionService: {
      text << (shortForm ? "Svc:" : "Service:");
      if (mService == nullptr) {
        text << "(none)";
      } else {
        text << mService->GetSessionID(ZPSessionIDKind::Preferred).mName.GetText();
      }
      break;
    }
    case kZPInstructionAddresses: {
      text << (shortForm ? "Addr:{" : "Addresses:{");
      const char* separator = "";
      for (const ZPServiceAddress& address : mAddresses) {
        text << separator;
        AppendAddress(text, address);
        if (shortForm) {
          if (mAddresses.size() > 1) text << ",...";
          break;
        }
        separator = ", ";
      }
      text << "}";
      break;
    }
    case kZPInstructionIndex: text.AppendFormat(24, shortForm ? "Idx:%d" : "Index:%d", mIndex); break;
    case kZPInstructionDeviceID: text << (shortForm ? "DevID:" : "DeviceID:") << mDeviceID.GetText(); break;
    case kZPInstructionCycleAll: text << (shortForm ? "All+" : "CycleAll"); break;
    case kZPInstructionCycleAllIndefinitely: text << (shortForm ? "All++" : "CycleAllIndefinitely"); break;
    case kZPInstructionCycleDeviceID:
      text << (shortForm ? "DevID+:" : "CycleDeviceID:") << mDeviceID.GetText();
      break;
    case kZPInstructionCycleDeviceIDIndefinitely:
      text << (shortForm ? "DevID++:" : "CycleDeviceIDIndefinitely:") << mDeviceID.GetText();
      break;
    default: text << "<Unknown>"; break;
  }
}

int32_t ZPServiceInstructions::GetConnectionClass() const {
  switch (mMode) {
    case 1: case 2: case 4: case 7: case 8: return mFlag != 0 ? 0x04000000 : 0x05000000;
    default: return mFlag != 0 ? 0x01000000 : 0x02000000;
  }
}

int32_t ZPServiceAddressRank(const ZPServiceAddress& address) {
  const CNetworkAddress& a = address.mAddress;
  const uint16_t family = a.GetFamily();
  if (family == kRankZeroFamily && family != kNetworkFamilyUsbmuxd) return 0;
  if (family == kNetworkFamilyIPv4) {
    const uint32_t ip = a.GetIPv4();
    if (a.IsNone() || (ip == 0 && a.GetPort() == 0)) return 7;
    if (ip == kLoopbackIPv4) return 1;
    if ((ip >> 16) == 0xA9FEu) return 4;
    return 3;
  }
  if (IsAllZero(a)) return 7;
  if (family == kNetworkFamilyUsbmuxd) return 2;
  if (family == kNetworkFamilyIPv6) return 5;
  return 6;
}

ZPServiceAddressList OrderServiceAddresses(const ZPServiceAddressList& addresses) {
  ZPServiceAddressList remaining = addresses;
  ZPServiceAddressList ordered;
  while (!remaining.empty()) {
    ZPServiceAddress best;
    for (const ZPServiceAddress& candidate : remaining) {
      if (IsBetterAddress(candidate, best)) best = candidate;
    }
    const auto found = std::find(remaining.begin(), remaining.end(), best);
    if (found == remaining.end()) break;
    remaining.erase(found);
    const int32_t rank = ZPServiceAddressRank(best);
    if (rank != 6 && rank != 7) ordered.push_back(best);
  }
  return ordered;
}

// ---- ZPOutgoingSession

namespace {
ZPModuleSpec MakeOutgoingSessionSpec() {
  ZPModuleSpec spec = ZPMakeModuleSpec("com.calder.StandardOutgoingSession", kZPModuleTypeSession,
                                       kZPModuleSubtypeStandardOutgoingSession);
  return spec;
}
}  // namespace

ZPOutgoingSession::ZPOutgoingSession(const ZPServiceInstructions& instructions,
                                     const ZPTimingProfile& late, int64_t inactivityLimit,
                                     const CAtomHandshakeVersions& versions, int64_t switchTime,
                                     const ZPTimingProfile& early)
    : ZPSession(MakeOutgoingSessionSpec(), instructions.mLogger, 1, inactivityLimit,
                CCountedPtr<CAbstractControlAgent>()),
      mInstructions(instructions),
      mLate(late),
      mEarly(early),
      mSwitchTime(switchTime),
      mVersions(versions) {
  mResultsLock.Init();
  mServiceLock.Init();
}

ZPOutgoingSession::~ZPOutgoingSession() {
  mServiceLock.Delete();
  mResultsLock.Delete();
}

ZPResolvingServicePtr ZPOutgoingSession::GetCurrentService() const {
  MxScopedLock lock(&mServiceLock);
  return mCurrentService;
}

void ZPOutgoingSession::SetCurrentService(ZPResolvingServicePtr service) {
  {
    MxScopedLock lock(&mServiceLock);
    std::swap(mCurrentService, service);
  }
  // The service let go of is released with the lock left.
}

CStringBuilder ZPOutgoingSession::GetName() {
  CStringBuilder name;
  name << "ZPOutgoingSession (";
  mInstructions.Describe(name, true);
  name << ")";
  return name;
}

void ZPOutgoingSession::DescribeFields(CStringBuilder& text) {
  ZPSession::DescribeFields(text);
  text << " Up:" << (GetAdmittedCount() > 0 ? "true" : "false") << " Mode:[";
  mInstructions.Describe(text, false);
  text << "]";
  if (const ZPResolvingServicePtr service = GetCurrentService()) {
    text << " Service:[ZPResolvingService @CBasicOperation:";
    service->Print(text);
    text << "]";
  }
}

void ZPOutgoingSession::RemoveConnection(Link& link) {
  if (link.connection != nullptr) {
    const int32_t code = link.connection->GetResult();
    MxScopedLock lock(&mResultsLock);
    try {
      mConnectionResults.push_back(code);
    } catch (...) {
      // A code that cannot be stored is dropped.
    }
  }
  ZPSession::RemoveConnection(link);
}

std::vector<int32_t> ZPOutgoingSession::GetConnectionResults() const {
  MxScopedLock lock(&mResultsLock);
  return mConnectionResults;
}

void ZPOutgoingSession::PerformUpkeep(int64_t& nextDelay) {
  ZPSession::PerformUpkeep(nextDelay);
  nextDelay = std::min(nextDelay, kUpkeepCapNs);
}

bool ZPOutgoingSession::IsServiceAcceptable() {
  // Asked from other threads (the client's upkeep) while the session's
  // thread changes the service.
  const ZPResolvingServicePtr service = GetCurrentService();
  if (service == nullptr) return false;
  const int32_t mode = mInstructions.mMode;
  if (mode < 2 || mode > 8) return false;
  if (mode == kZPInstructionDeviceID || mode == kZPInstructionCycleDeviceID) {
    return service->MatchesSessionID(mInstructions.mDeviceID.GetText(), true, nullptr);
  }
  return true;
}

void ZPOutgoingSession::NotifyModules(const CCountedPtr<ZPNotificationTag>& tag,
                                      ZPConnectionID connection) {
  std::vector<ZPModuleID> visited;
  for (ZPCommunicatorPtr module = NextUnvisitedModule(visited); module != nullptr;
       module = NextUnvisitedModule(visited)) {
    if (connection == BroadcastConnectionID || module->HasConnection(connection)) {
      module->ProcessNotificationReceived(tag);
    }
  }
}

void ZPOutgoingSession::Notify(int32_t code, const char* text, int64_t par0, const char* par3) {
  CCountedPtr<ZPNotificationTag> tag(
      new ZPNotificationTag(code, par0, 0.0, 0.0, text, par3 != nullptr ? par3 : ""));
  NotifyModules(tag, BroadcastConnectionID);
}

void ZPOutgoingSession::SleepFor(int64_t ns) {
  UlqTimeout<0> deadline(ns > 0 ? UTimeBase::Now() + ns : kClockNever);
  int64_t step = INT64_MAX;
  while (SleepWithAgent(deadline, GetAgent(), step)) {
  }
}

bool ZPOutgoingSession::Fail(UlqResult code) {
  SetResult(code);
  return false;
}

void ZPOutgoingSession::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  try {
    ZPSession::DoRunThreadCleanupLocked(lock);
  } catch (int code) {
    CLogLine(GetLogger(), kLogError, kSessionTag)
        << "Outgoing session cleanup failed with error " << code << " (" << ResultName(code) << ").";
  } catch (...) {
    CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session cleanup failed with unknown error.";
  }
}

bool ZPOutgoingSession::BrowserListsCurrentService() {
  ZPServiceBrowser* browser = mInstructions.GetBrowser();
  if (browser == nullptr || mCurrentService == nullptr) return false;
  const int32_t count = browser->GetServiceCount();
  for (int32_t index = 0; index < count; ++index) {
    if (browser->WaitForServiceAt(index, UlqTimeout<0>::Expired()).Get() == mCurrentService.Get()) return true;
  }
  return false;
}

bool ZPOutgoingSession::ChooseCycleAll(const ZPTimingProfile& profile) {
  ZPServiceBrowser* browser = mInstructions.GetBrowser();
  Notify(sncBrowsingStarted, "Browsing for any service.", -1);
  for (;;) {
    CLogLine(GetLogger(), kLogInfo, kSessionTag)
        << "Outgoing session browsing for any service, current index is " << mCycleIndex << ".";
    const int32_t index = mCycleIndex++;
    SetCurrentService(browser->WaitForServiceAt(index, UlqTimeout<0>::Expired()));
    if (mCurrentService != nullptr) return true;
    if (index != 0) {
      mCycleIndex = 0;
      continue;
    }
    if (mInstructions.mMode == kZPInstructionCycleAll) {
      CLogLine(GetLogger(), kLogInfo, kSessionTag) << "No services are currently listed, exiting.";
      Notify(sncBrowsingError, "No services present.", 2);
      return Fail(kSocketEndOfStream);
    }
    if (profile.retryWait > 0) {
      CLogLine(GetLogger(), kLogInfo, kSessionTag) << "Outgoing session couldn't find any service, waiting.";
      SleepFor(profile.retryWait);
      mCycleIndex = 0;
      continue;
    }
    CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session failed, no services found.";
    Notify(sncBrowsingError, "No services present in first cycle.", 4);
    return Fail(kResultFail);
  }
}

bool ZPOutgoingSession::ChooseCycleDeviceID(const ZPTimingProfile& profile) {
  ZPServiceBrowser* browser = mInstructions.GetBrowser();
  const char* id = mInstructions.mDeviceID.GetText();
  Notify(sncBrowsingStarted, "Browsing for any service with device ID.", 0, id);
  int32_t count = browser->GetServiceCount();
  if (mCycleIndex >= count) mCycleIndex = 0;
  const int32_t start = mCycleIndex;
  for (;;) {
    CLogLine(GetLogger(), kLogInfo, kSessionTag) << "Outgoing session browsing for any service with device ID "
                                                 << id << ", current index is " << mCycleIndex << ".";
    count = browser->GetServiceCount();
    SetCurrentService(mCycleIndex < count ? browser->WaitForServiceAt(mCycleIndex, UlqTimeout<0>::Expired())
                                          : ZPResolvingServicePtr());
    mCycleIndex = mCycleIndex + 1 >= count ? 0 : mCycleIndex + 1;
    if (mCurrentService != nullptr && mCurrentService->MatchesSessionID(id, true, nullptr)) return true;
    if ((start < count ? start : 0) != mCycleIndex) continue;
    if (mInstructions.mMode == kZPInstructionCycleDeviceID) {
      CLogLine(GetLogger(), kLogInfo, kSessionTag) << "No services matching " << id << " are currently listed, exiting.";
      Notify(sncBrowsingError, "No services matching device ID present.", 3, id);
      return Fail(kSocketEndOfStream);
    }
    if (profile.retryWait > 0) {
      CLogLine(GetLogger(), kLogInfo, kSessionTag)
          << "Outgoing session couldn't find any appropriate service, waiting.";
      SleepFor(profile.retryWait);
      continue;
    }
    CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session failed, no services matching " << id << " found.";
    Notify(sncBrowsingError, "No services matching device ID in first cycle.", 6, id);
    return Fail(kResultFail);
  }
}

bool ZPOutgoingSession::ChooseService(const ZPTimingProfile& profile, int64_t browseDeadline) {
  ZPServiceBrowser* browser = mInstructions.GetBrowser();
  const int32_t mode = mInstructions.mMode;
  switch (mode) {
    case kZPInstructionService:
      SetCurrentService(mInstructions.mService);
      if (mCurrentService != nullptr) return true;
      CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session null service.";
      Notify(sncBrowsingError, "Browsing error, null service.");
      return Fail(kResultFail);
    case kZPInstructionIndex:
    case kZPInstructionDeviceID: {
      if (mode == kZPInstructionIndex) {
        CLogLine(GetLogger(), kLogInfo, kSessionTag)
            << "Outgoing session browsing for service with index " << mInstructions.mIndex << ".";
        Notify(sncBrowsingStarted, "Browsing for service by index.", int64_t{mInstructions.mIndex} + 1);
        SetCurrentService(browser->WaitForServiceAt(mInstructions.mIndex, UlqTimeout<0>(browseDeadline)));
      } else {
        const char* id = mInstructions.mDeviceID.GetText();
        CLogLine(GetLogger(), kLogInfo, kSessionTag) << "Outgoing session browsing for service with device ID " << id << ".";
        Notify(sncBrowsingStarted, "Browsing for service by device ID.", 0, id);
        SetCurrentService(browser->WaitForService(id, UlqTimeout<0>(browseDeadline)));
      }
      if (mCurrentService != nullptr) return true;
      const bool timedOut = UTimeBase::Now() >= browseDeadline;
      CLogLine(GetLogger(), kLogError, kSessionTag)
          << (timedOut ? "Outgoing session timeout choosing service from browser."
                       : "Outgoing session error choosing service from browser.");
      Notify(sncBrowsingError, "Browsing error or timeout.", timedOut ? 1 : 0);
      return Fail(kResultFail);
    }
    case kZPInstructionCycleAll:
    case kZPInstructionCycleAllIndefinitely: return ChooseCycleAll(profile);
    case kZPInstructionCycleDeviceID:
    case kZPInstructionCycleDeviceIDIndefinitely: return ChooseCycleDeviceID(profile);
    default:
      CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session has invalid service selection instructions.";
      Notify(sncBrowsingError, "Invalid instructions.", 3);
      return Fail(kResultFail);
  }
}

bool ZPOutgoingSession::AnalyseResults() {
  const int32_t mode = mInstructions.mMode;
  int32_t tooMany = 0, refused = 0, other = 0;
  for (const int32_t code : GetConnectionResults()) {
    const auto u = static_cast<uint32_t>(code);
    if (code == 0 || code == 1 || u == 0x8BFE0007u) continue;
    if (u == 0x8BFD0001u || u == 0x8BFD0002u || u == 0x8BFD000Bu) {
      refused = code;
    } else if (u == 0x8BFE0006u) {
      tooMany = code;
    } else if (u >= 0x8BFE0001u && u <= 0x8BFE0005u) {
      if (!IsCyclingMode(mode)) {
        Notify(sncConnectionErrorUnrecoverable, "An unrecoverable connection error occurred.", code);
      }
      Notify(sncConnectionAttemptEndedWithFailure, "Error connecting to server.");
      if (!IsCyclingMode(mode)) {
        CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session failed with an unrecoverable error "
                                                      << code << " (" << ResultName(code) << ").";
        return Fail(code);
      }
      other = code;
    } else {
      other = code;
    }
  }
  if (tooMany != 0) {
    Notify(sncConnectionErrorTooMany, "Too many clients connected to server already.", tooMany);
  } else if (other != 0) {
    Notify(sncConnectionErrorOther, "A connection error occurred.", other);
  } else if (refused != 0) {
    Notify(sncConnectionErrorRefused, "The connection was refused.", refused);
  } else {
    Notify(sncConnectionErrorOther, "An unknown connection error occurred.", static_cast<int32_t>(kResultFail));
  }
  Notify(sncConnectionAttemptEndedWithFailure, "Error connecting to server.");
  return true;
}

void ZPOutgoingSession::DoRunThreadLoop() {
  CLogLine(GetLogger(), kLogInfo, kSessionTag) << "Outgoing session starting.";
  SleepFor(0);
  for (;;) {
    const ZPTimingProfile& profile = UTimeBase::Now() < mSwitchTime ? mEarly : mLate;
    ZPServiceAddressList addresses;
    if (mInstructions.mMode == kZPInstructionAddresses) {
      CStringBuilder list;
      PrintServiceAddressList(list, mInstructions.mAddresses);
      CLogLine(GetLogger(), kLogInfo, kSessionTag)
          << "Outgoing session connecting to service with provided address list " << list.GetText() << ".";
      Notify(sncBrowsingStarted, "Browsing for service by existing address list.");
      Notify(sncResolvingStarted, "Resolving trivial server address.");
      addresses = mInstructions.mAddresses;
    } else {
      const int64_t browseDeadline =
          profile.retryWait > 0 ? kClockForever : UTimeBase::Now() + profile.browseTimeout;
      for (;;) {
        if (mInstructions.GetBrowser() == nullptr) ThrowIfFailed(kResultFail);
        SetCurrentService(nullptr);
        if (!ChooseService(profile, browseDeadline)) return;
        {
          CLogLine line(GetLogger(), kLogInfo, kSessionTag);
          line << "Outgoing session attempting service [ZPResolvingService @CBasicOperation:";
          mCurrentService->Print(line.Text());
          line << "].";
        }
        Notify(sncResolvingStarted, "Resolving server address.", 0, mInstructions.mDeviceID.GetText());
        UlqResult result = mCurrentService->GetResult();
        bool dropped = false;
        while (result == 1) {
          SleepFor(kPollNs);
          result = mCurrentService->GetResult();
          // A service the browser drops while it resolves never resolves (a
          // merged service that lost its last path stays unresolved): the
          // phone comes back as a new service, so choose again.
          if (result == 1 && !BrowserListsCurrentService()) {
            dropped = true;
            break;
          }
        }
        if (result == 0) break;
        if (dropped) {
          CLogLine(GetLogger(), kLogInfo, kSessionTag)
              << "Outgoing session's chosen service was removed before it resolved, choosing again.";
          SetCurrentService(nullptr);
          continue;
        }
        CLogLine(GetLogger(), kLogError, kSessionTag).Text().AppendFormat(
            160, "Outgoing session's chosen service returned error %d (%s) from address lookup.", result,
            ResultName(result));
        Notify(sncResolvingError, "Error resolving server address.", result);
        SetCurrentService(nullptr);
        if (mInstructions.GetBrowser() == nullptr) return static_cast<void>(Fail(kResultFail));
      }
      addresses = OrderServiceAddresses(mCurrentService->GetAddresses());
    }
    bool live = false;
    if (addresses.empty()) {
      CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session's service had an empty address list.";
      Notify(sncResolvingError, "Address list was empty.", 0);
    } else {
      CStringBuilder list;
      PrintServiceAddressList(list, addresses);
      CLogLine(GetLogger(), kLogInfo, kSessionTag)
          << "Outgoing session attempting to connect using address list in preferred order: " << list.GetText();
      Notify(sncConnectionAttemptStarted, "Connecting to server.", 0, list.GetText());
      {
        MxScopedLock lock(&mResultsLock);
        mConnectionResults.clear();
      }
      for (const ZPServiceAddress& address : addresses) {
        CStringBuilder text;
        address.Print(text);
        CLogLine(GetLogger(), kLogInfo, kSessionTag) << "Outgoing session attempting to connect to " << text.GetText();
        try {
          ZPOutgoingConnectionPtr connection(new ZPOutgoingConnection(
              ZPSessionPtr(this), address, mInstructions.GetConnectionClass(), CNetworkAddress(), mVersions));
          connection->SetDefaultDeadline(UTimeBase::Now() + profile.connectDeadline);
          connection->StartOperation();
          if (profile.attemptWait > 0) SleepFor(profile.attemptWait);
        } catch (int code) {
          if (code != kStopCode) {
            CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session's connection to " << text.GetText()
                                                          << " failed with error " << code << ".";
          }
          throw;
        } catch (...) {
          CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session's connection to " << text.GetText()
                                                        << " failed with unknown error.";
          throw;
        }
        if (HasLiveConnection()) break;
      }
      while (!HasLiveConnection() && GetConnectionCount() > 0) SleepFor(kPollNs);
      live = HasLiveConnection();
      if (!live && !AnalyseResults()) return;
    }
    if (!live) {
      if (profile.retryWait <= 0) {
        CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session failed, no addresses responded.";
        Notify(sncBrowsingError, "No addresses responded.", 4);
        return static_cast<void>(Fail(kResultFail));
      }
      SleepFor(profile.retryWait);
      continue;
    }
    Notify(sncConnectionAttemptEndedWithSuccess, "Successfully connected to server.");
    while (HasLiveConnection()) {
      int64_t next = kUpkeepCapNs;
      PerformUpkeep(next);
      SleepFor(next > 0 ? next : kPollNs);
    }
    if (!profile.repeat) {
      CLogLine(GetLogger(), kLogError, kSessionTag) << "Outgoing session succesfully completed.";
      return;
    }
  }
}
