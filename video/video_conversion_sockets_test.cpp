// Conversion sockets: frames converted on their way through, failed frames
// replaced by black frames of the negotiated description or the call failed,
// and the descriptions the sockets answer.
#include "video/video_conversion_sockets.h"

#include <gtest/gtest.h>

#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "video/testing/video_test_sockets.h"
#include "media/testing/picture_traits.h"

using namespace video_test;
using memory_hub_test::MemorySpec;

namespace {

// The memory back-end's own conversion steps, as the program registers them.
struct FrameLibraryStatics {
  FrameLibraryStatics() { InitFrameLibraryStatics(); }
};

struct ConversionRig {
  FrameLibraryStatics statics;
  memory_hub_test::CMemoryHub memory;
  CCountedPtr<CListSink> sink{new CListSink(memory.logger)};

  CAbstractFramePtr MemoryFrame(int32_t width, int32_t height, int32_t format, uint8_t fill) {
    CAbstractFramePtr frame =
        memory.hub->GetConverter()->GetDeviceSet()->MakeFrame(MemorySpec(PictureTraits(format, width, height)));
    auto* m = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    if (m == nullptr) return CAbstractFramePtr();
    const CImageBufferSpec& b = m->GetBufferSpec();
    for (int32_t p = 0; p < b.GetPlaneCount(); ++p) {
      std::fill_n(b.GetPlane(p), b.GetPlanePitch(p) * b.GetPlaneRows(p), fill);
    }
    return frame;
  }
  CManagedFrameConversion Managed() {
    return CManagedFrameConversion(memory.hub, GetDefaultConversionSpec(), kManagedStoreGiven, kAliasKindAliasOrBlit,
                                   kOpKindAssignOrConstruct, nullptr, nullptr, CImageConversionPars());
  }
  // Writes the frames through socket; answers the count, result in *result.
  int64_t Write(CVideoPushSocket& socket, std::vector<CAbstractFramePtr> frames, UlqResult* result) {
    CFrameArray slots = FrameSlots(int64_t(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) VideoFrameSlot(slots, int64_t(i)) = frames[i];
    CDataSocketRequest r(slots, int64_t(frames.size()), kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
    const int64_t n = socket.Write(r);
    *result = r.result;
    return n;
  }
};

// Every byte of the picture's rows in plane p equals value.
bool PlaneIs(const CAbstractFramePtr& frame, int32_t p, uint8_t value) {
  auto* m = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  if (m == nullptr) return false;
  const CImageBufferSpec& b = m->GetBufferSpec();
  const int64_t rows = b.GetPlaneElementHeight(b.GetHeight(), p, true);
  const int64_t bytes = b.GetPlaneRowBytes(b.GetWidth(), p, true);
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* row = b.GetPlane(p) + y * b.GetPlanePitch(p);
    for (int64_t x = 0; x < bytes; ++x) {
      if (row[x] != value) return false;
    }
  }
  return true;
}

}  // namespace

// The managed push conversion learns the target's wish at construction (asked
// with nothing, its source being the default) and converts a one-frame write
// into it.
TEST(VideoConversion, ManagedPushConvertsIntoTheTargetsWish) {
  ConversionRig rig;
  rig.sink->answer = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(PictureTraits(kFormatNV12, 32, 16)));
  CCountedPtr<CVideoPushManagedConversion> stage(
      new CVideoPushManagedConversion(rig.sink, rig.Managed(), "Stage", false));
  EXPECT_EQ(rig.sink->nullAsks, 1);
  EXPECT_EQ(stage->mDest.mSpec.GetTraits().GetWidth(), 32);
  const CAbstractFramePtr input = rig.MemoryFrame(64, 32, kFormatNV12, 77);
  UlqResult result = 1;
  EXPECT_EQ(rig.Write(*stage, {input}, &result), 1);
  EXPECT_EQ(result, kResultSuccess);
  ASSERT_EQ(rig.sink->frames.size(), 1u);
  EXPECT_NE(rig.sink->frames[0].Get(), input.Get());
  EXPECT_EQ(rig.sink->frames[0]->GetSpec().GetTraits().GetWidth(), 32);
  EXPECT_TRUE(PlaneIs(rig.sink->frames[0], 0, 77));
}

// A frame the converter cannot convert: without stop-on-error it is replaced
// by a black frame of the destination's description and the write succeeds
// with every frame; with it, nothing is written and the call fails.
TEST(VideoConversion, FailedFrameIsBlackOrFailsTheCall) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop on error" : "go on");
    ConversionRig rig;
    rig.sink->answer =
        CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(PictureTraits(kFormatYUV420P, 32, 16)));
    CCountedPtr<CVideoPushManagedConversion> stage(
        new CVideoPushManagedConversion(rig.sink, rig.Managed(), "Stage", stop));
    UlqResult result = 1;
    // The first frame copies; the second has no path (a frame that cannot be
    // mapped, so no memory step takes it).
    const int64_t n = rig.Write(*stage, {rig.MemoryFrame(32, 16, kFormatYUV420P, 90), IdFrame(2)}, &result);
    EXPECT_TRUE(rig.memory.logger->Joined().find(") converting frame.") != std::string::npos)
        << rig.memory.logger->Joined();
    if (stop) {
      EXPECT_EQ(n, 0);
      EXPECT_LT(result, 0);
      EXPECT_TRUE(rig.sink->frames.empty());
      continue;
    }
    EXPECT_EQ(n, 2);
    EXPECT_EQ(result, kResultSuccess);
    ASSERT_EQ(rig.sink->frames.size(), 2u);
    ASSERT_TRUE(rig.sink->frames[1]);
    EXPECT_EQ(rig.sink->frames[1]->GetSpec().GetTraits().GetFormatId(), kFormatYUV420P);
    // Black in studio-range YUV.
    EXPECT_TRUE(PlaneIs(rig.sink->frames[1], 0, 16));
    EXPECT_TRUE(PlaneIs(rig.sink->frames[1], 1, 128));
    EXPECT_TRUE(PlaneIs(rig.sink->frames[1], 2, 128));
  }
}

