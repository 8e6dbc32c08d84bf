// The sample-rate converters against an independent float64 model
// (testdata/rate_converter_vectors.py): the exact converter with float and
// double tables, the chunky converter with its lag, the push converter;
// random positioned reads against one sequential pass; the converters'
// sizes and lengths; the quality of 48 <-> 44.1 kHz against an ideal
// band-limited signal.
#include "audio/sockets/sample_rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "audio/sockets/push_sample_rate_converter.h"
#include "audio/testing/sound_socket_fakes.h"
#include "base/math/window_function.h"
#include "sockets/core/socket_result.h"

namespace {

using sound_test::CBytesSoundSource;
using sound_test::CRecordingSoundTarget;
using sound_test::ReadFrames;
using sound_test::WriteFrames;

// One filter ratio with its input and two expected outputs: `out` for the exact and push
// converters, `chunky` for the chunky one, whose lag shifts the result. Samples are interleaved,
// so vector sizes are frames times channels.
struct ModelCase {
  // Format 2 means 16-bit input; RateSampleBytes turns any other value into float32 bytes.
  int32_t up = 0, down = 0, taps = 0, channels = 0, format = 0;
  int64_t frames = 0;
  std::vector<double> in, out, chunky;
};

// Stereo input at one rate and the ideal signal sampled at the other. There is no channel field
// because the loader and SnrDb both assume two channels.
struct QualityCase {
  int32_t from = 0, to = 0, format = 0;
  int64_t frames = 0;
  std::vector<double> in, ideal;
};

struct RateVectors {
  std::vector<ModelCase> cases;
  std::vector<QualityCase> quality;
};

// Parses the vector file once, on first use, and hands every test the same constant data. A file
// that cannot be opened gives empty lists rather than an error here.
const RateVectors& Vectors() {
  static const RateVectors vectors = [] {
    RateVectors v;
    std::ifstream file(TARNIX_TEST_DATA_DIR "/rate_converter_vectors.txt");
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream in(line);
      std::string kind;
      in >> kind;
      // Reads the next n numbers of the current line, so the calls below must follow the order in
      // which the line stores its lists.
      auto take = [&](std::vector<double>& into, int64_t n) {
        into.resize(size_t(n));
        for (double& x : into) in >> x;
      };
      if (kind == "case") {
        ModelCase c;
        in >> c.up >> c.down >> c.taps >> c.channels >> c.format >> c.frames;
        take(c.in, c.frames * c.channels);
        // Counts the output frames whose first tap still lies before the input's end, since the
        // line does not store that number. With up 1, down 3, 16 taps and 10 input frames, h is 7:
        // frame 5 starts at 15 - 7 = 8 and counts, frame 6 starts at 18 - 7 = 11 and ends the
        // loop, giving 6 frames.
        int64_t h = (c.taps - 1) / 2, outFrames = 0;
        while ((int64_t(c.down) * outFrames) / c.up - h < c.frames) ++outFrames;
        take(c.out, outFrames * c.channels);
        // The lagging output is stored at the same length as the exact one, although the chunky
        // converter itself delivers fewer frames.
        take(c.chunky, outFrames * c.channels);
        v.cases.push_back(std::move(c));
      } else if (kind == "quality") {
        QualityCase c;
        in >> c.from >> c.to >> c.format >> c.frames;
        take(c.in, c.frames * 2);
        // The division comes before the doubling, so the count is rounded down to whole frames and
        // then doubled for the two channels.
        take(c.ideal, c.frames * c.to / c.from * 2);
        v.quality.push_back(std::move(c));
      }
    }
    return v;
  }();
  return vectors;
}

// Converts without scaling: 16-bit values must already be in integer units, because a double in
// [-1, 1] would be truncated to almost nothing.
std::vector<uint8_t> RateSampleBytes(const std::vector<double>& values, int32_t format) {
  if (format == 2) {
    std::vector<int16_t> s(values.begin(), values.end());
    return sound_test::BytesOf(s);
  }
  std::vector<float> s(values.begin(), values.end());
  return sound_test::BytesOf(s);
}

// A source of the case's input at a rate that reduces to its ratio.
CSoundPullSocketPtr ModelSource(const ModelCase& c) {
  // The factor 300 turns the ratio into plausible rates: 160/147 becomes 147 * 300 = 44100 Hz here
  // and 160 * 300 = 48000 Hz on the output side.
  return CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(c.format, c.channels, c.down * 300),
                                                   RateSampleBytes(c.in, c.format)));
}

// The exact, chunky and push tests all take their filter from here, so their results can be held
// against the same model case.
CResamplingFilterSpec ModelSpec(const ModelCase& c) {
  return MakeResamplingSpec(BlackmanWindow, c.up, c.down, c.taps);
}

