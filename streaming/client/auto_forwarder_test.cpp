// The forwarders' reordered time line and their delivery, against a fake
// governor (chosen time mappings and delivery times, recorded dispositions),
// a recording client and a clock the test sets: no test waits for real time
// to pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "base/testing/recording_logger.h"
#include "sockets/core/sideband_list.h"
#include "streaming/client/auto_callbacks.h"
#include "streaming/client/auto_forwarder.h"
#include "streaming/client/auto_media_forwarders.h"
#include "streaming/client/auto_socket_forwarders.h"
#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/receive/receiver_hooks.h"
#include "streaming/receive/reframer_specs.h"
#include "video/testing/video_test_sockets.h"
#include "video/video_sockets.h"

namespace {

// Fixed starting value of every test clock and also the delivery time of any PTS without a
// SetWhen, so an untouched frame is exactly on time: when - now = 0.
constexpr int64_t kNow = 1'000'000'000'000;  // the test clock, program-clock ns
// Equal to the client's default output scale of 90000, so stream ticks and output ticks compare
// one to one and the expected stamps need no conversion.
constexpr int32_t kStreamScale = 90000;       // the fake governor's time base

// One report to the governor. A track or PTS of -1 means none was given; accepted is the last
// argument of TrackTagDisposition, and the overflow test expects 0 there for a sample that never
// got into the mailbox.
struct SDisposition {
  int32_t track = -1;
  int64_t pts = -1;
  int32_t disposition = 0;
  int64_t accepted = 0;
};

// A governor whose tags map sample P = PTS to playback S = PTS + delay (both
// in kStreamScale units) and whose delivery times the test chooses per PTS.
template <class G>
class TForwardGovernor : public G {
 public:
  using G::G;

  // Atomic because the forwarder thread may read the delay in GetTagTiming while the test changes
  // it.
  void SetDelay(int64_t ticks) { mDelay.store(ticks); }
  // Call it before the frame reaches the forwarder or puller: a PTS that is missing when
  // GetTagPlaybackTime looks it up is taken as due at kNow.
  void SetWhen(int64_t pts, int64_t when) {
    std::lock_guard<std::mutex> lock(mMutex);
    mWhen[pts] = when;
  }
  // Returns a copy made under the lock, so the test can index it while the forwarder thread goes
  // on appending.
  std::vector<SDisposition> Dispositions() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDispositions;
  }
  // Counts all reports since the governor was made, not new ones, which is why loops wait for i +
  // 1. The tests read the time line and the client's counters right after it returns, so they
  // depend on CompleteForward reporting to the governor as its last step. False after 20 s of real
  // time, so a stuck thread fails the test instead of hanging it.
  bool WaitForDispositions(size_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mDispositions.size() >= n; });
  }

  int32_t GetTimeScale() const override { return kStreamScale; }
  // Gives sample and playback spans of zero length, since start and end are the same tick. A tag
  // without times leaves timing as the caller passed it.
  void GetTagTiming(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue*, bool,
                    CTagTiming& timing) override {
    CTimeValue pts;
    if (!ZPGetTagTimes(tag, &pts, nullptr)) return;
    timing.mSampleStart = timing.mSampleEnd = pts;
    // With PTS 1000 and the default delay of 9000 the playback tick is 10,000, and the difference
    // of 9000 is what the forwarder hands out as the offset.
    timing.mPlaybackStart = timing.mPlaybackEnd = pts + CTimeValue(mDelay.load());
  }
  // The time is on the program clock in nanoseconds, unlike the PTS used as the key, which is in
  // stream ticks.
  int64_t GetTagPlaybackTime(const CCountedPtr<CBitstreamTag>& tag) override {
    CTimeValue pts;
    ZPGetTagTimes(tag, &pts, nullptr);
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mWhen.find(pts.whole);
    return found != mWhen.end() ? found->second : kNow;
  }
  // Runs on whichever thread settles the sample: the forwarder thread after a delivery, the
  // writing thread for an overflow drop. The lock covers both, and the notification wakes
  // WaitForDispositions.
  void TrackTagDisposition(const int32_t* track, const CCountedPtr<CBitstreamTag>& tag, int32_t disposition,
                           int64_t, int64_t, int64_t accepted) override {
    CTimeValue pts;
    ZPGetTagTimes(tag, &pts, nullptr);
    std::lock_guard<std::mutex> lock(mMutex);
    mDispositions.push_back({track != nullptr ? *track : -1, pts.whole, disposition, accepted});
    mChanged.notify_all();
  }

 private:
  // 9000 ticks are 0.1 s. It has to be positive by default, because a forwarder does not start its
  // time line on a zero or negative playback delay.
  std::atomic<int64_t> mDelay{9000};
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::map<int64_t, int64_t> mWhen;
  std::vector<SDisposition> mDispositions;
};

using CFakeGovernor = TForwardGovernor<ZPDelayGovernor>;

// A learning governor that is willing to save at any moment, so the spacing of the offers seen by
// the test comes from the forwarder's own five-second timer and not from the governor's
// conditions.
class CFakeLearningGovernor : public TForwardGovernor<ZPLearningDelayGovernor> {
 public:
  using TForwardGovernor<ZPLearningDelayGovernor>::TForwardGovernor;
  bool ShouldSaveDatabase() override { return true; }
  // The stored entries as they are, without a connection's weighted
  // statistics folded in.
  CCountedPtr<CCountedAtom> Save() override { return ZPLatencyDatabase::Save(); }
};

// What the client was handed for one sample. The PTS comes from the tag in stream ticks; the other
// three are the values the forwarder computed on its output time line.
struct SDelivered {
  int64_t pts;
  CTimeValue timestamp;
  CTimeValue duration;
  CTimeValue offset;
};

// A client that records what it is handed, may refuse one PTS and may hold
// the forwarder thread in its callback until the test opens the gate.
class CRecordingClient : public ZPAutoCallbacks {
 public:
  using ZPAutoCallbacks::ZPAutoCallbacks;

  // Picture and sound both end in Record, so the gate and the refusal work the same way for either
  // kind of forwarder.
  bool ForwardVideoSample(const CCountedPtr<CAbstractFrame>&, const int64_t*, const CTimeValue& timestamp,
                          const CTimeValue& duration, const CTimeValue& offset,
                          const CCountedPtr<CBitstreamTag>& tag) override {
    return Record(tag, timestamp, duration, offset);
  }
  bool ForwardAudioSample(const CCountedPtr<CSoundBuffer>&, const int64_t*, const CTimeValue& timestamp,
                          const CTimeValue& duration, const CTimeValue& offset,
                          const CCountedPtr<CBitstreamTag>& tag) override {
    return Record(tag, timestamp, duration, offset);
  }
  void FirstBlockedFrame() override { ++blockedCalls; }
  // An empty block is not counted, so the statistics test needs a governor that really has an
  // entry stored.
  void StoreLatencyStats(const std::vector<uint8_t>& block) override {
    if (!block.empty()) ++storedStats;
  }

