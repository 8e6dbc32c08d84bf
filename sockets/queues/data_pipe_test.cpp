#include "sockets/queues/data_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "sockets/queues/pump_socket_thread.h"
#include "sockets/testing/test_sockets.h"

namespace {

using socket_test::CodeThrownBy;
using socket_test::Entries;
using socket_test::EntriesOf;
using socket_test::FramesOf;
using socket_test::Int32Traits;
using socket_test::Tag;

struct Transfer {
  int64_t count;
  UlqResult result;
  std::vector<int32_t> values;
  Entries tags;  // {position, id} as handed back
};

// Writes frames first .. first + n - 1 with a tag at each given position
// (ids are the positions, as given).
Transfer PipeWriteFrames(CDataPushSocket& socket, int32_t first, int32_t n,
                     const std::vector<int64_t>& tags = {}, int64_t position = kSeqPosition,
                     uint32_t flags = 0) {
  std::vector<int32_t> values(static_cast<size_t>(n));
  std::iota(values.begin(), values.end(), first);
  CSidebandList sideband;
  for (int64_t at : tags) sideband.Insert(Tag(static_cast<int32_t>(at)), at);
  CDataSocketRequest request(FramesOf(values), n, position, &sideband, CSocketDeadline::Forever(),
                             nullptr, flags);
  const int64_t count = socket.Write(request);
  return Transfer{count, request.result, values, {}};
}

Transfer PipeReadFrames(CDataPullSocket& socket, int64_t n, int64_t position = kSeqPosition,
                    CSocketDeadline deadline = CSocketDeadline::Expired(),
                    const CAbstractControlAgentPtr& agent = nullptr, uint32_t flags = 0) {
  std::vector<int32_t> values(static_cast<size_t>(n), -1);
  CSidebandList sideband;
  CDataSocketRequest request(FramesOf(values), n, position, &sideband, deadline, agent, flags);
  const int64_t count = socket.Read(request);
  values.resize(static_cast<size_t>(count));
  return Transfer{count, request.result, values, EntriesOf(sideband)};
}

CDataPipePtr NewPipe(int64_t frameLimit = kSeqPosition, bool front = false,
                     const CRecycledCountedObjectStorePtr& store = nullptr,
                     const char* name = nullptr) {
  return CDataPipePtr(
      new CDataPipe(Int32Traits(), frameLimit, 8, false, nullptr, front, store, name));
}

TEST(DataPipe, SequentialReadsCrossBuffersWithTheirTags) {
  CDataPipePtr pipe = NewPipe();
  CDataPushSocket& out = *pipe;
  CDataQueueInputSocket& in = *pipe;
  // Three buffers of 4 frames, tags on the first and last frame of each.
  for (int32_t b = 0; b < 3; ++b) ASSERT_EQ(PipeWriteFrames(out, 4 * b, 4, {0, 3}).count, 4);
  EXPECT_EQ(pipe->GetCount(), 3);
  EXPECT_EQ(pipe->GetTotal(), 12);

  const Transfer first = PipeReadFrames(in, 10);
  EXPECT_EQ(first.result, kResultSuccess);
  EXPECT_EQ(first.values, socket_test::ValuesFrom(0, 10));
  // The second buffer's tags are shifted by 4, the third's by 8.
  EXPECT_EQ(first.tags, (Entries{{0, 0}, {3, 3}, {4, 0}, {7, 3}, {8, 0}}));
  EXPECT_EQ(in.GetFramesRead(), 10);
  EXPECT_EQ(pipe->GetCount(), 0);
  EXPECT_EQ(in.GetReadableCount(), 2);  // the rest of the third buffer

  // A sequential read counts its tags from its own first frame.
  const Transfer rest = PipeReadFrames(in, 2);
  EXPECT_EQ(rest.values, socket_test::ValuesFrom(10, 2));
  EXPECT_EQ(rest.tags, (Entries{{1, 3}}));
  EXPECT_EQ(in.GetReadableCount(), 0);

  const Transfer none = PipeReadFrames(in, 1);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.result, kSocketTimedOut);
}

