#include "sockets/queues/data_queue.h"

#include <algorithm>
#include <utility>

#include "base/objects/result.h"
#include "base/threads/sleep.h"
#include "base/time/time_base.h"

namespace {

// How long an end-of-stream signal leaves the lock for the woken waiters.
constexpr int64_t kWaiterYieldNs = 1000000;

// How often a put or take tries the lock before it sleeps on it. A writer
// and a reader hold the lock only briefly, so a contended entry often finds
// it free within a few tries: that spares the sleeper's futex wait and the
// holder's wake on leaving, otherwise paid for nearly every item of a busy
// pipe. Each try writes the lock's line, so many more tries slow the holder.
constexpr int32_t kQueueLockSpins = 8;

// The tries after a first one that found the lock taken, then the blocking
// entry.
[[gnu::noinline]] void EnterBusyQueueLock(CControlAgentLock& lock, MxCriticalSection* section) {
  for (int32_t spin = 1; spin < kQueueLockSpins; ++spin) {
    PauseProcessor();
    if (section->TryEnter()) {
      lock.held = true;
      return;
    }
  }
  PauseProcessor();
  lock.Lock();
}

// Enters the section of a lock made with lockNow false: a few tries, then
// the blocking entry. The first try is made in the caller, so an entry that
// finds the lock free pays for no call of its own.
inline void EnterQueueLock(CControlAgentLock& lock) {
  MxCriticalSection* section = lock.GetCriticalSection();
  if (section == nullptr || lock.IsHeld()) return;
  if (section->TryEnter()) {
    lock.held = true;
    return;
  }
  EnterBusyQueueLock(lock, section);
}

// A lock record of the queue's section that holds no reference to the agent.
// The queue keeps its agent (and with it the section) for its whole life, so
// a put or take needs no count of its own; a counted record costs two locked
// bus cycles per call on a line both threads of a pipe keep taking from each
// other. GetAgent() of such a record is null: whatever needs the agent gets a
// full record (see WaitInSectionLocked).
class CQueueLockRecord : public CControlAgentLock {
 public:
  explicit CQueueLockRecord(MxCriticalSection* queueSection)
      : CControlAgentLock(static_cast<CAbstractControlAgent*>(nullptr), false) {
    section = queueSection;
  }
};

CAbstractControlAgentPtr AgentOrNew(const CAbstractControlAgentPtr& agent) {
  if (agent != nullptr) return agent;
  return CAbstractControlAgentPtr(new CControlAgent);
}

}  // namespace

CDataQueue::CDataQueue(const CDataTraits& traits, int32_t capacity, bool keepUsage,
                       const CAbstractControlAgentPtr& agent,
                       const CRecycledCountedObjectStorePtr& dependencyStore, const char* name)
    : mTraits(traits),
      mAgent(AgentOrNew(agent)),
      mSection(mAgent->GetCriticalSection()),
      mDependencyStore(dependencyStore),
      mKeepUsage(keepUsage),
      mName(name) {
  mCondition.Init();
  const UlqResult code = mRing.SetCount(capacity > 1 ? capacity : 1);
  if (code != kResultSuccess) {
    mCondition.Delete();
    ThrowIfFailed(code);
  }
}

CDataQueue::~CDataQueue() {
  mDependency.Clear();
  mDependencyStore.Clear();
  mRing.Free();
  mCondition.Delete();
}

bool CDataQueue::IsQueueLock(const CControlAgentLock* lock) const {
  return lock != nullptr && lock->IsHeld() && lock->GetCriticalSection() == mSection;
}

int32_t CDataQueue::GetCapacity() {
  CControlAgentLock lock(mAgent);
  return mRing.GetCount();
}

void CDataQueue::AddUsage(const CDataBuffer& item, int64_t sign) {
  mQueuedUsage.store(mQueuedUsage.load(std::memory_order_relaxed) +
                         sign * item.GetResourceUsage(kResourceMainMemoryBytes, nullptr),
                     std::memory_order_relaxed);
}

// Inline: every put and take pays it, and all its callers are here.
inline void CDataQueue::AddTotals(const CDataBuffer& item, int64_t sign) {
  // The length is asked of the pull side: derived buffers may answer it.
  CDataPullSocket& pull = const_cast<CDataBuffer&>(item);
  AddQueuedLengthLocked(sign * pull.GetLength());
  if (mKeepUsage) AddUsage(item, sign);
}

// ---- Waking and waiting

void CDataQueue::UnblockLocked(CControlAgentLock& lock, int32_t) {
  if (IsQueueLock(&lock)) {
    ++mWakes;
    WakeLocked(lock, true, false);
    return;
  }
  CControlAgentLock own(mAgent);
  ++mWakes;
  WakeLocked(own, true, false);
}

