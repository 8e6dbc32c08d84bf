// The receiver base over a real log consumer and a live playback whose
// first-input wait and fill-in content the test scripts: bootstrapping
// versus recycling, the fill-in time-out, stopping and aborting, and the
// reuse test on stream specs.
#include "streaming/receive/auto_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "sockets/buffers/log_buffer.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/receive/testing/receiver_fakes.h"

namespace {

// A pull-mode playback (its thread idles until aborted) whose answers to
// the receiver's two questions the test sets.
class CScriptedPlayback : public ZPLiveVideoPlayback {
 public:
  CScriptedPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec)
      : ZPLiveVideoPlayback(governor, spec, 1, nullptr, "ZP Video", 0.001) {}

  // Returns at once whatever the deadline, so the scripted first-input wait adds no time to a
  // test. The deadline and the number of calls are kept for checking.
  UlqResult WaitForInput(int64_t deadline) override {
    waitDeadline.store(deadline);
    ++waits;
    return waitResult.load();
  }
  bool HasLiveInput() override { return fillIn.load(); }

  // The defaults let a bootstrap go straight through: the receiver treats only negative results as
  // errors, and fill-in content is there at the first poll.
  std::atomic<UlqResult> waitResult{0};
  std::atomic<bool> fillIn{true};
  std::atomic<int32_t> waits{0};
  std::atomic<int64_t> waitDeadline{0};
};

class CDiscardingLogSink : public CDataPushSocket {
 public:
  CDiscardingLogSink() : CDataPushSocket(MakeDataBufferTraits<CLogBuffer>()) {}

 protected:
  // Reports the whole request as written without keeping the data, so the consumer never sees a
  // short or failed write.
  int64_t DoWrite(CDataSocketRequest& r) override { return r.Complete(kResultSuccess, r.requested); }
};

// A log consumer whose fill content the test decides.
class CFillScriptedConsumer : public ZPLogConsumer {
 public:
  CFillScriptedConsumer(const ZPReceiveEndpointPtr& endpoint, const ZPStreamInfoPtr& stream, bool fills)
      : ZPLogConsumer(endpoint, stream, CDataPushSocketPtr(new CDiscardingLogSink())), mFills(fills) {}
  // The answer becomes filled in StartConsumer, which decides whether the first-input wait and the
  // fill-in poll happen at all.
  bool SetupInitialFillContent() override { return mFills; }

 private:
  bool mFills;
};

// The receiver under test: each StartReceiving makes a log consumer that
// makes fill content when fills is set.
class CTestReceiver : public ZPAutoReceiver {
 public:
  CTestReceiver(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                const ZPLiveStreamSpec& spec, const ZPReceiveEndpointPtr& endpoint)
      : ZPAutoReceiver(callbacks, governor, spec), mEndpoint(endpoint) {}

  // Replaces mConsumer without stopping an earlier one, so a test calls StopReceiving between two
  // streams. The result is that of StartConsumer.
  bool StartReceiving(const ZPStreamInfoPtr& stream) override {
    mConsumer = new CFillScriptedConsumer(mEndpoint, stream, fills);
    return StartConsumer();
  }
  // Read when StartReceiving makes the consumer, so a change affects the next start and not a
  // consumer already made.
  bool fills = true;
  // The two setters take the place of a subclass building its own output half, and must be called
  // before the first start to be part of the bootstrap. No overlay pump is set, so starts and
  // aborts also pass a null operation through the two helpers.
  void SetPlayback(const ZPLivePlaybackPtr& playback) { mPlayback = playback; }
  void SetForwarder(const ZPReceiverForwarderPtr& forwarder) { mForwarder = forwarder; }

 private:
  ZPReceiveEndpointPtr mEndpoint;
};

// Streams made here differ only in the channel, which fills the second half of the first
// identifier. 0x10 and 0x11 therefore give two different streams, and each call makes a new
// object.
ZPStreamInfoPtr LogStream(uint64_t channel) {
  return ZPStreamInfoPtr(
      new ZPStreamInfoLog(0, 1000, 1, CAtomUUID{0x40001, channel}, CAtomUUID(), 1, CModuleOrigin(), 0));
}

