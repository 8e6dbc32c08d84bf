#include "frames/counted_hash_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// A cached value that knows which key it was stored under.
class CItem : public virtual CCountedObject {
 public:
  explicit CItem(uint32_t k) : key(k) {}
  const uint32_t key;
};

using CItemTable = TCountedHashTable<CItem>;

// The MD5 key of a number, as owners make keys: a hash fed with data.
CMD5Hash TableKeyOf(uint32_t n) {
  CMD5Hash key;
  key.UpdateInt(n, 32);
  return key;
}

TEST(CountedHashTable, CapacitiesComeFromTheSizeHint) {
  const struct {
    int32_t hint, capacity, limit;
  } cases[] = {{2000, 3079, 307}, {1000, 1543, 154}, {1, 53, 5}, {53, 53, 5}, {54, 97, 9}};
  for (const auto& c : cases) {
    CItemTable table(c.hint);
    EXPECT_EQ(table.Capacity(), c.capacity) << c.hint;
    EXPECT_EQ(table.Limit(), c.limit) << c.hint;
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.Find(TableKeyOf(7)), nullptr);
  }
}

TEST(CountedHashTable, AgreesWithUnorderedMapThroughSeveralRehashes) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    CItemTable table(53);
    std::unordered_map<uint32_t, CCountedPtr<CItem>> oracle;
    std::mt19937 random(seed);
    // More keys than inserts, so finds miss too; 3000 keys grow the table
    // 53 -> 193 -> 389 -> ... -> 49157.
    std::uniform_int_distribution<uint32_t> keys(0, 6000);
    for (int32_t op = 0; op < 20000; ++op) {
      const uint32_t k = keys(random);
      if (random() % 3 == 0) {
        CCountedPtr<CItem> value(new CItem(k));
        const bool present = oracle.count(k) != 0;
        ASSERT_EQ(table.Set(TableKeyOf(k), value), present) << "op " << op;
        oracle[k] = value;
        ASSERT_EQ(table.Count(), static_cast<int32_t>(oracle.size()));
        ASSERT_LE(table.Count(), table.Limit());
      } else {
        const auto it = oracle.find(k);
        ASSERT_EQ(table.Find(TableKeyOf(k)), it == oracle.end() ? nullptr : it->second) << "op " << op;
      }
    }
    EXPECT_GE(table.Capacity(), 12289);
    for (const auto& [k, value] : oracle) ASSERT_EQ(table.Find(TableKeyOf(k)), value) << k;
  }
}

TEST(CountedHashTable, TheInsertAtTheLimitRehashesAndKeepsEveryEntry) {
  CItemTable table(53);
  std::vector<CCountedPtr<CItem>> values;
  for (uint32_t k = 0; k < 5; ++k) {
    values.emplace_back(new CItem(k));
    EXPECT_FALSE(table.Set(TableKeyOf(k), values.back()));
  }
  EXPECT_EQ(table.Capacity(), 53);  // at the limit, not past it
  values.emplace_back(new CItem(5));
  EXPECT_FALSE(table.Set(TableKeyOf(5), values.back()));
  EXPECT_EQ(table.Capacity(), 193);  // NextPrime(max(53, 5 x 20))
  EXPECT_EQ(table.Count(), 6);
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(table.Find(TableKeyOf(k)), values[k]) << k;

  // The two cache sizes: 3079 slots (limit 307) and 1543 (limit 154) both
  // grow to NextPrime(20 x limit) = 6151 on the insert past the limit.
  CCountedPtr<CItem> item(new CItem(0));
  for (int32_t hint : {2000, 1000}) {
    CItemTable cache(hint);
    const int32_t limit = cache.Limit();
    for (int32_t k = 0; k < limit; ++k) cache.Set(TableKeyOf(static_cast<uint32_t>(k)), item);
    EXPECT_EQ(cache.Capacity(), hint == 2000 ? 3079 : 1543);
    cache.Set(TableKeyOf(static_cast<uint32_t>(limit)), item);
    EXPECT_EQ(cache.Capacity(), 6151) << hint;
    EXPECT_EQ(cache.Count(), limit + 1);
  }
}

TEST(CountedHashTable, ReplacingAValueDropsTheTablesReferenceToTheOldOne) {
  CItemTable table(53);
  CCountedPtr<CItem> first(new CItem(1));
  CCountedPtr<CItem> second(new CItem(1));
  EXPECT_FALSE(table.Set(TableKeyOf(1), first));
  EXPECT_EQ(first->GetReferenceCount(), 2);
  EXPECT_TRUE(table.Set(TableKeyOf(1), second));
  EXPECT_EQ(first->GetReferenceCount(), 1);
  EXPECT_EQ(second->GetReferenceCount(), 2);
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.Find(TableKeyOf(1)), second);
  EXPECT_TRUE(table.Set(TableKeyOf(1), nullptr));  // a null value is a value too
  EXPECT_EQ(table.Find(TableKeyOf(1)), nullptr);
  EXPECT_EQ(second->GetReferenceCount(), 1);
}

TEST(CountedHashTable, RetiredTablesHoldTheirValuesUntilTheTableGoes) {
  CCountedPtr<CItem> item(new CItem(0));
  {
    CItemTable table(53);
    table.Set(TableKeyOf(0), item);
    EXPECT_EQ(item->GetReferenceCount(), 2);
    table.Rehash(100);
    EXPECT_EQ(table.Capacity(), 193);
    EXPECT_EQ(item->GetReferenceCount(), 3);  // the current and the retired table
    table.Rehash(100);                         // no larger table: nothing happens
    EXPECT_EQ(table.Capacity(), 193);
    EXPECT_EQ(item->GetReferenceCount(), 3);
    EXPECT_EQ(table.Find(TableKeyOf(0)), item);
  }
  EXPECT_EQ(item->GetReferenceCount(), 1);
}

