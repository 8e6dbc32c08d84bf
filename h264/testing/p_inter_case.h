#pragma once
// One P macroblock's prediction for the tests and the kernel checker of the
// two-pass path: a picture of random size and structure (frame, top or
// bottom field) with two reference pictures of random samples, a third
// entry without planes, random partitions with random reference indices
// (some beyond the list or without planes) and vectors (also far outside
// the picture), and a record with or without a residual; the samples the
// plain interpolation model (h264/reference/interpolation_reference.h, reference
// coordinates clamped into the picture) predicts for it plus the residual;
// and the samples a parse build's operations give through a reconstruction
// build. And one B (or weighted P) macroblock's combination: random lists
// and references per 8x8 quadrant, random explicit weights, offsets and
// denominators, against clause 8.4.2.3 written with the standard's own
// weights. Host code: the builds are reached through their namespaces.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/d2idurori_picture_block.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/interpolation_kernels.h"
#include "h264/kernels/single/single_state.h"
#include "h264/reference/residual_layout.h"

// The weighted-prediction table as the slice set-up encodes it from the
// standard's weights and offsets (weight(list, refIdx, component), and
// offset likewise) for count indices per list: entry (r1 + 1) (count + 1) +
// (r0 + 1); a one-list entry holds the weight doubled and that list's
// offset, a pair both weights and the rounded mean of the offsets.
template <class Weight, class Offset>
void H2EncodeWeightTable(int32_t count, Weight weight, Offset offset, std::vector<H2WeightedPredEntry>* table) {
  const int32_t stride = count + 1;
  table->assign(size_t(stride * stride), H2WeightedPredEntry{});
  for (int32_t r1 = -1; r1 < count; ++r1) {
    for (int32_t r0 = -1; r0 < count; ++r0) {
      H2WeightedPredEntry& e = (*table)[size_t((r1 + 1) * stride + (r0 + 1))];
      int16_t* weights[3][2] = {{&e.weightL0Luma, &e.weightL1Luma}, {&e.weightL0Cb, &e.weightL1Cb},
                                {&e.weightL0Cr, &e.weightL1Cr}};
      uint32_t offsets = 0;
      for (int32_t c = 0; c < 3; ++c) {
        int32_t o = 0;
        if (r0 >= 0 && r1 >= 0) {
          *weights[c][0] = int16_t(weight(0, r0, c));
          *weights[c][1] = int16_t(weight(1, r1, c));
          o = (offset(0, r0, c) + offset(1, r1, c) + 1) >> 1;
        } else if (r0 >= 0) {
          *weights[c][0] = int16_t(2 * weight(0, r0, c));
          o = offset(0, r0, c);
        } else if (r1 >= 0) {
          *weights[c][1] = int16_t(2 * weight(1, r1, c));
          o = offset(1, r1, c);
        }
        offsets |= (uint32_t(o) & 0x3FF) << (10 * c);
      }
      e.offsetSums = offsets;
    }
  }
}

// A record with a residual as a parse leaves it: the kind bits `flags`
// with kRecordFull, the coded_block_pattern byte `cbpByte`, and random
// samples from low to high in every group of the area, also in the groups
// that cbpByte leaves uncoded, which stand for what the ring held before
// and are not to be added.
inline void H2FillFullRecord(std::mt19937& rng, uint32_t flags, uint8_t cbpByte, int32_t low, int32_t high,
                             D2IduroriFullMB* record) {
  const auto draw = [&] { return int16_t(low + int32_t(rng() % uint32_t(high - low + 1))); };
  record->predOnly.info.mbFlags = flags | H2FRONT::kRecordFull;
  record->predOnly.info.cbpByte = cbpByte;
  for (int16_t& r : record->residuals.coeffs) r = draw();
  for (auto& component : record->residuals.chromaAc) {
    for (int16_t& r : component) r = draw();
  }
}

