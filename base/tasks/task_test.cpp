#include "base/tasks/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/durations.h"
#include "base/text/string_builder.h"

namespace {

const CRelativeTimeout kPollOnly(0);
const CRelativeTimeout kWaitForever(-1);

CDependencyPtr NewDependency() { return CDependencyPtr(new CDependency(nullptr)); }

TEST(TaskResultNames, FacilityTextsAndUnknownCodes) {
  InitTaskResultNames();
  const struct {
    UlqResult code;
    const char* text;
  } cases[] = {
      {kTaskResultWrongThread, "Command cannot be issued from this thread"},
      {kTaskResultTooManyWorkers, "Too many workers (relatively to the max number of tasks)"},
      {kTaskResultNotStarted, "Command requires the runner to be already started"},
      {kTaskResultTimeout, "Completion timeout was reached"},
      {kTaskResultHighWaterZero, "High-water mark is set to 0"},
      {kTaskResultNotifierAlreadySet,
       "Already set to a different notifier (current max is 1 notifier)"},
      {kTaskResultJoinInProgress, "Can't queue tasks while another thread performs a Join()"},
      {kTaskResultNotStopTask, "Task passed is not a stop task"},
      {kTaskResultThreadExit, "Non-error indicating thread termination"},
      {kTaskResultCompleteAsync, "Non-error indicating task will be completed async"},
      {static_cast<UlqResult>(0x8BF7000Fu), "UnknownError"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ResultName(c.code), c.text) << std::hex << c.code;
  }
  EXPECT_EQ(static_cast<uint32_t>(kTaskResultThreadExit), 0x8BF70400u);
  EXPECT_EQ(static_cast<uint32_t>(kTaskResultNotStopTask), 0x8BF7000Eu);
}

TEST(RelativeTimeout, FromMillisecondsAndElapsed) {
  EXPECT_EQ(CRelativeTimeout::FromMilliseconds(5).mBudget, 5 * kMs);
  EXPECT_EQ(CRelativeTimeout::FromMilliseconds(0).mBudget, 0);
  EXPECT_EQ(CRelativeTimeout::FromMilliseconds(-3).mBudget, -1);
  EXPECT_EQ(CRelativeTimeout::FromMilliseconds(5).TimeToWait(), 5 * kMs);

  CRelativeTimeout partly(10 * kMs, [] { return int64_t{4 * kMs}; });
  EXPECT_EQ(partly.TimeToWait(), 6 * kMs);
  CRelativeTimeout spent(10 * kMs, [] { return int64_t{12 * kMs}; });
  EXPECT_EQ(spent.TimeToWait(), 0);
  CRelativeTimeout unlimited(-1, [] { return int64_t{12 * kMs}; });
  EXPECT_EQ(unlimited.TimeToWait(), -1);
}

class CNamedTask : public CTask {
 public:
  int32_t PerformTask() override { return 0; }
};

TEST(Task, DefaultsAndPrint) {
  CCountedPtr<CNamedTask> task(new CNamedTask);
  EXPECT_FALSE(task->IsStopTask());
  EXPECT_TRUE(task->IsCancelable());
  CStringBuilder text;
  task->Print(text);
  char expected[64];
  std::snprintf(expected, sizeof expected, "[CTask:0x%p]", static_cast<void*>(task.Get()));
  EXPECT_STREQ(text.GetText(), expected);
}

TEST(TaskSpec, ConstructionCopyAndNames) {
  CTaskSpec plain(true, umSoftUnblock);
  EXPECT_EQ(plain.mDependency, nullptr);
  EXPECT_EQ(plain.mIssueTimeout, -1);
  EXPECT_EQ(plain.mCompletionTimeout, -1);
  EXPECT_TRUE(plain.mAsync);
  EXPECT_FALSE(plain.mReserved);
  EXPECT_STREQ(plain.AsyncName(), "Async");

  CDependencyPtr dependency = NewDependency();
  {
    CTaskSpec full(false, umHardUnblock, dependency, 7, 9);
    EXPECT_EQ(dependency->GetReferenceCount(), 2);
    CTaskSpec copy = full;
    EXPECT_EQ(dependency->GetReferenceCount(), 3);
    EXPECT_EQ(copy.mIssueTimeout, 7);
    EXPECT_EQ(copy.mCompletionTimeout, 9);
    EXPECT_EQ(copy.mUnblockMode, umHardUnblock);
    EXPECT_STREQ(copy.AsyncName(), "Sync");
  }
  EXPECT_EQ(dependency->GetReferenceCount(), 1);

  EXPECT_STREQ(UnblockModeName(umWait), "umWait");
  EXPECT_STREQ(UnblockModeName(umSoftUnblock), "umSoftUnblock");
  EXPECT_STREQ(UnblockModeName(umHardUnblock), "umHardUnblock");
  EXPECT_STREQ(UnblockModeName(3), "?");
  EXPECT_STREQ(UnblockModeName(-1), "?");
}

TEST(TaskSpec, RecordResultMapsCommandResults) {
  const struct {
    int32_t returned;
    int32_t recorded;
  } cases[] = {
      {0, 0},
      {kTaskResultThreadExit, 0},
      {-5, -5},
      {kTaskResultTimeout, kTaskResultTimeout},
      {1, static_cast<int32_t>(0x8BF90008u)},
      {77, static_cast<int32_t>(0x8BF90008u)},
  };
  for (const auto& c : cases) {
    CDependencyPtr dependency = NewDependency();
    CTaskSpec spec(false, umWait, dependency, -1, -1);
    spec.RecordResult(c.returned);
    int32_t result = 12345;
    ASSERT_TRUE(dependency->Wait(kPollOnly, &result));
    EXPECT_EQ(result, c.recorded) << c.returned;
  }
  CTaskSpec none(false, umWait);
  none.RecordResult(-1);  // no dependency: nothing happens
}

TEST(Dependency, CompletesOnceWithNonPositiveResult) {
  CDependencyPtr d = NewDependency();
  EXPECT_FALSE(d->IsComplete());
  int32_t result = 99;
  EXPECT_FALSE(d->Wait(kPollOnly, &result));
  EXPECT_EQ(result, 99);
  EXPECT_EQ(d->GetState(), 0);  // the timed-out waiter is unregistered

  d->Complete(-7);
  EXPECT_TRUE(d->IsComplete());
  EXPECT_TRUE(d->Wait(kPollOnly, &result));
  EXPECT_EQ(result, -7);
  d->Complete(-3);  // the first completion wins
  EXPECT_TRUE(d->Wait(kWaitForever, &result));
  EXPECT_EQ(result, -7);
  EXPECT_TRUE(d->Wait(kPollOnly, nullptr));

  CDependencyPtr positive = NewDependency();
  positive->Complete(5);
  EXPECT_TRUE(positive->Wait(kPollOnly, &result));
  EXPECT_EQ(result, 0);
}

// The lowest int32 has no completed state of its own: it must still complete
// the dependency as a failure, both directly and through a hold's result, and
// a later completion must not release the semaphore for phantom waiters.
TEST(Dependency, LowestResultCodeStillCompletesAsFailure) {
  CDependencyPtr direct = NewDependency();
  direct->Complete(INT32_MIN);
  CDependencyPtr held = NewDependency();
  {
    CDependencyHold hold(held);
    SetDependencyResult(hold, INT32_MIN);
  }
  for (const CDependencyPtr& d : {direct, held}) {
    EXPECT_TRUE(d->IsComplete());
    int32_t result = 0;
    EXPECT_TRUE(d->Wait(kPollOnly, &result));
    EXPECT_EQ(result, kResultFail);
    d->Complete(-3);  // still the first completion that counts
    EXPECT_TRUE(d->Wait(kPollOnly, &result));
    EXPECT_EQ(result, kResultFail);
  }
}

TEST(Dependency, OneCompletionReleasesEveryWaiter) {
  CDependencyPtr d = NewDependency();
  std::atomic<int32_t> done{0};
  std::vector<int32_t> results(3, 1);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      int32_t r = 1;
      if (d->Wait(kWaitForever, &r)) results[static_cast<size_t>(i)] = r;
      done.fetch_add(1);
    });
  }
  // Every waiter registers before it blocks.
  while (d->GetState() < 3) std::this_thread::yield();
  EXPECT_EQ(done.load(), 0);
  d->Complete(-11);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(done.load(), 3);
  for (int32_t r : results) EXPECT_EQ(r, -11);
}

