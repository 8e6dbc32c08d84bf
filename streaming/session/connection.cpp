#include "streaming/session/connection.h"

#include "atoms/transport/counted_atom.h"
#include "base/logging/relay_logger.h"
#include "base/objects/counted_ptr_array.h"
#include "base/objects/result.h"
#include "net/multiplex_pump_spec.h"
#include "net/network_socket.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

// The seed of a connection's pass-all subscription before the peer speaks.
constexpr int64_t kPassAllSeed = -1;

// Connection ids are process-wide serial numbers; the first one is 1.
std::atomic<int32_t> gZPConnectionSerial{0};

// A pass of the pumps without progress waits at most this long (ns).
constexpr int64_t kZPConnectionPumpInterval = 100'000'000;

}  // namespace

CCountedPtr<CAbstractControlAgent> ZPConnection::AgentOfSocket(const CNetworkIOSocketPtr& socket) {
  if (socket == nullptr) ThrowIfFailed(kResultPointer);
  const CAbstractControlAgentPtr& agent = socket->GetAgent();
  if (dynamic_cast<CCancelableOperationAgent*>(agent.Get()) == nullptr) {
    ThrowIfFailed(kResultPointer);
  }
  return agent;
}

ZPConnection::ZPConnection(const ZPSessionPtr& session, const CNetworkIOSocketPtr& socket,
                           int32_t priority, const char* name, bool withOutgoingPipe)
    : ZPThreadedOperation(session != nullptr ? session->GetLogger() : CRelayLoggerPtr(),
                          AgentOfSocket(socket)),
      mSocket(socket),
      mPriority(priority),
      mSession(session) {
  if (session == nullptr) ThrowIfFailed(kResultPointer);
  mSessionReferenceLock.Init();
  mControlAgent = AsNetworkWakableOperationAgent(
      CCountedPtr<CCancelableOperationAgent>(GetCancelableAgent()));
  mSessionLink.connection = this;
  mConnectionID = gZPConnectionSerial.fetch_add(1) + 1;
  const CRelayLoggerPtr& logger = GetLogger();

  ThrowIfFailed(CAtomDemuxPushSocket::Create(mIncomingDemux, logger, "ConnectionIncoming", true));
  mUpdateReceiver = new CAtomDemuxSubscriptionUpdateReceiver(CDataPullSocketPtr(socket.Get()),
                                                             kSubscriptionUpdateID, true);
  if (withOutgoingPipe) {
    ThrowIfFailed(MakeZPSamplePipe(mOutgoingPipe, MakeCountedAtomTraits(), logger, name, 0, true,
                                   GetAgent(), kSeqPosition, false, nullptr));
    mSubscriptionProxy = new CAtomDemuxSubscriptionProxy(
        CDataPushSocketPtr(mOutgoingPipe->GetOutputSocket().Get()),
        CCountedPtr<CAtomDemuxSubscriber>(mUpdateReceiver.Get()), nullptr);
  }
  // Until the peer's first update the proxy passes every atom. The seed is
  // one no peer's change counter gives (they count up from 1): the session's
  // outgoing union notices a change by the seeds alone, so the peer's first
  // update must not arrive with the seed the pass-all entry already has.
  mUpdateReceiver->GetSubscription().AssignEntries(
      kPassAllSeed, {CAtomDemuxEntry{CAtomKey128::FromUUID(CAtomUUID{}), CAtomKey128::One(), CAtomUUID{}}});
}

ZPConnection::ZPConnection(const CRelayLoggerPtr& logger)
    : ZPThreadedOperation(logger, nullptr), mPriority(0) {
  mSessionReferenceLock.Init();
  mControlAgent = AsNetworkWakableOperationAgent(
      CCountedPtr<CCancelableOperationAgent>(GetCancelableAgent()));
  mSessionLink.connection = this;
}

void ZPConnection::OnFirstReference() {
  ZPSessionPtr session;
  {
    MxScopedLock lock(&mSessionReferenceLock);
    if (mJoinedSession || mSession == nullptr) return;
    mJoinedSession = true;
    session = mSession;
  }
  session->AddConnection(mSessionLink);
}

