#pragma once
// Picture parameter sets (NAL unit type 8): their slice-group (flexible
// macroblock ordering) data, the completion of their twelve scaling lists
// from the sequence parameter set, comparison and description.
#include <cstdint>
#include <vector>

#include "h264/syntax/sequence_par_set.h"

class CBitSource;
class CStringBuilder;

// Where a PPS finds the SPS it refers to (the processor answers the live SPS
// when its id matches).
class H2SequenceParSetFinder {
 public:
  virtual ~H2SequenceParSetFinder() = default;
  virtual H2SequenceParSet* FindSequenceParSet(int32_t id) = 0;
};

class H2SliceGroupInfo {
 public:
  // num_slice_groups_minus1 and the map description that follows it.
  bool Parse(CBitSource& reader, int32_t picWidthMbs, int32_t picHeightMapUnits, bool frameMbsOnly);
  // slice_group_change_cycle of a slice header; false when it differs from
  // the value recorded by an earlier slice.
  bool ReadChangeCycle(CBitSource& reader);
  bool IsSame(const H2SliceGroupInfo& other) const;
  bool IsSameMap(const H2SliceGroupInfo& other) const;
  int32_t MapUnits() const { return widthMbs * heightMapUnits; }

  int32_t state = 0;  // 0 empty, 1 parsed, 2 change cycle recorded
  int32_t numSliceGroups = 1;
  int32_t slice_group_map_type = 0;
  int32_t changeRate = 0;
  std::vector<int32_t> values;
  int32_t changeCycleBits = 0;
  bool slice_group_change_direction_flag = false;
  int32_t slice_group_change_cycle = 0;
  int32_t widthMbs = 0;
  int32_t heightMapUnits = 0;
  bool frame_mbs_only_flag = true;
  int32_t mapUnitsInSliceGroup0 = 0;
};

// The map of map units to slice groups and the next-macroblock tables the
// reconstruction walks (N = the record's map units):
//   next[0]: frame_mbs_only 1: the next map unit of the same group (N);
//            else frame pictures without MBAFF (2N entries),
//   next[1]: field pictures (N), built when frame_mbs_only is 0,
//   next[2]: MBAFF frames (2N), built when frame_mbs_only is 0.
// An entry equal to the table's size means "none".
class H2SliceGroupMap {
 public:
  void Build(const H2SliceGroupInfo& info);

  std::vector<int32_t> map;
  std::vector<int32_t> next[3];
};

class H2PictureParSet : public H2ParameterSet {
 public:
  explicit H2PictureParSet(int32_t ppsId = 0);

  // pic_parameter_set_rbsp from seq_parameter_set_id on (the reader stands
  // behind pic_parameter_set_id).
  bool Parse(CBitSource& reader, H2SequenceParSetFinder& finder, int64_t position);
  bool IsSame(const H2PictureParSet& other) const;
  void Describe(CStringBuilder& builder) const;
  void DescribeBase(CStringBuilder& builder) const;
  void DescribeScalingLists(CStringBuilder& builder) const;

  int64_t sequencePosition = 0;
  int32_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  bool weighted_pred_flag = false;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  H2SliceGroupInfo sliceGroups;
  int32_t numRefIdxL0DefaultActive = 0;
  int32_t numRefIdxL1DefaultActive = 0;
  int32_t weighted_bipred_idc = 0;
  int32_t picInitQp = 0;
  int32_t picInitQs = 0;
  int32_t chroma_qp_index_offset = 0;
  int32_t second_chroma_qp_index_offset = 0;
  H2ScalingList scalingLists[12];
};