  std::vector<SDelivered> Delivered() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDelivered;
  }
  // No notification here: closing the gate cannot satisfy a waiter, since Record waits for it to
  // open and WaitUntilHeld waits for mHeld.
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mMutex);
    mGateOpen = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mMutex);
    mGateOpen = true;
    mChanged.notify_all();
  }
  // Succeeds only for a sample that met a closed gate. With the gate open, Record sets and clears
  // mHeld without letting go of the mutex, so the test never sees it set.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mHeld; });
  }

  // The initial -1 matches no PTS the tests use, so nothing is refused until a test sets it. Set
  // it before writing the frame concerned.
  std::atomic<int64_t> refusedPts{-1};
  std::atomic<int32_t> blockedCalls{0};
  std::atomic<int32_t> storedStats{0};

 private:
  // Runs inside the client callback, so a closed gate stalls the whole forwarder thread, and
  // samples written meanwhile pile up in the mailbox.
  bool Record(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue& timestamp, const CTimeValue& duration,
              const CTimeValue& offset) {
    CTimeValue pts;
    ZPGetTagTimes(tag, &pts, nullptr);
    std::unique_lock<std::mutex> lock(mMutex);
    mHeld = true;
    mChanged.notify_all();
    // The result is ignored on purpose of progress: if a failed assertion leaves the gate closed,
    // the thread goes on after 20 s and the forwarder can still be taken down.
    mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mGateOpen; });
    mHeld = false;
    // A refused sample is not recorded. The false travels back through ForwardSample, becomes a
    // delivery error and ends the forwarder thread.
    if (pts.whole == refusedPts.load()) return false;
    mDelivered.push_back({pts.whole, timestamp, duration, offset});
    return true;
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<SDelivered> mDelivered;
  bool mGateOpen = true;
  bool mHeld = false;
};

// A forwarder on the test's clock whose sleeps until the delivery time
// return at once.
template <class F>
class TTestForwarder : public F {
 public:
  using F::F;
  // Atomic because the forwarder thread reads it during a delivery. Move it before writing the
  // frame that should see the new time.
  std::atomic<int64_t> clock{kNow};

 protected:
  int64_t CurrentTime() const override { return clock.load(); }
  // A frame due 9.999 s ahead is therefore handed over immediately; the delivery rules still see
  // its full delay, because they compare times from CurrentTime and the governor.
  void SleepUntil(int64_t) override {}
};

using CTestVideoForwarder = TTestForwarder<ZPAutoVideoForwarder>;
using CTestAudioForwarder = TTestForwarder<ZPAutoAudioForwarder>;

// The position is stored inside the tag, and its bit 0 marks a blocked frame. It is separate from
// the sideband position, which pairs a tag with a written element.
CCountedPtr<CBitstreamTag> StreamTag(int64_t pts, int64_t position = 0) {
  return CCountedPtr<CBitstreamTag>(
      new CBitstreamTagPTS(pts, 0, position, -1, -1, kStreamScale, CBitstreamTimeBasePtr()));
}

// Stream description in which only the frame rate varies; the forwarders that take a stream read
// their rate from it.
CCountedPtr<ZPStreamInfoVideo> VideoInfo(const CFrameRate& rate) {
  return CCountedPtr<ZPStreamInfoVideo>(new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 0, 0}, CImageTraits(), rate,
                                                              90000, CTimeValue(int64_t{0}), 0, CImageRect(), 1,
                                                              CAtomUUID{}, CAtomUUID{}, 1, CModuleOrigin(), 0));
}

ZPStreamInfoPtr AudioInfo() {
  return ZPStreamInfoPtr(new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 0, 0}, CSoundTraits(6, 2, 48000), 1, 48000,
                                               CTimeValue(int64_t{0}), 0, CAtomUUID{}, CAtomUUID{}, 1, CModuleOrigin(),
                                               0));
}

// Needed because the thread reports the last disposition before it finishes, so a test that has
// seen the report may still find the operation running. The deadline uses the real steady clock,
// as the test clock does not advance by itself.
bool WaitUntilDone(CCancelableOperation& operation) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (operation.GetState() != CCancelableOperation::kStateDone) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Common setup of a recording logger, an endpoint, a fake governor and a recording client. The
// endpoint and the client log to the same logger, so a test can search one text for lines from
// either side.
class ForwarderTest : public testing::Test {
 protected:
  // Some tests also call this at the top of a loop pass. Replacing all four objects resets the
  // recorded reports, the log and the client's time line, so counts in every pass start at zero.
  void SetUp() override {
    logger = new CRecordingLogger();
    endpoint = new CGovernorTestEndpoint(logger);
    governor = new CFakeGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr);
    client = new CRecordingClient(CRelayLoggerPtr(logger.Get()));
  }

  // Builds a running video forwarder. The governor has to be set before the first sample, since
  // QueueSample fails without one, and the operation has to be started, since samples are
  // otherwise ignored.
  CCountedPtr<CTestVideoForwarder> StartVideo(const ZPDelayGovernorPtr& g, int32_t policy = 2) {
    ZPForwarderParameters parameters = client->GetVideoParameters();
    parameters.OverflowPolicy = policy;
    CCountedPtr<CTestVideoForwarder> forwarder(new CTestVideoForwarder(ZPAutoCallbacksPtr(client.Get()), parameters));
    // At 30 frames per second and 90,000 ticks per second one frame advances the time line by 3000
    // ticks, the step used in all expected video stamps.
    forwarder->SetFrameRate(CFrameRate{30, 1, 30.0});
    forwarder->SetDelayGovernor(g);
    forwarder->StartOperation();
    return forwarder;
  }

  // Writes one frame through the forwarder's socket face with its tag in
  // the request's sideband at the write position.
  static void WriteFrame(CTestVideoForwarder& forwarder, int64_t position, int64_t pts, int64_t tagPosition = 0) {
    CAbstractFramePtr frame = video_test::IdFrame(static_cast<int32_t>(pts + 1));
    CSidebandList sideband;
    // The sideband position must equal the position passed to Write, because the forwarder looks
    // for the tag of an element at the element's own position.
    sideband.Insert(StreamTag(pts, tagPosition), position);
    // The element is the smart pointer itself, passed by address, so the local frame has to live
    // until Write returns. With no deadline the call may also wait for a mailbox slot, which it
    // does not do for a sample that is dropped.
    forwarder.Write(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(&frame)), 1, position,
                    &sideband, CSocketDeadline::Forever(), nullptr);
  }

  // Leaves an operation alone that was not started. For a started one it ends the delivery thread
  // before the test drops its reference.
  static void Stop(CCancelableOperation& forwarder) {
    if (forwarder.GetState() > CCancelableOperation::kStateInited) forwarder.AbortOperation();
  }

  CCountedPtr<CRecordingLogger> logger;
  CCountedPtr<CGovernorTestEndpoint> endpoint;
  CCountedPtr<CFakeGovernor> governor;
  CCountedPtr<CRecordingClient> client;
};

// A duration is a whole number of ticks plus a signed fraction. For sound it is frames * timescale
// / rate: 1024 * 90000 / 48000 = 1920 exactly, while zero frames or a zero rate give zero and not
// a division error.
TEST_F(ForwarderTest, SampleDurationsOnTheOutputTimeLine) {
  const struct {
    int64_t frames;
    int32_t rate;
    int64_t whole;
    double fraction;
  } sound[] = {
      {1024, 48000, 1920, 0.0},
      {1024, 44100, 2090, 1024.0 * 90000 / 44100 - 2090},  // 2089.795..., exact in the fraction
      {1024, 0, 0, 0.0},                                    // no rate: the time line holds still
      {0, 48000, 0, 0.0},
  };
  for (const auto& c : sound) {
    SCOPED_TRACE(testing::Message() << c.frames << " at " << c.rate);
    const CTimeValue duration = ZPSoundBufferDuration(90000, c.frames, c.rate);
    EXPECT_EQ(duration.whole, c.whole);
    EXPECT_NEAR(duration.fraction, c.fraction, 1e-9);
  }
  // The whole part is rounded to nearest, not cut off: 2089.796 becomes 2090 with a fraction of
  // -0.204. Keeping that fraction stops the sound line from drifting by a fifth of a tick per
  // buffer.
  EXPECT_NEAR(ZPSoundBufferDuration(90000, 1024, 44100).fraction, -0.204, 0.001);

  // A frame lasts timescale / rate ticks, about 3003.003 at 29.97. Zero, negative, NaN and
  // infinite rates all give a duration of zero, so a bad rate can't move the time line backwards
  // or make it invalid.
  const struct {
    double rate;
    double ticks;
  } video[] = {{30.0, 3000.0}, {29.97, 90000 / 29.97}, {0.0, 0.0}, {-5.0, 0.0},
               {std::numeric_limits<double>::quiet_NaN(), 0.0}, {std::numeric_limits<double>::infinity(), 0.0}};
  for (const auto& c : video) {
    SCOPED_TRACE(c.rate);
    // Numerator and denominator are zero here, which shows that the duration is computed from the
    // floating-point value alone.
    EXPECT_NEAR(ZPVideoFrameDuration(90000, CFrameRate{0, 0, c.rate}).ToDouble(), c.ticks, 1e-6);
  }
}

