#include "base/threads/mx_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/objects/mx_generic_exception.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr auto kGenerous = std::chrono::seconds(20);

struct Section {
  MxCriticalSection s;
  Section() { s.Init(); }
  ~Section() { s.Delete(); }
};

struct Condition {
  MxConditionVariable c;
  Condition() { c.Init(); }
  ~Condition() { c.Delete(); }
};

// Runs fn on another (plain) thread and returns its result.
template <class F>
auto OnOtherThread(F fn) {
  return std::async(std::launch::async, fn).get();
}

TEST(MxTimeoutTest, SpansConvertToWholeMillisecondsRoundedUp) {
  struct Case {
    int64_t ns;
    uint32_t ms;
  } cases[] = {
      {0, 0},
      {1, 1},
      {999999, 1},
      {1000000, 1},
      {1000001, 2},
      {1500000000, 1500},
      {-1, kMxInfiniteWait},
      {INT64_MIN, kMxInfiniteWait},
      {int64_t{1} << 62, 0x7FFFFFFF},
      {INT64_MAX, 0x7FFFFFFF},
      {int64_t{0x7FFFFFFF} * 1000000, 0x7FFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(MxTimeoutToMilliseconds(c.ns), c.ms) << c.ns;
}

TEST(MxCriticalSectionTest, DepthAndTryEnterOfOwnerAndOtherThreads) {
  Section section;
  EXPECT_EQ(section.s.Enter(), 1);
  EXPECT_EQ(section.s.Enter(), 2);
  EXPECT_FALSE(section.s.TryEnter());  // the owner does not get a fresh entry
  EXPECT_EQ(section.s.depth, 2);
  EXPECT_FALSE(OnOtherThread([&] { return section.s.TryEnter(); }));
  section.s.Leave();
  section.s.Leave();
  EXPECT_EQ(section.s.depth, 0);
  EXPECT_TRUE(OnOtherThread([&] {
    bool entered = section.s.TryEnter();
    if (entered) section.s.Leave();
    return entered;
  }));
  EXPECT_TRUE(section.s.TryEnter());
  EXPECT_EQ(section.s.depth, 1);
  section.s.Leave();
}

TEST(MxCriticalSectionTest, ScopedLockLeavesOnceEarlyOrAtScopeEnd) {
  Section section;
  {
    MxScopedLock lock(&section.s);
    EXPECT_TRUE(lock.held);
    EXPECT_EQ(section.s.depth, 1);
    lock.Unlock();
    EXPECT_FALSE(lock.held);
    EXPECT_EQ(section.s.depth, 0);
  }
  EXPECT_EQ(section.s.depth, 0);
  { MxScopedLock lock(&section.s); }
  EXPECT_TRUE(section.s.TryEnter());
  section.s.Leave();
}

// The sleeper holds the section twice; while it waits another thread must be
// able to enter (as a first entry, depth 1) and leave; afterwards the sleeper
// is back at its own depth and holds the section again.
TEST(MxConditionVariableTest, SleepHandsTheWholeDepthOverAndTakesItBack) {
  for (int round = 0; round < 20; ++round) {
    Section section;
    Condition condition;
    bool signalled = false;  // guarded by the section
    std::atomic<int32_t> otherDepth{-1};

    section.s.Enter();
    section.s.Enter();
    std::thread other([&] {
      otherDepth = section.s.Enter();
      signalled = true;
      condition.c.Wake();
      section.s.Leave();
    });
    const auto deadline = steady_clock::now() + kGenerous;
    while (!signalled && steady_clock::now() < deadline) condition.c.Sleep(&section.s, -1);
    EXPECT_TRUE(signalled);
    EXPECT_EQ(section.s.depth, 2);
    other.join();
    EXPECT_EQ(otherDepth.load(), 1);
    EXPECT_FALSE(OnOtherThread([&] { return section.s.TryEnter(); }));  // held again
    section.s.Leave();
    section.s.Leave();
    EXPECT_EQ(section.s.depth, 0);
  }
}

TEST(MxConditionVariableTest, SleepWithoutHoldingTheSectionFailsAtOnce) {
  Section section;
  Condition condition;
  const auto start = steady_clock::now();
  EXPECT_FALSE(condition.c.Sleep(&section.s, -1));  // free section
  // Held by another thread: not ours either.
  std::promise<void> entered, release;
  std::thread holder([&] {
    section.s.Enter();
    entered.set_value();
    release.get_future().wait();
    section.s.Leave();
  });
  entered.get_future().wait();
  EXPECT_FALSE(condition.c.Sleep(&section.s, -1));
  release.set_value();
  holder.join();
  EXPECT_LT(steady_clock::now() - start, kGenerous);
  EXPECT_EQ(section.s.depth, 0);
}

TEST(MxConditionVariableTest, TimedSleepReturnsFalseWithTheDepthRestored) {
  Section section;
  Condition condition;
  section.s.Enter();
  section.s.Enter();
  section.s.Enter();
  // A poll and a short wait both time out (a spurious wake-up may answer true;
  // the depth must be right either way). With nobody waking it, one of three
  // short waits must answer "timed out": callers loop on spurious wake-ups,
  // so a wait that always answered "woken" would pass everything else.
  condition.c.Sleep(&section.s, 0);
  EXPECT_EQ(section.s.depth, 3);
  bool timedOut = false;
  for (int attempt = 0; attempt < 3 && !timedOut; ++attempt) {
    const auto start = steady_clock::now();
    timedOut = !condition.c.Sleep(&section.s, 20000000);
    if (timedOut) {
      EXPECT_GE(steady_clock::now() - start, milliseconds(10));
    }
    EXPECT_EQ(section.s.depth, 3);
  }
  EXPECT_TRUE(timedOut);
  // The section is the sleeper's own again: a nested entry does not wait.
  EXPECT_EQ(section.s.Enter(), 4);
  for (int i = 0; i < 4; ++i) section.s.Leave();
}

// Threads entering at depth 1 and 2 (blocking and by try-entry) and handing
// the section over in condition waits never share it: every increment of the
// unguarded counter lands, and each thread finds its own depth after a wait.
TEST(MxCriticalSectionStress, NestedEntriesAndWaitsKeepOneOwner) {
  constexpr int kThreads = 4;
  constexpr int kTurns = 3000;
  Section section;
  Condition condition;
  int64_t counter = 0;  // guarded by the section
  std::atomic<int32_t> wrongDepths{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTurns; ++i) {
        if ((i + t) % 3 == 0) {
          while (!section.s.TryEnter()) std::this_thread::yield();
        } else {
          section.s.Enter();
        }
        const int32_t inner = section.s.Enter();
        const int64_t seen = counter;
        counter = seen + 1;
        if (i % 16 == 0) {
          condition.c.Sleep(&section.s, 0);
          condition.c.WakeAll();
        }
        if (section.s.depth != 2 || inner != 2) ++wrongDepths;
        ++counter;
        section.s.Leave();
        section.s.Leave();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kTurns * 2);
  EXPECT_EQ(wrongDepths.load(), 0);
  EXPECT_EQ(section.s.depth, 0);
}

// A waiter that is already waiting is woken, while pollers keep sleeping on
// the same condition and timing out (0 and 1 ms): their time-outs must not
// cost the waiter its wake-up. The waiter's own sleep is long, so a lost
// wake-up shows as a false answer (a time-out) rather than a hang. The asker
// sometimes holds the section across a short sleep, so that woken threads
// queue on it; the count of entries, kept under the section, stays exact.
TEST(MxConditionVariableStress, AWaitingThreadIsWokenWhileOthersTimeOut) {
  constexpr int kPollers = 6;
  constexpr int32_t kRounds = 1000;
  constexpr int64_t kGenerousNs = 20'000'000'000;
  Section section;
  Condition condition;
  // Guarded by the section.
  int32_t asked = 0, answered = 0;
  bool waiting = false, stop = false, lost = false;
  int64_t entries = 0;
  std::atomic<int64_t> ownEntries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPollers; ++t) {
    threads.emplace_back([&] {
      int64_t mine = 0;
      for (;;) {
        MxScopedLock lock(&section.s);
        if (stop) break;
        ++entries;
        ++mine;
        condition.c.Sleep(&section.s, mine % 2 ? 0 : 1000000);
      }
      ownEntries += mine;
    });
  }
  threads.emplace_back([&] {
    int64_t mine = 0;
    MxScopedLock lock(&section.s);
    for (int32_t round = 1; round <= kRounds && !lost; ++round) {
      ++entries;
      ++mine;
      waiting = true;
      while (asked != round) {
        if (!condition.c.Sleep(&section.s, kGenerousNs) && asked != round) lost = true;
        if (lost || stop) break;
      }
      waiting = false;
      if (asked != round) break;
      answered = round;
    }
    ownEntries += mine;
  });
  const auto deadline = steady_clock::now() + kGenerous;
  int64_t askerEntries = 0;
  for (int32_t round = 1; round <= kRounds && steady_clock::now() < deadline;) {
    MxScopedLock lock(&section.s);
    ++askerEntries;
    ++entries;
    if (lost) break;
    if (waiting && answered == round - 1) {
      asked = round++;
      condition.c.WakeAll();
      if (round % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    lock.Unlock();
    std::this_thread::yield();
  }
  {
    MxScopedLock lock(&section.s);
    ++askerEntries;
    ++entries;
    EXPECT_FALSE(lost) << "the waiter timed out in round " << answered + 1;
    EXPECT_EQ(asked, kRounds);
    stop = true;
    condition.c.WakeAll();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, kRounds);
  EXPECT_EQ(entries, ownEntries.load() + askerEntries);
  EXPECT_EQ(section.s.depth, 0);
}

// The plain wait and the wait that does not spin first.
TEST(MxSemaphoreTest, CountsAndTimeOuts) {
  for (bool (MxSemaphore::*wait)(int64_t) : {&MxSemaphore::Wait, &MxSemaphore::WaitAfterSpin}) {
    SCOPED_TRACE(wait == &MxSemaphore::Wait ? "Wait" : "WaitAfterSpin");
    MxSemaphore semaphore;
    ASSERT_TRUE(semaphore.Create());
    EXPECT_FALSE((semaphore.*wait)(0));  // poll
    EXPECT_FALSE((semaphore.*wait)(1));  // 1 ns waits 1 ms
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE((semaphore.*wait)(0));
    EXPECT_TRUE((semaphore.*wait)(-1));
    EXPECT_FALSE((semaphore.*wait)(0));

    const auto start = steady_clock::now();
    EXPECT_FALSE((semaphore.*wait)(30000000));
    EXPECT_GE(steady_clock::now() - start, milliseconds(15));

    // Unlimited and very long waits end when a count arrives.
    for (int64_t timeout : {int64_t{-1}, int64_t{1} << 62}) {
      std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(5));
        semaphore.Release();
      });
      EXPECT_TRUE((semaphore.*wait)(timeout));
      releaser.join();
    }
    semaphore.Close();
    EXPECT_FALSE((semaphore.*wait)(0));
    EXPECT_FALSE(semaphore.Release());
  }
}

