/*
 * Feeds numbered samples through the selector and interleaver channel sockets, so a misplaced
 * channel or frame shows up as a wrong number. The helpers build the source bytes and the expected
 * output from the same formula, and the cases compare the two after reading through the socket
 * under test. Bad maps and sources are checked by the code thrown or by a false answer. The last
 * case reads an adapted source whose channels must stay in step with each other.
 */
#include "audio/sockets/sound_channel_sockets.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/sockets/sound_chunky_buffer.h"
#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::CBytesSoundSource;

// Sample c of frame f: 100 f + c, so every output names its source.
std::vector<int16_t> NumberedFrames(int32_t channels, int32_t frames, int32_t from = 0) {
  // The casts keep the value only while it fits 16 bits: the longest stream here, 300 frames of 6
  // channels, ends at 100 * 299 + 5 = 29905.
  std::vector<int16_t> out;
  for (int32_t f = from; f < from + frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) out.push_back(static_cast<int16_t>(100 * f + c));
  }
  return out;
}

CCountedPtr<CBytesSoundSource> NumberedSource(int32_t channels, int32_t frames) {
  return CCountedPtr<CBytesSoundSource>(new CBytesSoundSource(
      CSoundTraits(2, channels, 48000), sound_test::BytesOf(NumberedFrames(channels, frames))));
}

// Frames of the wanted channels of a numbered stream.
std::vector<int16_t> Selected(const std::vector<int32_t>& map, int32_t frames, int32_t from = 0) {
  // Map entries are source channels in output order: map {5, 2} gives 1005, 1002 for frame 10.
  std::vector<int16_t> out;
  for (int32_t f = from; f < from + frames; ++f) {
    for (int32_t c : map) out.push_back(static_cast<int16_t>(100 * f + c));
  }
  return out;
}

// Maps that repeat, drop and reorder channels, in chunks that split the
// read, straight into the caller's frames for one channel.
TEST(SoundChannelSelectorTest, DeliversTheMappedChannels) {
  const struct {
    int32_t sourceChannels;
    std::vector<int32_t> map;
    int64_t chunk;
  } cases[] = {
      {2, {0, 0}, 16}, {6, {0, 1, 2, 3}, 7}, {6, {5, 2}, 64}, {3, {2}, 5},
      {1, {0, 0, 0}, 3}, {2, {1, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sourceChannels << " channels, chunk " << c.chunk);
    CCountedPtr<CBytesSoundSource> source = NumberedSource(c.sourceChannels, 100);
    CCountedPtr<CSoundChannelSelectorSocket> selector(new CSoundChannelSelectorSocket(
        source, static_cast<int32_t>(c.map.size()), c.map.data(), c.chunk));
    EXPECT_EQ(selector->unitSize, 2 * static_cast<int32_t>(c.map.size()));
    std::vector<uint8_t> out;
    EXPECT_EQ(sound_test::ReadFrames(*selector, out, 30, 10).count, 30);
    EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), Selected(c.map, 30, 10));
    EXPECT_EQ(selector->GetLength(), 100);
  }
}

TEST(SoundChannelSelectorTest, RefusesBadMapsAndSources) {
  CCountedPtr<CBytesSoundSource> stereo = NumberedSource(2, 10);
  const int32_t outside[] = {0, 2};
  const int32_t negative[] = {-1};
  EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundChannelSelectorSocket s(stereo, 2, outside, 8); }),
            kSocketParameterError);
  EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundChannelSelectorSocket s(stereo, 1, negative, 8); }),
            kSocketParameterError);
  // All 65 entries name channel 0, which exists, so only the size of the map can be the reason for
  // the refusal. The source below turns this round: one valid entry, but 65 channels.
  std::vector<int32_t> wide(65, 0);
  EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundChannelSelectorSocket s(stereo, 65, wide.data(), 8); }),
            kSocketParameterError);
  CCountedPtr<CBytesSoundSource> many = NumberedSource(65, 1);
  EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundChannelSelectorSocket s(many, 1, wide.data(), 8); }),
            kSocketParameterError);

  const int32_t map[] = {1, 0};
  CCountedPtr<CSoundChannelSelectorSocket> selector(new CSoundChannelSelectorSocket(stereo, 2, map, 8));
  // The first argument is the output channel and the second the source channel; each call puts one
  // of them just past its range of 0 to 1.
  EXPECT_EQ(socket_test::CodeThrownBy([&] { selector->SelectSourceChannel(2, 0); }), kSocketParameterError);
  EXPECT_EQ(socket_test::CodeThrownBy([&] { selector->SelectSourceChannel(0, 2); }), kSocketParameterError);
  // Turns the map {1, 0} into {1, 1}, so frames 0 and 1 read 1, 1, 101, 101. Output 0 still taking
  // channel 1 also shows that the refused calls changed nothing.
  selector->SelectSourceChannel(1, 1);
  std::vector<uint8_t> out;
  sound_test::ReadFrames(*selector, out, 2, 0);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), Selected({1, 1}, 2));

  // Replacement: two channels at the same rate and format only.
  EXPECT_FALSE(selector->ReplaceSource(NumberedSource(3, 10)));
  EXPECT_FALSE(selector->ReplaceSource(CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(2, 2, 44100), {}))));
  EXPECT_FALSE(selector->ReplaceSource(CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(6, 2, 48000), {}))));
  EXPECT_TRUE(selector->ReplaceSource(NumberedSource(2, 10)));
}

