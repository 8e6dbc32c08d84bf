#pragma once
// CSizeClassPool: a lock-free pool of raw blocks in 26 size classes of
// 16 x 2^i bytes (16 bytes to 512 MiB). Each class is a stack of free blocks
// that any thread may push to and pop from without a lock; classes above the
// largest pooled size are not kept and go straight back to the heap.
//
// The stacks are Treiber stacks whose head carries a 16-bit change count in
// the top bits of the pointer word, so a pop that raced with a pop and a push
// of the same block fails its compare-exchange instead of linking a stale
// successor. The link word sits in a 16-byte header in front of each block,
// where the block's user never writes, so a pop racing with the block's new
// owner reads only what pushes wrote. A pooled block stays allocated until
// the pool is destroyed (a racing pop may still read its link after another
// thread took it). Blocks whose address does not fit in 48 bits are never
// pooled.
#include <atomic>
#include <cstddef>
#include <cstdint>

class CSizeClassPool {
 public:
  static constexpr int32_t kClassCount = 26;
  static constexpr size_t kSmallestClassSize = 16;
  static constexpr size_t kLargestClassSize = kSmallestClassSize << (kClassCount - 1);  // 512 MiB

  // Blocks of classes up to the one that holds largestPooledSize are kept.
  explicit CSizeClassPool(size_t largestPooledSize);
  CSizeClassPool(const CSizeClassPool&) = delete;
  CSizeClassPool& operator=(const CSizeClassPool&) = delete;
  // Frees every pooled block; no other thread may use the pool any more.
  ~CSizeClassPool();

  // A block of the smallest class that holds size (a pooled one when there
  // is one); null above 512 MiB or when the heap has none.
  void* Allocate(size_t size);
  // Gives back a block that Allocate(size) returned (null is ignored).
  void Free(void* block, size_t size);

  // The class that holds size; -1 above the largest.
  static int32_t ClassOf(size_t size);
  static size_t ClassSize(int32_t sizeClass) { return kSmallestClassSize << sizeClass; }

 private:
  struct alignas(16) Node {
    std::atomic<Node*> next{nullptr};
  };

  std::atomic<uint64_t> mHeads[kClassCount];
  int32_t mLargestPooledClass;
};
