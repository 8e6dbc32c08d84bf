/*
 * Checks the sleep functions, the timer pool behind them and the spin back-off steps. The sleep
 * tests share the process-wide pool: they empty it with ReleaseSleepTimerPool, sleep, then read
 * its size to tell whether a call went through a pooled timer. The pool tests build a
 * CSleepTimerPool of their own and drive Take and Give directly, from one thread and then from
 * several. Elapsed times are held to strict lower bounds but only loose upper ones, so a slow
 * machine does not fail them.
 */
#include "base/testing/test_sync.h"
#include "base/threads/sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/threads/sleep_timer_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedNs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Generous: Wine and loaded machines oversleep.
constexpr int64_t kUpperBoundNs = 5'000'000'000;

}  // namespace

TEST(SleepTest, NonPositiveSpansReturnWithoutATimer) {
  // The INT64_MIN microsecond case also needs the sign check to come before the conversion to
  // nanoseconds, since multiplying it by 1,000 would overflow.
  const std::function<void()> calls[] = {
      [] { SleepNanoseconds(0); },         [] { SleepNanoseconds(-5); },
      [] { SleepNanoseconds(INT64_MIN); }, [] { SleepMicroseconds(0); },
      [] { SleepMicroseconds(-1); },       [] { SleepMicroseconds(INT64_MIN); },
      [] { SleepMilliseconds(0); },        [] { SleepMilliseconds(-3); },
      [] { SleepMilliseconds(INT32_MIN); },
  };
  // Starting from an empty pool gives the final size its meaning: a call that took a timer would
  // have left its record behind.
  ReleaseSleepTimerPool();
  for (const auto& call : calls) {
    const auto start = Clock::now();
    call();
    EXPECT_LT(ElapsedNs(start), kUpperBoundNs);
  }
  EXPECT_EQ(SleepTimerPoolSize(), 0);
}

