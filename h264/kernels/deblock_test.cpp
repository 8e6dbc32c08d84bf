// The loop filter on small hand-made pictures whose expected samples and
// strengths were worked out by hand from the equations of ITU-T H.264
// clause 8.7. Every case runs on the plain reference and on each kernel
// build this processor can run (the kernel checker compares them on random
// pictures; these cases pin both to the standard).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/blitter/d2idurori_setup_arrays.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/reference/deblock_reference.h"
#include "h264/tables/deblock_tables.h"
#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/testing/deblock_fixture.h"

namespace {

using Counts = std::vector<int32_t>;  // segments per bS 0..4

// A fixture with frame planes of its own (padded rows).
class CTestPicture {
 public:
  CTestPicture(int32_t width, int32_t frameHeight, int32_t structure = 3)
      : fixture(width, frameHeight, structure),
        lumaPitch_(16 * width + 24),
        chromaPitch_(8 * width + 40),
        luma_(size_t(lumaPitch_) * 16 * frameHeight, 0),
        cb_(size_t(chromaPitch_) * 8 * frameHeight, 0),
        cr_(cb_.size(), 0) {
    fixture.SetPlanes({luma_.data(), lumaPitch_, cb_.data(), cr_.data(), chromaPitch_});
  }

  // Sample planes in frame coordinates.
  uint8_t& Y(int32_t x, int32_t y) { return luma_[size_t(y) * lumaPitch_ + x]; }
  uint8_t& Cb(int32_t x, int32_t y) { return cb_[size_t(y) * chromaPitch_ + x]; }
  uint8_t& Cr(int32_t x, int32_t y) { return cr_[size_t(y) * chromaPitch_ + x]; }

  void FillLuma(const std::function<uint8_t(int32_t x, int32_t y)>& f) {
    for (int32_t y = 0; y < int32_t(luma_.size()) / lumaPitch_; ++y) {
      for (int32_t x = 0; x < lumaPitch_; ++x) Y(x, y) = f(x, y);
    }
  }
  void FillChroma(const std::function<uint8_t(int32_t x, int32_t y)>& f) {
    for (int32_t y = 0; y < int32_t(cb_.size()) / chromaPitch_; ++y) {
      for (int32_t x = 0; x < chromaPitch_; ++x) Cb(x, y) = Cr(x, y) = f(x, y);
    }
  }
  // Every vector of list 0 of macroblock (x, y).
  void SetVectors(int32_t list, int32_t x, int32_t y, int32_t horizontal, int32_t vertical) {
    for (int32_t j = 0; j < 4; ++j) {
      for (int32_t i = 0; i < 4; ++i) {
        fixture.Vector(list, x, y, i, j) = CDeblockFixture::MakeVector(horizontal, vertical);
      }
    }
  }
  void SetRefIdx(int32_t list, int32_t x, int32_t y, int32_t refIdx) {
    for (int32_t j = 0; j < 4; j += 2) {
      for (int32_t i = 0; i < 4; i += 2)
        fixture.Word(list, x, y, i, j) = int16_t((refIdx + 1) << 6);
    }
  }

  std::vector<uint8_t> Planes() const {
    std::vector<uint8_t> all(luma_);
    all.insert(all.end(), cb_.begin(), cb_.end());
    all.insert(all.end(), cr_.begin(), cr_.end());
    return all;
  }

  CDeblockFixture fixture;

 private:
  int32_t lumaPitch_, chromaPitch_;
  std::vector<uint8_t> luma_, cb_, cr_;
};

// -1 the reference, 2 and 3 the kernel builds (through the table's slots).
class DeblockTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    const int32_t build = GetParam();
    if (build < 0) return;
    const uint32_t needs = KernelBuildFeatures(build);
    if ((GetFeatureWord() & needs) != needs)
      GTEST_SKIP() << "this processor cannot run build " << build;
  }
  Counts Run(CTestPicture& picture) { return picture.fixture.Run(GetParam()); }
};

