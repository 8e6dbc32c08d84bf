#include "streaming/delay/live_playback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "base/objects/safe_new.h"
#include "base/testing/test_sync.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "video/testing/video_test_sockets.h"

namespace {

using video_test::IdFrame;
using video_test::IdOf;

constexpr int64_t kPlaybackMs = 1'000'000;

// A learning governor that also keeps what each delivery report carried:
// its track, frame count and the PTS of its first tag (-1 without one).
class CDeliveryRecordingGovernor : public ZPLearningDelayGovernor {
 public:
  using ZPLearningDelayGovernor::ZPLearningDelayGovernor;

  struct Delivery {
    int32_t track;
    int64_t count;
    int64_t pts;
  };
  void TrackDelivered(const int32_t* track, int64_t count, const CSidebandList& sideband,
                      bool regulator) override {
    int64_t pts = -1;
    for (const CSidebandListItem& item : sideband) {
      if (auto* tag = dynamic_cast<CBitstreamTagPTS*>(item.tag.Get())) {
        pts = tag->GetPTS();
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDeliveries.push_back({track != nullptr ? *track : -1, count, pts});
    }
    ZPLearningDelayGovernor::TrackDelivered(track, count, sideband, regulator);
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeliveries;
  }

 private:
  std::mutex mMutex;
  std::vector<Delivery> mDeliveries;
};

// A learning governor that has accepted a video spec of the given rate on
// the program clock's nanoseconds.
struct CPlaybackRig {
  // fixedDelay (s) above 0 holds the governor's delay there: a delay that
  // moves while frames flow refills and discards frames on purpose.
  // track: the stream spec's sync track (0 video, 1 main audio, 2 mic audio).
  explicit CPlaybackRig(double frameRate = 30.0, double fixedDelay = 0.0, int32_t track = 0)
      : spec(NanosecondSpec(track, frameRate)) {
    ZPTargetDelayProfile profile = MakeFactoryTargetDelayProfile();
    profile.mFixedDelay = fixedDelay;
    governor = new CDeliveryRecordingGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), profile,
                                              nullptr);
    EXPECT_TRUE(governor->VerifyStreamSpec(spec, true));
  }
  // The receiver's playback ("ZP Video", conditioning on) pushing into
  // output.
  ZPLiveVideoPlaybackPtr MakePushPlayback(const CVideoPushSocketPtr& output) {
    return ZPLiveVideoPlaybackPtr(
        new ZPLiveVideoPlayback(ZPDelayGovernorPtr(governor.Get()), spec, 1, output, nullptr, "ZP Video", 0.001));
  }
  // Writes frames [first, first + n) with PTS tags `spacing` apart from pts.
  int64_t Write(CDataPushSocket& socket, int32_t first, int32_t n, int64_t pts, int64_t spacing,
                UlqResult* result = nullptr) {
    std::vector<CAbstractFramePtr> frames;
    CSidebandList tags;
    for (int32_t i = 0; i < n; ++i) {
      frames.push_back(IdFrame(first + i));
      tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(pts + spacing * i).Get()), i);
    }
    CDataSocketRequest request(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(frames.data())),
                               n, kSeqPosition, &tags, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t written = socket.Write(request);
    if (result != nullptr) *result = request.result;
    return written;
  }

  // Aborts the playback and destroys it on the test's thread: its own
  // thread lets go of it only after the abort has returned, and a last
  // release there could still be freeing frames while the process exits.
  void AbortAndRelease(ZPLiveVideoPlaybackPtr& playback) {
    playback->AbortOperation();
    EXPECT_TRUE(WaitUntil([&] { return playback->GetReferenceCount() == 1; }));
    playback.Clear();
    EXPECT_TRUE(LogContains(*logger, "ZPLiveVideoPlayback destructed."));
  }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  ZPLiveStreamSpec spec;
  CCountedPtr<CDeliveryRecordingGovernor> governor;
};

// Frames as they reach the output: id and arrival on the program clock.
class CTimedSink : public CVideoPushSocket {
 public:
  CTimedSink() : CVideoPushSocket(CRelayLoggerPtr()) {}

