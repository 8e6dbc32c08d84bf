// The auto group over a real receive endpoint with a small concrete group
// whose handlers are log consumers plus idle lead and trail operations:
// channel choice, the tuned-in set following the endpoint's tables, the
// delivery section, the exclusion flags and pipeline changes, the history
// bound, the governor restored from stored latency blocks and the remote
// addresses of the status.
#include "streaming/client/auto_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame_spec.h"
#include "sockets/buffers/data_bufferizer.h"
#include "sockets/buffers/log_buffer.h"
#include "streaming/client/auto_media_forwarders.h"
#include "streaming/delay/session_lookups.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/delay/testing/live_stream_fixtures.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/messages/notification_tag.h"

namespace {

// Callbacks that record the delivery section and can set a reframer target.
class CGroupCallbacks : public ZPAutoCallbacks {
 public:
  CGroupCallbacks() : ZPAutoCallbacks(nullptr) {}

  void BeginDeliverySection() override { Add("begin"); }
  void EndDeliverySection() override {
    std::lock_guard<std::mutex> hold(mLock);
    mEvents.push_back("end");
    mEndTime = UTimeBase::Now();
  }
  void SetTarget(int32_t width, int32_t height) {
    CImageTraits traits;
    traits.mWidth = width;
    traits.mHeight = height;
    mReframerSpecs->SetSpecs(CAbstractFrameSpec(kFrameTypeAny, nullptr, traits), {}, false);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(mLock);
    return mEvents;
  }
  int64_t EndTime() {
    std::lock_guard<std::mutex> hold(mLock);
    return mEndTime;
  }

 private:
  void Add(const char* event) {
    std::lock_guard<std::mutex> hold(mLock);
    mEvents.push_back(event);
  }
  std::mutex mLock;
  std::vector<std::string> mEvents;
  int64_t mEndTime = 0;
};

// A thread that only waits to be aborted.
class CIdleGroupOperation : public CThreadedOperation {
 public:
  CIdleGroupOperation() : CThreadedOperation(nullptr, nullptr) {}
  void DoRunThreadLoop() override {
    UlqTimeout<0> forever;
    int64_t step = 200000000;
    while (SleepWithAgent(forever, GetAgent(), step)) {
    }
  }
};

// Keeps the log buffers it is given away.
class CGroupLogSink : public CDataPushSocket {
 public:
  CGroupLogSink() : CDataPushSocket(MakeDataBufferTraits<CLogBuffer>()) {}

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override { return r.Complete(kResultSuccess, r.requested); }
};

// The release times of media handlers; shared, since the group's handlers
// outlive the test group's own members.
struct CReleaseTimes {
  std::mutex lock;
  std::vector<int64_t> times;
};

// Notes the program-clock time at which its handler let go of it.
struct CReleaseClock : public virtual CCountedObject {
  explicit CReleaseClock(std::shared_ptr<CReleaseTimes> times) : mTimes(std::move(times)) {}
  ~CReleaseClock() override {
    std::lock_guard<std::mutex> hold(mTimes->lock);
    mTimes->times.push_back(UTimeBase::Now());
  }
  std::shared_ptr<CReleaseTimes> mTimes;
};

// A playback whose input never comes and whose fill-in content appears
// after a number of looks (never when negative).
class CGroupTestPlayback : public ZPLivePlayback {
 public:
  CGroupTestPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamPtr& stream, int32_t readyAfter)
      : ZPLivePlayback(governor, NanosecondSpec(1), stream, nullptr), mReadyAfter(readyAfter) {}

  UlqResult WaitForInput(int64_t) override { return static_cast<UlqResult>(0x8C000001u); }
  bool HasLiveInput() override { return mReadyAfter >= 0 && ++mLooks > mReadyAfter; }

 protected:
  void DoRunThreadLoop() override { IdleUntilAborted(); }

 private:
  const int32_t mReadyAfter;
  std::atomic<int32_t> mLooks{0};
};

