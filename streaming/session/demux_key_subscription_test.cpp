/*
 * Checks the demultiplexer subscription against a plain std::set of (first, count, value) tuples,
 * where slow linear searches give the expected answers. Small converters move numbers between the
 * 128-bit compiler type and the subscription's key and id types, and ExpectMatches compares
 * entries, seed, tree structure and key queries in one go. The randomized tests change the model
 * first, derive the expected seed from whether the model changed, then apply the same operation to
 * the subscription. Further tests fix exact seeds, printed text, reference counts and behaviour
 * under two threads.
 */
#include "streaming/session/demux_key_subscription.h"

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "base/system/mem_utils.h"
#include "base/text/string_builder.h"
#include "gtest/gtest.h"

namespace {

// __int128 is a GCC and Clang extension; __extension__ keeps pedantic builds from warning about
// it.
__extension__ typedef unsigned __int128 U128;

using Sub = CAtomDemuxSubscription;
using Entry = Sub::Entry;

U128 Wide(const CAtomKey128& k) { return (static_cast<U128>(static_cast<uint64_t>(k.high)) << 64) | k.low; }
U128 Wide(const CAtomUUID& u) { return (static_cast<U128>(u.high) << 64) | u.low; }
CAtomUUID Uuid(U128 v) { return CAtomUUID{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)}; }
CAtomKey128 Key128(U128 v) { return CAtomKey128::FromUUID(Uuid(v)); }

// The model: entries as (first, count, value), ordered as 128-bit numbers.
using ModelEntry = std::tuple<U128, U128, U128>;
using Model = std::set<ModelEntry>;

Entry MakeEntry(U128 first, U128 count, U128 value) { return Entry{Key128(first), Key128(count), Uuid(value)}; }
ModelEntry ToModel(const Entry& e) { return {Wide(e.first), Wide(e.count), Wide(e.value)}; }

Model Contents(const Sub& sub) {
  Model m;
  for (const Entry& e : sub.GetEntries()) m.insert(ToModel(e));
  return m;
}

// Tests key - first < count instead of key < first + count, because the sum wraps to 0 for a run
// ending at the last key.
bool ModelHolds(const Model& m, U128 key) {
  for (const auto& [first, count, value] : m) {
    if (first <= key && key - first < count) return true;
  }
  return false;
}

// The set iterates by first, count, then value, which is the entry order CollectValues promises,
// so the results can be compared as vectors, order included.
std::vector<U128> ModelValues(const Model& m, U128 key) {
  std::vector<U128> values;
  for (const auto& [first, count, value] : m) {
    if (first <= key && key - first < count) values.push_back(value);
  }
  return values;
}

// Entries, seed, sizes and hulls agree with the model; every key at and
// around the runs' edges is answered as the model answers it.
void ExpectMatches(const Sub& sub, const Model& model, int64_t seed) {
  ASSERT_TRUE(sub.CheckTree());
  ASSERT_EQ(Contents(sub), model);
  const std::vector<Entry> entries = sub.GetEntries();
  ASSERT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return CompareDemuxEntries(a, b) < 0;
  }));
  ASSERT_EQ(sub.GetSeed(), seed);
  std::set<U128> probes{0, 1, ~static_cast<U128>(0)};
  for (const auto& [first, count, value] : model) {
    // These sums wrap on purpose: for a run starting at 0, first - 1 probes the last key, and for
    // one reaching the top, first + count probes key 0.
    probes.insert({first - 1, first, first + 1, first + count - 1, first + count});
  }
  for (U128 key : probes) {
    ASSERT_EQ(sub.HasKey(Uuid(key)), ModelHolds(model, key));
    std::vector<CAtomUUID> got;
    sub.CollectValues(got, Uuid(key));
    std::vector<U128> wide;
    for (const auto& v : got) wide.push_back(Wide(v));
    ASSERT_EQ(wide, ModelValues(model, key));
  }
}