// The first stream to start fixes the client's joint delta, output stamp minus playback tick:
// 900,000 - 1,000,000 = -100,000. The second stream adds the same delta, so 1,180,000 becomes
// 1,080,000 and the two stay in sync. A start at 100,000 would give 0 and one at 50,000 would give
// -50,000; both are raised to 1 and logged.
TEST_F(ForwarderTest, StreamsOfOneClientShareOneTimeLine) {
  // S in stream ticks (90 kHz) of the second stream; the first starts at
  // 1,000,000 with D = 9000 (0.1 s).
  const struct {
    const char* name;
    int64_t secondStart;
    int64_t secondStamp;
    bool badStart;
  } cases[] = {
      {"2 s later", 1'180'000, 1'080'000, false},
      {"1 s earlier", 910'000, 810'000, false},
      {"exactly the baseline earlier", 100'000, 1, true},
      {"more than the baseline earlier", 50'000, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the warning of an earlier case would still be in the log and would decide the
    // check of a later one.
    logger->Clear();
    // New forwarders in every pass: the delta is fixed by the first stamp, and it is dropped when
    // both are destroyed at the end of the pass.
    CCountedPtr<CTestVideoForwarder> video(
        new CTestVideoForwarder(ZPAutoCallbacksPtr(client.Get()), client->GetVideoParameters()));
    CCountedPtr<CTestAudioForwarder> audio(
        new CTestAudioForwarder(ZPAutoCallbacksPtr(client.Get()), client->GetAudioParameters()));
    video->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));
    audio->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));

    CTimeValue offset(int64_t{0});
    // The governor adds its delay of 9000 to the PTS, so subtracting it here makes the playback
    // tick exactly 1,000,000. The stamp is the baseline, 10 s * 90,000.
    EXPECT_EQ(video->AcquireReorderingTimeStamp(StreamTag(1'000'000 - 9000), offset), CTimeValue(int64_t{900'000}));
    EXPECT_EQ(offset, CTimeValue(int64_t{9000}));
    EXPECT_EQ(audio->AcquireReorderingTimeStamp(StreamTag(c.secondStart - 9000), offset),
              CTimeValue(c.secondStamp));
    // Compares both ways: the warning has to appear in the two clamped cases and has to be absent
    // in the others.
    EXPECT_EQ(logger->Joined().find("ended up with a bad starting timestamp") != std::string::npos, c.badStart)
        << logger->Joined();
    // Destroying the forwarders of this case resets the client's time line.
  }
}

// The first stamp sets the origin for all streams of the client, so a forwarder refuses to start
// on a tag whose playback is not later than its sample. It returns an invalid stamp and tries
// again with the next tag.
TEST_F(ForwarderTest, TimeLineWaitsForAPositivePlaybackDelay) {
  CCountedPtr<CTestVideoForwarder> video(
      new CTestVideoForwarder(ZPAutoCallbacksPtr(client.Get()), client->GetVideoParameters()));
  CTimeValue offset(int64_t{0});
  // No governor yet: invalid.
  EXPECT_FALSE(video->AcquireReorderingTimeStamp(StreamTag(1000), offset).IsSet());
  video->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));
  for (int64_t delay : {int64_t{0}, int64_t{-90}}) {
    governor->SetDelay(delay);
    EXPECT_FALSE(video->AcquireReorderingTimeStamp(StreamTag(1000), offset).IsSet()) << delay;
    // A refused start must not leave a delta behind, or the next stream would be lined up with a
    // tag that was never used.
    EXPECT_TRUE(ZPAutoCallbacks::IsJointDeltaUnset(client->GetJointDelta()));
  }
  // One tick is the smallest delay that starts the line. The stamp is the plain baseline of
  // 900,000, whatever the size of the delay.
  governor->SetDelay(1);
  EXPECT_EQ(video->AcquireReorderingTimeStamp(StreamTag(1000), offset), CTimeValue(int64_t{900'000}));
  // A tag whose playback span is unusable gives an invalid stamp and a
  // verbose line, and leaves the started line alone.
  governor->SetDelay(-2000);
  // PTS 1000 with a delay of -2000 puts playback at -1000. Here the tag itself is rejected,
  // although the line is already running.
  EXPECT_FALSE(video->AcquireReorderingTimeStamp(StreamTag(1000), offset).IsSet());
  EXPECT_NE(logger->Joined().find("Video invalid tag to AcquireReorderingTimeStamp(): "), std::string::npos);
  EXPECT_EQ(video->GetNextTimeStamp(), CTimeValue(int64_t{900'000}));
}

// The delta belongs to the client and lasts as long as any of its forwarders. The audio forwarder
// here never asks for a stamp, yet being constructed is enough to keep the delta alive.
TEST_F(ForwarderTest, JointDeltaIsResetOnlyWhenTheLastForwarderGoes) {
  CCountedPtr<CTestVideoForwarder> video(
      new CTestVideoForwarder(ZPAutoCallbacksPtr(client.Get()), client->GetVideoParameters()));
  CCountedPtr<CTestAudioForwarder> audio(
      new CTestAudioForwarder(ZPAutoCallbacksPtr(client.Get()), client->GetAudioParameters()));
  video->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));
  CTimeValue offset(int64_t{0});
  video->AcquireReorderingTimeStamp(StreamTag(450'000), offset);
  const CTimeValue joint = client->GetJointDelta();
  // The playback tick is 450,000 + 9000 = 459,000, so the delta is 900,000 - 459,000 = 441,000.
  EXPECT_EQ(joint, CTimeValue(int64_t{900'000 - 459'000}));
  // This is the last reference, so the destructor runs here and takes the forwarder off the
  // client's count. The delta must survive, because a later stream still has to line up with the
  // first.
  video.Clear();
  EXPECT_EQ(client->GetJointDelta(), joint);
  EXPECT_EQ(client->GetForwarderCount(), 1);
  audio.Clear();
  EXPECT_TRUE(ZPAutoCallbacks::IsJointDeltaUnset(client->GetJointDelta()));
  EXPECT_EQ(client->GetForwarderCount(), 0);
}

// Three outcomes by when - now. Up to 200 ms late, inclusive, a frame is delivered; later than
// that it is dropped as stale; at 10 s or more in either direction it is dropped as out of range.
// The -10 s case is logged as out of range and not as stale, so the range check takes precedence.
TEST_F(ForwarderTest, DeliveryRulesAtTheDeliveryTime) {
  const struct {
    int64_t delay;  // when - now
    bool delivered;
    const char* logged;
  } cases[] = {
      {0, true, nullptr},
      {-200'000'000, true, nullptr},
      {-200'000'001, false, "Dropping stale video frame with timestamp="},
      {9'999'999'999, true, nullptr},
      {10'000'000'000, false, " has out-of-range live delay="},
      {-10'000'000'000, false, " has out-of-range live delay="},
      {INT64_MIN / 2, false, " has out-of-range live delay="},  // the difference saturates
  };
  CCountedPtr<CTestVideoForwarder> forwarder = StartVideo(ZPDelayGovernorPtr(governor.Get()));
  int64_t pts = 1000;
  for (size_t i = 0; i < std::size(cases); ++i, pts += 3000) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.delay);
    logger->Clear();
    governor->SetWhen(pts, kNow + c.delay);
    WriteFrame(*forwarder, static_cast<int64_t>(i), pts);
    // Waiting for every frame keeps the mailbox free for the next one. Otherwise the frames that
    // are more than 5 ms late could be dropped by the overflow policy and never reach the rules
    // under test.
    ASSERT_TRUE(governor->WaitForDispositions(i + 1));
    // Dropped or not, the sample is handled: Success, and the line moves on.
    EXPECT_EQ(governor->Dispositions()[i].disposition, kZPTagDispositionSuccess);
    EXPECT_EQ(governor->Dispositions()[i].track, 0);
    const std::vector<SDelivered> delivered = client->Delivered();
    // After a drop the last recorded frame is still that of an earlier case, so its PTS is what
    // tells a new delivery from an old one.
    const bool wasDelivered = !delivered.empty() && delivered.back().pts == pts;
    EXPECT_EQ(wasDelivered, c.delivered);
    if (wasDelivered) {
      // The stamp counts dropped frames too: case 3 gets 909,000 although case 2 was dropped. A
      // gap in delivery thus stays a gap on the client's time line instead of pulling later frames
      // forward.
      EXPECT_EQ(delivered.back().timestamp.whole, 900'000 + 3000 * static_cast<int64_t>(i));
      EXPECT_EQ(delivered.back().duration.whole, 3000);
      EXPECT_EQ(delivered.back().offset, CTimeValue(int64_t{9000}));
    }
    if (c.logged != nullptr) {
      EXPECT_NE(logger->Joined().find(c.logged), std::string::npos) << logger->Joined();
    }
  }
  // Seven frames of 3000 ticks, delivered or dropped, bring the line to 921,000.
  EXPECT_EQ(forwarder->GetNextTimeStamp().whole, 900'000 + 3000 * static_cast<int64_t>(std::size(cases)));
  Stop(*forwarder);
}

// A false from the client is treated differently from a drop: the governor gets a delivery error,
// the time line stays where it was and the thread ends.
TEST_F(ForwarderTest, RefusedFrameIsADeliveryErrorAndEndsTheThread) {
  CCountedPtr<CTestVideoForwarder> forwarder = StartVideo(ZPDelayGovernorPtr(governor.Get()));
  WriteFrame(*forwarder, 0, 1000);
  ASSERT_TRUE(governor->WaitForDispositions(1));
  client->refusedPts = 4000;
  WriteFrame(*forwarder, 1, 4000);
  ASSERT_TRUE(governor->WaitForDispositions(2));
  EXPECT_EQ(governor->Dispositions()[1].disposition, kZPTagDispositionDeliveryError);
  // 900,000 plus the one accepted frame of 3000 ticks.
  EXPECT_EQ(forwarder->GetNextTimeStamp().whole, 903'000);  // not advanced by the refused frame
  // The report arrives before the thread has finished, and the following check needs an operation
  // that is no longer running.
  ASSERT_TRUE(WaitUntilDone(*forwarder));
  EXPECT_NE(logger->Joined().find("ZPAutoVideoForwarder: Error forwarding video sample."), std::string::npos);
  // Later samples are ignored without a report.
  EXPECT_EQ(forwarder->QueueSample(CCountedObjectPtr(video_test::IdFrame(9).Get()), StreamTag(7000)), kResultSuccess);
  // The ignored sample returned success to its writer but was not reported, so the governor cannot
  // learn of it from this path.
  EXPECT_EQ(governor->Dispositions().size(), 2u);
}

// With one slot in the mailbox, a stalled client holds one frame and a second one waits. A new
// frame that is already more than 5 ms late then is dropped in favour of the waiting one, so the
// order of the pictures is kept.
TEST_F(ForwarderTest, OverflowDropsTheNewSampleWhileTheFirstWaits) {
  for (int32_t policy : {1, 2}) {
    SCOPED_TRACE(policy);
    SetUp();
    CCountedPtr<CTestVideoForwarder> forwarder = StartVideo(ZPDelayGovernorPtr(governor.Get()), policy);
    client->CloseGate();
    WriteFrame(*forwarder, 0, 1000);  // held in the client
    // Makes sure the first frame has left the mailbox for the client. Only then does the next
    // write find the slot free and fill it, as the rest of the test assumes.
    ASSERT_TRUE(client->WaitUntilHeld());
    WriteFrame(*forwarder, 1, 4000);  // waits in the mailbox
    // While the consumer stalls, every later sample past its lead is
    // dropped; each drop is reported to the governor and logged once, under
    // either dropping policy, so the log accounts for every lost picture.
    const int64_t late[] = {7000, 10000, 13000};
    for (size_t i = 0; i < std::size(late); ++i) {
      // The frames are 10, 11 and 12 ms late. The log states the lateness beyond the 5 ms lead, so
      // the lines read 5, 6 and 7 ms.
      governor->SetWhen(late[i], kNow - 10'000'000 - static_cast<int64_t>(i) * 1'000'000);
      WriteFrame(*forwarder, static_cast<int32_t>(2 + i), late[i]);  // more than 5 ms late with the slot taken
    }
    // No wait is needed here: a drop is reported on the writing thread before Write returns. The
    // held and the waiting frame are not settled yet, so exactly the three late ones are listed.
    std::vector<SDisposition> reported = governor->Dispositions();
    ASSERT_EQ(reported.size(), std::size(late));
    std::vector<std::string> drops;
    for (const CRecordedLine& line : logger->Lines()) {
      if (line.text.find(" output unit overflowed by ") != std::string::npos) drops.push_back(line.text);
    }
    ASSERT_EQ(drops.size(), std::size(late)) << logger->Joined();
    for (size_t i = 0; i < std::size(late); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reported[i].pts, late[i]);
      EXPECT_EQ(reported[i].disposition, kZPTagDispositionPushOverflow);
      EXPECT_EQ(reported[i].accepted, 0);
      const std::string head = "Video output unit overflowed by " + std::to_string(5 + i) + "ms, dropping sample: ";
      // Searching backwards from index 0 can match at the start alone, so this checks that the
      // line begins with the expected text.
      EXPECT_EQ(drops[i].rfind(head, 0), 0u) << drops[i];
    }
    client->OpenGate();
    // Three drops plus the two frames released by the gate.
    ASSERT_TRUE(governor->WaitForDispositions(std::size(late) + 2));
    const std::vector<SDelivered> delivered = client->Delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].pts, 4000);
    Stop(*forwarder);
  }
}

// The forwarder is never started, so both calls differ in the governor alone. The missing governor
// gives an error although the sample would be ignored anyway, which shows that it is checked
// before the state.
TEST_F(ForwarderTest, NoGovernorAndNotRunning) {
  CCountedPtr<CTestVideoForwarder> forwarder(
      new CTestVideoForwarder(ZPAutoCallbacksPtr(client.Get()), client->GetVideoParameters()));
  // No thread is running, so this call and the next must return at once without using the mailbox.
  EXPECT_EQ(forwarder->QueueSample(CCountedObjectPtr(video_test::IdFrame(1).Get()), StreamTag(1000)), kResultPointer);
  forwarder->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));
  EXPECT_EQ(forwarder->QueueSample(CCountedObjectPtr(video_test::IdFrame(1).Get()), StreamTag(1000)), kResultSuccess);
  EXPECT_TRUE(governor->Dispositions().empty());
}

// The forwarder remembers that it has reported, so the client hears of blocking once in a
// forwarder's life, however many blocked frames follow.
TEST_F(ForwarderTest, FirstBlockedFrameIsReportedOnce) {
  CCountedPtr<CTestVideoForwarder> forwarder = StartVideo(ZPDelayGovernorPtr(governor.Get()));
  // 1, 3 and 1 have bit 0 set, so three of the four frames are blocked, and the 3 shows that other
  // bits do not matter.
  const int64_t positions[] = {0, 1, 3, 1};  // bit 0: blocked
  for (size_t i = 0; i < std::size(positions); ++i) {
    // The last argument goes into the tag; the sideband position stays i, so every frame still
    // finds its tag.
    WriteFrame(*forwarder, static_cast<int64_t>(i), 1000 + 3000 * static_cast<int64_t>(i), positions[i]);
    ASSERT_TRUE(governor->WaitForDispositions(i + 1));
  }
  EXPECT_EQ(client->blockedCalls.load(), 1);
  EXPECT_NE(logger->Joined().find("Received first blocked frame, reporting it to the client."), std::string::npos);
  Stop(*forwarder);
}

// The first delivery starts the timer and offers nothing. An offer is due once 5 s have passed,
// bound included: none at 4.999999999 s, the first at 5 s, none at 9.999999999 s and the second at
// 10 s.
TEST_F(ForwarderTest, LearnedStatisticsAreOfferedEveryFiveSeconds) {
  CCountedPtr<CFakeLearningGovernor> learning(new CFakeLearningGovernor(
      ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), MakeFactoryTargetDelayProfile(), nullptr));
  const ZPLatencyStats stats;
  // Gives the database something to write, since the client does not count an empty block.
  CCountedPtr<ZPMemorizedLatencyStats> entry(new ZPMemorizedLatencyStats(
      ZPSourceArchetype::Default(), stats, stats, ZPLatencySummary{0.1, 0.0, 0.6, 1}));
  ASSERT_TRUE(learning->StoreEntry(entry.Get()));

  CCountedPtr<CTestVideoForwarder> forwarder = StartVideo(ZPDelayGovernorPtr(learning.Get()));
  // Clock (s after the first delivery) -> statistics offered so far.
  const struct {
    int64_t at;
    int32_t offered;
  } steps[] = {{0, 0}, {4'999'999'999, 0}, {5'000'000'000, 1}, {9'999'999'999, 1}, {10'000'000'000, 2}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].at);
    const int64_t pts = 1000 + 3000 * static_cast<int64_t>(i);
    forwarder->clock = kNow + steps[i].at;
    // The delivery time moves with the clock. Left at kNow, the frames from the second step on
    // would be about 5 s late or more and be dropped instead of delivered.
    learning->SetWhen(pts, kNow + steps[i].at);
    WriteFrame(*forwarder, static_cast<int64_t>(i), pts);
    ASSERT_TRUE(learning->WaitForDispositions(i + 1));
    // Can be read without another wait, because the statistics are offered before the disposition
    // is reported.
    EXPECT_EQ(client->storedStats.load(), steps[i].offered) << logger->Joined();
  }
  Stop(*forwarder);
}

// Sound carries its tag in the buffer's own sideband, so the write itself passes none. Two
// different rates show that the line advances by the length of the buffer already delivered, not
// of the one being stamped.
TEST_F(ForwarderTest, AudioBuffersCarryTheirTagAndAdvanceByTheirLength) {
  CCountedPtr<CTestAudioForwarder> forwarder(
      new CTestAudioForwarder(ZPAutoCallbacksPtr(client.Get()), client->GetAudioParameters()));
  forwarder->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));
  forwarder->StartOperation();
  const int32_t rates[] = {44100, 48000};
  for (size_t i = 0; i < std::size(rates); ++i) {
    CSidebandList own;
    own.Insert(StreamTag(1000 + 10'000 * static_cast<int64_t>(i)), 0);
    CCountedPtr<CSoundBuffer> buffer;
    ASSERT_EQ(CSoundBuffer::Create(buffer, CSoundTraits(6, 2, rates[i]), int64_t{1024}, 0, &own),
              0);
    // The position counts buffers and not sound frames: each write is one element, a pointer to a
    // buffer of 1024 frames.
    forwarder->Write(CFramePointer(CSoundBuffer::GetDataTraits(), reinterpret_cast<uint8_t*>(&buffer)), 1,
                     static_cast<int64_t>(i), nullptr, CSocketDeadline::Forever(), nullptr);
    ASSERT_TRUE(governor->WaitForDispositions(i + 1));
    EXPECT_EQ(governor->Dispositions()[i].track, 1);
  }
  const std::vector<SDelivered> delivered = client->Delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].timestamp, CTimeValue(int64_t{900'000}));
  // 900,000 + 2089.796 ticks, from the 44.1 kHz buffer. The comparison includes the fraction, so
  // rounding the line to whole ticks would fail here.
  EXPECT_EQ(delivered[1].timestamp, CTimeValue(int64_t{900'000}) + ZPSoundBufferDuration(90000, 1024, 44100));
  // Two buffers of 1024: for sound the count is in sound frames.
  EXPECT_EQ(forwarder->MakeStatistics(nullptr, ZPLiveStats()).FrameCount, 2048);
  Stop(*forwarder);
}

// Unlike the video forwarder with its single slot, the audio forwarder queues a burst. Late
// buffers wait in order while the client is busy, and a drop happens only when every slot is
// taken.
TEST_F(ForwarderTest, LateSoundBuffersOfABurstWaitInTheMailboxWhileTheConsumerIsBusy) {
  CCountedPtr<CTestAudioForwarder> forwarder(
      new CTestAudioForwarder(ZPAutoCallbacksPtr(client.Get()), client->GetAudioParameters()));
  forwarder->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));
  forwarder->StartOperation();
  const int64_t step = 480;  // 256 frames at 48 kHz, in stream ticks
  // Leaves the delivery time to the caller, so a plain write is on time and writeLate sets one
  // first. A failed assertion inside returns from the lambda alone, not from the test.
  auto write = [&](int64_t i) {
    CSidebandList own;
    own.Insert(StreamTag(1000 + step * i), 0);
    CCountedPtr<CSoundBuffer> buffer;
    ASSERT_EQ(CSoundBuffer::Create(buffer, CSoundTraits(6, 2, 48000), int64_t{256}, 0, &own), 0);
    forwarder->Write(CFramePointer(CSoundBuffer::GetDataTraits(), reinterpret_cast<uint8_t*>(&buffer)), 1, i,
                     nullptr, CSocketDeadline::Forever(), nullptr);
  };
  client->CloseGate();
  write(0);
  // Buffer 0 has to be out of the mailbox before the burst starts, or it would take one of the
  // slots counted below.
  ASSERT_TRUE(client->WaitUntilHeld());
  // A stretch the pipeline held up comes in one burst, every buffer already
  // more than 5 ms past its delivery time, while the consumer is still
  // delivering the buffer before: each finds a free slot, none waits and
  // none is lost (the service's runs showed bursts of 8 such buffers).
  const int64_t slots = ZPAutoAudioForwarder::kMailboxSlots;
  auto writeLate = [&](int64_t i) {
    // Buffers are due 256 / 48000 s = 5.333 ms apart, so buffer i is 100 - 5.333 * i ms late. The
    // one past the slots must still be more than 5 ms late to be dropped: buffer 17 is 9.3 ms
    // late, buffer 18 just 4 ms. A mailbox of more than 16 slots would need a larger start value
    // than 100 ms.
    governor->SetWhen(1000 + step * i, kNow - 100'000'000 + i * 5'333'333);
    write(i);
  };
  for (int64_t i = 1; i <= 8; ++i) writeLate(i);
  EXPECT_TRUE(governor->Dispositions().empty());
  // Buffers up to number kMailboxSlots fill the remaining slots, and the one after them is the
  // first to find none free.
  for (int64_t i = 9; i <= slots + 1; ++i) writeLate(i);
  // The buffer past the slots finds them all taken and is dropped at once:
  // a consumer that stays behind still costs sound, and says so.
  const std::vector<SDisposition> dropped = governor->Dispositions();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].pts, 1000 + step * (slots + 1));
  EXPECT_EQ(dropped[0].disposition, kZPTagDispositionPushOverflow);
  EXPECT_NE(logger->Joined().find("Audio output unit overflowed by "), std::string::npos);

  client->OpenGate();
  // Buffer 0, the buffers from all the slots and the one drop: slots + 2 reports in total.
  ASSERT_TRUE(governor->WaitForDispositions(static_cast<size_t>(slots) + 2));
  const std::vector<SDelivered> delivered = client->Delivered();
  ASSERT_EQ(delivered.size(), static_cast<size_t>(slots) + 1);
  // The ring gives its samples back oldest first, so the order of writing is kept without a gap.
  for (int64_t i = 0; i <= slots; ++i) EXPECT_EQ(delivered[static_cast<size_t>(i)].pts, 1000 + step * i) << i;
  Stop(*forwarder);
}


// A source of tagged frames that never waits: 0x8C000001 when it is empty.
class CTaggedFrameSource : public CDataPullSocket {
 public:
  CTaggedFrameSource() : CDataPullSocket(MakeVideoFrameTraits()) {}
  void Add(int64_t pts) { mQueue.push_back(pts); }
  // Counts calls, including those that find the queue empty, so a test can prove that the puller
  // did not touch its source.
  int32_t reads = 0;

 protected:
  // Hands out one frame per call, however many were requested, with its tag at sideband position 0
  // to match slot 0.
  int64_t DoRead(CDataSocketRequest& r) override {
    ++reads;
    if (mQueue.empty()) return r.Complete(static_cast<UlqResult>(0x8C000001u), 0);
    const int64_t pts = mQueue.front();
    mQueue.erase(mQueue.begin());
    // The picture's id is the PTS itself, so the number returned by Current can be compared with
    // the PTS directly.
    VideoFrameSlot(r.frames, 0) = video_test::IdFrame(static_cast<int32_t>(pts));
    r.GetSideband().Insert(StreamTag(pts), 0);
    return r.Complete(kResultSuccess, 1);
  }

 private:
  std::vector<int64_t> mQueue;
};

// A puller on the test's clock.
class CTestPuller : public ZPAutoVideoPuller {
 public:
  using ZPAutoVideoPuller::ZPAutoVideoPuller;
  // The puller works on the thread that asks for a frame and has no sleep to replace, so setting
  // the clock is enough to control it.
  std::atomic<int64_t> clock{kNow};

 protected:
  int64_t CurrentTime() const override { return clock.load(); }
};

class PullerTest : public ForwarderTest {
 protected:
  // No start is needed, since frames move when a test asks for one. The governor is set before the
  // source so that the first frame read can be timed.
  CCountedPtr<CTestPuller> MakePuller(int32_t policy) {
    ZPForwarderParameters parameters = client->GetVideoParameters();
    parameters.OverflowPolicy = policy;
    CCountedPtr<CTestPuller> puller(new CTestPuller(ZPAutoCallbacksPtr(client.Get()), parameters));
    puller->SetFrameRate(CFrameRate{30, 1, 30.0});
    puller->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));
    puller->SetSource(CDataPullSocketPtr(source.Get()));
    return puller;
  }
  // Returns the PTS of the frame handed out, or 0 when there was none. The tests show three modes:
  // 0 gives the held frame or reads a new one, 2 gives the held frame without reading, and 3 gives
  // a frame only if it is new.
  int32_t Current(CTestPuller& puller, int32_t mode, CCountedPtr<CBitstreamTag>* tag = nullptr) {
    CAbstractFramePtr frame;
    puller.GetCurrentFrame(frame, mode, nullptr, nullptr, nullptr, tag);
    return video_test::IdOf(frame);
  }

  // Created with the fixture and not in SetUp, so a test that calls SetUp again has to replace the
  // source itself to start with an empty queue.
  CCountedPtr<CTaggedFrameSource> source{new CTaggedFrameSource()};
};

