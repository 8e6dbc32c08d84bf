#include "streaming/delay/session_lookups.h"

#include <cstring>
#include <vector>

#include "streaming/outgoing/outgoing_session.h"

namespace {

// The model ids of the maker's own application.
constexpr uint64_t kOwnApplicationModelIDs[2] = {0x54524E5800000001ull, 0x54524E5800000002ull};

}  // namespace

ZPIncomingNetworkDiagnosticConnection::ZPIncomingNetworkDiagnosticConnection(
    const ZPSessionPtr& session, const CNetworkIOSocketPtr& socket, ZPConnectionID accompanied)
    : ZPConnection(session, socket, kOutgoingPriority, "ZPIncomingNetworkDiagnosticConnection",
                   false),
      mAccompanied(accompanied) {}

ZPIncomingNetworkDiagnosticConnectionPtr ZPFindIncomingNetworkDiagnosticConnection(
    const ZPSessionPtr& session, ZPConnectionID id) {
  if (session == nullptr) return nullptr;
  ZPConnectionID wanted = id;
  if (id == FirstLiveConnectionID) {
    ZPConnectionPtr first = session->FindConnection(FirstLiveConnectionID, 0);
    if (first == nullptr) return nullptr;
    wanted = first->mConnectionID;
  }
  std::vector<ZPConnectionID> visited;
  while (ZPConnectionPtr connection = session->NextConnectionWithLevel(visited, 0)) {
    auto* diagnostic = dynamic_cast<ZPIncomingNetworkDiagnosticConnection*>(connection.Get());
    if (diagnostic != nullptr && diagnostic->GetAccompaniedConnectionID() == wanted) {
      return ZPIncomingNetworkDiagnosticConnectionPtr(diagnostic);
    }
  }
  return nullptr;
}

int64_t ZPGetFirstConnectionDisturbanceTime(const ZPEndpointPtr& endpoint) {
  if (endpoint == nullptr) return 0;
  ZPConnectionPtr connection = endpoint->FindConnectionByID(FirstLiveConnectionID);
  return connection != nullptr ? connection->mHandshakeTime : 0;
}

bool ZPIsOwnApplicationSource(const ZPSourceDescription& source) {
  const char* type = source.SourceType.GetText();
  if (type != nullptr && std::strstr(type, "Tarnix") != nullptr) return true;
  if (source.Manufacturer == kZPMakerManufacturerID) {
    return source.ModelID == kOwnApplicationModelIDs[0] ||
           source.ModelID == kOwnApplicationModelIDs[1];
  }
  return source.Manufacturer == kZPMakerManufacturerIDShifted;
}

bool ZPReadEndpointNetworkDiagnostic(const ZPEndpointPtr& endpoint,
                                     ZPNetworkDiagnosticReading& reading) {
  reading = ZPNetworkDiagnosticReading();
  if (endpoint == nullptr) return false;
  ZPConnectionPtr connection = endpoint->FindConnectionByID(FirstLiveConnectionID);
  if (connection == nullptr) return false;
  ZPSessionPtr session = connection->GetSession();
  if (dynamic_cast<ZPOutgoingSession*>(session.Get()) == nullptr) return false;
  ZPIncomingNetworkDiagnosticConnectionPtr diagnostic =
      ZPFindIncomingNetworkDiagnosticConnection(session, FirstLiveConnectionID);
  if (diagnostic == nullptr) return ZPIsOwnApplicationSource(endpoint->GetSourceDescription(false));
  reading.present = true;
  reading.tcpLag = diagnostic->GetTcpLag();
  reading.udpLag = diagnostic->GetUdpLag();
  reading.packetLoss = diagnostic->mPacketLoss.load(std::memory_order_relaxed);
  reading.serverQueue = diagnostic->mServerQueue.load(std::memory_order_relaxed);
  return true;
}

CCountedPtr<ZPSendEndpoint> FindSessionSendEndpoint(const ZPSessionPtr& session) {
  if (session == nullptr) return nullptr;
  std::vector<ZPModuleID> visited;
  for (ZPCommunicatorPtr module = session->NextUnvisitedModule(visited); module != nullptr;
       module = session->NextUnvisitedModule(visited)) {
    if (auto* send = dynamic_cast<ZPSendEndpoint*>(module.Get())) return CCountedPtr<ZPSendEndpoint>(send);
  }
  return nullptr;
}
