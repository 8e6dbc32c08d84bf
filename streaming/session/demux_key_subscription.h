#pragma once
// TAtomDemuxTreapSubscription: the set of atom keys a party wants from a
// demultiplexer. Entries are runs of consecutive 128-bit keys, each tagged
// with a value (the module id of the party that asked), kept in a binary
// search tree balanced by subtree sizes and augmented with hulls so that a
// key query skips every subtree that cannot hold it. No random priorities are
// used, whatever the name says.
//
// The seed is a change counter: it moves on every change of the entries, so
// parties that keep a copy or a derived union compare seeds, not contents.
// Seeds are read without the lock.
//
// Every operation that reads or changes the trees takes the subscription's
// own recursive lock. Operations on two subscriptions (AddAllKeys, MergeInto,
// Swap) take both locks by a non-blocking try loop with a 1 ms back-off, so a
// thread that holds either lock must not call them.
#include <atomic>
#include <cstdint>
#include <vector>

#include "atoms/core/atom_uuid.h"
#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"

class CStringBuilder;

// A 128-bit unsigned number: the low word, then the high word. Compared high
// word first, both unsigned; sums wrap modulo 2^128.
template <class High, class Low>
struct UPTwiceWideUnsigned {
  Low low = 0;
  High high = 0;

  static UPTwiceWideUnsigned FromUUID(const CAtomUUID& uuid) {
    return {uuid.low, static_cast<High>(uuid.high)};
  }
  CAtomUUID ToUUID() const { return {low, static_cast<uint64_t>(high)}; }
  bool IsZero() const { return (low | static_cast<Low>(high)) == 0; }
  static UPTwiceWideUnsigned One() { return {1, 0}; }

  friend bool operator==(const UPTwiceWideUnsigned& a, const UPTwiceWideUnsigned& b) {
    return a.low == b.low && a.high == b.high;
  }
  friend bool operator<(const UPTwiceWideUnsigned& a, const UPTwiceWideUnsigned& b) {
    const Low ah = static_cast<Low>(a.high), bh = static_cast<Low>(b.high);
    return ah != bh ? ah < bh : a.low < b.low;
  }
  friend bool operator<=(const UPTwiceWideUnsigned& a, const UPTwiceWideUnsigned& b) { return !(b < a); }
  friend UPTwiceWideUnsigned operator+(const UPTwiceWideUnsigned& a, const UPTwiceWideUnsigned& b) {
    UPTwiceWideUnsigned sum;
    sum.low = a.low + b.low;
    const Low carry = sum.low < a.low ? 1 : 0;
    sum.high = static_cast<High>(static_cast<Low>(a.high) + static_cast<Low>(b.high) + carry);
    return sum;
  }
  friend UPTwiceWideUnsigned operator-(const UPTwiceWideUnsigned& a, const UPTwiceWideUnsigned& b) {
    UPTwiceWideUnsigned difference;
    difference.low = a.low - b.low;
    const Low borrow = a.low < b.low ? 1 : 0;
    difference.high = static_cast<High>(static_cast<Low>(a.high) - static_cast<Low>(b.high) - borrow);
    return difference;
  }
  // a + b without wrapping past 2^128 - 1; overflow reports whether it would.
  static UPTwiceWideUnsigned AddChecked(const UPTwiceWideUnsigned& a, const UPTwiceWideUnsigned& b,
                                        bool& overflow) {
    const UPTwiceWideUnsigned sum = a + b;
    overflow = sum < a || (sum == a && !b.IsZero());
    return sum;
  }
};

using CAtomKey128 = UPTwiceWideUnsigned<int64_t, uint64_t>;

// An entry: the run [first, first + count) of keys, tagged with value.
// Ordered by first key, then count, then value (each as a 128-bit number).
template <class Value, class Key, class Count>
struct TTaggedSegmentKey {
  Key first;
  Count count;
  Value value;

  // Written without the end, which is 2^128 for a run that reaches the top.
  bool Holds(const Key& key) const { return first <= key && key - first < count; }
  friend bool operator==(const TTaggedSegmentKey& a, const TTaggedSegmentKey& b) {
    return a.first == b.first && a.count == b.count && a.value == b.value;
  }
};

using CAtomDemuxEntry = TTaggedSegmentKey<CAtomUUID, CAtomKey128, CAtomKey128>;

// -1, 0 or 1 in entry order.
int32_t CompareDemuxEntries(const CAtomDemuxEntry& a, const CAtomDemuxEntry& b);

// The interface of an object attached to subscription entries. The first hook
// runs after a holder (a tree node or a working copy) took its reference and
// before such a holder drops it; the second on an object being replaced in a
// node. Attached objects need not implement it: hooks are then skipped.
class IDemuxAttachedObject : public virtual CCountedObject {
 public:
  virtual void OnHolderChange() = 0;
  virtual void OnReplaced() = 0;
};

