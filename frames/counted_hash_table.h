#pragma once
// TCountedHashTable<T>: the frame converter's caches, an open-addressing table
// from an MD5 key (CMD5Hash) to a counted pointer to T. The same conversion is
// looked up once per frame while another thread may be adding a result, so
// lookups take no lock and allocate nothing; writers serialise on a spin lock.
//
//   TCountedHashTable<CAbstractConversionTree> trees(2000);   // 3079 slots
//   CCountedPtr<CAbstractConversionTree> tree = trees.Find(key);
//   if (tree == nullptr) trees.Set(key, built);
//
// Two keys are the same key when CMD5Hash::Compare gives 0: equal error codes
// and, without one, equal digests of what was fed so far. A slot therefore
// keeps only that identity (error code and digest halves), which a reader
// compares without finishing an MD5 context on every probe.
//
// Capacities are NextPrime sizes; a table holds at most capacity / 10 keys and
// the insert that finds it at that limit rebuilds it at about twice the size.
// Entries are never removed. A reader may still be walking a replaced table,
// so a replaced table is kept, with its references to the values it held,
// until the owner is destroyed: a reader that started before any number of
// rebuilds still walks valid memory and finds every key that was there when
// it started. Since each rebuild about doubles the size, the retired tables
// together are smaller than the current one and hold fewer entries.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "base/objects/counted_object.h"
#include "base/containers/hash_table_block.h"
#include "base/text/md5_hash.h"
#include "base/system/mem_utils.h"
#include "base/threads/spin_lock.h"
#include "sockets/parallel/atomic_counted_pointer.h"

// The key operations of the tables, shared by every instance and by owners
// that keep plain arrays of keys.
class CCountedHashTableKeys {
 public:
  // What identifies a key: its error code and, without one, its digest read
  // as two big-endian halves (with one: high 0, low the code).
  struct Identity {
    int32_t error = 0;
    uint64_t high = 0;
    uint64_t low = 0;

    static Identity Of(const CMD5Hash& key) noexcept;
    bool operator==(const Identity& other) const noexcept = default;
    // CMD5Hash::GetHash32 of the key: the halves XORed, folded to 32 bits.
    uint32_t Hash32() const noexcept;
    // The empty marker (a hash fed nothing) and the deleted marker (error -1)
    // can never be stored.
    bool IsMarker() const noexcept;
  };

  static bool KeysEqual(const CMD5Hash& a, const CMD5Hash& b) noexcept { return a.Compare(b) == 0; }
  static uint32_t KeyHash(const CMD5Hash& key) noexcept { return key.GetHash32(); }
  // A fresh hash with error code code (0: the empty marker).
  static CMD5Hash KeyWithError(int32_t code) noexcept;
  static CMD5Hash EmptyKey() noexcept { return KeyWithError(0); }
  static CMD5Hash DeletedKey() noexcept { return KeyWithError(-1); }
  static bool IsEmptyKey(const CMD5Hash& key) noexcept;
  static bool IsDeletedKey(const CMD5Hash& key) noexcept;
  // The first entry of keys[0 .. count) equal to key, or -1.
  static int32_t IndexOfKey(const CMD5Hash* keys, int32_t count, const CMD5Hash& key) noexcept;
};

template <class T>
class TCountedHashTable : public CCountedHashTableKeys {
 public:
  // A table of NextPrime(sizeHint) slots. Throws std::bad_alloc when the
  // block cannot be had.
  explicit TCountedHashTable(int32_t sizeHint) {
    mCurrent.store(AllocateTable(sizeHint), std::memory_order_release);
  }
  TCountedHashTable(const TCountedHashTable&) = delete;
  TCountedHashTable& operator=(const TCountedHashTable&) = delete;

  // Frees the current and every replaced table with the references they hold.
  ~TCountedHashTable() { Table::FreeChain(mCurrent.load(std::memory_order_acquire)); }

  // The value stored under key, with a reference of its own, or null. Takes
  // no lock; the marker keys are never found.
  CCountedPtr<T> Find(const CMD5Hash& key) const { return Find(Identity::Of(key)); }
  // The same by a key's identity, for an owner that kept it: reading the
  // identity finishes a copy of the MD5 context.
  CCountedPtr<T> Find(const Identity& id) const {
    if (id.IsMarker()) return nullptr;
    bool found = false;
    const Slot* slot = Probe(mCurrent.load(std::memory_order_acquire), id, found);
    return found ? slot->value.Read() : nullptr;
  }

