// Direct prediction of B macroblocks in the single-pass kernels (frames and
// fields without macroblock pairs): the co-located 4x4 blocks in the
// co-located picture's motion arrays, the spatial derivation from the
// neighbours with the co-located "still block" test, and the temporal
// derivation that scales the co-located vectors. The results go into the
// current view's reference tags (with the direct bit) and vectors, where the
// prediction stage, later macroblocks and later pictures read them.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <cstdint>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

constexpr int16_t kDirectTagBit = 0x10;
constexpr int32_t kDirectLongTerm = 3;
// A reference tag holds refIdx + 1 in ten bits; the lists hold 32 entries.
constexpr int32_t kDirectMaxRefIdx = 31;

// The co-located picture's view and how its rows relate to the current
// picture's.
struct DirectColocated {
  const SingleColocatedView* view;
  const D2IduroriDirectModeVars* vars;
  bool fieldFromFrame;  // current field picture, co-located frame
  bool frameFromField;  // current frame, co-located field
};

// The motion of one co-located 4x4 block: the list it predicts from (list 0
// when it uses list 0, else list 1), refIdxCol and mvCol. An intra block has
// refIdxCol -1 and a zero vector; a block no slice wrote reads refIdxCol -2.
struct DirectColMotion {
  int32_t list;
  int32_t refIdxCol;
  int32_t mvx;
  int32_t mvy;
};

// Finds the co-located view for the current macroblock; false when there is
// no co-located picture or its arrays do not have the current picture's
// geometry (then no co-located block is read).
bool DirectLocate(const SingleSlice& s, DirectColocated& col) {
  if (s.picture == nullptr) return false;
  const D2IduroriDirectModeVars& vars = s.picture->directModeVars[0];
  const int32_t structure = vars.colStructure;
  if (vars.colocated == nullptr || structure < 1 || structure > 3) return false;
  const auto* block = static_cast<const SingleColocatedBlock*>(vars.colocated);
  const SingleColocatedView& view = block->views[structure == 3 ? 0 : structure];
  const bool currentField = (s.sliceMode & kModeFieldPic) != 0;
  const bool colField = structure != 3;
  const int32_t framePitch = currentField ? s.motionPitchMbs / 2 : s.motionPitchMbs;
  if (view.refTags[0] == nullptr || view.refTags[1] == nullptr || view.vectors[0] == nullptr ||
      view.vectors[1] == nullptr || view.motionPitchMbs != (colField ? 2 : 1) * framePitch) {
    return false;
  }
  col.view = &view;
  col.vars = &vars;
  col.fieldFromFrame = currentField && !colField;
  col.frameFromField = !currentField && colField;
  const int32_t lastRow = col.fieldFromFrame ? 2 * s.mbY + 1 : col.frameFromField ? s.mbY >> 1 : s.mbY;
  return lastRow + 1 < view.rowsInMbs;
}

// The co-located block of the current macroblock's 4x4 block (bx, by): the
// co-located macroblock and the 4x4 row inside it follow the standard's
// table of co-located blocks for frame and field pictures (a field reads
// frame macroblock rows 2 mb_y and 2 mb_y + 1 at rows 0 and 2, a frame
// reads field macroblock row mb_y / 2 at rows 2m and 2m + 1).
DirectColMotion DirectFetchColocated(const SingleSlice& s, const DirectColocated& col, int32_t bx, int32_t by) {
  int32_t mbRow = s.mbY;
  int32_t row = by;
  if (col.fieldFromFrame) {
    mbRow = 2 * s.mbY + (by >> 1);
    row = (2 * by) & 3;
  } else if (col.frameFromField) {
    mbRow = s.mbY >> 1;
    row = 2 * (s.mbY & 1) + (by >> 1);
  }
  const SingleColocatedView& view = *col.view;
  const int64_t tagPitch = 2 * int64_t(view.motionPitchMbs);
  const int64_t vectorPitch = 4 * int64_t(view.motionPitchMbs);
  const int64_t tagAt = int64_t(mbRow + 1) * 2 * tagPitch + 2 * int64_t(s.mbX + 1) + (row >> 1) * tagPitch + (bx >> 1);
  const int64_t vectorAt = int64_t(mbRow + 1) * 4 * vectorPitch + 4 * int64_t(s.mbX + 1) + row * vectorPitch + bx;
  // refIdx + 1 of each list: the tag's signed upper ten bits.
  const int32_t used0 = view.refTags[0][tagAt] >> 6;
  const int32_t used1 = view.refTags[1][tagAt] >> 6;
  DirectColMotion motion{-1, -1, 0, 0};
  if (used0 == 0 && used1 == 0) return motion;
  motion.list = used0 != 0 ? 0 : 1;
  motion.refIdxCol = (used0 != 0 ? used0 : used1) - 1;
  const uint32_t word = uint32_t(view.vectors[motion.list][vectorAt]);
  motion.mvx = int16_t(word >> 16);
  motion.mvy = int16_t(word & 0xFFFF);
  return motion;
}

