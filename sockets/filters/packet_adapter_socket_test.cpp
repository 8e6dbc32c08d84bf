#include "sockets/filters/packet_adapter_socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using CAdapter = TPacketAdapterSocket<CDataForwardPullSocket>;

struct Reader {
  CDataPullSocket& socket;
  std::vector<int32_t> frames = std::vector<int32_t>(2048, -1);

  // Reads count frames sequentially; the request stays for inspection.
  std::unique_ptr<R> Read(int64_t count, int64_t position = kSeqPosition, uint32_t flags = 0) {
    auto r = std::make_unique<R>(FramesOf(frames), count, position, nullptr,
                                 CSocketDeadline::Forever(), nullptr, flags);
    socket.Read(*r);
    return r;
  }
};

TEST(PacketAdapterSocket, ServesReadsOfAnySizeFromWholePackets) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(5000));
  source->tags = {{600, 1}, {1499, 2}, {1500, 3}};
  CCountedPtr<CAdapter> adapter(new CAdapter(source, 1500, 0));
  Reader reader{*adapter};

  auto first = reader.Read(512);
  EXPECT_EQ(first->transferred, 512);
  EXPECT_EQ(first->result, kResultSuccess);
  EXPECT_EQ(ValuesAt(first->frames, 512), ValuesFrom(0, 512));
  ASSERT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(source->calls[0].position, 0);
  EXPECT_EQ(source->calls[0].requested, 1500);
  EXPECT_TRUE(first->GetSideband().IsEmpty());

  // Served from the packet; its tag arrives with its frame.
  auto second = reader.Read(512);
  EXPECT_EQ(ValuesAt(second->frames, 512), ValuesFrom(512, 512));
  EXPECT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(EntriesOf(second->GetSideband()), (Entries{{600, 1}}));

  // 476 frames left in the packet, then the next packet for 36 more.
  auto third = reader.Read(512);
  EXPECT_EQ(third->transferred, 512);
  EXPECT_EQ(ValuesAt(third->frames, 512), ValuesFrom(1024, 512));
  ASSERT_EQ(source->calls.size(), 2u);
  EXPECT_EQ(source->calls[1].position, 1500);
  EXPECT_EQ(EntriesOf(third->GetSideband()), (Entries{{1499, 2}, {1500, 3}}));
  EXPECT_EQ(adapter->GetBufferedCount(), 1500 - 36);
}

TEST(PacketAdapterSocket, TagsLandAtTheCallersPositions) {
  // The source is read from 3000 on; the caller numbers from 100.
  CCountedPtr<CRecordingSource> source(new CRecordingSource(5000));
  source->tags = {{3600, 1}};
  CCountedPtr<CAdapter> adapter(new CAdapter(source, 1500, 3000));
  Reader reader{*adapter};
  auto first = reader.Read(512, 100);
  EXPECT_EQ(ValuesAt(first->frames, 2), (std::vector<int32_t>{3000, 3001}));
  auto second = reader.Read(512);
  EXPECT_EQ(EntriesOf(second->GetSideband()), (Entries{{700, 1}}));
}

