#include "net/network_forward_socket.h"

#include "sockets/io/io_descriptor.h"

// ---------------------------------------------------------------------------
// TNetworkForwardSocket

template <class Base, class Inner>
Inner& TNetworkForwardSocket<Base, Inner>::Require(const InnerPtr& inner) {
  if (!inner) ThrowIfFailed(kResultPointer);
  return *inner;
}

template <class Base, class Inner>
CSocketDeadline& TNetworkForwardSocket<Base, Inner>::GetDefaultDeadline() {
  this->mDefaultDeadline = mInner->GetDefaultDeadline();
  return this->mDefaultDeadline;
}

template <class Base, class Inner>
void TNetworkForwardSocket<Base, Inner>::SetDefaultDeadline(CSocketDeadline deadline) {
  mInner->SetDefaultDeadline(deadline);
  this->mDefaultDeadline = deadline;
}

template <class Base, class Inner>
void TNetworkForwardSocket<Base, Inner>::Close() {
  mInner->Close();
}

template <class Base, class Inner>
UlqResult TNetworkForwardSocket<Base, Inner>::GetLocalAddress(CNetworkAddress& out) {
  const UlqResult result = mInner->GetLocalAddress(out);
  this->mAddress = mInner->GetAddress();
  return result;
}

template <class Base, class Inner>
UlqResult TNetworkForwardSocket<Base, Inner>::UpdateLocalAddress() {
  const UlqResult result = mInner->UpdateLocalAddress();
  this->mAddress = mInner->GetAddress();
  return result;
}

template <class Base, class Inner>
int64_t TNetworkForwardSocket<Base, Inner>::DoRead(CDataSocketRequest& request) {
  return mInner->Read(request);
}

template <class Base, class Inner>
int64_t TNetworkForwardSocket<Base, Inner>::DoGetLength() {
  return mInner->GetLength();
}

template <class Base, class Inner>
int64_t TNetworkForwardSocket<Base, Inner>::DoWrite(CDataSocketRequest& request) {
  return mInner->Write(request);
}

template <class Base, class Inner>
int32_t TNetworkForwardSocket<Base, Inner>::DoFlush(bool complete) {
  return mInner->Flush(complete);
}

// ---------------------------------------------------------------------------
// TNetworkForwardConnectedParts

template <class Base>
bool TNetworkForwardConnectedParts<Base>::IsConnected() {
  const bool connected = this->GetInnerSocket()->IsConnected();
  this->SetConnected(connected);
  return connected;
}

template <class Base>
CNetworkAddress TNetworkForwardConnectedParts<Base>::GetPeerAddress() {
  // Not stored: the field holds the address being connected to, which the
  // connect sequence reads on its own thread while others ask for this.
  return this->GetInnerSocket()->GetPeerAddress();
}

template <class Base>
UlqResult TNetworkForwardConnectedParts<Base>::Shutdown(bool sendSide, bool receiveSide) {
  return this->GetInnerSocket()->Shutdown(sendSide, receiveSide);
}

template <class Base>
UlqResult TNetworkForwardConnectedParts<Base>::StartConnect(
    CAbstractIODescriptorPtr& readDescriptor, CAbstractIODescriptorPtr& writeDescriptor,
    const CNetworkAddress& peer) {
  return this->GetInnerSocket()->StartConnect(readDescriptor, writeDescriptor, peer);
}

template <class Base>
bool TNetworkForwardConnectedParts<Base>::ConnectCompletesOnWrite() {
  return this->GetInnerSocket()->ConnectCompletesOnWrite();
}

template <class Base>
UlqResult TNetworkForwardConnectedParts<Base>::GetConnectCompletionResult(
    CAbstractIODescriptorPtr& readDescriptor, CAbstractIODescriptorPtr& writeDescriptor,
    CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) {
  const auto& inner = this->GetInnerSocket();
  const UlqResult result =
      inner->GetConnectCompletionResult(readDescriptor, writeDescriptor, deadline, agent);
  this->SetConnected(inner->IsConnected());
  return result;
}

template <class Base>
UlqResult TNetworkForwardConnectedParts<Base>::FetchPeerAddress(
    CNetworkAddress& storage, CAbstractIODescriptorPtr& writeDescriptor) {
  const auto& inner = this->GetInnerSocket();
  // Fetched into a copy: the inner socket's address may be asked for
  // meanwhile.
  CNetworkAddress fetched = inner->GetPeerAddress();
  const UlqResult result = inner->FetchPeerAddress(fetched, writeDescriptor);
  inner->SetPeerAddress(fetched);
  const CNetworkAddress address = inner->GetPeerAddress();
  this->SetPeerAddress(address);
  storage = address;
  return result;
}

// ---------------------------------------------------------------------------
// TNetworkForwardDatagramParts

template <class Base>
void TNetworkForwardDatagramParts<Base>::SetDestination(const CNetworkAddress& destination) {
  this->GetInnerSocket()->SetDestination(destination);
  this->mDestination = destination;
}

template <class Base>
UlqResult TNetworkForwardDatagramParts<Base>::ReceiveFrom(int64_t& count, CNetworkAddress& sender,
                                                          CSidebandList& sideband,
                                                          CAbstractIODescriptorPtr& readDescriptor,
                                                          const CFramePointer& frames,
                                                          int64_t frameCount) {
  return this->GetInnerSocket()->ReceiveFrom(count, sender, sideband, readDescriptor, frames,
                                             frameCount);
}

