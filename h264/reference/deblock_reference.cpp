// The loop filter of clause 8.7, one sample line at a time. Strengths follow
// 8.7.2.1 with this decoder's rules (see the header); the sample filters
// are 8.7.2.3 (bS < 4) and 8.7.2.4 (bS 4) as written in the standard.
#include "h264/reference/deblock_reference.h"

#include <algorithm>
#include <cstdlib>

#include "h264/tables/deblock_tables.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/deblock_kernels.h"

namespace {

int32_t RefClip3(int32_t low, int32_t high, int32_t value) {
  return std::min(high, std::max(low, value));
}

int32_t RefClip1(int32_t value) { return RefClip3(0, 255, value); }

// Besides the QP in its low six bits, qpAndField carries the field flag in 0x40 and the intra flag
// in 0x80. In a field picture every macroblock counts as field whatever its own bit says.
bool RefFieldBit(const H2DeblockPicture& picture, const D2IduroriMacroblock& mb) {
  return picture.fieldPicture || (mb.qpAndField & 0x40) != 0;
}

int32_t RefQp(const D2IduroriMacroblock& mb) { return mb.qpAndField & 0x3F; }

// Edge thresholds of one component: alpha, beta and the tC0 row index.
struct RefThresholds {
  int32_t alpha;
  int32_t beta;
  int32_t indexA;
};

// The filter of one edge of one component, for macroblocks q (the current
// one) and p of one slice's offsets.
class CReferenceMacroblock {
 public:
  CReferenceMacroblock(const H2DeblockPicture& picture, int32_t x, int32_t y,
                       const D2IduroriMacroblock& q, const D2IduroriSlice& slice)
      : picture_(picture), x_(x), y_(y), q_(q) {
    const int32_t type = slice.sliceInfo & 7;
    // Slice types 3 and 4 are SP and SI, whose macroblocks the standard gives the intra strengths.
    qIntra_ = (q.qpAndField & 0x80) != 0 || type == 3 || type == 4;
    // The chroma QP offsets are stored with 12 added, so QP plus this value indexes the chroma
    // table without going negative: QP 0 with offset -12 gives index 0.
    chromaOffsetPlus12_[0] = (slice.sliceInfo >> 3) & 31;
    chromaOffsetPlus12_[1] = (slice.sliceInfo >> 8) & 31;
    const int32_t params = slice.filterParams >> 8;
    // Each nibble holds half the offset plus 6, so 6 gives 0, 0 gives -12 and 12 gives +12.
    filterOffsetA_ = 2 * (params >> 4) - 12;
    filterOffsetB_ = 2 * (params & 15) - 12;
  }

  // Boundary strength of the edge between 4x4 luma blocks q (qi, qj) of
  // this macroblock and p at (pi, pj) in block units relative to this
  // macroblock (-1 reaching into the left or upper neighbour pMb).
  int32_t Strength(bool vertical, int32_t edge, bool available, const D2IduroriMacroblock& pMb,
                   int32_t qi, int32_t qj, int32_t pi, int32_t pj) const {
    // Tested first so that nothing of pMb influences the result when the neighbour is not to be
    // filtered against.
    if (edge == 0 && !available) return 0;
    const bool qField = RefFieldBit(picture_, q_);
    const bool pField = RefFieldBit(picture_, pMb);
    if (edge == 0 && (qIntra_ || (pMb.qpAndField & 0x80) != 0)) {
      if (vertical) return 4;
      // Horizontal macroblock edges touching a field macroblock stop at 3, which keeps the strong
      // bS 4 filter off them.
      return qField || pField ? 3 : 4;
    }
    if (edge > 0 && qIntra_) return 3;
    // Wraps -1 to 3, the last block column or row of the neighbour; indices 0 to 3 stay as they
    // are.
    const int32_t pOwnI = (pi + 4) % 4, pOwnJ = (pj + 4) % 4;
    if (CodedBit(q_, qi, qj) || CodedBit(pMb, pOwnI, pOwnJ)) return 2;
    // Decided before the motion comparison, because field and frame vectors have different
    // vertical units.
    if (edge == 0 && qField != pField) return 1;
    // The walk filters strengths above filterSkipLevel, so from level 1 on a strength of 1 would
    // be dropped anyway and the motion lookup is spared. The counts and written strengths
    // therefore show 0 for these segments.
    if (picture_.filterSkipLevel >= 1) return 0;
    return MotionDiffers(edge, qi, qj, pi, pj) ? 1 : 0;
  }

