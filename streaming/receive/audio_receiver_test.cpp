// The audio receivers and their shared mixer: one mixer's source list and
// output, the plain and shared era paths, and 16-bit samples through one
// source against a numpy model of the float mix, also as a PCM stream
// received end to end in fixed-size buffers.
#include "streaming/receive/audio_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_bufferizers.h"
#include "audio/sockets/sound_forward_socket.h"
#include "audio/sockets/sound_pull_filler_socket.h"
#include "audio/testing/sound_buffer_fakes.h"
#include "audio/testing/sound_socket_fakes.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "sockets/filler/filler_era.h"
#include "sockets/filters/input_sequentializer_socket.h"
#include "streaming/delay/learning_delay_governor.h"
#include "media/codec_format.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/delay/testing/scripted_auto_governor.h"
#include "streaming/messages/tagged_to_atom_push_socket.h"
#include "streaming/receive/testing/receiver_fakes.h"

namespace {

constexpr CSoundTraits kStereo16At44k(2, 2, 44100);
constexpr int64_t kOutputWait = 20000000000;  // ns; generous, never a pace

// The sample sink's side of a mixer: takes the sound buffers the output
// bufferizer makes and keeps their samples; its delivery operation only
// records whether the mixer started and aborted it.
class CCapturedAudioOutput : public CDataPushSocket, public ZPReceiverForwarder {
 public:
  CCapturedAudioOutput() : CDataPushSocket(CSoundBuffer::GetDataTraits()) {}

  void SetDelayGovernor(const ZPDelayGovernorPtr& governor) override {
    std::lock_guard<std::mutex> hold(mLock);
    mGovernor = governor;
  }
  void SetFrameRate(const CFrameRate&) override {}
  CCountedPtr<CCancelableOperation> GetDeliveryOperation() override { return mDelivery; }
  ZPAutoReceiverSummary MakeSummary(const ZPStreamInfoPtr& stream, const ZPLiveStats& liveStats) override {
    ZPAutoReceiverSummary summary;
    summary.Stream = stream;
    summary.LiveStats = liveStats;
    return summary;
  }

