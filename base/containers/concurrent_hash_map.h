#pragma once
// TConcurrentHashMap: an open-addressing hash map for caches that are read far
// more often than written. Lookups take no lock and allocate nothing; writers
// serialise on the map's spin lock.
//
//   TConcurrentHashMap<const char*, char*, CStringKeyTraits> names(512);
//   if (names.Insert(copy, text)) MemFree(copy);  // an equal key was there
//   char* t = names.Find("name");                 // null when absent
//
// Keys and values are stored as they are (the map owns neither): the pointer
// instances keep heap copies that their owner never frees. Both types must be
// trivially copyable and lock-free atomics (pointers, whole numbers).
//
// Key traits give the two reserved keys and the key's hash and equality:
//   static Key Empty();     // a free bucket
//   static Key Deleted();   // a bucket whose entry was taken out
//   static uint32_t Hash(const Key& key);
//   static bool Equal(const Key& a, const Key& b);   // both keys real
// Equal is asked only when both keys are real (neither empty nor deleted);
// otherwise keys are equal only when identical.
//
// The load stays at most one tenth of the buckets; a table that reaches it is
// rebuilt at twenty times its live entries (at least its own size). Readers
// may be walking the old table meanwhile, so every replaced table stays
// allocated until the map is destroyed (THashTableBlock's retired chain).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/containers/hash_table_block.h"
#include "base/system/mem_utils.h"
#include "base/threads/spin_lock.h"