TEST(MxSemaphoreTest, TakeAvailableTakesAtMostWhatIsThere) {
  MxSemaphore semaphore;
  ASSERT_TRUE(semaphore.Create());
  EXPECT_EQ(semaphore.TakeAvailable(5), 0);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(semaphore.Release());
  EXPECT_EQ(semaphore.TakeAvailable(0), 0);
  EXPECT_EQ(semaphore.TakeAvailable(-3), 0);
  EXPECT_EQ(semaphore.TakeAvailable(3), 3);
  EXPECT_EQ(semaphore.TakeAvailable(10), 4);
  EXPECT_FALSE(semaphore.Wait(0));
  // A count released to a sleeping waiter goes to that waiter, not to a
  // later taker.
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = semaphore.Wait(-1); });
  ASSERT_TRUE(semaphore.Release());
  waiter.join();
  EXPECT_TRUE(woken.load());
  EXPECT_EQ(semaphore.TakeAvailable(1), 0);
  semaphore.Close();
  EXPECT_EQ(semaphore.TakeAvailable(1), 0);
}

// Many releasers and many waiters, with waits that poll, wait briefly (and
// so often give up while counts are on their way) or wait long: every count
// is taken exactly once, and a count released to a waiter that sleeps
// without limit always wakes it.
TEST(MxSemaphoreStress, EveryCountIsTakenOnceAcrossTimeOuts) {
  constexpr int32_t kReleasers = 3;
  constexpr int32_t kWaiters = 5;
  constexpr int32_t kPerReleaser = 20000;
  MxSemaphore semaphore;
  ASSERT_TRUE(semaphore.Create());
  std::atomic<int32_t> taken{0};
  std::atomic<int32_t> released{0};
  std::atomic<bool> releasing{true};
  std::vector<std::thread> threads;
  for (int32_t w = 0; w < kWaiters; ++w) {
    threads.emplace_back([&, w] {
      // Poll, 1 ms, poll, 1 ms, ... or a long wait, by waiter.
      const int64_t spans[] = {0, 1000000, 0, 1000000, 100000000};
      // A count lost on the way would keep this loop going: the deadline
      // turns that into a failure below.
      const auto deadline = steady_clock::now() + kGenerous;
      for (int32_t i = 0; (releasing.load() || taken.load() < released.load()) &&
                          steady_clock::now() < deadline;
           ++i) {
        if (semaphore.Wait(spans[(w + i) % 5])) taken.fetch_add(1);
      }
    });
  }
  for (int32_t r = 0; r < kReleasers; ++r) {
    threads.emplace_back([&] {
      for (int32_t i = 0; i < kPerReleaser; ++i) {
        // Bursts and gaps about as long as the short waits, so that waiters
        // find counts, go to sleep, and also give up just as counts arrive.
        if (i % 32 == 0) std::this_thread::sleep_for(std::chrono::microseconds(900));
        ASSERT_TRUE(semaphore.Release());
        released.fetch_add(1);
      }
    });
  }
  for (int32_t r = kWaiters; r < kWaiters + kReleasers; ++r) threads[r].join();
  releasing = false;
  for (int32_t w = 0; w < kWaiters; ++w) threads[w].join();
  EXPECT_EQ(taken.load(), kReleasers * kPerReleaser);
  EXPECT_FALSE(semaphore.Wait(0));

  // Sleepers without limit: one release each wakes them all.
  std::atomic<int32_t> woken{0};
  std::vector<std::thread> sleepers;
  for (int32_t w = 0; w < kWaiters; ++w) {
    sleepers.emplace_back([&] {
      if (semaphore.Wait(-1)) woken.fetch_add(1);
    });
  }
  for (int32_t w = 0; w < kWaiters; ++w) ASSERT_TRUE(semaphore.Release());
  for (auto& t : sleepers) t.join();
  EXPECT_EQ(woken.load(), kWaiters);
  // No waiter that gave up is still counted as waiting: a released count is
  // there for a poll.
  EXPECT_FALSE(semaphore.Wait(0));
  ASSERT_TRUE(semaphore.Release());
  EXPECT_TRUE(semaphore.Wait(0));
  semaphore.Close();
}

