#pragma once
// A slice header with its SPS and PPS as the software blitter's tests need
// it: a frame of width x height macroblocks in one slice group, SliceQPY 26;
// with fields, a sequence whose map units are field macroblock pairs.
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"

namespace h264_testing {

inline CCountedPtr<H2Slice> MakeBlitterSlice(int32_t width, int32_t height, int32_t sliceType,
                                             bool fields = false) {
  CCountedPtr<H2Slice> slice(new H2Slice());
  slice->sps = new H2SequenceParSet();
  slice->sps->widthMbs = width;
  slice->sps->frameHeightMbs = height;
  slice->sps->heightMapUnits = fields ? height / 2 : height;
  slice->pps = new H2PictureParSet(0);
  slice->pps->picInitQp = 26;
  slice->pps->sliceGroups.widthMbs = width;
  slice->pps->sliceGroups.heightMapUnits = slice->sps->heightMapUnits;
  slice->pps->sliceGroups.frame_mbs_only_flag = !fields;
  slice->sliceType = sliceType;
  slice->nal_ref_idc = 1;
  return slice;
}

}  // namespace h264_testing
