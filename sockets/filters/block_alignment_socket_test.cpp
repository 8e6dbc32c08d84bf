#include "sockets/filters/block_alignment_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using CAligned = TBlockAlignmentSocket<CDataForwardPullSocket>;

// {position, count} of every source read.
std::vector<std::pair<int64_t, int64_t>> ReadsOf(const CRecordingSource& source) {
  std::vector<std::pair<int64_t, int64_t>> reads;
  for (const Call& call : source.calls) reads.emplace_back(call.position, call.requested);
  return reads;
}

TEST(BlockAlignmentSocket, ReadsOnlyWholeAlignedBlocks) {
  using Reads = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* name;
    int64_t sourceSize;
    int64_t position;
    int64_t count;
    int64_t returned;
    UlqResult result;
    Reads reads;
  } const cases[] = {
      {"inside two blocks", 100, 13, 5, 5, kResultSuccess, {{8, 8}, {16, 8}}},
      {"whole blocks, then one", 100, 16, 20, 20, kResultSuccess, {{16, 16}, {32, 8}}},
      {"unaligned ends, whole blocks", 100, 5, 20, 20, kResultSuccess, {{0, 8}, {8, 16}, {24, 8}}},
      {"inside one block", 100, 9, 3, 3, kResultSuccess, {{8, 8}}},
      // Only 3 frames of [16, 24) exist.
      {"short block", 19, 16, 10, 3, kSocketEndOfStream, {{16, 8}}},
      {"short whole blocks", 30, 16, 16, 14, kSocketEndOfStream, {{16, 16}}},
      // A short last block that holds everything asked for is no failure.
      {"all from a short block", 19, 16, 2, 2, kResultSuccess, {{16, 8}}},
      {"past the end", 19, 40, 4, 0, kSocketEndOfStream, {{40, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSource> source(new CRecordingSource(c.sourceSize));
    CCountedPtr<CAligned> aligned(new CAligned(source, 8));
    std::vector<int32_t> frames(static_cast<size_t>(c.count), -1);
    R r(FramesOf(frames), c.count, c.position, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(aligned->Read(r), c.returned);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(ValuesAt(r.frames, c.returned),
              ValuesFrom(static_cast<int32_t>(c.position), c.returned));
    EXPECT_EQ(ReadsOf(*source), c.reads);
  }
}

TEST(BlockAlignmentSocket, KeepsTheLastBlockForSequentialReadsAndTags) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
  source->tags = {{3, 1}, {9, 2}, {12, 3}, {17, 4}};
  CCountedPtr<CAligned> aligned(new CAligned(source, 8));
  std::vector<int32_t> frames(8, -1);

  R first(FramesOf(frames), 3, 10, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(aligned->Read(first), 3);
  EXPECT_EQ(EntriesOf(first.GetSideband()), (Entries{{12, 3}}));
  EXPECT_EQ(aligned->GetBlockStart(), 8);
  EXPECT_EQ(aligned->GetBlockEnd(), 16);

  // Sequential: 13-15 from the kept block, 16-17 from the next one.
  R second(FramesOf(frames), 5, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(aligned->Read(second), 5);
  EXPECT_EQ(ValuesAt(second.frames, 5), ValuesFrom(13, 5));
  EXPECT_EQ(EntriesOf(second.GetSideband()), (Entries{{17, 4}}));
  EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{8, 8}, {16, 8}}), ReadsOf(*source));

  // Back into a block no longer held: it is read again.
  R third(FramesOf(frames), 2, 9, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(aligned->Read(third), 2);
  EXPECT_EQ(EntriesOf(third.GetSideband()), (Entries{{9, 2}}));
  EXPECT_EQ(source->calls.size(), 3u);
}

TEST(BlockAlignmentSocket, FailuresAndRefusedArguments) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
  source->script = {{2, kSocketTimedOut, 0}};
  CCountedPtr<CAligned> aligned(new CAligned(source, 8));
  std::vector<int32_t> frames(8);
  R r(FramesOf(frames), 4, 3, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  // The failed block read still serves what it holds: frames 0-1 are not
  // asked for, so nothing.
  EXPECT_EQ(aligned->Read(r), 0);
  EXPECT_EQ(r.result, kSocketTimedOut);

  R negative(FramesOf(frames), 4, -8, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(aligned->Read(negative), 0);
  EXPECT_EQ(negative.result, kSocketParameterError);
  EXPECT_EQ(source->calls.size(), 1u);

  for (const int64_t size : {int64_t{0}, int64_t{-8}}) {
    EXPECT_EQ(CodeThrownBy([&] { CAligned bad(source, size); }), kSocketParameterError);
  }
  EXPECT_EQ(aligned->GetLength(), 100);
}

}  // namespace
