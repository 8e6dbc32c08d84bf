#include "streaming/endpoint/link/outgoing_network_diagnostic.h"

#include "base/logging/relay_logger.h"
#include "base/objects/safe_new.h"
#include "base/time/time_base.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/socket_result.h"

namespace {

// Raises code as the components do, whatever the process's throwing mode:
// the constructor goes on only with what it checked.
[[noreturn]] void RaiseOutgoingDiagnostic(UlqResult code) { throw static_cast<int>(code); }

constexpr int64_t kOutgoingDiagnosticPeriodNs = 20000000;
constexpr int64_t kOutgoingDiagnosticSendWindowNs = 3000000;
constexpr int64_t kOutgoingDiagnosticErrorPauseNs = 5000000000;

// The primary connection, or E_POINTER thrown when there is none.
ZPConnectionPtr OutgoingDiagnosticPrimary(const ZPEndpointPtr& endpoint, ZPConnectionID id) {
  if (endpoint == nullptr) RaiseOutgoingDiagnostic(kResultPointer);
  ZPConnectionPtr primary = endpoint->FindConnectionByID(id);
  if (primary == nullptr || primary->GetSession() == nullptr) RaiseOutgoingDiagnostic(kResultPointer);
  return primary;
}

CNetworkIOSocketPtr OpenOutgoingDiagnosticSocket(const CNetworkAddress& local, const CNetworkAddress& peer,
                                                 int32_t options) {
  (void)options;  // -1: the factories' defaults; no other options exist for these sockets
  const CNetworkWakableOperationAgentPtr agent(new CNetworkWakableOperationAgent());
  CNetworkDatagramSocketPtr socket =
      OpenDatagramSocket(false, local, CAbstractControlAgentPtr(agent.Get()), peer, MakeCountedAtomTraits(),
                         peer.GetFamily());
  if (socket == nullptr) RaiseOutgoingDiagnostic(kResultPointer);
  return CNetworkIOSocketPtr(socket.Get());
}

void LogOutgoingDiagnosticAddress(const CRelayLoggerPtr& logger, const char* lead,
                                  const CNetworkAddress& address) {
  CStringBuilder text(lead);
  text << address << ".";
  LogText(logger, TARNIX_FUNCTION_NAME, kLogInfo, text);
}

}  // namespace

ZPOutgoingNetworkDiagnosticConnection::ZPOutgoingNetworkDiagnosticConnection(
    const ZPEndpointPtr& endpoint, ZPConnectionID primaryID, const CNetworkAddress& local,
    const CNetworkAddress& peer, int32_t options)
    : ZPOutgoingNetworkDiagnosticConnection(endpoint, primaryID, OpenOutgoingDiagnosticSocket(local, peer, options)) {}

ZPOutgoingNetworkDiagnosticConnection::ZPOutgoingNetworkDiagnosticConnection(const ZPEndpointPtr& endpoint,
                                                                             ZPConnectionID primaryID,
                                                                             const CNetworkIOSocketPtr& socket)
    : ZPConnection(OutgoingDiagnosticPrimary(endpoint, primaryID)->GetSession(), socket,
                   OutgoingDiagnosticPrimary(endpoint, primaryID)->GetPriority(), "ZP Outgoing Diagnostic",
                   true),
      mEndpoint(endpoint),
      mPrimaryID(primaryID) {}

ZPOutgoingNetworkDiagnosticConnection::~ZPOutgoingNetworkDiagnosticConnection() { mEndpoint = nullptr; }

