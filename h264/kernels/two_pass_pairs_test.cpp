// The reconstruction kernels of frames coded in macroblock pairs against a
// plain model of where each macroblock's lines lie: the top field
// macroblock of pair row r on frame lines 32 r + 2 k, the bottom field one
// on 32 r + 2 k + 1, frame macroblocks on 16 consecutive lines (chroma
// likewise with 16 r and 8 lines). Records are written by hand into the
// rings of a reconstruction context whose three views follow the frame,
// top-field and bottom-field addressing of the picture buffer, and run
// through every runnable build:
// - intra records (16x16 and chroma prediction from the neighbours of the
//   macroblock's own structure, the plane modes with the sample above left,
//   plus a residual) of random frame and field
//   pairs, a random subset of the pairs in the slice, in one call or one
//   record per call (so calls start at bottom macroblocks);
// - inter records of P and B slices predicting frame macroblocks from
//   frames and field macroblocks from fields of either parity (field
//   reference indices, fractional and far vectors clamped into the field),
//   weighted per structure with the reference indices read where each kind
//   of macroblock keeps them in the picture's reference words;
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/d2idurori_picture_block.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/single/single_recon.h"
#include "h264/kernels/single/single_state.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/testing/p_inter_case.h"

namespace {

using PairBackEntry = int32_t (*)(D2IduroriBackUnit*);

struct PairBuildEntries {
  int32_t build;
  PairBackEntry intra, p, b;
};

std::vector<PairBuildEntries> PairBuilds() {
  std::vector<PairBuildEntries> builds;
  if ((RunnableKernelBuilds() >> 2) & 1) {
    builds.push_back({2, H2BACK::build2::EntryReconstructIMbaff, H2BACK::build2::EntryReconstructPMbaff,
                      H2BACK::build2::EntryReconstructBMbaff});
  }
  if ((RunnableKernelBuilds() >> 3) & 1) {
    builds.push_back({3, H2BACK::build3::EntryReconstructIMbaff, H2BACK::build3::EntryReconstructPMbaff,
                      H2BACK::build3::EntryReconstructBMbaff});
  }
  return builds;
}

int32_t PairRandom(std::mt19937& rng, int32_t low, int32_t high) {
  return low + int32_t(rng() % uint32_t(high - low + 1));
}

// The model: frame line of line k (-1 for the line above) of the macroblock
// at place b (0 top, 1 bottom) of a pair in pair row r, size 16 (luma) or 8
// (chroma).
int32_t PairModelLine(int32_t r, int32_t b, bool field, int32_t k, int32_t size) {
  return field ? 2 * size * r + 2 * k + b : 2 * size * r + size * b + k;
}

// The three planes of a frame of pairs with margins around them (frame
// lines above the first, as the picture buffer has); luma lines 16-byte
// aligned, as intra 16x16 wants them.
struct PairPlanes {
  static constexpr int32_t kMargin = 32;
  int32_t widthPairs = 0, heightPairs = 0;
  int32_t pitch[3] = {};
  std::vector<uint8_t> memory[3];

  void Reset(int32_t w, int32_t h, std::mt19937* rng) {
    widthPairs = w, heightPairs = h;
    for (int32_t p = 0; p < 3; ++p) {
      pitch[p] = ((p == 0 ? 16 : 8) * w + 2 * kMargin + 15) & ~15;
      memory[p].assign(Bytes(p) + 16, 0);
      if (rng != nullptr) {
        for (uint8_t& v : memory[p]) v = uint8_t((*rng)());
      }
    }
  }
  // The same size and samples as other (storage kept when it fits).
  void CopyFrom(const PairPlanes& other) {
    if (widthPairs != other.widthPairs || heightPairs != other.heightPairs) {
      Reset(other.widthPairs, other.heightPairs, nullptr);
    }
    for (int32_t p = 0; p < 3; ++p) std::memcpy(Base(p), other.Base(p), Bytes(p));
  }
  size_t Bytes(int32_t p) const { return size_t(pitch[p]) * size_t(Height(p) + 2 * kMargin); }
  uint8_t* Base(int32_t p) { return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory[p].data()) + 15) & ~uintptr_t(15)); }
  const uint8_t* Base(int32_t p) const { return const_cast<PairPlanes*>(this)->Base(p); }
  uint8_t* Origin(int32_t p) { return Base(p) + size_t(kMargin) * pitch[p] + kMargin; }
  uint8_t& At(int32_t p, int32_t x, int32_t y) { return Origin(p)[int64_t(y) * pitch[p] + x]; }
  int32_t Height(int32_t p) const { return (p == 0 ? 32 : 16) * heightPairs; }
};