  // Waits until at least frames frames arrived.
  bool WaitForFrames(int64_t frames, int64_t wait = kOutputWait) {
    std::unique_lock<std::mutex> hold(mLock);
    return mArrived.wait_for(hold, std::chrono::nanoseconds(wait),
                             [&] { return static_cast<int64_t>(mSamples.size()) / 2 >= frames; });
  }
  std::vector<int16_t> Samples() {
    std::lock_guard<std::mutex> hold(mLock);
    return mSamples;
  }
  std::vector<int64_t> BufferFrames() {
    std::lock_guard<std::mutex> hold(mLock);
    return mBufferFrames;
  }
  std::vector<CSoundTraits> BufferTraits() {
    std::lock_guard<std::mutex> hold(mLock);
    return mTraits;
  }
  ZPDelayGovernorPtr Governor() {
    std::lock_guard<std::mutex> hold(mLock);
    return mGovernor;
  }
  int32_t DeliveryState() const { return mDelivery->GetState(); }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    auto* const* slots = reinterpret_cast<CSoundBuffer* const*>(r.frames.data);
    {
      std::lock_guard<std::mutex> hold(mLock);
      for (int64_t i = 0; i < r.requested; ++i) {
        if (slots[i] == nullptr) continue;
        mBufferFrames.push_back(slots[i]->GetDataLength());
        mTraits.push_back(slots[i]->GetSoundTraits());
        const std::vector<int16_t> samples = sound_test::SamplesOf<int16_t>(*slots[i]);
        mSamples.insert(mSamples.end(), samples.begin(), samples.end());
      }
    }
    mArrived.notify_all();
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  std::mutex mLock;
  std::condition_variable mArrived;
  std::vector<int16_t> mSamples;
  std::vector<int64_t> mBufferFrames;
  std::vector<CSoundTraits> mTraits;
  ZPDelayGovernorPtr mGovernor;
  CCountedPtr<CRecordingLogger> mDeliveryLogger{new CRecordingLogger()};
  CCountedPtr<CCancelableOperation> mDelivery{new CCancelableOperation(CRelayLoggerPtr(mDeliveryLogger.Get()), nullptr)};
};

std::vector<int16_t> VectorLine(std::istream& in, const std::string& key) {
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  std::string name;
  fields >> name;
  EXPECT_EQ(name, key);
  std::vector<int16_t> values;
  int32_t v = 0;
  while (fields >> v) values.push_back(static_cast<int16_t>(v));
  return values;
}

// A receiver whose live playback a test can reach, to see its thread end.
class CJoinableAudioReceiver : public ZPAutoReceiverAudio {
 public:
  using ZPAutoReceiverAudio::ZPAutoReceiverAudio;
  const ZPLivePlaybackPtr& GetPlayback() const { return mPlayback; }
};

// Writes stereo samples as a live stream carries them: a tag on every
// 256 frames, where the output's tag bufferizer cuts its buffers.
int64_t WriteTagged(CDataPushSocket& input, const std::vector<int16_t>& samples) {
  int64_t written = 0;
  for (size_t at = 0; at < samples.size(); at += 2 * 256) {
    const size_t end = std::min(samples.size(), at + 2 * 256);
    CSidebandList tags;
    tags.Insert(socket_test::Tag(static_cast<int32_t>(at)), 0);
    written += sound_test::WriteFrames(input, sound_test::BytesOf(std::vector<int16_t>(samples.begin() + at,
                                                                                      samples.begin() + end)),
                                       kSeqPosition, &tags)
                   .count;
  }
  return written;
}

// The samples of got after the silence the pump moved before the source had
// sound; empty when fewer than count samples follow it.
std::vector<int16_t> AfterLeadingSilence(const std::vector<int16_t>& got, size_t count) {
  size_t lead = 0;
  while (lead + 1 < got.size() && got[lead] == 0 && got[lead + 1] == 0) lead += 2;
  if (got.size() - lead < count) return {};
  return std::vector<int16_t>(got.begin() + static_cast<std::ptrdiff_t>(lead),
                              got.begin() + static_cast<std::ptrdiff_t>(lead + count));
}

class AudioReceiver : public ::testing::Test {
 protected:
  // The converters read ahead in chunks of thousands of frames, as a live
  // stream keeps them fed: silence follows the frames under test until the
  // output holds frames frames (or the generous deadline passes).
  bool FeedSilenceUntil(CDataPushSocket& input, int64_t frames) {
    const std::vector<int16_t> silence(2 * 4096, 0);
    for (int32_t round = 0; round < 200; ++round) {
      if (output->WaitForFrames(frames, 100000000)) return true;
      if (WriteTagged(input, silence) != 4096) return false;
    }
    return output->WaitForFrames(frames);
  }

  ZPDelayGovernorPtr MakeGovernor(const CCountedPtr<CFillerEra>& era) {
    CCountedPtr<ZPLearningDelayGovernor> governor(new ZPLearningDelayGovernor(
        ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), MakeFactoryTargetDelayProfile(), era));
    EXPECT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(1), true));
    return ZPDelayGovernorPtr(governor.Get());
  }
  ZPAutoReceiverAudioMixerPtr MakeMixer(const ZPDelayGovernorPtr& governor, bool fixedBuffers) {
    ZPAutoReceiverAudioConfig config = ZPAutoReceiverAudioConfig::MakeChannelClientDefaults();
    config.mFixedSizeBuffers = fixedBuffers;
    return ZPAutoReceiverAudioMixerPtr(new ZPAutoReceiverAudioMixer(
        governor, CDataPushSocketPtr(static_cast<CDataPushSocket*>(output.Get())), kStereo16At44k, config));
  }
  ZPAutoReceiverAudioPtr MakeReceiver(const ZPDelayGovernorPtr& governor, int32_t track,
                                      const ZPAutoReceiverAudioMixerPtr& mixer) {
    return ZPAutoReceiverAudioPtr(new ZPAutoReceiverAudio(ZPReceiverCallbacksPtr(callbacks.Get()), governor,
                                                          NanosecondSpec(track), kStereo16At44k, mixer));
  }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  CCountedPtr<CRecordingReceiverCallbacks> callbacks{new CRecordingReceiverCallbacks()};
  CCountedPtr<CCapturedAudioOutput> output{new CCapturedAudioOutput()};
};