  // Stores value under key: true when it replaced the value of an existing
  // entry (whose old value loses the table's reference), false when it
  // filled a new slot. A marker key is refused (false, nothing stored), and
  // so is a new key once the largest table has no free slot left to spare.
  // Throws std::bad_alloc when a larger table is needed and cannot be had;
  // the table then stays as it was.
  bool Set(const CMD5Hash& key, const CCountedPtr<T>& value) {
    const Identity id = Identity::Of(key);
    if (id.IsMarker()) return false;
    CCountedPtr<T> replaced;  // released after the lock, so no destructor runs under it
    for (;;) {
      Table* table = mCurrent.load(std::memory_order_acquire);
      bool present = false;
      Slot* slot = const_cast<Slot*>(Probe(table, id, present));

      CSpinLockGuard guard(&mLock);
      if (mCurrent.load(std::memory_order_relaxed) != table) continue;  // rebuilt meanwhile
      if (present) {
        replaced = slot->value.Exchange(value);
        return true;
      }
      if (slot->filled.load(std::memory_order_relaxed) != 0) continue;  // taken meanwhile
      const int32_t count = table->count.load(std::memory_order_relaxed);
      if (count >= table->limit) {
        const int64_t size = std::max<int64_t>(table->capacity, int64_t{count} * 20);
        if (NextPrime(size) > table->capacity) {
          RehashLocked(size);
          continue;
        }
        // Past the largest size: fill on while a free slot remains to end
        // every probe.
        if (count + 2 > table->capacity) return false;
      }
      // The value goes in before the key is published, so a reader that
      // matches the key finds the value.
      slot->value.Exchange(value);  // an empty slot holds no value
      slot->key = id;
      slot->filled.store(1, std::memory_order_release);
      table->count.store(count + 1, std::memory_order_relaxed);
      return false;
    }
  }

  // Moves every entry into a new table of NextPrime(sizeHint) slots. A hint
  // that gives no larger table leaves the table as it is: entries are never
  // removed, and every retired table stays allocated. Throws std::bad_alloc
  // when the table cannot be had; the table then stays as it was.
  void Rehash(int32_t sizeHint) {
    CSpinLockGuard guard(&mLock);
    RehashLocked(sizeHint);
  }

  // Readings of the current table, for diagnostics and tests.
  int32_t Capacity() const { return mCurrent.load(std::memory_order_acquire)->capacity; }
  int32_t Count() const {
    return mCurrent.load(std::memory_order_acquire)->count.load(std::memory_order_relaxed);
  }
  int32_t Limit() const { return mCurrent.load(std::memory_order_acquire)->limit; }

 private:
  struct Slot {
    // 0 empty; 1 once key and value are in place (a filled slot never changes
    // its key, so readers read the key after seeing 1).
    std::atomic<uint32_t> filled{0};
    Identity key;
    TAtomicCountedPointer<T> value;
  };

  using Table = THashTableBlock<Slot>;

  // The slot holding id (found), or the empty slot that ends its probe. A
  // table always keeps an empty slot, so the walk ends.
  static const Slot* Probe(const Table* table, const Identity& id, bool& found) {
    const Slot* slots = table->Slots();
    const uint32_t capacity = static_cast<uint32_t>(table->capacity);
    uint32_t i = id.Hash32() % capacity;
    for (;;) {
      const Slot& slot = slots[i];
      if (slot.filled.load(std::memory_order_acquire) == 0) return &slot;
      if (slot.key == id) {
        found = true;
        return &slot;
      }
      if (++i == capacity) i = 0;
    }
  }

  // A table of NextPrime(sizeHint) empty slots. Throws std::bad_alloc.
  static Table* AllocateTable(int64_t sizeHint) {
    Table* table = Table::Allocate(sizeHint);
    if (table == nullptr) throw std::bad_alloc();
    return table;
  }

  // Under the lock: copies every entry, in slot order, to the first empty
  // slot of its probe in a new table that becomes current.
  void RehashLocked(int64_t sizeHint) {
    Table* old = mCurrent.load(std::memory_order_relaxed);
    if (NextPrime(sizeHint) <= old->capacity) return;  // the table only grows
    const int32_t count = old->count.load(std::memory_order_relaxed);
    Table* table = AllocateTable(sizeHint);
    const Slot* from = old->Slots();
    Slot* to = table->Slots();
    const uint32_t capacity = static_cast<uint32_t>(table->capacity);
    for (int32_t b = 0; b < old->capacity; ++b) {
      if (from[b].filled.load(std::memory_order_relaxed) == 0) continue;
      uint32_t i = from[b].key.Hash32() % capacity;
      while (to[i].filled.load(std::memory_order_relaxed) != 0) {
        if (++i == capacity) i = 0;
      }
      to[i].value.Exchange(from[b].value.Read());
      to[i].key = from[b].key;
      to[i].filled.store(1, std::memory_order_relaxed);
    }
    table->count.store(count, std::memory_order_relaxed);
    table->retired = old;
    mCurrent.store(table, std::memory_order_release);
  }

  CSpinLock mLock{};
  std::atomic<Table*> mCurrent{nullptr};
};