  struct Arrival {
    int32_t id;
    int64_t at;
  };
  std::vector<Arrival> Arrivals() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mArrivals;
  }
  // Distinct frames so far (fill-ins repeat the previous frame).
  size_t DistinctCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDistinct;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> lock(mMutex);
    for (int64_t i = 0; i < r.requested; ++i) {
      const int32_t id = IdOf(VideoFrameSlot(r.frames, i));
      if (mArrivals.empty() || mArrivals.back().id != id) ++mDistinct;
      mArrivals.push_back({id, UTimeBase::Now()});
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
  std::vector<Arrival> mArrivals;
  size_t mDistinct = 0;
};

TEST(LivePlaybackTest, ConditioningSettings) {
  // Audio: a quarter of the pump chunk when that is at least 64 frames.
  const std::vector<std::pair<int64_t, int64_t>> chunks = {{1024, 256}, {200, 64}, {40, 40}};
  for (const auto& [pump, chunk] : chunks) EXPECT_EQ(ZPConditioningChunk(pump), chunk) << pump;

  EXPECT_EQ(ZPConditioningFillSeconds(CFrameRate{0, 0, 0.0}), 0.0);
  // Video: half a frame period, as the conditioning filler of a playback
  // holds it (in ticks of the governor's time scale).
  CPlaybackRig rig(30.0);
  ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, 1,
                                                          nullptr, "ZP Video", 0.001));
  auto* conditioning = dynamic_cast<CVideoPullFillerSocket*>(playback->GetConditioning().Get());
  ASSERT_NE(conditioning, nullptr);
  EXPECT_NEAR(conditioning->GetAlignmentTolerance().ToDouble(), 1e9 / 60.0, 1.0);
  EXPECT_STREQ(playback->GetSamplePipe()->GetName().GetText(), "ZP Video Playback (ZP Video)");
}

TEST(LivePlaybackTest, NeedsAGovernorWithAcceptedSpec) {
  CPlaybackRig rig;
  CCountedPtr<ZPDelayGovernor> fresh(new ZPDelayGovernor(ZPEndpointPtr(rig.endpoint.Get()),
                                                         TestGovernorSettings(), nullptr));
  TSafeNewRecord<ZPLiveVideoPlayback> made;
  EXPECT_EQ(SafeNew(made, fresh, rig.spec, int32_t{1}, CAbstractControlAgentPtr(), "ZP Video", 0.001),
            kResultPointer);
  EXPECT_EQ(MakeLiveVideoStream(CVideoPullSocketPtr(new CVideoPullSocket(CRelayLoggerPtr())), fresh, rig.spec,
                                CBitstreamTimeBasePtr(rig.endpoint->GetEndpointTimeBase().Get()), nullptr, 0.001, 0),
            nullptr);
}

TEST(LivePlaybackTest, WaitForInput) {
  CPlaybackRig rig;
  ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, 1,
                                                          nullptr, "ZP Video", 0.001));
  // An empty pipe and a deadline that has passed: at once.
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kSocketTimedOut);
  // No deadline: until a buffer comes.
  std::thread producer([&] { rig.Write(*playback, 1, 1, UTimeBase::Now(), 0); });
  EXPECT_EQ(playback->WaitForInput(INT64_MAX), kResultSuccess);
  producer.join();
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kResultSuccess);
  EXPECT_TRUE(playback->GetInputSocket() != nullptr);

  playback->StartOperation();
  ASSERT_TRUE(WaitUntil([&] { return playback->HasStarted(); }));
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kResultUnexpected);
  EXPECT_EQ(playback->WaitForInput(INT64_MAX), kResultUnexpected);
  rig.AbortAndRelease(playback);
}

TEST(LivePlaybackTest, WritesAfterAbortAreSwallowed) {
  CPlaybackRig rig;
  ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, 1,
                                                          nullptr, "ZP Video", 0.001));
  playback->StartOperation();
  playback->AbortOperation();
  UlqResult result = kResultNotSet;
  EXPECT_EQ(rig.Write(*playback, 1, 2, UTimeBase::Now(), 33 * kPlaybackMs, &result), 2);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(playback->GetSamplePipe()->GetCount(), 0);
  rig.AbortAndRelease(playback);
}

