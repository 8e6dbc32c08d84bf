#include "codec/video_decoder_emitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/frame_traits.h"
#include "media/testing/picture_traits.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

using memory_hub_test::MemorySpec;

// Keeps every frame written with its request position and sideband tag,
// answers its wish, and fails its writes with failWith while that is set.
class CEmitterSink : public CVideoPushSocket {
 public:
  CEmitterSink() : CVideoPushSocket(CRelayLoggerPtr()) {}

  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource*) override { return wish; }

  CAbstractFrameConversionDest wish;
  UlqResult failWith = 0;
  bool throwInstead = false;
  int32_t writes = 0;
  std::vector<CAbstractFramePtr> frames;
  std::vector<int64_t> positions;
  std::vector<CCountedPtr<CBitstreamTag>> tags;
  std::vector<int64_t> tagPositions;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    ++writes;
    if (failWith != 0 && throwInstead) throw int(failWith);
    if (failWith != 0) return r.Complete(failWith, 0);
    positions.push_back(r.position);
    frames.push_back(VideoFrameSlot(r.frames, 0));
    for (const CSidebandListItem& item : r.GetSideband()) {
      tags.push_back(item.tag);
      tagPositions.push_back(item.position);
    }
    return r.Complete(kResultSuccess, 1);
  }
};

struct CEmitterFixture {
  explicit CEmitterFixture(int64_t position = kSeqPosition)
      : emitter(new CVideoDecoderEmitter(memory.hub, sink, nullptr, nullptr, position)) {}
  memory_hub_test::CMemoryHub memory;
  CCountedPtr<CEmitterSink> sink{new CEmitterSink};
  CVideoDecoderEmitterPtr emitter;
};

CCountedPtr<CTSPlayerComputedPTS> NewTag(int64_t pts) {
  return CCountedPtr<CTSPlayerComputedPTS>(new CTSPlayerComputedPTS(pts, 90000, nullptr));
}

const uint8_t* PlaneOf(const CAbstractFramePtr& frame, int32_t plane) {
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  return memory != nullptr ? memory->GetBufferSpec().GetPlane(plane) : nullptr;
}

// A downstream socket that asks for nothing gets the decoder's own frames
// (the OTF buffer's frame, or a frame over the picture's memory), each with
// a frame tag that refers to the picture's tag.
TEST(VideoDecoderEmitterTest, WithoutAWishTheDecodersOwnFramesGoDownstream) {
  CEmitterFixture f;
  const CImageTraits traits = PictureTraits(kFormatYUV420P, 64, 48);
  const CFrameTraits frameTraits;

  XDOTFBufferPtr buffer;
  f.emitter->MakeOTFBuffer(&buffer, traits);
  ASSERT_TRUE(buffer);
  auto* otf = dynamic_cast<CVideoDecoderOTFBuffer*>(buffer.Get());
  ASSERT_NE(otf, nullptr);
  ASSERT_NE(buffer->GetBaseAddress(), nullptr);
  EXPECT_EQ(buffer->GetPlaneAddress(0), buffer->GetBaseAddress());
  EXPECT_EQ(buffer->GetPlaneAddress(4), nullptr);
  CCountedPtr<CTSPlayerComputedPTS> first = NewTag(3000);
  EXPECT_TRUE(f.emitter->PicturePrepared(nullptr, XDPictureRecord(), &buffer, frameTraits, first, false, nullptr));
  f.emitter->EmitPicture(nullptr, CImageRect(), buffer, frameTraits, first, false, nullptr);

  CCountedPtr<CCountedObject> block;
  XDPictureRecord picture(traits);
  int32_t flags = 0;
  f.emitter->AllocatePicture(&block, &picture, &flags);
  ASSERT_TRUE(block);
  ASSERT_NE(picture.GetPlane(0), nullptr);
  EXPECT_EQ(flags, 2);
  CCountedPtr<CTSPlayerComputedPTS> second = NewTag(6000);
  f.emitter->EmitPicture(&picture, CImageRect(), nullptr, frameTraits, second, false, block);
  // Without a picture tag the frame tag starts at 0 on the 90 kHz scale.
  f.emitter->EmitPicture(&picture, CImageRect(), nullptr, frameTraits, nullptr, false, block);

  ASSERT_EQ(f.sink->frames.size(), 3u);
  EXPECT_EQ(f.sink->frames[0].Get(), otf->GetFrame().Get());
  EXPECT_EQ(PlaneOf(f.sink->frames[1], 0), picture.GetPlane(0));
  EXPECT_EQ(PlaneOf(f.sink->frames[1], 1), picture.GetPlane(1));
  EXPECT_EQ(f.sink->positions, (std::vector<int64_t>{kSeqPosition, kSeqPosition, kSeqPosition}));
  EXPECT_EQ(f.sink->tagPositions, (std::vector<int64_t>{0, 0, 0}));
  auto* tag0 = dynamic_cast<CFrameTag*>(f.sink->tags[0].Get());
  auto* tag1 = dynamic_cast<CFrameTag*>(f.sink->tags[1].Get());
  auto* tag2 = dynamic_cast<CFrameTag*>(f.sink->tags[2].Get());
  ASSERT_TRUE(tag0 != nullptr && tag1 != nullptr && tag2 != nullptr);
  EXPECT_EQ(tag0->GetSourceTag(), first.Get());
  EXPECT_EQ(tag1->GetSourceTag(), second.Get());
  EXPECT_EQ(tag2->GetSourceTag(), nullptr);
  EXPECT_EQ(tag2->GetScale(), 90000);
  // The latency events of the picture tags.
  EXPECT_NE(first->GetTracker().GetEventTime(kTagEventPrepared), 0.0);
  EXPECT_NE(first->GetTracker().GetEventTime(kTagEventEmitted), 0.0);
  EXPECT_NE(second->GetTracker().GetEventTime(kTagEventEmitted), 0.0);
  EXPECT_EQ(f.emitter->GetStickyResult(), 0);
}

