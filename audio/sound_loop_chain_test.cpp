// The class chain over the gain loops: which classes it runs for a block's
// channel count and alignment (seen through recording stand-ins in the
// record table), and that a block it splits across classes, and across
// consecutive calls, matches the channel-count class run on the whole block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "audio/sound_loop_dispatch.h"

namespace {

struct CChainCall {
  int32_t record;
  int32_t frames;
  const void* destination;
};

std::vector<CChainCall> gChainCalls;
TKernelBuildRecord<SoundLoopKernel> gSavedRecords[288];

template <int32_t Record>
void RecordingGainLoop(void* raw) {
  const SoundGainLoopPars* pars = static_cast<const SoundGainLoopPars*>(raw);
  gChainCalls.push_back({Record, pars->frames, pars->destination});
  const SoundLoopKernel real = SelectKernelBuild(gSavedRecords[Record], -1, SoundLoopPreference());
  if (real != nullptr) real(raw);
}

template <size_t... Records>
void InstallRecorders(std::index_sequence<Records...>) {
  // A table rather than a fold over the comma: a fold of 288 terms is past
  // some compilers' nesting limit.
  static constexpr SoundLoopKernel kRecorders[] = {RecordingGainLoop<int32_t(Records)>...};
  for (size_t r = 0; r < sizeof...(Records); ++r) {
    SoundLoopRecord(int32_t(r)).builds[2] = kRecorders[r];
    SoundLoopRecord(int32_t(r)).builds[3] = kRecorders[r];
  }
}

class SoundLoopChain : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t r = 0; r < 288; ++r) gSavedRecords[r] = SoundLoopRecord(r);
    InstallRecorders(std::make_index_sequence<288>{});
    gChainCalls.clear();
  }
  void TearDown() override {
    for (int32_t r = 0; r < 288; ++r) SoundLoopRecord(r) = gSavedRecords[r];
    CCPUFeatureWord::ResetForTesting();
  }
  // The live word, without AVX and AVX2 when withAVX2 is false.
  static void ForceAVX2(bool withAVX2) {
    CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
    if (!withAVX2) word.word &= ~KernelBuildFeatures(2);
    CCPUFeatureWord::OverrideForTesting(word);
  }
  static SoundGainLoopPars Block(void* destination, const void* source, int32_t frames, int32_t channels) {
    SoundGainLoopPars pars{};
    for (int32_t j = 0; j < 8; ++j) pars.gains[j] = 1.0, pars.steps[j] = 1.0;
    pars.limiterConstant = 1.0;
    pars.destination = destination;
    pars.source = source;
    pars.frames = frames;
    pars.channels = channels;
    pars.format = kSoundLoopFloat32;
    return pars;
  }
  std::vector<int32_t> Records() const {
    std::vector<int32_t> records;
    for (const CChainCall& call : gChainCalls) records.push_back(call.record);
    return records;
  }
  alignas(64) float block_[1024] = {};
  alignas(64) float other_[1024] = {};
};

TEST_F(SoundLoopChain, ThreeChannelsRunOnlyTheirChannelCountClass) {
  SoundGainLoopPars pars = Block(block_, nullptr, 20, 3);
  RunSoundLoopChain(&pars);
  EXPECT_EQ(Records(), std::vector<int32_t>{144});
  EXPECT_EQ(pars.result, 20);
  EXPECT_EQ(pars.frames, 20);
  EXPECT_EQ(pars.destination, block_);
}

TEST_F(SoundLoopChain, AlignmentHeadRunsBeforeTheAVX2Classes) {
  if (!HasFeature(kFeatureAVX2)) GTEST_SKIP() << "no AVX2";
  ForceAVX2(true);
  // Two float32 channels 8 bytes past a 32-byte boundary: 3 head frames in
  // the channel-count class, then class 0 from the boundary.
  SoundGainLoopPars pars = Block(block_ + 2, nullptr, 40, 2);
  RunSoundLoopChain(&pars);
  ASSERT_GE(gChainCalls.size(), 2u);
  EXPECT_EQ(gChainCalls[0].record, 120);
  EXPECT_EQ(gChainCalls[0].frames, 3);
  EXPECT_EQ(gChainCalls[1].record, 0);
  EXPECT_EQ(gChainCalls[1].destination, block_ + 8);
  EXPECT_EQ(gChainCalls[1].frames, 37);
  // Class 0 does 32 frames, class 1 four, the last frame falls through
  // classes 2 and 3 to the channel-count class.
  EXPECT_EQ(Records(), (std::vector<int32_t>{120, 0, 24, 48, 72, 120}));
  EXPECT_EQ(pars.result, 40);
  EXPECT_EQ(pars.destination, block_ + 2);
}

TEST_F(SoundLoopChain, WithoutAVX2TheHeadReachesA16ByteBoundary) {
  ForceAVX2(false);
  SoundGainLoopPars pars = Block(block_ + 2, other_ + 2, 40, 2);
  RunSoundLoopChain(&pars);
  // One head frame (8 bytes), then class 2 from the boundary: 32 frames,
  // class 3 the next 6 in whole blocks, the channel-count class the rest.
  EXPECT_EQ(Records(), (std::vector<int32_t>{126, 54, 78, 126}));
  ASSERT_EQ(gChainCalls.size(), 4u);
  EXPECT_EQ(gChainCalls[0].frames, 1);
  EXPECT_EQ(gChainCalls[1].destination, block_ + 4);
  EXPECT_EQ(pars.result, 40);
  EXPECT_EQ(pars.source, other_ + 2);
}