// Compares the first count samples, not frames, and ignores anything beyond them. The fatal
// assertions stop at the first bad sample, which avoids thousands of lines of output, but they
// leave only this helper and not the calling test.
void ExpectNearModel(const std::vector<float>& got, const std::vector<double>& want, size_t count, double tolerance,
                     const std::string& what) {
  ASSERT_GE(got.size(), count) << what;
  ASSERT_GE(want.size(), count) << what;
  for (size_t i = 0; i < count; ++i) ASSERT_NEAR(got[i], want[i], tolerance) << what << " sample " << i;
}

std::string Describe(const ModelCase& c, const char* how) {
  std::ostringstream s;
  s << how << " " << c.up << "/" << c.down << " T " << c.taps << " ch " << c.channels << " fmt " << c.format;
  return s.str();
}

// The other tests loop over these lists or index into them, and a loop over an empty list would
// pass without checking anything. Pinning the counts makes an unreadable or shortened vector file
// show up as a failure.
TEST(SampleRateConverterTest, ModelCasesAreThere) {
  ASSERT_EQ(Vectors().cases.size(), 5u);
  ASSERT_EQ(Vectors().quality.size(), 4u);
}

// Float tables sum in float: about T roundings of full-scale values.
constexpr double kFloatTableTolerance = 3e-5;
// The output is float32 even with double tables, and rounding to it costs up to about 3e-8 just
// below full scale, so the bound cannot be zero.
constexpr double kDoubleTableTolerance = 1e-6;

TEST(SampleRateConverterTest, ExactConverterEqualsTheModel) {
  for (const ModelCase& c : Vectors().cases) {
    for (bool useDouble : {false, true}) {
      const std::string what = Describe(c, useDouble ? "double" : "float");
      CCountedPtr<CSampleRateConverterExact> converter(
          new CSampleRateConverterExact(ModelSource(c), ModelSpec(c), useDouble, 4096, 0, kSoundNoTimeOffset));
      const int64_t outFrames = int64_t(c.out.size()) / c.channels;
      std::vector<uint8_t> bytes;
      // Asks for 50 frames more than the model has, so that the read must run into the end and
      // report both a short count and the end of the stream.
      const auto t = ReadFrames(*converter, bytes, outFrames + 50, 0);
      // Every frame whose first tap lies before the end, then a short end.
      EXPECT_EQ(t.count, outFrames) << what;
      EXPECT_EQ(t.result, kSocketEndOfStream) << what;
      ExpectNearModel(sound_test::ValuesOf<float>(bytes), c.out, c.out.size(),
                      useDouble ? kDoubleTableTolerance : kFloatTableTolerance, what);
    }
  }
}

TEST(SampleRateConverterTest, RandomPositionedReadsEqualOneSequentialPass) {
  const ModelCase& c = Vectors().cases[0];
  // A small cache makes reads seek back and forth across its window.
  CCountedPtr<CSampleRateConverterExact> converter(
      new CSampleRateConverterExact(ModelSource(c), ModelSpec(c), true, 300, 0, kSoundNoTimeOffset));
  const int64_t outFrames = int64_t(c.out.size()) / c.channels;
  std::vector<uint8_t> whole;
  // A single request from position 0 supplies the reference that the random reads are held
  // against.
  ASSERT_EQ(ReadFrames(*converter, whole, outFrames, 0).count, outFrames);
  const std::vector<float> pass = sound_test::ValuesOf<float>(whole);
  // The fixed seed repeats the same positions on every run, so a failure can be reproduced.
  std::mt19937 rng(52);
  for (int i = 0; i < 60; ++i) {
    // Starts lie anywhere in the output, while lengths go up to 400 frames, so some requests can
    // reach past the end; the min in the count check below allows for that.
    const int64_t at = std::uniform_int_distribution<int64_t>(0, outFrames - 1)(rng);
    const int64_t n = std::uniform_int_distribution<int64_t>(1, 400)(rng);
    std::vector<uint8_t> part;
    const auto t = ReadFrames(*converter, part, n, at);
    ASSERT_EQ(t.count, std::min(n, outFrames - at)) << at << " +" << n;
    const std::vector<float> got = sound_test::ValuesOf<float>(part);
    // Exact equality, without a tolerance: a frame's value must not depend on where a read starts
    // or on what the cache held before. The position is in frames, so it is multiplied by the
    // channels to index samples.
    for (size_t s = 0; s < got.size(); ++s) ASSERT_EQ(got[s], pass[size_t(at * c.channels) + s]) << at << " " << s;
  }
}

