// The video fork: it wants what its first destination wants, and every
// destination receives the same frames.
#include "video/video_fork_socket.h"

#include <gtest/gtest.h>

#include "video/testing/video_buffer_helpers.h"

using namespace video_test;

namespace {

// A data push socket of video frames that is no video socket.
class CForkFrameSink : public CDataPushSocket {
 public:
  CForkFrameSink() : CDataPushSocket(MakeVideoFrameTraits()) {}
  int32_t frames = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    frames += static_cast<int32_t>(r.requested);
    return r.Complete(kResultSuccess, r.requested);
  }
};

}  // namespace

TEST(VideoFork, AnswersItsFirstDestinationsWish) {
  const CAbstractFrameConversionSource offer(kAliasKindBlit, FakeFrameSpec(32, 32));
  CVideoForkSocketPtr fork(new CVideoForkSocket(CRelayLoggerPtr()));
  // No destination yet, so the video base class answers, and its default states no wish.
  EXPECT_EQ(fork->GetVideoPushDest(&offer).mKind, kOpKindNone);

  CCountedPtr<CListSink> first(new CListSink);
  // The two sinks want different things, so the answer below tells which one was asked.
  first->answer = CAbstractFrameConversionDest(kOpKindConstruct, FakeFrameSpec(8, 8));
  CCountedPtr<CListSink> second(new CListSink);
  second->answer = CAbstractFrameConversionDest(kOpKindAssign, FakeFrameSpec(4, 4));
  EXPECT_EQ(fork->AddVideoDest(first), 1);
  EXPECT_EQ(fork->AddVideoDest(second), 2);
  const CAbstractFrameConversionDest answer = fork->GetVideoPushDest(&offer);
  EXPECT_EQ(answer.mKind, kOpKindConstruct);
  EXPECT_EQ(answer.mSpec, FakeFrameSpec(8, 8));
  // One question reached the first sink, with the spec of the producer's offer intact; the second
  // was not consulted.
  ASSERT_EQ(first->asked.size(), 1u);
  EXPECT_EQ(first->asked[0].mSpec, offer.mSpec);
  EXPECT_TRUE(second->asked.empty());

  // Both receive every frame.
  CFrameArray frames = FramesWithIds({1, 2});
  EXPECT_EQ(WriteFrames(*fork, frames, 2), kResultSuccess);
  EXPECT_EQ(first->Ids(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(second->Ids(), (std::vector<int32_t>{1, 2}));

  // Out of range, or not a video socket: null.
  EXPECT_EQ(fork->GetVideoDest(-1), nullptr);
  // With two destinations the valid indices are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(fork->GetVideoDest(2), nullptr);
  EXPECT_EQ(fork->GetVideoDest(1).Get(), second.Get());
}

TEST(VideoFork, APlainFirstDestinationStatesNoWish) {
  CVideoForkSocketPtr fork(new CVideoForkSocket(CRelayLoggerPtr()));
  CCountedPtr<CForkFrameSink> plain(new CForkFrameSink);
  // The sink is no CVideoPushSocket, so it goes in through the fork base's AddDestination; its
  // video frame traits are what the fork accepts.
  fork->AddDestination(plain);
  CCountedPtr<CListSink> video(new CListSink);
  video->answer = CAbstractFrameConversionDest(kOpKindConstruct, FakeFrameSpec(8, 8));
  fork->AddVideoDest(video);
  // The fork asks index 0 and does not look further: the construct wish of the second destination
  // stays unused.
  EXPECT_EQ(fork->GetVideoPushDest(nullptr).mKind, kOpKindNone);
  EXPECT_EQ(fork->GetVideoDest(0), nullptr);
  CFrameArray frames = FramesWithIds({5});
  EXPECT_EQ(WriteFrames(*fork, frames, 1), kResultSuccess);
  EXPECT_EQ(plain->frames, 1);
  EXPECT_EQ(video->Ids(), (std::vector<int32_t>{5}));
  // A destination of other frames is refused.
  CCountedPtr<CBufferSink> buffers(new CBufferSink);
  // The fork was built with video frame traits, and the refusal is thrown as a plain int, the type
  // matched here.
  EXPECT_THROW(fork->AddDestination(buffers), int);
}
