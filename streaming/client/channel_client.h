#pragma once
// ZPChannelClient: the top object of the streaming client. It runs
// discovery (a ZPAutoBrowserWrapper over the merged service browser) and
// starts and stops receiving from one service: an outgoing session, a
// receive endpoint and the standard receiver group, bound together by one
// receiving controller for the length of the receiving period. It answers
// the queries of the application and the windows (discovered services,
// delay governor, session, peer address, receiver status).
//
//   CCountedPtr<ZPChannelClient> client(new ZPChannelClient(callbacks, destination, parameters));
//   client->StartDiscovery();
//   ... the callbacks' upkeep calls StartReceivingLocked / StopReceivingLocked ...
//   client->StopReceiving();
//   client->StopDiscovery();
//
// Threads: the client's lock is the callbacks' recursive lock
// (GetCallbacksLock): the ...Locked operations expect it held; StopReceiving,
// Abort and the destructor take it themselves. The browser wrapper and the
// receiving controller sit in lock-free slots that use the value 1 as a busy
// marker while a reader takes its reference, so the lock-free queries
// (GetReceiverGroup, GetOutgoingSession, GetPeerAddress, ...) end with a
// referenced object or none, never a released one. Writers change the
// receiving slot only under the callbacks' lock.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_hub.h"
#include "net/network_address.h"
#include "sockets/parallel/atomic_counted_pointer.h"
#include "streaming/client/auto_browser_wrapper.h"
#include "streaming/client/channel_client_callbacks.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/discovery/direct_service.h"
#include "streaming/discovery/merged_resolving_service.h"
#include "streaming/outgoing/outgoing_session.h"
#include "streaming/receive/receiver_group.h"
#include "streaming/receive/statistics_settings.h"
#include "streaming/session/peer_descriptions.h"

// The receiver group's status record: the group's creation time, its
// connection text and one entry per receiver (retired ones first).
using ZPReceiverGroupStatus = ZPReceiverGroupSummary;

// Binds a receiver group to its outgoing session for one receiving period:
// made, it starts the group with the session (the group adds its endpoint
// and a send endpoint to the session, starts itself, then the session); at
// its last release it aborts them again (the group's AbortWithSession),
// swallowing failures. How the session fares is its state's to tell; a
// start that cannot begin (E_POINTER) throws it (an int).
class ZPReceivingController : public virtual CCountedObject {
 public:
  ZPReceivingController(const ZPAutoReceiverGroupPtr& group, const CCountedPtr<ZPOutgoingSession>& session);

  const ZPAutoReceiverGroupPtr& GetGroup() const { return mGroup; }
  const CCountedPtr<ZPOutgoingSession>& GetSession() const { return mSession; }

 protected:
  ~ZPReceivingController() override;

 private:
  ZPAutoReceiverGroupPtr mGroup;
  CCountedPtr<ZPOutgoingSession> mSession;
};
using ZPReceivingControllerPtr = CCountedPtr<ZPReceivingController>;

class ZPChannelClient : public virtual CCountedObject {
 public:
  // Throws kResultPointer (an int) when callbacks is null or has no logger;
  // nothing is logged then.
  ZPChannelClient(const CCountedPtr<ZPChannelClientCallbacks>& callbacks, const ZPDestinationDescription& destination,
                  const ZPChannelClientParameters& parameters);