// Without a description to make a replacement of, a failed frame goes on as
// null.
TEST(VideoConversion, FailedFrameWithoutDescriptionIsNull) {
  ConversionRig rig;
  CAbstractFrameConversion conversion;  // says nothing about its destination
  CCountedPtr<CVideoPushConversion> stage(
      new CVideoPushConversion(rig.sink, CAbstractFrameConverterPtr(), conversion, nullptr, false));
  UlqResult result = 1;
  EXPECT_EQ(rig.Write(*stage, {rig.MemoryFrame(32, 16, kFormatNV12, 1)}, &result), 1);
  ASSERT_EQ(rig.sink->frames.size(), 1u);
  EXPECT_FALSE(rig.sink->frames[0]);
}

// The push conversion's answer: its own description, unset parts filled from
// the wish.
TEST(VideoConversion, PushDestFillsOnlyUnsetParts) {
  ConversionRig rig;
  CAbstractFrameConversion conversion;
  conversion.mDest = CAbstractFrameConversionDest(kOpKindAssign, CAbstractFrameSpec(kFrameTypeMemoryBuffer));
  CCountedPtr<CVideoPushConversion> open(
      new CVideoPushConversion(rig.sink, CAbstractFrameConverterPtr(), conversion, nullptr, false));
  const CAbstractFrameConversionSource wish(kAliasKindAlias, MemorySpec(PictureTraits(kFormatNV12, 320, 240)));
  EXPECT_EQ(open->GetVideoPushDest(&wish).mSpec.GetTraits().GetWidth(), 320);
  EXPECT_EQ(open->GetVideoPushDest(nullptr).mSpec.HasTraits(), false);

  conversion.mDest.mSpec.SetTraits(PictureTraits(kFormatNV12, 64, 48));
  CCountedPtr<CVideoPushConversion> fixed(
      new CVideoPushConversion(rig.sink, CAbstractFrameConverterPtr(), conversion, nullptr, false));
  EXPECT_EQ(fixed->GetVideoPushDest(&wish).mSpec.GetTraits().GetWidth(), 64);
}

// A pull conversion converts what it reads and offers what its conversion
// produces, completed by the source's offer.
TEST(VideoConversion, PullConversionReadsConvertedFrames) {
  ConversionRig rig;
  CCountedPtr<CListSource> source(new CListSource({rig.MemoryFrame(64, 32, kFormatNV12, 5)}, rig.memory.logger));
  source->answer = CAbstractFrameConversionSource(kAliasKindAlias, MemorySpec(PictureTraits(kFormatNV12, 64, 32)));
  CAbstractFrameConversion conversion;
  conversion.mDest = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(PictureTraits(kFormatNV12, 16, 16)));
  CCountedPtr<CVideoPullConversion> stage(
      new CVideoPullConversion(source, rig.memory.hub->GetConverter(), conversion, "Pull", true));
  const CAbstractFrameConversionSource offer = stage->GetVideoPullSource(nullptr);
  EXPECT_EQ(offer.mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(offer.mSpec.GetTraits().GetWidth(), 16);
  EXPECT_EQ(stage->GetLastSourceAnswer().mKind, kAliasKindAlias);
  EXPECT_EQ(stage->GetLength(), 1);

  CFrameArray slots = FrameSlots(1);
  CDataSocketRequest r(slots, 1, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(stage->Read(r), 1);
  EXPECT_EQ(r.result, kResultSuccess);
  ASSERT_TRUE(VideoFrameSlot(slots, 0));
  EXPECT_EQ(VideoFrameSlot(slots, 0)->GetSpec().GetTraits().GetWidth(), 16);
  EXPECT_TRUE(PlaneIs(VideoFrameSlot(slots, 0), 0, 5));
}

// Frames that are not counted frame pointers are refused with E_POINTER.
TEST(VideoConversion, ForeignFramesAreRefused) {
  ConversionRig rig;
  CCountedPtr<CVideoPushConversion> stage(
      new CVideoPushConversion(rig.sink, rig.memory.hub->GetConverter(), CAbstractFrameConversion(), nullptr, false));
  std::vector<int32_t> raw{1, 2};
  CDataSocketRequest r(socket_test::FramesOf(raw), 2, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(stage->Write(r), 0);
  EXPECT_EQ(r.result, kResultPointer);
  EXPECT_TRUE(rig.sink->frames.empty());
}