// All three frames are 1 s late. The puller keeps reading while the source has more and reports
// each replaced frame as an overflow; when the source runs empty it hands out the last one,
// because a late picture is better than none.
TEST_F(PullerTest, OverdueFramesAreReplacedInOneCall) {
  for (int32_t policy : {1, 2}) {
    SCOPED_TRACE(policy);
    SetUp();
    source = new CTaggedFrameSource();
    CCountedPtr<CTestPuller> puller = MakePuller(policy);
    for (int64_t pts : {1000, 4000, 7000}) {
      source->Add(pts);
      governor->SetWhen(pts, kNow - 1'000'000'000);
    }
    EXPECT_EQ(Current(*puller, 0), 7000);
    const std::vector<SDisposition> reported = governor->Dispositions();
    ASSERT_EQ(reported.size(), 2u);  // the third is held, not completed
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(reported[i].pts, i == 0 ? 1000 : 4000);
      EXPECT_EQ(reported[i].disposition, kZPTagDispositionPushOverflow);
    }
    size_t warnings = 0;
    for (const CRecordedLine& line : logger->Lines()) {
      if (line.text.find("ZPAutoVideoPuller output unit overflowed, dropping sample: ") == 0) ++warnings;
    }
    // Under policy 1 each replaced frame is logged, under policy 2 they go silently. The governor
    // hears of them either way.
    EXPECT_EQ(warnings, policy == 1 ? 2u : 0u);
  }
}

