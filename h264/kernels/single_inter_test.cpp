// Inter prediction of P macroblocks in the single-pass kernels, one
// macroblock at a time on a small picture with its motion store: the
// motion vector prediction of the standard (P_Skip, directional 16x8 and
// 8x16, C replaced by D, sub-partition order) against hand-worked vectors;
// the prediction samples of every partition shape against the plain
// interpolation model with its coordinate clamping (vectors far outside the
// picture included); a partition without reference predicting 128; explicit
// weights against the standard's formula. Both kernel builds, where they run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/kernels/interpolation_kernels.h"
#include "h264/kernels/single/single_state.h"

namespace {

using H2SINGLE::SingleMacroblock;
using H2SINGLE::SingleSlice;
using PredictFn = bool (*)(SingleSlice&, SingleMacroblock&);

constexpr int32_t kWidthMbs = 4;
constexpr int32_t kHeightMbs = 3;
constexpr int32_t kPitch = 128;       // luma and chroma rows
constexpr int32_t kMargin = 48;       // samples and rows around every plane
constexpr int32_t kPaddedMbs = (kWidthMbs + 3) & ~1;
constexpr int16_t kUnwritten = -1;
constexpr int32_t kStale = 0x7F007F00;  // vectors of blocks not yet predicted

std::vector<PredictFn> RunnablePredictors() {
  std::vector<PredictFn> out;
  if ((RunnableKernelBuilds() >> 2) & 1) out.push_back(&H2SINGLE::build2::PredictPMacroblock);
  if ((RunnableKernelBuilds() >> 3) & 1) out.push_back(&H2SINGLE::build3::PredictPMacroblock);
  return out;
}

// One 8-bit plane with a margin on every side.
struct TestPlane {
  TestPlane(int32_t width, int32_t height) : width(width), height(height) {
    memory.assign(size_t(kPitch) * size_t(height + 2 * kMargin), 0);
  }
  uint8_t* Origin() { return memory.data() + size_t(kMargin) * kPitch + kMargin; }
  H2InterpolationPlane View() { return {Origin(), width, height, kPitch}; }
  int32_t width, height;
  std::vector<uint8_t> memory;
};

// A 64x48 current picture, its motion store and two reference frames.
class InterFixture {
 public:
  InterFixture() : unit(nullptr) {
    std::mt19937 random(7);
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t p = 0; p < 3; ++p) {
        refPlanes[r].emplace_back(p == 0 ? 64 : 32, p == 0 ? 48 : 24);
        for (uint8_t& v : refPlanes[r][p].memory) v = uint8_t(random());
        refBlocks[r].planes[p] = refPlanes[r][p].Origin();
      }
      refEntries[r] = D2IduroriRefEntry{&refBlocks[r], 3, 2};
    }
    picture.refLists[0] = D2IduroriRefList{refEntries, 2, 2};
    for (int32_t list = 0; list < 2; ++list) {
      tags[list].assign(size_t(2 * kPaddedMbs) * 2 * (kHeightMbs + 4), kUnwritten);
      vectors[list].assign(size_t(4 * kPaddedMbs) * 4 * (kHeightMbs + 4), 0);
    }
    for (int32_t e = 0; e < 32; ++e) unit.back.lumaInterp[e] = H2LumaInterpolationTable[e].builds[3];
    for (int32_t e = 0; e < 8; ++e) unit.back.chromaInterp[e] = H2ChromaInterpolationTable[e].builds[3];
    unit.front.maxRefIdxL0 = 1;
  }

  // The slice state for macroblock (mbX, mbY) of slice 3 of a P frame.
  SingleSlice At(int32_t mbX, int32_t mbY) {
    SingleSlice s;
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    s.front = &unit.front;
    s.back = &unit.back;
    s.picture = &picture;
    s.sliceNumber = 3;
    s.sliceTagWord = 3 * 0x10001u;
    s.widthInMbs = kWidthMbs;
    s.picSizeInMbs = kWidthMbs * kHeightMbs;
    s.lumaPitch = s.chromaPitch = kPitch;
    s.mbX = mbX;
    s.mbY = mbY;
    s.col = mbX + 1;
    s.lumaOut = current[0].Origin() + 16 * (mbY * kPitch + mbX);
    s.cbOut = current[1].Origin() + 8 * (mbY * kPitch + mbX);
    s.crOut = current[2].Origin() + 8 * (mbY * kPitch + mbX);
    s.tagPitch = 2 * kPaddedMbs;
    s.vectorPitch = 4 * kPaddedMbs;
    for (int32_t list = 0; list < 2; ++list) {
      s.tagsOut[list] = tags[list].data() + (mbY + 1) * 2 * s.tagPitch + 2 * s.col;
      s.vectorsOut[list] = vectors[list].data() + (mbY + 1) * 4 * s.vectorPitch + 4 * s.col;
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) s.vectorsOut[list][y * s.vectorPitch + x] = kStale;
      }
    }
    s.backBlock = unit.back.work;
    return s;
  }

  // Motion data of a neighbouring 4x4 block (x, y relative to the
  // macroblock of s) as an earlier macroblock left it.
  static void SetNeighbour(SingleSlice& s, int32_t x, int32_t y, int32_t refIdx, int32_t mvx, int32_t mvy) {
    s.tagsOut[0][(y >> 1) * s.tagPitch + (x >> 1)] = int16_t((refIdx + 1) << 6 | 3);
    s.vectorsOut[0][y * s.vectorPitch + x] = int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy));
  }

  // The vector the kernel left in block (x, y) of the macroblock.
  static std::pair<int32_t, int32_t> VectorAt(const SingleSlice& s, int32_t x, int32_t y) {
    const uint32_t word = uint32_t(s.vectorsOut[0][y * s.vectorPitch + x]);
    return {int16_t(word >> 16), int16_t(word & 0xFFFF)};
  }

  D2IduroriSingleUnit unit;
  D2IduroriPictureBlock picture{};
  H2PlaneBlock refBlocks[2];
  D2IduroriRefEntry refEntries[2];
  std::vector<TestPlane> refPlanes[2];
  TestPlane current[3] = {TestPlane(64, 48), TestPlane(32, 24), TestPlane(32, 24)};
  std::vector<int16_t> tags[2];
  std::vector<int32_t> vectors[2];
};