void CDataQueue::WakeLocked(CControlAgentLock& lock, bool all, bool yield) {
  if (mDeferWake && !all && !yield) {
    // A put wakes its waiter once it has left the lock (see Put).
    mWakePending = true;
    return;
  }
  if (all) {
    mCondition.WakeAll();
  } else {
    mCondition.Wake();
  }
  if (yield) {
    const bool held = lock.IsHeld();
    if (held) lock.Unlock();
    SleepNanoseconds(kWaiterYieldNs);
    if (held) lock.Lock();
  }
}

bool CDataQueue::WaitLocked(CControlAgentLock&, const CSocketDeadline& deadline) {
  MxCriticalSection* section = mSection;
  if (deadline.IsForever()) return mCondition.Sleep(section, -1);
  // The platform wait may end a little early (whole milliseconds): the rest
  // of the time is waited out here.
  for (;;) {
    if (deadline.deadline == kClockNever) return false;
    const int64_t left = SaturatedClockDifference(deadline.deadline, UTimeBase::Now());
    if (left <= 0) return false;
    if (mCondition.Sleep(section, left)) return true;
  }
}

void CDataQueue::FillStateChangedLocked(CControlAgentLock&, bool) {}

void CDataQueue::SignalWaitersLocked(CControlAgentLock& lock, bool end) {
  if (mDependency != nullptr) {
    CCountedPtr<CAbstractDependency> dependency = std::move(mDependency);
    dependency->Complete(end ? kSocketEndOfStream : kResultSuccess);
  }
  if (end) {
    // Every waiter must have seen the end before the caller goes on.
    while (mWaiters > 0) {
      ++mWakes;
      WakeLocked(lock, true, true);
    }
  } else if (mWaiters > 0) {
    ++mWakes;
    WakeLocked(lock, false, false);
  }
}

bool CDataQueue::WaitInSectionLocked(CControlAgentLock& lock, const CAbstractControlAgentPtr& agent,
                                     const CSocketDeadline& deadline) {
  ++mWaiters;
  bool woken = true;
  try {
    if (agent != nullptr && agent.Get() != mAgent.Get()) {
      // An abort takes the other agent's lock and then the queue's
      // (UnblockLocked), so the section of that agent is opened and closed
      // with the queue's lock left. A wake in that window is seen through
      // the wake count instead of being lost.
      const uint32_t seen = mWakes;
      lock.Unlock();
      {
        // agent is the caller's request's: it outlives the section.
        CBlockingSection section(kAgentKeptByCaller, agent.Get(), this);
        lock.Lock();
        if (mWakes == seen) woken = WaitLocked(lock, deadline);
        lock.Unlock();
      }
      lock.Lock();
    } else if (lock.GetAgent() != nullptr) {
      CBlockingSectionLocked section(lock, this);
      woken = WaitLocked(lock, deadline);
    } else {
      // The blocking section needs the agent: a record of put or take
      // carries none, so a full one holds the section for the wait and
      // hands it back however the wait ends.
      CControlAgentLock full(mAgent, false);
      full.held = true;
      lock.held = false;
      struct CHandBack {
        CControlAgentLock& from;
        CControlAgentLock& to;
        ~CHandBack() {
          to.held = from.held;
          from.held = false;
        }
      } handBack{full, lock};
      CBlockingSectionLocked section(full, this);
      woken = WaitLocked(full, deadline);
    }
  } catch (...) {
    lock.Lock();
    --mWaiters;
    throw;
  }
  --mWaiters;
  return woken;
}

// ---- Putting and taking

UlqResult CDataQueue::GrowLocked() {
  const int32_t old = mRing.GetCount();
  if (old > INT32_MAX / 2) return kResultOutOfMemory;
  // The slots keep their indices; the new ones are empty.
  const UlqResult code = mRing.SetCount(2 * old);
  if (code != kResultSuccess) return code;
  if (mTail < mHead) {
    for (int32_t i = 0; i < mTail; ++i) mRing[old + i] = std::move(mRing[i]);
    mTail += old;
  }
  return kResultSuccess;
}

UlqResult CDataQueue::Put(const CDataBufferPtr& item, bool front) {
  return PutItem<false>(item, front);
}

UlqResult CDataQueue::PutTaken(CDataBufferPtr& item, bool front) {
  return PutItem<true>(std::move(item), front);
}