TEST(SampleRateConverterTest, ChunkyConverterEqualsTheModelWithItsLag) {
  for (const ModelCase& c : Vectors().cases) {
    const std::string what = Describe(c, "chunky");
    CCountedPtr<CSampleRateConverterChunky> converter(
        new CSampleRateConverterChunky(ModelSource(c), ModelSpec(c), 1 << 16, false));
    const int64_t length = converter->GetLength();
    // The length is the input length times the ratio, rounded down, with no tail added: 700 frames
    // at 160/147 give 761.
    EXPECT_EQ(length, c.frames * c.up / c.down) << what;
    // Two reads, the second starting inside a chunk.
    const int64_t split = length / 3;
    // With a length of 761 the split is at 253. The second read again asks for 761 frames but can
    // get only the 508 that remain, which also checks the short end.
    std::vector<uint8_t> a, b;
    ASSERT_EQ(ReadFrames(*converter, a, split, 0).count, split) << what;
    ASSERT_EQ(ReadFrames(*converter, b, length, split).count, length - split) << what;
    std::vector<float> got = sound_test::ValuesOf<float>(a);
    const std::vector<float> rest = sound_test::ValuesOf<float>(b);
    got.insert(got.end(), rest.begin(), rest.end());
    // The model vector is longer than what the chunky converter delivers, so the comparison stops
    // at the converter's own length.
    ExpectNearModel(got, c.chunky, size_t(length * c.channels), kDoubleTableTolerance, what);
  }
}

TEST(SampleRateConverterTest, PushConverterEqualsTheModel) {
  for (const ModelCase& c : Vectors().cases) {
    for (bool useDouble : {false, true}) {
      const std::string what = Describe(c, useDouble ? "push double" : "push float");
      CCountedPtr<CRecordingSoundTarget> target(
          new CRecordingSoundTarget(CSoundTraits(6, c.channels, c.up * 300)));
      // The block must be at least 6 times the taps; PushConverterRefusesBadInputAndGaps shows 719
      // refused for 120 taps. The 128 takes over for filters of 21 taps or fewer.
      const int64_t block = std::max<int64_t>(6 * c.taps, 128);
      CCountedPtr<CPushSampleRateConverterExact> converter(
          new CPushSampleRateConverterExact(target, ModelSpec(c), c.format, useDouble, block, true));
      // A push converter reports the rate it expects to be fed, worked out backwards from the
      // target: 48000 Hz behind a 160/147 filter means 44100 Hz.
      EXPECT_EQ(converter->GetSampleRate(), c.down * 300);
      // Writes of uneven sizes, the first at position 0.
      const std::vector<uint8_t> bytes = RateSampleBytes(c.in, c.format);
      const int64_t frameBytes = converter->unitSize;
      int64_t at = 0;
      // The last size is larger than the input and is cut to what is left. For 700 frames the
      // writes are 1, 77, 500 and 122 frames, so block boundaries fall at uneven places.
      for (int64_t size : {int64_t(1), int64_t(77), int64_t(500), int64_t(100000)}) {
        const int64_t n = std::min(size, c.frames - at);
        if (n <= 0) break;
        std::vector<uint8_t> part(bytes.begin() + at * frameBytes, bytes.begin() + (at + n) * frameBytes);
        // The first write names position 0 and the later ones continue from wherever the previous
        // one ended.
        ASSERT_EQ(WriteFrames(*converter, part, at == 0 ? 0 : kSeqPosition).count, n) << what;
        at += n;
      }
      ASSERT_EQ(at, c.frames);
      // The final flush pushes the filter's tail. Without it the last outputs, whose windows reach
      // past the input, would be absent from the count checked below.
      EXPECT_EQ(converter->Flush(true), kResultSuccess);
      const std::vector<float> got = sound_test::ValuesOf<float>(target->bytes);
      // 700 input frames at 160/147 give 160 * 701 / 147, rounded down to 762 frames.
      EXPECT_EQ(int64_t(got.size()) / c.channels, (int64_t(c.up) * (c.frames + 1)) / c.down) << what;
      // The model goes on until the first tap leaves the input, while the push converter stops at
      // the count above, so only the stretch both have is compared.
      ExpectNearModel(got, c.out, std::min(got.size(), c.out.size()),
                      useDouble ? kDoubleTableTolerance : kFloatTableTolerance, what);
    }
  }
}

