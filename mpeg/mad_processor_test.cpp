#include "mpeg/mad_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/testing/mad_test_support.h"

namespace {

struct CLayer1Vector {
  std::string name;
  int32_t channels = 0;
  std::vector<uint8_t> stream;
  std::vector<double> samples;
};

// The packer's streams and the numpy model's samples (testdata/mad_layer1_vectors.py).
const std::vector<CLayer1Vector>& Layer1Vectors() {
  static const std::vector<CLayer1Vector> vectors = [] {
    std::vector<CLayer1Vector> out;
    std::ifstream in(TARNIX_TEST_DATA_DIR "/mad_layer1_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "stream") {
        CLayer1Vector v;
        std::string hex;
        words >> v.name >> v.channels >> hex;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) v.stream.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(v);
      } else if (kind == "samples" && !out.empty()) {
        size_t count = 0;
        words >> count;
        out.back().samples.resize(count);
        for (double& s : out.back().samples) words >> s;
      }
    }
    return out;
  }();
  return vectors;
}

const CLayer1Vector& Vector(const std::string& name) {
  for (const CLayer1Vector& v : Layer1Vectors()) {
    if (v.name == name) return v;
  }
  ADD_FAILURE() << "no vector " << name;
  static const CLayer1Vector none;
  return none;
}

std::vector<float> DecodeFloats(const std::vector<uint8_t>& stream, int32_t forceStereo = 0) {
  CMADTestRun run(stream, 6, forceStereo);
  run.decoder->Pump();
  return run.emitter->Samples<float>();
}

double MaxDifference(const std::vector<float>& ours, const std::vector<double>& model) {
  double worst = 0;
  for (size_t i = 0; i < ours.size() && i < model.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - model[i]));
  return worst;
}

TEST(MADLayer1Test, FramesMatchTheModelOfTheStandard) {
  ASSERT_FALSE(Layer1Vectors().empty());
  for (const CLayer1Vector& v : Layer1Vectors()) {
    SCOPED_TRACE(v.name);
    CMADTestRun run(v.stream, 6);
    run.decoder->Pump();
    EXPECT_EQ(run.emitter->discarded, 0);
    ASSERT_EQ(run.emitter->emitted, std::vector<int32_t>(4, 384));
    EXPECT_EQ(run.emitter->traits[0].mChannelCount, v.channels);
    const std::vector<float> ours = run.emitter->Samples<float>();
    ASSERT_EQ(ours.size(), v.samples.size());
    // Single against double precision at amplitudes up to 5: a few float
    // steps (ffmpeg's Layer I decoder differs from the model by 2e-5 too).
    EXPECT_LT(MaxDifference(ours, v.samples), 3e-5);
  }
}

TEST(MADLayer1Test, BothKernelBuildsAgree) {
  // The build records hold the same decoder compiled for AVX2 and for SSE:
  // every record of both units answers, and a frame decodes to the same
  // samples through either build the processor can run.
  const uint32_t runnable = RunnableKernelBuilds();
  for (int32_t record = 0; record < 15; ++record) {
    EXPECT_NE(GetLayer1Kernel(record, -1), nullptr) << record;
    EXPECT_NE(GetLayer2Kernel(record, -1), nullptr) << record;
  }
  EXPECT_EQ(GetLayer1Kernel(15, -1), nullptr);
  EXPECT_EQ(GetLayer2Kernel(-1, -1), nullptr);
  if ((runnable & (1u << kBuildAvx2)) == 0 || (runnable & (1u << kBuildSse)) == 0) GTEST_SKIP();
  EXPECT_NE(GetLayer1Kernel(0, kBuildAvx2), GetLayer1Kernel(0, kBuildSse));
  const CLayer1Vector& v = Vector("joint44_bound8");
  CKernelUnitPreference& unit = Layer1Preference();
  const int32_t kept = unit.preferred;
  unit.preferred = kBuildAvx2;
  const std::vector<float> avx = DecodeFloats(v.stream);
  unit.preferred = kBuildSse;
  const std::vector<float> sse = DecodeFloats(v.stream);
  unit.preferred = kept;
  ASSERT_FALSE(avx.empty());
  EXPECT_EQ(avx, sse);
}

TEST(MADProcessorTest, SearchPassesGarbageAndFalseSyncs) {
  const CLayer1Vector& v = Vector("stereo44_padded");
  const std::vector<float> clean = DecodeFloats(v.stream);
  // A false sync whose header is invalid (free format), one with a reserved
  // layer, then bytes that look like nothing.
  std::vector<uint8_t> noisy = {0x00, 0xFF, 0xFF, 0xF0, 0x00, 0x12, 0xFF, 0xF9, 0x94, 0x00, 0xFF, 0x13, 0x37};
  noisy.insert(noisy.end(), v.stream.begin(), v.stream.end());
  EXPECT_EQ(DecodeFloats(noisy), clean);
}

