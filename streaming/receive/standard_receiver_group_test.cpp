// The standard group's receiver factory: which receiver each kind of stream
// gets, the sync tracks each kind accepts, and one audio mixer per sample
// rate, each on a forwarder of its own.
#include "streaming/receive/standard_receiver_group.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "base/objects/result.h"
#include "base/testing/recording_logger.h"
#include "streaming/delay/testing/governor_fixtures.h"

namespace {

// A forwarder the mixer can write into; drops what it gets.
class CStandardGroupForwarder : public CDataPushSocket, public ZPReceiverForwarder {
 public:
  CStandardGroupForwarder() : CDataPushSocket(CSoundBuffer::GetDataTraits()) {}
  void SetDelayGovernor(const ZPDelayGovernorPtr&) override {}
  void SetFrameRate(const CFrameRate&) override {}
  CCountedPtr<CCancelableOperation> GetDeliveryOperation() override { return nullptr; }
  ZPAutoReceiverSummary MakeSummary(const ZPStreamInfoPtr&, const ZPLiveStats&) override { return {}; }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override { return r.Complete(kResultSuccess, r.requested); }
};

class CStandardGroupCallbacks : public ZPReceiverGroupCallbacks {
 public:
  void StreamStarted(const ZPStreamInfoPtr&, int64_t) override {}
  void StreamStopped(const ZPStreamInfoPtr&) override {}
  ZPReceiverForwarderPtr MakeForwarder(const ZPDelayGovernorPtr&, const ZPLiveStreamSpec&,
                                       const ZPStreamInfoPtr&) override {
    made.push_back(CCountedPtr<CStandardGroupForwarder>(new CStandardGroupForwarder()));
    return ZPReceiverForwarderPtr(made.back().Get());
  }
  bool WantsPullMode() override { return false; }
  CCountedPtr<ZPReframerLiveOptions> GetReframerLiveOptions() override { return nullptr; }

  std::vector<CCountedPtr<CStandardGroupForwarder>> made;
};

// Lists receivers as the group does once they started, without starting
// them: the factory's mixer search walks that list.
class CStandardTestGroup : public ZPAutoReceiverStandardGroup {
 public:
  using ZPAutoReceiverStandardGroup::ZPAutoReceiverStandardGroup;
  void Keep(const ZPAutoReceiverPtr& receiver) { mReceivers.push_back(receiver); }

 protected:
  ~CStandardTestGroup() override = default;
};

ZPStreamInfoPtr StandardAudio(uint64_t id, int32_t track, int32_t rate) {
  CCodecFormat format;
  format.format = kCodecLinearPCM;
  return ZPStreamInfoPtr(new ZPStreamInfoAudio(format, CSoundTraits(6, 2, rate), track, 1'000'000'000,
                                               CTimeValue(int64_t{0}), 0, CAtomUUID{0x30000, id}, CAtomUUID(), 1,
                                               CModuleOrigin(), 0));
}

ZPLiveStreamSpec StandardSpec(int32_t syncTrack, const ZPStreamInfoPtr& stream) {
  return ZPLiveStreamSpec(syncTrack, stream.Get(), CFrameRate(), CTimeValue());
}

class StandardReceiverGroup : public ::testing::Test {
 protected:
  StandardReceiverGroup() {
    group = new CStandardTestGroup(ZPEndpointPtr(endpoint.Get()), ZPReceiverGroupCallbacksPtr(callbacks.Get()),
                                   ZPChannelClientParameters(), ZPAutoReceiverVideoConfig(),
                                   ZPAutoReceiverAudioConfig::MakeChannelClientDefaults(), nullptr, nullptr, false);
    governor = group->MakeDelayGovernor();
  }
  ~StandardReceiverGroup() override { group->DoAbortAllReceivers(); }