TEST(MxAtomicsTest, AddCompareAndSwapStore) {
  int32_t counter = 5;
  EXPECT_EQ(MxAtomicAdd(3, &counter), 8);
  EXPECT_EQ(MxAtomicAdd(-8, &counter), 0);
  EXPECT_FALSE(MxAtomicCompareAndSwap32(1, 2, &counter));
  EXPECT_TRUE(MxAtomicCompareAndSwap32(0, 7, &counter));
  EXPECT_EQ(counter, 7);
  MxAtomicStore32(&counter, -4);
  EXPECT_EQ(counter, -4);
  int a = 0, b = 0;
  void* slot = &a;
  EXPECT_FALSE(MxAtomicCompareAndSwapPointer(&b, nullptr, &slot));
  EXPECT_TRUE(MxAtomicCompareAndSwapPointer(&a, &b, &slot));
  EXPECT_EQ(slot, &b);
}

// ---------------------------------------------------------------------------
// Runners and thread-local storage

// Signals when the runner has been deleted by its thread.
class TestRunner : public MxThreadRunner {
 public:
  explicit TestRunner(std::function<void(TestRunner*)> body, std::promise<void>* deleted = nullptr)
      : mBody(std::move(body)), mDeleted(deleted) {}
  ~TestRunner() override {
    if (mDeleted) mDeleted->set_value();
  }
  void Run() override { mBody(this); }

