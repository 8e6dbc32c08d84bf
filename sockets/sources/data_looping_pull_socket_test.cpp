#include "sockets/sources/data_looping_pull_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

TEST(DataLoopingPullSocket, PlaysTheRangeOverAndOverAtTheSeams) {
  struct Case {
    int64_t loopStart, loopEnd, length;
    int64_t position, count;
    std::vector<int32_t> values;
    std::vector<int64_t> sourceReads;  // requested counts
  };
  const Case cases[] = {
      {2, 5, kSeqPosition, 0, 7, {2, 3, 4, 2, 3, 4, 2}, {3, 3, 1}},
      {2, 5, 5, 0, 7, {2, 3, 4, 2, 3}, {3, 2}},                        // own length 5: short
      {2, 5, kSeqPosition, 4, 4, {3, 4, 2, 3}, {2, 2}},                // a jump ahead
      {7, kSeqPosition, kSeqPosition, 0, 5, {7, 8, 9, 7, 8}, {3, 2}},  // to the source's end
      {3, 3, kSeqPosition, 0, 4, {}, {}},                              // an empty loop
      {0, 1, 3, 1, 4, {0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
    CCountedPtr<CDataLoopingPullSocket> loop(
        new CDataLoopingPullSocket(source, c.loopStart, c.loopEnd, c.length));
    std::vector<int32_t> values(static_cast<size_t>(c.count), -1);
    R request(FramesOf(values), c.count, c.position, nullptr, CSocketDeadline::Forever(), nullptr,
              0);
    const int64_t n = loop->Read(request);
    EXPECT_EQ(ValuesAt(FramesOf(values), n), c.values) << c.loopStart << " " << c.position;
    EXPECT_EQ(request.result, n < c.count ? kSocketEndOfStream : kResultSuccess);
    std::vector<int64_t> reads;
    for (const Call& call : source->calls) reads.push_back(call.requested);
    EXPECT_EQ(reads, c.sourceReads) << c.loopStart << " " << c.position;
  }
}

TEST(DataLoopingPullSocket, SidebandAppearsAtEveryTurn) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  source->tags = {{1, 1}, {3, 3}, {4, 4}};
  CCountedPtr<CDataLoopingPullSocket> loop(new CDataLoopingPullSocket(source, 2, 5, kSeqPosition));
  std::vector<int32_t> values(4);
  CSidebandList sideband;
  loop->Read(FramesOf(values), 4, kSeqPosition, &sideband, CSocketDeadline::Forever(), nullptr);
  EXPECT_EQ(EntriesOf(sideband), (Entries{{1, 3}, {2, 4}}));
  loop->Read(FramesOf(values), 4, kSeqPosition, &sideband, CSocketDeadline::Forever(), nullptr);
  // Own positions 4-7 are source frames 3, 4, 2, 3.
  EXPECT_EQ(EntriesOf(sideband), (Entries{{4, 3}, {5, 4}, {7, 3}}));
  EXPECT_EQ(loop->GetPosition(), 8);
  EXPECT_EQ(loop->GetLength(), kSeqPosition);
}

TEST(DataLoopingPullSocket, AFailingSourceEndsTheRead) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  source->script = {Answer{}, Answer{1, kSocketStateError}};
  CCountedPtr<CDataLoopingPullSocket> loop(new CDataLoopingPullSocket(source, 0, 4, kSeqPosition));
  std::vector<int32_t> values(12);
  R request(FramesOf(values), 12, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(loop->Read(request), 5);
  EXPECT_EQ(request.result, kSocketStateError);
  EXPECT_EQ(source->calls.size(), 2u);
  EXPECT_EQ(CodeThrownBy([] { CDataLoopingPullSocket bad(nullptr, 0, 1, 1); }), kResultPointer);
  // A jump far back is brought into the loop by whole loop lengths: own
  // position -10 is source position -15, that is 3 in [-5, 4).
  CCountedPtr<CDataLoopingPullSocket> other(
      new CDataLoopingPullSocket(source, -5, 4, kSeqPosition));
  R back(FramesOf(values), 1, -10, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  other->Read(back);
  EXPECT_EQ(ValuesAt(FramesOf(values), 1), (std::vector<int32_t>{3}));
  // Positions whose distance does not fit.
  R far(FramesOf(values), 1, INT64_MAX, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(other->Read(far), 0);
  EXPECT_EQ(far.result, kSocketParameterError);
}

}  // namespace
