// The receiver group over synthetic stream tables handed in through the
// endpoint's notifier call: channel choice, stream selection, receivers
// made, reused and retired, delivery sections, the bit-rate limit and the
// stored latency block. The receivers are stand-ins that build a real
// consumer and (for synced kinds) a real, never started, live playback, so
// the group's reuse and delivery tests run on the receiver base's own rules.
#include "streaming/receive/receiver_group.h"
#include "streaming/receive/selection_filters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "media/testing/picture_traits.h"
#include "sockets/buffers/log_buffer.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/receive/stream_consumers.h"
#include "streaming/receive/testing/receiver_fakes.h"
#include "streaming/session/module_spec.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"

namespace {

class CGroupTestSink : public CDataPushSocket {
 public:
  CGroupTestSink() : CDataPushSocket(MakeDataBufferTraits<CLogBuffer>()) {}

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override { return r.Complete(kResultSuccess, r.requested); }
};

// Receives nothing: StartReceiving lists a consumer for the stream (never
// started) and, for a synced stream, a live playback on the receiver's spec.
class CGroupTestReceiver : public ZPAutoReceiver {
 public:
  // The forwarder is assigned in the body because mForwarder belongs to the base class and can't
  // appear in this initializer list. It may be null, which leaves the receiver without a forwarder
  // to be found by.
  CGroupTestReceiver(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                     const ZPReceiveEndpointPtr& endpoint, const ZPReceiverForwarderPtr& forwarder)
      : ZPAutoReceiver(nullptr, governor, spec), mEndpoint(endpoint) {
    mForwarder = forwarder;
  }

  // Runs again when the group reuses an idle receiver. The consumer, stream and start time are
  // then replaced, while a playback built for the earlier stream stays, as its spec is the
  // receiver's own and doesn't depend on the stream passed in.
  bool StartReceiving(const ZPStreamInfoPtr& stream) override {
    mConsumer = new ZPLogConsumer(mEndpoint, stream, CDataPushSocketPtr(new CGroupTestSink()));
    mStream = stream;
    mStartTime = UTimeBase::Now();
    // A sync track of -1 means the stream isn't synced, so no playback is made. The null check
    // keeps a reused receiver on its first playback instead of building a second one.
    if (mPlayback == nullptr && mStreamSpec.mSyncTrack != -1) {
      mPlayback = new ZPLiveVideoPlayback(mDelayGovernor, mStreamSpec, 1, nullptr, "ZP Video", 0.001);
    }
    return true;
  }

 private:
  // Held from construction because the consumer can't be built until StartReceiving is called with
  // a stream.
  ZPReceiveEndpointPtr mEndpoint;
};

// Callbacks that record what the group reports and otherwise stay neutral: no forwarder, no pull
// mode, no reframer options. The order of entries in events is what the delivery section tests
// compare.
class CGroupTestCallbacks : public ZPReceiverGroupCallbacks {
 public:
  void StreamStarted(const ZPStreamInfoPtr&, int64_t) override {}
  void StreamStopped(const ZPStreamInfoPtr&) override {}
  ZPReceiverForwarderPtr MakeForwarder(const ZPDelayGovernorPtr&, const ZPLiveStreamSpec&,
                                       const ZPStreamInfoPtr&) override {
    return nullptr;
  }
  bool WantsPullMode() override { return false; }
  CCountedPtr<ZPReframerLiveOptions> GetReframerLiveOptions() override { return nullptr; }
  void BeginDeliverySection() override { events.push_back("begin"); }
  void EndDeliverySection() override {
    events.push_back("end");
    // Stamped inside the callback, so a test can measure how long the group waited before ending
    // the section, without counting the work done after it.
    endTime = UTimeBase::Now();
  }
  void AdjustPlaybackFrameRate(CFrameRate& chosen, const CFrameRate&, const CFrameRate&,
                               const ZPStreamInfoTablePtr&) override {
    // The group's own choice stands until a test sets a forced rate with a positive value. Setting
    // it between two passes makes the group see a frame rate change without any new table.
    if (forcedRate.value > 0) chosen = forcedRate;
  }

  std::vector<std::string> events;
  int64_t endTime = 0;
  CFrameRate forcedRate;
};

// The real group with receiver creation and the video frame rate lookup replaced. Channel choice,
// stream selection, reuse and retirement still run in the base class.
class CTestGroup : public ZPAutoReceiverGroup {
 public:
  using ZPAutoReceiverGroup::ZPAutoReceiverGroup;

  ZPAutoReceiverPtr MakeReceiver(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                 const ZPStreamInfoPtr&) override {
    // The count of receivers made so far doubles as the index of the next forwarder, so it must be
    // read before it is raised. With two forwarders listed, receivers 0 and 1 get them and
    // receiver 2 gets null.
    const ZPReceiverForwarderPtr forwarder =
        made < static_cast<int32_t>(forwarders.size()) ? forwarders[static_cast<size_t>(made)] : nullptr;
    ++made;
    const ZPReceiveEndpointPtr endpoint(dynamic_cast<ZPReceiveEndpoint*>(mEndpoint.Get()));
    return ZPAutoReceiverPtr(new CGroupTestReceiver(governor, spec, endpoint, forwarder));
  }

