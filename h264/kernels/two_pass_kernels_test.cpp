// Pieces of the parse and reconstruction kernels against plain models of
// the standard, every runnable build and every pairing of a parse build with
// a reconstruction build:
// - the motion of P macroblocks (P_Skip, the median, the directional 16x8
//   and 8x16 rules, C replaced by D, the partitions inside the macroblock
//   in decoding order) on random neighbourhoods, against clause 8.4.1.3
//   written out with 4x4 blocks;
// - prediction operations and their reconstruction: random partitions,
//   references and vectors (also far outside the picture, in frames and
//   fields, pictures one macroblock tall), the operations' clamp and edge
//   fields run through the interpolation kernels, merged, reordered and
//   combined with the residual, against the interpolation of clauses
//   8.4.2.2.1 and 8.4.2.2.2 with the reference coordinates clamped into the
//   picture (h264/reference/interpolation_reference.h); a block without a usable
//   reference predicts 128; the one block of a skipped P macroblock as the
//   parse's short path builds its operations, and a row of them as the
//   parse writes their records (the left one's operations moved on), and
//   rows of 16x16 blocks of B macroblocks alike;
// - the combination of B and weighted P macroblocks: random partitions
//   predicting from list 0, list 1 or both per 8x8 quadrant, random explicit
//   weights, offsets and denominators (0 included, saturating offsets,
//   different entries under the two halves of a chroma block), components
//   weighted or not, against the weighted sample prediction of clause
//   8.4.2.3 written with the standard's own weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/interpolation_kernels.h"
#include "h264/kernels/single/single_state.h"
#include "h264/reference/residual_layout.h"
#include "h264/testing/p_inter_case.h"

namespace {

using H2SINGLE::SingleMacroblock;
using H2SINGLE::SinglePartition;
using H2SINGLE::SingleSlice;

std::vector<int32_t> Builds() {
  std::vector<int32_t> builds;
  for (int32_t b : {2, 3}) {
    if ((RunnableKernelBuilds() >> b) & 1) builds.push_back(b);
  }
  return builds;
}

int32_t RandomIn(std::mt19937& rng, int32_t low, int32_t high) {
  return low + int32_t(rng() % uint32_t(high - low + 1));
}

// --- Motion of P macroblocks --------------------------------------------------

struct Motion {
  bool available = false;  // the partition exists and is decoded
  int32_t refIdx = -1;     // -1: intra, or list 0 not used
  int32_t mvx = 0, mvy = 0;
};

// The neighbourhood of one macroblock: which neighbouring macroblocks are in
// the slice (A left, B above, C above right, D above left) and the motion
// of their 4x4 blocks next to it, indexed by 4x4 column x (-1 .. 4) and row
// y (-1 .. 3) relative to the macroblock; the current macroblock's own
// blocks as its partitions are decoded.
struct Neighbourhood {
  bool mb[4];
  Motion outside[6][5];  // [x + 1][y + 1], only x < 0, y < 0 or x > 3 used
  Motion inside[4][4];   // [x][y]

