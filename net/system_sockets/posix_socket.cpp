/*
 * Carries the socket calls of the stream, datagram and listening classes, and turns their failures
 * into result codes. CPOSIXSocket does the work on whichever descriptors and address storage its
 * derived class returns from the Get overrides, while the CNetwork bases hold those and run the
 * requests. Constructors throw when a socket cannot be made; the transfer methods return codes
 * instead and make at most one system call each. Sockets are switched to non-blocking before they
 * are used, so waiting is left to the callers. Stream receiving also keeps state between calls: a
 * read-ahead buffer, a postponed failure and a hint that the system had no more.
 */
#include "net/system_sockets/posix_socket.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <typeinfo>

#include "base/logging/relay_logger.h"
#include "net/net_socket_results.h"
#include "net/system_sockets/socket_options.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/socket_result.h"

namespace {

// The socket descriptor behind a descriptor reference, or null when it is
// none or not a Windows socket descriptor.
CWindowsSocketDescriptor* AsSocket(const CAbstractIODescriptorPtr& descriptor) {
  CAbstractIODescriptor* given = descriptor.Get();
  if (given == nullptr) return nullptr;
  // Every send and receive asks: the exact class, the usual answer, is
  // told by its type alone, without a search of the class tree.
  if (typeid(*given) == typeid(CWindowsSocketDescriptor)) {
    return static_cast<CWindowsSocketDescriptor*>(given);
  }
  // Only a class derived from CWindowsSocketDescriptor, or one unrelated to it, gets this far; the
  // unrelated one gives null.
  return dynamic_cast<CWindowsSocketDescriptor*>(given);
}

// The same, and only when its handle is valid.
CWindowsSocketDescriptor* AsValidSocket(const CAbstractIODescriptorPtr& descriptor) {
  CWindowsSocketDescriptor* socket = AsSocket(descriptor);
  return socket != nullptr && socket->IsValid() ? socket : nullptr;
}

// Reports a failure by throwing, through the agent when there is one. It serves the places where a
// socket is still being made, and its callers test for a code below zero first.
void Raise(UlqResult code, const CAbstractControlAgentPtr& agent) {
  if (agent) {
    agent->ThrowAbortCode(code, true);
  } else {
    ThrowIfFailed(code);
  }
}

// Fills out with a non-blocking socket, either taken over from existing or newly made and bound to
// local. A negative family, type or protocol means "not given". On the new-socket path out is
// assigned last, so a failure there leaves it as it was.
UlqResult MakeSocketDescriptor(CWindowsSocketDescriptorPtr& out,
                               const CAbstractIODescriptorPtr& existing,
                               const CNetworkAddress& local, int32_t family, int32_t type,
                               int32_t protocol) {
  if (existing) {
    CWindowsSocketDescriptor* given = AsSocket(existing);
    if (given == nullptr) return kResultPointer;
    // The handle moves out of the given descriptor into a new one, so that the two do not both
    // answer for it. Local, family, type and protocol play no part when this succeeds.
    const SocketHandle handle = given->Detach();
    out = new CWindowsSocketDescriptor(handle, true);
    if (out->IsValid()) {
      SetSocketNonBlocking(handle, true);
      return kResultSuccess;
    }
    // An existing descriptor without a valid handle falls through to making a new socket. For an
    // accepted connection that ends in kSocketParameterError, as its constructor passes no local
    // address and family -1.
    out.Clear();
  }
  if (!StartWindowsSockets()) return kSocketStateError;
  if (!local.IsNone()) {
    const int32_t localFamily = local.GetFamily();
    if (family >= 0 && family != localFamily) return kSocketParameterError;
    family = localFamily;
  } else if (family < 0) {
    return kSocketParameterError;
  }
  const SocketHandle handle =
      SocketCreate(family, type < 0 ? kSocketTypeStream : type, protocol < 0 ? 0 : protocol);
  CWindowsSocketDescriptorPtr made(new CWindowsSocketDescriptor(handle, true));
  // A socket that cannot be created and one that cannot be bound give the same code, so callers
  // cannot tell the two apart by it.
  if (!made->IsValid()) return kSockBindErr;
  if (!local.IsNone() && SocketBind(handle, local.GetSockAddr(), local.GetSockAddrLength()) != 0) {
    return kSockBindErr;
  }
  SetSocketNonBlocking(handle, true);
  out = made;
  return kResultSuccess;
}

// A socket address read from the system (getsockname, getpeername,
// recvfrom): read into a zeroed value so that bytes beyond the family's
// length stay zero.
template <class Call>
UlqResult ReadAddress(CNetworkAddress& out, Call call) {
  CNetworkAddress read = CNetworkAddress::Unspecified();
  int32_t length = kNetworkAddressSize;
  // The length is in and out: it goes in as the room available and comes back as the address's
  // real size. A larger size means the address did not fit, and out is then left unchanged.
  if (call(read.GetSockAddrStorage(), &length) != 0 || length > kNetworkAddressSize) {
    return kSocketParameterError;
  }
  out = read;
  return kResultSuccess;
}

// The byte count of frameCount frames of traits, held below 2^31 and to
// whole frames.
int32_t ByteLength(const CFramePointer& frames, int64_t frameCount) {
  // With 4-byte frames the limit is 2147483647 / 4 * 4 = 2147483644, the largest whole number of
  // frames an int32_t can count in bytes. A request above it is cut to that, and the caller sees
  // the smaller count. A unit below 1 counts as 1, which keeps the division defined.
  const int64_t unit = std::max<int64_t>(frames.traits.unitSize, 1);
  const int64_t limit = (INT32_MAX / unit) * unit;
  return static_cast<int32_t>(std::clamp<int64_t>(frameCount * unit, 0, limit));
}

// Common checks of the four transfer calls: a valid socket, raw frames, a
// buffer.
CWindowsSocketDescriptor* TransferSocket(const CAbstractIODescriptorPtr& descriptor,
                                         const CFramePointer& frames, int64_t frameCount) {
  if (!frames.traits.IsRaw() || frames.data == nullptr || frameCount < 0) return nullptr;
  // The transfer methods divide byte counts by unitSize, so zero must be refused before any of
  // them gets a socket.
  if (frames.traits.unitSize <= 0) return nullptr;
  return AsValidSocket(descriptor);
}

// One row of the table SetSocketQoS searches: trafficClass is the key, and the other fields go
// into the flow specification of the sending direction.
struct CQoSClass {
  int32_t trafficClass;
  uint32_t serviceType;
  uint32_t latency;  // and delay variation, microseconds
};

// The weaker the class, the longer the delay it accepts, from 80 ms up to 1 s. Best effort and
// bulk share a service type and differ only in that delay.
constexpr CQoSClass kQoSClasses[] = {
    {kTrafficGuaranteed, 3, 80000},
    {kTrafficControlledLoad, 2, 100000},
    {kTrafficBestEffort, 1, 300000},
    {kTrafficBulk, 1, 1000000},
};

// These two fill the receiving half of the request, which SetSocketQoS leaves open.
constexpr uint32_t kQoSNotSpecified = 0xFFFFFFFFu;
constexpr uint32_t kServiceTypeNoChange = 6;

}  // namespace

