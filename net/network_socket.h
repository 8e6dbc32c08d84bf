#pragma once
// The platform-independent network sockets.
//
//   CNetworkSocket                 address, agent, default deadline, kind,
//                                  and the pooled unblocker every wait takes
//   CNetworkIOSocket               a network socket that is also a
//                                  CDataPullSocket (reading receives) and a
//                                  CDataPushSocket (writing sends)
//   CNetworkConnectedSocket        mix-in of sockets that have one peer
//   CNetworkStreamSocket           bytes to one peer; connects with a deadline
//   CNetworkDatagramSocket         datagrams with addresses
//   CNetworkConnectedDatagramSocket  a datagram socket with one peer
//
// The system work (creating, connecting, sending, receiving) is done by the
// concrete classes through the pure operations here. Every blocking wait
// goes through the multiplex set of an unblocker taken from the process-wide
// pool, so aborting the control agent wakes a thread blocked in socket I/O:
//
//   auto socket = ConnectStreamSocket(peer, agent, CDataTraits::Raw(1), none);
//   socket->ConnectOrRaise(CSocketDeadline::FromNowMilliseconds(5000), nullptr);
//   socket->Write(frames, n, kSeqPosition, nullptr, deadline, agent);
//
// One reader and one writer may use a socket at the same time, each waiting
// on its own unblocker; another thread may close it under them, which wakes
// them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/tasks/control_agent.h"
#include "base/objects/counted_object.h"
#include "net/multiplex_unblocker.h"
#include "net/network_address.h"
#include "net/network_socket_fwd.h"
#include "net/network_socket_kind.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/data_socket_request.h"

class CSidebandList;

class CNetworkSocket : public virtual CCountedObject {
 public:
  CNetworkSocket(CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
                 const CNetworkAddress& address);
  ~CNetworkSocket() override;
  CNetworkSocket(const CNetworkSocket&) = delete;
  CNetworkSocket& operator=(const CNetworkSocket&) = delete;

  virtual CSocketDeadline& GetDefaultDeadline();
  virtual void SetDefaultDeadline(CSocketDeadline deadline);
  // The default deadline when deadline is 0 (none given) or the default is
  // earlier; deadline otherwise.
  virtual CSocketDeadline GetEffectiveDeadline(CSocketDeadline deadline);
  // Nothing in the base.
  virtual void Close();
  // 0 and a copy of the address field.
  virtual UlqResult GetLocalAddress(CNetworkAddress& out);
  // The abort check of agent, else of the socket's own; none: nothing.
  virtual void CheckAbort(const CAbstractControlAgentPtr& agent);
  // The kept unblocker, or one taken from the pool; releasing it returns it.
  virtual void GetUnblocker(CMultiplexUnblockerPtr& out);
  // Raises code through agent (else the socket's own) with flag passed on;
  // without any agent ThrowIfFailed.
  virtual void RaiseError(UlqResult code, bool flag, const CAbstractControlAgentPtr& agent);
  virtual const CNetworkAddress& GetAddress() const;
  virtual CNetworkAddress& GetAddressStorage();

  CNetworkSocketKind GetKind() const { return mKind; }
  const CAbstractControlAgentPtr& GetAgent() const { return mAgent; }
  // agent when given, else the socket's own.
  const CAbstractControlAgentPtr& ChooseAgent(const CAbstractControlAgentPtr& agent) const {
    return agent ? agent : mAgent;
  }

 protected:
  CNetworkAddress mAddress;
  CAbstractControlAgentPtr mAgent;
  // Set once by the constructor, so concurrent first waits only read it.
  CCountedPtr<CMultiplexUnblockerStore> mUnblockerStore;
  CMultiplexUnblockerPtr mKeptUnblocker;
  CSocketDeadline mDefaultDeadline;
  CNetworkSocketKind mKind;
  bool mKeepUnblocker = true;
};

class CNetworkIOSocket : public CNetworkSocket, public CDataPullSocket, public CDataPushSocket {
 public:
  // The pull and the push part each get a copy of traits; read and write
  // descriptor are the same object for an ordinary socket.
  CNetworkIOSocket(CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
                   const CAbstractIODescriptorPtr& readDescriptor,
                   const CAbstractIODescriptorPtr& writeDescriptor, const CDataTraits& traits,
                   const CNetworkAddress& address);
  ~CNetworkIOSocket() override;

  // Wakes every thread waiting on the socket (its call answers 0x8BFD0007)
  // and closes the descriptors: at once, or as the last read, write or
  // connect under way leaves, so that no handle is closed under a call still
  // using it. Later calls answer 0x8BFD0007.
  void Close() override;

  // Virtual operations, after those of CNetworkSocket.
  virtual CAbstractIODescriptorPtr& GetReadDescriptor();
  virtual CAbstractIODescriptorPtr& GetWriteDescriptor();