TEST_F(PullerTest, FrameAheadIsDeliveredOnceAndKept) {
  CCountedPtr<CTestPuller> puller = MakePuller(2);
  source->Add(1000);
  source->Add(4000);
  // 40 ms ahead, so the frame stays current until the clock passes kNow + 40,000,000.
  governor->SetWhen(1000, kNow + 40'000'000);
  CCountedPtr<CBitstreamTag> tag;
  EXPECT_EQ(Current(*puller, 0), 1000);
  EXPECT_EQ(Current(*puller, 0), 1000);  // still ahead: kept, no read
  // The frame is settled when it is first handed out. Asking again returns the same picture but
  // neither reports it nor advances the time line a second time.
  ASSERT_EQ(governor->Dispositions().size(), 1u);
  EXPECT_EQ(governor->Dispositions()[0].disposition, kZPTagDispositionSuccess);
  EXPECT_EQ(source->reads, 1);
  // Mode 3 right after: nothing new read, no frame, but the held tag.
  EXPECT_EQ(Current(*puller, 3, &tag), 0);
  ASSERT_NE(tag, nullptr);
  CTimeValue pts;
  ASSERT_TRUE(ZPGetTagTimes(tag, &pts, nullptr));
  EXPECT_EQ(pts.whole, 1000);
  // Once its time has passed the next frame is read; mode 2 never reads.
  puller->clock = kNow + 41'000'000;
  // The held frame's time is over by 1 ms, yet this mode still returns it and leaves the source
  // alone.
  EXPECT_EQ(Current(*puller, 2), 1000);
  EXPECT_EQ(source->reads, 1);
  EXPECT_EQ(Current(*puller, 3), 4000);
  // Frame 4000 is due at kNow and so already 41 ms late when it is read. Like the last frame of
  // the overdue test it is held and not yet completed, so the line stands at 900,000 + 3000.
  EXPECT_EQ(puller->GetNextTimeStamp().whole, 903'000);  // one delivered frame on the line
}

// Having no source is a normal state and not an error: the answer is no frame, without a log line
// that would repeat at every call. The frame queued meanwhile is untouched and comes out once the
// source is attached.
TEST_F(PullerTest, WithoutSourceNothingAndNoLog) {
  CCountedPtr<CTestPuller> puller = MakePuller(2);
  puller->SetSource(nullptr);
  source->Add(1000);
  logger->Clear();
  EXPECT_EQ(Current(*puller, 0), 0);
  EXPECT_EQ(logger->Count(), 0u);
  puller->SetSource(CDataPullSocketPtr(source.Get()));
  EXPECT_EQ(Current(*puller, 0), 1000);
}

// Takes at most `room` sound frames per write.
class CShortTarget : public CDataPushSocket {
 public:
  explicit CShortTarget(int64_t room) : CDataPushSocket(CSoundBuffer::GetDataTraits()), mRoom(room) {}
  // The start position of every write, which shows whether the forwarder goes on from what was
  // taken or from what it offered.
  std::vector<int64_t> positions;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    positions.push_back(r.position);
    return r.Complete(kResultSuccess, std::min(r.requested, mRoom));
  }

 private:
  int64_t mRoom;
};