TEST(DemuxKeySubscription, FollowsASetModelUnderRandomChanges) {
  std::mt19937_64 rng(20261217);
  // Few keys and values, so adds and removes hit existing entries often.
  auto key = [&] { return static_cast<U128>(rng() % 48) << ((rng() % 2) * 64); };
  auto value = [&] { return static_cast<U128>(0x50000 + rng() % 3); };
  Sub a, b;
  Model ma, mb;
  int64_t seedA = 0, seedB = 0;
  for (int step = 0; step < 800; ++step) {
    SCOPED_TRACE(step);
    const int op = static_cast<int>(rng() % 10);
    // Operations 0-3 add and 4-7 remove, even ones on a and odd ones on b; 8 adds all of b to a,
    // and 9 builds a union.
    if (op < 4) {
      const U128 k = key(), v = value();
      Sub& s = op % 2 == 0 ? a : b;
      Model& m = op % 2 == 0 ? ma : mb;
      int64_t& seed = op % 2 == 0 ? seedA : seedB;
      // The expected seed moves only if the set really took the entry, so repeated adds must leave
      // the subscription's seed alone.
      if (m.insert({k, 1, v}).second) ++seed;
      s.AddKey(Uuid(k), Uuid(v));
    } else if (op < 8) {
      const U128 k = key(), v = value();
      Sub& s = op % 2 == 0 ? a : b;
      Model& m = op % 2 == 0 ? ma : mb;
      int64_t& seed = op % 2 == 0 ? seedA : seedB;
      if (m.erase({k, 1, v}) != 0) ++seed;
      s.RemoveKey(Uuid(k), Uuid(v));
    } else if (op == 8) {
      const size_t before = ma.size();
      ma.insert(mb.begin(), mb.end());
      // One step for the whole call, however many entries came over.
      if (ma.size() != before) ++seedA;
      a.AddAllKeys(b);
    } else {
      // The union of a and b into an outside tree, installed in c.
      Sub c;
      // Until ReplaceTree takes the tree, its nodes belong to this local pointer and not to c.
      Sub::Tree tree = nullptr;
      c.PrepareTree(tree, nullptr);
      c.MergeInto(tree, a);
      c.MergeInto(tree, b);
      c.ReplaceTree(tree);
      EXPECT_EQ(tree, nullptr);
      Model both = ma;
      both.insert(mb.begin(), mb.end());
      // The seed is 1 even if both sources are empty: merging does not move it, and installing the
      // tree adds 1.
      ExpectMatches(c, both, 1);
      // Merging changes neither source.
    }
    // Both are checked after every step, so an operation on one that disturbs the other is caught
    // at once.
    ExpectMatches(a, ma, seedA);
    ExpectMatches(b, mb, seedB);
  }
}

TEST(DemuxKeySubscription, MultiKeyRunsAnswerEveryKeyOfTheirRunAndNoOther) {
  const U128 top = ~static_cast<U128>(0);
  const U128 high = static_cast<U128>(1) << 64;
  Sub sub;
  // Runs across the word boundary, up to the last key, nested and equal.
  std::vector<Entry> entries{MakeEntry(high - 2, 4, 9), MakeEntry(top - 3, 4, 9), MakeEntry(0x100, 0x40, 9),
                             MakeEntry(0x120, 1, 7), MakeEntry(0x100, 0x40, 8), MakeEntry(5, 1, 9)};
  Model model;
  for (const Entry& e : entries) model.insert(ToModel(e));
  sub.AssignEntries(77, entries);
  ExpectMatches(sub, model, 77);
  // Single keys go in and out among the runs.
  std::mt19937_64 rng(5);
  int64_t seed = 77;
  for (int i = 0; i < 400; ++i) {
    // Keys fall in the top 8 values, in the 8 around 2^64, or in 0xF0 to 0x14F, which overlaps
    // both edges of the runs at 0x100.
    const U128 k = i % 3 == 0 ? top - rng() % 8 : (i % 3 == 1 ? high - 4 + rng() % 8 : 0xF0 + rng() % 0x60);
    const U128 v = 9;
    if (rng() % 2 == 0) {
      // A single key is its own entry even inside a run with the same value: adding {0x110, 1, 9}
      // beside {0x100, 0x40, 9} moves the seed, and removing it leaves the run whole.
      if (model.insert({k, 1, v}).second) ++seed;
      sub.AddKey(Uuid(k), Uuid(v));
    } else {
      if (model.erase({k, 1, v}) != 0) ++seed;
      sub.RemoveKey(Uuid(k), Uuid(v));
    }
    ExpectMatches(sub, model, seed);
  }
}