class AutoReceiver : public ::testing::Test {
 protected:
  AutoReceiver() {
    // Built in the body, after the member initializers have made the endpoint it needs.
    governor = new ZPLearningDelayGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(),
                                           MakeFactoryTargetDelayProfile(), nullptr);
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(governor->VerifyStreamSpec(spec, true));
  }
  // Also replaces the fixture's playback, which stays null when withPlayback is false. The spec is
  // read here, so a later change to the fixture's spec does not reach a playback already made.
  CCountedPtr<CTestReceiver> MakeReceiver(bool withPlayback) {
    CCountedPtr<CTestReceiver> receiver(new CTestReceiver(ZPReceiverCallbacksPtr(callbacks.Get()),
                                                          ZPDelayGovernorPtr(governor.Get()), spec,
                                                          ZPReceiveEndpointPtr(endpoint.Get())));
    if (withPlayback) {
      playback = new CScriptedPlayback(ZPDelayGovernorPtr(governor.Get()), spec);
      receiver->SetPlayback(ZPLivePlaybackPtr(playback.Get()));
    }
    // Set with or without a playback, so every receiver has a delivery operation that its start
    // can be checked by.
    receiver->SetForwarder(ZPReceiverForwarderPtr(forwarder.Get()));
    return receiver;
  }
  size_t LinesWith(const std::string& text, LogLevel level) const {
    size_t n = 0;
    // Adds 1 for a line that contains the text and has exactly this level; the same text logged at
    // another level does not count.
    for (const auto& line : logger->Lines()) n += line.level == level && line.text.find(text) != std::string::npos;
    return n;
  }

  // Must stay declared before endpoint: members are initialized in declaration order, and the
  // endpoint's initializer uses the logger.
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  ZPLiveStreamSpec spec = NanosecondSpec(0, 30.0);
  CCountedPtr<ZPLearningDelayGovernor> governor;
  CCountedPtr<CRecordingReceiverCallbacks> callbacks{new CRecordingReceiverCallbacks()};
  CCountedPtr<CFakeReceiverForwarder> forwarder{new CFakeReceiverForwarder()};
  CCountedPtr<CScriptedPlayback> playback;
};