  // The result code the factory throws, 0 when it returns.
  int32_t ThrownBy(const ZPLiveStreamSpec& spec, const ZPStreamInfoPtr& stream) {
    governor->VerifyStreamSpec(spec, true);
    try {
      group->MakeReceiver(governor, spec, stream);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  CCountedPtr<CStandardGroupCallbacks> callbacks{new CStandardGroupCallbacks()};
  CCountedPtr<CStandardTestGroup> group;
  ZPDelayGovernorPtr governor;
};

TEST_F(StandardReceiverGroup, AudioReceiversShareOneMixerPerSampleRate) {
  const ZPStreamInfoPtr main = StandardAudio(1, 1, 44100);
  const ZPStreamInfoPtr mic = StandardAudio(2, 2, 44100);
  const ZPStreamInfoPtr other = StandardAudio(3, 1, 48000);
  std::vector<CCountedPtr<ZPAutoReceiverAudio>> receivers;
  for (const auto& [stream, track] : {std::pair{main, 1}, std::pair{mic, 2}, std::pair{other, 1}}) {
    // As the group does before it makes a receiver: the governor accepts the stream's live stream spec.
    ASSERT_TRUE(governor->VerifyStreamSpec(StandardSpec(track, stream), true));
    ZPAutoReceiverPtr made = group->MakeReceiver(governor, StandardSpec(track, stream), stream);
    ASSERT_NE(nullptr, made);
    receivers.push_back(CCountedPtr<ZPAutoReceiverAudio>(dynamic_cast<ZPAutoReceiverAudio*>(made.Get())));
    ASSERT_NE(nullptr, receivers.back());
    group->Keep(made);
  }
  EXPECT_EQ(receivers[0]->GetMixer().Get(), receivers[1]->GetMixer().Get());
  EXPECT_NE(receivers[0]->GetMixer().Get(), receivers[2]->GetMixer().Get());
  ASSERT_EQ(2u, callbacks->made.size()) << "one forwarder per mixer";
  EXPECT_EQ(static_cast<CDataPushSocket*>(callbacks->made[0].Get()), receivers[0]->GetMixer()->GetOutput().Get());
  EXPECT_EQ(static_cast<CDataPushSocket*>(callbacks->made[1].Get()), receivers[2]->GetMixer()->GetOutput().Get());
}

TEST_F(StandardReceiverGroup, KindsAndSyncTracksThatDoNotFitAreRefused) {
  CCodecFormat video;
  video.format = kCodecH264;
  const ZPStreamInfoPtr plainVideo(new ZPStreamInfo(video, kZPStreamClassVideo, 1'000'000'000, CTimeValue(int64_t{0}),
                                                    CAtomUUID{0x20000, 9}, CAtomUUID(), 1, CModuleOrigin(), 0));
  const ZPStreamInfoPtr videoStream(new ZPStreamInfoVideo(video, CImageTraits(), CFrameRate{30, 1, 30.0}, 1'000'000'000,
                                                          CTimeValue(int64_t{0}), 0, CImageRect(), 1,
                                                          CAtomUUID{0x20000, 8}, CAtomUUID(), 1, CModuleOrigin(), 0));
  const ZPStreamInfoPtr audio = StandardAudio(4, 1, 44100);
  EXPECT_EQ(static_cast<int32_t>(kResultFail), ThrownBy(StandardSpec(1, videoStream), videoStream));
  EXPECT_EQ(static_cast<int32_t>(kResultFail), ThrownBy(StandardSpec(0, audio), audio));
  EXPECT_EQ(static_cast<int32_t>(kResultFail), ThrownBy(StandardSpec(-1, audio), audio));
  EXPECT_EQ(static_cast<int32_t>(kResultPointer), ThrownBy(StandardSpec(0, plainVideo), plainVideo));
  const ZPStreamInfoPtr table(new ZPStreamInfoTable(1'000'000'000, CAtomUUID{0x10000, 7}, CAtomUUID(), 1,
                                                    CModuleOrigin(), 0));
  EXPECT_EQ(nullptr, group->MakeReceiver(governor, StandardSpec(-1, table), table));
}

}  // namespace