TEST(LivePlaybackTest, PullFaceOfAPushPlaybackIsAtItsEnd) {
  CPlaybackRig rig;
  CCountedPtr<video_test::CListSink> sink(new video_test::CListSink());
  ZPLiveVideoPlaybackPtr playback = rig.MakePushPlayback(CVideoPushSocketPtr(sink.Get()));
  CFrameArray slots = video_test::FrameSlots(2);
  CDataSocketRequest request(slots, 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(playback->Read(request), 0);
  EXPECT_EQ(request.result, kSocketEndOfStream);
  EXPECT_EQ(playback->GetLength(), 0);
}

// Frames from a producer thread through a push playback under a real
// learning governor: every frame arrives, in order, and none before its
// time plus the read slack (pacing to the governor's delay is the output's
// business).
TEST(LivePlaybackTest, FramesFromAProducerArriveInOrderAndNotEarly) {
  constexpr int32_t kFrames = 300;
  constexpr double kRate = 250.0;
  const int64_t period = static_cast<int64_t>(1e9 / kRate);
  CPlaybackRig rig(kRate, 0.2);
  CCountedPtr<CTimedSink> sink(new CTimedSink());
  ZPLiveVideoPlaybackPtr playback = rig.MakePushPlayback(CVideoPushSocketPtr(sink.Get()));
  playback->StartOperation();
  const int64_t start = UTimeBase::Now();
  std::thread producer([&] {
    // Each frame is written once its own time has come, as a decoder would.
    for (int32_t i = 0; i < kFrames; ++i) {
      const int64_t pts = start + period * i;
      UlqTimeout<0> until(pts);
      int64_t step = kNoStep;
      while (SleepUntilOrFor(until, step)) {
      }
      rig.Write(*playback, i + 1, 1, pts, 0);
    }
  });
  producer.join();
  EXPECT_TRUE(WaitUntil([&] { return sink->DistinctCount() >= static_cast<size_t>(kFrames); }));
  rig.AbortAndRelease(playback);

  std::vector<int32_t> distinct;
  for (const CTimedSink::Arrival& arrival : sink->Arrivals()) {
    if (distinct.empty() || distinct.back() != arrival.id) distinct.push_back(arrival.id);
    // Held back until the read slack has passed since the frame's own time.
    EXPECT_GE(arrival.at, start + period * (arrival.id - 1) + rig.governor->GetReadSlack()) << "frame " << arrival.id;
  }
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= kFrames; ++i) expected.push_back(i);
  EXPECT_EQ(distinct, expected);
}

// A timed sink whose write number failAt (from 1) fails with E_FAIL and
// takes nothing, as an output that drops out for a moment.
class CFailingOnceSink : public CTimedSink {
 public:
  explicit CFailingOnceSink(int32_t failAt) : mFailAt(failAt) {}
  bool HasFailed() const { return mFailed.load(); }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (++mWrites == mFailAt) {
      mFailed.store(true);
      return r.Complete(kResultFail, 0);
    }
    return CTimedSink::DoWrite(r);
  }

 private:
  const int32_t mFailAt;
  int32_t mWrites = 0;  // written by the playback thread only
  std::atomic<bool> mFailed{false};
};

// The playback's warnings logged by function (the line a failed pump leaves).
std::vector<CRecordedLine> WarningsOf(const CRecordingLogger& logger, const char* function) {
  std::vector<CRecordedLine> found;
  for (const CRecordedLine& line : logger.Lines()) {
    if (line.level == kLogWarning && line.function == function) found.push_back(line);
  }
  return found;
}

// How a result reads in a log line: its code and its name.
std::string FailureText(UlqResult code) {
  return "result " + std::to_string(code) + " (" + ResultName(code) + ")";
}

// Waits until the program clock has reached at (ns).
void SleepUntil(int64_t at) {
  UlqTimeout<0> until(at);
  int64_t step = kNoStep;
  while (SleepUntilOrFor(until, step)) {
  }
}