TEST_F(AutoReceiver, BootstrapsOnceThenRecyclesOntoTheRunningPlayback) {
  CCountedPtr<CTestReceiver> receiver = MakeReceiver(true);
  const ZPStreamInfoPtr first = LogStream(0x10);
  // Taken before the start, so the time StartConsumer reads for its deadline is no earlier, and
  // before + 3 s is a lower bound for that deadline.
  const int64_t before = UTimeBase::Now();
  ASSERT_TRUE(receiver->StartReceiving(first));

  // Bootstrapped: one wait for first input 3 s ahead, playback and the
  // forwarder's delivery started, the governor handed to the forwarder.
  EXPECT_EQ(playback->waits.load(), 1);
  EXPECT_GE(playback->waitDeadline.load(), before + ZPAutoReceiver::kInitialInputWait);
  EXPECT_GE(playback->GetState(), CCancelableOperation::kStateRunning);
  EXPECT_EQ(forwarder->DeliveryState(), CCancelableOperation::kStateRunning);
  EXPECT_EQ(forwarder->Governor().Get(), static_cast<ZPDelayGovernor*>(governor.Get()));
  EXPECT_EQ(LinesWith("Auto-receiver: Fill-in content initially present: ", kLogVerbose), 1u);
  EXPECT_EQ(LinesWith("Auto-receiver: Bootstrapped and added stream in auto receiver group: ", kLogInfo), 1u);
  ASSERT_EQ(callbacks->StartedStreams().size(), 1u);
  EXPECT_EQ(callbacks->StartedStreams()[0].stream.Get(), first.Get());
  // The callback gets the very value the receiver keeps, so the two are compared for equality and
  // not within a tolerance.
  EXPECT_EQ(callbacks->StartedStreams()[0].startTime, receiver->GetStartTime());
  EXPECT_TRUE(receiver->IsReceivingStream(first));
  EXPECT_FALSE(receiver->IsDisposable());
  // A started consumer is not started twice.
  EXPECT_FALSE(receiver->StartConsumer());
  // GetSummary hands the work to the forwarder's MakeSummary once there is a stream and a
  // forwarder. An empty summary counts 0 frames, so 7 shows that the call reached the fake.
  EXPECT_EQ(receiver->GetSummary().FrameCount, 7);

  // Stopping drops the consumer only.
  ASSERT_TRUE(receiver->StopReceiving());
  EXPECT_EQ(receiver->GetConsumer(), nullptr);
  ASSERT_EQ(callbacks->StoppedStreams().size(), 1u);
  // Compares pointers: the stop must report the same stream object that was started, not just an
  // equal one.
  EXPECT_EQ(callbacks->StoppedStreams()[0].Get(), first.Get());
  EXPECT_EQ(playback->GetState(), CCancelableOperation::kStateRunning);
  EXPECT_EQ(forwarder->DeliveryState(), CCancelableOperation::kStateRunning);
  // Dropping the consumer is what makes the receiver idle; the spec matches because the playback
  // was built from this one.
  EXPECT_TRUE(receiver->MatchesStreamSpec(spec));

  // Recycled: the new consumer starts, nothing waits or restarts.
  const ZPStreamInfoPtr second = LogStream(0x11);
  ASSERT_TRUE(receiver->StartReceiving(second));
  // Still the one wait of the first start, since the recycling path does not ask the playback
  // anything.
  EXPECT_EQ(playback->waits.load(), 1);
  EXPECT_EQ(LinesWith("Auto-receiver: Recycled and added stream in auto receiver group: ", kLogInfo), 1u);
  // One line after two starts: the second start logged the recycling line instead.
  EXPECT_EQ(LinesWith("Bootstrapped", kLogInfo), 1u);
  EXPECT_EQ(callbacks->StartedStreams().size(), 2u);
  EXPECT_FALSE(receiver->MatchesStreamSpec(spec));  // busy

  // Abort stops everything and lets the forwarder go of the governor.
  receiver->Abort();
  EXPECT_FALSE(receiver->IsBootstrapped());
  EXPECT_EQ(receiver->GetConsumer(), nullptr);
  // The playback ends on its own thread, so it may still be aborting or already be past that; both
  // satisfy the comparison.
  EXPECT_GE(playback->GetState(), CCancelableOperation::kStateAborting);
  EXPECT_GE(forwarder->DeliveryState(), CCancelableOperation::kStateAborting);
  EXPECT_EQ(forwarder->Governor(), nullptr);
  EXPECT_EQ(LinesWith("Auto-receiver: Aborting (", kLogInfo), 1u);
  // One stop came from StopReceiving for the first stream, the other from Abort, which stops the
  // second stream's consumer itself.
  EXPECT_EQ(callbacks->StoppedStreams().size(), 2u);
}

TEST_F(AutoReceiver, MissingFillInTimesOutWithEFailAfterAFailedInitialWaitIsOnlyLogged) {
  CCountedPtr<CTestReceiver> receiver = MakeReceiver(true);
  // The top bit is set, so the result is negative and takes the error branch after the first wait.
  // That branch logs and goes on, which is why the fill-in poll is still reached.
  playback->waitResult.store(static_cast<UlqResult>(0x8C000001u));
  playback->fillIn.store(false);
  const int64_t before = UTimeBase::Now();
  // Stays 0 if nothing is thrown, so a start that wrongly succeeds fails the check below.
  int32_t thrown = 0;
  try {
    receiver->StartReceiving(LogStream(0x10));
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kResultFail);
  // The scripted first wait returns at once, so the whole 3 s come from the fill-in poll. The test
  // really takes that long.
  EXPECT_GE(UTimeBase::Now() - before, ZPAutoReceiver::kFillInWait);
  // The message is checked in two pieces, before and after the error number and its name, so the
  // test does not depend on how these are printed.
  EXPECT_EQ(LinesWith("Auto-receiver: Error ", kLogVerbose), 1u);
  EXPECT_EQ(LinesWith(" waiting for initial playback input: ", kLogVerbose), 1u);
  EXPECT_EQ(LinesWith("Auto-receiver: Fill-in content initially missing: ", kLogVerbose), 1u);
  EXPECT_EQ(LinesWith("Auto-receiver: Missing fill-in content, timing out: ", kLogError), 1u);
  EXPECT_EQ(LinesWith("Bootstrapped", kLogInfo), 0u);
  // The exception leaves StartConsumer before the callbacks are called.
  EXPECT_TRUE(callbacks->StartedStreams().empty());
  // The output half was left running for the group to abort.
  EXPECT_EQ(playback->GetState(), CCancelableOperation::kStateRunning);
  // Works although the start failed, because the receiver marks itself bootstrapped before it
  // waits. Without this the playback and delivery would run on until the receiver is destroyed.
  receiver->Abort();
}

