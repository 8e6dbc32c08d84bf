// The loop filter on frames coded in macroblock pairs: which lines meet at
// a top edge between a frame pair and a field pair (the ffmpeg stream
// tables hold the whole filter against libavcodec), and random pictures
// whose entries, reference words and vectors are arbitrary, on which every
// build must agree and stay inside the picture (the sanitizer build checks
// that).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/testing/deblock_fixture.h"

namespace {

// A frame one pair wide and two pairs high, with planes of its own.
class CPairPicture {
 public:
  explicit CPairPicture(int32_t widthInMbs = 1, int32_t heightInMbs = 4)
      : fixture(widthInMbs, heightInMbs, 3),
        lumaPitch_(16 * widthInMbs + 32),
        chromaPitch_(8 * widthInMbs + 32),
        luma_(size_t(lumaPitch_) * 16 * heightInMbs, 0),
        cb_(size_t(chromaPitch_) * 8 * heightInMbs, 128),
        cr_(cb_.size(), 128) {
    fixture.SetPlanes({luma_.data(), lumaPitch_, cb_.data(), cr_.data(), chromaPitch_});
    fixture.unit().pictureStructure |= kH2MbaffPictureBit;
  }

  uint8_t& Y(int32_t x, int32_t y) { return luma_[size_t(y) * lumaPitch_ + x]; }
  std::vector<uint8_t> Planes() const {
    std::vector<uint8_t> all(luma_);
    all.insert(all.end(), cb_.begin(), cb_.end());
    all.insert(all.end(), cr_.begin(), cr_.end());
    return all;
  }
  uint8_t* Luma() { return luma_.data(); }
  uint8_t* Cb() { return cb_.data(); }
  uint8_t* Cr() { return cr_.data(); }
  int32_t LumaPitch() const { return lumaPitch_; }
  int32_t ChromaPitch() const { return chromaPitch_; }
  size_t LumaRows() const { return luma_.size() / size_t(lumaPitch_); }
  size_t ChromaRows() const { return cb_.size() / size_t(chromaPitch_); }

  CDeblockFixture fixture;

 private:
  int32_t lumaPitch_, chromaPitch_;
  std::vector<uint8_t> luma_, cb_, cr_;
};

std::vector<int32_t> RunnableBuilds() {
  std::vector<int32_t> builds;
  for (int32_t build = 2; build <= 3; ++build) {
    const uint32_t needs = KernelBuildFeatures(build);
    if ((GetFeatureWord() & needs) == needs) builds.push_back(build);
  }
  return builds;
}

// Two intra pairs, the lower one of the other kind. The upper pair's two
// fields differ (top field lines 100, bottom 140, the lower pair 120), so
// that the first lines of the lower pair move towards the field they were
// filtered against: line 0 against the top field goes down, line 1 against
// the bottom field up. A filter that took the lines of the frame (line 0
// against line -1) would move both alike.
TEST(DeblockMbaffTest, TopEdgesBetweenPairKindsMeetTheLinesOfOneField) {
  const std::vector<int32_t> builds = RunnableBuilds();
  if (builds.empty()) GTEST_SKIP() << "this processor runs no loop-filter build";
  for (const bool upperField : {true, false}) {
    for (const int32_t build : builds) {
      SCOPED_TRACE(std::string(upperField ? "frame pair under a field pair" : "field pair under a frame pair") +
                   ", build " + std::to_string(build));
      CPairPicture picture;
      picture.fixture.SetSlice(0, 2, 0);
      for (int32_t row = 0; row < 4; ++row) {
        const bool field = (row < 2) == upperField;
        picture.fixture.SetMb(0, row, 0, 40, true, 0, field);
      }
      for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 16; ++x) picture.Y(x, y) = y >= 32 ? 120 : (y % 2 == 0 ? 100 : 140);
      }
      picture.fixture.Run(build);
      for (int32_t x = 0; x < 16; ++x) {
        EXPECT_LT(picture.Y(x, 32), 120) << "column " << x;
        EXPECT_GT(picture.Y(x, 33), 120) << "column " << x;
        // The upper pair's lines move towards the lower pair.
        EXPECT_GT(picture.Y(x, 30), 100) << "column " << x;
        EXPECT_LT(picture.Y(x, 31), 140) << "column " << x;
      }
    }
  }
}

// Random pairs (any mix of kinds, also within a pair), reference words
// and vectors, undecoded macroblocks and macroblock ends past the
// picture: both builds give the same samples and strength counts.
TEST(DeblockMbaffTest, RandomPairPicturesAgreeAcrossBuilds) {
  const std::vector<int32_t> builds = RunnableBuilds();
  if (builds.empty()) GTEST_SKIP() << "this processor runs no loop-filter build";
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int32_t width = 1 + int32_t(seed % 5), height = 2 * (1 + int32_t(seed % 3));
    std::vector<uint8_t> firstPlanes;
    std::vector<int32_t> firstCounts;
    for (const int32_t build : builds) {
      CPairPicture picture(width, height);
      picture.fixture.Randomize(seed);
      picture.fixture.unit().pictureStructure |= kH2MbaffPictureBit;
      if (seed % 4 == 0) picture.fixture.unit().maxMbEnd = 1 << 20;
      CDeblockFixture::FillSamples(picture.Luma(), picture.LumaPitch(), picture.LumaPitch(),
                                   int32_t(picture.LumaRows()), seed);
      CDeblockFixture::FillSamples(picture.Cb(), picture.ChromaPitch(), picture.ChromaPitch(),
                                   int32_t(picture.ChromaRows()), seed + 1);
      CDeblockFixture::FillSamples(picture.Cr(), picture.ChromaPitch(), picture.ChromaPitch(),
                                   int32_t(picture.ChromaRows()), seed + 2);
      const std::vector<int32_t> counts = picture.fixture.Run(build);
      if (firstPlanes.empty()) {
        firstPlanes = picture.Planes();
        firstCounts = counts;
        continue;
      }
      EXPECT_EQ(picture.Planes(), firstPlanes);
      EXPECT_EQ(counts, firstCounts);
    }
  }
}

}  // namespace