SingleMacroblock Macroblock(int32_t kind) {
  SingleMacroblock mb;
  std::memset(static_cast<void*>(&mb), 0, sizeof(mb));
  mb.kind = kind;
  return mb;
}

void SetMvd(SingleMacroblock& mb, int32_t t, int32_t count, int32_t x, int32_t y) {
  for (int32_t i = t; i < t + count; ++i) {
    mb.mvd[i][0] = int16_t(x);
    mb.mvd[i][1] = int16_t(y);
  }
}

using H2SINGLE::kNeighbourA;
using H2SINGLE::kNeighbourB;
using H2SINGLE::kNeighbourC;
using H2SINGLE::kNeighbourD;
constexpr uint32_t kAll = kNeighbourA | kNeighbourB | kNeighbourC | kNeighbourD;

struct NeighbourBlock {
  int32_t x, y, refIdx, mvx, mvy;
};

struct VectorCase {
  const char* name;
  int32_t kind;
  uint32_t available;
  std::vector<NeighbourBlock> neighbours;
  std::vector<std::pair<int32_t, int32_t>> mvd;       // per 4x4 block in raster order, or empty
  std::vector<std::pair<int32_t, int32_t>> expected;  // vectors of blocks 0-15 in raster order
};

std::vector<std::pair<int32_t, int32_t>> Same(int32_t x, int32_t y) {
  return std::vector<std::pair<int32_t, int32_t>>(16, {x, y});
}

