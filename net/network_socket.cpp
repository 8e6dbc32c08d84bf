#include "net/network_socket.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "base/threads/sleep.h"
#include "base/time/time_base.h"
#include "net/multiplex_set.h"
#include "net/multiplex_unblocker.h"
#include "net/net_socket_results.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"
#include "sockets/io/io_descriptor.h"

// ---------------------------------------------------------------------------
// CNetworkSocket

CNetworkSocket::CNetworkSocket(CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
                               const CNetworkAddress& address)
    : mAddress(address),
      mAgent(agent),
      // Taken here rather than at the first wait: a reader and a writer may
      // make their first waits at the same time.
      mUnblockerStore(GetMultiplexUnblockerStore()),
      mKind(kind) {}

CNetworkSocket::~CNetworkSocket() = default;

CSocketDeadline& CNetworkSocket::GetDefaultDeadline() { return mDefaultDeadline; }

void CNetworkSocket::SetDefaultDeadline(CSocketDeadline deadline) { mDefaultDeadline = deadline; }

CSocketDeadline CNetworkSocket::GetEffectiveDeadline(CSocketDeadline deadline) {
  const CSocketDeadline fallback = GetDefaultDeadline();
  if (deadline.deadline == 0 || fallback.deadline < deadline.deadline) return fallback;
  return deadline;
}

void CNetworkSocket::Close() {}

UlqResult CNetworkSocket::GetLocalAddress(CNetworkAddress& out) {
  out = GetAddress();
  return kResultSuccess;
}

void CNetworkSocket::CheckAbort(const CAbstractControlAgentPtr& agent) {
  const CAbstractControlAgentPtr& chosen = ChooseAgent(agent);
  if (chosen) chosen->CheckAbort();
}

void CNetworkSocket::GetUnblocker(CMultiplexUnblockerPtr& out) {
  if (mKeptUnblocker) {
    out = mKeptUnblocker;
    return;
  }
  if (!mUnblockerStore) ThrowIfFailed(kResultOutOfMemory);
  out = mUnblockerStore->Take(true);
  if (!out) ThrowIfFailed(kResultOutOfMemory);
  if (mKeepUnblocker && out->CanKeep()) mKeptUnblocker = out;
}

void CNetworkSocket::RaiseError(UlqResult code, bool flag, const CAbstractControlAgentPtr& agent) {
  const CAbstractControlAgentPtr& chosen = ChooseAgent(agent);
  if (chosen) {
    chosen->ThrowAbortCode(code, flag);
  } else {
    ThrowIfFailed(code);
  }
}

const CNetworkAddress& CNetworkSocket::GetAddress() const { return mAddress; }

CNetworkAddress& CNetworkSocket::GetAddressStorage() { return mAddress; }

// ---------------------------------------------------------------------------
// CNetworkIOSocket

CNetworkIOSocket::CNetworkIOSocket(CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
                                   const CAbstractIODescriptorPtr& readDescriptor,
                                   const CAbstractIODescriptorPtr& writeDescriptor,
                                   const CDataTraits& traits, const CNetworkAddress& address)
    : CNetworkSocket(kind, agent, address),
      CDataPullSocket(traits),
      CDataPushSocket(traits),
      mReadDescriptor(readDescriptor),
      mWriteDescriptor(writeDescriptor) {
  mCloseLock.Init();
}

CNetworkIOSocket::~CNetworkIOSocket() { mCloseLock.Delete(); }

void CNetworkIOSocket::Close() {
  {
    MxScopedLock lock(&mCloseLock);
    if (mClosed) return;
    mClosed = true;
    // From here no call enters.
    mUses[0].value.fetch_or(kUseClosed, std::memory_order_seq_cst);
    mUses[1].value.fetch_or(kUseClosed, std::memory_order_seq_cst);
    for (CMultiplexUnblocker* waiter : mWaiters) waiter->Interrupt();
  }
  CloseDescriptorsWhenIdle();
}