// One write the output fails costs the frame it carried, not the rest of
// the stream: the playback pumps again, frames the producer writes after
// the failure still reach the output, the failure leaves one warning, and
// an abort still ends the thread.
TEST(LivePlaybackTest, PlaybackGoesOnAfterAFailedWrite) {
  constexpr double kRate = 250.0;
  constexpr int32_t kAfter = 50;
  const int64_t period = static_cast<int64_t>(1e9 / kRate);
  CPlaybackRig rig(kRate, 0.2);
  CCountedPtr<CFailingOnceSink> sink(new CFailingOnceSink(5));
  ZPLiveVideoPlaybackPtr playback = rig.MakePushPlayback(CVideoPushSocketPtr(sink.Get()));
  playback->StartOperation();
  const int64_t start = UTimeBase::Now();
  // Frames at their own time until the output has failed once (bounded: a
  // sink that never fails ends the test below), then kAfter more with ids
  // from 1001 on.
  std::thread producer([&] {
    int32_t n = 0;
    for (; !sink->HasFailed() && n < 5000; ++n) {
      SleepUntil(start + period * n);
      rig.Write(*playback, n + 1, 1, start + period * n, 0);
    }
    for (int32_t i = 0; i < kAfter; ++i, ++n) {
      SleepUntil(start + period * n);
      rig.Write(*playback, 1001 + i, 1, start + period * n, 0);
    }
  });
  producer.join();
  ASSERT_TRUE(sink->HasFailed());
  const int32_t last = 1000 + kAfter;
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<CTimedSink::Arrival> arrivals = sink->Arrivals();
    return !arrivals.empty() && arrivals.back().id == last;
  }));
  EXPECT_EQ(playback->GetState(), CCancelableOperation::kStateRunning);
  rig.AbortAndRelease(playback);

  // The frames written after the failure arrive in order, none lost.
  std::vector<int32_t> after;
  for (const CTimedSink::Arrival& arrival : sink->Arrivals()) {
    if (arrival.id > 1000 && (after.empty() || after.back() != arrival.id)) after.push_back(arrival.id);
  }
  std::vector<int32_t> expected;
  for (int32_t id = 1001; id <= last; ++id) expected.push_back(id);
  EXPECT_EQ(after, expected);
  const std::vector<CRecordedLine> warnings = WarningsOf(*rig.logger, "ZPLiveVideoPlayback::DoRunThreadLoop");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find(FailureText(kResultFail)), std::string::npos) << warnings[0].text;
}

// ---- Audio

// Interleaved 16-bit stereo at 48 kHz, in buffers of 10 ms.
const CSoundTraits kPlaybackSound(2, 2, 48000);
constexpr int64_t kBufferFrames = 480;
constexpr int64_t kBufferNs = 10'000'000;

// Buffer id's frames: the left sample is the id (never 0, so silence filled
// in stands apart), the right one the frame's index; its PTS tag at frame 0.
CSoundBufferPtr IdSoundBuffer(int16_t id, int64_t pts) {
  std::vector<int16_t> samples;
  for (int64_t i = 0; i < kBufferFrames; ++i) {
    samples.push_back(id);
    samples.push_back(static_cast<int16_t>(i));
  }
  CSidebandList tags;
  tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(pts).Get()), 0);
  return CSoundBufferPtr(new CSoundBuffer(
      kPlaybackSound, kBufferFrames,
      CFramePointer(SoundDataTraits(kPlaybackSound), reinterpret_cast<uint8_t*>(samples.data())), 0, &tags));
}

