// The camera object's thread on the fake driver. Timings are checked as
// lower bounds only (a slow machine only makes gaps longer); every wait is
// on an event with a generous deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/audio_device_client.h"
#include "app/camera_device_client.h"
#include "app/camera_object.h"
#include "app/testing/app_log_capture.h"
#include "app/testing/camera_fixtures.h"
#include "app/testing/overlay_vectors.h"
#include "base/threads/mx_threads.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = 30s;

// Records every hand-over of the device clients, with the number of driver
// calls made by then.
class RecordingClientSink : public CameraClientSink {
 public:
  struct Attach {
    CameraDeviceClient* camera;
    ZPTarnVideoTracker* tracker;
    AudioDeviceClient* audio;
    size_t driverCalls;
    bool threadEnded;  // the thread had logged its end
    int32_t priority;  // of the thread that handed them over
  };
  RecordingClientSink(std::shared_ptr<FakeDeviceDriver> driver, const AppLogCapture& log)
      : mDriver(std::move(driver)), mLog(log) {}
  void AttachDeviceClients(CameraDeviceClient* camera, ZPTarnVideoTracker* tracker, AudioDeviceClient* audio) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mAttaches.push_back({camera, tracker, audio, mDriver->Calls().size(), mLog.Count("processor_error") > 0,
                         MxGetCurrentThreadPriority()});
    mChanged.notify_all();
  }
  bool WaitForAttaches(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kDeadline, [&] { return mAttaches.size() >= count; });
  }
  std::vector<Attach> Attaches() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAttaches;
  }

 private:
  std::shared_ptr<FakeDeviceDriver> mDriver;
  const AppLogCapture& mLog;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Attach> mAttaches;
};

class TrackerStub : public ZPTarnVideoTracker {
 public:
  void VideoResolutionChanged(uint32_t, uint32_t) override {}
};

class CameraObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors = OverlayVectors::Load();
    ASSERT_FALSE(vectors.pngs.empty());
    vectors.RegisterPngs();
    sink = std::make_shared<RecordingClientSink>(devices.camera, log);
  }
  void TearDown() override { vectors.UnregisterPngs(); }

  size_t Count(uint32_t code) const { return devices.camera->CallCount(code); }
  bool WaitForCalls(uint32_t code, size_t count) const {
    return devices.camera->WaitFor(
        [&](const std::vector<FakeDeviceCall>& calls) {
          return size_t(std::count_if(calls.begin(), calls.end(), [&](const FakeDeviceCall& c) { return c.code == code; })) >= count;
        },
        kDeadline);
  }
  bool WaitForLog(const std::string& line) const {
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end) {
      if (log.Count(line) > 0) return true;
      // The log has no event of its own; the driver's calls come often.
      devices.camera->WaitFor([](const std::vector<FakeDeviceCall>&) { return false; }, 20ms);
    }
    return false;
  }
  // The expected ARGB32 frame of animation resource id at 40 x 30 (black
  // when the vectors hold none: its resource is missing).
  std::vector<uint8_t> ExpectedFrame(int32_t id, int32_t width, int32_t height) const {
    for (const auto& a : vectors.animations) {
      if (a.id == id && a.width == width && a.height == height) return a.frame;
    }
    std::vector<uint8_t> black(size_t(width) * height * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 0xFF;
    return black;
  }

  AppLogCapture log;
  FakeAppDevices devices;
  OverlayVectors vectors;
  std::shared_ptr<RecordingClientSink> sink;
  TrackerStub tracker;
};

TEST_F(CameraObjectTest, WithoutAReaderItPollsOnceASecondAndWritesNothing) {
  CameraObject camera(sink, &tracker, nullptr);
  ASSERT_TRUE(WaitForCalls(kIoctlGetFrameInfo, 3));
  camera.Stop();
  const auto infos = devices.camera->Calls(kIoctlGetFrameInfo);
  for (size_t i = 1; i < infos.size(); ++i) EXPECT_GE(infos[i].time - infos[i - 1].time, 1000ms) << i;
  EXPECT_EQ(Count(kIoctlWriteBuffered), 0u);
  int32_t w = 0, h = 0;
  EXPECT_FALSE(camera.GetLastFrameSize(&w, &h));
  EXPECT_EQ(log.Count("Decode thread finished ok"), 1u);
}