// Reads across many queued buffers, some of them tagged, hand out every frame
// and tag in order whatever the buffers' and the reads' sizes, and stop where
// a read ends: the rest of a partly read buffer stays with the socket, the
// buffers after it stay queued.
TEST(DataPipe, ReadsAcrossManyBuffersStopWhereTheyEnd) {
  struct Case {
    const char* name;
    std::vector<int32_t> writes;  // frames per write; negative: tagged at its first frame
    std::vector<int64_t> reads;
    bool endOfInput;
  };
  const Case cases[] = {
      {"one-frame writes, one read of all", std::vector<int32_t>(70, 1), {70}, false},
      {"one-frame writes, reads of 7", std::vector<int32_t>(40, 1), {7, 7, 7, 7, 7, 5}, false},
      {"a read ends inside a buffer", {3, 5, 2, 6}, {4, 9, 3}, false},
      {"tagged buffers between plain ones", {2, -3, 1, 1, -1, 4}, {5, 7}, false},
      {"end of input marked", {1, 2, 3, 1}, {4, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDataPipePtr pipe = NewPipe();
    CDataQueueOutputSocket& out = *pipe;
    CDataQueueInputSocket& in = *pipe;
    std::vector<int64_t> tagged;  // stream positions of the tags
    int32_t total = 0;
    for (int32_t w : c.writes) {
      const int32_t n = std::abs(w);
      if (w < 0) tagged.push_back(total);
      ASSERT_EQ(PipeWriteFrames(out, total, n, w < 0 ? std::vector<int64_t>{0} : std::vector<int64_t>{})
                    .count,
                n);
      total += n;
    }
    if (c.endOfInput) out.MarkEndOfStream();

    int64_t at = 0;
    for (int64_t n : c.reads) {
      const Transfer read = PipeReadFrames(in, n);
      EXPECT_EQ(read.result, kResultSuccess);
      EXPECT_EQ(read.values, socket_test::ValuesFrom(static_cast<int32_t>(at), n));
      Entries tags;
      for (int64_t t : tagged) {
        if (t >= at && t < at + n) tags.emplace_back(t - at, 0);
      }
      EXPECT_EQ(read.tags, tags);
      at += n;
      EXPECT_EQ(in.GetFramesRead(), at);
      // The frames of the buffers not yet reached are still queued.
      int64_t queued = 0;
      int32_t start = 0;
      for (int32_t w : c.writes) {
        if (start >= at) queued += std::abs(w);
        start += std::abs(w);
      }
      EXPECT_EQ(pipe->GetQueuedLength(), queued);
    }
    EXPECT_EQ(in.GetReadableCount() + pipe->GetQueuedLength(), total - at);
    const Transfer rest = PipeReadFrames(in, total);
    EXPECT_EQ(rest.values, socket_test::ValuesFrom(static_cast<int32_t>(at), total - at));
    EXPECT_EQ(rest.result, c.endOfInput ? kSocketEndOfStream : kSocketTimedOut);
  }
}

// Raw frames of every size up to and past the small-copy sizes, written one
// and a few at a time, read back byte for byte in reads that cross writes.
TEST(DataPipe, RawFramesOfAnySizeArriveByteForByte) {
  for (const int32_t unit : {1, 2, 3, 5, 7, 8, 9, 12, 16, 17, 24}) {
    SCOPED_TRACE(unit);
    CDataPipePtr pipe(new CDataPipe(CDataTraits::Raw(unit)));
    std::vector<uint8_t> sent;
    for (int32_t write = 0; write < 6; ++write) {
      const int32_t n = 1 + write % 3;
      std::vector<uint8_t> bytes(static_cast<size_t>(n * unit));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(sent.size() + (&b - bytes.data()) * 7 + 1);
      CDataSocketRequest request(CFramePointer(CDataTraits::Raw(unit), bytes.data()), n,
                                 kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      ASSERT_EQ(pipe->GetOutputSocket()->Write(request), n);
      sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> received(sent.size() + static_cast<size_t>(unit), 0xEE);
    int64_t frames = 0;
    for (const int64_t n : {5, 7}) {
      CDataSocketRequest request(
          CFramePointer(CDataTraits::Raw(unit), received.data() + frames * unit), n, kSeqPosition,
          nullptr, CSocketDeadline::Expired(), nullptr, 0);
      frames += pipe->GetInputSocket()->Read(request);
    }
    EXPECT_EQ(frames * unit, static_cast<int64_t>(sent.size()));
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), received.begin()));
    EXPECT_EQ(received[sent.size()], 0xEE);  // nothing written past the frames
  }
}

TEST(DataPipe, PositionedTransfersUseStreamPositions) {
  CDataPipePtr pipe = NewPipe();
  CDataPushSocket& out = *pipe;
  CDataPullSocket& in = *pipe;
  ASSERT_EQ(PipeWriteFrames(out, 0, 4, {1}, 0).count, 4);
  ASSERT_EQ(PipeWriteFrames(out, 4, 4, {5, 7}, 4).count, 4);

  // A write that does not follow on is refused and queues nothing.
  const Transfer gap = PipeWriteFrames(out, 100, 2, {}, 9);
  EXPECT_EQ(gap.result, kSocketParameterError);
  EXPECT_EQ(gap.count, 0);
  EXPECT_EQ(pipe->GetCount(), 2);

  // So is a read that does not follow on, without touching the queue.
  const Transfer skip = PipeReadFrames(in, 2, 3);
  EXPECT_EQ(skip.result, kSocketParameterError);
  EXPECT_EQ(skip.count, 0);
  EXPECT_EQ(pipe->GetCount(), 2);

  const Transfer head = PipeReadFrames(in, 6, 0);
  EXPECT_EQ(head.values, socket_test::ValuesFrom(0, 6));
  EXPECT_EQ(head.tags, (Entries{{1, 1}, {5, 5}}));
  const Transfer tail = PipeReadFrames(in, 2, 6);
  EXPECT_EQ(tail.values, socket_test::ValuesFrom(6, 2));
  EXPECT_EQ(tail.tags, (Entries{{7, 7}}));
}

TEST(DataPipe, FrameLimitEndsTheStream) {
  CDataPipePtr pipe = NewPipe(6);
  CDataPushSocket& out = *pipe;
  CDataPullSocket& in = *pipe;
  EXPECT_EQ(in.GetLength(), 6);
  PipeWriteFrames(out, 0, 4);
  PipeWriteFrames(out, 4, 4);
  const Transfer all = PipeReadFrames(in, 10);
  EXPECT_EQ(all.values, socket_test::ValuesFrom(0, 6));
  EXPECT_EQ(all.result, kSocketEndOfStream);
  const Transfer after = PipeReadFrames(in, 1);
  EXPECT_EQ(after.count, 0);
  EXPECT_EQ(after.result, kSocketEndOfStream);
  EXPECT_EQ(NewPipe()->CDataPullSocket::GetLength(), kSeqPosition);
}

TEST(DataPipe, QueueOptionPutsAtTheFrontOnlyWhenTheSocketAllowsIt) {
  struct Case {
    bool frontOption;
    uint32_t flags;
    std::vector<int32_t> order;
  };
  const Case cases[] = {
      {true, CDataSocketRequest::kQueueOption, {20, 0, 10}},
      {true, 0, {0, 10, 20}},
      {false, CDataSocketRequest::kQueueOption, {0, 10, 20}},
  };
  for (const Case& c : cases) {
    CDataPipePtr pipe = NewPipe(kSeqPosition, c.frontOption);
    CDataPushSocket& out = *pipe;
    PipeWriteFrames(out, 0, 1);
    PipeWriteFrames(out, 10, 1);
    PipeWriteFrames(out, 20, 1, {}, kSeqPosition, c.flags);
    EXPECT_EQ(PipeReadFrames(*pipe, 3).values, c.order) << c.frontOption << " " << c.flags;
  }
}

TEST(DataPipe, PutBufferChecksTraitsAndRoom) {
  CDataPipePtr pipe = NewPipe();
  CDataQueueOutputSocket& out = *pipe;
  EXPECT_EQ(out.PutBuffer(nullptr, false), kSocketParameterError);
  EXPECT_EQ(out.PutBuffer(CDataBufferPtr(new CDataBuffer(CDataTraits::Raw(1), 4)), false),
            kSocketParameterError);
  EXPECT_EQ(out.PutBuffer(CDataBufferPtr(new CDataBuffer(Int32Traits(), 4, 0, nullptr, 1, 0)), false),
            kSocketParameterError);
  EXPECT_EQ(out.PutBuffer(CDataBufferPtr(new CDataBuffer(Int32Traits(), 4, 0, nullptr, 0, 2)), false),
            kSocketParameterError);
  EXPECT_EQ(pipe->GetCount(), 0);
  EXPECT_EQ(out.GetTotal(), 0);
  EXPECT_EQ(out.PutBuffer(CDataBufferPtr(new CDataBuffer(Int32Traits(), 4)), false), kResultSuccess);
  EXPECT_EQ(out.GetTotal(), 4);
}

TEST(DataPipe, WriteOfOtherFramesIsRefused) {
  CDataPipePtr pipe = NewPipe();
  std::vector<uint8_t> bytes(8);
  CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), bytes.data()), 8, kSeqPosition,
                             nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(pipe->GetOutputSocket()->Write(request), 0);
  EXPECT_EQ(request.result, kSocketParameterError);
  EXPECT_EQ(pipe->GetCount(), 0);
  EXPECT_EQ(pipe->GetTotal(), 0);
}

