/*
 * Checks the adapter from both ends. The first test puts recording callbacks behind it, calls the
 * hooks one at a time from a table, and compares the recorded operation name, arguments and object
 * with what is expected. The second builds a standard receiver group on channel client callbacks
 * through the same factory, walks it through attach, upkeep and detach, and looks for the
 * resulting lines in a recording logger. The recorder's list is emptied after each table case,
 * while the logger's lines accumulate through the second test.
 */
#include "streaming/client/group_callbacks_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "streaming/client/channel_client_callbacks.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/receive/standard_receiver_group.h"

namespace {

// Auto callbacks that note which of their operations ran, with the
// endpoint, stream or rate they were given.
class CGaRecordingCallbacks : public ZPAutoCallbacks {
 public:
  CGaRecordingCallbacks() : ZPAutoCallbacks(nullptr) {}

  void Attach(const CCountedPtr<ZPEndpoint>& endpoint) override { Note("Attach", endpoint.Get()); }
  void Detach(const CCountedPtr<ZPEndpoint>& endpoint) override { Note("Detach", endpoint.Get()); }
  void BeginDeliverySection() override { Note("BeginDeliverySection"); }
  void EndDeliverySection() override { Note("EndDeliverySection"); }
  void StreamStarted(const CCountedPtr<ZPStreamInfo>& stream, int64_t startTime) override {
    Note("StreamStarted " + std::to_string(startTime), stream.Get());
  }
  void StreamStopped(const CCountedPtr<ZPStreamInfo>& stream) override { Note("StreamStopped", stream.Get()); }
  // The three track numbers go into the note in argument order, so the call with 1, 2, 4 must read
  // "RefreshConfiguration 1 2 4" and a swapped pair would show.
  void RefreshConfiguration(const CCountedPtr<ZPStreamInfoChannel>&, int32_t videoTrack, int32_t first,
                            int32_t last, const CFrameRate&) override {
    Note("RefreshConfiguration " + std::to_string(videoTrack) + " " + std::to_string(first) + " " +
         std::to_string(last));
  }
  void ChooseFrameRate(CFrameRate& chosen, const CFrameRate& requested, const CFrameRate& streamRate,
                       const CCountedPtr<ZPStreamInfoTable>&) override {
    // The casts to int keep the note short: std::to_string on a floating-point 60.0 would give
    // "60.000000" instead of "60".
    Note("ChooseFrameRate " + std::to_string(static_cast<int>(requested.value)) + " " +
         std::to_string(static_cast<int>(streamRate.value)));
    // 25 differs from both rates the test passes in, 60 and 30, so a caller that reads 25 must
    // have received this write.
    chosen = CFrameRate{25, 1, 25.0};
  }
  void VideoStreamSelected(CCountedPtr<ZPStreamInfoVideo>& selected, const CCountedPtr<ZPStreamInfoTable>&,
                           int32_t track) override {
    Note("VideoStreamSelected " + std::to_string(track));
    // Clearing the selection lets the test see that the caller's own pointer is changed, not a
    // copy of it.
    selected = nullptr;
  }
  void AudioStreamSelected(CCountedPtr<ZPStreamInfoAudio>&, const CCountedPtr<ZPStreamInfoTable>&,
                           int32_t track) override {
    Note("AudioStreamSelected " + std::to_string(track));
  }
  CCountedPtr<ZPStreamSelectionFilter> GetVideoStreamPreference(const CCountedPtr<ZPStreamInfoChannel>&,
                                                               int32_t track, const CFrameRate&,
                                                               const CCountedPtr<ZPReframerSpecs>&) override {
    Note("GetVideoStreamPreference " + std::to_string(track));
    return nullptr;
  }
  CCountedPtr<ZPStreamSelectionFilter> GetAudioStreamPreference(const CCountedPtr<ZPStreamInfoChannel>&,
                                                               int32_t track, const CSoundTraits&) override {
    Note("GetAudioStreamPreference " + std::to_string(track));
    return nullptr;
  }
  uint32_t PerformNotifierUpkeep(const CCountedPtr<ZPEndpoint>& endpoint) override {
    Note("PerformNotifierUpkeep", endpoint.Get());
    // An arbitrary recognisable value; the test expects it back unchanged from GetUpkeepFlags.
    return 0x42;
  }
  void DeliverNotification(const CCountedPtr<ZPEndpoint>& endpoint,
                           const CCountedPtr<ZPNotificationTag>& tag) override {
    // A null tag is noted as -1 instead of being dereferenced.
    Note("DeliverNotification " + std::to_string(tag != nullptr ? tag->mCode : -1), endpoint.Get());
  }
  // The test calls WantsPullMode on the hooks and expects this note, so the base class must answer
  // that question through WantsVideoPull.
  bool WantsVideoPull() override {
    Note("WantsVideoPull");
    return true;
  }
  int32_t GetPipelineMode() override {
    Note("GetPipelineMode");
    return 7;
  }