TEST(DeblockTables, EqualTheStandardsAtTheirCorners) {
  // Table 8-16: alpha' and beta' are 0 below indexA/indexB 16.
  EXPECT_EQ(kH2FilterAlpha[15], 0);
  EXPECT_EQ(kH2FilterAlpha[16], 4);
  EXPECT_EQ(kH2FilterAlpha[30], 25);
  EXPECT_EQ(kH2FilterAlpha[51], 255);
  EXPECT_EQ(kH2FilterBeta[15], 0);
  EXPECT_EQ(kH2FilterBeta[16], 2);
  EXPECT_EQ(kH2FilterBeta[30], 8);
  EXPECT_EQ(kH2FilterBeta[51], 18);
  // Table 8-17 at indexA 17, 30 and 51 for bS 1, 2, 3.
  const uint8_t tc0[3][3] = {{0, 0, 1}, {1, 1, 2}, {13, 17, 25}};
  const int32_t indexA[3] = {17, 30, 51};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t bS = 1; bS <= 3; ++bS) {
      EXPECT_EQ(kH2FilterTc0[bS - 1][indexA[i]], tc0[i][bS - 1]) << "indexA " << indexA[i];
    }
  }
  // Table 8-15 of Clip3(0, 51, qPI), indexed qPI + 12.
  const int32_t qPI[] = {-12, -1, 0, 29, 30, 34, 39, 43, 51, 63};
  const int32_t qPc[] = {0, 0, 0, 29, 29, 32, 35, 37, 39, 39};
  for (size_t i = 0; i < std::size(qPI); ++i) {
    EXPECT_EQ(kH2ChromaQpTable[qPI[i] + 12], qPc[i]) << "qPI " << qPI[i];
  }
}

// A P macroblock whose left 4x4 column has coefficients: luma edge 1 gets
// bS 2 (8.7.2.3, with tC = tC0 + 2 on flat sides), every other vertical edge
// of it is off or motionless (bS 0).
struct CInternalEdgeCase {
  int32_t qp;
  uint8_t p, q;         // columns 0-3 and 4-15
  uint8_t expected[8];  // columns 0..7 after filtering
};

class DeblockInternalEdge : public DeblockTest {};

TEST_P(DeblockInternalEdge, FiltersTheCodedBlocksEdgeByTheEquations) {
  const CInternalEdgeCase cases[] = {
      // indexA 30: alpha 25, beta 8, tC0 1, tC 3; delta (40 - 10 + 4) >> 3 = 4 -> 3;
      // p1' = 60 + Clip3(-1, 1, (60 + 65 - 120) >> 1), q1' = 70 + Clip3(-1, 1, -5 >> 1).
      {30, 60, 70, {60, 60, 61, 63, 67, 69, 70, 70}},
      // indexA 20: alpha 7, beta 3, tC0 0: p0 and q0 still move by tC = 2.
      {20, 60, 64, {60, 60, 60, 62, 62, 64, 64, 64}},
      // |p0 - q0| = 25 is not below alpha 25: nothing changes.
      {30, 60, 85, {60, 60, 60, 60, 85, 85, 85, 85}},
      // indexA 15: alpha 0 filters nothing, though the strength is 2.
      {15, 60, 61, {60, 60, 60, 60, 61, 61, 61, 61}},
  };
  for (const CInternalEdgeCase& c : cases) {
    CTestPicture picture(1, 1);
    picture.fixture.SetSlice(0, 0, 0);
    picture.fixture.SetMb(0, 0, 0, c.qp, false, 0x0505);  // blocks 0, 2, 8, 10: column 0
    picture.FillLuma([&](int32_t x, int32_t) { return x < 4 ? c.p : c.q; });
    picture.FillChroma([](int32_t, int32_t) { return uint8_t(128); });
    const Counts counts = Run(picture);
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        ASSERT_EQ(picture.Y(x, y), c.expected[x]) << "qp " << c.qp << " row " << y << " col " << x;
      }
    }
    // Vertical: edge 1 four times 2; horizontal: segment 0 of edges 1-3.
    EXPECT_EQ(counts, (Counts{25, 0, 7, 0, 0})) << "qp " << c.qp;
  }
}

