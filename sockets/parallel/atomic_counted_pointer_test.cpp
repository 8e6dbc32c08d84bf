#include "sockets/parallel/atomic_counted_pointer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class CItem : public virtual CCountedObject {};

TEST(AtomicCountedPointer, OwnsOneReferenceToItsValue) {
  CCountedPtr<CItem> a(new CItem);
  CCountedPtr<CItem> b(new CItem);
  {
    TAtomicCountedPointer<CItem> cell;
    EXPECT_EQ(cell.Read(), nullptr);
    EXPECT_EQ(cell.Exchange(a), nullptr);
    EXPECT_EQ(a->GetReferenceCount(), 2);
    EXPECT_EQ(cell.Read(), a);

    CCountedPtr<CItem> current;
    EXPECT_FALSE(cell.CompareExchange(b.Get(), b, current));  // the cell holds a
    EXPECT_EQ(current, a);
    EXPECT_EQ(b->GetReferenceCount(), 1);
    current = nullptr;
    EXPECT_TRUE(cell.CompareExchange(a.Get(), b, current));
    EXPECT_EQ(current, a);  // the cell's reference, handed over
    current = nullptr;
    EXPECT_EQ(a->GetReferenceCount(), 1);
    EXPECT_EQ(b->GetReferenceCount(), 2);
  }
  EXPECT_EQ(b->GetReferenceCount(), 1);  // released with the cell
}

TEST(AtomicCountedPointer, ReadersAndWritersOnManyThreads) {
  std::vector<CCountedPtr<CItem>> items;
  for (int32_t i = 0; i < 4; ++i) items.emplace_back(new CItem);
  {
    TAtomicCountedPointer<CItem> cell;
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        cell.Exchange(items[static_cast<size_t>(t)]);
        for (int32_t i = 1; i < 20000; ++i) {
          if (i % 3 == 0) {
            cell.Exchange(items[static_cast<size_t>((t + i) % 4)]);
          } else if (i % 3 == 1) {
            CCountedPtr<CItem> now = cell.Read();
            CCountedPtr<CItem> current;
            cell.CompareExchange(now.Get(), items[static_cast<size_t>(t)], current);
          } else {
            const CCountedPtr<CItem> now = cell.Read();
            EXPECT_NE(now, nullptr);  // an exchange always comes first
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (const auto& item : items) EXPECT_EQ(item->GetReferenceCount(), 1);
}

}  // namespace
