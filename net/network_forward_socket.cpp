#include "net/network_forward_socket.h"

#include "sockets/io/io_descriptor.h"

namespace {

// The inner socket, which must be given.
template <class T>
T& Require(const CCountedPtr<T>& inner) {
  if (!inner) ThrowIfFailed(kResultPointer);
  return *inner;
}

}  // namespace

// ---------------------------------------------------------------------------
// CNetworkForwardStreamSocket

CNetworkForwardStreamSocket::CNetworkForwardStreamSocket(const CNetworkStreamSocketPtr& inner)
    : CNetworkForwardStreamSocket(inner, Require(inner).GetKind(), Require(inner).GetDataTraits()) {
}

CNetworkForwardStreamSocket::CNetworkForwardStreamSocket(const CNetworkStreamSocketPtr& inner,
                                                         CNetworkSocketKind kind,
                                                         const CDataTraits& traits)
    : CNetworkStreamSocket(kind, Require(inner).GetAgent(), Require(inner).GetReadDescriptor(),
                           Require(inner).GetWriteDescriptor(), traits, Require(inner).GetAddress(),
                           Require(inner).IsConnected()),
      mInner(inner) {
  mPeerAddress = mInner->GetPeerAddress();
}

CNetworkForwardStreamSocket::~CNetworkForwardStreamSocket() = default;

CSocketDeadline& CNetworkForwardStreamSocket::GetDefaultDeadline() {
  mDefaultDeadline = mInner->GetDefaultDeadline();
  return mDefaultDeadline;
}

void CNetworkForwardStreamSocket::SetDefaultDeadline(CSocketDeadline deadline) {
  mInner->SetDefaultDeadline(deadline);
  mDefaultDeadline = deadline;
}

void CNetworkForwardStreamSocket::Close() { mInner->Close(); }

UlqResult CNetworkForwardStreamSocket::GetLocalAddress(CNetworkAddress& out) {
  const UlqResult result = mInner->GetLocalAddress(out);
  mAddress = mInner->GetAddress();
  return result;
}

UlqResult CNetworkForwardStreamSocket::Receive(int64_t& count,
                                               CAbstractIODescriptorPtr& readDescriptor,
                                               CSidebandList& sideband, const CFramePointer& frames,
                                               int64_t frameCount) {
  return mInner->Receive(count, readDescriptor, sideband, frames, frameCount);
}

UlqResult CNetworkForwardStreamSocket::Send(int64_t& count,
                                            CAbstractIODescriptorPtr& writeDescriptor,
                                            CSidebandList& sideband, const CFramePointer& frames,
                                            int64_t frameCount) {
  return mInner->Send(count, writeDescriptor, sideband, frames, frameCount);
}

bool CNetworkForwardStreamSocket::IsConnected() {
  SetConnected(mInner->IsConnected());
  return mConnected;
}

CNetworkAddress CNetworkForwardStreamSocket::GetPeerAddress() {
  mPeerAddress = mInner->GetPeerAddress();
  return mPeerAddress;
}

UlqResult CNetworkForwardStreamSocket::Shutdown(bool sendSide, bool receiveSide) {
  return mInner->Shutdown(sendSide, receiveSide);
}

UlqResult CNetworkForwardStreamSocket::StartConnect(CAbstractIODescriptorPtr& readDescriptor,
                                                    CAbstractIODescriptorPtr& writeDescriptor,
                                                    const CNetworkAddress& peer) {
  return mInner->StartConnect(readDescriptor, writeDescriptor, peer);
}

bool CNetworkForwardStreamSocket::ConnectCompletesOnWrite() {
  return mInner->ConnectCompletesOnWrite();
}

UlqResult CNetworkForwardStreamSocket::GetConnectCompletionResult(
    CAbstractIODescriptorPtr& readDescriptor, CAbstractIODescriptorPtr& writeDescriptor,
    CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) {
  const UlqResult result =
      mInner->GetConnectCompletionResult(readDescriptor, writeDescriptor, deadline, agent);
  SetConnected(mInner->IsConnected());
  return result;
}

UlqResult CNetworkForwardStreamSocket::UpdateLocalAddress() {
  const UlqResult result = mInner->UpdateLocalAddress();
  mAddress = mInner->GetAddress();
  return result;
}

UlqResult CNetworkForwardStreamSocket::FetchPeerAddress(CNetworkAddress& storage,
                                                        CAbstractIODescriptorPtr& writeDescriptor) {
  // The inner socket's own field is filled, so both sockets agree.
  const UlqResult result =
      mInner->FetchPeerAddress(mInner->GetPeerAddressStorage(), writeDescriptor);
  mPeerAddress = mInner->GetPeerAddress();
  storage = mPeerAddress;
  return result;
}

