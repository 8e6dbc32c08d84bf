#include "sockets/core/sideband_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "sockets/core/socket_result.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;

// A list with tags id 1, 2, ... at the given positions, inserted in order.
CSidebandList ListAt(std::initializer_list<int64_t> positions) {
  CSidebandList list;
  int32_t id = 0;
  for (const int64_t p : positions) list.Insert(Tag(++id), p);
  return list;
}

std::string PrintedList(const CSidebandList& list) {
  CStringBuilder text;
  text << list;
  return text.GetText();
}

std::string PrintedList(const CSidebandEntry& entry) {
  CStringBuilder text;
  text << entry;
  return text.GetText();
}

TEST(SidebandList, InsertKeepsPositionOrderAndInsertionOrderOfTies) {
  CSidebandList list = ListAt({5, 3, 5, 1});
  EXPECT_EQ(EntriesOf(list), (Entries{{1, 4}, {3, 2}, {5, 1}, {5, 3}}));
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetHead()->position, 1);
  EXPECT_EQ(list.GetTail()->position, 5);
  EXPECT_EQ(list.GetTail()->prev->position, 5);
}

TEST(SidebandList, LookupsAndEmptyEntries) {
  CSidebandList list = ListAt({2, 4, 4, 9});
  EXPECT_EQ(TagId(list.GetAt(2).tag), 3);
  for (const int32_t index : {-1, 4}) {
    const CSidebandEntry empty = list.GetAt(index);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.position, kSeqPosition);
    EXPECT_EQ(PrintedList(empty), "[Pos:Seq]");
  }
  EXPECT_EQ(TagId(list.FindAtOrAfter(3).tag), 2);
  EXPECT_EQ(TagId(list.FindAtOrAfter(4).tag), 2);
  EXPECT_TRUE(list.FindAtOrAfter(10).IsEmpty());
  EXPECT_EQ(TagId(list.FindAtOrBefore(4).tag), 3);  // the last of the ties
  EXPECT_EQ(TagId(list.FindAtOrBefore(100).tag), 4);
  EXPECT_TRUE(list.FindAtOrBefore(1).IsEmpty());

  EXPECT_TRUE(list.SetAt(0, CSidebandEntry(Tag(7), 20, 3)));  // in place, not re-sorted
  EXPECT_EQ(EntriesOf(list), (Entries{{20, 7}, {4, 2}, {4, 3}, {9, 4}}));
  EXPECT_EQ(list.GetAt(0).band, 3);
  EXPECT_FALSE(list.SetAt(4, CSidebandEntry()));
}

TEST(SidebandList, PrintForms) {
  CCountedPtr<CBitstreamTag> tag = Tag(5);
  EXPECT_EQ(PrintedList(CSidebandEntry(tag, 12, 2)), "[Pos:12 Data:T5 Band:2]");
  EXPECT_EQ(PrintedList(CSidebandEntry(tag, -3, 0)), "[Pos:-3 Data:T5]");
  EXPECT_EQ(PrintedList(CSidebandEntry(nullptr, 4, 1)), "[Pos:4 Band:1]");
  EXPECT_EQ(PrintedList(CSidebandList()), "[]");
  EXPECT_EQ(PrintedList(ListAt({1, 2})), "[0:[Pos:1 Data:T1] 1:[Pos:2 Data:T2]]");

  // A tag of its own class prints "[Tag:<class>@0x<address>]".
  CCountedPtr<CBitstreamTag> delay(new CAddedDelayTag(40));
  const std::string printed = PrintedList(CSidebandEntry(delay, 0));
  EXPECT_EQ(printed.rfind("[Pos:0 Data:[Tag:CAddedDelayTag@0x", 0), 0u) << printed;
}

