// Video buffers and the video bufferizers: each write becomes one buffer of
// shared frames, buffers unpack into video sockets only, and every view of
// a buffer reaches the same frames.
#include "video/video_buffer.h"

#include <gtest/gtest.h>

#include "sockets/testing/counted_ptr_ops_checks.h"
#include "video/testing/video_buffer_helpers.h"

using namespace video_test;
using socket_test::Entries;
using socket_test::EntriesOf;
using socket_test::Tag;

namespace {

// A data push socket of video frames that is no video socket.
class CPlainFrameSink : public CDataPushSocket {
 public:
  CPlainFrameSink() : CDataPushSocket(MakeVideoFrameTraits()) {}
  int32_t writes = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    ++writes;
    return r.Complete(kResultSuccess, r.requested);
  }
};

}  // namespace

TEST(VideoBufferizer, EachWriteBecomesOneBufferOfSharedFrames) {
  CCountedPtr<CListSink> downstream(new CListSink);
  CCountedPtr<CBufferSink> target(new CBufferSink);
  CVideoBufferizerPushSocketPtr bufferizer(new CVideoBufferizerPushSocket(downstream, target, kSeqPosition, false));

  CFrameArray first = FramesWithIds({1, 2, 3, 4, 5});
  CSidebandList tags;
  tags.Insert(Tag(7), 0);
  tags.Insert(Tag(8), 3);
  int64_t written = 0;
  EXPECT_EQ(WriteFrames(static_cast<CVideoPushSocket&>(*bufferizer), first, 5, &tags, &written), kResultSuccess);
  EXPECT_EQ(written, 5);
  ASSERT_EQ(target->buffers.size(), 1u);
  const CVideoBufferPtr& buffer = target->buffers[0];
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->GetFrameCount(), 5);
  // The frames are the written objects, not copies.
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(buffer->GetFrame(i).Get(), VideoFrameSlot(first, i).Get());

  // A write at stream position 5 carries its tags relative to the buffer.
  CFrameArray second = FramesWithIds({6, 7});
  CSidebandList later;
  later.Insert(Tag(9), 6);
  EXPECT_EQ(WriteFrames(static_cast<CVideoPushSocket&>(*bufferizer), second, 2, &later, nullptr, 5), kResultSuccess);
  ASSERT_EQ(target->buffers.size(), 2u);
  EXPECT_EQ(EntriesOf(target->buffers[0]->GetSideband()), (Entries{{0, 7}, {3, 8}}));
  EXPECT_EQ(EntriesOf(target->buffers[1]->GetSideband()), (Entries{{1, 9}}));

  // Nothing written makes nothing.
  EXPECT_EQ(WriteFrames(static_cast<CVideoPushSocket&>(*bufferizer), second, 0), kResultSuccess);
  EXPECT_EQ(target->buffers.size(), 2u);

  // Format questions go to the downstream socket.
  downstream->answer = CAbstractFrameConversionDest(kOpKindConstruct, FakeFrameSpec(16, 16));
  EXPECT_EQ(bufferizer->GetVideoPushDest(nullptr).mKind, kOpKindConstruct);
}

