// The reconstruction half of the single-pass kernels against the plain
// models of the standard's scaling, transforms and intra prediction
// (single_recon_reference.h), every runnable build: the residual stage on
// random levels at every QP with flat, random, large (wide scales) and 255
// scaling weights; each intra block kind for every mode and every
// neighbour availability, with residuals; whole macroblocks through the
// stage entries (intra blocks predicted from the finished samples of the
// earlier ones, I_PCM, inter residuals added to a prediction).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "h264/tables/d2idurori_constants.h"
#include "h264/reference/residual_layout.h"
#include "h264/tables/single_intra_tables.h"
#include "h264/reference/single_recon_reference.h"
#include "h264/testing/single_recon_fixture.h"

namespace {

using H2SINGLE::SingleMacroblock;
using H2SINGLE::SingleSlice;

const D2IduroriConstants* ReconConstants() { return &D2IduroriSharedConstants(); }

int32_t ReconRandomIn(std::mt19937& rng, int32_t low, int32_t high) {
  return low + int32_t(rng() % uint32_t(high - low + 1));
}

// Scaling lists of one kind: 0 flat 16, 1 random 1..255, 2 all 60 (shifted
// scales above 16 bits at high QP), 3 all 255.
H2ReconScalingLists ReconMakeLists(std::mt19937& rng, int32_t kind) {
  H2ReconScalingLists lists;
  auto weight = [&]() -> uint8_t {
    switch (kind) {
      case 0:
        return 16;
      case 1:
        return uint8_t(ReconRandomIn(rng, 1, 255));
      case 2:
        return 60;
      default:
        return 255;
    }
  };
  for (auto& list : lists.lists4x4) {
    for (uint8_t& w : list) w = weight();
  }
  for (auto& list : lists.lists8x8) {
    for (uint8_t& w : list) w = weight();
  }
  return lists;
}

// Levels as the residual parse leaves them for pattern: uncoded blocks and
// the AC blocks' DC positions zero. range4x4 / range8x8 bound the levels.
void ReconFillLevels(std::mt19937& rng, uint32_t pattern, int32_t range4x4, int32_t range8x8,
                     D2IduroriResiduals* r, bool single8x8 = false) {
  std::memset(r, 0, sizeof(*r));
  const bool intra16x16 = pattern & H2SINGLE::kReconIntra16x16;
  for (int32_t b = 0; b < 4; ++b) {
    if (!(pattern & (1u << b))) continue;
    for (int32_t i = 0; i < 64; ++i) {
      int16_t& level = r->coeffs[64 * b + i];
      if (pattern & H2SINGLE::kReconTransform8x8) {
        // Sparse (or one level), so that no 16-bit butterfly overflows.
        const bool pick = single8x8 ? i == int32_t(rng() % 64) : rng() % 8 == 0;
        level = pick ? int16_t(ReconRandomIn(rng, -range8x8, range8x8)) : 0;
      } else {
        // Entries 0 and 1 of each pair are its blocks' DC positions.
        level = (intra16x16 && i % 32 < 2) ? 0 : int16_t(ReconRandomIn(rng, -range4x4, range4x4));
      }
    }
  }
  if (intra16x16) {
    for (int16_t& level : r->lumaDc) level = int16_t(ReconRandomIn(rng, -range4x4, range4x4));
  }
  const uint32_t chroma = pattern & H2SINGLE::kReconChromaMask;
  if (chroma) {
    for (int16_t& level : r->chromaDc) level = int16_t(ReconRandomIn(rng, -range4x4, range4x4));
  }
  if (chroma & H2SINGLE::kReconChromaAc) {
    for (auto& component : r->chromaAc) {
      for (int32_t i = 0; i < 64; ++i) {
        component[i] = i % 32 < 2 ? 0 : int16_t(ReconRandomIn(rng, -range4x4, range4x4));
      }
    }
  }
}

// Clears about a third of the 4x4 blocks that r holds in pairs (the luma
// ones without the 8x8 transform, the chroma AC ones), so that pairs with
// one or neither block coded occur, and returns the blocks left with levels
// as the residual parse marks them (SingleMacroblock::nonZero: luma4x4BlkIdx
// in bits 0-15, luma bits all set with the 8x8 transform, the chroma AC
// blocks of component c in bits 20 + 4c to 23 + 4c).
uint32_t ReconThinBlocks(std::mt19937& rng, bool transform8x8, D2IduroriResiduals* r) {
  const auto thin = [&](int16_t* pair, int32_t block) {
    if (rng() % 3 == 0) {
      for (int32_t i = 0; i < 16; ++i) pair[2 * i + block] = 0;
    }
    bool any = false;
    for (int32_t i = 0; i < 16; ++i) any = any || pair[2 * i + block] != 0;
    return any ? 1u : 0u;
  };
  uint32_t coded = transform8x8 ? 0xFFFFu : 0u;
  for (int32_t k = 0; k < 16 && !transform8x8; ++k) coded |= thin(r->coeffs + 32 * (k >> 1), k & 1) << k;
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t b = 0; b < 4; ++b) coded |= thin(r->chromaAc[c] + 32 * (b >> 1), b & 1) << (20 + 4 * c + b);
  }
  return coded;
}