TEST(SingleInterTest, MotionVectorsFollowTheStandardsPrediction) {
  // Left column x = -1, above row y = -1 (x 4: the above-right macroblock).
  const std::vector<NeighbourBlock> moving = {{-1, 0, 0, 4, -4}, {-1, 1, 0, 4, -4}, {-1, 2, 0, 20, 0},
                                              {-1, 3, 0, 20, 0}, {0, -1, 0, 8, 0},  {1, -1, 0, 8, 0},
                                              {2, -1, 0, 6, 2},  {3, -1, 0, 6, 2},  {4, -1, 0, 12, 4},
                                              {-1, -1, 0, 40, 40}};
  std::vector<std::pair<int32_t, int32_t>> halves(16);
  for (int32_t i = 0; i < 16; ++i) halves[i] = i < 8 ? std::make_pair(8, 0) : std::make_pair(20, 0);
  std::vector<std::pair<int32_t, int32_t>> sides(16);
  // 8x16: left from A (4, -4); right from C (12, 4).
  for (int32_t i = 0; i < 16; ++i) sides[i] = (i & 3) < 2 ? std::make_pair(4, -4) : std::make_pair(12, 4);
  const VectorCase cases[] = {
      {"skip in the first macroblock of a slice", H2SINGLE::kMbPSkip, 0, {}, {}, Same(0, 0)},
      {"skip without the left neighbour", H2SINGLE::kMbPSkip, kNeighbourB | kNeighbourC, moving, {}, Same(0, 0)},
      {"skip beside a still left neighbour of reference 0",
       H2SINGLE::kMbPSkip, kAll, {{-1, 0, 0, 0, 0}, {0, -1, 0, 8, 8}, {4, -1, 0, 8, 8}}, {}, Same(0, 0)},
      {"skip takes the median", H2SINGLE::kMbPSkip, kAll, moving, {}, Same(8, 0)},
      {"intra above does not stop a skip",
       H2SINGLE::kMbPSkip, kAll, {{-1, 0, 0, 4, 4}, {0, -1, -1, 0, 0}, {4, -1, 0, 8, 12}}, {}, Same(4, 4)},
      {"upper 16x8 from B, lower from A although B and C match", H2SINGLE::kMbP16x8, kAll, moving, {}, halves},
      {"8x16 from A and C", H2SINGLE::kMbP8x16, kAll, moving, {}, sides},
      {"C missing: D replaces it", H2SINGLE::kMbP16x16, kNeighbourA | kNeighbourB | kNeighbourD,
       {{-1, 0, 0, 2, 2}, {0, -1, 0, 10, 10}, {-1, -1, 0, 6, 30}}, {}, Same(6, 10)},
      {"only A exists: B and C take its vector", H2SINGLE::kMbP16x16, kNeighbourA,
       {{-1, 0, 1, -7, 9}}, {}, Same(-7, 9)},
      {"one neighbour with the same reference wins", H2SINGLE::kMbP16x16, kAll,
       {{-1, 0, 1, 1, 1}, {0, -1, 0, 5, 5}, {4, -1, 1, 3, 3}}, {}, Same(5, 5)},
  };
  for (PredictFn predict : RunnablePredictors()) {
    for (const VectorCase& c : cases) {
      SCOPED_TRACE(c.name);
      InterFixture f;
      SingleSlice s = f.At(1, 1);
      for (const NeighbourBlock& n : c.neighbours) InterFixture::SetNeighbour(s, n.x, n.y, n.refIdx, n.mvx, n.mvy);
      SingleMacroblock mb = Macroblock(c.kind);
      mb.available = c.available;
      ASSERT_TRUE(predict(s, mb));
      for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(InterFixture::VectorAt(s, i & 3, i >> 2), c.expected[i]) << "block (" << (i & 3) << ", " << (i >> 2)
                                                                           << ")";
      }
      for (int32_t b = 0; b < 4; ++b) {
        EXPECT_EQ(s.tagsOut[0][(b >> 1) * s.tagPitch + (b & 1)], (1 << 6) | 3);
        EXPECT_EQ(s.tagsOut[1][(b >> 1) * s.tagPitch + (b & 1)], 3);
      }
    }
  }
}

TEST(SingleInterTest, FourByFourBlocksUseEarlierBlocksAndDInsteadOfLaterOnes) {
  // No neighbour macroblock: block 0 = mvd; block 1 from A (block 0);
  // block 2 the median of B, C (blocks 0, 1) and a missing A; block 3 takes
  // D (block 0), because C (block 4) is not decoded yet.
  for (PredictFn predict : RunnablePredictors()) {
    InterFixture f;
    SingleSlice s = f.At(0, 0);
    SingleMacroblock mb = Macroblock(H2SINGLE::kMbP8x8);
    mb.subMbType[0] = mb.subMbType[1] = mb.subMbType[2] = mb.subMbType[3] = 3;
    SetMvd(mb, 0, 1, 4, 8);
    SetMvd(mb, 1, 1, 4, 0);
    SetMvd(mb, 2, 1, 0, 4);
    SetMvd(mb, 3, 1, 1, 1);
    ASSERT_TRUE(predict(s, mb));
    EXPECT_EQ(InterFixture::VectorAt(s, 0, 0), std::make_pair(4, 8));
    EXPECT_EQ(InterFixture::VectorAt(s, 1, 0), std::make_pair(8, 8));
    EXPECT_EQ(InterFixture::VectorAt(s, 0, 1), std::make_pair(4, 12));
    EXPECT_EQ(InterFixture::VectorAt(s, 1, 1), std::make_pair(5, 9));  // median(4, 8, 4) + 1, median(12, 8, 8) + 1
  }
}

