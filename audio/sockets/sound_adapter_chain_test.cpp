// The adapter chains with rate changes and channel maps, on both sides:
// what a chain delivers for a fitted source or target, and the layouts it
// refuses.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/sockets/push_sample_rate_converter.h"
#include "audio/sockets/sample_rate_converter.h"
#include "audio/sockets/sound_converter_socket.h"
#include "audio/testing/sound_socket_fakes.h"
#include "sockets/core/socket_result.h"

namespace {

using sound_test::CBytesSoundSource;
using sound_test::CRecordingSoundTarget;
using sound_test::ReadFrames;
using sound_test::WriteFrames;

// A ramp per channel: sample f of channel c is 100 x f + c (16-bit).
std::vector<uint8_t> ChannelRamps(int32_t channels, int64_t frames) {
  // Samples are interleaved: all channels of frame 0 come first, then those of frame 1, so sample
  // c of frame f sits at f x channels + c.
  std::vector<int16_t> s(size_t(channels * frames));
  for (int64_t f = 0; f < frames; ++f) {
    // Frame 3 of channel 1 gets 3 x 10 + 1 x 1000 = 1030. The cast wraps once a sum passes 32767,
    // on channel 0 from frame 3277 on, so the tests that compare values stay below that, while the
    // 4000-frame writes only count frames.
    for (int32_t c = 0; c < channels; ++c) s[size_t(f * channels + c)] = int16_t(f * 10 + c * 1000);
  }
  return sound_test::BytesOf(s);
}

// Checks the outer face of a pull chain. unitSize has to match the frame size of the wanted
// traits, so a chain that announces a new type or channel count but keeps its source's frame size
// fails here.
void ExpectTraits(const CSoundPullSocket& socket, const CSoundTraits& want) {
  EXPECT_EQ(socket.GetSampleType(), want.GetSampleType());
  EXPECT_EQ(socket.GetChannelCount(), want.GetChannelCount());
  EXPECT_EQ(socket.GetSampleRate(), want.GetSampleRate());
  EXPECT_EQ(socket.unitSize, SoundFrameBytes(want));
}

// Compares traits and frame counts only. The sample values of a channel map are checked in the two
// spreading tests further down.
TEST(SoundAdapterChainTest, PullChainsFitTypeRateAndChannels) {
  const struct {
    CSoundTraits from, to;
  } cases[] = {
      {CSoundTraits(2, 2, 44100), CSoundTraits(6, 2, 48000)},  // rate converter, float
      {CSoundTraits(2, 2, 48000), CSoundTraits(2, 1, 48000)},  // mixdown in 16-bit
      {CSoundTraits(2, 2, 48000), CSoundTraits(8, 1, 48000)},  // mixdown in float, to 32-bit
      {CSoundTraits(2, 1, 48000), CSoundTraits(2, 6, 48000)},  // replicator
      {CSoundTraits(2, 2, 44100), CSoundTraits(2, 6, 48000)},  // rate, then the channel map
      {CSoundTraits(6, 2, 48000), CSoundTraits(2, 1, 44100)},  // rate and mixdown
      {CSoundTraits(8, 2, 44100), CSoundTraits(2, 2, 48000)},  // a float converter under the rate converter
  };
  for (const auto& c : cases) {
    // 2000 frames cover each case: 500 frames at 48000 take about 460 at 44100, and the other
    // direction takes about 545. The type 8 source gets the same 16-bit bytes, which make only
    // 1000 frames of 32-bit samples, still enough.
    CSoundPullSocketPtr source(new CBytesSoundSource(c.from, ChannelRamps(c.from.GetChannelCount(), 2000)));
    // Type 6 samples are floats, and 16-bit ramp bytes would read as arbitrary float values. A
    // constant 0.25 takes their place, and the source built above is dropped unread.
    if (c.from.GetSampleType() == 6) {
      std::vector<float> s(size_t(2000 * c.from.GetChannelCount()), 0.25f);
      source = new CBytesSoundSource(c.from, sound_test::BytesOf(s));
    }
    CSoundPullSocketPtr adapted = source->MakeAdaptedSocket(c.to);
    ExpectTraits(*adapted, c.to);
    std::vector<uint8_t> bytes;
    const auto t = ReadFrames(*adapted, bytes, 500, 0);
    EXPECT_EQ(t.count, 500) << c.from.GetChannelCount() << " -> " << c.to.GetChannelCount();
  }
}

TEST(SoundAdapterChainTest, RateChangeGoesThroughOneSharedTable) {
  CSoundPullSocketPtr a(new CBytesSoundSource(CSoundTraits(2, 2, 44100), ChannelRamps(2, 100)));
  CSoundPullSocketPtr b(new CBytesSoundSource(CSoundTraits(2, 2, 44100), ChannelRamps(2, 100)));
  CSoundPullSocketPtr first = a->MakeAdaptedSocket(CSoundTraits(6, 2, 48000));
  // Counted after the first chain exists, so its table is already included. The second chain has
  // the same pair of rates and must leave the count unchanged.
  const int32_t tables = GetSoundFilterTableCount<double>();
  CSoundPullSocketPtr second = b->MakeAdaptedSocket(CSoundTraits(6, 2, 48000));
  EXPECT_EQ(GetSoundFilterTableCount<double>(), tables);
  // The chain's converter sits under the format converter.
  auto* format = dynamic_cast<CSoundConverterInputSocket*>(second.Get());
  // The cast gives null unless the outermost socket is the format converter, so this pins the
  // order of the chain.
  ASSERT_NE(format, nullptr);
}

TEST(SoundAdapterChainTest, TwoChannelsSpreadOverSixCarryTheSameFrames) {
  CSoundPullSocketPtr source(new CBytesSoundSource(CSoundTraits(2, 2, 48000), ChannelRamps(2, 3000)));
  CSoundPullSocketPtr adapted = source->MakeAdaptedSocket(CSoundTraits(2, 6, 48000));
  std::vector<uint8_t> first, second;
  // Two reads in a row instead of one of 2000, so a chain that loses or repeats frames between
  // reads shows up from frame 1000 on.
  ASSERT_EQ(ReadFrames(*adapted, first, 1000).count, 1000);
  ASSERT_EQ(ReadFrames(*adapted, second, 1000).count, 1000);
  std::vector<int16_t> got = sound_test::ValuesOf<int16_t>(first);
  const std::vector<int16_t> more = sound_test::ValuesOf<int16_t>(second);
  got.insert(got.end(), more.begin(), more.end());
  for (int64_t f = 0; f < 2000; ++f) {
    for (int32_t c = 0; c < 6; ++c) {
      // Even outputs repeat channel 0 and odd ones channel 1: frame 1000 on channel 3 must be
      // 10000 + 1000 = 11000.
      ASSERT_EQ(got[size_t(f * 6 + c)], int16_t(f * 10 + (c % 2) * 1000)) << "frame " << f << " channel " << c;
    }
  }
}

TEST(SoundAdapterChainTest, MonoSpreadsOverSix) {
  CSoundPullSocketPtr source(new CBytesSoundSource(CSoundTraits(2, 1, 48000), ChannelRamps(1, 300)));
  CSoundPullSocketPtr adapted = source->MakeAdaptedSocket(CSoundTraits(2, 6, 48000));
  std::vector<uint8_t> bytes;
  // Asks for exactly the 300 frames the source holds, so the last one must come through as well.
  ASSERT_EQ(ReadFrames(*adapted, bytes, 300, 0).count, 300);
  const std::vector<int16_t> got = sound_test::ValuesOf<int16_t>(bytes);
  for (int64_t f = 0; f < 300; ++f) {
    for (int32_t c = 0; c < 6; ++c) ASSERT_EQ(got[size_t(f * 6 + c)], int16_t(f * 10)) << f << " " << c;
  }
}

TEST(SoundAdapterChainTest, PushChainsConvertRateAndChannels) {
  const struct {
    CSoundTraits target, written;
  } cases[] = {
      {CSoundTraits(2, 2, 48000), CSoundTraits(2, 1, 48000)},  // mono into a replicator
      {CSoundTraits(2, 1, 48000), CSoundTraits(2, 2, 48000)},  // stereo into a mixdown
      {CSoundTraits(2, 2, 48000), CSoundTraits(2, 1, 44100)},  // with a rate change
      {CSoundTraits(6, 1, 44100), CSoundTraits(2, 2, 48000)},
  };
  for (const auto& c : cases) {
    // Held by its concrete class because the recorded bytes are read back after the writes.
    CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(c.target));
    CSoundPushSocketPtr in = target->MakeAdaptedSocket(c.written, CSampleRateConverterPars(), 4096);
    // The socket handed to the writer shows the written format, not the target's, since the writer
    // sizes its frames by it.
    EXPECT_EQ(in->GetChannelCount(), c.written.GetChannelCount());
    EXPECT_EQ(in->GetSampleRate(), c.written.GetSampleRate());
    EXPECT_EQ(in->unitSize, SoundFrameBytes(c.written));
    const int64_t frames = 4000;
    ASSERT_EQ(WriteFrames(*in, ChannelRamps(c.written.GetChannelCount(), frames), 0).count, frames);
    const int64_t got = int64_t(target->bytes.size()) / target->unitSize;
    // The division rounds down: 4000 frames from 44100 to 48000 give 4353, and from 48000 to 44100
    // give 3675. With equal rates it stays 4000.
    const int64_t want = frames * c.target.GetSampleRate() / c.written.GetSampleRate();
    // The rate converter holds back the frames whose windows are not complete.
    EXPECT_LE(got, want);
    // No flush is made here, so held back frames never reach the target. The slack of 200 allows
    // for them; 4353 expected frames pass from 4153 up.
    EXPECT_GE(got, want - 200) << c.written.GetChannelCount() << " -> " << c.target.GetChannelCount();
  }
  // Mono into stereo: both channels carry the mono sample.
  CCountedPtr<CRecordingSoundTarget> stereo(new CRecordingSoundTarget(CSoundTraits(2, 2, 48000)));
  CSoundPushSocketPtr in = stereo->MakeAdaptedSocket(CSoundTraits(2, 1, 48000), CSampleRateConverterPars(), 4096);
  ASSERT_EQ(WriteFrames(*in, ChannelRamps(1, 50), 0).count, 50);
  const std::vector<int16_t> got = sound_test::ValuesOf<int16_t>(stereo->bytes);
  // 50 mono frames become 50 x 2 samples, all delivered without a flush as no rate changes. The
  // assertion also guards the indexing below.
  ASSERT_EQ(got.size(), 100u);
  for (size_t f = 0; f < 50; ++f) {
    EXPECT_EQ(got[f * 2], int16_t(f * 10));
    EXPECT_EQ(got[f * 2 + 1], int16_t(f * 10));
  }
}