// An explicit start position numbers the frames written downstream.
TEST(VideoDecoderEmitterTest, PositionedOutputAdvancesPerFrame) {
  CEmitterFixture f(5);
  CAbstractFramePtr frame;
  f.emitter->AllocateFrame(frame, PictureTraits(kFormatYUV420P, 32, 32), false);
  ASSERT_TRUE(frame);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(f.emitter->OutputFrame(frame, f.emitter->MakeFrameTag(CFrameTraits(), NewTag(i))), kResultSuccess);
  }
  EXPECT_EQ(f.sink->positions, (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(f.sink->tagPositions, (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(f.emitter->GetOutputPosition(), 7);
}

// A hard downstream failure ends all further output of the emitter; a
// time-out or a partial completion does not.
TEST(VideoDecoderEmitterTest, HardDownstreamFailuresAreStickyTimeOutsAreNot) {
  struct Case {
    UlqResult code;
    bool thrown;
    bool sticky;
  };
  const Case cases[] = {
      {kSocketIOError, false, true},
      {kResultFail, false, true},
      {kSocketTimedOut, false, false},
      {kSocketPartial, false, false},
      {kSocketIOError, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << (c.thrown ? " thrown" : ""));
    CEmitterFixture f;
    CAbstractFramePtr frame;
    f.emitter->AllocateFrame(frame, PictureTraits(kFormatYUV420P, 32, 32), false);
    ASSERT_TRUE(frame);
    f.sink->failWith = c.code;
    f.sink->throwInstead = c.thrown;
    EXPECT_EQ(f.emitter->OutputFrame(frame, nullptr), c.code);
    EXPECT_TRUE(f.memory.logger->Joined().find("forwarding decoded frame") != std::string::npos);
    f.sink->failWith = 0;
    EXPECT_EQ(f.emitter->OutputFrame(frame, nullptr), c.sticky ? kResultFail : kResultSuccess);
    EXPECT_EQ(f.sink->writes, c.sticky ? 1 : 2);
    EXPECT_EQ(f.emitter->GetStickyResult(), c.sticky ? c.code : 0);
  }
  // No frame (a picture that got no memory included): nothing is written
  // and nothing becomes sticky.
  CEmitterFixture f;
  EXPECT_EQ(f.emitter->OutputFrame(nullptr, nullptr), kResultFail);
  XDPictureRecord unallocated(PictureTraits(kFormatYUV420P, 32, 32));
  f.emitter->EmitPicture(&unallocated, CImageRect(), nullptr, CFrameTraits(), nullptr, false, nullptr);
  EXPECT_EQ(f.sink->writes, 0);
  EXPECT_EQ(f.emitter->GetStickyResult(), 0);
}

// A wish downstream is met by the hub's converter: a 4:2:0 picture asked
// for with a wider allocation arrives as a new frame of that layout holding
// the same samples.
TEST(VideoDecoderEmitterTest, FramesAreConvertedToWhatDownstreamAsks) {
  InitFrameLibraryStatics();
  constexpr int32_t kWidth = 64, kHeight = 48, kWishedWidth = 160;
  CEmitterFixture f;
  CImageTraits wished = PictureTraits(kFormatYUV420P, kWidth, kHeight);
  wished.SetForcedAllocSize(kWishedWidth, 0);
  f.sink->wish = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(wished));
  CCountedPtr<CCountedObject> block;
  XDPictureRecord picture(PictureTraits(kFormatYUV420P, kWidth, kHeight));
  int32_t flags = 0;
  f.emitter->AllocatePicture(&block, &picture, &flags);
  ASSERT_TRUE(block);
  auto sample = [](int32_t p, int32_t x, int32_t y) { return uint8_t(x * 3 + y * 5 + p * 60); };
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) picture.GetPlane(p)[y * picture.GetPlanePitch(p) + x] = sample(p, x, y);
    }
  }
  f.emitter->EmitPicture(&picture, CImageRect(), nullptr, CFrameTraits(), nullptr, false, block);
  ASSERT_EQ(f.sink->frames.size(), 1u) << f.memory.logger->Joined();
  auto* out = dynamic_cast<CMemoryBufferFrame*>(f.sink->frames[0].Get());
  ASSERT_NE(out, nullptr);
  const CImageBufferSpec& got = out->GetBufferSpec();
  EXPECT_NE(got.GetPlane(0), picture.GetPlane(0));
  EXPECT_EQ(got.GetPlanePitch(0), kWishedWidth);
  int32_t wrong = 0;
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) wrong += got.GetPlane(p)[y * got.GetPlanePitch(p) + x] != sample(p, x, y);
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The OTF frame of a picture being emitted is not written again, so a wish
// that only describes its bytes differently (another colour description, or
// plane allocation sizes left to the maker where the frame's rows lie where
// the wish's would) gets a frame described as wished over the OTF frame's
// planes, which keeps the OTF frame out of its store while it lives. A wish
// for another layout, and any wish for a frame over the decoder's own
// picture memory (which the decoder reuses), still get a copy.
TEST(VideoDecoderEmitterTest, WishesThatOnlyDescribeOTFFramesAreMetWithAView) {
  InitFrameLibraryStatics();
  enum Wish { kOtherColours, kWiderForcedAllocation, kAllocationLeftToTheMaker };
  struct Case {
    const char* name;
    int32_t format;
    bool otf;
    Wish wish;
    // The OTF frame is allocated twice as wide as its traits derive.
    bool widerFrame;
    bool viewed;
  };
  const Case cases[] = {
      {"OTF frame, colour description only", kFormatBGRA, true, kOtherColours, false, true},
      {"OTF frame, wider allocation", kFormatBGRA, true, kWiderForcedAllocation, false, false},
      {"decoder's own picture, colour description only", kFormatBGRA, false, kOtherColours, false, false},
      {"OTF frame, planar, allocation left to the maker", kFormatYUV420P, true, kAllocationLeftToTheMaker, false,
       true},
      {"wide OTF frame, allocation left to the maker", kFormatBGRA, true, kAllocationLeftToTheMaker, true, false},
      {"decoder's own picture, allocation left to the maker", kFormatYUV420P, false, kAllocationLeftToTheMaker,
       false, false},
  };
  constexpr int32_t kWidth = 64, kHeight = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEmitterFixture f;
    CImageTraits traits = PictureTraits(c.format, kWidth, kHeight);
    if (c.widerFrame) traits.SetPlaneAllocSize(-1, 2 * kWidth, 0);
    XDOTFBufferPtr buffer;
    CCountedPtr<CCountedObject> block;
    XDPictureRecord picture(traits);
    CAbstractFramePtr source;
    if (c.otf) {
      f.emitter->MakeOTFBuffer(&buffer, traits);
      auto* otf = dynamic_cast<CVideoDecoderOTFBuffer*>(buffer.Get());
      ASSERT_NE(otf, nullptr);
      source = otf->GetFrame();
    } else {
      int32_t flags = 0;
      f.emitter->AllocatePicture(&block, &picture, &flags);
      ASSERT_TRUE(block);
      source = CAbstractFramePtr(dynamic_cast<CAbstractFrame*>(block.Get()));
    }
    auto* memory = dynamic_cast<CMemoryBufferFrame*>(source.Get());
    ASSERT_NE(memory, nullptr);
    const CImageBufferSpec& planes = memory->GetBufferSpec();
    const int32_t planeCount = planes.GetPlaneCount();
    auto rowBytes = [&](int32_t p) { return planes.GetPlaneElementWidth(kWidth, p, true) * planes.GetBytesPerElement(p); };
    auto rows = [&](int32_t p) { return planes.GetPlaneElementHeight(kHeight, p, true); };
    auto sample = [](int32_t p, int64_t at) { return uint8_t(at * 7 + 1 + 50 * p); };
    for (int32_t p = 0; p < planeCount; ++p) {
      for (int64_t y = 0; y < rows(p); ++y) {
        for (int64_t x = 0; x < rowBytes(p); ++x) planes.GetPlane(p)[y * planes.GetPlanePitch(p) + x] = sample(p, y * rowBytes(p) + x);
      }
    }

    CImageTraits wished = source->GetSpec().GetTraits();
    switch (c.wish) {
      case kOtherColours: wished.mColorSpec.SetFullRange(!wished.mColorSpec.IsFullRange()); break;
      case kWiderForcedAllocation: wished.SetForcedAllocSize(2 * kWidth, 0); break;
      case kAllocationLeftToTheMaker: wished.SetPlaneAllocSize(-1, 0, 0); break;
    }
    f.sink->wish = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(wished));
    f.emitter->EmitPicture(&picture, CImageRect(), buffer, CFrameTraits(), nullptr, false, block);
    ASSERT_EQ(f.sink->frames.size(), 1u) << f.memory.logger->Joined();
    const CAbstractFramePtr got = f.sink->frames[0];
    EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(got->GetSpec().GetTraits(), wished), 0);
    const CImageBufferSpec& out = dynamic_cast<CMemoryBufferFrame&>(*got).GetBufferSpec();
    EXPECT_EQ(out.GetPlane(0) == planes.GetPlane(0), c.viewed);
    int32_t wrong = 0;
    for (int32_t p = 0; p < planeCount; ++p) {
      for (int64_t y = 0; y < rows(p); ++y) {
        for (int64_t x = 0; x < rowBytes(p); ++x) wrong += out.GetPlane(p)[y * out.GetPlanePitch(p) + x] != sample(p, y * rowBytes(p) + x);
      }
    }
    EXPECT_EQ(wrong, 0);
    if (!c.viewed) continue;
    // With the buffer and the emitter's hold gone, the view still keeps the
    // OTF frame: the next OTF buffer gets other memory.
    buffer = nullptr;
    source.Clear();
    XDOTFBufferPtr next;
    f.emitter->MakeOTFBuffer(&next, traits);
    ASSERT_TRUE(next);
    EXPECT_NE(next->GetPlaneAddress(0), out.GetPlane(0));
  }
}