  // Returns the notes and leaves the list empty, so the next case sees just its own calls.
  std::vector<std::string> Take() { return std::exchange(mCalls, {}); }
  // Kept for comparing addresses only; it holds no reference and must not be dereferenced.
  const void* lastObject = nullptr;

 private:
  // Overwrites lastObject on each note, with null when the operation has no object to report.
  void Note(const std::string& call, const void* object = nullptr) {
    mCalls.push_back(call);
    lastObject = object;
  }
  std::vector<std::string> mCalls;
};

TEST(GroupCallbacksAdapter, EveryGroupHookReachesItsCallbacksOperation) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CGovernorTestEndpoint> endpoint(new CGovernorTestEndpoint(logger));
  CCountedPtr<CGaRecordingCallbacks> callbacks(new CGaRecordingCallbacks());
  EXPECT_EQ(ZPMakeReceiverGroupCallbacks(nullptr), nullptr);
  // The hooks get their own counted pointer to the same object, while the test keeps the typed one
  // to reach Take and lastObject.
  ZPReceiverGroupCallbacksPtr hooks = ZPMakeReceiverGroupCallbacks(ZPAutoCallbacksPtr(callbacks.Get()));
  ASSERT_NE(hooks, nullptr);

  const ZPStreamInfoPtr video = MakeTestVideoStream(7, 30.0);
  const ZPStreamInfoTablePtr table = MakeTestTable({video});
  CCountedPtr<ZPNotificationTag> tag(new ZPNotificationTag());
  tag->mCode = 515;