void ZPConnection::OnFinalRelease() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPConnection::~ZPConnection";
  if (GetPromotionLevel() == 0 && GetSession() == nullptr) {
    CCountedObject::OnFinalRelease();
    return;
  }
  // Whole again while it leaves its session: the session and its
  // communicator are handed references to it.
  AddRef();
  if (GetPromotionLevel() > 0) {
    LogPrintf(GetLogger(), kFunction, kLogError, "Connection deleted without demoting it first.");
    Demote();
  }
  if (GetSession() != nullptr) {
    LogPrintf(GetLogger(), kFunction, kLogWarning, "Connection never unlinked from session.");
    UnlinkFromSession();
  }
  Release();  // now clean: destroys it (unless someone took a reference)
}

ZPConnection::~ZPConnection() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPConnection::~ZPConnection";
  // Reached here only when destroyed without a final release.
  if (GetPromotionLevel() > 0) {
    LogPrintf(GetLogger(), kFunction, kLogError, "Connection deleted without demoting it first.");
  }
  if (mSession != nullptr && mJoinedSession) {
    LogPrintf(GetLogger(), kFunction, kLogWarning, "Connection never unlinked from session.");
    mSession->RemoveConnection(mSessionLink);
  }
  if (mSocket != nullptr) mSocket->Close();
  mIncomingDemux.Clear();
  mSubscriptionProxy.Clear();
  mUpdateReceiver.Clear();
  mOutgoingPipe.Clear();
  mSession.Clear();
  mSocket.Clear();
  mSessionReferenceLock.Delete();
}

ZPSessionPtr ZPConnection::GetSession() const {
  MxScopedLock lock(&mSessionReferenceLock);
  return mSession;
}

void ZPConnection::Print(CStringBuilder& text) {
  text << "[";
  DescribeFields(text);
  text << "]";
}

void ZPConnection::DescribeFields(CStringBuilder& text) {
  PrintFields(text);
  if (auto* stream = dynamic_cast<CNetworkStreamSocket*>(mSocket.Get())) {
    text << " Type:Stream";
    if (stream->IsConnected()) text << " ConnectedTo:" << stream->GetPeerAddress();
  } else if (auto* datagram = dynamic_cast<CNetworkDatagramSocket*>(mSocket.Get())) {
    text << " Type:Datagram";
    if (!(datagram->GetDestination() == CNetworkAddress())) {
      text << " DefaultDest:" << datagram->GetDestination();
    }
  }
}

UlqResult ZPConnection::GetLocalAddress(CNetworkAddress& out) {
  if (mSocket == nullptr) return kSocketParameterError;
  return mSocket->GetLocalAddress(out);
}

CNetworkAddress ZPConnection::GetPeerAddress() {
  if (auto* stream = dynamic_cast<CNetworkStreamSocket*>(mSocket.Get())) {
    return stream->GetPeerAddress();
  }
  if (auto* datagram = dynamic_cast<CNetworkDatagramSocket*>(mSocket.Get())) {
    return datagram->GetDestination();
  }
  return CNetworkAddress();
}

void ZPConnection::RunPumps() {
  if (mOutgoingPipe == nullptr || mSocket == nullptr) ThrowIfFailed(kResultPointer);
  CCountedPtr<CAtomDemuxSubscriptionUpdater> updater(new CAtomDemuxSubscriptionUpdater(
      CDataPushSocketPtr(mIncomingDemux.Get()),
      CDataPushSocketPtr(mOutgoingPipe->GetOutputSocket().Get()), kSubscriptionUpdateID));
  // Sends the first update of this side's subscription to the peer.
  updater->GetSubscription();

  CAbstractIODescriptorPtr wake;
  mOutgoingPipe->GetWakeSocket(wake);
  TCountedPtrArray<CMultiplexPumpSpec> pumps;
  // Outgoing first: pipe -> socket, one atom per chunk.
  pumps.Append(CMultiplexPumpSpecPtr(new CMultiplexPumpSpec(
      CDataPullSocketPtr(mOutgoingPipe->GetInputSocket().Get()), CDataPushSocketPtr(mSocket.Get()),
      wake, mSocket->GetWriteDescriptor(), 1, false, kSeqPosition, kSeqPosition, true)));
  // Incoming: socket -> updater -> "ConnectionIncoming"; the writes carry the
  // update receiver as their source, which names this connection.
  pumps.Append(CMultiplexPumpSpecPtr(new CMultiplexPumpSpec(
      CDataPullSocketPtr(mUpdateReceiver.Get()), CDataPushSocketPtr(updater.Get()),
      mSocket->GetReadDescriptor(), nullptr, 1, true, kSeqPosition, kSeqPosition, true)));

  const int64_t interval = kZPConnectionPumpInterval;
  const UlqResult result = RunMultiplexedPumps(pumps, interval, this);
  CStringBuilder printed;
  Print(printed);
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetLogger(), kLogInfo, "ZPConnection::RunPumps")
      << "RunPumps completed with result " << static_cast<int32_t>(result) << " ("
      << ResultName(result) << "): " << printed;
}

