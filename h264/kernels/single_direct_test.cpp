// Direct prediction of B macroblocks in the single-pass kernels, one
// macroblock at a time against co-located motion written by hand into a
// picture's motion store: temporal direct with hand-worked vectors (vectors
// past 2048 quarter samples scaled exactly, list-1-only and intra co-located
// blocks, unmapped references, field pictures over a frame and frames over a
// field), spatial direct's neighbour indices and its still-block test, and
// the fall-back without a co-located picture. The list a co-located block
// does not predict from holds decoy vectors. Both kernel builds, where they
// run.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/kernels/d2idurori_picture_block.h"
#include "h264/kernels/single/single_state.h"

namespace {

using H2SINGLE::SingleMacroblock;
using H2SINGLE::SingleSlice;
using DeriveFn = uint32_t (*)(SingleSlice&, const SingleMacroblock&);

// The kernels read a co-located picture's motion block through their own
// mirror of the host's plane block.
static_assert(sizeof(H2SINGLE::SingleColocatedBlock) == sizeof(H2PlaneBlock));
static_assert(offsetof(H2SINGLE::SingleColocatedBlock, views) == offsetof(H2PlaneBlock, views));
static_assert(sizeof(H2SINGLE::SingleColocatedView) == sizeof(H2PlanarView));
static_assert(offsetof(H2SINGLE::SingleColocatedView, motionPitchMbs) == offsetof(H2PlanarView, motionStrideMbs));
static_assert(offsetof(H2SINGLE::SingleColocatedView, rowsInMbs) == offsetof(H2PlanarView, mbRows));

constexpr int32_t kDirectWidthMbs = 4;
constexpr int32_t kDirectHeightMbs = 4;  // frame rows
constexpr int32_t kDirectPadded = (kDirectWidthMbs + 3) & ~1;
constexpr int32_t kDirectSlice = 3;
constexpr int16_t kDirectBit = 0x10;

std::vector<DeriveFn> RunnableDerivations() {
  std::vector<DeriveFn> out;
  if ((RunnableKernelBuilds() >> 2) & 1) out.push_back(&H2SINGLE::build2::DeriveDirectMotion);
  if ((RunnableKernelBuilds() >> 3) & 1) out.push_back(&H2SINGLE::build3::DeriveDirectMotion);
  return out;
}

// A picture's motion store with the host's three views over it (frame one
// macroblock row in, top field at the start, bottom field one row further).
struct DirectMotionStore {
  DirectMotionStore() {
    for (int32_t list = 0; list < 2; ++list) {
      tags[list].assign(size_t(2 * kDirectPadded) * 2 * (kDirectHeightMbs + 4), 0xFFFF);
      vectors[list].assign(size_t(4 * kDirectPadded) * 4 * (kDirectHeightMbs + 4), 0);
    }
    const int32_t tagOffsets[3] = {4 * kDirectPadded, 0, 2 * kDirectPadded};
    const int32_t vectorOffsets[3] = {16 * kDirectPadded, 0, 4 * kDirectPadded};
    for (int32_t v = 0; v < 3; ++v) {
      H2PlanarView& view = block.views[v];
      for (int32_t list = 0; list < 2; ++list) {
        view.refWords[list] = tags[list].data() + tagOffsets[v];
        view.motionWords[list] = vectors[list].data() + vectorOffsets[v];
      }
      view.motionStrideMbs = v == 0 ? kDirectPadded : 2 * kDirectPadded;
      view.mbRows = v == 0 ? kDirectHeightMbs + 4 : kDirectHeightMbs / 2 + 2;
    }
  }
  // Tag of 8x8 block b and vector of 4x4 block (bx, by) of macroblock
  // (mbX, mbY) in view v.
  uint16_t& Tag(int32_t v, int32_t list, int32_t mbX, int32_t mbY, int32_t b) {
    const H2PlanarView& view = block.views[v];
    const int32_t pitch = 2 * view.motionStrideMbs;
    return view.refWords[list][(mbY + 1) * 2 * pitch + 2 * (mbX + 1) + (b >> 1) * pitch + (b & 1)];
  }
  int32_t& Vector(int32_t v, int32_t list, int32_t mbX, int32_t mbY, int32_t bx, int32_t by) {
    const H2PlanarView& view = block.views[v];
    const int32_t pitch = 4 * view.motionStrideMbs;
    return view.motionWords[list][(mbY + 1) * 4 * pitch + 4 * (mbX + 1) + by * pitch + bx];
  }
  H2PlaneBlock block;
  std::vector<uint16_t> tags[2];
  std::vector<int32_t> vectors[2];
};

int32_t DirectWord(int32_t x, int32_t y) { return int32_t(uint32_t(uint16_t(x)) << 16 | uint16_t(y)); }

// One co-located 8x8 block: the list it predicts from (-1 intra), its refIdx
// and its four vectors (the same unless a row is given).
struct ColBlock {
  int32_t v, mbX, mbY, b, list, refIdx;
};
struct ColVector {
  int32_t v, mbX, mbY, bx, by, mvx, mvy;
};

// What one direct 8x8 block must get: refIdx of both lists (-1: not used)
// and the vectors of its upper-left 4x4 block.
struct DirectExpectation {
  int32_t b;
  int32_t refIdx[2];
  int32_t mv[2][2];
};

struct DirectCase {
  const char* name;
  bool temporal;
  bool field;  // current picture: top field (else frame)
  int32_t mbY;
  int32_t colStructure;  // 0: no co-located picture
  int32_t colMarking;
  std::vector<ColBlock> blocks;
  std::vector<ColVector> colVectors;
  std::vector<int16_t> map[2];
  std::vector<int16_t> scale;  // DistScaleFactor x 32
  std::vector<DirectExpectation> expected;
};

class DirectFixture {
 public:
  explicit DirectFixture(const DirectCase& c) {
    for (int32_t list = 0; list < 2; ++list) {
      map[list] = c.map[list];
      vars.colRefMap[list] = CShortArray{map[list].data(), map[list].data(), nullptr, int32_t(map[list].size()),
                                         int32_t(map[list].size())};
    }
    scale = c.scale;
    vars.distScale = CShortArray{scale.data(), scale.data(), nullptr, int32_t(scale.size()), int32_t(scale.size())};
    vars.colocated = c.colStructure != 0 ? &colocated.block : nullptr;
    vars.colStructure = c.colStructure;
    vars.refPicList1Marking = c.colMarking;
    picture.directModeVars[0] = vars;
    for (const ColBlock& b : c.blocks) {
      for (int32_t list = 0; list < 2; ++list) {
        const int32_t used = list == b.list ? b.refIdx + 1 : 0;
        colocated.Tag(b.v, list, b.mbX, b.mbY, b.b) = uint16_t(used << 6 | 5);
      }
    }
    for (const ColVector& v : c.colVectors) {
      for (int32_t list = 0; list < 2; ++list) {
        colocated.Vector(v.v, list, v.mbX, v.mbY, v.bx, v.by) = DirectWord(v.mvx, v.mvy);
      }
    }
    // A list a co-located block does not predict from holds vectors that
    // no derivation may take (a P picture's list 1, stale words).
    for (const ColBlock& b : c.blocks) {
      for (int32_t list = 0; list < 2; ++list) {
        if (list == b.list) continue;
        for (int32_t k = 0; k < 4; ++k) {
          colocated.Vector(b.v, list, b.mbX, b.mbY, 2 * (b.b & 1) + (k & 1), (b.b & 2) + (k >> 1)) =
              DirectWord(301, -301);
        }
      }
    }
  }