  // One hook call, the exact note it must leave, and the address it must report, or null if the
  // operation notes no object.
  struct Case {
    std::function<void()> call;
    std::string expected;
    // Compared as an untyped address, so an endpoint case matches only if the ZPEndpoint part
    // starts at the same address as the fixture object.
    const void* object;
  };
  // The lambdas capture by reference, so hooks, endpoint, video, table and tag must stay alive
  // until the loop below has run them.
  const std::vector<Case> cases = {
      {[&] { hooks->Attach(endpoint.Get()); }, "Attach", endpoint.Get()},
      {[&] { hooks->Detach(endpoint.Get()); }, "Detach", endpoint.Get()},
      {[&] { hooks->BeginDeliverySection(); }, "BeginDeliverySection", nullptr},
      {[&] { hooks->EndDeliverySection(); }, "EndDeliverySection", nullptr},
      {[&] { hooks->StreamStarted(video, 12); }, "StreamStarted 12", video.Get()},
      {[&] { hooks->StreamStopped(video); }, "StreamStopped", video.Get()},
      {[&] { hooks->RefreshConfiguration(nullptr, 1, 2, 4, CFrameRate()); }, "RefreshConfiguration 1 2 4", nullptr},
      {[&] {
         // Starts at 60, equal to the current rate, and must end at the recorder's 25; the note
         // "60 30" shows that current arrives as requested and fallback as the stream's rate.
         CFrameRate chosen{60, 1, 60.0};
         hooks->AdjustPlaybackFrameRate(chosen, CFrameRate{60, 1, 60.0}, CFrameRate{30, 1, 30.0}, table);
         EXPECT_EQ(chosen.value, 25.0);
       },
       "ChooseFrameRate 60 30", nullptr},
      {[&] {
         // The fixture returns the general stream type, while the hook needs a counted pointer to
         // a video stream, hence the cast.
         CCountedPtr<ZPStreamInfoVideo> selected(dynamic_cast<ZPStreamInfoVideo*>(video.Get()));
         hooks->VideoStreamSelected(selected, table, 1);
         EXPECT_EQ(selected, nullptr) << "the callbacks' replacement is kept";
       },
       "VideoStreamSelected 1", nullptr},
      {[&] {
         CCountedPtr<ZPStreamInfoAudio> selected;
         hooks->AudioStreamSelected(selected, table, 2);
       },
       "AudioStreamSelected 2", nullptr},
      {[&] { hooks->GetVideoSelectionFilter(nullptr, 1, CFrameRate(), nullptr); }, "GetVideoStreamPreference 1",
       nullptr},
      {[&] { hooks->GetAudioSelectionFilter(nullptr, 3, CSoundTraits()); }, "GetAudioStreamPreference 3", nullptr},
      {[&] { EXPECT_EQ(hooks->GetUpkeepFlags(endpoint.Get()), 0x42u); }, "PerformNotifierUpkeep", endpoint.Get()},
      {[&] { hooks->DeliverNotification(endpoint.Get(), tag); }, "DeliverNotification 515", endpoint.Get()},
      {[&] { EXPECT_TRUE(hooks->WantsPullMode()); }, "WantsVideoPull", nullptr},
      {[&] { EXPECT_EQ(hooks->GetPipelineMode(), 7); }, "GetPipelineMode", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Clears what the previous case left, so a hook that reaches no operation can't pass on an old
    // address.
    callbacks->lastObject = nullptr;
    c.call();
    // Comparing with a one-element list demands exactly one note: a missing call, a second call or
    // a wrong argument all fail.
    EXPECT_EQ(callbacks->Take(), std::vector<std::string>{c.expected});
    EXPECT_EQ(callbacks->lastObject, c.object);
  }

  // The callbacks' own options and targets, and their forwarder factory.
  EXPECT_EQ(hooks->GetReframerLiveOptions().Get(), callbacks->GetReframerLiveOptions().Get());
  EXPECT_EQ(hooks->GetReframerSpecs().Get(), callbacks->GetReframerSpecs().Get());
  // The recorder doesn't override MakeForwarder, so the factory it inherits answers here. The spec
  // is built the same way in both calls; the null stream argument alone turns the second result
  // into null.
  EXPECT_NE(hooks->MakeForwarder(nullptr, ZPLiveStreamSpec(1, video.Get(), CFrameRate(), CTimeValue()), video),
            nullptr);
  EXPECT_EQ(hooks->MakeForwarder(nullptr, ZPLiveStreamSpec(1, video.Get(), CFrameRate(), CTimeValue()), nullptr),
            nullptr);
}

// The product's callbacks drive a standard receiver group: attach and
// detach bracket the endpoint, the upkeep's refresh request reaches the
// group.
class CGaUpkeepCallbacks : public ZPChannelClientCallbacks {
 public:
  using ZPChannelClientCallbacks::ZPChannelClientCallbacks;
  // The test below expects this return value to make the group refresh its stream selections.
  uint32_t PerformNotifierUpkeepLocked(const CCountedPtr<ZPEndpoint>&, MxCriticalSection&) override {
    return 0x100;
  }
};

TEST(GroupCallbacksAdapter, StandardGroupIsDrivenByChannelClientCallbacks) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CGovernorTestEndpoint> endpoint(new CGovernorTestEndpoint(logger));
  // The endpoint and the callbacks share one logger, so their lines can be searched in a single
  // list.
  CCountedPtr<CGaUpkeepCallbacks> callbacks(
      new CGaUpkeepCallbacks("Tarnix", nullptr, CCountedPtr<CRelayLogger>(logger.Get()), false));
  CCountedPtr<ZPAutoReceiverStandardGroup> group(new ZPAutoReceiverStandardGroup(
      ZPEndpointPtr(endpoint.Get()), ZPMakeReceiverGroupCallbacks(ZPAutoCallbacksPtr(callbacks.Get())),
      ZPChannelClientParameters(), ZPAutoReceiverVideoConfig(), ZPAutoReceiverAudioConfig::MakeChannelClientDefaults(),
      nullptr, nullptr, false));
  // Searches everything logged so far by substring. It tells that a line appeared, not when, so
  // each check directly follows the call expected to cause it.
  const auto has = [&](const std::string& text) {
    for (const auto& line : logger->Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  };

  group->EndpointAttached(endpoint.Get());
  EXPECT_TRUE(has("ZPChannelClientCallbacks attaching, endpoint source = "));
  // Sent to the callbacks directly, not through the group.
  callbacks->StreamStarted(MakeTestVideoStream(3, 30.0), 0);
  // The upkeep's 0x100 must travel back through the adapter to the group, which then logs the
  // refresh; the logged flags are still 0.
  group->PerformNotifierUpkeep(endpoint.Get());
  EXPECT_TRUE(has("Auto-receiver: Refreshing stream selections from upkeep trigger, flags=0."));
  group->EndpointDetached(endpoint.Get());
  EXPECT_TRUE(has("ZPChannelClientCallbacks detaching."));
  // After the detach the reported width is 0, although a video stream was started earlier.
  EXPECT_EQ(callbacks->GetVideoWidth(), 0);
}

}  // namespace
