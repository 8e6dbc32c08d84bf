// The video receiver's pipeline with synthetic NV12 memory frames written
// at its head and a recording forwarder at its end: frames come out in the
// order they went in, with the statistics panel in its place; with the
// panel off the overlay passes frames on untouched; without a forwarder
// frames end in the sink switch; pull mode has no overlay pipe.
#include "streaming/receive/auto_receiver_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/tasks/control_agent.h"
#include "base/testing/test_sync.h"
#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/bitstream_tag_pts.h"
#include "media/image_format.h"
#include "media/testing/picture_traits.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/receive/testing/receiver_fakes.h"
#include "streaming/receive/video_receiver_config.h"

namespace {

constexpr int32_t kPanelFrameWidth = 1280;
constexpr int32_t kPanelFrameHeight = 720;
constexpr uint8_t kPanelBackgroundLuma = 200;

// The hub the receivers of one test find as the process's hub.
UAbstractHubPtr& VideoTestHub() {
  static UAbstractHubPtr hub;
  return hub;
}
UAbstractHubPtr GetVideoTestHub() { return VideoTestHub(); }

// What reached the end of the pipeline: each frame object and its PTS.
class CRecordingVideoSink : public CVideoPushSocket {
 public:
  explicit CRecordingVideoSink(const CRelayLoggerPtr& logger = nullptr) : CVideoPushSocket(logger) {}