  SingleSlice At(const DirectCase& c) {
    SingleSlice s;
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    s.picture = &picture;
    s.sliceKind = c.temporal ? H2SINGLE::kKindBTemporal : H2SINGLE::kKindBSpatial;
    s.sliceMode = H2SINGLE::kModeDirect8x8Inference | (c.field ? H2SINGLE::kModeFieldPic : 0);
    s.sliceNumber = kDirectSlice;
    s.sliceTagWord = kDirectSlice * 0x10001u;
    s.widthInMbs = kDirectWidthMbs;
    s.paddedWidthInMbs = kDirectPadded;
    const H2PlanarView& view = current.block.views[c.field ? 1 : 0];
    s.motionPitchMbs = view.motionStrideMbs;
    s.tagPitch = 2 * view.motionStrideMbs;
    s.vectorPitch = 4 * view.motionStrideMbs;
    s.mbX = 1;
    s.mbY = c.mbY;
    s.col = 2;
    for (int32_t list = 0; list < 2; ++list) {
      s.tagsOut[list] = reinterpret_cast<int16_t*>(&current.Tag(c.field ? 1 : 0, list, s.mbX, s.mbY, 0));
      s.vectorsOut[list] = &current.Vector(c.field ? 1 : 0, list, s.mbX, s.mbY, 0, 0);
    }
    return s;
  }

