/*
 * Exercises a spin lock, its scope guard and a condition that waits with that lock, checking both
 * the answers and the raw words behind them: a lock word of 1 means held, 0 free. The
 * single-threaded tests pin down the rules for null, busy and unheld locks. The threaded ones poll
 * the condition's waiter count before a signal that must arrive, since a signal with no waiter is
 * dropped, and join their threads before reading the words plainly.
 */
#include "base/threads/spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Atomic read of a word that other threads may be changing. The plain reads in the tests happen
// where no other thread is using the word.
int32_t Load(const int32_t& w) { return std::atomic_ref<const int32_t>(w).load(); }

// Polls until pred holds; false after a generous deadline.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // The predicate is tested before the clock, so a condition that already holds succeeds whatever
  // the time.
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

TEST(SpinLockTest, AcquireAndRelease) {
  // A null lock counts as acquired and as released, with or without waiting.
  EXPECT_TRUE(CSpinLock::Acquire(nullptr, false));
  EXPECT_TRUE(CSpinLock::Acquire(nullptr, true));
  EXPECT_TRUE(CSpinLock::Release(nullptr));
  CSpinLock::Init(nullptr);

  CSpinLock lock;
  // A non-zero start shows that Init really stores 0.
  lock.word = 7;
  CSpinLock::Init(&lock);
  EXPECT_EQ(lock.word, 0);
  EXPECT_FALSE(CSpinLock::Release(&lock));  // not held: nothing changes
  EXPECT_EQ(lock.word, 0);
  EXPECT_TRUE(CSpinLock::Acquire(&lock, false));
  EXPECT_EQ(lock.word, 1);
  EXPECT_FALSE(CSpinLock::Acquire(&lock, false));  // busy, no waiting
  EXPECT_EQ(lock.word, 1);
  EXPECT_TRUE(CSpinLock::Release(&lock));
  EXPECT_EQ(lock.word, 0);
  CSpinLock::Destroy(&lock);
}

TEST(SpinLockTest, Guard) {
  CSpinLock lock;
  {
    CSpinLockGuard guard(&lock);
    EXPECT_TRUE(guard.held);
    EXPECT_EQ(lock.word, 1);
    // The word is already 1, so a fresh attempt without waiting would fail; true here shows that a
    // holding guard does not acquire twice.
    EXPECT_TRUE(guard.Lock(false));  // already held
  }
  EXPECT_EQ(lock.word, 0);

  // Constructed without acquiring: Unlock answers true and releases nothing.
  ASSERT_TRUE(CSpinLock::Acquire(&lock, false));
  {
    CSpinLockGuard guard(&lock, false);
    EXPECT_FALSE(guard.held);
    EXPECT_TRUE(guard.Unlock());
    EXPECT_EQ(lock.word, 1);
    EXPECT_FALSE(guard.Lock(false));  // someone else holds it
    EXPECT_FALSE(guard.held);
  }
  // The failed Lock left held false, so the guard's destructor must leave the outer acquisition
  // alone.
  EXPECT_EQ(lock.word, 1);
  ASSERT_TRUE(CSpinLock::Release(&lock));

  CSpinLockGuard nullGuard(nullptr);
  EXPECT_TRUE(nullGuard.held);
  EXPECT_TRUE(nullGuard.Unlock());
}

TEST(SpinLockTest, ExcludesContendingThreads) {
  constexpr int32_t kThreads = 4;
  constexpr int32_t kRounds = 20000;
  CSpinLock lock;
  int64_t counter = 0;  // guarded by lock only
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int32_t i = 0; i < kRounds; ++i) {
        CSpinLockGuard guard(&lock);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 x 20000 = 80000. Overlapping increments could lose an update and leave the sum short.
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
  EXPECT_EQ(lock.word, 0);
}

