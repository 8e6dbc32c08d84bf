#pragma once
// The session lookups the delay governors need: the first live connection of
// an endpoint, the outgoing session it belongs to and that session's incoming
// network diagnostic connection, whose lags the governor's network line
// reports.
//
// ZPIncomingNetworkDiagnosticConnection and the lookup of a session's
// diagnostic connection live with the endpoints, whose feature requests
// start and stop the diagnostic exchange.
#include <atomic>
#include <cstdint>

#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/link/incoming_network_diagnostic.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/session/connection.h"
#include "streaming/session/session.h"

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