  Motion At(int32_t x, int32_t y) const {
    if (y >= 0 && x >= 0 && x < 4) return inside[x][y];
    if (y >= 0 && x >= 4) return Motion{};  // the macroblock to the right: not decoded
    const int32_t which = y < 0 ? (x < 0 ? 3 : (x < 4 ? 1 : 2)) : 0;
    if (!mb[which]) return Motion{};
    return outside[x + 1][y + 1];
  }
};

int32_t Median(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Clause 8.4.1.3 for the partition at 4x4 (x, y), w x h blocks, refIdx.
void ModelPredict(const Neighbourhood& n, int32_t x, int32_t y, int32_t w, int32_t h, int32_t refIdx, int32_t* mvx,
                  int32_t* mvy) {
  Motion a = n.At(x - 1, y), b = n.At(x, y - 1), c = n.At(x + w, y - 1);
  if (!c.available) c = n.At(x - 1, y - 1);
  // 16x8 and 8x16: the directional rules.
  if (w == 4 && h == 2) {
    const Motion& d = y == 0 ? b : a;
    if (d.available && d.refIdx == refIdx) {
      *mvx = d.mvx, *mvy = d.mvy;
      return;
    }
  } else if (w == 2 && h == 4) {
    const Motion& d = x == 0 ? a : c;
    if (d.available && d.refIdx == refIdx) {
      *mvx = d.mvx, *mvy = d.mvy;
      return;
    }
  }
  // 8.4.1.3.1: B and C both missing, A there: all three are A.
  if (!b.available && !c.available && a.available) b = c = a;
  const Motion* only = nullptr;
  int32_t matches = 0;
  for (const Motion* m : {&a, &b, &c}) {
    if (m->available && m->refIdx == refIdx) {
      ++matches;
      only = m;
    }
  }
  if (matches == 1) {
    *mvx = only->mvx, *mvy = only->mvy;
    return;
  }
  // A missing neighbour counts as vector (0, 0).
  *mvx = Median(a.available ? a.mvx : 0, b.available ? b.mvx : 0, c.available ? c.mvx : 0);
  *mvy = Median(a.available ? a.mvy : 0, b.available ? b.mvy : 0, c.available ? c.mvy : 0);
}

struct ModelPart {
  int32_t x, y, w, h;  // 4x4 blocks
};

// The partitions of a P macroblock in decoding order.
std::vector<ModelPart> ModelParts(int32_t kind, const int8_t subTypes[4]) {
  switch (kind) {
    case H2SINGLE::kMbPSkip:
    case H2SINGLE::kMbP16x16:
      return {{0, 0, 4, 4}};
    case H2SINGLE::kMbP16x8:
      return {{0, 0, 4, 2}, {0, 2, 4, 2}};
    case H2SINGLE::kMbP8x16:
      return {{0, 0, 2, 4}, {2, 0, 2, 4}};
    default:
      break;
  }
  std::vector<ModelPart> parts;
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t x0 = 2 * (b & 1), y0 = 2 * (b >> 1);
    switch (subTypes[b]) {
      case 0:
        parts.push_back({x0, y0, 2, 2});
        break;
      case 1:
        parts.push_back({x0, y0, 2, 1});
        parts.push_back({x0, y0 + 1, 2, 1});
        break;
      case 2:
        parts.push_back({x0, y0, 1, 2});
        parts.push_back({x0 + 1, y0, 1, 2});
        break;
      default:
        for (int32_t k = 0; k < 4; ++k) parts.push_back({x0 + (k & 1), y0 + (k >> 1), 1, 1});
        break;
    }
  }
  return parts;
}

int32_t BlockIndex(int32_t x, int32_t y) { return (x & 1) | (y & 1) << 1 | (x & 2) << 1 | (y & 2) << 2; }

using PMotionFn = bool (*)(SingleSlice&, SingleMacroblock&, SinglePartition*, int32_t*);

TEST(TwoPassKernelsTest, PMotionEqualsTheStandardsPredictionOnRandomNeighbourhoods) {
  constexpr int32_t kPaddedMbs = 4;
  constexpr int32_t kTagPitch = 2 * kPaddedMbs, kVectorPitch = 4 * kPaddedMbs;
  constexpr int16_t kSliceTag = 5;
  std::mt19937 rng(20103);
  for (const int32_t build : Builds()) {
    SCOPED_TRACE("build " + std::to_string(build));
    const PMotionFn derive = build == 2 ? H2SINGLE::build2::DerivePMotion : H2SINGLE::build3::DerivePMotion;
    D2IduroriSingleUnit unit(nullptr);
    unit.front.maxRefIdxL0 = 2;
    for (int32_t round = 0; round < 4000; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // Small values make equal indices and equal or zero vectors common.
      const int32_t range = round % 4 == 0 ? 300 : 3;
      Neighbourhood n{};
      for (bool& mb : n.mb) mb = rng() % 4 != 0;
      // The store holds one reference index per 8x8 block.
      std::vector<int16_t> tags(size_t(kTagPitch) * 6, -1);
      std::vector<int32_t> vectors(size_t(kVectorPitch) * 12, 0);
      int16_t* tagsOut = tags.data() + 2 * kTagPitch + 2;
      int32_t* vectorsOut = vectors.data() + 4 * kVectorPitch + 4;
      for (int32_t y = -1; y < 4; ++y) {
        for (int32_t x = -1; x < 5; ++x) {
          if (y >= 0 && x >= 0) continue;
          Motion& m = n.outside[x + 1][y + 1];
          // The first 4x4 block of each 8x8 decides the 8x8's index.
          const int32_t x8 = x >> 1, y8 = y >> 1;
          int16_t& tag = tagsOut[y8 * kTagPitch + x8];
          if (((x & 1) == 0 || x < 0 || x == 4) && ((y & 1) == 0 || y < 0)) {
            const int32_t refIdx = RandomIn(rng, -1, 2);
            tag = int16_t((refIdx + 1) << 6 | kSliceTag);
          }
          m.refIdx = (tag >> 6) - 1;
          m.available = true;
          if (m.refIdx >= 0) {
            m.mvx = RandomIn(rng, -range, range);
            m.mvy = RandomIn(rng, -range, range);
          }
          vectorsOut[y * kVectorPitch + x] = int32_t(uint32_t(uint16_t(m.mvx)) << 16 | uint16_t(m.mvy));
        }
      }
      SingleMacroblock mb;
      std::memset(static_cast<void*>(&mb), 0, sizeof(mb));
      const int32_t kinds[] = {H2SINGLE::kMbPSkip, H2SINGLE::kMbP16x16, H2SINGLE::kMbP16x8, H2SINGLE::kMbP8x16,
                               H2SINGLE::kMbP8x8};
      mb.kind = kinds[rng() % 5];
      for (int32_t b = 0; b < 4; ++b) mb.subMbType[b] = int8_t(rng() % 4);
      mb.available = (n.mb[0] ? H2SINGLE::kNeighbourA : 0u) | (n.mb[1] ? H2SINGLE::kNeighbourB : 0u) |
                     (n.mb[2] ? H2SINGLE::kNeighbourC : 0u) | (n.mb[3] ? H2SINGLE::kNeighbourD : 0u);
      const std::vector<ModelPart> parts = ModelParts(mb.kind, mb.subMbType);
      // The syntax: one index per 8x8 block (partitions repeat theirs), one
      // difference per partition in each of its 4x4 blocks.
      int32_t refIdx8x8[4];
      for (int32_t& r : refIdx8x8) r = RandomIn(rng, 0, 2);
      if (mb.kind == H2SINGLE::kMbP16x16) std::fill(refIdx8x8, refIdx8x8 + 4, refIdx8x8[0]);
      if (mb.kind == H2SINGLE::kMbP16x8) refIdx8x8[1] = refIdx8x8[0], refIdx8x8[3] = refIdx8x8[2];
      if (mb.kind == H2SINGLE::kMbP8x16) refIdx8x8[2] = refIdx8x8[0], refIdx8x8[3] = refIdx8x8[1];
      for (int32_t b = 0; b < 4; ++b) mb.refIdx[b] = int8_t(refIdx8x8[b]);
      std::vector<std::pair<int32_t, int32_t>> mvds;
      for (const ModelPart& p : parts) {
        const int32_t dx = RandomIn(rng, -range, range), dy = RandomIn(rng, -range, range);
        mvds.push_back({dx, dy});
        for (int32_t y = p.y; y < p.y + p.h; ++y) {
          for (int32_t x = p.x; x < p.x + p.w; ++x) {
            mb.mvd[BlockIndex(x, y)][0] = int16_t(dx);
            mb.mvd[BlockIndex(x, y)][1] = int16_t(dy);
          }
        }
      }
      // The model, partition after partition.
      int32_t expected[4][4][2] = {};
      if (mb.kind == H2SINGLE::kMbPSkip) {
        const Motion a = n.At(-1, 0), b = n.At(0, -1);
        int32_t mvx = 0, mvy = 0;
        const bool still = !a.available || !b.available || (a.refIdx == 0 && a.mvx == 0 && a.mvy == 0) ||
                           (b.refIdx == 0 && b.mvx == 0 && b.mvy == 0);
        if (!still) ModelPredict(n, 0, 0, 4, 4, 0, &mvx, &mvy);
        for (auto& column : expected) {
          for (auto& v : column) v[0] = mvx, v[1] = mvy;
        }
        refIdx8x8[0] = refIdx8x8[1] = refIdx8x8[2] = refIdx8x8[3] = 0;
      } else {
        for (size_t i = 0; i < parts.size(); ++i) {
          const ModelPart& p = parts[i];
          const int32_t refIdx = refIdx8x8[(p.y >> 1) * 2 + (p.x >> 1)];
          int32_t mvx, mvy;
          ModelPredict(n, p.x, p.y, p.w, p.h, refIdx, &mvx, &mvy);
          mvx = int16_t(mvx + mvds[i].first);
          mvy = int16_t(mvy + mvds[i].second);
          for (int32_t y = p.y; y < p.y + p.h; ++y) {
            for (int32_t x = p.x; x < p.x + p.w; ++x) {
              n.inside[x][y] = Motion{true, refIdx, mvx, mvy};
              expected[x][y][0] = mvx, expected[x][y][1] = mvy;
            }
          }
        }
      }

      SingleSlice s;
      std::memset(static_cast<void*>(&s), 0, sizeof(s));
      s.front = &unit.front;
      s.back = &unit.back;
      s.sliceTagWord = uint32_t(kSliceTag) * 0x10001u;
      s.tagPitch = kTagPitch;
      s.vectorPitch = kVectorPitch;
      s.tagsOut[0] = tagsOut;
      s.vectorsOut[0] = vectorsOut;
      std::vector<int16_t> tagsL1(tags.size(), -1);
      std::vector<int32_t> vectorsL1(vectors.size(), 7);
      s.tagsOut[1] = tagsL1.data() + (tagsOut - tags.data());
      s.vectorsOut[1] = vectorsL1.data() + (vectorsOut - vectors.data());
      SinglePartition out[16];
      int32_t count = 0;
      ASSERT_TRUE(derive(s, mb, out, &count));
      ASSERT_EQ(count, mb.kind == H2SINGLE::kMbPSkip ? 1 : int32_t(parts.size()));
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
          const uint32_t word = uint32_t(vectorsOut[y * kVectorPitch + x]);
          ASSERT_EQ(int16_t(word >> 16), expected[x][y][0]) << "block " << x << "," << y << " kind " << mb.kind;
          ASSERT_EQ(int16_t(word & 0xFFFF), expected[x][y][1]) << "block " << x << "," << y << " kind " << mb.kind;
          EXPECT_EQ(s.vectorsOut[1][y * kVectorPitch + x], 0);
        }
      }
      for (int32_t b = 0; b < 4; ++b) {
        const int16_t tag = tagsOut[(b >> 1) * kTagPitch + (b & 1)];
        EXPECT_EQ(tag, int16_t((refIdx8x8[b] + 1) << 6 | kSliceTag));
        EXPECT_EQ(s.tagsOut[1][(b >> 1) * kTagPitch + (b & 1)], kSliceTag);
      }
      for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(out[i].mvx, expected[out[i].x][out[i].y][0]);
        EXPECT_EQ(out[i].mvy, expected[out[i].x][out[i].y][1]);
      }
    }
  }
}

