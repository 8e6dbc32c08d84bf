/*
 * Reads an H.264 slice header into an H2Slice and derives its picture order counts. ParseHeader
 * drives the work: it finds the parameter sets through the context, because they decide which
 * fields follow and how wide they are, then takes the fields in stream order and hands list
 * modifications, weights and marking commands to their own parsers. It reads the prev fields of
 * H2PocContext and writes the current ones, which waits until the last check has passed, apart
 * from the flag for marking operation 5. A false return can leave the slice partly filled.
 */
#include "h264/syntax/slice_header.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"
#include "codec/nal_unit_types.h"

using exp_golomb::Se;
using exp_golomb::Ue;

namespace {

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

constexpr int32_t kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4;

}  // namespace

// An absent modification flag is a valid empty list, but once the flag is set at least one command
// must come before the end code 3.
bool H2RefPicListMod::Parse(CBitSource& reader, int32_t limit) {
  count = 0;
  if (!ReadFlag(reader)) return true;
  const int32_t room = std::min(limit, 64);
  for (;;) {
    int32_t code = 0;
    if (!Ue(reader, code, 3)) return false;
    if (code == 3) return count > 0;
    // Tested after the end code, so a list of exactly room commands still passes; it also keeps
    // count inside the 64-entry arrays. With limit 1, a second command is refused.
    if (count >= room) return false;
    int32_t value = 0;
    if (!Ue(reader, value, kExpGolombError - 1)) return false;
    idc[count] = static_cast<uint8_t>(code);
    this->value[count] = value;
    ++count;
  }
}

H2Slice::H2Slice(const CRecycledCountedObjectStorePtr& store) : CRecycledCountedObject(store) {}

bool H2Slice::PrepareToReuse() {
  if (!CRecycledCountedObject::PrepareToReuse()) return false;
  pic_parameter_set_id = frame_num = nal_ref_idc = nal_unit_type = first_mb_in_slice = sliceType = 0;
  sliceTypeFixed = field_pic_flag = bottom_field_flag = mbaffFrame = false;
  idr_pic_id = topFieldOrderCnt = bottomFieldOrderCnt = redundant_pic_cnt = 0;
  direct_spatial_mv_pred_flag = sp_for_switch_flag = false;
  cabac_init_idc = 0;
  slice_qs_delta = 0;
  listMods[1].count = 0;
  return true;
}

// Drops the counted references, so that a slice waiting in the store does not keep old parameter
// sets alive.
bool H2Slice::PrepareToRecycle() {
  sps = nullptr;
  pps = nullptr;
  return CRecycledCountedObject::PrepareToRecycle();
}

// Compares values derived by ParseHeader, so both slices must have been parsed. first_mb_in_slice
// is left out because slices of one picture differ in it. nal_ref_idc is compared by value, so 1
// and 2 count as different pictures.
bool H2Slice::IsSamePicture(const H2Slice& o) const {
  if (frame_num != o.frame_num || field_pic_flag != o.field_pic_flag || bottom_field_flag != o.bottom_field_flag ||
      nal_ref_idc != o.nal_ref_idc || topFieldOrderCnt != o.topFieldOrderCnt ||
      bottomFieldOrderCnt != o.bottomFieldOrderCnt || nal_unit_type != o.nal_unit_type) {
    return false;
  }
  // idr_pic_id tells two IDR pictures in a row apart, as both have frame_num 0; for other slices
  // it is -1 and carries no information.
  return !(nal_unit_type == kNalSliceIdr && o.nal_unit_type == kNalSliceIdr && idr_pic_id != o.idr_pic_id);
}

