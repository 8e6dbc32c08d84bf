// Per-picture and per-slice set-up of the parse and reconstruction contexts.
#include "h264/blitter/d2idurori_setup_slice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/logging/relay_logger.h"
#include "base/system/cpu_features.h"
#include "base/text/string_builder.h"
#include "h264/blitter/blitter_base.h"
#include "h264/blitter/blitter_results.h"
#include "h264/blitter/d2idurori_setup_arrays.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/kernels/d2idurori_picture_block.h"
#include "h264/kernels/interpolation_kernels.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"

namespace {

// SetUpSlice of the parse context writes these into the neighbour stores when a slice starts, so
// that values left by an earlier slice are not read as neighbours.
constexpr uint8_t kD2NoCountNeighbour = 0x40;
constexpr uint8_t kD2NoCabacNeighbour = 0x44;
constexpr uint16_t kD2NoInfoNeighbour = 4;
constexpr int32_t kD2MaxActiveRefs = 32;

// Raster position p of a 4x4 list reads zig-zag index kD2Raster4x4[p].
constexpr uint8_t kD2Raster4x4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};

// The 8x8 frame zig-zag scan: raster position of scan index k.
constexpr uint8_t kD2ZigZag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Clamps the coded count to 0..32, which bounds the loops and the weight tables sized from it.
int32_t ActiveRefs(const H2Slice& slice, int32_t list) {
  return std::clamp(slice.numRefIdxActive[list], 0, kD2MaxActiveRefs);
}

// One line of the scaling-matrix dump: "i: v, v, ..." in raster order.
void DumpScalingList(CRelayLogger* channel, int32_t index, const H2ScalingList& list,
                     bool eightByEight) {
  CStringBuilder line;
  line.AppendFormat(16, "%d: ", index);
  const int32_t count = eightByEight ? 64 : 16;
  // The entries are stored in scan order, so printing in raster order needs raster to scan. The
  // 8x8 table runs the other way and is inverted here: scan index 2 sits at raster 8, so
  // rasterToScan[8] becomes 2. The 4x4 table already has the needed direction.
  uint8_t rasterToScan[64] = {};
  if (eightByEight) {
    for (int32_t k = 0; k < 64; ++k) rasterToScan[kD2ZigZag8x8[k]] = uint8_t(k);
  } else {
    std::memcpy(rasterToScan, kD2Raster4x4, sizeof(kD2Raster4x4));
  }
  for (int32_t p = 0; p < count; ++p) {
    line.AppendFormat(16, "%s%d", p == 0 ? "" : ", ", int32_t(list.entries[rasterToScan[p]]));
  }
  LogPrintf(channel, "", kLogInfo, "%s", line.GetText());
}

// Fills the first n bytes of an array (bounded by its count).
void FillArrayBytes(CByteArray& array, int32_t n, uint8_t value) {
  // A negative n fills nothing and an n beyond count stops at count, so a width from the caller
  // cannot write past the array.
  const int32_t bytes = std::clamp(n, 0, array.count);
  if (bytes > 0) std::memset(array.items, value, size_t(bytes));
}

// ---- weighted prediction ----

struct WeightPair {
  int16_t w0;
  int16_t w1;
};

// For plain and implicit prediction, where luma and chroma share one pair of weights and there is
// no offset.
void SetAllComponents(H2WeightedPredEntry& entry, WeightPair pair) {
  entry.weightL0Luma = entry.weightL0Cb = entry.weightL0Cr = pair.w0;
  entry.weightL1Luma = entry.weightL1Cb = entry.weightL1Cr = pair.w1;
  entry.offsetSums = 0;
}

// Weights for a log2 denominator of 5: they sum to 64 = 2^6 whether one list or both take part, so
// one final shift fits both. With neither list the entry is zero.
WeightPair DefaultPair(bool use0, bool use1) {
  if (use0 && use1) return {32, 32};
  if (use0) return {64, 0};
  if (use1) return {0, 64};
  return {0, 0};
}