// The buffer has 1024 frames and the target takes 512 at a time. Each call makes one write, does
// not retry the rest and still returns true; the position advances by the 512 taken, so the second
// write starts at 512 and not at 1024.
TEST_F(ForwarderTest, AudioSocketForwarderCountsWhatTheTargetTook) {
  CCountedPtr<CShortTarget> target(new CShortTarget(512));
  CCountedPtr<TTestForwarder<ZPAutoSocketAudioForwarder>> forwarder(new TTestForwarder<ZPAutoSocketAudioForwarder>(
      CDataPushSocketPtr(target.Get()), ZPAutoCallbacksPtr(client.Get()), client->GetAudioParameters()));
  CCountedPtr<CSoundBuffer> buffer;
  ASSERT_EQ(CSoundBuffer::Create(buffer, CSoundTraits(6, 2, 48000), int64_t{1024}), 0);
  const int64_t when = kNow;
  for (int64_t expected : {512, 1024}) {
    // Called directly, without a thread or mailbox, as the check concerns just the last step to
    // the target.
    EXPECT_TRUE(forwarder->ForwardAudioSample(buffer, &when, CTimeValue(), CTimeValue(), CTimeValue(), StreamTag(1)));
    EXPECT_EQ(forwarder->GetWritten(), expected);
  }
  EXPECT_EQ(target->positions, (std::vector<int64_t>{0, 512}));
  EXPECT_TRUE(client->Delivered().empty());  // the client is not called
}

