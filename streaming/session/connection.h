#pragma once
// ZPConnection: one transport link of a session to one peer, a stream or
// datagram network socket with the machinery that moves atoms across it:
//
//   outgoing: the session's communicator writes the atoms for this peer into
//             mSubscriptionProxy, which queues them in mOutgoingPipe; the
//             connection's thread pumps them from the pipe into the socket;
//   incoming: the thread reads atoms from the socket through mUpdateReceiver
//             and writes them through a subscription updater into
//             mIncomingDemux ("ConnectionIncoming"), whose destinations are
//             the session's modules once the connection is linked.
//
// Promotion levels: 0 (made), 1 (admitted by the session: Promote), 2
// (linked to the session's communicator and modules: PromoteToLinked);
// Demote goes back to 0. While linked, the proxy holds the connection
// (mHeldObject) and the connection the proxy: Demote breaks that cycle.
// A connection released while still promoted logs an error and is demoted,
// so its admission is never lost.
//
// Subclasses supply DoRunThreadLoop: connect, handshake, promote, check the
// peer, then RunPumps, which returns when the link fails (an abort leaves it
// as the stop code). The thread's end unlinks the connection from its
// session.
//
// The communicator reads mConnectionID, the live state, the control agent,
// mUpdateReceiver, mSubscriptionProxy, mIncomingDemux and mOutgoingPipe.
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/tasks/cancelable_operation.h"
#include "net/network_address.h"
#include "net/network_socket_fwd.h"
#include "net/network_wakable_operation_agent.h"
#include "streaming/session/atom_demultiplexer.h"
#include "streaming/session/module_spec.h"
#include "streaming/session/peer_build_check.h"
#include "streaming/session/sample_pipe.h"
#include "streaming/session/session.h"
#include "streaming/session/streaming_operation.h"
#include "streaming/session/subscription_propagation.h"

class CStringBuilder;

class ZPConnection : public ZPThreadedOperation {
 public:
  // Operation states up to this one are live (not yet aborting).
  static constexpr int32_t kLastLiveOperationState = kStateRunning;

  // The priorities the system gives its connections.
  static constexpr int32_t kOutgoingPriority = 0x1000000;
  static constexpr int32_t kProxyPriority = 0x3000000;

  // The control agent is the socket's (a CCancelableOperationAgent, else
  // E_POINTER is thrown before anything is built): the connection and its
  // socket share it. The connection lists itself in session (which must
  // not be null); withOutgoingPipe makes the outgoing pipe and the proxy.
  ZPConnection(const ZPSessionPtr& session, const CNetworkIOSocketPtr& socket, int32_t priority,
               const char* name, bool withOutgoingPipe);
  // Logs and demotes a connection still promoted, removes one still listed
  // from its session, closes the socket.
  ~ZPConnection() override;
  ZPConnection(const ZPConnection&) = delete;
  ZPConnection& operator=(const ZPConnection&) = delete;

  // ---- What the communicator reads

  int32_t GetOperationState() const { return GetState(); }
  bool IsLive() const { return GetOperationState() <= kLastLiveOperationState; }
  // The agent an exchange over this connection waits with; empty when the
  // socket's agent cannot wake network waits.
  const CNetworkWakableOperationAgentPtr& GetControlAgent() const { return mControlAgent; }

  // ---- Operation part

  // The last reference went: a connection still promoted logs "Connection
  // deleted without demoting it first." and is demoted while it is still
  // whole (it would otherwise keep its admission for good); one still listed
  // logs "Connection never unlinked from session." and leaves the list.
  void OnFinalRelease() override;
  // Joins the session (constructed with one) on the first reference only:
  // until its creator holds it, a derived constructor may still be running,
  // and the session's lookups hand listed connections to other threads.
  void OnFirstReference() override;
  // Pumps do not check for an abort between reads: an abort reaches
  // RunPumps through the agent, which wakes the multiplexed wait.
  void PumpIteration() override {}
  // "[" DescribeFields "]".
  void Print(CStringBuilder& text) override;
  // The base, then UnlinkFromSession outside the agent lock.
  void TerminateLocked(CControlAgentLock& lock, UlqResult code) override;

  // ---- Virtual operations