  struct Arrival {
    CAbstractFramePtr frame;
    int64_t pts;
  };
  std::vector<Arrival> Arrivals() const {
    std::lock_guard<std::mutex> hold(mMutex);
    return mArrivals;
  }
  // The frame numbers of the distinct PTS in arrival order (a playback may
  // repeat a frame to fill a gap, and re-stamps a frame by a few ns when it
  // aligns it to its time line), counting period from start.
  std::vector<int64_t> DistinctFrames(int64_t start, int64_t period) const {
    std::vector<int64_t> out;
    for (const Arrival& a : Arrivals()) {
      const int64_t n = (a.pts - start + period / 2) / period;
      if (out.empty() || out.back() != n) out.push_back(n);
    }
    return out;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> hold(mMutex);
    for (int64_t i = 0; i < r.requested; ++i) {
      int64_t pts = -1;
      for (const CSidebandListItem& item : r.GetSideband()) {
        auto* tag = dynamic_cast<CBitstreamTagPTS*>(item.tag.Get());
        if (tag != nullptr && (item.position == i || item.position == r.position + i)) pts = tag->GetPTS();
      }
      mArrivals.push_back({VideoFrameSlot(r.frames, i), pts});
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
  std::vector<Arrival> mArrivals;
};

// Starts the output half as a first StartConsumer would, without a
// consumer (the frames are written at the head by the test).
class CVideoReceiverUnderTest : public ZPAutoReceiverVideo {
 public:
  using ZPAutoReceiverVideo::ZPAutoReceiverVideo;

  // What the configuration would do: reframe into the picture's own
  // shape on workers.
  void Configure(const CAbstractFrameSpec& target, int32_t workers) {
    const CAbstractFrameSpec none[1];
    EXPECT_EQ(GetReframerSpecs()->SetSpecs(target, std::span<const CAbstractFrameSpec>(none, 0), false),
              kResultSuccess);
    GetSplitter()->GetScheduler()->ChangeWorkerCount(workers, nullptr);
  }
  // The bootstrap once the first frame is in: playback, forwarder, pump.
  void StartOutput() {
    EXPECT_EQ(mPlayback->WaitForInput(UTimeBase::Now() + kGenerousNs), kResultSuccess);
    mBootstrapped = true;
    ZPStartOperationIfIdle(mPlayback.Get());
    AttachForwarder();
    ZPStartOperationIfIdle(mOverlayPumpOp.Get());
  }
  bool HasOverlayPump() const { return mOverlayPumpOp != nullptr; }
};

// A machine without DirectX adapters and four cores.
class CCpuOnlyMachine : public ZPVideoConfigEnvironment {
 public:
  UAbstractHubPtr GetHub() const override { return VideoTestHub(); }
  std::vector<CAbstractAdapterIDPtr> ListDirectXAdapters() const override { return {}; }
  bool IsDirectXAdapter(const CAbstractAdapterIDPtr&) const override { return false; }
  CAbstractAdapterIDPtr GetDecodingAdapter(const CHardwareDecodingSpec&) const override { return nullptr; }
  int32_t GetProcessorCount() const override { return 4; }
  bool HasHyperThreading() const override { return false; }
};

ZPStreamInfoPtr VideoStream(uint64_t channel, int32_t width, int32_t height) {
  CImageTraits image;
  image.SetSize(width, height);
  *image.GetFormatAddress() = CImageFormat(kFormatNV12);
  return ZPStreamInfoPtr(new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 500000, 0}, image, CFrameRate{30, 1, 30.0},
                                               90000, CTimeValue(int64_t{-1}), 0, CImageRect(), 1,
                                               CAtomUUID{0x20000, channel}, CAtomUUID(), 1, CModuleOrigin(), 0));
}

class AutoReceiverVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFrameLibraryStatics();
    VideoTestHub() = memory.hub;
    SetProcessHubGetter(&GetVideoTestHub);
    ZPTargetDelayProfile profile = MakeFactoryTargetDelayProfile();
    profile.mFixedDelay = 0.2;
    governor = new ZPLearningDelayGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), profile, nullptr);
    ASSERT_TRUE(governor->VerifyStreamSpec(spec, true));
    config.mOverlayEnabled = true;
    config.mStatistics = ZPStatisticsSettings::MakeChannelClientDefaults();
  }
  void TearDown() override {
    if (receiver != nullptr) {
      receiver->Abort();
      receiver.Clear();
    }
    SetProcessHubGetter(nullptr);
    VideoTestHub().Clear();
  }

  void Make(const ZPReceiverForwarderPtr& forwarder) {
    receiver = new CVideoReceiverUnderTest(ZPReceiverCallbacksPtr(callbacks.Get()), ZPDelayGovernorPtr(governor.Get()),
                                           spec, forwarder, config);
    receiver->SetConfigEnvironment(&machine);
  }

  // A 1280x720 memory frame of one grey (NV12: luma 200, chroma 128; BGRA:
  // 200, 200, 200, opaque).
  CAbstractFramePtr GreyFrame() {
    CAbstractFramePtr frame = memory.hub->GetConverter()->GetDeviceSet()->MakeFrame(FrameSpec());
    auto* mem = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    EXPECT_NE(mem, nullptr);
    if (mem == nullptr) return frame;
    const CImageBufferSpec& b = mem->GetBufferSpec();
    for (int32_t p = 0; p < b.GetPlaneCount(); ++p) {
      const int64_t rows = b.GetPlaneElementHeight(b.GetHeight(), p, true);
      const int64_t rowBytes = b.GetPlaneRowBytes(b.GetWidth(), p, true);
      for (int64_t y = 0; y < rows; ++y) {
        uint8_t* row = b.GetPlane(p) + y * b.GetPlanePitch(p);
        std::fill_n(row, rowBytes, p == 0 ? kPanelBackgroundLuma : 128);
        if (frameFormat == kFormatBGRA) {
          for (int64_t x = 3; x < rowBytes; x += 4) row[x] = 255;
        }
      }
    }
    return frame;
  }

  // NV12 as the decoder hands frames on; the panel test uses BGRA.
  CAbstractFrameSpec FrameSpec() const {
    return memory_hub_test::MemorySpec(PictureTraits(frameFormat, kPanelFrameWidth, kPanelFrameHeight));
  }

  // Writes n grey frames at the head, each at its own time a frame period
  // apart, as a decoder would; the output half starts after the first.
  std::vector<CAbstractFramePtr> WriteFrames(int32_t n) {
    std::vector<CAbstractFramePtr> written;
    const int64_t start = UTimeBase::Now();
    for (int32_t i = 0; i < n; ++i) {
      UlqTimeout<0> until(start + i * kFramePeriod);
      int64_t step = kNoStep;
      while (SleepUntilOrFor(until, step)) {
      }
      if (i == 1) receiver->StartOutput();
      CAbstractFramePtr frame = GreyFrame();
      written.push_back(frame);
      CSidebandList tags;
      tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(start + i * kFramePeriod).Get()), 0);
      CDataSocketRequest r(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, kSeqPosition, &tags,
                           CSocketDeadline::Forever(), nullptr, 0);
      receiver->GetHead()->Write(r);
      EXPECT_EQ(r.result, kResultSuccess) << i;
      ptsWritten.push_back(start + i * kFramePeriod);
    }
    return written;
  }

  static constexpr int64_t kFramePeriod = 33'333'333;

  size_t LinesWith(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : logger->Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }

  memory_hub_test::CMemoryHub memory;
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  ZPLiveStreamSpec spec = NanosecondSpec(0, 30.0);
  CCountedPtr<ZPLearningDelayGovernor> governor;
  CCountedPtr<CRecordingReceiverCallbacks> callbacks{new CRecordingReceiverCallbacks()};
  ZPAutoReceiverVideoConfig config;
  CCpuOnlyMachine machine;
  int32_t frameFormat = kFormatNV12;
  CCountedPtr<CVideoReceiverUnderTest> receiver;
  std::vector<int64_t> ptsWritten;
};