// A reconstruction context over a current frame: its three views as the
// picture buffer sets them up (frame view: frame pitches, reference words
// from map row 4; top field: doubled pitches, from row 0; bottom field: one
// frame line down, from row 2; map rows of 2 g words, g the frame view's
// stride) and the rings.
class PairContext {
 public:
  PairContext() : back_(nullptr), deblock_(nullptr) {}
  ~PairContext() {
    // The weight tables are the test's, not the context's.
    for (auto& set : back_.weightedPred) set = H2WeightedPredVars{};
  }
  PairContext(const PairContext&) = delete;
  PairContext& operator=(const PairContext&) = delete;

  void Reset(PairPlanes* frame) {
    const int32_t w = frame->widthPairs, h = frame->heightPairs;
    g_ = w + 2;
    for (auto& words : refWords_) words.assign(size_t(2 * g_) * size_t(4 * h + 8), 0);
    varSetBlock_.assign(kH2VarSetHeaderBytes + 3 * sizeof(D2IduroriVarSet), 0);
    auto* views = Views();
    for (int32_t v = 0; v < 3; ++v) {
      D2IduroriVarSet& view = views[v];
      view = D2IduroriVarSet{};
      const int32_t scale = v == 0 ? 1 : 2, lineDown = v == 2 ? 1 : 0;
      view.lumaBase = frame->Origin(0) + lineDown * frame->pitch[0];
      view.cbBase = frame->Origin(1) + lineDown * frame->pitch[1];
      view.crBase = frame->Origin(2) + lineDown * frame->pitch[2];
      view.lumaPitch = scale * frame->pitch[0];
      view.chromaPitch = view.crPitch = scale * frame->pitch[1];
      view.motionStride = scale * g_;
      const int32_t mapRow = v == 0 ? 4 : v == 2 ? 2 : 0;
      view.refWordsL0 = refWords_[0].data() + int64_t(mapRow) * g_;
      view.refWordsL1 = refWords_[1].data() + int64_t(mapRow) * g_;
      view.fieldView = v != 0 ? 1 : 0;
      view.bottomView = v == 2 ? 1 : 0;
    }
    deblock_.varSets = varSetBlock_.data();
    back_.deblockUnit = &deblock_;
    back_.widthInMbs = w;
    back_.picSizeInMbs = 2 * w * h;
    back_.sliceMode = H2SINGLE::kModeMbaff;
    back_.mbRing.readPos = back_.mbRing.writePos = 0;
    back_.mbRing.wrapMark = back_.mbRing.size;
    back_.predOpRing.readPos = back_.predOpRing.writePos = 0;
    back_.predOpRing.wrapMark = back_.predOpRing.size;
    for (auto& set : back_.weightedPred) set = H2WeightedPredVars{};
    pending_ = 0;
    units_.clear();
  }

  D2IduroriBackUnit& Unit() { return back_; }
  bool Valid() const { return back_.IsValid(); }

  // The map word of 8x8 block (i, j) of the macroblock at place b of pair
  // (x, r): the pair row owns map rows 4 r + 4 to 4 r + 7, frame
  // macroblocks two consecutive ones, field macroblocks every other one.
  int16_t& RefWord(int32_t list, int32_t x, int32_t r, int32_t b, bool field, int32_t i, int32_t j) {
    const int32_t row = 4 * r + 4 + (field ? 2 * j + b : 2 * b + j);
    return refWords_[list][size_t(row) * size_t(2 * g_) + size_t(2 * (x + 1) + i)];
  }