  RefThresholds Thresholds(int32_t component, const D2IduroriMacroblock& pMb) const {
    int32_t qpQ = RefQp(q_), qpP = RefQp(pMb);
    if (component > 0) {
      // Each macroblock's QP is mapped to chroma before averaging; the table is not linear, so
      // averaging first could give another result.
      qpQ = kH2ChromaQpTable[qpQ + chromaOffsetPlus12_[component - 1]];
      qpP = kH2ChromaQpTable[qpP + chromaOffsetPlus12_[component - 1]];
    }
    // Rounds up: QPs 28 and 31 give 30, and with an A offset of +6 indexA is 36. indexA is
    // returned too because the tC0 lookup needs it.
    const int32_t qpAv = (qpP + qpQ + 1) >> 1;
    const int32_t indexA = RefClip3(0, 51, qpAv + filterOffsetA_);
    const int32_t indexB = RefClip3(0, 51, qpAv + filterOffsetB_);
    return {kH2FilterAlpha[indexA], kH2FilterBeta[indexB], indexA};
  }

 private:
  // Coefficient bit of 4x4 block (i, j) of mb (6.4.3 block order).
  static bool CodedBit(const D2IduroriMacroblock& mb, int32_t i, int32_t j) {
    // Blocks run in 2x2 groups, so (3, 0) is bit 1 + 4 = 5 and (1, 2) is bit 1 + 8 = 9.
    const int32_t b = (i & 1) + 2 * (j & 1) + 4 * (i >> 1) + 8 * (j >> 1);
    return ((mb.deblockFlags >> b) & 1) != 0;
  }

  // Identity of the picture a reference word of list X points to; -1 none.
  int32_t Identity(int32_t list, int16_t word) const {
    // The bits above the low six hold a 1-based reference index; zero and negative values mean the
    // list is unused.
    const int32_t v = word >> 6;
    if (v < 1 || v > picture_.refIdentityCounts[list]) return -1;
    // The mask makes entries that differ only in the top two bits compare equal, and keeps the
    // result non-negative so it cannot collide with -1.
    return picture_.refIdentities[list][v - 1] & 0x3FFFFFFF;
  }

  // Reference word and vector of a 4x4 block, (i, j) relative to this
  // macroblock in block units.
  int16_t Word(int32_t list, int32_t i, int32_t j) const {
    const int32_t g = picture_.motionWidth;
    // There is one reference word per 8x8 block, hence the halving. The array has a border of two
    // words on the left and two rows on top, so i = -1 at x = 0 gives column -1 and lands at
    // offset 1.
    const int32_t column = (4 * x_ + i) >> 1, row = (4 * y_ + j) >> 1;
    return picture_.refWords[list][2 * g * (row + 2) + column + 2];
  }
  int32_t Vector(int32_t list, int32_t i, int32_t j) const {
    const int32_t g = picture_.motionWidth;
    // Vectors are stored per 4x4 block, with a border of four entries and four rows playing the
    // same part.
    return picture_.vectors[list][4 * g * (4 * y_ + j + 4) + 4 * x_ + i + 4];
  }

  bool VectorsDiffer(int32_t a, int32_t b) const {
    // Vectors are in quarter samples. One field row spans two frame rows, so the vertical limit
    // halves for field macroblocks.
    const int32_t verticalLimit = RefFieldBit(picture_, q_) ? 2 : 4;
    // The vertical component is the low half and the horizontal the high half. The int16_t casts
    // restore the signs: 0x0000FFFF is dy -1, dx 0.
    const int32_t dy = int32_t(int16_t(a & 0xFFFF)) - int32_t(int16_t(b & 0xFFFF));
    const int32_t dx = int32_t(int16_t(uint32_t(a) >> 16)) - int32_t(int16_t(uint32_t(b) >> 16));
    return std::abs(dx) >= 4 || std::abs(dy) >= verticalLimit;
  }