  // The stand-ins are no video receivers: the synced video one stands in.
  CFrameRate GetCurrentVideoFrameRate() override {
    // The loop has no upper bound and ends when the lookup returns null for an index past the last
    // receiver. Sync track 0 marks the video, so synced audio is passed over, and an empty rate is
    // returned when no video receiver has a playback.
    for (int32_t n = 0;; ++n) {
      CCountedPtr<ZPAutoReceiver> receiver = GetReceiverOfClass<ZPAutoReceiver>(n);
      if (receiver == nullptr) return CFrameRate();
      const ZPLiveStreamSpec& spec = receiver->GetStreamSpec();
      if (spec.mSyncTrack == 0 && receiver->HasPlayback()) return spec.mFrameRate;
    }
  }

  // Counts creations and is never lowered. A reused receiver leaves it unchanged, so tests tell
  // reuse from replacement by this number rather than by the receiver count.
  int32_t made = 0;
  // Handed to the receivers in the order they are made; none after these.
  std::vector<ZPReceiverForwarderPtr> forwarders;

 protected:
  // Protected because the group is reference counted: it has to be created with new and held in a
  // CCountedPtr, and can't live on the stack.
  ~CTestGroup() override = default;
};

// The test endpoint's time base counts nanoseconds; the governor takes
// streams on that clock only.
constexpr int32_t kGroupTimeScale = 1'000'000'000;

CCodecFormat GroupCodec(CodecFourCC code, int32_t bitrate = 0) {
  CCodecFormat format;
  format.format = code;
  format.bitrate = bitrate;
  return format;
}

ZPStreamInfoPtr GroupVideo(uint64_t id, int32_t width, int32_t height, double fps = 30.0, int32_t track = 1) {
  return ZPStreamInfoPtr(new ZPStreamInfoVideo(GroupCodec(kCodecH264, 1000000),
                                               PictureTraits(kFormatNV12, width, height),
                                               CFrameRate{static_cast<int32_t>(fps), 1, fps}, kGroupTimeScale,
                                               CTimeValue(int64_t{0}), 0, CImageRect(), track,
                                               CAtomUUID{0x20000, id}, CAtomUUID(), 1, CModuleOrigin(), 0));
}

// The track is part of the UUID as well as the id. Track 2 gives a first half of 0x30002, so
// streams of different tracks stay distinct even with the same id.
ZPStreamInfoPtr GroupAudio(uint64_t id, int32_t track, int32_t rate) {
  return ZPStreamInfoPtr(new ZPStreamInfoAudio(GroupCodec(kCodecLinearPCM), CSoundTraits(6, 2, rate), track,
                                               kGroupTimeScale, CTimeValue(int64_t{0}), 0,
                                               CAtomUUID{0x30000 + static_cast<uint64_t>(track), id}, CAtomUUID(),
                                               1, CModuleOrigin(), 0));
}

ZPStreamInfoPtr GroupLog(uint64_t id) {
  return ZPStreamInfoPtr(
      new ZPStreamInfoLog(0, kGroupTimeScale, 1, CAtomUUID{0x40001, id}, CAtomUUID(), 1, CModuleOrigin(), 0));
}

// The number also serves as the id in the channel's UUIDs, so the same number, flags and streams
// describe the same channel again. Streams keep the order given, which matters where the group
// takes the first one.
CCountedPtr<ZPStreamInfoChannel> GroupChannel(int32_t num, uint64_t flags,
                                              const std::vector<ZPStreamInfoPtr>& streams) {
  const uint64_t id = static_cast<uint64_t>(num);
  CCountedPtr<ZPStreamInfoChannel> channel(new ZPStreamInfoChannel(num, CAtomUUID{1, id}, CAtomUUID(), "cam", nullptr,
                                                                   flags, 90000, nullptr, CAtomUUID{0x10000, id},
                                                                   CAtomUUID(), 1, CModuleOrigin(), 0));
  for (const ZPStreamInfoPtr& stream : streams) channel->AppendStream(stream);
  return channel;
}

ZPStreamInfoTablePtr GroupTable(const std::vector<CCountedPtr<ZPStreamInfoChannel>>& channels) {
  ZPStreamInfoTablePtr table(new ZPStreamInfoTable(90000, CAtomUUID(), CAtomUUID(), 1, CModuleOrigin(), 0));
  // A channel is itself a stream info, so it enters the table the same way as a stream. That is
  // also why a test can append bare streams to a table, outside any channel.
  for (const auto& channel : channels) table->AppendStream(ZPStreamInfoPtr(channel.Get()));
  return table;
}

class ReceiverGroup : public ::testing::Test {
 protected:
  // Reads parameters at the time of the call, so a test must change them beforehand. With start
  // set to false the group is only built, which is enough for tests that call its selection or
  // governor methods directly.
  CCountedPtr<CTestGroup> MakeGroup(int32_t width, int32_t height, bool start = true) {
    ZPAutoReceiverVideoConfig video;
    video.mReframerSpecs = new ZPReframerSpecs(
        CAbstractFrameSpec(kFrameTypeAny, nullptr, PictureTraits(kFormatNV12, width, height)), {}, false);
    ZPAutoReceiverAudioConfig audio;
    audio.mTraits = CSoundTraits(6, 2, 44100);
    CCountedPtr<CTestGroup> made(new CTestGroup(ZPEndpointPtr(endpoint.Get()),
                                                ZPReceiverGroupCallbacksPtr(callbacks.Get()), parameters, video, audio,
                                                false));
    if (start) made->StartOperation();
    return made;
  }
  // As the endpoint hands on a new table, under its lock.
  void Deliver(const ZPStreamInfoTablePtr& table) {
    // The lock is taken here and handed on with the call, because the endpoint's method expects
    // its caller to hold it already.
    MxScopedLock lock(&endpoint->GetLock());
    endpoint->ProcessStreamTableChangedLocked(table, false, lock);
  }
  size_t Lines(const std::string& text) const {
    size_t n = 0;
    // The comparison adds 0 or 1, so a line counts once however often the text occurs in it. The
    // match may be anywhere in the line.
    for (const auto& line : logger->Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }
  std::string LineWith(const std::string& text) const {
    for (const auto& line : logger->Lines())
      if (line.text.find(text) != std::string::npos) return line.text;
    return {};
  }
  // Ends the group held by the fixture; a test that starts one in a local variable has to abort it
  // itself. The abort also reaches groups that were never started or have already ended, so it has
  // to cope with both.
  void TearDown() override {
    if (group != nullptr) group->AbortOperation();
    // A failed case shows what the group said.
    if (HasFailure())
      for (const auto& line : logger->Lines()) std::printf("  [%d] %s\n", line.level, line.text.c_str());
  }

  // Declared before the endpoint, which is constructed from it. Members are destroyed in reverse
  // order, so the fixture lets go of the group before the callbacks, endpoint and logger.
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  CCountedPtr<CGroupTestCallbacks> callbacks{new CGroupTestCallbacks()};
  ZPChannelClientParameters parameters;
  CCountedPtr<CTestGroup> group;
};

TEST_F(ReceiverGroup, ChannelIsChosenByNumberThenFlagBitThenNumberOne) {
  struct Case {
    const char* name;
    int32_t choice;
    std::vector<std::pair<int32_t, uint64_t>> channels;  // number, flags
    int32_t expected;                                     // 0: none
  };
  // Each row guards one step of the order. An absent number 5 gives no channel, even though
  // channel 1 is flagged. Flags of 2 and 6 have bit 0 clear, so they don't make a default, while
  // flags of 1 on channel 4 win over the channel numbered 1.
  const Case cases[] = {
      {"by number", 2, {{1, 1}, {2, 0}, {3, 0}}, 2},
      {"number absent", 5, {{1, 1}, {2, 0}}, 0},
      {"by flag bit 0", -1, {{1, 0}, {3, 2}, {4, 1}}, 4},
      {"number 1", -1, {{2, 0}, {1, 0}}, 1},
      {"none", -1, {{2, 0}, {3, 6}}, 0},
  };
  for (const Case& c : cases) {
    parameters.mStreamChoice = c.choice;
    CCountedPtr<CTestGroup> chooser = MakeGroup(1280, 720, false);
    std::vector<CCountedPtr<ZPStreamInfoChannel>> channels;
    for (auto [num, flags] : c.channels) channels.push_back(GroupChannel(num, flags, {}));
    CCountedPtr<ZPStreamInfoChannel> chosen = chooser->SelectChannel(GroupTable(channels));
    // A missing channel is compared as 0, which is free for this use because none of the cases has
    // a channel with that number.
    EXPECT_EQ(c.expected, chosen != nullptr ? chosen->Num : 0) << c.name;
  }
  EXPECT_EQ(nullptr, MakeGroup(1280, 720, false)->SelectChannel(nullptr));
}

// A table with streams that tunes in nothing says why, once, at warning
// level; an empty table (the phone stopping) and a usable channel say nothing.
TEST_F(ReceiverGroup, ATableThatGivesNothingToReceiveWarnsOnceWhy) {
  // Builds a new table on each call with its two streams placed directly in it, so there are
  // streams to count but no channel to choose.
  const auto outside = [] {
    ZPStreamInfoTablePtr table = GroupTable({});
    table->AppendStream(GroupVideo(1, 1280, 720));
    table->AppendStream(GroupAudio(2, 1, 44100));
    return table;
  };
  struct Case {
    const char* name;
    int32_t choice;
    ZPStreamInfoTablePtr table;
    const char* why;  // null: no warning
  };
  const Case cases[] = {
      {"streams outside any channel", -1, outside(), "none of the table's 2 streams is in a channel: "},
      {"no default channel", -1, GroupTable({GroupChannel(2, 0, {GroupVideo(1, 1280, 720)}), GroupChannel(3, 6, {})}),
       "no channel of the table is flagged as the default or numbered 1: "},
      {"chosen number absent", 5, GroupTable({GroupChannel(1, 1, {GroupVideo(1, 1280, 720)})}),
       "the table has no channel numbered 5: "},
      {"empty table", -1, GroupTable({}), nullptr},
      {"usable channel", -1, GroupTable({GroupChannel(1, 0, {GroupVideo(1, 1280, 720)})}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's group is aborted before the log is cleared, so its closing lines can't
    // be counted for the next case. In the first round there is no group yet.
    if (group != nullptr) group->AbortOperation();
    parameters.mStreamChoice = c.choice;
    logger->Clear();
    group = MakeGroup(1280, 720);
    Deliver(c.table);
    std::vector<std::string> warnings;
    for (const auto& line : logger->Lines()) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      if (line.level == kLogWarning && line.text.rfind("Auto-receiver: ", 0) == 0) warnings.push_back(line.text);
    }
    if (c.why == nullptr) {
      // The streamed text is evaluated only when the expectation fails, and then the list isn't
      // empty, so front() is never called on an empty vector.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind(std::string("Auto-receiver: Nothing to receive: ") + c.why, 0), 0u) << warnings[0];
    EXPECT_EQ(group->made, 0);
    // The same kind of table again is not told again.
    Deliver(c.table);
    EXPECT_EQ(Lines("Auto-receiver: Nothing to receive: "), 1u);
  }
  // A usable channel in between: the next table that gives nothing is told.
  group->AbortOperation();
  parameters.mStreamChoice = -1;
  logger->Clear();
  group = MakeGroup(1280, 720);
  Deliver(outside());
  Deliver(GroupTable({GroupChannel(1, 0, {GroupVideo(1, 1280, 720)})}));
  Deliver(outside());
  // Three deliveries, two warnings: the first table warns, the usable channel resets the memory of
  // it, and the last table warns again.
  EXPECT_EQ(Lines("Auto-receiver: Nothing to receive: "), 2u);
}

TEST_F(ReceiverGroup, TunesInOneVideoTheAudioTracksAndTheLogThenIgnoresUnpickedChanges) {
  group = MakeGroup(720, 1280);  // portrait target: matched as 1280x720
  const ZPStreamInfoPtr small = GroupVideo(1, 640, 360);
  const ZPStreamInfoPtr hd = GroupVideo(2, 1280, 720);
  const ZPStreamInfoPtr full = GroupVideo(3, 1920, 1080);
  const ZPStreamInfoPtr main = GroupAudio(4, 1, 44100);
  const ZPStreamInfoPtr mic = GroupAudio(5, 2, 44100);
  const ZPStreamInfoPtr log = GroupLog(6);
  // The 1280x720 stream stands third, after a smaller and a larger one, so neither the first
  // stream nor the largest would pass for the right choice.
  Deliver(GroupTable({GroupChannel(1, 0, {small, full, hd, main, mic, log})}));

  // One video out of three, two audio tracks and the log make four receivers.
  EXPECT_EQ(4, group->made);
  EXPECT_EQ(4, group->GetReceiverCount());
  std::vector<int64_t> tracks;
  ZPReceiverGroupSummary summary = group->GetReceiverSummary();
  EXPECT_EQ(4u, summary.Receivers.size());
  CCountedPtr<ZPAutoReceiver> first = group->GetReceiverOfClass<ZPAutoReceiver>(0);
  ASSERT_NE(nullptr, first);
  EXPECT_TRUE(first->GetStream()->IsEqual(hd.Get())) << "the 1280x720 stream";
  EXPECT_EQ(1u, Lines("Auto-receiver: Got new tuned-in stream set: "));
  EXPECT_EQ(1u, Lines("Auto-receiver: Initial playback framerate set to "));
  // The section opens once for the whole set, not once for each receiver that delivers.
  EXPECT_EQ(std::vector<std::string>{"begin"}, callbacks->events);
  // One governor for all receivers.
  for (int32_t n = 1; n < 4; ++n)
    EXPECT_EQ(first->GetDelayGovernor().Get(), group->GetReceiverOfClass<ZPAutoReceiver>(n)->GetDelayGovernor().Get());

  // A video stream of another track changes the channel but no selection.
  Deliver(GroupTable({GroupChannel(1, 0, {small, full, hd, main, mic, log, GroupVideo(7, 1280, 720, 30.0, 2)})}));
  EXPECT_EQ(4, group->made);
  EXPECT_EQ(1u, Lines("Auto-receiver: Tuned-in stream set did not change: "));
  EXPECT_EQ(1u, Lines("Auto-receiver: Changed channel contents resulted in no stream changes."));
  // An equal table is not even taken in.
  const size_t processed = Lines("Auto-receiver: Processing channel modifications");
  // The extra video stream is a new object with the same contents, so the table has to be
  // recognised as equal by value and not by pointer.
  Deliver(GroupTable({GroupChannel(1, 0, {small, full, hd, main, mic, log, GroupVideo(7, 1280, 720, 30.0, 2)})}));
  EXPECT_EQ(processed, Lines("Auto-receiver: Processing channel modifications"));
}

TEST_F(ReceiverGroup, WidthZeroTakesTheFirstStreamWithAWarning) {
  group = MakeGroup(0, 0);
  const ZPStreamInfoPtr firstVideo = GroupVideo(1, 640, 360);
  Deliver(GroupTable({GroupChannel(1, 0, {firstVideo, GroupVideo(2, 1280, 720), GroupAudio(3, 1, 44100)})}));
  EXPECT_TRUE(group->GetReceiverOfClass<ZPAutoReceiver>(0)->GetStream()->IsEqual(firstVideo.Get()));
  EXPECT_LT(0u, Lines("Auto-receiver: Missing video search traits, using first stream "));
  // No stream found: no warning.
  logger->Clear();
  // The video stream is gone from this table. The missing search traits matter only when a stream
  // is taken without them, so the group should report the absent video instead.
  Deliver(GroupTable({GroupChannel(1, 0, {GroupAudio(3, 1, 44100)})}));
  EXPECT_EQ(0u, Lines("Auto-receiver: Missing video search traits"));
  EXPECT_EQ(1u, Lines("Auto-receiver: No video stream selected from "));
}

TEST_F(ReceiverGroup, AllFourAudioTracksMissingLogOneLine) {
  group = MakeGroup(1280, 720);
  // Track 7 is none of the four tracks the group looks for, so the stream is present in the
  // channel and still not picked.
  Deliver(GroupTable({GroupChannel(1, 0, {GroupAudio(1, 7, 44100), GroupLog(2)})}));
  EXPECT_EQ(1u, Lines("Auto-receiver: No audio stream selected for any track from "));
  EXPECT_EQ(4u, Lines("Auto-receiver: Skipping audio for track "));
  EXPECT_EQ(1, group->made) << "the log only";
}

TEST_F(ReceiverGroup, FrameRateChangeRespawnsAudioAndVideoButNotTheLog) {
  group = MakeGroup(1280, 720);
  Deliver(GroupTable({GroupChannel(1, 0, {GroupVideo(1, 1280, 720), GroupAudio(2, 1, 44100), GroupLog(3)})}));
  ASSERT_EQ(3, group->made);
  callbacks->forcedRate = CFrameRate{60, 1, 60.0};
  // No table is delivered here. The group goes over the channel it already has, now with 60 as the
  // chosen rate instead of 30.
  group->ApplyPipelineChanges(0);
  EXPECT_EQ(1u, Lines("Auto-receiver: Tuned-in video framerate changed from "));
  EXPECT_EQ(1u, Lines("Auto-receiver: Re-processing channel modifications without temporary flags."));
  // Three receivers from the first pass plus two replacements. The frame rate is part of the spec
  // of the synced audio and video, so their receivers no longer fit.
  EXPECT_EQ(5, group->made) << "video and audio made anew, the log kept";
  EXPECT_EQ(2u, Lines("Auto-receiver: Aborting receiver for stream: "));
  EXPECT_EQ(60.0, group->GetCurrentVideoFrameRate().value);
}

TEST_F(ReceiverGroup, IdleReceiversAreKeptAndReusedForAnEqualSpecOnly) {
  struct Case {
    const char* name;
    bool keepIdle;
    int32_t flags;
    double fps;  // of the stream that comes back
    bool reused;
  };
  const Case cases[] = {
      {"kept, equal spec", true, 0, 30.0, true},
      {"kept, other frame rate", true, 0, 25.0, false},
      {"0x80 aborts", true, kZPTuneInAbortRemoved, 30.0, false},
      {"not kept", false, 0, 30.0, false},
  };
  for (const Case& c : cases) {
    parameters.mSharedFillerEra = c.keepIdle;
    CCountedPtr<CTestGroup> g = MakeGroup(1280, 720);
    const ZPStreamInfoPtr main = GroupAudio(1, 1, 44100);
    {
      MxScopedLock lock(&endpoint->GetLock());
      // The Do methods are called directly, without a table, and need the endpoint's lock held
      // around them.
      g->DoAddStream(main, CFrameRate{30, 1, 30.0}, 0);
      g->DoRemoveStream(main, c.flags);
    }
    // An idle receiver still counts as one of the group's receivers, so the count is 1 where it
    // was kept and 0 where it was retired.
    EXPECT_EQ(c.keepIdle && c.flags == 0 ? 1 : 0, g->GetReceiverCount()) << c.name;
    {
      MxScopedLock lock(&endpoint->GetLock());
      // The stream that returns has another id but the same track and format, so reuse must go by
      // the spec and not by the stream's identity. At 25 frames the spec differs from the first
      // one at 30 and a second receiver is made.
      g->DoAddStream(GroupAudio(2, 1, 44100), CFrameRate{static_cast<int32_t>(c.fps), 1, c.fps}, 0);
    }
    EXPECT_EQ(c.reused ? 1 : 2, g->made) << c.name;
    g->AbortOperation();
  }
  // The log isn't cleared between the cases, so this counts over the whole loop: just the first
  // case finds a match.
  EXPECT_EQ(1u, Lines("Auto-receiver: Found matching receiver for new stream: "));
}

// A forwarder leads to the playback of the receiver it serves; a receiver
// without a forwarder is never found, not even by a null one.
TEST_F(ReceiverGroup, FindReceiverPlaybackGoesByTheReceiversForwarder) {
  CCountedPtr<CTestGroup> g = MakeGroup(1280, 720);
  const ZPReceiverForwarderPtr video(new CFakeReceiverForwarder());
  const ZPReceiverForwarderPtr audio(new CFakeReceiverForwarder());
  // Two forwarders for three receivers: the third one is left with none.
  g->forwarders = {video, audio};
  {
    MxScopedLock lock(&endpoint->GetLock());
    g->DoAddStream(GroupVideo(1, 1280, 720), CFrameRate{30, 1, 30.0}, 0);
    g->DoAddStream(GroupAudio(2, 1, 44100), CFrameRate{30, 1, 30.0}, 0);
    g->DoAddStream(GroupAudio(3, 2, 44100), CFrameRate{30, 1, 30.0}, 0);
  }
  ASSERT_EQ(g->made, 3);
  const ZPLivePlaybackPtr first = g->GetReceiverOfClass<ZPAutoReceiver>(0)->GetPlayback();
  const ZPLivePlaybackPtr second = g->GetReceiverOfClass<ZPAutoReceiver>(1)->GetPlayback();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The third receiver does have a playback, so a null result in the lookups below comes from the
  // missing forwarder and not from a missing playback.
  ASSERT_NE(g->GetReceiverOfClass<ZPAutoReceiver>(2)->GetPlayback(), nullptr);
  EXPECT_EQ(g->FindReceiverPlayback(video), first);
  EXPECT_EQ(g->FindReceiverPlayback(audio), second);
  EXPECT_EQ(g->FindReceiverPlayback(ZPReceiverForwarderPtr(new CFakeReceiverForwarder())), nullptr);
  EXPECT_EQ(g->FindReceiverPlayback(nullptr), nullptr);
  g->AbortOperation();
}

TEST_F(ReceiverGroup, DeliverySectionEndsTenMillisecondsAfterTheLastDeliveringReceiver) {
  // With idle receivers not kept, a stream that leaves the table retires its receiver at once.
  parameters.mSharedFillerEra = false;
  group = MakeGroup(1280, 720);
  const ZPStreamInfoPtr video = GroupVideo(1, 1280, 720);
  const ZPStreamInfoPtr main = GroupAudio(2, 1, 44100);
  const ZPStreamInfoPtr log = GroupLog(3);
  Deliver(GroupTable({GroupChannel(1, 0, {video, main, log})}));
  EXPECT_EQ(std::vector<std::string>{"begin"}, callbacks->events);
  Deliver(GroupTable({GroupChannel(1, 0, {main, log})}));
  EXPECT_EQ(std::vector<std::string>{"begin"}, callbacks->events) << "audio still delivers";
  // Taken before the delivery, so the measured span can't come out shorter than the group's own
  // wait.
  const int64_t removed = UTimeBase::Now();
  Deliver(GroupTable({GroupChannel(1, 0, {log})}));
  // The log is still being received, yet the section ends, so a log receiver doesn't count as
  // delivering. The events are checked right after the call, which means the wait happens inside
  // it.
  EXPECT_EQ((std::vector<std::string>{"begin", "end"}), callbacks->events);
  // The time base counts nanoseconds, so 10'000'000 is ten milliseconds. Only the lower bound is
  // checked, as a busy machine may take longer.
  EXPECT_GE(callbacks->endTime - removed, 10'000'000);
  Deliver(GroupTable({GroupChannel(1, 0, {GroupVideo(4, 1280, 720), log})}));
  EXPECT_EQ((std::vector<std::string>{"begin", "end", "begin"}), callbacks->events);
}

TEST_F(ReceiverGroup, RetiredSummariesKeepTheNewest64) {
  group = MakeGroup(1280, 720);
  // Held to the end of the test, so the summary and the notification further down are also handled
  // while this thread owns the endpoint's lock.
  MxScopedLock lock(&endpoint->GetLock());
  for (uint64_t n = 0; n < 70; ++n) {
    const ZPStreamInfoPtr log = GroupLog(100 + n);
    group->DoAddStream(log, CFrameRate(), 0);
    group->DoRemoveStream(log, 0);
  }
  EXPECT_EQ(0, group->GetReceiverCount());
  // Seventy receivers came and went and none is left, so the entries counted here are the retired
  // ones, cut to the limit.
  EXPECT_EQ(kZPMaxRetiredSummaries, group->GetReceiverSummary().Receivers.size());
  // The summary also names the last connection attempt.
  group->NotificationReceived(endpoint.Get(), CCountedPtr<ZPNotificationTag>(new ZPNotificationTag(
                                                  sncConnectionAttemptStarted, "10.0.0.7:7001", 0, 0.0, 0.0, nullptr)));
  EXPECT_STREQ("10.0.0.7:7001", group->GetReceiverSummary().ConnectionText.GetText());
}

TEST_F(ReceiverGroup, ProxyModeFourAndAGroupNotStartedAreRefused) {
  group = MakeGroup(1280, 720);
  ZPStreamInfoPtr served = GroupLog(1);
  served->SetProxyMode(kZPProxyModePlayServe);
  CCountedPtr<CTestGroup> idle = MakeGroup(1280, 720, false);
  {
    MxScopedLock lock(&endpoint->GetLock());
    // The failure inside the group must not escape as an exception: the caller gets false and the
    // log gets the code. The number logged is E_FAIL, 0x80004005, read as a signed 32-bit value.
    EXPECT_FALSE(group->ProcessNewStream(served, CFrameRate(), 0));
    // The delay governor comes with starting the group, so a group that was only built has none to
    // give a receiver and refuses the stream.
    EXPECT_FALSE(idle->ProcessNewStream(GroupLog(2), CFrameRate(), 0));
  }
  EXPECT_EQ(0, group->made + idle->made);
  EXPECT_EQ(1u, Lines("Auto-receiver: Exception -2147467259 (Generic failure (E_FAIL)) processing new stream."));
  EXPECT_EQ(1u, Lines("Auto-receiver: Cannot process new stream, no delay governor available."));
}

TEST_F(ReceiverGroup, SoftwareDecodingLimitScalesWithCoresAndIsLiftedByFlagOne) {
  struct Case {
    int32_t perCore;
    int32_t processors;
    bool hyperThreading;
    int32_t expected;
  };
  // With hyper-threading, 8 processors count as 4 cores: 4 x 4000000 = 16000000. Without it, 32
  // processors are capped at a factor of 8, giving 32000000. Two processors with hyper-threading
  // still count as 2, not 1. A per-core value of zero or less gives -1, meaning no limit.
  const Case cases[] = {
      {4000000, 8, true, 16000000}, {4000000, 32, false, 32000000}, {4000000, 2, true, 8000000},
      {4000000, 1, false, 4000000}, {0, 8, false, -1},              {-5, 8, true, -1},
  };
  for (const Case& c : cases) {
    CCPUFeatureWord cpu;
    cpu.processorCount = c.processors;
    cpu.word = c.hyperThreading ? 1u << kFeatureHyperthreading : 0u;
    EXPECT_EQ(c.expected, ZPAutoReceiverGroup::SoftwareDecodingBitRateLimit(c.perCore, cpu))
        << c.processors << (c.hyperThreading ? " HT" : "");
  }
  ZPAutoReceiverVideoConfig video;
  ZPAutoReceiverAudioConfig audio;
  group = new CTestGroup(ZPEndpointPtr(endpoint.Get()), ZPReceiverGroupCallbacksPtr(callbacks.Get()), parameters,
                         video, audio, true);
  // The counted pointer keeps the filter alive while the raw pointer from the cast is in use; the
  // cast adds no reference of its own.
  const CCountedPtr<ZPStreamSelectionFilter> limitedFilter = group->MakeVideoSelectionFilter();
  auto* limited = dynamic_cast<ZPVideoConsumerSelectionFilter*>(limitedFilter.Get());
  ASSERT_NE(nullptr, limited);
  EXPECT_EQ(group->GetSoftwareDecodingBitRateLimit(), limited->GetMaxBitRate());
  group->ApplyPipelineChanges(kZPTuneInNoVideo);
  EXPECT_FALSE(group->IsSoftwareDecodingLimitInForce());
  // A second filter is made after the flag was applied, as the limit is read from the group when a
  // filter is built.
  const CCountedPtr<ZPStreamSelectionFilter> openFilter = group->MakeVideoSelectionFilter();
  auto* open = dynamic_cast<ZPVideoConsumerSelectionFilter*>(openFilter.Get());
  ASSERT_NE(nullptr, open);
  EXPECT_EQ(-1, open->GetMaxBitRate());
}

TEST_F(ReceiverGroup, StartWithSessionBindsTheEndpointsAndAbortUnbindsThem) {
  group = MakeGroup(1280, 720, false);
  CCountedPtr<CIdleTestSession> session(new CIdleTestSession(
      ZPMakeModuleSpec("session", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
      CRelayLoggerPtr(logger.Get()), 1, 0, nullptr));
  group->StartWithSession(session.Get());
  EXPECT_EQ(CCancelableOperation::kStateRunning, group->GetState());
  EXPECT_EQ(2, session->GetModuleCount()) << "the receive endpoint and a new send endpoint";
  ASSERT_EQ(1u, endpoint->GetNotifiers().size());
  // The cast picks the group's notifier base. That base may lie at another address than the group
  // object itself, so the pointers have to be compared as the same type.
  EXPECT_EQ(static_cast<ZPEndpointNotifier*>(group.Get()), endpoint->GetNotifiers()[0].Get());
  Deliver(GroupTable({GroupChannel(1, 0, {GroupVideo(1, 1280, 720), GroupLog(2)})}));
  ASSERT_EQ(2, group->GetReceiverCount());

  group->AbortWithSession(session.Get());
  // The group has no thread whose end would mark it done: the abort does.
  EXPECT_EQ(CCancelableOperation::kStateDone, group->GetState());
  EXPECT_EQ(nullptr, group->FindDelayGovernor(true)) << "an ended group makes no governor";
  EXPECT_EQ(0, session->GetModuleCount());
  EXPECT_TRUE(endpoint->GetNotifiers().empty());
  EXPECT_EQ(0, group->GetReceiverCount());
  // The abort closes the section that the video opened, so an owner sees a matching end even when
  // no further table arrives.
  EXPECT_EQ((std::vector<std::string>{"begin", "end"}), callbacks->events);
  EXPECT_EQ(1u, Lines("Auto-receiver: Stopping all streams."));
}

std::vector<uint8_t> ValidLatencyBlock() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/receiver_group_vectors.txt");
  std::string kind, name, hex;
  std::vector<uint8_t> bytes;
  // Reads three words at a time. If the file can't be opened the loop never runs, and the empty
  // result stops the calling test at its size check.
  while (in >> kind >> name >> hex) {
    if (name != "valid") continue;
    // Two digits make one byte, so "5367" gives 0x53 and 0x67. The bound drops a single digit left
    // at the end.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST_F(ReceiverGroup, StoredLatencyBlockIsCheckedBeforeItIsLoaded) {
  const std::vector<uint8_t> valid = ValidLatencyBlock();
  // The cases below cut the block by position, so an empty or tiny one must stop the test before
  // the iterators run out of range.
  ASSERT_GT(valid.size(), 8u);
  // Claims 0xFFFFFFF8 bytes: the length plus 8 wraps to 0 in 32 bits.
  const std::vector<uint8_t> overflowing = {0x53, 0x67, 0x64, 0x6c, 0xf8, 0xff, 0xff, 0xff, 1, 2, 3, 4};
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    const char* expected;
  };
  // The header takes eight bytes, four of tag and four of length with the lowest byte first, so
  // seven bytes count as no block at all. The block cut by one byte has a sound header but claims
  // more than is there.
  const Case cases[] = {
      {"seven bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 7), "No latency info block provided."},
      {"overflowing length", overflowing, "Error restoring from atom 5367646cf8ffffff01020304"},
      {"cut short", std::vector<uint8_t>(valid.begin(), valid.end() - 1), "Error restoring from atom 5367646c"},
      {"valid", valid, "Restored stats from builtin prefs."},
  };
  for (const Case& c : cases) {
    parameters.SetLatencyInfo(c.block.data(), static_cast<int32_t>(c.block.size()));
    logger->Clear();
    CCountedPtr<CTestGroup> g = MakeGroup(1280, 720, false);
    ZPDelayGovernorPtr governor = g->MakeDelayGovernor();
    // A block that can't be loaded must still leave a usable governor, as a first run has no
    // stored block either.
    ASSERT_NE(nullptr, governor) << c.name;
    EXPECT_EQ(1u, Lines(c.expected)) << c.name;
    const bool restored = std::string(c.expected).rfind("Restored", 0) == 0;
    EXPECT_EQ(restored ? 0u : 1u, Lines("Could not restore stats from builtin prefs, might be first run.")) << c.name;
  }
  // The error line holds exactly the bytes given, no more.
  EXPECT_EQ(std::string::npos, LineWith("Error restoring").find("5367646cf8ffffff0102030400"));
}

TEST(ChannelClientParameters, CopiesOwnTheirLatencyBlock) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ZPChannelClientParameters original;
  original.SetLatencyInfo(bytes, sizeof(bytes));
  ZPChannelClientParameters copy(original);
  ZPChannelClientParameters assigned;
  assigned = original;
  for (const ZPChannelClientParameters* p : {&copy, &assigned}) {
    ASSERT_NE(nullptr, p->mLatencyInfo);
    // Different addresses with equal contents: a shared pointer value would let one record's
    // destructor free the block another still uses.
    EXPECT_NE(original.mLatencyInfo, p->mLatencyInfo);
    EXPECT_EQ(9, p->mLatencyInfoSize);
    EXPECT_EQ(0, std::memcmp(bytes, p->mLatencyInfo, sizeof(bytes)));
  }
  const auto& self = assigned;
  // An assignment that released the old block before copying would read freed memory here, since
  // source and target are the same record.
  assigned = self;
  EXPECT_EQ(0, std::memcmp(bytes, assigned.mLatencyInfo, sizeof(bytes)));
  // Each record frees its own block (the sanitizers see a double free).
}

}  // namespace