int64_t WriteSoundBuffers(CDataPushSocket& socket, const std::vector<CSoundBufferPtr>& buffers,
                          UlqResult* result = nullptr) {
  std::vector<CSoundBuffer*> slots;
  for (const CSoundBufferPtr& buffer : buffers) slots.push_back(buffer.Get());
  CDataSocketRequest request(
      CFramePointer(CSoundBuffer::GetDataTraits(), reinterpret_cast<uint8_t*>(slots.data())),
      static_cast<int64_t>(slots.size()), kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  const int64_t written = socket.Write(request);
  if (result != nullptr) *result = request.result;
  return written;
}

// An audio playback that says when it is gone (the audio playback logs no
// line then): its thread may drop the last reference after an abort.
class CProbedAudioPlayback : public ZPLiveAudioPlayback {
 public:
  template <class... Args>
  explicit CProbedAudioPlayback(std::atomic<bool>* gone, Args&&... args)
      : ZPLiveAudioPlayback(std::forward<Args>(args)...), mGone(gone) {}

 protected:
  ~CProbedAudioPlayback() override { mGone->store(true); }

 private:
  std::atomic<bool>* mGone;
};

struct CAudioPlaybackRig : CPlaybackRig {
  explicit CAudioPlaybackRig(double fixedDelay = 0.0, int32_t track = 1) : CPlaybackRig(0.0, fixedDelay, track) {}

  ZPLiveAudioPlaybackPtr Make(const CSoundPushSocketPtr& output, int32_t option = 1, int64_t pumpChunk = 1024,
                              const char* name = "ZP Main Audio") {
    gone.store(false);
    const ZPDelayGovernorPtr held(governor.Get());
    if (output == nullptr) {
      return ZPLiveAudioPlaybackPtr(new CProbedAudioPlayback(&gone, held, spec, kPlaybackSound, option,
                                                             CAbstractControlAgentPtr(), name, 0.001, pumpChunk));
    }
    return ZPLiveAudioPlaybackPtr(new CProbedAudioPlayback(&gone, held, spec, kPlaybackSound, option, output,
                                                           CAbstractControlAgentPtr(), name, 0.001, pumpChunk));
  }
  // As the video rig's: destroyed on the test's thread.
  void AbortAndRelease(ZPLiveAudioPlaybackPtr& playback) {
    playback->AbortOperation();
    EXPECT_TRUE(WaitUntil([&] { return playback->GetReferenceCount() == 1; }));
    playback.Clear();
    EXPECT_TRUE(gone.load());
  }

  std::atomic<bool> gone{false};
};

// Sample frames as they reach the output: the buffer id and index they
// carry and their arrival on the program clock.
class CTimedSoundSink : public CSoundPushSocket {
 public:
  CTimedSoundSink() : CSoundPushSocket(kPlaybackSound) {}

  struct Arrival {
    int16_t id;
    int16_t index;
    int64_t at;
  };
  std::vector<Arrival> Arrivals() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mArrivals;
  }
  // Frames of source buffers so far (filled-in silence not counted).
  int64_t SoundCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSound;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const int64_t now = UTimeBase::Now();
    std::lock_guard<std::mutex> lock(mMutex);
    const auto* samples = reinterpret_cast<const int16_t*>(r.frames.data);
    for (int64_t i = 0; samples != nullptr && i < r.requested; ++i) {
      mArrivals.push_back({samples[2 * i], samples[2 * i + 1], now});
      if (samples[2 * i] != 0) ++mSound;
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
  std::vector<Arrival> mArrivals;
  int64_t mSound = 0;
};

// A timed sound sink whose write number failAt (from 1) among those that
// carry sound fails with E_FAIL and takes nothing, as a device that drops out
// for a moment. It also counts the frames it took of buffers with ids from
// markedId on.
class CFailingOnceSoundSink : public CTimedSoundSink {
 public:
  CFailingOnceSoundSink(int32_t failAt, int16_t markedId) : mFailAt(failAt), mMarkedId(markedId) {}
  bool HasFailed() const { return mFailed.load(); }
  int64_t MarkedCount() const { return mMarked.load(); }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const auto* samples = reinterpret_cast<const int16_t*>(r.frames.data);
    int64_t sound = 0;
    int64_t marked = 0;
    for (int64_t i = 0; samples != nullptr && i < r.requested; ++i) {
      if (samples[2 * i] != 0) ++sound;
      if (samples[2 * i] >= mMarkedId) ++marked;
    }
    if (sound > 0 && ++mSoundWrites == mFailAt) {
      mFailed.store(true);
      return r.Complete(kResultFail, 0);
    }
    const int64_t written = CTimedSoundSink::DoWrite(r);
    mMarked.fetch_add(marked);
    return written;
  }

 private:
  const int32_t mFailAt;
  const int16_t mMarkedId;
  int32_t mSoundWrites = 0;  // written by the playback thread only
  std::atomic<bool> mFailed{false};
  std::atomic<int64_t> mMarked{0};
};

TEST(LiveAudioPlaybackTest, Chain) {
  CAudioPlaybackRig rig;
  ZPLiveAudioPlaybackPtr playback = rig.Make(nullptr);
  EXPECT_STREQ(playback->GetSamplePipe()->GetName().GetText(), "ZP MainAudio Playback (ZP Main Audio)");
  EXPECT_TRUE(playback->GetInputSocket() != nullptr);
  EXPECT_EQ(playback->GetPumpChunk(), 1024);
  // The live filler sits on the group's shared era, the conditioning filler
  // on the governor's own, with two sample periods of tolerance.
  EXPECT_EQ(playback->GetLiveStream()->GetSource()->GetEra(), rig.governor->GetSharedEra());
  auto* conditioning = dynamic_cast<CSoundPullFillerSocket*>(playback->GetConditioning().Get());
  ASSERT_NE(conditioning, nullptr);
  EXPECT_EQ(conditioning->GetEra(), rig.governor->GetOwnEra());
  EXPECT_NEAR(conditioning->GetAlignmentTolerance().ToDouble(), 2e9 / 48000.0, 1.0);
  rig.AbortAndRelease(playback);
  // A source of other elements than sound buffers gets no filler.
  EXPECT_EQ(MakeLiveAudioStream(CDataPullSocketPtr(new CDataPullSocket(CDataTraits::Raw(4))),
                                ZPDelayGovernorPtr(rig.governor.Get()), rig.spec, kPlaybackSound,
                                CBitstreamTimeBasePtr(rig.endpoint->GetEndpointTimeBase().Get()), nullptr, 0.001, 0),
            nullptr);

  // Without conditioning the live stream itself is read.
  playback = rig.Make(nullptr, 0);
  EXPECT_EQ(static_cast<ZPLiveStream*>(dynamic_cast<ZPLiveAudioStream*>(playback->GetConditioning().Get())),
            playback->GetLiveStream().Get());
  rig.AbortAndRelease(playback);
}