// A request that already carries a failure writes nothing and keeps it,
// whether or not the pipe has a recycled buffer ready for the write.
TEST(DataPipe, WriteOfAFailedRequestQueuesNothing) {
  for (const bool recycled : {false, true}) {
    SCOPED_TRACE(recycled);
    CDataPipePtr pipe = NewPipe();
    if (recycled) {
      PipeWriteFrames(*pipe, 0, 1);
      PipeReadFrames(*pipe, 1);
    }
    std::vector<int32_t> values{7};
    CDataSocketRequest request(FramesOf(values), 1, kSeqPosition, nullptr,
                               CSocketDeadline::Forever(), nullptr, 0);
    request.result = kSocketTimedOut;
    EXPECT_EQ(pipe->GetOutputSocket()->Write(request), 0);
    EXPECT_EQ(request.result, kSocketTimedOut);
    EXPECT_EQ(pipe->GetCount(), 0);
  }
}

TEST(DataPipe, ResetStartsBothSidesAtZero) {
  CDataPipePtr pipe = NewPipe();
  CDataPushSocket& out = *pipe;
  CDataQueueInputSocket& in = *pipe;
  PipeWriteFrames(out, 0, 4);
  PipeWriteFrames(out, 4, 4);
  PipeReadFrames(in, 1);
  pipe->Reset();
  EXPECT_EQ(pipe->GetCount(), 0);
  EXPECT_EQ(in.GetFramesRead(), 0);
  EXPECT_EQ(in.GetReadableCount(), 0);
  EXPECT_EQ(PipeWriteFrames(out, 50, 2, {}, 0).count, 2);
  EXPECT_EQ(PipeReadFrames(in, 2, 0).values, socket_test::ValuesFrom(50, 2));
}

TEST(DataPipe, EndOfInputStillDeliversEveryQueuedFrame) {
  // With returned buffers of the refused write's size ready (one more than
  // the tagged writes take), the write takes the recycling way, which must
  // refuse it all the same.
  for (const bool recycled : {false, true}) {
    SCOPED_TRACE(recycled);
    CDataPipePtr pipe = NewPipe();
    CDataQueueOutputSocket& out = *pipe;
    CDataPullSocket& in = *pipe;
    if (recycled) {
      for (int32_t i = 0; i < 4; ++i) PipeWriteFrames(out, -1, 1);
      PipeReadFrames(in, 4);
    }
    const int64_t before = out.GetTotal();
    for (int32_t b = 0; b < 3; ++b) PipeWriteFrames(out, 2 * b, 2, {1});
    out.MarkEndOfStream();
    const Transfer write = PipeWriteFrames(out, 6, 1);
    EXPECT_EQ(write.result, kSocketStateError);
    EXPECT_EQ(write.count, 0);
    EXPECT_EQ(out.GetTotal(), before + 6);  // the refused write is not counted

    const Transfer first = PipeReadFrames(in, 3);
    EXPECT_EQ(first.result, kResultSuccess);
    EXPECT_EQ(first.values, socket_test::ValuesFrom(0, 3));
    const Transfer rest = PipeReadFrames(in, 10);
    EXPECT_EQ(rest.result, kSocketEndOfStream);
    EXPECT_EQ(rest.values, socket_test::ValuesFrom(3, 3));
    EXPECT_EQ(rest.tags, (Entries{{0, 1}, {2, 1}}));
    const Transfer end = PipeReadFrames(in, 1, kSeqPosition, CSocketDeadline::Forever());
    EXPECT_EQ(end.count, 0);
    EXPECT_EQ(end.result, kSocketEndOfStream);
  }
}