TEST(VideoDebufferizer, UnpacksIntoVideoSocketsAndConsumesOthersQuietly) {
  CCountedPtr<CBufferSink> target(new CBufferSink);
  CVideoBufferizerPushSocketPtr bufferizer(new CVideoBufferizerPushSocket(nullptr, target, kSeqPosition, false));
  CFrameArray frames = FramesWithIds({1, 2, 3});
  CSidebandList tags;
  tags.Insert(Tag(4), 1);
  ASSERT_EQ(WriteFrames(static_cast<CVideoPushSocket&>(*bufferizer), frames, 3, &tags), kResultSuccess);
  ASSERT_EQ(target->buffers.size(), 1u);
  CVideoBufferPtr buffer = target->buffers[0];

  // Into a video sink at output position 10: frames and tags at stream
  // positions.
  CCountedPtr<CListSink> sink(new CListSink);
  CVideoDebufferizerPushSocketPtr unpack(new CVideoDebufferizerPushSocket(sink, 10, false));
  CDataSocketRequest r(ViewOfPointer(buffer, MakeVideoBufferTraits()), 1, kSeqPosition, nullptr, CSocketDeadline(),
                       nullptr, 0);
  EXPECT_EQ(unpack->Write(r), 1);
  EXPECT_EQ(r.result, kResultSuccess);
  EXPECT_EQ(sink->Ids(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(sink->positions, (std::vector<int64_t>{10}));
  EXPECT_EQ(unpack->GetTargetPosition(), 13);
  // The buffer's own tags are left as they were (it may be shared).
  EXPECT_EQ(EntriesOf(buffer->GetSideband()), (Entries{{1, 4}}));

  // Into a plain data socket of the same frame kind: consumed, no frames, no
  // failure.
  CCountedPtr<CPlainFrameSink> plain(new CPlainFrameSink);
  CVideoDebufferizerPushSocketPtr quiet(new CVideoDebufferizerPushSocket(plain, kSeqPosition, false));
  CDataSocketRequest q(ViewOfPointer(buffer, MakeVideoBufferTraits()), 1, kSeqPosition, nullptr, CSocketDeadline(),
                       nullptr, 0);
  EXPECT_EQ(quiet->Write(q), 1);
  EXPECT_EQ(q.result, kResultSuccess);
  EXPECT_EQ(plain->writes, 0);
}

TEST(VideoBuffer, VideoAndDataViewsReadTheSameFramesAndSideband) {
  CFrameArray frames = FramesWithIds({11, 12, 13, 14});
  CSidebandList tags;
  tags.Insert(Tag(1), 0);
  tags.Insert(Tag(2), 2);
  CVideoBufferPtr buffer(new CVideoBuffer(4, frames, CRelayLoggerPtr(), 0, &tags));

  auto readAll = [&](CDataPullSocket& view) {
    CFrameArray out = FrameSlots(4);
    CSidebandList got;
    CDataSocketRequest r(out, 4, 0, &got, CSocketDeadline(), nullptr, 0);
    EXPECT_EQ(view.Read(r), 4);
    return std::make_pair(IdsOf(out, 4), EntriesOf(got));
  };
  const auto viaVideo = readAll(static_cast<CVideoPullSocket&>(*buffer));
  const auto viaData = readAll(static_cast<CDataPullSocket&>(static_cast<CDataBuffer&>(*buffer)));
  EXPECT_EQ(viaVideo.first, (std::vector<int32_t>{11, 12, 13, 14}));
  EXPECT_EQ(viaVideo, viaData);
  EXPECT_EQ(static_cast<CVideoPullSocket&>(*buffer).GetLength(), 4);
  // A write through the video push view lands in the same storage.
  CFrameArray one = FramesWithIds({99});
  CDataSocketRequest w(one, 1, 1, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(static_cast<CVideoPushSocket&>(*buffer).Write(w), 1);
  EXPECT_EQ(IdOf(buffer->GetFrame(1)), 99);
  // Neither socket view has a wish of its own.
  EXPECT_EQ(buffer->GetVideoPullSource(nullptr).mKind, kAliasKindNone);
  EXPECT_EQ(buffer->GetVideoPushDest(nullptr).mKind, kOpKindNone);
}

TEST(VideoBuffer, ElementTableTakesOnlyVideoBuffers) {
  CFrameOps& ops = MakeVideoBufferTraits().GetOps();
  CFrameArray elements(MakeVideoBufferTraits());
  CFrameArray::Allocate(elements, CFramePointer(MakeVideoBufferTraits(), nullptr), 2, true);
  CCountedObjectPtr plain(static_cast<CDataPullSocket*>(new CDataBuffer(MakeVideoFrameTraits(), 1)));
  EXPECT_FALSE(ops.SetObject(elements, plain));
  CFrameArray frames = FramesWithIds({5});
  CCountedObjectPtr video(static_cast<CVideoPullSocket*>(new CVideoBuffer(1, frames, CRelayLoggerPtr(), 0, nullptr)));
  EXPECT_TRUE(ops.SetObject(elements, video));
  CCountedObjectPtr back;
  ops.GetObject(back, elements);
  EXPECT_EQ(back.Get(), video.Get());
}

TEST(VideoBufferizer, PullSideRoundTripsThroughBuffers) {
  CCountedPtr<CListSource> source(new CListSource({IdFrame(1), IdFrame(2), IdFrame(3), IdFrame(4), IdFrame(5)}));
  CCountedPtr<CVideoBufferizerPullSocket> pack(new CVideoBufferizerPullSocket(source, 2, 0, CRelayLoggerPtr()));
  EXPECT_EQ(pack->GetLength(), 3);
  CCountedPtr<CVideoDebufferizerPullSocket> unpack(
      new CVideoDebufferizerPullSocket(pack, source, 0, kSeqPosition, CRelayLoggerPtr()));
  // The last, partial buffer is not handed out by the packing side.
  UlqResult result = kResultSuccess;
  EXPECT_EQ(ReadIdsNow(static_cast<CVideoPullSocket&>(*unpack), 8, &result), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(result, kSocketEndOfStream);
  // Format questions go to the video source.
  source->answer = CAbstractFrameConversionSource(kAliasKindBlit, FakeFrameSpec(8, 8));
  EXPECT_EQ(unpack->GetVideoPullSource(nullptr).mKind, kAliasKindBlit);

  // A source of plain frames is no source of buffers.
  CCountedPtr<CListSource> frames(new CListSource({IdFrame(1)}));
  CCountedPtr<CVideoDebufferizerPullSocket> wrong(
      new CVideoDebufferizerPullSocket(frames, nullptr, 0, kSeqPosition, CRelayLoggerPtr()));
  EXPECT_TRUE(ReadIdsNow(static_cast<CVideoPullSocket&>(*wrong), 1, &result).empty());
  EXPECT_EQ(result, kSocketParameterError);
}

namespace video_buffer_ops {

// Element i: a buffer of i + 1 frames.
CVideoBufferPtr BufferOfFrames(int32_t i) {
  CFrameArray frames = FramesWithIds(std::vector<int32_t>(static_cast<size_t>(i + 1), i + 1));
  return CVideoBufferPtr(new CVideoBuffer(i + 1, frames, CRelayLoggerPtr(), 0, nullptr));
}

TEST(VideoBuffer, CountedElementsKeepReferencesAndAccountWhatTheyHold) {
  counted_ops_test::CheckCountedPtrFrameOps<CVideoBuffer>(
      BufferOfFrames, CCountedObjectPtr(static_cast<CDataPullSocket*>(new CDataBuffer(MakeVideoFrameTraits(), 1))));
  counted_ops_test::CheckCountedPtrFrameOps<CAbstractFrame>([](int32_t i) { return IdFrame(i + 1); },
                                                            CCountedObjectPtr(BufferOfFrames(0).Get()));
}

TEST(VideoBuffer, ElementTablesAreOneForEveryThread) {
  counted_ops_test::CheckSingletonFromThreads<CVideoBuffer>();
  counted_ops_test::CheckSingletonFromThreads<CAbstractFrame>();
}

}  // namespace video_buffer_ops