// The joined stream is as long as its shortest source.
TEST(SoundChannelInterleaverTest, JoinsMonoSources) {
  // The expected count is the smaller of the 40 frames asked for and the shortest length. With
  // chunk 4 the 7-frame source runs out inside the second chunk, so the end falls within a step.
  const struct {
    std::vector<int32_t> lengths;
    int64_t chunk;
    int64_t expected;
  } cases[] = {{{50, 50, 50}, 16, 40}, {{50, 25}, 16, 25}, {{50, 50, 7, 50}, 4, 7}, {{3}, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lengths.size() << " sources, chunk " << c.chunk);
    std::vector<CSoundPullSocketPtr> sources;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::vector<int16_t> samples;
      // Source i carries what channel i of a numbered stream would, so the joined result can be
      // compared with NumberedFrames directly.
      for (int32_t f = 0; f < c.lengths[i]; ++f) samples.push_back(static_cast<int16_t>(100 * f + static_cast<int32_t>(i)));
      sources.emplace_back(new CBytesSoundSource(CSoundTraits(2, 1, 48000), sound_test::BytesOf(samples)));
    }
    CCountedPtr<CSoundChannelInterleaverSocket> joined(new CSoundChannelInterleaverSocket(
        static_cast<int32_t>(sources.size()), sources.data(), c.chunk));
    std::vector<uint8_t> out;
    const sound_test::Transfer t = sound_test::ReadFrames(*joined, out, 40);
    EXPECT_EQ(t.count, c.expected);
    // A short read has to show in the result, while a full one of 40 reports plain success.
    EXPECT_EQ(t.result != kResultSuccess, c.expected < 40);
    EXPECT_EQ(sound_test::ValuesOf<int16_t>(out),
              NumberedFrames(static_cast<int32_t>(sources.size()), static_cast<int32_t>(c.expected)));
  }
}

TEST(SoundChannelInterleaverTest, RefusesSourcesThatDoNotJoin) {
  CSoundPullSocketPtr mono(new CBytesSoundSource(CSoundTraits(2, 1, 48000), {}));
  const CSoundPullSocketPtr mismatched[][2] = {
      {mono, CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(2, 2, 48000), {}))},
      {mono, CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(2, 1, 44100), {}))},
      {mono, CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(6, 1, 48000), {}))},
  };
  for (const auto& pair : mismatched) {
    EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundChannelInterleaverSocket s(2, pair, 8); }),
              kSocketParameterError);
  }
}

// The general channel map of the adapter chain: channel sockets over one
// chunky buffer joined again. Every selector reads the same frames.
TEST(SoundChannelInterleaverTest, ChannelsOfOneChunkyBufferStayTogether) {
  // Widening 2 to 6 repeats the stereo pair, and narrowing 6 to 4 keeps the first four channels
  // without mixing in the others.
  const struct {
    int32_t from, to;
    std::vector<int32_t> map;
  } cases[] = {{2, 6, {0, 1, 0, 1, 0, 1}}, {6, 4, {0, 1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    CCountedPtr<CBytesSoundSource> source = NumberedSource(c.from, 300);
    CSoundPullSocketPtr adapted = source->MakeAdaptedSocket(CSoundTraits(2, c.to, 48000),
                                                            CSampleRateConverterPars(), 64);
    EXPECT_EQ(adapted->GetChannelCount(), c.to);
    std::vector<uint8_t> out, part;
    // Three sequential reads of 100 frames do not line up with chunks of 64. If one channel ran
    // ahead of another, the samples of a frame would disagree in their hundreds.
    for (int i = 0; i < 3; ++i) {
      sound_test::ReadFrames(*adapted, part, 100);
      out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), Selected(c.map, 300));
  }
}

}  // namespace