// A write that finds a returned buffer of its size ready takes the recycling
// way: the signals of a put (a pending dependency, a blocked reader) must
// come all the same.
TEST(DataPipe, ReadThatTimesOutCanAskForADependency) {
  for (const bool recycled : {false, true}) {
    SCOPED_TRACE(recycled);
    CCountedPtr<CDependencyStore> store(new CDependencyStore(nullptr));
    CDataPipePtr pipe = NewPipe(kSeqPosition, false, store);
    if (recycled) {
      PipeWriteFrames(*pipe, -1, 1);
      PipeReadFrames(*pipe, 1);
    }
    std::vector<int32_t> values(1);
    CDataSocketRequest request(FramesOf(values), 1, kSeqPosition, nullptr,
                               CSocketDeadline::Expired(), nullptr,
                               CDataSocketRequest::kAcceptDependency);
    EXPECT_EQ(pipe->GetInputSocket()->Read(request), 0);
    EXPECT_EQ(request.result, kSocketTimedOut);
    ASSERT_NE(request.pendingDependency, nullptr);
    PipeWriteFrames(*pipe, 7, 1);
    EXPECT_TRUE(request.pendingDependency->IsComplete());
    EXPECT_EQ(PipeReadFrames(*pipe, 1).values, socket_test::ValuesFrom(7, 1));
  }
}