// The throwing form of MakeSocketDescriptor. Constructors call it in their initializer lists,
// where the socket object does not exist yet and its own RaiseError cannot be used; hence the
// agent is passed in.
CWindowsSocketDescriptorPtr CreateSocketDescriptor(const CAbstractIODescriptorPtr& existing,
                                                   const CAbstractControlAgentPtr& agent,
                                                   const CNetworkAddress& local, int32_t family,
                                                   int32_t type, int32_t protocol) {
  CWindowsSocketDescriptorPtr descriptor;
  const UlqResult result =
      MakeSocketDescriptor(descriptor, existing, local, family, type, protocol);
  if (result < 0) Raise(result, agent);
  return descriptor;
}

// ---------------------------------------------------------------------------
// CPOSIXSocket

CPOSIXSocket::CPOSIXSocket() = default;

CPOSIXSocket::~CPOSIXSocket() = default;

UlqResult CPOSIXSocket::SetSocketQoS(SocketHandle socket, int32_t trafficClass, int32_t rate) {
  const CQoSClass* found = nullptr;
  for (const CQoSClass& c : kQoSClasses) {
    if (c.trafficClass == trafficClass) found = &c;
  }
  // A traffic class outside the table fails here, before the system is asked.
  if (found == nullptr) return kResultFail;
  // Widened because a quarter is added below: 2000000000 + 500000000 no longer fits an int32_t.
  const int64_t r = rate;
  CPOSIXFlowSpec sending{};
  // The token rate is the rate plus a quarter, divided by 8; bucket and peak are a quarter of the
  // rate. For a rate of 1000000 that gives (1000000 + 250000) / 8 = 156250, and 250000 for the
  // other two.
  sending.tokenRate = static_cast<uint32_t>((r + (r >> 2)) >> 3);
  sending.tokenBucketSize = static_cast<uint32_t>(r >> 2);
  sending.peakBandwidth = static_cast<uint32_t>(r >> 2);
  sending.latency = found->latency;
  sending.delayVariation = found->latency;
  sending.serviceType = found->serviceType;
  sending.maxSduSize = 8192;
  sending.minimumPolicedSize = 8;
  CPOSIXFlowSpec receiving{kQoSNotSpecified, kQoSNotSpecified, kQoSNotSpecified,
                           kQoSNotSpecified, kQoSNotSpecified, kServiceTypeNoChange,
                           kQoSNotSpecified, kQoSNotSpecified};
  if (PosixSocketSetQoS(socket, sending, receiving) != 0) return _GetSocketErrno();
  return kResultSuccess;
}

// Applies the class to each distinct descriptor once. With two descriptors the result is that of
// the read side; the write side's result counts only when there is no read socket.
UlqResult CPOSIXSocket::SetQoS(int32_t trafficClass, int32_t rate) {
  CWindowsSocketDescriptor* read = AsSocket(GetReadDescriptor());
  CWindowsSocketDescriptor* write = AsSocket(GetWriteDescriptor());
  if (read == nullptr) {
    if (write == nullptr) return kResultPointer;
    return SetSocketQoS(write->GetSocket(), trafficClass, rate);
  }
  if (write != nullptr && write != read) {
    SetSocketQoS(write->GetSocket(), trafficClass, rate);  // only mapped and logged
  }
  return SetSocketQoS(read->GetSocket(), trafficClass, rate);
}

