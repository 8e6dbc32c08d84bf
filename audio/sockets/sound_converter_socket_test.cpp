/*
 * Drives the two sample-format converter sockets between fakes and checks bytes, step sizes,
 * positions, tags and error codes. A CBytesSoundSource feeds the input socket and logs the
 * requests it gets; a CRecordingSoundTarget behind the output socket keeps the bytes, calls and
 * tags that arrive. How a request was cut into steps is therefore read from the far side's call
 * list. The first test takes its data from a file under TARNIX_TEST_DATA_DIR, the others build
 * theirs in place.
 */
#include "audio/sockets/sound_converter_socket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sample_funnel_factory.h"
#include "audio/sound_sample_type.h"
#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::CBytesSoundSource;
using sound_test::CRecordingSoundTarget;
using socket_test::Entries;

// Two digits make one byte: "0aff" gives 10 and 255. An odd last digit is dropped, and a pair
// without a hex digit makes std::stoi throw.
std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

struct ModelPair {
  CSoundSampleType source, destination;
  int32_t channels;
  std::vector<uint8_t> in, out;
};

// A file that cannot be opened gives an empty list and no error; the caller's check of the list
// size turns that into a failure.
std::vector<ModelPair> LoadModelPairs() {
  std::ifstream file(TARNIX_TEST_DATA_DIR "/sound_converter_vectors.txt");
  std::vector<ModelPair> pairs;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string kind, in, out;
    ModelPair pair;
    // Fields end at white space, so each hex string must be unbroken. The first word is only
    // stepped over.
    fields >> kind >> pair.source >> pair.destination >> pair.channels >> in >> out;
    pair.in = HexBytes(in);
    pair.out = HexBytes(out);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// Long stereo streams through both converter sockets against the numpy
// model, with chunks of 1, 4096 and 4097 frames and reads and writes of
// sizes that straddle the chunks.
TEST(SoundConverterSocketTest, MatchesTheNumpyModelInEveryStepSize) {
  const std::vector<ModelPair> pairs = LoadModelPairs();
  ASSERT_EQ(pairs.size(), 4u);
  for (const ModelPair& pair : pairs) {
    // A read of 5000 frames becomes 5000 steps, 4096 + 904 or 4097 + 903; the bytes must not
    // depend on where the cuts fall.
    for (const int64_t chunk : {int64_t{1}, int64_t{4096}, int64_t{4097}}) {
      SCOPED_TRACE(testing::Message() << pair.source << " -> " << pair.destination << " chunk " << chunk);
      const CSoundTraits from(pair.source, pair.channels, 48000);
      const CSoundTraits to(pair.destination, pair.channels, 48000);
      CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(from, pair.in));
      CCountedPtr<CSoundConverterInputSocket> input(
          new CSoundConverterInputSocket(source, pair.destination, nullptr, chunk));
      std::vector<uint8_t> all, part;
      // The vectors must be 9000 frames long for the two writes below, so the last read asks for
      // 2000, gets 1000 and covers the end of the source.
      for (const int64_t size : {int64_t{5000}, int64_t{3000}, int64_t{2000}}) {
        const sound_test::Transfer t = sound_test::ReadFrames(*input, part, size);
        all.insert(all.end(), part.begin(), part.end());
        if (t.count < size) break;
      }
      EXPECT_EQ(all, pair.out);

      CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(to));
      CCountedPtr<CSoundConverterOutputSocket> output(
          new CSoundConverterOutputSocket(target, pair.source, nullptr, chunk));
      // The output socket is fed in its own format, so the split uses the size of pair.source, not
      // of the target's type. With 16-bit stereo that is 4 bytes a frame and a cut at byte 18000.
      const int64_t frameBytes = GetBytesPerSample(pair.source) * pair.channels;
      const size_t half = static_cast<size_t>(4500 * frameBytes);
      EXPECT_EQ(sound_test::WriteFrames(*output, {pair.in.begin(), pair.in.begin() + half}).count, 4500);
      EXPECT_EQ(sound_test::WriteFrames(*output, {pair.in.begin() + half, pair.in.end()}).count, 4500);
      EXPECT_EQ(target->bytes, pair.out);
    }
  }
}

// A chunk of 16 would cut the 100 frames into seven steps; the single logged call shows that the
// chunk plays no part without a funnel.
TEST(SoundConverterSocketTest, EqualFormatsPassRequestsWhole) {
  const CSoundTraits traits(2, 2, 48000);
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(traits, std::vector<uint8_t>(400, 7)));
  // The source holds 400 / 4 = 100 frames, but its first answer is held to 60, so the count must
  // come from the source and not from the request.
  source->script.push_back({60});
  CCountedPtr<CSoundConverterInputSocket> input(new CSoundConverterInputSocket(source, 2, nullptr, 16));
  EXPECT_FALSE(input->HasFunnel());
  EXPECT_EQ(input->GetScratchFrames(), 0);
  std::vector<uint8_t> out;
  const sound_test::Transfer t = sound_test::ReadFrames(*input, out, 100, 5);
  EXPECT_EQ(t.count, 60);
  EXPECT_EQ(t.result, kSocketEndOfStream);
  ASSERT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(source->calls[0].requested, 100);
  EXPECT_EQ(source->calls[0].position, 5);
}