  // The merged browser's service at that position (no waiting); null when
  // discovery is not running.
  virtual CCountedPtr<ZPMergedResolvingService> GetDiscoveredService(int32_t index);
  // The first service the merged browser matches with the session id (its
  // own matching rule, no waiting); null when discovery is not running.
  virtual CCountedPtr<ZPMergedResolvingService> FindDiscoveredService(const char* sessionID);
  // Adds (removes) a direct service, kind 'DSPC', to (from) the current
  // merged browser: true only for the result 0; false without discovery.
  virtual bool AddDirectServiceSpec(const ZPDirectServiceSpec& spec);
  virtual bool RemoveDirectServiceSpec(const ZPDirectServiceSpec& spec);
  // StopReceivingLocked (AbortLocked) inside the callbacks' lock.
  virtual void StopReceiving();
  virtual void Abort();
  // Makes the browser wrapper unless discovery runs; calls the callbacks'
  // DiscoveryStarted with its browser.
  virtual void StartDiscovery();
  // Empties the wrapper slot and releases the wrapper it held.
  virtual void StopDiscovery();
  // While receiving: the receiver group's ApplyPipelineChanges(value ? 1 : 0).
  virtual void ApplyPipelineChanges(bool value);
  // The group's existing delay governor (none is made); null when idle.
  virtual ZPDelayGovernorPtr GetDelayGovernor();
  // The receiving controller's session, referenced; null when idle.
  virtual CCountedPtr<ZPOutgoingSession> GetOutgoingSession();
  // While receiving the group's current status; else a copy of the status
  // saved at the last stop (empty before the first).
  virtual ZPReceiverGroupStatus GetReceiverStatus();
  // The peer address of the session's first live connection; the empty
  // address when idle or not connected.
  virtual CNetworkAddress GetPeerAddress();
  // With the callbacks' lock held (lock): stops receiving, then discovery.
  virtual void AbortLocked(MxCriticalSection& lock);
  // With the callbacks' lock held (lock). Refused (false, logged) without
  // discovery or while receiving; false after logging a failure.
  virtual bool StartReceivingLocked(const ZPServiceInstructions& instructions, MxCriticalSection& lock);
  // With the callbacks' lock held (lock): detaches the callbacks' endpoint,
  // closes the windows, saves the group's status and ends the receiving
  // period. Never throws.
  virtual void StopReceivingLocked(MxCriticalSection& lock);

  // ---- Non-virtual, lock-free
  // The receiving controller's group, referenced; null when idle.
  ZPAutoReceiverGroupPtr GetReceiverGroup() const;
  bool IsReceiving() const;
  // The current browser wrapper, referenced; null while discovery is stopped.
  CCountedPtr<ZPAutoBrowserWrapper> GetBrowserWrapper() const { return mBrowserWrapper.Read(); }

  // ---- Fields the callbacks and the windows read
  const UAbstractHubPtr& GetHub() const { return mHub; }
  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }
  const CCountedPtr<ZPChannelClientCallbacks>& GetCallbacks() const { return mCallbacks; }
  const ZPDestinationDescription& GetDestination() const { return mDestination; }
  const ZPChannelClientParameters& GetParameters() const { return mParameters; }
  // The statistics overlay's and window's settings; the client factory
  // replaces the two labels before discovery starts.
  ZPStatisticsSettings& GetStatisticsSettings() { return mStatistics; }

 protected:
  // Enters the callbacks' lock, runs AbortLocked and clears the callbacks'
  // back pointer.
  ~ZPChannelClient() override;

  // Seams for tests: the browser wrapper StartDiscovery makes and the
  // pieces StartReceivingLocked builds. Each throws a result code (an int)
  // on failure.
  virtual CCountedPtr<ZPAutoBrowserWrapper> MakeBrowserWrapper();
  virtual CCountedPtr<ZPOutgoingSession> MakeOutgoingSession(const ZPServiceInstructions& instructions);
  virtual ZPAutoReceiverGroupPtr MakeReceiverGroup(const ZPEndpointPtr& endpoint,
                                                   const ZPAutoReceiverVideoConfig& video,
                                                   const ZPAutoReceiverAudioConfig& audio,
                                                   bool softwareDecodingLimit);

 private:
  static constexpr uintptr_t kBusySlot = 1;

  // The receiving slot: readers copy what they need from the controller
  // while the slot is marked busy, so a reader never holds the controller
  // itself (its last release, which ends the session, stays with the
  // thread that stopped receiving).
  template <class Visit> void VisitReceiving(Visit&& visit) const;
  // Under the callbacks' lock: installs controller, answers the old one.
  ZPReceivingControllerPtr ExchangeReceiving(const ZPReceivingControllerPtr& controller);

  ZPDestinationDescription mDestination;
  CCountedPtr<CRelayLogger> mLogger;
  UAbstractHubPtr mHub;  // the process-wide frame-interop hub
  CCountedPtr<ZPChannelClientCallbacks> mCallbacks;
  TAtomicCountedPointer<ZPAutoBrowserWrapper> mBrowserWrapper;
  mutable std::atomic<uintptr_t> mReceiving{0};  // holds one reference to the controller
  CCountedPtr<ZPAutoBrowserWrapper> mPinnedWrapper;
  // Written under the callbacks' lock; its own lock lets GetReceiverStatus
  // copy it without the callbacks' lock (the thread stopping receiving may
  // wait for a window thread that asks for the status).
  mutable std::mutex mLastStatusLock;
  ZPReceiverGroupStatus mLastStatus;
  ZPStatisticsSettings mStatistics;
  ZPChannelClientParameters mParameters;
};
using ZPChannelClientPtr = CCountedPtr<ZPChannelClient>;
