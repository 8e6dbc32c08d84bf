#pragma once
// The unblocker: a multiplex set together with the mechanism that wakes a
// thread blocked on it when the thread's operation is aborted. An agent's
// blocking section attaches it for the wait; an abort sends one wake byte
// over the set's socket pair, and the byte is read back when the section
// ends.
//
// Unblockers own three sockets' worth of set-up and are pooled process-wide:
//
//   CCountedPtr<CMultiplexUnblocker> unblocker = TakeMultiplexUnblocker();
//   ... wait on unblocker->GetSet() with unblocker ...
//   unblocker.Clear();   // back to the pool, its set emptied
#include <atomic>
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/objects/recycled_object.h"
#include "base/objects/static_singleton.h"
#include "net/multiplex_set.h"

class CMultiplexUnblocker : public CRecycledCountedObject,
                            public CUnblockingMechanism,
                            public virtual CCountedObject {
 public:
  // States of one blocking section.
  enum State : int32_t { kIdle = 0, kEntering = 1, kBlocking = 2, kWoken = 3, kLeaving = 4 };

  // Makes the set at once; raises E_POINTER when it cannot be made.
  explicit CMultiplexUnblocker(const CRecycledCountedObjectStorePtr& store);

  // Drains wake bytes left over from earlier sections, then blocking.
  void BlockingSectionStarted() override;
  // Sends one wake byte, once per section (three tries).
  void UnblockLocked(CControlAgentLock& lock, int32_t code) override;
  // Reads back the byte of a woken section; one that cannot be read stays
  // counted and is drained by the next section.
  void BlockingSectionFinished() override;

  // Wakes a wait on the set from outside the agent's blocking sections (a
  // socket closed under its waiter): the wait then answers 0x8C000006. The
  // wake byte is sent before it is counted, so a counted one is on its way.
  // False when it could not be sent.
  bool Interrupt();
  // For the waiting thread: true once after Interrupt, its wake bytes read
  // back (one that cannot be read stays pending for the next section).
  bool ConsumeInterrupt();
  // Reads back one wake byte that an earlier section or interrupt left
  // pending (it arrived after they gave up on it); false when none is
  // pending or it cannot be read yet.
  bool DrainPendingWake();

  // Empties the set before the unblocker is pooled.
  bool PrepareToRecycle() override;
  // Whether a socket may keep this unblocker between calls (the set's answer).
  virtual bool CanKeep();

  CSelectMultiplexSet* GetSet() const { return mSet.Get(); }
  int32_t GetState() const { return mState.load(std::memory_order_acquire); }
  // Wake bytes sent and not yet read back.
  int32_t GetPending() const { return mPending.load(std::memory_order_acquire); }

 private:
  bool ChangeState(int32_t from, int32_t to) {
    return mState.compare_exchange_strong(from, to, std::memory_order_acq_rel,
                                          std::memory_order_acquire);
  }

  CSelectMultiplexSetPtr mSet;
  std::atomic<int32_t> mState{kIdle};
  std::atomic<int32_t> mPending{0};
  std::atomic<int32_t> mInterrupts{0};
};

using CMultiplexUnblockerPtr = CCountedPtr<CMultiplexUnblocker>;
using CMultiplexUnblockerStore = TSingletonRecycledCountedObjectStore<CMultiplexUnblocker>;

// The process-wide pool of unblockers, made on first use. It lives while
// somebody holds it (a handed-out unblocker holds it too), so long-lived users
// keep a reference to keep its pooled unblockers.
CCountedPtr<CMultiplexUnblockerStore> GetMultiplexUnblockerStore();
// An unblocker from the pool, a new one when the pool is empty; null when
// none can be made.
CMultiplexUnblockerPtr TakeMultiplexUnblocker();
