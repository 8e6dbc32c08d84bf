#include "base/containers/concurrent_hash_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/testing/test_sync.h"

namespace {

// Whole-number keys; Hash can be made weak so that probe walks get long.
template <uint32_t kModulus>
struct TNumberKeyTraits {
  static uint64_t Empty() { return 0; }
  static uint64_t Deleted() { return ~uint64_t{0}; }
  static uint32_t Hash(uint64_t key) {
    const uint32_t h = static_cast<uint32_t>(key * 0x9E3779B97F4A7C15u >> 32);
    return kModulus == 0 ? h : h % kModulus;
  }
  static bool Equal(uint64_t a, uint64_t b) { return a == b; }
};

template <class Traits>
void CompareWithUnorderedMap(uint32_t seed, int32_t requestedSize) {
  TConcurrentHashMap<uint64_t, uint64_t, Traits> map(requestedSize);
  std::unordered_map<uint64_t, uint64_t> oracle;
  std::mt19937_64 random(seed);
  // Key range larger than the number of inserts, so finds also miss.
  std::uniform_int_distribution<uint64_t> keys(1, 6000);
  for (int32_t op = 0; op < 20000; ++op) {
    const uint64_t key = keys(random);
    if (random() % 3 == 0) {
      const uint64_t value = random() | 1;
      const bool present = oracle.count(key) != 0;
      ASSERT_EQ(map.Insert(key, value), present) << "op " << op << " key " << key;
      oracle[key] = value;
      ASSERT_EQ(map.Count(), static_cast<int32_t>(oracle.size()));
      ASSERT_LT(map.Count(), map.GrowLimit() + 1);
    } else {
      const auto it = oracle.find(key);
      ASSERT_EQ(map.Find(key), it == oracle.end() ? 0u : it->second) << "op " << op << " key " << key;
    }
  }
  for (const auto& [key, value] : oracle) ASSERT_EQ(map.Find(key), value) << key;
}

}  // namespace

TEST(ConcurrentHashMapStress, AgreesWithUnorderedMapUnderRandomOperations) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    CompareWithUnorderedMap<TNumberKeyTraits<0>>(seed, 1);
    // Every key hashes into 13 buckets: long walks that wrap at the end.
    CompareWithUnorderedMap<TNumberKeyTraits<13>>(seed, 512);
  }
}

TEST(ConcurrentHashMap, GrowsAtOneTenthToTwentyTimesTheEntries) {
  TConcurrentHashMap<uint64_t, uint64_t, TNumberKeyTraits<0>> map(512);
  EXPECT_EQ(map.Capacity(), 769);
  EXPECT_EQ(map.GrowLimit(), 76);
  for (uint64_t key = 1; key <= 76; ++key) EXPECT_FALSE(map.Insert(key, key * 10));
  EXPECT_EQ(map.Capacity(), 769);
  EXPECT_FALSE(map.Insert(77, 770));  // the 77th key grows the table first
  EXPECT_EQ(map.Capacity(), 1543);    // NextPrime(76 * 20)
  EXPECT_EQ(map.Count(), 77);
  for (uint64_t key = 1; key <= 77; ++key) EXPECT_EQ(map.Find(key), key * 10);

  // An equal key again: value replaced, count unchanged.
  EXPECT_TRUE(map.Insert(5, 55));
  EXPECT_EQ(map.Find(5), 55u);
  EXPECT_EQ(map.Count(), 77);

  map.Grow(5000);
  EXPECT_EQ(map.Capacity(), 6151);
  EXPECT_EQ(map.Count(), 77);
  EXPECT_EQ(map.Find(77), 770u);
  // A size too small for the live entries still leaves a free bucket.
  map.Grow(1);
  EXPECT_GT(map.Capacity(), 77);
  for (uint64_t key = 1; key <= 77; ++key) EXPECT_EQ(map.Find(key), key == 5 ? 55u : key * 10);
  EXPECT_FALSE(map.Insert(78, 780));  // and the next insert grows it again
  EXPECT_EQ(map.Find(78), 780u);
}

TEST(ConcurrentHashMap, RefusesTheEmptyAndTheDeletedKey) {
  TConcurrentHashMap<uint64_t, uint64_t, TNumberKeyTraits<0>> map(16);
  EXPECT_FALSE(map.Insert(0, 1));
  EXPECT_FALSE(map.Insert(~uint64_t{0}, 2));
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Find(0), 0u);
  EXPECT_EQ(map.Find(~uint64_t{0}), 0u);
}