  // Appends a record and its operations to the rings, unpublished; the
  // record's cursors after each list's luma and chroma operations are
  // given as counts from its first operation (all 0 for intra records).
  void Append(const D2IduroriFullMB& record, const D2IduroriPredOp* ops, const int32_t lumaEnds[2],
              const int32_t chromaEnds[2]) {
    D2IduroriRing& mb = back_.mbRing;
    D2IduroriRing& opRing = back_.predOpRing;
    auto* firstOp = reinterpret_cast<D2IduroriPredOp*>(opRing.storage + int64_t(opRing.writePos) * opRing.unitSize);
    const bool full = (record.predOnly.info.mbFlags & H2FRONT::kRecordFull) != 0;
    const int32_t units = full ? H2FRONT::kFullRecordUnits : H2FRONT::kPredOnlyRecordUnits;
    auto* at = reinterpret_cast<D2IduroriFullMB*>(mb.storage + int64_t(mb.writePos + pending_) * mb.unitSize);
    std::memcpy(static_cast<void*>(at), &record, size_t(units) * 16);
    for (int32_t list = 0; list < 2; ++list) {
      at->predOnly.predOps[list].lumaEnd = firstOp + lumaEnds[list];
      at->predOnly.predOps[list].chromaEnd = firstOp + chromaEnds[list];
    }
    const int32_t opCount = std::max(lumaEnds[1], chromaEnds[1]);
    if (opCount > 0) std::memcpy(static_cast<void*>(firstOp), ops, sizeof(D2IduroriPredOp) * size_t(opCount));
    opRing.writePos += opCount;
    pending_ += units;
    units_.push_back(units);
  }

  // Runs the slice whose macroblock addresses are `addresses` (ascending):
  // in one call, or with one record published before each call. Returns
  // the last result; false on a result other than the model's.
  ::testing::AssertionResult Run(PairBackEntry entry, const std::vector<int32_t>& addresses, bool oneByOne) {
    next_.assign(size_t(back_.picSizeInMbs), back_.picSizeInMbs);
    for (size_t i = 0; i + 1 < addresses.size(); ++i) next_[size_t(addresses[i])] = addresses[i + 1];
    back_.nextMbMap = next_.data();
    back_.parseEndPos = back_.picSizeInMbs;
    back_.progressPos = addresses.front();
    size_t record = 0;
    for (;;) {
      if (oneByOne) {
        back_.mbRing.writePos += units_[record++];
      } else {
        back_.mbRing.writePos += pending_;
        record = units_.size();
      }
      back_.starved = 0;
      const int32_t result = entry(&back_);
      if (result != back_.result) return ::testing::AssertionFailure() << "result " << result << " not kept";
      if (record == units_.size()) {
        if (result != back_.picSizeInMbs || back_.starved != 0) {
          return ::testing::AssertionFailure() << "the slice ended at " << result << ", starved " << back_.starved;
        }
        return ::testing::AssertionSuccess();
      }
      if (result != addresses[record] || back_.starved != 1) {
        return ::testing::AssertionFailure()
               << "a call stopped at " << result << " (starved " << back_.starved << "), not at "
               << addresses[record];
      }
      back_.progressPos = result;
    }
  }

 private:
  D2IduroriVarSet* Views() { return reinterpret_cast<D2IduroriVarSet*>(varSetBlock_.data() + kH2VarSetHeaderBytes); }

  D2IduroriBackUnit back_;
  D2IduroriDeblockUnit deblock_;
  int32_t g_ = 0;
  std::vector<int16_t> refWords_[2];
  std::vector<uint8_t> varSetBlock_;
  std::vector<int32_t> next_;
  std::vector<int32_t> units_;
  int32_t pending_ = 0;
};

