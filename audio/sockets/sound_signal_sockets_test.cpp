#include "audio/sockets/sound_signal_sockets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::BytesOf;
using sound_test::CBytesSoundSource;
using sound_test::ValuesOf;
using socket_test::CodeThrownBy;

std::vector<float> ReadFloats(CSoundPullSocket& socket, int64_t frames) {
  std::vector<uint8_t> bytes;
  const auto t = sound_test::ReadFrames(socket, bytes, frames);
  EXPECT_EQ(t.count, frames);
  return ValuesOf<float>(bytes);
}

TEST(SoundTestSignalTest, SteadySineHasItsPeriod) {
  CSoundTestSignalPullSocket tone(48000, 1000, 0.5, CSoundTestSignalPullSocket::kSine, 1000, 777,
                                  0.0, 0.0, 48000);
  EXPECT_EQ(tone.GetSampleType(), 6);
  EXPECT_EQ(tone.GetChannelCount(), 1);
  EXPECT_EQ(tone.GetSampleRate(), 48000);
  EXPECT_EQ(tone.GetLength(), 777);
  const std::vector<float> samples = ReadFloats(tone, 480);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_NEAR(samples[i], 0.5 * std::sin(2 * std::numbers::pi * double(i) / 48), 1e-6) << i;
  }
  EXPECT_EQ(tone.GetFrequency(), 1000.0 / 48000);
}

// 150 Hz at the start, up to 200, back down to 100, never past either limit.
TEST(SoundTestSignalTest, SweepBouncesBetweenItsLimits) {
  CSoundTestSignalPullSocket tone(48000, 100, 1, CSoundTestSignalPullSocket::kSine, 200, -1, 0, 1,
                                  48000);
  const double low = 100.0 / 48000, high = 200.0 / 48000, step = (high - low) / 48000;
  EXPECT_EQ(tone.GetFrequency(), 150.0 / 48000);
  std::vector<uint8_t> bytes;
  sound_test::ReadFrames(tone, bytes, 1);
  EXPECT_NEAR(tone.GetFrequency(), 150.0 / 48000 + step, 1e-15);
  int64_t atHigh = -1, atLow = -1;
  for (int64_t frame = 1; frame < 100000; ++frame) {
    sound_test::ReadFrames(tone, bytes, 1);
    const double f = tone.GetFrequency();
    ASSERT_GE(f, low);
    ASSERT_LE(f, high);
    if (f == high && atHigh < 0) atHigh = frame;
    if (f == low && atLow < 0) atLow = frame;
  }
  // 50 Hz up takes 24,000 frames, 100 Hz down 48,000 more (a frame either
  // way for the rounding of the running sum).
  EXPECT_NEAR(double(atHigh), 24000, 2);
  EXPECT_NEAR(double(atLow), 72000, 3);
}

TEST(SoundTestSignalTest, ShapesCycleEveryPeriod) {
  CSoundTestSignalPullSocket tone(48000, 1000, 1, CSoundTestSignalPullSocket::kCycleShapes, 0, -1,
                                  0, 0, 48000);
  const std::vector<float> s = ReadFloats(tone, 4 * 48000);
  // A frame in each second, away from the switches: sine, square, triangle,
  // sine. At 48 frames per cycle, frame 12 of a cycle is a quarter period.
  auto at = [&](int64_t second, int64_t frameOfCycle) {
    return s[size_t(second * 48000 + 480 + frameOfCycle)];
  };
  EXPECT_NEAR(at(0, 8), std::sin(2 * std::numbers::pi * 8 / 48), 1e-5);
  EXPECT_EQ(at(1, 8), 1.0f);
  EXPECT_EQ(at(1, 30), -1.0f);
  EXPECT_NEAR(at(2, 12), 0.0f, 1e-5);   // e - 1 at phase pi/2
  EXPECT_NEAR(at(2, 36), 0.0f, 1e-5);   // 3 - e at phase 3pi/2
  EXPECT_NEAR(at(2, 0), -1.0f, 1e-5);
  EXPECT_NEAR(at(3, 8), std::sin(2 * std::numbers::pi * 8 / 48), 1e-5);
  // The first switch lies within a frame of one second.
  const float nearSwitch = s[48000 - 2];
  EXPECT_NE(std::fabs(nearSwitch), 1.0f);
  EXPECT_EQ(std::fabs(s[48000 + 1]), 1.0f);
}

TEST(SoundTestSignalTest, SquareFromPhaseZeroStartsHigh) {
  CSoundTestSignalPullSocket tone(48000, 1000, 0.25, CSoundTestSignalPullSocket::kSquare, 0, -1,
                                  0, 0, 1);
  const std::vector<float> s = ReadFloats(tone, 96);
  // The frames where the running phase meets pi or 2pi may fall either side.
  for (int i = 0; i < 96; ++i) {
    if (i % 24 == 0 && i != 0) continue;
    EXPECT_EQ(s[size_t(i)], (i % 48) < 24 ? 0.25f : -0.25f) << i;
  }
}