TEST(DataPipe, WriteWakesAReaderWaitingOnAnEmptyPipe) {
  for (const bool recycled : {false, true}) {
    SCOPED_TRACE(recycled);
    CDataPipePtr pipe = NewPipe();
    if (recycled) {
      for (int32_t i = 0; i < 2; ++i) PipeWriteFrames(*pipe, -1, 1);
      PipeReadFrames(*pipe, 2);
    }
    Transfer read;
    std::thread reader([&] {
      read = PipeReadFrames(*pipe, 2, kSeqPosition, CSocketDeadline::FromNowMilliseconds(10000));
    });
    PipeWriteFrames(*pipe, 0, 1);
    // The reader has taken the first frame; give it the time to go to sleep
    // for the second (the test holds either way, it only sees less).
    ASSERT_TRUE(WaitUntil([&] { return pipe->GetCount() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PipeWriteFrames(*pipe, 1, 1);
    reader.join();
    EXPECT_EQ(read.result, kResultSuccess);
    EXPECT_EQ(read.values, socket_test::ValuesFrom(0, 2));
  }
}

// A pipe whose queue hands out a buffer of other frames first.
class CMixedPipe : public CDataPipe {
 public:
  CMixedPipe() : CDataPipe(Int32Traits()) {}
  UlqResult GetBuffer(CDataBufferPtr& out, CDataSocketRequest& request) override {
    if (mFirst) {
      mFirst = false;
      out = CDataBufferPtr(new CDataBuffer(CDataTraits::Raw(1), 64));
      return kResultSuccess;
    }
    return CDataPipe::GetBuffer(out, request);
  }

 private:
  bool mFirst = true;
};

TEST(DataPipe, BufferOfOtherFramesIsDroppedNotCopied) {
  CCountedPtr<CMixedPipe> pipe(new CMixedPipe);
  PipeWriteFrames(*pipe, 3, 2);
  const Transfer refused = PipeReadFrames(*pipe, 2);
  EXPECT_EQ(refused.result, kSocketParameterError);
  EXPECT_EQ(refused.count, 0);
  EXPECT_EQ(PipeReadFrames(*pipe, 2).values, socket_test::ValuesFrom(3, 2));
}

// A buffer kind with a read of its own: every frame it hands out is ten
// times what it holds.
class CTenfoldBuffer : public CDataBuffer {
 public:
  explicit CTenfoldBuffer(std::vector<int32_t>& values)
      : CDataBuffer(FramesOf(values), static_cast<int64_t>(values.size())) {}

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    const int64_t n = CDataBuffer::DoRead(request);
    auto* frames = reinterpret_cast<int32_t*>(request.frames.data);
    for (int64_t i = 0; i < n; ++i) frames[i] *= 10;
    return n;
  }
};

// Put buffers are read as their kind reads them, whether plain or not, and a
// plain one read in parts is left where a read of its own would leave it.
TEST(DataPipe, PutBuffersAreReadAsTheirKindReads) {
  std::vector<int32_t> held = {1, 2, 3, 4};
  struct Case {
    const char* name;
    CDataBufferPtr buffer;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"plain", CDataBufferPtr(new CDataBuffer(FramesOf(held), 4)), {1, 2, 3, 4}},
      {"tenfold", CDataBufferPtr(new CTenfoldBuffer(held)), {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    CDataPipePtr pipe = NewPipe();
    ASSERT_EQ(pipe->PutBuffer(c.buffer, false), kResultSuccess) << c.name;
    const Transfer head = PipeReadFrames(*pipe, 1);
    EXPECT_EQ(c.buffer->GetCursor(), 1) << c.name;
    const Transfer rest = PipeReadFrames(*pipe, 5);
    EXPECT_EQ(c.buffer->GetCursor(), 4) << c.name;
    std::vector<int32_t> all = head.values;
    all.insert(all.end(), rest.values.begin(), rest.values.end());
    EXPECT_EQ(all, c.expected) << c.name;
    EXPECT_EQ(rest.result, kSocketTimedOut) << c.name;
  }
}

// A raw table that counts its copies.
class CCountingOps : public CFrameOps {
 public:
  void Copy(CFramePointer& out, const CFramePointer& destination, const CFramePointer& source,
            int64_t n) override {
    ++copies;
    CFrameOps::Copy(out, destination, source, n);
  }
  int32_t copies = 0;
};

TEST(DataPipe, RawFramesAreCopiedByTheTableOfTheFramesCopiedInto) {
  // Raw traits of any table are alike to the pipe: a buffer takes the
  // traits of the write that made it, so a copy into it goes by the
  // writer's table and a copy out by the reader's; only the default
  // table's copies may skip the table.
  CCountingOps ops;
  const CDataTraits counting{4, 1, &ops};
  const CDataTraits plain = CDataTraits::Raw(4);
  struct Case {
    const char* name;
    CDataTraits pipe, writer, reader;
    int32_t copies;  // by the counting table, per write and read
  };
  const Case cases[] = {
      {"all counting", counting, counting, counting, 2},
      {"counting pipe", counting, plain, plain, 0},
      {"counting reader", plain, plain, counting, 1},
      {"counting writer", plain, counting, plain, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDataPipePtr pipe(new CDataPipe(c.pipe));
    std::vector<int32_t> in = {7, 8, 9};
    for (int32_t round = 0; round < 2; ++round) {  // a new buffer, then a recycled one
      ops.copies = 0;
      CDataSocketRequest write(CFramePointer(c.writer, reinterpret_cast<uint8_t*>(in.data())), 3,
                               kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      ASSERT_EQ(pipe->GetOutputSocket()->Write(write), 3);
      std::vector<int32_t> out(3, -1);
      CDataSocketRequest read(CFramePointer(c.reader, reinterpret_cast<uint8_t*>(out.data())), 3,
                              kSeqPosition, nullptr, CSocketDeadline::Expired(), nullptr, 0);
      ASSERT_EQ(pipe->GetInputSocket()->Read(read), 3);
      EXPECT_EQ(out, in) << round;
      EXPECT_EQ(ops.copies, c.copies) << round;
      in[0] += 10;
    }
  }
}

class CCountedThing : public virtual CCountedObject {};
using CThingOps = CCountedPtrFrameOps<CCountedThing>;

TEST(DataPipe, CountedFramesKeepTheirReferences) {
  CCountedPtr<CCountedThing> thing(new CCountedThing);
  const CDataTraits traits = CThingOps::GetTraits();
  CFrameArray frames;
  CFrameArray::Allocate(frames, CFramePointer(traits, nullptr), 2, true);
  traits.ops->SetObject(frames, CCountedObjectPtr(thing.Get()));
  CDataPipePtr pipe(new CDataPipe(traits, kSeqPosition, 8, true));
  for (int i = 0; i < 3; ++i) {
    CDataSocketRequest write(frames, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    ASSERT_EQ(pipe->GetOutputSocket()->Write(write), 1);
  }
  EXPECT_EQ(thing->GetReferenceCount(), 5);  // ours, the frame array's, three buffers'

  CFrameArray read;
  CFrameArray::Allocate(read, CFramePointer(traits, nullptr), 1, true);
  CDataSocketRequest request(read, 1, kSeqPosition, nullptr, CSocketDeadline::Expired(), nullptr, 0);
  ASSERT_EQ(pipe->GetInputSocket()->Read(request), 1);
  CCountedObjectPtr got;
  traits.ops->GetObject(got, read);
  EXPECT_EQ(got.Get(), static_cast<CCountedObject*>(thing.Get()));
  got.Clear();
  read.Free();
  EXPECT_EQ(thing->GetReferenceCount(), 4);  // the used buffer is gone
  pipe.Clear();                              // two buffers still queued
  EXPECT_EQ(thing->GetReferenceCount(), 2);
}

// ---- Recycled buffers

CDataBufferPtr TakeBuffer(CDataQueueInputSocket& in) {
  CDataBufferPtr buffer;
  CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                             nullptr, 0);
  EXPECT_EQ(in.GetBuffer(buffer, request), kResultSuccess);
  return buffer;
}

// A write after a buffer came back takes that buffer again, and it holds
// exactly what a new buffer of that write would: whatever its last user left
// in it (cursor, position, tags, frames of another length) is gone.
TEST(DataPipe, ReturnedBuffersServeLaterWritesAsNewOnes) {
  CDataPipePtr pipe = NewPipe();
  CDataQueueInputSocket& in = *pipe;
  ASSERT_EQ(PipeWriteFrames(*pipe, 10, 2, {1}).count, 2);
  CDataBufferPtr first = TakeBuffer(in);
  ASSERT_NE(first, nullptr);
  const CDataBuffer* const firstAddress = first.Get();
  first->SetCursor(1);
  first->SetPosition(77);
  first->GetSideband().Insert(Tag(99), 0);
  first.Clear();

  struct Case {
    int32_t length;
    std::vector<int64_t> tags;
  };
  const Case cases[] = {{2, {}}, {5, {0, 4}}, {1, {0}}};
  int32_t value = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(PipeWriteFrames(*pipe, value, c.length, c.tags).count, c.length);
    CDataBufferPtr buffer = TakeBuffer(in);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer.Get(), firstAddress);  // one buffer goes round
    EXPECT_EQ(buffer->GetDataLength(), c.length);
    EXPECT_EQ(buffer->GetCursor(), 0);
    EXPECT_EQ(buffer->GetPosition(), kSeqPosition);
    EXPECT_EQ(buffer->GetHeadRoom(), 0);
    EXPECT_EQ(buffer->GetTailRoom(), 0);
    EXPECT_EQ(buffer->GetSideband().GetBasePosition(), 0);
    Entries expected;
    for (int64_t at : c.tags) expected.emplace_back(at, static_cast<int32_t>(at));
    EXPECT_EQ(EntriesOf(buffer->GetSideband()), expected);
    EXPECT_EQ(socket_test::ValuesAt(buffer->GetData(), c.length), socket_test::ValuesFrom(value, c.length));
    buffer->SetCursor(c.length);
    value += 100;
  }
}

// A recycled buffer that someone else still holds while a read goes through
// it: the read leaves its cursor after the frames for that holder, and the
// holder's release, the last, sends it back to the pipe that made it, which
// lends it again to its next write.
TEST(DataPipe, BufferStillHeldWhenReadIsLentAgainAfterItsLastRelease) {
  CDataPipePtr maker = NewPipe();
  CDataPipePtr other = NewPipe();
  ASSERT_EQ(PipeWriteFrames(*maker, 10, 3).count, 3);
  CDataBufferPtr first = TakeBuffer(*maker);
  first.Clear();  // idle in the maker's pool now
  ASSERT_EQ(PipeWriteFrames(*maker, 20, 3).count, 3);
  CDataBufferPtr held = TakeBuffer(*maker);
  ASSERT_NE(held, nullptr);
  const CDataBuffer* const address = held.Get();
  ASSERT_EQ(other->PutBuffer(held, false), kResultSuccess);
  EXPECT_EQ(held->GetReferenceCount(), 2);
  EXPECT_EQ(PipeReadFrames(*other, 3).values, socket_test::ValuesFrom(20, 3));
  EXPECT_EQ(held->GetReferenceCount(), 1);  // the read let go of it
  EXPECT_EQ(held->GetCursor(), 3);
  held.Clear();  // the last reference: back to the maker
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(PipeWriteFrames(*maker, 30 + round, 3).count, 3);
    CDataBufferPtr again = TakeBuffer(*maker);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again.Get(), address);  // the one handed back last comes first
    EXPECT_EQ(again->GetReferenceCount(), 1);
    EXPECT_EQ(socket_test::ValuesAt(again->GetData(), 3), socket_test::ValuesFrom(30 + round, 3));
  }
}

// A pipe whose queue asks for room around every buffer, and changes it.
class CRoomPipe : public CDataPipe {
 public:
  CRoomPipe() : CDataPipe(Int32Traits()) {}
  int64_t GetHeadRoom() override { return head; }
  int64_t GetTailRoom() override { return tail; }
  int64_t head = 2;
  int64_t tail = 1;
};

TEST(DataPipe, RecycledBuffersKeepTheRoomTheQueueAsksFor) {
  CCountedPtr<CRoomPipe> pipe(new CRoomPipe);
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) pipe->head = 3;  // a buffer with the old room is not taken again
    const Transfer write = PipeWriteFrames(*pipe, 10 * round, 3, {2});
    ASSERT_EQ(write.count, 3);
    ASSERT_EQ(write.result, kResultSuccess);
    CDataBufferPtr buffer = TakeBuffer(*pipe);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetHeadRoom(), pipe->head);
    EXPECT_EQ(buffer->GetTailRoom(), 1);
    // The room reads as cleared, the data as written.
    const CFrameArray& frames = buffer->GetFrames();
    const std::vector<int32_t> all = socket_test::ValuesAt(frames, frames.count);
    std::vector<int32_t> expected(static_cast<size_t>(pipe->head), 0);
    for (int32_t i = 0; i < 3; ++i) expected.push_back(10 * round + i);
    expected.push_back(0);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(EntriesOf(buffer->GetSideband()), (Entries{{2, 2}}));
    // The next user scribbles over the room before handing it back.
    std::fill_n(reinterpret_cast<int32_t*>(frames.data), frames.count, -1);
  }
}