// The residual sample that a reconstruction adds at (x, y) of plane c (0
// luma, 1 Cb, 2 Cr) of a record: the record's own where it has a residual
// and coded_block_pattern codes the 8x8 luma block (every block with
// Intra16x16, bit 6) or the chroma (bits 4-5), else 0.
inline int32_t H2RecordResidualAt(const D2IduroriFullMB& record, int32_t c, int32_t x, int32_t y) {
  if ((record.predOnly.info.mbFlags & H2FRONT::kRecordFull) == 0) return 0;
  const uint32_t cbp = record.predOnly.info.cbpByte;
  if (c != 0) return (cbp & 0x30) != 0 ? record.residuals.chromaAc[c - 1][H2ChromaResidualEntry(x, y)] : 0;
  const bool coded = (cbp & 0x40) != 0 || ((cbp >> (2 * (y >> 3) + (x >> 3))) & 1) != 0;
  return coded ? record.residuals.coeffs[H2LumaResidualEntry(x, y)] : 0;
}

class CPInterCase {
 public:
  static constexpr int32_t kPlaneMargin = 32;  // columns and rows around every plane

  // The samples of a macroblock: luma 16x16, then Cb and Cr 8x8, rows packed.
  struct Samples {
    uint8_t planes[3][256];
  };

  CPInterCase() = default;
  CPInterCase(const CPInterCase&) = delete;
  CPInterCase& operator=(const CPInterCase&) = delete;

  void Make(std::mt19937& rng) {
    skipped_ = false;
    widthMbs_ = Between(rng, 1, 4);
    heightMbs_ = Between(rng, 1, 3);  // of the current structure
    structure_ = int32_t(rng() % 3);  // 0 frame, 1 top field, 2 bottom field
    const int32_t frameHeight = 16 * heightMbs_ * (structure_ == 0 ? 1 : 2);
    for (int32_t r = 0; r < 2; ++r) {
      planes_[r][0].Reset(16 * widthMbs_, frameHeight, rng);
      planes_[r][1].Reset(8 * widthMbs_, frameHeight / 2, rng);
      planes_[r][2].Reset(8 * widthMbs_, frameHeight / 2, rng);
      for (int32_t p = 0; p < 3; ++p) blocks_[r].planes[p] = planes_[r][p].Origin();
      // A field picture refers to fields of either parity.
      entries_[r] = D2IduroriRefEntry{&blocks_[r], structure_ == 0 ? 3 : int32_t(1 + rng() % 2), 2};
    }
    blocks_[2] = H2PlaneBlock{};
    entries_[2] = D2IduroriRefEntry{&blocks_[2], 3, 2};  // no planes
    picture_ = D2IduroriPictureBlock{};
    picture_.refLists[0] = D2IduroriRefList{entries_, 3, 3};

    std::memset(static_cast<void*>(&slice_), 0, sizeof(slice_));
    slice_.picture = &picture_;
    slice_.widthInMbs = widthMbs_;
    slice_.picSizeInMbs = widthMbs_ * heightMbs_;
    const int32_t framePitch = planes_[0][0].pitch, chromaFramePitch = planes_[0][1].pitch;
    slice_.lumaPitch = structure_ == 0 ? framePitch : 2 * framePitch;
    slice_.chromaPitch = structure_ == 0 ? chromaFramePitch : 2 * chromaFramePitch;
    if (structure_ != 0) slice_.sliceMode = H2SINGLE::kModeFieldPic | (structure_ == 2 ? H2SINGLE::kModeBottomField : 0);
    slice_.mbX = Between(rng, 0, widthMbs_ - 1);
    slice_.mbY = Between(rng, 0, heightMbs_ - 1);
    MakeParts(rng);

    std::memset(static_cast<void*>(&record_), 0, sizeof(record_));
    if (rng() % 2 == 0) H2FillFullRecord(rng, 0, uint8_t(Between(rng, 1, 63)), -300, 300, &record_);
  }

  // A skipped P macroblock's case: one 16x16 block from reference 0 with
  // a vector drawn as Make draws them; Run builds its operations as the
  // parse's skip path does.
  void MakeSkipped(std::mt19937& rng) {
    Make(rng);
    const H2SINGLE::SinglePartition first = parts_.front();
    parts_ = {H2SINGLE::SinglePartition{0, 0, 4, 4, 0, first.mvx, first.mvy}};
    skipped_ = true;
  }