TEST(LiveAudioPlaybackTest, ConstructionFailures) {
  CAudioPlaybackRig rig;
  CCountedPtr<ZPDelayGovernor> fresh(new ZPDelayGovernor(ZPEndpointPtr(rig.endpoint.Get()),
                                                         TestGovernorSettings(), nullptr));
  struct Case {
    const char* what;
    ZPDelayGovernorPtr governor;
    CSoundTraits traits;
    int64_t pumpChunk;
    UlqResult code;
  };
  const Case cases[] = {
      {"governor without an accepted spec", ZPDelayGovernorPtr(fresh.Get()), kPlaybackSound, 1024, kResultPointer},
      // No sample rate: no frame duration to time the filler with.
      {"sound without a rate", ZPDelayGovernorPtr(rig.governor.Get()), CSoundTraits(2, 2, 0), 1024,
       kResultPointer},
      {"conditioning with no pump chunk", ZPDelayGovernorPtr(rig.governor.Get()), kPlaybackSound, 0,
       kSocketParameterError},
  };
  for (const Case& c : cases) {
    TSafeNewRecord<ZPLiveAudioPlayback> made;
    EXPECT_EQ(SafeNew(made, c.governor, rig.spec, c.traits, int32_t{1}, CAbstractControlAgentPtr(),
                      "ZP Main Audio", 0.001, c.pumpChunk),
              c.code)
        << c.what;
    EXPECT_EQ(made.object, nullptr) << c.what;
  }
}

TEST(LiveAudioPlaybackTest, WaitForInput) {
  CAudioPlaybackRig rig;
  ZPLiveAudioPlaybackPtr playback = rig.Make(nullptr);
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kSocketTimedOut);
  std::thread producer([&] { WriteSoundBuffers(*playback, {IdSoundBuffer(1, UTimeBase::Now())}); });
  EXPECT_EQ(playback->WaitForInput(INT64_MAX), kResultSuccess);
  producer.join();
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kResultSuccess);

  playback->StartOperation();
  ASSERT_TRUE(WaitUntil([&] { return playback->HasStarted(); }));
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kResultUnexpected);
  EXPECT_EQ(playback->WaitForInput(INT64_MAX), kResultUnexpected);
  rig.AbortAndRelease(playback);
}

// Each sound buffer of a write is one delivery of its own stream, reported
// with its own tags before it enters the pipe.
TEST(LiveAudioPlaybackTest, EachBufferIsReportedDelivered) {
  CAudioPlaybackRig rig(0.0, 2);
  ZPLiveAudioPlaybackPtr playback = rig.Make(nullptr, 1, 1024, "ZP Mic Audio");
  EXPECT_STREQ(playback->GetSamplePipe()->GetName().GetText(), "ZP MicAudio Playback (ZP Mic Audio)");
  const int64_t now = UTimeBase::Now();
  EXPECT_EQ(WriteSoundBuffers(*playback, {IdSoundBuffer(1, now), IdSoundBuffer(2, now + kBufferNs)}), 2);
  const std::vector<CDeliveryRecordingGovernor::Delivery> deliveries = rig.governor->Deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  for (size_t i = 0; i < deliveries.size(); ++i) {
    EXPECT_EQ(deliveries[i].track, 2) << i;
    EXPECT_EQ(deliveries[i].count, 1) << i;
    EXPECT_EQ(deliveries[i].pts, now + kBufferNs * static_cast<int64_t>(i)) << i;
  }
  EXPECT_EQ(playback->WaitForInput(INT64_MIN), kResultSuccess);
  rig.AbortAndRelease(playback);
}

