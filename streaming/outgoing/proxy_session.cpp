#include "streaming/outgoing/proxy_session.h"

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "media/frame_ops.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/socket_result.h"
#include "streaming/endpoint/link/network_diagnostic_packet.h"
#include "streaming/outgoing/outgoing_session.h"

namespace {

constexpr const char* kProxyTag = "ZPProxySession";
constexpr int64_t kProxyDiagnosticReadNs = 100000000;
constexpr int64_t kProxyDiagnosticWriteNs = 50000000;
// Listening sockets the session opens itself: shared address use, address
// reuse (the registration's own choice for its listeners).
constexpr uint32_t kProxyListenOptions = 5;

[[noreturn]] void RaiseProxy(UlqResult code) { throw static_cast<int>(code); }

const char* ProxyLegName(int32_t kind) {
  switch (kind) {
    case ZPProxyConnection::kIncoming: return "ZP Incoming Proxy";
    case ZPProxyConnection::kOutgoing: return "ZP Outgoing Proxy";
    default: return "ZP Diagnostic Proxy";
  }
}

const ZPResolvingServicePtr& CheckedProxyService(const ZPResolvingServicePtr& service) {
  if (service == nullptr) RaiseProxy(kResultPointer);
  return service;
}

const ZPServerRegistrationPtr& CheckedProxyRegistration(const ZPServerRegistrationPtr& registration) {
  if (registration == nullptr) RaiseProxy(kResultPointer);
  return registration;
}

// The any-address listener's agent, so that aborting the session wakes
// its accept; empty (the session makes its own) without one.
CCountedPtr<CAbstractControlAgent> ProxySessionAgent(const ZPServerRegistrationPtr& registration) {
  const CNetworkListeningSocketPtr listener = CheckedProxyRegistration(registration)->GetListeningSocket(false);
  if (listener == nullptr) return nullptr;
  return listener->GetAgent();
}

CStringBuilder ProxyServiceText(const ZPResolvingServicePtr& service) {
  CStringBuilder text;
  service->Print(text);
  return text;
}

}  // namespace

// ---- Legs

ZPProxyConnection::ZPProxyConnection(const ZPSessionPtr& session, int32_t kind, const CNetworkIOSocketPtr& socket)
    : ZPConnection(session, socket, kProxyPriority, ProxyLegName(kind), kind != kOutgoing), mKind(kind) {}

ZPProxyConnection::~ZPProxyConnection() { mPeer = nullptr; }

void ZPProxyConnection::DoRunThreadLoop() {
  const ZPConnectionPtr peer = mPeer;
  if (peer == nullptr) return;
  if (mKind == kDiagnostic) {
    RelayDatagrams(peer);
  } else {
    RelayAtoms(peer);
  }
}

void ZPProxyConnection::RelayAtoms(const ZPConnectionPtr& peer) {
  const CNetworkIOSocketPtr target = peer->GetSocket();
  if (target == nullptr) return;
  CFrameArray slots;
  for (;;) {
    try {
      CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), 1, true);
      CDataSocketRequest read(slots, 1, kSeqPosition, nullptr, CSocketDeadline(INT64_MAX), GetAgent(), 0);
      if (mSocket->Read(read) != 1) return;
      CCountedAtom* atom = reinterpret_cast<CCountedAtom**>(slots.data)[0];
      if (atom == nullptr) return;
      CCountedAtom* slot = atom;
      CDataSocketRequest write(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1,
                               kSeqPosition, nullptr, CSocketDeadline(INT64_MAX), GetAgent(), 0);
      if (target->Write(write) != 1) return;
    } catch (int code) {
      // The abort ends the thread as it always does; a failing socket only
      // ends this relay, and the pairing rule closes the other side.
      if (code == kStopCode) throw;
      return;
    }
  }
}