  // A read, write or connect under way: the descriptors stay open until it
  // leaves. False, and nothing to leave, once the socket is closed. A call
  // names its direction (0 read or connect, 1 write) and leaves by the same:
  // the reader and the writer then count in lines of their own.
  bool EnterUse(int direction = 0);
  void LeaveUse(int direction = 0);

  // Waits until the read descriptor is readable (read, or neither asked) or
  // the write descriptor writable (write), on the set of an unblocker taken
  // for the call, until the effective deadline, woken by an abort of agent
  // (else the socket's own). Index 0 or above when ready, else a failure
  // (0x8C000001 at the deadline).
  int32_t WaitForIO(bool read, bool write, CSocketDeadline deadline,
                    const CAbstractControlAgentPtr& agent);

  const CDataTraits& GetDataTraits() const { return CDataPullSocket::GetTraits(); }
  int64_t GetFramesRead() const { return mFramesRead; }
  int64_t GetFramesWritten() const { return mFramesWritten; }

 protected:
  // Pure here: the stream and datagram classes implement them.
  int64_t DoRead(CDataSocketRequest& request) override = 0;
  int64_t DoGetLength() override = 0;
  int64_t DoWrite(CDataSocketRequest& request) override = 0;
  int32_t DoFlush(bool complete) override = 0;

  // Closes the descriptors themselves: the write descriptor when it is
  // another object, then the read descriptor.
  virtual void CloseDescriptors();

  CAbstractIODescriptorPtr mReadDescriptor;
  CAbstractIODescriptorPtr mWriteDescriptor;
  // The reader's and the writer's counters, a cache line apart: a reader
  // and a writer on two threads would otherwise pull one line back and
  // forth at every call. (Padding rather than alignas: the socket classes
  // keep their alignment, and with it the plain allocations that make them.)
  int64_t mFramesRead = 0;
  char mFramesReadPad[64 - sizeof(int64_t)] = {};
  int64_t mFramesWritten = 0;
  char mFramesWrittenPad[64 - sizeof(int64_t)] = {};

 private:
  // Takes unblocker out of the waits under way and reads back a wake that
  // Close sent it; true when the socket was closed meanwhile.
  bool EndWait(CMultiplexUnblocker* unblocker);

  // The entries of the read waits [0] and the write waits [1], made at the
  // first wait of their direction and lent to the pooled set of every later
  // one, so a wait allocates nothing once the socket is running. A wait lends
  // one only when it is not lent already; a second wait of the same direction
  // at the same time makes an entry of its own.
  CAbstractMultiplexDescriptorPtr mWaitEntries[2];
  std::atomic<bool> mWaitEntryLent[2] = {false, false};

  // The calls under way of each direction (EnterUse to LeaveUse) in the low
  // bits, and kUseClosed once Close began: a call enters and leaves with
  // one atomic step each, without the lock. Whoever makes the last step
  // (Close, or the last call to leave) and then sees both directions closed
  // and idle closes the descriptors.
  static constexpr uint32_t kUseClosed = 0x80000000u;
  struct CUseCount {
    std::atomic<uint32_t> value{0};
    char pad[64 - sizeof(std::atomic<uint32_t>)] = {};
  };
  CUseCount mUses[2];
  // Set by whoever closes the descriptors, so that only one does.
  std::atomic<bool> mDescriptorsClosed{false};

  // Guards the fields below; Close and the waits under way meet here.
  MxCriticalSection mCloseLock;
  // The unblockers of the waits under way (each held by its waiter).
  std::vector<CMultiplexUnblocker*> mWaiters;
  bool mClosed = false;

  // Closes the descriptors when Close began and no call is under way,
  // unless another caller did.
  void CloseDescriptorsWhenIdle();
};

class CNetworkConnectedSocket : public virtual CCountedObject {
 public:
  // connected is set for a socket made from an accepted connection.
  explicit CNetworkConnectedSocket(bool connected);
  ~CNetworkConnectedSocket() override;

