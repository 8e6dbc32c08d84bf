#include "base/system/mem_utils.h"

#include <malloc.h>
#include <pthread.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

size_t MemSize(void* p) { return p == nullptr ? 0 : malloc_usable_size(p); }

static bool IsAlignment(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

void* MemAllocAligned(size_t size, size_t alignment) {
  if (!IsAlignment(alignment)) return nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  return p;
}

void MemFreeAligned(void* p, size_t, size_t) { std::free(p); }

size_t MemAlignedSize(void* p, size_t) { return p == nullptr ? 0 : malloc_usable_size(p); }

void* MemAlignedRealloc(void* p, size_t size, size_t alignment) {
  // No aligned reallocation here: move to a new block.
  void* block = MemAllocAligned(size, alignment);
  if (block != nullptr && p != nullptr) {
    const size_t old = malloc_usable_size(p);
    std::memcpy(block, p, old < size ? old : size);
    std::free(p);
  }
  return block;
}

uint64_t ReadCpuTimeStamp() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

void* GetThreadInformationBlock() {
  // glibc's thread handle is the address of the thread's control block.
  return reinterpret_cast<void*>(pthread_self());
}

uint64_t GetSystemTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
