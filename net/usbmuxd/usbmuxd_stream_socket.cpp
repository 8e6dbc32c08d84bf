#include "net/usbmuxd/usbmuxd_stream_socket.h"

#include "base/objects/once_static.h"
#include "base/objects/result.h"
#include "net/net_socket_results.h"
#include "net/usbmuxd/usbmuxd_message.h"
#include "net/usbmuxd/usbmuxd_packet.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kCompletionFunction = "CUsbmuxdStreamSocket::GetConnectCompletionResult";

constinit TOnceStatic<CUsbmuxdSocketFactory> sUsbmuxdFactory;

}  // namespace

bool CUsbmuxdStreamSocket::IsTunnelAddress(const CNetworkAddress& address) {
  if (address.GetFamily() != kNetworkFamilyUsbmuxd) return false;
  const uint16_t port = address.GetPort();
  return port != 0 && port != 0xFFFF && address.GetDeviceID() != 0;
}

// The base throws E_POINTER when no factory made a socket for the service.
CUsbmuxdStreamSocket::CUsbmuxdStreamSocket(const CNetworkAddress& phone,
                                           const CAbstractControlAgentPtr& agent,
                                           const CNetworkAddress& local)
    : CNetworkForwardStreamSocket(ConnectUsbmuxdSocket(agent, local)), mPhone(phone) {
  if (!IsTunnelAddress(phone)) ThrowIfFailed(kResultFail);
}

CUsbmuxdStreamSocket::~CUsbmuxdStreamSocket() = default;

UlqResult CUsbmuxdStreamSocket::GetConnectCompletionResult(
    CAbstractIODescriptorPtr& readDescriptor, CAbstractIODescriptorPtr& writeDescriptor,
    CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) {
  const UlqResult connected = CNetworkForwardStreamSocket::GetConnectCompletionResult(
      readDescriptor, writeDescriptor, deadline, agent);
  if (connected < 0) return connected;
  UlqResult result;
  try {
    result = Handshake(deadline, agent);
  } catch (int code) {
    Abandon();
    if (code == kStopCode) throw;
    GlobalLogPrintf(kCompletionFunction, kLogError,
                    "Error %d (%s) handshaking a usbmuxd connection.", code, ResultName(code));
    return code;
  } catch (...) {
    Abandon();
    GlobalLogPrintf(kCompletionFunction, kLogError,
                    "Unknown error handshaking a usbmuxd connection.");
    return kResultUnexpected;
  }
  if (result != kResultSuccess) {
    Abandon();
    return result;
  }
  mTunnelOpen.store(true, std::memory_order_release);
  return connected;
}

// The service's connection carries no phone port after a refused or failed
// exchange: it is closed at once, and the socket does not read as
// connected (the TCP connection to the service did connect).
void CUsbmuxdStreamSocket::Abandon() {
  SetConnected(false);
  GetInnerSocket()->Close();
}

bool CUsbmuxdStreamSocket::IsConnected() {
  const bool connected = CNetworkForwardStreamSocket::IsConnected();
  if (mTunnelOpen.load(std::memory_order_acquire)) return connected;
  SetConnected(false);
  return false;
}

// The "Connect" exchange over this socket's own byte sides. The reader takes
// exactly the reply packet from the stream: what the phone sends after it
// stays in the socket for its user.
UlqResult CUsbmuxdStreamSocket::Handshake(CSocketDeadline deadline,
                                          const CAbstractControlAgentPtr& agent) {
  CUsbmuxdPacketBuffer reply;
  {
    CCountedPtr<CUsbmuxdSerializedToAtomPullSocket> reader(new CUsbmuxdSerializedToAtomPullSocket(
        CDataPullSocketPtr(static_cast<CDataPullSocket*>(this)), kSeqPosition,
        kUsbmuxdPacketSizeLimit));
    CCountedPtr<CUsbmuxdAtomToSerializedPushSocket> writer(new CUsbmuxdAtomToSerializedPushSocket(
        CDataPushSocketPtr(static_cast<CDataPushSocket*>(this)), kSeqPosition, CAtomUUID()));
    CUsbmuxdSocketPair pair(CDataPushSocketPtr(writer.Get()), CDataPullSocketPtr(reader.Get()),
                            kUsbmuxdExchangeFlags);
    const bool usbmuxd = mPhone.GetFamily() == kNetworkFamilyUsbmuxd;
    CStringBuilder request;
    MakeUsbmuxdConnectMessage(request, usbmuxd ? mPhone.GetDeviceID() : 0,
                              usbmuxd ? mPhone.GetPort() : -1);
    pair.WriteAtom(MakeUsbmuxdRequestPacket(request.GetText()), agent, deadline);
    pair.ReadAtom(reply, agent, deadline);
  }
  const int32_t number = GetUsbmuxdReplyResult(reply);
  switch (number) {
    case kUsbmuxdResultOK:
      return kResultSuccess;
    case kUsbmuxdResultBadDevice:
      return kSockConnectErr;
    case kUsbmuxdResultConnectionRefused:
      return kSockConnectRefusedErr;
    default:
      ThrowIfFailed(kSocketStateError);
      return kSocketStateError;
  }
}

UlqResult CUsbmuxdStreamSocket::FetchPeerAddress(CNetworkAddress& storage,
                                                 CAbstractIODescriptorPtr&) {
  storage = mPhone;
  SetPeerAddress(mPhone);
  return kResultSuccess;
}

// The phone, not the usbmuxd daemon the inner socket is connected to.
CNetworkAddress CUsbmuxdStreamSocket::GetPeerAddress() { return CNetworkConnectedSocket::GetPeerAddress(); }

CNetworkStreamSocketPtr CUsbmuxdSocketFactory::ConnectStreamSocket(
    const CNetworkAddress& peer, const CAbstractControlAgentPtr& agent, const CDataTraits& traits,
    const CNetworkAddress& local) {
  if (!CUsbmuxdStreamSocket::IsTunnelAddress(peer)) return nullptr;
  if (traits.unitSize != 1 || !(traits.IsRaw() || traits.ops == &CFrameOps::GetDefault())) {
    return nullptr;
  }
  return new CUsbmuxdStreamSocket(peer, agent, local);
}

CUsbmuxdSocketFactory& GetUsbmuxdSocketFactory() { return sUsbmuxdFactory.Get(); }

void InitUsbmuxdSocketStatics() { GetUsbmuxdSocketFactory(); }
