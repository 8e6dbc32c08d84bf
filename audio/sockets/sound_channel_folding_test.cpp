/*
 * Runs the mixdown and replicator sockets against in-memory fakes and compares output samples for
 * exact equality, so a change in rounding shows. Pull tests wrap a byte source in the socket, read
 * through it and decode the returned bytes; push tests write through the socket into a recorder
 * and look at the calls, bytes and tags that arrived. Several transfers are longer than the chunk
 * and several tags sit on step boundaries, so the stepping is covered along with the sample
 * values.
 */
#include "audio/sockets/sound_channel_folding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::CBytesSoundSource;
using sound_test::CRecordingSoundTarget;
using socket_test::Entries;

// type and T are given separately and nothing here compares them, so the caller must pair them: 2
// with int16_t, 6 with float.
template <class T>
CCountedPtr<CBytesSoundSource> SourceOf(CSoundSampleType type, int32_t channels, const std::vector<T>& samples) {
  return CCountedPtr<CBytesSoundSource>(
      new CBytesSoundSource(CSoundTraits(type, channels, 48000), sound_test::BytesOf(samples)));
}

// Emits the high byte first by shifting, whatever the host's byte order: 1000 is 0x03E8 and gives
// 03 E8, -1000 is 0xFC18 and gives FC 18.
std::vector<uint8_t> Swapped16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    out.push_back(static_cast<uint8_t>(s & 0xFF));
  }
  return out;
}

// Mono from 2 and more channels: the pair rule for two, the mean of every
// channel for more (rounded half up for 16-bit); 20 frames also run through
// the stereo kernel.
TEST(SoundMixdownTest, FoldsEachFrameToItsMean) {
  {
    // The exact means are 0, 3.5 and -3.5. Halves go up for both signs, giving 4 and -3; rounding
    // away from zero would give -4 for the last frame.
    const std::vector<int16_t> stereo = {1000, -1000, 3, 4, -3, -4};
    CCountedPtr<CSoundMixdownSocket> mix(new CSoundMixdownSocket(SourceOf(2, 2, stereo), 16));
    std::vector<uint8_t> out;
    EXPECT_EQ(sound_test::ReadFrames(*mix, out, 3).count, 3);
    EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), (std::vector<int16_t>{0, 4, -3}));
  }
  {
    CCountedPtr<CBytesSoundSource> swapped(new CBytesSoundSource(
        CSoundTraits(14, 2, 48000), Swapped16({1000, -1000, 3, 4, -3, -4})));
    CCountedPtr<CSoundMixdownSocket> mix(new CSoundMixdownSocket(swapped, 16));
    EXPECT_EQ(mix->GetSampleType(), 2);
    std::vector<uint8_t> out;
    sound_test::ReadFrames(*mix, out, 3);
    EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), (std::vector<int16_t>{0, 4, -3}));
  }
  {
    // Six channels: one frame's samples average; not a pairing across frames.
    const std::vector<int16_t> six = {6, 6, 6, 0, 0, 0, -1, -1, -1, -1, -1, -2, 600, 0, 0, 0, 0, 1};
    // The sums are 18, -7 and 601, so the means are 3, -1.17 and 100.17, which round to 3, -1 and
    // 100. With a chunk of 2, the third frame is left for a second step.
    CCountedPtr<CSoundMixdownSocket> mix(new CSoundMixdownSocket(SourceOf(2, 6, six), 2));
    std::vector<uint8_t> out;
    EXPECT_EQ(sound_test::ReadFrames(*mix, out, 3).count, 3);
    EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), (std::vector<int16_t>{3, -1, 100}));
  }
  {
    std::vector<float> frames;
    std::vector<float> expected;
    for (int f = 0; f < 20; ++f) {
      frames.insert(frames.end(), {0.25f * f, -0.125f, 0.5f});
      // The sum is exact for these values and only the division by 3 rounds, so float equality
      // needs no tolerance. Frame 1, for example, is 0.625 / 3.
      expected.push_back(static_cast<float>((0.25 * f - 0.125 + 0.5) / 3));
    }
    CCountedPtr<CSoundMixdownSocket> three(new CSoundMixdownSocket(SourceOf(6, 3, frames), 7));
    std::vector<uint8_t> out;
    sound_test::ReadFrames(*three, out, 20);
    EXPECT_EQ(sound_test::ValuesOf<float>(out), expected);

    std::vector<float> pairs;
    std::vector<float> means;
    for (int f = 0; f < 20; ++f) {
      pairs.insert(pairs.end(), {0.5f * f, 0.25f});
      means.push_back(0.25f * f + 0.125f);
    }
    CCountedPtr<CSoundMixdownSocket> stereo(new CSoundMixdownSocket(SourceOf(6, 2, pairs), 64));
    sound_test::ReadFrames(*stereo, out, 20);
    EXPECT_EQ(sound_test::ValuesOf<float>(out), means);
  }
  {
    // 24-bit works in float.
    const std::vector<uint8_t> packed = {0, 0, 0x40, 0, 0, 0x20};  // 0.5, 0.25
    // Packed samples are little-endian: 0x400000 / 0x800000 is 0.5 and 0x200000 / 0x800000 is
    // 0.25, so the mean is 0.375.
    CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(3, 2, 48000), packed));
    CCountedPtr<CSoundMixdownSocket> mix(new CSoundMixdownSocket(source, 16));
    EXPECT_EQ(mix->GetSampleType(), 6);
    std::vector<uint8_t> out;
    sound_test::ReadFrames(*mix, out, 1);
    EXPECT_EQ(sound_test::ValuesOf<float>(out), (std::vector<float>{0.375f}));
  }
}

