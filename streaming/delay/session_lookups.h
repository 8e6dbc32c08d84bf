#pragma once
// The session lookups the delay governors need: the first live connection of
// an endpoint, the outgoing session it belongs to and that session's incoming
// network diagnostic connection, whose lags the governor's network line
// reports.
//
// ZPIncomingNetworkDiagnosticConnection is declared here with only what the
// governor reads (its lags, packet loss and server queue, and the id of the
// streaming connection it accompanies); the diagnostic exchange that feeds it
// lives with the outgoing sessions.
#include <atomic>
#include <cstdint>

#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/session/connection.h"
#include "streaming/session/session.h"

class ZPIncomingNetworkDiagnosticConnection : public ZPConnection {
 public:
  // Lists itself in session like every connection; accompanied is the id of
  // the streaming connection it measures.
  ZPIncomingNetworkDiagnosticConnection(const ZPSessionPtr& session,
                                        const CNetworkIOSocketPtr& socket,
                                        ZPConnectionID accompanied);

  // Seconds.
  virtual double GetTcpLag() const { return mTcpLag.load(std::memory_order_relaxed); }
  virtual double GetUdpLag() const { return mUdpLag.load(std::memory_order_relaxed); }
  ZPConnectionID GetAccompaniedConnectionID() const { return mAccompanied; }

  // Written by the diagnostic exchange, read by anyone.
  std::atomic<double> mTcpLag{0.0};
  std::atomic<double> mUdpLag{0.0};
  std::atomic<double> mPacketLoss{0.0};  // 0..1
  std::atomic<int64_t> mServerQueue{0};  // as the peer reports it

 protected:
  ~ZPIncomingNetworkDiagnosticConnection() override = default;

 private:
  const ZPConnectionID mAccompanied;
};
using ZPIncomingNetworkDiagnosticConnectionPtr = CCountedPtr<ZPIncomingNetworkDiagnosticConnection>;

// The session's diagnostic connection that accompanies the connection with
// id (FirstLiveConnectionID: the session's first live connection), or null.
ZPIncomingNetworkDiagnosticConnectionPtr ZPFindIncomingNetworkDiagnosticConnection(
    const ZPSessionPtr& session, ZPConnectionID id);

// The time the first live connection of the endpoint keeps as its last
// disturbance (its handshake); 0 without a live connection.
int64_t ZPGetFirstConnectionDisturbanceTime(const ZPEndpointPtr& endpoint);

// Whether a source description names the maker's own application.
bool ZPIsOwnApplicationSource(const ZPSourceDescription& source);

// What the governor's network line reports of the diagnostic connection.
struct ZPNetworkDiagnosticReading {
  bool present = false;
  double tcpLag = 0.0;
  double udpLag = 0.0;
  double packetLoss = 0.0;
  int64_t serverQueue = 0;
};

// False when no line is written: no live connection, no outgoing session, or
// neither a diagnostic connection nor the maker's own application as source.
bool ZPReadEndpointNetworkDiagnostic(const ZPEndpointPtr& endpoint,
                                     ZPNetworkDiagnosticReading& reading);

// The session's send endpoint: the first ZPSendEndpoint among its modules in
// the order they were added; null for a null session or when it has none.
CCountedPtr<ZPSendEndpoint> FindSessionSendEndpoint(const ZPSessionPtr& session);