// A push converter in front of another (44.1 -> 48 -> 44.1 kHz): a final
// flush of the first pushes its filter's tail into the second and must reach
// the second too, or the second keeps its own tail and the stream's last
// frames never arrive. A flush that is not final adds no tail but still
// reaches the end of the chain.
TEST(SampleRateConverterTest, PushConverterFlushReachesTheConverterBehindIt) {
  // Output frames of a stage fed n frames: every output whose window starts
  // before the input's end with the tail, else those whose windows end in it.
  const int64_t T = 120, h = (T - 1) / 2;
  // With T = 120, h is 59 and T - h is 61. A 160/147 stage fed 44100 frames yields 160 * 44040 /
  // 147 = 47934 frames without its tail and 160 * 44101 / 147 = 48001 with it, both rounded down.
  auto out = [&](int64_t L, int64_t M, int64_t n, bool tail) {
    return tail ? (L * (n + 1)) / M : (L * (n - (T - h) + 1)) / M;
  };
  for (bool padding : {true, false}) {
    SCOPED_TRACE(padding ? "padding" : "no padding");
    CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(6, 2, 44100)));
    CSampleRateConverterPars pars;
    pars.padding = padding;
    // The chain is built from its end: `second` takes 48 kHz float and feeds the target, then
    // `first` takes 44.1 kHz 16-bit sound and feeds `second`.
    CSoundPushSocketPtr second(new CPushSampleRateConverter(target, 48000, 6, pars, BlackmanWindow));
    CSoundPushSocketPtr first(new CPushSampleRateConverter(second, 44100, 2, pars, BlackmanWindow));
    std::vector<int16_t> samples(2 * 44100);
    // The integer division i / 2 gives both channels of a frame the same value.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(0.01 * double(i / 2)));
    ASSERT_EQ(WriteFrames(*first, sound_test::BytesOf(samples), 0).count, 44100);
    // A stereo float32 frame takes 8 bytes.
    const int64_t written = int64_t(target->bytes.size()) / 8;
    // Before any flush neither stage has added a tail, whatever the padding option says: 44100
    // frames become 47934 and then 43984.
    EXPECT_EQ(written, out(147, 160, out(160, 147, 44100, false), false));

    EXPECT_EQ(first->Flush(false), kResultSuccess);
    // The flush has to arrive at the target although it moves no sound, which the unchanged byte
    // count below confirms.
    EXPECT_EQ(target->flushes, 1);
    EXPECT_EQ(int64_t(target->bytes.size()) / 8, written);

    EXPECT_EQ(first->Flush(true), kResultSuccess);
    // The counter adds up over both flushes, so 2 means the final one arrived as well, even
    // without padding, when it brings no new frames.
    EXPECT_EQ(target->flushes, 2);
    const int64_t arrived = int64_t(target->bytes.size()) / 8;
    EXPECT_EQ(arrived, out(147, 160, out(160, 147, 44100, padding), padding));
    if (padding) {
      // Each stage's tail formula works with one frame more than it was fed: 44100 becomes 48001,
      // and 147 * 48002 / 160 rounds down to 44101.
      EXPECT_EQ(arrived, 44101);
    }
  }
}

TEST(SampleRateConverterTest, PushConverterRefusesBadInputAndGaps) {
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(2, 2, 48000)));
  const CResamplingFilterSpec spec = MakeRateChangeSpec(BlackmanWindow, 44100, 48000, 120);
  // The first two entries fail on a block below 6 * 120 = 720, the second by just one. The last
  // two have a large enough block and fail on the sample format.
  const struct {
    CSoundSampleType format;
    int64_t block;
  } refused[] = {{2, 4 * 120}, {6, 6 * 120 - 1}, {3, 6 * 120}, {8, 1024}};
  for (const auto& r : refused) {
    EXPECT_EQ(socket_test::CodeThrownBy([&] { CPushSampleRateConverterExact(target, spec, r.format, true, r.block, false); }), kSocketParameterError)
        << r.format << " " << r.block;
  }
  CCountedPtr<CPushSampleRateConverterExact> converter(
      new CPushSampleRateConverterExact(target, spec, 2, false, 1024, false));
  EXPECT_EQ(converter->GetSampleRate(), 44100);
  // A 16-bit target gets a float converter in front of it.
  ASSERT_EQ(WriteFrames(*converter, std::vector<uint8_t>(4 * 1000, 0), 5).count, 1000);
  // The first write began at position 5 and held 1000 frames, so the next must start at 1005.
  // Position 1004 would overlap by one frame and is refused, and the refusal leaves the expected
  // position where it was.
  EXPECT_EQ(WriteFrames(*converter, std::vector<uint8_t>(4 * 10, 0), 1004).result, kSocketParameterError);
  EXPECT_EQ(WriteFrames(*converter, std::vector<uint8_t>(4 * 10, 0), 1005).count, 10);
  EXPECT_EQ(WriteFrames(*converter, std::vector<uint8_t>(4 * 10, 0)).count, 10);
  EXPECT_FALSE(target->bytes.empty());
  // One pass of a small-T converter at a large up ratio fits its block.
  CCountedPtr<CPushSampleRateConverterExact> small(
      new CPushSampleRateConverterExact(target, MakeResamplingSpec(BlackmanWindow, 7, 1, 8), 6, true, 130, false));
  // A history of H frames has H - 8 + 1 places for an 8-tap window, and at a ratio of 7/1 each of
  // them yields 7 output frames. The output buffer has to hold all of them, as a full history may
  // be filtered in one pass.
  EXPECT_GE(small->GetOutputCapacity(), 7 * (small->GetHistoryCapacity() - 8 + 1));
  const auto t = WriteFrames(*small, std::vector<uint8_t>(8 * 2000, 0), 0);
  EXPECT_EQ(t.count, 2000);
}

