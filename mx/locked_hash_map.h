#pragma once
// MxLockedHashMap: the registries of the module exchange layer. Readers never
// lock and may run while a writer grows the map; writers serialise on the
// map's lock.
//
//   MxLockedHashMap<MxTextKey> names;
//   names.Put("Foo::Bar", 1);
//   uint64_t value;
//   if (names.Find("Foo::Bar", &value)) ...
//
// Open addressing with linear probing; a cell is {key, value}, 8 bytes each.
// Key 0 marks a free cell, the all-ones key a removed entry (a tombstone that
// probing passes over). A map holds at most a tenth of its capacity in
// entries and tombstones; reaching that grows it to NextPrime of twenty times
// its live entries.
//
// A reader may still be walking a replaced block, or comparing the text of a
// key that a writer just erased, long after the writer moved on: so every
// replaced block and every erased text key stays allocated until the map is
// destroyed. Registries only grow, so what is kept is bounded by what was
// ever stored.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/system/mem_utils.h"
#include "base/threads/mx_threads.h"

inline constexpr uint64_t kMxFreeKey = 0;
inline constexpr uint64_t kMxTombstoneKey = ~uint64_t{0};

// 32-bit integer keys (never 0); the hash is the key.
struct MxIntKey {
  using Arg = uint32_t;
  static constexpr bool kOwnsKey = false;
  static uint64_t Stored(Arg key) { return key; }
  static uint32_t Hash(Arg key) { return key; }
  static bool Matches(uint64_t stored, Arg key) { return stored == key; }
  static uint32_t HashStored(uint64_t stored) { return static_cast<uint32_t>(stored); }
};

// Pointer-sized keys (never 0): aligned addresses lose their zero low bits so
// that neighbouring objects land in neighbouring cells.
struct MxPointerKey {
  using Arg = uint64_t;
  static constexpr bool kOwnsKey = false;
  static uint64_t Stored(Arg key) { return key; }
  static uint32_t Hash(Arg key) {
    if (key != 0) {
      while ((key & 3) == 0) key >>= 2;
    }
    return static_cast<uint32_t>(key);
  }
  static bool Matches(uint64_t stored, Arg key) { return stored == key; }
  static uint32_t HashStored(uint64_t stored) { return Hash(stored); }
};

// Text keys: the map stores its own heap copy of the text.
struct MxTextKey {
  using Arg = const char*;
  static constexpr bool kOwnsKey = true;
  static uint32_t Hash(Arg key) {
    uint32_t hash = 0x38D71B63u;
    if (key != nullptr) {
      for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p) {
        hash = static_cast<uint32_t>(*p) ^ ((hash << 5) | (hash >> 27));
      }
    }
    return hash;
  }
  static bool Matches(uint64_t stored, Arg key) {
    if (stored == kMxTombstoneKey) return false;
    const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(stored));
    if (text == key) return true;
    return std::strcmp(text, key != nullptr ? key : "") == 0;
  }
  static uint32_t HashStored(uint64_t stored) {
    return Hash(reinterpret_cast<const char*>(static_cast<uintptr_t>(stored)));
  }
};

template <class KeyTraits>
class MxLockedHashMap {
 public:
  using KeyArg = typename KeyTraits::Arg;

  // A new map has NextPrime(64) = 97 cells. Throws std::bad_alloc.
  MxLockedHashMap() {
    mLock.Init();
    mCurrent.store(MakeBlock(NextPrime(64)), std::memory_order_release);
  }
  MxLockedHashMap(const MxLockedHashMap&) = delete;
  MxLockedHashMap& operator=(const MxLockedHashMap&) = delete;
  ~MxLockedHashMap() {
    Block* block = mCurrent.load(std::memory_order_acquire);
    if (KeyTraits::kOwnsKey) {
      for (int32_t i = 0; i < block->capacity; ++i) {
        const uint64_t key = block->cells[i].key.load(std::memory_order_relaxed);
        if (key != kMxFreeKey && key != kMxTombstoneKey) std::free(TextOf(key));
      }
    }
    while (block != nullptr) {
      Block* older = block->retired;
      std::free(block);
      block = older;
    }
    while (mBuried != nullptr) {
      Buried* next = mBuried->next;
      std::free(mBuried->text);
      std::free(mBuried);
      mBuried = next;
    }
    mLock.Delete();
  }