// --- Prediction operations and their reconstruction ----------------------------

// The operations of every parse build, reconstructed by every
// reconstruction build, give the case's model samples; describe() tells
// the case in a failure.
template <typename Case, typename Describe>
void ExpectModelSamples(Case& c, const std::vector<int32_t>& builds, D2IduroriBackUnit& unit,
                        const Describe& describe) {
  CPInterCase::Samples expected;
  c.Expected(&expected);
  for (const int32_t front : builds) {
    for (const int32_t back : builds) {
      SCOPED_TRACE("parse build " + std::to_string(front) + ", reconstruction build " + std::to_string(back));
      CPInterCase::Samples got;
      ASSERT_TRUE(c.Run(front, back, unit, &got));
      for (int32_t p = 0; p < 3; ++p) {
        const int32_t size = p == 0 ? 16 : 8;
        for (int32_t i = 0; i < size * size; ++i) {
          ASSERT_EQ(got.planes[p][i], expected.planes[p][i])
              << "plane " << p << " sample " << i % size << "," << i / size << ": " << describe();
        }
      }
    }
  }
}

// Random partitions, then the one block of a skipped P macroblock (reference
// 0, vectors drawn alike) whose operations the parse's short path builds.
TEST(TwoPassKernelsTest, OperationsPredictTheClampedInterpolationOfEveryPartition) {
  const std::vector<int32_t> builds = Builds();
  ASSERT_FALSE(builds.empty());
  D2IduroriSingleUnit unit(nullptr);
  FillInterpolationEntries(&unit.back);
  ASSERT_NE(unit.back.work, nullptr);
  CPInterCase c;
  for (const bool skipped : {false, true}) {
    std::mt19937 rng(skipped ? 20110 : 20109);
    for (int32_t round = 0; round < (skipped ? 400 : 1000); ++round) {
      SCOPED_TRACE(std::string(skipped ? "skipped " : "") + "round " + std::to_string(round));
      if (skipped) {
        c.MakeSkipped(rng);
      } else {
        c.Make(rng);
      }
      ExpectModelSamples(c, builds, unit.back, [&] {
        return std::to_string(c.Parts().size()) + " partitions in a picture of " + std::to_string(c.WidthMbs()) +
               "x" + std::to_string(c.HeightMbs()) + " macroblocks, structure " + std::to_string(c.Structure());
      });
      if (HasFatalFailure()) return;
    }
  }
}

