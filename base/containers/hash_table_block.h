#pragma once
// THashTableBlock<Slot>: the storage of the framework's lock-free
// open-addressing tables (TConcurrentHashMap, the frame converter's caches).
// One heap block holds this header and then capacity slots.
//
// Readers walk a table without a lock while a writer may replace it by a
// larger one, so a replaced block is never freed while its table lives: the
// new block keeps the one it replaced in retired, and the owner frees the
// whole chain at the end (FreeChain). Each replacement at least doubles the
// size, so the retired blocks together are smaller than the current one.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "base/system/mem_utils.h"

template <class Slot>
struct THashTableBlock {
  std::atomic<int32_t> count{0};  // slots taken (changed by the one writer)
  int32_t removed = 0;            // taken slots whose entry was taken out
  int32_t capacity = 0;           // a NextPrime size
  int32_t limit = 0;              // capacity / 10: the fill that makes the table grow
  THashTableBlock* retired = nullptr;  // the block this one replaced

  Slot* Slots() { return reinterpret_cast<Slot*>(reinterpret_cast<char*>(this) + SlotsOffset()); }
  const Slot* Slots() const {
    return reinterpret_cast<const Slot*>(reinterpret_cast<const char*>(this) + SlotsOffset());
  }

  // A block of NextPrime(size) default-constructed slots (whose constructor
  // must not throw), or null when the memory cannot be had.
  static THashTableBlock* Allocate(int64_t size) noexcept {
    const int32_t capacity = NextPrime(size);
    const size_t bytes = SlotsOffset() + static_cast<size_t>(capacity) * sizeof(Slot);
    void* memory = ::operator new(bytes, std::align_val_t(Alignment()), std::nothrow);
    if (memory == nullptr) return nullptr;
    THashTableBlock* block = ::new (memory) THashTableBlock;
    block->capacity = capacity;
    block->limit = capacity / 10;
    Slot* slots = block->Slots();
    for (int32_t i = 0; i < capacity; ++i) ::new (&slots[i]) Slot;
    return block;
  }

  // Destroys the slots and frees the block (not the ones it retired).
  static void Free(THashTableBlock* block) {
    Slot* slots = block->Slots();
    for (int32_t i = 0; i < block->capacity; ++i) slots[i].~Slot();
    block->~THashTableBlock();
    ::operator delete(static_cast<void*>(block), std::align_val_t(Alignment()));
  }

  // Frees newest and every block it retired, newest first.
  static void FreeChain(THashTableBlock* newest) {
    while (newest != nullptr) {
      THashTableBlock* older = newest->retired;
      Free(newest);
      newest = older;
    }
  }

 private:
  // The block is aligned for its header and its slots; the slots begin at
  // the first slot-aligned offset past the header.
  static constexpr size_t Alignment() {
    return alignof(Slot) > alignof(THashTableBlock) ? alignof(Slot) : alignof(THashTableBlock);
  }
  static constexpr size_t SlotsOffset() {
    return (sizeof(THashTableBlock) + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
  }
};
