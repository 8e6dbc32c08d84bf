#pragma once
// Growable array of counted pointers, kept in one 16-byte-aligned block that
// grows by doubling (from 16 slots). Allocation failure is reported by result
// code, never thrown, and leaves the array as it was. Slots beyond the count
// always hold null; every set slot holds one reference.
//
// Not thread-safe: the owner guards it.
#include <cstddef>
#include <cstdint>
#include <new>

#include "base/objects/counted_object.h"
#include "base/system/mem_utils.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"

template <class T>
class TCountedPtrArray {
 public:
  using Item = CCountedPtr<T>;

  TCountedPtrArray() noexcept = default;
  // A copy holds its own reference on every item; on allocation failure the
  // copy is empty.
  TCountedPtrArray(const TCountedPtrArray& other) { Assign(other); }
  TCountedPtrArray& operator=(const TCountedPtrArray& other) {
    Assign(other);
    return *this;
  }
  ~TCountedPtrArray() { Free(); }

  // Makes this array a copy of other with capacity equal to other's count.
  // Nothing for the same array.
  UlqResult Assign(const TCountedPtrArray& other) {
    if (&other == this) return kResultSuccess;
    return Reallocate(other.mItems, other.mCount, other.mCount);
  }

  // Releases every slot and frees the block (for destruction).
  void Free() {
    if (mAllocation == nullptr) return;
    DestroySlots(mItems, mCapacity);
    MemFree(mAllocation);
    mAllocation = nullptr;
    mItems = nullptr;
    mItemsView = nullptr;
    mCount = 0;
    mCapacity = 0;
  }

  // Moves the first count items of source (this array's own slots, another
  // array's, or none) into a new block of capacity slots.
  UlqResult Reallocate(const Item* source, int32_t count, int32_t capacity);

  // n < 0: twice the current capacity. Shrinking below the count releases
  // the items beyond n.
  UlqResult SetCapacity(int32_t n) {
    if (n < 0) {
      if (mCapacity > INT32_MAX / 2) return kResultOutOfMemory;
      n = 2 * mCapacity;
    }
    if (n == mCapacity) return kResultSuccess;
    return Reallocate(mItems, n < mCount ? n : mCount, n);
  }

  // Growing reads null in the new slots; shrinking releases the dropped items.
  // A negative n is refused with kResultFail (nothing changes).
  UlqResult SetCount(int32_t n) {
    if (n < 0) return kResultFail;
    if (n > mCapacity) {
      const UlqResult result = Reallocate(mItems, n < mCount ? n : mCount, n);
      if (result != kResultSuccess) return result;
    } else {
      for (int32_t i = mCount - 1; i >= n; --i) mItems[i].Clear();
    }
    mCount = n;
    return kResultSuccess;
  }

  // Adds item at the end (taking a reference).
  UlqResult Append(T* item) {
    const UlqResult result = GrowForOneMore();
    if (result != kResultSuccess) return result;
    mItems[mCount] = item;
    ++mCount;
    return kResultSuccess;
  }

  // Inserts item before index (index == count appends); kResultFail outside
  // [0, count].
  UlqResult InsertAt(T* item, int32_t index) {
    if (index < 0 || index > mCount) return kResultFail;
    const UlqResult result = GrowForOneMore();
    if (result != kResultSuccess) return result;
    ++mCount;
    for (int32_t i = mCount - 1; i > index; --i) mItems[i] = mItems[i - 1];
    mItems[index] = item;
    return kResultSuccess;
  }

  // Nulls and releases each of the first n slots that is set.
  static void ReleaseCountedPtrs(Item* items, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (items[i] != nullptr) items[i].Clear();
    }
  }

  // Index of the first item that is this pointer (null finds the first null
  // item); -1 when there is none.
  int32_t IndexOf(const T* item) const {
    for (int32_t i = 0; i < mCount; ++i) {
      if (mItems[i].Get() == item) return i;
    }
    return -1;
  }

  int32_t GetCount() const { return mCount; }
  int32_t GetCapacity() const { return mCapacity; }
  Item* GetItems() const { return mItems; }
  // Slot i; i must lie in [0, capacity).
  Item& operator[](int32_t i) const { return mItems[i]; }

 private:
  static constexpr int32_t kMinimumGrowth = 16;
  static constexpr size_t kAlignment = 16;

  UlqResult GrowForOneMore() {
    if (mCount < mCapacity) return kResultSuccess;
    if (mCount > INT32_MAX / 2) return kResultOutOfMemory;
    const int32_t capacity = 2 * mCount > kMinimumGrowth ? 2 * mCount : kMinimumGrowth;
    return Reallocate(mItems, mCount, capacity);
  }

  // Releases and destroys n constructed slots.
  static void DestroySlots(Item* items, int32_t n) {
    for (int32_t i = 0; i < n; ++i) items[i].~Item();
  }

  Item* mItems = nullptr;
  Item* mItemsView = nullptr;  // always mItems
  void* mAllocation = nullptr;
  int32_t mCount = 0;
  int32_t mCapacity = 0;
};

template <class T>
UlqResult TCountedPtrArray<T>::Reallocate(const Item* source, int32_t count, int32_t capacity) {
  if (count < 0) count = 0;
  if (capacity < count) capacity = count;
  if (mCapacity <= 0 && capacity <= 0) return kResultSuccess;

  void* block = nullptr;
  Item* items = nullptr;
  if (capacity > 0) {
    const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(Item) + kAlignment;
    if (bytes > UINT32_MAX) return kResultOutOfMemory;  // beyond what MemAlloc can give
    block = MemAlloc(static_cast<uint32_t>(bytes));
    if (block == nullptr) return kResultOutOfMemory;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    items = reinterpret_cast<Item*>((start + kAlignment - 1) & ~(uintptr_t{kAlignment} - 1));
  }

  const int32_t oldCapacity = mCapacity;
  const int32_t oldCount = mCount;
  mCapacity = 0;
  mCount = 0;

  Item* const old = mItems;
  const bool fromOwn = source != nullptr && source == old && count <= oldCapacity;
  if (source == nullptr) count = 0;

  int32_t built = 0;
  UlqResult failure = kResultSuccess;
  for (; built < capacity; ++built) {
    TSafeNewRecord<Item> record;
    record.storage = &items[built];
    if (built >= count) {
      SafeNew(record);
    } else if (fromOwn) {
      // Taken over bitwise: the reference changes slots, not hands.
      SafeNew(record, static_cast<Item&&>(old[built]));
    } else {
      SafeNew(record, source[built]);
    }
    if (record.code != kResultSuccess) {
      failure = record.code;
      break;
    }
  }
  if (failure != kResultSuccess) {
    // Put back what was taken over, release the copies, restore the array.
    for (int32_t i = 0; i < built; ++i) {
      if (fromOwn && i < count) old[i] = static_cast<Item&&>(items[i]);
      items[i].~Item();
    }
    MemFree(block);
    mCapacity = oldCapacity;
    mCount = oldCount;
    return failure;
  }

  if (mAllocation != nullptr) {
    DestroySlots(old, oldCapacity);
    MemFree(mAllocation);
  }
  mAllocation = block;
  mItems = items;
  mItemsView = items;
  mCount = count;
  mCapacity = capacity;
  return kResultSuccess;
}