TEST_F(SoundLoopChain, BlocksThatCannotAlignGoStraightToTheChannelCountClass) {
  for (bool avx2 : {false, true}) {
    if (avx2 && !HasFeature(kFeatureAVX2)) continue;
    ForceAVX2(avx2);
    struct CLayout {
      const char* what;
      float* destination;
      const float* source;
    } layouts[] = {
        {"misalignment not a whole frame", block_ + 1, nullptr},
        {"source and destination misaligned differently", block_ + 2, other_ + 1},
    };
    for (const CLayout& layout : layouts) {
      SCOPED_TRACE(layout.what);
      gChainCalls.clear();
      SoundGainLoopPars pars = Block(layout.destination, layout.source, 40, 2);
      RunSoundLoopChain(&pars);
      const int32_t record = layout.source == nullptr ? 120 : 126;
      EXPECT_EQ(Records(), std::vector<int32_t>{record});
      EXPECT_EQ(pars.result, 40);
    }
  }
}

TEST_F(SoundLoopChain, ChannelCountsOutsideOneToEightDoNothing) {
  for (int32_t channels : {0, -1, 9, 16}) {
    SoundGainLoopPars pars = Block(block_, nullptr, 8, channels);
    pars.result = 123;
    RunSoundLoopChain(&pars);
    EXPECT_EQ(pars.result, 0) << channels;
  }
  SoundGainLoopPars pars = Block(block_, nullptr, 8, 2);
  pars.format = 4;
  RunSoundLoopChain(&pars);
  EXPECT_EQ(pars.result, 0);
  EXPECT_TRUE(gChainCalls.empty());
}

// ---- against the channel-count class --------------------------------------

struct CRampCase {
  int32_t channels;
  int32_t format;
  bool additive, mix;
};

double ReadSample(const std::vector<uint8_t>& bytes, int32_t format, size_t i) {
  if (format == kSoundLoopFloat32) {
    float f;
    std::memcpy(&f, &bytes[4 * i], 4);
    return f;
  }
  uint16_t bits;
  std::memcpy(&bits, &bytes[2 * i], 2);
  if (format == kSoundLoopSwappedInt16) bits = uint16_t((bits >> 8) | (bits << 8));
  return int16_t(bits);
}

