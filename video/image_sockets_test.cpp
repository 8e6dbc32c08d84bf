// Image forward sockets: the forwarding protocol over plain picture sockets,
// layout negotiation passed to the target, combination and the no-target
// answers.
#include "video/image_sockets.h"

#include <gtest/gtest.h>

#include "base/text/string_builder.h"
#include "frames/remote_video_frame.h"
#include "sockets/testing/test_sockets.h"
#include "video/testing/video_test_sockets.h"

namespace {

// An image source of int32 frames 0, 1, 2... that answers a fixed layout.
class CCountingImageSource : public CImagePullSocket {
 public:
  // The 640x480 layout serves only the negotiation checks; the elements that are read are plain
  // int32 values, unrelated to a picture of that size.
  CCountingImageSource() : CImagePullSocket(socket_test::Int32Traits()) { layout.SetSize(640, 480); }
  CImageTraits NegotiateSpec(const CImageTraits*) override { return layout; }
  CImageTraits layout;

 protected:
  // The cast relies on the int32 traits given to the constructor. The counter carries on between
  // reads: a first read of 3 yields 0, 1, 2 and the next one starts at 3.
  int64_t DoRead(CDataSocketRequest& r) override {
    auto* out = reinterpret_cast<int32_t*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) out[i] = next++;
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t next = 0;
};

// Collects the values of successive writes in order, so an empty list proves that no frames
// reached the target.
class CKeepingImageSink : public CImagePushSocket {
 public:
  CKeepingImageSink() : CImagePushSocket(socket_test::Int32Traits()) {}
  std::vector<int32_t> values;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const auto got = socket_test::ValuesAt(r.frames, r.requested);
    values.insert(values.end(), got.begin(), got.end());
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

using CRecordingPull = socket_test::TRecordingHooks<CImageForwardPullSocket>;
using CRecordingPush = socket_test::TRecordingHooks<CImageForwardPushSocket>;

}  // namespace

// The source delivers 0, 1, 2, but the filter stops after 2 of them with a failure. ForwardRead
// merges that sub-request back, so the caller gets 2 frames together with the filter's error code.
TEST(ImageForward, ReadKeepsWhatTheFilterProcessed) {
  CCountedPtr<CCountingImageSource> source(new CCountingImageSource);
  CCountedPtr<CRecordingPull> filter(new CRecordingPull(source));
  filter->processLimit = 2;
  filter->processCode = kResultFail;
  std::vector<int32_t> values(3);
  CDataSocketRequest r(socket_test::FramesOf(values), 3, kCurPosition, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(filter->Read(r), 2);
  EXPECT_EQ(r.result, kResultFail);
  // Process:3 is the count offered to the hook, End:2 the count left after the merge.
  EXPECT_EQ(filter->Log(), "Begin Input Process:3 End:2");
  EXPECT_EQ(filter->processPositions, std::vector<int64_t>{kSeqPosition});
  EXPECT_EQ(filter->NegotiateSpec(nullptr).GetWidth(), 640);
}

// The hook fails yet reports all 3 frames as processed, so Write returns 3 although nothing was
// written: the count alone does not tell success, the request's result does.
TEST(ImageForward, FailedWriteReachesNoTarget) {
  CCountedPtr<CKeepingImageSink> sink(new CKeepingImageSink);
  CCountedPtr<CRecordingPush> filter(new CRecordingPush(sink));
  filter->processCode = kResultFail;
  std::vector<int32_t> values{4, 5, 6};
  CDataSocketRequest r(socket_test::FramesOf(values), 3, kCurPosition, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(filter->Write(r), 3);
  EXPECT_EQ(r.result, kResultFail);
  EXPECT_TRUE(sink->values.empty());
  // Unlike a read, a write puts the caller's position back into the sub-request, so the hook sees
  // kCurPosition and not kSeqPosition.
  EXPECT_EQ(filter->processPositions, std::vector<int64_t>{kCurPosition});
  filter->processCode = kResultSuccess;
  CDataSocketRequest again(socket_test::FramesOf(values), 3, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(filter->Write(again), 3);
  EXPECT_EQ(sink->values, values);
}

TEST(ImageForward, CombiningAndNoTarget) {
  CCountedPtr<CCountingImageSource> source(new CCountingImageSource);
  CCountedPtr<CImageForwardPullSocket> filter(new CImageForwardPullSocket(source));
  const int32_t before = source->GetReferenceCount();
  // Combining with the target already held leaves the pointer alone, and the temporary's reference
  // is gone by the end of the statement, so the count must match the earlier one.
  EXPECT_TRUE(filter->TryCombineWith(CImagePullSocketPtr(source.Get())));
  EXPECT_EQ(source->GetReferenceCount(), before);
  CStringBuilder text;
  filter->Print(text);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(text.GetText()).rfind("[ImageForwardPull Target: [ImagePull ", 0), 0u) << text.GetText();

  // Null is accepted as a new target and drops exactly the one reference the filter held.
  EXPECT_TRUE(filter->TryCombineWith(nullptr));
  EXPECT_EQ(source->GetReferenceCount(), before - 1);
  EXPECT_EQ(filter->NegotiateSpec(nullptr).GetWidth(), 0);
  EXPECT_EQ(filter->GetLength(), kSeqPosition);
  std::vector<int32_t> values(1);
  CDataSocketRequest r(socket_test::FramesOf(values), 1, 0, nullptr, CSocketDeadline(), nullptr, 0);
  // The read answers 0 and not -1, because the forwarding clamps the count; the error shows only
  // in the result.
  EXPECT_EQ(filter->Read(r), 0);
  EXPECT_EQ(r.result, kSocketStateError);

  CCountedPtr<CKeepingImageSink> sink(new CKeepingImageSink);
  CCountedPtr<CImageForwardPushSocket> push(new CImageForwardPushSocket(sink));
  EXPECT_EQ(push->Flush(true), kResultSuccess);
  // GetTarget returns a reference to the member, so assigning through it clears the target without
  // TryCombineWith.
  push->GetTarget() = nullptr;
  EXPECT_EQ(push->Flush(true), kSocketStateError);
}

// The table of counted CRemoteVideoFrame pointers takes only such frames:
// another object leaves the element as it was.
TEST(ImageFrameOps, RemoteFrameTableRefusesOtherObjects) {
  ForceImageFrameOpsSingletons();
  const CDataTraits traits = CCountedPtrFrameOps<CRemoteVideoFrame>::GetTraits();
  CFrameArray slots(traits);
  CFrameArray::Allocate(slots, CFramePointer(traits, nullptr), 1, true);
  CCountedObjectPtr frame(video_test::IdFrame(1).Get());
  ASSERT_TRUE(traits.GetOps().SetObject(slots, frame));
  // An image source is a counted object too, so it converts to the pointer type SetObject takes;
  // the refusal has to come from a check of the object's actual type.
  CCountedObjectPtr other(new CCountingImageSource);
  EXPECT_FALSE(traits.GetOps().SetObject(slots, other));
  CCountedObjectPtr held;
  traits.GetOps().GetObject(held, slots);
  EXPECT_EQ(held.Get(), frame.Get());
}
