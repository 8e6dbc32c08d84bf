/*
 * Sends the replaced operator new forms through one malloc-backed helper that bumps a process-wide
 * counter while a flag is on; the matching deletes go straight to free, so both sides must keep
 * the same allocator.
 */
#include "bench/sockets/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements below pair operator new with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<int64_t> gAllocations{0};
std::atomic<bool> gCounting{true};

void* CountedAlloc(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) {
    // Counted before malloc runs, so a failed request counts too.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  // malloc(0) may return null, which the throwing forms below would turn into bad_alloc, so a zero
  // size asks for 1 byte.
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

int64_t BenchAllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

// The flag is shared by all threads, so switching it off also hides allocations other threads make
// meanwhile.
void BenchCountAllocations(bool on) { gCounting.store(on, std::memory_order_relaxed); }

void* operator new(std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