// Main and microphone at one rate: one mixer, the main track at the front
// of the source list whatever the order the receivers were made in, both
// handing their sound to the one output; the sources leave with their
// receivers, and the output's delivery stops with the mixer.
TEST_F(AudioReceiver, MainAndMicShareOneMixerWithMainFirst) {
  const ZPDelayGovernorPtr governor = MakeGovernor(nullptr);
  ZPAutoReceiverAudioMixerPtr mixer = MakeMixer(governor, false);
  EXPECT_EQ(output->Governor().Get(), governor.Get());
  EXPECT_EQ(output->DeliveryState(), CCancelableOperation::kStateRunning);
  EXPECT_EQ(mixer->GetMixerSocket()->GetSampleRate(), 44100);

  ZPAutoReceiverAudioPtr mic = MakeReceiver(governor, 2, mixer);
  ZPAutoReceiverAudioPtr main = MakeReceiver(governor, 1, mixer);
  ASSERT_EQ(mixer->GetMixerSocket()->GetSourceCount(), 2);
  mixer->GetMixerSocket()->SetSourcePositionOffset(0, 1234);
  EXPECT_EQ(main->GetMixerSource()->GetPositionOffset(), 1234);
  EXPECT_NE(mic->GetMixerSource()->GetPositionOffset(), 1234);
  for (const ZPAutoReceiverAudioPtr& receiver : {main, mic}) {
    EXPECT_EQ(receiver->GetForwarder().Get(), static_cast<ZPReceiverForwarder*>(output.Get()));
    EXPECT_TRUE(receiver->HasPlayback());
    EXPECT_EQ(receiver->GetRegulatorSpec().mHighLevel, 100);
    EXPECT_EQ(receiver->GetRegulatorSpec().mLowLevel, 95);
  }
  EXPECT_TRUE(LogContains(*logger, "ZPAutoReceiverAudioMixer constructed."));

  main.Clear();
  EXPECT_EQ(mixer->GetMixerSocket()->GetSourceCount(), 1);
  const CSoundMixerSocketPtr socket = mixer->GetMixerSocket();
  mic.Clear();
  EXPECT_EQ(socket->GetSourceCount(), 0);
  EXPECT_EQ(output->DeliveryState(), CCancelableOperation::kStateRunning);  // the mixer still holds it
  mixer.Clear();
  EXPECT_GE(output->DeliveryState(), CCancelableOperation::kStateAborting);
  EXPECT_EQ(output->Governor(), nullptr);
  EXPECT_TRUE(LogContains(*logger, "ZPAutoReceiverAudioMixer destructed."));
}