  const std::vector<H2SINGLE::SinglePartition>& Parts() const { return parts_; }

  // What the plain model predicts, plus the residual.
  void Expected(Samples* out) const {
    for (const H2SINGLE::SinglePartition& part : parts_) {
      const bool usable = part.refIdx < 2;
      const D2IduroriRefEntry& entry = entries_[usable ? part.refIdx : 0];
      const int32_t parity = structure_ == 0 ? 0 : entry.structure - 1;
      const int32_t offset = structure_ == 1 && parity == 1 ? -2 : (structure_ == 2 && parity == 0 ? 2 : 0);
      for (int32_t p = 0; p < 3; ++p) {
        const int32_t scale = p == 0 ? 1 : 2;
        const int32_t size = 16 / scale;
        const Plane& plane = planes_[usable ? part.refIdx : 0][p];
        const H2InterpolationPlane view{plane.Origin() + parity * plane.pitch, plane.width,
                                        structure_ == 0 ? plane.height : plane.height / 2,
                                        structure_ == 0 ? plane.pitch : 2 * plane.pitch};
        for (int32_t y = 4 * part.y / scale; y < 4 * (part.y + part.h) / scale; ++y) {
          for (int32_t x = 4 * part.x / scale; x < 4 * (part.x + part.w) / scale; ++x) {
            int32_t v = 128;
            uint8_t row[8];
            if (usable && p == 0) {
              H2LumaInterpolationReference(view, 16 * slice_.mbX + x + (part.mvx >> 2),
                                           16 * slice_.mbY + y + (part.mvy >> 2), part.mvx & 3, part.mvy & 3, 1, row);
              v = row[0];
            } else if (usable) {
              const int32_t mvy = part.mvy + offset;
              H2ChromaInterpolationReference(view, 8 * slice_.mbX + x + (part.mvx >> 3), 8 * slice_.mbY + y + (mvy >> 3),
                                             part.mvx & 7, mvy & 7, 1, row);
              v = row[0];
            }
            v += H2RecordResidualAt(record_, p, x, y);
            out->planes[p][size * y + x] = uint8_t(std::clamp(v, 0, 255));
          }
        }
      }
    }
  }

