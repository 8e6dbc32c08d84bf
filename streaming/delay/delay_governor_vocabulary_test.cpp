/*
 * Pins down the value types that delay governors and live streams share: disposition names, the
 * corrections the settings constructor applies, the builders' standard values, and how a stream
 * spec and its sync track come from a stream info. The settings tests feed plain numbers through
 * the constructor and compare the stored fields exactly. The stream tests build their infos with
 * MakeVideo and MakeAudio, whose distinctive numbers show whether a value came from the info or
 * from the caller.
 */
#include "streaming/delay/delay_governor_vocabulary.h"

#include <cmath>
#include <limits>
#include <string>

#include "atoms/testing/atom_vectors.h"
#include "base/objects/result.h"
#include "base/testing/durations.h"
#include "base/text/string_builder.h"
#include "gtest/gtest.h"
#include "streaming/endpoint/stream_info.h"

namespace {

// The last two rows lie just outside the enum on either side, 11 and -1, and must give a name
// rather than read past a table.
TEST(TagDispositionTest, Names) {
  struct {
    int32_t value;
    const char* name;
  } const cases[] = {{0, "None"},
                     {1, "Success"},
                     {2, "Discard-NetworkBubble"},
                     {6, "Discard-LiveUnderflow"},
                     {7, "Discard-Other"},
                     {9, "DeliveryError"},
                     {10, "<Limit>"},
                     {11, "<Unknown>"},
                     {-1, "<Unknown>"}};
  for (const auto& c : cases) EXPECT_STREQ(c.name, GetTagDispositionName(c.value)) << c.value;
}

// One row of constructor input and the fields it should end up with. The minimum delay, read
// slack, untimed delay and fraction can come out changed, so they have want fields; the release
// lead must come out as it went in.
struct SettingsCase {
  const char* name;
  int64_t minDelay, readSlack, releaseLead, untimed;
  double fraction;
  int64_t wantMin, wantSlack, wantUntimed;
  double wantFraction;
};

TEST(DelayGovernorSettingsTest, ConstructorEnforcesItsRules) {
  // In the first row the 50 ms minimum is below lead + 50 ms, so it becomes 55 ms, and the slack
  // limit 55 - 5 leaves 50 ms alone. With a lead of -200 ms and a minimum of 0, the limit is 0 -
  // (-200) = 200 ms, which cuts the 500 ms slack. In the last row lead + 50 ms would pass
  // INT64_MAX, so the minimum stops there and the slack becomes the remaining 1 ms.
  const SettingsCase cases[] = {
      {"factory values", 50 * kMs, 50 * kMs, 5 * kMs, 1600 * kMs, 0.0, 55 * kMs, 50 * kMs, 1600 * kMs, 0.0},
      {"untimed 0 with 3 s minimum", 3 * kSecond, 50 * kMs, 5 * kMs, 0, 0.0, 3 * kSecond, 50 * kMs, 3 * kSecond, 0.0},
      {"untimed 0 becomes 2 s", 50 * kMs, 50 * kMs, 5 * kMs, 0, 0.0, 55 * kMs, 50 * kMs, 2 * kSecond, 0.0},
      {"30 ms lead raises the minimum, cuts the slack", 50 * kMs, 100 * kMs, 30 * kMs, 1600 * kMs, 0.0, 80 * kMs,
       50 * kMs, 1600 * kMs, 0.0},
      {"untimed raised to the minimum passed in", 400 * kMs, 10 * kMs, 5 * kMs, 100 * kMs, 0.0, 400 * kMs, 10 * kMs,
       400 * kMs, 0.0},
      {"fraction above 1", 50 * kMs, 50 * kMs, 5 * kMs, 1600 * kMs, 1.7, 55 * kMs, 50 * kMs, 1600 * kMs, 1.0},
      {"fraction below 0", 50 * kMs, 50 * kMs, 5 * kMs, 1600 * kMs, -0.2, 55 * kMs, 50 * kMs, 1600 * kMs, 0.0},
      {"negative lead keeps the slack at zero or more", 0, 500 * kMs, -200 * kMs, 1600 * kMs, 0.5, 0, 200 * kMs,
       1600 * kMs, 0.5},
      {"a lead near the limit does not wrap", 50 * kMs, 50 * kMs, INT64_MAX - kMs, 1600 * kMs, 0.0, INT64_MAX,
       kMs, 1600 * kMs, 0.0},
  };
  // These stay the same for all rows, so a difference between rows comes from the row's own
  // values.
  const int64_t maxDelay = 5 * kSecond, tolerance = 200 * kMs, settling = 3 * kSecond, reaction = 1500 * kMs,
                notch = 100 * kMs;
  for (const SettingsCase& c : cases) {
    const ZPDelayGovernorSettings s(maxDelay, c.minDelay, c.readSlack, c.releaseLead, c.untimed, c.fraction,
                                    tolerance, settling, reaction, notch, 3.0);
    EXPECT_EQ(c.wantMin, s.mMinDelay) << c.name;
    EXPECT_EQ(c.wantSlack, s.mReadSlack) << c.name;
    EXPECT_EQ(c.wantUntimed, s.mUntimedDelay) << c.name;
    // Exact comparison of doubles works because clamping yields exactly 0.0 or 1.0, or passes the
    // input through untouched.
    EXPECT_EQ(c.wantFraction, s.mElectiveSpikeFraction) << c.name;
    EXPECT_EQ(maxDelay, s.mMaxDelay) << c.name;
    EXPECT_EQ(c.releaseLead, s.mReleaseLead) << c.name;
    EXPECT_EQ(reaction, s.mReactionTime) << c.name;
  }
  // NaN compares false with both bounds, so clamping leaves it alone. It also differs from itself,
  // which is why the check needs isnan instead of EXPECT_EQ.
  const ZPDelayGovernorSettings nan(maxDelay, 0, 0, 0, 0, std::nan(""), 0, 0, 0, 0, 3.0);
  EXPECT_TRUE(std::isnan(nan.mElectiveSpikeFraction));
}

TEST(DelayGovernorSettingsTest, BuilderValues) {
  const ZPDelayGovernorSettings s = MakeDelayGovernorSettings(20 * kSecond, 50 * kMs, 0.0);
  EXPECT_EQ(20 * kSecond, s.mMaxDelay);
  // The 50 ms passed in comes out as 55 ms: the constructor lifts it to the 5 ms lead plus 50 ms.
  EXPECT_EQ(55 * kMs, s.mMinDelay);
  EXPECT_EQ(50 * kMs, s.mReadSlack);
  EXPECT_EQ(5 * kMs, s.mReleaseLead);
  EXPECT_EQ(1600 * kMs, s.mUntimedDelay);
  EXPECT_EQ(200 * kMs, s.mPostRegulationTolerance);
  EXPECT_EQ(3 * kSecond, s.mSettlingExtension);
  EXPECT_EQ(1500 * kMs, s.mReactionTime);
  EXPECT_EQ(100 * kMs, s.mNotchDelay);
  EXPECT_EQ(3.0, s.mLongWindowRatio);
  const ZPTargetDelayProfile p = MakeFactoryTargetDelayProfile();
  EXPECT_EQ(0.000001, p.mServiceLevelSigmas);
  EXPECT_EQ(0.03, p.mIncreaseSigmas);
  EXPECT_EQ(-0.5, p.mDecreaseSigmas);
  EXPECT_EQ(3.0, p.mDecayFactor);
  EXPECT_EQ(0.95, p.mShortTermQuantile);
}

// The fps argument sets just the rate's value; the numerator and denominator stay 30000 and 1001.
// A test can therefore tell from the numerator that the whole rate was taken from the info.
CCountedPtr<ZPStreamInfoVideo> MakeVideo(double fps, int64_t approxTS) {
  return new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 0, 0}, CImageTraits(), CFrameRate{30000, 1001, fps}, 90000,
                               CTimeValue(approxTS), 0, CImageRect(), 1, CAtomUUID{}, CAtomUUID{}, 1,
                               CModuleOrigin(), 0);
}