TEST_P(DeblockInternalEdge, TheEightByEightTransformHasNoOddLumaEdges) {
  // An intra macroblock: strength 3 on its internal edges. Steps of 6 at
  // every fourth column and row; with the 8x8 transform only edge 2 of each
  // direction is filtered, luma and chroma alike.
  for (const bool transform8x8 : {false, true}) {
    SCOPED_TRACE(transform8x8 ? "8x8 transform" : "4x4 transform");
    CTestPicture picture(1, 1);
    picture.fixture.SetSlice(0, 2, 0);
    picture.fixture.SetMb(0, 0, 0, 36, true, 0);
    D2IduroriDeblockUnit& unit = picture.fixture.unit();
    ASSERT_EQ(D2ArraySetCount(unit.transformSizes, unit.macroblocks.count), 0);
    std::fill(unit.transformSizes.items, unit.transformSizes.items + unit.transformSizes.count,
              uint8_t(0));
    // Macroblock (0, 0) behind the guard row (4 entries) and guard column.
    unit.transformSizes.items[4 + 1] = transform8x8 ? 1 : 0;
    picture.FillLuma([](int32_t x, int32_t y) { return uint8_t(100 + 6 * ((x / 4 + y / 4) % 2)); });
    picture.FillChroma([](int32_t x, int32_t) { return uint8_t(100 + 6 * ((x / 4) % 2)); });
    const Counts counts = Run(picture);
    // Row 2, beside the vertical edges 1 and 3 (columns 3, 4, 11, 12).
    bool oddEdgesTouched = false;
    for (int32_t x : {3, 4, 11, 12}) {
      oddEdgesTouched |= picture.Y(x, 2) != uint8_t(100 + 6 * ((x / 4) % 2));
    }
    EXPECT_EQ(oddEdgesTouched, !transform8x8);
    EXPECT_NE(picture.Y(7, 2), uint8_t(106));  // edge 2 is filtered either way
    EXPECT_EQ(counts[3], transform8x8 ? 8 : 24);
    // The chroma internal edge (on luma edge 2) is filtered either way.
    EXPECT_NE(picture.Cb(3, 1), uint8_t(100));
  }
}

TEST_P(DeblockInternalEdge, ChromaUsesTc0PlusOne) {
  // Coefficients in block column 1: luma edges 1 and 2 get bS 2, so chroma
  // column 4 is filtered. QP 20: QPc 20, indexA 20, alpha 7, beta 3, tC0 0,
  // tC 1; delta Clip3(-1, 1, (16 + 4) >> 3).
  CTestPicture picture(1, 1);
  picture.fixture.SetSlice(0, 0, 0);
  picture.fixture.SetMb(0, 0, 0, 20, false, 0x0A0A);  // blocks 1, 3, 9, 11: column 1
  picture.FillLuma([](int32_t, int32_t) { return uint8_t(90); });
  picture.FillChroma([](int32_t x, int32_t) { return uint8_t(x < 4 ? 100 : 104); });
  Run(picture);
  for (int32_t y = 0; y < 8; ++y) {
    EXPECT_EQ(picture.Cb(3, y), 101);
    EXPECT_EQ(picture.Cb(4, y), 103);
    EXPECT_EQ(picture.Cr(3, y), 101);
    EXPECT_EQ(picture.Cb(2, y), 100);
    EXPECT_EQ(picture.Cb(5, y), 104);
  }
  EXPECT_EQ(picture.Y(7, 3), 90);
}

INSTANTIATE_TEST_SUITE_P(Builds, DeblockInternalEdge, ::testing::Values(-1, 2, 3));

// An intra left neighbour: bS 4 on the vertical macroblock edge (8.7.2.4).
class DeblockStrongEdge : public DeblockTest {};

TEST_P(DeblockStrongEdge, IntraLeftNeighbourGetsTheBs4Filter) {
  struct {
    int32_t qp;
    uint8_t expected[6];  // columns 13..18 (p2..q2)
  } const cases[] = {
      // indexA 40: alpha 80, beta 13; 10 < (80 >> 2) + 2: the strong filters,
      // p0' = (60 + 120 + 120 + 140 + 70 + 4) >> 3, p1' = 252 >> 2,
      // p2' = (120 + 180 + 60 + 60 + 70 + 4) >> 3 and the q side likewise.
      {40, {61, 63, 64, 66, 68, 69}},
      // indexA 30: alpha 25; 10 is not below 8: p0' = (120 + 60 + 70 + 2) >> 2.
      {30, {60, 60, 63, 68, 70, 70}},
  };
  for (const auto& c : cases) {
    CTestPicture picture(2, 1);
    picture.fixture.SetSlice(0, 0, 0);
    picture.fixture.SetMb(0, 0, 0, c.qp, true, 0);
    picture.fixture.SetMb(1, 0, 0, c.qp, false, 0);
    picture.FillLuma([](int32_t x, int32_t) { return uint8_t(x < 16 ? 60 : 70); });
    picture.FillChroma([](int32_t x, int32_t) { return uint8_t(x < 8 ? 100 : 110); });
    const Counts counts = Run(picture);
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t i = 0; i < 6; ++i) {
        ASSERT_EQ(picture.Y(13 + i, y), c.expected[i]) << "qp " << c.qp << " row " << y;
      }
    }
    // Chroma bS 4: p0' = (200 + 100 + 110 + 2) >> 2, q0' = (220 + 110 + 100 + 2) >> 2.
    for (int32_t y = 0; y < 8; ++y) {
      EXPECT_EQ(picture.Cb(7, y), 103);
      EXPECT_EQ(picture.Cb(8, y), 108);
      EXPECT_EQ(picture.Cr(6, y), 100);
    }
    // Intra: 24 internal segments of 3; the right one's left edge 4 x 4.
    EXPECT_EQ(counts, (Counts{36, 0, 0, 24, 4}));
  }
}