// No fill content: no sample can come while the start holds its caller (the
// hello exchange), so nothing is waited for and the start goes through.
TEST_F(AutoReceiver, WithoutFillContentTheBootstrapNeitherWaitsNorTimesOut) {
  CCountedPtr<CTestReceiver> receiver = MakeReceiver(true);
  // Has to be set before StartReceiving, which passes it to the consumer it makes.
  receiver->fills = false;
  // The same failing answers as in the time-out test. With no fill content neither may matter: the
  // first is not asked for, and the second only changes a log line.
  playback->waitResult.store(static_cast<UlqResult>(0x8C000001u));
  playback->fillIn.store(false);
  const ZPStreamInfoPtr stream = LogStream(0x10);
  ASSERT_TRUE(receiver->StartReceiving(stream));
  // Zero calls proves the wait was skipped, not merely that its error was ignored.
  EXPECT_EQ(playback->waits.load(), 0);
  EXPECT_EQ(LinesWith("Auto-receiver: No initial fill content, starting without waiting for input: ", kLogWarning),
            1u);
  EXPECT_EQ(LinesWith("Auto-receiver: Missing fill-in content", kLogError), 0u);
  EXPECT_EQ(LinesWith("Auto-receiver: Bootstrapped and added stream in auto receiver group: ", kLogInfo), 1u);
  EXPECT_GE(playback->GetState(), CCancelableOperation::kStateRunning);
  EXPECT_EQ(forwarder->DeliveryState(), CCancelableOperation::kStateRunning);
  ASSERT_EQ(callbacks->StartedStreams().size(), 1u);
  EXPECT_EQ(callbacks->StartedStreams()[0].stream.Get(), stream.Get());
  receiver->Abort();
}

TEST_F(AutoReceiver, ReceiverWithoutPlaybackStartsWithoutWaitingAndIsDisposable) {
  CCountedPtr<CTestReceiver> receiver = MakeReceiver(false);
  ASSERT_TRUE(receiver->StartReceiving(LogStream(0x10)));
  EXPECT_TRUE(receiver->IsDisposable());
  // The forwarder is attached on any bootstrap, whether or not there is a playback.
  EXPECT_EQ(forwarder->DeliveryState(), CCancelableOperation::kStateRunning);
  EXPECT_EQ(LinesWith("Fill-in", kLogVerbose), 0u);
  // The bootstrap does run here, but its closing line is logged only for a receiver with a
  // playback.
  EXPECT_EQ(LinesWith("Bootstrapped", kLogInfo), 0u);
  EXPECT_EQ(callbacks->StartedStreams().size(), 1u);
  EXPECT_FALSE(receiver->MatchesStreamSpec(spec));  // nothing to reuse
  receiver->Abort();
}

