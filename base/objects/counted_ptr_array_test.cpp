#include "base/objects/counted_ptr_array.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

class CItem : public virtual CCountedObject {
 public:
  explicit CItem(int32_t* destroyed) : destroyed_(destroyed) {}
  ~CItem() override { ++*destroyed_; }

 private:
  int32_t* destroyed_;
};

using CItemPtr = CCountedPtr<CItem>;
using CItemArray = TCountedPtrArray<CItem>;

class CountedPtrArrayTest : public ::testing::Test {
 protected:
  // n items, each held once by the test.
  void MakeItems(int32_t n) {
    for (int32_t i = 0; i < n; ++i) items_.emplace_back(new CItem(&destroyed_));
  }
  // Every slot in [count, capacity) is null.
  static void ExpectTailNull(const CItemArray& array) {
    for (int32_t i = array.GetCount(); i < array.GetCapacity(); ++i) {
      EXPECT_EQ(array[i].Get(), nullptr) << "slot " << i;
    }
  }

  int32_t destroyed_ = 0;
  std::vector<CItemPtr> items_;
};

TEST_F(CountedPtrArrayTest, AppendGrowsByDoublingFromSixteenAndKeepsOneReferenceEach) {
  MakeItems(40);
  CItemArray array;
  EXPECT_EQ(array.GetCapacity(), 0);
  EXPECT_EQ(array.GetItems(), nullptr);

  std::vector<int32_t> capacities;
  for (const CItemPtr& item : items_) {
    ASSERT_EQ(array.Append(item), kResultSuccess);
    capacities.push_back(array.GetCapacity());
  }
  EXPECT_EQ(capacities[0], 16);
  EXPECT_EQ(capacities[15], 16);
  EXPECT_EQ(capacities[16], 32);
  EXPECT_EQ(capacities[32], 64);
  EXPECT_EQ(array.GetCount(), 40);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array.GetItems()) % 16, 0u);
  for (int32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(array[i].Get(), items_[i].Get());
    EXPECT_EQ(items_[i]->GetReferenceCount(), 2);  // the test's and the array's
  }
  ExpectTailNull(array);

  array.Free();
  EXPECT_EQ(array.GetItems(), nullptr);
  for (const CItemPtr& item : items_) EXPECT_EQ(item->GetReferenceCount(), 1);
  EXPECT_EQ(destroyed_, 0);
}

TEST_F(CountedPtrArrayTest, DestructionReleasesTheLastReferences) {
  {
    CItemArray array;
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(array.Append(new CItem(&destroyed_)), kResultSuccess);
    EXPECT_EQ(destroyed_, 0);
  }
  EXPECT_EQ(destroyed_, 3);
}

TEST_F(CountedPtrArrayTest, SetCountAndSetCapacity) {
  MakeItems(10);
  CItemArray array;
  for (const CItemPtr& item : items_) ASSERT_EQ(array.Append(item), kResultSuccess);

  // Shrinking the count releases only the dropped items and keeps the block.
  CItemPtr* const block = array.GetItems();
  ASSERT_EQ(array.SetCount(4), kResultSuccess);
  EXPECT_EQ(array.GetItems(), block);
  EXPECT_EQ(array.GetCapacity(), 16);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(items_[i]->GetReferenceCount(), i < 4 ? 2 : 1);
  ExpectTailNull(array);

  // Growing within the capacity reads null in the new slots.
  ASSERT_EQ(array.SetCount(8), kResultSuccess);
  EXPECT_EQ(array[5].Get(), nullptr);
  // Beyond the capacity: new block, items moved without count changes.
  ASSERT_EQ(array.SetCount(20), kResultSuccess);
  EXPECT_EQ(array.GetCapacity(), 20);
  EXPECT_EQ(array[3].Get(), items_[3].Get());
  EXPECT_EQ(items_[3]->GetReferenceCount(), 2);
  EXPECT_EQ(array[19].Get(), nullptr);

  // A negative count is refused and changes nothing.
  EXPECT_EQ(array.SetCount(-1), kResultFail);
  EXPECT_EQ(array.GetCount(), 20);

  ASSERT_EQ(array.SetCount(0), kResultSuccess);
  EXPECT_EQ(array.GetCapacity(), 20);
  for (const CItemPtr& item : items_) EXPECT_EQ(item->GetReferenceCount(), 1);

  CItemArray doubled;
  ASSERT_EQ(doubled.Append(items_[0]), kResultSuccess);
  ASSERT_EQ(doubled.SetCapacity(-1), kResultSuccess);
  EXPECT_EQ(doubled.GetCapacity(), 32);
  EXPECT_EQ(doubled.GetCount(), 1);
  EXPECT_EQ(doubled[0].Get(), items_[0].Get());
  EXPECT_EQ(items_[0]->GetReferenceCount(), 2);
}