// Every sample of the planes and their margins.
::testing::AssertionResult SamePairPlanes(PairPlanes& got, PairPlanes& expected, const std::string& what) {
  for (int32_t p = 0; p < 3; ++p) {
    for (size_t i = 0; i < got.Bytes(p); ++i) {
      if (got.Base(p)[i] != expected.Base(p)[i]) {
        const int64_t y = int64_t(i) / got.pitch[p] - PairPlanes::kMargin, x = int64_t(i) % got.pitch[p] - PairPlanes::kMargin;
        return ::testing::AssertionFailure() << what << ": plane " << p << " sample " << x << "," << y << " is "
                                             << int32_t(got.Base(p)[i]) << ", the model has "
                                             << int32_t(expected.Base(p)[i]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A random slice: pair kinds, and the pairs in it (ascending), as addresses.
struct PairSliceMap {
  std::vector<bool> field;  // per pair
  std::vector<int32_t> addresses;

  void Make(std::mt19937& rng, int32_t pairs) {
    field.assign(size_t(pairs), false);
    addresses.clear();
    const bool all = rng() % 2 == 0;
    for (int32_t p = 0; p < pairs; ++p) {
      field[size_t(p)] = rng() % 2 == 0;
      if (all || rng() % 3 != 0) addresses.insert(addresses.end(), {2 * p, 2 * p + 1});
    }
    if (addresses.empty()) addresses = {0, 1};
  }
};

// Every runnable build and one reconstruction context for a test.
class PairReconstructionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builds_ = PairBuilds();
    ASSERT_FALSE(builds_.empty());
    ASSERT_TRUE(context_.Valid());
  }

  std::vector<PairBuildEntries> builds_;
  PairContext context_;
};

// --- Intra records -------------------------------------------------------------

// Intra 16x16 (vertical, horizontal, DC, plane) and chroma (DC,
// horizontal, vertical, plane) prediction of the standard, from the model's
// lines: line -1 above, the column left of the pair on the same lines, and
// the sample above left at line -1 of that column (for a bottom frame
// macroblock beside a field pair the left pair's bottom field line, as the
// single pass and ffmpeg read it), plus the record's residual.
void PairModelIntra(PairPlanes& model, int32_t x, int32_t r, int32_t b, bool field, int32_t lumaMode, int32_t chromaMode,
                bool left, bool top, const D2IduroriFullMB& record) {
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t size = p == 0 ? 16 : 8;
    const int32_t x0 = size * x;
    const auto line = [&](int32_t k) { return PairModelLine(r, b, field, k, size); };
    int32_t pred[16][16];
    const int32_t mode = p == 0 ? lumaMode : chromaMode;
    const bool vertical = p == 0 ? mode == 0 : mode == 2, horizontal = mode == 1, plane = mode == 3;
    // Neighbour j (-1 the corner) of the row above and of the left column.
    const auto above = [&](int32_t j) { return int32_t(model.At(p, x0 + j, line(-1))); };
    const auto beside = [&](int32_t j) { return int32_t(model.At(p, x0 - 1, line(j))); };
    const int32_t half = size / 2;
    int32_t slopeH = 0, slopeV = 0;
    for (int32_t j = 0; j < half; ++j) {
      slopeH += (j + 1) * (above(half + j) - above(half - 2 - j));
      slopeV += (j + 1) * (beside(half + j) - beside(half - 2 - j));
    }
    const int32_t scale = p == 0 ? 5 : 34;
    const int32_t planeB = (scale * slopeH + 32) >> 6, planeC = (scale * slopeV + 32) >> 6;
    const int32_t planeA = 16 * (beside(size - 1) + above(size - 1));
    for (int32_t k = 0; k < size; ++k) {
      for (int32_t i = 0; i < size; ++i) {
        if (plane) {
          pred[k][i] = std::clamp((planeA + planeB * (i - half + 1) + planeC * (k - half + 1) + 16) >> 5, 0, 255);
        } else if (vertical) {
          pred[k][i] = model.At(p, x0 + i, line(-1));
        } else if (horizontal) {
          pred[k][i] = model.At(p, x0 - 1, line(k));
        } else {
          // DC: the whole block (luma) or the 4x4 quadrant (chroma), with
          // the chroma quadrants' own choice of neighbours.
          const int32_t qx = p == 0 ? 0 : i & ~3, qy = p == 0 ? 0 : k & ~3, n = p == 0 ? 16 : 4;
          int32_t sumTop = 0, sumLeft = 0;
          for (int32_t j = 0; j < n; ++j) sumTop += model.At(p, x0 + qx + j, line(-1));
          for (int32_t j = 0; j < n; ++j) sumLeft += model.At(p, x0 - 1, line(qy + j));
          const int32_t shift = p == 0 ? 4 : 2;
          bool useTop = top, useLeft = left;
          if (p != 0 && top && left && (qx != 0) != (qy != 0)) {
            // Top-right takes the row above, bottom-left the column.
            useTop = qx != 0;
            useLeft = qy != 0;
          }
          if (useTop && useLeft) {
            pred[k][i] = (sumTop + sumLeft + (1 << shift)) >> (shift + 1);
          } else if (useTop) {
            pred[k][i] = (sumTop + (1 << (shift - 1))) >> shift;
          } else if (useLeft) {
            pred[k][i] = (sumLeft + (1 << (shift - 1))) >> shift;
          } else {
            pred[k][i] = 128;
          }
        }
      }
    }
    for (int32_t k = 0; k < size; ++k) {
      for (int32_t i = 0; i < size; ++i) {
        model.At(p, x0 + i, line(k)) = uint8_t(std::clamp(pred[k][i] + H2RecordResidualAt(record, p, i, k), 0, 255));
      }
    }
  }
}

TEST_F(PairReconstructionTest, IntraMacroblocksOfFrameAndFieldPairsLandOnTheirLinesAndPredictFromTheirOwnStructure) {
  std::mt19937 rng(21108);
  PairPlanes got, model, start;
  for (int32_t round = 0; round < 300; ++round) {
    const int32_t w = PairRandom(rng, 1, 4), h = PairRandom(rng, 1, 3);
    start.Reset(w, h, &rng);
    PairSliceMap slice;
    slice.Make(rng, w * h);
    const bool oneByOne = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(w) + "x" + std::to_string(h) +
                 " pairs" + (oneByOne ? ", one record per call" : ""));
    model.CopyFrom(start);
    std::vector<D2IduroriFullMB> records;
    for (const int32_t addr : slice.addresses) {
      const int32_t pair = addr >> 1, b = addr & 1, x = pair % w, r = pair / w;
      const bool field = slice.field[size_t(pair)];
      const bool left = x > 0, top = PairModelLine(r, b, field, -1, 16) >= 0;
      int32_t lumaMode = PairRandom(rng, 0, 3), chromaMode = PairRandom(rng, 0, 3);
      if ((lumaMode == 0 && !top) || (lumaMode == 1 && !left) || (lumaMode == 3 && !(top && left))) lumaMode = 2;
      if ((chromaMode == 2 && !top) || (chromaMode == 1 && !left) || (chromaMode == 3 && !(top && left))) {
        chromaMode = 0;
      }
      D2IduroriFullMB record{};
      // Intra16x16 (bit 6), its chroma coded or not.
      H2FillFullRecord(rng, H2FRONT::kRecordIntra | uint32_t(lumaMode) << 15 | (field ? H2BACK::kRecordField : 0u),
                       uint8_t(0x40 | PairRandom(rng, 0, 3) << 4 | PairRandom(rng, 0, 1) * 15), -60, 60, &record);
      record.predOnly.info.chromaModeByte =
          uint8_t(chromaMode | (left ? 0 : H2SINGLE::kIntraLeftMissing) | (top ? 0 : H2SINGLE::kIntraAboveMissing) |
                  (left && top ? 0 : H2SINGLE::kIntraAboveLeftMissing));
      records.push_back(record);
      PairModelIntra(model, x, r, b, field, lumaMode, chromaMode, left, top, record);
    }
    for (const PairBuildEntries& build : builds_) {
      SCOPED_TRACE("build " + std::to_string(build.build));
      got.CopyFrom(start);
      context_.Reset(&got);
      const int32_t none[2] = {0, 0};
      for (const D2IduroriFullMB& record : records) context_.Append(record, nullptr, none, none);
      ASSERT_TRUE(context_.Run(build.intra, slice.addresses, oneByOne));
      ASSERT_TRUE(SamePairPlanes(got, model, "intra"));
    }
  }
}

// --- Inter records ---------------------------------------------------------------

// PairPlanes and field macroblocks of a P or B slice over two reference frames
// (list entries 0 and 1 naming them in random order), each macroblock four
// 8x8 blocks predicting from list 0, list 1 or both, with their own
// reference indices (field indices for field macroblocks) and vectors, and
// explicit weights per structure, list, index and component (or none).
class PairInterCase {
 public:
  static constexpr int32_t kRefs = 2;

  void Make(std::mt19937& rng, int32_t w, int32_t h, bool pSlice) {
    pSlice_ = pSlice;
    for (int32_t f = 0; f < kRefs; ++f) {
      references_[f].Reset(w, h, &rng);
      for (int32_t p = 0; p < 3; ++p) blocks_[f].planes[p] = references_[f].Origin(p);
    }
    for (int32_t list = 0; list < 2; ++list) {
      frameOrder_[list][0] = int32_t(rng() % 2);
      frameOrder_[list][1] = 1 - frameOrder_[list][0];
    }
    for (int32_t s = 0; s < 3; ++s) {
      const int32_t count = s == 0 ? kRefs : 2 * kRefs;
      logWD_[s][0] = PairRandom(rng, 0, 7);
      logWD_[s][1] = PairRandom(rng, 0, 7);
      mask_[s] = 0;
      static constexpr uint16_t kComponents[3] = {0x00FF, 0x0300, 0x0C00};
      for (int32_t c = 0; c < 3; ++c) {
        if (rng() % 3 != 0) mask_[s] = uint16_t(mask_[s] | kComponents[c]);
      }
      for (int32_t list = 0; list < 2; ++list) {
        for (int32_t i = 0; i < count; ++i) {
          for (int32_t c = 0; c < 3; ++c) {
            const int32_t d = logWD_[s][c == 0 ? 0 : 1];
            weight_[s][list][i][c] = rng() % 4 == 0 ? 1 << d : PairRandom(rng, -128, 127);
            offset_[s][list][i][c] = rng() % 3 == 0 ? PairRandom(rng, -128, 127) : PairRandom(rng, -8, 8);
          }
        }
      }
      // Rows as long as the structure counts indices.
      H2EncodeWeightTable(
          count, [this, s](int32_t list, int32_t r, int32_t c) { return weight_[s][list][r][c]; },
          [this, s](int32_t list, int32_t r, int32_t c) { return offset_[s][list][r][c]; }, &tables_[s]);
    }
  }

  // One macroblock's blocks: per 8x8 quadrant the lists (1 list 0, 2 list
  // 1, 3 both), reference indices and vectors.
  struct Mb {
    int32_t lists[4];
    int32_t refIdx[4][2];
    int16_t mv[4][2][2];
  };

  Mb MakeMb(std::mt19937& rng, bool field) const {
    Mb mb{};
    const int32_t count = field ? 2 * kRefs : kRefs;
    for (int32_t q = 0; q < 4; ++q) {
      mb.lists[q] = pSlice_ ? 1 : PairRandom(rng, 1, 3);
      for (int32_t list = 0; list < 2; ++list) {
        mb.refIdx[q][list] = (mb.lists[q] >> list) & 1 ? PairRandom(rng, 0, count - 1) : -1;
        const int32_t range = rng() % 4 == 0 ? 600 : 40;
        mb.mv[q][list][0] = int16_t(PairRandom(rng, -range, range));
        mb.mv[q][list][1] = int16_t(PairRandom(rng, -range, range));
      }
    }
    return mb;
  }

  // The reference frame and parity (0 top, 1 bottom, -1 the frame) that
  // index refIdx of list names for a macroblock at place b.
  void Reference(int32_t list, int32_t refIdx, bool field, int32_t b, int32_t* frame, int32_t* parity) const {
    *frame = frameOrder_[list][field ? refIdx >> 1 : refIdx];
    *parity = field ? ((refIdx & 1) != 0 ? 1 - b : b) : -1;
  }

  // Clause 8.4.2 for the macroblock at place b of pair (x, r) with weights of
  // its structure, plus the residual, on the model's lines.
  void Model(PairPlanes& model, int32_t x, int32_t r, int32_t b, bool field, const Mb& mb, const D2IduroriFullMB& record,
             bool weighted) {
    const int32_t s = field ? 1 + b : 0;
    const int32_t mbY = field ? r : 2 * r + b;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t size = c == 0 ? 16 : 8, scale = c == 0 ? 1 : 2;
      const bool weightedComponent = weighted && ((mask_[s] >> (c == 0 ? 0 : 6 + 2 * c)) & 1) != 0;
      const int32_t d = logWD_[s][c == 0 ? 0 : 1];
      for (int32_t k = 0; k < size; ++k) {
        for (int32_t i = 0; i < size; ++i) {
          const int32_t q = 2 * (k * scale / 8) + i * scale / 8;
          int32_t p[2] = {0, 0};
          for (int32_t list = 0; list < 2; ++list) {
            const int32_t refIdx = mb.refIdx[q][list];
            if (refIdx < 0) continue;
            int32_t frame, parity;
            Reference(list, refIdx, field, b, &frame, &parity);
            PairPlanes& reference = references_[frame];
            const H2InterpolationPlane plane{
                reference.Origin(c) + (parity > 0 ? reference.pitch[c] : 0), size * reference.widthPairs,
                parity >= 0 ? reference.Height(c) / 2 : reference.Height(c),
                parity >= 0 ? 2 * reference.pitch[c] : reference.pitch[c]};
            const int32_t mvx = mb.mv[q][list][0];
            int32_t mvy = mb.mv[q][list][1];
            uint8_t row[8];
            if (c == 0) {
              H2LumaInterpolationReference(plane, 16 * x + i + (mvx >> 2), 16 * mbY + k + (mvy >> 2), mvx & 3,
                                           mvy & 3, 1, row);
            } else {
              // A field of the other parity lies a quarter chroma line
              // away.
              if (parity >= 0 && parity != b) mvy += b == 0 ? -2 : 2;
              H2ChromaInterpolationReference(plane, 8 * x + i + (mvx >> 3), 8 * mbY + k + (mvy >> 3), mvx & 7,
                                             mvy & 7, 1, row);
            }
            p[list] = row[0];
          }
          const int32_t r0 = mb.refIdx[q][0], r1 = mb.refIdx[q][1];
          const bool both = r0 >= 0 && r1 >= 0;
          const int32_t one = r0 >= 0 ? 0 : 1;
          int32_t v;
          if (!weightedComponent) {
            v = both ? (p[0] + p[1] + 1) >> 1 : p[one];
          } else if (both) {
            const int32_t o = (offset_[s][0][r0][c] + offset_[s][1][r1][c] + 1) >> 1;
            v = std::clamp(((p[0] * weight_[s][0][r0][c] + p[1] * weight_[s][1][r1][c] + (1 << d)) >> (d + 1)) + o,
                           0, 255);
          } else {
            const int32_t index = one == 0 ? r0 : r1;
            const int32_t wt = weight_[s][one][index][c], o = offset_[s][one][index][c];
            v = std::clamp((d >= 1 ? (p[one] * wt + (1 << (d - 1))) >> d : p[one] * wt) + o, 0, 255);
          }
          v += H2RecordResidualAt(record, c, i, k);
          model.At(c, size * x + i, PairModelLine(r, b, field, k, size)) = uint8_t(std::clamp(v, 0, 255));
        }
      }
    }
  }

  // The operations of the macroblock as a parse of its structure builds_
  // them (parse build `front`): the slice of a frame macroblock is the
  // frame, that of a field macroblock its field, whose list holds the two
  // fields of each reference frame. Gives each list's luma and chroma
  // ends; false when the operations overran.
  bool Operations(int32_t front, const PairPlanes& frame, int32_t x, int32_t r, int32_t b, bool field, const Mb& mb,
                  D2IduroriPredOp* ops, D2IduroriFullMB* record, int32_t lumaEnds[2], int32_t chromaEnds[2]) {
    for (int32_t list = 0; list < 2; ++list) {
      const int32_t count = field ? 2 * kRefs : kRefs;
      for (int32_t i = 0; i < count; ++i) {
        int32_t f, parity;
        Reference(list, i, field, b, &f, &parity);
        entries_[list][i] = D2IduroriRefEntry{&blocks_[f], parity < 0 ? 3 : 1 + parity, 2};
      }
      picture_.refLists[list] = D2IduroriRefList{entries_[list], count, count};
    }
    H2SINGLE::SingleSlice s;
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    s.picture = &picture_;
    s.widthInMbs = frame.widthPairs;
    s.picSizeInMbs = frame.widthPairs * frame.heightPairs * (field ? 1 : 2);
    s.lumaPitch = frame.pitch[0] * (field ? 2 : 1);
    s.chromaPitch = frame.pitch[1] * (field ? 2 : 1);
    if (field) s.sliceMode = H2SINGLE::kModeFieldPic | (b != 0 ? H2SINGLE::kModeBottomField : 0);
    s.mbX = x;
    s.mbY = field ? r : 2 * r + b;
    H2SINGLE::SingleBiPartition parts[4];
    for (int32_t q = 0; q < 4; ++q) {
      parts[q] = H2SINGLE::SingleBiPartition{int8_t(2 * (q & 1)), int8_t(2 * (q >> 1)), 2, 2, {}, {}};
      for (int32_t list = 0; list < 2; ++list) {
        parts[q].refIdx[list] = int8_t(mb.refIdx[q][list]);
        parts[q].mv[list][0] = mb.mv[q][list][0];
        parts[q].mv[list][1] = mb.mv[q][list][1];
      }
    }
    uint32_t opMap = 0;
    const auto build = front == 2 ? H2FRONT::build2::BuildOperations : H2FRONT::build3::BuildOperations;
    const int32_t used = build(s, parts, 4, ops, &opMap, lumaEnds, chromaEnds);
    record->predOnly.info.opMap = opMap;
    return used <= H2FRONT::kMaxMacroblockOperations;
  }

  void InstallWeights(D2IduroriBackUnit& unit, bool weighted) {
    unit.numRefIdxL0 = kRefs;
    for (int32_t s = 0; s < 3; ++s) {
      unit.weightedPred[s] =
          weighted ? H2WeightedPredVars{tables_[s].data(), int32_t(tables_[s].size()), int32_t(tables_[s].size()),
                                        uint8_t(logWD_[s][0]), uint8_t(logWD_[s][1]), mask_[s]}
                   : H2WeightedPredVars{};
    }
  }

 private:
  bool pSlice_ = false;
  PairPlanes references_[kRefs];
  H2PlaneBlock blocks_[kRefs]{};
  int32_t frameOrder_[2][kRefs] = {};
  D2IduroriRefEntry entries_[2][2 * kRefs]{};
  D2IduroriPictureBlock picture_{};
  int32_t logWD_[3][2] = {};
  uint16_t mask_[3] = {};
  int32_t weight_[3][2][2 * kRefs][3] = {};
  int32_t offset_[3][2][2 * kRefs][3] = {};
  std::vector<H2WeightedPredEntry> tables_[3];
};