// The numbers of the 44.1 -> 48 kHz default and the options' sizes.
TEST(SampleRateConverterTest, LengthsAndSizesOfTheDefaults) {
  CSoundPullSocketPtr source(new CBytesSoundSource(CSoundTraits(2, 2, 44100), std::vector<uint8_t>(4 * 1000, 0)));
  CSampleRateConverterPars pars;  // quality 0.5, 4 MiB, mode 1
  CCountedPtr<CSampleRateConverter> converter(
      new CSampleRateConverter(source, 48000, pars, BlackmanWindow, kSoundNoTimeOffset));
  auto* exact = dynamic_cast<CSampleRateConverterExact*>(converter->GetInner().Get());
  ASSERT_NE(exact, nullptr);
  EXPECT_TRUE(exact->UsesDouble());
  EXPECT_EQ(exact->taps, 120);
  // 4 MiB divided by the 4 bytes of a stereo 16-bit frame.
  EXPECT_EQ(exact->GetCacheCapacity(), 1048576);
  // 1000 * 160 / 147, rounded down.
  EXPECT_EQ(converter->GetLength(), 1088);
  std::vector<uint8_t> bytes;
  const auto t = ReadFrames(*converter, bytes, 2000, 0);
  // Reading goes on beyond GetLength until the first tap leaves the input. Output 1152 starts at
  // input 1058 - 59 = 999 and still counts; output 1153 would start at 1059 - 59 = 1000, which is
  // past the last frame.
  EXPECT_EQ(t.count, 1153);
  EXPECT_EQ(t.result, kSocketEndOfStream);

  pars.mode = 4;
  pars.bufferSize = 1048576;
  // Float stereo frames take 8 bytes, so the 1 MiB buffer alone would allow 131072 cached frames.
  // That is well above the limit of this mode, which makes the cap visible.
  CSoundPullSocketPtr floats(new CBytesSoundSource(CSoundTraits(6, 2, 44100), std::vector<uint8_t>(8 * 10, 0)));
  CCountedPtr<CSampleRateConverter> mode4(new CSampleRateConverter(floats, 48000, pars, BlackmanWindow,
                                                                   kSoundNoTimeOffset));
  auto* capped = dynamic_cast<CSampleRateConverterExact*>(mode4->GetInner().Get());
  ASSERT_NE(capped, nullptr);
  EXPECT_FALSE(capped->UsesDouble());
  EXPECT_EQ(capped->GetCacheCapacity(), 16384);

  pars.mode = 5;
  CCountedPtr<CSampleRateConverter> mode5(new CSampleRateConverter(source, 48000, pars, BlackmanWindow,
                                                                   kSoundNoTimeOffset));
  auto* chunky = dynamic_cast<CSampleRateConverterChunky*>(mode5->GetInner().Get());
  ASSERT_NE(chunky, nullptr);
  // Both chunks are 160 times a term of the ratio, 147 * 160 in and 160 * 160 out, so a chunk
  // converts to a whole number of output frames.
  EXPECT_EQ(chunky->GetInputChunk(), 23520);
  EXPECT_EQ(chunky->GetOutputChunk(), 25600);

  pars.mode = 1;
  pars.padding = true;
  CCountedPtr<CSampleRateConverter> padded(new CSampleRateConverter(source, 48000, pars, BlackmanWindow,
                                                                    kSoundNoTimeOffset));
  EXPECT_EQ(padded->GetLengthPadding(), 136);
  // Padding is added on top of the converted length, giving 1224 frames for the same 1000 input
  // frames.
  EXPECT_EQ(padded->GetLength(), 1088 + 136);
}