TEST(MADProcessorTest, ForceStereoAndGains) {
  const CLayer1Vector& v = Vector("mono48");
  const std::vector<float> mono = DecodeFloats(v.stream);
  CMADTestRun run(v.stream, 6, 0x100 | 1);  // only the low byte counts
  run.decoder->SetGains(0.5, 2.0);
  run.decoder->Pump();
  ASSERT_FALSE(run.emitter->traits.empty());
  EXPECT_EQ(run.emitter->traits[0].mChannelCount, 2);
  const std::vector<float> both = run.emitter->Samples<float>();
  ASSERT_EQ(both.size(), 2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(both[2 * i], mono[i] * 0.5f) << i;
    ASSERT_EQ(both[2 * i + 1], mono[i] * 2.0f) << i;
  }
  // A high byte alone does not force stereo.
  CMADTestRun plain(v.stream, 6, 0x100);
  plain.decoder->Pump();
  EXPECT_EQ(plain.emitter->traits[0].mChannelCount, 1);
}

uint32_t Swap32(uint32_t v) { return v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24; }

TEST(MADProcessorTest, OutputSampleTypes) {
  // Loud random frames: the integer types round and clip the float result.
  const CLayer1Vector& v = Vector("joint32_bound12");
  const std::vector<float> f = DecodeFloats(v.stream);
  ASSERT_FALSE(f.empty());
  const auto expect16 = [](float x) {
    const float y = x * 32768.0f;
    return y >= 32767.0f ? int16_t(32767) : y <= -32768.0f ? int16_t(-32768) : int16_t(std::lround(y));
  };
  const auto expect25 = [](float x) {
    const float y = x * 16777216.0f;
    return y >= 16777215.0f ? 16777215 : y <= -16777216.0f ? -16777216 : int32_t(std::lround(y));
  };
  CMADTestRun s16(v.stream, 2), swapped16(v.stream, 14), s25(v.stream, 25), swapped25(v.stream, 26);
  for (CMADTestRun* r : {&s16, &swapped16, &s25, &swapped25}) r->decoder->Pump();
  const std::vector<int16_t> a = s16.emitter->Samples<int16_t>();
  const std::vector<uint16_t> b = swapped16.emitter->Samples<uint16_t>();
  const std::vector<int32_t> c = s25.emitter->Samples<int32_t>();
  const std::vector<uint32_t> d = swapped25.emitter->Samples<uint32_t>();
  ASSERT_EQ(a.size(), f.size());
  ASSERT_EQ(b.size(), f.size());
  ASSERT_EQ(c.size(), f.size());
  ASSERT_EQ(d.size(), f.size());
  int clipped = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    ASSERT_EQ(a[i], expect16(f[i])) << i;
    ASSERT_EQ(uint16_t(b[i] << 8 | b[i] >> 8), uint16_t(a[i])) << i;
    ASSERT_EQ(c[i], expect25(f[i])) << i;
    ASSERT_EQ(Swap32(d[i]), uint32_t(c[i])) << i;
    clipped += std::fabs(f[i]) >= 1.0f;
  }
  EXPECT_GT(clipped, 0);
  // The wide 24-bit type is reported but not decoded.
  CMADTestRun wide(v.stream, 4);
  wide.decoder->Pump();
  EXPECT_TRUE(wide.emitter->emitted.empty());
  EXPECT_EQ(wide.emitter->discarded, 4);
  CSoundTraits traits;
  CMADTestRun peek(v.stream, 4);
  EXPECT_EQ(peek.decoder->PeekFrame(&traits), 384);
  EXPECT_EQ(traits.mSampleType, 4);
  EXPECT_EQ(peek.decoder->GetBytesPerSample(), 4);
}

TEST(MADProcessorTest, UnalignedBuffersGetTheSameSamples) {
  const CLayer1Vector& v = Vector("dual32_crc");
  for (int32_t type : {2, 6}) {
    CMADTestRun aligned(v.stream, type), unaligned(v.stream, type);
    unaligned.emitter->misalign = 2;
    aligned.decoder->Pump();
    unaligned.decoder->Pump();
    ASSERT_FALSE(aligned.emitter->bytes.empty());
    EXPECT_EQ(aligned.emitter->bytes, unaligned.emitter->bytes) << type;
  }
}