  // The operations of parse build `front` (2 or 3) run by reconstruction
  // build `back` into a current picture with the references' pitches. back
  // supplies the interpolation entries and the work block. False when the
  // operations overran their bound.
  bool Run(int32_t front, int32_t back, const D2IduroriBackUnit& unit, Samples* out) {
    D2IduroriPredOp ops[H2FRONT::kMaxMacroblockOperations];
    uint32_t opMap = 0;
    int32_t luma = 0, chroma = 0;
    int32_t used = 0;
    if (skipped_) {
      const auto build = front == 2 ? H2FRONT::build2::BuildSkipOperations : H2FRONT::build3::BuildSkipOperations;
      int32_t lumaEnds[2], chromaEnds[2];
      used = build(slice_, parts_[0].mvx, parts_[0].mvy, ops, &opMap, lumaEnds, chromaEnds);
      // Nothing in list 1.
      if (lumaEnds[1] != lumaEnds[0] || chromaEnds[1] != chromaEnds[0]) return false;
      luma = lumaEnds[1];
      chroma = chromaEnds[1];
    } else {
      const auto build = front == 2 ? H2FRONT::build2::BuildPOperations : H2FRONT::build3::BuildPOperations;
      used = build(slice_, parts_.data(), int32_t(parts_.size()), ops, &opMap, &luma, &chroma);
    }
    if (used > H2FRONT::kMaxMacroblockOperations || used != std::max(luma, chroma)) return false;
    record_.predOnly.info.opMap = opMap;
    for (D2IduroriPredOpArray& range : record_.predOnly.predOps) {
      range.lumaEnd = ops + luma;
      range.chromaEnd = ops + chroma;
    }
    const int32_t pitches[3] = {slice_.lumaPitch, slice_.chromaPitch, slice_.chromaPitch};
    std::vector<uint8_t> current[3];
    for (int32_t p = 0; p < 3; ++p) current[p].assign(size_t(pitches[p]) * (p == 0 ? 16 : 8), 0xEE);
    const auto reconstruct =
        back == 2 ? H2BACK::build2::ReconstructInterRecord : H2BACK::build3::ReconstructInterRecord;
    // Unweighted: the reconstruction reads no reference words.
    const D2IduroriVarSet view{};
    reconstruct(unit, view, slice_.mbX, slice_.mbY, unit.work, &record_.predOnly, ops, current[0].data(),
                current[1].data(), current[2].data(), slice_.lumaPitch, slice_.chromaPitch);
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t size = p == 0 ? 16 : 8;
      for (int32_t y = 0; y < size; ++y) std::memcpy(out->planes[p] + size * y, &current[p][size_t(y) * pitches[p]], size_t(size));
    }
    return true;
  }

  // The case's slice, with its picture and references, for kernels that
  // take a slice as the parse holds it.
  H2SINGLE::SingleSlice& Slice() { return slice_; }

  // List 1 as list 0 (the same three entries), for blocks of either list.
  void MirrorListOne() { picture_.refLists[1] = picture_.refLists[0]; }

  // For failure messages.
  int32_t WidthMbs() const { return widthMbs_; }
  int32_t HeightMbs() const { return heightMbs_; }
  int32_t Structure() const { return structure_; }

 private:
  // A frame plane with margins of random samples.
  struct Plane {
    void Reset(int32_t width_, int32_t height_, std::mt19937& rng) {
      width = width_, height = height_, pitch = width_ + 2 * kPlaneMargin;
      memory.resize(size_t(pitch) * size_t(height + 2 * kPlaneMargin));
      for (uint8_t& v : memory) v = uint8_t(rng());
    }
    uint8_t* Origin() { return memory.data() + size_t(kPlaneMargin) * pitch + kPlaneMargin; }
    const uint8_t* Origin() const { return memory.data() + size_t(kPlaneMargin) * pitch + kPlaneMargin; }
    int32_t width = 0, height = 0, pitch = 0;
    std::vector<uint8_t> memory;
  };

  static int32_t Between(std::mt19937& rng, int32_t low, int32_t high) {
    return low + int32_t(rng() % uint32_t(high - low + 1));
  }

  // Partitions of a random P macroblock shape in decoding order (4x4
  // units); one reference index per 8x8 block, 2 naming the entry without
  // planes and 3 one beyond the list.
  void MakeParts(std::mt19937& rng) {
    struct Shape {
      int32_t x, y, w, h;
    };
    std::vector<Shape> shapes;
    // Four quadrants may move alike, as a direct macroblock's mostly do.
    bool alike = false;
    switch (rng() % 5) {
      case 0:
        shapes = {{0, 0, 4, 4}};
        break;
      case 1:
        shapes = {{0, 0, 4, 2}, {0, 2, 4, 2}};
        break;
      case 2:
        shapes = {{0, 0, 2, 4}, {2, 0, 2, 4}};
        break;
      case 3:
        shapes = {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}};
        alike = true;
        break;
      default:
        for (int32_t b = 0; b < 4; ++b) {
          const int32_t x0 = 2 * (b & 1), y0 = 2 * (b >> 1);
          switch (rng() % 4) {
            case 0:
              shapes.push_back({x0, y0, 2, 2});
              break;
            case 1:
              shapes.push_back({x0, y0, 2, 1});
              shapes.push_back({x0, y0 + 1, 2, 1});
              break;
            case 2:
              shapes.push_back({x0, y0, 1, 2});
              shapes.push_back({x0 + 1, y0, 1, 2});
              break;
            default:
              for (int32_t k = 0; k < 4; ++k) shapes.push_back({x0 + (k & 1), y0 + (k >> 1), 1, 1});
              break;
          }
        }
        break;
    }
    int32_t refIdx8x8[4];
    for (int32_t& r : refIdx8x8) r = Between(rng, 0, 3);
    if (alike) refIdx8x8[1] = refIdx8x8[2] = refIdx8x8[3] = refIdx8x8[0];
    parts_.clear();
    for (const Shape& p : shapes) {
      const int32_t refIdx = refIdx8x8[(p.y >> 1) * 2 + (p.x >> 1)];
      int32_t mvx, mvy;
      if (alike && !parts_.empty()) {
        parts_.push_back(parts_.back());
        parts_.back().x = int8_t(p.x);
        parts_.back().y = int8_t(p.y);
        continue;
      }
      switch (rng() % 5) {
        case 0:  // far outside
          mvx = Between(rng, -8000, 8000), mvy = Between(rng, -8000, 8000);
          break;
        case 1:  // around the picture's edges
          mvx = Between(rng, -400, 400), mvy = Between(rng, -400, 400);
          break;
        default:
          mvx = Between(rng, -70, 70), mvy = Between(rng, -70, 70);
          break;
      }
      parts_.push_back(H2SINGLE::SinglePartition{int8_t(p.x), int8_t(p.y), int8_t(p.w), int8_t(p.h), int8_t(refIdx),
                                                  int16_t(mvx), int16_t(mvy)});
    }
  }

  int32_t widthMbs_ = 0, heightMbs_ = 0, structure_ = 0;
  bool skipped_ = false;
  Plane planes_[2][3];
  H2PlaneBlock blocks_[3];
  D2IduroriRefEntry entries_[3];
  D2IduroriPictureBlock picture_{};
  H2SINGLE::SingleSlice slice_{};
  std::vector<H2SINGLE::SinglePartition> parts_;
  D2IduroriFullMB record_{};
};

