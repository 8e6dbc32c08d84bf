#include "h264/dpb/row_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Four rows of three macroblocks.
constexpr int32_t kWidth = 3;
constexpr int32_t kHeight = 4;

TEST(H2RowProgressTest, CountedRowsPublishFromTheTopOnceWhole) {
  const H2RowProgressPtr rows(new H2RowProgress(kHeight, kWidth));
  ASSERT_TRUE(rows->CountsMacroblocks());
  const CCountedPtr<CDependencyStore> store(new CDependencyStore(CRecycledCountedObjectStorePtr()));
  CDependencyPtr row2;
  EXPECT_FALSE(rows->WaitFor(2, store.Get(), &row2));
  ASSERT_TRUE(row2);
  // A slice of the lower half first: nothing above it is whole.
  rows->AddMacroblocks(6, 12);
  EXPECT_EQ(rows->FinalRows(), 0);
  // Row 0 and the first macroblock of row 1.
  rows->AddMacroblocks(0, 4);
  EXPECT_EQ(rows->FinalRows(), 1);
  EXPECT_FALSE(row2->IsComplete());
  // The rest of row 1 makes rows 1 to 3 whole at once.
  rows->AddMacroblocks(4, 6);
  EXPECT_EQ(rows->FinalRows(), kHeight);
  EXPECT_TRUE(row2->IsComplete());
  // Beyond the frame, nothing is counted.
  rows->AddMacroblocks(12, 40);
  EXPECT_EQ(rows->FinalRows(), kHeight);
}

TEST(H2RowProgressTest, AMacroblockNeverParsedHoldsItsRowUntilFinish) {
  const H2RowProgressPtr rows(new H2RowProgress(kHeight, kWidth));
  const CCountedPtr<CDependencyStore> store(new CDependencyStore(CRecycledCountedObjectStorePtr()));
  // Macroblock 4 (row 1) is missing: a damaged slice ended before it.
  rows->AddMacroblocks(0, 4);
  rows->AddMacroblocks(5, 12);
  EXPECT_EQ(rows->FinalRows(), 1);
  CDependencyPtr last;
  EXPECT_FALSE(rows->WaitFor(kHeight, store.Get(), &last));
  ASSERT_TRUE(last);
  rows->Finish();
  EXPECT_EQ(rows->FinalRows(), kHeight);
  EXPECT_TRUE(last->IsComplete());
}

TEST(H2RowProgressTest, SlicesAddedAtOnceEndWithEveryRowPublished) {
  // Many rounds of slices of one row and a half each, added by as many
  // threads at once: whichever completes a row last, every row is
  // published once all are in.
  constexpr int32_t kWide = 8;
  constexpr int32_t kTall = 24;
  constexpr int32_t kSliceMbs = kWide * 3 / 2;
  for (int32_t round = 0; round < 50; ++round) {
    const H2RowProgressPtr rows(new H2RowProgress(kTall, kWide));
    std::vector<std::thread> slices;
    for (int32_t first = 0; first < kWide * kTall; first += kSliceMbs) {
      slices.emplace_back([&rows, first] {
        // Row by row, as the parse kernels report them.
        for (int32_t at = first; at < first + kSliceMbs;) {
          const int32_t end = std::min(first + kSliceMbs, (at / kWide + 1) * kWide);
          rows->AddMacroblocks(at, end);
          at = end;
        }
      });
    }
    for (std::thread& slice : slices) slice.join();
    ASSERT_EQ(rows->FinalRows(), kTall) << "round " << round;
  }
}

TEST(H2RowProgressTest, WithoutAWidthOnlyPublicationCounts) {
  const H2RowProgressPtr rows(new H2RowProgress(kHeight));
  EXPECT_FALSE(rows->CountsMacroblocks());
  rows->AddMacroblocks(0, kWidth * kHeight);
  EXPECT_EQ(rows->FinalRows(), 0);
  rows->Publish(2);
  EXPECT_EQ(rows->FinalRows(), 2);
}

}  // namespace