  // The value under key; no lock.
  bool Find(KeyArg key, uint64_t* value) const {
    if (!IsUsable(key)) return false;
    const Block* block = mCurrent.load(std::memory_order_acquire);
    const int64_t index = Probe(block, key);
    if (index < 0) return false;
    if (value != nullptr) *value = block->cells[index].value.load(std::memory_order_acquire);
    return true;
  }

  // Inserts or overwrites; true when the key was there before. Throws
  // std::bad_alloc when the map cannot take the entry.
  bool Put(KeyArg key, uint64_t value) {
    if (!IsUsable(key)) return false;
    MxScopedLock hold(&mLock);
    for (;;) {
      Block* block = mCurrent.load(std::memory_order_relaxed);
      const uint32_t capacity = static_cast<uint32_t>(block->capacity);
      uint32_t index = KeyTraits::Hash(key) % capacity;
      for (uint32_t step = 0; step < capacity; ++step, index = (index + 1) % capacity) {
        Cell& cell = block->cells[index];
        const uint64_t stored = cell.key.load(std::memory_order_relaxed);
        if (stored == kMxTombstoneKey) continue;
        if (stored != kMxFreeKey) {
          if (!KeyTraits::Matches(stored, key)) continue;
          cell.value.store(value, std::memory_order_release);
          return true;
        }
        break;
      }
      if (block->count >= block->limit) {
        Grow(block);
        continue;
      }
      // Probing reached a free cell: the grown map always has one, since it
      // is never more than a tenth full.
      const uint64_t storedKey = StoreKey(key);
      Cell& cell = block->cells[index];
      cell.value.store(value, std::memory_order_relaxed);
      cell.key.store(storedKey, std::memory_order_release);  // a reader seeing the key sees the value
      ++block->count;
      return false;
    }
  }

  // True when the key was there.
  bool Erase(KeyArg key) {
    if (!IsUsable(key)) return false;
    MxScopedLock hold(&mLock);
    Block* block = mCurrent.load(std::memory_order_relaxed);
    const int64_t found = Probe(block, key);
    if (found < 0) return false;
    const uint32_t capacity = static_cast<uint32_t>(block->capacity);
    uint32_t index = static_cast<uint32_t>(found);
    const uint64_t stored = block->cells[index].key.load(std::memory_order_relaxed);
    block->cells[index].key.store(kMxTombstoneKey, std::memory_order_release);
    ++block->tombstones;
    if (KeyTraits::kOwnsKey) Bury(TextOf(stored));
    // A tombstone that only leads to a free cell ends no chain: free it, and
    // the tombstones before it.
    if (block->cells[(index + 1) % capacity].key.load(std::memory_order_relaxed) == kMxFreeKey) {
      while (block->cells[index].key.load(std::memory_order_relaxed) == kMxTombstoneKey) {
        block->cells[index].key.store(kMxFreeKey, std::memory_order_release);
        --block->count;
        --block->tombstones;
        index = (index + capacity - 1) % capacity;
      }
    }
    return true;
  }

  // Cells of the current block, for the layer's tests and reports.
  int32_t Capacity() const { return mCurrent.load(std::memory_order_acquire)->capacity; }
  int32_t Limit() const { return mCurrent.load(std::memory_order_acquire)->limit; }
  int32_t UsedCells() const {
    MxScopedLock hold(&mLock);
    return mCurrent.load(std::memory_order_relaxed)->count;
  }
  int32_t Tombstones() const {
    MxScopedLock hold(&mLock);
    return mCurrent.load(std::memory_order_relaxed)->tombstones;
  }