template <class Key, class Value>
class TAtomDemuxTreapSubscription {
 public:
  using Entry = TTaggedSegmentKey<Value, CAtomKey128, CAtomKey128>;

  // One heap block per entry.
  struct Node {
    Entry entry;
    CCountedObjectPtr attached;
    Node* left = nullptr;
    Node* right = nullptr;
    Node* parent = nullptr;
    // The hull: the smallest first key and the largest last key (first +
    // count - 1) of the subtree, kept inclusive so a run that reaches 2^128
    // needs no 129th bit.
    CAtomKey128 hullFirst;
    CAtomKey128 hullLast;
    int32_t size = 1;
  };
  // A tree is handed around as a reference to its root pointer.
  using Tree = Node*;

  TAtomDemuxTreapSubscription();
  TAtomDemuxTreapSubscription(const TAtomDemuxTreapSubscription&) = delete;
  virtual ~TAtomDemuxTreapSubscription();

  // Inserts {key, 1, value}; the seed moves once when the treap grew.
  virtual void AddKey(const Key& key, const Value& value);
  // Removes {key, 1, value} if present; the seed moves when the treap shrank.
  virtual void RemoveKey(const Key& key, const Value& value);
  // Inserts every entry of other that this one lacks; the seed moves once
  // when anything was added.
  virtual void AddAllKeys(TAtomDemuxTreapSubscription& other);
  // Attaches object to the key: to the index, and to every entry holding
  // the key. The seed does not move.
  virtual void SetAttachedObject(const Key& key, const CCountedObjectPtr& object);
  // "[Seed:<seed> Treap:Treap<entry type> = { [v:first,count], ... }]".
  virtual void Print(CStringBuilder& text) const;
  // Nothing: the demultiplexer calls it at the start of every rebuild.
  virtual void PrepareTree(Tree& tree, void* argument);
  // Inserts into tree every entry of other that tree lacks, with attached
  // objects looked up in this subscription's index. The seed does not move.
  virtual void MergeInto(Tree& tree, TAtomDemuxTreapSubscription& other);
  // Takes tree as the own treap (the seed moves by 1); the old treap is freed
  // and tree is left null.
  virtual void ReplaceTree(Tree& tree);
  // Replaces the seed by expected + 1 when it equals expected.
  virtual bool BumpSeedIf(int64_t expected);
  virtual bool HasKey(const Key& key) const;
  // Whether the entry {key, 1, value} exists.
  virtual bool HasKeyValue(const Key& key, const Value& value) const;
  // Appends the value of every entry holding key, in entry order.
  virtual void CollectValues(std::vector<Value>& values, const Key& key) const;
  // Exchanges seeds, treaps and indexes.
  virtual void Swap(TAtomDemuxTreapSubscription& other);
  // Adds 1 to the seed; answers the value before.
  virtual int64_t BumpSeed();

  // Deep copy of seed, treap and index (attached objects shared).
  TAtomDemuxTreapSubscription& operator=(const TAtomDemuxTreapSubscription& other);
  // Takes over other's seed, treap and index; other is left empty, seed 0.
  TAtomDemuxTreapSubscription& operator=(TAtomDemuxTreapSubscription&& other);

  // HasKey(first) || HasKey(second) under one taking of the lock: the
  // demultiplexer's test of a destination (the null key or the atom's key).
  bool HasEitherKey(const Key& first, const Key& second) const;
  // The seed, read without the lock.
  int64_t GetSeed() const { return mSeed.load(std::memory_order_acquire); }
  // The entries in entry order (under the lock).
  std::vector<Entry> GetEntries() const;
  int32_t GetEntryCount() const;
  // Replaces seed and entries (no attached objects) and empties the index,
  // under the lock: how a received subscription is installed. The seed is
  // stored as given.
  void AssignEntries(int64_t seed, const std::vector<Entry>& entries);
  // Whether every node's size, hull, parent link and order agree with its
  // subtree (under the lock). For tests.
  bool CheckTree() const;
  // The number of nodes on the longest path from the root (0 when empty).
  int32_t GetTreeHeight() const;
  // The size of the subtree under root (0 for none).
  static int32_t TreeSize(const Node* root) { return root == nullptr ? 0 : root->size; }
  // Frees a tree held outside a subscription and leaves it null.
  static void FreeTree(Tree& tree);

 private:
  mutable MxCriticalSection mLock;
  std::atomic<int64_t> mSeed{0};
  Node* mTreap = nullptr;
  Node* mIndex = nullptr;
};

using CAtomDemuxSubscription = TAtomDemuxTreapSubscription<CAtomUUID, CAtomUUID>;

// The most entries a subscription received from a peer may hold.
inline constexpr int32_t kMaxReceivedDemuxEntries = 4096;
