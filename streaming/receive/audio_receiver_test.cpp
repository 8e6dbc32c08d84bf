// The audio receivers and their shared mixer: one mixer's source list and
// output, the plain and shared era paths, the refused null parts.
#include "streaming/receive/audio_receiver.h"

#include <gtest/gtest.h>

#include <mutex>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_forward_socket.h"
#include "base/testing/recording_logger.h"
#include "sockets/filler/filler_era.h"
#include "sockets/filters/input_sequentializer_socket.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/receive/testing/receiver_fakes.h"

namespace {

const CSoundTraits kStereo16At44k(2, 2, 44100);

// The sample sink's side of a mixer: takes the buffers and records the
// governor the mixer hands it; its delivery operation only shows whether
// the mixer started and aborted it.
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
  ZPDelayGovernorPtr Governor() {
    std::lock_guard<std::mutex> hold(mLock);
    return mGovernor;
  }
  int32_t DeliveryState() const { return mDelivery->GetState(); }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override { return r.Complete(kResultSuccess, r.requested); }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  std::mutex mLock;
  ZPDelayGovernorPtr mGovernor;
  CCountedPtr<CCancelableOperation> mDelivery{new CCancelableOperation(nullptr, nullptr)};
};

class AudioReceiver : public ::testing::Test {
 protected:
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

TEST_F(AudioReceiver, NullMixerOrGovernorIsRefused) {
  const ZPDelayGovernorPtr governor = MakeGovernor(nullptr);
  EXPECT_THROW(MakeReceiver(governor, 1, nullptr), int);
  EXPECT_THROW(MakeMixer(nullptr, false), int);
}

}  // namespace