TEST(SidebandList, CopyAssignAndMove) {
  CSidebandList list = ListAt({1, 2, 2});
  list.SetBasePosition(50);
  CSidebandList copy(list);
  EXPECT_EQ(EntriesOf(copy), EntriesOf(list));
  EXPECT_EQ(copy.GetBasePosition(), 0);  // the base is not contents

  CSidebandList assigned = ListAt({9});
  assigned.SetBasePosition(7);
  assigned = list;
  EXPECT_EQ(EntriesOf(assigned), EntriesOf(list));
  EXPECT_EQ(assigned.GetBasePosition(), 7);

  CSidebandList& self = list;
  list = self;
  EXPECT_EQ(EntriesOf(list), (Entries{{1, 1}, {2, 2}, {2, 3}}));

  list.InsertAll(list);  // into itself: every entry once more
  EXPECT_EQ(EntriesOf(list), (Entries{{1, 1}, {1, 1}, {2, 2}, {2, 3}, {2, 2}, {2, 3}}));

  CSidebandList moved(std::move(copy));
  EXPECT_EQ(moved.GetCount(), 3);
  EXPECT_TRUE(copy.IsEmpty());
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.GetTail(), nullptr);
  EXPECT_EQ(list.GetBasePosition(), 50);  // Clear keeps the base
}

TEST(SidebandList, MoveAllRelinksSortedAmongExistingEntries) {
  CSidebandList target = ListAt({2, 6});
  CSidebandList behind;
  behind.Insert(Tag(10), 6);
  behind.Insert(Tag(11), 8);
  target.MoveAll(behind);  // all at or after the tail: spliced
  EXPECT_EQ(EntriesOf(target), (Entries{{2, 1}, {6, 2}, {6, 10}, {8, 11}}));
  EXPECT_TRUE(behind.IsEmpty());

  CSidebandList mixed;
  mixed.Insert(Tag(20), 0);
  mixed.Insert(Tag(21), 6);
  mixed.Insert(Tag(22), 6);
  target.MoveAll(mixed);
  EXPECT_EQ(EntriesOf(target),
            (Entries{{0, 20}, {2, 1}, {6, 2}, {6, 10}, {6, 21}, {6, 22}, {8, 11}}));
  EXPECT_EQ(target.GetCount(), 7);
  EXPECT_TRUE(mixed.IsEmpty());
  target.MoveAll(target);
  EXPECT_EQ(target.GetCount(), 7);
}

TEST(SidebandList, DropTrimAndExtract) {
  CSidebandList list = ListAt({1, 3, 3, 5, 7});
  list.DropBefore(3);
  EXPECT_EQ(EntriesOf(list), (Entries{{3, 2}, {3, 3}, {5, 4}, {7, 5}}));
  list.TrimToRange(4, 7);
  EXPECT_EQ(EntriesOf(list), (Entries{{5, 4}}));
  list.TrimToRange(0, 5);
  EXPECT_TRUE(list.IsEmpty());

  CSidebandList source = ListAt({1, 2, 4});
  source.SetBasePosition(33);
  CSidebandList front = source.ExtractBefore(3);
  EXPECT_EQ(EntriesOf(front), (Entries{{1, 1}, {2, 2}}));
  EXPECT_EQ(EntriesOf(source), (Entries{{4, 3}}));
  EXPECT_TRUE(source.ExtractBefore(4).IsEmpty());
  CSidebandList all = source.ExtractBefore(100);  // the whole chain moves
  EXPECT_EQ(EntriesOf(all), (Entries{{4, 3}}));
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(source.GetBasePosition(), 33);
}

TEST(SidebandList, CopyRangeKeepsOrderFromEitherEnd) {
  // Ranges near the head are walked forwards, near the tail backwards; the
  // copy is the same either way.
  CSidebandList list = ListAt({0, 1, 1, 50, 98, 98, 99});
  EXPECT_EQ(EntriesOf(list.CopyRange(1, 2)), (Entries{{1, 2}, {1, 3}}));
  EXPECT_EQ(EntriesOf(list.CopyRange(98, 99)), (Entries{{98, 5}, {98, 6}}));
  EXPECT_EQ(EntriesOf(list.CopyRange(60, 1000)), (Entries{{98, 5}, {98, 6}, {99, 7}}));
  EXPECT_EQ(EntriesOf(list.CopyRange(-1000, 40)), (Entries{{0, 1}, {1, 2}, {1, 3}}));
  EXPECT_TRUE(list.CopyRange(2, 50).IsEmpty());
  EXPECT_TRUE(list.CopyRange(5, 5).IsEmpty());
  EXPECT_EQ(list.CopyRange(INT64_MIN, INT64_MAX).GetCount(), 7);
  EXPECT_EQ(list.GetCount(), 7);
}