  // The reference-picture and vector conditions of 8.7.2.1.
  bool MotionDiffers(int32_t edge, int32_t qi, int32_t qj, int32_t pi, int32_t pj) const {
    // Edges 1 and 3 run inside an 8x8 block, where both sides halve to the same word index, so
    // comparing vectors of the used lists is enough.
    if (edge % 2 == 1) {
      // One 8x8 block: the same reference words on both sides.
      for (int32_t list = 0; list < 2; ++list) {
        if ((Word(list, qi, qj) >> 6) >= 1 &&
            VectorsDiffer(Vector(list, qi, qj), Vector(list, pi, pj))) {
          return true;
        }
      }
      return false;
    }
    // Pictures are compared by identity rather than by index, since different indices or lists can
    // point to the same picture.
    const int32_t q0 = Identity(0, Word(0, qi, qj)), q1 = Identity(1, Word(1, qi, qj));
    const int32_t p0 = Identity(0, Word(0, pi, pj)), p1 = Identity(1, Word(1, pi, pj));
    const bool same = q0 == p0 && q1 == p1;
    const bool cross = q0 == p1 && q1 == p0;
    if (!same && !cross) return true;
    auto pairDiffers = [&](int32_t qList, int32_t pList) {
      return VectorsDiffer(Vector(qList, qi, qj), Vector(pList, pi, pj));
    };
    // If both lists use the same picture, same and cross both hold, and the edge counts as
    // different only when both pairings differ. A failed straight pairing therefore falls through
    // to the crossed one instead of returning true at once.
    if (same) {
      const bool differs = (q0 != -1 && pairDiffers(0, 0)) || (q1 != -1 && pairDiffers(1, 1));
      if (!differs) return false;
    }
    if (cross) {
      return (q0 != -1 && pairDiffers(0, 1)) || (q1 != -1 && pairDiffers(1, 0));
    }
    return true;
  }

