#pragma once
// Control agents: the object an operation shares with everything that blocks
// on its behalf (queues, sockets, sleeps). An agent carries the lock that
// guards the operation's state, a pending abort code and at most one attached
// wake-up mechanism. Any thread may post an abort code; the agent wakes the
// one call that is blocked for it, and the code is thrown as an int when that
// call's blocking section ends:
//
//   {
//     CBlockingSection section(agent, &myQueueUnblocker);  // throws a pending code
//     ... wait in the queue ...                            // Abort wakes it
//   }                                                      // throws the code
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "base/objects/result.h"
#include "base/time/time_base.h"

class CControlAgent;
class CControlAgentLock;

// Mixed into everything a blocked call can wait on.
class CUnblockingMechanism {
 public:
  virtual ~CUnblockingMechanism();
  virtual void BlockingSectionStarted();
  // Wakes the waiter; called with the agent lock held.
  virtual void UnblockLocked(CControlAgentLock& lock, int32_t code) = 0;
  virtual void BlockingSectionFinished();
};

class CAbstractControlAgent : public virtual CCountedObject {
 public:
  // Called when a blocking section opens / closes.
  virtual void* EnterBlockingSection(bool lockHeld) = 0;
  virtual void LeaveBlockingSection(void* token, bool lockHeld) = 0;
  // Posts a non-zero abort code (0 is ignored).
  virtual void Abort(int32_t code) = 0;
  // Raises a pending code.
  virtual void CheckAbort() = 0;
  // Throws a non-zero code as an int (unless throwing is disabled).
  virtual void ThrowAbortCode(int32_t code, bool silent) = 0;
  // One step of a sleep toward deadline: true when it slept, false when the
  // deadline has passed (or there is nothing to wait for).
  virtual bool TimedSleep(UlqTimeout<0>& deadline, int64_t& step) = 0;
  virtual void AttachUnblocker(CUnblockingMechanism* mechanism) = 0;
  virtual void DetachUnblocker(CUnblockingMechanism* mechanism) = 0;
  virtual void AttachUnblockerLocked(CControlAgentLock& lock, CUnblockingMechanism* mechanism) = 0;
  virtual void DetachUnblockerLocked(CControlAgentLock& lock, CUnblockingMechanism* mechanism) = 0;
  // The agent lock: guards the agent and whatever its owner guards with it
  // (the operation's state, queues built on the agent).
  virtual MxCriticalSection* GetCriticalSection() = 0;
  // The agent as the default agent's class, when it is one (else null): a
  // virtual call where a dynamic_cast would walk the class graph of the
  // virtual base on every socket call.
  virtual CControlAgent* AsControlAgent() { return nullptr; }
};

using CAbstractControlAgentPtr = CCountedPtr<CAbstractControlAgent>;

// The default agent.
class CControlAgent : public CAbstractControlAgent {
 public:
  CControlAgent();
  ~CControlAgent() override;

  void* EnterBlockingSection(bool lockHeld) override;
  void LeaveBlockingSection(void* token, bool lockHeld) override;
  void Abort(int32_t code) override;
  void CheckAbort() override;
  void ThrowAbortCode(int32_t code, bool silent) override;
  bool TimedSleep(UlqTimeout<0>& deadline, int64_t& step) override;
  // Under the lock, the Locked forms; without a mechanism and with no code
  // pending they return at once, without the lock or the Locked forms.
  void AttachUnblocker(CUnblockingMechanism* mechanism) override;
  void DetachUnblocker(CUnblockingMechanism* mechanism) override;
  // Raises a pending code first; then attaches mechanism when nothing is
  // attached and tells it BlockingSectionStarted.
  void AttachUnblockerLocked(CControlAgentLock& lock, CUnblockingMechanism* mechanism) override;
  // Detaches mechanism when it is the attached one (BlockingSectionFinished),
  // then raises a pending code unless an exception is propagating.
  void DetachUnblockerLocked(CControlAgentLock& lock, CUnblockingMechanism* mechanism) override;
  MxCriticalSection* GetCriticalSection() override { return &mLock; }
  CControlAgent* AsControlAgent() final { return this; }