template <class Key, class Value, class Traits>
class TConcurrentHashMap {
  static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>);
  static_assert(std::atomic<Key>::is_always_lock_free && std::atomic<Value>::is_always_lock_free);

 public:
  // A table of NextPrime(requestedSize) buckets. Throws std::bad_alloc when
  // the table cannot be had.
  explicit TConcurrentHashMap(int32_t requestedSize) {
    mCurrent.store(Table::Allocate(requestedSize), std::memory_order_relaxed);
    if (mCurrent.load(std::memory_order_relaxed) == nullptr) throw std::bad_alloc();
  }
  TConcurrentHashMap(const TConcurrentHashMap&) = delete;
  TConcurrentHashMap& operator=(const TConcurrentHashMap&) = delete;

  // Frees the current and every replaced table; keys and values are the
  // owner's business.
  ~TConcurrentHashMap() { Table::FreeChain(mCurrent.load(std::memory_order_acquire)); }

  // The value stored under key, or Value{} (null) when there is none. No lock.
  Value Find(const Key& key) const {
    if (!IsReal(key)) return Value{};
    const Table* table = mCurrent.load(std::memory_order_acquire);
    const Bucket* buckets = table->Slots();
    const uint32_t capacity = static_cast<uint32_t>(table->capacity);
    uint32_t i = Traits::Hash(key) % capacity;
    for (;;) {
      const Key stored = buckets[i].key.load(std::memory_order_acquire);
      if (stored == Traits::Empty()) return Value{};
      if (KeysEqual(stored, key)) return buckets[i].value.load(std::memory_order_acquire);
      if (++i == capacity) i = 0;
    }
  }

  // Stores value under key: true when an equal key was present (its value is
  // replaced and the map keeps its own key, so the caller still owns the one
  // it passed), false when a new bucket was taken. The empty and the deleted
  // key are refused (false, nothing stored). When no larger table can be had
  // the entry still goes into the current one while a free bucket remains
  // beyond it; a full table drops it (false).
  bool Insert(const Key& key, const Value& value) {
    if (!IsReal(key)) return false;
    const uint32_t hash = Traits::Hash(key);
    for (;;) {
      Table* table = mCurrent.load(std::memory_order_acquire);
      Bucket* buckets = table->Slots();
      const uint32_t capacity = static_cast<uint32_t>(table->capacity);
      uint32_t i = hash % capacity;
      Key found;
      for (;;) {  // ends: a table always keeps a free bucket
        found = buckets[i].key.load(std::memory_order_acquire);
        if (found == Traits::Empty() || KeysEqual(found, key)) break;
        if (++i == capacity) i = 0;
      }
      const bool fresh = found == Traits::Empty();

      CSpinLockGuard guard(&mLock);
      if (mCurrent.load(std::memory_order_relaxed) != table) continue;  // grown meanwhile
      if (!(buckets[i].key.load(std::memory_order_relaxed) == found)) continue;  // taken meanwhile
      const int32_t count = table->count.load(std::memory_order_relaxed);
      if (fresh && count >= table->limit) {
        const int64_t live = static_cast<int64_t>(count) - table->removed;
        const int64_t size = std::max<int64_t>(table->capacity, live * 20);
        // Only a table that ends below its own limit helps (sizes are capped).
        if (live < NextPrime(size) / 10 && GrowLocked(size)) continue;
        if (count + 2 > table->capacity) return false;  // no room and no larger table
      }
      // A reader that sees the key also sees the value stored before it.
      buckets[i].value.store(value, std::memory_order_release);
      if (!fresh) return true;
      buckets[i].key.store(key, std::memory_order_release);
      table->count.store(count + 1, std::memory_order_relaxed);
      return false;
    }
  }

  // Rebuilds the map into a table of NextPrime(size) buckets (more when size
  // leaves no free bucket for the live entries). Keeps the table on failure.
  void Grow(int32_t size) {
    CSpinLockGuard guard(&mLock);
    GrowLocked(size);
  }

  // Readings of the current table (for diagnostics and tests).
  int32_t Capacity() const { return mCurrent.load(std::memory_order_acquire)->capacity; }
  int32_t Count() const {
    return mCurrent.load(std::memory_order_acquire)->count.load(std::memory_order_relaxed);
  }
  int32_t GrowLimit() const { return mCurrent.load(std::memory_order_acquire)->limit; }

 private:
  struct Bucket {
    std::atomic<Key> key{Traits::Empty()};
    std::atomic<Value> value{Value{}};
  };
  using Table = THashTableBlock<Bucket>;

  static bool IsReal(const Key& key) { return !(key == Traits::Empty()) && !(key == Traits::Deleted()); }

  static bool KeysEqual(const Key& a, const Key& b) {
    if (a == b) return true;
    return IsReal(a) && IsReal(b) && Traits::Equal(a, b);
  }

  // Under the lock: moves every live entry, in bucket order, to the first
  // free bucket of its probe sequence in a new table that becomes current.
  // False when no table larger than the live entries can be had.
  bool GrowLocked(int64_t size) {
    Table* old = mCurrent.load(std::memory_order_relaxed);
    const int64_t live = static_cast<int64_t>(old->count.load(std::memory_order_relaxed)) - old->removed;
    if (size <= live) size = live + 1;  // keep a free bucket for every walk
    if (NextPrime(size) <= live) return false;  // beyond the largest size
    Table* table = Table::Allocate(size);
    if (table == nullptr) return false;
    const Bucket* from = old->Slots();
    Bucket* to = table->Slots();
    const uint32_t capacity = static_cast<uint32_t>(table->capacity);
    int32_t moved = 0;
    for (int32_t b = 0; b < old->capacity; ++b) {
      const Key key = from[b].key.load(std::memory_order_relaxed);
      if (!IsReal(key)) continue;
      uint32_t i = Traits::Hash(key) % capacity;
      while (!(to[i].key.load(std::memory_order_relaxed) == Traits::Empty())) {
        if (++i == capacity) i = 0;
      }
      to[i].value.store(from[b].value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      to[i].key.store(key, std::memory_order_relaxed);
      ++moved;
    }
    table->count.store(moved, std::memory_order_relaxed);
    table->retired = old;
    mCurrent.store(table, std::memory_order_release);
    return true;
  }

  CSpinLock mLock{};
  std::atomic<Table*> mCurrent{nullptr};
};

// ---- The key kinds of the framework's own caches

// Hash of a C string: start at 433209919; per byte (unsigned): rotate left
// by 5 bits, then xor the byte. A null string gives the start value.
uint32_t StringKeyHash(const char* s);

// C-string keys: the empty key is null, the deleted key has all bits set;
// equal texts at different addresses are the same key.
struct CStringKeyTraits {
  static const char* Empty() { return nullptr; }
  static const char* Deleted() { return reinterpret_cast<const char*>(~static_cast<uintptr_t>(0)); }
  static uint32_t Hash(const char* key) { return StringKeyHash(key); }
  static bool Equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
};
