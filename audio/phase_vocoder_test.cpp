// The channel phase vocoder: vocoder description checks and the shared constants, output
// counts per frame and over long runs at several speeds, and speed 1
// reproducing its input after the frame's delay.
#include "audio/phase_vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "base/objects/result.h"
#include "base/system/cpu_features.h"
#include "base/system/kernel_builds.h"

namespace {

// A few partials that fall between bins, at 48 kHz.
std::vector<float> Partials(int64_t count) {
  std::vector<float> out(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const double t = double(i) / 48000.0;
    out[size_t(i)] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                                        0.2 * std::sin(2 * std::numbers::pi * 1234.5 * t + 1.0) +
                                        0.1 * std::sin(2 * std::numbers::pi * 3000.7 * t + 2.0));
  }
  return out;
}

// Feeds the input hop by hop; the per-call output counts go to perCall.
std::vector<float> Vocode(CChannelPhaseVocoder& v, const std::vector<float>& in, double speed, double pitch,
                       std::vector<int32_t>* perCall = nullptr) {
  const int32_t hop = v.Hop();
  std::vector<float> out;
  std::vector<float> room(size_t(v.frameSize) * 64 + 2);
  for (size_t at = 0; at + size_t(hop) <= in.size(); at += size_t(hop)) {
    const int32_t n = v.Process(room.data(), 1, pitch, speed, hop, in.data() + at, 1);
    if (perCall != nullptr) perCall->push_back(n);
    out.insert(out.end(), room.begin(), room.begin() + n);
  }
  return out;
}

UlqResult ThrownBy(const CPhaseVocoderSpec& spec) {
  try {
    CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder(spec, true));
  } catch (int code) {
    return code;
  }
  return kResultSuccess;
}

TEST(PhaseVocoder, SpecsOutsideTheTablesAreRefused) {
  struct Case {
    CPhaseVocoderSpec spec;
    UlqResult expected;
  };
  const Case cases[] = {
      {{512, 16}, kResultSuccess},  {{65536, 16}, kResultSuccess}, {{511, 16}, kResultFail},
      {{768, 16}, kResultFail},     {{512, 15}, kResultFail},      {{131072, 16}, kResultFail},
      {{0, 16}, kResultFail},       {{-1024, 16}, kResultFail},    {{1 << 30, 16}, kResultFail},
      {{512, 512}, kResultSuccess}, {{512, 513}, kResultFail},     {{2048, 1 << 30}, kResultFail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownBy(c.spec), c.expected) << c.spec.frameSize << "/" << c.spec.overlap;
  }
}