// A plain era leaves each source's offset to its first read (the running
// pump makes that at once); a shared era, and no governor at all, puts the
// receiver on the mixer's time line from the start, at offset 0 through an
// input sequentializer.
TEST_F(AudioReceiver, EraDecidesTheSourceOffset) {
  using CSequentializer = TInputSequentializerSocket<CSoundForwardPullSocket>;
  struct Case {
    const char* name;
    CCountedPtr<CFillerEra> era;
    bool withGovernor;
    bool sequentialized;
  };
  const Case cases[] = {
      {"plain era", CCountedPtr<CFillerEra>(new CFillerEra(nullptr)), true, false},
      {"shared era", CCountedPtr<CFillerEra>(new CFillerSharedEra(1.0, false, nullptr)), true, true},
      {"no governor", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZPDelayGovernorPtr governor = MakeGovernor(c.era);
    const ZPAutoReceiverAudioMixerPtr mixer = MakeMixer(governor, false);
    const ZPAutoReceiverAudioPtr receiver = MakeReceiver(c.withGovernor ? governor : nullptr, 1, mixer);
    if (c.sequentialized) {
      EXPECT_EQ(receiver->GetMixerSource()->GetPositionOffset(), 0);
    }
    EXPECT_EQ(dynamic_cast<CSequentializer*>(receiver->GetMixerSource()->GetSource().Get()) != nullptr,
              c.sequentialized);
    EXPECT_EQ(receiver->HasPlayback(), c.withGovernor);
  }
}

// 16-bit samples through one source at 0 dB come out as the numpy model of
// the float path has them: to float as x/32768 and back as x*32768 rounded
// and saturated, which returns every 16-bit value unchanged.
TEST_F(AudioReceiver, OneSourceAtZeroDecibelsMatchesTheFloatModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/audio_mix_vectors.txt");
  ASSERT_TRUE(in.good()) << "missing test vectors";
  const std::vector<int16_t> samples = VectorLine(in, "in");
  const std::vector<int16_t> expected = VectorLine(in, "out");
  ASSERT_EQ(samples.size(), expected.size());

  const ZPDelayGovernorPtr governor = MakeGovernor(nullptr);
  const ZPAutoReceiverAudioMixerPtr mixer = MakeMixer(governor, false);
  // No governor: the receiver writes straight into its mixer source.
  const ZPAutoReceiverAudioPtr receiver = MakeReceiver(nullptr, 1, mixer);
  ASSERT_EQ(WriteTagged(*receiver->GetInput(), samples), static_cast<int64_t>(samples.size() / 2));

  // The pump may have moved silence before the source had sound.
  const int64_t frames = static_cast<int64_t>(samples.size() / 2);
  std::vector<int16_t> mixed;
  for (int64_t want = frames; want < frames + 64 * 4096 && mixed.empty(); want += 4096) {
    const bool fed = FeedSilenceUntil(*receiver->GetInput(), want);
    ASSERT_TRUE(fed);
    mixed = AfterLeadingSilence(output->Samples(), expected.size());
  }
  EXPECT_EQ(mixed, expected);
  EXPECT_EQ(expected, samples);
}

// A 16-bit PCM stream ('aPCM') received end to end with fixed-size buffers:
// the consumer, the live playback, the mixer, the pull-side bufferizer and
// "Fixed-sized Audio Buffer Filler" hand the output nothing but 256-frame
// buffers, and the samples are those of the numpy model of the float path.
// The phone's samples carry one PTS tag each, on the program clock.
TEST_F(AudioReceiver, PcmStreamReachesTheOutputInFixedSizeBuffers) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/audio_mix_vectors.txt");
  ASSERT_TRUE(in.good()) << "missing test vectors";
  const std::vector<int16_t> samples = VectorLine(in, "in");
  const std::vector<int16_t> expected = VectorLine(in, "out");
  ASSERT_EQ(samples.size() % (2 * 256), 0u);

  const ZPDelayGovernorPtr governor = MakeGovernor(nullptr);
  ZPAutoReceiverAudioMixerPtr mixer = MakeMixer(governor, true);
  ASSERT_TRUE(mixer->HasFixedSizeBuffers());
  CCountedPtr<CJoinableAudioReceiver> receiver(new CJoinableAudioReceiver(
      ZPReceiverCallbacksPtr(callbacks.Get()), governor, NanosecondSpec(1), kStereo16At44k, mixer));
  const ZPStreamInfoPtr stream(new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 0, 0}, kStereo16At44k, 1,
                                                     1000000000, CTimeValue(int64_t{-1}), 0,
                                                     CAtomUUID{0x30001, 0x108}, CAtomUUID(), 1, CModuleOrigin(), 0));
  CCountedPtr<CTaggedToAtomPushSocket> phone(new CTaggedToAtomPushSocket(
      CDataPushSocketPtr(endpoint->GetIncomingDemux().Get()), SoundDataTraits(kStereo16At44k), kSeqPosition));
  phone->SetMuxChannelID(stream->MuxChannelID);
  ASSERT_TRUE(receiver->StartReceiving(stream));

  // Samples of 256 frames, then one of silence: a sample's buffer closes
  // when the next one's tag arrives.
  const int64_t start = UTimeBase::Now();
  std::vector<int16_t> sent = samples;
  sent.resize(samples.size() + 2 * 256, 0);
  for (size_t at = 0; at < sent.size(); at += 2 * 256) {
    const int64_t frame = static_cast<int64_t>(at / 2);
    CSidebandList tags;
    tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(start + frame * 1000000000 / 44100).Get()), 0);
    CDataSocketRequest r(CFramePointer(phone->GetTraits(), reinterpret_cast<uint8_t*>(sent.data() + at)), 256,
                         kSeqPosition, &tags, CSocketDeadline::Forever(), nullptr, 0);
    ASSERT_EQ(phone->Write(r), 256);
  }

  std::vector<int16_t> mixed;
  for (int64_t want = static_cast<int64_t>(samples.size() / 2); want < 64 * 44100 && mixed.empty(); want += 4096) {
    if (!output->WaitForFrames(want)) break;
    mixed = AfterLeadingSilence(output->Samples(), expected.size());
  }
  EXPECT_EQ(mixed, expected);
  const std::vector<int64_t> sizes = output->BufferFrames();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 256), static_cast<std::ptrdiff_t>(sizes.size()));
  for (const CSoundTraits& traits : output->BufferTraits()) {
    EXPECT_EQ(traits.GetSampleType(), kStereo16At44k.GetSampleType());
    EXPECT_EQ(traits.GetChannelCount(), 2);
  }

  // The playback and consumer threads let go before the test ends.
  const ZPLivePlaybackPtr playback = receiver->GetPlayback();
  const ZPConsumerPtr consumer = receiver->GetConsumer();
  ASSERT_NE(playback, nullptr);
  ASSERT_NE(consumer, nullptr);
  receiver.Clear();
  mixer.Clear();
  EXPECT_TRUE(WaitUntil([&] { return playback->GetReferenceCount() == 1 && consumer->GetReferenceCount() == 1; }));
}