// Grows to twice the need and at least 64 entries: count 9 allocates 64, count 100 allocates 200.
// count changes only once the growth has worked; on failure the old table stays whole.
UlqResult GrowWeightTable(H2WeightedPredVars& set, int32_t count) {
  if (count > set.capacity) {
    const int32_t capacity = std::max(64, 2 * count);
    auto* grown = static_cast<H2WeightedPredEntry*>(
        D2AllocateAligned(size_t(capacity) * sizeof(H2WeightedPredEntry),
                          alignof(H2WeightedPredEntry)));
    if (grown == nullptr) return kResultOutOfMemory;
    if (set.entries != nullptr) {
      // set.count is still the old count here, which limits the copy to entries the old block has.
      std::memcpy(static_cast<void*>(grown), set.entries,
                  size_t(set.count) * sizeof(H2WeightedPredEntry));
    }
    D2FreeAligned(set.entries, alignof(H2WeightedPredEntry));
    set.entries = grown;
    set.capacity = capacity;
  }
  set.count = count;
  return 0;
}

// Weight and offset of one component of a pred_weight_table row.
struct ComponentRow {
  int32_t weight;
  int32_t offset;
};

ComponentRow RowComponent(const H2WeightEntry& row, int32_t component) {
  switch (component) {
    case 0:
      return {row.lumaWeight, row.lumaOffset};
    case 1:
      return {row.cbWeight, row.cbOffset};
    default:
      return {row.crWeight, row.crOffset};
  }
}

int16_t* ComponentWeight(H2WeightedPredEntry& entry, int32_t component, int32_t list) {
  switch (component) {
    case 0:
      return list == 0 ? &entry.weightL0Luma : &entry.weightL1Luma;
    case 1:
      return list == 0 ? &entry.weightL0Cb : &entry.weightL1Cb;
    default:
      return list == 0 ? &entry.weightL0Cr : &entry.weightL1Cr;
  }
}

// One pass of component c over every entry with shift k. Bounded, it
// fails (the pass then incomplete) when a stored weight leaves -128..128 or
// the shift drops one of its bits; unbounded (k 0) it stores the weights as
// they are.
bool ExplicitPass(H2WeightedPredVars& set, const H2PredWeightTable& table, int32_t component,
                  int32_t denominator, int32_t k, int32_t shift, int32_t num0, int32_t num1,
                  uint32_t& flag, bool bounded) {
  // The weight 1.0 in the table's fixed point: a row with weight d and offset 0 adds nothing to
  // flag.
  const int32_t d = 1 << denominator;
  const uint32_t fieldMask = 0x3FFu << (10 * component);
  for (int32_t i1 = -1; i1 < num1; ++i1) {
    for (int32_t i0 = -1; i0 < num0; ++i0) {
      // Index -1 means the list is unused, and i0 runs fastest. With num0 = 2, reference 1 of list
      // 0 alone is entry 2, and the pair (0, 0) is entry 1 * 3 + 1 = 4.
      H2WeightedPredEntry& entry = set.entries[(i1 + 1) * (num0 + 1) + (i0 + 1)];
      const bool used[2] = {i0 >= 0, i1 >= 0};
      const int32_t refIdx[2] = {i0, i1};
      int32_t offsets[2] = {0, 0};
      for (int32_t list = 0; list < 2; ++list) {
        int16_t* stored = ComponentWeight(entry, component, list);
        if (!used[list]) {
          *stored = 0;
          continue;
        }
        // In the field sets two field indices share the row of their frame: with shift 1, index 5
        // reads row 2.
        const int32_t rowIndex = std::min(refIdx[list] >> shift, 63);
        const ComponentRow row =
            RowComponent(table.lists[list].entry[rowIndex], component);
        // An entry differs from the plain prediction by its weight or by
        // its offset alone (a reference duplicated with an offset).
        flag |= uint32_t(row.weight ^ d) | uint32_t(row.offset);
        // A single list's weight is doubled so that it goes with the same final shift as a pair:
        // under denominator 5, weight 32 becomes 64, like the plain 64/0.
        const int32_t whole = used[1 - list] ? row.weight : row.weight * 2;
        const int32_t weight = whole >> k;
        // Multiplying back finds dropped bits: 5 with k 1 gives 2, and 2 * 2 is not 5. Entries
        // already written are overwritten by a later pass; bits already in flag stay right, as
        // they come from the coded row and not from k.
        if (bounded && (weight < -128 || weight > 128 || weight * (1 << k) != whole)) return false;
        *stored = int16_t(weight);
        offsets[list] = row.offset;
      }
      // The kernels add the entry's offset once after the weighted sum: a
      // pair of lists takes the rounded mean of its two offsets, a single
      // list its own.
      const int32_t offset = used[0] && used[1] ? (offsets[0] + offsets[1] + 1) >> 1 : offsets[0] + offsets[1];
      // Each component has ten bits in two's complement: luma 0-9, Cb 10-19, Cr 20-29. An offset
      // of -3 is stored as 0x3FD.
      entry.offsetSums =
          (entry.offsetSums & ~fieldMask) | ((uint32_t(offset) & 0x3FFu) << (10 * component));
    }
  }
  return true;
}

