#include "base/system/mem_utils.h"

#include <windows.h>
#include <intrin.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

size_t MemSize(void* p) { return p == nullptr ? 0 : _msize(p); }

// The system C runtime (msvcrt) has no size query for _aligned_malloc
// blocks, so aligned blocks carry their own header: the address of the
// underlying heap block and the size asked for, right below the aligned
// address.
namespace {

struct CAlignedHeader {
  void* base;
  size_t size;
};

bool IsAlignment(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

CAlignedHeader* HeaderOf(void* p) { return static_cast<CAlignedHeader*>(p) - 1; }

}  // namespace

void* MemAllocAligned(size_t size, size_t alignment) {
  if (!IsAlignment(alignment)) return nullptr;
  if (alignment < alignof(CAlignedHeader)) alignment = alignof(CAlignedHeader);
  const size_t extra = sizeof(CAlignedHeader) + alignment - 1;
  if (size > SIZE_MAX - extra) return nullptr;
  void* base = std::malloc(size + extra);
  if (base == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(base) + sizeof(CAlignedHeader);
  void* aligned = reinterpret_cast<void*>((start + alignment - 1) & ~(uintptr_t{alignment} - 1));
  CAlignedHeader* header = HeaderOf(aligned);
  header->base = base;
  header->size = size;
  return aligned;
}

void MemFreeAligned(void* p, size_t, size_t) {
  if (p != nullptr) std::free(HeaderOf(p)->base);
}

size_t MemAlignedSize(void* p, size_t) { return p == nullptr ? 0 : HeaderOf(p)->size; }

void* MemAlignedRealloc(void* p, size_t size, size_t alignment) {
  void* block = MemAllocAligned(size, alignment);
  if (block != nullptr && p != nullptr) {
    const size_t old = HeaderOf(p)->size;
    std::memcpy(block, p, old < size ? old : size);
    MemFreeAligned(p);
  }
  return block;
}

uint64_t ReadCpuTimeStamp() { return __rdtsc(); }

// MinGW's inline segment read looks like an access through a null pointer to
// GCC's bounds checker.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void* GetThreadInformationBlock() { return NtCurrentTeb(); }
#pragma GCC diagnostic pop

uint64_t GetSystemTickCount() { return GetTickCount64(); }
