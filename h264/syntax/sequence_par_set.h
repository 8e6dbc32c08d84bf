#pragma once
// Sequence parameter sets (NAL unit type 7) with their VUI, HRD parameters
// and scaling lists, the SPS extension (type 13) and the level limits.
//
// The parsers answer true or false and log nothing; the caller logs and
// keeps its previous state. Besides the standard's own limits the decoder
// refuses what none of its decoding paths handles (chroma other than 4:2:0,
// bit depths above 8, the lossless transform bypass) and pictures above the
// largest level it knows (level 5.2: 36,864 macroblocks, 543 on a side), so
// every size derived from an SPS fits comfortably in 32 bits.
#include <cstdint>

#include "base/objects/counted_object.h"

class CBitSource;
class CStringBuilder;

// Options word of the processor (its decode options).
struct H2ProcessorOptions {
  // Clamps the first CPB's HRD rates to the level limits instead of refusing
  // the SPS.
  static constexpr uint32_t kClampHrdToLevel = 1u << 0;
  // A B picture whose initial list 0 held fewer than two pictures is not
  // taken for unstable (its integrity is worked out as for any other).
  static constexpr uint32_t kSkipAvailabilityCheck = 1u << 1;
  // A preferred DPB size used to complete missing reorder and buffering
  // values.
  static constexpr int32_t kPreferredDpbFramesShift = 2;
  static constexpr uint32_t kPreferredDpbFramesMask = 0xFu;

  uint32_t value = 0;
  bool ClampHrdToLevel() const { return (value & kClampHrdToLevel) != 0; }
  bool SkipAvailabilityCheck() const { return (value & kSkipAvailabilityCheck) != 0; }
  int32_t PreferredDpbFrames() const {
    return static_cast<int32_t>((value >> kPreferredDpbFramesShift) & kPreferredDpbFramesMask);
  }
};

// One row of the level table (H.264 Table A-1).
struct H2LevelLimits {
  int32_t maxMbps;
  int32_t maxFs;
  int32_t maxDpbBytes;  // MaxDpbMbs x 384
  int32_t maxBr;        // units of 1,000 (VCL) or 1,200 (NAL) bits/s
  int32_t maxCpb;       // units of 1,000 or 1,200 bits
};
// The row for level_idc, null when there is none (level 1b included).
const H2LevelLimits* H2FindLevelLimits(int32_t levelIdc);

// Largest picture accepted: level 5.2's MaxFS and its side limit.
inline constexpr int32_t kH2MaxFrameMbs = 36864;
inline constexpr int32_t kH2MaxSideMbs = 543;

class H2ParameterSet : public virtual CCountedObject {
 public:
  int64_t streamPosition = 0;
  int32_t id = -1;
  bool referenced = false;
};

struct H2CpbSpec {
  int64_t bitRate = 0;
  int64_t cpbSize = 0;
  bool cbr_flag = false;
  int32_t initialCpbRemovalDelay = 0;
  int32_t initialCpbRemovalDelayOffset = 0;
};

class H2HrdParameters {
 public:
  bool Parse(CBitSource& reader, bool isVcl, const H2LevelLimits& levelRow, bool clampHrdToLevel);
  // This HRD's part of a buffering-period SEI: the initial CPB removal delay
  // and offset of every CPB (nothing when the HRD is absent). On false the
  // CPBs read before the shortage keep their new values.
  bool ParseBufferingPeriod(CBitSource& reader);
  bool IsSame(const H2HrdParameters& other) const;
  void Describe(CStringBuilder& builder) const;

  H2CpbSpec cpb[32];
  bool present = false;
  int32_t cpbCount = 1;
  int32_t initialCpbRemovalDelayLength = 24;
  int32_t cpbRemovalDelayLength = 24;
  int32_t dpbOutputDelayLength = 24;
  int32_t timeOffsetLength = 24;
};

class H2ScalingList {
 public:
  explicit H2ScalingList(int32_t listSize = 16);
  // scaling_list(): absent copies fallBack; useDefaultScalingMatrixFlag
  // copies defaultList.
  bool Parse(CBitSource& reader, const H2ScalingList& fallBack, const H2ScalingList& defaultList);
  // Copies `size` entries; null makes the list flat (16).
  void Assign(const uint8_t* table);
  void CopyFrom(const H2ScalingList& other) { Assign(other.entries); }
  bool IsSame(const H2ScalingList& other) const;
  void Describe(CStringBuilder& builder) const;

  int32_t size;
  int32_t maxValue = 16;
  uint8_t entries[64];
};

