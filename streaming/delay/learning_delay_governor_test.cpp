#include "streaming/delay/learning_delay_governor.h"

#include <gtest/gtest.h>

#include <string>

#include "streaming/delay/testing/governor_fixtures.h"

namespace {

using CTestLearning = TTestGovernor<ZPLearningDelayGovernor>;

// Normal latency records of n video samples, all of value x.
ZPLatencyStats VideoStats(int32_t n, double x) {
  ZPLatencyStats stats;
  for (int32_t i = 0; i < n; ++i) stats.Add(0, x, false);
  return stats;
}

class LearningDelayGovernorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = new CRecordingLogger();
    endpoint = new CGovernorTestEndpoint(logger);
    governor = new CTestLearning(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(),
                                 MakeFactoryTargetDelayProfile(), nullptr);
    governor->SetClock(UTimeBase::Now());
    ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  }
  // Remembers n old video samples of value x under archetype.
  void Remember(int32_t n, double x,
                const ZPSourceArchetype& archetype = ZPSourceArchetype::Default()) {
    const ZPLatencyStats stats = VideoStats(n, x);
    CCountedPtr<ZPMemorizedLatencyStats> entry(
        new ZPMemorizedLatencyStats(archetype, stats, stats, stats.LongTermSummary(0.0)));
    ASSERT_TRUE(governor->StoreEntry(entry.Get()));
  }
  void Deliver(int32_t n, double x) {
    for (int32_t i = 0; i < n; ++i) DeliverLatency(*governor, 0, x);
  }

  CCountedPtr<CRecordingLogger> logger;
  CCountedPtr<CGovernorTestEndpoint> endpoint;
  CCountedPtr<CTestLearning> governor;
};