// Closes at once, without regard to calls still running. Both references often name one
// descriptor, and the comparison keeps that one from being closed twice.
void CPOSIXSocket::Close() {
  CAbstractIODescriptorPtr& read = GetReadDescriptor();
  CAbstractIODescriptorPtr& write = GetWriteDescriptor();
  if (write && write.Get() != read.Get()) write->Close();
  if (read) read->Close();
}

UlqResult CPOSIXSocket::Shutdown(bool sendSide, bool receiveSide) {
  CWindowsSocketDescriptor* read = AsSocket(GetReadDescriptor());
  CWindowsSocketDescriptor* write = AsSocket(GetWriteDescriptor());
  bool failed = false;
  // With two descriptors each direction goes to its own socket, and both are tried even if the
  // first fails. A missing socket is a failure only for a direction that was asked for. When both
  // are missing they compare equal, and the other branch reports the failure.
  if (read != write) {
    if (sendSide)
      failed |= write == nullptr || PosixSocketShutdown(write->GetSocket(), true, false) != 0;
    if (receiveSide)
      failed |= read == nullptr || PosixSocketShutdown(read->GetSocket(), false, true) != 0;
  } else {
    // Exactly the directions asked: a send-side shutdown keeps receiving.
    failed = read == nullptr || PosixSocketShutdown(read->GetSocket(), sendSide, receiveSide) != 0;
  }
  return failed ? kResultFail : kResultSuccess;
}

// Asks the system for the local address and keeps it in the derived class's storage. Once a usable
// address is there the flag is cleared and later calls return without a system call.
UlqResult CPOSIXSocket::UpdateLocalAddress() {
  if (!mLocalAddressPending) return kResultSuccess;
  CWindowsSocketDescriptor* socket = AsSocket(GetReadDescriptor());
  if (socket == nullptr) socket = AsSocket(GetWriteDescriptor());
  if (socket == nullptr) return kResultPointer;
  CNetworkAddress& storage = GetAddressStorage();
  const UlqResult result = ReadAddress(storage, [&](void* address, int32_t* length) {
    return SocketGetName(socket->GetSocket(), address, length);
  });
  // The flag stays set after a failure, so the next call tries again.
  if (result < 0) return result;
  // A socket that the system has not bound yet (a datagram socket before
  // its first send) reports port 0: its address is asked again next time.
  if (!(storage.IsIP() && storage.GetPort() == 0)) mLocalAddressPending = false;
  return kResultSuccess;
}

// Starts the connection without waiting for it. On a non-blocking socket a connect still under way
// also answers nonzero, so the code returned here may mean "in progress" and not a failed attempt.
UlqResult CPOSIXSocket::StartConnect(CAbstractIODescriptorPtr&,
                                     CAbstractIODescriptorPtr& writeDescriptor,
                                     const CNetworkAddress& peer) {
  CWindowsSocketDescriptor* socket = AsValidSocket(writeDescriptor);
  if (socket == nullptr) return kResultPointer;
  if (SocketConnect(socket->GetSocket(), peer.GetSockAddr(), peer.GetSockAddrLength()) != 0) {
    return _GetSocketErrno();
  }
  return kResultSuccess;
}

// Tells how a connect begun by StartConnect ended, from the error the system keeps for the socket.
// It does not wait, and it ignores the deadline and the agent; the caller must know that the
// attempt is over, since a pending error of 0 is taken as success.
UlqResult CPOSIXSocket::GetConnectCompletionResult(CAbstractIODescriptorPtr&,
                                                   CAbstractIODescriptorPtr& writeDescriptor,
                                                   CSocketDeadline,
                                                   const CAbstractControlAgentPtr&) {
  CWindowsSocketDescriptor* socket = AsValidSocket(writeDescriptor);
  int32_t error = -1;
  if (socket == nullptr || PosixSocketGetPendingError(socket->GetSocket(), &error) != 0) {
    return kSockConnectErr;
  }
  if (error == 0) return kResultSuccess;
  return PosixSocketIsRefusedError(error) ? kSockConnectRefusedErr : kSockConnectErr;
}

// Storage is written only when the system names a peer whose address fits; otherwise it keeps its
// value and kSocketParameterError is returned.
UlqResult CPOSIXSocket::FetchPeerAddress(CNetworkAddress& storage,
                                         CAbstractIODescriptorPtr& writeDescriptor) {
  CWindowsSocketDescriptor* socket = AsValidSocket(writeDescriptor);
  if (socket == nullptr) return kSocketParameterError;
  return ReadAddress(storage, [&](void* address, int32_t* length) {
    return SocketGetPeerName(socket->GetSocket(), address, length);
  });
}

// Hands out bytes from the front of the window between mBufferedBegin and mBufferedEnd. With 300
// bytes held, a want of 100 moves the begin to 100; a following want of 500 gets the remaining
// 200, and both marks return to 0. An empty buffer gives 0 and copies nothing.
int32_t CPOSIXSocket::TakeBuffered(uint8_t* out, int32_t want) {
  const int32_t n = std::min(want, GetBufferedBytes());
  if (n > 0) std::memcpy(out, mBuffer.data() + mBufferedBegin, static_cast<size_t>(n));
  mBufferedBegin += n;
  if (mBufferedBegin == mBufferedEnd) mBufferedBegin = mBufferedEnd = 0;
  return n;
}