// Waiters that time out while the dependency completes must consume exactly
// the releases owed to them: a stray release would wake a later waiter of the
// recycled dependency with a false completion.
TEST(Dependency, TimeOutRacingCompletionLeavesNoStrayRelease) {
  CDependencyPtr d = NewDependency();
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> go{false};
    std::vector<std::thread> waiters;
    std::atomic<int32_t> completed{0};
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        int32_t r = 0;
        for (;;) {
          if (d->Wait(CRelativeTimeout(50000), &r)) break;  // 50 us budget
        }
        if (r == -4) completed.fetch_add(1);
      });
    }
    go.store(true);
    std::this_thread::yield();
    d->Complete(-4);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(completed.load(), 4);
    d->Reset();
    EXPECT_EQ(d->GetState(), 0);
    EXPECT_FALSE(d->Wait(CRelativeTimeout(2 * kMs), nullptr)) << "round " << round;
    EXPECT_EQ(d->GetState(), 0);
  }
}

TEST(Dependency, HoldsCompleteWithTheRecordedResult) {
  CDependencyPtr d = NewDependency();
  {
    CDependencyHold first(d);
    CDependencyHold second = d->MakeHold();
    EXPECT_EQ(d->GetHolds(), 2);
    SetDependencyResult(first, -2);
    first = nullptr;  // lets go: still pending
    EXPECT_FALSE(d->IsComplete());
    EXPECT_EQ(d->GetHolds(), 1);
    second = d;  // the same dependency: nothing changes
    EXPECT_EQ(d->GetHolds(), 1);
  }
  int32_t result = 0;
  ASSERT_TRUE(d->Wait(kPollOnly, &result));
  EXPECT_EQ(result, -2);

  // A fresh first hold resets the pending result.
  CDependencyPtr e = NewDependency();
  e->SetResult(-9);
  {
    CDependencyHold hold(e.Get());
    SetDependencyResult(e, 3);  // positive counts as 0
  }
  ASSERT_TRUE(e->Wait(kPollOnly, &result));
  EXPECT_EQ(result, 0);

  CDependencyPtr f = NewDependency();
  f->AddPending();
  SetDependencyResult(f, -1);
  {
    CDependencyHold hold(f);  // the count is 2 now: the pending result stays
    CDependencyHold moved(std::move(hold));
    EXPECT_EQ(f->GetHolds(), 2);
  }
  f->ReleasePending();
  ASSERT_TRUE(f->Wait(kPollOnly, &result));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(f->GetReferenceCount(), 1);
}