TEST(LiveAudioPlaybackTest, WritesAfterAbortAreSwallowed) {
  CAudioPlaybackRig rig;
  ZPLiveAudioPlaybackPtr playback = rig.Make(nullptr);
  playback->StartOperation();
  playback->AbortOperation();
  const int64_t now = UTimeBase::Now();
  UlqResult result = kResultNotSet;
  EXPECT_EQ(WriteSoundBuffers(*playback, {IdSoundBuffer(1, now), IdSoundBuffer(2, now + kBufferNs)}, &result), 2);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(playback->GetSamplePipe()->GetCount(), 0);
  EXPECT_TRUE(rig.governor->Deliveries().empty());
  rig.AbortAndRelease(playback);
}

TEST(LiveAudioPlaybackTest, PullFaceOfAPushPlaybackIsAtItsEnd) {
  CAudioPlaybackRig rig;
  CCountedPtr<CTimedSoundSink> sink(new CTimedSoundSink());
  ZPLiveAudioPlaybackPtr playback = rig.Make(CSoundPushSocketPtr(sink.Get()));
  std::vector<int16_t> samples(8, 0x5555);
  CDataSocketRequest request(CFramePointer(SoundDataTraits(kPlaybackSound), reinterpret_cast<uint8_t*>(samples.data())),
                             4, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(playback->Read(request), 0);
  EXPECT_EQ(request.result, kSocketEndOfStream);
  EXPECT_EQ(playback->GetLength(), 0);
  EXPECT_EQ(samples, std::vector<int16_t>(8, 0x5555));
  rig.AbortAndRelease(playback);
}

// Sound buffers from a producer thread through a push playback under a real
// learning governor: every frame of every buffer arrives, in order, none
// before its own time stamp. Each buffer is written when its first frame's
// time has come, as a decoder would, so its later frames reach the playback
// ahead of their time and only the live stream's release holds them back.
TEST(LiveAudioPlaybackTest, BuffersFromAProducerArriveInOrderAndNotEarly) {
  constexpr int16_t kBuffers = 100;
  CAudioPlaybackRig rig(0.2);
  CCountedPtr<CTimedSoundSink> sink(new CTimedSoundSink());
  ZPLiveAudioPlaybackPtr playback = rig.Make(CSoundPushSocketPtr(sink.Get()), 1, 1024);
  playback->StartOperation();
  const int64_t start = UTimeBase::Now();
  std::thread producer([&] {
    for (int16_t id = 1; id <= kBuffers; ++id) {
      const int64_t pts = start + kBufferNs * (id - 1);
      UlqTimeout<0> until(pts);
      int64_t step = kNoStep;
      while (SleepUntilOrFor(until, step)) {
      }
      WriteSoundBuffers(*playback, {IdSoundBuffer(id, pts)});
    }
  });
  producer.join();
  EXPECT_TRUE(WaitUntil([&] { return sink->SoundCount() >= kBuffers * kBufferFrames; }));
  rig.AbortAndRelease(playback);

  // Sound frames in arrival order: (id, index) ascending with no gap.
  int16_t id = 1;
  int16_t index = 0;
  for (const CTimedSoundSink::Arrival& arrival : sink->Arrivals()) {
    if (arrival.id == 0) continue;  // filled-in silence
    ASSERT_EQ(arrival.id, id) << "index " << index;
    ASSERT_EQ(arrival.index, index) << "buffer " << id;
    // The frame's own time: its buffer's time stamp and its place in it.
    const int64_t own = start + kBufferNs * (id - 1) + kBufferNs * index / kBufferFrames;
    EXPECT_GE(arrival.at, own) << "buffer " << id << " index " << index;
    if (++index == kBufferFrames) {
      index = 0;
      ++id;
    }
  }
  EXPECT_EQ(id, kBuffers + 1);
}

// One write the output fails (a device error, or the conditioning filler
// failing a read) costs the chunk it carried, not the rest of the
// connection: the playback pumps again, sound the producer writes after the
// failure still plays, in order, the failure leaves one warning, and an
// abort still ends the thread.
TEST(LiveAudioPlaybackTest, PlaybackGoesOnAfterAFailedWrite) {
  constexpr int16_t kAfter = 30;
  CAudioPlaybackRig rig(0.2);
  CCountedPtr<CFailingOnceSoundSink> sink(new CFailingOnceSoundSink(3, 1001));
  ZPLiveAudioPlaybackPtr playback = rig.Make(CSoundPushSocketPtr(sink.Get()), 1, 1024);
  playback->StartOperation();
  const int64_t start = UTimeBase::Now();
  // Buffers at their own time until the output has failed once (bounded: a
  // sink that never fails ends the test below), then kAfter more with ids
  // from 1001 on.
  std::thread producer([&] {
    int64_t n = 0;
    for (; !sink->HasFailed() && n < 1000; ++n) {
      SleepUntil(start + kBufferNs * n);
      WriteSoundBuffers(*playback, {IdSoundBuffer(static_cast<int16_t>(n + 1), start + kBufferNs * n)});
    }
    for (int16_t i = 0; i < kAfter; ++i, ++n) {
      SleepUntil(start + kBufferNs * n);
      WriteSoundBuffers(*playback, {IdSoundBuffer(static_cast<int16_t>(1001 + i), start + kBufferNs * n)});
    }
  });
  producer.join();
  ASSERT_TRUE(sink->HasFailed());
  const int16_t last = 1000 + kAfter;
  EXPECT_TRUE(WaitUntil([&] { return sink->MarkedCount() >= kAfter * kBufferFrames; }));
  EXPECT_EQ(playback->GetState(), CCancelableOperation::kStateRunning);
  rig.AbortAndRelease(playback);

  // The sound written after the failure: every frame of every buffer, in
  // order.
  int16_t id = 1001;
  int16_t index = 0;
  for (const CTimedSoundSink::Arrival& arrival : sink->Arrivals()) {
    if (arrival.id <= 1000) continue;  // earlier sound, or filled-in silence
    ASSERT_EQ(arrival.id, id) << "index " << index;
    ASSERT_EQ(arrival.index, index) << "buffer " << id;
    if (++index == kBufferFrames) {
      index = 0;
      ++id;
    }
  }
  EXPECT_EQ(id, last + 1);
  const std::vector<CRecordedLine> warnings = WarningsOf(*rig.logger, "ZPLiveAudioPlayback::DoRunThreadLoop");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find(FailureText(kResultFail)), std::string::npos) << warnings[0].text;
}