// A governor that opts out of regulation leaves the receiver's spec empty.
class CUnregulatingGovernor : public ZPLearningDelayGovernor {
 public:
  using ZPLearningDelayGovernor::ZPLearningDelayGovernor;
  bool DisablesRegulation() const override { return true; }
};

TEST_F(AudioReceiver, AGovernorThatDisablesRegulationGetsNoRegulator) {
  CCountedPtr<CUnregulatingGovernor> governor(new CUnregulatingGovernor(
      ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), MakeFactoryTargetDelayProfile(), nullptr));
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(1), true));
  const ZPDelayGovernorPtr plain(governor.Get());
  const ZPAutoReceiverAudioMixerPtr mixer = MakeMixer(plain, false);
  const ZPAutoReceiverAudioPtr receiver = MakeReceiver(plain, 1, mixer);
  EXPECT_TRUE(receiver->HasPlayback());
  EXPECT_EQ(receiver->GetRegulatorSpec().mWatchedOutput, nullptr);
  EXPECT_EQ(receiver->GetRegulatorSpec().mHighLevel, CRegulatorSpec().mHighLevel);
}

// The mixer's own lines go to the governor's endpoint; the output half (its
// measuring socket and pump) logs where the output's delivery thread does.
TEST_F(AudioReceiver, TheOutputHalfLogsToTheOutputsLogger) {
  const ZPDelayGovernorPtr governor = MakeGovernor(nullptr);
  const ZPAutoReceiverAudioMixerPtr mixer = MakeMixer(governor, false);
  EXPECT_EQ(mixer->GetLogger().Get(), static_cast<CRelayLogger*>(logger.Get()));
  EXPECT_EQ(mixer->GetOutputLogger(), output->GetDeliveryOperation()->GetLogger());
  EXPECT_NE(mixer->GetOutputLogger(), mixer->GetLogger());
}

TEST_F(AudioReceiver, NullMixerOrGovernorIsRefused) {
  const ZPDelayGovernorPtr governor = MakeGovernor(nullptr);
  EXPECT_THROW(MakeReceiver(governor, 1, nullptr), int);
  EXPECT_THROW(MakeMixer(nullptr, false), int);
}

// ---- The mix's timing through a catch-up

constexpr CSoundTraits kStereo16At48k(2, 2, 48000);
constexpr int64_t kLiveRunFrames = 480;  // 10 ms
constexpr int64_t kLiveRuns = 300;
constexpr int64_t kSecond = 1'000'000'000;

// 3 s of stereo sound in which no sample is 0.
std::vector<int16_t> LiveSound() {
  std::vector<int16_t> sound;
  for (int64_t i = 0; i < kLiveRuns * kLiveRunFrames; ++i) {
    sound.push_back(static_cast<int16_t>(1 + (i * 37) % 20000));
    sound.push_back(static_cast<int16_t>(-1 - (i * 11) % 16000));
  }
  return sound;
}

// That sound as the live stream hands it to a playback's conditioning
// filler: runs of 10 ms from t, one PTS tag each.
CDataPullSocketPtr LiveRuns(int64_t t) {
  const std::vector<int16_t> sound = LiveSound();
  std::vector<CSoundBufferPtr> runs;
  for (int64_t run = 0; run < kLiveRuns; ++run) {
    std::vector<int16_t> samples(sound.begin() + run * 2 * kLiveRunFrames,
                                 sound.begin() + (run + 1) * 2 * kLiveRunFrames);
    CSidebandList tags;
    tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(t + run * kSecond / 100).Get()), 0);
    runs.push_back(CSoundBufferPtr(new CSoundBuffer(
        kStereo16At48k, kLiveRunFrames,
        CFramePointer(SoundDataTraits(kStereo16At48k), reinterpret_cast<uint8_t*>(samples.data())), 0, &tags)));
  }
  return CDataPullSocketPtr(new sound_test::CSoundBufferSource(std::move(runs)));
}

