#pragma once
// The concrete network sockets over Windows Sockets (BSD sockets on other
// systems): TCP stream sockets (connecting or accepted), UDP datagram
// sockets and TCP listening sockets. All are non-blocking; every wait is
// done by the base classes through the multiplex sets. Callers get them
// from the socket factories, never by class name:
//
//   auto listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), agent, 0);
//   auto client = ConnectStreamSocket(listener->GetAddress(), agent, raw, CNetworkAddress());
//   client->ConnectOrRaise(deadline, nullptr);
//
// CPOSIXSocket is the mix-in that makes the system calls on the socket's
// read and write descriptors (CWindowsSocketDescriptor).
#include <cstdint>
#include <vector>

#include "net/network_listening_socket.h"
#include "net/network_socket.h"
#include "net/system_sockets/windows_sockets.h"

// Listening options: bits 0-15 the backlog (0 means 1).
inline constexpr uint32_t kListenBacklogMask = 0xFFFF;
// Sets SO_REUSEADDR.
inline constexpr uint32_t kListenReuseAddress = 0x01000000;
// Leaves out SO_EXCLUSIVEADDRUSE, which is set otherwise.
inline constexpr uint32_t kListenSharedAddress = 0x02000000;

// Traffic classes of SetQoS.
enum CPOSIXTrafficClass : int32_t {
  kTrafficGuaranteed = 1,      // SERVICETYPE_GUARANTEED, 80 ms
  kTrafficControlledLoad = 2,  // SERVICETYPE_CONTROLLEDLOAD, 100 ms
  kTrafficBestEffort = 3,      // SERVICETYPE_BESTEFFORT, 300 ms
  kTrafficBulk = 4,            // SERVICETYPE_BESTEFFORT, 1 s
};

// A new owning, non-blocking socket descriptor: the handle of existing taken
// over when it is given (it must be a CWindowsSocketDescriptor, else
// E_POINTER), otherwise a new socket of family (the local address's when it
// is not the none address), type (a stream when negative) and protocol (0
// when negative), bound to local when that is not the none address.
// Failures are raised through agent (flag set), else thrown.
CWindowsSocketDescriptorPtr CreateSocketDescriptor(const CAbstractIODescriptorPtr& existing,
                                                   const CAbstractControlAgentPtr& agent,
                                                   const CNetworkAddress& local, int32_t family,
                                                   int32_t type, int32_t protocol);

class CPOSIXSocket : public virtual CCountedObject {
 public:
  CPOSIXSocket();
  ~CPOSIXSocket() override;

