// The forward video sockets' protocol: hook order, the per-frame walk with
// positions and tags, failures that cut a transfer short, and what the
// sockets answer without a target.
#include "video/video_sockets.h"

#include <gtest/gtest.h>

#include "base/text/string_builder.h"
#include "video/testing/video_test_sockets.h"

using namespace video_test;

namespace {

// An id of 0 gives a null frame pointer, so {1, 0, 3} yields three entries with an empty one in
// the middle.
std::vector<CAbstractFramePtr> Frames(std::initializer_list<int32_t> ids) {
  std::vector<CAbstractFramePtr> out;
  for (int32_t id : ids) out.push_back(id == 0 ? CAbstractFramePtr() : IdFrame(id));
  return out;
}

// The text is copied into a std::string before the local builder goes away, so the result stays
// valid for the caller.
std::string PrintOf(const CDataSocket& socket) {
  CStringBuilder text;
  socket.Print(text);
  return text.GetText();
}

}  // namespace

// One row describes one transfer through a recording filter. The outcome is checked in up to five
// ways: the count, the result, the hook log, and either the slots (pull) or the sink (push).
struct ForwardCase {
  const char* name;
  // True reads from a CListSource through the pull filter; false writes into a CListSink through
  // the push filter.
  bool pull;
  int64_t position;          // the request's
  // Counted from zero over the hook calls of one filter, whatever the stream position: 1 makes the
  // second call fail.
  int32_t failAt;            // ProcessFrame call that fails, -1 none
  std::vector<int32_t> ids;  // frames in transit (0 = null frame)
  // Frames the hook accepted before the transfer ended. With three frames and failAt 2 this is 2.
  int64_t expectCount;
  bool expectFailure;
  // Pull rows leave this empty and the test does not compare it for them.
  std::vector<int32_t> expectAtTarget;  // push: what the sink received
  // Compared character for character. "Process:3@5" is the frame count and the request's position,
  // "F2@6/T-1" is a frame id, its own position and its tag (-1 when there is none), and "End:2" is
  // the count that passed.
  const char* expectLog;
};

class ForwardProtocol : public testing::TestWithParam<ForwardCase> {};

// Both branches leave count, result and log behind, so the checks after them hold for either
// direction.
TEST_P(ForwardProtocol, RunsHooksAndFrames) {
  const ForwardCase& c = GetParam();
  std::vector<CAbstractFramePtr> frames;
  for (int32_t id : c.ids) frames.push_back(id == 0 ? CAbstractFramePtr() : IdFrame(id));
  CFrameArray slots = FrameSlots(static_cast<int64_t>(c.ids.size()));
  const int64_t n = static_cast<int64_t>(c.ids.size());
  int64_t count = 0;
  UlqResult result = 0;
  std::string log;
  if (c.pull) {
    CCountedPtr<CListSource> source(new CListSource(frames));
    CCountedPtr<CRecordingForwardPull> filter(new CRecordingForwardPull(source));
    filter->failAt = c.failAt;
    // The filter reports its failure in this request, so the result is taken from it after the
    // call and not from the return value.
    CDataSocketRequest r(slots, n, c.position, nullptr, CSocketDeadline(), nullptr, 0);
    count = filter->Read(r);
    result = r.result;
    log = filter->Log();
    // The caller keeps the frames the filter passed.
    EXPECT_EQ(IdsOf(slots, count), std::vector<int32_t>(c.ids.begin(), c.ids.begin() + count));
  } else {
    // A write takes its frames from the slots, so they are filled before the request is made; the
    // pull branch starts with the slots as FrameSlots returned them.
    for (int64_t i = 0; i < n; ++i) VideoFrameSlot(slots, i) = frames[size_t(i)];
    CCountedPtr<CListSink> sink(new CListSink);
    CCountedPtr<CRecordingForwardPush> filter(new CRecordingForwardPush(sink));
    filter->failAt = c.failAt;
    CDataSocketRequest r(slots, n, c.position, nullptr, CSocketDeadline(), nullptr, 0);
    count = filter->Write(r);
    result = r.result;
    log = filter->Log();
    // The push hooks run over the whole batch before the target is written. A failure at the
    // second frame therefore gives a count of 1 while the sink still holds nothing.
    EXPECT_EQ(sink->Ids(), c.expectAtTarget);
  }
  EXPECT_EQ(count, c.expectCount);
  // Negative results are failures; the code is printed in hex when the check does not hold.
  EXPECT_EQ(result < 0, c.expectFailure) << std::hex << result;
  if (c.expectFailure) {
    // Some other negative code would pass the sign check above, so the exact code is compared as
    // well.
    EXPECT_EQ(result, kResultFail);
  }
  EXPECT_EQ(log, c.expectLog);
}