struct ReconResidualCase {
  const char* name;
  int32_t listKind;
  int32_t qpLow, qpHigh;
  bool transform8x8;
  int32_t range4x4;  // level bounds
  int32_t range8x8;
  bool single8x8;  // at most one level per 8x8 block
};

TEST(SingleRecon, ResidualStageEqualsTheStandardScalingAndTransforms) {
  const ReconResidualCase cases[] = {
      {"flat, every QP", 0, 0, 51, false, 40, 0, false},
      {"flat, 4x4 rounding change", 0, 29, 30, false, 200, 0, false},
      {"flat, 8x8 rounding change", 0, 23, 24, true, 0, 3, false},
      {"flat 8x8", 0, 0, 35, true, 0, 1, false},
      {"flat 8x8, one level at high QP", 0, 36, 51, true, 0, 3, true},
      {"random weights", 1, 0, 51, false, 8, 0, false},
      {"random weights 8x8, low QP", 1, 0, 11, true, 0, 1, false},
      {"weights 60 at high QP: shifted scales above 16 bits", 2, 46, 51, false, 1, 0, false},
      {"weights 60, 8x8 at high QP", 2, 48, 51, true, 0, 1, true},
      {"weights 255 at QP 51: saturated coefficients", 3, 51, 51, false, 2, 0, false},
  };
  std::mt19937 rng(41);
  const std::vector<CReconBuild> builds = ReconRunnableBuilds();
  ASSERT_FALSE(builds.empty());
  for (const ReconResidualCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t round = 0; round < 60; ++round) {
      const H2ReconScalingLists lists = ReconMakeLists(rng, c.listKind);
      CReconScaleStore store(lists);
      ASSERT_TRUE(store.ok());
      const int32_t qpY = ReconRandomIn(rng, c.qpLow, c.qpHigh);
      const int32_t qp[3] = {qpY, ReconRandomIn(rng, std::max(0, qpY - 12), std::min(39, qpY)),
                             ReconRandomIn(rng, std::max(0, qpY - 12), std::min(39, qpY))};
      const bool intra = rng() % 2;
      uint32_t pattern = uint32_t(ReconRandomIn(rng, 0, 15)) | uint32_t(ReconRandomIn(rng, 0, 2))
                                                                   << 4;
      if (c.transform8x8) {
        pattern |= H2SINGLE::kReconTransform8x8;
      } else if (intra && rng() % 3 == 0) {
        pattern = (pattern & ~H2SINGLE::kReconLumaMask) | (rng() % 2 ? 15u : 0u) |
                  H2SINGLE::kReconIntra16x16;
      }
      D2IduroriResiduals levels;
      ReconFillLevels(rng, pattern, c.range4x4, c.range8x8, &levels, c.single8x8);
      D2IduroriResiduals expected = levels;
      H2ResidualStageReference(&expected, lists, qp, pattern, intra);
      for (const CReconBuild& build : builds) {
        D2IduroriResiduals got = levels;
        build.residualStage(&got, store.scales(), qp, pattern, intra);
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof(got)), 0)
            << "build " << build.build << " round " << round << " qp " << qpY << " pattern "
            << pattern << " intra " << intra;
      }
    }
  }
}