int64_t CNetworkForwardStreamSocket::DoRead(CDataSocketRequest& request) {
  return mInner->Read(request);
}

int64_t CNetworkForwardStreamSocket::DoGetLength() { return mInner->GetLength(); }

int64_t CNetworkForwardStreamSocket::DoWrite(CDataSocketRequest& request) {
  return mInner->Write(request);
}

int32_t CNetworkForwardStreamSocket::DoFlush(bool complete) { return mInner->Flush(complete); }

// ---------------------------------------------------------------------------
// CNetworkForwardDatagramSocket

CNetworkForwardDatagramSocket::CNetworkForwardDatagramSocket(const CNetworkDatagramSocketPtr& inner)
    : CNetworkForwardDatagramSocket(inner, Require(inner).GetKind(),
                                    Require(inner).GetDataTraits()) {}

CNetworkForwardDatagramSocket::CNetworkForwardDatagramSocket(const CNetworkDatagramSocketPtr& inner,
                                                             CNetworkSocketKind kind,
                                                             const CDataTraits& traits)
    : CNetworkDatagramSocket(kind, Require(inner).GetAgent(), Require(inner).GetReadDescriptor(),
                             Require(inner).GetWriteDescriptor(), traits,
                             Require(inner).GetAddress(), Require(inner).GetDestination()),
      mInner(inner) {}

CNetworkForwardDatagramSocket::~CNetworkForwardDatagramSocket() = default;

CSocketDeadline& CNetworkForwardDatagramSocket::GetDefaultDeadline() {
  mDefaultDeadline = mInner->GetDefaultDeadline();
  return mDefaultDeadline;
}

void CNetworkForwardDatagramSocket::SetDefaultDeadline(CSocketDeadline deadline) {
  mInner->SetDefaultDeadline(deadline);
  mDefaultDeadline = deadline;
}

void CNetworkForwardDatagramSocket::Close() { mInner->Close(); }

UlqResult CNetworkForwardDatagramSocket::GetLocalAddress(CNetworkAddress& out) {
  const UlqResult result = mInner->GetLocalAddress(out);
  mAddress = mInner->GetAddress();
  return result;
}

void CNetworkForwardDatagramSocket::SetDestination(const CNetworkAddress& destination) {
  mInner->SetDestination(destination);
  mDestination = destination;
}

UlqResult CNetworkForwardDatagramSocket::UpdateLocalAddress() {
  const UlqResult result = mInner->UpdateLocalAddress();
  mAddress = mInner->GetAddress();
  return result;
}

UlqResult CNetworkForwardDatagramSocket::ReceiveFrom(int64_t& count, CNetworkAddress& sender,
                                                     CSidebandList& sideband,
                                                     CAbstractIODescriptorPtr& readDescriptor,
                                                     const CFramePointer& frames,
                                                     int64_t frameCount) {
  return mInner->ReceiveFrom(count, sender, sideband, readDescriptor, frames, frameCount);
}

UlqResult CNetworkForwardDatagramSocket::SendTo(int64_t& count, const CNetworkAddress& destination,
                                                CSidebandList& sideband,
                                                CAbstractIODescriptorPtr& writeDescriptor,
                                                const CFramePointer& frames, int64_t frameCount) {
  return mInner->SendTo(count, destination, sideband, writeDescriptor, frames, frameCount);
}

int64_t CNetworkForwardDatagramSocket::DoRead(CDataSocketRequest& request) {
  return mInner->Read(request);
}

int64_t CNetworkForwardDatagramSocket::DoGetLength() { return mInner->GetLength(); }

int64_t CNetworkForwardDatagramSocket::DoWrite(CDataSocketRequest& request) {
  return mInner->Write(request);
}

int32_t CNetworkForwardDatagramSocket::DoFlush(bool complete) { return mInner->Flush(complete); }

// ---------------------------------------------------------------------------
// CNetworkForwardConnectedDatagramSocket

CNetworkForwardConnectedDatagramSocket::CNetworkForwardConnectedDatagramSocket(
    const CNetworkConnectedDatagramSocketPtr& inner)
    : CNetworkForwardConnectedDatagramSocket(inner, Require(inner).GetKind(),
                                             Require(inner).GetDataTraits()) {}

CNetworkForwardConnectedDatagramSocket::CNetworkForwardConnectedDatagramSocket(
    const CNetworkConnectedDatagramSocketPtr& inner, CNetworkSocketKind kind,
    const CDataTraits& traits)
    : CNetworkConnectedDatagramSocket(
          kind, Require(inner).GetAgent(), Require(inner).GetReadDescriptor(),
          Require(inner).GetWriteDescriptor(), traits, Require(inner).GetAddress(),
          Require(inner).GetDestination(), Require(inner).IsConnected()),
      mInner(inner) {
  mPeerAddress = mInner->GetPeerAddress();
}