TEST_F(CameraObjectTest, AReaderGetsABlackFrameThenTheAnimationUntilItStops) {
  devices.camera->SetFrameInfo(MakeCameraRecord(40, 30, kCameraARGB32));
  const int32_t counter = GetAnimationFrameCounter();
  const Clock::time_point start = Clock::now();
  CameraObject camera(sink, &tracker, nullptr);
  // A whole loop of the animation and a few frames more.
  const size_t frames = 1 + kAnimationFrameCount + 3;
  ASSERT_TRUE(WaitForCalls(kIoctlWriteBuffered, frames));
  devices.camera->SetFrameInfo(MakeFrameInfoRecord(0, 0, 32, 0, 0, 0));
  ASSERT_TRUE(WaitForLog("STATE_ANIMATING -> STATE_IDLE"));
  const Clock::time_point idle = Clock::now();
  ASSERT_TRUE(devices.camera->WaitFor(
      [&](const std::vector<FakeDeviceCall>& calls) { return !calls.empty() && calls.back().time > idle; }, kDeadline));
  camera.Stop();

  const auto writes = devices.camera->Calls(kIoctlWriteBuffered);
  ASSERT_GE(writes.size(), frames);
  EXPECT_GE(writes[0].time - start, 1000ms);
  EXPECT_EQ(writes[0].input, ExpectedFrame(-1, 40, 30)) << "the first frame is black";
  EXPECT_EQ(log.Count("STATE_IDLE -> STATE_ANIMATING (40 x 30)"), 1u);
  for (size_t k = 1; k < writes.size(); ++k) {
    const int32_t id = kAnimationFirstResource + int32_t((size_t(counter) + k - 1) % kAnimationFrameCount);
    ASSERT_EQ(writes[k].input, ExpectedFrame(id, 40, 30)) << "frame " << k << " resource " << id;
    EXPECT_GE(writes[k].time - writes[0].time, 33ms * int64_t(k)) << k;
  }
  EXPECT_EQ(devices.camera->CallCount(kIoctlCommitFrameBuffer), writes.size());
  // Back to polling two seconds after the last frame, then once a second.
  const auto infos = devices.camera->Calls(kIoctlGetFrameInfo);
  std::vector<Clock::time_point> after;
  for (const auto& c : infos) {
    if (c.time > writes.back().time) after.push_back(c.time);
  }
  ASSERT_GE(after.size(), 2u);
  auto gap = std::adjacent_find(after.begin(), after.end(),
                                [](Clock::time_point a, Clock::time_point b) { return b - a >= 1000ms; });
  ASSERT_NE(gap, after.end()) << "no poll at 1 s";
  EXPECT_GE(*(gap + 1) - writes.back().time, 3000ms);
  int32_t w = 0, h = 0;
  EXPECT_TRUE(camera.GetLastFrameSize(&w, &h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
}

TEST_F(CameraObjectTest, StreamingCancelsTheAnimationAndLendsTheClients) {
  devices.camera->SetFrameInfo(MakeCameraRecord(40, 30, kCameraNV12));
  AudioDeviceClient audio;
  CameraObject camera(sink, &tracker, &audio);
  ASSERT_TRUE(WaitForCalls(kIoctlWriteBuffered, 4));
  camera.SignalStreamingStarted();
  ASSERT_TRUE(sink->WaitForAttaches(1));
  auto attaches = sink->Attaches();
  ASSERT_NE(attaches[0].camera, nullptr);
  EXPECT_EQ(attaches[0].tracker, &tracker);
  EXPECT_EQ(attaches[0].audio, &audio);
  // The camera thread lends them, and it runs below normal.
  EXPECT_EQ(attaches[0].priority, kMxThreadPriorityBelowNormal);
  EXPECT_EQ(log.Count("STATE_ANIMATING -> STATE_ZEPHRIN"), 1u);
  // While the clients are lent out the thread calls the driver no more.
  const size_t lent = attaches[0].driverCalls;
  EXPECT_FALSE(devices.camera->WaitFor(
      [&](const std::vector<FakeDeviceCall>& calls) { return calls.size() > lent; }, 300ms));
  camera.SignalStreamingStopped();
  ASSERT_TRUE(sink->WaitForAttaches(2));
  attaches = sink->Attaches();
  EXPECT_EQ(attaches[1].camera, nullptr);
  EXPECT_EQ(attaches[1].audio, nullptr);
  EXPECT_EQ(attaches[1].driverCalls, lent);
  // Polling and then the animation come back.
  const size_t writes = Count(kIoctlWriteBuffered);
  ASSERT_TRUE(WaitForCalls(kIoctlWriteBuffered, writes + 2));
  EXPECT_EQ(log.Count("STATE_ZEPHRIN -> STATE_IDLE"), 1u);
}

TEST_F(CameraObjectTest, StopWhileStreamingDetachesBeforeTheThreadEnds) {
  // Stop right after the hand-over, a few times: the stop may come before
  // or after the thread's next wait.
  for (int32_t round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    log.Clear();
    auto roundSink = std::make_shared<RecordingClientSink>(devices.camera, log);
    CameraObject camera(roundSink, &tracker, nullptr);
    camera.SignalStreamingStarted();
    ASSERT_TRUE(roundSink->WaitForAttaches(1));
    camera.Stop();
    const auto attaches = roundSink->Attaches();
    ASSERT_EQ(attaches.size(), 2u);
    EXPECT_NE(attaches[0].camera, nullptr);
    EXPECT_EQ(attaches[1].camera, nullptr);
    EXPECT_FALSE(attaches[1].threadEnded);
    EXPECT_EQ(log.Count("processor_error"), 1u);
    EXPECT_EQ(log.Count("Decode thread finished ok"), 1u);
  }
}

// A stop signalled while no phone streams finds no session to end: the next
// session keeps the device clients until it is stopped itself. A start
// that comes again while streaming is the same session.
TEST_F(CameraObjectTest, AStrayStopLeavesTheNextSessionAlone) {
  // Stop right after the hand-over, a few times: a stop left pending would
  // be taken first, as soon as the thread waits in the streaming state.
  for (int32_t round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    log.Clear();
    auto roundSink = std::make_shared<RecordingClientSink>(devices.camera, log);
    CameraObject camera(roundSink, &tracker, nullptr);
    camera.SignalStreamingStopped();
    camera.SignalStreamingStarted();
    ASSERT_TRUE(roundSink->WaitForAttaches(1));
    camera.SignalStreamingStarted();
    camera.Stop();
    const auto attaches = roundSink->Attaches();
    ASSERT_EQ(attaches.size(), 2u);
    EXPECT_NE(attaches[0].camera, nullptr);
    EXPECT_EQ(attaches[1].camera, nullptr);
    EXPECT_EQ(log.Count("STATE_ZEPHRIN -> STATE_IDLE"), 0u);
  }
}

// A stop and the next start that both come before the thread looks give
// the new session a hand-over of its own.
TEST_F(CameraObjectTest, ASessionThatEndsAndStartsAgainIsHandedOverAgain) {
  CameraObject camera(sink, &tracker, nullptr);
  camera.SignalStreamingStarted();
  ASSERT_TRUE(sink->WaitForAttaches(1));
  camera.SignalStreamingStopped();
  camera.SignalStreamingStarted();
  ASSERT_TRUE(sink->WaitForAttaches(3));
  camera.SignalStreamingStopped();
  ASSERT_TRUE(sink->WaitForAttaches(4));
  camera.Stop();
  const auto attaches = sink->Attaches();
  ASSERT_EQ(attaches.size(), 4u);
  EXPECT_NE(attaches[0].camera, nullptr);
  EXPECT_EQ(attaches[1].camera, nullptr);
  EXPECT_NE(attaches[2].camera, nullptr);
  EXPECT_EQ(attaches[3].camera, nullptr);
  EXPECT_EQ(log.Count("STATE_ZEPHRIN -> STATE_IDLE"), 2u);
}

TEST_F(CameraObjectTest, DrawAnimationFrameClearsToBlackAndClipsSmallFrames) {
  CameraObject camera(sink, &tracker, nullptr);
  auto advanceTo = [&](int32_t value) {
    uint8_t unused[4];
    while (GetAnimationFrameCounter() != value) camera.DrawAnimationFrame(unused, 1, 1, kCameraOtherFormat);
  };
  // Resource 2000 (20 x 14) in a 15 x 8 frame: clipped on every side.
  advanceTo(0);
  std::vector<uint8_t> frame(15 * 8 * 4, 0x33);
  camera.DrawAnimationFrame(frame.data(), 15, 8, kCameraARGB32);
  EXPECT_EQ(frame, ExpectedFrame(2000, 15, 8));
  EXPECT_EQ(GetAnimationFrameCounter(), 1);

  // A missing frame leaves each format's black.
  const struct {
    int32_t format;
    std::vector<uint8_t> black;
  } cases[] = {
      {kCameraNV12, {0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 128}},
      {kCameraYUY2, {0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80}},
  };
  for (const auto& c : cases) {
    advanceTo(10);
    std::vector<uint8_t> small(c.black.size(), 0x33);
    camera.DrawAnimationFrame(small.data(), 4, 2, c.format);
    EXPECT_EQ(small, c.black) << c.format;
  }
  // After frame 2050 the loop starts again.
  advanceTo(50);
  uint8_t unused[4];
  camera.DrawAnimationFrame(unused, 1, 1, kCameraOtherFormat);
  EXPECT_EQ(GetAnimationFrameCounter(), 0);
}

}  // namespace