class CRecordingNotifier : public CDependencyNotifier {
 public:
  void DependencyCompleted(CDependency* dependency, int32_t registrations) override {
    last = dependency;
    lastRegistrations = registrations;
    ++calls;
  }
  CDependency* last = nullptr;
  int32_t lastRegistrations = 0;
  int32_t calls = 0;
};

TEST(Dependency, NotifierRegistrations) {
  CDependencyPtr d = NewDependency();
  CRecordingNotifier a, b;
  EXPECT_EQ(d->ClearNotifier(&a), kTaskResultNotifierNotSet);
  EXPECT_EQ(d->SetNotifier(&a), 0);
  EXPECT_EQ(d->SetNotifier(&a), 0);
  EXPECT_EQ(d->SetNotifier(&b), kTaskResultNotifierAlreadySet);
  EXPECT_EQ(d->ClearNotifier(&b), kTaskResultNotifierNotSet);
  EXPECT_EQ(d->GetNotifierRegistrations(), 2);
  EXPECT_EQ(d->ClearNotifier(&a), 0);
  EXPECT_EQ(d->GetNotifier(), &a);
  d->Complete(-1);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.last, d.Get());
  EXPECT_EQ(a.lastRegistrations, 1);
  d->Complete(-2);  // ignored: no second notice
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(d->ClearNotifier(&a), 0);
  EXPECT_EQ(d->GetNotifier(), nullptr);
  EXPECT_EQ(b.calls, 0);
}