  virtual bool IsConnected();
  virtual CNetworkAddress GetPeerAddress();
  // Closes the send side, the receive side or both.
  virtual UlqResult Shutdown(bool sendSide, bool receiveSide) = 0;
  // Connect, and a failure raised through RaiseError (no flag).
  virtual UlqResult ConnectOrRaise(CSocketDeadline deadline,
                                   const CAbstractControlAgentPtr& agent) = 0;
  // Connects to the peer address until the deadline: 0 or a failure.
  virtual UlqResult Connect(CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) = 0;
  // 0 when connected at once; 0x8BFD0008 or 0x8C000001 while the connection
  // is under way; 0x8BFD0006 to repeat at once; another failure.
  virtual UlqResult StartConnect(CAbstractIODescriptorPtr& readDescriptor,
                                 CAbstractIODescriptorPtr& writeDescriptor,
                                 const CNetworkAddress& peer) = 0;
  // Whether a pending connection shows as writability (else readability).
  virtual bool ConnectCompletesOnWrite();
  // 0 (and the connected flag set) when the pending connection succeeded.
  virtual UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr& readDescriptor,
                                               CAbstractIODescriptorPtr& writeDescriptor,
                                               CSocketDeadline deadline,
                                               const CAbstractControlAgentPtr& agent) = 0;
  // Fills the socket's own address from the system.
  virtual UlqResult UpdateLocalAddress() = 0;
  // Fills storage with the peer's address from the system.
  virtual UlqResult FetchPeerAddress(CNetworkAddress& storage,
                                     CAbstractIODescriptorPtr& writeDescriptor) = 0;

  // The peer-address field, for the socket's own connect sequence and for
  // the forward sockets that keep an inner socket's field up to date.
  CNetworkAddress& GetPeerAddressStorage() { return mPeerAddress; }
  // Stores the peer's address where GetPeerAddress reads it: the connect
  // sequence fetches the address into a copy and stores it here, because
  // another thread may ask for the address while the connection is made.
  void SetPeerAddress(const CNetworkAddress& address);

 protected:
  void SetConnected(bool connected) { mConnected.store(connected, std::memory_order_release); }

  CNetworkAddress mPeerAddress;
  // Read by any thread that asks; a forward socket refreshes it from its
  // inner socket's whenever it is asked.
  std::atomic<bool> mConnected;

 private:
  std::mutex mPeerAddressLock;  // between SetPeerAddress and the base GetPeerAddress
};

class CNetworkStreamSocket : public CNetworkIOSocket, public CNetworkConnectedSocket {
 public:
  CNetworkStreamSocket(CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
                       const CAbstractIODescriptorPtr& readDescriptor,
                       const CAbstractIODescriptorPtr& writeDescriptor, const CDataTraits& traits,
                       const CNetworkAddress& address, bool connected);
  ~CNetworkStreamSocket() override;

  // Virtual operations, after those of CNetworkIOSocket: whole frames moved
  // go to count; sideband receives the (empty) sideband of what arrived.
  virtual UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr& readDescriptor,
                            CSidebandList& sideband, const CFramePointer& frames,
                            int64_t frameCount) = 0;
  virtual UlqResult Send(int64_t& count, CAbstractIODescriptorPtr& writeDescriptor,
                         CSidebandList& sideband, const CFramePointer& frames,
                         int64_t frameCount) = 0;

  UlqResult ConnectOrRaise(CSocketDeadline deadline,
                           const CAbstractControlAgentPtr& agent) override;
  UlqResult Connect(CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) override;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
};

class CNetworkDatagramSocket : public CNetworkIOSocket {
 public:
  CNetworkDatagramSocket(CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
                         const CAbstractIODescriptorPtr& readDescriptor,
                         const CAbstractIODescriptorPtr& writeDescriptor, const CDataTraits& traits,
                         const CNetworkAddress& address, const CNetworkAddress& destination);
  ~CNetworkDatagramSocket() override;

  // Virtual operations, after those of CNetworkIOSocket.
  // Replaces the default destination.
  virtual void SetDestination(const CNetworkAddress& destination);
  virtual UlqResult UpdateLocalAddress() = 0;
  // One datagram; sender receives its address when something arrived.
  virtual UlqResult ReceiveFrom(int64_t& count, CNetworkAddress& sender, CSidebandList& sideband,
                                CAbstractIODescriptorPtr& readDescriptor,
                                const CFramePointer& frames, int64_t frameCount) = 0;
  virtual UlqResult SendTo(int64_t& count, const CNetworkAddress& destination,
                           CSidebandList& sideband, CAbstractIODescriptorPtr& writeDescriptor,
                           const CFramePointer& frames, int64_t frameCount) = 0;

  const CNetworkAddress& GetDestination() const { return mDestination; }

 protected:
  // A request with an address attachment (kind 5) receives the sender of
  // the datagram read; a write with one sends there instead of to the
  // default destination.
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

  CNetworkAddress mDestination;
};

class CNetworkConnectedDatagramSocket : public CNetworkDatagramSocket,
                                        public CNetworkConnectedSocket {
 public:
  CNetworkConnectedDatagramSocket(CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
                                  const CAbstractIODescriptorPtr& readDescriptor,
                                  const CAbstractIODescriptorPtr& writeDescriptor,
                                  const CDataTraits& traits, const CNetworkAddress& address,
                                  const CNetworkAddress& destination, bool connected);
  ~CNetworkConnectedDatagramSocket() override;

  UlqResult ConnectOrRaise(CSocketDeadline deadline,
                           const CAbstractControlAgentPtr& agent) override;
  UlqResult Connect(CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) override;
  // One operation for both bases.
  UlqResult UpdateLocalAddress() override = 0;
};