// Rows of skipped P macroblocks whose vectors mostly repeat the left one's
// (the parse then moves the left one's operations on by a macroblock
// instead of placing them), small or reaching past the picture's edges:
// each record and its operations are those of BuildSkipOperations' block
// with the record's fields and notes as the general record path writes
// them.
TEST(TwoPassKernelsTest, SkippedPRecordsAlongARowEqualTheGeneralOperations) {
  using H2FRONT::FrontSkipState;
  CPInterCase c;
  for (const int32_t build : Builds()) {
    SCOPED_TRACE("build " + std::to_string(build));
    const auto write = build == 2 ? H2FRONT::build2::WriteSkipPRecord : H2FRONT::build3::WriteSkipPRecord;
    const auto general = build == 2 ? H2FRONT::build2::BuildSkipOperations : H2FRONT::build3::BuildSkipOperations;
    std::mt19937 rng(20260 + build);
    for (int32_t round = 0; round < 400; ++round) {
      c.MakeSkipped(rng);
      SingleSlice& s = c.Slice();
      FrontSkipState state{};
      state.flags = rng();
      state.notes = rng() % 4;
      uint32_t word = 0;
      for (int32_t x = 0; x < c.WidthMbs(); ++x) {
        SCOPED_TRACE("round " + std::to_string(round) + ", macroblock " + std::to_string(x) + " of " +
                     std::to_string(c.WidthMbs()) + "x" + std::to_string(c.HeightMbs()));
        if (x == 0 || rng() % 4 == 0) {
          const int32_t reach = rng() % 3 == 0 ? 200 : 24;
          word = uint32_t(uint16_t(RandomIn(rng, -reach, reach))) << 16 | uint16_t(RandomIn(rng, -reach, reach));
        }
        s.mbX = x;
        D2IduroriPredOp ops[H2FRONT::kMaxMacroblockOperations] = {};
        D2IduroriPredOnlyMB record;
        std::memset(static_cast<void*>(&record), 0xA5, sizeof(record));
        const int32_t used = write(s, word, x > 0 && rng() % 8 != 0, &state, &record, ops);

        const int16_t mvx = int16_t(word >> 16), mvy = int16_t(word);
        D2IduroriPredOp want[H2FRONT::kMaxMacroblockOperations] = {};
        uint32_t opMap = 0;
        int32_t lumaEnds[2] = {-1, -1}, chromaEnds[2] = {-1, -1};
        ASSERT_EQ(used, general(s, mvx, mvy, want, &opMap, lumaEnds, chromaEnds));
        ASSERT_EQ(lumaEnds[0], lumaEnds[1]);
        const bool refIdx = (state.notes & H2FRONT::kSkipNotesRefIdx) != 0;
        const bool vectors = (state.notes & H2FRONT::kSkipNotesVectors) != 0;
        EXPECT_EQ(record.info.mbFlags, state.flags);
        EXPECT_EQ(record.info.opMap, opMap | (refIdx ? H2FRONT::kOpMapRefIdx : 0u));
        EXPECT_EQ(record.info.cbpByte, 0);
        EXPECT_EQ(record.info.chromaModeByte, 0);
        EXPECT_EQ(record.info.untouched[0] | record.info.untouched[1], 0);
        EXPECT_EQ(record.info.mvyMost[0], vectors ? mvy : 0);
        EXPECT_EQ(record.info.mvyMost[1], vectors ? std::max<int16_t>(mvy, 0) : 0);
        for (int32_t q = 0; q < 4; ++q) {
          EXPECT_EQ(record.info.refIdx[0][q], 0);
          EXPECT_EQ(record.info.refIdx[1][q], refIdx ? -1 : 0);
        }
        for (int32_t list = 0; list < 2; ++list) {
          EXPECT_EQ(record.predOps[list].lumaEnd, ops + lumaEnds[list]);
          EXPECT_EQ(record.predOps[list].chromaEnd, ops + chromaEnds[list]);
        }
        for (int32_t t = 0; t < lumaEnds[0]; ++t) {
          EXPECT_EQ(ops[t].lumaSource, want[t].lumaSource) << "tile " << t;
          EXPECT_EQ(ops[t].lumaFetch, want[t].lumaFetch) << "tile " << t;
        }
        EXPECT_EQ(ops[0].cbSource, want[0].cbSource);
        EXPECT_EQ(ops[0].crSource, want[0].crSource);
        EXPECT_EQ(ops[0].chromaFetch, want[0].chromaFetch);
        if (HasFailure()) return;
      }
    }
  }
}

