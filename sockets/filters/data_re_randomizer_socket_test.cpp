#include "sockets/filters/data_re_randomizer_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

TEST(DataReRandomizer, SequentialRequestsReachTheTargetAtExplicitPositions) {
  struct Case {
    std::vector<int64_t> positions;  // of the caller's requests of 5 frames
    std::vector<int64_t> seen;       // by the target
  };
  const Case cases[] = {
      {{kSeqPosition, kSeqPosition}, {0, 5}},
      {{20, kSeqPosition, 3}, {20, 25, 3}},
  };
  for (const Case& c : cases) {
    CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
    CCountedPtr<CDataReRandomizerPullSocket> reader(new CDataReRandomizerPullSocket(source));
    CCountedPtr<CDataReRandomizerPushSocket> writer(new CDataReRandomizerPushSocket(target));
    for (int64_t position : c.positions) {
      std::vector<int32_t> values(5);
      EXPECT_EQ(
          reader->Read(FramesOf(values), 5, position, nullptr, CSocketDeadline::Forever(), nullptr),
          5);
      EXPECT_EQ(writer->Write(FramesOf(values), 5, position, nullptr, CSocketDeadline::Forever(),
                              nullptr),
                5);
    }
    std::vector<int64_t> read, written;
    for (const Call& call : source->calls) read.push_back(call.position);
    for (const Call& call : target->calls) {
      written.push_back(call.position);
      EXPECT_NE(call.flags & R::kSubRequest, 0u);
    }
    EXPECT_EQ(read, c.seen);
    EXPECT_EQ(written, c.seen);
    // The target sees what the source gave at those positions.
    EXPECT_EQ(target->written.front(), static_cast<int32_t>(c.seen.front()));
  }
}

TEST(DataReRandomizer, ShortTransfersAdvanceByWhatMoved) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(7));
  CCountedPtr<CDataReRandomizerPullSocket> reader(new CDataReRandomizerPullSocket(source));
  std::vector<int32_t> values(5);
  R first(FramesOf(values), 5, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(reader->Read(first), 5);
  R second(FramesOf(values), 5, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(reader->Read(second), 2);
  EXPECT_EQ(second.result, kSocketEndOfStream);
  EXPECT_EQ(reader->GetPosition(), 7);
}

}  // namespace
