#pragma once
// The accelerator's H.264 buffer records, declared here so both builds (and
// the portable fillers) share one layout. Bit fields are kept as whole words
// with explicit shifts: their placement then does not depend on a
// compiler's bit-field rules, and the sizes and offsets are pinned below.
// They live in a namespace so that the Windows build can set them beside the
// toolchain's own declarations and compare the two.
#include <cstddef>
#include <cstdint>

namespace H2Dxva {

#pragma pack(push, 1)

// Low 7 bits: surface index; bit 7: the associated flag (bottom field or
// long-term, by context). 0xFF: no entry.
struct DXVA_PicEntry_H264 {
  uint8_t bPicEntry;
};

struct DXVA_PicParams_H264 {
  uint16_t wFrameWidthInMbsMinus1;
  uint16_t wFrameHeightInMbsMinus1;
  DXVA_PicEntry_H264 CurrPic;
  uint8_t num_ref_frames;
  uint16_t wBitFields;
  uint8_t bit_depth_luma_minus8;
  uint8_t bit_depth_chroma_minus8;
  uint16_t Reserved16Bits;
  uint32_t StatusReportFeedbackNumber;
  DXVA_PicEntry_H264 RefFrameList[16];
  int32_t CurrFieldOrderCnt[2];
  int32_t FieldOrderCntList[16][2];
  int8_t pic_init_qs_minus26;
  int8_t chroma_qp_index_offset;
  int8_t second_chroma_qp_index_offset;
  uint8_t ContinuationFlag;
  int8_t pic_init_qp_minus26;
  uint8_t num_ref_idx_l0_active_minus1;
  uint8_t num_ref_idx_l1_active_minus1;
  uint8_t Reserved8BitsA;
  uint16_t FrameNumList[16];
  uint32_t UsedForReferenceFlags;
  uint16_t NonExistingFrameFlags;
  uint16_t frame_num;
  uint8_t log2_max_frame_num_minus4;
  uint8_t pic_order_cnt_type;
  uint8_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t entropy_coding_mode_flag;
  uint8_t pic_order_present_flag;
  uint8_t num_slice_groups_minus1;
  uint8_t slice_group_map_type;
  uint8_t deblocking_filter_control_present_flag;
  uint8_t redundant_pic_cnt_present_flag;
  uint8_t Reserved8BitsB;
  uint16_t slice_group_change_rate_minus1;
  uint8_t SliceGroupMap[810];
};

// wBitFields, lowest bit first: (shift, width).
enum DXVAPicParamsH264Bit : int32_t {
  kDxvaFieldPicFlag = 0,
  kDxvaMbaffFrameFlag = 1,
  kDxvaResidualColourTransformFlag = 2,
  kDxvaSpForSwitchFlag = 3,
  kDxvaChromaFormatIdc = 4,  // 2 bits
  kDxvaRefPicFlag = 6,
  kDxvaConstrainedIntraPredFlag = 7,
  kDxvaWeightedPredFlag = 8,
  kDxvaWeightedBipredIdc = 9,  // 2 bits
  kDxvaMbsConsecutiveFlag = 11,
  kDxvaFrameMbsOnlyFlag = 12,
  kDxvaTransform8x8ModeFlag = 13,
  kDxvaMinLumaBipredSize8x8Flag = 14,
  kDxvaIntraPicFlag = 15,
};

struct DXVA_Qmatrix_H264 {
  uint8_t bScalingLists4x4[6][16];
  uint8_t bScalingLists8x8[2][64];
};

struct DXVA_Slice_H264_Short {
  uint32_t BSNALunitDataLocation;
  uint32_t SliceBytesInBuffer;
  uint16_t wBadSliceChopping;
};

struct DXVA_Slice_H264_Long {
  uint32_t BSNALunitDataLocation;
  uint32_t SliceBytesInBuffer;
  uint16_t wBadSliceChopping;
  uint16_t first_mb_in_slice;
  uint16_t NumMbsForSlice;
  uint16_t BitOffsetToSliceData;
  uint8_t slice_type;
  uint8_t luma_log2_weight_denom;
  uint8_t chroma_log2_weight_denom;
  uint8_t num_ref_idx_l0_active_minus1;
  uint8_t num_ref_idx_l1_active_minus1;
  int8_t slice_alpha_c0_offset_div2;
  int8_t slice_beta_offset_div2;
  uint8_t Reserved8Bits;
  DXVA_PicEntry_H264 RefPicList[2][32];
  // [list][entry][luma, Cb, Cr][weight, offset]
  int16_t Weights[2][32][3][2];
  int8_t slice_qs_delta;
  int8_t slice_qp_delta;
  uint8_t redundant_pic_cnt;
  uint8_t direct_spatial_mv_pred_flag;
  uint8_t cabac_init_idc;
  uint8_t disable_deblocking_filter_idc;
  uint16_t slice_id;
};

struct DXVA_Status_H264 {
  uint32_t StatusReportFeedbackNumber;
  DXVA_PicEntry_H264 CurrPic;
  uint8_t field_pic_flag;
  uint8_t bDXVA_Func;
  uint8_t bBufType;
  uint8_t bStatus;
  uint8_t bReserved8Bits;
  uint16_t wNumMbsAffected;
};

#pragma pack(pop)

static_assert(sizeof(DXVA_PicEntry_H264) == 1);
static_assert(sizeof(DXVA_PicParams_H264) == 1040);
static_assert(offsetof(DXVA_PicParams_H264, CurrPic) == 4);
static_assert(offsetof(DXVA_PicParams_H264, wBitFields) == 6);
static_assert(offsetof(DXVA_PicParams_H264, StatusReportFeedbackNumber) == 12);
static_assert(offsetof(DXVA_PicParams_H264, RefFrameList) == 16);
static_assert(offsetof(DXVA_PicParams_H264, CurrFieldOrderCnt) == 32);
static_assert(offsetof(DXVA_PicParams_H264, FieldOrderCntList) == 40);
static_assert(offsetof(DXVA_PicParams_H264, pic_init_qs_minus26) == 168);
static_assert(offsetof(DXVA_PicParams_H264, FrameNumList) == 176);
static_assert(offsetof(DXVA_PicParams_H264, UsedForReferenceFlags) == 208);
static_assert(offsetof(DXVA_PicParams_H264, frame_num) == 214);
static_assert(offsetof(DXVA_PicParams_H264, slice_group_change_rate_minus1) == 228);
static_assert(offsetof(DXVA_PicParams_H264, SliceGroupMap) == 230);
static_assert(sizeof(DXVA_Qmatrix_H264) == 224);
static_assert(offsetof(DXVA_Qmatrix_H264, bScalingLists8x8) == 96);
static_assert(sizeof(DXVA_Slice_H264_Short) == 10);
static_assert(sizeof(DXVA_Slice_H264_Long) == 864);
static_assert(offsetof(DXVA_Slice_H264_Long, first_mb_in_slice) == 10);
static_assert(offsetof(DXVA_Slice_H264_Long, slice_type) == 16);
static_assert(offsetof(DXVA_Slice_H264_Long, RefPicList) == 24);
static_assert(offsetof(DXVA_Slice_H264_Long, Weights) == 88);
static_assert(offsetof(DXVA_Slice_H264_Long, slice_qs_delta) == 856);
static_assert(offsetof(DXVA_Slice_H264_Long, slice_id) == 862);
static_assert(sizeof(DXVA_Status_H264) == 12);
static_assert(offsetof(DXVA_Status_H264, bStatus) == 8);
static_assert(offsetof(DXVA_Status_H264, wNumMbsAffected) == 10);

}  // namespace H2Dxva
