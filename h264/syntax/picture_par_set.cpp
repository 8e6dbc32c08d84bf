/*
 * Parses picture parameter sets and expands their slice-group syntax into maps that tell which
 * group a map unit belongs to. A PPS first finds its SPS, which supplies picture size, profile and
 * fallback scaling lists, and then lets the slice-group record read its own part. That record has
 * state 0 until its syntax is read, 1 afterwards, and 2 once a slice has supplied the change
 * cycle. Building the map comes last, since some map types depend on that cycle. The comparisons
 * tell a repeated set or map from a changed one.
 */
#include "h264/syntax/picture_par_set.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "base/text/string_builder.h"
#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"

using exp_golomb::Se;
using exp_golomb::Ue;

namespace {

// The smallest number of bits that can count v different values: 1 gives 0, 4 gives 2, 5 gives 3.
// The 64-bit shift keeps large values from overflowing.
int32_t CeilLog2(int64_t v) {
  int32_t bits = 0;
  while ((int64_t{1} << bits) < v) ++bits;
  return bits;
}

int32_t BitsLeft(const CBitSource& reader) { return reader.bitCount - reader.bitOffset; }

// more_rbsp_data(): anything but the stop bit and its zeros remains.
bool MoreRbspData(CBitSource& reader) {
  const int32_t left = BitsLeft(reader);
  // The stop bit and its zeros take at most 8 bits, so anything longer must hold data.
  if (left > 8) return true;
  // The optional tail needs at least 4 bits: two flags, one bit for the shortest offset, and the
  // stop bit.
  if (left < 4) return false;
  CBitSource& r = reader;
  // This is only a look ahead, so the position is put back for the caller. With 5 bits left, the
  // value 10000 means that nothing but the stop bit remains.
  const int32_t saved = r.bitOffset;
  const uint32_t bits = ReadLongBits(r, left);
  r.bitOffset = saved;
  return bits != (1u << (left - 1));
}

}  // namespace

// ---------------------------------------------------------------- slice groups