TEST(SingleRecon, IntraTablesFollowTheModeEquations) {
  // The 4x4 vectors the decoder carries name the same samples as the
  // equations that also generate the 8x8 vectors (a and c may swap).
  const D2IduroriConstants* constants = ReconConstants();
  for (int32_t mode = 3; mode <= 8; ++mode) {
    for (int32_t lane = 0; lane < 16; ++lane) {
      H2IntraTap taps[3];
      H2IntraModeTaps(4, mode, lane & 3, lane >> 2, taps);
      int32_t index[3];
      for (int32_t t = 0; t < 3; ++t) {
        index[t] = taps[t].py == -1 ? 5 + taps[t].px : 3 - taps[t].py;
      }
      const uint8_t(*v)[16] = constants->intra4x4[mode - 3].vectors;
      EXPECT_EQ(index[1], v[1][lane]) << "mode " << mode << " lane " << lane;
      EXPECT_TRUE((index[0] == v[0][lane] && index[2] == v[2][lane]) ||
                  (index[0] == v[2][lane] && index[2] == v[0][lane]))
          << "mode " << mode << " lane " << lane;
    }
  }
}

// A luma or chroma plane with one block at (kReconOrigin, kReconOrigin).
constexpr int32_t kReconPitch = 64;
constexpr int32_t kReconOrigin = 16;

struct ReconIntraBlockSetup {
  std::vector<uint8_t> plane;
  H2IntraNeighbours neighbours;
};

// Half of an available left column missing (16x16 and chroma blocks).
enum ReconLeftHalf : int32_t { kWholeLeft, kUpperLeftMissing, kLowerLeftMissing };

// Random neighbours around a size x size block; availability from the
// bits (1 left, 2 above, 4 above-right, 8 above-left), the left one less
// the half named. The plane holds other random values where a neighbour is
// not available, which the prediction must not read.
ReconIntraBlockSetup ReconMakeIntraBlock(std::mt19937& rng, int32_t size, uint32_t availability,
                                         bool extremes, int32_t half = kWholeLeft) {
  ReconIntraBlockSetup setup;
  setup.plane.resize(kReconPitch * kReconPitch);
  for (uint8_t& sample : setup.plane) {
    sample = extremes ? (rng() % 2 ? 255 : 0) : uint8_t(rng());
  }
  H2IntraNeighbours& n = setup.neighbours;
  n.leftAvailable = availability & 1;
  n.aboveAvailable = availability & 2;
  n.aboveRightAvailable = (availability & 6) == 6;
  n.cornerAvailable = availability & 8;
  n.leftUpperMissing = n.leftAvailable && half == kUpperLeftMissing;
  n.leftLowerMissing = n.leftAvailable && half == kLowerLeftMissing;
  const uint8_t* at = setup.plane.data() + kReconOrigin * kReconPitch + kReconOrigin;
  for (int32_t i = 0; i < 2 * size && i < 32; ++i) n.above[i] = at[-kReconPitch + i];
  for (int32_t i = 0; i < size; ++i) n.left[i] = at[i * kReconPitch - 1];
  n.corner = at[-kReconPitch - 1];
  // What the kernel would find in the plane where it must not look.
  uint8_t* block = setup.plane.data() + kReconOrigin * kReconPitch + kReconOrigin;
  for (int32_t i = 0; i < size; ++i) {
    const bool missing = !n.leftAvailable || (i < size / 2 ? n.leftUpperMissing : n.leftLowerMissing);
    if (missing) block[i * kReconPitch - 1] = uint8_t(rng());
  }
  if (!n.aboveAvailable) {
    for (int32_t i = 0; i < 2 * size; ++i) block[-kReconPitch + i] = uint8_t(rng());
  } else if (!n.aboveRightAvailable && size < 16) {
    for (int32_t i = size; i < 2 * size; ++i) block[-kReconPitch + i] = uint8_t(rng());
  }
  if (!n.cornerAvailable) block[-kReconPitch - 1] = uint8_t(rng());
  return setup;
}