CCountedPtr<ZPStreamInfoAudio> MakeAudio(int32_t track) {
  return new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 0, 0}, CSoundTraits(6, 2, 48000), track, 48000,
                               CTimeValue(int64_t{777}), 0, CAtomUUID{}, CAtomUUID{}, 1, CModuleOrigin(), 0);
}

TEST(LiveStreamSpecTest, TakesTheInfosValuesWhereNoneAreGiven) {
  const CTimeValue unset;
  // The temporary info lives until the end of this full expression, long enough for the
  // constructor to read it through the raw pointer.
  const ZPLiveStreamSpec audio(1, MakeAudio(1).Get(), CFrameRate{}, unset);
  EXPECT_EQ(0.0, audio.mFrameRate.value);
  EXPECT_EQ(0, audio.mFrameRate.numerator);
  EXPECT_EQ(777, audio.mTimeBase.whole);
  EXPECT_EQ(0.0, audio.mTimeBase.fraction);
  EXPECT_EQ(48000, audio.mTimeScaleHz);

  // A rate of -1.0 is not positive and counts as unset, so the info's 30000/1001 is used, while
  // the given time base 5 wins over the info's 12.
  const ZPLiveStreamSpec video(0, MakeVideo(29.97002997, 12).Get(), CFrameRate{0, 0, -1.0}, CTimeValue(int64_t{5}));
  EXPECT_EQ(30000, video.mFrameRate.numerator);
  EXPECT_EQ(5, video.mTimeBase.whole);
  EXPECT_EQ(90000, video.mTimeScaleHz);

  // The reverse mix: the given 60 fps wins over the info's 30, and the unset time base falls back
  // to 12.
  const ZPLiveStreamSpec given(-1, MakeVideo(30.0, 12).Get(), CFrameRate{60, 1, 60.0}, unset);
  EXPECT_EQ(60.0, given.mFrameRate.value);
  EXPECT_EQ(12, given.mTimeBase.whole);
  CStringBuilder text;
  given.Print(text);
  // The track is printed as unsigned, so -1 appears as 2^32 - 1 = 4294967295.
  EXPECT_STREQ("[ZPLiveStreamSpec mSyncTrack:4294967295 mFrameRate:60fps mTimeScaleHz:90000]", text.GetText());

  EXPECT_EQ(static_cast<int32_t>(kResultPointer),
            atom_test::ThrownCode([&] { ZPLiveStreamSpec(0, nullptr, CFrameRate{}, unset); }));
}

TEST(LiveStreamSpecTest, SyncTrackOfStreams) {
  EXPECT_EQ(0, ZPGetSyncTrack(MakeVideo(30.0, 0).Get()));
  EXPECT_EQ(1, ZPGetSyncTrack(MakeAudio(1).Get()));
  EXPECT_EQ(2, ZPGetSyncTrack(MakeAudio(2).Get()));
  EXPECT_EQ(-1, ZPGetSyncTrack(MakeAudio(3).Get()));
  // An audio stream with track 0 must give -1, because a result of 0 stands for video.
  EXPECT_EQ(-1, ZPGetSyncTrack(MakeAudio(0).Get()));
  const CCountedPtr<ZPStreamInfoLog> log(
      new ZPStreamInfoLog(0, 1000, 1, CAtomUUID{}, CAtomUUID{}, 1, CModuleOrigin(), 0));
  EXPECT_EQ(-1, ZPGetSyncTrack(log.Get()));
  EXPECT_EQ(-1, ZPGetSyncTrack(nullptr));
}

}  // namespace
