#include "streaming/receive/statistics_overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/color_packing.h"
#include "media/image_buffer_spec.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"
#include "streaming/receive/testing/statistics_fakes.h"
#include "video/testing/video_test_sockets.h"

namespace {

using namespace statistics_test;

class CFixedModes : public ZPPipelineModeSource {
 public:
  explicit CFixedModes(int32_t mode) : mode(mode) {}
  int32_t GetPipelineMode() override { return mode; }
  int32_t mode;
};

// Keeps what it is written and fails from the failAt-th frame on.
class COverlaySink : public CVideoPushSocket {
 public:
  explicit COverlaySink(const CRelayLoggerPtr& logger) : CVideoPushSocket(logger) {}
  std::vector<CAbstractFramePtr> frames;
  std::vector<int64_t> positions;
  int32_t failAt = -1;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (failAt >= 0 && static_cast<int32_t>(frames.size()) >= failAt) return r.Complete(kSocketStateError, 0);
    positions.push_back(r.position);
    for (int64_t i = 0; i < r.requested; ++i) frames.push_back(VideoFrameSlot(r.frames, i));
    return r.Complete(kResultSuccess, r.requested);
  }
};

struct OverlayRig : ViewRig {
  OverlayRig() { InitFrameLibraryStatics(); }
  CCountedPtr<COverlaySink> sink{new COverlaySink(CRelayLoggerPtr(logger.Get()))};

  CCountedPtr<ZPStatisticsOverlay> Make(const CCountedObjectPtr& source, bool enabled,
                                        const ZPPipelineModeSourcePtr& modes) {
    return CCountedPtr<ZPStatisticsOverlay>(new ZPStatisticsOverlay(
        memory.hub, CVideoPushSocketPtr(sink.Get()), source, ViewSettings(2), enabled, modes));
  }
  // A white frame in memory.
  CAbstractFramePtr WhiteFrame(int32_t width = 1280, int32_t height = 720, int32_t format = kFormatRGBA) {
    CAbstractFramePtr frame;
    memory.hub->GetConverter()->MakeFrame(frame, memory_hub_test::MemorySpec(PictureTraits(format, width, height)));
    auto* memoryFrame = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    CImageBufferSpec buffer = memoryFrame->GetBufferSpec();
    buffer.FillPlanes(PackColorComponents(buffer.mFormat, CColor4F(1.0f, 1.0f, 1.0f, 1.0f),
                                          GetPackedComponentBits(buffer.mFormat), buffer.mColorSpec,
                                          CColorAdjustment(), true),
                      0, 0);
    return frame;
  }
};

// Writes frames in one request at position.
int64_t WriteFrames(CVideoPushSocket& socket, std::vector<CAbstractFramePtr> frames, int64_t position) {
  CDataSocketRequest request(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(frames.data())),
                             static_cast<int64_t>(frames.size()), position, nullptr, CSocketDeadline(), nullptr, 0);
  return socket.Write(request);
}

uint64_t PixelAt(const CAbstractFramePtr& frame, int32_t x, int32_t y) {
  uint64_t v = 0;
  dynamic_cast<CMemoryBufferFrame*>(frame.Get())->GetBufferSpec().ReadPixel(&v, x, y);
  return v;
}

TEST(StatisticsOverlay, PanelSitsAboveTheBottomLeftCornerOfADuplicate) {
  for (const int32_t format : {int32_t{kFormatRGBA}, int32_t{kFormatNV12}}) {
    OverlayRig rig;
    auto overlay = rig.Make(CCountedObjectPtr(rig.governor.Get()), true, nullptr);
    const CAbstractFramePtr frame = rig.WhiteFrame(1280, 720, format);
    const uint64_t white = PixelAt(frame, 0, 0);
    ASSERT_EQ(WriteFrames(*overlay, {frame}, kSeqPosition), 1);
    ASSERT_EQ(rig.sink->frames.size(), 1u);
    const CAbstractFramePtr& out = rig.sink->frames[0];
    ASSERT_NE(out, frame);
    EXPECT_TRUE(overlay->IsPlaced()) << rig.logger->Joined();
    // The 384 x 200 panel lands at x 32..416, y 488..688: its corners are
    // panel background, everything around stays white.
    for (auto [x, y] : {std::pair{32, 488}, {415, 687}, {32, 687}, {415, 488}}) {
      EXPECT_NE(PixelAt(out, x, y), white) << format << " " << x << "," << y;
    }
    for (auto [x, y] : {std::pair{30, 600}, {416, 600}, {200, 486}, {200, 688}, {0, 0}, {1279, 719}}) {
      EXPECT_EQ(PixelAt(out, x, y), white) << format << " " << x << "," << y;
    }
    // The received frame itself is never drawn into.
    EXPECT_EQ(PixelAt(frame, 32, 488), white);
    EXPECT_EQ(PixelAt(frame, 200, 600), white);

    // A frame too small for the panel passes on as it came.
    const CAbstractFramePtr small = rig.WhiteFrame(320, 180, format);
    ASSERT_EQ(WriteFrames(*overlay, {small}, kSeqPosition), 1);
    EXPECT_EQ(rig.sink->frames.back(), small);
  }
}

