#pragma once
// Forward sockets: network sockets built over an inner network socket. Each
// holds one reference to the inner socket and sends every operation to it;
// reading and writing go through the inner socket's public Read, GetLength,
// Write and Flush, so its own hooks run. The outer socket keeps copies of
// what the inner one reports (connected flag, addresses, default deadline,
// destination) up to date after each operation that may change them. Connect
// itself is not forwarded: the outer socket runs the connect sequence, whose
// steps reach the inner socket.
//
// Derived sockets (atom sockets, the usbmuxd tunnel) replace the pull and
// push parts (DoRead, DoGetLength, DoWrite, DoFlush) with their own reader
// and writer over the inner socket, and answer the byte-level Receive/Send
// (ReceiveFrom/SendTo) as they see fit; everything else stays forwarded:
//
//   class CAtomSocket : public CNetworkForwardStreamSocket {
//     CAtomSocket(const CNetworkStreamSocketPtr& inner)
//         : CNetworkForwardStreamSocket(inner, kNetworkSocketStream, atomTraits) {}
//     int64_t DoRead(CDataSocketRequest& r) override { return mReader->Read(r); }
//     ...
//   };
#include <utility>

#include "net/network_socket.h"

// The forwarding every forward socket shares. Base is the network socket
// class the forward socket is, Inner the class of its inner socket.
template <class Base, class Inner>
class TNetworkForwardSocket : public Base {
 public:
  using InnerPtr = CCountedPtr<Inner>;

  const InnerPtr& GetInnerSocket() const { return mInner; }

  CSocketDeadline& GetDefaultDeadline() override;
  void SetDefaultDeadline(CSocketDeadline deadline) override;
  void Close() override;
  UlqResult GetLocalAddress(CNetworkAddress& out) override;
  UlqResult UpdateLocalAddress() override;

 protected:
  // inner must be given; baseArgs build the Base part from it.
  template <class... BaseArgs>
  explicit TNetworkForwardSocket(const InnerPtr& inner, BaseArgs&&... baseArgs)
      : Base(std::forward<BaseArgs>(baseArgs)...), mInner(inner) {}

  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

  // The inner socket, when given; throws E_POINTER otherwise.
  static Inner& Require(const InnerPtr& inner);

 private:
  InnerPtr mInner;
};

// The connected-socket operations, forwarded.
template <class Base>
class TNetworkForwardConnectedParts : public Base {
 public:
  bool IsConnected() override;
  CNetworkAddress GetPeerAddress() override;
  UlqResult Shutdown(bool sendSide, bool receiveSide) override;
  UlqResult StartConnect(CAbstractIODescriptorPtr& readDescriptor,
                         CAbstractIODescriptorPtr& writeDescriptor,
                         const CNetworkAddress& peer) override;
  bool ConnectCompletesOnWrite() override;
  UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr& readDescriptor,
                                       CAbstractIODescriptorPtr& writeDescriptor,
                                       CSocketDeadline deadline,
                                       const CAbstractControlAgentPtr& agent) override;
  // Fills the inner socket's own peer address, then copies it to storage and
  // to the outer socket, so that both agree.
  UlqResult FetchPeerAddress(CNetworkAddress& storage,
                             CAbstractIODescriptorPtr& writeDescriptor) override;

 protected:
  using Base::Base;
};

// The datagram operations, forwarded.
template <class Base>
class TNetworkForwardDatagramParts : public Base {
 public:
  void SetDestination(const CNetworkAddress& destination) override;
  UlqResult ReceiveFrom(int64_t& count, CNetworkAddress& sender, CSidebandList& sideband,
                        CAbstractIODescriptorPtr& readDescriptor, const CFramePointer& frames,
                        int64_t frameCount) override;
  UlqResult SendTo(int64_t& count, const CNetworkAddress& destination, CSidebandList& sideband,
                   CAbstractIODescriptorPtr& writeDescriptor, const CFramePointer& frames,
                   int64_t frameCount) override;

 protected:
  using Base::Base;
};

extern template class TNetworkForwardSocket<CNetworkStreamSocket, CNetworkStreamSocket>;
extern template class TNetworkForwardSocket<CNetworkDatagramSocket, CNetworkDatagramSocket>;
extern template class TNetworkForwardSocket<CNetworkConnectedDatagramSocket,
                                            CNetworkConnectedDatagramSocket>;
