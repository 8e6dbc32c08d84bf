#include "streaming/delay/session_lookups.h"

#include <cstring>
#include <vector>

#include "streaming/outgoing/outgoing_session.h"

namespace {

// The model ids of the maker's own application.
constexpr uint64_t kOwnApplicationModelIDs[2] = {0x54524E5800000001ull, 0x54524E5800000002ull};

}  // namespace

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
  reading.packetLoss = diagnostic->GetPacketLoss();
  reading.serverQueue = diagnostic->GetServerQueue();
  return true;
}
