/*
 * Checks the ring's counters first on one thread, where each expected slot or refusal can be
 * worked out by hand, then under contention. The single-threaded cases play several writers and
 * readers by leaving reservations open and committing them in a chosen order. The last case adds a
 * real slot array and threads, and tallies every value after the joins.
 */
#include "base/threads/lock_free_ring_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

TEST(LockFreeRingIndex, CapacityMustBeZeroOrAPowerOfTwo) {
  for (int32_t ok : {0, 1, 2, 1024, 1 << 30}) {
    EXPECT_NO_THROW(CLockFreeRingIndex ring(ok)) << ok;
  }
  // INT32_MIN has a single bit set, as a power of two does, so the sign test has to reject it
  // before capacity - 1 is computed.
  for (int32_t bad : {3, 6, 1000, -1, -4, INT32_MIN}) {
    try {
      CLockFreeRingIndex ring(bad);
      ADD_FAILURE() << "no throw for " << bad;
    } catch (int code) {
      EXPECT_EQ(code, -1) << bad;
    }
  }
}

TEST(LockFreeRingIndex, HoldsAtMostCapacityMinusOne) {
  CLockFreeRingIndex ring(8);
  EXPECT_EQ(ring.ReserveWrite(8), -1);
  EXPECT_EQ(ring.ReserveWrite(5), 0);
  EXPECT_EQ(ring.ReserveWrite(3), -1);  // 5 + 3 >= 8
  EXPECT_EQ(ring.ReserveWrite(2), 5);
  EXPECT_EQ(ring.ReserveWrite(1), -1);
  EXPECT_EQ(ring.Available(), 0);  // nothing committed yet
  // Brings writes-done to 5 while 7 are reserved, so nothing is published until the next commit
  // reaches 7.
  ring.CommitWrite(5);
  ring.CommitWrite(2);
  EXPECT_EQ(ring.Available(), 7);
  EXPECT_EQ(ring.ReserveRead(8), -1);
  EXPECT_EQ(ring.ReserveRead(4), 0);
  EXPECT_EQ(ring.Available(), 3);
  // Reserved for reading but not released: still no room for writers.
  EXPECT_EQ(ring.ReserveWrite(1), -1);
  // Read-released moves to 4. The next reservation first sees 7 + 4 >= 8 by the remembered value
  // 0, reloads, and fits with 3 + 4 = 7.
  ring.CommitRead(4);
  // The free region wraps past the end: slots 7, 0, 1, 2.
  EXPECT_EQ(ring.ReserveWrite(4), 7);
  ring.CommitWrite(4);
  EXPECT_EQ(ring.Available(), 7);
  EXPECT_EQ(ring.ReserveRead(7), 4);
  ring.CommitRead(7);
  EXPECT_EQ(ring.Available(), 0);
  EXPECT_EQ(ring.ReserveRead(1), -1);
  EXPECT_EQ(ring.ReserveWrite(-1), -1);
  EXPECT_EQ(ring.ReserveRead(-1), -1);
}

TEST(LockFreeRingIndex, LastOverlappingWriterPublishesAll) {
  CLockFreeRingIndex ring(16);
  EXPECT_EQ(ring.ReserveWrite(3), 0);  // writer A
  EXPECT_EQ(ring.ReserveWrite(4), 3);  // writer B
  ring.CommitWrite(4);                 // B finishes first: A's slots are not written yet
  EXPECT_EQ(ring.Available(), 0);
  ring.CommitWrite(3);  // A is last and publishes both
  EXPECT_EQ(ring.Available(), 7);

  // Readers likewise: slots come free only when the last open read ends.
  EXPECT_EQ(ring.ReserveRead(2), 0);
  EXPECT_EQ(ring.ReserveRead(5), 2);
  ring.CommitRead(5);
  EXPECT_EQ(ring.ReserveWrite(9), -1);  // 7 + 9 >= 16: the 7 stay held until the first read ends
  ring.CommitRead(2);
  // All 7 are released, so 0 + 15 < 16 fits, starting at position 7.
  EXPECT_EQ(ring.ReserveWrite(15), 7);
}