void ZPProxyConnection::RelayDatagrams(const ZPConnectionPtr& outgoing) {
  CFrameArray slots;
  while (outgoing->GetOperationState() <= kLastLiveOperationState) {
    {
      UlqTimeout<0> passed(UTimeBase::Now());
      int64_t step = INT64_MAX;
      SleepWithAgent(passed, GetAgent(), step);
    }
    try {
      CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), 1, true);
      CNetworkAddress source;
      CDataSocketRequest read(slots, 1, kSeqPosition, nullptr,
                              CSocketDeadline(UTimeBase::Now() + kProxyDiagnosticReadNs), GetAgent(), 0,
                              CDataSocketRequest::kAttachNetworkAddress, &source);
      if (mSocket->Read(read) != 1) continue;
      if (!ZPIsSameDiagnosticHost(source, mRelaySource)) {
        mForeignPackets.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      CCountedAtom* slot = reinterpret_cast<CCountedAtom**>(slots.data)[0];
      if (slot == nullptr) continue;
      CDataSocketRequest write(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1,
                               kSeqPosition, nullptr, CSocketDeadline(UTimeBase::Now() + kProxyDiagnosticWriteNs),
                               GetAgent(), 0);
      mSocket->Write(write);
    } catch (int code) {
      if (code == kStopCode) throw;
      // A lost datagram is what the diagnostic measures: go on.
    }
  }
}

void ZPProxyConnection::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  if (mKind != kDiagnostic && mPeer != nullptr) {
    const ZPConnectionPtr peer = mPeer;
    mPeer = nullptr;
    // Outside this leg's lock: the peer's end may look at this leg too.
    lock.Unlock();
    if (peer->GetOperationState() == kStateRunning) peer->AbortOperation();
    lock.Lock();
  }
  ZPConnection::DoRunThreadCleanupLocked(lock);
}

// ---- Session

ZPProxySession::ZPProxySession(const ZPResolvingServicePtr& service, const ZPServerRegistrationPtr& registration)
    : ZPSession(ZPMakeModuleSpec("com.calder.ProxySession", kZPModuleTypeSession, kZPModuleSubtypeProxySession),
                CheckedProxyRegistration(registration)->GetLogger(), 100, 0, ProxySessionAgent(registration)),
      mRegistration(registration),
      mService(CheckedProxyService(service)) {
  const CAbstractControlAgentPtr agent = GetAgent();
  CNetworkListeningSocketPtr specific = registration->GetListeningSocket(true);
  if (specific == nullptr) {
    const CNetworkAddress address = registration->GetListeningAddress(true);
    if (!address.IsNone() && address.GetFamily() != 0) {
      specific = OpenListeningSocket(address, agent, kProxyListenOptions);
    }
  }
  CNetworkListeningSocketPtr any = registration->GetListeningSocket(false);
  const CNetworkAddress anyAddress = registration->GetListeningAddress(false);
  if (any == nullptr) any = OpenListeningSocket(anyAddress, agent, kProxyListenOptions);
  mListeners = new CNetworkListeningSocketSet(agent, any, specific);
  CLogLine(GetLogger(), kLogInfo, kProxyTag) << "Proxy server listening on " << anyAddress;
}

ZPProxySession::~ZPProxySession() {
  mService = nullptr;
  mRegistration = nullptr;
  mListeners = nullptr;
}

void ZPProxySession::Print(CStringBuilder& text) {
  text << "[";
  DescribeFields(text);
  text << " Registration:";
  if (mRegistration != nullptr) mRegistration->Print(text);
  text << "]";
}

void ZPProxySession::DoRunThreadLoop() {
  for (;;) {
    CAbstractIODescriptorPtr read, write;
    const UlqResult accepted =
        mListeners->TryAcceptNextConnection(read, write, CSocketDeadline(INT64_MAX), GetAgent());
    if (accepted < 0 || read == nullptr || write == nullptr || !read->IsValid() || !write->IsValid()) return;
    try {
      ServeClient(read, write);
    } catch (int code) {
      if (code == kStopCode) throw;
      CLogLine(GetLogger(), kLogError, kProxyTag) << "Proxy connection failed with error " << code << ".";
    } catch (...) {
      CLogLine(GetLogger(), kLogError, kProxyTag) << "Proxy connection failed with unknown error.";
    }
  }
}

