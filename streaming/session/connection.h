#pragma once
// ZPConnection: one link of a session to a peer. This header holds what the
// communicator reads of a connection while it routes, looks up and answers
// over it; the connection's own machinery (its pumps, promotion levels and
// the peer's announcements) builds on these fields.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "net/network_wakable_operation_agent.h"
#include "streaming/session/atom_demultiplexer.h"
#include "streaming/session/module_spec.h"
#include "streaming/session/sample_pipe.h"
#include "streaming/session/subscription_propagation.h"

class ZPConnection : public virtual CCountedObject {
 public:
  // Operation states up to this one are live (not yet aborting).
  static constexpr int32_t kLastLiveOperationState = 3;

  ZPConnection() = default;
  ZPConnection(const ZPConnection&) = delete;
  ZPConnection& operator=(const ZPConnection&) = delete;

  int32_t GetOperationState() const { return mOperationState.load(std::memory_order_acquire); }
  bool IsLive() const { return GetOperationState() <= kLastLiveOperationState; }
  // The agent an exchange over this connection waits with; may be empty.
  const CNetworkWakableOperationAgentPtr& GetControlAgent() const { return mControlAgent; }

  // The connection's number inside its session.
  ZPConnectionID mConnectionID = NullConnectionID;
  // The state of the connection's threaded operation.
  std::atomic<int32_t> mOperationState{0};
  // Reads the peer's atoms; the incoming pump's writes name it as their
  // source (attachment kind 7).
  CCountedPtr<CAtomDemuxSubscriptionUpdateReceiver> mUpdateReceiver;
  // Destination of the communicators' outgoing demultiplexers: passes what
  // the peer subscribed to into mOutgoingPipe. Its subscription holds the ids
  // of the modules the peer announced over this connection.
  CCountedPtr<CAtomDemuxSubscriptionProxy> mSubscriptionProxy;
  // "ConnectionIncoming": its destinations are the linked modules' incoming
  // demultiplexers.
  CAtomDemuxPushSocketPtr mIncomingDemux;
  // The atoms waiting to be sent to the peer.
  ZPSamplePipePtr mOutgoingPipe;
  CNetworkWakableOperationAgentPtr mControlAgent;
};

using ZPConnectionPtr = CCountedPtr<ZPConnection>;