void CNetworkIOSocket::CloseDescriptorsWhenIdle() {
  // Every step on the counts is sequentially consistent, so of Close and
  // the calls leaving, the one whose step came last sees both counts at
  // rest here; the flag keeps a second one from closing again.
  if (mUses[0].value.load(std::memory_order_seq_cst) != kUseClosed ||
      mUses[1].value.load(std::memory_order_seq_cst) != kUseClosed) {
    return;
  }
  if (!mDescriptorsClosed.exchange(true, std::memory_order_acq_rel)) CloseDescriptors();
}

void CNetworkIOSocket::CloseDescriptors() {
  CAbstractIODescriptorPtr& read = GetReadDescriptor();
  CAbstractIODescriptorPtr& write = GetWriteDescriptor();
  if (write && write.Get() != read.Get()) write->Close();
  if (read) read->Close();
}

bool CNetworkIOSocket::EnterUse(int direction) {
  const uint32_t before = mUses[direction].value.fetch_add(1, std::memory_order_seq_cst);
  if ((before & kUseClosed) == 0) return true;
  // Closed already: step back out, closing the descriptors when this
  // attempt was what kept them open.
  LeaveUse(direction);
  return false;
}

void CNetworkIOSocket::LeaveUse(int direction) {
  const uint32_t before = mUses[direction].value.fetch_sub(1, std::memory_order_seq_cst);
  if (before == (kUseClosed | 1)) CloseDescriptorsWhenIdle();
}

bool CNetworkIOSocket::EndWait(CMultiplexUnblocker* unblocker) {
  bool closed = false;
  {
    MxScopedLock lock(&mCloseLock);
    std::erase(mWaiters, unblocker);
    closed = mClosed;
  }
  // No Close reaches this unblocker any more: a wake it was sent is read
  // back before the unblocker returns to the pool.
  unblocker->ConsumeInterrupt();
  return closed;
}

CAbstractIODescriptorPtr& CNetworkIOSocket::GetReadDescriptor() { return mReadDescriptor; }

CAbstractIODescriptorPtr& CNetworkIOSocket::GetWriteDescriptor() { return mWriteDescriptor; }

namespace {

// A wait's loan of one of the socket's kept entries: given back when the
// wait ends, however it ends, after the entry has left the wait's set.
class CLentWaitEntry {
 public:
  // Nothing is lent unless wanted, the descriptor is there and no other
  // wait has the entry.
  CLentWaitEntry(bool wanted, CAbstractMultiplexDescriptorPtr& entry, std::atomic<bool>& lent,
                 const CAbstractIODescriptorPtr& descriptor, bool write)
      : mLent(lent) {
    if (!wanted || descriptor == nullptr || mLent.exchange(true, std::memory_order_acquire)) return;
    if (entry == nullptr) {
      entry = new (std::nothrow) CAbstractMultiplexDescriptor(descriptor, !write, write, nullptr);
      if (entry == nullptr) {
        mLent.store(false, std::memory_order_release);
        return;
      }
    }
    // Nobody else sees the entry between loans: it is in no set.
    if (entry->descriptor.Get() != descriptor.Get()) entry->descriptor = descriptor;
    entry->wantRead = !write;
    entry->wantWrite = write;
    entry->context = nullptr;
    mEntry = entry.Get();
  }
  ~CLentWaitEntry() {
    if (mEntry == nullptr) return;
    if (mSet != nullptr) mSet->RemoveEntry(mEntry);
    mLent.store(false, std::memory_order_release);
  }
  CLentWaitEntry(const CLentWaitEntry&) = delete;
  CLentWaitEntry& operator=(const CLentWaitEntry&) = delete;

  // Puts the lent entry into set; false when there is none to lend (the
  // caller adds one of its own).
  bool AddTo(CAbstractMultiplexSet& set) {
    if (mEntry == nullptr) return false;
    mSet = &set;
    return set.AddEntry(mEntry) >= 0;
  }

 private:
  std::atomic<bool>& mLent;
  CAbstractMultiplexDescriptor* mEntry = nullptr;
  CAbstractMultiplexSet* mSet = nullptr;
};

}  // namespace