uint32_t ReconBlockByte(int32_t mode, uint32_t availability, int32_t half = kWholeLeft) {
  uint32_t byte = uint32_t(mode);
  if (!(availability & 1)) {
    byte |= H2SINGLE::kIntraLeftMissing;
  } else if (half != kWholeLeft) {
    byte |= half == kUpperLeftMissing ? H2SINGLE::kIntraLeftUpperMissing : H2SINGLE::kIntraLeftLowerMissing;
  }
  if (!(availability & 2)) byte |= H2SINGLE::kIntraAboveMissing;
  if ((availability & 6) != 6) byte |= H2SINGLE::kIntraAboveRightMissing;
  if (!(availability & 8)) byte |= H2SINGLE::kIntraAboveLeftMissing;
  return byte;
}

// Checks one predicted block (size x size at the origin) against the model
// plus residual (residual rows residualPitch apart; indexed by residualAt).
template <typename ResidualIndex>
void ReconExpectBlock(const std::vector<uint8_t>& plane, int32_t size, const uint8_t* model,
                      const int16_t* residual, ResidualIndex residualAt, const char* what) {
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      int32_t want = model[size * y + x] + (residual ? residual[residualAt(x, y)] : 0);
      want = want < 0 ? 0 : (want > 255 ? 255 : want);
      ASSERT_EQ(plane[(kReconOrigin + y) * kReconPitch + kReconOrigin + x], want)
          << what << " at " << x << "," << y;
    }
  }
}

TEST(SingleRecon, IntraBlocksEqualTheStandardPredictionForEveryAvailability) {
  std::mt19937 rng(105);
  const D2IduroriConstants* constants = ReconConstants();
  for (const CReconBuild& build : ReconRunnableBuilds()) {
    SCOPED_TRACE(build.build);
    for (uint32_t availability = 0; availability < 16; ++availability) {
      for (int32_t round = 0; round < 6; ++round) {
        const bool extremes = round == 5;  // plane gradients that clip
        int16_t residual[256];
        for (int16_t& r : residual) r = int16_t(ReconRandomIn(rng, -300, 300));
        const int16_t* res = round % 2 ? residual : nullptr;
        for (int32_t mode = 0; mode < 9; ++mode) {
          SCOPED_TRACE(testing::Message() << "availability " << availability << " mode " << mode);
          uint8_t model[256];
          ReconIntraBlockSetup s4 = ReconMakeIntraBlock(rng, 4, availability, extremes);
          H2Intra4x4Reference(mode, s4.neighbours, model);
          build.intra4x4(s4.plane.data() + kReconOrigin * kReconPitch + kReconOrigin, kReconPitch,
                         ReconBlockByte(mode, availability), res, constants);
          ReconExpectBlock(
              s4.plane, 4, model, res, [](int32_t x, int32_t y) { return 8 * y + x; }, "4x4");

          ReconIntraBlockSetup s8 = ReconMakeIntraBlock(rng, 8, availability, extremes);
          H2Intra8x8Reference(mode, s8.neighbours, model);
          build.intra8x8(s8.plane.data() + kReconOrigin * kReconPitch + kReconOrigin, kReconPitch,
                         ReconBlockByte(mode, availability), res, constants);
          ReconExpectBlock(
              s8.plane, 8, model, res, [](int32_t x, int32_t y) { return 8 * y + x; }, "8x8");
          if (mode > 3) continue;

          // 16x16 residual as four quadrants; chroma as 8 rows of 8. Both
          // span the two halves of the left column.
          for (int32_t half = kWholeLeft; half <= ((availability & 1) ? kLowerLeftMissing : kWholeLeft); ++half) {
            SCOPED_TRACE(testing::Message() << "left half " << half);
            ReconIntraBlockSetup s16 = ReconMakeIntraBlock(rng, 16, availability, extremes, half);
            H2Intra16x16Reference(mode, s16.neighbours, model);
            build.intra16x16(s16.plane.data() + kReconOrigin * kReconPitch + kReconOrigin, kReconPitch, mode,
                             ReconBlockByte(0, availability, half), residual);
            ReconExpectBlock(
                s16.plane, 16, model, residual,
                [](int32_t x, int32_t y) { return H2LumaResidualEntry(x, y); }, "16x16");

            ReconIntraBlockSetup sc = ReconMakeIntraBlock(rng, 8, availability, extremes, half);
            H2IntraChromaReference(mode, sc.neighbours, model);
            build.intraChroma(sc.plane.data() + kReconOrigin * kReconPitch + kReconOrigin, kReconPitch,
                              ReconBlockByte(mode, availability, half), res);
            ReconExpectBlock(
                sc.plane, 8, model, res,
                [](int32_t x, int32_t y) { return H2ChromaResidualEntry(x, y); }, "chroma");
          }
        }
      }
    }
  }
}

