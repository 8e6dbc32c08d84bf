/*
 * Checks the size-to-class mapping, the reuse order within a class and the exclusive ownership of
 * blocks under concurrency. The reuse test compares returned addresses, while the threaded test
 * fills each block with a per-thread byte and verifies it before freeing.
 */
#include "codec/size_class_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(SizeClassPoolTest, ClassOfSizes) {
  // Sizes sit on both sides of class limits: 4096 gives bit_width(4095) - 4 = 8, and one byte more
  // gives 9.
  const struct {
    size_t size;
    int32_t sizeClass;
  } cases[] = {
      {0, 0},   {1, 0},    {16, 0},    {17, 1},   {32, 1},  {33, 2},
      {4096, 8}, {4097, 9}, {size_t{512} << 20, 25}, {(size_t{512} << 20) + 1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CSizeClassPool::ClassOf(c.size), c.sizeClass) << c.size;
}

TEST(SizeClassPoolTest, ReusesFreedBlocksOfTheirClassOnly) {
  CSizeClassPool pool(4096);
  void* a = pool.Allocate(100);  // class 128
  void* b = pool.Allocate(128);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 0xAB, 128);  // the whole class is usable
  pool.Free(a, 100);
  pool.Free(b, 128);
  // Sizes 65 to 128 share class 3, so a request for 65 can receive the block allocated as 128.
  EXPECT_EQ(pool.Allocate(65), b);  // last in, first out
  EXPECT_EQ(pool.Allocate(120), a);
  // Both pooled blocks are out again, so this one must come from the heap.
  void* c = pool.Allocate(100);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  pool.Free(c, 100);
  // Another class does not see them.
  void* d = pool.Allocate(256);
  EXPECT_NE(d, c);
  pool.Free(d, 256);
  pool.Free(a, 100);
  pool.Free(b, 100);
  pool.Free(nullptr, 16);
  // Above the largest pooled class blocks go back to the heap (the leak and
  // double-free checks of the sanitizer build see to the rest).
  void* big = pool.Allocate(8192);
  ASSERT_NE(big, nullptr);
  pool.Free(big, 8192);
  EXPECT_EQ(pool.Allocate((size_t{512} << 20) + 1), nullptr);
}

TEST(SizeClassPoolTest, ThreadsNeverShareABlock) {
  CSizeClassPool pool(1024);
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  // Each thread writes its own element only, and the totals are read after the joins, so plain
  // ints are enough.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint8_t mark = static_cast<uint8_t>(t + 1);
      void* held[3] = {};
      for (int i = 0; i < kRounds; ++i) {
        const size_t size = 16u << (i % 3);
        // Slot i % 3 always holds size 16 << (i % 3), so the block is freed with the size it was
        // allocated with.
        void*& slot = held[i % 3];
        if (slot != nullptr) {
          for (size_t j = 0; j < size; ++j) failures[t] += static_cast<uint8_t*>(slot)[j] != mark;
          pool.Free(slot, size);
        }
        slot = pool.Allocate(size);
        if (slot == nullptr) {
          ++failures[t];
          continue;
        }
        std::memset(slot, mark, size);
      }
      for (int k = 0; k < 3; ++k) pool.Free(held[k], 16u << k);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