// OTF frames get every plane's allocation size fixed up front: the plane's
// own or forced size, else the traits' aligned size less the decoder
// overscan, plus two rows, the height rounded up to 16. The row pitch stays
// the traits' own, since the picture buffer converts into the frame with it.
TEST(VideoDecoderEmitterTest, OTFAllocationSizes) {
  struct Case {
    const char* name;
    int32_t width, height;
    int32_t forcedWidth, forcedHeight;
    int32_t geometry;
    double overscanLeft, overscanRight;
    int32_t expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {"aligned to 16, two extra rows", 1920, 1080, 0, 0, 0, 0, 0, 1920, 1104},
      {"odd size", 100, 30, 0, 0, 0, 0, 0, 112, 48},
      {"forced size", 64, 48, 200, 70, 0, 0, 0, 200, 80},
      {"a field: half the rows", 64, 48, 0, 0, 1, 0, 0, 64, 32},
      // 112 aligned, margins 16 (left) and 12 + 20 (right): 16 off each side.
      {"decoder overscan", 100, 30, 0, 0, 0, 16, 20, 80, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageTraits traits = PictureTraits(kFormatYUV420P, c.width, c.height);
    traits.SetForcedAllocSize(c.forcedWidth, c.forcedHeight);
    traits.SetGeometry(c.geometry);
    traits.mOverscan.left = c.overscanLeft;
    traits.mOverscan.right = c.overscanRight;
    const CImageTraits fixed = FixOTFAllocationSizes(traits);
    for (int32_t p = 0; p < 3; ++p) {
      EXPECT_EQ(fixed.mPlaneAllocWidth[p], c.expectedWidth);
      EXPECT_EQ(fixed.mPlaneAllocHeight[p], c.expectedHeight);
      EXPECT_EQ(CImageBufferSpec(fixed).GetPlanePitch(p), CImageBufferSpec(traits).GetPlanePitch(p));
    }
    EXPECT_EQ(fixed.mPlaneAllocWidth[3], 0);
  }
}

}  // namespace