// The concrete group: a log consumer for every stream, and an audio
// forwarder (no playback) for audio streams so that they leave statistics.
class CTestAutoGroup : public ZPAutoGroup {
 public:
  CTestAutoGroup(const ZPDelayGovernorPtr& governor, const ZPAutoCallbacksPtr& callbacks,
                 const ZPReceiveEndpointPtr& endpoint, int32_t preferredChannel, int32_t exclusionFlags)
      : ZPAutoGroup(governor, callbacks, preferredChannel, exclusionFlags), mEndpoint(endpoint) {}

  bool ProcessNewStream(const ZPStreamInfoPtr& stream) override {
    CCountedPtr<ZPLogConsumer> consumer(new ZPLogConsumer(mEndpoint, stream, CDataPushSocketPtr(new CGroupLogSink())));
    const bool media = dynamic_cast<ZPStreamInfoLog*>(stream.Get()) == nullptr;
    ZPAutoPushForwarderPtr forwarder;
    if (dynamic_cast<ZPStreamInfoAudio*>(stream.Get()) != nullptr) {
      forwarder = new ZPAutoAudioForwarder(nullptr, ZPForwarderParameters("GroupAudio", 48000, 2, 10.0));
    }
    ZPLivePlaybackPtr playback;
    if (mPlaybackReadyAfter != kNoPlayback) {
      CCountedPtr<CScriptedFiller> filler(
          new CScriptedFiller(mLogger, CCountedPtr<CBitstreamTagManager>(GetGovernor().Get()), 10000000, 35000000));
      ZPLiveStreamPtr live(new ZPLiveStream(CCountedPtr<CDataPullFillerSocket>(filler.Get()),
                                            CBitstreamTimeBasePtr(mEndpoint->GetEndpointTimeBase().Get()),
                                            NanosecondSpec(1), GetGovernor(), 0, nullptr));
      playback = new CGroupTestPlayback(GetGovernor(), live, mPlaybackReadyAfter);
    }
    AddStreamHandler(ZPConsumerPtr(consumer.Get()), playback,
                     CCountedPtr<CThreadedOperation>(new CIdleGroupOperation()), forwarder,
                     media ? CCountedObjectPtr(new CReleaseClock(mReleases)) : nullptr,
                     CCountedPtr<CThreadedOperation>(new CIdleGroupOperation()));
    return true;
  }

  static constexpr int32_t kNoPlayback = -2;
  // Handlers get a test playback from now on (see CGroupTestPlayback).
  void UsePlaybacks(int32_t readyAfter, const CCountedPtr<CRecordingLogger>& logger) {
    mPlaybackReadyAfter = readyAfter;
    mLogger = logger;
  }

  // The handlers' streams in list order, by the high word of their mux id.
  std::vector<uint64_t> HandlerStreams() {
    std::vector<uint64_t> ids;
    for (const ZPStreamInfoPtr& stream : TunedStreams()) ids.push_back(stream->MuxChannelID.high);
    return ids;
  }
  std::vector<ZPStreamInfoPtr> TunedStreams() {
    MxScopedLock lock(&mHandlerLock);
    std::vector<ZPStreamInfoPtr> streams;
    for (const ZPAutoGroupHandlerPtr& handler : mHandlers) streams.push_back(handler->GetStream());
    return streams;
  }
  ZPLivePlaybackPtr TunedPlayback(size_t index) {
    MxScopedLock lock(&mHandlerLock);
    auto it = mHandlers.begin();
    for (size_t i = 0; i < index && it != mHandlers.end(); ++i) ++it;
    return it != mHandlers.end() ? (*it)->GetPlayback() : nullptr;
  }
  // When the last media handler was released.
  int64_t LastMediaRelease() {
    std::lock_guard<std::mutex> hold(mReleases->lock);
    return mReleases->times.empty() ? 0 : mReleases->times.back();
  }

 private:
  ZPReceiveEndpointPtr mEndpoint;
  int32_t mPlaybackReadyAfter = kNoPlayback;
  CCountedPtr<CRecordingLogger> mLogger;
  std::shared_ptr<CReleaseTimes> mReleases{std::make_shared<CReleaseTimes>()};
};

// The test endpoint's time base counts program-clock nanoseconds; the
// governor accepts only streams whose ticks are whole units of it.
constexpr int32_t kGroupScale = 1000000000;

