// The converter's per-frame cache lookup: TCountedHashTable::Find with an MD5
// key, hit and miss, from one and from several threads, beside a
// std::unordered_map under a shared mutex keyed by the same digest (what a
// plain locked cache would cost).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "base/objects/counted_object.h"
#include "frames/counted_hash_table.h"

namespace {

class CItem : public virtual CCountedObject {};

CMD5Hash KeyOf(uint32_t n) {
  CMD5Hash key;
  key.UpdateInt(n, 32);
  return key;
}

struct CFixture {
  explicit CFixture(int32_t entries) : table(2000) {
    for (int32_t k = 0; k < entries; ++k) {
      CCountedPtr<CItem> item(new CItem);
      table.Set(KeyOf(static_cast<uint32_t>(k)), item);
      const CMD5Hash key = KeyOf(static_cast<uint32_t>(k));
      map.emplace(key.GetHash64(), item);
      hits.push_back(key);
      misses.push_back(KeyOf(static_cast<uint32_t>(k + entries)));
    }
  }
  TCountedHashTable<CItem> table;
  std::unordered_map<uint64_t, CCountedPtr<CItem>> map;
  std::shared_mutex lock;
  std::vector<CMD5Hash> hits;
  std::vector<CMD5Hash> misses;
};

CFixture& Fixture(int32_t entries) {
  static CFixture small(300);
  static CFixture large(30000);
  return entries <= 300 ? small : large;
}

// Args: entries, then 1 to look up stored keys (hits) or 0 for absent ones.
void BM_CountedHashTableFind(benchmark::State& state) {
  CFixture& f = Fixture(static_cast<int32_t>(state.range(0)));
  const std::vector<CMD5Hash>& keys = state.range(1) ? f.hits : f.misses;
  size_t i = 0;
  for (auto _ : state) {
    CCountedPtr<CItem> found = f.table.Find(keys[i]);
    benchmark::DoNotOptimize(found.Get());
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_CountedHashTableFind)->ArgsProduct({{300, 30000}, {1}})->ThreadRange(1, 4);
BENCHMARK(BM_CountedHashTableFind)->ArgsProduct({{300, 30000}, {0}});

// The reference: same keys (digest folded to 64 bits), a reader lock per
// lookup.
void BM_LockedUnorderedMapFindHit(benchmark::State& state) {
  CFixture& f = Fixture(static_cast<int32_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    CCountedPtr<CItem> found;
    {
      std::shared_lock<std::shared_mutex> guard(f.lock);
      const auto it = f.map.find(f.hits[i].GetHash64());
      if (it != f.map.end()) found = it->second;
    }
    benchmark::DoNotOptimize(found.Get());
    if (++i == f.hits.size()) i = 0;
  }
}
BENCHMARK(BM_LockedUnorderedMapFindHit)->Arg(300)->Arg(30000)->ThreadRange(1, 4);

}  // namespace