// The box of pixels that differ from the grey background of a BGRA frame;
// empty (left > right) when nothing differs.
struct CChangedBox {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // right, bottom exclusive
};
CChangedBox ChangedPixels(const CAbstractFramePtr& frame) {
  CChangedBox box;
  auto* mem = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  EXPECT_NE(mem, nullptr);
  if (mem == nullptr) return box;
  const CImageBufferSpec& b = mem->GetBufferSpec();
  for (int32_t y = 0; y < kPanelFrameHeight; ++y) {
    const uint8_t* row = b.GetPlane(0) + y * b.GetPlanePitch(0);
    for (int32_t x = 0; x < kPanelFrameWidth; ++x) {
      const uint8_t* pixel = row + 4 * x;
      if (pixel[0] == kPanelBackgroundLuma && pixel[1] == kPanelBackgroundLuma && pixel[2] == kPanelBackgroundLuma) {
        continue;
      }
      box.left = std::min(box.left, x), box.right = std::max(box.right, x + 1);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box;
}

// Frames written at the head come out at the forwarder in their order, each
// with the panel in the bottom-left corner or, with the overlay off, as
// they went in.
TEST_F(AutoReceiverVideo, PushPipelineKeepsOrderWithThePanelOnOrOff) {
  for (const bool overlay : {true, false}) {
    SCOPED_TRACE(overlay ? "overlay on" : "overlay off");
    config.mOverlayEnabled = overlay;
    frameFormat = kFormatBGRA;
    ptsWritten.clear();
    CCountedPtr<CRecordingVideoSink> sink(new CRecordingVideoSink(CRelayLoggerPtr(logger.Get())));
    CCountedPtr<CFakeReceiverForwarder> forwarder(new CFakeReceiverForwarder(CVideoPushSocketPtr(sink.Get())));
    Make(ZPReceiverForwarderPtr(forwarder.Get()));
    EXPECT_FALSE(receiver->IsPullMode());
    EXPECT_EQ(receiver->GetNullSink(), nullptr);
    EXPECT_NE(receiver->GetOverlayPipe(), nullptr);
    receiver->Configure(FrameSpec(), 4);

    WriteFrames(12);
    // Every written frame arrives, in order; after the last one the
    // playback may go on repeating it under later times.
    const int64_t start = ptsWritten.front();
    auto frames = [&] { return sink->DistinctFrames(start, kFramePeriod); };
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<int64_t> seen = frames();
      return std::find(seen.begin(), seen.end(), 11) != seen.end();
    }));
    const std::vector<int64_t> seen = frames();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && std::adjacent_find(seen.begin(), seen.end()) == seen.end());
    const std::vector<int64_t> written{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_TRUE(std::includes(seen.begin(), seen.end(), written.begin(), written.end()));
    for (const auto& arrival : sink->Arrivals()) {
      const CChangedBox box = ChangedPixels(arrival.frame);
      if (overlay) {
        EXPECT_EQ(box.left, 32);
        EXPECT_EQ(box.right, 416);
        EXPECT_EQ(box.top, 488);
        EXPECT_EQ(box.bottom, 688);
      } else {
        EXPECT_GT(box.left, box.right);
      }
    }
    receiver->Abort();
    receiver.Clear();
  }
}