// The older constructors: the governor is there from the start, the name
// and values come from the arguments, and the delivery thread (and the
// video socket) log to the governor's owner, not to the client.
TEST_F(ForwarderTest, LegacyConstructorsTakeTheGovernor) {
  // A second logger, separate from the governor's, so the test can tell which of the two the
  // forwarders log to.
  CCountedPtr<CRecordingLogger> clientLogger(new CRecordingLogger());
  CCountedPtr<ZPAutoCallbacks> callbacks(new ZPAutoCallbacks(CRelayLoggerPtr(clientLogger.Get())));
  const ZPDelayGovernorPtr g(governor.Get());
  const CFrameRate rate{25, 1, 25.0};
  CCountedPtr<CDataPushSocket> audioTarget(new CShortTarget(16));
  CCountedPtr<CVideoPushSocket> videoTarget(new video_test::CListSink());

  // Holds one object under three of its base types. The counted pointer owns it; the two raw
  // pointers are views that stay valid as long as the struct does.
  struct Made {
    ZPAutoForwarderPtr forwarder;
    CCancelableOperation* operation;
    CVideoPushSocket* socket;  // video only
  };
  auto video = [&](ZPAutoVideoForwarder* f) { return Made{ZPAutoForwarderPtr(f), f, f}; };
  auto audio = [&](ZPAutoAudioForwarder* f) { return Made{ZPAutoForwarderPtr(f), f, nullptr}; };
  const ZPAutoCallbacksPtr c(callbacks.Get());
  // The values 1, 1000 and 3.5 differ from the client's defaults of 2, 90000 and 10, so they can't
  // have come from the callbacks.
  const Made made[] = {
      video(new ZPAutoVideoForwarder(c, g, 1, 1000, 3.5, VideoInfo(rate))),
      audio(new ZPAutoAudioForwarder(c, g, 1, 1000, 3.5)),
      video(new ZPAutoSocketVideoForwarder(videoTarget, c, g, 1, 1000, 3.5, VideoInfo(rate))),
      audio(new ZPAutoSocketAudioForwarder(audioTarget, c, g, 1, 1000, 3.5)),
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.socket != nullptr ? "video" : "audio");
    EXPECT_STREQ(m.forwarder->GetName().GetText(), "ZPAutoForwarderLegacyCtor");
    EXPECT_EQ(m.forwarder->OverflowPolicy, 1);
    EXPECT_EQ(m.forwarder->TimeScale, 1000);
    EXPECT_EQ(m.forwarder->BaselineSeconds, 3.5);
    EXPECT_EQ(m.forwarder->GetDelayGovernor().Get(), governor.Get());
    EXPECT_EQ(m.forwarder->GetCallbacks().Get(), callbacks.Get());
    EXPECT_EQ(m.operation->GetLogger().Get(), logger.Get());
    if (m.socket != nullptr) {
      EXPECT_EQ(m.socket->GetLogger().Get(), logger.Get());
      EXPECT_EQ(m.forwarder->GetFrameRate().value, 25.0);
    }
  }
  // All four are still held by the array, so every constructor has counted its forwarder once.
  EXPECT_EQ(callbacks->GetForwarderCount(), 4);

  // A video forwarder cannot take its frame rate from a missing stream.
  bool thrown = false;
  try {
    ZPAutoVideoForwarderPtr none(new ZPAutoVideoForwarder(c, g, 1, 1000, 3.5, nullptr));
  } catch (int32_t code) {
    thrown = code == kResultPointer;
  }
  EXPECT_TRUE(thrown);
  // The constructor that threw must leave no count behind. A leftover would keep the client's
  // joint delta from being reset when the real forwarders are gone.
  EXPECT_EQ(callbacks->GetForwarderCount(), 4);
}

// This constructor takes the source and the governor along with the values, so the puller works
// without SetSource or SetDelayGovernor. It has a default name of its own, different from that of
// the older forwarder constructors.
TEST_F(PullerTest, LegacyPullerReadsFromItsSourceAtOnce) {
  CCountedPtr<CTestPuller> puller(new CTestPuller(CDataPullSocketPtr(source.Get()), ZPAutoCallbacksPtr(client.Get()),
                                                  7, ZPDelayGovernorPtr(governor.Get()), 1, 7, 90000, 10.0));
  puller->SetFrameRate(CFrameRate{30, 1, 30.0});
  EXPECT_STREQ(puller->GetName().GetText(), "ZPLegacyVideoPullerCtor");
  EXPECT_EQ(puller->OverflowPolicy, 1);
  governor->SetWhen(1000, kNow + 40'000'000);
  source->Add(1000);
  EXPECT_EQ(Current(*puller, 0), 1000);
  // The receivers see it as a puller without a thread of its own.
  ZPReceiverForwarder& hooks = *puller;
  EXPECT_TRUE(hooks.IsVideoPuller());
  EXPECT_EQ(hooks.GetDeliveryOperation(), nullptr);
  EXPECT_EQ(hooks.GetVideoPushSocket(), nullptr);
  hooks.SetVideoSource(nullptr);
  source->Add(4000);
  // Moves past the held frame's time, so the puller would want the next one. With 4000 waiting in
  // the source, the missing frame can be explained by the detached source alone.
  puller->clock = kNow + 41'000'000;
  EXPECT_EQ(Current(*puller, 3), 0);  // detached: nothing new is read
}

}  // namespace

