// Our accelerator records against the toolchain's own declarations, where it
// has them (it has no status record): same sizes, same field offsets.
#include <windows.h>

#include <dxva.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "libhwcodec/h2_dxva_h264_structs.h"

// The leading :: picks the toolchain's record and H2Dxva:: ours, so the two can share a name. A
// mismatch stops the build, and the stringized arguments say where: (DXVA_PicParams_H264, CurrPic)
// gives the message "DXVA_PicParams_H264::CurrPic".
#define TARNIX_SAME_FIELD(type, field) \
  static_assert(offsetof(::type, field) == offsetof(H2Dxva::type, field), #type "::" #field)

// The size checks also cover the bytes after the last field compared. The short slice record is
// compared by size alone.
static_assert(sizeof(::DXVA_PicParams_H264) == sizeof(H2Dxva::DXVA_PicParams_H264));
static_assert(sizeof(::DXVA_Qmatrix_H264) == sizeof(H2Dxva::DXVA_Qmatrix_H264));
static_assert(sizeof(::DXVA_Slice_H264_Short) == sizeof(H2Dxva::DXVA_Slice_H264_Short));
static_assert(sizeof(::DXVA_Slice_H264_Long) == sizeof(H2Dxva::DXVA_Slice_H264_Long));
TARNIX_SAME_FIELD(DXVA_PicParams_H264, CurrPic);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, num_ref_frames);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, wBitFields);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, StatusReportFeedbackNumber);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, RefFrameList);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, CurrFieldOrderCnt);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, FieldOrderCntList);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, pic_init_qs_minus26);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, pic_init_qp_minus26);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, FrameNumList);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, UsedForReferenceFlags);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, NonExistingFrameFlags);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, frame_num);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, redundant_pic_cnt_present_flag);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, slice_group_change_rate_minus1);
TARNIX_SAME_FIELD(DXVA_PicParams_H264, SliceGroupMap);
// The 8x8 lists start at 96, so this also pins the six 4x4 lists of 16 bytes ahead of them.
TARNIX_SAME_FIELD(DXVA_Qmatrix_H264, bScalingLists8x8);
TARNIX_SAME_FIELD(DXVA_Slice_H264_Long, first_mb_in_slice);
TARNIX_SAME_FIELD(DXVA_Slice_H264_Long, BitOffsetToSliceData);
TARNIX_SAME_FIELD(DXVA_Slice_H264_Long, slice_type);
TARNIX_SAME_FIELD(DXVA_Slice_H264_Long, slice_beta_offset_div2);
TARNIX_SAME_FIELD(DXVA_Slice_H264_Long, RefPicList);
// With RefPicList at 24, its 2 * 32 one-byte entries end at 88, where the weights begin; those
// take 2 * 32 * 3 * 2 values of two bytes, 768 in all, so slice_qs_delta follows at 856.
TARNIX_SAME_FIELD(DXVA_Slice_H264_Long, Weights);
TARNIX_SAME_FIELD(DXVA_Slice_H264_Long, slice_qs_delta);
TARNIX_SAME_FIELD(DXVA_Slice_H264_Long, slice_id);

namespace {

// The bit fields: the toolchain's named bits land where our shifts put them.
TEST(DxvaToolchainLayoutTest, PictureBitFieldsMatchOurShifts) {
  // offsetof cannot be applied to a bit field, so each row pairs a shift with a setter that writes
  // the toolchain's named field. The lambdas capture nothing and therefore convert to plain
  // function pointers.
  struct Case {
    int32_t shift;
    void (*set)(::DXVA_PicParams_H264&);
  } cases[] = {
      {H2Dxva::kDxvaFieldPicFlag, [](::DXVA_PicParams_H264& p) { p.field_pic_flag = 1; }},
      {H2Dxva::kDxvaMbaffFrameFlag, [](::DXVA_PicParams_H264& p) { p.MbaffFrameFlag = 1; }},
      {H2Dxva::kDxvaSpForSwitchFlag, [](::DXVA_PicParams_H264& p) { p.sp_for_switch_flag = 1; }},
      {H2Dxva::kDxvaChromaFormatIdc, [](::DXVA_PicParams_H264& p) { p.chroma_format_idc = 1; }},
      {H2Dxva::kDxvaRefPicFlag, [](::DXVA_PicParams_H264& p) { p.RefPicFlag = 1; }},
      {H2Dxva::kDxvaConstrainedIntraPredFlag, [](::DXVA_PicParams_H264& p) { p.constrained_intra_pred_flag = 1; }},
      {H2Dxva::kDxvaWeightedPredFlag, [](::DXVA_PicParams_H264& p) { p.weighted_pred_flag = 1; }},
      {H2Dxva::kDxvaWeightedBipredIdc, [](::DXVA_PicParams_H264& p) { p.weighted_bipred_idc = 1; }},
      {H2Dxva::kDxvaMbsConsecutiveFlag, [](::DXVA_PicParams_H264& p) { p.MbsConsecutiveFlag = 1; }},
      {H2Dxva::kDxvaFrameMbsOnlyFlag, [](::DXVA_PicParams_H264& p) { p.frame_mbs_only_flag = 1; }},
      {H2Dxva::kDxvaTransform8x8ModeFlag, [](::DXVA_PicParams_H264& p) { p.transform_8x8_mode_flag = 1; }},
      {H2Dxva::kDxvaMinLumaBipredSize8x8Flag, [](::DXVA_PicParams_H264& p) { p.MinLumaBipredSize8x8Flag = 1; }},
      {H2Dxva::kDxvaIntraPicFlag, [](::DXVA_PicParams_H264& p) { p.IntraPicFlag = 1; }},
  };
  for (const Case& c : cases) {
    ::DXVA_PicParams_H264 theirs = {};
    // The record starts zeroed, so the word afterwards holds just what this setter wrote. Writing
    // 1 to a two-bit field sets its lowest bit: chroma_format_idc with shift 4 must give 16.
    c.set(theirs);
    // EXPECT lets the loop go on after a mismatch, and the streamed shift tells which row failed.
    EXPECT_EQ(1u << c.shift, theirs.wBitFields) << c.shift;
  }
}

}  // namespace