extern template class TNetworkForwardConnectedParts<
    TNetworkForwardSocket<CNetworkStreamSocket, CNetworkStreamSocket>>;
extern template class TNetworkForwardDatagramParts<
    TNetworkForwardSocket<CNetworkDatagramSocket, CNetworkDatagramSocket>>;
extern template class TNetworkForwardDatagramParts<
    TNetworkForwardSocket<CNetworkConnectedDatagramSocket, CNetworkConnectedDatagramSocket>>;
extern template class TNetworkForwardConnectedParts<TNetworkForwardDatagramParts<
    TNetworkForwardSocket<CNetworkConnectedDatagramSocket, CNetworkConnectedDatagramSocket>>>;
extern template class TNetworkForwardSocket<CNetworkStreamSocket, CNetworkConnectedDatagramSocket>;
extern template class TNetworkForwardConnectedParts<
    TNetworkForwardSocket<CNetworkStreamSocket, CNetworkConnectedDatagramSocket>>;

// The forwarding of a stream socket over an inner connected datagram socket:
// sockets that carry a stream over datagrams derive from it, supply the
// stream operations (Receive, Send) and replace the pull and push parts.
using CNetworkStreamOverConnectedDatagramForward = TNetworkForwardConnectedParts<
    TNetworkForwardSocket<CNetworkStreamSocket, CNetworkConnectedDatagramSocket>>;

// A stream socket over an inner stream socket.
class CNetworkForwardStreamSocket
    : public TNetworkForwardConnectedParts<
          TNetworkForwardSocket<CNetworkStreamSocket, CNetworkStreamSocket>> {
 public:
  // Takes the inner socket's kind, agent, descriptors, traits, address,
  // connected flag and peer address. A null inner socket throws E_POINTER.
  explicit CNetworkForwardStreamSocket(const CNetworkStreamSocketPtr& inner);
  // The same with another kind and other data traits for the outer pull
  // and push parts.
  CNetworkForwardStreamSocket(const CNetworkStreamSocketPtr& inner, CNetworkSocketKind kind,
                              const CDataTraits& traits);
  ~CNetworkForwardStreamSocket() override;

  UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr& readDescriptor,
                    CSidebandList& sideband, const CFramePointer& frames,
                    int64_t frameCount) override;
  UlqResult Send(int64_t& count, CAbstractIODescriptorPtr& writeDescriptor, CSidebandList& sideband,
                 const CFramePointer& frames, int64_t frameCount) override;
};

// A datagram socket over an inner datagram socket.
class CNetworkForwardDatagramSocket
    : public TNetworkForwardDatagramParts<
          TNetworkForwardSocket<CNetworkDatagramSocket, CNetworkDatagramSocket>> {
 public:
  // Takes the inner socket's kind, agent, descriptors, traits, address and
  // default destination. A null inner socket throws E_POINTER.
  explicit CNetworkForwardDatagramSocket(const CNetworkDatagramSocketPtr& inner);
  CNetworkForwardDatagramSocket(const CNetworkDatagramSocketPtr& inner, CNetworkSocketKind kind,
                                const CDataTraits& traits);
  ~CNetworkForwardDatagramSocket() override;
};

// A connected datagram socket over an inner connected datagram socket.
class CNetworkForwardConnectedDatagramSocket
    : public TNetworkForwardConnectedParts<TNetworkForwardDatagramParts<TNetworkForwardSocket<
          CNetworkConnectedDatagramSocket, CNetworkConnectedDatagramSocket>>> {
 public:
  // Takes the inner socket's kind, agent, descriptors, traits, address,
  // default destination, connected flag and peer address. A null inner
  // socket throws E_POINTER.
  explicit CNetworkForwardConnectedDatagramSocket(const CNetworkConnectedDatagramSocketPtr& inner);
  CNetworkForwardConnectedDatagramSocket(const CNetworkConnectedDatagramSocketPtr& inner,
                                         CNetworkSocketKind kind, const CDataTraits& traits);
  ~CNetworkForwardConnectedDatagramSocket() override;
};