TEST(DemuxKeySubscription, SameKeyWithTwoValues) {
  Sub sub;
  const CAtomUUID a{0xA}, b{0xB};
  sub.AddKey({5}, b);
  sub.AddKey({5}, a);
  sub.AddKey({5}, a);  // the same entry again: no change
  EXPECT_EQ(sub.GetSeed(), 2);
  EXPECT_TRUE(sub.HasKey({5}));
  EXPECT_FALSE(sub.HasKey({4}));
  EXPECT_TRUE(sub.HasKeyValue({5}, b));
  EXPECT_FALSE(sub.HasKeyValue({5}, CAtomUUID{0xC}));
  std::vector<CAtomUUID> values;
  sub.CollectValues(values, {5});
  // b was added first, but entries with equal key and count are ordered by value, so a comes out
  // first.
  EXPECT_EQ(values, (std::vector<CAtomUUID>{a, b}));
  sub.RemoveKey({5}, CAtomUUID{0xC});  // absent: no change
  EXPECT_EQ(sub.GetSeed(), 2);
}

TEST(DemuxKeySubscription, ThousandIncreasingKeysStayBalancedAndLeaveEmpty) {
  Sub sub;
  for (uint64_t k = 0; k < 1000; ++k) sub.AddKey({k}, {1});
  ASSERT_TRUE(sub.CheckTree());
  // Balanced by sizes: keys added in order do not make a list.
  EXPECT_LE(sub.GetTreeHeight(), 20);
  std::vector<uint64_t> order(1000);
  for (uint64_t k = 0; k < 1000; ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(3));
  for (size_t i = 0; i < order.size(); ++i) {
    sub.RemoveKey({order[i]}, {1});
    if (i % 50 == 0) {
      ASSERT_TRUE(sub.CheckTree());
    }
  }
  EXPECT_EQ(sub.GetEntryCount(), 0);
  // 1000 adds and 1000 removes each moved the seed once.
  EXPECT_EQ(sub.GetSeed(), 2000);
}

TEST(DemuxKeySubscription, SeedOperations) {
  Sub sub;
  EXPECT_FALSE(sub.BumpSeedIf(1));
  EXPECT_TRUE(sub.BumpSeedIf(0));
  EXPECT_EQ(sub.BumpSeed(), 1);
  EXPECT_EQ(sub.GetSeed(), 2);
}

TEST(DemuxKeySubscription, CopyMoveAndSwap) {
  Sub a, b;
  a.AddKey({1}, {9});
  a.AddKey({2}, {9});
  b = a;
  EXPECT_EQ(b.GetSeed(), 2);
  EXPECT_EQ(Contents(b), Contents(a));
  EXPECT_TRUE(b.CheckTree());
  // Moves b's seed from 2 to 3, which tells it apart from a in the move and swap checks below.
  b.AddKey({3}, {9});  // a deep copy: a does not change
  EXPECT_FALSE(a.HasKey({3}));

  Sub c;
  c = std::move(b);
  EXPECT_EQ(c.GetSeed(), 3);
  EXPECT_EQ(c.GetEntryCount(), 3);
  EXPECT_EQ(b.GetSeed(), 0);
  EXPECT_EQ(b.GetEntryCount(), 0);

  a.Swap(c);
  EXPECT_EQ(a.GetSeed(), 3);
  EXPECT_EQ(c.GetSeed(), 2);
  EXPECT_TRUE(a.HasKey({3}));
  EXPECT_FALSE(c.HasKey({3}));
}

