#include "mx/locked_hash_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mx/locked_list.h"
#include "mx/time_conversion.h"

namespace {

TEST(MxLockedHashMapTest, GrowsFromNinetySevenToOneNinetyThreeOnTheTenthInsert) {
  MxLockedHashMap<MxIntKey> map;
  EXPECT_EQ(map.Capacity(), 97);
  EXPECT_EQ(map.Limit(), 9);
  for (uint32_t key = 1; key <= 9; ++key) EXPECT_FALSE(map.Put(key, key * 10));
  EXPECT_EQ(map.Capacity(), 97);
  EXPECT_FALSE(map.Put(10, 100));
  EXPECT_EQ(map.Capacity(), 193);  // NextPrime(20 x 9 live entries)
  EXPECT_EQ(map.UsedCells(), 10);
  for (uint32_t key = 1; key <= 10; ++key) {
    uint64_t value = 0;
    ASSERT_TRUE(map.Find(key, &value)) << key;
    EXPECT_EQ(value, key * 10);
  }
  EXPECT_FALSE(map.Find(11, nullptr));
  EXPECT_FALSE(map.Find(0, nullptr));  // 0 marks a free cell, never a key
}

TEST(MxLockedHashMapTest, HashesOfTheThreeKeyKinds) {
  EXPECT_EQ(MxTextKey::Hash("a"), 0x1AE36C06u);
  EXPECT_EQ(MxTextKey::Hash("a") % 97, 56u);
  EXPECT_EQ(MxPointerKey::Hash(0x40), MxPointerKey::Hash(1));
  EXPECT_EQ(MxPointerKey::Hash(0x41), 0x41u);
  EXPECT_EQ(MxIntKey::Hash(0x12345678), 0x12345678u);
}

TEST(MxLockedHashMapTest, PutAnswersWhetherTheKeyWasThereAndKeepsOneEntry) {
  MxLockedHashMap<MxTextKey> map;
  std::string key = "Foo::Bar";
  EXPECT_FALSE(map.Put(key.c_str(), 1));
  key[0] = 'X';  // the map keeps its own copy of the text
  EXPECT_TRUE(map.Put("Foo::Bar", 2));
  EXPECT_EQ(map.UsedCells(), 1);
  uint64_t value = 0;
  ASSERT_TRUE(map.Find("Foo::Bar", &value));
  EXPECT_EQ(value, 2u);
  EXPECT_FALSE(map.Find("Xoo::Bar", nullptr));
}

TEST(MxLockedHashMapTest, ErasingLeavesTombstonesOnlyInsideAProbeChain) {
  // Integer keys hash to themselves: 5, 5 + 97 and 5 + 194 share one chain.
  MxLockedHashMap<MxIntKey> map;
  map.Put(5, 1);
  EXPECT_TRUE(map.Erase(5));
  EXPECT_EQ(map.Tombstones(), 0);  // the chain ended behind it
  EXPECT_EQ(map.UsedCells(), 0);
  EXPECT_FALSE(map.Erase(5));

  map.Put(5, 1);
  map.Put(102, 2);
  map.Put(199, 3);
  EXPECT_TRUE(map.Erase(5));
  EXPECT_EQ(map.Tombstones(), 1);
  uint64_t value = 0;
  ASSERT_TRUE(map.Find(199, &value));  // probing passes over the tombstone
  EXPECT_EQ(value, 3u);
  // Erasing the chain's end frees it and the tombstones that led to it.
  EXPECT_TRUE(map.Erase(199));
  EXPECT_TRUE(map.Erase(102));
  EXPECT_EQ(map.Tombstones(), 0);
  EXPECT_EQ(map.UsedCells(), 0);
}

TEST(MxLockedHashMapTest, TombstonesAreCountedTowardsGrowthAndDroppedByIt) {
  MxLockedHashMap<MxIntKey> map;
  // Keys 1..4 each followed in its chain, so that every erase leaves a tombstone.
  for (uint32_t key = 1; key <= 4; ++key) {
    map.Put(key, key);
    map.Put(key + 97, key);
  }
  for (uint32_t key = 1; key <= 4; ++key) map.Erase(key);
  EXPECT_EQ(map.Tombstones(), 4);
  map.Put(50, 0);  // count 9 = limit
  map.Put(51, 0);  // grows: 5 live entries, so NextPrime(max(97, 100)) = 193, no tombstones
  EXPECT_EQ(map.Capacity(), 193);
  EXPECT_EQ(map.Tombstones(), 0);
  EXPECT_EQ(map.UsedCells(), 6);
  for (uint32_t key = 1; key <= 4; ++key) EXPECT_TRUE(map.Find(key + 97, nullptr));
}

// Readers walk the map without a lock while one writer grows it several times
// and erases text keys under them. The sanitizers see any freed block or text
// that a reader still touches.
void ReadWhileChurning() {
  MxLockedHashMap<MxTextKey> map;
  constexpr int kStable = 8;
  for (int i = 0; i < kStable; ++i) map.Put(("stable" + std::to_string(i)).c_str(), i + 1);
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::atomic<int> latest{0};  // the churn key the writer touched last
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      uint64_t value = 0;
      while (!done.load(std::memory_order_acquire)) {
        for (int i = 0; i < kStable; ++i) {
          const std::string key = "stable" + std::to_string((i + r) % kStable);
          if (!map.Find(key.c_str(), &value) || value != static_cast<uint64_t>((i + r) % kStable + 1)) {
            misses.fetch_add(1);
          }
        }
        // Keys that come and go: a reader compares their texts while the
        // writer erases them.
        const int touched = latest.load(std::memory_order_relaxed);
        for (int back = 0; back < 4; ++back) map.Find(("churn" + std::to_string(touched - back)).c_str(), &value);
      }
    });
  }
  int grown = 0;
  int capacity = map.Capacity();
  for (int i = 0; i < 20000; ++i) {
    const std::string key = "churn" + std::to_string(i);
    map.Put(key.c_str(), static_cast<uint64_t>(i));
    latest.store(i, std::memory_order_relaxed);
    if (i % 3 == 0) map.Erase(key.c_str());
    if (map.Capacity() != capacity) {
      capacity = map.Capacity();
      ++grown;
    }
  }
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  EXPECT_GE(grown, 3);
  EXPECT_EQ(misses.load(), 0);
}