template <bool kOwnHooks, class Item>
UlqResult CDataQueue::PutItem(Item&& item, bool front) {
  if (item == nullptr || !(item->GetTraits() == mTraits)) return kSocketParameterError;
  CQueueLockRecord lock(mSection);
  EnterQueueLock(lock);
  // Looked at under the lock: a put racing the end of input either lands
  // before the mark (and is taken) or fails.
  if (mEndOfInput) return kSocketStateError;
  const int32_t n = CountLocked();
  if (n >= mRing.GetCount() - 1) {
    const UlqResult code = GrowLocked();
    if (code != kResultSuccess) return code;
  }
  AddTotals(*item, 1);
  const int32_t capacity = mRing.GetCount();
  if (front) {
    mHead = (mHead == 0 ? capacity : mHead) - 1;
    mRing[mHead] = std::forward<Item>(item);
  } else {
    mRing[mTail] = std::forward<Item>(item);
    mTail = mTail + 1 == capacity ? 0 : mTail + 1;
  }
  if (n == 0) {
    if constexpr (kOwnHooks) {
      CDataQueue::FillStateChangedLocked(lock, true);
    } else {
      FillStateChangedLocked(lock, true);
    }
  }
  // The waiter a put wakes would otherwise run straight into the lock this
  // thread still holds and sleep again on it: the one wake of a put is
  // recorded here and given once the lock is left.
  struct CDeferredWake {
    CDataQueue& queue;
    CControlAgentLock& lock;
    explicit CDeferredWake(CDataQueue& q, CControlAgentLock& l) : queue(q), lock(l) {
      queue.mDeferWake = true;
    }
    ~CDeferredWake() {
      queue.mDeferWake = false;
      if (!queue.mWakePending) return;
      queue.mWakePending = false;
      lock.Unlock();
      queue.mCondition.Wake();
    }
  } deferred(*this, lock);
  if constexpr (kOwnHooks) {
    // CDataQueue's signal does nothing without a dependency or a waiter.
    if (mDependency != nullptr || mWaiters > 0) CDataQueue::SignalWaitersLocked(lock, false);
  } else {
    SignalWaitersLocked(lock, false);
  }
  return kResultSuccess;
}

void CDataQueue::RemoveHeadLocked(CControlAgentLock& lock, CDataBufferPtr& item) {
  item = std::move(mRing[mHead]);
  mHead = mHead + 1 == mRing.GetCount() ? 0 : mHead + 1;
  AddTotals(*item, -1);
  if (IsEmptyLocked()) FillStateChangedLocked(lock, false);
}

void CDataQueue::RemoveSlotLocked(CControlAgentLock& lock, int32_t slot, CDataBufferPtr& item) {
  item = std::move(mRing[slot]);
  const int32_t capacity = mRing.GetCount();
  for (int32_t at = slot; at != mHead;) {
    const int32_t before = at == 0 ? capacity - 1 : at - 1;
    mRing[at] = std::move(mRing[before]);
    at = before;
  }
  mHead = NextSlotLocked(mHead);
  if (item != nullptr) AddTotals(*item, -1);
  if (IsEmptyLocked()) FillStateChangedLocked(lock, false);
}

UlqResult CDataQueue::Get(CDataBufferPtr& item, CDataSocketRequest& request) {
  item.Clear();
  if ((request.flags & CDataSocketRequest::kAcceptDependency) != 0) {
    request.pendingDependency.Clear();
  }
  if (request.agent != nullptr) request.agent->CheckAbort();

  CSocketDeadline deadline = request.deadline;
  if (!deadline.IsForever() && deadline.deadline != kClockNever && deadline.HasExpired()) {
    deadline = CSocketDeadline::Expired();
  }

  CQueueLockRecord lock(mSection);
  EnterQueueLock(lock);
  bool taken = false;
  for (;;) {
    int32_t action = 0;
    if (!IsEmptyLocked()) {
      const int32_t capacity = mRing.GetCount();
      const int32_t nextSlot = mHead + 1 == capacity ? 0 : mHead + 1;
      CDataBuffer* next = nextSlot == mTail ? nullptr : mRing[nextSlot].Get();
      action = GetHeadAction(mRing[mHead], next, deadline);
      if (action != kHeadLeave) {
        RemoveHeadLocked(lock, item);
        if (action == kHeadTake) {
          taken = true;
          break;
        }
        // A dropped item: the call then waits as on an empty queue, for the
        // next put. Once the end of input is marked no put can come, and
        // answering the end here would lose every item still behind the
        // dropped one for a reader that stops at its first end of stream:
        // the next item is looked at at once instead.
        item.Clear();
        if (mEndOfInput && !IsEmptyLocked()) continue;
      }
    }
    if (mEndOfInput) return kSocketEndOfStream;
    const bool alreadyExpired = deadline.deadline == kClockNever;
    if (WaitInSectionLocked(lock, request.agent, deadline)) continue;
    if (action == kHeadLeave && !alreadyExpired) {
      // The head action sees the expired deadline once before the call
      // gives up.
      if (deadline.HasExpired()) deadline = CSocketDeadline::Expired();
      continue;
    }
    break;
  }

  if (mEndOfInput) return kSocketEndOfStream;
  if (taken) return kResultSuccess;

  if ((request.flags & CDataSocketRequest::kAcceptDependency) != 0) {
    if (mDependency == nullptr && mDependencyStore != nullptr) {
      CRecycledCountedObjectPtr made;
      mDependencyStore->Take(made, true);
      mDependency = CCountedPtr<CAbstractDependency>(dynamic_cast<CAbstractDependency*>(made.Get()));
    }
    if (mDependency != nullptr) request.pendingDependency = mDependency;
  }
  return kSocketTimedOut;
}