// The prediction each 4x4 block must have, from the plain model and the
// vector the kernel left in it; refIdx of list 0 per 8x8 block.
void ExpectSamplesFromModel(InterFixture& f, const SingleSlice& s, const int32_t (&quadrantRefIdx)[4]) {
  for (int32_t by = 0; by < 4; ++by) {
    for (int32_t bx = 0; bx < 4; ++bx) {
      const int32_t refIdx = quadrantRefIdx[(by & 2) + (bx >> 1)];
      const auto [mvx, mvy] = InterFixture::VectorAt(s, bx, by);
      uint8_t luma[8 * 4], cb[8 * 2], cr[8 * 2];
      H2LumaInterpolationReference(f.refPlanes[refIdx][0].View(), 16 * s.mbX + 4 * bx + (mvx >> 2),
                                   16 * s.mbY + 4 * by + (mvy >> 2), mvx & 3, mvy & 3, 4, luma);
      const int32_t cx = 8 * s.mbX + 2 * bx + (mvx >> 3), cy = 8 * s.mbY + 2 * by + (mvy >> 3);
      H2ChromaInterpolationReference(f.refPlanes[refIdx][1].View(), cx, cy, mvx & 7, mvy & 7, 2, cb);
      H2ChromaInterpolationReference(f.refPlanes[refIdx][2].View(), cx, cy, mvx & 7, mvy & 7, 2, cr);
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
          ASSERT_EQ(s.lumaOut[(4 * by + y) * kPitch + 4 * bx + x], luma[8 * y + x])
              << "luma block (" << bx << ", " << by << ") vector (" << mvx << ", " << mvy << ")";
        }
      }
      for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 2; ++x) {
          ASSERT_EQ(s.cbOut[(2 * by + y) * kPitch + 2 * bx + x], cb[8 * y + x]) << "Cb block (" << bx << ", " << by << ")";
          ASSERT_EQ(s.crOut[(2 * by + y) * kPitch + 2 * bx + x], cr[8 * y + x]) << "Cr block (" << bx << ", " << by << ")";
        }
      }
    }
  }
}

void ExpectSamplesFromModel(InterFixture& f, const SingleSlice& s, int32_t refIdx) {
  const int32_t quadrants[4] = {refIdx, refIdx, refIdx, refIdx};
  ExpectSamplesFromModel(f, s, quadrants);
}

TEST(SingleInterTest, SamplesEqualTheClampedInterpolationForEveryPartitionShape) {
  std::mt19937 random(41);
  const int32_t kinds[] = {H2SINGLE::kMbP16x16, H2SINGLE::kMbP16x8, H2SINGLE::kMbP8x16, H2SINGLE::kMbP8x8};
  // Vectors in quarter samples: small, 100 samples out, and wrapping ones.
  const int32_t ranges[] = {24, 400, 40000};
  for (PredictFn predict : RunnablePredictors()) {
    for (int32_t round = 0; round < 120; ++round) {
      InterFixture f;
      SingleSlice s = f.At(int32_t(random() % kWidthMbs), int32_t(random() % kHeightMbs));
      SingleMacroblock mb = Macroblock(kinds[round % 4]);
      const int32_t range = ranges[(round / 4) % 3];
      for (int32_t b = 0; b < 4; ++b) {
        mb.refIdx[b] = int8_t(round & 1);
        mb.subMbType[b] = int8_t(random() % 4);
      }
      for (int32_t i = 0; i < 16; ++i) {
        mb.mvd[i][0] = int16_t(int32_t(random() % (2 * range + 1)) - range);
        mb.mvd[i][1] = int16_t(int32_t(random() % (2 * range + 1)) - range);
      }
      ASSERT_TRUE(predict(s, mb));
      SCOPED_TRACE(round);
      ExpectSamplesFromModel(f, s, round & 1);
    }
  }
}

// 16x16 vectors of whole luma samples take the copy from the planes: chroma
// whole (even sample counts) or half-sample (odd ones), rows and columns
// inside the picture, at its edges and past them, from every macroblock.
TEST(SingleInterTest, WholeSampleMacroblocksEqualTheModelAtEveryEdge) {
  const int32_t samples[] = {-20, -17, -16, -9, -8, -1, 0, 1, 2, 7, 8, 15, 16, 33};
  for (PredictFn predict : RunnablePredictors()) {
    // One picture for all: without neighbours the vector is the mvd.
    InterFixture f;
    for (int32_t mbY = 0; mbY < kHeightMbs; ++mbY) {
      for (int32_t mbX = 0; mbX < kWidthMbs; ++mbX) {
        for (const int32_t dx : samples) {
          for (const int32_t dy : samples) {
            SingleSlice s = f.At(mbX, mbY);
            SingleMacroblock mb = Macroblock(H2SINGLE::kMbP16x16);
            const int32_t refIdx = (dx + dy) & 1;
            for (int32_t b = 0; b < 4; ++b) mb.refIdx[b] = int8_t(refIdx);
            SetMvd(mb, 0, 16, 4 * dx, 4 * dy);
            ASSERT_TRUE(predict(s, mb));
            SCOPED_TRACE(testing::Message() << "macroblock (" << mbX << ", " << mbY << ")");
            ExpectSamplesFromModel(f, s, refIdx);
          }
        }
      }
    }
  }
}

TEST(SingleInterTest, VectorHundredSamplesLeftRepeatsTheLeftColumn) {
  for (PredictFn predict : RunnablePredictors()) {
    InterFixture f;
    SingleSlice s = f.At(0, 1);
    SingleMacroblock mb = Macroblock(H2SINGLE::kMbP16x16);
    SetMvd(mb, 0, 16, -400, 0);
    ASSERT_TRUE(predict(s, mb));
    const uint8_t* left = f.refPlanes[0][0].Origin() + 16 * kPitch;
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(s.lumaOut[y * kPitch + x], left[y * kPitch]) << x << ", " << y;
    }
  }
}

