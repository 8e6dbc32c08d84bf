#pragma once
// Phones on the local network, found through DNS-SD:
// - ZPBonjourResolvingService: one browsed registration of the protocol's
//   service type, resolved to host, port and TXT record, its host looked up
//   (replies in order until one lookup succeeds), its TXT records read into
//   a ZPBonjourResolvedDetails record; a "please upgrade" registration
//   (any reply at port 65534) is refused.
// - ZPBonjourResolvingServiceBrowser: browses for the type, makes a
//   resolving service for every registration reported, lists it once it
//   has resolved and takes it off when the registration goes.
// - ZPBonjourMergedBrowserActuator ('BONJ', "Bonjour"): brings such a
//   browser up and down for the merged service browser.
// - ZPBonjourServiceBrowser: reports registrations by their basic session
//   ids without resolving them; resolving services are made on request.
//
// DNS-SD replies arrive on the DNS-SD hub thread; the browsers queue them
// under locks of their own and do every other step on their own threads.
#include <cstdint>
#include <optional>
#include <vector>

#include "net/dnssd/dnssd_browsing.h"
#include "streaming/discovery/browser_actuator.h"
#include "streaming/discovery/locked_list.h"
#include "streaming/discovery/service_browser.h"
#include "streaming/discovery/service_record.h"

inline constexpr uint32_t kBonjourActuatorCode = MakeAtomCode("BONJ");
// The result of a service that asks its clients to upgrade.
inline constexpr UlqResult kZPPleaseUpgradeResult = static_cast<UlqResult>(0x8C020007u);

class ZPBonjourResolvingService : public ZPResolvingService {
 public:
  // Starts resolving registration at once.
  ZPBonjourResolvingService(const CCountedPtr<CRelayLogger>& logger,
                            const CNetworkBonjourRegistration& registration);
  ~ZPBonjourResolvingService() override;

  void Print(CStringBuilder& text) override;
  // 1 while resolving, 0 once resolved, a negative code when it failed;
  // each call takes the resolution one step further.
  UlqResult GetResult() override;
  // The addresses once resolved, else none.
  ZPServiceAddressList GetAddresses() override;
  // The ideal id ("[USID:%:...]", type 9) when the TXT record named the
  // device and its session reference; else the basic "[UBID:%:...]" id.
  ZPServiceSessionID GetSessionID(ZPSessionIDKind kind) override;
  int32_t GetInterfaceIndex() override;
  CStringBuilder GetInterfaceName() override;
  uint32_t GetProtocolVersion() override;
  virtual CNetworkBonjourRegistration GetRegistration();

 private:
  // Stores result (with the operation lock held), leaves the lock and drops
  // the sessions.
  UlqResult FinishLocked(CControlAgentLock& lock, UlqResult result);

  const CNetworkBonjourRegistration mRegistration;
  CCountedPtr<CNetworkBonjourResolution> mResolution;
  std::vector<CNetworkBonjourServiceDetails> mReplies;  // the resolution's, once complete
  int32_t mCursor = -1;  // the reply whose host is being looked up
  CCountedPtr<CNetworkBonjourAddressLookup> mLookup;
  ZPServiceAddressList mAddresses;
  ZPBonjourResolvedDetails mExtracted;
};

using ZPBonjourResolvingServicePtr = CCountedPtr<ZPBonjourResolvingService>;