TEST(PhaseVocoder, ConstantsAreSharedPerSpec) {
  const CPhaseVocoderSpec a{1024, 16}, b{1024, 32};
  CCountedPtr<CPhaseVocoderConstants> first = FindOrMakePhaseVocoderConstants(a);
  EXPECT_EQ(FindOrMakePhaseVocoderConstants(a).Get(), first.Get());
  EXPECT_NE(FindOrMakePhaseVocoderConstants(b).Get(), first.Get());
  CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder(a, false));
  EXPECT_EQ(v->GetConstants().Get(), first.Get());

  // Concurrent first requests of a new vocoder description meet one object.
  const CPhaseVocoderSpec fresh{8192, 20};
  CPhaseVocoderConstants* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot, fresh] { slot = FindOrMakePhaseVocoderConstants(fresh).Get(); });
  for (std::thread& t : threads) t.join();
  for (CPhaseVocoderConstants* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(PhaseVocoder, TablesHoldWindowReversalAndTwiddles) {
  CCountedPtr<CPhaseVocoderConstants> k = FindOrMakePhaseVocoderConstants({512, 16});
  EXPECT_EQ(k->Window()[0], 0.0f);
  EXPECT_FLOAT_EQ(k->Window()[256], 1.0f);
  EXPECT_FLOAT_EQ(k->Window()[128], 0.5f);
  // 9 bits: 1 -> 256, 3 -> 384, 2 -> 128 (float indices: twice that).
  EXPECT_EQ(k->BitReversal()[1], 512);
  EXPECT_EQ(k->BitReversal()[2], 256);
  EXPECT_EQ(k->BitReversal()[3], 768);
  EXPECT_EQ(k->BitReversal()[0], 0);
  EXPECT_EQ(k->BitReversal()[511], 0);
  EXPECT_EQ(k->Stages(), 9);
  EXPECT_FLOAT_EQ(k->TwiddleSteps()[0], -1.0f);
  EXPECT_FLOAT_EQ(k->TwiddleSteps()[3], 1.0f);  // sin(pi / 2)
  // Interpolated tables against the library, and their clamped ends.
  for (double x : {0.1, 0.77, 1.9, 3.3, 6.2}) {
    EXPECT_NEAR(k->sine.Lookup(x), std::sin(x), 1e-6);
    EXPECT_NEAR(k->cosine.Lookup(x), std::cos(x), 1e-6);
  }
  // The synthesis's interleaved copy holds the same values.
  const UVOCODERBINS::CBinTablePair pair = k->SineCosine();
  const UVOCODERBINS::CBinTable sine = k->sine.View(), cosine = k->cosine.View();
  ASSERT_EQ(pair.count, sine.count);
  EXPECT_EQ(pair.minimum, sine.minimum);
  EXPECT_EQ(pair.maximum, sine.maximum);
  EXPECT_EQ(pair.scale, sine.scale);
  EXPECT_EQ(cosine.minimum, sine.minimum);
  EXPECT_EQ(cosine.maximum, sine.maximum);
  EXPECT_EQ(cosine.scale, sine.scale);
  for (int32_t i = 0; i < pair.count; ++i) {
    ASSERT_EQ(std::memcmp(&pair.pairs[2 * i], &sine.values[i], sizeof(double)), 0) << i;
    ASSERT_EQ(std::memcmp(&pair.pairs[2 * i + 1], &cosine.values[i], sizeof(double)), 0) << i;
  }
  EXPECT_NEAR(k->squareRoot.Lookup(2.0), std::sqrt(2.0), 1e-5);
  EXPECT_NEAR(k->arcTangent.Lookup(0.5), std::atan(0.5), 1e-7);
  EXPECT_EQ(k->arcTangent.Lookup(-3.0), 0.0);
  EXPECT_NEAR(k->arcTangent.Lookup(7.0), std::numbers::pi / 4, 1e-15);
}

TEST(PhaseVocoder, FramesWriteTheirSynthesisHop) {
  struct Case {
    CPhaseVocoderSpec spec;
    double speed;
    std::vector<int32_t> allowed;  // per frame
  };
  const Case cases[] = {
      {{4096, 16}, 1.0, {256}},
      {{4096, 16}, 1.5, {170, 171}},
      {{2048, 32}, 1.05, {60, 61}},
      {{2048, 32}, 2.0, {32}},
      {{2048, 32}, 0.5, {128}},
  };
  for (const Case& c : cases) {
    CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder(c.spec, true));
    std::vector<int32_t> perCall;
    const std::vector<float> in = Partials(int64_t(c.spec.Hop()) * 300);
    const std::vector<float> out = Vocode(*v, in, c.speed, 1.0, &perCall);
    for (int32_t n : perCall) {
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), n), c.allowed.end()) << n << " at " << c.speed;
    }
    // Over the run the output is the input's length / speed.
    EXPECT_NEAR(double(out.size()), double(in.size()) / c.speed, 1.0) << c.speed;
  }
  // Three frames of 1.5 give 512 samples.
  CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder({4096, 16}, true));
  std::vector<int32_t> perCall;
  Vocode(*v, Partials(256 * 3), 1.5, 1.0, &perCall);
  ASSERT_EQ(perCall.size(), 3u);
  EXPECT_EQ(perCall[0] + perCall[1] + perCall[2], 512);
}