TEST_F(AutoReceiver, StopAndAbortOfAReceiverNeverStarted) {
  CCountedPtr<CTestReceiver> receiver = MakeReceiver(true);
  // Building the fixture and receiver may log too, so only lines added after this point are
  // counted.
  const size_t before = logger->Lines().size();
  EXPECT_FALSE(receiver->StopReceiving());
  EXPECT_TRUE(callbacks->StoppedStreams().empty());
  receiver->Abort();
  const auto lines = logger->Lines();
  // Exactly two: StopReceiving without a consumer returns before it logs, and an abort without a
  // bootstrap writes only its first and last lines.
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before].text, "ZPAutoReceiver aborting.");
  EXPECT_EQ(lines[before + 1].text, "ZPAutoReceiver done aborting.");
  EXPECT_EQ(lines[before].level, kLogVerbose);
  EXPECT_EQ(lines[before + 1].level, kLogVerbose);
  // The playback was set but never started, and the abort skipped it, so it is still in its first
  // state.
  EXPECT_EQ(playback->GetState(), CCancelableOperation::kStateInited);
  // An empty summary without a stream.
  EXPECT_EQ(receiver->GetSummary().Stream, nullptr);
  // Without a stream GetSummary returns before it asks the forwarder, so the fake's 7 does not
  // appear.
  EXPECT_EQ(receiver->GetSummary().FrameCount, 0);
}

TEST_F(AutoReceiver, MatchesStreamSpecIgnoresTheTimeBaseAndComparesRates) {
  CCountedPtr<CTestReceiver> receiver = MakeReceiver(true);
  // MakeReceiver has already built a playback from the 30 fps spec. MatchesStreamSpec reads the
  // playback's spec, so a new playback has to be made and set for this rate to count.
  spec.mFrameRate = CFrameRate{30000, 1001, 30000.0 / 1001.0};
  playback = new CScriptedPlayback(ZPDelayGovernorPtr(governor.Get()), spec);
  receiver->SetPlayback(ZPLivePlaybackPtr(playback.Get()));
  const double nan = std::numeric_limits<double>::quiet_NaN();

  struct Case {
    const char* what;
    int32_t track;
    CFrameRate rate;
    int64_t timeBase;
    int32_t scale;
    bool matches;
  };
  // Each row is held against 30000/1001, about 29.97. 60000/2002 differs as a fraction but divides
  // to the same double, so it matches. The row with value 0.0 matches by its fraction alone, while
  // 30/1 fails on both the fraction and the value.
  const Case cases[] = {
      {"same", 0, {30000, 1001, 30000.0 / 1001.0}, 0, 1'000'000'000, true},
      {"other time base", 0, {30000, 1001, 30000.0 / 1001.0}, 123456789, 1'000'000'000, true},
      {"same rate as 60000/2002", 0, {60000, 2002, 60000.0 / 2002.0}, 0, 1'000'000'000, true},
      {"same fraction, value unset", 0, {30000, 1001, 0.0}, 0, 1'000'000'000, true},
      {"30 fps", 0, {30, 1, 30.0}, 0, 1'000'000'000, false},
      {"NaN rate", 0, {0, 0, nan}, 0, 1'000'000'000, false},
      {"other track", 1, {30000, 1001, 30000.0 / 1001.0}, 0, 1'000'000'000, false},
      {"other time scale", 0, {30000, 1001, 30000.0 / 1001.0}, 0, 90000, false},
  };
  for (const Case& c : cases) {
    // A copy is a different object from the playback's spec, so the same-object shortcut cannot
    // answer and the fields are really compared.
    ZPLiveStreamSpec other = spec;
    other.mSyncTrack = c.track;
    other.mFrameRate = c.rate;
    other.mTimeBase = CTimeValue(c.timeBase);
    other.mTimeScaleHz = c.scale;
    // The row's name is printed on failure, since the loop reports the same source position for
    // all of them.
    EXPECT_EQ(receiver->MatchesStreamSpec(other), c.matches) << c.what;
  }
  // The playback's own live stream spec object always matches, even a NaN rate in it.
  EXPECT_TRUE(receiver->MatchesStreamSpec(playback->GetSpec()));
  // The numerators differ on purpose. Two rates of 0/0 would match by their fraction before the
  // values are looked at; 0/0 against 1/0 leaves the decision to NaN == NaN, which is false.
  EXPECT_FALSE(ZPAutoReceiver::FrameRatesMatch(CFrameRate{0, 0, nan}, CFrameRate{1, 0, nan}));
}

}  // namespace
