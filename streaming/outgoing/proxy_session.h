#pragma once
// ZPProxySession: makes one discovered phone service reachable through this
// machine. It accepts clients on the listening sockets of a server
// registration that announces the proxy; for each client it connects out to
// the service (its addresses in preference order, the first that completes)
// and relays atoms both ways between the two connections, and it relays the
// diagnostic packets the service sends to this machine's diagnostic port on
// to the client's.
//
// ZPProxyConnection is one leg: the client's connection (incoming), the
// connection to the service (outgoing) or the datagram relay (diagnostic).
// Closing either side of a pair closes the other; the diagnostic leg ends
// once the outgoing leg is past Running.
#include <cstdint>

#include "net/network_address.h"
#include "net/network_listening_socket.h"
#include "streaming/discovery/server_registration.h"
#include "streaming/discovery/service.h"
#include "streaming/session/connection.h"
#include "streaming/session/session.h"

class ZPProxyConnection : public ZPConnection {
 public:
  static constexpr int32_t kIncoming = 1;
  static constexpr int32_t kOutgoing = 2;
  static constexpr int32_t kDiagnostic = 3;

  // Joins session with socket; the legs with a send pipe are the incoming
  // and the diagnostic one. The peer is set before the start.
  ZPProxyConnection(const ZPSessionPtr& session, int32_t kind, const CNetworkIOSocketPtr& socket);
  ~ZPProxyConnection() override;

  // The leg this one relays to (for the diagnostic leg: the outgoing leg,
  // whose life it follows).
  void SetPeer(const ZPConnectionPtr& peer) { mPeer = peer; }
  // The only host whose datagrams the diagnostic leg passes on (the
  // service's): anyone else could feed the client's link figures.
  void SetRelaySource(const CNetworkAddress& host) { mRelaySource = host; }
  int32_t GetKind() const { return mKind; }
  // Datagrams the diagnostic leg dropped for coming from another host.
  int64_t GetForeignPacketCount() const { return mForeignPackets.load(std::memory_order_relaxed); }

  // Incoming and outgoing legs: each atom read is written to the peer's
  // socket until a read gives none. Diagnostic leg: each datagram from the
  // service's host goes on to the client while the outgoing leg lives.
  void DoRunThreadLoop() override;

 protected:
  // An incoming or outgoing leg aborts its peer (when it still runs) and
  // drops it: closing one side closes the pair.
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

 private:
  void RelayAtoms(const ZPConnectionPtr& peer);
  void RelayDatagrams(const ZPConnectionPtr& peer);

  ZPConnectionPtr mPeer;
  const int32_t mKind;
  CNetworkAddress mRelaySource;
  std::atomic<int64_t> mForeignPackets{0};
};
using ZPProxyConnectionPtr = CCountedPtr<ZPProxyConnection>;

class ZPProxySession : public ZPSession {
 public:
  // Listens on the registration's listeners (or, where it has none, on its
  // listen addresses); throws E_POINTER for a null service or registration.
  ZPProxySession(const ZPResolvingServicePtr& service, const ZPServerRegistrationPtr& registration);
  ~ZPProxySession() override;

  // "[" DescribeFields " Registration:" registration "]".
  void Print(CStringBuilder& text) override;
  // Accepts clients until an accept fails or the session is aborted.
  void DoRunThreadLoop() override;

  const ZPResolvingServicePtr& GetService() const { return mService; }
  const CCountedPtr<CNetworkListeningSocketSet>& GetListeners() const { return mListeners; }

 private:
  // One accepted client: its leg, the first outgoing leg that completes and
  // the diagnostic leg, paired and started; or the client dropped.
  void ServeClient(const CAbstractIODescriptorPtr& read, const CAbstractIODescriptorPtr& write);

  CCountedPtr<CNetworkListeningSocketSet> mListeners;
  ZPServerRegistrationPtr mRegistration;
  ZPResolvingServicePtr mService;
};
using ZPProxySessionPtr = CCountedPtr<ZPProxySession>;