TEST(PhaseVocoder, SilenceAndEmptyCalls) {
  CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder({2048, 32}, false));
  float out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  const float in[1] = {1.0f};
  EXPECT_EQ(v->Process(out, 1, 1.0, 1.0, 0, in, 1), 0);
  EXPECT_EQ(v->Process(out, 1, 1.0, 1.0, -5, in, 1), 0);
  EXPECT_EQ(out[0], 7.0f);
  // Without prime the first frame waits for a whole hop.
  EXPECT_EQ(v->Process(out, 1, 1.0, 1.0, 1, in, 1), 0);

  CCountedPtr<CChannelPhaseVocoder> quiet(new CChannelPhaseVocoder({2048, 32}, true));
  const std::vector<float> zeros(64 * 80, 0.0f);
  for (double pitch : {1.0, 2.0}) {
    for (float s : Vocode(*quiet, zeros, 1.3, pitch)) ASSERT_EQ(s, 0.0f);
  }
}

TEST(PhaseVocoder, NonFiniteAndHugeInputStaysContained) {
  // Each bad sample is taken as its stand-in: the output is exactly that of
  // the input carrying the stand-in, and finite throughout.
  struct Case {
    float bad;
    float standIn;
  };
  const Case cases[] = {{std::nanf(""), 0.0f},
                        {INFINITY, 0.0f},
                        {-INFINITY, 0.0f},
                        {3e38f, 0x1p60f},
                        {-3e38f, -0x1p60f}};
  for (const Case& c : cases) {
    std::vector<float> bad = Partials(64 * 120), good = bad;
    for (size_t i = 64 * 20; i < 64 * 20 + 16; ++i) {
      bad[i] = c.bad;
      good[i] = c.standIn;
    }
    CCountedPtr<CChannelPhaseVocoder> a(new CChannelPhaseVocoder({2048, 32}, true));
    CCountedPtr<CChannelPhaseVocoder> b(new CChannelPhaseVocoder({2048, 32}, true));
    const std::vector<float> fromBad = Vocode(*a, bad, 1.05, 1.0);
    const std::vector<float> fromGood = Vocode(*b, good, 1.05, 1.0);
    ASSERT_EQ(fromBad.size(), fromGood.size()) << c.bad;
    for (size_t i = 0; i < fromBad.size(); ++i) {
      ASSERT_TRUE(std::isfinite(fromBad[i])) << c.bad << " at " << i;
      ASSERT_EQ(fromBad[i], fromGood[i]) << c.bad << " at " << i;
    }
  }
}

// Signal-to-noise ratio of out against in delayed by `delay`, over the
// samples both cover after the first `skip` of the output.
double VocoderSnrDb(const std::vector<float>& in, const std::vector<float>& out, int64_t delay, int64_t skip) {
  double signal = 0.0, noise = 0.0;
  for (int64_t i = skip; i < int64_t(out.size()); ++i) {
    const int64_t j = i - delay;
    if (j < 0 || j >= int64_t(in.size())) continue;
    signal += double(in[size_t(j)]) * in[size_t(j)];
    const double e = double(out[size_t(i)]) - in[size_t(j)];
    noise += e * e;
  }
  return 10.0 * std::log10(signal / noise);
}

TEST(PhaseVocoder, SpeedOneReproducesTheInputAfterOneFrame) {
  for (const CPhaseVocoderSpec spec : {CPhaseVocoderSpec{2048, 32}, CPhaseVocoderSpec{4096, 16}}) {
    CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder(spec, true));
    const std::vector<float> in = Partials(int64_t(spec.Hop()) * (48000 / spec.Hop()));
    const std::vector<float> out = Vocode(*v, in, 1.0, 1.0);
    ASSERT_EQ(out.size(), in.size());
    // With prime, output sample i is input sample i - (N - 1).
    const int64_t delay = spec.frameSize - 1;
    int64_t best = 0;
    double bestSnr = -1e9;
    for (int64_t d = delay - 8; d <= delay + 8; ++d) {
      const double snr = VocoderSnrDb(in, out, d, 2 * spec.frameSize);
      if (snr > bestSnr) {
        bestSnr = snr;
        best = d;
      }
    }
    EXPECT_EQ(best, delay) << spec.frameSize;
    EXPECT_GT(bestSnr, 30.0) << spec.frameSize;
    RecordProperty("snr_db_" + std::to_string(spec.frameSize), std::to_string(bestSnr));
    std::printf("speed 1, N %d overlap %d: SNR %.1f dB at delay %lld\n", spec.frameSize, spec.overlap, bestSnr,
                static_cast<long long>(best));
  }
}