TEST_P(DeblockStrongEdge, EachChromaPlaneKeepsTheBs4FilterWhenTheOtherPassesNoLine) {
  // QP 26 and a chroma offset of -12 for one plane: its QPc 14 has alpha 0
  // and leaves it alone, while the other (QPc 26, alpha 15) takes the bS 4
  // filter, p0' = (200 + 100 + 110 + 2) >> 2 and q0' = (220 + 110 + 100 + 2) >> 2
  // (the bS < 4 filter would give 104 and 106).
  for (const bool crOff : {false, true}) {
    SCOPED_TRACE(crOff ? "Cr passes no line" : "Cb passes no line");
    CTestPicture picture(2, 1);
    picture.fixture.SetSlice(0, 0, 0, 0, 0, crOff ? 0 : -12, crOff ? -12 : 0);
    picture.fixture.SetMb(0, 0, 0, 26, true, 0);
    picture.fixture.SetMb(1, 0, 0, 26, false, 0);
    picture.FillLuma([](int32_t x, int32_t) { return uint8_t(x < 16 ? 60 : 70); });
    picture.FillChroma([](int32_t x, int32_t) { return uint8_t(x < 8 ? 100 : 110); });
    Run(picture);
    for (int32_t y = 0; y < 8; ++y) {
      ASSERT_EQ(crOff ? picture.Cb(7, y) : picture.Cr(7, y), 103) << "row " << y;
      ASSERT_EQ(crOff ? picture.Cb(8, y) : picture.Cr(8, y), 108) << "row " << y;
      ASSERT_EQ(crOff ? picture.Cr(7, y) : picture.Cb(7, y), 100) << "row " << y;
      ASSERT_EQ(crOff ? picture.Cr(8, y) : picture.Cb(8, y), 110) << "row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeblockStrongEdge, ::testing::Values(-1, 2, 3));

// Strengths only (the statistics), on random samples.
class DeblockStrength : public DeblockTest {};

TEST_P(DeblockStrength, IntraAboveIsFourInFramesAndThreeForFields) {
  struct {
    int32_t structure;  // 3 frame, 1 top field, 2 bottom field
    bool fieldMbs;      // MBAFF frame: both macroblocks field macroblocks
    int32_t topEdge;    // bS of the lower macroblock's top edge
  } const cases[] = {{3, false, 4}, {3, true, 3}, {1, false, 3}, {2, false, 3}};
  for (const auto& c : cases) {
    CTestPicture picture(1, c.structure == 3 ? 2 : 4, c.structure);
    picture.fixture.SetSlice(0, 1, 0);
    picture.fixture.SetMb(0, 0, 0, 30, true, 0, c.fieldMbs);
    picture.fixture.SetMb(0, 1, 0, 30, false, 0, c.fieldMbs);
    Counts expected{36, 0, 0, 24, 0};
    expected[size_t(c.topEdge)] += 4;
    EXPECT_EQ(Run(picture), expected) << "structure " << c.structure << " field MBs " << c.fieldMbs;
  }
}

TEST_P(DeblockStrength, IntraLeftIsFourAlsoInFields) {
  for (int32_t structure : {3, 1, 2}) {
    CTestPicture picture(2, structure == 3 ? 1 : 2, structure);
    picture.fixture.SetSlice(0, 0, 0);
    picture.fixture.SetMb(0, 0, 0, 30, true, 0);
    picture.fixture.SetMb(1, 0, 0, 30, false, 0);
    EXPECT_EQ(Run(picture), (Counts{36, 0, 0, 24, 4})) << "structure " << structure;
  }
}

TEST_P(DeblockStrength, MotionLimitsFollowTheFieldBit) {
  struct {
    int32_t structure;
    bool fieldMbs;
    int32_t horizontal, vertical;  // the right macroblock's list-0 vector
    int32_t bS1;                   // segments of strength 1
  } const cases[] = {
      {3, false, 0, 2, 0}, {3, false, 0, 4, 4},  {3, false, 0, -4, 4}, {3, false, 3, 3, 0},
      {3, false, 4, 0, 4}, {3, false, -4, 0, 4}, {1, false, 0, 2, 4},  {2, false, 0, 1, 0},
      {3, true, 0, 2, 4},  {3, true, 3, 1, 0},
  };
  for (const auto& c : cases) {
    CTestPicture picture(2, c.structure == 3 ? 1 : 2, c.structure);
    picture.fixture.SetSlice(0, 0, 0);
    picture.fixture.SetIdentities(0, {7});
    for (int32_t x = 0; x < 2; ++x) {
      picture.fixture.SetMb(x, 0, 0, 30, false, 0, c.fieldMbs);
      picture.SetRefIdx(0, x, 0, 0);
    }
    picture.SetVectors(0, 1, 0, c.horizontal, c.vertical);
    Counts expected{32 * 2 - c.bS1, c.bS1, 0, 0, 0};
    EXPECT_EQ(Run(picture), expected)
        << "structure " << c.structure << " vector " << c.horizontal << "," << c.vertical;
  }
}

TEST_P(DeblockStrength, SwappedListsCompareCrossedVectors) {
  const int32_t a = CDeblockFixture::MakeVector(5, -3), b = CDeblockFixture::MakeVector(-8, 2);
  struct {
    std::vector<int32_t> list1;
    bool crossedVectors;
    int32_t bS1;
  } const cases[] = {
      {{9, 7}, true, 0},
      {{9, 7}, false, 4},
      {{9 | 0x40000000, 7 | int32_t(0x80000000u)}, true, 0},  // identities compare in 30 bits
      {{11, 7}, true, 4},                                     // other pictures
  };
  for (const auto& c : cases) {
    CTestPicture picture(2, 1);
    picture.fixture.SetSlice(0, 1, 0);
    picture.fixture.SetIdentities(0, {7, 9});
    picture.fixture.SetIdentities(1, c.list1);
    for (int32_t x = 0; x < 2; ++x) picture.fixture.SetMb(x, 0, 0, 30, false, 0);
    // Left: list 0 -> 7, list 1 -> 9 (index 0). Right: list 0 -> 9, list 1 -> 7.
    picture.SetRefIdx(0, 0, 0, 0);
    picture.SetRefIdx(1, 0, 0, 0);
    picture.SetRefIdx(0, 1, 0, 1);
    picture.SetRefIdx(1, 1, 0, 1);
    picture.SetVectors(0, 0, 0, 5, -3);
    picture.SetVectors(1, 0, 0, -8, 2);
    const int32_t right0 = c.crossedVectors ? b : a, right1 = c.crossedVectors ? a : b;
    for (int32_t j = 0; j < 4; ++j) {
      for (int32_t i = 0; i < 4; ++i) {
        picture.fixture.Vector(0, 1, 0, i, j) = right0;
        picture.fixture.Vector(1, 1, 0, i, j) = right1;
      }
    }
    EXPECT_EQ(Run(picture), (Counts{64 - c.bS1, c.bS1, 0, 0, 0}));
  }
}

TEST_P(DeblockStrength, EightByEightCoefficientsGiveTwoOnEveryInternalEdge) {
  CTestPicture picture(1, 1);
  picture.fixture.SetSlice(0, 0, 0);
  picture.fixture.SetMb(0, 0, 0, 30, false, 0xFFFF);
  // 24 internal segments of 2; the picture's own edges 8 x 0.
  EXPECT_EQ(Run(picture), (Counts{8, 0, 24, 0, 0}));
}

TEST_P(DeblockStrength, SpAndSiSlicesCountAsIntra) {
  for (int32_t type : {3, 4}) {
    CTestPicture picture(1, 1);
    picture.fixture.SetSlice(0, type, 0);
    picture.fixture.SetMb(0, 0, 0, 30, false, 0);
    EXPECT_EQ(Run(picture), (Counts{8, 0, 0, 24, 0})) << "slice type " << type;
  }
}

// Slices, idc and the picture's extent: the right macroblock (slice 1)
// against an intra left one (slice 0).
TEST_P(DeblockStrength, SliceTableDecidesWhichEdgesRun) {
  struct {
    int32_t idc[2];     // of slices 0 and 1
    int32_t slices[2];  // of the two macroblocks; 255: not decoded
    int32_t maxMbEnd;
    Counts expected;
  } const cases[] = {
      {{0, 0}, {0, 1}, 2, {36, 0, 0, 24, 4}},
      {{1, 0}, {0, 1}, 2, {28, 0, 0, 0, 4}},   // the right one still filters its left edge
      {{0, 2}, {0, 1}, 2, {40, 0, 0, 24, 0}},  // edge towards another slice off
      {{2, 2}, {1, 1}, 2, {36, 0, 0, 24, 4}},  // inside one slice: on
      {{0, 1}, {0, 1}, 2, {8, 0, 0, 24, 0}},
      {{0, 0}, {255, 1}, 2, {32, 0, 0, 0, 0}},  // an undecoded neighbour is like a border
      {{0, 0}, {0, 1}, 1, {8, 0, 0, 24, 0}},    // the walk ends at maxMbEnd
      {{0, 0}, {0, 1}, 0, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    CTestPicture picture(2, 1);
    picture.fixture.SetSlice(0, 0, c.idc[0]);
    picture.fixture.SetSlice(1, 0, c.idc[1]);
    picture.fixture.SetMb(0, 0, c.slices[0], 30, true, 0);
    picture.fixture.SetMb(1, 0, c.slices[1], 30, false, 0);
    picture.fixture.unit().maxMbEnd = c.maxMbEnd;
    EXPECT_EQ(Run(picture), c.expected)
        << "idc " << c.idc[0] << "/" << c.idc[1] << " slices " << c.slices[0] << "/" << c.slices[1]
        << " end " << c.maxMbEnd;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeblockStrength, ::testing::Values(-1, 2, 3));

// Neighbouring macroblocks that share two of the three QPs their
// thresholds come from (their own, the top one's, the left one's) and
// differ in the third, or share all three across a slice edge where the
// filter offsets change: each edge must be filtered with its own
// thresholds. Every macroblock is intra, so that every edge filters, over
// blocky samples whose steps lie around alpha and beta. The builds against
// the reference.
class DeblockQpChanges : public DeblockTest {};

TEST_P(DeblockQpChanges, EveryEdgeTakesTheThresholdsOfItsOwnQps) {
  struct {
    const char* name;
    int32_t qps[3][6];
    int32_t secondSlice;  // first macroblock of slice 1 (offsets +6), 18 none
  } const cases[] = {
      // Row 1 under alternating QPs; in row 2, under an even row, the own QP
      // steps by one, then the left one's, then both by nine.
      {"qps", {{28, 38, 28, 38, 28, 38}, {30, 30, 30, 30, 30, 30}, {30, 30, 31, 31, 40, 40}}, 18},
      {"slices", {{30, 30, 30, 30, 30, 30}, {30, 30, 30, 30, 30, 30}, {30, 30, 30, 30, 30, 30}}, 9},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> planes[2];
    for (int32_t run = 0; run < 2; ++run) {
      CTestPicture picture(6, 3);
      picture.fixture.SetSlice(0, 0, 0);
      picture.fixture.SetSlice(1, 0, 0, 3, 3);
      for (int32_t n = 0; n < 18; ++n) {
        picture.fixture.SetMb(n % 6, n / 6, n < c.secondSlice ? 0 : 1, c.qps[n / 6][n % 6], true, 0);
      }
      // Per 4x4 block (2x2 in chroma) a level, plus a little per sample.
      auto blocky = [](int32_t x, int32_t y, int32_t size) {
        const uint32_t block = uint32_t(x / size) * 2654435761u ^ uint32_t(y / size) * 40503u;
        return uint8_t(100 + (block >> 7) % 24 + uint32_t(x * 7 + y * 3) % 3);
      };
      picture.FillLuma([&](int32_t x, int32_t y) { return blocky(x, y, 4); });
      picture.FillChroma([&](int32_t x, int32_t y) { return blocky(x, y, 2); });
      picture.fixture.Run(run == 0 ? -1 : GetParam());
      planes[run] = picture.Planes();
    }
    EXPECT_EQ(planes[1], planes[0]) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeblockQpChanges, ::testing::Values(2, 3));

// Skip levels: segments up to the level stay unfiltered but are counted;
// with a level of 1 or more the motion test does not run (those count as 0);
// 4 runs nothing at all.
class DeblockSkipLevel : public DeblockTest {};

TEST_P(DeblockSkipLevel, FiltersOnlyStrengthsAboveTheLevel) {
  struct {
    int32_t level;
    Counts expected;
    bool bs2Filtered, bs4Filtered;
  } const cases[] = {
      {0, {53, 4, 11, 24, 4}, true, true},
      {1, {57, 0, 11, 24, 4}, true, true},  // the motion-only edge counts as 0
      {2, {57, 0, 11, 24, 4}, false, true},
      {3, {57, 0, 11, 24, 4}, false, true},
      {4, {0, 0, 0, 0, 0}, false, false},
  };
  for (const auto& c : cases) {
    // Three macroblocks in a row: intra (samples 50); inter (60); inter
    // with coefficients in block column 1 (bS 2 at luma edges 1 and 2, with
    // the step of the internal-edge case at edge 1) and a list-0 vector 4
    // apart from its left neighbour's (bS 1 on its left edge).
    CTestPicture picture(3, 1);
    picture.fixture.SetSlice(0, 0, 0);
    picture.fixture.SetIdentities(0, {7});
    picture.fixture.SetMb(0, 0, 0, 40, true, 0);
    picture.fixture.SetMb(1, 0, 0, 30, false, 0);
    picture.fixture.SetMb(2, 0, 0, 30, false, 0x0A0A);
    for (int32_t x = 1; x < 3; ++x) picture.SetRefIdx(0, x, 0, 0);
    picture.SetVectors(0, 2, 0, 4, 0);
    picture.FillLuma([](int32_t x, int32_t) {
      if (x < 16) return uint8_t(50);
      return uint8_t(x < 36 ? 60 : 70);
    });
    picture.FillChroma([](int32_t, int32_t) { return uint8_t(128); });
    picture.fixture.unit().filterSkipLevel = c.level;
    const int32_t before = picture.fixture.unit().stats.filterStrengthCounts[0];
    EXPECT_EQ(Run(picture), c.expected) << "level " << c.level;
    EXPECT_EQ(picture.Y(35, 5) != 60, c.bs2Filtered) << "level " << c.level;
    EXPECT_EQ(picture.Y(16, 5) != 60, c.bs4Filtered) << "level " << c.level;
    if (c.level == 4) {
      EXPECT_EQ(picture.fixture.unit().stats.filterStrengthCounts[0], before);
    }
  }
}

TEST_P(DeblockSkipLevel, EmptyPictureAndLevelFourLeaveEverythingAlone) {
  for (const int32_t level : {0, 4}) {
    CTestPicture picture(3, 2);
    picture.fixture.Randomize(11);
    picture.FillLuma([](int32_t x, int32_t y) { return uint8_t((x / 4 + y / 4) % 2 ? 60 : 66); });
    picture.FillChroma([](int32_t x, int32_t) { return uint8_t(x / 4 % 2 ? 100 : 103); });
    picture.fixture.unit().maxMbEnd = level == 4 ? 6 : 0;
    picture.fixture.unit().filterSkipLevel = level;
    const std::vector<uint8_t> before = picture.Planes();
    EXPECT_EQ(Run(picture), (Counts{0, 0, 0, 0, 0})) << "level " << level;
    EXPECT_EQ(picture.Planes(), before) << "level " << level;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeblockSkipLevel, ::testing::Values(-1, 2, 3));

// The filter that follows the rows is called for a row or two at a time
// and keeps the picture's tables from one call to the next (tablesSerial,
// new for every picture): the rows give the samples of one walk of the
// picture, and the unit's next picture is filtered with its own slices and
// references, not with the tables kept from the last one.
class DeblockRowWalk : public DeblockTest {};

TEST_P(DeblockRowWalk, RowsOfSuccessivePicturesFilterAsOneWalkOfEach) {
  constexpr int32_t kWidth = 4, kHeight = 7;
  const int32_t build = GetParam();
  CTestPicture rows(kWidth, kHeight);
  D2IduroriDeblockUnit& unit = rows.fixture.unit();
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CTestPicture whole(kWidth, kHeight);
    unit.sliceCount = 0;
    for (CTestPicture* picture : {&rows, &whole}) {
      picture->fixture.Randomize(seed);
      picture->fixture.unit().maxMbEnd = kWidth * kHeight;
      // Blocky samples whose steps lie around the thresholds.
      picture->FillLuma([seed](int32_t x, int32_t y) {
        return uint8_t(100 + (x / 4 * 37 + y / 4 * 53 + int32_t(seed) * 11) % 40 + (x * 7 + y * 3) % 3);
      });
      picture->FillChroma([seed](int32_t x, int32_t y) {
        return uint8_t(90 + (x / 2 * 29 + y / 2 * 41 + int32_t(seed) * 7) % 30 + (x + y) % 2);
      });
    }
    unit.tablesSerial = seed;  // as the set-up of each picture gives it
    whole.fixture.Run(build);
    for (int32_t first = 0; first < kHeight; first += 2) {
      unit.filterRows[0] = first;
      unit.filterRows[1] = std::min(first + 2, kHeight);
      H2DeblockKernelTable[0].builds[build](&unit);
    }
    unit.filterRows[0] = unit.filterRows[1] = 0;
    EXPECT_EQ(rows.Planes(), whole.Planes());
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeblockRowWalk, ::testing::Values(2, 3));

// Rows of macroblocks that move as one, as most of a phone's picture does,
// with one that moves or is coded otherwise: the walk's shortcuts for
// runs of still macroblocks and for a left edge filtered alone must give
// the reference's samples and strengths. The samples differ from row to
// row and column to column, so that a line or column taken for another
// shows.
class DeblockStillRuns : public DeblockTest {};

TEST_P(DeblockStillRuns, MatchTheReference) {
  constexpr int32_t kWidth = 5, kHeight = 2;
  struct {
    const char* name;
    int32_t x, y;           // the odd macroblock
    int32_t dx, dy;         // its vector against the others' (5, -3)
    bool intra;
    uint16_t coded;
    bool otherReference;    // its list-0 refIdx 1 (another picture)
    bool filters;           // anything at all
  } const cases[] = {
      {"moved by 4 quarter samples", 2, 0, 4, 0, false, 0, false, true},
      {"moved by 3: still", 2, 0, 3, -3, false, 0, false, false},
      {"moved in the second row", 3, 1, 0, -4, false, 0, false, true},
      {"intra", 1, 0, 0, 0, true, 0, false, true},
      {"coded inside only", 2, 0, 0, 0, false, 0x0600, false, true},
      {"another picture", 2, 1, 0, 0, false, 0, true, true},
      {"last of the row moved", 4, 0, -6, 0, false, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> planes[2];
    Counts counts[2];
    for (int32_t run = 0; run < 2; ++run) {
      CTestPicture picture(kWidth, kHeight);
      picture.fixture.SetSlice(0, 0, 0);
      picture.fixture.SetIdentities(0, {7, 9});
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          const bool odd = x == c.x && y == c.y;
          picture.fixture.SetMb(x, y, 0, 36, odd && c.intra, odd ? c.coded : 0);
          picture.SetRefIdx(0, x, y, odd && c.otherReference ? 1 : 0);
          picture.SetVectors(0, x, y, 5 + (odd ? c.dx : 0), -3 + (odd ? c.dy : 0));
        }
      }
      picture.FillLuma([](int32_t x, int32_t y) { return uint8_t(100 + (x * 5 + y * 3) % 11 + (x / 16) * 6); });
      picture.FillChroma([](int32_t x, int32_t y) { return uint8_t(90 + (x * 3 + y * 7) % 9 + (x / 8) * 5); });
      counts[run] = run == 0 ? picture.fixture.Run(-1) : Run(picture);
      planes[run] = picture.Planes();
    }
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(planes[1], planes[0]);
    EXPECT_EQ(counts[0][0] != 32 * kWidth * kHeight, c.filters);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeblockStillRuns, ::testing::Values(2, 3));

TEST(DeblockUnit, KernelAnswersTheMacroblockEnd) {
  if ((GetFeatureWord() & KernelBuildFeatures(3)) != KernelBuildFeatures(3)) GTEST_SKIP();
  CTestPicture picture(2, 2);
  picture.fixture.SetSlice(0, 2, 0);
  for (const int32_t end : {3, 0, -1}) {
    picture.fixture.unit().maxMbEnd = end;
    EXPECT_EQ(H2DEBLOCK::build3::DeblockPicture(&picture.fixture.unit()), end);
  }
}

TEST(DeblockUnit, BuildsReportTheHostsRecordSizes) {
  D2IduroriUnitBuilds& record = D2IduroriBuildRecord(kD2DeblockUnit);
  const D2IduroriUnitBuilds saved = record;
  H2DEBLOCK::InstallStructReports();
  for (int32_t slot : {2, 3}) {
    ASSERT_NE(record.structReport[slot], nullptr);
    D2IduroriStructCheckRecord reported{};
    record.structReport[slot](&reported);
    D2IduroriStructCheckRecord local{};
    D2IduroriLocalStructSizes(&local);
    EXPECT_EQ(reported.count, local.count);
    for (int32_t i = 0; i < D2IduroriStructCheckRecord::kEntries; ++i) {
      EXPECT_EQ(reported.sizes[i], local.sizes[i]) << D2IduroriStructName(i);
    }
    EXPECT_NO_THROW(D2IduroriCheckStructs(nullptr, record.structReport[slot], "Deblock"));
  }
  EXPECT_EQ(H2DeblockKernelTable[0].builds[0], nullptr);
  EXPECT_EQ(H2DeblockKernelTable[0].builds[1], nullptr);
  EXPECT_EQ(H2DeblockKernelTable[0].builds[2], &H2DEBLOCK::build2::DeblockEntry);
  EXPECT_EQ(H2DeblockKernelTable[0].builds[3], &H2DEBLOCK::build3::DeblockEntry);
  record = saved;
}

}  // namespace
