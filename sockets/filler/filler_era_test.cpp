#include "sockets/filler/filler_era.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"

namespace {

CTimeValue Ticks(int64_t ticks) { return CTimeValue(ticks); }

TEST(FillerEra, PlainEraLeavesEveryChannelAlone) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CFillerEra> era(new CFillerEra(logger));
  era->SetTimeScale(48000);
  EXPECT_EQ(era->GetTimeScale(), 48000);
  CTimeValue t = Ticks(1234);
  era->AddChannel("audio", t, Ticks(1));
  EXPECT_EQ(t, Ticks(1234));
  era->RemoveChannel("audio");
  const std::vector<CRecordedLine> lines = logger->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].function, "CFillerEra::SetTimeScale");
  EXPECT_EQ(lines[0].level, kLogVerbose);
  EXPECT_EQ(lines[0].text, "CFillerEra set timescale to 48000.");
  EXPECT_EQ(lines[1].function, "CFillerEra::AddChannel");
  EXPECT_EQ(lines[1].level, kLogInfo);
  EXPECT_EQ(lines[1].text,
            "CFillerEra added channel audio with independent era 1234, quantizeDeltaBy is 1.");
  EXPECT_EQ(lines[2].function, "CFillerEra::RemoveChannel");
  EXPECT_EQ(lines[2].text, "CFillerEra removed channel audio.");
}

struct JoinCase {
  const char* what;
  double maxFillIn;
  bool truncation;
  int32_t timeScale;
  CTimeValue t;
  CTimeValue q;
  CTimeValue after;
  LogLevel level;
  const char* message;
};

TEST(FillerSharedEra, SecondChannelJoinsTheFirstOnesEra) {
  const JoinCase cases[] = {
      {"late, filled in", 3.0, true, 1000, Ticks(1000), Ticks(100), Ticks(400), kLogInfo,
       "CFillerSharedEra filling in channel #2 b (1000 > 400, 600 filled in), quantizeDeltaBy "
       "is 100."},
      {"late, filled in whole frames", 3.0, true, 1000, Ticks(1050), Ticks(100), Ticks(450), kLogInfo,
       "CFillerSharedEra filling in channel #2 b (1050 > 400, 600 filled in), quantizeDeltaBy "
       "is 100."},
      {"late, not quantized", 3.0, true, 1000, Ticks(1050), Ticks(0), Ticks(400), kLogInfo,
       "CFillerSharedEra filling in channel #2 b (1050 > 400, 650 filled in), quantizeDeltaBy "
       "is 0."},
      {"too late, filled in partly", 3.0, true, 1000, Ticks(5000), Ticks(100), Ticks(2000), kLogWarning,
       "CFillerSharedEra filling in channel #2 b partially because the era offset is too large "
       "(5000 > 400, would require fill in of 4600, can only fill in 3000), quantizeDeltaBy is "
       "100."},
      {"late, fill-in disabled", 0.0, true, 1000, Ticks(5000), Ticks(100), Ticks(5000), kLogWarning,
       "CFillerSharedEra not filling in channel #2 b because it's disabled (5000 > 400, would "
       "require fill in of 4600), quantizeDeltaBy is 100."},
      {"late, no time scale yet", 3.0, true, 0, Ticks(500), Ticks(100), Ticks(500), kLogWarning,
       "CFillerSharedEra not filling in channel #2 b because it's disabled (500 > 400, would "
       "require fill in of 100), quantizeDeltaBy is 100."},
      {"early, truncated by whole frames", 3.0, true, 1000, Ticks(250), Ticks(100), Ticks(350), kLogWarning,
       "CFillerSharedEra truncating start from channel #2 b (250 < 400, 100 tossed), "
       "quantizeDeltaBy is 100."},
      {"early, truncation not allowed", 3.0, false, 1000, Ticks(250), Ticks(100), Ticks(250), kLogWarning,
       "CFillerSharedEra unaligning channel #2 b because start truncation is not allowed (250 < "
       "400), quantizeDeltaBy is 100."},
      {"aligned", 3.0, true, 1000, Ticks(400), Ticks(100), Ticks(400), kLogInfo,
       "CFillerSharedEra left channel #2 b unchanged because it's already aligned (400), "
       "quantizeDeltaBy is 100."},
      {"no time stamp", 3.0, true, 1000, CTimeValue(), Ticks(100), CTimeValue(), kLogError,
       "CFillerSharedEra channel #2 b added with an invalid initial timestamp -1."},
      {"a time stamp out of range", 3.0, true, 1000, CTimeValue(int64_t{1} << 62, 0.0), Ticks(100),
       CTimeValue(int64_t{1} << 62, 0.0), kLogError,
       "CFillerSharedEra channel #2 b added with an invalid initial timestamp "
       "4611686018427387904."},
      {"a tiny frame duration is clamped", 3.0, true, 1000, Ticks(1000), CTimeValue(1e-300),
       Ticks(1000), kLogInfo, nullptr},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.what);
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    CCountedPtr<CFillerSharedEra> era(new CFillerSharedEra(c.maxFillIn, c.truncation, logger));
    if (c.timeScale != 0) era->SetTimeScale(c.timeScale);
    CTimeValue first = Ticks(400);
    era->AddChannel("a", first, Ticks(100));
    EXPECT_EQ(first, Ticks(400));
    EXPECT_EQ(era->GetEraStart(), Ticks(400));
    logger->Clear();

    CTimeValue t = c.t;
    era->AddChannel("b", t, c.q);
    if (c.message != nullptr) {
      EXPECT_EQ(t, c.after);
      ASSERT_EQ(logger->Count(), 1u);
      EXPECT_EQ(logger->Lines()[0].function, "CFillerSharedEra::AddChannel");
      EXPECT_EQ(logger->Lines()[0].level, c.level);
      EXPECT_EQ(logger->Lines()[0].text, c.message);
    } else {
      // The fill is (nearly) nothing: no 64-bit overflow, no wrap.
      EXPECT_GE(t.whole, 400);
      EXPECT_LE(t.whole, 1000);
    }
    EXPECT_EQ(era->GetChannelCount(), 2);
    EXPECT_EQ(era->GetEraStart(), Ticks(400));
  }
}

