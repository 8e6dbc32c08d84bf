#include "net/network_listening_socket.h"

#include <algorithm>

#include "base/logging/relay_logger.h"
#include "net/multiplex_set.h"
#include "net/multiplex_unblocker.h"
#include "net/net_socket_results.h"
#include "net/network_socket_factory.h"
#include "sockets/core/socket_result.h"
#include "sockets/io/io_descriptor.h"

// ---------------------------------------------------------------------------
// CNetworkListeningSocket

CNetworkListeningSocket::CNetworkListeningSocket(const CAbstractControlAgentPtr& agent)
    : CNetworkSocket(kNetworkSocketListening, agent, CNetworkAddress()) {}

CNetworkListeningSocket::~CNetworkListeningSocket() = default;

// ---------------------------------------------------------------------------
// CNetworkListeningSocketSet

CNetworkListeningSocketSet::CNetworkListeningSocketSet(const CAbstractControlAgentPtr& agent,
                                                       const CNetworkListeningSocketPtr& first,
                                                       const CNetworkListeningSocketPtr& second)
    : CNetworkSocket(kNetworkSocketListeningSet, agent, CNetworkAddress()) {
  mCloseLock.Init();
  if (first) AddListener(first);
  if (second) AddListener(second);
}

CNetworkListeningSocketSet::CNetworkListeningSocketSet(const CAbstractControlAgentPtr& agent,
                                                       const CNetworkAddress& firstAddress,
                                                       const CAbstractControlAgentPtr& firstAgent,
                                                       const CNetworkAddress& secondAddress,
                                                       const CAbstractControlAgentPtr& secondAgent,
                                                       uint32_t options)
    : CNetworkSocket(kNetworkSocketListeningSet, agent, CNetworkAddress()) {
  mCloseLock.Init();
  const CNetworkAddress none;
  if (firstAddress != none) {
    if (CNetworkListeningSocketPtr listener =
            OpenListeningSocket(firstAddress, firstAgent, options)) {
      AddListener(listener);
    }
  }
  if (secondAddress != none) {
    if (CNetworkListeningSocketPtr listener =
            OpenListeningSocket(secondAddress, secondAgent, options)) {
      AddListener(listener);
    }
  }
}

CNetworkListeningSocketSet::~CNetworkListeningSocketSet() { mCloseLock.Delete(); }

void CNetworkListeningSocketSet::Close() {
  bool closeNow = false;
  {
    MxScopedLock lock(&mCloseLock);
    mClosed.store(true, std::memory_order_release);
    // A listener's descriptor closed under a thread that waits on it wakes
    // nobody: the waits are woken through their unblockers instead.
    for (CMultiplexUnblocker* waiter : mWaiters) waiter->Interrupt();
    closeNow = mAccepting == 0 && !mListenersClosed;
    if (closeNow) mListenersClosed = true;
  }
  if (closeNow) CloseListeners();
}

void CNetworkListeningSocketSet::CloseListeners() {
  for (const CNetworkListeningSocketPtr& listener : mListeners) listener->Close();
}

bool CNetworkListeningSocketSet::BeginAccept(CMultiplexUnblocker* unblocker) {
  MxScopedLock lock(&mCloseLock);
  if (mClosed.load(std::memory_order_acquire)) return false;
  mWaiters.push_back(unblocker);
  ++mAccepting;
  return true;
}

void CNetworkListeningSocketSet::EndAccept(CMultiplexUnblocker* unblocker) {
  bool closeNow = false;
  {
    MxScopedLock lock(&mCloseLock);
    std::erase(mWaiters, unblocker);
    --mAccepting;
    closeNow = mClosed.load(std::memory_order_acquire) && mAccepting == 0 && !mListenersClosed;
    if (closeNow) mListenersClosed = true;
  }
  // No Close reaches this unblocker any more: a wake it was sent is read
  // back before the unblocker returns to the pool.
  unblocker->ConsumeInterrupt();
  if (closeNow) CloseListeners();
}

UlqResult CNetworkListeningSocketSet::OpenListener(const CNetworkAddress& address,
                                                   const CAbstractControlAgentPtr& agent,
                                                   uint32_t options) {
  try {
    CNetworkListeningSocketPtr listener = OpenListeningSocket(address, agent, options);
    if (!listener) return kResultFail;
    return AddListener(listener);
  } catch (int code) {
    return code;
  } catch (...) {
    return kResultUnexpected;
  }
}