TEST_F(AutoReceiverVideo, FramesEndInTheSinkSwitchUntilAForwarderIsSpawnedAndTheStreamIsRecycled) {
  config.mReframerSpecs = new ZPReframerSpecs(FrameSpec(), {}, false);
  Make(nullptr);
  ASSERT_NE(receiver->GetNullSink(), nullptr);

  // No forwarder from the callbacks yet: the bootstrap's fill picture and
  // the playback's repeats of it are dropped at the switch. While it
  // receives, the receiver is the statistics view's source (one reference);
  // once stopped the governor is again, so nothing keeps the receiver alive.
  const int32_t idleReferences = receiver->GetReferenceCount();
  ASSERT_TRUE(receiver->StartReceiving(VideoStream(0x25, kPanelFrameWidth, kPanelFrameHeight)));
  EXPECT_EQ(receiver->GetReferenceCount(), idleReferences + 1);
  EXPECT_EQ(callbacks->ForwardersAsked(), 1);
  EXPECT_FALSE(receiver->IsForwarderSpawned());
  EXPECT_TRUE(WaitUntil([&] { return receiver->GetNullSink()->GetDroppedCount() > 0; }));
  EXPECT_EQ(receiver->GetSplitter()->GetScheduler()->GetWorkerCount(), 3);
  ASSERT_TRUE(receiver->StopReceiving());
  // The view's threads let go of it on their own time.
  EXPECT_TRUE(WaitUntil([&] { return receiver->GetReferenceCount() == idleReferences; }));
  EXPECT_TRUE(receiver->MatchesStreamSpec(spec));

  // The next equal stream is recycled onto the same pipeline; the
  // forwarder spawned now receives what the switch dropped before.
  CCountedPtr<CRecordingVideoSink> sink(new CRecordingVideoSink(CRelayLoggerPtr(logger.Get())));
  CCountedPtr<CFakeReceiverForwarder> forwarder(new CFakeReceiverForwarder(CVideoPushSocketPtr(sink.Get())));
  callbacks->mNextForwarder = ZPReceiverForwarderPtr(forwarder.Get());
  const CVideoPushSocketPtr head = receiver->GetHead();
  ASSERT_TRUE(receiver->StartReceiving(VideoStream(0x26, kPanelFrameWidth, kPanelFrameHeight)));
  EXPECT_EQ(receiver->GetHead(), head);
  EXPECT_TRUE(receiver->IsForwarderSpawned());
  EXPECT_EQ(receiver->GetNullSink()->GetTarget().Get(), static_cast<CVideoPushSocket*>(sink.Get()));
  EXPECT_EQ(forwarder->Rate().value, 30.0);
  EXPECT_EQ(LinesWith("ZPAutoReceiverVideo spawned video forwarder."), 1u);
  EXPECT_EQ(LinesWith("Auto-receiver: Recycled and added stream"), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !sink->Arrivals().empty(); }));

  // Abort lets go of the spawned forwarder and detaches it from the switch.
  receiver->Abort();
  EXPECT_FALSE(receiver->IsForwarderSpawned());
  EXPECT_EQ(receiver->GetForwarder(), nullptr);
  EXPECT_EQ(receiver->GetNullSink()->GetTarget(), nullptr);
  EXPECT_EQ(LinesWith("ZPAutoReceiverVideo released video forwarder/puller."), 1u);
}

// A refresh reconfigures a receiver while it streams, and leaves an idle one
// (kept for reuse) alone; a worker count the callbacks leave at 0 or below
// means one per processor.
TEST_F(AutoReceiverVideo, RefreshReconfiguresOnlyWhileStreaming) {
  config.mReframerSpecs = new ZPReframerSpecs(FrameSpec(), {}, false);
  Make(nullptr);
  const auto workers = [&] { return receiver->GetSplitter()->GetScheduler()->GetWorkerCount(); };
  receiver->RefreshConfiguration();  // never started: nothing to refresh
  EXPECT_EQ(workers(), 0);

  ASSERT_TRUE(receiver->StartReceiving(VideoStream(0x25, kPanelFrameWidth, kPanelFrameHeight)));
  ASSERT_NE(receiver->GetConsumer(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return receiver->GetConsumer()->GetState() == CCancelableOperation::kStateRunning; }));
  EXPECT_EQ(workers(), 3);
  for (const int32_t refined : {0, -1}) {
    callbacks->SetRefinedThreads(refined);
    receiver->RefreshConfiguration();
    EXPECT_EQ(workers(), 4) << refined;  // the machine's four processors
  }
  callbacks->SetRefinedThreads(2);
  receiver->RefreshConfiguration();
  EXPECT_EQ(workers(), 2);

  ASSERT_TRUE(receiver->StopReceiving());
  const int32_t idle = workers();
  callbacks->SetRefinedThreads(5);
  receiver->RefreshConfiguration();
  EXPECT_EQ(workers(), idle);
}