// One macroblock at (16, 16) of 48 x 48 luma and 24 x 24 chroma planes.
struct ReconMacroblockPlanes {
  std::vector<uint8_t> luma = std::vector<uint8_t>(48 * 48);
  std::vector<uint8_t> cb = std::vector<uint8_t>(24 * 24);
  std::vector<uint8_t> cr = std::vector<uint8_t>(24 * 24);

  void Randomize(std::mt19937& rng) {
    for (auto* plane : {&luma, &cb, &cr}) {
      for (uint8_t& sample : *plane) sample = uint8_t(rng());
    }
  }
  void Bind(SingleSlice& s) {
    s.lumaOut = luma.data() + 16 * 48 + 16;
    s.cbOut = cb.data() + 8 * 24 + 8;
    s.crOut = cr.data() + 8 * 24 + 8;
    s.lumaPitch = 48;
    s.chromaPitch = 24;
  }
};

// Neighbours of the block (x0, y0, size) of a plane, available as given.
H2IntraNeighbours ReconNeighboursIn(const uint8_t* plane, int32_t pitch, int32_t x0, int32_t y0,
                                    int32_t size, bool left, bool above, bool aboveRight,
                                    bool corner) {
  H2IntraNeighbours n{};
  n.leftAvailable = left, n.aboveAvailable = above, n.aboveRightAvailable = above && aboveRight;
  n.cornerAvailable = corner;
  for (int32_t i = 0; i < size; ++i) {
    if (above) n.above[i] = plane[(y0 - 1) * pitch + x0 + i];
    if (above && aboveRight && size < 16)
      n.above[size + i] = plane[(y0 - 1) * pitch + x0 + size + i];
    if (left) n.left[i] = plane[(y0 + i) * pitch + x0 - 1];
  }
  if (corner) n.corner = plane[(y0 - 1) * pitch + x0 - 1];
  return n;
}

int32_t ReconBlockIndex(int32_t bx, int32_t by) {
  return (bx & 1) | (by & 1) << 1 | (bx >> 1) << 2 | (by >> 1) << 3;
}

// Index of the first sample where two planes differ, -1 when equal.
int32_t ReconFirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return int32_t(i);
  }
  return -1;
}

