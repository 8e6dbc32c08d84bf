// Automatic gain control, its level history and the fader: the ramps and
// levels worked out by hand from the rates and levels set.
#include "audio/sockets/sound_level_control.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/testing/sound_socket_fakes.h"
#include "sockets/core/socket_result.h"

namespace {

using sound_test::BytesOf;
using sound_test::CBytesSoundSource;
using sound_test::CRecordingSoundTarget;
using sound_test::ReadFrames;
using sound_test::ValuesOf;
using sound_test::WriteFrames;

constexpr int32_t kRate = 1000;

// Alternating +level, -level.
std::vector<float> Square(float level, size_t frames) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) out[i] = i % 2 == 0 ? level : -level;
  return out;
}

std::vector<float> Concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<float> ReadAll(CSoundPullSocket& socket, int64_t frames, int64_t readSize) {
  std::vector<float> all;
  for (int64_t done = 0; done < frames; done += readSize) {
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadFrames(socket, out, std::min(readSize, frames - done)).result, kResultSuccess);
    const std::vector<float> part = ValuesOf<float>(out);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

CCountedPtr<CAutomaticGainControlSocket> MakeGainControl(const std::vector<float>& samples,
                                                         const CGainControllerSettings& settings) {
  const CSoundTraits traits(6, 1, kRate);
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(traits, BytesOf(samples)));
  return CCountedPtr<CAutomaticGainControlSocket>(
      new CAutomaticGainControlSocket(source, 1, &settings, 100, 8, -0.1));
}

TEST(GainControl, EngagesTowardsTheTargetLevelAndReleases) {
  // No history: the block's peak decides. 0.4 is above the upper level, so
  // the gain ramps to 0.5 / 0.4 = 1.25 at 10x per second; 0.05 is at or
  // below the lower level, so it ramps back to 1.0.
  const CGainControllerSettings settings{0.5, 0.25, 0.1, 1.0, 10.0, 10.0, -1.0, 0, 0};
  CCountedPtr<CAutomaticGainControlSocket> agc = MakeGainControl(Concat(Square(0.4f, 1000), Square(0.05f, 1000)), settings);
  const std::vector<float> y = ReadAll(*agc, 2000, 250);
  ASSERT_EQ(y.size(), 2000u);
  const double perFrame = std::pow(10.0, 1.0 / kRate);
  const double full = 0.5 / double(0.4f);
  // A run ends at the last whole frame before the target; the next frame
  // takes the target.
  const int32_t rampFrames = static_cast<int32_t>(std::log(full) / std::log(perFrame));
  for (int32_t j = 0; j < 2000; ++j) {
    double gain;
    if (j < 1000) {
      gain = j < rampFrames ? std::pow(perFrame, j) : full;
    } else {
      const int32_t k = j - 1000;
      gain = k < rampFrames ? full * std::pow(perFrame, -k) : 1.0;
    }
    const double x = j < 1000 ? 0.4f : 0.05f;
    ASSERT_NEAR(std::fabs(y[size_t(j)]), x * gain, 2e-6 * x) << "frame " << j;
  }
  EXPECT_FALSE(agc->GetController(0).IsEngaged());
  EXPECT_EQ(agc->GetPosition(), 2000);
}

TEST(GainControl, InvertedControllerStaysFiniteOnSilence) {
  // Engages below the lower level: silence has level 0, where target / level
  // has no finite value.
  const CGainControllerSettings settings{0.5, 0.3, 0.1, 1.0, 10.0, 10.0, -1.0, 0.0, kGainControlInverted};
  CCountedPtr<CAutomaticGainControlSocket> agc =
      MakeGainControl(Concat(std::vector<float>(200, 0.0f), Square(0.05f, 1000)), settings);
  const std::vector<float> y = ReadAll(*agc, 1200, 100);
  EXPECT_TRUE(agc->GetController(0).IsEngaged());
  for (size_t j = 0; j < 200; ++j) ASSERT_EQ(y[j], 0.0f) << "frame " << j;
  // The quiet signal then ramps towards 0.5 / 0.05 = 10 and stays finite.
  for (size_t j = 200; j < y.size(); ++j) ASSERT_TRUE(std::isfinite(y[j])) << "frame " << j;
  EXPECT_NEAR(std::fabs(y.back()), 0.5, 1e-5);
}