// 10,000 frames in 4096-frame steps: three writes, sidebands split by
// position; a mono 16-bit swapped target takes float and converts.
TEST(SoundMixdownTest, PushSideStepsAndConverts) {
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(14, 1, 48000)));
  CCountedPtr<CSoundPushMixdownSocket> mix(new CSoundPushMixdownSocket(target, 2, 4096));
  EXPECT_EQ(mix->GetSampleType(), 6);
  EXPECT_EQ(mix->unitSize, 8);
  std::vector<float> frames;
  // Only frame 0 differs, with a mean of 0.25 against 0.5 for the others, so the first two output
  // samples show both the scaling and the frame order.
  for (int f = 0; f < 10000; ++f) frames.insert(frames.end(), {0.5f, f == 0 ? 0.0f : 0.5f});
  CSidebandList tags;
  // Position 4096 is the first frame of the second step, so that tag must be passed on once, with
  // the later step. Position 9000 falls in the third step, which starts at 8192.
  for (const auto& [position, id] : Entries{{1, 1}, {4096, 2}, {9000, 3}}) tags.Insert(socket_test::Tag(id), position);
  EXPECT_EQ(sound_test::WriteFrames(*mix, sound_test::BytesOf(frames), 0, &tags).count, 10000);
  std::vector<int64_t> sizes;
  for (const auto& call : target->calls) sizes.push_back(call.requested);
  EXPECT_EQ(sizes, (std::vector<int64_t>{4096, 4096, 1808}));
  EXPECT_EQ(target->sideband, (Entries{{1, 1}, {4096, 2}, {9000, 3}}));
  ASSERT_EQ(target->bytes.size(), 20000u);
  EXPECT_EQ(target->bytes[0], 0x20);  // 0.25 as big-endian 8192
  EXPECT_EQ(target->bytes[2], 0x40);  // 0.5 as big-endian 16384
}

// Mono widened to several channels: in place from the back on reads,
// through staging frames on writes.
TEST(SoundReplicatorTest, EveryChannelCarriesTheMonoSample) {
  const struct {
    CSoundSampleType type;
    int32_t channels;
    int64_t frames;
  } cases[] = {{2, 6, 5}, {2, 2, 5}, {2, 2, 21}, {6, 2, 19}, {7, 3, 4}, {3, 2, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " x" << c.channels << " frames " << c.frames);
    std::vector<uint8_t> mono;
    const int32_t size = c.type == 7 ? 8 : c.type == 3 ? 3 : c.type == 6 ? 4 : 2;
    // The pattern repeats only after 256 bytes and the longest case has 76, so every byte within a
    // case is distinct and a misplaced copy cannot go unnoticed.
    for (int64_t i = 0; i < c.frames * size; ++i) mono.push_back(static_cast<uint8_t>(i * 7 + 1));
    CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(c.type, 1, 8000), mono));
    CCountedPtr<CSoundReplicatorSocket> wide(new CSoundReplicatorSocket(source, c.channels));
    std::vector<uint8_t> out;
    EXPECT_EQ(sound_test::ReadFrames(*wide, out, c.frames).count, c.frames);
    std::vector<uint8_t> expected;
    for (int64_t f = 0; f < c.frames; ++f) {
      for (int32_t ch = 0; ch < c.channels; ++ch) {
        expected.insert(expected.end(), mono.begin() + f * size, mono.begin() + (f + 1) * size);
      }
    }
    EXPECT_EQ(out, expected);
    // One source call per read shows that the widening is not split into steps.
    EXPECT_EQ(source->calls.size(), 1u);
  }
  CCountedPtr<CBytesSoundSource> stereo(new CBytesSoundSource(CSoundTraits(2, 2, 8000), {}));
  EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundReplicatorSocket s(stereo, 4); }), kSocketParameterError);
}