TEST(ConcurrentHashMap, StringKeysCompareByText) {
  EXPECT_EQ(StringKeyHash(nullptr), 433209919u);
  EXPECT_EQ(StringKeyHash(""), 433209919u);
  // ((433209919 rotl 5) ^ 'a'): worked out by hand.
  const uint32_t rotated = (433209919u << 5) | (433209919u >> 27);
  EXPECT_EQ(StringKeyHash("a"), rotated ^ 0x61u);
  EXPECT_EQ(StringKeyHash("\xff"), rotated ^ 0xFFu);  // bytes are taken unsigned

  TConcurrentHashMap<const char*, const char*, CStringKeyTraits> map(512);
  const std::string first = "symbol";
  const std::string second = "symbol";  // same text, another address
  ASSERT_NE(first.c_str(), second.c_str());
  EXPECT_FALSE(map.Insert(first.c_str(), "one"));
  EXPECT_STREQ(map.Find(second.c_str()), "one");
  EXPECT_TRUE(map.Insert(second.c_str(), "two"));
  EXPECT_STREQ(map.Find(first.c_str()), "two");
  EXPECT_EQ(map.Find("other"), nullptr);
  EXPECT_EQ(map.Find(nullptr), nullptr);
}

namespace {

// Every key hashes to bucket 0, so a lookup compares its way along the
// buckets; the lookup of the thread marked as the held reader stops inside
// its first comparison until the gate opens.
struct CHeldReaderTraits {
  static inline thread_local bool heldReader = false;
  static inline CTestGate* inside = nullptr;
  static inline CTestGate* resume = nullptr;
  static uint64_t Empty() { return 0; }
  static uint64_t Deleted() { return ~uint64_t{0}; }
  static uint32_t Hash(uint64_t) { return 0; }
  static bool Equal(uint64_t a, uint64_t b) {
    if (heldReader) {
      heldReader = false;
      inside->Open();
      resume->Wait();
    }
    return a == b;
  }
};

}  // namespace

TEST(ConcurrentHashMap, AReaderOnAReplacedTableFinishesItsWalkAfterTwoGrowths) {
  CTestGate inside;
  CTestGate resume;
  CHeldReaderTraits::inside = &inside;
  CHeldReaderTraits::resume = &resume;
  TConcurrentHashMap<uint64_t, uint64_t, CHeldReaderTraits> map(16);  // 53 buckets, limit 5
  map.Insert(1, 10);
  uint64_t seen = 0;
  std::thread reader([&] {
    CHeldReaderTraits::heldReader = true;
    seen = map.Find(1000);  // not there: walks past key 1, held while comparing
  });
  ASSERT_TRUE(inside.Wait());
  const int32_t before = map.Capacity();
  for (uint64_t key = 2; key < 60; ++key) map.Insert(key, key);  // grows at 5, 19 and 38 keys
  map.Insert(1000, 7);
  EXPECT_GT(map.Capacity(), before * 4);
  resume.Open();
  reader.join();
  // The walk ended on its own table (not freed), which never held key 1000.
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(map.Find(1000), 7u);
}

// Four readers look up keys the writer has published while it inserts,
// replaces and grows the table many times: no reader may miss a published key
// or see a value that was never stored, and the tables they walk must stay
// valid (AddressSanitizer and ThreadSanitizer watch the memory).
TEST(ConcurrentHashMap, ReadersFindEveryPublishedKeyWhileOneWriterGrowsTheMap) {
  TConcurrentHashMap<uint64_t, uint64_t, TNumberKeyTraits<0>> map(1);
  constexpr uint64_t kKeys = 20000;
  std::atomic<uint64_t> published{0};
  std::atomic<bool> failed{false};
  std::atomic<int32_t> readersStarted{0};

  auto reader = [&](uint32_t seed) {
    std::mt19937_64 random(seed);
    readersStarted.fetch_add(1);
    uint64_t checks = 0;
    for (;;) {
      const uint64_t limit = published.load(std::memory_order_acquire);
      if (limit == 0) continue;
      const uint64_t key = 1 + random() % limit;
      const uint64_t value = map.Find(key);
      // The writer stores key * 2 and later may replace it with key * 2 + 1.
      if (value != key * 2 && value != key * 2 + 1) failed.store(true);
      ++checks;
      if (limit == kKeys && checks > 50000) return;
    }
  };
  std::vector<std::thread> readers;
  for (uint32_t r = 0; r < 4; ++r) readers.emplace_back(reader, r + 1);

  while (readersStarted.load() < 4) std::this_thread::yield();
  for (uint64_t key = 1; key <= kKeys; ++key) {
    map.Insert(key, key * 2);
    if (key % 3 == 0) map.Insert(key / 3, key / 3 * 2 + 1);  // replace an older value
    published.store(key, std::memory_order_release);
  }
  for (auto& t : readers) t.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(map.Count(), static_cast<int32_t>(kKeys));
  EXPECT_GE(map.Capacity(), static_cast<int32_t>(kKeys * 10));
}