bool H2Slice::ParseHeader(CBitSource& reader, H2SliceParseContext& context, int32_t nalUnitType,
                          int32_t nalRefIdc) {
  H2PocContext& poc = context.GetPocContext();
  const bool idr = nalUnitType == kNalSliceIdr;
  int32_t firstMb = 0;
  if (!Ue(reader, firstMb, kExpGolombError - 1)) return false;
  int32_t type = 0;
  if (!Ue(reader, type, 9)) return false;
  // Types 5 to 9 repeat 0 to 4 and add the promise that sliceTypeFixed records: 7 becomes type 2
  // with the flag set.
  sliceType = type % 5;
  sliceTypeFixed = type >= 5;
  if (!Ue(reader, pic_parameter_set_id, 255)) return false;
  H2PictureParSet* newPps = context.FindPictureParSet(pic_parameter_set_id);
  if (newPps == nullptr) return false;
  H2SequenceParSet* newSps = context.FindSequenceParSet(newPps->seq_parameter_set_id);
  if (newSps == nullptr) return false;
  // The slice holds counted references to both sets, which keeps s and p below valid for the whole
  // parse.
  if (pps.Get() != newPps) pps = newPps;
  if (sps.Get() != newSps) sps = newSps;
  const H2SequenceParSet& s = *sps;
  const H2PictureParSet& p = *pps;

  // Reads exactly log2MaxFrameNum bits, so the value needs no range check. It stays in a local
  // until the header is accepted.
  const int32_t frameNum = static_cast<int32_t>(ReadLongBits(reader, s.log2MaxFrameNum));
  field_pic_flag = false;
  bottom_field_flag = false;
  if (!s.frame_mbs_only_flag) {
    field_pic_flag = ReadFlag(reader);
    if (field_pic_flag) bottom_field_flag = ReadFlag(reader);
  }
  if (idr && frameNum != 0) return false;
  mbaffFrame = s.mb_adaptive_frame_field_flag && !field_pic_flag;
  // The first macroblock must lie inside the picture (MBAFF counts pairs).
  const int64_t picSizeInMbs = int64_t{s.widthMbs} * (s.frameHeightMbs / (field_pic_flag ? 2 : 1));
  // The product is taken in 64 bits because firstMb can be nearly as large as the reader allows.
  // For a frame of 11 x 10 macroblocks with MBAFF, 54 gives 108 < 110 and passes, while 55 gives
  // 110 and is refused.
  if (int64_t{firstMb} * (mbaffFrame ? 2 : 1) >= picSizeInMbs) return false;
  first_mb_in_slice = firstMb;
  idr_pic_id = -1;
  if (idr && !Ue(reader, idr_pic_id, 65535)) return false;

  int64_t frameNumOffset = 0;
  if (!idr) {
    // A frame_num lower than the previous one means the counter wrapped. With previous number 15,
    // offset 32 and maxFrameNum 16, frame_num 0 gives offset 48. After operation 5 the count
    // restarts from offset 0.
    frameNumOffset = poc.prevRefHasMmco5 ? 0 : poc.prevFrameNumOffset;
    if (poc.prevFrameNum > frameNum) frameNumOffset += s.maxFrameNum;
  }
  // Must come before the type 1 branch, whose bound on cycles relies on it, and before the
  // narrowing store into the context at the end.
  if (!FitsInt32(frameNumOffset)) return false;

  int64_t top = 0;
  int64_t bottom = 0;
  int32_t lsb = 0;
  int64_t msb = 0;
  if (s.pic_order_cnt_type == 0) {
    lsb = static_cast<int32_t>(ReadLongBits(reader, s.log2MaxPicOrderCntLsb));
    int32_t deltaBottom = 0;
    if (p.bottom_field_pic_order_in_frame_present_flag && !field_pic_flag &&
        !Se(reader, deltaBottom, -kExpGolombError + 1, kExpGolombError - 1)) {
      return false;
    }
    int64_t prevMsb = poc.prevPicOrderCntMsb;
    int64_t prevLsb = poc.prevPicOrderCntLsb;
    if (idr) {
      prevMsb = prevLsb = 0;
    } else if (poc.prevRefHasMmco5) {
      // Operation 5 reset the counts of the previous reference picture, so prediction starts from
      // its top field count, or from 0 if it was a bottom field.
      prevMsb = 0;
      prevLsb = poc.prevRefIsBottomField ? 0 : poc.prevRefTopFieldOrderCnt;
    }
    const int64_t maxLsb = int64_t{1} << s.log2MaxPicOrderCntLsb;
    msb = prevMsb;
    // Only the low part of the count is sent; the high part is the one that puts the result
    // nearest to the previous reference. With maxLsb 16 and previous msb 32, lsb 2 after 14 moves
    // msb to 48 and gives 50, while lsb 14 after 2 moves it to 16 and gives 30. A distance of
    // exactly 8 counts as a wrap only when lsb fell.
    if (prevLsb - lsb >= maxLsb / 2) {
      msb = prevMsb + maxLsb;
    } else if (lsb - prevLsb > maxLsb / 2) {
      msb = prevMsb - maxLsb;
    }
    top = msb + lsb;
    bottom = top + deltaBottom;
  } else if (s.pic_order_cnt_type == 1) {
    int32_t delta0 = 0;
    int32_t delta1 = 0;
    if (!s.delta_pic_order_always_zero_flag) {
      if (!Se(reader, delta0, -kExpGolombError + 1, kExpGolombError - 1)) return false;
      if (p.bottom_field_pic_order_in_frame_present_flag && !field_pic_flag &&
          !Se(reader, delta1, -kExpGolombError + 1, kExpGolombError - 1)) {
        return false;
      }
    }
    const int32_t cycle = s.num_ref_frames_in_pic_order_cnt_cycle;
    // An empty cycle forces absFrameNum to 0, which also keeps the divisions by cycle below from
    // being reached with 0.
    int64_t absFrameNum = cycle > 0 ? frameNumOffset + frameNum : 0;
    if (nalRefIdc == 0 && absFrameNum > 0) --absFrameNum;
    int64_t expected = 0;
    if (absFrameNum > 0) {
      const int64_t cycles = (absFrameNum - 1) / cycle;
      const int64_t perCycle = s.expectedDeltaPerPicOrderCntCycle;
      // |perCycle| < 2^33 and cycles < 2^32: bound the product before it is
      // taken; anything this large leaves int32 anyway.
      if (cycles != 0 && std::llabs(perCycle) > (int64_t{1} << 40) / cycles) return false;
      // Whole cycles plus the running sum inside the current one. Offsets {2, 4} have sums {2, 6}
      // and 6 per cycle, so absFrameNum 3 gives 1 * 6 + 2 = 8.
      expected = cycles * perCycle + s.offsetForRefFrameSum[(absFrameNum - 1) % cycle];
    }
    if (nalRefIdc == 0) expected += s.offset_for_non_ref_pic;
    top = expected + delta0;
    bottom = top + s.offset_for_top_to_bottom_field + delta1;
  } else {
    if (!idr) {
      // Type 2 sends no count: output order is decoding order. Reference frame 3 gets 6 and a
      // non-reference frame 3 gets 5, just below it.
      top = 2 * (frameNumOffset + frameNum);
      if (nalRefIdc == 0) --top;
    }
    bottom = top;
  }
  // msb is tested too, because it is narrowed and stored in the context even when top itself fits.
  if (!FitsInt32(top) || !FitsInt32(bottom) || !FitsInt32(msb)) return false;
  topFieldOrderCnt = static_cast<int32_t>(top);
  bottomFieldOrderCnt = static_cast<int32_t>(bottom);

  redundant_pic_cnt = 0;
  if (p.redundant_pic_cnt_present_flag && !Ue(reader, redundant_pic_cnt, 127)) return false;
  direct_spatial_mv_pred_flag = false;
  if (sliceType == kSliceB) direct_spatial_mv_pred_flag = ReadFlag(reader);

  numRefIdxActive[0] = p.numRefIdxL0DefaultActive;
  numRefIdxActive[1] = p.numRefIdxL1DefaultActive;
  if (sliceType == kSliceP || sliceType == kSliceSP || sliceType == kSliceB) {
    if (ReadFlag(reader)) {
      // A field picture may refer to single fields, hence twice as many entries as a frame. The
      // stream codes the count minus one, so 15 means 16 references.
      const int32_t limit = field_pic_flag ? 32 : 16;
      int32_t l0 = 0;
      if (!Ue(reader, l0, limit - 1)) return false;
      numRefIdxActive[0] = l0 + 1;
      if (sliceType == kSliceB) {
        int32_t l1 = 0;
        if (!Ue(reader, l1, limit - 1)) return false;
        numRefIdxActive[1] = l1 + 1;
      }
    }
  }
  // Zeroed first because the parsers below are skipped for some slice types, and a reused slice
  // would otherwise keep the commands of its last header. The weight counts below are zeroed for
  // the same reason.
  listMods[0].count = 0;
  listMods[1].count = 0;
  if (sliceType != kSliceI && sliceType != kSliceSI && !listMods[0].Parse(reader, numRefIdxActive[0])) return false;
  if (sliceType == kSliceB && !listMods[1].Parse(reader, numRefIdxActive[1])) return false;

  weights.lists[0].count = 0;
  weights.lists[1].count = 0;
  if ((p.weighted_pred_flag && (sliceType == kSliceP || sliceType == kSliceSP)) ||
      (p.weighted_bipred_idc == 1 && sliceType == kSliceB)) {
    if (!ParseWeights(reader)) return false;
  }

  // ParseMarking appends at marking.count, so the commands must be cleared before it runs.
  marking = H2DecRefPicMarking{};
  if (nalRefIdc != 0) {
    if (idr) {
      marking.no_output_of_prior_pics_flag = ReadFlag(reader);
      marking.long_term_reference_flag = ReadFlag(reader);
    } else if (!ParseMarking(reader, poc)) {
      return false;
    }
  }

  cabac_init_idc = 0;
  if (p.entropy_coding_mode_flag && sliceType != kSliceI && sliceType != kSliceSI &&
      !Ue(reader, cabac_init_idc, 2)) {
    return false;
  }
  if (!Se(reader, slice_qp_delta, -51, 51)) return false;
  sp_for_switch_flag = false;
  slice_qs_delta = 0;
  if (sliceType == kSliceSP) sp_for_switch_flag = ReadFlag(reader);
  if ((sliceType == kSliceSP || sliceType == kSliceSI) && !Se(reader, slice_qs_delta, -51, 51)) return false;

  deblocking[0] = 0;
  // Both offsets share one byte as two nibbles, each biased by 6 to be non-negative; 0x66
  // therefore means two zero offsets. Alpha -6 and beta 6 give 0 * 16 + 12 = 0x0C.
  deblocking[1] = 0x66;
  if (p.deblocking_filter_control_present_flag) {
    int32_t disable = 0;
    if (!Ue(reader, disable, 2)) return false;
    deblocking[0] = static_cast<uint8_t>(disable);
    if (disable != 1) {
      int32_t alpha = 0;
      int32_t beta = 0;
      if (!Se(reader, alpha, -6, 6) || !Se(reader, beta, -6, 6)) return false;
      deblocking[1] = static_cast<uint8_t>((alpha + 6) * 16 + (beta + 6));
    }
  }
  if (!pps->sliceGroups.ReadChangeCycle(reader)) return false;
  // ReadFlag and ReadLongBits hand back only a value, so reading past the end of the payload has
  // to be caught here, before the context is updated.
  if (!RbspWithin(reader)) return false;

  frame_num = frameNum;
  nal_ref_idc = nalRefIdc;
  nal_unit_type = nalUnitType;
  poc.currentFrameNum = frameNum;
  poc.currentIsReference = nalRefIdc != 0;
  poc.currentFrameNumOffset = static_cast<int32_t>(frameNumOffset);
  // Type 0 prediction works from the previous reference picture, so a non-reference slice must
  // leave these four fields alone.
  if (nalRefIdc != 0) {
    poc.currentPicOrderCntLsb = s.pic_order_cnt_type == 0 ? lsb : 0;
    poc.currentPicOrderCntMsb = s.pic_order_cnt_type == 0 ? static_cast<int32_t>(msb) : 0;
    poc.currentIsBottomField = field_pic_flag && bottom_field_flag;
    poc.currentTopFieldOrderCnt = topFieldOrderCnt;
  }
  return true;
}