// A playback's conditioning filler over those runs, made as the live audio
// playback makes it.
CSoundPullSocketPtr Conditioning(const ZPDelayGovernorPtr& governor, int64_t t, const CRelayLoggerPtr& logger) {
  return CSoundPullSocketPtr(new CSoundPullFillerSocket(
      LiveRuns(t), kStereo16At48k, CCountedPtr<CBitstreamTagManager>(governor.Get()), logger,
      governor->GetOwnEra(), CTimeValue(int64_t{1}), kSeqPosition, "ZP Main Audio Conditioning", 2.0 / 48000,
      false, CPhaseVocoderSpec{2048, 32}, 4096, -0.1));
}

// Every frame source gives in reads of 256, until it gives fewer.
std::vector<int16_t> ReadToTheEnd(CSoundPullSocket& source) {
  std::vector<int16_t> got;
  for (int32_t reads = 0; reads < 10000; ++reads) {
    std::vector<int16_t> frames(2 * 256, 0x5555);
    CSidebandList tags;
    CDataSocketRequest r(CFramePointer(SoundDataTraits(kStereo16At48k), reinterpret_cast<uint8_t*>(frames.data())),
                         256, kSeqPosition, &tags, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t n = std::max<int64_t>(source.Read(r), 0);
    got.insert(got.end(), frames.begin(), frames.begin() + 2 * n);
    if (n < 256) break;
  }
  return got;
}

// The playbacks time the sound; the mixer's fixed-size buffer filler takes
// it as it comes. Through a catch-up (1 s of samples in 0.5 s) the
// conditioning filler plays the sound at twice its rate, once: the filler
// behind the mix hands on exactly the conditioned frames, neither speeding
// them up again nor filling the rest of their span with silence; with a
// steady delay both hand on the sound itself.
TEST(MixTiming, TheMixPlaysAtTheRateItsPlaybacksTimedIt) {
  const struct {
    const char* name;
    bool catchUp;
    size_t conditioned;  // frames of the 3 s of sound
  } cases[] = {
      {"steady", false, 3 * 48000},
      {"catch-up", true, 48000 + 24000 + 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t t0 = 1000 * kSecond;
    const CScriptedGovernorRig rig = MakeScriptedGovernorRig(1000.0, t0);
    CScriptedAutoGovernor* scripted = rig.governor.Get();
    ASSERT_TRUE(scripted->VerifyStreamSpec(NanosecondSpec(1), false));
    scripted->ResyncTo(995'000'000);  // 1 s
    if (c.catchUp) {
      scripted->Advance(3 * kSecond);
      scripted->ResyncTo(495'000'000);  // 0.5 s: the samples of t0 + 3..4 s at twice their rate
    }
    scripted->Advance(10 * kSecond);  // all of the sound is in the past
    const ZPDelayGovernorPtr governor(scripted);
    const CRelayLoggerPtr log(rig.logger.Get());

    // The sound from t0 + 2 s, once as conditioned and once through the
    // mix's buffering and filler.
    const std::vector<int16_t> conditioned = ReadToTheEnd(*Conditioning(governor, t0 + 2 * kSecond, log));
    const CDataPullSocketPtr cut(static_cast<CDataPullSocket*>(new CSoundTagBufferizerPullSocket(
        Conditioning(governor, t0 + 2 * kSecond, log), nullptr, 256, 0, false)));
    const CSoundPullSocketPtr filler =
        ZPAutoReceiverAudioMixer::MakeFixedSizeBufferFiller(cut, kStereo16At48k, governor, log);
    const std::vector<int16_t> mixed = ReadToTheEnd(*filler);

    EXPECT_EQ(conditioned.size(), 2 * c.conditioned);
    if (!c.catchUp) {
      EXPECT_EQ(conditioned, LiveSound());
    }
    // The last buffer's worth may still be in the cut when the runs end.
    ASSERT_GE(mixed.size() + 2 * 256, conditioned.size());
    ASSERT_LE(mixed.size(), conditioned.size());
    size_t first = mixed.size();
    for (size_t i = 0; i < mixed.size() && first == mixed.size(); ++i) {
      if (mixed[i] != conditioned[i]) first = i;
    }
    EXPECT_EQ(first, mixed.size()) << "first frame off the conditioned sound: " << first / 2;
  }
}

}  // namespace