TEST(SidebandList, AdvancingOperationsMoveTheBase) {
  CSidebandList list = ListAt({99, 100, 105, 110});
  list.SetBasePosition(100);
  CSidebandList out = ListAt({1});
  EXPECT_EQ(list.CopyAdvance(out, 10, kSeqPosition), 10);
  EXPECT_EQ(EntriesOf(out), (Entries{{100, 2}, {105, 3}}));
  EXPECT_EQ(list.GetBasePosition(), 110);
  EXPECT_EQ(list.GetCount(), 4);

  list.CopyAdvance(out, 5, 95);
  EXPECT_EQ(EntriesOf(out), (Entries{{99, 1}}));
  EXPECT_EQ(list.GetBasePosition(), 100);

  list.CopyNext(out, 6);
  EXPECT_EQ(EntriesOf(out), (Entries{{100, 2}, {105, 3}}));
  EXPECT_EQ(list.GetBasePosition(), 106);

  EXPECT_EQ(list.ExtractAdvance(out, 4), 4);  // base 110: everything below moves out
  EXPECT_EQ(EntriesOf(out), (Entries{{99, 1}, {100, 2}, {105, 3}}));
  EXPECT_EQ(EntriesOf(list), (Entries{{110, 4}}));

  // Into itself: the copy replaces the contents.
  CSidebandList self = ListAt({1, 2, 3});
  self.CopyAdvance(self, 2, 1);
  EXPECT_EQ(EntriesOf(self), (Entries{{1, 1}, {2, 2}}));
  EXPECT_EQ(self.GetBasePosition(), 3);
}

TEST(SidebandList, InsertAdvanceAdoptsARange) {
  CSidebandList source = ListAt({3, 4, 8, 9});
  CSidebandList target = ListAt({5});
  target.SetBasePosition(4);
  target.InsertAdvance(source, 5, kSeqPosition);  // [4, 9)
  EXPECT_EQ(EntriesOf(target), (Entries{{4, 2}, {5, 1}, {8, 3}}));
  EXPECT_EQ(target.GetBasePosition(), 9);

  target.InsertAdvance(target, 100, 5);  // into itself: [5, 105) once more
  EXPECT_EQ(EntriesOf(target), (Entries{{4, 2}, {5, 1}, {5, 1}, {8, 3}, {8, 3}}));
  EXPECT_EQ(target.GetBasePosition(), 105);

  // From an empty list only the base moves, held at the clock's limit.
  const CSidebandList empty;
  const Entries kept = EntriesOf(target);
  target.InsertAdvance(empty, 3, kSeqPosition);
  EXPECT_EQ(target.GetBasePosition(), 108);
  target.InsertAdvance(empty, 2, 50);
  EXPECT_EQ(target.GetBasePosition(), 52);
  target.InsertAdvance(empty, 10, INT64_MAX - 5);
  EXPECT_EQ(target.GetBasePosition(), INT64_MAX);
  EXPECT_EQ(EntriesOf(target), kept);
}