bool H2SliceGroupInfo::Parse(CBitSource& reader, int32_t picWidthMbs, int32_t picHeightMapUnits,
                             bool frameMbsOnly) {
  // Cleared first, so that a parse that stops early leaves a record that IsSame and IsSameMap do
  // not match with anything. The other resets matter when the same object is parsed again.
  state = 0;
  slice_group_map_type = 0;
  changeRate = 0;
  slice_group_change_direction_flag = false;
  values.clear();
  int32_t groupsMinus1 = 0;
  if (!Ue(reader, groupsMinus1, kExpGolombError - 1)) return false;
  numSliceGroups = groupsMinus1 + 1;
  const int32_t n = picWidthMbs * picHeightMapUnits;
  if (numSliceGroups > 1) {
    if (!Ue(reader, slice_group_map_type, 6)) return false;
    // Types 3 to 5 split the picture into one growing group and the rest, so they make sense only
    // with two groups.
    if (slice_group_map_type >= 3 && slice_group_map_type <= 5 && numSliceGroups != 2) return false;
    // The sizes come from the stream, so a failed allocation is treated like any other bad unit.
    try {
      switch (slice_group_map_type) {
        case 0:
          // Every run takes at least one bit: the unit bounds the storage.
          if (numSliceGroups > BitsLeft(reader)) return false;
          values.resize(static_cast<size_t>(numSliceGroups));
          for (int32_t& run : values) {
            if (!Ue(reader, run, n - 1)) return false;
          }
          break;
        case 2: {
          // A top-left and a bottom-right corner for each group but the last, which is the
          // background. Each number takes at least one bit, so the check limits the storage before
          // it is allocated.
          const int64_t count = 2 * int64_t{numSliceGroups - 1};
          if (count > BitsLeft(reader)) return false;
          values.resize(static_cast<size_t>(count));
          for (size_t i = 0; i < values.size(); i += 2) {
            if (!Ue(reader, values[i], n - 1) || !Ue(reader, values[i + 1], n - 1)) return false;
            if (values[i] > values[i + 1]) return false;
          }
          break;
        }
        case 3:
        case 4:
        case 5: {
          slice_group_change_direction_flag = ReadFlag(reader);
          int32_t rateMinus1 = 0;
          if (!Ue(reader, rateMinus1, n - 2)) return false;
          changeRate = rateMinus1 + 1;
          break;
        }
        case 6: {
          int32_t sizeMinus1 = 0;
          // The map has to give one id for each map unit, so any other size is refused.
          if (!Ue(reader, sizeMinus1, kExpGolombError - 1) || sizeMinus1 != n - 1) return false;
          const int32_t bits = CeilLog2(numSliceGroups);
          if (int64_t{n} * bits > BitsLeft(reader)) return false;
          values.resize(static_cast<size_t>(n));
          for (int32_t& id : values) {
            id = static_cast<int32_t>(ReadLongBits(reader, bits));
            // The fixed width can code more than there are groups: 5 groups need 3 bits, which
            // also reach 5, 6 and 7.
            if (id >= numSliceGroups) return false;
          }
          break;
        }
        default:
          break;
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Finds the fewest bits whose largest cycle still covers the picture. For 99 map units and a
  // rate of 10, 3 bits reach 7 * 10 = 70, too few, while 4 bits reach 150.
  changeCycleBits = 0;
  if (changeRate > 0) {
    while (((int64_t{1} << changeCycleBits) - 1) * changeRate < n) ++changeCycleBits;
  }
  state = 1;
  widthMbs = picWidthMbs;
  heightMapUnits = picHeightMapUnits;
  frame_mbs_only_flag = frameMbsOnly;
  slice_group_change_cycle = 0;
  mapUnitsInSliceGroup0 = 0;
  return RbspWithin(reader);
}

// Called for a slice header. The first call fixes the cycle and lifts the record to state 2; later
// calls only check that their slice carries the same cycle, and return false if not. For types
// without a cycle nothing is read and 0 is used.
bool H2SliceGroupInfo::ReadChangeCycle(CBitSource& reader) {
  int32_t cycle = 0;
  if (numSliceGroups > 1 && slice_group_map_type >= 3 && slice_group_map_type <= 5 && changeCycleBits > 0) {
    cycle = static_cast<int32_t>(ReadLongBits(reader, changeCycleBits));
  }
  if (state < 2) {
    slice_group_change_cycle = cycle;
    state = 2;
    // A cycle of 3 at rate 10 gives 30 units. A cycle of 15 would give 150 and is cut to the
    // picture's 99 in a picture of that size; the product is 64-bit so it cannot overflow first.
    mapUnitsInSliceGroup0 = static_cast<int32_t>(std::min<int64_t>(int64_t{cycle} * changeRate, MapUnits()));
    return true;
  }
  return cycle == slice_group_change_cycle;
}

// Compares the syntax from the PPS only; picture size and change cycle are left out. A record that
// was not parsed equals nothing, not even itself.
bool H2SliceGroupInfo::IsSame(const H2SliceGroupInfo& o) const {
  return state >= 1 && o.state >= 1 && numSliceGroups == o.numSliceGroups &&
         slice_group_map_type == o.slice_group_map_type && changeRate == o.changeRate &&
         changeCycleBits == o.changeCycleBits &&
         slice_group_change_direction_flag == o.slice_group_change_direction_flag && values == o.values;
}

// Compares everything Build depends on, so two records that match give the same map and tables.
// Both need state 2, because the change cycle is part of the result.
bool H2SliceGroupInfo::IsSameMap(const H2SliceGroupInfo& o) const {
  return state == 2 && o.state == 2 && widthMbs == o.widthMbs && heightMapUnits == o.heightMapUnits &&
         frame_mbs_only_flag == o.frame_mbs_only_flag && numSliceGroups == o.numSliceGroups &&
         slice_group_map_type == o.slice_group_map_type && changeRate == o.changeRate &&
         slice_group_change_direction_flag == o.slice_group_change_direction_flag &&
         slice_group_change_cycle == o.slice_group_change_cycle && values == o.values;
}

// Fills map with the group of each map unit, then the next tables, which lead from one macroblock
// to the following one of the same group. The stored sizes are checked again here, so a record
// that was never parsed leaves a plain map instead of reading out of bounds.
void H2SliceGroupMap::Build(const H2SliceGroupInfo& info) {
  const int32_t w = info.widthMbs;
  const int32_t h = info.heightMapUnits;
  const int32_t n = w * h;
  const int32_t groups = info.numSliceGroups;
  const int32_t d = info.slice_group_change_direction_flag ? 1 : 0;
  map.assign(static_cast<size_t>(std::max(n, 0)), 0);
  for (auto& table : next) table.clear();
  if (n <= 0) return;
  if (groups > 1) {
    switch (info.slice_group_map_type) {
      case 0: {
        if (info.values.size() != static_cast<size_t>(groups)) break;
        int32_t i = 0;
        // The runs are repeated until the picture is full, and each is stored as its length minus
        // one. Values {1, 0} over 7 units give 0 0 1 0 0 1 0. The loop ends because each run
        // covers at least one unit.
        do {
          for (int32_t g = 0; g < groups && i < n; i += info.values[g++] + 1) {
            for (int32_t j = 0; j <= info.values[g] && i + j < n; ++j) map[i + j] = g;
          }
        } while (i < n);
        break;
      }
      case 1:
        for (int32_t i = 0; i < n; ++i) {
          // Shifts the pattern by half the group count in each row: 4 units wide with 2 groups,
          // the rows read 0 1 0 1 and then 1 0 1 0.
          map[i] = static_cast<int32_t>(((i % w) + ((int64_t{i / w} * groups) / 2)) % groups);
        }
        break;
      case 2:
        std::fill(map.begin(), map.end(), groups - 1);
        if (info.values.size() != 2 * static_cast<size_t>(groups - 1)) break;
        // Goes from the highest group down, so where rectangles overlap the lowest number is
        // written last and wins.
        for (int32_t g = groups - 2; g >= 0; --g) {
          const int32_t tl = info.values[2 * g];
          const int32_t br = info.values[2 * g + 1];
          for (int32_t y = tl / w; y <= br / w; ++y) {
            for (int32_t x = tl % w; x <= br % w; ++x) map[y * w + x] = g;
          }
        }
        break;
      case 3: {
        // Group 0 grows out of the centre in a spiral and all else stays in group 1. The variables
        // left, top, right and bottom hold the box walked so far, and d selects the turning
        // direction.
        std::fill(map.begin(), map.end(), 1);
        int32_t x = (w - d) / 2;
        int32_t y = (h - d) / 2;
        int32_t left = x, top = y, right = x, bottom = y;
        int32_t xDir = d - 1;
        int32_t yDir = d;
        // The spiral visits every unit within 4(W + H) turns of N steps;
        // the bound only guards against a record that was never parsed.
        int64_t steps = 0;
        const int64_t maxSteps = 4 * int64_t{n} + 8 * int64_t{w + h};
        for (int32_t k = 0; k < info.mapUnitsInSliceGroup0 && steps < maxSteps; ++steps) {
          const bool vacant = map[y * w + x] == 1;
          if (vacant) map[y * w + x] = 0;
          // On reaching a side of the box, that side moves out by one, stopping at the picture
          // edge, and the walk turns by 90 degrees.
          if (xDir == -1 && x == left) {
            left = std::max(left - 1, 0);
            x = left;
            xDir = 0;
            yDir = 2 * d - 1;
          } else if (xDir == 1 && x == right) {
            right = std::min(right + 1, w - 1);
            x = right;
            xDir = 0;
            yDir = 1 - 2 * d;
          } else if (yDir == -1 && y == top) {
            top = std::max(top - 1, 0);
            y = top;
            xDir = 1 - 2 * d;
            yDir = 0;
          } else if (yDir == 1 && y == bottom) {
            bottom = std::min(bottom + 1, h - 1);
            y = bottom;
            xDir = 2 * d - 1;
            yDir = 0;
          } else {
            x += xDir;
            y += yDir;
          }
          // Counts only units newly taken. At the picture edge the walk crosses units it already
          // has, and those must not use up the group's size.
          if (vacant) ++k;
        }
        break;
      }
      case 4:
      case 5: {
        // The size of the leading part. With 99 units and 30 in group 0, direction 0 puts units 0
        // to 29 in group 0; direction 1 puts units 0 to 68 in group 1 and the last 30 in group 0.
        const int32_t upper = d != 0 ? n - info.mapUnitsInSliceGroup0 : info.mapUnitsInSliceGroup0;
        if (info.slice_group_map_type == 4) {
          for (int32_t i = 0; i < n; ++i) map[i] = i < upper ? d : 1 - d;
        } else {
          int32_t k = 0;
          // The same split as type 4, but counted down the columns, so the border between the
          // groups runs vertically.
          for (int32_t x = 0; x < w; ++x) {
            for (int32_t y = 0; y < h; ++y) map[y * w + x] = k++ < upper ? d : 1 - d;
          }
        }
        break;
      }
      case 6:
        if (info.values.size() == static_cast<size_t>(n)) map = info.values;
        break;
      default:
        break;
    }
  }

  // m(i): the next map unit of the same group in raster order, N for none.
  std::vector<int32_t> m(static_cast<size_t>(n));
  {
    std::unordered_map<int32_t, int32_t> last;
    // Going backwards, last holds the nearest later unit of each group, and a group met for the
    // first time gets n. The map 0 1 0 1 gives 2 3 4 4.
    for (int32_t i = n - 1; i >= 0; --i) {
      auto [it, inserted] = last.try_emplace(map[i], n);
      m[i] = it->second;
      it->second = i;
    }
  }
  // Here a map unit is one macroblock, so one table is enough and the other two stay empty.
  if (info.frame_mbs_only_flag) {
    next[0] = std::move(m);
    return;
  }
  // From here a map unit stands for one macroblock of a field, or for two of a frame. Table 1
  // serves fields, table 0 plain frames, and table 2 frames numbered in macroblock pairs. The
  // frame tables have 2n entries, with 2n as the end mark.
  next[1] = m;
  next[0].assign(2 * static_cast<size_t>(n), 2 * n);
  next[2].assign(2 * static_cast<size_t>(n), 2 * n);
  for (int32_t y = 0; y < h; ++y) {
    std::unordered_map<int32_t, int32_t> firstInRow;
    // Runs from right to left, so the leftmost column of each group is the one that stays.
    for (int32_t x = w - 1; x >= 0; --x) firstInRow[map[y * w + x]] = x;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = y * w + x;
      const int32_t mi = m[i];
      const bool sameRow = mi < n && mi / w == y;
      // Map unit row y covers frame rows 2y and 2y + 1. With a width of 4, unit 5 is column 1 of
      // row 1 and covers macroblocks 9 and 13.
      const int32_t upper = x + 2 * y * w;
      const int32_t lower = x + (2 * y + 1) * w;
      // The last macroblock of its group in the upper row is followed by the group's first one in
      // the lower row, as both rows share the same groups.
      next[0][upper] = sameRow ? (mi % w) + 2 * y * w : firstInRow[map[i]] + (2 * y + 1) * w;
      if (sameRow) {
        next[0][lower] = (mi % w) + (2 * y + 1) * w;
      } else {
        // The lower row is finished for this group, so the walk goes on in the upper frame row of
        // the next unit's row, or ends.
        next[0][lower] = mi == n ? 2 * n : (mi % w) + 2 * (mi / w) * w;
      }
      next[2][2 * i] = 2 * i + 1;
      // After the bottom macroblock comes the top one of the next unit's pair. For mi equal to n
      // this gives 2n, the end mark, without a special case.
      next[2][2 * i + 1] = 2 * mi;
    }
  }
}

// ---------------------------------------------------------------- PPS

H2PictureParSet::H2PictureParSet(int32_t ppsId) {
  id = ppsId;
  // Lists 6 to 11 are for 8x8 blocks and need 64 entries.
  for (int32_t i = 6; i < 12; ++i) scalingLists[i] = H2ScalingList(64);
  sliceGroups.numSliceGroups = 0;
}

// Expects the reader just behind the PPS id, which the caller has already read. After a false
// return the object is partly filled and should not be used.
bool H2PictureParSet::Parse(CBitSource& reader, H2SequenceParSetFinder& finder, int64_t position) {
  if (!Ue(reader, seq_parameter_set_id, 31)) return false;
  H2SequenceParSet* sps = finder.FindSequenceParSet(seq_parameter_set_id);
  if (sps == nullptr) return false;
  streamPosition = position;
  // Has to read the flag before the next line sets it: the first PPS that names this SPS records
  // its own position, later ones the position of the SPS.
  sequencePosition = sps->referenced ? sps->streamPosition : position;
  sps->referenced = true;
  entropy_coding_mode_flag = ReadFlag(reader);
  bottom_field_pic_order_in_frame_present_flag = ReadFlag(reader);
  if (!sliceGroups.Parse(reader, sps->widthMbs, sps->heightMapUnits, sps->frame_mbs_only_flag)) return false;
  int32_t l0 = 0, l1 = 0;
  if (!Ue(reader, l0, 31) || !Ue(reader, l1, 31)) return false;
  numRefIdxL0DefaultActive = l0 + 1;
  numRefIdxL1DefaultActive = l1 + 1;
  weighted_pred_flag = ReadFlag(reader);
  weighted_bipred_idc = static_cast<int32_t>(ReadLongBits(reader, 2));
  // Two bits can also code 3, which has no meaning in the standard.
  if (weighted_bipred_idc == 3) return false;
  int32_t qp = 0, qs = 0;
  if (!Se(reader, qp, -26, 25) || !Se(reader, qs, -26, 25)) return false;
  picInitQp = qp + 26;
  picInitQs = qs + 26;
  if (!Se(reader, chroma_qp_index_offset, -12, 12)) return false;
  // Stands when the optional tail is missing: the second chroma offset then equals the first.
  second_chroma_qp_index_offset = chroma_qp_index_offset;
  deblocking_filter_control_present_flag = ReadFlag(reader);
  constrained_intra_pred_flag = ReadFlag(reader);
  redundant_pic_cnt_present_flag = ReadFlag(reader);
  transform_8x8_mode_flag = false;
  pic_scaling_matrix_present_flag = false;
  int32_t count = sps->separate_colour_plane_flag ? 12 : 8;
  if (sps->highProfile && MoreRbspData(reader)) {
    transform_8x8_mode_flag = ReadFlag(reader);
    pic_scaling_matrix_present_flag = ReadFlag(reader);
    if (pic_scaling_matrix_present_flag) {
      if (!transform_8x8_mode_flag) count = 6;
      const H2ScalingList* defaults[12] = {
          &H2DefaultScalingList4x4Intra(), &H2DefaultScalingList4x4Intra(), &H2DefaultScalingList4x4Intra(),
          &H2DefaultScalingList4x4Inter(), &H2DefaultScalingList4x4Inter(), &H2DefaultScalingList4x4Inter(),
          &H2DefaultScalingList8x8Intra(), &H2DefaultScalingList8x8Inter(), &H2DefaultScalingList8x8Intra(),
          &H2DefaultScalingList8x8Inter(), &H2DefaultScalingList8x8Intra(), &H2DefaultScalingList8x8Inter()};
      for (int32_t i = 0; i < count; ++i) {
        const H2ScalingList* fallBack = nullptr;
        if (i == 0 || i == 3 || i == 6 || i == 7) {
          // Rule B takes the sequence's lists, rule A the defaults.
          fallBack = sps->seq_scaling_matrix_present_flag ? &sps->scalingLists[i] : defaults[i];
        } else {
          // Other lists fall back to the previous one of their kind: 4x4 lists to their direct
          // neighbour, 8x8 lists two back, since intra and inter alternate there (8 uses 6, 9 uses
          // 7). The loop must therefore run upwards, so that the source is ready.
          fallBack = &scalingLists[i < 6 ? i - 1 : i - 2];
        }
        if (!scalingLists[i].Parse(reader, *fallBack, *defaults[i])) return false;
      }
    }
    if (!Se(reader, second_chroma_qp_index_offset, -12, 12)) return false;
  }
  // Lists the PPS does not carry come from the SPS: all 12 without a matrix, or 6 to 11 when 8x8
  // transforms are off.
  const int32_t fromSps = pic_scaling_matrix_present_flag ? count : 0;
  for (int32_t i = fromSps; i < 12; ++i) scalingLists[i].CopyFrom(sps->scalingLists[i]);
  return CheckTrailingBits(reader, false);
}

// The stream positions are left out, so a set that is sent again later still counts as the same.
// The scaling lists are compared as resolved, fallbacks included.
bool H2PictureParSet::IsSame(const H2PictureParSet& o) const {
  if (!(id == o.id && seq_parameter_set_id == o.seq_parameter_set_id &&
        entropy_coding_mode_flag == o.entropy_coding_mode_flag &&
        bottom_field_pic_order_in_frame_present_flag == o.bottom_field_pic_order_in_frame_present_flag &&
        weighted_pred_flag == o.weighted_pred_flag &&
        deblocking_filter_control_present_flag == o.deblocking_filter_control_present_flag &&
        constrained_intra_pred_flag == o.constrained_intra_pred_flag &&
        redundant_pic_cnt_present_flag == o.redundant_pic_cnt_present_flag &&
        transform_8x8_mode_flag == o.transform_8x8_mode_flag &&
        pic_scaling_matrix_present_flag == o.pic_scaling_matrix_present_flag &&
        sliceGroups.IsSame(o.sliceGroups) && numRefIdxL0DefaultActive == o.numRefIdxL0DefaultActive &&
        numRefIdxL1DefaultActive == o.numRefIdxL1DefaultActive && weighted_bipred_idc == o.weighted_bipred_idc &&
        picInitQp == o.picInitQp && picInitQs == o.picInitQs && chroma_qp_index_offset == o.chroma_qp_index_offset &&
        second_chroma_qp_index_offset == o.second_chroma_qp_index_offset)) {
    return false;
  }
  for (int32_t i = 0; i < 8; ++i) {
    if (!scalingLists[i].IsSame(o.scalingLists[i])) return false;
  }
  return true;
}

// Writes one line of text, with the base fields and the scaling lists each in their own brackets.
void H2PictureParSet::Describe(CStringBuilder& builder) const {
  builder.AppendFormat(0, "PPS:[");
  DescribeBase(builder);
  builder.AppendFormat(0, " ");
  DescribeScalingLists(builder);
  builder.AppendFormat(0, "]");
}

void H2PictureParSet::DescribeBase(CStringBuilder& builder) const {
  builder.AppendFormat(0,
                       "Base:[ID:%d SeqID:%d %s PicOrderPresent:%d WeightedPred:%d DeblockingControlPresent:%d "
                       "ConstrainedIntra:%d",
                       id, seq_parameter_set_id, entropy_coding_mode_flag ? "CABAC" : "CAVLC",
                       bottom_field_pic_order_in_frame_present_flag, weighted_pred_flag,
                       deblocking_filter_control_present_flag, constrained_intra_pred_flag);
  builder.AppendFormat(0,
                       " RedundantPicCount:%d Transform8x8:%d ScalingMatrices:%d NumRefIdxL0Active:%d "
                       "NumRefIdxL1Active:%d WeightedBiPred:%d",
                       redundant_pic_cnt_present_flag, transform_8x8_mode_flag, pic_scaling_matrix_present_flag,
                       numRefIdxL0DefaultActive, numRefIdxL1DefaultActive, weighted_bipred_idc);
  // Closes the bracket opened by the first of the three calls, so their order matters.
  builder.AppendFormat(0, " InitQP:%d InitQS:%d ChromaQPIndexOffsetCb:%d ChromaQPIndexOffsetCr:%d]", picInitQp,
                       picInitQs, chroma_qp_index_offset, second_chroma_qp_index_offset);
}

void H2PictureParSet::DescribeScalingLists(CStringBuilder& builder) const {
  builder.AppendFormat(0, "ScalingLists:[");
  for (int32_t i = 0; i < 12; ++i) {
    builder.AppendFormat(0, " (%d):", i);
    scalingLists[i].Describe(builder);
  }
  builder.AppendFormat(0, "]");
}