// Buffers still in use when the pipe goes stay valid, and go with their last
// reference.
TEST(DataPipe, BuffersOutliveTheirPipe) {
  CCountedPtr<CCountedThing> thing(new CCountedThing);
  const CDataTraits traits = CThingOps::GetTraits();
  CFrameArray frames;
  CFrameArray::Allocate(frames, CFramePointer(traits, nullptr), 1, true);
  traits.ops->SetObject(frames, CCountedObjectPtr(thing.Get()));
  CDataPipePtr pipe(new CDataPipe(traits));
  for (int i = 0; i < 3; ++i) {
    CDataSocketRequest write(frames, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    ASSERT_EQ(pipe->GetOutputSocket()->Write(write), 1);
  }
  CDataBufferPtr kept = TakeBuffer(*pipe);
  TakeBuffer(*pipe);  // back to the pool at once
  pipe.Clear();       // one buffer queued, one idle, one kept
  EXPECT_EQ(thing->GetReferenceCount(), 3);  // ours, the frame array's, the kept buffer's
  CCountedObjectPtr object;
  traits.ops->GetObject(object, kept->GetData());
  EXPECT_EQ(object.Get(), static_cast<CCountedObject*>(thing.Get()));
  object.Clear();
  kept.Clear();
  EXPECT_EQ(thing->GetReferenceCount(), 2);
}

TEST(DataPipe, PrintsItsNameAndCountsItsUsage) {
  CDataPipePtr named = NewPipe(kSeqPosition, false, nullptr, "video");
  EXPECT_EQ(socket_test::PrintOf(static_cast<CDataPullSocket&>(*named)), "[CDataPipe Name:video]");
  EXPECT_EQ(socket_test::PrintOf(static_cast<CDataPushSocket&>(*named)), "[CDataPipe Name:video]");
  CDataPipePtr anonymous = NewPipe();
  const std::string text = socket_test::PrintOf(static_cast<CDataPullSocket&>(*anonymous));
  EXPECT_EQ(text.rfind("[CDataPipe @", 0), 0u) << text;

  PipeWriteFrames(*named, 0, 3);
  PipeWriteFrames(*named, 3, 5);
  EXPECT_EQ(named->GetResourceUsage(kResourceFrameCount, nullptr), 8);
  EXPECT_GE(named->GetResourceUsage(kResourceMainMemoryBytes, nullptr),
            static_cast<int64_t>(sizeof(CDataPipe) + sizeof(CDataQueue) + 8 * sizeof(int32_t)));

  // A pipe that keeps its usage total keeps it through a recycled buffer.
  CDataPipePtr kept(
      new CDataPipe(Int32Traits(), kSeqPosition, 8, true, nullptr, false, nullptr, nullptr));
  PipeWriteFrames(*kept, 0, 1);
  const int64_t holding = kept->GetResourceUsage(kResourceMainMemoryBytes, nullptr);
  PipeReadFrames(*kept, 1);
  EXPECT_LT(kept->GetResourceUsage(kResourceMainMemoryBytes, nullptr), holding);
  PipeWriteFrames(*kept, 1, 1);
  EXPECT_EQ(kept->GetResourceUsage(kResourceMainMemoryBytes, nullptr), holding);

  EXPECT_EQ(CDataPipe::GetPipeOf(named->GetOutputSocket()).Get(), named.Get());
  socket_test::CRecordingTarget other;
  EXPECT_EQ(CDataPipe::GetPipeOf(&other), nullptr);
}

TEST(DataPipe, ReadOfAnAbortedOperationTakesNothing) {
  CDataPipePtr pipe = NewPipe();
  for (int32_t i = 0; i < 3; ++i) PipeWriteFrames(*pipe, i, 1);
  CAbstractControlAgentPtr agent(new CControlAgent);
  agent->Abort(kResultAbort);
  EXPECT_EQ(CodeThrownBy([&] { PipeReadFrames(*pipe, 3, kSeqPosition, CSocketDeadline::Forever(), agent); }),
            kResultAbort);
  EXPECT_EQ(pipe->GetCount(), 3);
  EXPECT_EQ(PipeReadFrames(*pipe, 3).values, socket_test::ValuesFrom(0, 3));
}

TEST(DataPipe, AbortEndsABlockedRead) {
  CDataPipePtr pipe = NewPipe();
  CAbstractControlAgentPtr agent(new CControlAgent);
  std::atomic<int32_t> thrown{0};
  std::thread reader([&] {
    thrown = CodeThrownBy([&] { PipeReadFrames(*pipe, 4, kSeqPosition, CSocketDeadline::Forever(), agent); });
  });
  PipeWriteFrames(*pipe, 0, 1);  // the reader waits for more
  ASSERT_TRUE(WaitUntil([&] { return pipe->GetCount() == 0; }));
  agent->Abort(kResultAbort);
  reader.join();
  EXPECT_EQ(thrown.load(), kResultAbort);
  EXPECT_EQ(pipe->GetFramesRead(), 1);
}

// ---- Between threads

// 100,000 buffers of 1 to 3 frames from a producer to a consumer that reads 7
// frames at a time, waiting in its own operation's agent: every frame and
// every tag arrives, in order, whether all buffers are tagged, none (reads
// then take several at once) or some.
TEST(DataPipeStress, HundredThousandBuffersArriveInOrder) {
  constexpr int32_t kBuffers = 100000;
  for (const int32_t tagEvery : {1, 0, 5}) {
    SCOPED_TRACE(tagEvery);
    CDataPipePtr pipe = NewPipe();
    const auto tagged = [&](int32_t b) { return tagEvery != 0 && b % tagEvery == 0; };
    std::vector<int64_t> tagPositions;
    int32_t frames = 0;
    for (int32_t b = 0; b < kBuffers; ++b) {
      if (tagged(b)) tagPositions.push_back(frames);
      frames += 1 + b % 3;
    }

    std::thread producer([&] {
      CDataQueueOutputSocket& out = *pipe;
      int32_t next = 0;
      for (int32_t b = 0; b < kBuffers; ++b) {
        const int32_t n = 1 + b % 3;
        // The tag's id is the stream position of the buffer's first frame.
        std::vector<int32_t> values(static_cast<size_t>(n));
        std::iota(values.begin(), values.end(), next);
        CSidebandList sideband;
        if (tagged(b)) sideband.Insert(Tag(next), 0);
        CDataSocketRequest request(FramesOf(values), n, kSeqPosition, &sideband,
                                   CSocketDeadline::Forever(), nullptr,
                                   CDataSocketRequest::kRaiseUsual);
        const int64_t written = out.Write(request);
        EXPECT_EQ(written, n);
        if (written != n) break;
        next += n;
      }
      out.MarkEndOfStream();
    });

    CAbstractControlAgentPtr agent(new CControlAgent);
    std::vector<int32_t> received;
    std::vector<int64_t> tagsAt;
    bool idsMatch = true;
    CDataPullSocket& in = *pipe;
    for (;;) {
      const int64_t base = static_cast<int64_t>(received.size());
      const Transfer t = PipeReadFrames(in, 7, kSeqPosition, CSocketDeadline::Forever(), agent);
      received.insert(received.end(), t.values.begin(), t.values.end());
      for (const auto& [position, id] : t.tags) {
        tagsAt.push_back(base + position);
        idsMatch = idsMatch && id == base + position;
      }
      if (t.result == kSocketEndOfStream) break;
      // No ASSERT while the producer runs: leaving the test with its thread
      // unjoined would end the binary instead of reporting the failure.
      EXPECT_EQ(t.result, kResultSuccess);
      EXPECT_EQ(t.count, 7);
      if (t.result != kResultSuccess || t.count != 7) break;
    }
    producer.join();
    ASSERT_EQ(static_cast<int32_t>(received.size()), frames);
    for (int32_t i = 0; i < frames; ++i) ASSERT_EQ(received[i], i) << "frame " << i;
    EXPECT_EQ(tagsAt, tagPositions);
    EXPECT_TRUE(idsMatch);
    EXPECT_EQ(pipe->GetCount(), 0);
  }
}

// Buffers come back on the reading thread while the writing side lets go of
// the pipe: each buffer is pooled or destroyed exactly once, whichever side
// gets there first (ASan and TSan watch the hand-over).
TEST(DataPipeStress, BuffersReturnWhileThePipeGoes) {
  for (int32_t round = 0; round < 300; ++round) {
    CDataPipePtr pipe = NewPipe();
    for (int32_t b = 0; b < 40; ++b) ASSERT_EQ(PipeWriteFrames(*pipe, b, 1 + b % 2, {0}).count, 1 + b % 2);
    std::vector<CDataBufferPtr> taken;
    for (int32_t b = 0; b < 40; ++b) taken.push_back(TakeBuffer(*pipe));
    // A few go back before the race, so the pool has idle buffers to drop.
    for (int32_t b = 0; b < 5; ++b) taken[static_cast<size_t>(b)].Clear();
    CTestLatch start(2);
    std::thread reader([&] {
      start.arrive_and_wait();
      for (CDataBufferPtr& buffer : taken) buffer.Clear();
    });
    start.arrive_and_wait();
    pipe.Clear();
    reader.join();
  }
}

// Tells the test when its thread has destroyed it: the signal is the first
// base, so it is destroyed after everything else of the runner.
class CDestroyedSignal {
 public:
  ~CDestroyedSignal() { sDestroyed->set_value(); }
  static inline std::promise<void>* sDestroyed = nullptr;
};

class CWatchedPumpThread : private CDestroyedSignal, public CPumpSocketThread {
 public:
  using CPumpSocketThread::CPumpSocketThread;
};

TEST(PumpSocketThread, MarksTheEndOfTheQueueItPumpsInto) {
  struct Case {
    const char* name;
    std::deque<socket_test::Answer> script;
    int32_t expected;  // frames the reader gets
  };
  const Case cases[] = {
      {"source ends", {}, 1000},
      // The second read throws: the pump call leaves with it.
      {"source fails", {{}, {-1, 1, kResultFail}}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<socket_test::CRecordingSource> source(new socket_test::CRecordingSource(1000));
    source->script = c.script;
    source->tags = {{0, 0}, {63, 63}, {64, 64}, {999, 999}};
    CDataPipePtr pipe = NewPipe();
    CDataPumpSocketPtr pump(
        new CDataPumpSocket(source, pipe->GetOutputSocket(), 64, nullptr, false, "pump"));
    std::promise<void> deleted;
    CDestroyedSignal::sDestroyed = &deleted;
    auto* thread = new CWatchedPumpThread(pump, -1, 0, 0, CSocketDeadline::Forever(), nullptr, 0);
    pump.Clear();
    thread->Start();

    std::vector<int32_t> received;
    Entries tags;
    for (;;) {
      const int64_t base = static_cast<int64_t>(received.size());
      const Transfer t = PipeReadFrames(*pipe, 100, kSeqPosition, CSocketDeadline::Forever());
      received.insert(received.end(), t.values.begin(), t.values.end());
      for (const auto& [position, id] : t.tags) tags.emplace_back(base + position, id);
      if (t.result != kResultSuccess) {
        EXPECT_EQ(t.result, kSocketEndOfStream);
        break;
      }
    }
    EXPECT_EQ(received, socket_test::ValuesFrom(0, c.expected));
    Entries expectedTags;
    for (const auto& [position, id] : source->tags) {
      if (position < c.expected) expectedTags.emplace_back(position, id);
    }
    EXPECT_EQ(tags, expectedTags);
    ASSERT_EQ(deleted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
}

TEST(PumpSocketThread, NeedsAPump) {
  EXPECT_EQ(CodeThrownBy([] {
              CPumpSocketThread thread(nullptr, -1, 0, 0, CSocketDeadline::Forever(), nullptr, 0);
            }),
            kResultPointer);
}

}  // namespace