// Serves the request from the buffer first, then with at most one system call, and hands over
// whole frames only. Success with a count of 0 means the end of the stream when frames were asked
// for; "nothing yet" is kSocketTimedOut or the system's own code. The buffer, mPendingError and
// mReceivedShort carry state from one call to the next, so the order of the steps below matters.
UlqResult CPOSIXSocket::Receive(int64_t& count, CAbstractIODescriptorPtr& readDescriptor,
                                CSidebandList& sideband, const CFramePointer& frames,
                                int64_t frameCount) {
  // Both outputs are reset before any check, so an early return leaves no stale count or sideband
  // data.
  count = 0;
  sideband.Clear();
  CWindowsSocketDescriptor* socket = TransferSocket(readDescriptor, frames, frameCount);
  if (socket == nullptr) return kResultPointer;
  const int32_t length = ByteLength(frames, frameCount);
  const int32_t unit = frames.traits.unitSize;
  // A failure found after bytes were handed over comes once those are gone.
  if (mPendingError != kResultSuccess && GetBufferedBytes() < unit) {
    const UlqResult failure = mPendingError;
    mPendingError = kResultSuccess;
    return failure;
  }
  // Bytes received earlier lead: a stream splits units wherever it likes,
  // and a read-ahead takes more than it was asked for.
  uint8_t* bytes = frames.data;
  const int32_t have = TakeBuffered(bytes, length);
  // Also true for a request of zero frames, which thus succeeds with a count of 0 and no system
  // call.
  if (have == length) {
    count = length / unit;
    return kResultSuccess;
  }
  int32_t received = 0;  // bytes placed behind those
  UlqResult failure = kResultSuccess;
  bool ended = false;
  if (mPendingError != kResultSuccess) {
    failure = mPendingError;  // handed on below with what was buffered
    mPendingError = kResultSuccess;
  } else if (mReceivedShort && mReadMayNotWait) {
    // The last receive filled its read and took less than it asked for:
    // the system held no more then, so asking again would nearly always
    // answer "nothing yet". For a read that may not wait, that answer is
    // given without the call, once: its transfer then looks at the
    // descriptor once, which shows at once whatever came since (bytes, the
    // end, a failure), and asks the system again.
    mReceivedShort = false;
    failure = kSocketTimedOut;
  } else {
    mReceivedShort = false;
    // Still below the full length, so the buffer has been emptied by TakeBuffered and its marks
    // are at 0. The branches below rely on that when they write from its start.
    const int32_t want = length - have;
    int32_t got;
    if (mReadAhead && want < kReadAheadSize) {
      // The buffer is empty here: the request took all it held.
      if (mBuffer.size() < static_cast<size_t>(kReadAheadSize)) mBuffer.resize(kReadAheadSize);
      // The system is asked for a full buffer although the request wants less, so that small reads
      // following this one can be served without another call.
      got = SocketRecv(socket->GetSocket(), mBuffer.data(), kReadAheadSize);
      if (got > 0) {
        mBufferedBegin = 0;
        mBufferedEnd = got;
        received = TakeBuffered(bytes + have, want);
        // For a want of 100 and a got of 300 below kReadAheadSize, 100 bytes are handed over, 200
        // stay buffered and the hint is set. A got of 60 leaves it clear, and the next receive
        // asks the system.
        mReceivedShort = got >= want && got < kReadAheadSize;
      }
    } else if (mReadAhead && want <= INT32_MAX - kReadAheadSize) {
      // Large requests are received in place, with no copy, and what has
      // arrived behind them (the next atom's header and more) goes to the
      // empty buffer in the same call.
      if (mBuffer.size() < static_cast<size_t>(kReadAheadSize)) mBuffer.resize(kReadAheadSize);
      // The branch's limit on want keeps want + kReadAheadSize within an int32_t. For a want of
      // 100000 and a got of 100300, the request is filled in place and 300 bytes wait in the
      // buffer.
      got = SocketRecvTwo(socket->GetSocket(), bytes + have, want, mBuffer.data(), kReadAheadSize);
      if (got > 0) {
        received = std::min(got, want);
        mBufferedBegin = 0;
        mBufferedEnd = got - received;
        mReceivedShort = got >= want && got < want + kReadAheadSize;
      }
    } else {
      // Large requests are received in place, with no copy.
      got = SocketRecv(socket->GetSocket(), bytes + have, want);
      if (got > 0) received = got;
    }
    if (got < 0) {
      // Fetched right after the receive, before another system call can replace the thread's last
      // error.
      failure = _GetSocketErrno();
    } else if (got == 0) {
      // A receive of 0 bytes is how a stream socket tells that the peer has finished sending; want
      // is above 0 here, so it cannot mean an empty request.
      ended = true;
    }
  }
  const int32_t total = have + received;
  // With 4-byte units, 3 buffered bytes and 3 new ones make a total of 6: a count of 1 and a
  // partial of 2. Those 2 go back to the start of the buffer and lead the next receive.
  count = total / unit;
  // The bytes of a unit not received whole wait in the buffer, which every
  // byte was taken from when a request ends short.
  const int32_t partial = total - static_cast<int32_t>(count) * unit;
  if (partial > 0) {
    if (mBuffer.size() < static_cast<size_t>(unit)) mBuffer.resize(static_cast<size_t>(unit));
    std::memcpy(mBuffer.data(), bytes + count * unit, static_cast<size_t>(partial));
    mBufferedBegin = 0;
    mBufferedEnd = partial;
  }
  if (count > 0) {
    // What was received goes first; a failure other than "nothing yet"
    // waits for the next receive.
    if (failure != kResultSuccess && failure != kSocketTimedOut && failure != kSockRetryErr) {
      // This also puts back a failure taken from mPendingError above. With 8 bytes buffered,
      // 4-byte units and a request for 4 frames, this call gives 2 frames and the next one the
      // failure. An end of stream needs no such note, as the system reports it again.
      mPendingError = failure;
    }
    return kResultSuccess;
  }
  // Nothing whole was received, so the failure can be told now. Bytes of a unfinished unit are
  // already back in the buffer and are not lost if the caller tries again.
  if (failure != kResultSuccess) return failure;
  if (ended) return kResultSuccess;  // end of stream
  // Only part of a unit so far: nothing to hand over yet, and no end of
  // stream either.
  return kSocketTimedOut;
}