// Rows of 16x16 blocks of B macroblocks (list 0, list 1 or both, references
// with and without planes) whose motion mostly repeats the left one's (the
// parse then moves the left one's operations on): the operations, opMap and
// ends of BuildOperations.
TEST(TwoPassKernelsTest, WholeBlocksAlongARowEqualTheGeneralOperations) {
  CPInterCase c;
  for (const int32_t build : Builds()) {
    SCOPED_TRACE("build " + std::to_string(build));
    const auto beside = build == 2 ? H2FRONT::build2::BuildOperationsBeside : H2FRONT::build3::BuildOperationsBeside;
    const auto general = build == 2 ? H2FRONT::build2::BuildOperations : H2FRONT::build3::BuildOperations;
    std::mt19937 rng(20270 + build);
    for (int32_t round = 0; round < 400; ++round) {
      c.Make(rng);
      c.MirrorListOne();
      SingleSlice& s = c.Slice();
      H2FRONT::FrontWholeState state{};
      state.mbX = INT32_MIN;
      H2SINGLE::SingleBiPartition part{0, 0, 4, 4, {0, -1}, {{0, 0}, {0, 0}}};
      for (int32_t x = 0; x < c.WidthMbs(); ++x) {
        SCOPED_TRACE("round " + std::to_string(round) + ", macroblock " + std::to_string(x) + " of " +
                     std::to_string(c.WidthMbs()) + "x" + std::to_string(c.HeightMbs()));
        if (x == 0 || rng() % 4 == 0) {
          const int32_t lists = RandomIn(rng, 1, 3);
          for (int32_t list = 0; list < 2; ++list) {
            // Index 2 has no planes.
            part.refIdx[list] = int8_t(((lists >> list) & 1) != 0 ? RandomIn(rng, 0, 2) : -1);
            const int32_t reach = rng() % 3 == 0 ? 200 : 24;
            for (int16_t& component : part.mv[list]) component = int16_t(RandomIn(rng, -reach, reach));
          }
        }
        s.mbX = x;
        D2IduroriPredOp ops[H2FRONT::kMaxMacroblockOperations] = {};
        D2IduroriPredOp want[H2FRONT::kMaxMacroblockOperations] = {};
        uint32_t opMap = 0, wantMap = 0;
        int32_t lumaEnds[2] = {-1, -1}, chromaEnds[2] = {-1, -1};
        int32_t wantLuma[2] = {-1, -1}, wantChroma[2] = {-1, -1};
        const int32_t used = beside(s, &part, 1, ops, &opMap, lumaEnds, chromaEnds, &state);
        ASSERT_EQ(used, general(s, &part, 1, want, &wantMap, wantLuma, wantChroma));
        EXPECT_EQ(opMap, wantMap);
        for (int32_t list = 0; list < 2; ++list) {
          EXPECT_EQ(lumaEnds[list], wantLuma[list]);
          EXPECT_EQ(chromaEnds[list], wantChroma[list]);
        }
        for (int32_t t = 0; t < wantLuma[1]; ++t) {
          EXPECT_EQ(ops[t].lumaSource, want[t].lumaSource) << "tile " << t;
          EXPECT_EQ(ops[t].lumaFetch, want[t].lumaFetch) << "tile " << t;
        }
        for (int32_t b = 0; b < wantChroma[1]; ++b) {
          EXPECT_EQ(ops[b].cbSource, want[b].cbSource) << "chroma block " << b;
          EXPECT_EQ(ops[b].crSource, want[b].crSource) << "chroma block " << b;
          EXPECT_EQ(ops[b].chromaFetch, want[b].chromaFetch) << "chroma block " << b;
        }
        if (HasFailure()) return;
      }
    }
  }
}

// --- Bi-prediction and weighted prediction -------------------------------------

TEST(TwoPassKernelsTest, BiPredictedAndWeightedBlocksEqualTheStandardsWeightedPrediction) {
  std::mt19937 rng(21106);
  const std::vector<int32_t> builds = Builds();
  ASSERT_FALSE(builds.empty());
  D2IduroriSingleUnit unit(nullptr);
  FillInterpolationEntries(&unit.back);
  ASSERT_NE(unit.back.work, nullptr);
  CWeightedCase c;
  for (int32_t round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    c.Make(rng);
    ExpectModelSamples(c, builds, unit.back, [&] { return c.Describe(); });
    if (HasFatalFailure()) return;
  }
}

}  // namespace