  // Applies the QoS record of a traffic class and a rate (bits per second)
  // to the write socket, then to the read socket when it is another one.
  // E_FAIL for an unknown class.
  virtual UlqResult SetQoS(int32_t trafficClass, int32_t rate);
  virtual CAbstractIODescriptorPtr& GetReadDescriptor() = 0;
  virtual CAbstractIODescriptorPtr& GetWriteDescriptor() = 0;
  // Closes the write descriptor (when it is another object), then the read
  // descriptor. The stream and datagram sockets close through
  // CNetworkIOSocket::Close instead, which also wakes their waiters.
  virtual void Close();
  // 0, or E_FAIL when a shutdown call failed.
  virtual UlqResult Shutdown(bool sendSide, bool receiveSide);
  // Reads the local address from the system into GetAddressStorage while it
  // is not known yet.
  virtual UlqResult UpdateLocalAddress();
  virtual CNetworkAddress& GetAddressStorage() = 0;
  virtual UlqResult StartConnect(CAbstractIODescriptorPtr& readDescriptor,
                                 CAbstractIODescriptorPtr& writeDescriptor,
                                 const CNetworkAddress& peer);
  // 0 when the pending connection succeeded; 0x8BFD000B refused;
  // 0x8BFD0002 otherwise.
  virtual UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr& readDescriptor,
                                               CAbstractIODescriptorPtr& writeDescriptor,
                                               CSocketDeadline deadline,
                                               const CAbstractControlAgentPtr& agent);
  virtual UlqResult FetchPeerAddress(CNetworkAddress& storage,
                                     CAbstractIODescriptorPtr& writeDescriptor);
  virtual UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr& readDescriptor,
                            CSidebandList& sideband, const CFramePointer& frames,
                            int64_t frameCount);
  virtual UlqResult Send(int64_t& count, CAbstractIODescriptorPtr& writeDescriptor,
                         CSidebandList& sideband, const CFramePointer& frames, int64_t frameCount);
  virtual UlqResult ReceiveFrom(int64_t& count, CNetworkAddress& sender, CSidebandList& sideband,
                                CAbstractIODescriptorPtr& readDescriptor,
                                const CFramePointer& frames, int64_t frameCount);
  virtual UlqResult SendTo(int64_t& count, const CNetworkAddress& destination,
                           CSidebandList& sideband, CAbstractIODescriptorPtr& writeDescriptor,
                           const CFramePointer& frames, int64_t frameCount);

  // A new listening socket for address with the options: its descriptor and
  // the address it is bound to.
  static UlqResult BindListener(CWindowsSocketDescriptorPtr& descriptor, CNetworkAddress& local,
                                const CNetworkAddress& address, uint32_t options);
  // SetQoS's record on one bare socket handle.
  static UlqResult SetSocketQoS(SocketHandle socket, int32_t trafficClass, int32_t rate);

  // Read-ahead of a stream socket: a Receive of fewer than kReadAheadSize
  // bytes takes up to kReadAheadSize from the system at once and keeps what
  // it did not hand over for the next receives, so small reads (an atom's
  // header, then its payload) cost one system call per buffer rather than
  // one each; a larger Receive is made in place and takes up to
  // kReadAheadSize of what follows into the buffer in the same call, so a
  // large atom and the header behind it cost one. Off by default: while bytes wait here, the read descriptor
  // may not show readable, so only a reader that reads until the socket
  // answers "nothing yet" before it waits on the descriptor may turn it on
  // (the stream socket's own reads do). Set before the first read.
  static constexpr int32_t kReadAheadSize = 16384;
  void SetReadAhead(bool enabled) { mReadAhead = enabled; }
  // Received bytes not handed over yet (a partial unit, or read-ahead).
  int32_t GetBufferedBytes() const { return mBufferedEnd - mBufferedBegin; }

 protected:
  // Set by the stream socket's reads around their transfer (see Receive).
  void SetReadMayNotWait(bool mayNotWait) { mReadMayNotWait = mayNotWait; }

  bool mLocalAddressPending = true;

 private:
  // Hands over up to want bytes of the buffer; answers the bytes copied.
  int32_t TakeBuffered(uint8_t* out, int32_t want);

  // Received bytes not handed over yet, at [begin, end) of the buffer: the
  // bytes of a unit only partly received, and with read-ahead what a
  // receive took beyond its request. The reader's alone.
  std::vector<uint8_t> mBuffer;
  int32_t mBufferedBegin = 0;
  int32_t mBufferedEnd = 0;
  // A failure the system reported after bytes were already handed over:
  // the next receive answers it.
  UlqResult mPendingError = kResultSuccess;
  bool mReadAhead = false;
  // With read-ahead: the latest receive from the system filled its read and
  // came back short of what it asked for; and whether the read under way
  // has a deadline that had passed when it began. Together they let the
  // next receive answer "nothing yet" without asking (see Receive).
  bool mReceivedShort = false;
  bool mReadMayNotWait = false;
};

class CPOSIXStreamSocket : public CNetworkStreamSocket, public CPOSIXSocket {
 public:
  // A new socket for peer (its family), bound to local when that is not the
  // none address; not connected (Connect connects it).
  CPOSIXStreamSocket(const CNetworkAddress& peer, const CAbstractControlAgentPtr& agent,
                     const CDataTraits& traits, const CNetworkAddress& local);
  // A connected socket around an accepted connection, whose handle it takes
  // over.
  CPOSIXStreamSocket(const CAbstractIODescriptorPtr& accepted,
                     const CAbstractControlAgentPtr& agent, const CDataTraits& traits);
  ~CPOSIXStreamSocket() override;