// A sink that, once armed, has the playback aborted from another thread while
// it writes, and takes the stop code from the write's agent without raising
// it, as a layer that answers a thrown code as a result its caller drops
// would: only the operation's state still tells of the abort.
class CStopCodeTakingSink : public CTimedSoundSink {
 public:
  std::atomic<ZPLiveAudioPlayback*> target{nullptr};
  std::thread aborter;
  std::atomic<bool> taken{false};
  std::atomic<bool> abortReturned{false};

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    ZPLiveAudioPlayback* const playback = target.exchange(nullptr);
    auto* const agent = dynamic_cast<CControlAgent*>(r.agent.Get());
    if (playback != nullptr && agent != nullptr) {
      aborter = std::thread([this, playback] {
        playback->AbortOperation();
        abortReturned.store(true);
      });
      while (agent->GetPendingAbortCode() == 0) std::this_thread::yield();
      try {
        agent->CheckAbort();
      } catch (int) {
        taken.store(true);
      }
    }
    return CTimedSoundSink::DoWrite(r);
  }
};

TEST(LiveAudioPlaybackTest, AnAbortWhoseStopCodeALayerTookStillEndsThePlayback) {
  CAudioPlaybackRig rig(0.05);
  CCountedPtr<CStopCodeTakingSink> sink(new CStopCodeTakingSink());
  ZPLiveAudioPlaybackPtr playback = rig.Make(CSoundPushSocketPtr(sink.Get()), 1, 1024);
  sink->target.store(playback.Get());
  playback->StartOperation();
  WriteSoundBuffers(*playback, {IdSoundBuffer(1, UTimeBase::Now())});
  // Checked without leaving early: the aborting thread is joined below.
  EXPECT_TRUE(WaitUntil([&] { return sink->taken.load(); }));
  const bool ended = WaitUntil([&] { return sink->abortReturned.load(); });
  EXPECT_TRUE(ended) << "the playback pumped on after its abort";
  // Lets a playback that missed its abort end, so that the test ends.
  if (!ended) playback->GetAgent()->Abort(kStopCode);
  if (sink->aborter.joinable()) sink->aborter.join();
  EXPECT_EQ(playback->GetState(), CCancelableOperation::kStateDone);
  rig.AbortAndRelease(playback);
}

}  // namespace