CNetworkForwardConnectedDatagramSocket::~CNetworkForwardConnectedDatagramSocket() = default;

CSocketDeadline& CNetworkForwardConnectedDatagramSocket::GetDefaultDeadline() {
  mDefaultDeadline = mInner->GetDefaultDeadline();
  return mDefaultDeadline;
}

void CNetworkForwardConnectedDatagramSocket::SetDefaultDeadline(CSocketDeadline deadline) {
  mInner->SetDefaultDeadline(deadline);
  mDefaultDeadline = deadline;
}

void CNetworkForwardConnectedDatagramSocket::Close() { mInner->Close(); }

UlqResult CNetworkForwardConnectedDatagramSocket::GetLocalAddress(CNetworkAddress& out) {
  const UlqResult result = mInner->GetLocalAddress(out);
  mAddress = mInner->GetAddress();
  return result;
}

void CNetworkForwardConnectedDatagramSocket::SetDestination(const CNetworkAddress& destination) {
  mInner->SetDestination(destination);
  mDestination = destination;
}

UlqResult CNetworkForwardConnectedDatagramSocket::UpdateLocalAddress() {
  const UlqResult result = mInner->UpdateLocalAddress();
  mAddress = mInner->GetAddress();
  return result;
}

UlqResult CNetworkForwardConnectedDatagramSocket::ReceiveFrom(
    int64_t& count, CNetworkAddress& sender, CSidebandList& sideband,
    CAbstractIODescriptorPtr& readDescriptor, const CFramePointer& frames, int64_t frameCount) {
  return mInner->ReceiveFrom(count, sender, sideband, readDescriptor, frames, frameCount);
}

UlqResult CNetworkForwardConnectedDatagramSocket::SendTo(
    int64_t& count, const CNetworkAddress& destination, CSidebandList& sideband,
    CAbstractIODescriptorPtr& writeDescriptor, const CFramePointer& frames, int64_t frameCount) {
  return mInner->SendTo(count, destination, sideband, writeDescriptor, frames, frameCount);
}

bool CNetworkForwardConnectedDatagramSocket::IsConnected() {
  SetConnected(mInner->IsConnected());
  return mConnected;
}

CNetworkAddress CNetworkForwardConnectedDatagramSocket::GetPeerAddress() {
  mPeerAddress = mInner->GetPeerAddress();
  return mPeerAddress;
}

UlqResult CNetworkForwardConnectedDatagramSocket::Shutdown(bool sendSide, bool receiveSide) {
  return mInner->Shutdown(sendSide, receiveSide);
}

UlqResult CNetworkForwardConnectedDatagramSocket::StartConnect(
    CAbstractIODescriptorPtr& readDescriptor, CAbstractIODescriptorPtr& writeDescriptor,
    const CNetworkAddress& peer) {
  return mInner->StartConnect(readDescriptor, writeDescriptor, peer);
}

bool CNetworkForwardConnectedDatagramSocket::ConnectCompletesOnWrite() {
  return mInner->ConnectCompletesOnWrite();
}

UlqResult CNetworkForwardConnectedDatagramSocket::GetConnectCompletionResult(
    CAbstractIODescriptorPtr& readDescriptor, CAbstractIODescriptorPtr& writeDescriptor,
    CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) {
  const UlqResult result =
      mInner->GetConnectCompletionResult(readDescriptor, writeDescriptor, deadline, agent);
  SetConnected(mInner->IsConnected());
  return result;
}

UlqResult CNetworkForwardConnectedDatagramSocket::FetchPeerAddress(
    CNetworkAddress& storage, CAbstractIODescriptorPtr& writeDescriptor) {
  const UlqResult result =
      mInner->FetchPeerAddress(mInner->GetPeerAddressStorage(), writeDescriptor);
  mPeerAddress = mInner->GetPeerAddress();
  storage = mPeerAddress;
  return result;
}

int64_t CNetworkForwardConnectedDatagramSocket::DoRead(CDataSocketRequest& request) {
  return mInner->Read(request);
}

int64_t CNetworkForwardConnectedDatagramSocket::DoGetLength() { return mInner->GetLength(); }

int64_t CNetworkForwardConnectedDatagramSocket::DoWrite(CDataSocketRequest& request) {
  return mInner->Write(request);
}

int32_t CNetworkForwardConnectedDatagramSocket::DoFlush(bool complete) {
  return mInner->Flush(complete);
}