class ZPBonjourResolvingServiceBrowser : public TZPServiceBrowser<ZPBonjourResolvingService>,
                                         public CNetworkBonjourBrowsingNotifier {
 public:
  ZPBonjourResolvingServiceBrowser(const CCountedPtr<CRelayLogger>& logger,
                                   const CNetworkBonjourRegistration& browseRegistration);
  ~ZPBonjourResolvingServiceBrowser() override;

  void Print(CStringBuilder& text) override;
  bool IsBrowsing() override;
  // The session id's name; with decorate, " (" interface name and/or
  // "Stale" ")" when the phone is also listed on another interface or with
  // a newer session.
  CStringBuilder GetServiceName(const char* sessionID, bool decorate) override;

  // Hub thread.
  void RegistrationAdded(const CNetworkBonjourRegistration& registration) override;
  void RegistrationRemoved(const CNetworkBonjourRegistration& registration) override;

  // 0 while browsing works; the session's error once it failed; E_FAIL when
  // a session was wanted and could not be made.
  UlqResult GetBrowsingError();

 protected:
  void PrepareStartLocked(CControlAgentLock& lock) override;
  void FinishAbortLocked(CControlAgentLock& lock) override;
  void DoRunThreadLoop() override;

 private:
  const CNetworkBonjourRegistration mBrowseRegistration;
  CCountedPtr<CNetworkBonjourBrowsingSession> mSession;
  TLockedList<CNetworkBonjourRegistration> mAddedRegistrations;
  TLockedList<ZPBonjourResolvingServicePtr> mPending;
  TLockedList<ZPBonjourResolvingServicePtr> mRemoved;
  // Held for every move of a registration or a service from one list or
  // slot to the next, and by RegistrationRemoved for its whole search: a
  // withdrawal can then never fall between two lists. Taken before any
  // list's own lock; never held while a service is made or announced.
  MxCriticalSection mFlowLock;
  // The registration whose service is being made, and whether it was
  // withdrawn meanwhile.
  std::optional<CNetworkBonjourRegistration> mMaking;
  bool mMakingRemoved = false;
  // The service that resolved and is being announced, and whether it was
  // withdrawn meanwhile (it is then removed once announced).
  ZPBonjourResolvingServicePtr mSettling;
  bool mSettlingRemoved = false;
};

class ZPBonjourServiceBrowser : public ZPServiceBrowser, public CNetworkBonjourBrowsingNotifier {
 public:
  ZPBonjourServiceBrowser(const CCountedPtr<CRelayLogger>& logger,
                          const CNetworkBonjourRegistration& browseRegistration);
  ~ZPBonjourServiceBrowser() override;

  void Print(CStringBuilder& text) override;
  bool IsBrowsing() override;
  int32_t GetServiceCount() override;
  CCountedPtr<ZPResolvingService> WaitForServiceAt(int32_t index, UlqTimeout<0> deadline) override;
  CCountedPtr<ZPResolvingService> WaitForService(const char* sessionID,
                                                 UlqTimeout<0> deadline) override;
  // The name inside a basic DNS-SD id, else empty.
  CStringBuilder GetServiceName(const char* sessionID, bool decorate) override;

  void RegistrationAdded(const CNetworkBonjourRegistration& registration) override;
  void RegistrationRemoved(const CNetworkBonjourRegistration& registration) override;

 protected:
  void PrepareStartLocked(CControlAgentLock& lock) override;
  void FinishAbortLocked(CControlAgentLock& lock) override;
  void DoRunThreadLoop() override;

 private:
  // Polls every 10 ms until pick finds a registration or the deadline.
  template <class Pick>
  CCountedPtr<ZPResolvingService> WaitFor(UlqTimeout<0> deadline, Pick&& pick);

  const CNetworkBonjourRegistration mBrowseRegistration;
  CCountedPtr<CNetworkBonjourBrowsingSession> mSession;
};

// 'BONJ': no dependency. The parameter may carry the registration to browse
// for (a TCountedCarrier<CNetworkBonjourRegistration>); else the protocol's
// type on every interface.
class ZPBonjourMergedBrowserActuator : public ZPMergedBrowserActuator {
 public:
  ZPBonjourMergedBrowserActuator();

  UlqResult StartActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override;
  // E_POINTER without a DNS-SD browser in the handle, else its
  // GetBrowsingError.
  UlqResult CheckActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override;
};

// The process's 'BONJ' actuator, made at start-up with this unit.
ZPBonjourMergedBrowserActuator& BonjourMergedBrowserActuator();