 private:
  std::function<void(TestRunner*)> mBody;
  std::promise<void>* mDeleted;
};

class RecordingNotifier : public MxThreadRunner::Notifier {
 public:
  void OnThreadFinished(MxThreadRunner* runner) override {
    finishedRunner = runner;
    if (probeIndex != kMxTlsInvalidIndex) slotAfterWalk = MxTlsGetValue(probeIndex);
    const bool doThrow = throwFromHere;
    finished.set_value();  // the test may go on at once: touch nothing after
    if (doThrow) throw 5;
  }
  MxThreadRunner* finishedRunner = nullptr;
  uint32_t probeIndex = kMxTlsInvalidIndex;
  void* slotAfterWalk = reinterpret_cast<void*>(1);
  bool throwFromHere = false;
  std::promise<void> finished;
};

bool WaitFor(std::promise<void>& p) {
  return p.get_future().wait_for(kGenerous) == std::future_status::ready;
}

TEST(MxThreadRunnerTest, StartStoresTheHandleBeforeTheBodyRunsAndTheThreadDeletesTheRunner) {
  for (int round = 0; round < 20; ++round) {
    std::promise<void> deleted;
    std::atomic<MxThreadHandle> seen{nullptr};
    auto* runner = new TestRunner([&](TestRunner* self) { seen = self->GetThread(); }, &deleted);
    MxThreadHandle handle = runner->Start();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitFor(deleted));
    EXPECT_EQ(seen.load(), handle);
  }
}