TEST(SampleRateConverterTest, RefusedRequestsAndRates) {
  CSoundPullSocketPtr source(new CBytesSoundSource(CSoundTraits(2, 1, 44100), std::vector<uint8_t>(2 * 100, 0)));
  CCountedPtr<CSampleRateConverterExact> exact(new CSampleRateConverterExact(
      source, MakeRateChangeSpec(BlackmanWindow, 44100, 48000, 120), false, 1024, 0, kSoundNoTimeOffset));
  std::vector<uint8_t> bytes;
  // No position is given, which asks for a sequential read. The exact converter has no read
  // position of its own, so it must refuse; CSampleRateConverter is the class that keeps one.
  const auto t = ReadFrames(*exact, bytes, 10);
  EXPECT_EQ(t.result, kSocketParameterError);
  EXPECT_EQ(t.count, 0);
  for (int32_t rate : {0, -48000, kSoundMaxSampleRate + 1}) {
    EXPECT_EQ(socket_test::CodeThrownBy([&] { CSampleRateConverter(source, rate, CSampleRateConverterPars(), BlackmanWindow, kSoundNoTimeOffset); }), kSocketParameterError)
        << rate;
  }
  // A source that reports a rate of 0 leaves no ratio to build a filter from, even though the
  // target rate is valid.
  CSoundPullSocketPtr silentRate(new CBytesSoundSource(CSoundTraits(2, 1, 0), {}));
  EXPECT_EQ(socket_test::CodeThrownBy([&] { CSampleRateConverter(silentRate, 48000, CSampleRateConverterPars(), BlackmanWindow, kSoundNoTimeOffset); }), kSocketParameterError);
  // A later filter description needing more head and tail room than the cache has.
  EXPECT_FALSE(exact->SetFilterSpec(MakeRateChangeSpec(BlackmanWindow, 44100, 48000, 128), false, kSoundNoTimeOffset));
  // 64 taps fit the room made for 120, so this succeeds, and it also shows that the refusal just
  // before left the converter usable.
  EXPECT_TRUE(exact->SetFilterSpec(MakeRateChangeSpec(BlackmanWindow, 44100, 48000, 64), false, kSoundNoTimeOffset));
}

TEST(SampleRateConverterTest, EqualRatesCopyFromThePeakFrame) {
  std::vector<int16_t> samples(300);
  // The values climb from -14000 to 15003 without repeating, so a copy that is off by even one
  // frame cannot go unnoticed.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 97 - 14000);
  CSoundPullSocketPtr source(new CBytesSoundSource(CSoundTraits(2, 1, 44100), sound_test::BytesOf(samples)));
  CCountedPtr<CSampleRateConverter> converter(
      new CSampleRateConverter(source, 48000, CSampleRateConverterPars(), BlackmanWindow, kSoundNoTimeOffset));
  // The converter is built for 48 kHz and then switched, so the equal-rate path is reached through
  // a change of rate rather than through construction.
  ASSERT_TRUE(converter->SetOutputSampleRate(44100, kSoundNoTimeOffset));
  EXPECT_EQ(converter->GetSampleRate(), 44100);
  // The copy and the filter's unit impulse agree: output n is input n.
  for (int64_t at : {int64_t(0), int64_t(123)}) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadFrames(*converter, bytes, 50, at).count, 50);
    const std::vector<float> got = sound_test::ValuesOf<float>(bytes);
    // Dividing a 16-bit value by 32768 is exact in float32, so plain equality is the right check.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], float(samples[size_t(at) + i] / 32768.0)) << at + i;
  }
}

// The loose-options form is the options form with the processor's choice of
// coefficients and no time offset; a chunky converter made first (it preloads
// from the source) leaves no trace in what is read.
TEST(SampleRateConverterTest, LooseOptionsFormEqualsTheOptionsForm) {
  const ModelCase& c = Vectors().cases[0];
  // Makes a new source per call, so that no converter starts from a position or state another one
  // left behind.
  const auto source = [&] {
    return CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(2, 2, 44100), RateSampleBytes(c.in, 2)));
  };
  CSampleRateConverterPars pars;
  pars.mode = CSampleRateConverterPars::kModeByProcessor;
  pars.bufferSize = 1048576;
  pars.padding = true;
  CCountedPtr<CSampleRateConverter> expected(
      new CSampleRateConverter(source(), 48000, pars, BlackmanWindow, kSoundNoTimeOffset));
  std::vector<uint8_t> want;
  ReadFrames(*expected, want, 300, 0);
  for (const bool chunkyFirst : {false, true}) {
    CCountedPtr<CSampleRateConverter> loose(
        new CSampleRateConverter(source(), 48000, 0.5, true, BlackmanWindow, 1048576, 12345, chunkyFirst));
    auto* exact = dynamic_cast<CSampleRateConverterExact*>(loose->GetInner().Get());
    ASSERT_NE(exact, nullptr) << chunkyFirst;
    // The choice between double and float tables depends on the processor, so it is compared with
    // the options form rather than with a fixed value.
    EXPECT_EQ(exact->UsesDouble(), dynamic_cast<CSampleRateConverterExact&>(*expected->GetInner()).UsesDouble());
    // The 12345 passed to the loose form must not turn up as a time offset.
    EXPECT_EQ(exact->GetTimeOffset(), kSoundNoTimeOffset);
    EXPECT_EQ(loose->GetLengthPadding(), 136);
    EXPECT_EQ(loose->GetLength(), expected->GetLength());
    std::vector<uint8_t> got;
    ReadFrames(*loose, got, 300, 0);
    EXPECT_EQ(got, want) << chunkyFirst;
  }
}