void ReconAddClipped(uint8_t* sample, int32_t residual) {
  const int32_t v = *sample + residual;
  *sample = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The model of a whole intra macroblock: reference residual stage, then
// chroma, then luma blocks in order, each predicted from the model planes.
void ReconModelIntraMacroblock(const SingleMacroblock& mb, const H2ReconScalingLists& lists,
                               const int32_t qp[3], uint32_t pattern,
                               ReconMacroblockPlanes* planes) {
  D2IduroriResiduals r = mb.residuals;
  H2ResidualStageReference(&r, lists, qp, pattern, true);
  // The left column by halves (luma rows 0-7 / 8-15, chroma 0-3 / 4-7).
  const bool leftHalf[2] = {(mb.intraAvailable & (H2SINGLE::kNeighbourA | H2SINGLE::kNeighbourAUpperOnly)) != 0,
                            (mb.intraAvailable & (H2SINGLE::kNeighbourA | H2SINGLE::kNeighbourALowerOnly)) != 0};
  const bool left = leftHalf[0] || leftHalf[1];
  const auto withHalves = [&leftHalf](H2IntraNeighbours n) {
    n.leftUpperMissing = n.leftAvailable && !leftHalf[0];
    n.leftLowerMissing = n.leftAvailable && !leftHalf[1];
    return n;
  };
  const bool above = mb.intraAvailable & H2SINGLE::kNeighbourB;
  const bool aboveRight = mb.intraAvailable & H2SINGLE::kNeighbourC;
  const bool corner = mb.intraAvailable & H2SINGLE::kNeighbourD;
  uint8_t model[256];
  std::vector<uint8_t>* chroma[2] = {&planes->cb, &planes->cr};
  for (int32_t c = 0; c < 2; ++c) {
    H2IntraChromaReference(
        mb.chromaPredMode,
        withHalves(ReconNeighboursIn(chroma[c]->data(), 24, 8, 8, 8, left, above, false, corner)), model);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        uint8_t& sample = (*chroma[c])[(8 + y) * 24 + 8 + x];
        sample = model[8 * y + x];
        if (pattern & H2SINGLE::kReconChromaMask) {
          ReconAddClipped(&sample, r.chromaAc[c][H2ChromaResidualEntry(x, y)]);
        }
      }
    }
  }
  uint8_t* luma = planes->luma.data();
  if (mb.kind == H2SINGLE::kMbI16x16) {
    H2Intra16x16Reference(mb.intra16x16Mode,
                          withHalves(ReconNeighboursIn(luma, 48, 16, 16, 16, left, above, false, corner)),
                          model);
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        uint8_t& sample = luma[(16 + y) * 48 + 16 + x];
        sample = model[16 * y + x];
        ReconAddClipped(&sample, r.coeffs[H2LumaResidualEntry(x, y)]);
      }
    }
    return;
  }
  const int32_t size = mb.transform8x8 ? 8 : 4;
  const int32_t blocks = mb.transform8x8 ? 4 : 16;
  for (int32_t n = 0; n < blocks; ++n) {
    const int32_t bx = size == 8 ? (n & 1) : (n & 1) + 2 * ((n >> 2) & 1);
    const int32_t by = size == 8 ? (n >> 1) : ((n >> 1) & 1) + 2 * (n >> 3);
    const int32_t per = 16 / size;
    // Above-right: the macroblock above (top row, not last column), the
    // above-right macroblock (top row, last column), or an earlier block.
    bool right;
    if (by == 0) {
      right = bx < per - 1 ? above : aboveRight;
    } else if (size == 8) {
      right = n == 2;
    } else {
      right = bx < 3 && ReconBlockIndex(bx + 1, by - 1) < n;
    }
    // The left column at the block's rows, and at the row above it for the
    // corner sample.
    const int32_t row = size * by;
    const bool blockLeft = bx > 0 || leftHalf[row / 8], blockAbove = by > 0 || above;
    const bool blockCorner =
        (bx > 0 && by > 0) || (bx == 0 && by == 0 ? corner : (by == 0 ? above : leftHalf[(row - 1) / 8]));
    const int32_t x0 = 16 + size * bx, y0 = 16 + size * by;
    const H2IntraNeighbours nb =
        ReconNeighboursIn(luma, 48, x0, y0, size, blockLeft, blockAbove, right, blockCorner);
    const int32_t mode = mb.intraModes[size == 8 ? 4 * n : n];
    if (size == 8) {
      H2Intra8x8Reference(mode, nb, model);
    } else {
      H2Intra4x4Reference(mode, nb, model);
    }
    const bool coded = pattern & (1u << (size == 8 ? n : n >> 2));
    for (int32_t y = 0; y < size; ++y) {
      for (int32_t x = 0; x < size; ++x) {
        uint8_t& sample = luma[(y0 + y) * 48 + x0 + x];
        sample = model[size * y + x];
        if (coded) ReconAddClipped(&sample, r.coeffs[H2LumaResidualEntry(x0 - 16 + x, y0 - 16 + y)]);
      }
    }
  }
}

