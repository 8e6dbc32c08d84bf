#include "streaming/delay/auto_delay_governor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/delay/testing/scripted_auto_governor.h"

namespace {

class AutoDelayGovernorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = new CRecordingLogger();
    endpoint = new CGovernorTestEndpoint(logger);
  }
  CCountedPtr<CScriptedAutoGovernor> MakeScripted(const ZPTargetDelayProfile& profile) {
    CCountedPtr<CScriptedAutoGovernor> governor(new CScriptedAutoGovernor(
        ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), profile, nullptr));
    governor->SetClock(UTimeBase::Now());
    return governor;
  }

  CCountedPtr<CRecordingLogger> logger;
  CCountedPtr<CGovernorTestEndpoint> endpoint;
};

TEST_F(AutoDelayGovernorTest, FirstDelayIsTheDefaultSnappedUp) {
  // 0.2 s + the 5 ms increase threshold, rounded up to whole periods.
  const struct {
    double snap;
    int64_t delay;
  } cases[] = {{30.0, 233'333'333}, {40.0, 225'000'000}, {1000.0, 205'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snap);
    endpoint->SetSnap(c.snap);
    CCountedPtr<TTestGovernor<ZPAutoDelayGovernor>> governor(new TTestGovernor<ZPAutoDelayGovernor>(
        ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), MakeFactoryTargetDelayProfile(),
        nullptr));
    // No summary is handed out before a delay is chosen.
    governor->ReportLatencySummary(UTimeBase::Now(), ZPLatencySummary());
    EXPECT_EQ(endpoint->SummaryCount(), 0);
    EXPECT_EQ(governor->GetPresentationDelay(), c.delay);
    EXPECT_TRUE(governor->GetTimeline().empty());
  }
  EXPECT_TRUE(LogContains(*logger, "Auto-latency synced at "));
  EXPECT_TRUE(endpoint->Notices().empty());
}