TEST(SoundTestSignalTest, RefusesFrequenciesAndPeriodsNotAboveZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double rate, frequency, upper, period;
  } cases[] = {{48000, 0, 0, 1}, {48000, -5, 100, 1}, {48000, nan, 100, 1},
               {48000, 100, 100, 0}, {48000, 100, 100, -1},
               // A rate of 0 makes the frequencies infinite: the phase could
               // never be reduced.
               {0, 100, 100, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(CodeThrownBy([&] {
                CSoundTestSignalPullSocket(c.rate, c.frequency, 1, 1, c.upper, -1, 0, 0, c.period);
              }),
              int32_t(kSocketParameterError))
        << c.frequency << " " << c.period;
  }
}

TEST(ShimSoundTest, AnnouncesOtherTraitsOverTheSameFrames) {
  const std::vector<int16_t> samples{1, -2, 3, -4, 5};
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(2, 1, 8000), BytesOf(samples)));
  CCountedPtr<CShimSoundPullSocket> shim(new CShimSoundPullSocket(source, -1, CSoundTraits(2, 1, 44100)));
  EXPECT_EQ(shim->GetSampleRate(), 44100);
  EXPECT_EQ(shim->GetLength(), 5);
  std::vector<uint8_t> out;
  EXPECT_EQ(sound_test::ReadFrames(*shim, out, 5).count, 5);
  EXPECT_EQ(ValuesOf<int16_t>(out), samples);

  CCountedPtr<CShimSoundPullSocket> same(new CShimSoundPullSocket(source));
  EXPECT_EQ(same->GetSampleRate(), 8000);
  CCountedPtr<CShimSoundPullSocket> fixed(new CShimSoundPullSocket(CSoundTraits(14, 1, 8000), source, 99));
  EXPECT_EQ(fixed->GetLength(), 99);

  EXPECT_TRUE(shim->ReplaceSource(nullptr));
  EXPECT_EQ(sound_test::ReadFrames(*shim, out, 5).result, kSocketStateError);
}

TEST(ShimSoundTest, RefusesSourcesOfAnotherFrameSize) {
  CCountedPtr<CBytesSoundSource> stereo(new CBytesSoundSource(CSoundTraits(2, 2, 8000), {}));
  EXPECT_EQ(CodeThrownBy([&] { CShimSoundPullSocket(stereo, -1, CSoundTraits(2, 1, 8000)); }),
            int32_t(kSocketParameterError));
  EXPECT_EQ(CodeThrownBy([&] { CShimSoundPullSocket(CSoundTraits(6, 2, 8000), stereo, -1); }),
            int32_t(kSocketParameterError));
  EXPECT_EQ(CodeThrownBy([&] { CShimSoundPullSocket(CSoundPullSocketPtr(), -1); }),
            int32_t(kSocketParameterError));
  // 4-byte frames either way: 16-bit stereo announced as float mono.
  EXPECT_EQ(CodeThrownBy([&] { CShimSoundPullSocket(stereo, -1, CSoundTraits(6, 1, 8000)); }), 0);
}

// A 16-bit source and a float source play one after another as one 16-bit
// stream; the float one is converted on the way.
TEST(SerialJoinSoundTest, PlaysFittedSourcesInTurn) {
  CCountedPtr<CBytesSoundSource> shorts(
      new CBytesSoundSource(CSoundTraits(2, 1, 8000), BytesOf(std::vector<int16_t>{10, 20, 30})));
  CCountedPtr<CBytesSoundSource> floats(new CBytesSoundSource(
      CSoundTraits(6, 1, 8000), BytesOf(std::vector<float>{0.5f, -0.25f})));
  CSerialJoinSoundPullSocketPtr join(new CSerialJoinSoundPullSocket(CSoundTraits(2, 1, 8000)));
  join->AddSoundSource(floats, -1);
  join->AddSoundSource(shorts, 0);
  EXPECT_EQ(join->GetLength(), 5);
  EXPECT_EQ(join->GetSourceCount(), 2);
  std::vector<uint8_t> out;
  EXPECT_EQ(sound_test::ReadFrames(static_cast<CSoundPullSocket&>(*join), out, 4).count, 4);
  EXPECT_EQ(ValuesOf<int16_t>(out), (std::vector<int16_t>{10, 20, 30, 16384}));
  const auto last = sound_test::ReadFrames(static_cast<CSoundPullSocket&>(*join), out, 4);
  EXPECT_EQ(last.count, 1);
  EXPECT_EQ(ValuesOf<int16_t>(out), (std::vector<int16_t>{-8192}));
  // Reads through the data face reach the same stream.
  CDataPullSocket& data = static_cast<CSerialJoinDataPullSocket&>(*join);
  EXPECT_EQ(sound_test::ReadFrames(data, out, 2, 1).count, 2);
  EXPECT_EQ(ValuesOf<int16_t>(out), (std::vector<int16_t>{20, 30}));
}

TEST(SerialJoinSoundTest, RefusesSourcesWithoutLength) {
  CCountedPtr<CBytesSoundSource> endless(new CBytesSoundSource(CSoundTraits(2, 1, 8000), {}, false));
  CSerialJoinSoundPullSocketPtr join(new CSerialJoinSoundPullSocket(CSoundTraits(2, 1, 8000)));
  EXPECT_EQ(CodeThrownBy([&] { join->AddSoundSource(endless, -1); }), int32_t(kSocketParameterError));
}

}  // namespace