TEST(StatisticsOverlay, PipelineModeDecidesPerFrame) {
  struct Case {
    bool enabled;
    int32_t mode;  // -2: no mode source
    bool drawn;
    const char* shownMode;  // in the stream line
  } cases[] = {
      {true, -2, true, "/CP"},  {false, -2, false, nullptr}, {true, -1, true, "/CP"},
      {false, -1, false, nullptr}, {true, 0, false, nullptr},   {false, 1, true, "/CP"},
      {false, 5, true, "/3CP"},
  };
  for (const Case& c : cases) {
    OverlayRig rig;
    CCountedPtr<CFakeStatisticsReceiver> receiver(new CFakeStatisticsReceiver);
    receiver->governor = CCountedPtr<ZPDelayGovernor>(rig.governor.Get());
    receiver->consuming = false;
    ZPPipelineModeSourcePtr modes;
    if (c.mode != -2) modes = ZPPipelineModeSourcePtr(new CFixedModes(c.mode));
    auto overlay = rig.Make(CCountedObjectPtr(receiver.Get()), c.enabled, modes);
    const CAbstractFramePtr frame = rig.WhiteFrame();
    ASSERT_EQ(WriteFrames(*overlay, {frame}, kSeqPosition), 1);
    ASSERT_EQ(rig.sink->frames.size(), 1u);
    EXPECT_EQ(rig.sink->frames[0] != frame, c.drawn) << c.enabled << " " << c.mode;
    if (c.shownMode != nullptr) {
      const std::string line = overlay->GetView()->GetRowText(0).GetText();
      EXPECT_NE(line.find(std::string("Not receiving/1080p30") + c.shownMode), std::string::npos) << line;
    } else {
      // Switched off: no duplicate, the view never asked.
      EXPECT_EQ(overlay->GetView()->GetOverlayFrame(), nullptr);
    }
  }
}

TEST(StatisticsOverlay, FramesPassUnchangedUntilThePanelIsFirstPlaced) {
  OverlayRig rig;
  CCountedPtr<CFakeStatisticsReceiver> receiver(new CFakeStatisticsReceiver);
  receiver->consuming = false;
  auto overlay = rig.Make(CCountedObjectPtr(receiver.Get()), true, nullptr);
  const CAbstractFramePtr first = rig.WhiteFrame();
  ASSERT_EQ(WriteFrames(*overlay, {first}, kSeqPosition), 1);
  EXPECT_EQ(rig.sink->frames.back(), first);  // no governor yet: the duplicate is dropped
  EXPECT_FALSE(overlay->IsPlaced());

  receiver->governor = CCountedPtr<ZPDelayGovernor>(rig.governor.Get());
  ASSERT_EQ(WriteFrames(*overlay, {rig.WhiteFrame()}, kSeqPosition), 1);
  EXPECT_TRUE(overlay->IsPlaced());

  // Without a governor again the view answers false, but the last panel
  // keeps being placed.
  receiver->governor = nullptr;
  const CAbstractFramePtr later = rig.WhiteFrame();
  ASSERT_EQ(WriteFrames(*overlay, {later}, kSeqPosition), 1);
  EXPECT_NE(rig.sink->frames.back(), later);
  EXPECT_EQ(PixelAt(rig.sink->frames.back(), 32, 488), uint64_t{0xFF} << 24);
}

TEST(StatisticsOverlay, PositionsFollowEveryElement) {
  OverlayRig rig;
  auto overlay = rig.Make(CCountedObjectPtr(rig.governor.Get()), false, nullptr);
  // Explicit position, then sequential requests continue from it; null
  // elements are counted but not forwarded; the current marker continues.
  EXPECT_EQ(WriteFrames(*overlay, {rig.WhiteFrame(), nullptr, rig.WhiteFrame()}, 100), 3);
  EXPECT_EQ(WriteFrames(*overlay, {rig.WhiteFrame()}, kSeqPosition), 1);
  EXPECT_EQ(WriteFrames(*overlay, {rig.WhiteFrame()}, kCurPosition), 1);
  EXPECT_EQ(rig.sink->positions, (std::vector<int64_t>{100, 102, 103, 104}));
  EXPECT_EQ(overlay->GetPosition(), 105);

  // A request of other elements: nothing forwarded, every element counted.
  uint8_t bytes[16] = {};
  CDataSocketRequest other(CFramePointer(CDataTraits(), bytes), 4, kSeqPosition, nullptr, CSocketDeadline(), nullptr,
                           0);
  EXPECT_EQ(overlay->Write(other), 4);
  EXPECT_EQ(rig.sink->frames.size(), 4u);
  EXPECT_EQ(overlay->GetPosition(), 109);
}

TEST(StatisticsOverlay, AFailingTargetEndsTheRequest) {
  OverlayRig rig;
  auto overlay = rig.Make(CCountedObjectPtr(rig.governor.Get()), false, nullptr);
  rig.sink->failAt = 2;
  std::vector<CAbstractFramePtr> frames;
  for (int32_t i = 0; i < 5; ++i) frames.push_back(rig.WhiteFrame(64, 64));
  CDataSocketRequest request(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(frames.data())), 5,
                             0, nullptr, CSocketDeadline(), nullptr, 0);
  overlay->Write(request);
  EXPECT_EQ(request.transferred, 2);
  EXPECT_EQ(request.result, kSocketStateError);
  EXPECT_EQ(overlay->GetPosition(), 2);
  EXPECT_EQ(rig.sink->frames.size(), 2u);
}

}  // namespace