UlqResult CPOSIXSocket::Send(int64_t& count, CAbstractIODescriptorPtr& writeDescriptor,
                             CSidebandList&, const CFramePointer& frames, int64_t frameCount) {
  count = 0;
  CWindowsSocketDescriptor* socket = TransferSocket(writeDescriptor, frames, frameCount);
  if (socket == nullptr) return kResultPointer;
  const int32_t sent = SocketSend(socket->GetSocket(), frames.data, ByteLength(frames, frameCount));
  // Includes the case of a full send buffer, since the socket does not block; count is still 0,
  // and waiting before another attempt is up to the caller.
  if (sent < 0) return _GetSocketErrno();
  count = sent / frames.traits.unitSize;
  return kResultSuccess;
}

// Takes one datagram per call and keeps nothing between calls, unlike Receive. A datagram that is
// empty gives success with a count of 0, which is not an end of stream here.
UlqResult CPOSIXSocket::ReceiveFrom(int64_t& count, CNetworkAddress& sender,
                                    CSidebandList& sideband,
                                    CAbstractIODescriptorPtr& readDescriptor,
                                    const CFramePointer& frames, int64_t frameCount) {
  count = 0;
  sideband.Clear();
  CWindowsSocketDescriptor* socket = TransferSocket(readDescriptor, frames, frameCount);
  if (socket == nullptr) return kResultPointer;
  CNetworkAddress from = CNetworkAddress::Unspecified();
  int32_t fromLength = kNetworkAddressSize;
  const int32_t received =
      SocketRecvFrom(socket->GetSocket(), frames.data, ByteLength(frames, frameCount),
                     from.GetSockAddrStorage(), &fromLength);
  if (received < 0) return _GetSocketErrno();
  // An address too long for the storage leaves sender as the caller had it, while the data is
  // still delivered.
  if (fromLength <= kNetworkAddressSize) sender = from;
  count = received / frames.traits.unitSize;
  return kResultSuccess;
}

UlqResult CPOSIXSocket::SendTo(int64_t& count, const CNetworkAddress& destination, CSidebandList&,
                               CAbstractIODescriptorPtr& writeDescriptor,
                               const CFramePointer& frames, int64_t frameCount) {
  count = 0;
  // Checked before the descriptor, so a destination that is not IP gives kSocketParameterError
  // even on a closed socket.
  if (!destination.IsIP()) return kSocketParameterError;
  CWindowsSocketDescriptor* socket = TransferSocket(writeDescriptor, frames, frameCount);
  if (socket == nullptr) return kResultPointer;
  const int32_t sent =
      SocketSendTo(socket->GetSocket(), frames.data, ByteLength(frames, frameCount),
                   destination.GetSockAddr(), destination.GetSockAddrLength());
  if (sent < 0) return _GetSocketErrno();
  count = sent / frames.traits.unitSize;
  return kResultSuccess;
}

// Creates, binds and starts a listening socket, returning a code where the constructors throw. The
// caller has already started the socket library. The descriptor is assigned only after listening
// has begun, so the caller does not receive a half-made listener.
UlqResult CPOSIXSocket::BindListener(CWindowsSocketDescriptorPtr& descriptor,
                                     CNetworkAddress& local, const CNetworkAddress& address,
                                     uint32_t options) {
  const SocketHandle handle = SocketCreate(address.GetFamily(), kSocketTypeStream, 0);
  CWindowsSocketDescriptorPtr made(new CWindowsSocketDescriptor(handle, true));
  if (!made->IsValid()) return kSockBindErr;
  if (!address.IsNone()) {
    if ((options & kListenReuseAddress) != 0 && PosixSocketSetReuseAddress(handle) != 0) {
      // Fixed log tag: tests and log readers match it.
      LogPrintf(GetGlobalLogger(), "CPOSIXSocket::BindListener", kLogWarning,
                "Error setting SO_REUSEADDR.");
    }
    if ((options & kListenSharedAddress) == 0 && PosixSocketSetExclusiveAddressUse(handle) != 0) {
      LogPrintf(GetGlobalLogger(), "CPOSIXSocket::BindListener", kLogWarning,
                "Error setting SO_EXCLUSIVEADDRUSE.");
    }
    // The two options above must be set before this, as they govern how the bind treats an address
    // in use. Their own failure is only logged, and the bind then decides.
    if (SocketBind(handle, address.GetSockAddr(), address.GetSockAddrLength()) != 0) {
      return kSockBindErr;
    }
  }
  CNetworkAddress bound = CNetworkAddress::Unspecified();
  int32_t length = kNetworkAddressSize;
  // Asked after the bind to learn what the system chose: port 0 in the request becomes a real port
  // in local. If the question itself fails, local stays unchanged and listening goes ahead.
  if (SocketGetName(handle, bound.GetSockAddrStorage(), &length) == 0) {
    if (length > kNetworkAddressSize) return kSocketParameterError;
    local = bound;
  }
  // Accept relies on this: with no connection waiting it gets an error code back and does not
  // block in the system call.
  SetSocketNonBlocking(handle, true);
  const int32_t backlog = static_cast<int32_t>(options & kListenBacklogMask);
  // The backlog sits in the low bits of options selected by kListenBacklogMask; leaving it 0 asks
  // for a queue of 1.
  if (SocketListen(handle, backlog == 0 ? 1 : backlog) != 0) return kSocketParameterError;
  descriptor = made;
  return kResultSuccess;
}

