// The decoder against Debian's ffmpeg: streams made by ffmpeg's two Layer II
// encoders (its own and libtwolame, which also writes joint stereo, dual
// channel, CRC words and ancillary data), decoded by us and by ffmpeg's
// decoders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/command_output.h"
#include "mpeg/testing/mad_test_support.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MADFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    char dir[] = "/tmp/mad_ffmpeg_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    mDir = dir;
  }
  void TearDown() override {
    if (!mDir.empty()) std::system(("rm -rf " + mDir).c_str());
  }

  // A second of two tones per channel (and a chirp, so that every subband
  // sees signal) coded by ffmpeg; empty when ffmpeg fails.
  std::vector<uint8_t> Encode(int rate, int channels, const std::string& codec) {
    const std::string path = mDir + "/in.mp2";
    const std::string source =
        channels == 1 ? "0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(200+4000*t)*t)"
                      : "0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(200+4000*t)*t)|0.3*sin(2*PI*1234*t)+0.2*sin(2*PI*5555*t)";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + source +
                                ":s=" + std::to_string(rate) + ":d=1' " + codec + " -f mp2 " + path;
    if (std::system(command.c_str()) != 0) return {};
    return ReadFile(path);
  }

  // ffmpeg's decode of the last encoded stream as raw samples.
  std::vector<uint8_t> FfmpegDecode(const std::string& decoder, const std::string& format) {
    const std::string out = mDir + "/out.raw";
    const std::string command = "ffmpeg -nostdin -v error -y -c:a " + decoder + " -i " + mDir +
                                "/in.mp2 -f " + format + " " + out;
    if (std::system(command.c_str()) != 0) return {};
    return ReadFile(out);
  }

  // Where ffmpeg's demuxer takes its first frame: it passes over a first
  // frame of libtwolame's as a tag, so both decoders start there.
  size_t FirstPacket() {
    const CCommandOutput out = RunCommandOutput("ffprobe -v error -read_intervals %+#1 -show_entries packet=pos -of csv=p=0 " +
                                                mDir + "/in.mp2");
    return out.Succeeded() ? std::stoul(out.text) : 0;
  }

  std::string mDir;
};

struct CDifference {
  double maxAbs = 0;
  double rms = 0;
};

template <class T>
CDifference Compare(const std::vector<T>& ours, const std::vector<T>& theirs, double unit) {
  CDifference d;
  double sum = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const double e = (double(ours[i]) - double(theirs[i])) / unit;
    d.maxAbs = std::max(d.maxAbs, std::fabs(e));
    sum += e * e;
  }
  d.rms = ours.empty() ? 0 : std::sqrt(sum / double(ours.size()));
  return d;
}