// A client that overrides nothing still works: both forward calls accept the sample, even a null
// buffer, and since they return true the delivery thread goes on.
TEST(AutoCallbacksTest, Defaults) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<ZPAutoCallbacks> callbacks(new ZPAutoCallbacks(CRelayLoggerPtr(logger.Get())));
  EXPECT_EQ(callbacks->GetPipelineMode(), -1);
  EXPECT_FALSE(callbacks->WantsVideoPull());
  EXPECT_EQ(callbacks->GetAutoLogger(), nullptr);  // not a ZPAutoLogger
  EXPECT_TRUE(callbacks->ForwardVideoSample(video_test::IdFrame(1), nullptr, CTimeValue(), CTimeValue(), CTimeValue(), nullptr));
  EXPECT_TRUE(callbacks->ForwardAudioSample(nullptr, nullptr, CTimeValue(), CTimeValue(), CTimeValue(), nullptr));
  EXPECT_TRUE(ZPAutoCallbacks::IsJointDeltaUnset(callbacks->GetJointDelta()));
  const ZPForwarderParameters& video = callbacks->GetVideoParameters();
  EXPECT_STREQ(video.Name.GetText(), "Video");
  EXPECT_EQ(video.TimeScale, 90000);
  EXPECT_EQ(video.OverflowPolicy, 2);
  EXPECT_EQ(video.BaselineSeconds, 10.0);
  // A null name falls back to the general one.
  EXPECT_STREQ(ZPForwarderParameters(nullptr, 1, 0, 0.0).Name.GetText(), "ZPAutoForwarder");
  EXPECT_EQ(callbacks->PerformNotifierUpkeep(nullptr), 0u);
  // Null means that the client has no preference among the streams.
  EXPECT_EQ(callbacks->GetVideoStreamPreference(nullptr, 0, CFrameRate{30, 1, 30.0}, nullptr), nullptr);
  EXPECT_EQ(callbacks->GetAudioStreamPreference(nullptr, 1, CSoundTraits(6, 2, 48000)), nullptr);
}

// The reframing options and targets the callbacks hand to every receiver:
// no colour adjustment, fit, the reframer's own rotation; one target that
// takes any frame type, without ForceFit. Both are the callbacks' own
// objects, so a change the client makes reaches every receiver.
TEST(AutoCallbacksTest, ReframingDefaults) {
  CCountedPtr<ZPAutoCallbacks> callbacks(new ZPAutoCallbacks(nullptr));
  ZPReceiverCallbacks& hooks = *callbacks;
  const ZPReframerLiveOptionsPtr options = hooks.GetReframerLiveOptions();
  ASSERT_NE(options, nullptr);
  // The same object through the interface and through the class, which is what lets a later change
  // by the client reach receivers that already hold it.
  EXPECT_EQ(options.Get(), callbacks->GetReframerLiveOptions().Get());
  EXPECT_EQ(options->GetZoom(), 0.0);
  EXPECT_EQ(options->GetBrightness(), 0.0);
  EXPECT_EQ(options->GetContrast(), 0.0);
  EXPECT_EQ(options->GetSaturation(), 0.0);
  // The argument comes back as it was, so the options do not override the rotation.
  EXPECT_EQ(options->EffectiveRotation(3), 3);

  const ZPReframerSpecsPtr specs = hooks.GetReframerSpecs();
  ASSERT_NE(specs, nullptr);
  EXPECT_EQ(specs.Get(), callbacks->GetReframerSpecs().Get());
  // Starts as true so that the check below passes only if GetArray writes the value.
  bool forceFit = true;
  const std::vector<CAbstractFrameSpec> list = specs->GetArray(&forceFit);
  EXPECT_FALSE(forceFit);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].GetFrameType(), kFrameTypeAny);
  EXPECT_EQ(list[0].GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(list[0].GetMapMode(), kMapModeAny);
  EXPECT_EQ(list[0].GetAdapterID(), nullptr);
  EXPECT_FALSE(hooks.WantsPullMode());
  EXPECT_EQ(hooks.GetPipelineMode(), -1);
}

// What the receivers get through their interface is the forwarder itself:
// a video forwarder is the push socket they write into and its own
// delivery thread.
TEST(AutoCallbacksTest, ReceiversMakeForwardersThroughTheirInterface) {
  CCountedPtr<ZPAutoCallbacks> callbacks(new ZPAutoCallbacks(nullptr));
  ZPReceiverCallbacks& hooks = *callbacks;
  const ZPLiveStreamSpec spec;
  const ZPReceiverForwarderPtr video = hooks.MakeForwarder(nullptr, spec, ZPStreamInfoPtr(VideoInfo(CFrameRate{30, 1, 30.0}).Get()));
  ASSERT_NE(video, nullptr);
  // The interface hides the concrete type, and the comparisons below need it to reach the bases.
  auto* videoForwarder = dynamic_cast<ZPAutoVideoForwarder*>(video.Get());
  ASSERT_NE(videoForwarder, nullptr);
  // The forwarder has several bases at different addresses, so the pointer is cast to the right
  // base before comparing.
  EXPECT_EQ(video->GetVideoPushSocket().Get(), static_cast<CVideoPushSocket*>(videoForwarder));
  EXPECT_EQ(video->GetDeliveryOperation().Get(), static_cast<CCancelableOperation*>(videoForwarder));
  EXPECT_FALSE(video->IsVideoPuller());

  const ZPReceiverForwarderPtr audio = hooks.MakeForwarder(nullptr, spec, AudioInfo());
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->GetVideoPushSocket(), nullptr);
  // Audio has a delivery thread like video but no video socket, so a receiver must be ready for
  // null from GetVideoPushSocket.
  EXPECT_NE(audio->GetDeliveryOperation(), nullptr);
  EXPECT_EQ(callbacks->GetForwarderCount(), 2);

  // The summary is the forwarder's statistics record: empty before any
  // sample was delivered.
  const ZPAutoReceiverSummary summary = video->MakeSummary(nullptr, ZPLiveStats());
  EXPECT_EQ(summary.Stream, nullptr);
  EXPECT_EQ(summary.FrameCount, 0);
}

// The stream's kind selects the forwarder, and the name comes from the client's parameters for
// that kind. A log stream or a null stream gives null and adds nothing to the count.
TEST(AutoCallbacksTest, MakeForwarderByStreamKind) {
  CCountedPtr<ZPAutoCallbacks> callbacks(new ZPAutoCallbacks(nullptr));
  const ZPStreamInfoPtr video(VideoInfo(CFrameRate{30, 1, 30.0}).Get());
  const ZPStreamInfoPtr audio = AudioInfo();
  const ZPStreamInfoPtr log(new ZPStreamInfoLog(0, 1000, 1, CAtomUUID{}, CAtomUUID{}, 1, CModuleOrigin(), 0));

  ZPAutoForwarderPtr made = callbacks->MakeForwarder(video);
  ASSERT_NE(dynamic_cast<ZPAutoVideoForwarder*>(made.Get()), nullptr);
  EXPECT_STREQ(made->GetName().GetText(), "Video");
  ZPAutoForwarderPtr second = callbacks->MakeForwarder(audio);
  ASSERT_NE(dynamic_cast<ZPAutoAudioForwarder*>(second.Get()), nullptr);
  EXPECT_STREQ(second->GetName().GetText(), "Audio");
  EXPECT_EQ(callbacks->GetForwarderCount(), 2);
  EXPECT_EQ(callbacks->MakeForwarder(log), nullptr);
  EXPECT_EQ(callbacks->MakeForwarder(nullptr), nullptr);
  // Dropping the last reference destroys the forwarder and takes it off the count, so the client
  // ends at zero.
  made.Clear();
  second.Clear();
  EXPECT_EQ(callbacks->GetForwarderCount(), 0);
}
