/*
 * Gives the kernels' plain array structs their storage. The overloads forward to a few templates,
 * and the count and capacity templates resize by calling ReallocateArray, the one place that
 * allocates an array's block. It fills the new block before it frees the old one, so a failed
 * allocation changes nothing and an array's own items can be the source. The aligned blocks come
 * from operator new instead, so they must go back through D2FreeAligned.
 */
#include "h264/blitter/d2idurori_setup_arrays.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

template <class T>
T DefaultArrayElement() {
  return T{};
}

template <>
D2IduroriMacroblock DefaultArrayElement<D2IduroriMacroblock>() {
  D2IduroriMacroblock entry{};
  std::memcpy(&entry, &kD2UndecodedMacroblock, sizeof(entry));
  return entry;
}

// The memcpy above reads sizeof(entry) bytes from the 32-bit constant, so a larger entry would
// read past it.
static_assert(sizeof(D2IduroriMacroblock) == sizeof(kD2UndecodedMacroblock));

template <class Array, class T>
UlqResult ReallocateArray(Array& array, const T* source, int32_t n, int32_t capacity) {
  n = std::max(n, 0);
  capacity = std::max(capacity, n);
  if (capacity == 0 && array.capacity == 0) return 0;
  // Elements plus the slack that rounding the block up to 16 bytes needs.
  const size_t bytes = size_t(capacity) * sizeof(T) + 16;
  void* block = std::malloc(bytes);
  if (block == nullptr) return kResultOutOfMemory;
  // block keeps the address that free needs; items is the first 16-byte boundary in it. A block at
  // 0x1008 gives 0x1010. The step is at most 15 bytes, which the slack covers.
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15);
  T* items = reinterpret_cast<T*>(aligned);
  const int32_t copied = source != nullptr ? n : 0;
  if (copied > 0) std::memcpy(items, source, size_t(copied) * sizeof(T));
  const T fill = DefaultArrayElement<T>();
  std::fill(items + copied, items + capacity, fill);
  std::free(array.block);
  array.block = block;
  array.items = items;
  array.itemsCopy = items;
  array.capacity = capacity;
  array.count = n;
  return 0;
}

// Within the capacity only count moves: raising it from 3 to 5 in a block of 8 exposes elements 3
// and 4 as last written, not reset to the default.
template <class Array>
UlqResult SetArrayCount(Array& array, int32_t n) {
  n = std::max(n, 0);
  if (n > array.capacity) {
    const UlqResult result =
        ReallocateArray(array, array.items, std::min(array.count, n), n);
    if (result != 0) return result;
  }
  array.count = n;
  return 0;
}

// Unlike SetArrayCount this can shrink the block: capacity 8, count 6 and n 4 leave the first 4
// elements. Doubling an empty array stays at 0 and allocates nothing.
template <class Array>
UlqResult SetArrayCapacity(Array& array, int32_t n) {
  const int32_t wanted = n < 0 ? 2 * array.capacity : n;
  if (wanted == array.capacity) return 0;
  return ReallocateArray(array, array.items, std::min(array.count, wanted), wanted);
}

template <class Array>
void FreeArray(Array& array) {
  std::free(array.block);
  array.block = nullptr;
  array.items = nullptr;
  array.itemsCopy = nullptr;
  array.count = 0;
  array.capacity = 0;
}

}  // namespace

UlqResult D2ArrayReallocate(CByteArray& array, const uint8_t* source, int32_t n, int32_t capacity) {
  return ReallocateArray(array, source, n, capacity);
}
UlqResult D2ArrayReallocate(CShortArray& array, const int16_t* source, int32_t n,
                            int32_t capacity) {
  return ReallocateArray(array, source, n, capacity);
}
UlqResult D2ArrayReallocate(CIntArray& array, const int32_t* source, int32_t n, int32_t capacity) {
  return ReallocateArray(array, source, n, capacity);
}
UlqResult D2ArrayReallocate(CMacroblockArray& array, const D2IduroriMacroblock* source, int32_t n,
                            int32_t capacity) {
  return ReallocateArray(array, source, n, capacity);
}

UlqResult D2ArraySetCount(CByteArray& array, int32_t n) { return SetArrayCount(array, n); }
UlqResult D2ArraySetCount(CShortArray& array, int32_t n) { return SetArrayCount(array, n); }
UlqResult D2ArraySetCount(CIntArray& array, int32_t n) { return SetArrayCount(array, n); }
UlqResult D2ArraySetCount(CMacroblockArray& array, int32_t n) { return SetArrayCount(array, n); }

UlqResult D2ArraySetCapacity(CByteArray& array, int32_t n) { return SetArrayCapacity(array, n); }
UlqResult D2ArraySetCapacity(CIntArray& array, int32_t n) { return SetArrayCapacity(array, n); }

void D2ArrayFree(CByteArray& array) { FreeArray(array); }
void D2ArrayFree(CShortArray& array) { FreeArray(array); }
void D2ArrayFree(CIntArray& array) { FreeArray(array); }
void D2ArrayFree(CMacroblockArray& array) { FreeArray(array); }

void* D2AllocateAligned(size_t bytes, size_t alignment) {
  void* block = D2AllocateAlignedUncleared(bytes, alignment);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

void* D2AllocateAlignedUncleared(size_t bytes, size_t alignment) {
  // The nothrow form returns null on failure, which D2AllocateAligned tests before it clears the
  // block.
  return ::operator new(bytes, std::align_val_t(alignment), std::nothrow);
}

void D2FreeAligned(void* block, size_t alignment) {
  if (block != nullptr) ::operator delete(block, std::align_val_t(alignment));
}
