#pragma once
// CDataQueue: the blocking first-in-first-out store of whole buffers between
// threads. Producers put counted CDataBuffer objects (at the back, or at the
// front); a consumer takes one per Get, waiting up to its request's deadline.
// A wait ends with a put, the end of the stream, a close or an abort of the
// operation the taker runs in (the request's control agent).
//
//   queue.Put(buffer, false);                        // never waits: the ring grows
//   CDataSocketRequest r(CFramePointer(), 1, kSeqPosition, nullptr, deadline, agent, 0);
//   CDataBufferPtr item;
//   UlqResult code = queue.Get(item, r);             // 0, or time-out / end of stream
//
// The lock is the critical section of the queue's control agent, which the
// owner of the queue may share (pass its agent). The lock record a put or a
// take hands to the hooks holds that section but not the agent (its
// GetAgent() is null): hooks that need the agent ask the queue for it. Derived queues (audio,
// video, sample pipes) override the hooks: which head item to hand out
// (GetHeadAction), how to wait and wake (WaitLocked, WakeLocked) and what to
// do when the queue fills or empties (FillStateChangedLocked).
//
// The queue is not counted itself; it is a base of counted objects such as
// CDataPipe.
#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "base/tasks/control_agent.h"
#include "base/objects/counted_ptr_array.h"
#include "base/threads/mx_threads.h"
#include "base/objects/recycled_object.h"
#include "base/text/string_builder.h"
#include "base/tasks/task.h"
#include "media/frame_ops.h"
#include "sockets/buffers/data_buffer.h"
#include "sockets/core/data_socket_request.h"

class CDataQueue : public CUnblockingMechanism {
 public:
  // Answers of GetHeadAction.
  static constexpr int32_t kHeadLeave = 1;  // keep the head item queued and wait
  static constexpr int32_t kHeadTake = 2;   // hand the head item out
  static constexpr int32_t kHeadDrop = 3;   // any other answer: remove and release it

  // Items must carry frames of traits' kind. The capacity is the ring's
  // first size (at least 1). With keepUsage the queue keeps the total memory
  // usage of its items. Without an agent the queue makes its own; a
  // dependency store lets a taker that timed out wait on a dependency
  // instead (kAcceptDependency). A ring that cannot be allocated throws.
  CDataQueue(const CDataTraits& traits, int32_t capacity, bool keepUsage,
             const CAbstractControlAgentPtr& agent,
             const CRecycledCountedObjectStorePtr& dependencyStore, const char* name);
  ~CDataQueue() override;
  CDataQueue(const CDataQueue&) = delete;
  CDataQueue& operator=(const CDataQueue&) = delete;

