#include "base/tasks/control_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A mechanism that only counts.
class CountingUnblocker : public CUnblockingMechanism {
 public:
  void BlockingSectionStarted() override { ++started; }
  void UnblockLocked(CControlAgentLock& lock, int32_t code) override {
    ++unblocked;
    lastCode = code;
    heldWhileUnblocking = lock.IsHeld();
  }
  void BlockingSectionFinished() override { ++finished; }
  int started = 0, unblocked = 0, finished = 0;
  int32_t lastCode = 0;
  bool heldWhileUnblocking = false;
};

CControlAgentPtr NewAgent() { return CControlAgentPtr(new CControlAgent); }
CAbstractControlAgentPtr Abstract(const CControlAgentPtr& agent) {
  return CAbstractControlAgentPtr(agent.Get());
}

// The int thrown by fn, or 0.
template <class F>
int32_t ThrownCode(F fn) {
  try {
    fn();
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(ControlAgentTest, ZeroCodesChangeNothing) {
  CControlAgentPtr agent = NewAgent();
  CountingUnblocker unblocker;
  agent->AttachUnblocker(&unblocker);
  agent->Abort(0);
  {
    CControlAgentLock lock(Abstract(agent));
    agent->AbortLocked(lock, 0);
  }
  EXPECT_EQ(agent->GetPendingAbortCode(), 0);
  EXPECT_EQ(unblocker.unblocked, 0);
  EXPECT_EQ(ThrownCode([&] { agent->CheckAbort(); }), 0);
  agent->DetachUnblocker(&unblocker);
  EXPECT_EQ(unblocker.finished, 1);
}

TEST(ControlAgentTest, TwoAbortsWakeOnceAndTheLaterCodeIsRaised) {
  CControlAgentPtr agent = NewAgent();
  CountingUnblocker unblocker;
  int32_t thrown = ThrownCode([&] {
    CBlockingSection section(Abstract(agent), &unblocker);
    EXPECT_EQ(agent->GetAttachedUnblocker(), &unblocker);
    agent->Abort(-5);
    agent->Abort(kStopCode);
  });
  EXPECT_EQ(thrown, kStopCode);
  EXPECT_EQ(unblocker.started, 1);
  EXPECT_EQ(unblocker.unblocked, 1);
  EXPECT_EQ(unblocker.lastCode, -5);
  EXPECT_TRUE(unblocker.heldWhileUnblocking);
  EXPECT_EQ(unblocker.finished, 1);
  EXPECT_EQ(agent->GetPendingAbortCode(), 0);  // delivered once
  EXPECT_EQ(agent->GetAttachedUnblocker(), nullptr);
  EXPECT_EQ(ThrownCode([&] { agent->CheckAbort(); }), 0);
}

TEST(ControlAgentTest, APendingCodeFailsTheNextSectionAtOnce) {
  CControlAgentPtr agent = NewAgent();
  CountingUnblocker unblocker;
  agent->Abort(kStopCode);  // nothing blocked: stays pending
  EXPECT_EQ(agent->GetPendingAbortCode(), kStopCode);
  const int32_t before = agent->GetReferenceCount();
  EXPECT_EQ(ThrownCode([&] { CBlockingSection section(Abstract(agent), &unblocker); }), kStopCode);
  EXPECT_EQ(unblocker.started, 0);
  EXPECT_EQ(unblocker.finished, 0);
  EXPECT_EQ(agent->GetAttachedUnblocker(), nullptr);
  EXPECT_EQ(agent->GetReferenceCount(), before);  // the section's reference is gone
  EXPECT_EQ(agent->GetPendingAbortCode(), 0);

  agent->Abort(-7);
  EXPECT_EQ(ThrownCode([&] { agent->CheckAbort(); }), -7);
  EXPECT_EQ(ThrownCode([&] { agent->CheckAbort(); }), 0);
}

TEST(ControlAgentTest, NestedSectionsWakeOnlyTheOuterMechanism) {
  CControlAgentPtr agent = NewAgent();
  CountingUnblocker outer, inner;
  int32_t innerThrown = 0;
  int32_t outerThrown = ThrownCode([&] {
    CBlockingSection outerSection(Abstract(agent), &outer);
    innerThrown = ThrownCode([&] {
      CBlockingSection innerSection(Abstract(agent), &inner);
      EXPECT_EQ(agent->GetAttachedUnblocker(), &outer);
      agent->Abort(kStopCode);
    });
  });
  EXPECT_EQ(innerThrown, kStopCode);  // ending the inner section raises it
  EXPECT_EQ(outerThrown, 0);          // and it is delivered only once
  EXPECT_EQ(outer.unblocked, 1);
  EXPECT_EQ(inner.started + inner.unblocked + inner.finished, 0);
  EXPECT_EQ(outer.finished, 1);
}

TEST(ControlAgentTest, ASectionEndingDuringUnwindingLeavesTheCodePending) {
  CControlAgentPtr agent = NewAgent();
  CountingUnblocker unblocker;
  try {
    CBlockingSection section(Abstract(agent), &unblocker);
    agent->Abort(kStopCode);
    throw std::runtime_error("first");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(unblocker.finished, 1);
  EXPECT_EQ(agent->GetPendingAbortCode(), kStopCode);
  EXPECT_EQ(ThrownCode([&] { agent->CheckAbort(); }), kStopCode);
}

// A section without a mechanism (the one around every socket call) raises a
// code pending at its start or posted during it as one with a mechanism does,
// and while nothing is pending it opens and closes while another thread holds
// the agent lock (a writer queueing outgoing atoms under it).
TEST(ControlAgentTest, ASectionWithoutMechanismRaisesCodesAndSkipsAnIdleLock) {
  for (const bool postedBefore : {true, false}) {
    SCOPED_TRACE(postedBefore ? "pending at the start" : "posted during the section");
    CControlAgentPtr agent = NewAgent();
    bool bodyRan = false;
    const int32_t thrown = ThrownCode([&] {
      if (postedBefore) agent->Abort(kStopCode);
      CBlockingSection section(Abstract(agent), nullptr);
      bodyRan = true;
      if (!postedBefore) agent->Abort(kStopCode);
    });
    EXPECT_EQ(thrown, kStopCode);
    EXPECT_EQ(bodyRan, !postedBefore);
    EXPECT_EQ(agent->GetPendingAbortCode(), 0);
  }

  CControlAgentPtr agent = NewAgent();
  std::promise<void> held, release;
  std::thread holder([&] {
    CControlAgentLock lock(Abstract(agent));
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  std::future<int32_t> opened = std::async(std::launch::async, [&] {
    return ThrownCode([&] { CBlockingSection section(Abstract(agent), nullptr); });
  });
  const bool tookNoLock = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  holder.join();
  EXPECT_TRUE(tookNoLock) << "the section waited for the agent lock";
  EXPECT_EQ(opened.get(), 0);
}

TEST(ControlAgentTest, LockedSectionsAndLocksOnTheAgent) {
  CControlAgentPtr agent = NewAgent();
  CountingUnblocker unblocker;
  {
    CControlAgentLock lock(Abstract(agent));
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(lock.GetCriticalSection(), agent->GetCriticalSection());
    EXPECT_EQ(agent->GetCriticalSection()->depth, 1);
    int32_t thrown = ThrownCode([&] {
      CBlockingSectionLocked section(lock, &unblocker);
      agent->AbortLocked(lock, kStopCode);
    });
    EXPECT_EQ(thrown, kStopCode);
    EXPECT_FALSE(lock.IsHeld());  // released around the throw
    lock.Lock();
    EXPECT_EQ(agent->GetCriticalSection()->depth, 1);
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(agent->GetCriticalSection()->depth, 0);
  }
  EXPECT_EQ(unblocker.unblocked, 1);
  EXPECT_EQ(agent->GetCriticalSection()->depth, 0);
}

// A mechanism that leaves the lock while it wakes (as a pipe does, waiting
// for its readers to go): a waiter running in that gap must already find the
// code, or it would start waiting again with nobody left to wake it.
TEST(ControlAgentTest, TheCodeIsPostedBeforeTheMechanismIsWoken) {
  CControlAgentPtr agent = NewAgent();
  struct LeavingUnblocker : CUnblockingMechanism {
    CControlAgent* agent = nullptr;
    int32_t seenInGap = 0;
    void UnblockLocked(CControlAgentLock& lock, int32_t) override {
      lock.Unlock();
      seenInGap = agent->GetPendingAbortCode();
      lock.Lock();
    }
  } unblocker;
  unblocker.agent = agent.Get();
  agent->AttachUnblocker(&unblocker);
  agent->Abort(kStopCode);
  EXPECT_EQ(unblocker.seenInGap, kStopCode);
  EXPECT_EQ(ThrownCode([&] { agent->DetachUnblocker(&unblocker); }), kStopCode);
}

// An agent whose handler records instead of throwing: the code is consumed
// and the lock is held again afterwards.
class RecordingAgent : public CControlAgent {
 public:
  void HandleAbortCode(int32_t code) override { handled = code; }
  int32_t handled = 0;
};

TEST(ControlAgentTest, AHandlerThatReturnsGetsTheLockBack) {
  CCountedPtr<RecordingAgent> agent(new RecordingAgent);
  CControlAgentLock lock(CAbstractControlAgentPtr(agent.Get()));
  agent->AbortLocked(lock, -9);
  agent->CheckAbortLocked(lock);
  EXPECT_EQ(agent->handled, -9);
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_EQ(agent->GetCriticalSection()->depth, 1);
  EXPECT_EQ(agent->GetPendingAbortCode(), 0);
}

TEST(ControlAgentTest, ALockHoldingTheLastReferenceLeavesBeforeTheAgentGoes) {
  auto* lock = new CControlAgentLock(CAbstractControlAgentPtr(new CControlAgent));
  EXPECT_TRUE(lock->IsHeld());
  EXPECT_EQ(lock->GetAgent()->GetReferenceCount(), 1);
  delete lock;  // ASan catches a Leave on the freed section
}

// The forms for an agent that the caller keeps alive take no reference of
// their own, and keep every rule of the counted forms: the lock is the
// agent's, a section raises a code pending at its start or posted during it
// and attaches its mechanism for its span.
TEST(ControlAgentTest, TheFormsForAnAgentTheCallerKeepsTakeNoReference) {
  CControlAgentPtr agent = NewAgent();
  const int32_t count = agent->GetReferenceCount();
  {
    CControlAgentLock lock(kAgentKeptByCaller, agent.Get());
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(lock.GetAgent(), agent.Get());
    EXPECT_EQ(agent->GetCriticalSection()->depth, 1);
    EXPECT_EQ(agent->GetReferenceCount(), count);
    CControlAgentLock counted(Abstract(agent));
    EXPECT_EQ(agent->GetReferenceCount(), count + 1);
  }
  EXPECT_EQ(agent->GetCriticalSection()->depth, 0);
  EXPECT_EQ(agent->GetReferenceCount(), count);

  for (const bool postedBefore : {true, false}) {
    SCOPED_TRACE(postedBefore ? "pending at the start" : "posted during the section");
    CountingUnblocker unblocker;
    bool bodyRan = false;
    const int32_t thrown = ThrownCode([&] {
      if (postedBefore) agent->Abort(kStopCode);
      CBlockingSection section(kAgentKeptByCaller, agent.Get(), &unblocker);
      bodyRan = true;
      EXPECT_EQ(agent->GetAttachedUnblocker(), &unblocker);
      EXPECT_EQ(agent->GetReferenceCount(), count);
      agent->Abort(kStopCode);
    });
    EXPECT_EQ(thrown, kStopCode);
    EXPECT_EQ(bodyRan, !postedBefore);
    EXPECT_EQ(unblocker.started, postedBefore ? 0 : 1);
    EXPECT_EQ(unblocker.unblocked, postedBefore ? 0 : 1);
    EXPECT_EQ(unblocker.finished, postedBefore ? 0 : 1);
    EXPECT_EQ(agent->GetAttachedUnblocker(), nullptr);
    EXPECT_EQ(agent->GetPendingAbortCode(), 0);
    EXPECT_EQ(agent->GetReferenceCount(), count);
  }
  EXPECT_EQ(agent->GetCriticalSection()->depth, 0);
  EXPECT_EQ(ThrownCode([] { CBlockingSection section(kAgentKeptByCaller, nullptr, nullptr); }), 0);
}

// The whole road of an abort: a thread waits on a condition inside a
// blocking section; another thread posts kStopCode; the waiter is woken and
// the code is thrown as an int when its section ends.
TEST(ControlAgentTest, AbortWakesAConditionWaitAndThrowsTheStopCode) {
  for (int round = 0; round < 20; ++round) {
    CControlAgentPtr agent = NewAgent();
    MxCriticalSection section;
    section.Init();
    MxConditionVariable condition;
    condition.Init();
    CConditionUnblocker unblocker(&section, &condition);
    std::promise<void> waiting;
    std::atomic<bool> sawWake{false};

    auto waiter = std::async(std::launch::async, [&] {
      return ThrownCode([&] {
        CBlockingSection blocking(Abstract(agent), &unblocker);
        MxScopedLock lock(&section);
        waiting.set_value();
        // Loop on the state: a spurious wake-up must not end the wait.
        const auto deadline = steady_clock::now() + std::chrono::seconds(20);
        while (!unblocker.IsWoken() && steady_clock::now() < deadline)
          condition.Sleep(&section, 1000000000);
        sawWake = unblocker.IsWoken();
      });
    });
    waiting.get_future().wait();
    agent->Abort(kStopCode);
    EXPECT_EQ(waiter.get(), kStopCode);
    EXPECT_TRUE(sawWake.load());
    EXPECT_FALSE(unblocker.IsWoken());  // cleared when the section finished
    EXPECT_EQ(agent->GetPendingAbortCode(), 0);
    condition.Delete();
    section.Delete();
  }
}

TEST(ControlAgentTest, ConditionUnblockerWakesOncePerSectionAndOnTheAgentLockDirectly) {
  CControlAgentPtr agent = NewAgent();
  MxConditionVariable condition;
  condition.Init();
  // Waiters that wait under the agent lock itself.
  CConditionUnblocker unblocker(agent->GetCriticalSection(), &condition);
  CControlAgentLock lock(Abstract(agent));
  unblocker.UnblockLocked(lock, 1);  // must not enter the held section again
  EXPECT_TRUE(unblocker.IsWoken());
  unblocker.UnblockLocked(lock, 2);
  EXPECT_TRUE(unblocker.IsWoken());
  EXPECT_EQ(agent->GetCriticalSection()->depth, 1);
  unblocker.BlockingSectionFinished();
  EXPECT_FALSE(unblocker.IsWoken());
  CConditionUnblocker noVariable(agent->GetCriticalSection(), nullptr);
  noVariable.UnblockLocked(lock, 1);
  EXPECT_FALSE(noVariable.IsWoken());
  condition.Delete();
}

TEST(ControlAgentTest, SleepsWithAndWithoutAnAgent) {
  CAbstractControlAgentPtr none;
  UlqTimeout<0> forever = UlqTimeout<0>::Forever();
  UlqTimeout<0> expired = UlqTimeout<0>::Expired();
  int64_t step = 10000000;
  auto start = steady_clock::now();
  EXPECT_TRUE(SleepWithAgent(forever, none, step));
  EXPECT_GE(steady_clock::now() - start, milliseconds(9));

  start = steady_clock::now();
  EXPECT_FALSE(SleepWithAgent(expired, none, step));
  int64_t noStep = kNoStep;
  EXPECT_FALSE(SleepWithAgent(forever, none, noStep));
  int64_t zero = 0;
  EXPECT_FALSE(SleepWithAgent(forever, none, zero));
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));

  // Through the agent: the same plain sleep.
  CControlAgentPtr agent = NewAgent();
  UlqTimeout<0> soon = UlqTimeout<0>::FromNow(2000000);
  int64_t longStep = 1000000000;
  start = steady_clock::now();
  EXPECT_TRUE(SleepWithAgent(soon, Abstract(agent), longStep));  // sleeps up to the deadline
  EXPECT_LT(steady_clock::now() - start, milliseconds(900));
  while (SleepWithAgent(soon, Abstract(agent), longStep)) {
  }
  EXPECT_TRUE(soon.HasExpired() || soon.TimeLeft() == 0);
  EXPECT_FALSE(SleepShorterOf(-1, -1));  // nothing to wait for
  EXPECT_FALSE(SleepShorterOf(0, 5000000));  // expired deadline, whatever the step
  EXPECT_FALSE(SleepShorterOf(UTimeBase::Now() - 1, 5000000));
  EXPECT_FALSE(SleepShorterOf(-1, 0));  // a step of 0 never sleeps
  EXPECT_TRUE(SleepShorterOf(-1, 1000));
}

TEST(ControlAgentTest, DeadlineArithmetic) {
  const int64_t far = UTimeBase::Now() + 3600000000000;  // an hour ahead
  EXPECT_EQ(DeadlineToMarked(kClockForever), -1);
  EXPECT_EQ(DeadlineToMarked(kClockNever), 0);
  EXPECT_EQ(DeadlineToMarked(far), far);
  EXPECT_EQ(MarkedDeadlineToRemaining(-1), -1);
  EXPECT_EQ(MarkedDeadlineToRemaining(0), 0);
  EXPECT_EQ(MarkedDeadlineToRemaining(1), 0);  // long passed
  EXPECT_GT(MarkedDeadlineToRemaining(far), 3000000000000);
  EXPECT_EQ(DeadlineToRemaining(kClockForever), -1);
  EXPECT_EQ(DeadlineToRemaining(kClockNever), 0);
  EXPECT_EQ(DeadlineToRemaining(-5), -5);
  EXPECT_LE(DeadlineToRemaining(far), 3600000000000);
  EXPECT_EQ(StepToRelativeWait(kNoStep), -1);
  EXPECT_EQ(StepToRelativeWait(INT64_MAX), -1);
  EXPECT_EQ(StepToRelativeWait(kNoStep - 1), kNoStep - 1);
  EXPECT_EQ(StepToRelativeWait(-3), -3);
  EXPECT_EQ(PositiveOrNone(7), 7);
  EXPECT_EQ(PositiveOrNone(0), -1);
  EXPECT_EQ(PositiveOrNone(-7), -1);
  EXPECT_EQ(MillisecondsToStep(3), 3000000);
  EXPECT_EQ(MillisecondsToStep(0), 0);
  EXPECT_EQ(MillisecondsToStep(-2), -1);
  EXPECT_EQ(kInfiniteRelativeWait, -1);
  EXPECT_EQ(ShorterOfWaits(5, 3), 3);
  EXPECT_EQ(ShorterOfWaits(-1, 3), 3);
  EXPECT_EQ(ShorterOfWaits(5, -1), 5);
  EXPECT_EQ(ShorterOfWaits(-4, -2), -4);  // both none: the first
  const int64_t before = UTimeBase::Now();
  const int64_t after = DeadlineAfterStep(1000);
  EXPECT_GE(after, before + 1000);
  EXPECT_EQ(DeadlineAfterStep(INT64_MAX), INT64_MAX);
  EXPECT_EQ(EarlierOfDeadlineAndStep(5, 1000), 5);
  const int64_t earlier = EarlierOfDeadlineAndStep(kClockForever, 1000);
  EXPECT_LE(earlier, UTimeBase::Now() + 1000);
  EXPECT_TRUE(HasDeadlineExpired(UTimeBase::Now() - 1));
  EXPECT_TRUE(HasDeadlineExpired(kClockNever));
  EXPECT_FALSE(HasDeadlineExpired(kClockForever));
  EXPECT_FALSE(SleepIfPositive(0));
  EXPECT_FALSE(SleepIfPositive(-1));
  EXPECT_TRUE(SleepIfPositive(1));
}

}  // namespace