 private:
  struct Cell {
    std::atomic<uint64_t> key;
    std::atomic<uint64_t> value;
  };
  struct Block {
    Block* retired;  // the block this one replaced, kept for late readers
    int32_t count;   // used cells, tombstones included
    int32_t tombstones;
    int32_t capacity;
    int32_t limit;
    Cell cells[1];
  };
  struct Buried {
    Buried* next;
    char* text;
  };

  static bool IsUsable(KeyArg key) {
    if constexpr (KeyTraits::kOwnsKey) {
      return key != nullptr;
    } else {
      return KeyTraits::Stored(key) != kMxFreeKey && KeyTraits::Stored(key) != kMxTombstoneKey;
    }
  }
  static char* TextOf(uint64_t stored) { return reinterpret_cast<char*>(static_cast<uintptr_t>(stored)); }

  static Block* MakeBlock(int32_t capacity) {
    const size_t bytes = offsetof(Block, cells) + sizeof(Cell) * static_cast<size_t>(capacity);
    void* memory = std::calloc(1, bytes);
    if (memory == nullptr) throw std::bad_alloc();
    Block* block = static_cast<Block*>(memory);
    block->capacity = capacity;
    block->limit = capacity / 10;
    for (int32_t i = 0; i < capacity; ++i) {
      new (&block->cells[i].key) std::atomic<uint64_t>(kMxFreeKey);
      new (&block->cells[i].value) std::atomic<uint64_t>(0);
    }
    return block;
  }

  // The index of key's cell in block, or -1.
  static int64_t Probe(const Block* block, KeyArg key) {
    const uint32_t capacity = static_cast<uint32_t>(block->capacity);
    uint32_t index = KeyTraits::Hash(key) % capacity;
    for (uint32_t step = 0; step < capacity; ++step, index = (index + 1) % capacity) {
      const uint64_t stored = block->cells[index].key.load(std::memory_order_acquire);
      if (stored == kMxFreeKey) return -1;
      if (stored == kMxTombstoneKey) continue;
      if (KeyTraits::Matches(stored, key)) return index;
    }
    return -1;
  }

  uint64_t StoreKey(KeyArg key) {
    if constexpr (KeyTraits::kOwnsKey) {
      const size_t length = std::strlen(key) + 1;
      char* copy = static_cast<char*>(std::malloc(length));
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, key, length);
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy));
    } else {
      return KeyTraits::Stored(key);
    }
  }

  // Keeps an erased key's text for readers that may still compare it.
  void Bury(char* text) {
    Buried* grave = static_cast<Buried*>(std::malloc(sizeof(Buried)));
    if (grave == nullptr) {
      // Leaking the text is safe; freeing it under a reader is not.
      return;
    }
    grave->next = mBuried;
    grave->text = text;
    mBuried = grave;
  }

  // Under the lock. Moves the live cells into a block of NextPrime(max(capacity,
  // 20 x live)) cells and publishes it; the old block joins the retired chain.
  void Grow(Block* old) {
    const int64_t live = static_cast<int64_t>(old->count) - old->tombstones;
    const int32_t capacity = NextPrime(live * 20 > old->capacity ? live * 20 : old->capacity);
    if (live >= capacity / 10) throw std::bad_alloc();  // the largest size is full
    Block* block = MakeBlock(capacity);
    const uint32_t size = static_cast<uint32_t>(capacity);
    for (int32_t i = 0; i < old->capacity; ++i) {
      const uint64_t key = old->cells[i].key.load(std::memory_order_relaxed);
      if (key == kMxFreeKey || key == kMxTombstoneKey) continue;
      uint32_t index = KeyTraits::HashStored(key) % size;
      while (block->cells[index].key.load(std::memory_order_relaxed) != kMxFreeKey) index = (index + 1) % size;
      block->cells[index].value.store(old->cells[i].value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      block->cells[index].key.store(key, std::memory_order_relaxed);
      ++block->count;
    }
    block->retired = old;
    mCurrent.store(block, std::memory_order_release);
  }

  mutable MxCriticalSection mLock;
  std::atomic<Block*> mCurrent{nullptr};
  Buried* mBuried = nullptr;  // erased text keys, freed with the map
};