TEST_F(CountedPtrArrayTest, SetCapacityBelowTheCountReleasesTheItemsBeyond) {
  MakeItems(6);
  CItemArray array;
  for (const CItemPtr& item : items_) ASSERT_EQ(array.Append(item), kResultSuccess);
  ASSERT_EQ(array.SetCapacity(2), kResultSuccess);
  EXPECT_EQ(array.GetCount(), 2);
  EXPECT_EQ(array.GetCapacity(), 2);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(items_[i]->GetReferenceCount(), i < 2 ? 2 : 1);
}

TEST_F(CountedPtrArrayTest, InsertAt) {
  MakeItems(4);
  struct Case {
    int32_t index;
    UlqResult result;
    std::vector<int32_t> order;  // item numbers afterwards
  };
  // Starting from items 0, 1, 2 each time; item 3 is inserted.
  const Case cases[] = {
      {0, kResultSuccess, {3, 0, 1, 2}}, {1, kResultSuccess, {0, 3, 1, 2}},
      {3, kResultSuccess, {0, 1, 2, 3}},  // at the count: appends
      {4, kResultFail, {0, 1, 2}},        {-1, kResultFail, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CItemArray array;
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(array.Append(items_[i]), kResultSuccess);
    EXPECT_EQ(array.InsertAt(items_[3], c.index), c.result);
    ASSERT_EQ(array.GetCount(), static_cast<int32_t>(c.order.size()));
    for (size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(array[static_cast<int32_t>(i)].Get(), items_[c.order[i]].Get());
    }
    for (int32_t i = 0; i < 4; ++i) {
      const bool held = i < 3 || c.result == kResultSuccess;
      EXPECT_EQ(items_[i]->GetReferenceCount(), held ? 2 : 1) << "item " << i;
    }
    ExpectTailNull(array);
  }
}

TEST_F(CountedPtrArrayTest, IndexOfFindsTheFirstEqualItemWithinTheCount) {
  MakeItems(3);
  CItemArray array;
  EXPECT_EQ(array.IndexOf(nullptr), -1);  // no block at all
  for (int32_t i : {0, 1, 0}) ASSERT_EQ(array.Append(items_[i]), kResultSuccess);
  ASSERT_EQ(array.InsertAt(nullptr, 1), kResultSuccess);  // 0, null, 1, 0
  EXPECT_EQ(array.IndexOf(items_[0].Get()), 0);
  EXPECT_EQ(array.IndexOf(items_[1].Get()), 2);
  EXPECT_EQ(array.IndexOf(items_[2].Get()), -1);
  EXPECT_EQ(array.IndexOf(nullptr), 1);
  // The null slots beyond the count are not items.
  ASSERT_EQ(array.SetCount(1), kResultSuccess);
  EXPECT_EQ(array.IndexOf(nullptr), -1);
}

TEST_F(CountedPtrArrayTest, InsertIntoAFullArrayGrowsAndShiftsEveryItem) {
  MakeItems(17);
  CItemArray array;
  for (int32_t i = 1; i < 17; ++i) ASSERT_EQ(array.Append(items_[i]), kResultSuccess);
  ASSERT_EQ(array.GetCapacity(), 16);
  ASSERT_EQ(array.InsertAt(items_[0], 0), kResultSuccess);
  EXPECT_EQ(array.GetCapacity(), 32);
  for (int32_t i = 0; i < 17; ++i) {
    EXPECT_EQ(array[i].Get(), items_[i].Get());
    EXPECT_EQ(items_[i]->GetReferenceCount(), 2);
  }
}

TEST_F(CountedPtrArrayTest, AddingAnItemHeldOnlyByTheArrayWhileItGrowsIsSafe) {
  CItemArray array;
  for (int32_t i = 0; i < 16; ++i) ASSERT_EQ(array.Append(new CItem(&destroyed_)), kResultSuccess);
  CItem* const first = array[0].Get();
  // The argument refers to a slot of the storage that the growth replaces.
  ASSERT_EQ(array.Append(array[0]), kResultSuccess);
  ASSERT_EQ(array.InsertAt(array[5], 0), kResultSuccess);
  EXPECT_EQ(array[17].Get(), first);
  EXPECT_EQ(first->GetReferenceCount(), 2);
  EXPECT_EQ(array[0].Get(), array[6].Get());
  EXPECT_EQ(destroyed_, 0);
}

TEST_F(CountedPtrArrayTest, AssignmentCopiesWithCapacityOfTheCountAndOwnReferences) {
  MakeItems(5);
  CItemArray source;
  for (const CItemPtr& item : items_) ASSERT_EQ(source.Append(item), kResultSuccess);
  {
    CItemArray copy;
    ASSERT_EQ(copy.Append(new CItem(&destroyed_)), kResultSuccess);  // replaced
    copy = source;
    EXPECT_EQ(destroyed_, 1);
    EXPECT_EQ(copy.GetCount(), 5);
    EXPECT_EQ(copy.GetCapacity(), 5);
    EXPECT_NE(copy.GetItems(), source.GetItems());
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(copy[i].Get(), items_[i].Get());
      EXPECT_EQ(items_[i]->GetReferenceCount(), 3);
    }
    const CItemArray& alias = copy;
    copy = alias;  // the same array: nothing
    EXPECT_EQ(copy.GetCount(), 5);
    CItemArray constructed(source);
    EXPECT_EQ(items_[0]->GetReferenceCount(), 4);
  }
  for (const CItemPtr& item : items_) EXPECT_EQ(item->GetReferenceCount(), 2);
}