TEST(DependencyStore, RecyclesPendingDependencies) {
  CDependencyStorePtr store(new CDependencyStore(nullptr));
  CRecordingNotifier notifier;
  CDependencyPtr d = store->Take(true);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetStore(), store.Get());
  CDependency* raw = d.Get();
  ASSERT_EQ(d->SetNotifier(&notifier), 0);
  d.Clear();  // back to the pool: reset (the notifier is told), pending again
  EXPECT_EQ(notifier.calls, 1);
  EXPECT_EQ(raw->ClearNotifier(&notifier), 0);
  EXPECT_EQ(store->GetPooledCount(), 1);

  CDependencyPtr again = store->Take(false);
  ASSERT_EQ(again.Get(), raw);
  EXPECT_FALSE(again->IsComplete());
  EXPECT_EQ(again->GetState(), 0);
  EXPECT_FALSE(again->Wait(kPollOnly, nullptr));
  again->Complete(-6);
  int32_t result = 0;
  EXPECT_TRUE(again->Wait(kPollOnly, &result));
  EXPECT_EQ(result, -6);
  EXPECT_EQ(again->GetHolds(), 0);
}

class CTestJointDependency : public CJointDependency {
 public:
  void Complete(int32_t) override {}
};

TEST(JointDependency, OrderedUniquePartsAndWaiting) {
  CCountedPtr<CTestJointDependency> joint(new CTestJointDependency);
  EXPECT_TRUE(joint->IsComplete());
  int32_t result = 5;
  EXPECT_TRUE(joint->Wait(kPollOnly, &result));
  EXPECT_EQ(result, 0);

  std::vector<CDependencyPtr> parts;
  for (int i = 0; i < 5; ++i) parts.push_back(NewDependency());
  for (const auto& p : parts) ASSERT_EQ(joint->Add(p), 0);
  ASSERT_EQ(joint->Add(parts[2]), 0);  // already there
  ASSERT_EQ(joint->GetPartCount(), 5);
  for (int32_t i = 1; i < joint->GetPartCount(); ++i) {
    EXPECT_GT(reinterpret_cast<uintptr_t>(joint->GetPart(i - 1)),
              reinterpret_cast<uintptr_t>(joint->GetPart(i)));
  }
  EXPECT_EQ(parts[0]->GetReferenceCount(), 2);

  // Adding a joint adds its parts.
  CCountedPtr<CTestJointDependency> outer(new CTestJointDependency);
  CDependencyPtr extra = NewDependency();
  ASSERT_EQ(outer->Add(extra), 0);
  ASSERT_EQ(outer->Add(CCountedPtr<CAbstractDependency>(joint.Get())), 0);
  EXPECT_EQ(outer->GetPartCount(), 6);

  EXPECT_FALSE(joint->IsComplete());
  EXPECT_FALSE(joint->Wait(kPollOnly, &result));
  for (const auto& p : parts) EXPECT_EQ(p->GetState(), 0);  // time-outs unregister

  // The first non-zero result in part order.
  for (int32_t i = 0; i < joint->GetPartCount(); ++i) {
    joint->GetPart(i)->Complete(i == 0 ? 0 : -(i + 1));
  }
  EXPECT_TRUE(joint->IsComplete());
  EXPECT_TRUE(joint->Wait(kWaitForever, &result));
  EXPECT_EQ(result, -2);

  joint->Clear();
  EXPECT_EQ(joint->GetPartCount(), 0);
  EXPECT_EQ(parts[0]->GetReferenceCount(), 2);  // still held by outer
  outer->Clear();
  EXPECT_EQ(parts[0]->GetReferenceCount(), 1);
}

}  // namespace