int32_t CNetworkIOSocket::WaitForIO(bool read, bool write, CSocketDeadline deadline,
                                    const CAbstractControlAgentPtr& agent) {
  CMultiplexUnblockerPtr unblocker;
  GetUnblocker(unblocker);
  {
    // Registered before the wait starts, so a Close from now on wakes it.
    MxScopedLock lock(&mCloseLock);
    if (mClosed) return kSockClosedErr;
    mWaiters.push_back(unblocker.Get());
  }
  int32_t result;
  try {
    CAbstractMultiplexSet& set = *unblocker->GetSet();
    CAbstractIODescriptorPtr& readDescriptor = GetReadDescriptor();
    CAbstractIODescriptorPtr& writeDescriptor = GetWriteDescriptor();
    // A wait for one direction (the streaming case) borrows the socket's
    // kept entry of that direction.
    const int direction = write ? 1 : 0;
    CLentWaitEntry kept(!(read && write), mWaitEntries[direction], mWaitEntryLent[direction],
                        write ? writeDescriptor : readDescriptor, write);
    if (!kept.AddTo(set)) {
      if (readDescriptor.Get() != writeDescriptor.Get()) {
        if (read || !write) set.Add(readDescriptor, true, false, nullptr);
        if (write) set.Add(writeDescriptor, false, true, nullptr);
      } else {
        set.Add(readDescriptor, read || !write, write, nullptr);
      }
    }
    // The unblocker goes back to the pool (its set emptied) however the wait
    // ends, an abort thrown through it included.
    result = set.Wait(unblocker, GetEffectiveDeadline(deadline), ChooseAgent(agent),
                      CMultiplexChoice::Keep(), CMultiplexChoice::Keep());
  } catch (...) {
    EndWait(unblocker.Get());
    throw;
  }
  if (EndWait(unblocker.Get())) return kSockClosedErr;
  return result;
}

// ---------------------------------------------------------------------------
// CNetworkConnectedSocket

CNetworkConnectedSocket::CNetworkConnectedSocket(bool connected) : mConnected(connected) {}

CNetworkConnectedSocket::~CNetworkConnectedSocket() = default;

bool CNetworkConnectedSocket::IsConnected() { return mConnected.load(std::memory_order_acquire); }

CNetworkAddress CNetworkConnectedSocket::GetPeerAddress() {
  std::lock_guard<std::mutex> lock(mPeerAddressLock);
  return mPeerAddress;
}

void CNetworkConnectedSocket::SetPeerAddress(const CNetworkAddress& address) {
  std::lock_guard<std::mutex> lock(mPeerAddressLock);
  mPeerAddress = address;
}

bool CNetworkConnectedSocket::ConnectCompletesOnWrite() { return true; }

namespace {

// A call under way on the socket for its lifetime (see EnterUse).
class CSocketUse {
 public:
  explicit CSocketUse(CNetworkIOSocket& socket, bool write = false)
      : mSocket(socket), mDirection(write ? 1 : 0), mEntered(socket.EnterUse(mDirection)) {}
  ~CSocketUse() {
    if (mEntered) mSocket.LeaveUse(mDirection);
  }
  CSocketUse(const CSocketUse&) = delete;
  CSocketUse& operator=(const CSocketUse&) = delete;
  bool Entered() const { return mEntered; }