// Keys that carry an error code hash to that code, so they place entries in
// chosen slots: a run of equal hashes, and one that wraps past the last slot.
TEST(CountedHashTable, CollidingKeysProbeOnAndWrapToTheFirstSlot) {
  for (int32_t code : {5, 58, 52, 105, -7}) {
    EXPECT_EQ(CItemTable::KeyHash(CItemTable::KeyWithError(code)), static_cast<uint32_t>(code));
  }
  CItemTable table(53);
  const int32_t codes[] = {5, 58, 111, 52, 105};  // 5, 58, 111 in slot 5; 52, 105 in 52 and 0
  std::vector<CCountedPtr<CItem>> values;
  for (int32_t code : codes) {
    values.emplace_back(new CItem(static_cast<uint32_t>(code)));
    EXPECT_FALSE(table.Set(CItemTable::KeyWithError(code), values.back())) << code;
  }
  EXPECT_EQ(table.Capacity(), 53);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(table.Find(CItemTable::KeyWithError(codes[i])), values[i]) << codes[i];
  }
  EXPECT_EQ(table.Find(CItemTable::KeyWithError(164)), nullptr);  // slot 5, past the run
  EXPECT_EQ(table.Find(CItemTable::KeyWithError(158)), nullptr);  // slot 52, wraps on
  // A key with an error code equals only keys with the same code.
  EXPECT_FALSE(CItemTable::KeysEqual(TableKeyOf(5), CItemTable::KeyWithError(5)));
  EXPECT_FALSE(CItemTable::KeysEqual(CItemTable::KeyWithError(6), CItemTable::KeyWithError(5)));
  EXPECT_TRUE(CItemTable::KeysEqual(CItemTable::KeyWithError(5), CItemTable::KeyWithError(5)));
}

TEST(CountedHashTable, MarkerKeysAreNeverStored) {
  CItemTable table(53);
  CCountedPtr<CItem> item(new CItem(0));
  for (const CMD5Hash& marker : {CItemTable::EmptyKey(), CItemTable::DeletedKey(), CMD5Hash()}) {
    EXPECT_FALSE(table.Set(marker, item));
    EXPECT_EQ(table.Find(marker), nullptr);
  }
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(item->GetReferenceCount(), 1);
  EXPECT_TRUE(CItemTable::IsEmptyKey(CMD5Hash()));
  EXPECT_TRUE(CItemTable::IsDeletedKey(CItemTable::KeyWithError(-1)));
  EXPECT_FALSE(CItemTable::IsEmptyKey(TableKeyOf(0)));
  EXPECT_FALSE(CItemTable::IsDeletedKey(CItemTable::EmptyKey()));
}

TEST(CountedHashTable, IndexOfKeyFindsTheFirstEqualEntry) {
  const CMD5Hash keys[] = {TableKeyOf(1), TableKeyOf(2), CItemTable::KeyWithError(3), TableKeyOf(2)};
  EXPECT_EQ(CItemTable::IndexOfKey(keys, 4, TableKeyOf(2)), 1);
  EXPECT_EQ(CItemTable::IndexOfKey(keys, 4, CItemTable::KeyWithError(3)), 2);
  EXPECT_EQ(CItemTable::IndexOfKey(keys, 4, TableKeyOf(4)), -1);
  EXPECT_EQ(CItemTable::IndexOfKey(keys, 1, TableKeyOf(2)), -1);
  EXPECT_EQ(CItemTable::IndexOfKey(nullptr, 0, TableKeyOf(2)), -1);
}

// Readers look keys up while one writer adds keys (growing the table from 53
// slots through eight rehashes) and replaces values. A key that was stored
// before a lookup began is always found, under a value made for that key.
// The keys are error codes 1, 2, ...: they fill one run of consecutive slots,
// so a lookup that starts at slot 1 and misses walks the whole run, and
// readers spend their time inside the tables that the writer replaces.
TEST(CountedHashTable, ReadersFindEveryStoredKeyWhileAWriterGrowsTheTable) {
  constexpr uint32_t kKeys = 4000;
  CItemTable table(53);
  const auto Key = [](uint32_t k) { return CItemTable::KeyWithError(static_cast<int32_t>(k) + 1); };
  std::atomic<uint32_t> stored{0};  // keys [0, stored) are in the table
  std::atomic<bool> done{false};
  std::atomic<int32_t> faults{0};

  std::vector<std::thread> readers;
  for (uint32_t r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 random(r);
      for (uint32_t round = 0; !done.load(std::memory_order_acquire); ++round) {
        const uint32_t present = stored.load(std::memory_order_acquire);
        // Odd rounds: the key capacity + 1 starts at slot 1.
        const uint32_t k = round % 2 ? static_cast<uint32_t>(table.Capacity()) : random() % kKeys;
        CCountedPtr<CItem> found = table.Find(Key(k));
        if (k < present ? found == nullptr || found->key != k : found != nullptr && found->key != k) {
          faults.fetch_add(1);
        }
      }
    });
  }
  std::mt19937 random(99);
  for (uint32_t k = 0; k < kKeys; ++k) {
    table.Set(Key(k), CCountedPtr<CItem>(new CItem(k)));
    stored.store(k + 1, std::memory_order_release);
    const uint32_t again = random() % (k + 1);
    table.Set(Key(again), CCountedPtr<CItem>(new CItem(again)));
  }
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(table.Count(), static_cast<int32_t>(kKeys));
  EXPECT_EQ(table.Capacity(), 98317);
}

}  // namespace