// Needs sliceType and numRefIdxActive to be final, since they set how many lists and entries the
// stream holds.
bool H2Slice::ParseWeights(CBitSource& reader) {
  int32_t lumaDenom = 0;
  int32_t chromaDenom = 0;
  if (!Ue(reader, lumaDenom, 7) || !Ue(reader, chromaDenom, 7)) return false;
  weights.luma_log2_weight_denom = static_cast<uint8_t>(lumaDenom);
  weights.chroma_log2_weight_denom = static_cast<uint8_t>(chromaDenom);
  // With a denominator of 0 the weight is kept within -64..63.
  auto readWeight = [&](int32_t denom, int16_t& weight, int16_t& offset) {
    int32_t w = 0;
    int32_t o = 0;
    if (!Se(reader, w, -128, 127) || !Se(reader, o, -128, 127)) return false;
    if (denom == 0) w = std::clamp(w, -64, 63);
    weight = static_cast<int16_t>(w);
    offset = static_cast<int16_t>(o);
    return true;
  };
  const int32_t lists = sliceType == kSliceB ? 2 : 1;
  for (int32_t l = 0; l < lists; ++l) {
    H2PredWeightTable::List& list = weights.lists[l];
    list.count = std::min(numRefIdxActive[l], 64);
    for (int32_t i = 0; i < list.count; ++i) {
      H2WeightEntry& e = list.entry[i];
      if (ReadFlag(reader)) {
        if (!readWeight(lumaDenom, e.lumaWeight, e.lumaOffset)) return false;
      } else {
        // An entry without its flag gets weight 1.0 in fixed point. With denominator 7 that is
        // 128, one more than a coded weight can be.
        e.lumaWeight = static_cast<int16_t>(1 << lumaDenom);
        e.lumaOffset = 0;
      }
      if (ReadFlag(reader)) {
        if (!readWeight(chromaDenom, e.cbWeight, e.cbOffset)) return false;
        if (!readWeight(chromaDenom, e.crWeight, e.crOffset)) return false;
      } else {
        e.cbWeight = e.crWeight = static_cast<int16_t>(1 << chromaDenom);
        e.cbOffset = e.crOffset = 0;
      }
    }
  }
  return true;
}

// Reads commands until operation 0. Operation 5 has no operand, operation 3 has two and the others
// have one; a wrong operand count would shift all the bits after it.
bool H2Slice::ParseMarking(CBitSource& reader, H2PocContext& poc) {
  marking.adaptive_ref_pic_marking_mode_flag = ReadFlag(reader);
  if (!marking.adaptive_ref_pic_marking_mode_flag) return true;
  for (;;) {
    int32_t op = 0;
    if (!Ue(reader, op, 6)) return false;
    if (op == 0) return true;
    // Checked after the end code, so 32 commands followed by 0 are accepted and a 33rd is refused
    // before it could be stored.
    if (marking.count >= 32) return false;
    int32_t v1 = 0;
    int32_t v2 = 0;
    if (op == 5) {
      // The flag is only raised here; nothing in this parser lowers it again.
      poc.currentHasMmco5 = true;
    } else if (!Ue(reader, v1, kExpGolombError - 1)) {
      return false;
    }
    if (op == 3 && !Ue(reader, v2, kExpGolombError - 1)) return false;
    marking.operation[marking.count] = static_cast<uint8_t>(op);
    marking.value1[marking.count] = v1;
    marking.value2[marking.count] = v2;
    ++marking.count;
  }
}