// ---------------------------------------------------------------------------
// CPOSIXStreamSocket

CPOSIXStreamSocket::CPOSIXStreamSocket(CreatedTag, const CWindowsSocketDescriptorPtr& descriptor,
                                       const CAbstractControlAgentPtr& agent,
                                       const CDataTraits& traits, bool connected)
    : CNetworkStreamSocket(kNetworkSocketStream, agent, descriptor, descriptor, traits,
                           CNetworkAddress(), connected) {
  // The stream form writes a small atom (the UUID) before every keyed atom:
  // with Nagle's algorithm the second write waits for the acknowledgement of
  // the first, which the peer delays (40 ms here, 200 ms on Windows), so a
  // request and its response would each wait that long. A socket that takes
  // no such option (not TCP) is left as it is.
  if (descriptor != nullptr && descriptor->IsValid()) PosixSocketSetNoDelay(descriptor->GetSocket());
}

// Makes a socket for a connection still to come: the family is taken from the peer, and the socket
// starts unconnected. GetConnectCompletionResult marks it connected later.
CPOSIXStreamSocket::CPOSIXStreamSocket(const CNetworkAddress& peer,
                                       const CAbstractControlAgentPtr& agent,
                                       const CDataTraits& traits, const CNetworkAddress& local)
    : CPOSIXStreamSocket(
          CreatedTag{},
          CreateSocketDescriptor(nullptr, agent, local, peer.GetFamily(), kSocketTypeStream, -1),
          agent, traits, false) {
  mPeerAddress = peer;
  // Without a local address the system has bound nothing yet, so the question is left to a later
  // GetLocalAddress.
  if (!local.IsNone()) UpdateLocalAddress();
}

// Takes over the handle of an accepted descriptor, or of one end of a socket pair, and starts out
// connected. MakeSocketDescriptor also makes the handle non-blocking on the way.
CPOSIXStreamSocket::CPOSIXStreamSocket(const CAbstractIODescriptorPtr& accepted,
                                       const CAbstractControlAgentPtr& agent,
                                       const CDataTraits& traits)
    : CPOSIXStreamSocket(
          CreatedTag{},
          CreateSocketDescriptor(accepted, agent, CNetworkAddress(), -1, kSocketTypeStream, -1),
          agent, traits, true) {
  const UlqResult result = FetchPeerAddress(mPeerAddress, GetWriteDescriptor());
  // A connection whose peer cannot be named, for instance because it is already gone, makes the
  // constructor throw.
  if (result < 0) RaiseError(result, true, nullptr);
}

CPOSIXStreamSocket::~CPOSIXStreamSocket() = default;

// Refreshes the stored address first, since it may have become known only with the connect. The
// refresh's result is dropped, and the base answers with whatever is stored.
UlqResult CPOSIXStreamSocket::GetLocalAddress(CNetworkAddress& out) {
  UpdateLocalAddress();
  return CNetworkStreamSocket::GetLocalAddress(out);
}

// This override and the two after it join the two base classes: the code in CPOSIXSocket works on
// the address and descriptors that CNetworkStreamSocket holds.
CNetworkAddress& CPOSIXStreamSocket::GetAddressStorage() {
  return CNetworkStreamSocket::GetAddressStorage();
}

CAbstractIODescriptorPtr& CPOSIXStreamSocket::GetReadDescriptor() {
  return CNetworkStreamSocket::GetReadDescriptor();
}

CAbstractIODescriptorPtr& CPOSIXStreamSocket::GetWriteDescriptor() {
  return CNetworkStreamSocket::GetWriteDescriptor();
}

// Must go to this base and not to CPOSIXSocket::Close: CNetworkStreamSocket keeps the descriptors
// open until the last read or write inside a system call has left, while the other would close
// them under it.
void CPOSIXStreamSocket::Close() { CNetworkStreamSocket::Close(); }

int64_t CPOSIXStreamSocket::DoRead(CDataSocketRequest& request) {
  // Only a read whose deadline has passed from the start never spins or
  // sleeps between its calls: Receive may answer it "nothing yet" unasked.
  struct CMayNotWait {
    CPOSIXStreamSocket& socket;
    CMayNotWait(CPOSIXStreamSocket& s, bool mayNotWait) : socket(s) { socket.SetReadMayNotWait(mayNotWait); }
    ~CMayNotWait() { socket.SetReadMayNotWait(false); }  // an abort thrown through the read too
  } scope(*this, request.deadline.deadline == kClockNever);
  // The flag is read by Receive, which the base calls during this read, so scope has to live until
  // the base returns.
  return CNetworkStreamSocket::DoRead(request);
}

