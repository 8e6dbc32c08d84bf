#include "sockets/sources/serial_join_data_pull_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// A join of recording sources of the given sizes, each with a tag on every
// frame whose id is the frame's position in the joined stream.
struct SerialJoin {
  explicit SerialJoin(const std::vector<int64_t>& sizes)
      : join(new CSerialJoinDataPullSocket(Int32Traits())) {
    int64_t start = 0;
    for (int64_t size : sizes) {
      CCountedPtr<CRecordingSource> source(new CRecordingSource(size));
      for (int64_t i = 0; i < size; ++i)
        source->tags.emplace_back(i, static_cast<int32_t>(start + i));
      sources.push_back(source);
      join->InsertSource(source, -1);
      start += size;
      for (int64_t i = 0; i < size; ++i) model.push_back(static_cast<int32_t>(i));
    }
  }
  CCountedPtr<CSerialJoinDataPullSocket> join;
  std::vector<CCountedPtr<CRecordingSource>> sources;
  std::vector<int32_t> model;  // the value of every joined frame
};

TEST(SerialJoinDataPullSocket, ReadsAcrossTheSeams) {
  struct Case {
    std::vector<int64_t> sizes;
    int64_t position;  // kSeqPosition: where the last read ended
    int64_t count;
    int64_t delivered;
  };
  const Case cases[] = {
      {{10, 5}, 8, 6, 6},   {{10, 5}, 0, 15, 15},    {{10, 5}, 12, 10, 3},
      {{10, 5}, 15, 3, 0},  {{10, 5}, 40, 3, 0},     {{3, 0, 4}, 1, 6, 6},
      {{3, 0, 4}, 3, 2, 2}, {{1, 1, 1, 1}, 0, 4, 4}, {{2, 2}, -1, 3, 0},
  };
  for (const Case& c : cases) {
    SerialJoin j(c.sizes);
    std::vector<int32_t> values(static_cast<size_t>(c.count), -7);
    CSidebandList sideband;
    R request(FramesOf(values), c.count, c.position, &sideband, CSocketDeadline::Forever(), nullptr,
              0);
    EXPECT_EQ(j.join->Read(request), c.delivered) << c.position;
    EXPECT_EQ(request.result, c.delivered < c.count ? kSocketEndOfStream : kResultSuccess);
    std::vector<int32_t> expected(
        j.model.begin() + (c.delivered > 0 ? c.position : 0),
        j.model.begin() + (c.delivered > 0 ? c.position + c.delivered : 0));
    EXPECT_EQ(ValuesAt(request.frames, c.delivered), expected) << c.position;
    Entries tags;
    for (int64_t i = 0; i < c.delivered; ++i)
      tags.emplace_back(c.position + i, static_cast<int32_t>(c.position + i));
    EXPECT_EQ(EntriesOf(sideband), tags) << c.position;
  }
}

TEST(SerialJoinDataPullSocket, SequentialReadsGoOnWhereTheLastEnded) {
  SerialJoin j({4, 4});
  std::vector<int32_t> values(3);
  std::vector<int32_t> all;
  for (int i = 0; i < 3; ++i) {
    const int64_t n = j.join->Read(FramesOf(values), 3, kSeqPosition, nullptr,
                                   CSocketDeadline::Forever(), nullptr);
    const std::vector<int32_t> got = ValuesAt(FramesOf(values), n);
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_EQ(all, j.model);
  EXPECT_EQ(j.join->GetPosition(), 8);
  // The second source's reads start at its own position 0.
  EXPECT_EQ(j.sources[1]->calls[0].position, 0);
  EXPECT_EQ(j.sources[1]->calls[0].requested, 2);
}

TEST(SerialJoinDataPullSocket, AFailingSourceEndsTheReadWithWhatCameBefore) {
  SerialJoin j({3, 5, 4});
  j.sources[1]->script.push_back(Answer{2, kSocketStateError});
  std::vector<int32_t> values(12);
  R request(FramesOf(values), 12, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(j.join->Read(request), 5);
  EXPECT_EQ(request.result, kSocketStateError);
  EXPECT_TRUE(j.sources[2]->calls.empty());
  EXPECT_EQ(j.sources[1]->calls[0].flags & (R::kRaiseBits | R::kSubRequest), 0u);
}

TEST(SerialJoinDataPullSocket, LayoutFollowsInsertionsAndRemovals) {
  SerialJoin j({10, 5});
  EXPECT_EQ(j.join->GetLength(), 15);
  CCountedPtr<CRecordingSource> front(new CRecordingSource(2));
  j.join->InsertSource(front, 0);
  EXPECT_EQ(j.join->GetLength(), 17);
  EXPECT_EQ(j.join->GetSegment(1).start, 2);
  EXPECT_EQ(j.join->GetSegment(2).start, 12);
  EXPECT_EQ(j.join->GetSegment(0).source.Get(), front.Get());
  j.join->InsertSource(new CRecordingSource(1), 99);  // appended
  EXPECT_EQ(j.join->GetSegment(3).start, 17);
  j.join->RemoveSourceAt(1);
  j.join->RemoveSourceAt(7);  // nothing
  EXPECT_EQ(j.join->GetSourceCount(), 3);
  EXPECT_EQ(j.join->GetLength(), 8);
  EXPECT_EQ(j.join->GetSegment(1).length, 5);
  // Out of range: an empty holder, also after a caller wrote into it.
  j.join->GetSegment(9).length = 4;
  EXPECT_EQ(j.join->GetSegment(9).source, nullptr);
  EXPECT_EQ(j.join->GetSegment(-1).length, -1);
  // Many sources: the array grows.
  for (int i = 0; i < 40; ++i) j.join->InsertSource(new CRecordingSource(1), 1);
  EXPECT_EQ(j.join->GetLength(), 48);
}

TEST(SerialJoinDataPullSocket, SourcesItCannotPlaceAreRefused) {
  CCountedPtr<CSerialJoinDataPullSocket> join(new CSerialJoinDataPullSocket(Int32Traits()));
  EXPECT_EQ(CodeThrownBy([&] { join->InsertSource(new CRecordingSource(3, false), -1); }),
            kSocketParameterError);
  EXPECT_EQ(CodeThrownBy(
                [&] { join->InsertSource(new CDataZeroPullSocket(CDataTraits::Raw(2), 5), -1); }),
            kSocketParameterError);
  // Lengths whose sum does not fit.
  join = new CSerialJoinDataPullSocket(Int32Traits());
  join->InsertSource(new CRecordingSource(INT64_MAX - 5), -1);
  EXPECT_EQ(CodeThrownBy([&] { join->InsertSource(new CRecordingSource(10), -1); }),
            kSocketParameterError);
}

}  // namespace