TEST(SpinConditionTest, WaitNeedsTheLockAndTimesOut) {
  CSpinLock lock;
  CSpinCondition condition;
  CSpinCondition::Init(&condition);
  EXPECT_FALSE(CSpinCondition::Wait(&condition, &lock, 1'000'000));  // lock not held
  EXPECT_EQ(lock.word, 0);

  ASSERT_TRUE(CSpinLock::Acquire(&lock, false));
  CSpinCondition::Signal(&condition);  // nobody waits: no effect
  CSpinCondition::Broadcast(&condition);
  EXPECT_EQ(condition.signals, 0);

  EXPECT_FALSE(CSpinCondition::Wait(&condition, &lock, 0));  // checks once
  const auto start = Clock::now();
  EXPECT_FALSE(CSpinCondition::Wait(&condition, &lock, 3'500'000));
  // 3,500,000 ns are 3,500 us. Just the lower bound is checked, because a loaded machine may
  // return much later.
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(3'500));
  EXPECT_EQ(lock.word, 1);  // held again
  EXPECT_EQ(condition.waiters, 0);
  EXPECT_EQ(condition.signals, 0);
}

TEST(SpinConditionTest, SignalWakesOneBroadcastWakesAll) {
  CSpinLock lock;
  CSpinCondition condition;
  constexpr int64_t kLongNs = 20'000'000'000;
  std::atomic<int32_t> woken{0};
  auto waiter = [&] {
    CSpinLockGuard guard(&lock);
    // A waiter counts as woken when Wait answers true and the lock is held again on return. Its
    // guard then releases the lock, which lets the next waiter of a broadcast return in turn.
    if (CSpinCondition::Wait(&condition, &lock, kLongNs) && Load(lock.word) == 1) {
      woken.fetch_add(1);
    }
  };

  std::thread one(waiter);
  // A signal sent before the waiter is registered would have no effect, and the waiter would sleep
  // out its 20 seconds.
  ASSERT_TRUE(WaitUntil([&] { return Load(condition.waiters) == 1; }));
  CSpinCondition::Signal(&condition);
  one.join();
  EXPECT_EQ(woken.load(), 1);

  std::vector<std::thread> three;
  for (int i = 0; i < 3; ++i) three.emplace_back(waiter);
  ASSERT_TRUE(WaitUntil([&] { return Load(condition.waiters) == 3; }));
  CSpinCondition::Broadcast(&condition);
  for (std::thread& t : three) t.join();
  // One from the signal plus three from the broadcast.
  EXPECT_EQ(woken.load(), 4);
  EXPECT_EQ(condition.waiters, 0);
  EXPECT_EQ(condition.signals, 0);
}

TEST(SpinConditionTest, NoWakeUpIsLeftBehindWhenWaitersTimeOut) {
  // Signals racing with waiters whose time runs out: afterwards the counts are
  // back at rest (a wake-up nobody took would make every later Wait fail at
  // once), and a new waiter is still woken.
  CSpinLock lock;
  CSpinCondition condition;
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  for (int32_t t = 0; t < 3; ++t) {
    waiters.emplace_back([&] {
      for (int32_t i = 0; i < 5000; ++i) {
        CSpinLockGuard guard(&lock);
        // In each thread 10 of the 5000 waits (i = 0, 500, ...) allow 20 us; the others have a
        // timeout of 0. The result is ignored, since a signal may or may not come in time.
        CSpinCondition::Wait(&condition, &lock, i % 500 == 0 ? 20'000 : 0);
      }
    });
  }
  std::thread signaller([&] {
    for (int32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      CSpinCondition::Signal(&condition);
      if (i % 256 == 0) std::this_thread::yield();
    }
  });
  for (std::thread& t : waiters) t.join();
  // The signaller runs until the last waiter has finished and is joined before the counts are
  // read, so nothing changes them during the checks.
  stop.store(true);
  signaller.join();
  EXPECT_EQ(condition.waiters, 0);
  EXPECT_EQ(condition.signals, 0);

  // A later waiter still waits and is woken.
  std::atomic<bool> result{false};
  std::thread late([&] {
    CSpinLockGuard guard(&lock);
    result = CSpinCondition::Wait(&condition, &lock, 20'000'000'000);
  });
  ASSERT_TRUE(WaitUntil([&] { return Load(condition.waiters) == 1; }));
  CSpinCondition::Signal(&condition);
  late.join();
  EXPECT_TRUE(result.load());
}