TEST(SingleInterTest, PartitionWithoutReferencePredictsMidGreyAndTheSliceGoesOn) {
  for (PredictFn predict : RunnablePredictors()) {
    for (int32_t missing = 0; missing < 2; ++missing) {
      InterFixture f;
      // Two active references, a list of one (ref_idx 1 names the missing
      // entry), or a second entry whose planes are gone.
      if (missing == 0) f.picture.refLists[0].count = 1;
      else f.refBlocks[1].planes[2] = nullptr;
      SingleSlice s = f.At(2, 1);
      SingleMacroblock mb = Macroblock(H2SINGLE::kMbP16x8);
      mb.refIdx[2] = mb.refIdx[3] = 1;
      ASSERT_TRUE(predict(s, mb));
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
          const uint8_t expected = y < 8 ? f.refPlanes[0][0].Origin()[(16 + y) * kPitch + 32 + x] : 128;
          ASSERT_EQ(s.lumaOut[y * kPitch + x], expected) << x << ", " << y;
        }
      }
      for (int32_t y = 4; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
          EXPECT_EQ(s.cbOut[y * kPitch + x], 128);
          EXPECT_EQ(s.crOut[y * kPitch + x], 128);
        }
      }
      EXPECT_EQ(s.tagsOut[0][s.tagPitch], 2 << 6 | 3);
    }
  }
}

TEST(SingleInterTest, ReferenceIndexBeyondTheActiveCountFailsTheMacroblock) {
  for (PredictFn predict : RunnablePredictors()) {
    InterFixture f;
    SingleSlice s = f.At(1, 1);
    SingleMacroblock mb = Macroblock(H2SINGLE::kMbP8x16);
    mb.refIdx[1] = mb.refIdx[3] = 2;
    EXPECT_FALSE(predict(s, mb));
  }
}

// P_L0_16x16 from list 0, and B_L1_16x16 from list 1 (its own weights,
// in the entry of refIdxL0 -1): each one-list prediction with explicit
// weights is the standard's formula over the same prediction unweighted.
TEST(SingleInterTest, ExplicitWeightsFollowTheStandardsFormula) {
  struct WeightCase {
    int32_t lumaWeight, lumaOffset, chromaWeight, chromaOffset, logWD;
  };
  // 32 at denominator 5 is the plain copy; the others scale and offset.
  const WeightCase cases[] = {{32, 0, 32, 0, 5}, {40, -7, 20, 9, 5}, {-3, 100, 127, -128, 6}, {3, 2, 1, 0, 0}};
  // A fractional vector, and one of whole samples inside the picture.
  const int32_t vectors[][2] = {{5, -3}, {8, -4}};
  struct Build {
    PredictFn p, b;
  };
  std::vector<Build> builds;
  if ((RunnableKernelBuilds() >> 2) & 1) {
    builds.push_back({&H2SINGLE::build2::PredictPMacroblock, &H2SINGLE::build2::PredictBMacroblock});
  }
  if ((RunnableKernelBuilds() >> 3) & 1) {
    builds.push_back({&H2SINGLE::build3::PredictPMacroblock, &H2SINGLE::build3::PredictBMacroblock});
  }
  for (const Build& build : builds) {
    for (int32_t k = 0; k < 16; ++k) {
      const WeightCase& c = cases[k % 4];
      const int32_t* mvd = vectors[(k / 4) & 1];
      const int32_t list = k / 8;
      SCOPED_TRACE(k);
      const PredictFn predict = list == 0 ? build.p : build.b;
      const auto macroblock = [&] {
        if (list == 0) {
          SingleMacroblock mb = Macroblock(H2SINGLE::kMbP16x16);
          SetMvd(mb, 0, 16, mvd[0], mvd[1]);
          return mb;
        }
        SingleMacroblock mb = Macroblock(H2SINGLE::kMbB16x16);
        mb.mbType = 2;  // B_L1_16x16
        for (int32_t i = 0; i < 16; ++i) {
          mb.mvdL1[i][0] = int16_t(mvd[0]);
          mb.mvdL1[i][1] = int16_t(mvd[1]);
        }
        return mb;
      };
      InterFixture plain, weighted;
      for (InterFixture* f : {&plain, &weighted}) {
        f->picture.refLists[1] = D2IduroriRefList{f->refEntries + 1, 1, 1};
        f->unit.front.maxRefIdxL1 = 0;
      }
      SingleSlice p = plain.At(1, 2), w = weighted.At(1, 2);
      SingleMacroblock mb = macroblock();
      ASSERT_TRUE(predict(p, mb));
      // Entry (refIdxL1 + 1) x 3 + (refIdxL0 + 1) of the two-entry list 0
      // (1 for list 0, 3 for list 1), weights stored doubled.
      alignas(16) H2WeightedPredEntry entries[6] = {};
      H2WeightedPredEntry& entry = entries[list == 0 ? 1 : 3];
      (list == 0 ? entry.weightL0Luma : entry.weightL1Luma) = int16_t(2 * c.lumaWeight);
      (list == 0 ? entry.weightL0Cb : entry.weightL1Cb) = int16_t(2 * c.chromaWeight);
      (list == 0 ? entry.weightL0Cr : entry.weightL1Cr) = int16_t(2 * c.chromaWeight);
      entry.offsetSums = (uint32_t(c.lumaOffset) & 0x3FF) | (uint32_t(c.chromaOffset) & 0x3FF) << 10 |
                         (uint32_t(c.chromaOffset) & 0x3FF) << 20;
      H2WeightedPredVars& set = weighted.unit.back.weightedPred[0];
      set.entries = entries;
      set.count = 6;
      set.lumaLog2Denom = set.chromaLog2Denom = uint8_t(c.logWD);
      set.weightMask = 0x0FFF;
      SingleMacroblock again = macroblock();
      ASSERT_TRUE(predict(w, again));
      set.entries = nullptr;
      const auto formula = [&](int32_t sample, int32_t weight, int32_t offset) {
        const int32_t scaled = c.logWD >= 1 ? (sample * weight + (1 << (c.logWD - 1))) >> c.logWD : sample * weight;
        return std::clamp(scaled + offset, 0, 255);
      };
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
          ASSERT_EQ(w.lumaOut[y * kPitch + x], formula(p.lumaOut[y * kPitch + x], c.lumaWeight, c.lumaOffset));
        }
      }
      for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
          ASSERT_EQ(w.cbOut[y * kPitch + x], formula(p.cbOut[y * kPitch + x], c.chromaWeight, c.chromaOffset));
          ASSERT_EQ(w.crOut[y * kPitch + x], formula(p.crOut[y * kPitch + x], c.chromaWeight, c.chromaOffset));
        }
      }
    }
  }
}