// Steps continue the caller's position, stay sequential for sequential
// requests, and a short step ends the read with what was converted.
TEST(SoundConverterSocketTest, StepsFollowTheRequestPosition) {
  // Sample i has the value 100 * i, so a converted value tells which source frame it came from.
  const CSoundTraits traits(2, 1, 8000);
  std::vector<int16_t> samples(100);
  for (int i = 0; i < 100; ++i) samples[i] = static_cast<int16_t>(i * 100);
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(traits, sound_test::BytesOf(samples)));
  CCountedPtr<CSoundConverterInputSocket> input(new CSoundConverterInputSocket(source, 6, nullptr, 8));
  std::vector<uint8_t> out;
  EXPECT_EQ(sound_test::ReadFrames(*input, out, 20, 10).count, 20);
  ASSERT_EQ(source->calls.size(), 3u);
  EXPECT_EQ(source->calls[0].position, 10);
  EXPECT_EQ(source->calls[1].position, 18);
  EXPECT_EQ(source->calls[2].position, 26);
  EXPECT_EQ(source->calls[2].requested, 4);
  // Output frame 19 is source frame 10 + 19 = 29, with the value 2900.
  EXPECT_FLOAT_EQ(sound_test::ValuesOf<float>(out)[19], 2900 / 32768.0f);

  source->calls.clear();
  // The second step gets 3 of its 8 frames. The read must stop there with 8 + 3 = 11; a third call
  // would mean it asked on after a short step.
  source->script = {{8}, {3}};
  const sound_test::Transfer t = sound_test::ReadFrames(*input, out, 20);
  EXPECT_EQ(t.count, 11);
  EXPECT_NE(t.result, kResultSuccess);
  ASSERT_EQ(source->calls.size(), 2u);
  EXPECT_EQ(source->calls[0].position, kSeqPosition);
  EXPECT_EQ(source->calls[1].position, kSeqPosition);
  // The sequential read went on at frame 30, where the positioned one ended, so output frame 10 is
  // source frame 40.
  EXPECT_FLOAT_EQ(sound_test::ValuesOf<float>(out)[10], 4000 / 32768.0f);
}

// 10,000 frames in 4096-frame steps: each step gets only its own tags.
TEST(SoundConverterSocketTest, OutputStepsCarryTheirOwnSideband) {
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(6, 1, 8000)));
  CCountedPtr<CSoundConverterOutputSocket> output(new CSoundConverterOutputSocket(target, 2, nullptr, 4096));
  CSidebandList tags;
  // Tags 2 and 3 sit on either side of the first cut, and tag 4 on the last frame of the third
  // step, 8192 + 1807.
  for (const auto& [position, id] : Entries{{0, 1}, {4095, 2}, {4096, 3}, {9999, 4}}) {
    tags.Insert(socket_test::Tag(id), position);
  }
  const sound_test::Transfer t =
      sound_test::WriteFrames(*output, std::vector<uint8_t>(20000), 0, &tags);
  EXPECT_EQ(t.count, 10000);
  ASSERT_EQ(target->calls.size(), 3u);
  EXPECT_EQ(target->calls[1].position, 4096);
  EXPECT_EQ(target->calls[2].requested, 1808);
  EXPECT_NE(target->calls[2].flags & CDataSocketRequest::kSubRequest, 0u);
  // This write has a stream position, so the tags keep the positions they were given. A tag handed
  // to two steps would show up twice.
  EXPECT_EQ(target->sideband, (Entries{{0, 1}, {4095, 2}, {4096, 3}, {9999, 4}}));
  EXPECT_EQ(output->GetPosition(), 10000);
}