ZPStreamInfoPtr GroupVideo(uint64_t id, int32_t width, int32_t height, int32_t track = 1) {
  CImageTraits image;
  image.mWidth = width;
  image.mHeight = height;
  return new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 500000, 500000}, image, CFrameRate{30, 1, 30.0}, kGroupScale,
                               CTimeValue(int64_t{-1}), 0, CImageRect(), track, CAtomUUID{0x20000, id}, CAtomUUID(), 1,
                               CModuleOrigin(), 0);
}

ZPStreamInfoPtr GroupAudio(uint64_t id, int32_t track) {
  return new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 0, 0}, CSoundTraits(6, 2, 48000), track, kGroupScale,
                               CTimeValue(int64_t{-1}), 0, CAtomUUID{0x30000u + static_cast<uint64_t>(track), id},
                               CAtomUUID(), 1, CModuleOrigin(), 0);
}

ZPStreamInfoPtr GroupLog(uint64_t id) {
  return new ZPStreamInfoLog(0, kGroupScale, 1, CAtomUUID{0x40001, id}, CAtomUUID(), 1, CModuleOrigin(), 0);
}

ZPStreamInfoChannelPtr GroupChannel(int32_t num, uint64_t flags, const std::vector<ZPStreamInfoPtr>& streams) {
  ZPStreamInfoChannelPtr channel(new ZPStreamInfoChannel(num, CAtomUUID{1, static_cast<uint64_t>(num)}, CAtomUUID(),
                                                         "cam", "", flags, 90000, "", CAtomUUID{0x10000, 0x900u + num},
                                                         CAtomUUID(), 1, CModuleOrigin(), 0));
  for (const ZPStreamInfoPtr& stream : streams) channel->AddStream(stream);
  return channel;
}

ZPStreamInfoTablePtr GroupTable(const std::vector<ZPStreamInfoChannelPtr>& channels) {
  ZPStreamInfoTablePtr table(
      new ZPStreamInfoTable(90000, CAtomUUID{0x10000, 0x800}, CAtomUUID(), 1, CModuleOrigin(), 0));
  for (const ZPStreamInfoChannelPtr& channel : channels) table->AddStream(ZPStreamInfoPtr(channel.Get()));
  return table;
}

class AutoGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint = new CGovernorTestEndpoint(recorder);
    governor = new ZPDelayGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr);
    callbacks = new CGroupCallbacks();
  }
  void TearDown() override {
    if (group != nullptr) group->AbortOperation();
    group = nullptr;
  }

  void MakeGroup(int32_t preferred, int32_t exclusion) {
    group = new CTestAutoGroup(governor, ZPAutoCallbacksPtr(callbacks.Get()), ZPReceiveEndpointPtr(endpoint.Get()),
                               preferred, exclusion);
    group->StartOperation();
    ASSERT_EQ(CCancelableOperation::kStateRunning, group->GetState());
  }
  void Push(const ZPStreamInfoTablePtr& table) { endpoint->ProcessStreamTableUpdate(table); }

  size_t LinesWith(const std::string& text) {
    size_t n = 0;
    for (const auto& line : recorder->Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }

  // Channel 1 with video, main and mic audio and a log stream.
  static ZPStreamInfoTablePtr FullTable(bool withMic = true) {
    std::vector<ZPStreamInfoPtr> streams = {GroupVideo(0x51, 1280, 720), GroupAudio(0x52, 1)};
    if (withMic) streams.push_back(GroupAudio(0x53, 2));
    streams.push_back(GroupLog(0x54));
    return GroupTable({GroupChannel(1, 0, streams)});
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint;
  ZPDelayGovernorPtr governor;
  CCountedPtr<CGroupCallbacks> callbacks;
  CCountedPtr<CTestAutoGroup> group;
};

TEST_F(AutoGroupTest, ChannelChoice) {
  struct Case {
    const char* name;
    int32_t preferred;
    std::vector<std::pair<int32_t, uint64_t>> channels;  // number, flags
    int32_t expected;                                    // 0: none
  };
  const Case cases[] = {
      {"preferred number", 2, {{1, 1}, {2, 0}}, 2},           {"preferred number missing", 2, {{1, 1}, {3, 0}}, 0},
      {"flag bit 0 before number 1", 0, {{1, 0}, {3, 1}}, 3}, {"number 1 without flags", 0, {{4, 2}, {1, 0}}, 1},
      {"neither flag nor number 1", -1, {{2, 0}, {3, 6}}, 0},
  };
  for (const Case& c : cases) {
    CCountedPtr<CTestAutoGroup> chooser(
        new CTestAutoGroup(governor, nullptr, ZPReceiveEndpointPtr(endpoint.Get()), c.preferred, 0));
    std::vector<ZPStreamInfoChannelPtr> channels;
    for (const auto& [num, flags] : c.channels) channels.push_back(GroupChannel(num, flags, {}));
    const ZPStreamInfoChannelPtr chosen = chooser->SelectChannel(GroupTable(channels));
    EXPECT_EQ(c.expected, chosen != nullptr ? chosen->Num : 0) << c.name;
  }
}

TEST_F(AutoGroupTest, TablesTuneInAndRetireHandlers) {
  MakeGroup(0, 0);
  Push(FullTable());
  EXPECT_EQ((std::vector<uint64_t>{0x51, 0x52, 0x53, 0x54}), group->HandlerStreams());
  EXPECT_EQ(3, group->CountMediaHandlers());
  EXPECT_EQ(1u, LinesWith("Auto-stream: Got new tuned-in stream set: "));

  // An equal table (fresh objects) is no channel change.
  Push(FullTable());
  EXPECT_EQ(1u, LinesWith("Auto-stream: Detected changed channel contents."));

  // The microphone goes: only its handler is retired.
  Push(FullTable(false));
  EXPECT_EQ((std::vector<uint64_t>{0x51, 0x52, 0x54}), group->HandlerStreams());
  EXPECT_EQ(1u, LinesWith("Auto-stream: Removing stream in auto group (found): "));

  // No channel qualifies any more: everything goes, and the section closes
  // 10 ms after the last media handler was released.
  Push(GroupTable({GroupChannel(3, 0, {GroupVideo(0x61, 1280, 720)})}));
  EXPECT_TRUE(group->HandlerStreams().empty());
  EXPECT_EQ(nullptr, group->GetChannel());
  EXPECT_EQ((std::vector<std::string>{"begin", "end"}), callbacks->Events());
  EXPECT_GE(callbacks->EndTime() - group->LastMediaRelease(), ZPAutoGroup::kDeliveryEndDelayNs);
}

// An abort ends the group: it is done, and every handler is retired as a
// vanished table retires it, also when the endpoint is not linked and so
// tells the group nothing on the way out.
TEST_F(AutoGroupTest, AbortRetiresEveryHandlerAndEndsTheGroup) {
  MakeGroup(0, 0);
  Push(FullTable());
  ASSERT_EQ(4, group->GetHandlerCount());
  ASSERT_FALSE(endpoint->IsLinked());
  group->AbortOperation();
  EXPECT_EQ(CCancelableOperation::kStateDone, group->GetState());
  EXPECT_EQ(0, group->GetHandlerCount());
  EXPECT_EQ(nullptr, group->GetTunedIn());
  EXPECT_EQ(nullptr, group->GetChannel());
  EXPECT_EQ(4u, LinesWith("Auto-stream: Removing stream in auto group (found): "));
  EXPECT_EQ((std::vector<std::string>{"begin", "end"}), callbacks->Events());
  EXPECT_NE(0, group->LastMediaRelease());
  EXPECT_EQ(2u, group->GetStatus().Channels.size());  // the audio forwarders' records

  // Tables reach it no more, and a second abort finds it done.
  Push(FullTable());
  EXPECT_EQ(0, group->GetHandlerCount());
  group->AbortOperation();
  EXPECT_EQ(CCancelableOperation::kStateDone, group->GetState());
  EXPECT_EQ(0u, LinesWith("state error"));
}

TEST_F(AutoGroupTest, ExclusionFlagsAndPipelineChanges) {
  // Video and audio excluded: the log stream alone never opens the section.
  MakeGroup(0, 3);
  Push(FullTable());
  EXPECT_EQ((std::vector<uint64_t>{0x54}), group->HandlerStreams());
  Push(GroupTable({}));
  EXPECT_TRUE(group->HandlerStreams().empty());
  EXPECT_TRUE(callbacks->Events().empty());
  // Bits already set: only the opening line.
  group->ApplyPipelineChanges(1);
  EXPECT_EQ(1u, LinesWith("Auto-stream: Applying pipeline changes."));
  EXPECT_EQ(0u, LinesWith("Auto-stream: Refreshing stream selections."));
  group->AbortOperation();

  // The mask shapes one refresh only.
  MakeGroup(0, 0);
  Push(FullTable());
  group->ApplyPipelineChanges(1);
  EXPECT_EQ(0, group->GetExclusionFlags());
  EXPECT_EQ((std::vector<uint64_t>{0x52, 0x53, 0x54}), group->HandlerStreams());
  endpoint->RefreshNotifiers();
  EXPECT_EQ((std::vector<uint64_t>{0x52, 0x53, 0x54, 0x51}), group->HandlerStreams());
}

TEST_F(AutoGroupTest, VideoStreamForTheReframerTarget) {
  struct Case {
    int32_t width, height;
    uint64_t expected;
  };
  // 0x71 is listed first.
  const Case cases[] = {{720, 1280, 0x72}, {1280, 720, 0x72}, {0, 1280, 0x71}, {720, 0, 0x71}};
  const ZPStreamInfoChannelPtr channel =
      GroupChannel(1, 0, {GroupVideo(0x71, 640, 360), GroupVideo(0x72, 1280, 720), GroupVideo(0x73, 1920, 1080, 2)});
  CCountedPtr<CTestAutoGroup> chooser(
      new CTestAutoGroup(governor, ZPAutoCallbacksPtr(callbacks.Get()), ZPReceiveEndpointPtr(endpoint.Get()), 0, 0));
  for (const Case& c : cases) {
    callbacks->SetTarget(c.width, c.height);
    const CCountedPtr<ZPStreamInfoVideo> chosen = chooser->SelectVideoStream(channel, 1);
    ASSERT_NE(nullptr, chosen);
    EXPECT_EQ(c.expected, chosen->MuxChannelID.high) << c.width << "x" << c.height;
  }
}

TEST_F(AutoGroupTest, HistoryKeepsTheNewestRecords) {
  MakeGroup(0, 6);  // video only, plus the audio stream added by hand
  const ZPStreamInfoPtr audio = GroupAudio(0x81, 1);
  for (int32_t i = 0; i < 70; ++i) {
    group->DoAddStream(audio);
    group->DoRemoveStream(audio);
  }
  EXPECT_EQ(ZPAutoGroup::kMaxHistory, group->GetStatus().Channels.size());
  group->DoAddStream(audio);
  EXPECT_EQ(ZPAutoGroup::kMaxHistory + 1, group->GetStatus().Channels.size());
  group->DoRemoveStream(audio);
}

TEST_F(AutoGroupTest, HandlersWaitForFillInContent) {
  MakeGroup(0, 7);
  // Input missing (logged, ignored); fill-in content after a few looks.
  group->UsePlaybacks(3, recorder);
  const ZPStreamInfoPtr audio = GroupAudio(0x91, 1);
  group->DoAddStream(audio);
  ASSERT_EQ(1, group->GetHandlerCount());
  EXPECT_EQ(1u, LinesWith(") waiting for initial playback input: "));
  EXPECT_EQ(1u, LinesWith("Fill-in content initially missing: "));
  EXPECT_EQ(1u, LinesWith("Added stream in auto group: "));
  const ZPLivePlaybackPtr playback = group->TunedPlayback(0);
  ASSERT_NE(nullptr, playback);
  EXPECT_EQ(CCancelableOperation::kStateRunning, playback->GetState());
  group->DoRemoveStream(audio);
  EXPECT_EQ(CCancelableOperation::kStateDone, playback->GetState());

  // No content within 3 s: E_FAIL, with the handler left registered.
  group->UsePlaybacks(-1, recorder);
  EXPECT_EQ(kResultFail, atom_test::ThrownCode([&] { group->DoAddStream(audio); }));
  EXPECT_EQ(1u, LinesWith("Missing fill-in content, timing out: "));
  EXPECT_EQ(1, group->GetHandlerCount());
}

TEST_F(AutoGroupTest, GovernorFromStoredLatencyBlocks) {
  const atom_test::Bytes valid =
      atom_test::FromHex(atom_test::ReadVectors("auto_group_vectors", "block", 2, false).at(0).fields[1]);
  // A header announcing 0xFFFFFFF8 payload bytes: the total wraps to 0 in
  // 32 bits.
  std::vector<uint8_t> overlong(valid.begin(), valid.begin() + 16);
  const uint32_t length = 0xFFFFFFF8u;
  std::memcpy(overlong.data() + 4, &length, 4);
  struct Case {
    const char* name;
    const void* block;
    int32_t size;
    const char* line;
    bool restored;
  };
  const Case cases[] = {
      {"seven bytes", valid.data(), 7, "Invalid latency info block ", false},
      {"no block", nullptr, 100, "Invalid latency info block ", false},
      {"length beyond the bytes", overlong.data(), 16, "Error restoring from atom [AtomSize:", false},
      {"shorter size than the atom", valid.data(), static_cast<int32_t>(valid.size()) - 1, "Error restoring from atom ",
       false},
      {"stored block", valid.data(), static_cast<int32_t>(valid.size()), "Restored stats from builtin prefs.", true},
  };
  for (const Case& c : cases) {
    recorder->Clear();
    const ZPLearningDelayGovernorPtr made = ZPAutoGroup::MakeDelayGovernor(
        ZPEndpointPtr(endpoint.Get()), c.block, c.size, MakeFactoryTargetDelayProfile(), nullptr, 0.0, 0.05);
    ASSERT_NE(nullptr, made) << c.name;
    EXPECT_EQ(1u, LinesWith(c.line)) << c.name;
    EXPECT_EQ(c.restored ? 0u : 1u, LinesWith("Could not restore stats from builtin prefs, might be first run."))
        << c.name;
    EXPECT_EQ(c.restored ? 1 : 0, made->GetEntryCount()) << c.name;
  }
}

TEST_F(AutoGroupTest, ConnectionAttemptsSetTheRemoteAddresses) {
  MakeGroup(0, 7);
  struct Step {
    int32_t code;
    const char* par3;
    const char* expected;
  };
  const Step steps[] = {{1796, "10.0.0.7:7000", "10.0.0.7:7000"}, {1797, "other", "10.0.0.7:7000"}, {1796, "", ""}};
  for (const Step& s : steps) {
    group->NotificationReceived(endpoint.Get(),
                                CCountedPtr<ZPNotificationTag>(new ZPNotificationTag(s.code, 0, 0.0, 0.0, "", s.par3)));
    CStringBuilder text;
    group->GetStatus().Print(text);
    const std::string printed = text.GetText();
    EXPECT_NE(std::string::npos,
              printed.find(std::string(" Channels:List<ZPAutoForwarderStatistics> = { } RemoteAddresses:") +
                           s.expected + "]"))
        << printed;
  }
}

TEST_F(AutoGroupTest, SessionGetsAndLosesBothEndpoints) {
  group = new CTestAutoGroup(governor, ZPAutoCallbacksPtr(callbacks.Get()), ZPReceiveEndpointPtr(endpoint.Get()), 0, 0);
  ZPSessionPtr session(
      new CIdleTestSession(ZPMakeModuleSpec("session", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
                           CRelayLoggerPtr(recorder.Get()), 4, 0, nullptr));
  group->StartWithSession(session);
  EXPECT_EQ(1u, endpoint->GetNotifiers().size());
  EXPECT_EQ(2, session->GetModuleCount());
  const CCountedPtr<ZPSendEndpoint> send = FindSessionSendEndpoint(session);
  ASSERT_NE(nullptr, send);
  EXPECT_STREQ("com.calder.StandardSendEndpoint", send->GetSpec().Name.GetText());
  EXPECT_EQ(kZPModuleSubtypeStandardSendEndpoint, send->GetSpec().Subtype);

  group->StopWithSession(session);
  EXPECT_EQ(0, session->GetModuleCount());
  EXPECT_EQ(nullptr, FindSessionSendEndpoint(session));
  EXPECT_TRUE(endpoint->GetNotifiers().empty());
}

}  // namespace