int32_t CDataQueue::TakeRun(CDataBufferPtr* items, int32_t most, int64_t frames,
                            const std::type_info& kind) {
  CQueueLockRecord lock(mSection);
  EnterQueueLock(lock);
  // Get hands an item out together with the end of the stream once the mark
  // is set: that is left to it.
  if (mEndOfInput) return 0;
  // Nothing else changes the ring while the lock is held: its place, size
  // and head are kept in registers for the run.
  const int32_t capacity = mRing.GetCount();
  const int32_t limit = std::min(most, CountLocked());
  const bool keepUsage = mKeepUsage;
  CDataBufferPtr* const ring = &mRing[0];
  int32_t head = mHead;
  int32_t taken = 0;
  int64_t takenLength = 0;
  while (taken < limit && takenLength < frames) {
    CDataBuffer& item = *ring[head];
    // The class by the address of its type_info: a false "no" only leaves
    // the item to Get.
    if (&typeid(item) != &kind || !item.GetSideband().IsEmpty()) break;
    const int64_t length = item.GetDataLength();
    if (length > 0 && item.GetFrames().data == nullptr) break;
    if (keepUsage) AddUsage(item, -1);
    items[taken++] = std::move(ring[head]);
    head = head + 1 == capacity ? 0 : head + 1;
    takenLength += length;
  }
  if (taken > 0) {
    mHead = head;
    AddQueuedLengthLocked(-takenLength);  // as the takes' AddTotals would, once
    if (IsEmptyLocked()) FillStateChangedLocked(lock, false);
  }
  return taken;
}

void CDataQueue::Close() {
  CControlAgentLock lock(mAgent);
  mEndOfInput = true;
  SignalWaitersLocked(lock, true);
  if (!IsEmptyLocked()) {
    const int32_t capacity = mRing.GetCount();
    for (int32_t i = mHead; i != mTail; i = i + 1 == capacity ? 0 : i + 1) mRing[i].Clear();
    mHead = mTail = 0;
    mQueuedLength.store(0, std::memory_order_relaxed);
    mQueuedUsage.store(0, std::memory_order_relaxed);
    FillStateChangedLocked(lock, false);
  }
  mEndOfInput = false;
}

void CDataQueue::MarkEndOfStreamLocked(CControlAgentLock& lock) {
  if (mEndOfInput) return;
  mEndOfInput = true;
  SignalWaitersLocked(lock, true);
}

void CDataQueue::MarkEndOfStream(CControlAgentLock* lock) {
  if (IsQueueLock(lock)) {
    MarkEndOfStreamLocked(*lock);
    return;
  }
  CControlAgentLock own(mAgent);
  MarkEndOfStreamLocked(own);
}

int32_t CDataQueue::GetCount() {
  // The queue's agent is set once, at construction: the queue holds it.
  CControlAgentLock lock(kAgentKeptByCaller, mAgent.Get());
  return CountLocked();
}

int64_t CDataQueue::GetHeadRoom() { return 0; }

int64_t CDataQueue::GetTailRoom() { return 0; }

int32_t CDataQueue::GetHeadAction(CDataBufferPtr&, CDataBuffer*, CSocketDeadline&) {
  return kHeadTake;
}

int64_t CDataQueue::GetResourceUsage(int32_t kind, void* context) const {
  if (kind == 0) return 0;
  int64_t total = 0;
  if (kind == kResourceMainMemoryBytes) {
    total = static_cast<int64_t>(sizeof(CDataQueue));
    if (mKeepUsage) return total + mQueuedUsage.load(std::memory_order_relaxed);
  }
  CControlAgentLock lock(mAgent);
  const int32_t capacity = mRing.GetCount();
  for (int32_t i = mHead; i != mTail; i = i + 1 == capacity ? 0 : i + 1) {
    total += mRing[i]->GetResourceUsage(kind, context);
  }
  return total;
}

void CDataQueue::PrintContents(CStringBuilder& text) const { text << "[]"; }