TEST(MADProcessorTest, LayerIIIFramesAreFoundButNotDecoded) {
  // MPEG-1 Layer III, 48 kHz, 128 kbit/s: 384-byte frames of zeros.
  std::vector<uint8_t> stream;
  for (int i = 0; i < 3; ++i) {
    const uint8_t header[4] = {0xFF, 0xFB, 0x94, 0x00};
    stream.insert(stream.end(), header, header + 4);
    stream.resize(stream.size() + 380, 0);
  }
  CMADTestRun run(stream, 2);
  CSoundTraits traits;
  EXPECT_EQ(run.decoder->PeekFrame(&traits), 1152);
  EXPECT_EQ(traits.mSampleRate, 48000);
  EXPECT_EQ(traits.mChannelCount, 2);
  std::vector<int16_t> out(2 * 1152);
  EXPECT_EQ(run.decoder->DecodeFrame(out.data(), 1152), 0);
  run.decoder->Pump();
  EXPECT_TRUE(run.emitter->emitted.empty());
  EXPECT_GE(run.emitter->discarded, 2);
}

TEST(MADProcessorTest, ShortBuffersAndTruncatedFrames) {
  const CLayer1Vector& v = Vector("stereo44_padded");
  {
    // A capacity below the frame's samples, or a buffer whose bytes hold
    // fewer, decodes nothing and leaves the frame for a bigger buffer.
    CMADTestRun run(v.stream, 6);
    CSoundTraits traits;
    ASSERT_EQ(run.decoder->PeekFrame(&traits), 384);
    std::vector<float> out(2 * 384);
    EXPECT_EQ(run.decoder->DecodeFrame(out.data(), 383), 0);
    XDAudioBufferInfo small{out.data(), int32_t(out.size() * 4 - 4), 0};
    EXPECT_EQ(run.decoder->DecodeInto(small, 384), 0);
    EXPECT_EQ(run.decoder->DecodeFrame(nullptr, 384), 0);
    XDAudioBufferInfo whole{out.data(), int32_t(out.size() * 4), 0};
    EXPECT_EQ(run.decoder->DecodeInto(whole, 384), 384);
  }
  // The stream cut inside every frame's header or samples: the frames
  // before the cut decode, the cut one does not, and nothing reads past the
  // bytes.
  const std::vector<float> clean = DecodeFloats(v.stream);
  size_t frameStart = 0;
  for (int frame = 0; frame < 4; ++frame) {
    MADFrameHeader h;
    ASSERT_TRUE(ParseMADHeader(uint32_t(v.stream[frameStart]) << 24 | uint32_t(v.stream[frameStart + 1]) << 16 |
                                   uint32_t(v.stream[frameStart + 2]) << 8 | v.stream[frameStart + 3],
                               &h));
    const size_t length = size_t(h.frameLength);
    for (size_t cut : {frameStart + 2, frameStart + 5, frameStart + 40}) {
      const std::vector<uint8_t> part(v.stream.begin(), v.stream.begin() + std::ptrdiff_t(cut));
      const std::vector<float> got = DecodeFloats(part);
      ASSERT_EQ(got.size(), size_t(frame) * 768) << cut;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), clean.begin())) << cut;
    }
    frameStart += length;
  }
}

TEST(MADProcessorTest, InputEndingInsideAHeaderEndsTheFrameLoop) {
  // Layer II headers with a CRC word, the input ending after 4 and 5 bytes:
  // the frame is found, cannot be decoded, and the loop goes past it.
  for (size_t size : {4u, 5u}) {
    const std::vector<uint8_t> stream = {0xFF, 0xFC, 0xA4, 0x00, 0x12};
    CMADTestRun run(std::vector<uint8_t>(stream.begin(), stream.begin() + std::ptrdiff_t(size)), 2);
    run.decoder->Pump();
    EXPECT_EQ(run.emitter->discarded, 1) << size;
    EXPECT_TRUE(run.emitter->emitted.empty());
  }
}

TEST(MADProcessorTest, CorruptFramesNeverReadOutOfBounds) {
  // Random byte damage to every stream (the sanitizers catch any stray
  // access); the decoder must get through each one.
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const CLayer1Vector& v : Layer1Vectors()) {
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> damaged = v.stream;
      for (int i = 0; i < 12; ++i) damaged[next() % damaged.size()] ^= uint8_t(1u << (next() % 8));
      for (int32_t type : {2, 6}) {
        CMADTestRun run(damaged, type, int32_t(next() & 1));
        run.decoder->Pump();
        for (int32_t n : run.emitter->emitted) EXPECT_EQ(n, 384);
      }
    }
  }
}

}  // namespace