TEST(SingleRecon, IntraMacroblocksPredictFromTheSamplesOfTheirEarlierBlocks) {
  std::mt19937 rng(22105);
  const int32_t kinds[] = {H2SINGLE::kMbINxN, H2SINGLE::kMbINxN, H2SINGLE::kMbI16x16};
  for (const CReconBuild& build : ReconRunnableBuilds()) {
    SCOPED_TRACE(build.build);
    for (int32_t round = 0; round < 300; ++round) {
      const H2ReconScalingLists lists = ReconMakeLists(rng, round % 2);
      CReconScaleStore store(lists);
      ASSERT_TRUE(store.ok());
      SingleMacroblock mb{};
      mb.kind = kinds[round % 3];
      mb.transform8x8 = round % 3 == 1;
      mb.intraAvailable = round % 4 == 0 ? uint32_t(ReconRandomIn(rng, 0, 15)) : 15u;
      // Every eighth round a left column of which only one half serves.
      if (round % 8 == 4) {
        mb.intraAvailable &= ~H2SINGLE::kNeighbourA;
        mb.intraAvailable |= rng() % 2 ? H2SINGLE::kNeighbourAUpperOnly : H2SINGLE::kNeighbourALowerOnly;
      }
      mb.chromaPredMode = ReconRandomIn(rng, 0, 3);
      mb.intra16x16Mode = ReconRandomIn(rng, 0, 3);
      for (uint8_t& mode : mb.intraModes) mode = uint8_t(ReconRandomIn(rng, 0, 8));
      mb.cbp = ReconRandomIn(rng, 0, 15) | ReconRandomIn(rng, 0, 2) << 4;
      uint32_t pattern = uint32_t(mb.cbp);
      if (mb.kind == H2SINGLE::kMbI16x16) {
        mb.cbp = (mb.cbp & 0x30) | (rng() % 2 ? 15 : 0);
        pattern = uint32_t(mb.cbp) | H2SINGLE::kReconIntra16x16;
      }
      if (mb.transform8x8) pattern |= H2SINGLE::kReconTransform8x8;
      ReconFillLevels(rng, pattern, 30, 1, &mb.residuals, true);
      mb.nonZero = ReconThinBlocks(rng, mb.transform8x8, &mb.residuals);
      const int32_t qpY = ReconRandomIn(rng, 10, mb.transform8x8 ? 29 : 40);
      const int32_t qp[3] = {qpY, std::min(39, qpY), std::max(0, qpY - 3)};

      ReconMacroblockPlanes planes, model;
      planes.Randomize(rng);
      model = planes;
      SingleSlice s{};
      s.constants = ReconConstants();
      s.picture = store.block();
      s.qp = qp[0], s.qpCb = qp[1], s.qpCr = qp[2];
      planes.Bind(s);
      const SingleMacroblock parsed = mb;
      build.reconstructIntra(s, mb);
      ReconModelIntraMacroblock(parsed, lists, qp, pattern, &model);
      ASSERT_EQ(ReconFirstDifference(planes.luma, model.luma), -1)
          << "round " << round << " kind " << mb.kind << " neighbours " << mb.intraAvailable;
      ASSERT_EQ(ReconFirstDifference(planes.cb, model.cb), -1) << "round " << round;
      ASSERT_EQ(ReconFirstDifference(planes.cr, model.cr), -1) << "round " << round;
    }
  }
}