 private:
  CNetworkIOSocket& mSocket;
  const int mDirection;
  const bool mEntered;
};

// The connect sequence of the stream and the connected datagram sockets
// (io and connected are the two parts of one socket).
UlqResult RunConnectSequence(CNetworkIOSocket& io, CNetworkConnectedSocket& connected,
                             CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) {
  if (connected.IsConnected()) return kSocketParameterError;
  const CSocketUse use(io);
  if (!use.Entered()) return kSockClosedErr;
  const bool onWrite = connected.ConnectCompletesOnWrite();
  CAbstractIODescriptorPtr& readDescriptor = io.GetReadDescriptor();
  CAbstractIODescriptorPtr& writeDescriptor = io.GetWriteDescriptor();
  UlqResult result;
  {
    CBlockingSection section(io.ChooseAgent(agent), nullptr);
    do {
      result = connected.StartConnect(readDescriptor, writeDescriptor,
                                      connected.GetPeerAddressStorage());
    } while (result == kSockRetryErr);
  }
  if (result == kSockInProgressErr || result == kSocketTimedOut) {
    const int32_t waited = io.WaitForIO(!onWrite, onWrite, deadline, agent);
    if (waited < 0) return waited;
  } else if (result != kResultSuccess) {
    io.CheckAbort(agent);
    return result;
  }
  result = connected.GetConnectCompletionResult(readDescriptor, writeDescriptor, deadline, agent);
  if (result < 0) return result;
  result = connected.UpdateLocalAddress();
  if (result < 0) return result;
  CNetworkAddress peer = connected.GetPeerAddress();
  result = connected.FetchPeerAddress(peer, writeDescriptor);
  connected.SetPeerAddress(peer);
  return result;
}

// Connect, and a failure raised through the socket's RaiseError.
UlqResult ConnectOrRaiseOf(CNetworkSocket& socket, CNetworkConnectedSocket& connected,
                           CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) {
  const UlqResult result = connected.Connect(deadline, agent);
  if (result < 0) socket.RaiseError(result, false, agent);
  return result;
}

// The agent of a request, when it is a CControlAgent; else none (the
// socket's own then serves). The request's own pointer is handed out, which
// the request keeps for the whole transfer: a copy would cost every socket
// call two atomic steps on the agent's count.
const CAbstractControlAgentPtr& RequestAgent(const CDataSocketRequest& request) {
  static const CAbstractControlAgentPtr kNoAgent;
  if (request.agent == nullptr || request.agent->AsControlAgent() == nullptr) return kNoAgent;
  return request.agent;
}

bool IsPositionValid(int64_t position, int64_t framesSoFar) {
  return position == kSeqPosition || position == framesSoFar;
}

// Sidebands are never transmitted: those of the frames sent go, and the
// rest move to the position of the first frame still to send.
void DropSent(CSidebandList& pending, int64_t sent) {
  if (pending.IsEmpty()) return;
  pending.DropBefore(sent);
  pending.TransformPositions(-sent, 1.0);
}

// A read that finds nothing spins a short while and looks once more before
// it sleeps on the socket. A sleeping reader costs the writer a wake-up on
// every send that finds it asleep (on loopback the sender's own call runs
// the receive path and the wake-up), and an idle processor of a virtual
// machine takes tens of microseconds more to come back; a reader whose data
// comes within the spin pays neither, and finds what came meanwhile in one
// call. One look, not many: each look takes the receiving socket's lock
// from the sender and answers with a window update that makes the sender
// send smaller segments. A read with much still to come sleeps at once: the
// data behind a wake-up then pays for it. The span is learnt per thread, as
// an idle processor's poll is learnt per processor: a spin that found data
// doubles it up to the most, one that found none halves it and, below the
// least, turns it off; a sleep that ended within the most turns it on
// again. A reader whose data comes seldom thus spins seldom.
constexpr int64_t kReadSpinLeastNs = 25'000;
constexpr int64_t kReadSpinMostNs = 200'000;
constexpr int64_t kReadSpinMostBytes = 16384;
thread_local int64_t tReadSpinNs = kReadSpinLeastNs;

// Spins the thread's span unless the (effective) deadline comes first: the
// wait then keeps it. True when it spun.
bool SpinBeforeReadWait(CSocketDeadline deadline) {
  const int64_t span = tReadSpinNs;
  if (span <= 0 || deadline.TimeLeft() <= span) return false;
  const int64_t end = UTimeBase::Now() + span;
  do {
    for (int32_t i = 0; i < 32; ++i) PauseProcessor();
  } while (UTimeBase::Now() < end);
  return true;
}

void LearnReadSpin(bool found) {
  if (found) {
    tReadSpinNs = std::min(tReadSpinNs * 2, kReadSpinMostNs);
  } else {
    tReadSpinNs /= 2;
    if (tReadSpinNs < kReadSpinLeastNs) tReadSpinNs = 0;
  }
}

// Moves the requested frames in steps: one call inside a blocking section
// (again at once on a retry answer), then a wait for the direction before
// each further call (a read spins first, see above); go on while frames
// moved and some remain, or while the call found nothing to do yet. The
// first call is made without waiting: a socket that is ready (or holds
// received bytes of its own) costs no wait, and one that is not answers
// "nothing yet" and the wait follows.
// step(moved, frames, remaining) makes the call; done(moved, before) sees
// each step's frames. count receives the frames moved; counter (the
// socket's frames read or written) keeps them even when an abort ends the
// transfer. Answers the last call's result or the wait's failure.
template <class Step, class Done>
UlqResult MoveFrames(CNetworkIOSocket& socket, bool write, const CDataSocketRequest& request,
                     int64_t& count, int64_t& counter, Step step, Done done) {
  const CSocketUse use(socket, write);
  if (!use.Entered()) return kSockClosedErr;
  const CAbstractControlAgentPtr& agent = RequestAgent(request);
  CFramePointer frames = request.frames;
  int64_t moved = 0;
  try {
    // The step about to be made follows a spin.
    bool spun = false;
    for (bool first = true;; first = false) {
      if (!first) {
        const int64_t unit = std::max<int64_t>(frames.traits.unitSize, 1);
        if (!write && !spun && request.requested - count <= kReadSpinMostBytes / unit &&
            SpinBeforeReadWait(socket.GetEffectiveDeadline(request.deadline))) {
          spun = true;
        } else {
          spun = false;
          const bool learning = !write && tReadSpinNs == 0;
          const int64_t sleptFrom = learning ? UTimeBase::Now() : 0;
          const int32_t waited = socket.WaitForIO(!write, write, request.deadline, agent);
          if (waited < 0) return waited;
          if (learning && UTimeBase::Now() - sleptFrom < kReadSpinMostNs) {
            tReadSpinNs = kReadSpinLeastNs;
          }
        }
      }
      UlqResult result;
      {
        // Opened even without an agent (it then does nothing): its end throws
        // an abort posted during the call, which a holder with a noexcept
        // destructor such as std::optional would turn into std::terminate.
        // The agent is the request's or the socket's own, and neither pointer
        // changes during the call: the section needs no reference of its own.
        CBlockingSection section(kAgentKeptByCaller, socket.ChooseAgent(agent).Get(), nullptr);
        do {
          moved = 0;
          result = step(moved, frames, request.requested - count);
        } while (result == kSockRetryErr);
      }
      const int64_t stepMoved = moved;
      if (spun) {
        LearnReadSpin(stepMoved > 0);
        // After data, the next wait may spin again; after none, it sleeps.
        spun = stepMoved == 0;
      }
      if (stepMoved > 0) {
        done(stepMoved, count);
        frames.Advance(stepMoved);
        count += stepMoved;
      }
      moved = 0;
      if (!((stepMoved > 0 && count < request.requested) || result == kSocketTimedOut)) {
        return result;
      }
    }
  } catch (...) {
    counter += count + moved;
    throw;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// CNetworkStreamSocket

CNetworkStreamSocket::CNetworkStreamSocket(CNetworkSocketKind kind,
                                           const CAbstractControlAgentPtr& agent,
                                           const CAbstractIODescriptorPtr& readDescriptor,
                                           const CAbstractIODescriptorPtr& writeDescriptor,
                                           const CDataTraits& traits,
                                           const CNetworkAddress& address, bool connected)
    : CNetworkIOSocket(kind, agent, readDescriptor, writeDescriptor, traits, address),
      CNetworkConnectedSocket(connected) {}

CNetworkStreamSocket::~CNetworkStreamSocket() = default;

UlqResult CNetworkStreamSocket::ConnectOrRaise(CSocketDeadline deadline,
                                               const CAbstractControlAgentPtr& agent) {
  return ConnectOrRaiseOf(*this, *this, deadline, agent);
}

UlqResult CNetworkStreamSocket::Connect(CSocketDeadline deadline,
                                        const CAbstractControlAgentPtr& agent) {
  return RunConnectSequence(*this, *this, deadline, agent);
}

int64_t CNetworkStreamSocket::DoRead(CDataSocketRequest& request) {
  if (!IsConnected()) return request.Complete(kSocketParameterError, -1);
  const int64_t position = request.position;
  if (!IsPositionValid(position, mFramesRead)) {
    return request.Complete(kSocketParameterError, -1);
  }
  UlqResult result = kResultSuccess;
  int64_t count = 0;
  if (request.requested > 0) {
    CSidebandList received;
    result = MoveFrames(
        *this, false, request, count, mFramesRead,
        [&](int64_t& moved, const CFramePointer& frames, int64_t remaining) {
          return Receive(moved, GetReadDescriptor(), received, frames, remaining);
        },
        [&](int64_t moved, int64_t before) {
          // The (empty) sideband of what arrived, placed after the frames
          // before it.
          if (received.IsEmpty()) return;
          received.TransformPositions(before, 1.0);
          request.GetSideband().InsertAll(received);
          received.Clear();
        });
  }
  if (position != kSeqPosition) request.GetSideband().TransformPositions(mFramesRead, 1.0);
  mFramesRead += count;
  return request.Complete(result, count);
}

int64_t CNetworkStreamSocket::DoGetLength() { return kSeqPosition; }

int64_t CNetworkStreamSocket::DoWrite(CDataSocketRequest& request) {
  if (!IsConnected()) return request.Complete(kSocketParameterError, -1);
  const int64_t position = request.position;
  if (!IsPositionValid(position, mFramesWritten)) {
    return request.Complete(kSocketParameterError, -1);
  }
  UlqResult result = kResultSuccess;
  int64_t count = 0;
  if (request.requested > 0) {
    CSidebandList pending(request.GetSideband());
    if (position != kSeqPosition) pending.TransformPositions(-mFramesWritten, 1.0);
    result = MoveFrames(
        *this, true, request, count, mFramesWritten,
        [&](int64_t& moved, const CFramePointer& frames, int64_t remaining) {
          return Send(moved, GetWriteDescriptor(), pending, frames, remaining);
        },
        [&](int64_t moved, int64_t) { DropSent(pending, moved); });
  }
  mFramesWritten += count;
  if (result >= 0 && count < request.requested) result = kSockDisconnectErr;
  return request.Complete(result, count);
}

int32_t CNetworkStreamSocket::DoFlush(bool) { return kResultSuccess; }

// ---------------------------------------------------------------------------
// CNetworkDatagramSocket

CNetworkDatagramSocket::CNetworkDatagramSocket(
    CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
    const CAbstractIODescriptorPtr& readDescriptor, const CAbstractIODescriptorPtr& writeDescriptor,
    const CDataTraits& traits, const CNetworkAddress& address, const CNetworkAddress& destination)
    : CNetworkIOSocket(kind, agent, readDescriptor, writeDescriptor, traits, address),
      mDestination(destination) {}

CNetworkDatagramSocket::~CNetworkDatagramSocket() = default;

void CNetworkDatagramSocket::SetDestination(const CNetworkAddress& destination) {
  mDestination = destination;
}

int64_t CNetworkDatagramSocket::DoRead(CDataSocketRequest& request) {
  if (!IsPositionValid(request.position, mFramesRead)) {
    return request.Complete(kSocketParameterError, -1);
  }
  UlqResult result = kResultSuccess;
  int64_t count = 0;
  CNetworkAddress sender;
  if (request.requested > 0) {
    const CAbstractControlAgentPtr& agent = RequestAgent(request);
    const CSocketUse use(*this);
    CSidebandList received;
    if (!use.Entered()) result = kSockClosedErr;
    try {
      // One datagram per request: wait again only while nothing was there.
      while (use.Entered()) {
        const int32_t waited = WaitForIO(true, false, request.deadline, agent);
        if (waited < 0) {
          result = waited;
          break;
        }
        // The request's agent or the socket's own (see MoveFrames).
        CBlockingSection section(kAgentKeptByCaller, ChooseAgent(agent).Get(), nullptr);
        do {
          count = 0;
          received.Clear();
          result = ReceiveFrom(count, sender, received, GetReadDescriptor(), request.frames,
                               request.requested);
        } while (result == kSockRetryErr);
        if (result != kSocketTimedOut) break;
      }
    } catch (...) {
      mFramesRead += count;
      throw;
    }
    if (count > 0) request.GetSideband().InsertAll(received);
  }
  if (request.position != kSeqPosition) {
    request.GetSideband().TransformPositions(mFramesRead, 1.0);
  }
  mFramesRead += count;
  if (count > 0 && request.attachmentKind == CDataSocketRequest::kAttachNetworkAddress &&
      request.attachment != nullptr) {
    *static_cast<CNetworkAddress*>(request.attachment) = sender;
  }
  if (result >= 0 && count < request.requested) {
    result = count == 0 ? kSocketTimedOut : kSocketPartial;
  }
  return request.Complete(result, count);
}

int64_t CNetworkDatagramSocket::DoGetLength() { return kSeqPosition; }

int64_t CNetworkDatagramSocket::DoWrite(CDataSocketRequest& request) {
  if (!IsPositionValid(request.position, mFramesWritten)) {
    return request.Complete(kSocketParameterError, -1);
  }
  // A socket that the system bound at an earlier send learns its address.
  UpdateLocalAddress();
  const CNetworkAddress destination =
      request.attachmentKind == CDataSocketRequest::kAttachNetworkAddress &&
              request.attachment != nullptr
          ? *static_cast<const CNetworkAddress*>(request.attachment)
          : mDestination;
  UlqResult result = kResultSuccess;
  int64_t count = 0;
  if (request.requested > 0) {
    CSidebandList pending(request.GetSideband());
    result = MoveFrames(
        *this, true, request, count, mFramesWritten,
        [&](int64_t& moved, const CFramePointer& frames, int64_t remaining) {
          return SendTo(moved, destination, pending, GetWriteDescriptor(), frames, remaining);
        },
        [&](int64_t moved, int64_t) { DropSent(pending, moved); });
  }
  mFramesWritten += count;
  if (result >= 0 && count < request.requested) {
    result = count == 0 ? kSocketTimedOut : kSocketPartial;
  }
  return request.Complete(result, count);
}

int32_t CNetworkDatagramSocket::DoFlush(bool) { return kResultSuccess; }

// ---------------------------------------------------------------------------
// CNetworkConnectedDatagramSocket

CNetworkConnectedDatagramSocket::CNetworkConnectedDatagramSocket(
    CNetworkSocketKind kind, const CAbstractControlAgentPtr& agent,
    const CAbstractIODescriptorPtr& readDescriptor, const CAbstractIODescriptorPtr& writeDescriptor,
    const CDataTraits& traits, const CNetworkAddress& address, const CNetworkAddress& destination,
    bool connected)
    : CNetworkDatagramSocket(kind, agent, readDescriptor, writeDescriptor, traits, address,
                             destination),
      CNetworkConnectedSocket(connected) {}

CNetworkConnectedDatagramSocket::~CNetworkConnectedDatagramSocket() = default;

UlqResult CNetworkConnectedDatagramSocket::ConnectOrRaise(CSocketDeadline deadline,
                                                          const CAbstractControlAgentPtr& agent) {
  return ConnectOrRaiseOf(*this, *this, deadline, agent);
}

UlqResult CNetworkConnectedDatagramSocket::Connect(CSocketDeadline deadline,
                                                   const CAbstractControlAgentPtr& agent) {
  return RunConnectSequence(*this, *this, deadline, agent);
}
