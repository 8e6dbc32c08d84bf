// The hardware-decoding disabling agent over a real delay governor fed with
// successful frames and decoder bubbles, on a clock the test steps.
#include "streaming/receive/hardware_decoding_disabling.h"

#include <gtest/gtest.h>

#include <atomic>

#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/delay/testing/governor_fixtures.h"

namespace {

class CSteppedAgent : public ZPVideoHardwareDecodingDisablingAgent {
 public:
  using ZPVideoHardwareDecodingDisablingAgent::ZPVideoHardwareDecodingDisablingAgent;
  void Advance(int64_t ns) { mClock += ns; }

 protected:
  int64_t CurrentTime() const override { return mClock.load(); }

 private:
  std::atomic<int64_t> mClock{1'000'000'000};
};

class DisablingAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint = new CGovernorTestEndpoint(logger);
    governor = new TTestGovernor<ZPDelayGovernor>(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr);
    ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  }

  // Video frames as the playback reports them: successes delivered, and
  // discards whose time went into decoding (decoder bubbles).
  void Track(int32_t successes, int32_t bubbles) {
    const int32_t video = 0;
    for (int32_t i = 0; i < successes; ++i) {
      CCountedPtr<CBitstreamTagPTS> tag = MakeTestTag(1000, -1, 1000);
      tag->GetTracker().SetElement(5, 1'000);
      tag->GetTracker().SetElement(6, 1'010);
      governor->TrackTagDisposition(&video, CCountedPtr<CBitstreamTag>(tag.Get()), kZPTagDispositionSuccess, 0, 0,
                                    0);
    }
    for (int32_t i = 0; i < bubbles; ++i) {
      CCountedPtr<CBitstreamTagPTS> tag = MakeTestTag(1000, -1, 1000);
      // Every stage from preparation to emission stamped: all the time is
      // the decoder's.
      for (int32_t event = 7; event <= 14; ++event) tag->GetTracker().SetElement(event, 1'000 + 100 * event);
      governor->TrackTagDisposition(&video, CCountedPtr<CBitstreamTag>(tag.Get()),
                                    kZPTagDispositionDiscardOther, 0, 0, 0);
    }
  }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint;
  CCountedPtr<TTestGovernor<ZPDelayGovernor>> governor;
};

TEST_F(DisablingAgentTest, DisablesAtEnoughBubblesPerSuccess) {
  struct Case {
    int32_t successes, bubbles;
    bool disables;
  };
  const Case cases[] = {
      {299, 1000, false},  // too few successes
      {300, 180, false},   // the ratio, but too few bubbles
      {400, 240, true},    // a ratio of exactly 0.6 counts
      {300, 200, true},
      {400, 239, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.successes << "/" << c.bubbles);
    SetUp();
    Track(c.successes, c.bubbles);
    const ZPDispositionStats stats = governor->GetDispositionStats(true, 0);
    ASSERT_EQ(stats.mTotal[kZPTagDispositionSuccess].count, c.successes);
    ASSERT_EQ(stats.mTotal[kZPTagDispositionDiscardDecoderBubble].count, c.bubbles);
    CCountedPtr<CSteppedAgent> agent(new CSteppedAgent(CCountedPtr<ZPDelayGovernor>(governor.Get())));
    EXPECT_EQ(agent->ShouldDisable(), c.disables);
    const std::string line = "ZPVideoConsumer: Disabling hardware decoding: detected " + std::to_string(c.bubbles) +
                             " decoder bubbles versus " + std::to_string(c.successes) + " successful frames.";
    EXPECT_EQ(LogContains(*logger, line), c.disables);
  }
}

TEST_F(DisablingAgentTest, ChecksAtMostEveryThirtySecondsAndNeverEnablesAgain) {
  CCountedPtr<CSteppedAgent> agent(new CSteppedAgent(CCountedPtr<ZPDelayGovernor>(governor.Get())));
  Track(300, 100);
  EXPECT_FALSE(agent->ShouldDisable());
  // Enough bubbles now, but the quiet period holds the last answer.
  Track(0, 100);
  agent->Advance(29'999'999'999);
  EXPECT_FALSE(agent->ShouldDisable());
  agent->Advance(1);
  EXPECT_TRUE(agent->ShouldDisable());
  // Once off, always off, whatever the statistics say later.
  Track(10'000, 0);
  agent->Advance(60'000'000'000);
  EXPECT_TRUE(agent->ShouldDisable());
  size_t disablingLines = 0;
  for (const auto& line : logger->Lines()) disablingLines += line.text.find("Disabling hardware decoding") != std::string::npos;
  EXPECT_EQ(disablingLines, 1u);

  CCountedPtr<CSteppedAgent> withoutGovernor(new CSteppedAgent(nullptr));
  EXPECT_FALSE(withoutGovernor->ShouldDisable());
}

}  // namespace