TEST(SidebandList, TransformPositions) {
  CSidebandList list = ListAt({100, 101});
  list.TransformPositions(int64_t{-50}, 1.0);
  EXPECT_EQ(EntriesOf(list), (Entries{{50, 1}, {51, 2}}));
  list.TransformPositions(int64_t{3}, 0.5);  // 3 + trunc(p / 2)
  EXPECT_EQ(EntriesOf(list), (Entries{{28, 1}, {28, 2}}));
  list.TransformPositions(0.75, 2.0);  // trunc(2p + 0.75)
  EXPECT_EQ(EntriesOf(list), (Entries{{56, 1}, {56, 2}}));

  // Refused before anything changes.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double factor : {-1.0, nan, inf}) {
    EXPECT_EQ(CodeThrownBy([&] { list.TransformPositions(int64_t{1}, factor); }),
              kSocketParameterError);
    EXPECT_EQ(CodeThrownBy([&] { list.TransformPositions(1.0, factor); }), kSocketParameterError);
  }
  EXPECT_EQ(CodeThrownBy([&] { list.TransformPositions(nan, 1.0); }), kSocketParameterError);
  EXPECT_EQ(EntriesOf(list), (Entries{{56, 1}, {56, 2}}));

  // A factor of 1 is an exact shift beyond double precision; results past the
  // int64 range are held at its limits, keeping the order.
  CSidebandList big = ListAt({INT64_MAX - 10, INT64_MAX - 9, INT64_MAX - 1});
  big.TransformPositions(int64_t{-1}, 1.0);
  EXPECT_EQ(EntriesOf(big), (Entries{{INT64_MAX - 11, 1}, {INT64_MAX - 10, 2}, {INT64_MAX - 2, 3}}));
  big.TransformPositions(int64_t{5}, 1.0);
  EXPECT_EQ(EntriesOf(big), (Entries{{INT64_MAX - 6, 1}, {INT64_MAX - 5, 2}, {INT64_MAX, 3}}));
  big.TransformPositions(-3.0, 1.0);
  EXPECT_EQ(big.GetHead()->position, INT64_MAX - 9);
  big.TransformPositions(int64_t{0}, 4.0);
  EXPECT_EQ(EntriesOf(big), (Entries{{INT64_MAX, 1}, {INT64_MAX, 2}, {INT64_MAX, 3}}));
  big.TransformPositions(-inf, 1.0);
  EXPECT_EQ(big.GetHead()->position, INT64_MIN);
}

TEST(SidebandList, ReleasesItsTags) {
  CCountedPtr<CBitstreamTag> tag = Tag(1);
  {
    CSidebandList list;
    for (int64_t p = 0; p < 10; ++p) list.Insert(tag, p);
    CSidebandList copy = list.CopyRange(0, 5);
    EXPECT_EQ(tag->GetReferenceCount(), 16);
    list.DropBefore(8);
    EXPECT_EQ(tag->GetReferenceCount(), 8);
  }
  EXPECT_EQ(tag->GetReferenceCount(), 1);
}

TEST(SidebandList, ListsMoveBetweenThreads) {
  // Items made on one thread are released on another and reused there.
  CSidebandList made = ListAt({1, 2, 3});
  std::thread other([&] {
    CSidebandList taken = std::move(made);
    taken.Clear();
    for (int i = 0; i < 2000; ++i) taken.Insert(Tag(i), i);
    taken.Clear();
    CSidebandList again = ListAt({4});
    EXPECT_EQ(again.GetCount(), 1);
  });
  other.join();
  EXPECT_TRUE(made.IsEmpty());
}

TEST(SocketResult, Names) {
  InitSocketResultNames();
  const std::pair<UlqResult, const char*> names[] = {
      {kSocketTimedOut, "Socket operation timed out"},
      {kSocketEndOfStream, "End of socket stream"},
      {kSocketIOError, "Socket I/O error"},
      {kSocketParameterError, "Socket parameter error"},
      {kSocketStateError, "Socket state error"},
      {kSocketUnblocked, "Socket unblocked"},
      {kSocketPartial, "Socket operation completed partially"},
      {kSocketReentrancy, "Socket reentrancy check failed"},
  };
  uint32_t expected = 0x8C000001u;
  for (const auto& [code, name] : names) {
    EXPECT_EQ(static_cast<uint32_t>(code), expected++);
    EXPECT_EQ(GetUlqResultFacility(code), 0xC00);
    EXPECT_STREQ(ResultName(code), name);
  }
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8C000009u)), "UnknownError");
}

}  // namespace