// The qualified name selects the CPOSIXSocket implementation; a plain Receive here would call this
// override again. The other forwarding methods of this class follow the same pattern.
UlqResult CPOSIXStreamSocket::Receive(int64_t& count, CAbstractIODescriptorPtr& readDescriptor,
                                      CSidebandList& sideband, const CFramePointer& frames,
                                      int64_t frameCount) {
  return CPOSIXSocket::Receive(count, readDescriptor, sideband, frames, frameCount);
}

UlqResult CPOSIXStreamSocket::Send(int64_t& count, CAbstractIODescriptorPtr& writeDescriptor,
                                   CSidebandList& sideband, const CFramePointer& frames,
                                   int64_t frameCount) {
  return CPOSIXSocket::Send(count, writeDescriptor, sideband, frames, frameCount);
}

UlqResult CPOSIXStreamSocket::Shutdown(bool sendSide, bool receiveSide) {
  return CPOSIXSocket::Shutdown(sendSide, receiveSide);
}

UlqResult CPOSIXStreamSocket::StartConnect(CAbstractIODescriptorPtr& readDescriptor,
                                           CAbstractIODescriptorPtr& writeDescriptor,
                                           const CNetworkAddress& peer) {
  return CPOSIXSocket::StartConnect(readDescriptor, writeDescriptor, peer);
}

UlqResult CPOSIXStreamSocket::GetConnectCompletionResult(CAbstractIODescriptorPtr& readDescriptor,
                                                         CAbstractIODescriptorPtr& writeDescriptor,
                                                         CSocketDeadline deadline,
                                                         const CAbstractControlAgentPtr& agent) {
  const UlqResult result =
      CPOSIXSocket::GetConnectCompletionResult(readDescriptor, writeDescriptor, deadline, agent);
  // Set only on success, so a refused or failed attempt leaves the socket marked as it was.
  if (result == kResultSuccess) SetConnected(true);
  return result;
}

UlqResult CPOSIXStreamSocket::UpdateLocalAddress() { return CPOSIXSocket::UpdateLocalAddress(); }

UlqResult CPOSIXStreamSocket::FetchPeerAddress(CNetworkAddress& storage,
                                               CAbstractIODescriptorPtr& writeDescriptor) {
  return CPOSIXSocket::FetchPeerAddress(storage, writeDescriptor);
}

// ---------------------------------------------------------------------------
// CPOSIXDatagramSocket

namespace {

// The local address decides first, then the destination, then the given family, and IPv4 is the
// last resort. Taking the local address's family first means that MakeSocketDescriptor cannot find
// a mismatch between the two.
int32_t DatagramFamily(const CNetworkAddress& local, const CNetworkAddress& destination,
                       int32_t family) {
  if (!local.IsNone()) return local.GetFamily();
  if (!destination.IsNone()) return destination.GetFamily();
  return family < 0 ? kSocketFamilyIPv4 : family;
}

}  // namespace

CPOSIXDatagramSocket::CPOSIXDatagramSocket(CreatedTag,
                                           const CWindowsSocketDescriptorPtr& descriptor,
                                           const CAbstractControlAgentPtr& agent,
                                           const CNetworkAddress& destination,
                                           const CDataTraits& traits)
    : CNetworkDatagramSocket(kNetworkSocketUnreliableDatagram, agent, descriptor, descriptor,
                             traits, CNetworkAddress(), destination) {}

// Neither address is required: with none given and family -1 this makes an unbound IPv4 socket,
// which the system binds at its first send.
CPOSIXDatagramSocket::CPOSIXDatagramSocket(const CNetworkAddress& local,
                                           const CAbstractControlAgentPtr& agent,
                                           const CNetworkAddress& destination,
                                           const CDataTraits& traits, int32_t family)
    : CPOSIXDatagramSocket(
          CreatedTag{},
          CreateSocketDescriptor(nullptr, agent, local, DatagramFamily(local, destination, family),
                                 kSocketTypeDatagram, -1),
          agent, destination, traits) {
  if (!local.IsNone()) UpdateLocalAddress();
}

CPOSIXDatagramSocket::~CPOSIXDatagramSocket() = default;

// An unbound socket reports port 0 until its first send, so the address is asked for again here
// until it has a port.
UlqResult CPOSIXDatagramSocket::GetLocalAddress(CNetworkAddress& out) {
  UpdateLocalAddress();
  return CNetworkDatagramSocket::GetLocalAddress(out);
}

CNetworkAddress& CPOSIXDatagramSocket::GetAddressStorage() {
  return CNetworkDatagramSocket::GetAddressStorage();
}

CAbstractIODescriptorPtr& CPOSIXDatagramSocket::GetReadDescriptor() {
  return CNetworkDatagramSocket::GetReadDescriptor();
}

CAbstractIODescriptorPtr& CPOSIXDatagramSocket::GetWriteDescriptor() {
  return CNetworkDatagramSocket::GetWriteDescriptor();
}

void CPOSIXDatagramSocket::Close() { CNetworkDatagramSocket::Close(); }

UlqResult CPOSIXDatagramSocket::UpdateLocalAddress() { return CPOSIXSocket::UpdateLocalAddress(); }