TEST(FillerSharedEra, TheFirstChannelSetsTheEraAndTheLastUnsetsIt) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CFillerSharedEra> era(new CFillerSharedEra(3.0, true, logger));
  EXPECT_FALSE(era->GetEraStart().IsSet());
  era->RemoveChannel("nobody");
  EXPECT_EQ(logger->Joined(),
            "CFillerSharedEra got too many RemoveChannel calls! Last was nobody.\n");
  EXPECT_EQ(logger->Lines()[0].level, kLogError);
  EXPECT_EQ(era->GetChannelCount(), 0);
  logger->Clear();

  CTimeValue a = Ticks(700);
  era->AddChannel("video", a, Ticks(33));
  CTimeValue b = Ticks(700);
  era->AddChannel("audio", b, Ticks(1));
  era->RemoveChannel("video");
  era->RemoveChannel("audio");
  EXPECT_FALSE(era->GetEraStart().IsSet());
  CTimeValue c = Ticks(90);
  era->AddChannel("video", c, Ticks(33));  // a new era
  EXPECT_EQ(c, Ticks(90));
  EXPECT_EQ(era->GetEraStart(), Ticks(90));
  EXPECT_EQ(logger->Joined(),
            "CFillerSharedEra setting era to 700 based on channel #1 video, quantizeDeltaBy is "
            "33.\n"
            "CFillerSharedEra left channel #2 audio unchanged because it's already aligned (700), "
            "quantizeDeltaBy is 1.\n"
            "CFillerSharedEra removed channel video, 1 channels left.\n"
            "CFillerSharedEra unsetting era 700 after removing last channel audio.\n"
            "CFillerSharedEra setting era to 90 based on channel #1 video, quantizeDeltaBy is "
            "33.\n");
  EXPECT_EQ(logger->Lines()[2].function, "CFillerSharedEra::RemoveChannel");
}

TEST(FillerSharedEra, ChannelsJoinAndLeaveFromManyThreads) {
  CCountedPtr<CFillerSharedEra> era(new CFillerSharedEra(3.0, true, nullptr));
  era->SetTimeScale(1000);
  std::vector<std::thread> threads;
  for (int32_t i = 0; i < 4; ++i) {
    threads.emplace_back([&era, i] {
      for (int32_t k = 0; k < 200; ++k) {
        CTimeValue t = Ticks(1000 + 10 * i + k);
        era->AddChannel("worker", t, Ticks(10));
        EXPECT_TRUE(t.IsSet());
        era->RemoveChannel("worker");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(era->GetChannelCount(), 0);
  EXPECT_FALSE(era->GetEraStart().IsSet());
}

TEST(FillerEraRegistration, RegistersForItsLifetime) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CFillerSharedEra> era(new CFillerSharedEra(3.0, true, logger));
  era->SetTimeScale(1000);
  CTimeValue first = Ticks(500);
  {
    CCountedPtr<CFillerEra> asEra(era);
    CCountedPtr<CFillerEraRegistration> registration(new CFillerEraRegistration(
        asEra, "mic", &CFillerEra::AddChannel, "mic", first, Ticks(20)));
    EXPECT_EQ(era->GetChannelCount(), 1);
    EXPECT_EQ(registration->GetTarget(), asEra);
  }
  EXPECT_EQ(era->GetChannelCount(), 0);
  EXPECT_NE(logger->Joined().find("unsetting era 500 after removing last channel mic."),
            std::string::npos);

  // Without an era nothing is started or stopped.
  CCountedPtr<CFillerEraRegistration> none(new CFillerEraRegistration(
      nullptr, "mic", &CFillerEra::AddChannel, "mic", first, Ticks(20)));
  none = nullptr;
}

}  // namespace
