#include "sockets/filters/forced_frame_count_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using CForced = TForcedFrameCountSocket<CDataForwardPullSocket>;

TEST(ForcedFrameCountSocket, ShowsTheTargetShiftedAndUnderItsOwnLength) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(200));
  source->tags = {{99, 1}, {100, 2}, {109, 3}, {110, 4}};
  CCountedPtr<CForced> forced(new CForced(source, 10, 100));
  EXPECT_EQ(forced->GetLength(), 10);

  std::vector<int32_t> frames(10);
  R r(FramesOf(frames), 10, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(forced->Read(r), 10);
  EXPECT_EQ(r.result, kResultSuccess);
  EXPECT_EQ(source->calls[0].position, 100);
  EXPECT_EQ(frames, (std::vector<int32_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
  EXPECT_EQ(EntriesOf(r.GetSideband()), (Entries{{0, 2}, {9, 3}}));

  // Sequential reads stay sequential.
  R seq(FramesOf(frames), 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(forced->Read(seq), 2);
  EXPECT_EQ(source->calls[1].position, kSeqPosition);
}

TEST(ForcedFrameCountSocket, ShortAndFailedReadsReachTheCaller) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(105));
  CCountedPtr<CForced> forced(new CForced(source, 10, 100));
  std::vector<int32_t> frames(10);
  R r(FramesOf(frames), 10, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(forced->Read(r), 5);
  EXPECT_EQ(r.result, kSocketEndOfStream);

  source->script = {{-1, kSocketTimedOut, 0}};
  R raised(FramesOf(frames), 3, 0, nullptr, CSocketDeadline::Forever(), nullptr,
           R::kRaiseTimeout);
  EXPECT_EQ(CodeThrownBy([&] { forced->Read(raised); }), kSocketTimedOut);
  EXPECT_EQ(raised.transferred, 3);
}

}  // namespace