UlqResult CPOSIXDatagramSocket::ReceiveFrom(int64_t& count, CNetworkAddress& sender,
                                            CSidebandList& sideband,
                                            CAbstractIODescriptorPtr& readDescriptor,
                                            const CFramePointer& frames, int64_t frameCount) {
  return CPOSIXSocket::ReceiveFrom(count, sender, sideband, readDescriptor, frames, frameCount);
}

UlqResult CPOSIXDatagramSocket::SendTo(int64_t& count, const CNetworkAddress& destination,
                                       CSidebandList& sideband,
                                       CAbstractIODescriptorPtr& writeDescriptor,
                                       const CFramePointer& frames, int64_t frameCount) {
  return CPOSIXSocket::SendTo(count, destination, sideband, writeDescriptor, frames, frameCount);
}

// ---------------------------------------------------------------------------
// CPOSIXListeningSocket

CPOSIXListeningSocket::CPOSIXListeningSocket(const CNetworkAddress& address,
                                             const CAbstractControlAgentPtr& agent,
                                             uint32_t options)
    : CNetworkListeningSocket(agent) {
  // The outcome is gathered in one variable so that each way to fail reaches the same Raise below.
  // An address of none is refused here because BindListener needs its family to create the socket.
  UlqResult result = kResultSuccess;
  CWindowsSocketDescriptorPtr descriptor;
  if (!StartWindowsSockets()) {
    result = kSocketStateError;
  } else if (address.IsNone()) {
    result = kSocketParameterError;
  } else {
    // mAddress receives the address actually bound, so a listener asked for on port 0 can tell its
    // clients the real port.
    result = CPOSIXSocket::BindListener(descriptor, mAddress, address, options);
  }
  if (result < 0) Raise(result, agent);
  mListeningDescriptor = descriptor;
}

CPOSIXListeningSocket::~CPOSIXListeningSocket() = default;

void CPOSIXListeningSocket::Close() {
  if (mListeningDescriptor) mListeningDescriptor->Close();
}

// Takes one waiting connection without waiting for one. Only kSockRetryErr is tried again; other
// codes, including the one for an empty queue, go back to the caller.
UlqResult CPOSIXListeningSocket::Accept(CAbstractIODescriptorPtr& readDescriptor,
                                        CAbstractIODescriptorPtr& writeDescriptor,
                                        const CAbstractControlAgentPtr& agent) {
  UlqResult result;
  do {
    CBlockingSection section(ChooseAgent(agent), nullptr);
    // Looked up again on each turn, so a listener closed between two tries ends the loop with
    // kResultPointer.
    CWindowsSocketDescriptor* listener = AsValidSocket(mListeningDescriptor);
    if (listener == nullptr) return kResultPointer;
    // The peer's address is not asked for here; the CPOSIXStreamSocket constructor fetches it from
    // the accepted descriptor.
    const SocketHandle accepted = SocketAccept(listener->GetSocket(), nullptr, nullptr);
    if (!IsValidSocketHandle(accepted)) {
      result = _GetSocketErrno();
    } else {
      CAbstractIODescriptorPtr descriptor(new CWindowsSocketDescriptor(accepted, true));
      // Both references share one descriptor, so the handle has a single holder for both
      // directions.
      readDescriptor = descriptor;
      writeDescriptor = descriptor;
      result = kResultSuccess;
    }
  } while (result == kSockRetryErr);
  return result;
}

// ---------------------------------------------------------------------------
// Socket pairs

void MakeStreamSocketPair(CNetworkStreamSocketPtr& a, CNetworkStreamSocketPtr& b,
                          const CAbstractControlAgentPtr& agentA,
                          const CAbstractControlAgentPtr& agentB, const CDataTraits& traits,
                          int32_t family) {
  CWindowsSocketPair pair(family, kSocketTypeStream);
  // Each end goes through the constructor for accepted descriptors, which takes the handle out of
  // the pair's descriptor and marks the socket connected at once.
  a = new CPOSIXStreamSocket(CAbstractIODescriptorPtr(pair.sending), agentA, traits);
  b = new CPOSIXStreamSocket(CAbstractIODescriptorPtr(pair.receiving), agentB, traits);
}

void MakeDatagramSocketPair(CNetworkDatagramSocketPtr& a, CNetworkDatagramSocketPtr& b,
                            const CAbstractControlAgentPtr& agentA,
                            const CAbstractControlAgentPtr& agentB, const CDataTraits& traits,
                            int32_t family) {
  // Both bound to loopback at once, so that each has an address the other
  // can send to before anything was sent.
  const CNetworkAddress loopback(static_cast<uint16_t>(family) == kNetworkFamilyIPv6 && family >= 0
                                     ? "[::1]:0"
                                     : "127.0.0.1:0");
  const CNetworkAddress none;
  // Each side needs the other's port, which the system picks at the bind. So the first is made
  // without a destination, the second is made with the first's address, and SetDestination then
  // closes the circle. Family -1 is enough, as the loopback address decides it.
  CNetworkDatagramSocketPtr first(new CPOSIXDatagramSocket(loopback, agentA, none, traits, -1));
  CNetworkAddress firstAddress;
  first->GetLocalAddress(firstAddress);
  CNetworkDatagramSocketPtr second(
      new CPOSIXDatagramSocket(loopback, agentB, firstAddress, traits, -1));
  CNetworkAddress secondAddress;
  second->GetLocalAddress(secondAddress);
  first->SetDestination(secondAddress);
  // Assigned last, so an exception while either socket is made leaves the caller's references as
  // they were.
  a = first;
  b = second;
}