TEST_F(LearningDelayGovernorTest, InitialDelayNeedsThirtyRememberedSamples) {
  const struct {
    int32_t remembered;
    int64_t delay;
    const char* logged;
  } cases[] = {
      // 0.2 s + 5 ms at 60 Hz: 13 periods.
      {29, 216'666'666, "Insufficient historical data, using default initial delay."},
      // 5 ms lead + 0.5 s + 10 ms, + 5 ms threshold: 520 ms, 32 periods.
      {30, 533'333'333, "Using initial delay of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remembered);
    SetUp();
    Remember(c.remembered, 0.5);
    EXPECT_EQ(governor->GetPresentationDelay(), c.delay);
    EXPECT_TRUE(LogContains(*logger, c.logged)) << logger->Joined();
  }
}

TEST_F(LearningDelayGovernorTest, NewSamplesWeighThreeTimesRememberedOnes) {
  Remember(900, 0.4);
  Deliver(100, 0.2);
  ZPLatencyStats out;
  ASSERT_TRUE(governor->GetResyncLatencyStats(false, nullptr, nullptr, out));
  // x = 300 / 1200 = 0.25: 25 new and 675 old samples.
  EXPECT_EQ(out.normal[0].count, 700);
  EXPECT_NEAR(out.normal[0].Mean(), (25 * 0.2 + 675 * 0.4) / 700, 1e-9);
  EXPECT_EQ(governor->GetWeightedStats().normal[0].count, 700);
}

TEST_F(LearningDelayGovernorTest, NoNewSamplesNoResyncStatistics) {
  Remember(900, 0.4);
  ZPLatencyStats out;
  EXPECT_FALSE(governor->GetResyncLatencyStats(false, nullptr, nullptr, out));
  // A fixed delay answers with the connection's own statistics.
  Deliver(10, 0.2);
  ZPTargetDelayProfile fixed = MakeFactoryTargetDelayProfile();
  fixed.mFixedDelay = 1.0;
  ASSERT_TRUE(governor->GetResyncLatencyStats(false, &fixed, nullptr, out));
  EXPECT_EQ(out.normal[0].count, 10);
}

TEST_F(LearningDelayGovernorTest, ResyncLogsTheStatisticsTextWhenItSyncsOnly) {
  Remember(900, 0.4);
  Deliver(100, 0.2);
  const ZPTargetDelayProfile profile = MakeFactoryTargetDelayProfile();
  CStringBuilder expected;
  ZPLatencyStats out;
  ASSERT_TRUE(governor->GetResyncLatencyStats(profile.mMaxOverride < 0.0, &profile, &expected, out));
  ASSERT_FALSE(expected.IsEmpty());
  const auto statsLines = [&] {
    int32_t n = 0;
    for (const CRecordedLine& line : logger->Lines()) {
      if (line.text.find("Resyncing stats: ") != std::string::npos) {
        EXPECT_EQ(line.text, expected.GetText());
        ++n;
      }
    }
    return n;
  };
  // The first resync syncs from no delay: one line, the text the statistics
  // call writes.
  ASSERT_GT(governor->GetPresentationDelay(), 0);
  EXPECT_EQ(statsLines(), 1) << logger->Joined();
  // A periodic check on the same statistics keeps the delay: no line.
  governor->Advance(200'000'000);
  governor->CheckResyncing(NanosecondSpec(0), false);
  EXPECT_EQ(statsLines(), 1) << logger->Joined();
  // Statistics that weigh nothing (a change of archetype files the new
  // samples away) have no text, asked for later either.
  ZPSourceDescription camera;
  camera.Signal = static_cast<ZPSignalKind>(2);
  endpoint->SetSource(camera);
  CStringBuilder none;
  EXPECT_FALSE(governor->GetResyncLatencyStats(false, nullptr, &none, out));
  governor->PrintResyncLatencyStats(none);
  EXPECT_TRUE(none.IsEmpty()) << none.GetText();
}

TEST_F(LearningDelayGovernorTest, ShouldSaveWhenTheWeightedRecordOutgrowsTheStoredOne) {
  const struct {
    int32_t remembered, delivered;
    bool save;
  } cases[] = {
      {0, 40, true},     // 40 weighted over nothing stored
      {300, 100, true},  // x = 0.5: 50 + 150 = 200 weighted, at least 100
      {30, 10, false},   // x = 0.5: 5 + 15 = 20 weighted, fewer than the 30 stored
      {20, 30, true},    // x = 90 / 110: 24 + 3 = 27 weighted, more than the 20 stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.remembered << "/" << c.delivered);
    SetUp();
    if (c.remembered > 0) Remember(c.remembered, 0.3);
    Deliver(c.delivered, 0.3);
    ZPLatencyStats out;
    ASSERT_TRUE(governor->GetResyncLatencyStats(false, nullptr, nullptr, out));
    EXPECT_EQ(governor->ShouldSaveDatabase(), c.save);
  }
}

TEST_F(LearningDelayGovernorTest, ArchetypeChangeFilesTheDataUnderTheOldKey) {
  Remember(200, 0.5);
  Deliver(40, 0.2);
  ZPLatencyStats out;
  ASSERT_TRUE(governor->GetResyncLatencyStats(false, nullptr, nullptr, out));
  EXPECT_EQ(governor->GetArchetype(), ZPSourceArchetype::Default());
  const int32_t weightedBefore = out.LargestNormalCount();

  ZPSourceDescription camera;
  camera.Signal = static_cast<ZPSignalKind>(2);
  camera.Hardware = static_cast<ZPHardwareKind>(1);
  camera.Subgroup = 5;
  endpoint->SetSource(camera);
  Deliver(10, 0.3);
  // The change is seen at the next weighting: everything gathered so far is
  // filed under the old key and the new key starts empty.
  EXPECT_FALSE(governor->GetResyncLatencyStats(false, nullptr, nullptr, out));
  EXPECT_TRUE(LogContains(*logger, "Source archetype has changed from "));
  const ZPSourceArchetype cameraKey{2, 1, 5};
  EXPECT_EQ(governor->GetArchetype(), cameraKey);

  ZPMemorizedLatencyStatsPtr old = governor->FindEntry(ZPSourceArchetype::Default(), false);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->mRecentLatencyStats.LargestNormalCount(), weightedBefore);
  // Its all-time record keeps its own 200 and gains the 50 samples.
  EXPECT_EQ(old->mAllTimeLatencyStats.LargestNormalCount(), 250);
  ZPMemorizedLatencyStatsPtr fresh = governor->FindEntry(cameraKey, false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->mRecentLatencyStats.LargestNormalCount(), 0);

  Deliver(10, 0.3);
  ASSERT_TRUE(governor->GetResyncLatencyStats(false, nullptr, nullptr, out));
  EXPECT_EQ(out.LargestNormalCount(), 10);
}

TEST_F(LearningDelayGovernorTest, SaveFoldsTheConnectionInWithoutChangingTheMemory) {
  EXPECT_EQ(governor->Save(), nullptr);  // nothing to save yet
  Remember(100, 0.4);
  Deliver(50, 0.2);
  CCountedPtr<CCountedAtom> atom = governor->Save();
  ASSERT_NE(atom, nullptr);
  // The in-memory entry is the remembered one.
  EXPECT_EQ(governor->FindEntry(ZPSourceArchetype::Default(), false)
                ->mAllTimeLatencyStats.LargestNormalCount(),
            100);
  // Loaded elsewhere, the entry holds the weighted and the combined data.
  CCountedPtr<CTestLearning> other(new CTestLearning(ZPEndpointPtr(endpoint.Get()),
                                                     TestGovernorSettings(),
                                                     MakeFactoryTargetDelayProfile(), nullptr));
  ASSERT_TRUE(other->Load(atom.Get()));
  EXPECT_TRUE(LogContains(*logger, "Loaded latency database: "));
  ZPMemorizedLatencyStatsPtr loaded = other->FindEntry(ZPSourceArchetype::Default(), false);
  ASSERT_NE(loaded, nullptr);
  // x = 150 / 250 = 0.6: 30 new and 40 old.
  EXPECT_EQ(loaded->mRecentLatencyStats.LargestNormalCount(), 70);
  EXPECT_EQ(loaded->mAllTimeLatencyStats.LargestNormalCount(), 150);
}

}  // namespace