TEST(SampleRateConverterTest, SequentialReadsContinueAndReplaceSourceKeepsTheRate) {
  const ModelCase& c = Vectors().cases[0];  // 160/147, stereo 16-bit
  CCountedPtr<CSampleRateConverter> converter(
      new CSampleRateConverter(CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(2, 2, 44100),
                                                                         RateSampleBytes(c.in, 2))),
                               48000, CSampleRateConverterPars(), BlackmanWindow, kSoundNoTimeOffset));
  std::vector<uint8_t> a, b;
  ASSERT_EQ(ReadFrames(*converter, a, 100).count, 100);
  ASSERT_EQ(ReadFrames(*converter, b, 100).count, 100);
  // The position counts output frames, here two reads of 100.
  EXPECT_EQ(converter->GetReadPosition(), 200);
  std::vector<float> got = sound_test::ValuesOf<float>(a);
  const std::vector<float> second = sound_test::ValuesOf<float>(b);
  got.insert(got.end(), second.begin(), second.end());
  // 400 samples are the 200 stereo frames of both reads, so a gap or repeat at the seam would
  // break the match.
  ExpectNearModel(got, c.out, 400, kDoubleTableTolerance, "sequential");

  // The same sound at 32 kHz: the output rate stays 48 kHz, the filter now
  // runs 3/2.
  CSoundPullSocketPtr other(new CBytesSoundSource(CSoundTraits(2, 2, 32000), RateSampleBytes(c.in, 2)));
  ASSERT_TRUE(converter->ReplaceSource(other));
  EXPECT_EQ(converter->GetSampleRate(), 48000);
  auto* exact = dynamic_cast<CSampleRateConverterExact*>(converter->GetInner().Get());
  ASSERT_NE(exact, nullptr);
  // 48000 / 32000 reduces to 3/2. The inner converter must have rebuilt its filter for the new
  // source instead of keeping 160/147.
  EXPECT_EQ(exact->outputCount, 3);
  EXPECT_EQ(exact->inputCount, 2);
  EXPECT_EQ(exact->GetSampleRate(), 48000);
  EXPECT_EQ(converter->GetLength(), 700 * 3 / 2);
  std::vector<uint8_t> c3;
  EXPECT_EQ(ReadFrames(*converter, c3, 10, 0).count, 10);
  // Another channel count cannot take the source's place.
  EXPECT_FALSE(converter->ReplaceSource(
      CSoundPullSocketPtr(new CBytesSoundSource(CSoundTraits(2, 1, 32000), std::vector<uint8_t>(20)))));
}

// A negative time offset reads the input later by that many frames: the
// same as the input behind as many zero frames. Down by 3 with T = 16 the
// windows of the first outputs lie wholly before the input, further back
// than the head room reaches.
TEST(SampleRateConverterTest, TimeOffsetEqualsAZeroPaddedInput) {
  const ModelCase& c = Vectors().cases[3];
  // The scenario depends on this ratio, so a reordered vector file should stop the test here
  // instead of quietly weakening it.
  ASSERT_EQ(c.down, 3);
  constexpr int64_t kDelay = 100;
  // The delay is in frames and the vector holds samples, hence the multiplication by the channels.
  std::vector<double> padded(size_t(kDelay * c.channels), 0.0);
  padded.insert(padded.end(), c.in.begin(), c.in.end());
  CSoundPullSocketPtr paddedSource(new CBytesSoundSource(CSoundTraits(c.format, c.channels, c.down * 300),
                                                         RateSampleBytes(padded, c.format)));
  CCountedPtr<CSampleRateConverterExact> reference(
      new CSampleRateConverterExact(paddedSource, ModelSpec(c), true, 2048, 0, kSoundNoTimeOffset));
  CCountedPtr<CSampleRateConverterExact> offset(
      new CSampleRateConverterExact(ModelSource(c), ModelSpec(c), true, 2048, 0, -kDelay));
  EXPECT_EQ(offset->GetTimeOffset(), -kDelay);
  // The offset counts towards the length too: the delayed input is as long as the one with the
  // zeros in front.
  EXPECT_EQ(offset->GetLength(), reference->GetLength());
  std::vector<uint8_t> want, got;
  const auto w = ReadFrames(*reference, want, 1000, 0);
  const auto g = ReadFrames(*offset, got, 1000, 0);
  EXPECT_EQ(g.count, w.count);
  // Exact equality: leading silence produced by the offset must match what the filter makes of
  // real zero frames.
  EXPECT_EQ(sound_test::ValuesOf<float>(got), sound_test::ValuesOf<float>(want));
  // Leading silence, then filtered frames, from a position inside both.
  ASSERT_EQ(ReadFrames(*offset, got, 40, 10).count, 40);
  const std::vector<float> part = sound_test::ValuesOf<float>(got);
  const std::vector<float> whole = sound_test::ValuesOf<float>(want);
  EXPECT_EQ(part, std::vector<float>(whole.begin() + 10, whole.begin() + 50));
  // Together these two checks prove that the 40 frames really cross from silence into sound;
  // otherwise the comparison above could pass on silence alone.
  EXPECT_EQ(part.front(), 0.0f);
  EXPECT_NE(part.back(), 0.0f);
}