UlqResult ZPOutgoingNetworkDiagnosticConnection::ProcessFeatureRequest(
    const ZPEndpointPtr& endpoint, const ZPFeatureRequestMessagePtr& request, ZPConnection* requesting) {
  if (request == nullptr) return kResultFail;
  const bool begin = request->mFeatureCode == kZPFeatureBeginNetworkDiagnostic;
  if (!begin && request->mFeatureCode != kZPFeatureEndNetworkDiagnostic) return kZephrinUnknownFeature;
  if (endpoint == nullptr || requesting == nullptr) return kResultFail;
  const ZPSessionPtr session = requesting->GetSession();
  if (session == nullptr) return kResultFail;
  const ZPConnectionID primaryID = requesting->mConnectionID;

  if (!begin) {
    ZPOutgoingNetworkDiagnosticConnectionPtr running =
        ZPFindOutgoingNetworkDiagnosticConnection(session, primaryID);
    if (running == nullptr) return kResultFail;
    LogOutgoingDiagnosticAddress(endpoint->GetLogger(), "Stopped diagnostic connection targeting ",
                                 running->GetPeerAddress());
    running->AbortOperation();
    return kResultSuccess;
  }

  const ZPConnectionPtr primary = session->FindConnection(primaryID, 0);
  if (primary == nullptr || ZPFindOutgoingNetworkDiagnosticConnection(session, primaryID) != nullptr) {
    return kZephrinFeatureDenied;
  }
  // The port comes from the peer: only the diagnostic range is taken, and
  // only the primary connection's own peer host is ever aimed at.
  const int64_t port = request->mPar0;
  if (port < kZPDiagnosticLowestPort || port > kZPDiagnosticHighestPort) return kZephrinFeatureDenied;
  const CNetworkAddress peer =
      ZPMakeDiagnosticAddress(primary->GetPeerAddress(), static_cast<int32_t>(port), nullptr);
  if (peer.IsNone()) return kZephrinFeatureDenied;
  if (peer.GetFamily() == kNetworkFamilyIPv4 && (peer.GetIPv4() == 0xFFFFFFFFu || peer.GetIPv4() == 0)) {
    return kZephrinFeatureDenied;
  }

  TSafeNewRecord<ZPOutgoingNetworkDiagnosticConnection> made;
  SafeNew(made, endpoint, primaryID, CNetworkAddress("0.0.0.0:0"), peer, -1);
  if (made.object == nullptr) return kResultFail;
  const ZPOutgoingNetworkDiagnosticConnectionPtr connection(made.object);
  LogOutgoingDiagnosticAddress(endpoint->GetLogger(), "Started diagnostic connection targeting ", peer);
  connection->StartOperation();
  return kResultSuccess;
}

ZPNetworkDiagnosticPacket ZPOutgoingNetworkDiagnosticConnection::BuildPacket(int64_t sequence, int64_t now) {
  ZPNetworkDiagnosticPacket packet;
  packet.Sequence = sequence;
  packet.SendTime = mEndpoint->GetCurrentTimeBase().TicksToUnits(now).whole;
  const ZPSessionPtr session = GetSession();
  packet.ServerQueue = session != nullptr ? session->GetQueuedResourceUsage() : 0;
  packet.IntervalMs = kZPDiagnosticIntervalMs;
  return packet;
}

void ZPOutgoingNetworkDiagnosticConnection::SleepUntil(int64_t deadline) {
  UlqTimeout<0> until(deadline);
  int64_t step = INT64_MAX;
  while (SleepWithAgent(until, GetAgent(), step)) {
  }
}

void ZPOutgoingNetworkDiagnosticConnection::DoRunThreadLoop() {
  const CRelayLoggerPtr& logger = GetLogger();
  LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogVerbose, "Network diagnostic: ThreadLoop started");
  int64_t sequence = 0;
  for (;;) {
    const ZPSessionPtr session = GetSession();
    const ZPConnectionPtr primary = session != nullptr ? session->FindConnection(mPrimaryID, 0) : nullptr;
    if (primary == nullptr || !primary->IsLive()) {
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogVerbose,
                "Primary connection terminated, stopping outgoing network diagnostic.");
      return;
    }
    SleepUntil(UTimeBase::Now() + kOutgoingDiagnosticPeriodNs);
    ++sequence;
    for (;;) {
      const int64_t built = UTimeBase::Now();
      CCountedPtr<CCountedAtom> atom = BuildPacket(sequence, built).Write();
      UlqResult result = kResultOutOfMemory;
      if (atom != nullptr) {
        CCountedAtom* slot = atom.Get();
        CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1,
                                   kSeqPosition, nullptr, CSocketDeadline(built + kOutgoingDiagnosticSendWindowNs),
                                   GetAgent(), 0);
        const int64_t written = mSocket->Write(request);
        if (written == 1) break;
        result = request.result;
      }
      if (result == kStopCode) RaiseOutgoingDiagnostic(kStopCode);
      if (result == kSocketTimedOut) {
        LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogVerbose, "Timeout trying to send network diagnostic packet.");
        continue;
      }
      const char* name = ResultName(result);
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError,
                "Error %d (%s) trying to send a network diagnostic packet.", static_cast<int>(result),
                name != nullptr ? name : "<null>");
      SleepUntil(UTimeBase::Now() + kOutgoingDiagnosticErrorPauseNs);
    }
  }
}

ZPOutgoingNetworkDiagnosticConnectionPtr ZPFindOutgoingNetworkDiagnosticConnection(const ZPSessionPtr& session,
                                                                                 ZPConnectionID id) {
  if (session == nullptr) return nullptr;
  std::vector<ZPConnectionID> visited;
  while (ZPConnectionPtr connection = session->NextConnectionWithLevel(visited, 0)) {
    auto* diagnostic = dynamic_cast<ZPOutgoingNetworkDiagnosticConnection*>(connection.Get());
    if (diagnostic == nullptr) continue;
    if (id == FirstLiveConnectionID || diagnostic->GetPrimaryConnectionID() == id) {
      return ZPOutgoingNetworkDiagnosticConnectionPtr(diagnostic);
    }
  }
  return nullptr;
}