TEST_F(AutoDelayGovernorTest, SnappedTargetStaysWithinTheLimits) {
  // A peer's 0.001 Hz would round up to 1000 s; the target is clamped.
  endpoint->SetSnap(0.001);
  CCountedPtr<CScriptedAutoGovernor> governor = MakeScripted(PlainCrestingProfile());
  governor->ResyncTo(300'000'000);
  EXPECT_EQ(governor->Delay(), 5'000'000'000);
  endpoint->SetSnap(0.0);  // no rate: no rounding
  governor->ResyncTo(295'000'000);
  EXPECT_EQ(governor->Delay(), 300'000'000);
}

TEST_F(AutoDelayGovernorTest, SmallDecreasesAreRefused) {
  endpoint->SetSnap(1000.0);
  CCountedPtr<CScriptedAutoGovernor> governor = MakeScripted(PlainCrestingProfile());
  governor->ResyncTo(995'000'000);
  ASSERT_EQ(governor->Delay(), 1'000'000'000);
  // 40 ms lower is within the 50 ms decrease threshold.
  governor->ResyncTo(955'000'000);
  EXPECT_EQ(governor->Delay(), 1'000'000'000);
  EXPECT_TRUE(LogContains(*logger, "because it's not much lower, current "));
  // 60 ms lower is not.
  governor->ResyncTo(935'000'000);
  EXPECT_EQ(governor->Delay(), 940'000'000);
  // 3 ms higher is within the 5 ms increase threshold.
  governor->ResyncTo(938'000'000);
  EXPECT_EQ(governor->Delay(), 940'000'000);
  EXPECT_TRUE(LogContains(*logger, "because it's not much higher, current "));
  EXPECT_EQ(governor->GetTimeline().size(), 1u);
}

TEST_F(AutoDelayGovernorTest, LargeChangesAroundOneSecondNotify) {
  const struct {
    const char* name;
    int64_t from, to;
    double fixed;
    int32_t code;  // 0: none
  } cases[] = {
      {"decrease", 1'100'000'000, 900'000'000, 0.0, kZPNotifyLatencyDecreased},
      {"smallIncrease", 900'000'000, 1'050'000'000, 0.0, 0},
      {"increase", 900'000'000, 1'200'000'000, 0.0, kZPNotifyLatencyIncreased},
      {"belowOneSecond", 500'000'000, 800'000'000, 0.0, 0},
      {"fixedDelay", 1'100'000'000, 900'000'000, 0.5, 0},
  };
  endpoint->SetSnap(1000.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    endpoint->SetSnap(1000.0);
    CCountedPtr<CScriptedAutoGovernor> governor = MakeScripted(PlainCrestingProfile(c.fixed));
    governor->ResyncTo(c.from - 5'000'000);
    ASSERT_EQ(governor->Delay(), c.from);
    governor->ResyncTo(c.to - 5'000'000);
    ASSERT_EQ(governor->Delay(), c.to);
    const std::vector<CRecordedNotice> notices = endpoint->Notices();
    if (c.code == 0) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, c.code);
    EXPECT_EQ(notices[0].message, c.code == kZPNotifyLatencyIncreased ? "Auto-latency increased."
                                                                      : "Auto-latency decreased.");
    EXPECT_EQ(notices[0].par0, 0);
    EXPECT_NEAR(notices[0].par1, c.to * 1e-9, 1e-12);
    EXPECT_NEAR(notices[0].par2, c.from * 1e-9, 1e-12);
  }
}

TEST_F(AutoDelayGovernorTest, MappingAcrossChanges) {
  endpoint->SetSnap(1000.0);
  CCountedPtr<CScriptedAutoGovernor> governor = MakeScripted(PlainCrestingProfile());
  const int64_t t0 = governor->Clock();
  governor->ResyncTo(995'000'000);  // 1.0 s
  governor->Advance(3'000'000'000);
  governor->ResyncTo(1'495'000'000);  // 1.5 s at t0 + 3 s: a pause of 0.5 s
  governor->Advance(3'000'000'000);
  governor->ResyncTo(1'195'000'000);  // 1.2 s at t0 + 6 s: a catch-up over 0.6 s
  const auto at = [t0](int64_t ms) { return CTimeValue(t0 + ms * 1'000'000); };
  const auto map = [&](int64_t fromMs, int64_t toMs) {
    return governor->SampleToPlayback(CTimeInterval(at(fromMs), at(toMs)));
  };

  // A second spanning the increase plays over 1.5 s.
  CTimeMapping m = map(2500, 3500);
  EXPECT_EQ(m.presentation.begin, at(3500));
  EXPECT_EQ(m.presentation.end, at(5000));
  // A second spanning the decrease plays over 0.7 s: 0.2 s before it, then
  // 0.6 s of samples at twice their rate, then 0.2 s at the new delay.
  m = map(5800, 6800);
  EXPECT_EQ(m.presentation.begin, at(7300));
  EXPECT_EQ(m.presentation.end, at(8000));
  // Back from the presentation side.
  m = governor->PresentationToPlayback(CTimeInterval(at(7500), at(7800)));
  EXPECT_EQ(m.sample.begin, at(6000));
  EXPECT_EQ(m.sample.end, at(6600));
  EXPECT_EQ(governor->GetPlaybackTime(at(7000)), t0 + 8'200'000'000);
}

TEST_F(AutoDelayGovernorTest, NoWaitMappingGivesUpWhileTheLockIsBusy) {
  endpoint->SetSnap(1000.0);
  CCountedPtr<CScriptedAutoGovernor> governor = MakeScripted(PlainCrestingProfile());
  governor->ResyncTo(995'000'000);
  logger->Clear();
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    MxScopedLock lock(&governor->GetLock());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  const CTimeValue t(governor->Clock());
  const CTimeMapping m = governor->SampleToPlayback(CTimeInterval(t, t), true, true, true);
  // The present delay is answered without the timeline.
  const int64_t current = governor->GetCurrentPresentationDelay();
  release = true;
  holder.join();
  EXPECT_FALSE(m.sample.IsValid());
  EXPECT_FALSE(m.presentation.IsValid());
  EXPECT_EQ(logger->Count(), 0u);
  EXPECT_EQ(current, 1'000'000'000);
}

TEST_F(AutoDelayGovernorTest, ChecksAreRateLimited) {
  endpoint->SetSnap(1000.0);
  CCountedPtr<CScriptedAutoGovernor> governor = MakeScripted(PlainCrestingProfile());
  governor->ResyncTo(995'000'000);
  const ZPLiveStreamSpec spec = NanosecondSpec(0);
  // The fill-in check runs at most every 50 ms.
  governor->computed = 1'495'000'000;
  governor->CheckResyncing(spec, true);
  EXPECT_EQ(governor->Delay(), 1'500'000'000);
  governor->computed = 1'995'000'000;
  governor->Advance(40'000'000);
  governor->CheckResyncing(spec, true);
  EXPECT_EQ(governor->Delay(), 1'500'000'000);
  governor->Advance(20'000'000);
  governor->CheckResyncing(spec, true);
  EXPECT_EQ(governor->Delay(), 2'000'000'000);
  EXPECT_TRUE(LogContains(*logger, "Resyncing on fill-in."));
}

TEST_F(AutoDelayGovernorTest, ResyncFollowsMeasuredLatencyThroughTheQuantiles) {
  // The factory profile: perma-cresting on the 0.95 quantile of the recent
  // window (45 samples at 30 fps), notch at 100 ms, 60 Hz snapping.
  CCountedPtr<TTestGovernor<ZPAutoDelayGovernor>> governor(
      new TTestGovernor<ZPAutoDelayGovernor>(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(),
                                             MakeFactoryTargetDelayProfile(), nullptr));
  governor->SetClock(UTimeBase::Now());
  const ZPLiveStreamSpec spec = NanosecondSpec(0, 30.0);
  ASSERT_TRUE(governor->VerifyStreamSpec(spec, false));
  ASSERT_EQ(governor->GetPresentationDelay(), 216'666'666);
  const auto feed = [&](double seconds) {
    for (int i = 0; i < 45; ++i) DeliverLatency(*governor, 0, seconds);
    governor->Advance(100'000'000);
    governor->CheckResyncing(spec, true);
  };
  // 70 ms latencies: a quantile delay of about 85 ms lies within the notch's
  // bounds below the present delay, so the delay snaps to the notch.
  feed(0.07);
  EXPECT_EQ(governor->GetPresentationDelay(), 100'000'000);
  EXPECT_TRUE(governor->IsCresting());
  EXPECT_TRUE(LogContains(*logger, "Auto-latency snapping to notch at "));
  EXPECT_TRUE(LogContains(*logger, ", notch."));
  // Half-second latencies fill the recent window: the delay rises to their
  // quantile (0.5 s + 10 ms + the 5 ms lead), snapped to 31 periods.
  feed(0.5);
  EXPECT_EQ(governor->GetPresentationDelay(), 516'666'666);
  EXPECT_TRUE(LogContains(*logger, "Auto-latency increasing via perma-cresting mode at "));
  EXPECT_EQ(governor->GetTimeline().size(), 2u);
}

TEST_F(AutoDelayGovernorTest, QuickReturnAfterAGoodStretchEnds) {
  // Recent window 45 samples, long window 15 (45 / 3); reaction advantage
  // (1 - 1/3) x 1.5 s = 1 s.
  CCountedPtr<TTestGovernor<ZPAutoDelayGovernor>> governor(
      new TTestGovernor<ZPAutoDelayGovernor>(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(),
                                             MakeFactoryTargetDelayProfile(), nullptr));
  governor->SetClock(UTimeBase::Now());
  const ZPLiveStreamSpec spec = NanosecondSpec(0, 30.0);
  ASSERT_TRUE(governor->VerifyStreamSpec(spec, false));
  ASSERT_GT(governor->GetPresentationDelay(), 0);  // the stretch watch starts (good)
  const auto feed = [&](int count, double seconds) {
    governor->Advance(5'000'000'000);
    for (int i = 0; i < count; ++i) DeliverLatency(*governor, 0, seconds);
    governor->CheckResyncing(spec, true);
  };
  feed(45, 0.5);  // the long window turns bad after a 5 s good stretch
  EXPECT_TRUE(LogContains(*logger, "Auto-latency now exiting a good cresting stretch ("));
  EXPECT_FALSE(governor->IsQuickReturn());
  // The long window is good again while the recent one still holds the
  // bad values: the expected 5 s stretch beats the 1 s advantage, and the
  // delay follows the long window down at once.
  feed(15, 0.03);
  EXPECT_TRUE(
      LogContains(*logger, "Auto-latency enabling quick-return mode, expected good stretch"));
  EXPECT_TRUE(governor->IsQuickReturn());
  EXPECT_EQ(governor->GetPresentationDelay(), 66'666'666);
  // Once the recent window agrees, quick return ends (the delay stays, so
  // no decision line is logged).
  feed(45, 0.03);
  EXPECT_FALSE(governor->IsQuickReturn());
  EXPECT_EQ(governor->GetPresentationDelay(), 66'666'666);
}

}  // namespace