TEST(SampleRateConverterTest, SidebandFollowsTheOutputPositions) {
  const ModelCase& c = Vectors().cases[0];  // 160/147
  CCountedPtr<CBytesSoundSource> source(
      new CBytesSoundSource(CSoundTraits(2, 2, 44100), RateSampleBytes(c.in, 2)));
  // Tags sit at input frames and must come out at position * 160 / 147: 0 stays 0, 147 becomes 160
  // and 441 becomes 480.
  source->tags = {{0, 1}, {147, 2}, {441, 3}};
  CCountedPtr<CSampleRateConverterExact> converter(
      new CSampleRateConverterExact(source, ModelSpec(c), true, 4096, 0, kSoundNoTimeOffset));
  std::vector<uint8_t> bytes;
  const auto first = ReadFrames(*converter, bytes, 300, 0);
  EXPECT_EQ(first.sideband, (socket_test::Entries{{0, 1}, {160, 2}}));
  const auto second = ReadFrames(*converter, bytes, 300, 300);
  // Output 480 lies in the second read, which covers 300 to 599. It is reported as a position in
  // the stream, not as 180 from the start of the request.
  EXPECT_EQ(second.sideband, (socket_test::Entries{{480, 3}}));
}

// SNR over the signal, leaving out the filter's transients at both ends.
double SnrDb(const std::vector<float>& got, const std::vector<double>& ideal, int32_t channel, size_t skip) {
  double signal = 0.0, noise = 0.0;
  const size_t frames = std::min(got.size(), ideal.size()) / 2;
  // Written as an addition because frames - skip would wrap around for short unsigned counts. With
  // too few frames the loop does not run, the ratio becomes 0 / 0, and the resulting NaN fails the
  // caller's EXPECT_GT.
  for (size_t f = skip; f + skip < frames; ++f) {
    const double want = ideal[f * 2 + size_t(channel)];
    const double err = got[f * 2 + size_t(channel)] - want;
    signal += want * want;
    noise += err * err;
  }
  // A ratio of powers, hence the factor 10: noise at a millionth of the signal's power gives 60
  // dB.
  return 10.0 * std::log10(signal / noise);
}

TEST(SampleRateConverterTest, QualityAgainstAnIdealBandLimitedSignal) {
  for (const QualityCase& q : Vectors().quality) {
    CSoundPullSocketPtr source(
        new CBytesSoundSource(CSoundTraits(q.format, 2, q.from), RateSampleBytes(q.in, q.format)));
    // Goes through the adapter chain instead of building a converter directly, so the figures
    // describe what a consumer gets with default options.
    CSoundPullSocketPtr adapted = source->MakeAdaptedSocket(CSoundTraits(6, 2, q.to));
    std::vector<uint8_t> bytes;
    ReadFrames(*adapted, bytes, int64_t(q.ideal.size()) / 2, 0);
    const std::vector<float> got = sound_test::ValuesOf<float>(bytes);
    // Channel 0 carries the sines and channel 1 the sweep. 200 frames are dropped at either end,
    // where the filter window reaches outside the input.
    const double sines = SnrDb(got, q.ideal, 0, 200), sweep = SnrDb(got, q.ideal, 1, 200);
    std::printf("SNR %d -> %d Hz, %s: sines %.1f dB, sweep to 0.9 x Nyquist %.1f dB\n", q.from, q.to,
                q.format == 2 ? "16-bit" : "float", sines, sweep);
    // 16-bit input is bound by its own quantisation (about 88 dB here);
    // float input shows the filter's own error.
    const double floor = q.format == 2 ? 84.0 : 95.0;
    // A floor of 95 dB allows an error of about 1.8e-5 of the signal's RMS level, and 84 dB about
    // 6.3e-5.
    EXPECT_GT(sines, floor) << q.from << " -> " << q.to << " format " << q.format;
    EXPECT_GT(sweep, floor) << q.from << " -> " << q.to << " format " << q.format;
  }
}

}  // namespace