  // picture_ and q_ are references, so both must outlive this object; the walk builds a new one
  // for each macroblock it filters.
  const H2DeblockPicture& picture_;
  int32_t x_, y_;
  const D2IduroriMacroblock& q_;
  bool qIntra_ = false;
  int32_t chromaOffsetPlus12_[2] = {12, 12};
  int32_t filterOffsetA_ = 0, filterOffsetB_ = 0;
};

// Filters one sample line across an edge: q0 at s[0], p0 at s[-step].
void RefFilterLine(uint8_t* s, int32_t step, int32_t bS, bool chroma, const RefThresholds& t) {
  // The samples are copied before any write, because the formulas below all need unfiltered
  // values.
  const int32_t p0 = s[-step], p1 = s[-2 * step], q0 = s[0], q1 = s[step];
  if (bS == 0 || std::abs(p0 - q0) >= t.alpha || std::abs(p1 - p0) >= t.beta ||
      std::abs(q1 - q0) >= t.beta) {
    return;
  }
  if (chroma) {
    if (bS == 4) {
      s[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
      s[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
      return;
    }
    // Row bS - 1 covers strengths 1 to 3. Chroma adds a fixed 1, where luma adds according to the
    // smoothness of each side.
    const int32_t tC = kH2FilterTc0[bS - 1][t.indexA] + 1;
    const int32_t delta = RefClip3(-tC, tC, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
    s[-step] = uint8_t(RefClip1(p0 + delta));
    s[0] = uint8_t(RefClip1(q0 - delta));
    return;
  }
  const int32_t p2 = s[-3 * step], q2 = s[2 * step];
  const int32_t ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (bS == 4) {
    const int32_t p3 = s[-4 * step], q3 = s[3 * step];
    // The full smoothing needs a small step across the edge: with alpha 40, |p0 - q0| must be
    // below 12. Each side then decides by its own ap or aq, so one may change three samples and
    // the other one.
    const bool near = std::abs(p0 - q0) < ((t.alpha >> 2) + 2);
    if (ap < t.beta && near) {
      // For a step from 60 to 68 with flat sides, both branches together turn 60 60 60 | 68 68 68
      // into 61 62 63 | 65 66 67.
      s[-step] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      s[-2 * step] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
      s[-3 * step] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      s[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq < t.beta && near) {
      s[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      s[step] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
      s[2 * step] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      s[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
    return;
  }
  const int32_t tC0 = kH2FilterTc0[bS - 1][t.indexA];
  const int32_t tC = tC0 + (ap < t.beta ? 1 : 0) + (aq < t.beta ? 1 : 0);
  // With p samples at 60 and q samples at 68 this is (32 - 8 + 4) >> 3 = 3; a tC of 2 limits it to
  // 2, giving p0 = 62 and q0 = 66.
  const int32_t delta = RefClip3(-tC, tC, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
  s[-step] = uint8_t(RefClip1(p0 + delta));
  s[0] = uint8_t(RefClip1(q0 - delta));
  if (ap < t.beta) {
    // The bound is tC0 without the increments. No RefClip1 is needed, as the result lies between
    // p1 and an average of 8-bit samples.
    s[-2 * step] = uint8_t(p1 + RefClip3(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
  }
  if (aq < t.beta) {
    s[step] = uint8_t(q1 + RefClip3(-tC0, tC0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
  }
}

// The walk behind both entries: strengths of every filtered macroblock,
// counted and (strengths non-null) written out; the samples filtered when
// filter is set.
void RefWalk(const H2DeblockPicture& picture, int32_t strengthCounts[5], uint8_t* strengths,
             bool filter) {
  // Returning here also keeps the division by width below from seeing zero.
  if (picture.macroblockCount < 1 || picture.widthInMbs < 1) return;
  const int32_t width = picture.widthInMbs;
  auto entryAt = [&](int32_t x, int32_t y) -> const D2IduroriMacroblock& {
    // The grid has a border row above and a border column on the left, so x - 1 and y - 1 stay
    // inside it at the picture's edges.
    return picture.macroblocks[(y + 1) * picture.gridStride + x + 1];
  };
  auto decoded = [&](const D2IduroriMacroblock& mb) { return mb.sliceIndex < picture.sliceCount; };

  // The last macroblock before the current one in its row, when decoded.
  bool leftDecoded = false;
  for (int32_t n = 0; n < picture.macroblockCount; ++n) {
    const int32_t x = n % width, y = n / width;
    const D2IduroriMacroblock& q = entryAt(x, y);
    // Must be read before leftDecoded is overwritten. The update precedes the skips below, so a
    // macroblock with its own filter off still serves as a left neighbour.
    const bool leftWasDecoded = leftDecoded && x > 0;
    leftDecoded = decoded(q);
    if (!decoded(q)) continue;
    const D2IduroriSlice& slice = picture.slices[q.sliceIndex];
    const int32_t idc = slice.filterParams & 0xFF;
    // Value 1 turns the filter off for the slice's macroblocks; value 2, below, keeps it from
    // crossing slice boundaries. Skipped macroblocks add no counts and write no strengths.
    if (idc == 1) continue;

    const D2IduroriMacroblock& left = entryAt(x - 1, y);
    const D2IduroriMacroblock& top = entryAt(x, y - 1);
    const bool leftOn = leftWasDecoded && !(idc == 2 && left.sliceIndex != q.sliceIndex);
    const bool topOn = y > 0 && decoded(top) && !(idc == 2 && top.sliceIndex != q.sliceIndex);
    const CReferenceMacroblock mb(picture, x, y, q, slice);

    // bS[direction][edge][segment]: direction 0 vertical edges, 1 horizontal.
    int32_t bS[2][4][4];
    for (int32_t edge = 0; edge < 4; ++edge) {
      for (int32_t k = 0; k < 4; ++k) {
        bS[0][edge][k] =
            mb.Strength(true, edge, leftOn, edge == 0 ? left : q, edge, k, edge - 1, k);
      }
    }
    for (int32_t edge = 0; edge < 4; ++edge) {
      for (int32_t k = 0; k < 4; ++k) {
        bS[1][edge][k] = mb.Strength(false, edge, topOn, edge == 0 ? top : q, k, edge, k, edge - 1);
      }
    }
    // The 8x8 transform has no luma edges 1 and 3.
    if (picture.transformSizes != nullptr &&
        picture.transformSizes[int64_t(y + 1) * picture.gridStride + x + 1] != 0) {
      // Chroma reads edges 0 and 2, so clearing these leaves it untouched.
      for (auto& direction : bS) {
        for (int32_t k = 0; k < 4; ++k) direction[1][k] = direction[3][k] = 0;
      }
    }
    for (const auto& direction : bS) {
      for (const auto& edge : direction) {
        for (int32_t s : edge) ++strengthCounts[s];
      }
    }
    if (strengths != nullptr) {
      for (int32_t direction = 0; direction < 2; ++direction) {
        for (int32_t edge = 0; edge < 4; ++edge) {
          for (int32_t k = 0; k < 4; ++k) {
            // Each macroblock takes 32 bytes: n = 1, direction 1, edge 2, k = 3 goes to 32 + 16 +
            // 8 + 3 = 59.
            strengths[32 * int64_t(n) + 16 * direction + 4 * edge + k] =
                uint8_t(bS[direction][edge][k]);
          }
        }
      }
    }
    if (!filter) continue;

    for (int32_t component = 0; component < 3; ++component) {
      const bool chroma = component > 0;
      const int32_t size = chroma ? 8 : 16;
      const int32_t pitch = picture.pitches[component];
      uint8_t* origin = picture.planes[component] + int64_t(size) * (y * int64_t(pitch) + x);
      // Chroma edges lie on luma edges 0 and 2; chroma line l on segment l / 2.
      const int32_t edges = chroma ? 2 : 4, edgeStride = chroma ? 2 : 1;
      const int32_t linesPerSegment = chroma ? 2 : 4;
      // Vertical edges come before horizontal ones, and macroblocks go in raster order, because
      // each step filters samples that earlier steps have already changed. Another order gives
      // different output.
      for (int32_t direction = 0; direction < 2; ++direction) {
        for (int32_t e = 0; e < edges; ++e) {
          const int32_t edge = e * edgeStride;
          const D2IduroriMacroblock& p = edge > 0 ? q : (direction == 0 ? left : top);
          const RefThresholds t = mb.Thresholds(component, p);
          for (int32_t line = 0; line < size; ++line) {
            const int32_t strength = bS[direction][edge][line / linesPerSegment];
            // Level 0 drops just the unfiltered segments, while level 3 leaves bS 4 alone.
            if (strength <= picture.filterSkipLevel) continue;
            // Filtered edges are 4 samples apart in every plane, so chroma e = 1 is at sample 4
            // but takes its strengths from luma edge 2.
            uint8_t* s = direction == 0 ? origin + int64_t(line) * pitch + 4 * e
                                        : origin + int64_t(4 * e) * pitch + line;
            RefFilterLine(s, direction == 0 ? 1 : pitch, strength, chroma, t);
          }
        }
      }
    }
  }
}

}  // namespace

void H2DeblockReference(const H2DeblockPicture& picture, int32_t strengthCounts[5]) {
  // No strength exceeds 4, so nothing would be filtered. strengthCounts then stays as passed in;
  // otherwise the walk adds to it without clearing it.
  if (picture.filterSkipLevel >= 4) return;
  RefWalk(picture, strengthCounts, nullptr, true);
}

void H2DeblockReferenceStrengths(const H2DeblockPicture& picture, uint8_t* strengths) {
  if (picture.macroblockCount < 1) return;
  // strengths must hold 32 bytes per macroblock. 0xFF is no valid strength, so it marks the
  // macroblocks the walk skipped.
  std::fill(strengths, strengths + 32 * int64_t(picture.macroblockCount), uint8_t(0xFF));
  int32_t counts[5] = {0, 0, 0, 0, 0};
  RefWalk(picture, counts, strengths, false);
}

// The result borrows the unit's pointers and copies no arrays, so the unit's buffers must outlive
// it.
H2DeblockPicture H2DeblockPictureOfUnit(const D2IduroriDeblockUnit& unit) {
  const int32_t field = (unit.pictureStructure >> 5) & 1;
  const int32_t bottom = (unit.pictureStructure >> 6) & 1;
  // Selects view 0 for a frame, 1 for a top field and 2 for a bottom field; the bottom bit is
  // ignored for frames.
  const D2IduroriVarSet& view = reinterpret_cast<const D2IduroriVarSet*>(
      unit.varSets + kH2VarSetHeaderBytes)[field + (field & bottom)];
  H2DeblockPicture picture;
  picture.widthInMbs = unit.widthInMbs;
  picture.macroblockCount = unit.maxMbEnd;
  picture.fieldPicture = field != 0;
  picture.filterSkipLevel = unit.filterSkipLevel;
  picture.macroblocks = unit.macroblocks.items;
  // Width plus two border columns, rounded up to even: 120 gives 122 and 45 gives 48.
  picture.gridStride = (unit.widthInMbs + 3) & ~1;
  // Null tells the walk that no macroblock uses the 8x8 transform.
  picture.transformSizes = unit.transformSizes.count > 0 ? unit.transformSizes.items : nullptr;
  picture.slices = unit.slices;
  picture.sliceCount = unit.sliceCount;
  for (int32_t list = 0; list < 2; ++list) {
    picture.refIdentities[list] = unit.refIdentities[list].items;
    picture.refIdentityCounts[list] = unit.refIdentities[list].count;
  }
  picture.refWords[0] = view.refWordsL0;
  picture.refWords[1] = view.refWordsL1;
  picture.vectors[0] = view.vectorsL0;
  picture.vectors[1] = view.vectorsL1;
  picture.motionWidth = view.motionStride;
  picture.planes[0] = view.lumaBase;
  picture.planes[1] = view.cbBase;
  picture.planes[2] = view.crBase;
  picture.pitches[0] = view.lumaPitch;
  picture.pitches[1] = view.chromaPitch;
  picture.pitches[2] = view.chromaPitch;
  return picture;
}