// Sequential writes carry tags relative to each write: every write's tags
// reach the target, counted from the step they fall in, also after the
// socket's own position has moved on.
TEST(SoundConverterSocketTest, SequentialWritesKeepEveryWritesTags) {
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(6, 1, 8000)));
  CCountedPtr<CSoundConverterOutputSocket> output(new CSoundConverterOutputSocket(target, 2, nullptr, 64));
  // The ids are 1 to 4, then 11 to 14, then 21 to 24, so a tag left over from an earlier write
  // cannot pass for a current one.
  for (int32_t write = 0; write < 3; ++write) {
    SCOPED_TRACE(write);
    target->sideband.clear();
    CSidebandList tags;
    for (const auto& [position, id] : Entries{{0, 10 * write + 1}, {63, 10 * write + 2}, {64, 10 * write + 3},
                                              {99, 10 * write + 4}}) {
      tags.Insert(socket_test::Tag(id), position);
    }
    ASSERT_EQ(sound_test::WriteFrames(*output, std::vector<uint8_t>(200), kSeqPosition, &tags).count, 100);
    // 64-frame steps: the second step's tags count from its own first frame.
    EXPECT_EQ(target->sideband,
              (Entries{{0, 10 * write + 1}, {63, 10 * write + 2}, {0, 10 * write + 3}, {35, 10 * write + 4}}));
  }
}

// A converter keeps its own format when its far side is replaced (a pump
// sized its frames for it) and converts from the new far side's format.
TEST(SoundConverterSocketTest, ReplacementKeepsTheOwnFormat) {
  std::vector<int16_t> shorts = {16384, -16384};
  std::vector<float> floats = {0.25f, -0.25f};
  CCountedPtr<CBytesSoundSource> first(new CBytesSoundSource(CSoundTraits(2, 2, 8000), sound_test::BytesOf(shorts)));
  CCountedPtr<CBytesSoundSource> second(new CBytesSoundSource(CSoundTraits(6, 2, 8000), sound_test::BytesOf(floats)));
  CCountedPtr<CBytesSoundSource> otherRate(new CBytesSoundSource(CSoundTraits(6, 2, 16000), {}));
  CCountedPtr<CBytesSoundSource> otherCount(new CBytesSoundSource(CSoundTraits(6, 1, 8000), {}));
  CCountedPtr<CSoundConverterInputSocket> input(new CSoundConverterInputSocket(first, 5, nullptr, 64));
  EXPECT_FALSE(input->ReplaceSource(otherRate));
  EXPECT_FALSE(input->ReplaceSource(otherCount));
  EXPECT_FALSE(input->ReplaceSource(nullptr));
  ASSERT_TRUE(input->ReplaceSource(second));
  EXPECT_EQ(input->GetSampleType(), 5);
  // Two channels of 4 bytes. The source's frame grew from 4 to 8 bytes, but the caller's frame
  // size has to follow the socket's own type 5.
  EXPECT_EQ(input->unitSize, 8);
  std::vector<uint8_t> out;
  ASSERT_EQ(sound_test::ReadFrames(*input, out, 1).count, 1);
  std::vector<uint8_t> expected(8);
  // The expected bytes come from a funnel made directly for 6 to 5. A socket still using its
  // funnel for 2 to 5 would take the float bits for 16-bit samples.
  std::unique_ptr<CSampleFunnel> model(MakeSampleFunnel(6, 5, 2));
  model->Convert(expected.data(), floats.data(), 2);
  EXPECT_EQ(out, expected);

  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(2, 2, 8000)));
  CCountedPtr<CRecordingSoundTarget> floatTarget(new CRecordingSoundTarget(CSoundTraits(6, 2, 8000)));
  CCountedPtr<CSoundConverterOutputSocket> output(new CSoundConverterOutputSocket(target, 2, nullptr, 64));
  EXPECT_FALSE(output->HasFunnel());
  ASSERT_TRUE(output->ReplaceTarget(floatTarget));
  EXPECT_TRUE(output->HasFunnel());
  EXPECT_EQ(output->GetSampleType(), 2);
  EXPECT_EQ(sound_test::WriteFrames(*output, sound_test::BytesOf(shorts)).count, 1);
  EXPECT_EQ(sound_test::ValuesOf<float>(floatTarget->bytes), (std::vector<float>{0.5f, -0.5f}));
}

TEST(SoundConverterSocketTest, RefusesWhatItCannotConvert) {
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(2, 2, 8000), {}));
  CCountedPtr<CBytesSoundSource> noFormat(new CBytesSoundSource(CSoundTraits(0, 2, 8000), {}));
  // In order: two own formats that have no funnel from type 2, a source of type 0, a chunk below
  // 1, and a chunk of 2147483648 frames, one more than an int32_t can hold.
  const struct {
    CSoundPullSocketPtr source;
    CSoundSampleType format;
    int64_t chunk;
  } cases[] = {{source, 27, 16}, {source, 0, 16}, {noFormat, 2, 16}, {source, 6, 0},
               {source, 6, int64_t{1} << 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundConverterInputSocket s(c.source, c.format, nullptr, c.chunk); }),
              kSocketParameterError)
        << c.format << " chunk " << c.chunk;
  }
  EXPECT_EQ(socket_test::CodeThrownBy([] { CSoundConverterInputSocket s(nullptr, 2, nullptr, 16); }),
            kResultPointer);
}

}  // namespace