TEST(MxLockedHashMapTest, LockFreeReadersSurviveGrowthAndErasure) {
  // A reader meets a freed block or text only in a narrow window: a few
  // rounds make a fault show nearly every run.
  for (int round = 0; round < 4; ++round) ReadWhileChurning();
}

TEST(MxLockedListTest, PushBackRemoveAndNestedWalks) {
  MxLockedList<int> list;
  EXPECT_TRUE(list.PushBack(1));
  EXPECT_FALSE(list.PushBack(2));
  list.PushBack(3);
  EXPECT_FALSE(list.Remove(7));
  std::vector<int> seen;
  list.Walk([&](int value) {
    seen.push_back(value);
    if (value == 1) {
      // A walker may change and walk the same list on its own thread.
      EXPECT_TRUE(list.Remove(2));
      list.Walk([&](int inner) {
        seen.push_back(100 + inner);
        return true;
      });
    }
    return true;
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 101, 103, 3}));
  std::unique_ptr<MxLockedList<int>> copy(list.Copy());
  seen.clear();
  copy->Walk([&](int value) {
    seen.push_back(value);
    return false;  // ends early and leaves the lock
  });
  EXPECT_EQ(seen, (std::vector<int>{1}));
  EXPECT_EQ(copy->Count(), 2);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_TRUE(list.PushBack(4));
}

TEST(MxTimeConversionTest, NanosecondsToTimevalAndTimespec) {
  struct Case {
    int64_t ns;
    int32_t seconds;
    int32_t microseconds;
  };
  const Case cases[] = {
      {1, 0, 1},
      {999, 0, 1},
      {1000, 0, 1},
      {1001, 0, 2},
      {1000000000, 1, 0},
      {1000000001, 1, 1},
      {0, 0, 0},
      {-5, 0, 0},
      {INT64_MIN, 0, 0},
      {int64_t{INT32_MAX} * 1000000000 + 999999000, INT32_MAX, 999999},
      // Longer than 32-bit seconds hold: the longest wait, never a wrap.
      {int64_t{INT32_MAX} * 1000000000 + 1000000000, INT32_MAX, 999999},
      {INT64_MAX - 500, INT32_MAX, 999999},
      {INT64_MAX, INT32_MAX, 999999},
  };
  for (const Case& c : cases) {
    const MxTimeval value = NsToTimeval(c.ns);
    EXPECT_EQ(value.seconds, c.seconds) << c.ns;
    EXPECT_EQ(value.microseconds, c.microseconds) << c.ns;
  }
  const MxTimespec spec = NsToTimespec(2500000000);
  EXPECT_EQ(spec.seconds, 2);
  EXPECT_EQ(spec.nanoseconds, 500000000);
  const MxTimespec longest = NsToTimespec(INT64_MAX);
  EXPECT_EQ(longest.seconds, INT64_MAX / 1000000000);
  EXPECT_EQ(longest.nanoseconds, INT64_MAX % 1000000000);
  EXPECT_EQ(NsToTimespec(-1).seconds, 0);
  EXPECT_EQ(NsToTimespec(-1).nanoseconds, 0);
}

}  // namespace