int gTlsDestroyedA = 0, gTlsDestroyedB = 0, gTlsDestroyedC = 0;
void* gTlsLastValue = nullptr;
void DestroyA(void* v) {
  ++gTlsDestroyedA;
  gTlsLastValue = v;
}
void DestroyB(void*) {
  ++gTlsDestroyedB;
  throw 17;  // must not cost C its clean-up
}
void DestroyC(void*) { ++gTlsDestroyedC; }

TEST(MxThreadRunnerTest, TlsValuesAreDestroyedOnceWhenTheThreadEndsEvenAfterAThrowingBody) {
  const int32_t before = MxTlsRegisteredDestructorCount();
  uint32_t a = MxTlsAlloc(DestroyA), b = MxTlsAlloc(DestroyB), c = MxTlsAlloc(DestroyC);
  uint32_t plain = MxTlsAlloc(nullptr);
  ASSERT_NE(a, kMxTlsInvalidIndex);
  ASSERT_NE(b, kMxTlsInvalidIndex);
  ASSERT_NE(c, kMxTlsInvalidIndex);
  ASSERT_NE(plain, kMxTlsInvalidIndex);
  EXPECT_EQ(MxTlsRegisteredDestructorCount(), before + 3);
  gTlsDestroyedA = gTlsDestroyedB = gTlsDestroyedC = 0;
  int valueA = 0, valueB = 0, valueC = 0;

  for (bool throwingBody : {false, true}) {
    gTlsDestroyedA = gTlsDestroyedB = gTlsDestroyedC = 0;
    std::promise<void> deleted;
    RecordingNotifier notifier;
    notifier.probeIndex = a;
    auto* runner = new TestRunner(
        [&](TestRunner*) {
          MxTlsSetValue(a, &valueA);
          MxTlsSetValue(b, &valueB);
          MxTlsSetValue(c, &valueC);
          MxTlsSetValue(plain, &valueA);
          if (throwingBody) throw MxGenericException(3, "body");
        },
        &deleted);
    runner->SetNotifier(&notifier);
    runner->Start();
    ASSERT_TRUE(WaitFor(deleted));
    EXPECT_EQ(notifier.finishedRunner, runner);
    EXPECT_EQ(notifier.slotAfterWalk, nullptr);
    EXPECT_EQ(gTlsDestroyedA, 1);
    EXPECT_EQ(gTlsLastValue, &valueA);
    EXPECT_EQ(gTlsDestroyedB, 1);
    EXPECT_EQ(gTlsDestroyedC, 1);
  }

  // A thread that leaves its values null hands nothing over.
  gTlsDestroyedA = gTlsDestroyedB = gTlsDestroyedC = 0;
  std::promise<void> deleted;
  (new TestRunner([](TestRunner*) {}, &deleted))->Start();
  ASSERT_TRUE(WaitFor(deleted));
  EXPECT_EQ(gTlsDestroyedA + gTlsDestroyedB + gTlsDestroyedC, 0);

  EXPECT_TRUE(MxTlsFree(b));
  EXPECT_EQ(MxTlsRegisteredDestructorCount(), before + 2);
  EXPECT_TRUE(MxTlsFree(a));
  EXPECT_TRUE(MxTlsFree(c));
  EXPECT_TRUE(MxTlsFree(plain));
  EXPECT_EQ(MxTlsRegisteredDestructorCount(), before);
}