  // PrintFields, then " Type:Stream" [" ConnectedTo:" peer] or
  // " Type:Datagram" [" DefaultDest:" destination].
  virtual void DescribeFields(CStringBuilder& text);
  virtual UlqResult GetLocalAddress(CNetworkAddress& out);
  // A stream socket's peer, a datagram socket's default destination, else
  // the empty address.
  virtual CNetworkAddress GetPeerAddress();
  // Pumps both directions on the calling thread (the connection's) until
  // one fails; logs "RunPumps completed with result ...". Needs the pipe.
  virtual void RunPumps();
  // 0 -> 1 when the session admits the connection; true at 1 or above.
  virtual bool Promote();
  // 1 -> 2 when the connection has a proxy and the communicator links it.
  virtual bool PromoteToLinked();
  // Back to 0 (unlinked first when at 2, then the admission released).
  virtual void Demote();
  // Demote, then leave the session's list and drop the session.
  virtual void UnlinkFromSession();
  // The stream socket's connect; 0x8C000004 for other sockets.
  virtual UlqResult Connect(int64_t deadline);
  // The socket's default deadline of its blocking calls (INT64_MAX: none).
  virtual void SetDefaultDeadline(int64_t deadline);

  // ---- Non-virtual

  // 0: nothing. Else logs "Connection terminating with error %d (%s)." and
  // raises the result through the socket's agent.
  void DoThrowOnError(UlqResult result);
  // The first peer module spec with that subtype; null when none.
  const ZPModuleSpec* FindPeerModuleSpec(const ZPModuleSubtype& subtype) const;
  // Appends a copy of the module spec the peer announced (the handshake's part).
  void AddPeerModuleSpec(const ZPModuleSpec& spec) { mPeerModuleSpecs.push_back(spec); }
  // Whether the peer application is too old by the version-check rules;
  // logs the outcome and, on a match, schedules the update notice to
  // destination through the receive endpoint (may be empty).
  bool CheckPeerBuild(const ZPCommunicatorPtr& endpoint, int32_t subgroup, uint64_t build,
                      int64_t buildDate, const ZPModuleSpec& destination) {
    return ZPCheckPeerBuild(GetLogger(), endpoint, subgroup, build, buildDate, destination);
  }

  int32_t GetPromotionLevel() const { return mPromotionLevel.load(std::memory_order_acquire); }
  int32_t GetPriority() const { return mPriority; }
  const CNetworkIOSocketPtr& GetSocket() const { return mSocket; }
  // Empty after UnlinkFromSession.
  ZPSessionPtr GetSession() const;

  // ---- Fields (the communicator and the session read them)

  std::vector<ZPModuleSpec> mPeerModuleSpecs;
  // The node by which the session's connection list holds this connection.
  ZPSession::Link mSessionLink;
  // The atoms waiting to be sent to the peer; empty without the pipe.
  ZPSamplePipePtr mOutgoingPipe;
  // Process-wide serial number: the first connection gets 1.
  ZPConnectionID mConnectionID = NullConnectionID;
  // Reads the peer's atoms; the incoming pump's writes name it as their
  // source (attachment kind 7).
  CCountedPtr<CAtomDemuxSubscriptionUpdateReceiver> mUpdateReceiver;
  // Destination of the communicators' outgoing demultiplexers: passes what
  // the peer subscribed to into mOutgoingPipe. Its subscription holds the ids
  // of the modules the peer announced over this connection. Empty without
  // the pipe.
  CCountedPtr<CAtomDemuxSubscriptionProxy> mSubscriptionProxy;
  // "ConnectionIncoming": its destinations are the linked modules' incoming
  // demultiplexers.
  CAtomDemuxPushSocketPtr mIncomingDemux;
  // When the subclass's handshake completed (program clock, ns); 0 before.
  int64_t mHandshakeTime = 0;

 protected:
  // A bare connection for test doubles of the communicator: no socket, no
  // session, no pipe, a new wakable agent; the double sets what it needs.
  explicit ZPConnection(const CRelayLoggerPtr& logger);

  // The thread loop has ended (agent lock held): leaves the lock, unlinks
  // from the session, takes the lock again.
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

  CNetworkIOSocketPtr mSocket;
  int32_t mPriority;
  // 0, 1 or 2; changed on the connection's thread or under its agent lock.
  std::atomic<int32_t> mPromotionLevel{0};

 private:
  // Demote with the session given (UnlinkFromSession has taken it out).
  void DemoteFrom(const ZPSessionPtr& session);
  // Takes the socket's agent, checked to be cancelable (else E_POINTER).
  static CCountedPtr<CAbstractControlAgent> AgentOfSocket(const CNetworkIOSocketPtr& socket);

  ZPSessionPtr mSession;
  mutable MxCriticalSection mSessionReferenceLock;  // guards mSession's pointer
  bool mJoinedSession = false;                      // under mSessionReferenceLock
  CNetworkWakableOperationAgentPtr mControlAgent;
};

using ZPConnectionPtr = CCountedPtr<ZPConnection>;
