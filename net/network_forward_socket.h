#pragma once
// Forward sockets: network sockets built over an inner network socket. Each
// holds one reference to the inner socket and sends every operation to it;
// reading and writing go through the inner socket's public Read, GetLength,
// Write and Flush, so its own hooks run. The outer socket keeps copies of
// what the inner one reports (connected flag, addresses, default deadline)
// up to date after each operation that may change them.
//
// Derived sockets (atom sockets, the usbmuxd tunnel) replace the pull and
// push parts (DoRead, DoGetLength, DoWrite, DoFlush) with their own reader
// and writer over the inner socket, and answer the byte-level Receive/Send
// (ReceiveFrom/SendTo) as they see fit; everything else stays forwarded.
#include "net/network_socket.h"

class CNetworkForwardStreamSocket : public CNetworkStreamSocket {
 public:
  // Takes the inner socket's kind, agent, descriptors, traits, address,
  // connected flag and peer address. A null inner socket throws E_POINTER.
  explicit CNetworkForwardStreamSocket(const CNetworkStreamSocketPtr& inner);
  // The same with another kind and other data traits for the outer pull
  // and push parts.
  CNetworkForwardStreamSocket(const CNetworkStreamSocketPtr& inner, CNetworkSocketKind kind,
                              const CDataTraits& traits);
  ~CNetworkForwardStreamSocket() override;

  const CNetworkStreamSocketPtr& GetInnerSocket() const { return mInner; }

  CSocketDeadline& GetDefaultDeadline() override;
  void SetDefaultDeadline(CSocketDeadline deadline) override;
  void Close() override;
  UlqResult GetLocalAddress(CNetworkAddress& out) override;

  UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr& readDescriptor,
                    CSidebandList& sideband, const CFramePointer& frames,
                    int64_t frameCount) override;
  UlqResult Send(int64_t& count, CAbstractIODescriptorPtr& writeDescriptor, CSidebandList& sideband,
                 const CFramePointer& frames, int64_t frameCount) override;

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
  UlqResult UpdateLocalAddress() override;
  UlqResult FetchPeerAddress(CNetworkAddress& storage,
                             CAbstractIODescriptorPtr& writeDescriptor) override;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  CNetworkStreamSocketPtr mInner;
};

class CNetworkForwardDatagramSocket : public CNetworkDatagramSocket {
 public:
  // Takes the inner socket's kind, agent, descriptors, traits, address and
  // default destination. A null inner socket throws E_POINTER.
  explicit CNetworkForwardDatagramSocket(const CNetworkDatagramSocketPtr& inner);
  CNetworkForwardDatagramSocket(const CNetworkDatagramSocketPtr& inner, CNetworkSocketKind kind,
                                const CDataTraits& traits);
  ~CNetworkForwardDatagramSocket() override;

  const CNetworkDatagramSocketPtr& GetInnerSocket() const { return mInner; }

  CSocketDeadline& GetDefaultDeadline() override;
  void SetDefaultDeadline(CSocketDeadline deadline) override;
  void Close() override;
  UlqResult GetLocalAddress(CNetworkAddress& out) override;

  void SetDestination(const CNetworkAddress& destination) override;
  UlqResult UpdateLocalAddress() override;
  UlqResult ReceiveFrom(int64_t& count, CNetworkAddress& sender, CSidebandList& sideband,
                        CAbstractIODescriptorPtr& readDescriptor, const CFramePointer& frames,
                        int64_t frameCount) override;
  UlqResult SendTo(int64_t& count, const CNetworkAddress& destination, CSidebandList& sideband,
                   CAbstractIODescriptorPtr& writeDescriptor, const CFramePointer& frames,
                   int64_t frameCount) override;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  CNetworkDatagramSocketPtr mInner;
};

class CNetworkForwardConnectedDatagramSocket : public CNetworkConnectedDatagramSocket {
 public:
  // Takes the inner socket's kind, agent, descriptors, traits, address,
  // default destination, connected flag and peer address. A null inner
  // socket throws E_POINTER.
  explicit CNetworkForwardConnectedDatagramSocket(const CNetworkConnectedDatagramSocketPtr& inner);
  CNetworkForwardConnectedDatagramSocket(const CNetworkConnectedDatagramSocketPtr& inner,
                                         CNetworkSocketKind kind, const CDataTraits& traits);
  ~CNetworkForwardConnectedDatagramSocket() override;

  const CNetworkConnectedDatagramSocketPtr& GetInnerSocket() const { return mInner; }

  CSocketDeadline& GetDefaultDeadline() override;
  void SetDefaultDeadline(CSocketDeadline deadline) override;
  void Close() override;
  UlqResult GetLocalAddress(CNetworkAddress& out) override;

  void SetDestination(const CNetworkAddress& destination) override;
  UlqResult UpdateLocalAddress() override;
  UlqResult ReceiveFrom(int64_t& count, CNetworkAddress& sender, CSidebandList& sideband,
                        CAbstractIODescriptorPtr& readDescriptor, const CFramePointer& frames,
                        int64_t frameCount) override;
  UlqResult SendTo(int64_t& count, const CNetworkAddress& destination, CSidebandList& sideband,
                   CAbstractIODescriptorPtr& writeDescriptor, const CFramePointer& frames,
                   int64_t frameCount) override;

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
  UlqResult FetchPeerAddress(CNetworkAddress& storage,
                             CAbstractIODescriptorPtr& writeDescriptor) override;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  CNetworkConnectedDatagramSocketPtr mInner;
};