TEST(SoundReplicatorTest, PushSideWritesInSteps) {
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(2, 2, 48000)));
  CCountedPtr<CSoundPushReplicatorSocket> wide(new CSoundPushReplicatorSocket(target, 4096));
  std::vector<int16_t> mono(5000);
  for (int i = 0; i < 5000; ++i) mono[i] = static_cast<int16_t>(i);
  EXPECT_EQ(sound_test::WriteFrames(*wide, sound_test::BytesOf(mono), 0).count, 5000);
  ASSERT_EQ(target->calls.size(), 2u);
  EXPECT_EQ(target->calls[0].requested, 4096);
  EXPECT_EQ(target->calls[1].requested, 904);
  EXPECT_EQ(target->calls[1].position, 4096);
  const std::vector<int16_t> got = sound_test::ValuesOf<int16_t>(target->bytes);
  ASSERT_EQ(got.size(), 10000u);
  // Frame 4999 is the last one and comes from the second step, so both of its channels being right
  // shows that the step read on from mono frame 4096.
  EXPECT_EQ(got[2 * 4999], 4999);
  EXPECT_EQ(got[2 * 4999 + 1], 4999);
}

// A sequential read longer than the staging chunk: every step's tags reach
// the caller counted from the read's first frame, read after read.
TEST(SoundMixdownTest, SequentialReadsKeepTagsOfEveryStep) {
  CCountedPtr<sound_test::CEvenlyTaggedSource> source(new sound_test::CEvenlyTaggedSource(50));
  CCountedPtr<CSoundMixdownSocket> mix(new CSoundMixdownSocket(source, 64));
  std::vector<uint8_t> out;
  // Steps start at 0, 64, 128 and 192. The tag at 100 is frame 36 of the second step and must
  // still be reported as 100. The next read starts at stream frame 200, so its tags count from 0
  // again while their ids go on.
  const sound_test::Transfer first = sound_test::ReadFrames(*mix, out, 200);
  EXPECT_EQ(first.count, 200);
  EXPECT_EQ(first.sideband, (Entries{{0, 0}, {50, 50}, {100, 100}, {150, 150}}));
  const sound_test::Transfer second = sound_test::ReadFrames(*mix, out, 100);
  EXPECT_EQ(second.count, 100);
  EXPECT_EQ(second.sideband, (Entries{{0, 200}, {50, 250}}));
}

// Sequential writes carry their tags from each write's first frame; the
// push mixdown and replicator write their steps at running stream
// positions, so every write's tags arrive there, also after the first.
TEST(SoundChannelFoldingTest, SequentialWritesKeepEveryWritesTags) {
  struct Case {
    const char* name;
    CSoundTraits target;
    std::function<CSoundPushSocketPtr(const CSoundPushSocketPtr&)> make;
  };
  const Case cases[] = {
      {"mixdown", CSoundTraits(6, 1, 48000),
       [](const CSoundPushSocketPtr& t) { return CSoundPushSocketPtr(new CSoundPushMixdownSocket(t, 2, 64)); }},
      {"replicator", CSoundTraits(2, 2, 48000),
       [](const CSoundPushSocketPtr& t) { return CSoundPushSocketPtr(new CSoundPushReplicatorSocket(t, 64)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(c.target));
    const CSoundPushSocketPtr folding = c.make(CSoundPushSocketPtr(target.Get()));
    for (int32_t write = 0; write < 3; ++write) {
      SCOPED_TRACE(write);
      // Tags are compared per write, so the list is emptied each time. The recorded calls are
      // kept, because the check after the loop looks at the last of them.
      target->sideband.clear();
      CSidebandList tags;
      // These are the first and last frames of the two steps, 64 and 36 frames long. The ids
      // differ per write, so a tag left from an earlier write cannot match.
      for (const auto& [position, id] : Entries{{0, 10 * write + 1}, {63, 10 * write + 2}, {64, 10 * write + 3},
                                                {99, 10 * write + 4}}) {
        tags.Insert(socket_test::Tag(id), position);
      }
      const std::vector<uint8_t> frames(static_cast<size_t>(100 * folding->unitSize), 0);
      ASSERT_EQ(sound_test::WriteFrames(*folding, frames, kSeqPosition, &tags).count, 100);
      const int64_t base = 100 * write;
      EXPECT_EQ(target->sideband, (Entries{{base, 10 * write + 1}, {base + 63, 10 * write + 2},
                                           {base + 64, 10 * write + 3}, {base + 99, 10 * write + 4}}));
    }
    // The steps were written at the running positions the tags were put on.
    ASSERT_FALSE(target->calls.empty());
    // The third write starts at 200 and its second step 64 frames later, at 264.
    EXPECT_EQ(target->calls.back().position, 264);
  }
}

}  // namespace