// The standard's default lists (Tables 7-3, 7-4), in scan order.
const H2ScalingList& H2DefaultScalingList4x4Intra();
const H2ScalingList& H2DefaultScalingList4x4Inter();
const H2ScalingList& H2DefaultScalingList8x8Intra();
const H2ScalingList& H2DefaultScalingList8x8Inter();

class H2SequenceParSet : public H2ParameterSet {
 public:
  H2SequenceParSet();

  // seq_parameter_set_rbsp from profile_idc to the trailing bits, the reader
  // just behind the NAL header. On false the contents are undefined.
  bool Parse(CBitSource& reader, int64_t position, H2ProcessorOptions options);
  // seq_parameter_set_extension_rbsp; members change only on success.
  bool ParseExtension(CBitSource& reader);
  // buffering_period() behind seq_parameter_set_id (the caller read it to
  // pick this SPS): the NAL HRD's delays, then, when those were read, the
  // VCL HRD's.
  bool ParseBufferingPeriod(CBitSource& reader);
  bool IsSame(const H2SequenceParSet& other) const;

  void Describe(CStringBuilder& builder) const;
  void DescribeBase(CStringBuilder& builder) const;
  void DescribeVUI(CStringBuilder& builder) const;
  void DescribeHRD(CStringBuilder& builder) const;
  void DescribeScalingLists(CStringBuilder& builder) const;

  // The sample aspect ratio the VUI codes (Table E-1 or the extended
  // pair); false when it is unspecified (aspect_ratio_idc 0 or no VUI).
  bool GetSampleAspectRatio(int32_t* width, int32_t* height) const;

  H2HrdParameters nalHrd;
  H2HrdParameters vclHrd;
  double frameRate = 0.0;
  double pixelAspectRatio = 1.0;
  int32_t profile_idc = 0;
  int32_t level_idc = 0;
  int32_t widthMbs = 0;
  int32_t heightMapUnits = 0;
  int32_t cropLeft = 0;
  int32_t cropRight = 0;
  int32_t cropTop = 0;
  int32_t cropBottom = 0;
  bool highProfile = false;
  bool constraint_set0_flag = false;
  bool constraint_set1_flag = false;
  bool constraint_set2_flag = false;
  bool delta_pic_order_always_zero_flag = false;
  bool frame_mbs_only_flag = false;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = false;
  bool gaps_in_frame_num_value_allowed_flag = false;
  int32_t log2MaxFrameNum = 4;
  int32_t maxFrameNum = 16;
  int32_t pic_order_cnt_type = 0;
  int32_t log2MaxPicOrderCntLsb = 4;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  int32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  int32_t max_num_ref_frames = 0;
  int32_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  int32_t bitDepthLuma = 8;
  int32_t bitDepthChroma = 8;
  int32_t aux_format_idc = 0;
  int32_t bitDepthAux = 8;
  int32_t alpha_opaque_value = -1;
  int32_t alpha_transparent_value = -1;
  bool alpha_incr_flag = false;
  bool additional_extension_flag = false;
  // Sums of up to 255 offsets of +-2^24 leave int32: kept in 64 bits.
  int64_t expectedDeltaPerPicOrderCntCycle = 0;
  int64_t offsetForRefFrameSum[256] = {};
  bool fixed_frame_rate_flag = false;
  bool low_delay_hrd_flag = false;
  bool pic_struct_present_flag = false;
  bool motion_vectors_over_pic_boundaries_flag = true;
  uint8_t videoSignal[4] = {5, 2, 2, 2};
  int32_t chroma_sample_loc_type_top_field = 0;
  int32_t chroma_sample_loc_type_bottom_field = 0;
  int32_t num_units_in_tick = 1001;
  int32_t time_scale = 60000;
  int32_t aspect_ratio_idc = 0;
  // Behind aspect_ratio_idc 255 only; 0 otherwise.
  int32_t sar_width = 0;
  int32_t sar_height = 0;
  // Without timing information num_units_in_tick and time_scale keep their
  // defaults, which a stream may also code: this tells the two apart.
  bool timing_info_present_flag = false;
  int32_t overscanInfo = 0;
  int32_t max_bytes_per_pic_denom = 0;
  int32_t max_bits_per_mb_denom = 0;
  int32_t log2_max_mv_length_horizontal = 0;
  int32_t log2_max_mv_length_vertical = 0;
  int32_t max_num_reorder_frames = -1;
  int32_t max_dec_frame_buffering = -1;
  int32_t widthPixels = 0;
  int32_t heightPixels = 0;
  int32_t frameHeightMbs = 0;
  int32_t maxDpbFrames = 0;
  int32_t offset_for_ref_frame[256] = {};
  H2ScalingList scalingLists[12];

 private:
  bool ParseVui(CBitSource& reader, const H2LevelLimits& level, H2ProcessorOptions options);
  void SetVuiDefaults();
};