// One B (or weighted P) macroblock at (1, 1) of a 3x3-macroblock frame with
// two reference pictures of random samples, each list's three entries
// naming them; vectors of whole chroma samples that stay inside the
// picture, so that each prediction is a plain copy and only the
// combination is under test.
class CWeightedCase {
 public:
  CWeightedCase() = default;
  CWeightedCase(const CWeightedCase&) = delete;
  CWeightedCase& operator=(const CWeightedCase&) = delete;

  static constexpr int32_t kMbs = 3;
  static constexpr int32_t kRefs = 3;

  void Make(std::mt19937& rng) {
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t p = 0; p < 3; ++p) {
        const int32_t size = (p == 0 ? 16 : 8) * kMbs;
        planes_[r][p].resize(size_t(size) * size_t(size));
        for (uint8_t& v : planes_[r][p]) v = uint8_t(rng());
        blocks_[r].planes[p] = planes_[r][p].data();
      }
    }
    for (int32_t list = 0; list < 2; ++list) {
      for (int32_t i = 0; i < kRefs; ++i) {
        entries_[list][i] = D2IduroriRefEntry{&blocks_[Between(rng, 0, 1)], 3, 2};
      }
      picture_.refLists[list] = D2IduroriRefList{entries_[list], kRefs, kRefs};
    }
    std::memset(static_cast<void*>(&slice_), 0, sizeof(slice_));
    slice_.picture = &picture_;
    slice_.widthInMbs = kMbs;
    slice_.picSizeInMbs = kMbs * kMbs;
    slice_.lumaPitch = 16 * kMbs;
    slice_.chromaPitch = 8 * kMbs;
    slice_.mbX = slice_.mbY = 1;

    // Per quadrant: lists (1 list 0, 2 list 1, 3 both) and references; a
    // P macroblock (one round in four) uses list 0 alone.
    const bool pOnly = rng() % 4 == 0;
    for (int32_t q = 0; q < 4; ++q) {
      lists_[q] = pOnly ? 1 : Between(rng, 1, 3);
      for (int32_t list = 0; list < 2; ++list) refIdx_[q][list] = (lists_[q] >> list) & 1 ? Between(rng, 0, 2) : -1;
    }
    // Shapes: one 16x16, two 16x8 or 8x16 (the quadrants of each block
    // alike), or four 8x8 blocks.
    parts_.clear();
    const int32_t shape = int32_t(rng() % 4);
    if (shape == 1) lists_[1] = lists_[0], lists_[3] = lists_[2];
    if (shape == 2) lists_[2] = lists_[0], lists_[3] = lists_[1];
    if (shape == 0) lists_[1] = lists_[2] = lists_[3] = lists_[0];
    for (int32_t q = 1; q < 4; ++q) {
      const int32_t same = shape == 0 ? 0 : shape == 1 ? q & 2 : shape == 2 ? q & 1 : q;
      for (int32_t list = 0; list < 2; ++list) {
        refIdx_[q][list] = (lists_[q] >> list) & 1 ? (same != q ? refIdx_[same][list] : refIdx_[q][list]) : -1;
      }
    }
    for (int32_t q = 0; q < 4; ++q) {
      for (int32_t list = 0; list < 2; ++list) {
        if (((lists_[q] >> list) & 1) != 0 && refIdx_[q][list] < 0) refIdx_[q][list] = Between(rng, 0, 2);
      }
    }
    // One round in three every quadrant moves alike, so that a list's
    // blocks read one piece of its reference together.
    int16_t mv[4][2][2];
    for (auto& quadrant : mv) {
      for (auto& v : quadrant) v[0] = int16_t(8 * Between(rng, -2, 2)), v[1] = int16_t(8 * Between(rng, -2, 2));
    }
    if (rng() % 3 == 0) {
      for (int32_t q = 1; q < 4; ++q) std::memcpy(mv[q], mv[0], sizeof(mv[0]));
    }
    const auto add = [&](int32_t q, int32_t w, int32_t h) {
      H2SINGLE::SingleBiPartition part{int8_t(2 * (q & 1)), int8_t(2 * (q >> 1)), int8_t(w), int8_t(h), {}, {}};
      for (int32_t list = 0; list < 2; ++list) {
        part.refIdx[list] = int8_t(refIdx_[q][list]);
        part.mv[list][0] = mv[q][list][0];
        part.mv[list][1] = mv[q][list][1];
      }
      parts_.push_back(part);
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t qx = (q & 1) + (k & 1), qy = (q >> 1) + (k >> 1);
        if (qx < (q & 1) + w / 2 && qy < (q >> 1) + h / 2) {
          std::memcpy(mv_[2 * qy + qx], mv[q], sizeof(mv[q]));
          for (int32_t list = 0; list < 2; ++list) refIdx_[2 * qy + qx][list] = refIdx_[q][list];
        }
      }
    };
    if (shape == 0) add(0, 4, 4);
    if (shape == 1) add(0, 4, 2), add(2, 4, 2);
    if (shape == 2) add(0, 2, 4), add(1, 2, 4);
    if (shape == 3) {
      for (int32_t q = 0; q < 4; ++q) add(q, 2, 2);
    }

    // The standard's explicit weights and offsets per list, reference and
    // component, and the denominators (0 to 7).
    // One round in four every weight is 1 << denominator without offset:
    // a table that weights nothing.
    logWD_[0] = Between(rng, 0, 7);
    logWD_[1] = logWD_[2] = Between(rng, 0, 7);
    const bool plainTable = rng() % 4 == 0;
    for (int32_t list = 0; list < 2; ++list) {
      for (int32_t r = 0; r < kRefs; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
          const bool plain = plainTable || rng() % 4 == 0;
          weight_[list][r][c] = plain ? 1 << logWD_[c] : Between(rng, -128, 127);
          offset_[list][r][c] = plainTable ? 0 : rng() % 3 == 0 ? Between(rng, -128, 127) : Between(rng, -8, 8);
        }
      }
    }
    H2EncodeWeightTable(kRefs, [this](int32_t list, int32_t r, int32_t c) { return weight_[list][r][c]; },
                        [this](int32_t list, int32_t r, int32_t c) { return offset_[list][r][c]; }, &table_);
    static constexpr uint16_t kComponents[3] = {0x00FF, 0x0300, 0x0C00};
    mask_ = 0;
    for (int32_t c = 0; c < 3; ++c) {
      if (rng() % 3 != 0) mask_ = uint16_t(mask_ | kComponents[c]);
    }
    // Reference words of the macroblock's quadrants, refIdx + 1 in bits 6-15.
    for (auto& words : refWords_) words.assign(size_t(kWordsPitch) * (2 * kMbs + 4), 0);
    for (int32_t q = 0; q < 4; ++q) {
      for (int32_t list = 0; list < 2; ++list) {
        const int32_t at = (2 * (slice_.mbY + 1) + (q >> 1)) * kWordsPitch + 2 * (slice_.mbX + 1) + (q & 1);
        refWords_[list][size_t(at)] = int16_t((refIdx_[q][list] + 1) << 6 | 3);
      }
    }
    // Half the rounds the record notes the quadrants' indices (as the parse
    // does on a weighted slice without macroblock pairs) and the view's
    // words say no reference at all: the weights must come from the record.
    noted_ = rng() % 2 == 0;
    noWords_.assign(refWords_[0].size(), 0);
    std::memset(static_cast<void*>(&record_), 0, sizeof(record_));
    if (rng() % 2 == 0) H2FillFullRecord(rng, 0, uint8_t(Between(rng, 1, 63)), -300, 300, &record_);
  }

  // Clause 8.4.2.3 with the standard's weights, plus the residual.
  void Expected(CPInterCase::Samples* out) const {
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t size = c == 0 ? 16 : 8, scale = c == 0 ? 1 : 2;
      const bool weighted = (mask_ >> (c == 0 ? 0 : 6 + 2 * c)) & 1;
      for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
          const int32_t q = 2 * (y * scale / 8) + x * scale / 8;
          int32_t p[2] = {0, 0};
          for (int32_t list = 0; list < 2; ++list) {
            const int32_t r = refIdx_[q][list];
            if (r < 0) continue;
            const int32_t picture = entries_[list][r].planes == &blocks_[0] ? 0 : 1;
            const int32_t sx = size * slice_.mbX + x + mv_[q][list][0] / (4 * scale);
            const int32_t sy = size * slice_.mbY + y + mv_[q][list][1] / (4 * scale);
            p[list] = planes_[picture][c][size_t(sy) * size_t(size * kMbs) + size_t(sx)];
          }
          const bool both = refIdx_[q][0] >= 0 && refIdx_[q][1] >= 0;
          const int32_t one = refIdx_[q][0] >= 0 ? 0 : 1;
          int32_t v;
          if (!weighted) {
            v = both ? (p[0] + p[1] + 1) >> 1 : p[one];
          } else if (both) {
            const int32_t w0 = weight_[0][refIdx_[q][0]][c], w1 = weight_[1][refIdx_[q][1]][c];
            const int32_t o = (offset_[0][refIdx_[q][0]][c] + offset_[1][refIdx_[q][1]][c] + 1) >> 1;
            v = std::clamp(((p[0] * w0 + p[1] * w1 + (1 << logWD_[c])) >> (logWD_[c] + 1)) + o, 0, 255);
          } else {
            const int32_t w = weight_[one][refIdx_[q][one]][c], o = offset_[one][refIdx_[q][one]][c];
            const int32_t d = logWD_[c];
            v = std::clamp((d >= 1 ? (p[one] * w + (1 << (d - 1))) >> d : p[one] * w) + o, 0, 255);
          }
          v += H2RecordResidualAt(record_, c, x, y);
          out->planes[c][size * y + x] = uint8_t(std::clamp(v, 0, 255));
        }
      }
    }
  }

  bool Run(int32_t front, int32_t back, D2IduroriBackUnit& unit, CPInterCase::Samples* out) {
    D2IduroriPredOp ops[H2FRONT::kMaxMacroblockOperations];
    uint32_t opMap = 0;
    int32_t lumaEnds[2], chromaEnds[2];
    const auto build = front == 2 ? H2FRONT::build2::BuildOperations : H2FRONT::build3::BuildOperations;
    const int32_t used = build(slice_, parts_.data(), int32_t(parts_.size()), ops, &opMap, lumaEnds, chromaEnds);
    if (used > H2FRONT::kMaxMacroblockOperations) return false;
    record_.predOnly.info.opMap = opMap;
    for (int32_t list = 0; list < 2; ++list) {
      record_.predOnly.predOps[list].lumaEnd = ops + lumaEnds[list];
      record_.predOnly.predOps[list].chromaEnd = ops + chromaEnds[list];
    }
    if (noted_) {
      record_.predOnly.info.opMap |= H2FRONT::kOpMapRefIdx;
      for (int32_t list = 0; list < 2; ++list) {
        for (int32_t q = 0; q < 4; ++q) record_.predOnly.info.refIdx[list][q] = int16_t(refIdx_[q][list]);
      }
    }
    unit.weightedPred[0] = H2WeightedPredVars{table_.data(), int32_t(table_.size()), int32_t(table_.size()),
                                              uint8_t(logWD_[0]), uint8_t(logWD_[1]), mask_};
    unit.numRefIdxL0 = kRefs;
    D2IduroriVarSet view{};
    view.refWordsL0 = (noted_ ? noWords_ : refWords_[0]).data();
    view.refWordsL1 = (noted_ ? noWords_ : refWords_[1]).data();
    view.motionStride = kWordsPitch / 2;
    std::vector<uint8_t> current[3];
    const int32_t pitches[3] = {slice_.lumaPitch, slice_.chromaPitch, slice_.chromaPitch};
    for (int32_t p = 0; p < 3; ++p) current[p].assign(size_t(pitches[p]) * (p == 0 ? 16 : 8), 0xEE);
    const auto reconstruct =
        back == 2 ? H2BACK::build2::ReconstructInterRecord : H2BACK::build3::ReconstructInterRecord;
    reconstruct(unit, view, slice_.mbX, slice_.mbY, unit.work, &record_.predOnly, ops, current[0].data(),
                current[1].data(), current[2].data(), slice_.lumaPitch, slice_.chromaPitch);
    unit.weightedPred[0] = H2WeightedPredVars{};
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t size = p == 0 ? 16 : 8;
      for (int32_t y = 0; y < size; ++y) {
        std::memcpy(out->planes[p] + size * y, &current[p][size_t(y) * size_t(pitches[p])], size_t(size));
      }
    }
    return true;
  }

  std::string Describe() const {
    std::string text = "lists";
    for (int32_t q = 0; q < 4; ++q) {
      text += " " + std::to_string(lists_[q]) + "(" + std::to_string(refIdx_[q][0]) + "," +
              std::to_string(refIdx_[q][1]) + ")";
    }
    return text + ", mask " + std::to_string(mask_) + ", denominators " + std::to_string(logWD_[0]) + "/" +
           std::to_string(logWD_[1]) + ", " + std::to_string(parts_.size()) + " blocks" +
           (noted_ ? ", indices in the record" : "");
  }

 private:
  static constexpr int32_t kWordsPitch = 2 * (kMbs + 2);

  static int32_t Between(std::mt19937& rng, int32_t low, int32_t high) {
    return low + int32_t(rng() % uint32_t(high - low + 1));
  }

  std::vector<uint8_t> planes_[2][3];
  H2PlaneBlock blocks_[2]{};
  D2IduroriRefEntry entries_[2][kRefs]{};
  D2IduroriPictureBlock picture_{};
  H2SINGLE::SingleSlice slice_{};
  std::vector<H2SINGLE::SingleBiPartition> parts_;
  int32_t lists_[4] = {};
  int32_t refIdx_[4][2] = {};
  int16_t mv_[4][2][2] = {};
  int32_t logWD_[3] = {};
  int32_t weight_[2][kRefs][3] = {};
  int32_t offset_[2][kRefs][3] = {};
  std::vector<H2WeightedPredEntry> table_;
  uint16_t mask_ = 0;
  std::vector<int16_t> refWords_[2];
  std::vector<int16_t> noWords_;
  bool noted_ = false;
  D2IduroriFullMB record_{};
};

// The interpolation entries a reconstruction context gets on this
// processor (as the host's slice set-up fills them).
inline void FillInterpolationEntries(D2IduroriBackUnit* unit) {
  const bool ssse3 = (GetFeatureWord() & (1u << kFeatureSSSE3)) != 0;
  for (int32_t e = 0; e < 32; ++e) unit->lumaInterp[e] = H2_LOWPASSPRED::ChooseLuma(e >= 16 && !ssse3 ? e + 16 : e);
  for (int32_t e = 0; e < 8; ++e) unit->chromaInterp[e] = H2_LOWPASSPRED::ChooseChroma(e >= 4 && !ssse3 ? e + 4 : e);
}