TEST(SoundLoopChainRamp, SplitBlocksMatchTheChannelCountClass) {
  const CRampCase cases[] = {
      {1, 1, false, false}, {2, 1, false, true}, {4, 1, true, false}, {8, 1, true, true}, {2, 2, false, false},
      {4, 3, true, true},   {1, 2, true, true},  {8, 2, false, false}, {3, 1, false, true},
  };
  std::mt19937 rng(20261218);
  for (const CRampCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, format " << c.format
                                      << (c.additive ? ", additive" : ", multiplicative") << (c.mix ? ", mix" : ""));
    const int32_t bytes = c.format == kSoundLoopFloat32 ? 4 : 2;
    const int32_t frames = 997;
    const size_t samples = size_t(frames) * c.channels;
    std::uniform_real_distribution<double> level(-0.9, 0.9);
    // Sample bytes of a random block; 64 spare bytes in front set the misalignment.
    auto randomBlock = [&] {
      std::vector<uint8_t> block(samples * bytes);
      for (size_t i = 0; i < samples; ++i) {
        if (bytes == 4) {
          const float f = float(level(rng));
          std::memcpy(&block[4 * i], &f, 4);
        } else {
          const int16_t s = int16_t(std::lround(level(rng) * 32767));
          std::memcpy(&block[2 * i], &s, 2);
        }
      }
      return block;
    };
    const std::vector<uint8_t> destination = randomBlock(), source = randomBlock();
    SoundGainLoopPars start{};
    for (int32_t j = 0; j < 8; ++j) {
      start.gains[j] = 0.5 + 0.1 * (j % c.channels);
      start.steps[j] = c.additive ? 0.0004 * ((j % c.channels) - 1) : 1.0 + 0.0003 * ((j % c.channels) - 1);
    }
    start.limiterConstant = 1.0;
    start.channels = c.channels;
    start.format = c.format;
    start.options = c.additive ? kSoundLoopAdditive : 0;

    // The channel-count class alone on the whole block.
    std::vector<uint8_t> wantMemory(destination.size() + 128), sourceMemory(source.size() + 128);
    const int32_t misalign = bytes * int32_t(rng() % (16 / bytes)) * c.channels % 32;
    auto at64 = [](std::vector<uint8_t>& v) { return v.data() + (64 - reinterpret_cast<uintptr_t>(v.data()) % 64); };
    uint8_t* want = at64(wantMemory) + misalign;
    uint8_t* from = at64(sourceMemory) + misalign;
    std::memcpy(want, destination.data(), destination.size());
    std::memcpy(from, source.data(), source.size());
    SoundGainLoopPars whole = start;
    whole.destination = want;
    whole.source = c.mix ? from : nullptr;
    whole.frames = frames;
    ASSERT_TRUE(RunSoundLoopKernel(SoundGainLoopRecordNumber(c.channels + 3, whole), &whole));
    const std::vector<uint8_t> expected(want, want + destination.size());

    // The chain over consecutive slices of the same block.
    std::memcpy(want, destination.data(), destination.size());
    SoundGainLoopPars slices = start;
    slices.source = c.mix ? from : nullptr;
    int32_t at = 0;
    while (at < frames) {
      const int32_t slice = std::min<int32_t>(frames - at, 1 + int32_t(rng() % 300));
      slices.destination = want + size_t(at) * c.channels * bytes;
      slices.source = c.mix ? from + size_t(at) * c.channels * bytes : nullptr;
      slices.frames = slice;
      RunSoundLoopChain(&slices);
      ASSERT_EQ(slices.result, slice);
      at += slice;
    }
    const std::vector<uint8_t> got(want, want + destination.size());

    // The vector classes round gains and products to float32: a lane gain
    // once per chunk, then at most 7 float32 steps by the block factor,
    // and one rounding each for the product and the sum. 2^-20 of the
    // magnitudes involved covers that with room; 16-bit outputs round
    // differently by at most one step.
    double gain[8];
    for (int32_t ch = 0; ch < c.channels; ++ch) gain[ch] = start.gains[ch];
    for (size_t i = 0; i < samples; ++i) {
      const int32_t ch = int32_t(i % size_t(c.channels));
      const double in = ReadSample(c.mix ? source : destination, c.format, i);
      const double before = ReadSample(destination, c.format, i);
      const double w = ReadSample(expected, c.format, i), g = ReadSample(got, c.format, i);
      if (c.format == kSoundLoopFloat32) {
        const double bound = 0x1p-20 * (std::fabs(in * gain[ch]) + (c.mix ? std::fabs(before) : 0.0)) + 1e-30;
        ASSERT_NEAR(g, w, bound) << "sample " << i;
      } else {
        ASSERT_NEAR(g, w, 1.0) << "sample " << i;
      }
      if (ch == c.channels - 1 || c.channels == 1) {
        for (int32_t k = 0; k < c.channels; ++k) {
          gain[k] = c.additive ? gain[k] + start.steps[k] : gain[k] * start.steps[k];
        }
      }
    }
    // One unbroken ramp: the gains written back after all the slices are
    // the whole block's, up to the rounding of the block-factor powers.
    for (int32_t ch = 0; ch < c.channels; ++ch) {
      EXPECT_NEAR(slices.gains[ch], whole.gains[ch], 1e-12 * std::fabs(whole.gains[ch]) + 1e-12) << ch;
    }
  }
}

}  // namespace

namespace {

TEST(SoundLoopDispatch, PreferredBuildPicksTheRecordsBuild) {
  CKernelUnitPreference& unit = SoundLoopPreference();
  const int32_t saved = unit.preferred;
  unit.preferred = 3;
  EXPECT_EQ(FindSoundLoopKernel(313, -1), USOUNDLOOPS::RecordTable(3)[313]);
  float out[2] = {-1, -1};
  const double coefficients[4] = {};  // records 310-313 take float64 rows
  const int16_t input[8] = {};
  const SoundPolyphaseFilter filter{1, 1, 4, coefficients};
  SoundPolyphasePars pars{out, input, &filter, 1, 2, 0, -1};
  ASSERT_TRUE(RunSoundLoopKernel(313, &pars));
  EXPECT_EQ(pars.outputsDone, 0);  // the SSE build's stub
  EXPECT_EQ(out[0], -1.0f);
  unit.preferred = 2;
  if (HasFeature(kFeatureAVX2)) {
    EXPECT_EQ(FindSoundLoopKernel(313, -1), USOUNDLOOPS::RecordTable(2)[313]);
    ASSERT_TRUE(RunSoundLoopKernel(313, &pars));
    EXPECT_EQ(pars.outputsDone, 1);
  }
  EXPECT_EQ(FindSoundLoopKernel(200, 3), USOUNDLOOPS::RecordTable(3)[200]);
  EXPECT_EQ(FindSoundLoopKernel(200, 7), USOUNDLOOPS::RecordTable(3)[200]);  // capped at 3
  unit.preferred = saved;
}

TEST(SoundLoopDispatch, NumbersOutsideTheTableOrTheFamilyRunNothing) {
  EXPECT_EQ(FindSoundLoopKernel(-1, -1), nullptr);
  EXPECT_EQ(FindSoundLoopKernel(314, -1), nullptr);
  SoundMixdownPars mixdown{};
  EXPECT_FALSE(RunSoundLoopKernel(291, &mixdown));
  SoundGainLoopPars gain{};
  gain.result = 5;
  EXPECT_FALSE(RunSoundLoopKernel(288, &gain));
  EXPECT_EQ(gain.result, 5);
}

}  // namespace