  // Wakes every waiter (an abort of the taker's operation), without
  // yielding. Takes the queue's lock unless lock is already it.
  void UnblockLocked(CControlAgentLock& lock, int32_t code) override;
  // At most one item per call into item (whatever it held is released):
  //   0                  an item was taken;
  //   kSocketEndOfStream the end of input is marked (an item taken by this
  //                      call is still handed out with it; once the mark
  //                      is set, items the head action drops are passed
  //                      over until one is taken or the queue is empty);
  //   kSocketTimedOut    the deadline passed; with kAcceptDependency and a
  //                      dependency store the request receives a pending
  //                      dependency that completes at the next put.
  // An abort of the request's agent leaves as the agent's exception.
  virtual UlqResult Get(CDataBufferPtr& item, CDataSocketRequest& request);
  // 0; kSocketParameterError for a missing item or one of other traits;
  // kSocketStateError once the end of input is marked; E_OUTOFMEMORY when
  // the ring cannot grow (nothing is queued).
  virtual UlqResult Put(const CDataBufferPtr& item, bool front);
  // Takes items from the head into items[0 .. most) under one turn of the
  // lock, as that many Gets back to back would each take one that is queued:
  // while the items taken hold fewer than frames frames, the queue is not
  // empty, its end of input is not marked and the head item is of exactly
  // the class kind (one that reads its frames as CDataBuffer does) with
  // frames and no sideband (any other stays queued). The number of items
  // taken. Only for a queue whose head action is CDataQueue's (every head
  // item is taken); the caller has made the abort check a Get would make.
  int32_t TakeRun(CDataBufferPtr* items, int32_t most, int64_t frames, const std::type_info& kind);
  // Put of CDataQueue itself with CDataQueue's own hooks, for a queue that
  // overrides none of them (a plain CDataPipe), taking over the caller's
  // reference when the item is queued: item is then null. On failure item
  // is left as it was.
  UlqResult PutTaken(CDataBufferPtr& item, bool front);
  // PutTaken at the back, with the same hooks (a queue that overrides none),
  // for an item of the queue's kind (the caller has checked that it is not
  // null and its traits) whose length the caller knows: a plain pipe's
  // common write. Inline, as the put is most of such a write. Only storing
  // the item is done here (CDataQueue's fill-state hook does nothing); a put
  // that must do more (a ring to grow, a waiter or dependency to signal,
  // usage to keep, the end of input marked) or that finds the lock busy or
  // already the caller's takes PutTaken's way.
  [[gnu::always_inline]] UlqResult PutTakenOfKind(CDataBufferPtr& item, int64_t length) {
    MxCriticalSection& section = *mSection;
    if (!section.TryEnter()) return PutTaken(item, false);
    const int32_t capacity = mRing.GetCount();
    if (mEndOfInput || mKeepUsage || mWaiters > 0 || mDependency != nullptr ||
        CountLocked() >= capacity - 1) {
      section.Leave();
      return PutTaken(item, false);
    }
    AddQueuedLengthLocked(length);
    mRing[mTail] = std::move(item);
    mTail = mTail + 1 == capacity ? 0 : mTail + 1;
    section.Leave();
    return kResultSuccess;
  }
  // Wakes every waiter with the end of the stream, completes a pending
  // dependency with it and releases every queued item; afterwards the queue
  // is empty and open again.
  virtual void Close();
  virtual int32_t GetCount();
  // Room a buffer must have before and after its frames to be accepted by a
  // queue's output socket: 0 here.
  virtual int64_t GetHeadRoom();
  virtual int64_t GetTailRoom();
  // What to do with the head item (next: the item after it, or null when it
  // is the last). May move the deadline. kHeadTake here.
  virtual int32_t GetHeadAction(CDataBufferPtr& head, CDataBuffer* next,
                                CSocketDeadline& deadline);
  // Wakes all waiters or one; with yield, leaves the given lock for 1 ms so
  // that woken waiters can run.
  virtual void WakeLocked(CControlAgentLock& lock, bool all, bool yield);
  // Waits to be woken until the deadline (INT64_MAX: no limit; INT64_MIN:
  // no wait); true when woken, false when the deadline passed.
  virtual bool WaitLocked(CControlAgentLock& lock, const CSocketDeadline& deadline);
  // The queue turned non-empty (true) or empty (false). Nothing here.
  virtual void FillStateChangedLocked(CControlAgentLock& lock, bool nonEmpty);
  // Sets the end-of-input mark once (waking every waiter); the mark stays.
  virtual void MarkEndOfStreamLocked(CControlAgentLock& lock);
  // Completes a pending dependency (with kSocketEndOfStream when end is
  // set). end: wakes every waiter and returns only once all have left the
  // queue; otherwise wakes one waiter when there is one.
  virtual void SignalWaitersLocked(CControlAgentLock& lock, bool end);

  // MarkEndOfStreamLocked under lock when it is the queue's lock, else
  // under the queue's lock taken here. A caller that holds the queue's lock
  // must pass its record: the waiters can leave only when the lock they need
  // is really given up.
  void MarkEndOfStream(CControlAgentLock* lock = nullptr);

  // Kind 0: 0. Memory bytes: this object plus the kept usage total, or
  // without keepUsage the items' usage; other kinds: the items' usage.
  int64_t GetResourceUsage(int32_t kind, void* context) const;
  // "[]".
  void PrintContents(CStringBuilder& text) const;