TEST(MxThreadRunnerTest, ANotifierThatThrowsKeepsTheRunner) {
  std::promise<void> deleted;
  RecordingNotifier notifier;
  notifier.throwFromHere = true;
  auto* runner = new TestRunner([](TestRunner*) {}, &deleted);
  runner->SetNotifier(&notifier);
  runner->Start();
  ASSERT_TRUE(WaitFor(notifier.finished));
  // The thread returned without deleting: the runner is the test's again.
  EXPECT_NE(deleted.get_future().wait_for(milliseconds(50)), std::future_status::ready);
  delete runner;
}

TEST(MxThreadRunnerTest, RaisedPriorityFlagAndLevel) {
  EXPECT_FALSE(MxGetRaisedThreadPriority());
  MxSetRaisedThreadPriority(true);
  std::promise<void> deleted;
  std::atomic<bool> ran{false};
  (new TestRunner([&](TestRunner*) { ran = true; }, &deleted))->Start();
  ASSERT_TRUE(WaitFor(deleted));
  EXPECT_TRUE(ran);
  MxSetRaisedThreadPriority(false);
  EXPECT_FALSE(MxGetRaisedThreadPriority());

  EXPECT_EQ(MxGetLevel(), 5);
  MxSetLevel(2);
  EXPECT_EQ(MxGetLevel(), 2);
  MxSetLevel(0);
  MxSetLevel(6);
  EXPECT_EQ(MxGetLevel(), 2);
  MxSetLevel(5);
}

std::string DescriptionOf(uint32_t threadId) {
  char buffer[4096];
  int32_t n = MxGetThreadDescription(threadId, buffer, sizeof(buffer));
  return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<size_t>(n));
}

#ifdef _WIN32
std::atomic<int32_t> gNamingExceptions{0};
LONG CALLBACK CountNamingExceptions(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == 0x406D1388) ++gNamingExceptions;
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

// Below normal is one step under the process's own priority, whatever the
// thread had: asking twice lowers once, and other threads keep theirs.
TEST(MxThreadRunnerTest, BelowNormalIsOneStepUnderTheProcessAndOnlyForTheCaller) {
  ASSERT_EQ(MxGetCurrentThreadPriority(), kMxThreadPriorityNormal);
  int32_t first = 99, second = 99;
  std::thread lowered([&] {
    ASSERT_TRUE(MxSetCurrentThreadPriority(kMxThreadPriorityBelowNormal));
    first = MxGetCurrentThreadPriority();
    ASSERT_TRUE(MxSetCurrentThreadPriority(kMxThreadPriorityBelowNormal));
    second = MxGetCurrentThreadPriority();
  });
  lowered.join();
  EXPECT_EQ(first, kMxThreadPriorityBelowNormal);
  EXPECT_EQ(second, kMxThreadPriorityBelowNormal);
  EXPECT_EQ(MxGetCurrentThreadPriority(), kMxThreadPriorityNormal);
}

// The short time slices change only the slice: a lowered thread stays
// lowered while they are on and after they are off again.
TEST(MxThreadRunnerTest, ShortSlicesKeepTheThreadsPriority) {
  int32_t withShort = 99, afterShort = 99;
  std::thread lowered([&] {
    ASSERT_TRUE(MxSetCurrentThreadPriority(kMxThreadPriorityBelowNormal));
    MxSetCurrentThreadShortSlices(true);
    withShort = MxGetCurrentThreadPriority();
    MxSetCurrentThreadShortSlices(false);
    afterShort = MxGetCurrentThreadPriority();
  });
  lowered.join();
  EXPECT_EQ(withShort, kMxThreadPriorityBelowNormal);
  EXPECT_EQ(afterShort, kMxThreadPriorityBelowNormal);
}

