#pragma once
// ZPOutgoingSession: the PC's session that reaches out to a phone. Its
// thread picks a service from the discovery browser by the service
// instructions, orders the service's addresses, tries them with one
// ZPOutgoingConnection each until one is live, keeps the session up while
// it is, and starts over when the link ends. Progress and failures go to
// the session's modules as notifications 1792-1802.
//
//   ZPServiceInstructions instructions;
//   instructions.mBrowser = browserHandle;  // keeps the merged browser started
//   instructions.mMode = kZPInstructionCycleAll;
//   ZPOutgoingSessionPtr session(new ZPOutgoingSession(instructions, late, 5'000'000'000,
//                                                      versions, switchTime, early));
//   session->StartWithModules(receiveEndpoint, sendEndpoint);
#include <cstdint>
#include <vector>

#include "atoms/handshake/atom_handshake.h"
#include "streaming/discovery/service.h"
#include "streaming/session/session.h"

using ZPServiceInstructionMode = int32_t;
inline constexpr ZPServiceInstructionMode kZPInstructionNone = 0;
inline constexpr ZPServiceInstructionMode kZPInstructionService = 1;
inline constexpr ZPServiceInstructionMode kZPInstructionAddresses = 2;
inline constexpr ZPServiceInstructionMode kZPInstructionIndex = 3;
inline constexpr ZPServiceInstructionMode kZPInstructionDeviceID = 4;
inline constexpr ZPServiceInstructionMode kZPInstructionCycleAll = 5;
inline constexpr ZPServiceInstructionMode kZPInstructionCycleAllIndefinitely = 6;
inline constexpr ZPServiceInstructionMode kZPInstructionCycleDeviceID = 7;
inline constexpr ZPServiceInstructionMode kZPInstructionCycleDeviceIDIndefinitely = 8;

// The mode a requested mode and device-id text resolve to.
ZPServiceInstructionMode ZPResolveInstructionMode(ZPServiceInstructionMode requested,
                                                  const char* deviceID);

struct ZPServiceInstructions {
  ZPServiceBrowserHandle mBrowser;
  ZPResolvingServicePtr mService;
  CRelayLoggerPtr mLogger;
  ZPServiceAddressList mAddresses;
  CStringBuilder mDeviceID;
  ZPServiceInstructionMode mMode = kZPInstructionNone;
  int32_t mIndex = 0;
  uint8_t mFlag = 0;

  ZPServiceBrowser* GetBrowser() const { return mBrowser != nullptr ? mBrowser->GetOperation().Get() : nullptr; }
  bool IsSatisfiable() const;
  // The long or the short form of the mode table.
  void Describe(CStringBuilder& text, bool shortForm) const;
  // 0x04000000 / 0x05000000 for modes 1, 2, 4, 7, 8 with the flag set or
  // clear; 0x01000000 / 0x02000000 for the others.
  int32_t GetConnectionClass() const;
};

struct ZPTimingProfile {
  int64_t attemptWait = 0;
  int64_t connectDeadline = 0;
  int64_t retryWait = 0;
  int64_t browseTimeout = 0;
  bool repeat = false;
};

// Rank of an address in the preference order (lower is better, 6 and 7
// are never tried).
int32_t ZPServiceAddressRank(const ZPServiceAddress& address);
// The addresses in preference order, the ranks 6 and 7 dropped.
ZPServiceAddressList OrderServiceAddresses(const ZPServiceAddressList& addresses);

class ZPOutgoingSession : public ZPSession {
 public:
  ZPOutgoingSession(const ZPServiceInstructions& instructions, const ZPTimingProfile& late,
                    int64_t inactivityLimit, const CAtomHandshakeVersions& versions,
                    int64_t switchTime, const ZPTimingProfile& early);
  ~ZPOutgoingSession() override;

  CStringBuilder GetName() override;
  void RemoveConnection(Link& link) override;
  void PerformUpkeep(int64_t& nextDelay) override;
  void DescribeFields(CStringBuilder& text) override;

  bool IsServiceAcceptable();
  // Hands the tag to every module that accepts the connection id.
  void NotifyModules(const CCountedPtr<ZPNotificationTag>& tag, ZPConnectionID connection);

  // A copy of the connection results of the last pass.
  std::vector<int32_t> GetConnectionResults() const;

 protected:
  void DoRunThreadLoop() override;
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

 private:
  // Notifies code with its text, Par0 and Par3.
  void Notify(int32_t code, const char* text, int64_t par0 = 0, const char* par3 = nullptr);
  // Sleeps ns with the operation's agent (an abort raises the stop code).
  void SleepFor(int64_t ns);
  // Sets the session result and returns false (the thread then ends).
  bool Fail(UlqResult code);
  // Chooses a service by mode into mCurrentService; false: the thread ends.
  bool ChooseService(const ZPTimingProfile& profile, int64_t browseDeadline);
  bool ChooseCycleAll(const ZPTimingProfile& profile);
  bool ChooseCycleDeviceID(const ZPTimingProfile& profile);
  // Whether the browser still lists mCurrentService.
  bool BrowserListsCurrentService();
  // The failed pass's analysis; false when the thread ends.
  bool AnalyseResults();
  bool HasLiveConnection() { return GetAdmittedCount() > 0; }

  ZPServiceInstructions mInstructions;
  ZPTimingProfile mLate;
  ZPTimingProfile mEarly;
  int64_t mSwitchTime;
  CAtomHandshakeVersions mVersions;
  // The chosen service: written by the session's thread only, and read by
  // other threads through GetCurrentService.
  ZPResolvingServicePtr GetCurrentService() const;
  void SetCurrentService(ZPResolvingServicePtr service);
  mutable MxCriticalSection mServiceLock;
  ZPResolvingServicePtr mCurrentService;
  int32_t mCycleIndex = 0;
  mutable MxCriticalSection mResultsLock;
  std::vector<int32_t> mConnectionResults;
};

using ZPOutgoingSessionPtr = CCountedPtr<ZPOutgoingSession>;