  // Whether a wake-up was recorded instead of thrown (cleared by the call);
  // false here.
  virtual bool ConsumeWakeUp();
  // Wakes the attached mechanism on the first code, then stores the code (a
  // later code replaces a pending one without waking again).
  virtual void AbortLocked(CControlAgentLock& lock, int32_t code);
  virtual void HandleAbortCode(int32_t code);
  // Takes a pending code, releases the lock, throws the code; re-takes the
  // lock when the throw is disabled.
  virtual void CheckAbortLocked(CControlAgentLock& lock);

  // The pending code (0 none); a snapshot for callers that only look.
  int32_t GetPendingAbortCode() const { return mPendingCode.load(std::memory_order_acquire); }
  CUnblockingMechanism* GetAttachedUnblocker() const { return mUnblocker; }

 protected:
  MxCriticalSection mLock;
  std::atomic<int32_t> mPendingCode;
  CUnblockingMechanism* mUnblocker;  // not counted; guarded by mLock
};

using CControlAgentPtr = CCountedPtr<CControlAgent>;

// Picks the constructors of CControlAgentLock and CBlockingSection that take
// no reference to the agent: for callers that keep the agent alive for the
// whole scope themselves (the agent's own members, a socket's or request's
// agent pointer that nothing clears meanwhile). The agent is shared with
// every thread that aborts the operation or queues on it, so each count
// taken and dropped is an atomic step on a line other threads touch too.
struct CAgentKeptByCaller {
  explicit CAgentKeptByCaller() = default;
};
inline constexpr CAgentKeptByCaller kAgentKeptByCaller{};

// Scoped lock of an agent; holds a counted reference to the agent while it
// exists (unless built with kAgentKeptByCaller). Passed to every operation
// whose name ends in Locked.
class CControlAgentLock : public MxScopedLock {
 public:
  // Built and dropped inline: a queue takes such a record for every put and
  // take, and the calls would cost it as much as the entry itself.
  CControlAgentLock(const CCountedPtr<CAbstractControlAgent>& agent, bool lockNow = true)
      : CControlAgentLock(agent.Get(), lockNow) {}
  CControlAgentLock(CAbstractControlAgent* agent, bool lockNow = true)
      : MxScopedLock(agent ? agent->GetCriticalSection() : nullptr, lockNow),
        mAgent(agent),
        mCounted(true) {
    if (agent) static_cast<CCountedObject*>(agent)->AddRef();
  }
  // No reference taken: the caller keeps agent alive until the lock is gone.
  CControlAgentLock(CAgentKeptByCaller, CAbstractControlAgent* agent, bool lockNow = true)
      : MxScopedLock(agent ? agent->GetCriticalSection() : nullptr, lockNow),
        mAgent(agent),
        mCounted(false) {}
  CControlAgentLock(const CControlAgentLock&) = delete;
  CControlAgentLock& operator=(const CControlAgentLock&) = delete;
  // Leaves the lock when held, then drops the agent reference.
  ~CControlAgentLock() {
    // Leave before the reference goes: when this lock holds the last one, the
    // agent and its section die with it, and must not be left afterwards.
    MxScopedLock::Unlock();
    if (mCounted && mAgent) {
      CAbstractControlAgent* agent = mAgent;
      mAgent = nullptr;
      static_cast<CCountedObject*>(agent)->Release();
    }
  }

  void Lock() {
    if (!held && section) {
      section->Enter();
      held = true;
    }
  }
  void Unlock() { MxScopedLock::Unlock(); }
  bool IsHeld() const { return held; }
  MxCriticalSection* GetCriticalSection() const { return section; }
  CAbstractControlAgent* GetAgent() const { return mAgent; }

 private:
  CAbstractControlAgent* mAgent;
  bool mCounted;
};