TEST(SleepTest, ShortSpansUseAPooledTimerLongOnesTheSystemSleep) {
  struct Case {
    const char* name;
    std::function<void()> call;
    int64_t ns;
    bool pooled;
  };
  // The cases sit on both sides of the 15 ms limit in each unit; 14,999 us becomes 14,999,000 ns
  // and still takes a timer, while exactly 15 ms does not.
  const Case cases[] = {
      {"1 us", [] { SleepNanoseconds(1'000); }, 1'000, true},
      {"14,999,999 ns", [] { SleepNanoseconds(14'999'999); }, 14'999'999, true},
      {"15,000,000 ns", [] { SleepNanoseconds(15'000'000); }, 15'000'000, false},
      {"14,999 us", [] { SleepMicroseconds(14'999); }, 14'999'000, true},
      {"15,000 us", [] { SleepMicroseconds(15'000); }, 15'000'000, false},
      {"14 ms", [] { SleepMilliseconds(14); }, 14'000'000, true},
      {"15 ms", [] { SleepMilliseconds(15); }, 15'000'000, false},
  };
  for (const Case& c : cases) {
    ReleaseSleepTimerPool();
    const auto start = Clock::now();
    c.call();
    const int64_t elapsed = ElapsedNs(start);
    // Holds on both paths because spans round up: 14,999,999 ns is armed as 150,000 units of 100
    // ns, which is 15 ms.
    EXPECT_GE(elapsed, c.ns) << c.name;
    EXPECT_LT(elapsed, kUpperBoundNs) << c.name;
    EXPECT_EQ(SleepTimerPoolSize(), c.pooled ? 1 : 0) << c.name;
  }
  // Later short sleeps reuse the record.
  SleepNanoseconds(1'000);
  // The loop's last case left the pool empty, so the sleep above made the record and this one
  // takes it out and returns it.
  SleepNanoseconds(2'000);
  EXPECT_EQ(SleepTimerPoolSize(), 1);
}

TEST(SleepTest, PoolHandsOutTheLastReturnedRecordFirst) {
  CSleepTimerPool pool;
  CSleepTimerRecord* a = pool.Take();  // two sleepers at once
  CSleepTimerRecord* b = pool.Take();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Size counts resting records only, so the two in use do not show.
  EXPECT_EQ(pool.Size(), 0);
  pool.Give(a);
  pool.Give(b);
  EXPECT_EQ(pool.Size(), 2);
  CSleepTimerRecord* c = pool.Take();  // a third sleep reuses one
  // Give pushes at the head, leaving b in front of a.
  EXPECT_EQ(c, b);
  EXPECT_EQ(pool.Size(), 1);
  pool.Give(c);
  EXPECT_EQ(pool.Size(), 2);
  pool.ReleaseAll();
  EXPECT_EQ(pool.Size(), 0);
  pool.ReleaseAll();
}

TEST(SleepTest, PoolStaysConsistentUnderConcurrentSleepers) {
  // Each thread marks the record it holds; a record handed to two threads at
  // once (the ABA hazard of a bare compare-and-swap list) shows up as a mark
  // changed under its holder.
  constexpr int32_t kThreads = 6;
  constexpr int32_t kRounds = 3000;
  CSleepTimerPool pool;
  std::atomic<int32_t> inUse{0};
  std::atomic<int32_t> peak{0};
  std::atomic<int32_t> stolen{0};
  CTestLatch start(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A distinct value per thread, such as 0x1050 for t = 5; it is only compared, never
      // dereferenced.
      auto* mark = reinterpret_cast<CSleepTimerRecord*>(static_cast<uintptr_t>(0x1000 + t * 16));
      start.arrive_and_wait();
      for (int32_t i = 0; i < kRounds; ++i) {
        CSleepTimerRecord* r = pool.Take();
        // A failure returns from this lambda only; the other threads go on.
        ASSERT_NE(r, nullptr);
        const int32_t now = inUse.fetch_add(1) + 1;
        int32_t seen = peak.load();
        // Raises peak to now; a failed exchange reloads seen, so the loop ends once another thread
        // has stored a value at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // The link is free to carry the mark while the record is out, since Give overwrites it.
        // Atomic access keeps the check well defined even if two threads held the same record.
        std::atomic_ref<CSleepTimerRecord*>(r->next).store(mark);
        if (i % 64 == 0) std::this_thread::yield();
        if (std::atomic_ref<CSleepTimerRecord*>(r->next).load() != mark) stolen.fetch_add(1);
        std::atomic_ref<CSleepTimerRecord*>(r->next).store(nullptr);
        // Counted down before Give, so inUse never exceeds the records that exist and peak is a
        // valid lower bound for the final size.
        inUse.fetch_sub(1);
        pool.Give(r);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(stolen.load(), 0);
  // Every record made is back, and none was made while another rested.
  EXPECT_GE(pool.Size(), peak.load());
  EXPECT_LE(pool.Size(), kThreads);
  // The pool has no destructor that frees its records, so a local one must be released by hand.
  pool.ReleaseAll();
}

TEST(SleepTest, ConcurrentShortSleepsGrowThePoolToTheirNumber) {
  constexpr int32_t kThreads = 4;
  ReleaseSleepTimerPool();
  CTestLatch start(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int32_t i = 0; i < 20; ++i) {
        const auto begin = Clock::now();
        SleepNanoseconds(1'000'000);
        EXPECT_GE(ElapsedNs(begin), 1'000'000);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const int32_t size = SleepTimerPoolSize();
  // How far the sleeps overlap is up to the scheduler: sleeps that never overlap share one record,
  // so only the range is fixed.
  EXPECT_GE(size, 1);
  EXPECT_LE(size, kThreads);
  SleepNanoseconds(1'000);  // reuses: no growth
  EXPECT_EQ(SleepTimerPoolSize(), size);
}

TEST(SpinBackOffTest, StepsFollowTheProcessorCount) {
  struct Case {
    int32_t processors;
    int32_t pauseUntil;  // first attempt that no longer pauses
    int32_t yieldUntil;  // first attempt that sleeps
  };
  // With P processors, pausing ends at P + 2 and yielding at the larger of 2 * (P + 2) and 20: 8
  // gives 10 and 20, 16 gives 18 and 36. A count of 0 is treated as 1, which never pauses.
  const Case cases[] = {{8, 10, 20}, {1, 0, 20}, {0, 0, 20}, {2, 4, 20}, {16, 18, 36}};
  for (const Case& c : cases) {
    for (int32_t attempt = 0; attempt < c.yieldUntil + 3; ++attempt) {
      const SpinBackOffStep expected = attempt < c.pauseUntil   ? SpinBackOffStep::Pause
                                       : attempt < c.yieldUntil ? SpinBackOffStep::Yield
                                                                : SpinBackOffStep::Sleep;
      EXPECT_EQ(SpinBackOffStepFor(attempt, c.processors), expected)
          << c.processors << " processors, attempt " << attempt;
    }
  }
  EXPECT_EQ(SpinBackOffStepFor(INT32_MAX, 8), SpinBackOffStep::Sleep);
  // P + 2 is computed in 64 bits; in 32 bits it would overflow here.
  EXPECT_EQ(SpinBackOffStepFor(0, INT32_MAX), SpinBackOffStep::Pause);

  // Every step runs, whatever the machine.
  CCPUFeatureWord one;
  one.processorCount = 1;
  CCPUFeatureWord::OverrideForTesting(one);
  for (int32_t attempt : {0, 19, 20}) SpinBackOff(attempt);
  CCPUFeatureWord::ResetForTesting();
}
