#pragma once
// Slice headers (NAL unit types 1 and 5): the header fields, reference-list
// modifications, prediction weights, reference-marking commands and the
// picture order counts of H.264 8.2.1, derived against the processor's
// picture-order-count context.
//
// Frame number offsets and picture order counts are derived in 64 bits: the
// peer chooses frame_num wraps, type-1 offset sums and deltas, so a slice
// whose counts leave int32 is refused instead of wrapping.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/recycled_object.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"

class CBitSource;

struct H2DecRefPicMarking {
  bool no_output_of_prior_pics_flag = false;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  int32_t count = 0;
  uint8_t operation[32] = {};
  int32_t value1[32] = {};
  int32_t value2[32] = {};
};

struct H2RefPicListMod {
  // ref_pic_list_modification for one list; at most min(limit, 64) commands.
  bool Parse(CBitSource& reader, int32_t limit);

  int32_t count = 0;
  uint8_t idc[64] = {};
  int32_t value[64] = {};
};

struct H2WeightEntry {
  int16_t lumaWeight = 1;
  int16_t lumaOffset = 0;
  int16_t cbWeight = 1;
  int16_t cbOffset = 0;
  int16_t crWeight = 1;
  int16_t crOffset = 0;
};

struct H2PredWeightTable {
  struct List {
    int32_t count = 0;
    H2WeightEntry entry[64];
  };
  List lists[2];
  uint8_t luma_log2_weight_denom = 0;
  uint8_t chroma_log2_weight_denom = 0;
};

// Picture-order-count state the processor carries between pictures.
struct H2PocContext {
  bool currentIsReference = false;
  bool currentHasMmco5 = false;
  int32_t currentPicOrderCntMsb = 0;
  int32_t currentPicOrderCntLsb = 0;
  bool currentIsBottomField = false;
  int32_t currentTopFieldOrderCnt = 0;
  bool prevRefHasMmco5 = false;
  int32_t prevPicOrderCntMsb = 0;
  int32_t prevPicOrderCntLsb = 0;
  bool prevRefIsBottomField = false;
  int32_t prevRefTopFieldOrderCnt = 0;
  int32_t currentFrameNum = -1;
  int32_t currentFrameNumOffset = 0;
  int32_t prevFrameNum = -1;
  int32_t prevFrameNumOffset = 0;
};

// What the slice parser needs of the processor (besides the SPS lookup).
class H2SliceParseContext : public H2SequenceParSetFinder {
 public:
  virtual H2PictureParSet* FindPictureParSet(int32_t id) = 0;
  virtual H2PocContext& GetPocContext() = 0;
};

class H2Slice : public CRecycledCountedObject {
 public:
  explicit H2Slice(const CRecycledCountedObjectStorePtr& store = CRecycledCountedObjectStorePtr());

  // slice_header(); the reader is left at the first bit of slice_data.
  bool ParseHeader(CBitSource& reader, H2SliceParseContext& context, int32_t nalUnitType, int32_t nalRefIdc);
  bool IsSamePicture(const H2Slice& other) const;

  bool PrepareToReuse() override;
  bool PrepareToRecycle() override;

  int32_t pic_parameter_set_id = 0;
  int32_t frame_num = 0;
  int32_t nal_ref_idc = 0;
  int32_t nal_unit_type = 0;
  int32_t first_mb_in_slice = 0;
  int32_t sliceType = 0;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  bool sliceTypeFixed = false;
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  bool mbaffFrame = false;
  int32_t idr_pic_id = -1;
  int32_t topFieldOrderCnt = 0;
  int32_t bottomFieldOrderCnt = 0;
  int32_t redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred_flag = false;
  bool sp_for_switch_flag = false;
  int32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  int32_t slice_qs_delta = 0;
  uint8_t deblocking[2] = {0, 0x66};
  int32_t numRefIdxActive[2] = {0, 0};
  H2DecRefPicMarking marking;
  H2RefPicListMod listMods[2];
  H2PredWeightTable weights;
  CCountedPtr<H2SequenceParSet> sps;
  CCountedPtr<H2PictureParSet> pps;

 private:
  bool ParseWeights(CBitSource& reader);
  bool ParseMarking(CBitSource& reader, H2PocContext& poc);
};