uint16_t ComponentMask(uint32_t a, uint32_t b, uint32_t c) {
  // Builds one unbroken run of bits: luma 0-7, Cb 8-9, Cr 10-11. Luma alone gives 0x0FF and Cb
  // alone 0x300. Luma with Cr gives 0xFFF, so Cb's bits between them are set even if its flag is
  // zero. Without flags low is 12 and high 0, and the mask stays 0.
  const int32_t low = a != 0 ? 0 : b != 0 ? 8 : c != 0 ? 10 : 12;
  const int32_t high = c != 0 ? 12 : b != 0 ? 10 : a != 0 ? 8 : 0;
  uint16_t mask = 0;
  for (int32_t bit = low; bit < high; ++bit) mask = uint16_t(mask | (1u << bit));
  return mask;
}

// The field of a reference frame entry with the given parity (1 top,
// 2 bottom), or the entry itself when it has no field views.
const H2Picture* FieldOf(const H2Picture* picture, int32_t parity) {
  if (picture == nullptr || picture->IsField()) return picture;
  const H2Picture* view = parity == kH2TopField ? picture->topView : picture->bottomView;
  return view != nullptr ? view : picture;
}

// Needs a picture that is not null. When FieldOf gave back a frame for want of views, the parity
// still picks that field's order count from the frame.
int32_t FieldPoc(const H2Picture* picture, int32_t parity) {
  if (picture->IsField()) return picture->poc;
  return parity == kH2TopField ? picture->topPoc : picture->bottomPoc;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t D2MakeSliceMode(const H2Slice& slice, uint32_t featureWord) {
  // Both parameter sets are dereferenced without a test, so the slice must have them.
  const H2PictureParSet& pps = *slice.pps;
  const H2SequenceParSet& sps = *slice.sps;
  int32_t mode = 0;
  if (slice.mbaffFrame) mode |= kD2ModeMbaff;
  if (!pps.constrained_intra_pred_flag) mode |= kD2ModeUnconstrainedIntra;
  if (pps.weighted_pred_flag) mode |= kD2ModeWeightedPred;
  if (slice.direct_spatial_mv_pred_flag) mode |= kD2ModeSpatialDirect;
  if (sps.direct_8x8_inference_flag) mode |= kD2ModeDirect8x8Inference;
  if (slice.field_pic_flag) mode |= kD2ModeFieldPic;
  if (slice.bottom_field_flag) mode |= kD2ModeBottomField;
  if (pps.entropy_coding_mode_flag) mode |= kD2ModeCabac;
  if (pps.transform_8x8_mode_flag) mode |= kD2ModeTransform8x8;
  // Set from profile_idc 44, 83, 86, 100, 110, 122 or 244 when the SPS parsed.
  if (sps.highProfile) mode |= kD2ModeHighProfile;
  if (slice.nal_ref_idc != 0) mode |= kD2ModeReference;
  // slice_type 5 to 9 stands for the same types as 0 to 4, so 7 packs as 2. Adding 5 keeps a
  // negative value from spreading sign bits over the flags: -1 gives 4.
  mode |= (((slice.sliceType % 5) + 5) % 5) << kD2ModeSliceTypeShift;
  if ((featureWord & (1u << kFeatureSSSE3)) != 0) mode |= kD2ModeSsse3;
  return mode;
}

// Packs each context into one byte: twice the state index plus the most probable symbol. t is the
// standard's preCtxState less 1, so its clip to 1..126 becomes 0..125 here.
void D2InitCabacStates(const D2IduroriConstants& constants, int32_t table, int32_t qp,
                       uint8_t states[1024]) {
  const int32_t k = std::clamp(table, 0, 3);
  for (int32_t ctxIdx = 0; ctxIdx < 1024; ++ctxIdx) {
    const int32_t m = constants.cabacInit[k][ctxIdx][0];
    const int32_t n = constants.cabacInit[k][ctxIdx][1];
    // With m 20, n -15 and qp 26, t is 32 - 15 - 1 = 16 and the state 124 - 32 = 92: index 46,
    // symbol 0. A t of 63 gives 1: index 0, symbol 1.
    const int32_t t = ((m * qp) >> 4) + n - 1;
    int32_t state;
    if (t < 0) {
      state = 124;
    } else if (t > 125) {
      state = 125;
    } else {
      state = t > 62 ? 2 * t - 125 : 124 - 2 * t;
    }
    states[ctxIdx] = uint8_t(state);
  }
}

// Gives the DistScaleFactor of two references, or 2048 when the pair has none. 2048 lies outside
// the clamped range; D2FillWeightedPredSet shifts it to 512, above its limit of 128, and so keeps
// 32/32. s is 0 for frame macroblocks, 1 for top and 2 for bottom field macroblocks.
int32_t D2ComputeImplicitWeight(const H2RefPicLists& lists, const H2Picture& current, int32_t s,
                                int32_t i0, int32_t i1) {
  const int32_t shift = s > 0 ? 1 : 0;
  const int32_t e0 = i0 >> shift;
  const int32_t e1 = i1 >> shift;
  // A negative index stays negative after the shift, so this covers unused lists as well as
  // indices past the array.
  if (e0 < 0 || e1 < 0 || e0 >= H2RefPicLists::kMaxEntries || e1 >= H2RefPicLists::kMaxEntries) {
    return 2048;
  }
  const H2Picture* entry0 = lists.entries[0][e0].Get();
  const H2Picture* entry1 = lists.entries[1][e1].Get();
  if (entry0 == nullptr || entry1 == nullptr) return 2048;
  int32_t currPoc;
  int32_t poc0;
  int32_t poc1;
  const H2Picture* pic0 = entry0;
  const H2Picture* pic1 = entry1;
  if (s == 0) {
    currPoc = current.poc;
    poc0 = entry0->poc;
    poc1 = entry1->poc;
  } else {
    // Even indices take the field of the macroblock's own parity.
    const int32_t own = s == 1 ? kH2TopField : kH2BottomField;
    const int32_t other = s == 1 ? kH2BottomField : kH2TopField;
    // With s 2, index 3 means entry 1 and, being odd, its top field.
    const int32_t parity0 = (i0 & 1) == 0 ? own : other;
    const int32_t parity1 = (i1 & 1) == 0 ? own : other;
    currPoc = s == 1 ? current.topPoc : current.bottomPoc;
    pic0 = FieldOf(entry0, parity0);
    pic1 = FieldOf(entry1, parity1);
    poc0 = FieldPoc(entry0, parity0);
    poc1 = FieldPoc(entry1, parity1);
  }
  // Equal order counts must leave here, as td would be 0 and the division below would fault. The
  // clamp cannot turn a nonzero difference into 0.
  if (poc1 == poc0 || pic0->marking == kH2MarkingLongTerm || pic1->marking == kH2MarkingLongTerm) {
    return 2048;
  }
  const int32_t tb = std::clamp(currPoc - poc0, -128, 127);
  const int32_t td = std::clamp(poc1 - poc0, -128, 127);
  // References at order counts 0 and 8 with the current picture at 2 give tb 2, td 8, tx 16388 / 8
  // = 2048 and (4096 + 32) >> 6 = 64, a quarter of 256.
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

// Fills weight table s: one entry for every pair of reference indices, counting -1 for no
// reference, so (num0 + 1) * (num1 + 1) entries. Plain, implicit and explicit prediction share
// this layout. lists may be null; implicit mode then takes every reference as absent.
UlqResult D2FillWeightedPredSet(H2WeightedPredVars& set, int32_t s, const H2Slice& slice,
                                const H2Picture& current, const H2RefPicLists* lists) {
  set.lumaLog2Denom = 5;
  set.chromaLog2Denom = 5;
  const int32_t shift = s > 0 ? 1 : 0;
  // Field macroblocks of an MBAFF frame address the two fields of each reference frame, so sets 1
  // and 2 have twice the indices: 4 active frames give 8.
  const int32_t num0 = ActiveRefs(slice, 0) << shift;
  const int32_t num1 = ActiveRefs(slice, 1) << shift;
  const UlqResult grown = GrowWeightTable(set, (num1 + 1) * (num0 + 1));
  if (grown != 0) return grown;

  bool weighted = false;
  bool explicitMode = false;
  const int32_t sliceType = slice.sliceType % 5;
  if (sliceType == 0 || sliceType == 3) {
    weighted = explicitMode = slice.pps->weighted_pred_flag;
  } else if (sliceType == 1) {
    weighted = slice.pps->weighted_bipred_idc != 0;
    explicitMode = slice.pps->weighted_bipred_idc == 1;
  }
  // The bound is 3 for an MBAFF slice and 1 otherwise, so sets 1 and 2 of other slices are still
  // sized and filled, but with plain weights.
  if (s >= 2 * (slice.mbaffFrame ? 1 : 0) + 1) weighted = false;

  uint32_t flags[3] = {0, 0, 0};
  if (!weighted) {
    for (int32_t i1 = -1; i1 < num1; ++i1) {
      for (int32_t i0 = -1; i0 < num0; ++i0) {
        SetAllComponents(set.entries[(i1 + 1) * (num0 + 1) + (i0 + 1)],
                         DefaultPair(i0 >= 0, i1 >= 0));
      }
    }
  } else if (!explicitMode) {
    const int32_t length0 = lists != nullptr ? lists->counts[0] : 0;
    const int32_t length1 = lists != nullptr ? lists->counts[1] : 0;
    for (int32_t i1 = -1; i1 < num1; ++i1) {
      for (int32_t i0 = -1; i0 < num0; ++i0) {
        // An index past the end of the actual list counts as unused: if only list 0 has a picture
        // there, the pair gets 64/0.
        const bool use0 = i0 >= 0 && (i0 >> shift) < length0;
        const bool use1 = i1 >= 0 && (i1 >> shift) < length1;
        WeightPair pair = DefaultPair(use0, use1);
        if (use0 && use1) {
          const int32_t w = D2ComputeImplicitWeight(*lists, current, s, i0, i1) >> 2;
          // A factor of 64 gives w 16 and the pair 48/16. A factor of 128 gives w 32, which is the
          // plain pair and sets no flag. In this range 64 - w stays within -64..128 too.
          if (w >= -64 && w <= 128) {
            pair = {int16_t(64 - w), int16_t(w)};
            for (uint32_t& flag : flags) flag |= uint32_t(w ^ 32);
          }
        }
        SetAllComponents(set.entries[(i1 + 1) * (num0 + 1) + (i0 + 1)], pair);
      }
    }
  } else {
    // ExplicitPass replaces just ten bits of offsetSums at a time, so the word has to start from
    // zero.
    std::memset(static_cast<void*>(set.entries), 0,
                size_t(set.count) * sizeof(H2WeightedPredEntry));
    const H2PredWeightTable& table = slice.weights;
    const int32_t lumaDenom = std::min<int32_t>(table.luma_log2_weight_denom, 7);
    const int32_t chromaDenom = std::min<int32_t>(table.chroma_log2_weight_denom, 7);
    // The shift of components first..last (Cb and Cr share one, so a Cr
    // weight out of range repeats Cb too): the least that brings every
    // stored weight into -128..128 without dropping a bit of it. A one-list
    // weight above 64 beside an odd weight of a pair has none (halving the
    // pair's weight would change its samples): the weights then stay whole
    // under the coded denominator, which the kernels' 32-bit sums take.
    auto fill = [&](int32_t first, int32_t last, int32_t denominator) {
      // A one-list weight of 128 under denominator 7 doubles to 256, too large at k 0. At k 1 it
      // is 128 and fits, so fill returns 1 and the stored log2 denominator is 6.
      for (int32_t k = 0; k <= denominator; ++k) {
        bool fits = true;
        for (int32_t c = first; c <= last && fits; ++c) {
          fits = ExplicitPass(set, table, c, denominator, k, shift, num0, num1, flags[c], true);
        }
        if (fits) return k;
      }
      for (int32_t c = first; c <= last; ++c) {
        ExplicitPass(set, table, c, denominator, 0, shift, num0, num1, flags[c], false);
      }
      return 0;
    };
    set.lumaLog2Denom = uint8_t(lumaDenom - fill(0, 0, lumaDenom));
    set.chromaLog2Denom = uint8_t(chromaDenom - fill(1, 2, chromaDenom));
  }
  // Stays 0 when no weight or offset differs from plain prediction, even if the slice codes a
  // weight table.
  set.weightMask = ComponentMask(flags[0], flags[1], flags[2]);
  return 0;
}

// ---------------------------------------------------------------------------
// Parse context

UlqResult D2IduroriFrontUnit::SizeForPicture(D2IduroriPictureBlock* picture) {
  // Keeps a pointer to the block, not a copy, so the picture must outlive this unit's use of it.
  directModeVars = picture;
  widthInMbs = picture->widthInMbs;
  heightInMbs = picture->heightInMbs;
  heightInMapUnits = picture->heightInMapUnits;
  picSizeInMbs = widthInMbs * heightInMbs;
  // Rounds up to an even width and adds 2: 120 becomes 122, 45 becomes 48.
  paddedWidthInMbs = (widthInMbs + 3) & ~1;
  sliceIndex = -1;
  // A kernel must never run on arrays narrower than the picture: a growth
  // that fails is reported, and Prepare stops there.
  UlqResult result = 0;
  const UlqResult results[4] = {D2ArraySetCount(topNeighbourBytes, 16 * widthInMbs),
                                D2ArraySetCount(topCabacBytes, 32 * widthInMbs),
                                D2ArraySetCount(mbPairBytes, 8 * paddedWidthInMbs),
                                D2ArraySetCount(columnWords, 2 * paddedWidthInMbs)};
  for (UlqResult each : results) {
    // Keeps the first failure; all four growths have been tried by then.
    if (result == 0) result = each;
  }
  return result;
}

UlqResult D2IduroriFrontUnit::SetUpSlice(const H2Slice& slice, int32_t sliceNumber,
                                         CRelayLogger* dumpChannel) {
  const H2PictureParSet& pps = *slice.pps;
  sliceIndex = sliceNumber;
  // In an MBAFF frame first_mb_in_slice counts macroblock pairs, so 10 means address 20.
  firstMbAddr = slice.first_mb_in_slice << (slice.mbaffFrame ? 1 : 0);
  sliceQp = pps.picInitQp + slice.slice_qp_delta;
  // Refused before any neighbour store or CABAC state is touched, though sliceIndex and
  // firstMbAddr already belong to the refused slice.
  if (sliceQp < 0 || sliceQp > 51) return kD2QpOutOfRange;
  // The standard keeps these offsets in -12..12; adding 12 makes them 0..24.
  chromaQpOffset = pps.chroma_qp_index_offset + 12;
  secondChromaQpOffset = pps.second_chroma_qp_index_offset + 12;
  sliceMode = D2MakeSliceMode(slice, GetFeatureWord());
  // Becomes -1 for a list without active references.
  maxRefIdxL0 = ActiveRefs(slice, 0) - 1;
  maxRefIdxL1 = ActiveRefs(slice, 1) - 1;
  lastMbInRow = std::numeric_limits<int32_t>::max();

  const bool cabac = pps.entropy_coding_mode_flag;
  uint8_t* leftBytes = scratch + kD2ScratchLeftBytes;
  if (cabac) {
    FillArrayBytes(topNeighbourBytes, 16 * widthInMbs, kD2NoCabacNeighbour);
    std::memset(leftBytes, kD2NoCabacNeighbour, 32);
    FillArrayBytes(topCabacBytes, 32 * widthInMbs, 0);
    std::memset(scratch + kD2ScratchLeftMvd, 0, 32);
  } else {
    FillArrayBytes(topNeighbourBytes, 16 * widthInMbs, kD2NoCountNeighbour);
    std::memset(leftBytes, kD2NoCountNeighbour, 32);
  }
  FillArrayBytes(mbPairBytes, 8 * paddedWidthInMbs, kD2NoCountNeighbour);
  std::memset(scratch + kD2ScratchFurtherLeft, kD2NoCountNeighbour, 16);
  const int32_t words = std::clamp(2 * paddedWidthInMbs, 0, columnWords.count);
  std::fill(columnWords.items, columnWords.items + words, int16_t(kD2NoInfoNeighbour));
  topLeftInfo[0] = topLeftInfo[1] = kD2NoInfoNeighbour;
  leftInfo[0] = leftInfo[1] = kD2NoInfoNeighbour;
  qpDeltaTracker = 2;

  if (cabac) {
    const int32_t sliceType = slice.sliceType % 5;
    const int32_t table = sliceType == 2 || sliceType == 4 ? 3 : slice.cabac_init_idc;
    D2InitCabacStates(*constants, table, sliceQp, cabacStates);
  }
  if (dumpChannel != nullptr) {
    for (int32_t i = 0; i < 6; ++i) DumpScalingList(dumpChannel, i, pps.scalingLists[i], false);
    for (int32_t i = 6; i < 8; ++i) DumpScalingList(dumpChannel, i, pps.scalingLists[i], true);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Reconstruction context

UlqResult D2IduroriBackUnit::SetUpSlice(const H2Picture& current, const H2Slice& slice,
                                        int32_t sliceModeWord, int32_t sliceNumber,
                                        const H2RefPicLists* lists) {
  firstMbAddr = slice.first_mb_in_slice << (slice.mbaffFrame ? 1 : 0);
  sliceMode = sliceModeWord;
  // The kernel's plans of the last slice's tables go, and none is kept
  // until this slice's tables are all filled.
  weightPlansKept = 0;
  weightPlansMade = 0;

  const H2SliceGroupInfo& groups = slice.pps->sliceGroups;
  // The maps are rebuilt only when the slice groups differ from the cached copy; slices with the
  // same groups reuse the arrays.
  if (!sliceGroupCache->IsSameMap(groups)) {
    *sliceGroupCache = groups;
    H2SliceGroupMap built;
    built.Build(groups);
    const auto copy = [](CIntArray& target, const std::vector<int32_t>& source) {
      const UlqResult result = D2ArraySetCount(target, int32_t(source.size()));
      if (result == 0) std::copy(source.begin(), source.end(), target.items);
      return result;
    };
    UlqResult result = copy(sliceGroupMap, built.map);
    for (int32_t i = 0; i < 3 && result == 0; ++i) result = copy(nextMbMaps[i], built.next[i]);
    if (result != 0) {
      // The next slice rebuilds rather than trusting half-copied maps.
      sliceGroupCache->state = 0;
      return result;
    }
  }
  // The order of nextMbMaps: 0 for frames, 1 for fields, 2 for MBAFF frames.
  const int32_t structure = slice.field_pic_flag ? 1 : slice.mbaffFrame ? 2 : 0;
  // A kernel reads map[address] for every address of the picture.
  if (nextMbMaps[structure].count < picSizeInMbs) return kResultFail;
  // Points into the array's block, which a rebuild can replace, so it is taken anew for each
  // slice.
  nextMbMap = nextMbMaps[structure].items;

  const bool ssse3 = (GetFeatureWord() & (1u << kFeatureSSSE3)) != 0;
  // Without SSSE3 the upper half is taken from 16 places further on: entry 20 gets ChooseLuma(36).
  // Entries 0 to 15 are the same either way.
  for (int32_t e = 0; e < 32; ++e) lumaInterp[e] = H2_LOWPASSPRED::ChooseLuma(e >= 16 && !ssse3 ? e + 16 : e);
  // The same scheme with halves of 4: without SSSE3 entry 5 gets ChooseChroma(9).
  for (int32_t e = 0; e < 8; ++e) chromaInterp[e] = H2_LOWPASSPRED::ChooseChroma(e >= 4 && !ssse3 ? e + 4 : e);

  numRefIdxL0 = ActiveRefs(slice, 0);
  // A failure here returns with weightPlansKept still 0 and sliceIndex unchanged; both are set
  // only after the third table is filled.
  for (int32_t s = 0; s < 3; ++s) {
    const UlqResult result = D2FillWeightedPredSet(weightedPred[s], s, slice, current, lists);
    if (result != 0) return result;
  }
  weightPlansKept = 1;
  sliceIndex = sliceNumber;
  return 0;
}