TEST(DemuxKeySubscription, PrintForms) {
  // Taken from the same type name helper rather than spelled out, since type names can differ
  // between compilers.
  const CStringBuilder type = ReadableTypeName(typeid(CAtomDemuxEntry));
  Sub sub;
  CStringBuilder empty;
  sub.Print(empty);
  EXPECT_EQ(std::string(empty.GetText()), std::string("[Seed:0 Treap:Treap<") + type.GetText() + "> = { }]");

  sub.AddKey({0x2A}, {0x50000, 0x77});
  sub.AddKey({0x2A}, {0x50000});
  // Replaces both entries added above. The runs are given out of order but print sorted, and seed
  // 0x10 prints in decimal as 16.
  sub.AssignEntries(0x10, {MakeEntry(static_cast<U128>(3) << 64 | 1, 0x40, 2), MakeEntry(0x2A, 1, 0x50000)});
  CStringBuilder text;
  sub.Print(text);
  EXPECT_EQ(std::string(text.GetText()), std::string("[Seed:16 Treap:Treap<") + type.GetText() +
                                             "> = { [<0x50000>:0x2a,0x1], [<0x2>:0x30000000000000001,0x40] }]");
}

// An attached object that counts its hooks.
class CountingAttachment : public IDemuxAttachedObject {
 public:
  void OnHolderChange() override { ++holderChanges; }
  void OnReplaced() override { ++replaced; }
  int holderChanges = 0;
  int replaced = 0;
};

TEST(DemuxKeySubscription, AttachedObjectsAreHeldAndReleased) {
  CCountedPtr<CountingAttachment> first(new CountingAttachment);
  CCountedPtr<CountingAttachment> second(new CountingAttachment);
  {
    Sub sub;
    sub.AddKey({5}, {1});
    sub.SetAttachedObject({5}, first);  // index entry and the node holding 5
    // One reference is the test's own pointer, one the index's and one the node's.
    EXPECT_EQ(first->GetReferenceCount(), 3);
    sub.AddKey({5}, {2});  // a new entry takes the index's object
    EXPECT_EQ(first->GetReferenceCount(), 4);
    EXPECT_EQ(sub.GetSeed(), 2);  // attaching does not move the seed
    sub.SetAttachedObject({5}, second);
    EXPECT_EQ(first->GetReferenceCount(), 1);
    // The index and the two nodes holding key 5 each replaced the object once.
    EXPECT_EQ(first->replaced, 3);
    {
      Sub copy;
      copy = sub;
      // The copy shares the object but has its own index entry and two nodes: 4 + 3 = 7.
      EXPECT_EQ(second->GetReferenceCount(), 7);
    }
    EXPECT_EQ(second->GetReferenceCount(), 4);
  }
  EXPECT_EQ(second->GetReferenceCount(), 1);
  // The hook runs when a holder takes the object and when it drops it, but
  // not for an object replaced in a node (that one hears OnReplaced).
  EXPECT_EQ(first->holderChanges, 3);
  // Three holders took it in sub and three in copy, then copy's three and sub's three dropped it,
  // 12 calls in all.
  EXPECT_EQ(second->holderChanges, 3 + 3 + 3 + 3);
}

// AddAllKeys crosswise on two threads: neither blocks while holding a lock.
TEST(DemuxKeySubscription, CrosswiseAddAllKeysOnTwoThreads) {
  Sub a, b;
  for (uint64_t k = 0; k < 20; ++k) {
    a.AddKey({k}, {1});
    b.AddKey({k + 100}, {2});
  }
  auto run = [](Sub& to, Sub& from, uint64_t base) {
    for (uint64_t i = 0; i < 60; ++i) {
      to.AddKey({base + i}, {3});
      to.AddAllKeys(from);
    }
  };
  // std::ref is required: std::thread copies its arguments, and a subscription has no copy
  // constructor.
  std::thread one(run, std::ref(a), std::ref(b), 1000);
  std::thread two(run, std::ref(b), std::ref(a), 2000);
  one.join();
  two.join();
  // Either side may have missed the other's last additions. After the threads end, a first
  // collects the full union, then b receives it from a.
  a.AddAllKeys(b);
  b.AddAllKeys(a);
  EXPECT_TRUE(a.CheckTree());
  EXPECT_EQ(Contents(a), Contents(b));
  // Keys 0-19, 100-119, 1000-1059 and 2000-2059 do not overlap, so repeated merging must still
  // give exactly 160 entries.
  EXPECT_EQ(a.GetEntryCount(), 20 + 20 + 60 + 60);
}

}  // namespace