int32_t DirectVectorWord(int32_t mvx, int32_t mvy) {
  return int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy));
}

void DirectWriteTags(SingleSlice& s, int32_t block, const int32_t refIdx[2]) {
  const int16_t sliceBits = int16_t(s.sliceTagWord & 0xFFFF);
  const int64_t at = int64_t(block >> 1) * s.tagPitch + (block & 1);
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t used = refIdx[list] >= 0 ? refIdx[list] + 1 : 0;
    __atomic_store_n(&s.tagsOut[list][at], int16_t(used << 6 | kDirectTagBit | sliceBits), __ATOMIC_RELAXED);
  }
}

void DirectWriteVector(SingleSlice& s, int32_t list, int32_t bx, int32_t by, int32_t word) {
  s.vectorsOut[list][int64_t(by) * s.vectorPitch + bx] = word;
}

// The co-located block a 4x4 block takes: its own, or with
// direct_8x8_inference_flag the outer corner of its 8x8 block.
void DirectSourceBlock(const SingleSlice& s, int32_t bx, int32_t by, int32_t* sx, int32_t* sy) {
  const bool corners = (s.sliceMode & kModeDirect8x8Inference) != 0;
  *sx = corners ? (bx & 2) * 3 / 2 : bx;
  *sy = corners ? (by & 2) * 3 / 2 : by;
}

// Spatial direct (clause 8.4.1.2.2): reference indices and vectors from the
// neighbours of the whole macroblock, zeroed per 4x4 block where the
// co-located block is still and refers to index 0.
void DirectSpatial(SingleSlice& s, const SingleMacroblock& mb, const DirectColocated& col) {
  int32_t refIdx[2];
  int32_t mv[2][2] = {{0, 0}, {0, 0}};
  for (int32_t list = 0; list < 2; ++list) refIdx[list] = NeighbourMinRefIdx(s, mb, list);
  const bool noneReferenced = refIdx[0] < 0 && refIdx[1] < 0;
  if (noneReferenced) {
    refIdx[0] = refIdx[1] = 0;
  } else {
    for (int32_t list = 0; list < 2; ++list) {
      if (refIdx[list] >= 0) PredictPartitionVector(s, mb, list, 0, 4, 4, refIdx[list], &mv[list][0], &mv[list][1]);
    }
  }
  const bool stillTest =
      !noneReferenced && col.vars->refPicList1Marking != kDirectLongTerm && (refIdx[0] == 0 || refIdx[1] == 0);
  for (int32_t block = 0; block < 4; ++block) {
    if (((mb.directMask >> block) & 1) == 0) continue;
    DirectWriteTags(s, block, refIdx);
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t bx = 2 * (block & 1) + (k & 1);
      const int32_t by = (block & 2) + (k >> 1);
      bool still = false;
      if (stillTest) {
        int32_t sx, sy;
        DirectSourceBlock(s, bx, by, &sx, &sy);
        const DirectColMotion m = DirectFetchColocated(s, col, sx, sy);
        still = m.refIdxCol == 0 && m.mvx >= -1 && m.mvx <= 1 && m.mvy >= -1 && m.mvy <= 1;
      }
      for (int32_t list = 0; list < 2; ++list) {
        const bool zero = refIdx[list] < 0 || (refIdx[list] == 0 && still);
        DirectWriteVector(s, list, bx, by, zero ? 0 : DirectVectorWord(mv[list][0], mv[list][1]));
      }
    }
  }
}