// The rows pin down position handling. A pull at kCurPosition reaches the Process hook as
// -2147483647, the value a kSeqPosition read also logs, while a push keeps its own -2147483646; in
// both the frame itself gets position 0, where a new filter starts. A null frame gets no F entry
// but still takes up a position and is counted: {1, 0, 3} logs F1@0, then F3@2 and End:3. A
// failing call is logged before it ends the walk, so failAt 2 shows F3@2 and yet End:2.
INSTANTIATE_TEST_SUITE_P(Cases, ForwardProtocol,
                         testing::Values(ForwardCase{"PullAll",
                                                     true,
                                                     5,
                                                     -1,
                                                     {1, 2, 3},
                                                     3,
                                                     false,
                                                     {},
                                                     "Begin Input Process:3@5 F1@5/T-1 F2@6/T-1 F3@7/T-1 End:3"},
                                         ForwardCase{"PullFailsAfterTwo",
                                                     true,
                                                     0,
                                                     2,
                                                     {1, 2, 3},
                                                     2,
                                                     true,
                                                     {},
                                                     "Begin Input Process:3@0 F1@0/T-1 F2@1/T-1 F3@2/T-1 End:2"},
                                         ForwardCase{"PullCurrentIsSequential",
                                                     true,
                                                     kCurPosition,
                                                     -1,
                                                     {1},
                                                     1,
                                                     false,
                                                     {},
                                                     "Begin Input Process:1@-2147483647 F1@0/T-1 End:1"},
                                         ForwardCase{"PullNullFrameCounted",
                                                     true,
                                                     0,
                                                     -1,
                                                     {1, 0, 3},
                                                     3,
                                                     false,
                                                     {},
                                                     "Begin Input Process:3@0 F1@0/T-1 F3@2/T-1 End:3"},
                                         ForwardCase{"PushAll",
                                                     false,
                                                     4,
                                                     -1,
                                                     {1, 2, 3},
                                                     3,
                                                     false,
                                                     {1, 2, 3},
                                                     "Begin Input Process:3@4 F1@4/T-1 F2@5/T-1 F3@6/T-1 End:3"},
                                         ForwardCase{"PushFirstFailsWritesNothing",
                                                     false,
                                                     0,
                                                     0,
                                                     {1, 2, 3},
                                                     0,
                                                     true,
                                                     {},
                                                     "Begin Input Process:3@0 F1@0/T-1 End:0"},
                                         ForwardCase{"PushSecondFailsWritesNothing",
                                                     false,
                                                     0,
                                                     1,
                                                     {1, 2, 3},
                                                     1,
                                                     true,
                                                     {},
                                                     "Begin Input Process:3@0 F1@0/T-1 F2@1/T-1 End:1"},
                                         ForwardCase{"PushKeepsCurrentPosition",
                                                     false,
                                                     kCurPosition,
                                                     -1,
                                                     {1},
                                                     1,
                                                     false,
                                                     {1},
                                                     "Begin Input Process:1@-2147483646 F1@0/T-1 End:1"}),
                         [](const testing::TestParamInfo<ForwardCase>& info) { return std::string(info.param.name); });