UlqResult CNetworkListeningSocketSet::AddListener(const CNetworkListeningSocketPtr& listener) {
  mListeners.push_back(listener);
  return kResultSuccess;
}

namespace {

// A failed accept (no descriptors left, say) leaves the connection queued and
// the listener ready, so the next wait answers at once: back off before
// trying again, doubling from the first pause up to the last.
constexpr int64_t kFirstAcceptBackoffNs = 10 * 1000000;
constexpr int64_t kLongestAcceptBackoffNs = 1000 * 1000000;
// Failed accepts in a row after which the error goes to the caller even
// while the deadline is still ahead.
constexpr int32_t kAcceptFailureLimit = 8;

}  // namespace

UlqResult CNetworkListeningSocketSet::TryAcceptNextConnection(
    CAbstractIODescriptorPtr& readDescriptor, CAbstractIODescriptorPtr& writeDescriptor,
    CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) {
  CMultiplexUnblockerPtr unblocker;
  GetUnblocker(unblocker);
  readDescriptor.Clear();
  writeDescriptor.Clear();
  if (!BeginAccept(unblocker.Get())) return kSockClosedErr;
  // Leaves the accept however it ends, an abort thrown through a wait
  // included.
  struct CAcceptScope {
    CNetworkListeningSocketSet* set;
    CMultiplexUnblocker* unblocker;
    ~CAcceptScope() { set->EndAccept(unblocker); }
  } scope{this, unblocker.Get()};
  const auto closed = [this] { return mClosed.load(std::memory_order_acquire); };
  CAbstractMultiplexSet& set = *unblocker->GetSet();
  // The listener of each entry: a listener without a descriptor has none,
  // so entry and listener indices may differ.
  std::vector<int32_t> listenerOfEntry;
  int32_t failures = 0;
  UlqResult lastError = kResultSuccess;
  int64_t backoff = kFirstAcceptBackoffNs;
  for (bool first = true;; first = false) {
    // The wait answers a ready listener even past the deadline, so every
    // pass after the first looks at the deadline itself.
    if (!first && deadline.HasExpired()) return lastError < 0 ? lastError : kSocketTimedOut;
    set.Clear();
    if (failures > 0) {
      if (failures >= kAcceptFailureLimit) return lastError;
      // An empty set: only the deadline or an abort ends this wait.
      const CSocketDeadline pause(std::min(deadline.deadline,
                                           SaturatedClockAdd(UTimeBase::Now(), backoff)));
      backoff = std::min(backoff * 2, kLongestAcceptBackoffNs);
      const int32_t paused = set.Wait(unblocker, pause, ChooseAgent(agent),
                                      CMultiplexChoice::Keep(), CMultiplexChoice::Keep());
      if (closed()) return kSockClosedErr;
      if (paused != kSocketTimedOut && paused != kSockTimeoutNotReachedErr) return paused;
      if (deadline.HasExpired()) return lastError;
    }
    listenerOfEntry.clear();
    for (int32_t i = 0; i < GetListenerCount(); ++i) {
      const int32_t entry = set.Add(mListeners[i]->GetListeningDescriptor(), true, false, nullptr);
      if (entry >= static_cast<int32_t>(listenerOfEntry.size())) {
        listenerOfEntry.resize(entry + 1, -1);
        listenerOfEntry[entry] = i;
      }
    }
    const int32_t index = set.Wait(unblocker, deadline, ChooseAgent(agent),
                                   CMultiplexChoice::Keep(), CMultiplexChoice::Keep());
    if (closed()) return kSockClosedErr;
    if (index < 0) return index == kSocketTimedOut && lastError < 0 ? lastError : index;
    if (index >= static_cast<int32_t>(listenerOfEntry.size()) || listenerOfEntry[index] < 0) {
      continue;
    }
    const int32_t listener = listenerOfEntry[index];
    const UlqResult result = mListeners[listener]->Accept(readDescriptor, writeDescriptor, agent);
    if (result >= 0) return result;
    // Nothing waiting after all (the peer gave up): no failure.
    if (result == kSocketTimedOut) continue;
    ++failures;
    lastError = result;
    // Fixed log tag: tests and log readers match it.
    LogPrintf(GetGlobalLogger(), "CNetworkListeningSocketSet::TryAcceptNextConnection", kLogError,
              "Error %d accepting connection from listener %d.", result, listener);
  }
}