void ZPProxySession::ServeClient(const CAbstractIODescriptorPtr& read, const CAbstractIODescriptorPtr& write) {
  const ZPSessionPtr self(this);
  CNetworkStreamSocketPtr clientSocket = MakeStreamSocketFromDescriptor(
      read, write, CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()), MakeCountedAtomTraits());
  if (clientSocket == nullptr) RaiseProxy(kResultFail);
  const ZPProxyConnectionPtr incoming(
      new ZPProxyConnection(self, ZPProxyConnection::kIncoming, CNetworkIOSocketPtr(clientSocket.Get())));
  const CNetworkAddress client = incoming->GetPeerAddress();
  {
    CNetworkAddress local;
    incoming->GetLocalAddress(local);
    CLogLine(GetLogger(), kLogInfo, kProxyTag)
        << "Accepted incoming proxy connection on " << local << "/" << client << ".";
  }
  // Made but not started: a leg dropped here leaves the session at once.
  auto drop = [](const ZPProxyConnectionPtr& leg) {
    if (leg != nullptr) leg->UnlinkFromSession();
  };

  ZPProxyConnectionPtr outgoing;
  for (const ZPServiceAddress& address : OrderServiceAddresses(mService->GetAddresses())) {
    CStringBuilder text;
    address.Print(text);
    ZPProxyConnectionPtr leg;
    try {
      CNetworkStreamSocketPtr socket =
          ConnectStreamSocket(address.mAddress, CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()),
                              MakeCountedAtomTraits(), CNetworkAddress());
      if (socket == nullptr) continue;
      leg = new ZPProxyConnection(self, ZPProxyConnection::kOutgoing, CNetworkIOSocketPtr(socket.Get()));
      if (leg->Connect(INT64_MAX) >= 0) {
        outgoing = leg;
        break;
      }
      drop(leg);
    } catch (int code) {
      drop(leg);
      if (code == kStopCode) {
        drop(incoming);
        throw;
      }
      CLogLine(GetLogger(), kLogError, kProxyTag)
          << "Outgoing proxy connection to " << text.GetText() << " failed with error " << code << ".";
    } catch (...) {
      drop(leg);
      CLogLine(GetLogger(), kLogError, kProxyTag)
          << "Outgoing proxy connection to " << text.GetText() << " failed with unknown error.";
    }
  }
  if (outgoing == nullptr) {
    CLogLine(GetLogger(), kLogError, kProxyTag)
        << "Can't estabilish proxy connection pair for " << ProxyServiceText(mService).GetText() << ".";
    drop(incoming);
    return;
  }

  // The diagnostic packets the service sends to this machine go on to the
  // client, and only those: the leg relays datagrams of the service's host.
  CNetworkAddress outgoingLocal;
  outgoing->GetLocalAddress(outgoingLocal);
  const CNetworkAddress local = ZPMakeDiagnosticAddress(outgoingLocal, -1, nullptr);
  const CNetworkAddress remote = ZPMakeDiagnosticAddress(client, -1, nullptr);
  ZPProxyConnectionPtr diagnostic;
  // A client on this machine's own address would get every datagram back
  // as if from the service, for ever: no relay then.
  if (!local.IsNone() && !remote.IsNone() && !(local == remote)) {
    CNetworkDatagramSocketPtr socket;
    try {
      socket = OpenDatagramSocket(false, local, CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()), remote,
                                  MakeCountedAtomTraits(), local.GetFamily());
    } catch (int code) {
      if (code == kStopCode) {
        drop(outgoing);
        drop(incoming);
        throw;
      }
    }
    // The diagnostic port may be in use on this machine (a diagnostic of
    // its own): the atoms are relayed all the same.
    if (socket == nullptr) {
      CLogLine(GetLogger(), kLogWarning, kProxyTag)
          << "Proxy connection pair relays no network diagnostic: " << local << " is not available.";
    } else {
      diagnostic = new ZPProxyConnection(self, ZPProxyConnection::kDiagnostic, CNetworkIOSocketPtr(socket.Get()));
      diagnostic->SetRelaySource(outgoing->GetPeerAddress());
    }
  }

  CLogLine(GetLogger(), kLogInfo, kProxyTag)
      << "Estabilished proxy connection pair for " << ProxyServiceText(mService).GetText() << ".";
  incoming->SetDefaultDeadline(INT64_MAX);
  outgoing->SetDefaultDeadline(INT64_MAX);
  incoming->SetPeer(ZPConnectionPtr(outgoing.Get()));
  outgoing->SetPeer(ZPConnectionPtr(incoming.Get()));
  outgoing->StartOperation();
  incoming->StartOperation();
  if (diagnostic != nullptr) {
    diagnostic->SetDefaultDeadline(INT64_MAX);
    diagnostic->SetPeer(ZPConnectionPtr(outgoing.Get()));
    diagnostic->StartOperation();
  }
}
