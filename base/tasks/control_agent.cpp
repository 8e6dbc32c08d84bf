#include "base/tasks/control_agent.h"

#include <exception>

#include "base/threads/sleep.h"

// ---------------------------------------------------------------------------
// Unblocking mechanisms

CUnblockingMechanism::~CUnblockingMechanism() = default;
void CUnblockingMechanism::BlockingSectionStarted() {}
void CUnblockingMechanism::BlockingSectionFinished() {}

CConditionUnblocker::CConditionUnblocker(MxCriticalSection* section,
                                         MxConditionVariable* variable)
    : mSection(section), mVariable(variable), mWoken(false) {}

void CConditionUnblocker::BlockingSectionStarted() {}

void CConditionUnblocker::UnblockLocked(CControlAgentLock& lock, int32_t) {
  if (mWoken.load(std::memory_order_acquire) || !mVariable) return;
  mWoken.store(true, std::memory_order_release);
  // The agent lock is held; the waiters' section is entered after it, and
  // not again when it is the agent lock itself.
  if (!mSection || mSection == lock.GetCriticalSection()) {
    mVariable->WakeAll();
  } else {
    mSection->Enter();
    mVariable->WakeAll();
    mSection->Leave();
  }
}

void CConditionUnblocker::BlockingSectionFinished() {
  mWoken.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The default agent

CControlAgent::CControlAgent() : mPendingCode(0), mUnblocker(nullptr) { mLock.Init(); }

CControlAgent::~CControlAgent() { mLock.Delete(); }

void* CControlAgent::EnterBlockingSection(bool) { return nullptr; }

void CControlAgent::LeaveBlockingSection(void*, bool) {}

void CControlAgent::Abort(int32_t code) {
  if (code == 0) return;
  CControlAgentLock lock(this);
  AbortLocked(lock, code);
}

void CControlAgent::CheckAbort() {
  if (mPendingCode.load(std::memory_order_acquire) == 0) return;
  CControlAgentLock lock(this);
  CheckAbortLocked(lock);
}

void CControlAgent::ThrowAbortCode(int32_t code, bool) { ThrowIfFailed(code); }

bool CControlAgent::TimedSleep(UlqTimeout<0>& deadline, int64_t& step) {
  return SleepUntilOrFor(deadline, step);
}

// Without a mechanism there is nothing to attach or detach, and with no code
// pending nothing to raise: the lock would guard no change. Every socket call
// opens such a section around each system call, and the lock is also the one
// other threads take to queue outgoing atoms, so it is taken only when a code
// is pending. A code posted just after the look is found by the next check,
// as it would be had it come just after the locked look.
//
// Their callers, the blocking sections, keep the agent alive for the call, so
// the lock takes no reference of its own.
void CControlAgent::AttachUnblocker(CUnblockingMechanism* mechanism) {
  if (mechanism == nullptr && mPendingCode.load(std::memory_order_acquire) == 0) return;
  CControlAgentLock lock(kAgentKeptByCaller, this);
  AttachUnblockerLocked(lock, mechanism);
}

void CControlAgent::DetachUnblocker(CUnblockingMechanism* mechanism) {
  if (mechanism == nullptr && mPendingCode.load(std::memory_order_acquire) == 0) return;
  CControlAgentLock lock(kAgentKeptByCaller, this);
  DetachUnblockerLocked(lock, mechanism);
}

void CControlAgent::AttachUnblockerLocked(CControlAgentLock& lock,
                                          CUnblockingMechanism* mechanism) {
  CheckAbortLocked(lock);  // a call started after an abort fails at once
  if (mechanism && !mUnblocker) {
    mUnblocker = mechanism;
    mechanism->BlockingSectionStarted();
  }
}

void CControlAgent::DetachUnblockerLocked(CControlAgentLock& lock,
                                          CUnblockingMechanism* mechanism) {
  if (mechanism && mechanism == mUnblocker) {
    mUnblocker = nullptr;
    mechanism->BlockingSectionFinished();
  }
  if (mPendingCode.load(std::memory_order_acquire) != 0) {
    // While another exception unwinds the stack the code stays pending for
    // the next check.
    if (std::uncaught_exceptions() > 0) return;
    CheckAbortLocked(lock);
  }
}

bool CControlAgent::ConsumeWakeUp() { return false; }

void CControlAgent::AbortLocked(CControlAgentLock& lock, int32_t code) {
  if (code == 0) return;
  // The code is posted before the waiter is woken: a mechanism may leave the
  // lock while it wakes (a pipe waits for its readers to go), and a waiter
  // that ran in that gap and found no code would wait again, for ever.
  const bool first = mPendingCode.exchange(code, std::memory_order_acq_rel) == 0;
  if (first && mUnblocker) mUnblocker->UnblockLocked(lock, code);
}

void CControlAgent::HandleAbortCode(int32_t code) { ThrowAbortCode(code, false); }

void CControlAgent::CheckAbortLocked(CControlAgentLock& lock) {
  const int32_t code = mPendingCode.load(std::memory_order_acquire);
  if (code == 0) return;
  mPendingCode.store(0, std::memory_order_release);
  lock.Unlock();
  HandleAbortCode(code);  // normally throws
  lock.Lock();
}

// ---------------------------------------------------------------------------
// Blocking sections

CBlockingSection::CBlockingSection(const CCountedPtr<CAbstractControlAgent>& agent,
                                   CUnblockingMechanism* mechanism)
    : mHeld(agent), mAgent(agent.Get()), mMechanism(mechanism), mToken(nullptr) {
  Open();
}

CBlockingSection::CBlockingSection(CAgentKeptByCaller, CAbstractControlAgent* agent,
                                   CUnblockingMechanism* mechanism)
    : mAgent(agent), mMechanism(mechanism), mToken(nullptr) {
  Open();
}

void CBlockingSection::Open() {
  if (mAgent) {
    mToken = mAgent->EnterBlockingSection(false);
    mAgent->AttachUnblocker(mMechanism);  // a pending code throws; mHeld is dropped
  }
}

CBlockingSection::~CBlockingSection() noexcept(false) {
  if (mAgent) {
    mAgent->DetachUnblocker(mMechanism);  // may throw the code posted meanwhile
    mAgent->LeaveBlockingSection(mToken, false);
  }
}

CBlockingSectionLocked::CBlockingSectionLocked(CControlAgentLock& lock,
                                               CUnblockingMechanism* mechanism)
    : mLock(&lock), mMechanism(mechanism), mToken(nullptr) {
  CAbstractControlAgent* agent = lock.GetAgent();
  mToken = agent->EnterBlockingSection(true);
  agent->AttachUnblockerLocked(lock, mechanism);
}

CBlockingSectionLocked::~CBlockingSectionLocked() noexcept(false) {
  CAbstractControlAgent* agent = mLock->GetAgent();
  agent->DetachUnblockerLocked(*mLock, mMechanism);
  agent->LeaveBlockingSection(mToken, true);
}

// ---------------------------------------------------------------------------
// Sleeps and the deadline arithmetic

bool SleepWithAgent(UlqTimeout<0>& deadline, const CCountedPtr<CAbstractControlAgent>& agent,
                    int64_t& step) {
  if (agent) return agent->TimedSleep(deadline, step);
  return SleepUntilOrFor(deadline, step);
}

bool SleepUntilOrFor(UlqTimeout<0>& deadline, int64_t& step) {
  return SleepShorterOf(DeadlineToMarked(deadline.deadline), StepToRelativeWait(step));
}

bool SleepShorterOf(int64_t markedDeadline, int64_t relativeStep) {
  int64_t wait = MarkedDeadlineToRemaining(markedDeadline);
  if (relativeStep >= 0 && (wait < 0 || relativeStep < wait)) wait = relativeStep;
  return SleepIfPositive(wait);
}

int64_t DeadlineToMarked(int64_t deadline) {
  if (deadline == kClockForever) return -1;
  if (deadline == kClockNever) return 0;
  return deadline;
}

int64_t MarkedDeadlineToRemaining(int64_t marked) {
  if (marked <= 0) return marked;
  const int64_t left = marked - UTimeBase::Now();
  return left > 0 ? left : 0;
}

int64_t DeadlineToRemaining(int64_t deadline) {
  if (deadline == kClockForever) return -1;
  if (deadline == kClockNever) return 0;
  return MarkedDeadlineToRemaining(deadline);
}

int64_t StepToRelativeWait(int64_t step) { return step >= kNoStep ? -1 : step; }

int64_t PositiveOrNone(int64_t value) { return value > 0 ? value : -1; }

int64_t MillisecondsToStep(int64_t ms) {
  if (ms > 0) return ms > INT64_MAX / 1000000 ? INT64_MAX : ms * 1000000;
  return ms == 0 ? 0 : -1;
}

int64_t ShorterOfWaits(int64_t a, int64_t b) {
  if (b < 0) return a;
  if (a < 0) return b;
  return a < b ? a : b;
}

int64_t DeadlineAfterStep(int64_t step) { return SaturatedClockAdd(UTimeBase::Now(), step); }

int64_t EarlierOfDeadlineAndStep(int64_t deadline, int64_t step) {
  const int64_t after = DeadlineAfterStep(step);
  return deadline < after ? deadline : after;
}

bool HasDeadlineExpired(int64_t deadline) { return deadline < UTimeBase::Now(); }

bool SleepIfPositive(int64_t wait) {
  if (wait <= 0) return false;
  SleepNanoseconds(wait);
  return true;
}