  DirectMotionStore current;
  DirectMotionStore colocated;
  D2IduroriDirectModeVars vars{};
  D2IduroriPictureBlock picture{};
  std::vector<int16_t> map[2];
  std::vector<int16_t> scale;
};

// Four 8x8 blocks of one co-located macroblock, all from one list.
std::vector<ColBlock> WholeMacroblock(int32_t v, int32_t mbX, int32_t mbY, int32_t list, int32_t refIdx) {
  std::vector<ColBlock> out;
  for (int32_t b = 0; b < 4; ++b) out.push_back({v, mbX, mbY, b, list, refIdx});
  return out;
}

// The same vector in all sixteen 4x4 blocks of a co-located macroblock.
std::vector<ColVector> WholeVectors(int32_t v, int32_t mbX, int32_t mbY, int32_t mvx, int32_t mvy) {
  std::vector<ColVector> out;
  for (int32_t i = 0; i < 16; ++i) out.push_back({v, mbX, mbY, i & 3, i >> 2, mvx, mvy});
  return out;
}

std::vector<DirectExpectation> AllBlocks(int32_t ref0, int32_t ref1, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::vector<DirectExpectation> out;
  for (int32_t b = 0; b < 4; ++b) out.push_back({b, {ref0, ref1}, {{x0, y0}, {x1, y1}}});
  return out;
}

template <class A, class B>
std::vector<A> Joined(std::vector<A> a, const B& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The derivation's answer of which direct blocks have one vector per list
// (their prediction is made as one 8x8 block) against the vectors stored.
void ExpectUniformBlocks(const SingleSlice& s, const SingleMacroblock& mb, uint32_t uniform) {
  for (int32_t b = 0; b < 4; ++b) {
    bool same = ((mb.directMask >> b) & 1) != 0;
    const int32_t bx = 2 * (b & 1), by = b & 2;
    for (int32_t list = 0; list < 2; ++list) {
      const int32_t first = s.vectorsOut[list][by * s.vectorPitch + bx];
      for (int32_t k = 1; k < 4; ++k) same &= s.vectorsOut[list][(by + (k >> 1)) * s.vectorPitch + bx + (k & 1)] == first;
    }
    EXPECT_EQ(((uniform >> b) & 1) != 0, same) << "uniform bit of 8x8 block " << b;
  }
  EXPECT_EQ(uniform >> 4, 0u);
}

constexpr int16_t kScale128 = 128 * 32;  // tb 1, td 2
constexpr int16_t kScaleNone = 256 * 32;

void CheckDirectCase(const DirectCase& c, DeriveFn derive, uint32_t available = 0,
                     const std::vector<std::pair<int32_t, int32_t>>& neighbours = {}) {
  DirectFixture f(c);
  SingleSlice s = f.At(c);
  // Neighbours for spatial direct: A (-1, 0), B (0, -1), C (4, -1), list 0.
  const int32_t positions[3][2] = {{-1, 0}, {0, -1}, {4, -1}};
  for (size_t n = 0; n < neighbours.size(); ++n) {
    const int32_t x = positions[n][0], y = positions[n][1];
    for (int32_t list = 0; list < 2; ++list) {
      const int32_t used = list == 0 ? neighbours[n].first + 1 : 0;
      s.tagsOut[list][(y >> 1) * s.tagPitch + (x >> 1)] = int16_t(used << 6 | kDirectSlice);
    }
    s.vectorsOut[0][y * s.vectorPitch + x] = DirectWord(neighbours[n].second, neighbours[n].second);
  }
  SingleMacroblock mb;
  std::memset(static_cast<void*>(&mb), 0, sizeof(mb));
  mb.kind = H2SINGLE::kMbBSkip;
  mb.directMask = 0xF;
  mb.available = available;
  ExpectUniformBlocks(s, mb, derive(s, mb));
  for (const DirectExpectation& e : c.expected) {
    SCOPED_TRACE(e.b);
    for (int32_t list = 0; list < 2; ++list) {
      const int16_t tag = s.tagsOut[list][(e.b >> 1) * s.tagPitch + (e.b & 1)];
      EXPECT_EQ(tag, int16_t((e.refIdx[list] + 1) << 6 | kDirectBit | kDirectSlice)) << "list " << list;
      const int32_t bx = 2 * (e.b & 1), by = e.b & 2;
      for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(s.vectorsOut[list][(by + (k >> 1)) * s.vectorPitch + bx + (k & 1)],
                  DirectWord(e.mv[list][0], e.mv[list][1]))
            << "list " << list << " 4x4 block " << k;
      }
    }
  }
}

TEST(SingleDirectTest, TemporalDirectScalesTheColocatedVectors) {
  // Frame over frame, macroblock (1, 1); the co-located macroblock is (1, 1).
  const DirectCase cases[] = {
      // 128 x 3001 / 256 rounds to 1501; -2047 to -1023. A 16-bit product
      // would wrap at |mvCol| >= 2048.
      {"vectors past 2048 quarter samples", true, false, 1, 3, 2, WholeMacroblock(0, 1, 1, 0, 0),
       WholeVectors(0, 1, 1, 3001, -2047), {{0}, {}}, {kScale128}, AllBlocks(0, 0, 1501, -1023, -1500, 1024)},
      // (128 x -3 + 128) >> 8 is -1 (toward minus infinity), 3 gives 2.
      {"negative products round down", true, false, 1, 3, 2, WholeMacroblock(0, 1, 1, 0, 0),
       WholeVectors(0, 1, 1, -3, 3), {{0}, {}}, {kScale128}, AllBlocks(0, 0, -1, 2, 2, -1)},
      // The largest factor, 1023, on a vector of 4000: 15984 in 32 bits.
      {"the largest factor on a large vector", true, false, 1, 3, 2, WholeMacroblock(0, 1, 1, 0, 0),
       WholeVectors(0, 1, 1, 4000, -4000), {{0}, {}}, {int16_t(1023 * 32)},
       AllBlocks(0, 0, 15984, -15984, 11984, -11984)},
      {"an intra co-located block gives index 0 and no motion", true, false, 1, 3, 2,
       WholeMacroblock(0, 1, 1, -1, 0), WholeVectors(0, 1, 1, 40, 40), {{0}, {}}, {kScale128},
       AllBlocks(0, 0, 0, 0, 0, 0)},
      {"a list-1-only block maps through the list-1 map", true, false, 1, 3, 2, WholeMacroblock(0, 1, 1, 1, 1),
       WholeVectors(0, 1, 1, 8, 4), {{0}, {5, 1}}, {kScale128, kScaleNone}, AllBlocks(1, 0, 8, 4, 0, 0)},
      {"an unmapped reference predicts from index 0 with scale 0", true, false, 1, 3, 2,
       WholeMacroblock(0, 1, 1, 0, 0), WholeVectors(0, 1, 1, 12, -6), {{-1}, {}}, {kScale128},
       AllBlocks(0, 0, 0, 0, -12, 6)},
      {"no co-located picture: zero motion from index 0 of both lists", true, false, 1, 0, 0, {}, {}, {{}, {}}, {},
       AllBlocks(0, 0, 0, 0, 0, 0)},
      // Top field, macroblock row 1: frame macroblocks 2 and 3, rows 0 and
      // 2; the others hold decoys. -3 / 2 is -1 toward zero.
      {"a field over a frame halves vertical components toward zero", true, true, 1, 3, 2,
       Joined(WholeMacroblock(0, 1, 2, 0, 0), WholeMacroblock(0, 1, 3, 0, 0)),
       Joined(Joined(WholeVectors(0, 1, 2, 100, 100), WholeVectors(0, 1, 3, 200, 200)),
              std::vector<ColVector>{{0, 1, 2, 0, 0, 2, -3}, {0, 1, 2, 3, 0, 2, -3}, {0, 1, 3, 0, 2, -2, 3},
                                     {0, 1, 3, 3, 2, -2, 3}}),
       {{0}, {}}, {kScaleNone},
       {{0, {0, 0}, {{2, -1}, {0, 0}}}, {1, {0, 0}, {{2, -1}, {0, 0}}}, {2, {0, 0}, {{-2, 1}, {0, 0}}},
        {3, {0, 0}, {{-2, 1}, {0, 0}}}}},
      // Frame macroblock row 3 over the bottom field: field macroblock row
      // 1, vector rows 2 and 3, tag row 1 for both halves (row 0 intra).
      {"a frame over a field doubles vertical components", true, false, 3, 2, 2,
       {{2, 1, 1, 0, -1, 0}, {2, 1, 1, 1, -1, 0}, {2, 1, 1, 2, 0, 0}, {2, 1, 1, 3, 0, 0}},
       Joined(WholeVectors(2, 1, 1, 50, 50),
              std::vector<ColVector>{{2, 1, 1, 0, 2, 4, 5}, {2, 1, 1, 3, 2, 4, 5}, {2, 1, 1, 0, 3, 6, -7},
                                     {2, 1, 1, 3, 3, 6, -7}}),
       {{0}, {}}, {kScaleNone},
       {{0, {0, 0}, {{4, 10}, {0, 0}}}, {1, {0, 0}, {{4, 10}, {0, 0}}}, {2, {0, 0}, {{6, -14}, {0, 0}}},
        {3, {0, 0}, {{6, -14}, {0, 0}}}}},
  };
  for (DeriveFn derive : RunnableDerivations()) {
    for (const DirectCase& c : cases) {
      SCOPED_TRACE(c.name);
      CheckDirectCase(c, derive);
    }
  }
}

TEST(SingleDirectTest, SpatialDirectTakesTheNeighboursAndZeroesStillBlocks) {
  using H2SINGLE::kNeighbourA;
  using H2SINGLE::kNeighbourB;
  using H2SINGLE::kNeighbourC;
  const uint32_t all = kNeighbourA | kNeighbourB | kNeighbourC;
  // Co-located block 0 still (list 1 only, index 0, vector (1, -1)), the
  // others moving by 2.
  const std::vector<ColBlock> colBlocks = {
      {0, 1, 1, 0, 1, 0}, {0, 1, 1, 1, 0, 0}, {0, 1, 1, 2, 0, 0}, {0, 1, 1, 3, 0, 0}};
  const std::vector<ColVector> colVectors = Joined(WholeVectors(0, 1, 1, 2, 0),
                                                   std::vector<ColVector>{{0, 1, 1, 0, 0, 1, -1}});
  struct SpatialCase {
    DirectCase c;
    std::vector<std::pair<int32_t, int32_t>> neighbours;  // refIdx (list 0), vector (x = y)
  };
  const SpatialCase cases[] = {
      {{"intra neighbours: index 0 in both lists, no motion", false, false, 1, 3, 2, colBlocks, colVectors,
        {{0}, {}}, {}, AllBlocks(0, 0, 0, 0, 0, 0)},
       {{-1, 0}, {-1, 0}, {-1, 0}}},
      {{"a still co-located block zeroes index 0's vector", false, false, 1, 3, 2, colBlocks, colVectors,
        {{0}, {}}, {},
        {{0, {0, -1}, {{0, 0}, {0, 0}}}, {1, {0, -1}, {{5, 5}, {0, 0}}}, {2, {0, -1}, {{5, 5}, {0, 0}}},
         {3, {0, -1}, {{5, 5}, {0, 0}}}}},
       {{0, 5}, {0, 5}, {1, 9}}},
      {{"a long-term co-located picture zeroes nothing", false, false, 1, 3, 3, colBlocks, colVectors, {{0}, {}},
        {}, AllBlocks(0, -1, 5, 5, 0, 0)},
       {{0, 5}, {0, 5}, {1, 9}}},
      {{"the smallest index wins; its one neighbour gives the vector", false, false, 1, 3, 2, colBlocks,
        colVectors, {{0}, {}}, {}, AllBlocks(1, -1, 7, 7, 0, 0)},
       {{2, 5}, {1, 7}, {-1, 0}}},
      // Block 1's corner (list 0) still beside block 0 (list 1) moving, in
      // one row of co-located blocks.
      {{"a still list-0 block beside a moving list-1 one", false, false, 1, 3, 2, colBlocks,
        Joined(WholeVectors(0, 1, 1, 2, 0), std::vector<ColVector>{{0, 1, 1, 3, 0, 1, -1}}), {{0}, {}}, {},
        {{0, {0, -1}, {{5, 5}, {0, 0}}}, {1, {0, -1}, {{0, 0}, {0, 0}}}, {2, {0, -1}, {{5, 5}, {0, 0}}},
         {3, {0, -1}, {{5, 5}, {0, 0}}}}},
       {{0, 5}, {0, 5}, {1, 9}}},
  };
  for (DeriveFn derive : RunnableDerivations()) {
    for (const SpatialCase& sc : cases) {
      SCOPED_TRACE(sc.c.name);
      CheckDirectCase(sc.c, derive, all, sc.neighbours);
    }
  }
}

// A co-located picture whose arrays stop short of the rows a macroblock
// reads is taken as none (zero motion from index 0 of both lists), and
// one more row is enough: frame over frame (row mb_y), field over frame
// (rows 2 mb_y and 2 mb_y + 1) and frame over field (row mb_y / 2, from
// an even and an odd mb_y). Temporal, scale 256: list 0 takes the co-located
// vector (8, 4) as the structures scale it.
TEST(SingleDirectTest, ColocatedArraysMustReachTheMacroblocksRows) {
  struct Case {
    const char* name;
    bool field;
    int32_t mbY, colStructure, view;
    std::vector<ColBlock> blocks;
    int32_t rowsNeeded;  // the fewest arrays rows (from the view origin) that reach them
    int32_t mvy;         // list 0's vertical component once reached
  };
  const Case cases[] = {
      {"frame over frame", false, 1, 3, 0, WholeMacroblock(0, 1, 1, 0, 0), 3, 4},
      {"field over frame", true, 1, 3, 0, Joined(WholeMacroblock(0, 1, 2, 0, 0), WholeMacroblock(0, 1, 3, 0, 0)), 5,
       2},
      {"frame over field, even row", false, 2, 2, 2, WholeMacroblock(2, 1, 1, 0, 0), 3, 8},
      {"frame over field, odd row", false, 3, 2, 2, WholeMacroblock(2, 1, 1, 0, 0), 3, 8},
  };
  for (DeriveFn derive : RunnableDerivations()) {
    for (const Case& k : cases) {
      for (int32_t rows : {k.rowsNeeded - 1, k.rowsNeeded}) {
        SCOPED_TRACE(testing::Message() << k.name << ", " << rows << " rows");
        const bool reached = rows == k.rowsNeeded;
        std::vector<ColVector> colVectors;
        for (const ColBlock& b : k.blocks) colVectors = Joined(colVectors, WholeVectors(b.v, b.mbX, b.mbY, 8, 4));
        const DirectCase c{k.name, true, k.field, k.mbY, k.colStructure, 2, k.blocks, colVectors, {{0}, {}},
                           {kScaleNone}, {}};
        DirectFixture f(c);
        f.colocated.block.views[k.view].mbRows = rows;
        SingleSlice s = f.At(c);
        SingleMacroblock mb;
        std::memset(static_cast<void*>(&mb), 0, sizeof(mb));
        mb.kind = H2SINGLE::kMbBSkip;
        mb.directMask = 0xF;
        derive(s, mb);
        for (int32_t i = 0; i < 16; ++i) {
          const int32_t bx = i & 3, by = i >> 2;
          EXPECT_EQ(s.vectorsOut[0][by * s.vectorPitch + bx], reached ? DirectWord(8, k.mvy) : 0) << "4x4 block " << i;
          EXPECT_EQ(s.vectorsOut[1][by * s.vectorPitch + bx], 0) << "4x4 block " << i;
        }
        for (int32_t b = 0; b < 4; ++b) {
          for (int32_t list = 0; list < 2; ++list) {
            EXPECT_EQ(s.tagsOut[list][(b >> 1) * s.tagPitch + (b & 1)], int16_t(1 << 6 | kDirectBit | kDirectSlice))
                << "list " << list << " 8x8 block " << b;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// Without direct_8x8_inference_flag every 4x4 block takes its own
// co-located block, and a B_8x8 macroblock with some direct blocks gets
// motion only in those: the coded blocks' vectors and tags stay as they
// were. Frame over frame, co-located macroblock (1, 1), list 0 index 0 in
// every block, a vector of its own in each 4x4 block.
TEST(SingleDirectTest, FourByFourColocatedBlocksAndPartlyDirectMacroblocks) {
  std::vector<ColVector> colVectors;
  for (int32_t i = 0; i < 16; ++i) colVectors.push_back({0, 1, 1, i & 3, i >> 2, 3 * i + 2, -i});
  colVectors[5].mvx = 1, colVectors[5].mvy = -1;  // the one still block of the spatial case
  constexpr int32_t kUntouched = 0x7777;
  struct Case {
    const char* name;
    bool temporal;
    uint32_t directMask;
  };
  const Case cases[] = {{"temporal, direct blocks 0 and 3", true, 0x9},
                        {"temporal, direct blocks 1 and 2", true, 0x6},
                        {"spatial, direct blocks 0 and 1", false, 0x3},
                        {"spatial, direct block 2", false, 0x4}};
  for (DeriveFn derive : RunnableDerivations()) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      const DirectCase c{k.name, k.temporal, false, 1, 3, 2, WholeMacroblock(0, 1, 1, 0, 0), colVectors,
                         {{0}, {}}, {kScaleNone}, {}};
      DirectFixture f(c);
      SingleSlice s = f.At(c);
      s.sliceMode &= ~H2SINGLE::kModeDirect8x8Inference;
      for (int32_t list = 0; list < 2; ++list) {
        for (int32_t i = 0; i < 16; ++i) s.vectorsOut[list][(i >> 2) * s.vectorPitch + (i & 3)] = kUntouched;
        for (int32_t b = 0; b < 4; ++b) s.tagsOut[list][(b >> 1) * s.tagPitch + (b & 1)] = kUntouched;
      }
      // Spatial: neighbour A alone, list 0 index 0, vector (5, 5).
      s.tagsOut[0][-1] = int16_t(1 << 6 | kDirectSlice);
      s.tagsOut[1][-1] = int16_t(kDirectSlice);
      s.vectorsOut[0][-1] = DirectWord(5, 5);
      SingleMacroblock mb;
      std::memset(static_cast<void*>(&mb), 0, sizeof(mb));
      mb.kind = H2SINGLE::kMbB8x8;
      mb.directMask = k.directMask;
      mb.available = H2SINGLE::kNeighbourA;
      ExpectUniformBlocks(s, mb, derive(s, mb));
      for (int32_t i = 0; i < 16; ++i) {
        const int32_t bx = i & 3, by = i >> 2;
        const int32_t b = (by & 2) + (bx >> 1);
        const bool direct = (k.directMask >> b) & 1;
        int32_t expected[2] = {kUntouched, kUntouched};
        if (direct && k.temporal) {
          // Scale 256: list 0 takes mvCol, list 1 nothing.
          expected[0] = DirectWord(colVectors[size_t(i)].mvx, colVectors[size_t(i)].mvy);
          expected[1] = 0;
        } else if (direct) {
          // List 1 unused (zero); list 0 index 0 zeroed in the still block.
          expected[0] = i == 5 ? 0 : DirectWord(5, 5);
          expected[1] = 0;
        }
        for (int32_t list = 0; list < 2; ++list) {
          EXPECT_EQ(s.vectorsOut[list][by * s.vectorPitch + bx], expected[list])
              << "list " << list << " 4x4 block (" << bx << ", " << by << ")";
        }
      }
      for (int32_t b = 0; b < 4; ++b) {
        const bool direct = (k.directMask >> b) & 1;
        const int16_t list0 = direct ? int16_t(1 << 6 | kDirectBit | kDirectSlice) : int16_t(kUntouched);
        const int16_t list1 = direct ? int16_t((k.temporal ? 1 << 6 : 0) | kDirectBit | kDirectSlice)
                                     : int16_t(kUntouched);
        EXPECT_EQ(s.tagsOut[0][(b >> 1) * s.tagPitch + (b & 1)], list0) << "8x8 block " << b;
        EXPECT_EQ(s.tagsOut[1][(b >> 1) * s.tagPitch + (b & 1)], list1) << "8x8 block " << b;
      }
    }
  }
}

}  // namespace