  // Reads the address from the system first.
  UlqResult GetLocalAddress(CNetworkAddress& out) override;
  CNetworkAddress& GetAddressStorage() override;
  CAbstractIODescriptorPtr& GetReadDescriptor() override;
  CAbstractIODescriptorPtr& GetWriteDescriptor() override;
  void Close() override;
  UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr& readDescriptor,
                    CSidebandList& sideband, const CFramePointer& frames,
                    int64_t frameCount) override;
  UlqResult Send(int64_t& count, CAbstractIODescriptorPtr& writeDescriptor, CSidebandList& sideband,
                 const CFramePointer& frames, int64_t frameCount) override;
  UlqResult Shutdown(bool sendSide, bool receiveSide) override;
  UlqResult StartConnect(CAbstractIODescriptorPtr& readDescriptor,
                         CAbstractIODescriptorPtr& writeDescriptor,
                         const CNetworkAddress& peer) override;
  UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr& readDescriptor,
                                       CAbstractIODescriptorPtr& writeDescriptor,
                                       CSocketDeadline deadline,
                                       const CAbstractControlAgentPtr& agent) override;
  UlqResult UpdateLocalAddress() override;
  UlqResult FetchPeerAddress(CNetworkAddress& storage,
                             CAbstractIODescriptorPtr& writeDescriptor) override;

 protected:
  // The base's read, with Receive told whether the read may wait.
  int64_t DoRead(CDataSocketRequest& request) override;

 private:
  struct CreatedTag {};
  CPOSIXStreamSocket(CreatedTag, const CWindowsSocketDescriptorPtr& descriptor,
                     const CAbstractControlAgentPtr& agent, const CDataTraits& traits,
                     bool connected);
};

class CPOSIXDatagramSocket : public CNetworkDatagramSocket, public CPOSIXSocket {
 public:
  // Family: the local address's when it is not the none address, else the
  // destination's when that is not, else family (IPv4 when negative); bound
  // to local when that is not the none address.
  CPOSIXDatagramSocket(const CNetworkAddress& local, const CAbstractControlAgentPtr& agent,
                       const CNetworkAddress& destination, const CDataTraits& traits,
                       int32_t family);
  ~CPOSIXDatagramSocket() override;

  UlqResult GetLocalAddress(CNetworkAddress& out) override;
  CNetworkAddress& GetAddressStorage() override;
  CAbstractIODescriptorPtr& GetReadDescriptor() override;
  CAbstractIODescriptorPtr& GetWriteDescriptor() override;
  void Close() override;
  UlqResult UpdateLocalAddress() override;
  UlqResult ReceiveFrom(int64_t& count, CNetworkAddress& sender, CSidebandList& sideband,
                        CAbstractIODescriptorPtr& readDescriptor, const CFramePointer& frames,
                        int64_t frameCount) override;
  UlqResult SendTo(int64_t& count, const CNetworkAddress& destination, CSidebandList& sideband,
                   CAbstractIODescriptorPtr& writeDescriptor, const CFramePointer& frames,
                   int64_t frameCount) override;

 private:
  struct CreatedTag {};
  CPOSIXDatagramSocket(CreatedTag, const CWindowsSocketDescriptorPtr& descriptor,
                       const CAbstractControlAgentPtr& agent, const CNetworkAddress& destination,
                       const CDataTraits& traits);
};

class CPOSIXListeningSocket : public CNetworkListeningSocket {
 public:
  // Bound to address (not the none address) and listening; its address
  // field receives the bound address (the chosen port for port 0).
  CPOSIXListeningSocket(const CNetworkAddress& address, const CAbstractControlAgentPtr& agent,
                        uint32_t options);
  ~CPOSIXListeningSocket() override;

  void Close() override;
  UlqResult Accept(CAbstractIODescriptorPtr& readDescriptor,
                   CAbstractIODescriptorPtr& writeDescriptor,
                   const CAbstractControlAgentPtr& agent) override;
};

// Two stream sockets connected to each other over loopback: a from the end
// that connected (agent a), b from the accepted end (agent b). A negative
// family means IPv4. Failures are raised.
void MakeStreamSocketPair(CNetworkStreamSocketPtr& a, CNetworkStreamSocketPtr& b,
                          const CAbstractControlAgentPtr& agentA,
                          const CAbstractControlAgentPtr& agentB, const CDataTraits& traits,
                          int32_t family);
// Two datagram sockets bound to loopback, each the other's destination. A
// negative family means IPv4. Failures are raised.
void MakeDatagramSocketPair(CNetworkDatagramSocketPtr& a, CNetworkDatagramSocketPtr& b,
                            const CAbstractControlAgentPtr& agentA,
                            const CAbstractControlAgentPtr& agentB, const CDataTraits& traits,
                            int32_t family);