TEST(SoundAdapterChainTest, UnmappableOrUnsetChannelCountsAreRefused) {
  CCountedPtr<CRecordingSoundTarget> six(new CRecordingSoundTarget(CSoundTraits(2, 6, 48000)));
  // Several channels into another count of several: no silent toss.
  EXPECT_EQ(socket_test::CodeThrownBy([&] { six->MakeAdaptedSocket(CSoundTraits(2, 2, 48000), CSampleRateConverterPars(), 4096); }), kSocketParameterError);
  // Zero and negative counts must be refused too, before a frame size is worked out from them.
  EXPECT_EQ(socket_test::CodeThrownBy([&] { six->MakeAdaptedSocket(CSoundTraits(2, 0, 48000), CSampleRateConverterPars(), 4096); }), kSocketParameterError);
  EXPECT_EQ(socket_test::CodeThrownBy([&] { six->MakeAdaptedSocket(CSoundTraits(2, -2, 48000), CSampleRateConverterPars(), 4096); }), kSocketParameterError);
  CSoundPullSocketPtr source(new CBytesSoundSource(CSoundTraits(2, 2, 48000), ChannelRamps(2, 10)));
  EXPECT_EQ(socket_test::CodeThrownBy([&] { source->MakeAdaptedSocket(CSoundTraits(2, 0, 48000)); }), kSocketParameterError);
  EXPECT_EQ(socket_test::CodeThrownBy([&] { source->MakeAdaptedSocket(CSoundTraits(2, -3, 48000)); }), kSocketParameterError);
  // Rates from outside are checked before the converter divides by them.
  EXPECT_EQ(socket_test::CodeThrownBy([&] { source->MakeAdaptedSocket(CSoundTraits(2, 2, 0)); }), kSocketParameterError);
  EXPECT_EQ(socket_test::CodeThrownBy([&] { source->MakeAdaptedSocket(CSoundTraits(2, 2, -1)); }), kSocketParameterError);
  // The channel count matches the target's here, so the zero rate alone must cause the refusal on
  // the push side.
  EXPECT_EQ(socket_test::CodeThrownBy([&] { six->MakeAdaptedSocket(CSoundTraits(2, 6, 0), CSampleRateConverterPars(), 4096); }), kSocketParameterError);
}

}  // namespace