TEST_F(CountedPtrArrayTest, ReallocateToNothingFreesTheBlock) {
  MakeItems(3);
  CItemArray array;
  for (const CItemPtr& item : items_) ASSERT_EQ(array.Append(item), kResultSuccess);
  ASSERT_EQ(array.Reallocate(array.GetItems(), 0, 0), kResultSuccess);
  EXPECT_EQ(array.GetItems(), nullptr);
  EXPECT_EQ(array.GetCount(), 0);
  EXPECT_EQ(array.GetCapacity(), 0);
  for (const CItemPtr& item : items_) EXPECT_EQ(item->GetReferenceCount(), 1);
  // Usable again afterwards.
  ASSERT_EQ(array.Append(items_[0]), kResultSuccess);
  EXPECT_EQ(array.GetCapacity(), 16);
}

TEST_F(CountedPtrArrayTest, ReleaseCountedPtrsNullsTheSetSlots) {
  MakeItems(2);
  CItemArray array;
  ASSERT_EQ(array.Append(items_[0]), kResultSuccess);
  ASSERT_EQ(array.Append(nullptr), kResultSuccess);
  ASSERT_EQ(array.Append(items_[1]), kResultSuccess);
  CItemArray::ReleaseCountedPtrs(array.GetItems(), 2);
  EXPECT_EQ(array[0].Get(), nullptr);
  EXPECT_EQ(items_[0]->GetReferenceCount(), 1);
  EXPECT_EQ(array[2].Get(), items_[1].Get());
}

TEST_F(CountedPtrArrayTest, ImpossibleSizesFailWithOutOfMemoryAndChangeNothing) {
  MakeItems(2);
  CItemArray array;
  for (const CItemPtr& item : items_) ASSERT_EQ(array.Append(item), kResultSuccess);
  CItemPtr* const block = array.GetItems();
  EXPECT_EQ(array.SetCapacity(INT32_MAX), kResultOutOfMemory);
  EXPECT_EQ(array.SetCount(INT32_MAX), kResultOutOfMemory);
  EXPECT_EQ(array.GetItems(), block);
  EXPECT_EQ(array.GetCount(), 2);
  EXPECT_EQ(array.GetCapacity(), 16);
  EXPECT_EQ(items_[1]->GetReferenceCount(), 2);
}

}  // namespace