TEST_F(PairReconstructionTest, FieldMacroblocksPredictFromFieldsAndWeightWithTheirStructuresTable) {
  std::mt19937 rng(21107);
  FillInterpolationEntries(&context_.Unit());
  PairInterCase c;
  PairPlanes got, model, start;
  for (int32_t round = 0; round < 200; ++round) {
    const int32_t w = PairRandom(rng, 1, 3), h = PairRandom(rng, 1, 3);
    const bool pSlice = round % 3 == 0, weighted = round % 4 != 1;
    c.Make(rng, w, h, pSlice);
    start.Reset(w, h, &rng);
    PairSliceMap slice;
    slice.Make(rng, w * h);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(w) + "x" + std::to_string(h) +
                 " pairs, " + (pSlice ? "P" : "B") + (weighted ? ", weighted" : ""));
    model.CopyFrom(start);
    struct Planned {
      int32_t x, r, b;
      bool field;
      PairInterCase::Mb mb;
      D2IduroriFullMB record;
    };
    std::vector<Planned> planned;
    for (const int32_t addr : slice.addresses) {
      const int32_t pair = addr >> 1, b = addr & 1;
      Planned m{pair % w, pair / w, b, slice.field[size_t(pair)], {}, {}};
      m.mb = c.MakeMb(rng, m.field);
      m.record.predOnly.info.mbFlags = m.field ? H2BACK::kRecordField : 0u;
      if (rng() % 2 == 0) {
        H2FillFullRecord(rng, m.record.predOnly.info.mbFlags, uint8_t(PairRandom(rng, 1, 63)), -300, 300, &m.record);
      }
      planned.push_back(m);
      c.Model(model, m.x, m.r, m.b, m.field, m.mb, m.record, weighted);
    }
    for (const PairBuildEntries& build : builds_) {
      for (const int32_t front : {2, 3}) {
        if (((RunnableKernelBuilds() >> front) & 1) == 0) continue;
        SCOPED_TRACE("parse build " + std::to_string(front) + ", reconstruction build " +
                     std::to_string(build.build));
        got.CopyFrom(start);
        context_.Reset(&got);
          c.InstallWeights(context_.Unit(), weighted);
        for (Planned& m : planned) {
          D2IduroriPredOp ops[H2FRONT::kMaxMacroblockOperations];
          int32_t lumaEnds[2], chromaEnds[2];
          ASSERT_TRUE(c.Operations(front, got, m.x, m.r, m.b, m.field, m.mb, ops, &m.record, lumaEnds, chromaEnds));
          // The reference indices where the macroblock's kind keeps them.
          for (int32_t q = 0; q < 4; ++q) {
            for (int32_t list = 0; list < 2; ++list) {
              context_.RefWord(list, m.x, m.r, m.b, m.field, q & 1, q >> 1) =
                  int16_t((m.mb.refIdx[q][list] + 1) << 6 | 3);
            }
          }
          context_.Append(m.record, ops, lumaEnds, chromaEnds);
        }
        ASSERT_TRUE(context_.Run(pSlice ? build.p : build.b, slice.addresses, round % 2 == 0));
        ASSERT_TRUE(SamePairPlanes(got, model, "inter"));
      }
    }
  }
}

}  // namespace