bool ZPConnection::Promote() {
  if (GetPromotionLevel() >= 1) return true;
  const ZPSessionPtr session = GetSession();
  if (session == nullptr) return false;
  if (!session->AdmitConnection(ZPConnectionPtr(this))) return false;
  mPromotionLevel.store(1, std::memory_order_release);
  return true;
}

bool ZPConnection::PromoteToLinked() {
  if (GetPromotionLevel() != 1 || mSubscriptionProxy == nullptr) return false;
  const ZPSessionPtr session = GetSession();
  if (session == nullptr) return false;
  const ZPConnectionPtr self(this);
  session->LinkConnection(self);
  if (!session->IsLinkedToConnection(self)) return false;
  mPromotionLevel.store(2, std::memory_order_release);
  // The proxy, held by the demultiplexers, keeps the connection alive until
  // Demote.
  mSubscriptionProxy->mHeldObject = CCountedObjectPtr(this);
  return true;
}

void ZPConnection::Demote() { DemoteFrom(GetSession()); }

void ZPConnection::DemoteFrom(const ZPSessionPtr& session) {
  if (GetPromotionLevel() == 0) return;
  const ZPConnectionPtr self(this);  // the proxy may hold the last other reference
  if (session != nullptr) {
    if (GetPromotionLevel() == 2) {
      if (mSubscriptionProxy != nullptr) mSubscriptionProxy->mHeldObject.Clear();
      session->UnlinkConnection(self);
      mPromotionLevel.store(1, std::memory_order_release);
    }
    session->ReleaseConnection(self);
  }
  mPromotionLevel.store(0, std::memory_order_release);
}

void ZPConnection::UnlinkFromSession() {
  // Taken and cleared at once, so that two unlinks never both leave the list.
  ZPSessionPtr session;
  {
    MxScopedLock lock(&mSessionReferenceLock);
    session = mSession;
    mSession.Clear();
  }
  if (session == nullptr) return;
  if (GetPromotionLevel() > 0) DemoteFrom(session);
  session->RemoveConnection(mSessionLink);
}

void ZPConnection::TerminateLocked(CControlAgentLock& lock, UlqResult code) {
  ZPThreadedOperation::TerminateLocked(lock, code);
  // The agent lock is also the outgoing pipe's, which the communicators'
  // writes take under their own locks: unlinking (communicator and session
  // locks) under it could deadlock against them.
  lock.Unlock();
  UnlinkFromSession();
  lock.Lock();
}

void ZPConnection::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  // The session's and the communicator's locks are never taken under the
  // agent lock here.
  lock.Unlock();
  UnlinkFromSession();
  lock.Lock();
}

UlqResult ZPConnection::Connect(int64_t deadline) {
  auto* stream = dynamic_cast<CNetworkStreamSocket*>(mSocket.Get());
  if (stream == nullptr) return kSocketParameterError;
  return stream->Connect(CSocketDeadline(deadline), nullptr);
}

void ZPConnection::SetDefaultDeadline(int64_t deadline) {
  if (mSocket != nullptr) mSocket->SetDefaultDeadline(CSocketDeadline(deadline));
}

void ZPConnection::DoThrowOnError(UlqResult result) {
  if (result == 0) return;
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "ZPConnection::DoThrowOnError", kLogError,
            "Connection terminating with error %d (%s).", static_cast<int>(result),
            ResultName(result));
  if (mSocket != nullptr) mSocket->RaiseError(result, false, nullptr);
  ThrowIfFailed(result);
}

const ZPModuleSpec* ZPConnection::FindPeerModuleSpec(const ZPModuleSubtype& subtype) const {
  for (const ZPModuleSpec& spec : mPeerModuleSpecs) {
    if (spec.Subtype == subtype) return &spec;
  }
  return nullptr;
}