std::vector<float> ToFloats(const std::vector<uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

TEST_F(MADFfmpegTest, LayerIIStreamsMatchFfmpegsDecode) {
  const struct {
    int rate, channels;
    const char* codec;
  } cases[] = {
      // MPEG-1: each of the four allocation tables and their subband limits.
      {48000, 2, "-c:a mp2 -b:a 384k"},   // 192 kbit/s a channel: 27 subbands
      {44100, 2, "-c:a mp2 -b:a 192k"},   // 96 a channel at 44.1 kHz: 30
      {32000, 1, "-c:a mp2 -b:a 48k"},    // 12 subbands
      {48000, 2, "-c:a mp2 -b:a 64k"},    // 32 a channel: 8
      {44100, 1, "-c:a mp2 -b:a 160k"},
      {48000, 2, "-c:a libtwolame -b:a 128k -mode joint_stereo"},
      {44100, 2, "-c:a libtwolame -b:a 112k -mode joint_stereo"},
      {32000, 2, "-c:a libtwolame -b:a 192k -mode dual_channel -error_protection 1"},
      {48000, 2, "-c:a libtwolame -b:a 256k -error_protection 1 -energy_levels 1"},
      {48000, 1, "-c:a libtwolame -b:a 96k -mode mono -error_protection 1"},
      // The lower sampling frequencies.
      {24000, 2, "-c:a mp2 -b:a 96k"},
      {22050, 1, "-c:a mp2 -b:a 64k"},
      {16000, 2, "-c:a libtwolame -b:a 48k -mode joint_stereo -error_protection 1"},
      {24000, 1, "-c:a libtwolame -b:a 32k -mode mono"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + c.codec);
    std::vector<uint8_t> stream = Encode(c.rate, c.channels, c.codec);
    ASSERT_FALSE(stream.empty());
    const size_t first = FirstPacket();
    ASSERT_LT(first, stream.size());
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(first));

    // float32 against ffmpeg's float decoder: both run the same synthesis
    // in single precision, so they differ by rounding alone (seen: at most
    // 3.2e-6, RMS 4e-7). The bounds keep a threefold margin and stay below
    // a third of a 16-bit step (3.05e-5); a wrong table entry, scale factor
    // or bit shows as 1e-3 or more.
    const std::vector<float> theirs = ToFloats(FfmpegDecode("mp2float", "f32le"));
    CMADTestRun run(stream, 6);
    run.decoder->Pump();
    EXPECT_EQ(run.emitter->discarded, 0);
    ASSERT_FALSE(run.emitter->traits.empty());
    EXPECT_EQ(run.emitter->traits[0].mChannelCount, c.channels);
    EXPECT_EQ(run.emitter->traits[0].mSampleRate, c.rate);
    const std::vector<float> ours = run.emitter->Samples<float>();
    ASSERT_EQ(ours.size(), theirs.size());
    const CDifference f = Compare(ours, theirs, 1.0);
    EXPECT_LT(f.maxAbs, 1e-5);
    EXPECT_LT(f.rms, 1.2e-6);

    // 16-bit against ffmpeg's fixed-point decoder, in steps of 1/32768: its
    // integer arithmetic rounds differently from our rounding of the float
    // result, by one step at most, in about a quarter of the samples (RMS
    // 0.5 seen).
    const std::vector<uint8_t> theirs16 = FfmpegDecode("mp2", "s16le");
    CMADTestRun run16(stream, 2);
    run16.decoder->Pump();
    const std::vector<int16_t> ours16 = run16.emitter->Samples<int16_t>();
    std::vector<int16_t> ref16(theirs16.size() / 2);
    std::memcpy(ref16.data(), theirs16.data(), ref16.size() * 2);
    ASSERT_EQ(ours16.size(), ref16.size());
    const CDifference s = Compare(ours16, ref16, 1.0);
    EXPECT_LE(s.maxAbs, 1.0);
    EXPECT_LT(s.rms, 0.6);
  }
}

TEST_F(MADFfmpegTest, DamagedLayerIIStreamsStayInBounds) {
  // Bit flips in the allocations, scale factors and samples of joint-stereo
  // frames with CRC words and ancillary data (the sanitizers catch any
  // stray access), and cuts at every kind of place: each decoded frame has
  // its full sample count and the decoder gets to the end.
  const std::vector<uint8_t> stream =
      Encode(48000, 2, "-c:a libtwolame -b:a 160k -mode joint_stereo -error_protection 1 -energy_levels 1");
  ASSERT_FALSE(stream.empty());
  uint32_t seed = 777;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> damaged(stream.begin(), stream.begin() + std::ptrdiff_t(next() % stream.size() + 1));
    for (int i = 0; i < 30; ++i) damaged[next() % damaged.size()] ^= uint8_t(1u << (next() % 8));
    CMADTestRun run(damaged, round % 2 ? 2 : 6, int32_t(next() & 1));
    run.decoder->Pump();
    for (int32_t n : run.emitter->emitted) EXPECT_EQ(n, 1152);
    CSoundTraits traits;
    EXPECT_EQ(run.decoder->PeekFrame(&traits), 0);
  }
}

}  // namespace