TEST(GainControl, HistoryAveragesTimeWeightedLevels) {
  CGainControllerSettings settings{0.5, 0.25, 0.1, 1.0, 10.0, 10.0, 1.0, 0, 0};
  CGainController controller(settings);
  controller.AddLevelToHistory(1.0, 16);
  controller.AddLevelToHistory(0.0, 16);
  EXPECT_DOUBLE_EQ(controller.AverageLevelHistory(), 0.5);
  controller.AddLevelToHistory(2.0, 0.5);  // not a whole bucket yet
  EXPECT_DOUBLE_EQ(controller.AverageLevelHistory(), 17.0 / 32.5);
  // The ring holds one second (32 buckets). Buckets close at the mean of
  // the pending time, which still holds the half unit at 2.0: the 40 units
  // at 0.25 close as (1.0 + 10.0) / 40.5 each.
  controller.AddLevelToHistory(0.25, 40);
  EXPECT_NEAR(controller.AverageLevelHistory(), 11.0 / 40.5, 1e-12);

  for (double window : {0.0, 0.5, 0.999, std::nan("")}) {
    settings.window = window;
    EXPECT_ANY_THROW(CGainController{settings}) << window;
  }
  settings.window = -0.5;  // no history
  EXPECT_NO_THROW(CGainController{settings});
}

TEST(GainControl, RefusesBadBlocksAndCounts) {
  const CSoundTraits traits(6, 1, kRate);
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(traits, {}));
  const CGainControllerSettings settings{0.5, 0.25, 0.1, 1.0, 10.0, 10.0, -1.0, 0, 0};
  EXPECT_ANY_THROW(CAutomaticGainControlSocket(source, 1, &settings, 0, 8, -0.1));
  EXPECT_ANY_THROW(CAutomaticGainControlSocket(source, 1, &settings, 100, 4, -0.1));
  EXPECT_ANY_THROW(CAutomaticGainControlSocket(source, -1, &settings, 100, 8, -0.1));
  EXPECT_ANY_THROW(CAutomaticGainControlSocket(source, 1, nullptr, 100, 8, -0.1));
}

TEST(SoundFader, FadesAtTheRampRateAndPassesUnityUntouched) {
  const CSoundTraits traits(6, 1, kRate);
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(traits));
  CCountedPtr<CSoundFaderPushSocket> fader(new CSoundFaderPushSocket(target, 0.0, 0, -0.1, -60.0));
  const std::vector<float> ones(500, 1.0f);
  ASSERT_EQ(WriteFrames(*fader, BytesOf(ones)).count, 500);
  EXPECT_EQ(target->bytes, BytesOf(ones));
  EXPECT_EQ(target->calls[0].flags & CDataSocketRequest::kSubRequest, 0u);

  fader->SetGain(-20.0, 10.0, false);
  for (int32_t w = 0; w < 6; ++w) ASSERT_EQ(WriteFrames(*fader, BytesOf(ones)).count, 500);
  const std::vector<float> y = ValuesOf<float>(target->bytes);
  ASSERT_EQ(y.size(), 3500u);
  // 0.01 is 2000 frames away at 10^(-1/1000) per frame; the last frame of
  // the ramp may already take the target (runs end on whole frames).
  for (size_t j = 500; j < y.size(); ++j) {
    const double ramped = std::pow(10.0, -double(j - 500) / kRate);
    const double want = j - 500 < 2000 ? ramped : 0.01;
    if (j - 500 == 1999 && std::fabs(y[j] - 0.01) < 1e-8) continue;
    ASSERT_NEAR(y[j], want, 2e-6 * want) << "frame " << j;
  }
  EXPECT_NE(target->calls.back().flags & CDataSocketRequest::kSubRequest, 0u);
}

TEST(SoundFader, RefusesTargetsItCannotScale) {
  EXPECT_ANY_THROW(CSoundFaderPushSocket(nullptr, 0.0, 0, -0.1, -60.0));
  CCountedPtr<CRecordingSoundTarget> deep(new CRecordingSoundTarget(CSoundTraits(3, 2, kRate)));
  EXPECT_ANY_THROW(CSoundFaderPushSocket(deep, 0.0, 0, -0.1, -60.0));
}

TEST(LevelControl, LevelToDecibels) {
  struct Row {
    double level, floor, want;
  } rows[] = {{1.0, -100, 0.0}, {0.01, -100, -20.0}, {1e-20, -100, -100}, {0.0, -50, -50}, {-1.0, -50, -50}};
  for (const Row& r : rows) EXPECT_NEAR(LevelToDecibels(r.level, r.floor), r.want, 1e-12) << r.level;
}

}  // namespace