// FNV-1a over the output's float bits.
uint64_t BitsDigest(const std::vector<float>& samples) {
  uint64_t h = 14695981039346656037ull;
  for (const float x : samples) {
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    for (int32_t i = 0; i < 4; ++i) {
      h ^= (bits >> (8 * i)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

TEST(PhaseVocoder, OutputBitsStayThoseOfThePlainBinArithmetic) {
  // Partials with a loud stretch (bins up to 2^60 x N, whose magnitudes
  // take dozens of quarters), silence (zero bins) and a whisper of
  // subnormal floats: the bits of every setting were taken from the
  // straightforward per-bin loop. Any other order of the operations, a fused
  // product or a different optimiser setting shows here, in every build of
  // the transform and bin units this processor runs and in their references.
  std::vector<float> in = Partials(64 * 200);
  for (size_t i = 64 * 40; i < 64 * 48; ++i) in[i] *= (i % 3 == 0) ? 0x1p60f : 1e20f;
  for (size_t i = 64 * 80; i < 64 * 120; ++i) in[i] = 0.0f;
  for (size_t i = 64 * 120; i < 64 * 130; ++i) in[i] = (i % 2 == 0 ? 1 : -1) * 1e-42f * float(i % 7);
  const struct {
    double speed;
    double pitch;
    uint64_t digest;
  } cases[] = {
      {1.0, 1.0, 0xd5931d44986adac2ull},
      {1.05, 1.0, 0x13b84cf2c810cd23ull},
      {2.0, 1.0, 0xd6b35a9b37bb1331ull},
      {2.0, 1.5, 0x7a8a820935d63892ull},
      {0.75, 0.8, 0x2b0eda6abb411ad6ull},
  };
  CKernelUnitPreference& transform = VocoderTransformPreference();
  CKernelUnitPreference& bins = VocoderBinsPreference();
  const int32_t savedTransform = transform.preferred, savedBins = bins.preferred;
  for (const int32_t build : {kBuildAvx2, kBuildSse}) {
    transform.preferred = build;
    bins.preferred = build;
    if (VocoderBinsBuild() != build || VocoderTransformBuild() != build) continue;
    for (const auto& c : cases) {
      CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder({2048, 32}, true));
      const std::vector<float> out = Vocode(*v, in, c.speed, c.pitch);
      std::printf("build %d speed %.2f pitch %.2f: %zu samples, digest 0x%016llxull\n", build, c.speed, c.pitch,
                  out.size(), static_cast<unsigned long long>(BitsDigest(out)));
      EXPECT_EQ(BitsDigest(out), c.digest) << "build " << build << " speed " << c.speed << " pitch " << c.pitch;
    }
  }
  transform.preferred = savedTransform;
  bins.preferred = savedBins;
}

TEST(PhaseVocoder, ResetKeepsTheOverlapAddTail) {
  CCountedPtr<CChannelPhaseVocoder> a(new CChannelPhaseVocoder({2048, 32}, true));
  CCountedPtr<CChannelPhaseVocoder> b(new CChannelPhaseVocoder({2048, 32}, true));
  const std::vector<float> in = Partials(64 * 40);
  Vocode(*a, in, 1.0, 1.0);
  Vocode(*b, in, 1.0, 1.0);
  a->Reset();
  // After a reset, silence in still hands out the pending sums of earlier frames.
  const std::vector<float> zeros(64 * 4, 0.0f);
  const std::vector<float> tail = Vocode(*a, zeros, 1.0, 1.0);
  double energy = 0.0;
  for (float s : tail) energy += double(s) * s;
  EXPECT_GT(energy, 1e-3);
}

}  // namespace