TEST(SingleRecon, PcmMacroblockShowsItsSamplesUnchanged) {
  std::mt19937 rng(384);
  for (const CReconBuild& build : ReconRunnableBuilds()) {
    SingleMacroblock mb{};
    mb.kind = H2SINGLE::kMbIPcm;
    for (uint8_t& sample : mb.pcm) sample = uint8_t(rng());
    ReconMacroblockPlanes planes, expected;
    planes.Randomize(rng);
    expected = planes;
    for (int32_t y = 0; y < 16; ++y)
      std::memcpy(&expected.luma[(16 + y) * 48 + 16], mb.pcm + 16 * y, 16);
    for (int32_t y = 0; y < 8; ++y) {
      std::memcpy(&expected.cb[(8 + y) * 24 + 8], mb.pcm + 256 + 8 * y, 8);
      std::memcpy(&expected.cr[(8 + y) * 24 + 8], mb.pcm + 320 + 8 * y, 8);
    }
    SingleSlice s{};
    s.constants = ReconConstants();
    planes.Bind(s);
    build.reconstructIntra(s, mb);
    EXPECT_EQ(ReconFirstDifference(planes.luma, expected.luma), -1);
    EXPECT_EQ(ReconFirstDifference(planes.cb, expected.cb), -1);
    EXPECT_EQ(ReconFirstDifference(planes.cr, expected.cr), -1);
  }
}

TEST(SingleRecon, InterResidualIsAddedToThePredictionAndClipped) {
  std::mt19937 rng(22107);
  for (const CReconBuild& build : ReconRunnableBuilds()) {
    SCOPED_TRACE(build.build);
    for (int32_t round = 0; round < 200; ++round) {
      const H2ReconScalingLists lists = ReconMakeLists(rng, round % 2);
      CReconScaleStore store(lists);
      ASSERT_TRUE(store.ok());
      SingleMacroblock mb{};
      mb.kind = H2SINGLE::kMbP16x16;
      mb.transform8x8 = round % 2;
      mb.cbp = ReconRandomIn(rng, 0, 15) | ReconRandomIn(rng, 0, 2) << 4;
      const uint32_t pattern =
          uint32_t(mb.cbp) | (mb.transform8x8 ? H2SINGLE::kReconTransform8x8 : 0u);
      // One level per 8x8 block and QPY up to 29 keep the 16-bit 8x8
      // butterflies from overflowing at any weight.
      ReconFillLevels(rng, pattern, 40, 1, &mb.residuals, true);
      mb.nonZero = ReconThinBlocks(rng, mb.transform8x8, &mb.residuals);
      const int32_t qp[3] = {ReconRandomIn(rng, 0, mb.transform8x8 ? 29 : 51),
                             ReconRandomIn(rng, 0, 39), ReconRandomIn(rng, 0, 39)};

      ReconMacroblockPlanes planes, expected;
      planes.Randomize(rng);
      // Predictions near both ends, so that sums clip.
      for (uint8_t& sample : planes.luma)
        sample = rng() % 3 == 0 ? uint8_t(250 + rng() % 6) : sample;
      expected = planes;
      D2IduroriResiduals r = mb.residuals;
      H2ResidualStageReference(&r, lists, qp, pattern, false);
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
          if (!(pattern & (1u << (2 * (y >> 3) + (x >> 3))))) continue;
          ReconAddClipped(&expected.luma[(16 + y) * 48 + 16 + x], r.coeffs[H2LumaResidualEntry(x, y)]);
        }
      }
      if (pattern & H2SINGLE::kReconChromaMask) {
        for (int32_t c = 0; c < 2; ++c) {
          std::vector<uint8_t>& plane = c == 0 ? expected.cb : expected.cr;
          for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
              ReconAddClipped(&plane[(8 + y) * 24 + 8 + x], r.chromaAc[c][H2ChromaResidualEntry(x, y)]);
            }
          }
        }
      }
      SingleSlice s{};
      s.constants = ReconConstants();
      s.picture = store.block();
      s.qp = qp[0], s.qpCb = qp[1], s.qpCr = qp[2];
      planes.Bind(s);
      build.addInterResidual(s, mb);
      ASSERT_EQ(ReconFirstDifference(planes.luma, expected.luma), -1) << "round " << round;
      ASSERT_EQ(ReconFirstDifference(planes.cb, expected.cb), -1) << "round " << round;
      ASSERT_EQ(ReconFirstDifference(planes.cr, expected.cr), -1) << "round " << round;
    }
  }
}

}  // namespace