  const CDataTraits& GetItemTraits() const { return mTraits; }
  const CAbstractControlAgentPtr& GetAgent() const { return mAgent; }
  const CStringBuilder& GetName() const { return mName; }
  // The totals change only under the lock and may be read without it.
  int64_t GetQueuedLength() const { return mQueuedLength.load(std::memory_order_relaxed); }
  int64_t GetQueuedUsage() const { return mQueuedUsage.load(std::memory_order_relaxed); }
  // Ring capacity; read under the lock (momentary otherwise).
  int32_t GetCapacity();

 protected:
  // Whether lock is a held record of the queue's own lock.
  bool IsQueueLock(const CControlAgentLock* lock) const;
  // Number of items; the lock is held.
  int32_t CountLocked() const {
    const int32_t n = mTail - mHead;
    return n < 0 ? n + mRing.GetCount() : n;
  }
  bool IsEmptyLocked() const { return mHead == mTail; }
  bool IsMarkedLocked() const { return mEndOfInput; }
  int32_t GetWaiterCountLocked() const { return mWaiters; }
  int32_t GetHeadSlotLocked() const { return mHead; }
  int32_t GetTailSlotLocked() const { return mTail; }
  CDataBuffer* GetSlotLocked(int32_t slot) const { return mRing[slot].Get(); }
  // The ring slot after slot.
  int32_t NextSlotLocked(int32_t slot) const { return slot + 1 == mRing.GetCount() ? 0 : slot + 1; }
  // Takes the item at an occupied slot out of the ring into item: the items
  // before it move one place towards the tail and the head advances, the
  // items after it stay. The totals follow.
  void RemoveSlotLocked(CControlAgentLock& lock, int32_t slot, CDataBufferPtr& item);

 private:
  // Removes the head item into item and updates the totals.
  void RemoveHeadLocked(CControlAgentLock& lock, CDataBufferPtr& item);
  // Doubles the ring, unwrapping the items of a wrapped ring behind the old
  // end; the ring is unchanged on failure.
  UlqResult GrowLocked();
  // One wait of a taker inside a blocking section of agent (null: the
  // queue's own); the waiter count covers it. True when woken.
  bool WaitInSectionLocked(CControlAgentLock& lock, const CAbstractControlAgentPtr& agent,
                           const CSocketDeadline& deadline);
  void AddTotals(const CDataBuffer& item, int64_t sign);
  // Only a holder of the queue's lock changes the totals, so a load and a
  // store do what an atomic add would, without its locked bus cycle on
  // every put and take; readers without the lock still see whole values.
  void AddQueuedLengthLocked(int64_t frames) {
    mQueuedLength.store(mQueuedLength.load(std::memory_order_relaxed) + frames,
                        std::memory_order_relaxed);
  }
  // AddTotals' memory usage part, for queues that keep it.
  void AddUsage(const CDataBuffer& item, int64_t sign);
  // Put's work; item is copied (const) or moved into the ring. With
  // kOwnHooks the hooks are called as CDataQueue's, without a virtual call.
  template <bool kOwnHooks, class Item>
  UlqResult PutItem(Item&& item, bool front);

  CDataTraits mTraits;
  CAbstractControlAgentPtr mAgent;
  MxCriticalSection* mSection;  // the agent's, kept while the agent is
  MxConditionVariable mCondition;
  TCountedPtrArray<CDataBuffer> mRing;  // its count is the capacity
  CRecycledCountedObjectStorePtr mDependencyStore;
  CCountedPtr<CAbstractDependency> mDependency;
  // From here to mKeepUsage: the state that every put and take changes, on
  // one cache line (the rest of it holds nothing that changes), so that a
  // hand-off between threads moves that line and not several.
  alignas(64) std::atomic<int64_t> mQueuedLength{0};
  std::atomic<int64_t> mQueuedUsage{0};
  int32_t mHead = 0;
  int32_t mTail = 0;
  int32_t mWaiters = 0;
  // Counts the wakes of waiters, so that a taker that left the lock to open
  // a blocking section of another agent sees a wake it missed meanwhile.
  uint32_t mWakes = 0;
  bool mEndOfInput = false;
  // While a put signals its waiter: WakeLocked records the wake of one
  // waiter instead of giving it, and the put gives it after the lock.
  bool mDeferWake = false;
  bool mWakePending = false;
  bool mKeepUsage;
  CStringBuilder mName;
};