// B_L0, B_L1 and B_Bi 16x16 from the two lists' first entries: the
// bi-prediction is the rounded average of the two single-list predictions,
// or with explicit weights (stored as the host stores them: the two weights
// and the rounded mean of the offsets) the standard's bi-predictive formula.
// Vectors fractional, of whole luma samples inside the picture with
// fractional chroma, and whole in both.
TEST(SingleInterTest, BiPredictionAveragesOrWeighsTheTwoLists) {
  struct BiWeightCase {
    int32_t w0, w1, o0, o1, logWD;
  };
  // w0 = w1 = 1 at denominator 0 and 32 / 32 at 5 are the plain average
  // again; -64 / 128 (implicit weighting's far end) and 100 / 60 at 7 lie
  // beyond the byte-weight short form.
  const BiWeightCase cases[] = {{0, 0, 0, 0, -1},     {1, 1, 0, 0, 0},       {32, 32, 0, 0, 5},
                                {40, -8, -7, 20, 5},  {-20, 90, 60, 61, 6}, {32, 32, 1, 0, 5},
                                {-64, 128, 0, 0, 5},  {100, 60, -3, 9, 7}};
  constexpr int32_t kCases = int32_t(std::size(cases));
  // mvd of list 0 and of list 1.
  const int32_t vectors[][4] = {{5, -3, -7, 2}, {8, -4, -12, -8}, {16, -8, -16, -8}};
  std::vector<PredictFn> predictors;
  if ((RunnableKernelBuilds() >> 2) & 1) predictors.push_back(&H2SINGLE::build2::PredictBMacroblock);
  if ((RunnableKernelBuilds() >> 3) & 1) predictors.push_back(&H2SINGLE::build3::PredictBMacroblock);
  for (PredictFn predict : predictors) {
    for (int32_t k = 0; k < 3 * kCases; ++k) {
      const BiWeightCase& c = cases[k % kCases];
      const int32_t* mvd = vectors[k / kCases];
      SCOPED_TRACE(k);
      InterFixture fixtures[3];
      SingleSlice slices[3];
      for (int32_t type = 1; type <= 3; ++type) {
        InterFixture& f = fixtures[type - 1];
        f.picture.refLists[1] = D2IduroriRefList{f.refEntries + 1, 1, 1};
        f.unit.front.maxRefIdxL1 = 0;
        alignas(16) H2WeightedPredEntry entries[6];
        std::memset(static_cast<void*>(entries), 0, sizeof(entries));
        // Entry (refIdxL1 + 1) x 3 + (refIdxL0 + 1) of the two-entry list 0.
        for (int32_t component = 0; component < 3; ++component) {
          int16_t* pair = component == 0 ? &entries[4].weightL0Luma : component == 1 ? &entries[4].weightL0Cb
                                                                                    : &entries[4].weightL0Cr;
          pair[0] = int16_t(c.w0);
          pair[1] = int16_t(c.w1);
        }
        const uint32_t offset = uint32_t((c.o0 + c.o1 + 1) >> 1) & 0x3FF;
        entries[4].offsetSums = offset | offset << 10 | offset << 20;
        H2WeightedPredVars& set = f.unit.back.weightedPred[0];
        if (c.logWD >= 0 && type == 3) {
          set.entries = entries;
          set.count = 6;
          set.lumaLog2Denom = set.chromaLog2Denom = uint8_t(c.logWD);
          set.weightMask = 0x0FFF;
        }
        slices[type - 1] = f.At(1, 2);
        SingleMacroblock mb = Macroblock(H2SINGLE::kMbB16x16);
        mb.mbType = type;
        SetMvd(mb, 0, 16, mvd[0], mvd[1]);
        for (int32_t i = 0; i < 16; ++i) {
          mb.mvdL1[i][0] = int16_t(mvd[2]);
          mb.mvdL1[i][1] = int16_t(mvd[3]);
        }
        ASSERT_TRUE(predict(slices[type - 1], mb));
        set.entries = nullptr;
      }
      const auto expected = [&](int32_t p0, int32_t p1) {
        if (c.logWD < 0) return (p0 + p1 + 1) >> 1;
        const int32_t sum = (p0 * c.w0 + p1 * c.w1 + (1 << c.logWD)) >> (c.logWD + 1);
        return std::clamp(sum + ((c.o0 + c.o1 + 1) >> 1), 0, 255);
      };
      for (int32_t plane = 0; plane < 3; ++plane) {
        const int32_t size = plane == 0 ? 16 : 8;
        const auto out = [&](int32_t type) {
          const SingleSlice& s = slices[type - 1];
          return plane == 0 ? s.lumaOut : plane == 1 ? s.cbOut : s.crOut;
        };
        for (int32_t y = 0; y < size; ++y) {
          for (int32_t x = 0; x < size; ++x) {
            const int32_t at = y * kPitch + x;
            ASSERT_EQ(out(3)[at], expected(out(1)[at], out(2)[at])) << "plane " << plane << " (" << x << ", " << y << ")";
          }
        }
      }
    }
  }
}