TEST(MxThreadRunnerTest, SetNameKeepsTheFullNameForReadersAndIgnoresNull) {
  const std::string longName = "Tarnix worker thread with a long name";  // > 15 bytes
  const std::string hugeName(3000, 'n');
#ifdef _WIN32
  // Counts before the layer's own guard resumes execution.
  PVOID counter = AddVectoredExceptionHandler(1, CountNamingExceptions);
#endif
  std::promise<void> deleted;
  std::string named, afterNull, afterHuge;
  int32_t namingAfterNull = -1, namingAfterHuge = -1;
  (void)namingAfterNull;
  (void)namingAfterHuge;
  auto* runner = new TestRunner(
      [&](TestRunner* self) {
        const uint32_t id = MxGetCurrentThreadId();
        self->SetName(longName.c_str());
        named = DescriptionOf(id);
#ifdef _WIN32
        const int32_t before = gNamingExceptions.load();
#endif
        self->SetName(nullptr);
        afterNull = DescriptionOf(id);
#ifdef _WIN32
        namingAfterNull = gNamingExceptions.load() - before;
#endif
        self->SetName(hugeName.c_str());
        afterHuge = DescriptionOf(id);
#ifdef _WIN32
        namingAfterHuge = gNamingExceptions.load() - before;
#endif
      },
      &deleted);
  runner->Start();
  ASSERT_TRUE(WaitFor(deleted));
#ifdef _WIN32
  RemoveVectoredExceptionHandler(counter);
  EXPECT_EQ(namingAfterNull, 0);
  EXPECT_EQ(namingAfterHuge, 1);  // raised even though the description is refused
  if (named == "<none>") GTEST_SKIP() << "the system has no thread descriptions";
  EXPECT_EQ(named, longName);
  EXPECT_EQ(afterNull, longName);
  EXPECT_EQ(afterHuge, longName);  // 3000 UTF-16 units do not fit: not set
#else
  EXPECT_EQ(named, longName);
  EXPECT_EQ(afterNull, longName);
  EXPECT_EQ(afterHuge, hugeName);
#endif
}

TEST(MxThreadRunnerTest, ThreadTimesOfAThreadOfThisProcess) {
  int64_t user = -1, kernel = -1;
  EXPECT_TRUE(MxGetThreadTimes(MxGetCurrentThreadId(), &user, &kernel));
  EXPECT_GE(user, 0);
  EXPECT_GE(kernel, 0);
  user = kernel = -1;
  EXPECT_FALSE(MxGetThreadTimes(0xFFFFFFF0u, &user, &kernel));
  EXPECT_EQ(user, 0);
  EXPECT_EQ(kernel, 0);
}

TEST(MxGenericExceptionTest, RaiseMxErrorCarriesTheCodeAndText) {
  const int32_t code = -1;
  try {
    RaiseMxError(&code);
    FAIL() << "RaiseMxError returned";
  } catch (const MxGenericException& e) {
    EXPECT_STREQ(e.what(), "MxError");
    EXPECT_EQ(e.GetCode(), -1);
    MxGenericException copy = e;
    EXPECT_STREQ(copy.what(), "MxError");
  }
  EXPECT_STREQ(MxGenericException(4, nullptr).what(), "");
  InitModuleExchangeStatics();
}

TEST(MxMiscTest, ThreadStampsAndSourceMessages) {
  int object = 0;
  MxThreadStampRecord first, second;
  MxThreadStamp(&first, &object, 42);
  MxThreadStamp(&second, nullptr, 7);
  EXPECT_EQ(first.pointer, &object);
  EXPECT_EQ(first.value, 42);
  EXPECT_GE(first.serial, 1);
  EXPECT_GT(second.serial, first.serial);
  EXPECT_EQ(first.threadId, MxGetCurrentThreadId());
  EXPECT_NE(OnOtherThread([] { return MxGetCurrentThreadId(); }), MxGetCurrentThreadId());

  EXPECT_STREQ(MxFormatSourceMessage("a/b.cpp", 12, "Failed"), "Failed (a/b.cpp:12)");
  const std::string longPath(2020, 'p');
  EXPECT_STREQ(MxFormatSourceMessage(longPath.c_str(), 1, "Oops"), "Oops(BUFSMALL)");
  // 8 results stay valid on one thread.
  const char* texts[8];
  for (int i = 0; i < 8; ++i) texts[i] = MxFormatSourceMessage("f", i, "t");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(texts[i]), "t (f:" + std::to_string(i) + ")");
  // Another thread's messages never overwrite this thread's.
  const char* mine = MxFormatSourceMessage("mine", 1, "x");
  OnOtherThread([] {
    for (int i = 0; i < 16; ++i) MxFormatSourceMessage("theirs", i, "y");
    return 0;
  });
  EXPECT_STREQ(mine, "x (mine:1)");
}

}  // namespace