template <class Base>
UlqResult TNetworkForwardDatagramParts<Base>::SendTo(
    int64_t& count, const CNetworkAddress& destination, CSidebandList& sideband,
    CAbstractIODescriptorPtr& writeDescriptor, const CFramePointer& frames, int64_t frameCount) {
  return this->GetInnerSocket()->SendTo(count, destination, sideband, writeDescriptor, frames,
                                        frameCount);
}

template class TNetworkForwardSocket<CNetworkStreamSocket, CNetworkStreamSocket>;
template class TNetworkForwardSocket<CNetworkDatagramSocket, CNetworkDatagramSocket>;
template class TNetworkForwardSocket<CNetworkConnectedDatagramSocket,
                                     CNetworkConnectedDatagramSocket>;
template class TNetworkForwardConnectedParts<
    TNetworkForwardSocket<CNetworkStreamSocket, CNetworkStreamSocket>>;
template class TNetworkForwardDatagramParts<
    TNetworkForwardSocket<CNetworkDatagramSocket, CNetworkDatagramSocket>>;
template class TNetworkForwardDatagramParts<
    TNetworkForwardSocket<CNetworkConnectedDatagramSocket, CNetworkConnectedDatagramSocket>>;
template class TNetworkForwardConnectedParts<TNetworkForwardDatagramParts<
    TNetworkForwardSocket<CNetworkConnectedDatagramSocket, CNetworkConnectedDatagramSocket>>>;
template class TNetworkForwardSocket<CNetworkStreamSocket, CNetworkConnectedDatagramSocket>;
template class TNetworkForwardConnectedParts<
    TNetworkForwardSocket<CNetworkStreamSocket, CNetworkConnectedDatagramSocket>>;

// ---------------------------------------------------------------------------
// The three forward sockets

CNetworkForwardStreamSocket::CNetworkForwardStreamSocket(const CNetworkStreamSocketPtr& inner)
    : CNetworkForwardStreamSocket(inner, Require(inner).GetKind(), Require(inner).GetDataTraits()) {
}

CNetworkForwardStreamSocket::CNetworkForwardStreamSocket(const CNetworkStreamSocketPtr& inner,
                                                         CNetworkSocketKind kind,
                                                         const CDataTraits& traits)
    : TNetworkForwardConnectedParts(inner, kind, Require(inner).GetAgent(),
                                    Require(inner).GetReadDescriptor(),
                                    Require(inner).GetWriteDescriptor(), traits,
                                    Require(inner).GetAddress(), Require(inner).IsConnected()) {
  mPeerAddress = inner->GetPeerAddress();
}

CNetworkForwardStreamSocket::~CNetworkForwardStreamSocket() = default;

UlqResult CNetworkForwardStreamSocket::Receive(int64_t& count,
                                               CAbstractIODescriptorPtr& readDescriptor,
                                               CSidebandList& sideband, const CFramePointer& frames,
                                               int64_t frameCount) {
  return GetInnerSocket()->Receive(count, readDescriptor, sideband, frames, frameCount);
}

UlqResult CNetworkForwardStreamSocket::Send(int64_t& count,
                                            CAbstractIODescriptorPtr& writeDescriptor,
                                            CSidebandList& sideband, const CFramePointer& frames,
                                            int64_t frameCount) {
  return GetInnerSocket()->Send(count, writeDescriptor, sideband, frames, frameCount);
}

CNetworkForwardDatagramSocket::CNetworkForwardDatagramSocket(const CNetworkDatagramSocketPtr& inner)
    : CNetworkForwardDatagramSocket(inner, Require(inner).GetKind(),
                                    Require(inner).GetDataTraits()) {}

CNetworkForwardDatagramSocket::CNetworkForwardDatagramSocket(const CNetworkDatagramSocketPtr& inner,
                                                             CNetworkSocketKind kind,
                                                             const CDataTraits& traits)
    : TNetworkForwardDatagramParts(inner, kind, Require(inner).GetAgent(),
                                   Require(inner).GetReadDescriptor(),
                                   Require(inner).GetWriteDescriptor(), traits,
                                   Require(inner).GetAddress(), Require(inner).GetDestination()) {}

CNetworkForwardDatagramSocket::~CNetworkForwardDatagramSocket() = default;

CNetworkForwardConnectedDatagramSocket::CNetworkForwardConnectedDatagramSocket(
    const CNetworkConnectedDatagramSocketPtr& inner)
    : CNetworkForwardConnectedDatagramSocket(inner, Require(inner).GetKind(),
                                             Require(inner).GetDataTraits()) {}

CNetworkForwardConnectedDatagramSocket::CNetworkForwardConnectedDatagramSocket(
    const CNetworkConnectedDatagramSocketPtr& inner, CNetworkSocketKind kind,
    const CDataTraits& traits)
    : TNetworkForwardConnectedParts(
          inner, kind, Require(inner).GetAgent(), Require(inner).GetReadDescriptor(),
          Require(inner).GetWriteDescriptor(), traits, Require(inner).GetAddress(),
          Require(inner).GetDestination(), Require(inner).IsConnected()) {
  mPeerAddress = inner->GetPeerAddress();
}

CNetworkForwardConnectedDatagramSocket::~CNetworkForwardConnectedDatagramSocket() = default;