// The hook sees the tag of its own position only; a sequential read goes on
// from where the last one ended.
TEST(VideoForward, TagsByPositionAndSequentialContinuation) {
  CCountedPtr<CListSource> source(new CListSource(Frames({1, 2, 3, 4})));
  // Tags are keyed by stream position, not by slot index. The first read starts at 10, so the tag
  // at 11 goes to the second frame, and the tag at 13 has to wait for the second read.
  source->tags = {{11, 7}, {13, 9}};
  CCountedPtr<CRecordingForwardPull> filter(new CRecordingForwardPull(source));
  CFrameArray slots = FrameSlots(3);
  CDataSocketRequest first(slots, 3, 10, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(filter->Read(first), 3);
  // Three frames from position 10 take up 10, 11 and 12, which leaves 13 as the next position.
  EXPECT_EQ(filter->GetRunningPosition(), 13);
  // The request carries no position of its own, so frame 4 must get 13 from the filter's running
  // position, and with it tag 9.
  CDataSocketRequest next(slots, 1, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(filter->Read(next), 1);
  // The log runs on across both reads. The second Process entry shows the raw sequential value,
  // while its frame shows the resolved position 13.
  EXPECT_EQ(filter->Log(),
            "Begin Input Process:3@10 F1@10/T-1 F2@11/T7 F3@12/T-1 End:3 "
            "Begin Input Process:1@-2147483647 F4@13/T9 End:1");
}

// A failing frame is neither counted nor advances the running position.
TEST(VideoForward, FailureLeavesPositionAfterLastGoodFrame) {
  CCountedPtr<CListSink> sink(new CListSink);
  CCountedPtr<CRecordingForwardPush> filter(new CRecordingForwardPush(sink));
  // The second of three frames fails: position 0 has passed, position 1 has not, and the third
  // frame is never offered to the hook.
  filter->failAt = 1;
  CFrameArray slots = FrameSlots(3);
  for (int i = 0; i < 3; ++i) VideoFrameSlot(slots, i) = IdFrame(i + 1);
  CDataSocketRequest r(slots, 3, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(filter->Write(r), 1);
  // Had the failing frame advanced the position, this would be 2, and a later sequential write
  // would skip a position.
  EXPECT_EQ(filter->GetRunningPosition(), 1);
  // The count of 1 tells how far the hooks got, not what was delivered: the first frame is held
  // back together with the rest of the batch.
  EXPECT_TRUE(sink->frames.empty());
}

// A filter can replace or drop frames in place.
TEST(VideoForward, ProcessFrameReplacesAndDropsInPlace) {
  // The frame arrives by reference, so assigning to it changes what the target receives.
  struct CSwap : CVideoForwardPushSocket {
    using CVideoForwardPushSocket::CVideoForwardPushSocket;
    int32_t ProcessFrame(CAbstractFramePtr& frame, int64_t position, CCountedPtr<CBitstreamTag>&) override {
      // The request starts at 0, so position 1 is the second frame. It becomes null, while ids 1
      // and 3 become 10 and 30.
      frame = position == 1 ? CAbstractFramePtr() : IdFrame(IdOf(frame) * 10);
      return kResultSuccess;
    }
  };
  CCountedPtr<CListSink> sink(new CListSink);
  CCountedPtr<CSwap> filter(new CSwap(sink));
  CFrameArray slots = FrameSlots(3);
  for (int i = 0; i < 3; ++i) VideoFrameSlot(slots, i) = IdFrame(i + 1);
  CDataSocketRequest r(slots, 3, 0, nullptr, CSocketDeadline(), nullptr, 0);
  // A dropped frame keeps its slot and stays in the count, so the frames after it do not move up.
  EXPECT_EQ(filter->Write(r), 3);
  // Ids reports the null frame as 0.
  EXPECT_EQ(sink->Ids(), (std::vector<int32_t>{10, 0, 30}));
}

// Without a target: 0x8C000005 from read, write and flush, unknown length,
// default answers and no "Target: " in print.
TEST(VideoForward, WithoutTarget) {
  CCountedPtr<CListSource> source(new CListSource(Frames({1})));
  // An answer that differs from the default shows whether the reply came from the target: it must
  // be seen while the target is there and be gone once it is removed.
  source->answer.mKind = kAliasKindAlias;
  CCountedPtr<CRecordingForwardPull> pull(new CRecordingForwardPull(source));
  EXPECT_EQ(pull->GetVideoPullSource(nullptr).mKind, kAliasKindAlias);
  EXPECT_NE(PrintOf(*pull).find("[VideoForwardPull Target: [VideoPull "), std::string::npos) << PrintOf(*pull);
  // Combining with null is how a filter comes to be without a target here, since the constructors
  // refuse a null one.
  ASSERT_TRUE(pull->TryCombineWithVideo(nullptr));
  EXPECT_EQ(PrintOf(*pull).find("Target: "), std::string::npos);
  EXPECT_EQ(pull->GetVideoPullSource(nullptr).mKind, kAliasKindNone);
  EXPECT_EQ(pull->GetLength(), kSeqPosition);
  CFrameArray slots = FrameSlots(1);
  CDataSocketRequest read(slots, 1, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(pull->Read(read), 0);
  EXPECT_EQ(read.result, kSocketStateError);

  CCountedPtr<CListSink> sink(new CListSink);
  CCountedPtr<CRecordingForwardPush> push(new CRecordingForwardPush(sink));
  ASSERT_TRUE(push->TryCombineWithVideo(nullptr));
  // A real frame is in the slot, so the refused write cannot be put down to an empty one.
  VideoFrameSlot(slots, 0) = IdFrame(1);
  CDataSocketRequest write(slots, 1, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(push->Write(write), 0);
  EXPECT_EQ(write.result, kSocketStateError);
  EXPECT_EQ(push->Flush(false), kSocketStateError);
  EXPECT_EQ(push->GetVideoPushDest(nullptr).mKind, kOpKindNone);
}

TEST(VideoForward, NullTargetThrowsPointer) {
  // The braces matter: with parentheses the line would declare a function, construct nothing and
  // throw nothing.
  EXPECT_EQ(socket_test::CodeThrownBy([] { CVideoForwardPullSocket s{CVideoPullSocketPtr()}; }), kResultPointer);
  EXPECT_EQ(socket_test::CodeThrownBy([] { CVideoForwardPushSocket s{CVideoPushSocketPtr()}; }), kResultPointer);
}

// Combining: the same target keeps its count, a non-video image socket is
// refused before TryCombineWithVideo is asked.
TEST(VideoForward, Combining) {
  CCountedPtr<CListSource> source(new CListSource);
  CCountedPtr<CVideoForwardPullSocket> filter(new CVideoForwardPullSocket(source));
  // Taken after the filter was built, so the filter's own reference is already included.
  const int32_t before = source->GetReferenceCount();
  // The source is passed as a plain image socket pointer, so the filter has to recognise the video
  // socket behind it. The temporary pointer is gone by the next statement and does not disturb the
  // count.
  EXPECT_TRUE(filter->TryCombineWith(CCountedPtr<CImagePullSocket>(source.Get())));
  EXPECT_EQ(source->GetReferenceCount(), before);
  // This socket carries video frame traits but is not a video socket, so matching traits alone are
  // not enough to combine.
  CCountedPtr<CImagePullSocket> plain(new CImagePullSocket(MakeVideoFrameTraits()));
  EXPECT_FALSE(filter->TryCombineWith(plain));
  // A refused combination leaves the earlier target in place.
  EXPECT_EQ(filter->GetTarget().Get(), source.Get());
}

// NegotiateSpec goes through the descriptors: the base answers the default
// traits whatever is wanted; a forward socket passes the question on.
TEST(VideoSockets, NegotiateSpecAsksThroughDescriptors) {
  CImageTraits wanted;
  wanted.SetSize(320, 240);
  CCountedPtr<CVideoPullSocket> plain(new CVideoPullSocket(CRelayLoggerPtr()));
  EXPECT_EQ(plain->NegotiateSpec(&wanted).GetWidth(), 0);

  CCountedPtr<CListSink> sink(new CListSink);
  CImageTraits offered;
  // 64x48 differs from the wanted 320x240, so the answer cannot be the question handed back.
  offered.SetSize(64, 48);
  sink->answer =
      CAbstractFrameConversionDest(kOpKindAssign, CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, offered));
  CCountedPtr<CVideoForwardPushSocket> push(new CVideoForwardPushSocket(sink));
  EXPECT_EQ(push->NegotiateSpec(&wanted).GetWidth(), 64);
  EXPECT_EQ(push->NegotiateSpec(nullptr).GetHeight(), 48);
  // Two negotiations led to two questions at the sink, one of them without a descriptor, which
  // nullAsks counts below.
  ASSERT_EQ(sink->asked.size(), 2u);
  // The wanted traits travel inside a source descriptor: a memory buffer frame of 320 width,
  // offered for alias or blit.
  EXPECT_EQ(sink->asked[0].mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(sink->asked[0].mSpec.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(sink->asked[0].mSpec.GetTraits().GetWidth(), 320);
  EXPECT_EQ(sink->nullAsks, 1);
}

TEST(VideoSockets, PrintForms) {
  CCountedPtr<CVideoPullSocket> pull(new CVideoPullSocket(CRelayLoggerPtr()));
  CCountedPtr<CVideoPushSocket> push(new CVideoPushSocket(CRelayLoggerPtr()));
  // Searching backwards from index 0 can match at the start alone, so this tests a prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(PrintOf(*pull).rfind("[VideoPull Type:", 0), 0u) << PrintOf(*pull);
  EXPECT_EQ(PrintOf(*push).rfind("[VideoPush Type:", 0), 0u) << PrintOf(*push);
  CCountedPtr<CVideoForwardPushSocket> forward(new CVideoForwardPushSocket(push));
  EXPECT_EQ(PrintOf(*forward).rfind("[VideoForwardPush Target: [VideoPush ", 0), 0u) << PrintOf(*forward);
}

// A target that claims more frames than were asked for: the hooks walk only
// the caller's frames, and the caller hears no more than it asked for.
TEST(VideoForward, OverclaimingTargetIsHeldToTheRequest) {
  // Fills just the slots it was asked for but reports five more. A filter that trusted the number
  // would walk past the end of the caller's array.
  class COverclaiming : public CListSource {
   public:
    using CListSource::CListSource;

   protected:
    int64_t DoRead(CDataSocketRequest& r) override {
      for (int64_t i = 0; i < r.requested; ++i) VideoFrameSlot(r.frames, i) = IdFrame(int32_t(i) + 1);
      // For a request of 2 this claims 7.
      return r.Complete(kResultSuccess, r.requested + 5);
    }
  };
  CCountedPtr<COverclaiming> source(new COverclaiming);
  CCountedPtr<CRecordingForwardPull> filter(new CRecordingForwardPull(source));
  CFrameArray slots = FrameSlots(2);
  CDataSocketRequest r(slots, 2, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(filter->Read(r), 2);
  // The request's own field must be cut back too, not just the returned count.
  EXPECT_EQ(r.transferred, 2);
  EXPECT_EQ(filter->frameCalls, 2);
  // The position follows the two frames handed over; taking the claim would put it at 7 and
  // misplace the next sequential read.
  EXPECT_EQ(filter->GetRunningPosition(), 2);
}