TEST(LockFreeRingIndex, CapacityZeroHoldsNothing) {
  CLockFreeRingIndex ring(0);
  EXPECT_EQ(ring.ReserveWrite(1), -1);
  // Even an empty reservation is refused, since 0 + 0 >= 0.
  EXPECT_EQ(ring.ReserveWrite(0), -1);
  EXPECT_EQ(ring.Available(), 0);
}

// Many producers and many consumers over one slot array: every value passes
// exactly once and arrives intact (ThreadSanitizer also checks that the slot
// copies are ordered by the counters).
TEST(LockFreeRingIndex, ManyProducersAndConsumersPassEveryValueOnce) {
  constexpr int32_t kCapacity = 64;
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr uint32_t kPerProducer = 20000;
  CLockFreeRingIndex ring(kCapacity);
  std::vector<uint64_t> slots(kCapacity);
  std::atomic<int> producersLeft{kProducers};
  std::vector<std::vector<uint64_t>> received(kConsumers);

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      uint32_t next = 0;
      while (next < kPerProducer) {
        const int32_t n = static_cast<int32_t>(1 + (next % 3));
        // Clips the last batch: at next = 19999, n is 2 but one value is left.
        const int32_t count = std::min<int32_t>(n, static_cast<int32_t>(kPerProducer - next));
        const int32_t at = ring.ReserveWrite(count);
        if (at < 0) {
          std::this_thread::yield();
          continue;
        }
        // The producer goes in the high 32 bits and its serial in the low 32, so the tally can
        // identify each value.
        for (int32_t i = 0; i < count; ++i)
          slots[static_cast<size_t>((at + i) & (kCapacity - 1))] =
              (static_cast<uint64_t>(p) << 32) | (next + static_cast<uint32_t>(i));
        ring.CommitWrite(count);
        next += static_cast<uint32_t>(count);
      }
      producersLeft.fetch_sub(1);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        // Read before Available(): if it were read after an empty result, a producer could publish
        // and finish in between, and this consumer would leave values behind.
        const bool producersDone = producersLeft.load() == 0;
        // Asking for no more than is available lets a remainder smaller than 1 + c drain. Another
        // consumer may still take it first, hence the check on at.
        const int32_t want = std::min<int32_t>(ring.Available(), 1 + c);
        if (want > 0) {
          const int32_t at = ring.ReserveRead(want);
          if (at >= 0) {
            for (int32_t i = 0; i < want; ++i)
              received[static_cast<size_t>(c)].push_back(
                  slots[static_cast<size_t>((at + i) & (kCapacity - 1))]);
            ring.CommitRead(want);
            continue;
          }
        }
        if (producersDone && ring.Available() == 0) return;
        std::this_thread::yield();
      }
    });
  }
  // The lists are read without a lock below, which is sound only after every join.
  for (auto& t : threads) t.join();

  std::vector<std::vector<uint8_t>> seen(kProducers, std::vector<uint8_t>(kPerProducer, 0));
  size_t total = 0;
  for (const auto& list : received) {
    for (uint64_t value : list) {
      const uint32_t producer = static_cast<uint32_t>(value >> 32);
      const uint32_t serial = static_cast<uint32_t>(value);
      // Bounds are asserted before the values index seen.
      ASSERT_LT(producer, static_cast<uint32_t>(kProducers));
      ASSERT_LT(serial, kPerProducer);
      ASSERT_EQ(seen[producer][serial], 0) << "value passed twice";
      seen[producer][serial] = 1;
      ++total;
    }
  }
  // With duplicates excluded above, a total of 80000 means no value was lost.
  EXPECT_EQ(total, static_cast<size_t>(kProducers) * kPerProducer);
}
