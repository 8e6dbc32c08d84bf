#pragma once
// Operations of the unit contexts' growable arrays (CByteArray, CShortArray,
// CIntArray, CMacroblockArray): one block per array, elements 16-byte
// aligned, growth exact (no doubling). New elements take the type's default
// value: 0, or 0xFF000000 for loop-filter grid entries.
#include <cstddef>
#include <cstdint>

#include "base/objects/result.h"
#include "h264/kernels/d2idurori_units.h"

// The loop-filter grid entry of a position no slice wrote (slice 255).
constexpr uint32_t kD2UndecodedMacroblock = 0xFF000000u;

// capacity := max(capacity, max(n, 0)); nothing happens when both the old
// and the new capacity are 0. Otherwise a new block holds the first n
// elements of source (null: none) and default elements up to capacity, and
// replaces the old one; count := n. E_OUTOFMEMORY leaves the array as it was.
UlqResult D2ArrayReallocate(CByteArray& array, const uint8_t* source, int32_t n, int32_t capacity);
UlqResult D2ArrayReallocate(CShortArray& array, const int16_t* source, int32_t n,
                            int32_t capacity);
UlqResult D2ArrayReallocate(CIntArray& array, const int32_t* source, int32_t n, int32_t capacity);
UlqResult D2ArrayReallocate(CMacroblockArray& array, const D2IduroriMacroblock* source, int32_t n,
                            int32_t capacity);

// Grows to exactly n when n exceeds capacity (keeping the elements), then
// count := n. A failed growth leaves count as it was.
UlqResult D2ArraySetCount(CByteArray& array, int32_t n);
UlqResult D2ArraySetCount(CShortArray& array, int32_t n);
UlqResult D2ArraySetCount(CIntArray& array, int32_t n);
UlqResult D2ArraySetCount(CMacroblockArray& array, int32_t n);

// Capacity n, or twice the capacity when n is negative.
UlqResult D2ArraySetCapacity(CByteArray& array, int32_t n);
UlqResult D2ArraySetCapacity(CIntArray& array, int32_t n);

// Frees the block; the array becomes empty.
void D2ArrayFree(CByteArray& array);
void D2ArrayFree(CShortArray& array);
void D2ArrayFree(CIntArray& array);
void D2ArrayFree(CMacroblockArray& array);

// Zeroed block of bytes aligned to alignment (a power of two); null when it
// cannot be had. Freed with D2FreeAligned and the same alignment.
void* D2AllocateAligned(size_t bytes, size_t alignment);
// The same without the zeroing, for blocks whose bytes are always written
// before they are read (the record rings: megabytes that a zeroing would
// touch page by page on the thread that makes the task).
void* D2AllocateAlignedUncleared(size_t bytes, size_t alignment);
void D2FreeAligned(void* block, size_t alignment);