TEST(PacketAdapterSocket, PartialShortAndFailedPackets) {
  struct Case {
    const char* name;
    std::deque<Answer> script;
    int64_t sourceSize;
    int64_t returned;
    UlqResult result;
    size_t packetReads;
  } const cases[] = {
      // A packet that completes partially is served, then the next is read.
      {"partial", {{20, kSocketPartial, 0}}, 5000, 100, kResultSuccess, 3},
      // A failure ends the request with the frames served so far.
      {"failure after a partial packet",
       {{20, kSocketPartial, 0}, {0, kResultFail, 0}}, 5000, 20, kResultFail, 2},
      {"time-out with frames", {{30, kSocketTimedOut, 0}}, 5000, 0, kSocketTimedOut, 1},
      // The end of the source: served as far as it goes, then short.
      {"end of stream", {}, 70, 70, kSocketEndOfStream, 3},
      // A packet read that brings nothing without failing ends the read.
      {"empty partial packet", {{0, kSocketPartial, 0}}, 5000, 0, kSocketEndOfStream, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSource> source(new CRecordingSource(c.sourceSize));
    source->script = c.script;
    CCountedPtr<CAdapter> adapter(new CAdapter(source, 64, 0));
    Reader reader{*adapter};
    auto r = reader.Read(100);
    EXPECT_EQ(r->transferred, c.returned);
    EXPECT_EQ(r->result, c.result);
    EXPECT_EQ(ValuesAt(r->frames, c.returned), ValuesFrom(0, c.returned));
    EXPECT_EQ(source->calls.size(), c.packetReads);
  }
}

TEST(PacketAdapterSocket, FramesOfATimedOutPacketAreServedByTheNextRead) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(5000));
  source->script = {{30, kSocketTimedOut, 0}};
  CCountedPtr<CAdapter> adapter(new CAdapter(source, 64, 0));
  Reader reader{*adapter};
  auto first = reader.Read(10);
  EXPECT_EQ(first->transferred, 0);
  EXPECT_EQ(first->result, kSocketTimedOut);
  auto second = reader.Read(40);
  EXPECT_EQ(second->transferred, 40);
  EXPECT_EQ(ValuesAt(second->frames, 40), ValuesFrom(0, 40));  // 30 kept, then 10 of the next
}

TEST(PacketAdapterSocket, OnePacketAReadEndsEveryReadAtItsPacketsEnd) {
  // Packets of 20 and 30 frames, then a full one: each read that asks for
  // more gets exactly one of them; a read that asks for less leaves the rest
  // of its packet to the next read, and no more.
  CCountedPtr<CRecordingSource> source(new CRecordingSource(5000));
  source->script = {{20, kSocketPartial, 0}, {30, kSocketPartial, 0}};
  CCountedPtr<CAdapter> adapter(new CAdapter(source, 64, 0));
  adapter->SetOnePacketPerRead(true);
  Reader reader{*adapter};
  auto first = reader.Read(64);
  EXPECT_EQ(first->transferred, 20);
  EXPECT_EQ(ValuesAt(first->frames, 20), ValuesFrom(0, 20));
  EXPECT_EQ(source->calls.size(), 1u);
  auto part = reader.Read(10);
  EXPECT_EQ(part->transferred, 10);
  auto rest = reader.Read(64);
  EXPECT_EQ(rest->transferred, 20);
  EXPECT_EQ(ValuesAt(rest->frames, 20), ValuesFrom(30, 20));
  EXPECT_EQ(source->calls.size(), 2u);
  auto full = reader.Read(100);
  EXPECT_EQ(full->transferred, 64);
  EXPECT_EQ(ValuesAt(full->frames, 64), ValuesFrom(50, 64));
  EXPECT_EQ(source->calls.size(), 3u);
}

TEST(PacketAdapterSocket, SequentialSourceAndPassedAttachments) {
  int32_t token = 0;
  CCountedPtr<CRecordingSource> source(new CRecordingSource(5000));
  CCountedPtr<CAdapter> adapter(new CAdapter(source, 16, kSeqPosition));
  std::vector<int32_t> frames(40);
  R r(FramesOf(frames), 20, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0,
      R::kAttachNetworkAddress, &token);
  EXPECT_EQ(adapter->Read(r), 20);
  ASSERT_EQ(source->calls.size(), 2u);
  for (const Call& call : source->calls) {
    EXPECT_EQ(call.position, kSeqPosition);
    EXPECT_EQ(call.attachmentKind, R::kAttachNetworkAddress);
    EXPECT_EQ(call.attachment, &token);
  }
  R other(FramesOf(frames), 20, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0, 3,
          &token);
  EXPECT_EQ(adapter->Read(other), 20);
  EXPECT_EQ(source->calls.back().attachmentKind, R::kAttachNone);
  EXPECT_EQ(ValuesAt(other.frames, 20), ValuesFrom(20, 20));
}

TEST(PacketAdapterSocket, PacketSizeMustHoldAFrame) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  for (const int64_t size : {int64_t{0}, int64_t{-3}}) {
    EXPECT_EQ(CodeThrownBy([&] { CAdapter adapter(source, size, 0); }), kSocketParameterError);
  }
}

}  // namespace