// Temporal direct (clause 8.4.1.2.3): list 0 refers to the picture the
// co-located block referred to, list 1 to entry 0, and the co-located vector
// is scaled by the picture distances. The scaling is done exactly in 32 bits,
// also for vectors of 2048 quarter samples and more, and the results are
// stored as 16-bit components.
void DirectTemporal(SingleSlice& s, const SingleMacroblock& mb, const DirectColocated& col) {
  const D2IduroriDirectModeVars& vars = *col.vars;
  for (int32_t block = 0; block < 4; ++block) {
    if (((mb.directMask >> block) & 1) == 0) continue;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t bx = 2 * (block & 1) + (k & 1);
      const int32_t by = (block & 2) + (k >> 1);
      int32_t sx, sy;
      DirectSourceBlock(s, bx, by, &sx, &sy);
      const DirectColMotion m = DirectFetchColocated(s, col, sx, sy);
      int32_t mvy = m.mvy;
      if (col.fieldFromFrame) mvy /= 2;  // toward zero
      if (col.frameFromField) mvy *= 2;
      // An unmapped reference (or an intra or unwritten block) predicts from
      // entry 0 with scale 0: mvL0 = 0, mvL1 = -mvCol.
      int32_t refIdxL0 = 0;
      int32_t scale = 0;
      if (m.refIdxCol >= 0) {
        const CShortArray& map = vars.colRefMap[m.list];
        if (map.items != nullptr && m.refIdxCol < map.count && map.items[m.refIdxCol] >= 0 &&
            map.items[m.refIdxCol] <= kDirectMaxRefIdx) {
          refIdxL0 = map.items[m.refIdxCol];
          if (vars.distScale.items != nullptr && refIdxL0 < vars.distScale.count) {
            scale = vars.distScale.items[refIdxL0] >> 5;
          }
        }
      }
      // Every 4x4 block of an 8x8 block reads the same co-located 8x8 tag,
      // so the first one's index stands for the block.
      if (k == 0) {
        const int32_t refIdx[2] = {refIdxL0, 0};
        DirectWriteTags(s, block, refIdx);
      }
      const int32_t mvL0x = (scale * m.mvx + 128) >> 8;
      const int32_t mvL0y = (scale * mvy + 128) >> 8;
      DirectWriteVector(s, 0, bx, by, DirectVectorWord(mvL0x, mvL0y));
      DirectWriteVector(s, 1, bx, by, DirectVectorWord(mvL0x - m.mvx, mvL0y - mvy));
    }
  }
}

}  // namespace

void DeriveDirectMotion(SingleSlice& s, const SingleMacroblock& mb) {
  DirectColocated col{};
  if (!DirectLocate(s, col)) {
    // No co-located picture: zero-motion bi-prediction from entry 0 of
    // both lists, whichever direct mode the slice uses.
    const int32_t refIdx[2] = {0, 0};
    for (int32_t block = 0; block < 4; ++block) {
      if (((mb.directMask >> block) & 1) == 0) continue;
      DirectWriteTags(s, block, refIdx);
      for (int32_t k = 0; k < 4; ++k) {
        for (int32_t list = 0; list < 2; ++list) {
          DirectWriteVector(s, list, 2 * (block & 1) + (k & 1), (block & 2) + (k >> 1), 0);
        }
      }
    }
    return;
  }
  if (s.sliceKind == kKindBTemporal) {
    DirectTemporal(s, mb, col);
  } else {
    DirectSpatial(s, mb, col);
  }
}

}  // namespace H2SINGLE::KERNEL_NS
