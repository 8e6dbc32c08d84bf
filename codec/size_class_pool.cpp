/*
 * Serves raw blocks from one free list per size class and falls back to malloc when the list is
 * empty. Allocate pops from the head its size maps to and returns the address just past the node
 * header. Free steps back over that header and pushes onto the head its own size maps to, so both
 * calls need sizes of the same class. Pack and PointerOf convert between a node pointer and the
 * tagged head word.
 */
#include "codec/size_class_pool.h"

#include <bit>
#include <cstdlib>
#include <new>

namespace {

constexpr int32_t kTagShift = 48;
constexpr uint64_t kPointerMask = (uint64_t{1} << kTagShift) - 1;

uint64_t Pack(const void* node, uint64_t previousHead) {
  // The count wraps without touching the pointer bits: 0xFFFF + 1 is 0x10000, and the shift by 48
  // pushes the carry out, leaving 0.
  const uint64_t tag = (previousHead >> kTagShift) + 1;
  return (tag << kTagShift) | static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
}

template <class T>
T* PointerOf(uint64_t head) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(head & kPointerMask));
}

}  // namespace

CSizeClassPool::CSizeClassPool(size_t largestPooledSize) {
  for (std::atomic<uint64_t>& head : mHeads) head.store(0, std::memory_order_relaxed);
  const int32_t largest = ClassOf(largestPooledSize);
  // A size above the largest class yields -1 and means that every class is pooled.
  mLargestPooledClass = largest < 0 ? kClassCount - 1 : largest;
}

CSizeClassPool::~CSizeClassPool() {
  for (std::atomic<uint64_t>& head : mHeads) {
    Node* node = PointerOf<Node>(head.load(std::memory_order_acquire));
    while (node != nullptr) {
      Node* next = node->next.load(std::memory_order_relaxed);
      node->~Node();
      std::free(node);
      node = next;
    }
    head.store(0, std::memory_order_relaxed);
  }
}

int32_t CSizeClassPool::ClassOf(size_t size) {
  if (size <= kSmallestClassSize) return 0;
  if (size > kLargestClassSize) return -1;
  // Using size - 1 keeps exact powers of two in their own class: 100 gives bit_width(99) = 7, so
  // class 3 (128 bytes), and 128 gives bit_width(127) = 7, also class 3.
  return static_cast<int32_t>(std::bit_width(size - 1)) - 4;
}

void* CSizeClassPool::Allocate(size_t size) {
  const int32_t sizeClass = ClassOf(size);
  if (sizeClass < 0) return nullptr;
  std::atomic<uint64_t>& head = mHeads[sizeClass];
  uint64_t seen = head.load(std::memory_order_acquire);
  while (Node* node = PointerOf<Node>(seen)) {
    // node may be taken by another thread between the load and the exchange;
    // its link is then stale, and the changed tag makes the exchange fail.
    Node* next = node->next.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop retries with the current head, or goes on to
    // malloc if the list has emptied.
    if (head.compare_exchange_weak(seen, Pack(next, seen), std::memory_order_acquire,
                                   std::memory_order_acquire)) {
      return node + 1;
    }
  }
  void* raw = std::malloc(sizeof(Node) + ClassSize(sizeClass));
  if (raw == nullptr) return nullptr;
  return ::new (raw) Node + 1;
}

void CSizeClassPool::Free(void* block, size_t size) {
  if (block == nullptr) return;
  Node* node = static_cast<Node*>(block) - 1;
  const int32_t sizeClass = ClassOf(size);
  if (sizeClass < 0 || sizeClass > mLargestPooledClass ||
      (reinterpret_cast<uintptr_t>(node) & ~static_cast<uintptr_t>(kPointerMask)) != 0) {
    node->~Node();
    std::free(node);
    return;
  }
  std::atomic<uint64_t>& head = mHeads[sizeClass];
  uint64_t seen = head.load(std::memory_order_relaxed);
  do {
    // The link is stored again on every retry because seen changes; the release exchange then
    // publishes it to the acquire loads in Allocate.
    node->next.store(PointerOf<Node>(seen), std::memory_order_relaxed);
  } while (!head.compare_exchange_weak(seen, Pack(node, seen), std::memory_order_release,
                                       std::memory_order_relaxed));
}
