#pragma once
// ZPOutgoingNetworkDiagnosticConnection: the sending side of a network
// diagnostic. When a peer asks an endpoint for one ('Bntd' over a primary
// streaming connection, mPar0 = the peer's diagnostic port), a connection of
// this class joins the primary connection's session with a UDP socket aimed
// at the peer's host on that port, and its thread sends one 'tNtD' packet
// every 20 ms for as long as the primary connection lives. 'Entd' aborts it.
//
// The thread's runner keeps the connection alive while it runs; when the
// thread ends the connection unlinks itself from the session and goes with
// its last reference.
#include <cstdint>

#include "base/objects/result.h"
#include "net/network_address.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/link/network_diagnostic_packet.h"
#include "streaming/messages/feature_request_message.h"
#include "streaming/session/connection.h"

class ZPOutgoingNetworkDiagnosticConnection : public ZPConnection {
 public:
  // Joins the session of the endpoint's connection primaryID with a UDP
  // socket bound to local and aimed at peer; options -1 are the defaults.
  // Throws E_POINTER for a null endpoint, no connection primaryID on it, or
  // no socket.
  ZPOutgoingNetworkDiagnosticConnection(const ZPEndpointPtr& endpoint, ZPConnectionID primaryID,
                                        const CNetworkAddress& local, const CNetworkAddress& peer,
                                        int32_t options);
  // The same over a datagram socket made by the caller, aimed where it is
  // aimed (a socket on a path of the caller's choosing, or a stand-in).
  ZPOutgoingNetworkDiagnosticConnection(const ZPEndpointPtr& endpoint, ZPConnectionID primaryID,
                                        const CNetworkIOSocketPtr& socket);

  // Serves 'Bntd' and 'Entd' arriving at endpoint over requesting: 0 done,
  // kZephrinFeatureDenied, E_FAIL for something missing or a failed
  // creation, kZephrinUnknownFeature for other codes.
  static UlqResult ProcessFeatureRequest(const ZPEndpointPtr& endpoint,
                                         const ZPFeatureRequestMessagePtr& request,
                                         ZPConnection* requesting);

  // Sends until the primary connection goes or the connection is aborted.
  void DoRunThreadLoop() override;

  ZPConnectionID GetPrimaryConnectionID() const { return mPrimaryID; }

 protected:
  ~ZPOutgoingNetworkDiagnosticConnection() override;

 private:
  // The packet of this moment with the given sequence number.
  ZPNetworkDiagnosticPacket BuildPacket(int64_t sequence, int64_t now);
  // One abortable sleep until deadline (program clock, ns).
  void SleepUntil(int64_t deadline);

  ZPEndpointPtr mEndpoint;
  const ZPConnectionID mPrimaryID;
};
using ZPOutgoingNetworkDiagnosticConnectionPtr = CCountedPtr<ZPOutgoingNetworkDiagnosticConnection>;

// The session's first outgoing diagnostic connection serving primary
// connection id (FirstLiveConnectionID: the first one at all), in list
// order; null for none.
ZPOutgoingNetworkDiagnosticConnectionPtr ZPFindOutgoingNetworkDiagnosticConnection(
    const ZPSessionPtr& session, ZPConnectionID id);