// Scope around a blocking wait with an agent (which may be null).
class CBlockingSection {
 public:
  // Throws a pending abort code (nothing is then attached).
  CBlockingSection(const CCountedPtr<CAbstractControlAgent>& agent,
                   CUnblockingMechanism* mechanism);
  // The same without a reference of its own: the caller keeps agent alive
  // until the section has ended (a socket call's request or socket agent).
  CBlockingSection(CAgentKeptByCaller, CAbstractControlAgent* agent,
                   CUnblockingMechanism* mechanism);
  // Throws a code posted while the section was open, unless an exception is
  // already propagating (the code then stays pending).
  ~CBlockingSection() noexcept(false);
  CBlockingSection(const CBlockingSection&) = delete;
  CBlockingSection& operator=(const CBlockingSection&) = delete;

 private:
  void Open();

  CCountedPtr<CAbstractControlAgent> mHeld;  // the counted form's reference
  CAbstractControlAgent* mAgent;             // the agent either way
  CUnblockingMechanism* mMechanism;
  void* mToken;
};

// The same for code that already holds the agent lock.
class CBlockingSectionLocked {
 public:
  CBlockingSectionLocked(CControlAgentLock& lock, CUnblockingMechanism* mechanism);
  ~CBlockingSectionLocked() noexcept(false);
  CBlockingSectionLocked(const CBlockingSectionLocked&) = delete;
  CBlockingSectionLocked& operator=(const CBlockingSectionLocked&) = delete;

 private:
  CControlAgentLock* mLock;
  CUnblockingMechanism* mMechanism;
  void* mToken;
};

// Ready-made mechanism for waits on a condition variable: wakes all waiters
// once per blocking section.
class CConditionUnblocker : public CUnblockingMechanism {
 public:
  CConditionUnblocker(MxCriticalSection* section, MxConditionVariable* variable);
  void BlockingSectionStarted() override;
  void UnblockLocked(CControlAgentLock& lock, int32_t code) override;
  void BlockingSectionFinished() override;
  // Whether the waiters were woken in this section (waiters loop on it).
  bool IsWoken() const { return mWoken.load(std::memory_order_acquire); }

 private:
  MxCriticalSection* mSection;
  MxConditionVariable* mVariable;
  std::atomic<bool> mWoken;
};

// Sleeps. Callers loop, one step per call, while they return true; false
// means the deadline has passed.
bool SleepWithAgent(UlqTimeout<0>& deadline, const CCountedPtr<CAbstractControlAgent>& agent,
                    int64_t& step);
// The plain sleep: step >= 2^62-1 is no step, INT64_MAX no deadline.
bool SleepUntilOrFor(UlqTimeout<0>& deadline, int64_t& step);
// Sleeps the shorter of a marked deadline (-1 none, 0 now, positive absolute)
// and a relative step (negative none); true when it slept.
bool SleepShorterOf(int64_t markedDeadline, int64_t relativeStep);

// Deadline and interval arithmetic (ns of the program clock).
// Relative waits: -1 infinite, 0 do not wait, positive the time to wait.
inline constexpr int64_t kInfiniteRelativeWait = -1;
inline constexpr int64_t kNoStep = 0x3FFFFFFFFFFFFFFF;  // steps from here on mean none

int64_t DeadlineToMarked(int64_t deadline);       // MAX -> -1, MIN -> 0
int64_t MarkedDeadlineToRemaining(int64_t marked);  // <= 0 unchanged, else max(d - now, 0)
int64_t DeadlineToRemaining(int64_t deadline);    // MAX -> -1, MIN -> 0, >0 -> max(d - now, 0)
int64_t StepToRelativeWait(int64_t step);         // >= 2^62-1 -> -1
int64_t PositiveOrNone(int64_t value);            // > 0 unchanged, else -1
int64_t MillisecondsToStep(int64_t ms);           // n x 1,000,000; 0; negative -> -1
int64_t ShorterOfWaits(int64_t a, int64_t b);     // negative = none; both none -> a
int64_t DeadlineAfterStep(int64_t step);          // now + step
int64_t EarlierOfDeadlineAndStep(int64_t deadline, int64_t step);  // min(d, now + step)
bool HasDeadlineExpired(int64_t deadline);        // deadline < now
bool SleepIfPositive(int64_t wait);               // sleeps and answers true for wait > 0