// B_Bi_16x16 of whole luma samples from both lists, the two blocks at
// every distance from the picture's edges (inside, exactly on them, one
// sample past, far out) and apart from each other: the rounded average of
// the two lists' clamped predictions, chroma whole or half-sample, from
// every macroblock.
TEST(SingleInterTest, BiWholeSampleMacroblocksAverageTheModelAtEveryEdge) {
  const int32_t samples[] = {-33, -17, -16, -15, -1, 0, 1, 15, 16, 17, 33};
  std::vector<PredictFn> predictors;
  if ((RunnableKernelBuilds() >> 2) & 1) predictors.push_back(&H2SINGLE::build2::PredictBMacroblock);
  if ((RunnableKernelBuilds() >> 3) & 1) predictors.push_back(&H2SINGLE::build3::PredictBMacroblock);
  for (PredictFn predict : predictors) {
    InterFixture f;
    f.picture.refLists[1] = D2IduroriRefList{f.refEntries + 1, 1, 1};
    f.unit.front.maxRefIdxL1 = 0;
    for (int32_t mbY = 0; mbY < kHeightMbs; ++mbY) {
      for (int32_t mbX = 0; mbX < kWidthMbs; ++mbX) {
        for (const int32_t dx : samples) {
          for (const int32_t dy : samples) {
            // List 1 at the mirrored corner, so that one block may lie
            // inside while the other crosses an edge.
            const int32_t vectors[2][2] = {{4 * dx, 4 * dy}, {-4 * dy, 4 * dx}};
            SingleSlice s = f.At(mbX, mbY);
            SingleMacroblock mb = Macroblock(H2SINGLE::kMbB16x16);
            mb.mbType = 3;
            SetMvd(mb, 0, 16, vectors[0][0], vectors[0][1]);
            for (int32_t i = 0; i < 16; ++i) {
              mb.mvdL1[i][0] = int16_t(vectors[1][0]);
              mb.mvdL1[i][1] = int16_t(vectors[1][1]);
            }
            ASSERT_TRUE(predict(s, mb));
            SCOPED_TRACE(testing::Message() << "macroblock (" << mbX << ", " << mbY << ") vectors (" << dx << ", "
                                            << dy << ")");
            // Both lists' model blocks: luma 16x16 as two 8-wide halves,
            // each chroma plane one 8x8 block.
            uint8_t luma[2][2][8 * 16], chroma[2][2][8 * 8];
            for (int32_t list = 0; list < 2; ++list) {
              const int32_t mvx = vectors[list][0], mvy = vectors[list][1];
              for (int32_t half = 0; half < 2; ++half) {
                H2LumaInterpolationReference(f.refPlanes[list][0].View(), 16 * mbX + 8 * half + (mvx >> 2),
                                             16 * mbY + (mvy >> 2), 0, 0, 16, luma[list][half]);
              }
              for (int32_t plane = 0; plane < 2; ++plane) {
                H2ChromaInterpolationReference(f.refPlanes[list][1 + plane].View(), 8 * mbX + (mvx >> 3),
                                               8 * mbY + (mvy >> 3), mvx & 7, mvy & 7, 8, chroma[list][plane]);
              }
            }
            for (int32_t y = 0; y < 16; ++y) {
              for (int32_t x = 0; x < 16; ++x) {
                const int32_t at = 8 * y + (x & 7);
                ASSERT_EQ(s.lumaOut[y * kPitch + x], (luma[0][x >> 3][at] + luma[1][x >> 3][at] + 1) >> 1)
                    << "luma (" << x << ", " << y << ")";
              }
            }
            for (int32_t plane = 0; plane < 2; ++plane) {
              const uint8_t* out = plane == 0 ? s.cbOut : s.crOut;
              for (int32_t y = 0; y < 8; ++y) {
                for (int32_t x = 0; x < 8; ++x) {
                  ASSERT_EQ(out[y * kPitch + x], (chroma[0][plane][8 * y + x] + chroma[1][plane][8 * y + x] + 1) >> 1)
                      << "chroma plane " << plane << " (" << x << ", " << y << ")";
                }
              }
            }
          }
        }
      }
    }
  }
}

