// The shared cells of the constant caches: how each allocation form reports
// its outcome, and variables attached through the creation routines sharing
// one value.
#include "convert/specced_constant_cells.h"

#include <gtest/gtest.h>

#include <new>

namespace {

TEST(SpeccedConstantCells, CellsHoldTheirValue) {
  for (const ECellAllocation how : {kCellNoThrow, kCellThrowing}) {
    CSpinLock* lock = nullptr;
    EXPECT_EQ(CreateIntCell(5, &lock, how), kResultSuccess);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->word, 5);
    delete lock;
    void** cell = nullptr;
    int32_t target = 0;
    EXPECT_EQ(CreatePointerCell(&target, &cell, how), kResultSuccess);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, &target);
    delete cell;
  }
  alignas(CSpinLock) unsigned char place[sizeof(CSpinLock)];
  CSpinLock* lock = nullptr;
  EXPECT_EQ(CreateIntCell(0, &lock, kCellInPlace, place), kResultSuccess);
  EXPECT_EQ(static_cast<void*>(lock), static_cast<void*>(place));
  EXPECT_EQ(CreateIntCell(0, &lock, kCellInPlace, nullptr), kResultPointer);
  EXPECT_EQ(lock, nullptr);
}

TEST(SpeccedConstantCells, AttachedVariablesShareOneCell) {
  CAppVariable* first = nullptr;
  CAppVariable* second = nullptr;
  ASSERT_EQ(AttachSpecLock(nullptr, "SpeccedConstantCellsTest::sLock_apv", MakeSpecLockCell, "T", &first), 0);
  alignas(CAppVariable) unsigned char storage[sizeof(CAppVariable)];
  ASSERT_EQ(AttachSpecLock(storage, "SpeccedConstantCellsTest::sLock_apv", MakeSpecLockCell, "T", &second), 0);
  EXPECT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
  if (first->IsAttached()) {
    EXPECT_NE(first->GetValue(), nullptr);
    EXPECT_EQ(first->GetValue(), second->GetValue());
    EXPECT_EQ(static_cast<CSpinLock*>(first->GetValue())->word, 0);
  }
  second->~CAppVariable();
  delete first;  // the last detachment frees the cell

  CAppVariable* tree = nullptr;
  ASSERT_EQ(AttachSpecTree(nullptr, "SpeccedConstantCellsTest::sTreap_apv", MakeSpecTreeCell, "T", &tree), 0);
  void** root = static_cast<void**>(tree->GetValue());
  if (tree->IsAttached()) {
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(*root, nullptr);
  }
  delete tree;
  delete root;  // the tree's destroyer leaves the cell to its owner
}

}  // namespace
