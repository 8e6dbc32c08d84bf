// The session's lookups of modules and connections that only the endpoints
// know the classes of: the send endpoint serving a connection and the
// incoming network diagnostic that accompanies one.
#include "base/threads/mx_threads.h"
#include "streaming/endpoint/link/incoming_network_diagnostic.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/session/connection.h"
#include "streaming/session/session.h"

CCountedPtr<ZPSendEndpoint> ZPSession::FindSendEndpoint(const ZPConnectionID& id, const int32_t& level) {
  ZPConnectionPtr connection;
  if (id != BroadcastConnectionID) {
    connection = FindConnection(id, level);
    // No connection that fits: no endpoint, however many the session has.
    if (connection == nullptr) return nullptr;
  }
  MxScopedLock lock(&mSessionLock);
  for (const ZPCommunicatorPtr& module : mModules) {
    auto* send = dynamic_cast<ZPSendEndpoint*>(module.Get());
    if (send == nullptr) continue;
    if (connection == nullptr || level < 2 || send->IsLinkedToConnection(connection)) {
      return CCountedPtr<ZPSendEndpoint>(send);
    }
  }
  return nullptr;
}

CCountedPtr<ZPIncomingNetworkDiagnosticConnection> ZPSession::FindIncomingNetworkDiagnosticConnection(
    const ZPConnectionID& id) {
  MxScopedLock lock(&mSessionLock);
  for (Link* link = mHead; link != nullptr; link = link->next) {
    // Neither state nor level counts: a terminated diagnostic is still
    // found while it is listed. One still being constructed is not held yet.
    ZPConnectionPtr held = ZPConnectionPtr::IfHeld(link->connection);
    auto* diagnostic = dynamic_cast<ZPIncomingNetworkDiagnosticConnection*>(held.Get());
    if (diagnostic == nullptr) continue;
    if (id == FirstLiveConnectionID || diagnostic->GetAccompaniedConnectionID() == id) {
      return CCountedPtr<ZPIncomingNetworkDiagnosticConnection>(diagnostic);
    }
  }
  return nullptr;
}

CCountedPtr<ZPSendEndpoint> FindSessionSendEndpoint(const ZPSessionPtr& session) {
  if (session == nullptr) return nullptr;
  return session->FindSendEndpoint(BroadcastConnectionID, 2);
}