// B_8x8 of four list-0 8x8 blocks without neighbours: each block's vector
// is the one before it plus its own mvd (0 keeps it), so blocks that move
// alike may be predicted together and the others must not be. Every 4x4
// block must still be its own block's prediction.
TEST(SingleInterTest, QuadrantsMovingAlikeOrNotPredictTheirOwnSamples) {
  struct QuadrantCase {
    const char* name;
    int32_t refIdx[4];
    int32_t mvd[4][2];
    // Which pairs of 8x8 blocks end with one motion (0-1, 2-3, 0-2, 1-3).
    bool same[4];
  };
  const QuadrantCase cases[] = {
      {"all alike", {0, 0, 0, 0}, {{5, -3}, {0, 0}, {0, 0}, {0, 0}}, {true, true, true, true}},
      {"upper and lower halves", {1, 1, 1, 1}, {{6, 2}, {0, 0}, {-9, 7}, {-9, 7}}, {true, true, false, false}},
      {"last block apart", {0, 0, 0, 0}, {{5, -3}, {0, 0}, {0, 0}, {1, 0}}, {true, false, true, false}},
      {"same vector, other picture", {0, 1, 0, 0}, {{5, -3}, {0, 0}, {0, 0}, {0, 0}}, {false, true, true, false}},
  };
  std::vector<PredictFn> predictors;
  if ((RunnableKernelBuilds() >> 2) & 1) predictors.push_back(&H2SINGLE::build2::PredictBMacroblock);
  if ((RunnableKernelBuilds() >> 3) & 1) predictors.push_back(&H2SINGLE::build3::PredictBMacroblock);
  for (PredictFn predict : predictors) {
    for (const QuadrantCase& c : cases) {
      SCOPED_TRACE(c.name);
      InterFixture f;
      f.picture.refLists[1] = D2IduroriRefList{f.refEntries + 1, 1, 1};
      f.unit.front.maxRefIdxL1 = 0;
      SingleSlice s = f.At(1, 1);
      SingleMacroblock mb = Macroblock(H2SINGLE::kMbB8x8);
      mb.mbType = 22;
      for (int32_t b = 0; b < 4; ++b) {
        mb.subMbType[b] = 1;  // B_L0_8x8
        mb.refIdx[b] = int8_t(c.refIdx[b]);
        SetMvd(mb, 4 * b, 4, c.mvd[b][0], c.mvd[b][1]);
      }
      ASSERT_TRUE(predict(s, mb));
      const auto vectorOf = [&](int32_t b) { return InterFixture::VectorAt(s, 2 * (b & 1), b & 2); };
      const int32_t pairs[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
      for (int32_t p = 0; p < 4; ++p) {
        const bool same = vectorOf(pairs[p][0]) == vectorOf(pairs[p][1]) &&
                          c.refIdx[pairs[p][0]] == c.refIdx[pairs[p][1]];
        ASSERT_EQ(same, c.same[p]) << "pair " << p;
      }
      ExpectSamplesFromModel(f, s, c.refIdx);
    }
  }
}

}  // namespace