TEST_F(AutoReceiverVideo, PullModeHasNoOverlayPipeAndFeedsThePuller) {
  CCountedPtr<CFakeReceiverForwarder> puller(new CFakeReceiverForwarder(nullptr, true));
  Make(ZPReceiverForwarderPtr(puller.Get()));
  EXPECT_TRUE(receiver->IsPullMode());
  EXPECT_EQ(receiver->GetOverlayPipe(), nullptr);
  EXPECT_FALSE(receiver->HasOverlayPump());
  EXPECT_EQ(receiver->GetNullSink(), nullptr);
  ASSERT_NE(receiver->GetPlaybackOutput(), nullptr);
  EXPECT_EQ(puller->Source(), receiver->GetPlaybackOutput());
  EXPECT_EQ(puller->Governor().Get(), static_cast<ZPDelayGovernor*>(governor.Get()));
  EXPECT_NE(receiver->GetOverlay(), nullptr);
  // A forwarder the receiver did not spawn stays with it through Abort;
  // the puller only loses its source.
  receiver->Abort();
  EXPECT_EQ(receiver->GetForwarder().Get(), static_cast<ZPReceiverForwarder*>(puller.Get()));
  EXPECT_EQ(puller->Source(), nullptr);
}

TEST_F(AutoReceiverVideo, ConstructionNeedsAGovernorAndCallbacksOrAForwarder) {
  int32_t thrown = 0;
  try {
    CCountedPtr<ZPAutoReceiverVideo> none(
        new ZPAutoReceiverVideo(ZPReceiverCallbacksPtr(callbacks.Get()), nullptr, spec, nullptr, config));
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kResultPointer);
  thrown = 0;
  try {
    CCountedPtr<ZPAutoReceiverVideo> none(
        new ZPAutoReceiverVideo(nullptr, ZPDelayGovernorPtr(governor.Get()), spec, nullptr, config));
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kResultUnexpected);
  // Without live options anywhere the reframers get the neutral set.
  Make(nullptr);
  ASSERT_NE(receiver->GetLiveOptions(), nullptr);
  EXPECT_EQ(receiver->GetLiveOptions()->GetZoom(), 0.0);
  EXPECT_EQ(receiver->GetLiveOptions()->GetRotationOverride(), ZPReframerLiveOptions::kNoRotationOverride);
  // A stream that is not video is refused.
  thrown = 0;
  try {
    receiver->StartReceiving(ZPStreamInfoPtr(new ZPStreamInfoLog(0, 1000, 1, CAtomUUID{0x40001, 0x10}, CAtomUUID(),
                                                                  1, CModuleOrigin(), 0)));
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kResultPointer);
}

}  // namespace

// A frame that reaches the head while the receiver aborts (the decoder still
// delivering) is refused, not parked in a scheduler without workers: the
// receiver's end does not wait for it, and a later stream gets reframing
// workers again.
TEST_F(AutoReceiverVideo, AFrameArrivingAtAbortNeitherHoldsUpTheEndNorStopsTheNextStream) {
  config.mReframerSpecs = new ZPReframerSpecs(FrameSpec(), {}, false);
  Make(nullptr);
  receiver->Configure(FrameSpec(), 2);
  receiver->Abort();
  const auto writeOne = [&] {
    CAbstractFramePtr frame = GreyFrame();
    CSidebandList tags;
    tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(UTimeBase::Now()).Get()), 0);
    CDataSocketRequest r(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, kSeqPosition, &tags,
                         CSocketDeadline::Forever(), nullptr, 0);
    receiver->GetHead()->Write(r);
    return r.result;
  };
  EXPECT_LT(writeOne(), 0);

  ASSERT_TRUE(receiver->StartReceiving(VideoStream(0x25, kPanelFrameWidth, kPanelFrameHeight)));
  ASSERT_NE(receiver->GetSplitter()->GetScheduler(), nullptr);
  EXPECT_EQ(receiver->GetSplitter()->GetScheduler()->GetWorkerCount(), 3);
  receiver->Abort();
  EXPECT_EQ(receiver->GetSplitter()->GetScheduler(), nullptr);
  EXPECT_LT(writeOne(), 0);

  // Released on a thread of its own, so that a regression fails here
  // instead of hanging the test program.
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  std::thread releaser([&] {
    receiver.Clear();
    ended.set_value();
  });
  if (end.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
    releaser.join();
  } else {
    ADD_FAILURE() << "the aborted receiver's release did not return";
    releaser.detach();
  }
}
