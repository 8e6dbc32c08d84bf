/*
 * Turns parsed H.264 headers and reference state into the DXVA buffers of one picture, and reads
 * status records back. FillPictureParameters comes first, because FillReferenceFrames keeps the
 * field bit it sets and NoteSliceType clears a flag it sets. FillReferenceFrames then stores each
 * reference's list position in its tag, and FillLongFormatSlicePars reads that position to write
 * slice reference lists. EndLongSlices and SetSliceLocations complete the entries once the slice
 * count, macroblock total and buffer offsets are known. The slice arrays keep their storage
 * between pictures, so fillers overwrite old contents.
 */
#include "libhwcodec/h2_dxva_h264_parameters.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text/string_builder.h"
#include "h264/blitter/blitter_base.h"
#include "h264/dpb/frame_store.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/slice_header.h"
#include "libhwcodec/h2_hardware_ref_tag.h"

using namespace H2Dxva;

// The storage comes from the aligned operator new and has to be freed with the same alignment. No
// entry destructors run, so Entry must stay a plain structure.
template <typename Entry>
H2DxvaEntryArray<Entry>::~H2DxvaEntryArray() {
  ::operator delete(mItems, std::align_val_t{16});
}

// A successful growth moves the storage, so pointers taken earlier from At or Data are no longer
// valid. The capacity never shrinks, and a request within it succeeds even if the growth limit is
// lower.
template <typename Entry>
bool H2DxvaEntryArray<Entry>::Reserve(int32_t count) {
  if (count < 0) return false;
  if (count <= mCapacity) return true;
  if (count > mLimit || count > kMaxEntries) return false;
  auto* items = static_cast<Entry*>(::operator new(sizeof(Entry) * static_cast<size_t>(count),
                                                   std::align_val_t{16}, std::nothrow));
  if (items == nullptr) return false;
  // Copies the whole capacity rather than mCount entries, because slices are written before
  // SetCount is called. Growing from 3 to 5 copies three entries and zeroes two. The test also
  // avoids a memcpy from the null pointer of an empty array.
  if (mCapacity > 0) std::memcpy(items, mItems, sizeof(Entry) * static_cast<size_t>(mCapacity));
  std::memset(items + mCapacity, 0, sizeof(Entry) * static_cast<size_t>(count - mCapacity));
  ::operator delete(mItems, std::align_val_t{16});
  mItems = items;
  mCapacity = count;
  return true;
}

// With a capacity of 4, a count of 9 becomes 4 and -1 becomes 0, so the count never covers entries
// without storage.
template <typename Entry>
void H2DxvaEntryArray<Entry>::SetCount(int32_t count) {
  mCount = std::clamp(count, 0, mCapacity);
}

// The member bodies are defined in this source file, so the entry types other sources link against
// have to be instantiated here.
template class H2DxvaEntryArray<DXVA_Slice_H264_Short>;
template class H2DxvaEntryArray<DXVA_Slice_H264_Long>;

namespace {

constexpr uint16_t Bit(bool value, int32_t shift) {
  return static_cast<uint16_t>((value ? 1u : 0u) << shift);
}

bool UsedForReference(int32_t marking) {
  return marking == kH2MarkingShortTerm || marking == kH2MarkingLongTerm;
}

// Stops at 127 so that the index never reaches bit 7, which carries a flag in picture entries.
uint8_t SurfaceEntry(int32_t index) { return static_cast<uint8_t>(std::clamp(index, 0, 127)); }

// The lists a slice type predicts from: none for I and SI, list 0 for P and
// SP, both for B. Lists a slice does not use carry no entries, whatever
// counts the picture parameter set's defaults leave in the header.
int32_t ListsOfType(int32_t sliceType) {
  // Expects a type already reduced modulo 5; an unreduced 5 (P) would fall through to the default
  // and get no lists.
  switch (sliceType) {
    case 0:
    case 3:
      return 1;
    case 1:
      return 2;
    default:
      return 0;
  }
}

// A static object, so the returned reference stays valid after the call.
const H2RefPicLists& EmptyLists() {
  static const H2RefPicLists kEmpty;
  return kEmpty;
}

}  // namespace

H2DxvaH264Parameters::H2DxvaH264Parameters() {
  std::memset(&mPicParams, 0, sizeof mPicParams);
  std::memset(&mQMatrix, 0, sizeof mQMatrix);
}

// Both parameter sets of the slice must be present, as they are dereferenced unchecked. The
// surface index and the reference arrays are not touched here.
void H2DxvaH264Parameters::FillPictureParameters(const H2Slice& slice, const H2Picture& picture,
                                                 uint32_t reportNumber) {
  const H2SequenceParSet& sps = *slice.sps;
  const H2PictureParSet& pps = *slice.pps;
  DXVA_PicParams_H264& p = mPicParams;
  p.wFrameWidthInMbsMinus1 = static_cast<uint16_t>(sps.widthMbs - 1);
  // Without frame_mbs_only_flag a map unit spans two macroblock rows: 34 units give 68 rows,
  // stored as 67.
  p.wFrameHeightInMbsMinus1 =
      static_cast<uint16_t>((sps.frame_mbs_only_flag ? 1 : 2) * sps.heightMapUnits - 1);
  // Only the bottom-field bit is known yet; the low seven bits wait for the target surface.
  p.CurrPic.bPicEntry = static_cast<uint8_t>(slice.field_pic_flag && slice.bottom_field_flag ? 0x80 : 0);
  p.num_ref_frames = static_cast<uint8_t>(sps.max_num_ref_frames);
  // The field is two bits wide, so a larger value would spill into the neighbouring flags.
  const int32_t bipred = std::clamp(pps.weighted_bipred_idc, 0, 3);
  // Macroblock-adaptive coding applies to frame pictures only, so the sequence's flag is dropped
  // for a field. The intra flag starts out set and is withdrawn by NoteSliceType. The chroma
  // format is fixed at 1, which is 4:2:0.
  p.wBitFields = static_cast<uint16_t>(
      Bit(slice.field_pic_flag, kDxvaFieldPicFlag) |
      Bit(sps.mb_adaptive_frame_field_flag && !slice.field_pic_flag, kDxvaMbaffFrameFlag) |
      Bit(slice.sp_for_switch_flag, kDxvaSpForSwitchFlag) | (1u << kDxvaChromaFormatIdc) |
      Bit(slice.nal_ref_idc != 0, kDxvaRefPicFlag) |
      Bit(pps.constrained_intra_pred_flag, kDxvaConstrainedIntraPredFlag) |
      Bit(pps.weighted_pred_flag, kDxvaWeightedPredFlag) | (bipred << kDxvaWeightedBipredIdc) |
      Bit(true, kDxvaMbsConsecutiveFlag) | Bit(sps.frame_mbs_only_flag, kDxvaFrameMbsOnlyFlag) |
      Bit(pps.transform_8x8_mode_flag, kDxvaTransform8x8ModeFlag) | Bit(true, kDxvaIntraPicFlag));
  p.bit_depth_luma_minus8 = 0;
  p.bit_depth_chroma_minus8 = 0;
  p.Reserved16Bits = 3;
  p.StatusReportFeedbackNumber = reportNumber;
  // A single field has no count for its opposite field, so that slot is 0.
  p.CurrFieldOrderCnt[0] = picture.structure == kH2BottomField ? 0 : picture.topPoc;
  p.CurrFieldOrderCnt[1] = picture.structure == kH2TopField ? 0 : picture.bottomPoc;
  // The parsed value is absolute while the accelerator takes the difference from 26: 30 is stored
  // as 4.
  p.pic_init_qs_minus26 = static_cast<int8_t>(pps.picInitQs - 26);
  p.chroma_qp_index_offset = static_cast<int8_t>(pps.chroma_qp_index_offset);
  p.second_chroma_qp_index_offset = static_cast<int8_t>(pps.second_chroma_qp_index_offset);
  p.ContinuationFlag = 1;
  p.pic_init_qp_minus26 = static_cast<int8_t>(pps.picInitQp - 26);
  // A default count of 0 would give -1 and wrap to 255 in the unsigned byte; the clamp makes it 0.
  p.num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(std::clamp(pps.numRefIdxL0DefaultActive - 1, 0, 31));
  p.num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(std::clamp(pps.numRefIdxL1DefaultActive - 1, 0, 31));
  p.Reserved8BitsA = 0;
  p.frame_num = static_cast<uint16_t>(slice.frame_num);
  p.log2_max_frame_num_minus4 = static_cast<uint8_t>(sps.log2MaxFrameNum - 4);
  p.pic_order_cnt_type = static_cast<uint8_t>(sps.pic_order_cnt_type);
  p.log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(sps.log2MaxPicOrderCntLsb - 4);
  p.delta_pic_order_always_zero_flag = sps.delta_pic_order_always_zero_flag ? 1 : 0;
  p.direct_8x8_inference_flag = sps.direct_8x8_inference_flag ? 1 : 0;
  p.entropy_coding_mode_flag = pps.entropy_coding_mode_flag ? 1 : 0;
  p.pic_order_present_flag = pps.bottom_field_pic_order_in_frame_present_flag ? 1 : 0;
  p.num_slice_groups_minus1 = static_cast<uint8_t>(pps.sliceGroups.numSliceGroups - 1);
  p.slice_group_map_type = static_cast<uint8_t>(pps.sliceGroups.slice_group_map_type);
  p.deblocking_filter_control_present_flag = pps.deblocking_filter_control_present_flag ? 1 : 0;
  p.redundant_pic_cnt_present_flag = pps.redundant_pic_cnt_present_flag ? 1 : 0;
  p.Reserved8BitsB = 0;
  p.slice_group_change_rate_minus1 = 0;
}

void H2DxvaH264Parameters::FillQMatrix(const H2PictureParSet& pps) {
  // The set holds the lists that apply (sent, inherited or default) in
  // coded (zig-zag) order, which is the order the accelerator takes.
  for (int32_t i = 0; i < 6; ++i) std::memcpy(mQMatrix.bScalingLists4x4[i], pps.scalingLists[i].entries, 16);
  // The two 8x8 lists follow the six 4x4 lists in the set, at positions 6 and 7.
  for (int32_t i = 0; i < 2; ++i) std::memcpy(mQMatrix.bScalingLists8x8[i], pps.scalingLists[6 + i].entries, 64);
}

// Has to run before the long slice entries are filled, since those refer to references by the
// position stored in each tag here. The report number is written again, so the value passed here
// is the one that stands.
void H2DxvaH264Parameters::FillReferenceFrames(H2HardwareRefTagHub& hub, const H2Picture& picture,
                                               const H2RefPicLists* lists, uint32_t reportNumber,
                                               int32_t targetSurfaceIndex,
                                               const H2DxvaSurfaceMap& surfaces) {
  DXVA_PicParams_H264& p = mPicParams;
  p.StatusReportFeedbackNumber = reportNumber;
  // Keeps the field bit and replaces the index: a bottom field on surface 5 gives 0x85.
  p.CurrPic.bPicEntry = static_cast<uint8_t>((p.CurrPic.bPicEntry & 0x80) | SurfaceEntry(targetSurfaceIndex));
  p.UsedForReferenceFlags = 0;
  p.NonExistingFrameFlags = 0;
  // The current picture joins its frame record only after decoding; its
  // references lead to the decoded picture buffer.
  const H2FrameStore* store = picture.frame != nullptr ? picture.frame->store : nullptr;
  // Runs only while no store is known, and stops at the first listed reference that leads to one.
  // With no store at all, as for a picture without references, all 16 entries below are marked
  // empty.
  for (int32_t l = 0; l < 2 && store == nullptr && lists != nullptr; ++l) {
    const int32_t count = std::clamp(lists->counts[l], 0, H2RefPicLists::kMaxEntries);
    for (int32_t k = 0; k < count && store == nullptr; ++k) {
      const H2Picture* ref = lists->entries[l][k].Get();
      if (ref != nullptr && ref->frame != nullptr) store = ref->frame->store;
    }
  }
  if (store != nullptr) hub.BuildReferenceMap(*store, lists != nullptr ? *lists : EmptyLists());
  for (int32_t i = 0; i < 16; ++i) {
    H2Frame* frame = store != nullptr ? hub.GetReferenceFrame(*store, i) : nullptr;
    const bool topUsed = frame != nullptr && UsedForReference(frame->TopMarking());
    const bool bottomUsed = frame != nullptr && UsedForReference(frame->BottomMarking());
    H2HardwareRefTagPtr tag;
    if (topUsed || bottomUsed) tag = hub.FindTag(frame->frameBuffer.Get());
    // Covers an unused slot, a frame no longer marked for reference and one without a surface.
    // 0xFF marks the entry as empty, and its bits in UsedForReferenceFlags stay clear.
    if (!tag || !tag->surfaceFrame) {
      p.RefFrameList[i].bPicEntry = 0xFF;
      p.FrameNumList[i] = 0;
      p.FieldOrderCntList[i][0] = 0;
      p.FieldOrderCntList[i][1] = 0;
      continue;
    }
    int32_t index = 0;
    // Throws in the middle of the list, with earlier entries and their tags already written, so
    // the parameters are not usable after it.
    if (!surfaces.GetSurfaceIndex(*tag->surfaceFrame, index)) ThrowIfFailed(kResultPointer);
    const int32_t s = std::clamp(index, 0, 127);
    // One long-term field is enough to make the whole entry long-term: surface 9 then becomes
    // 0x89, and the entry carries the long-term index instead of frame_num.
    const bool longTerm = frame->TopMarking() == kH2MarkingLongTerm || frame->BottomMarking() == kH2MarkingLongTerm;
    p.RefFrameList[i].bPicEntry = static_cast<uint8_t>(s | (longTerm ? 0x80 : 0));
    // The slice lists name this position in RefFrameList, not the surface index.
    tag->referencePosition = i;
    tag->surfaceIndex = s;
    p.FrameNumList[i] = static_cast<uint16_t>(longTerm ? frame->longTermFrameIdx : frame->frameNum);
    p.FieldOrderCntList[i][0] = topUsed && frame->top ? frame->top->topPoc : 0;
    p.FieldOrderCntList[i][1] = bottomUsed && frame->bottom ? frame->bottom->bottomPoc : 0;
    // Two bits per entry, top field in the lower one: entry 3 with both fields in use sets bits 6
    // and 7, which is 0xC0.
    p.UsedForReferenceFlags |= (topUsed ? 1u : 0u) << (2 * i) | (bottomUsed ? 1u : 0u) << (2 * i + 1);
  }
}

// A reference that cannot be resolved does not fail the call: it is logged if its tag is missing
// or unlisted, and the entry gets a placeholder. The only failure is a negative n or an array that
// cannot grow.
UlqResult H2DxvaH264Parameters::FillLongFormatSlicePars(int32_t n, const H2Slice& slice, int32_t bitOffset,
                                                        const H2RefPicLists* lists,
                                                        const H2HardwareRefTagHub& hub,
                                                        const CRelayLoggerPtr& logger, const char* function) {
  if (n < 0 || !mLongSlices.Reserve(n + 1)) return kResultOutOfMemory;
  // Taken after Reserve, which may have moved the array.
  DXVA_Slice_H264_Long& e = *mLongSlices.At(n);
  const int32_t type = slice.sliceType % 5;
  const H2PictureParSet& pps = *slice.pps;
  e.first_mb_in_slice = static_cast<uint16_t>(slice.first_mb_in_slice);
  // Unknown until the next slice's first macroblock is; EndLongSlices fills it in.
  e.NumMbsForSlice = 0;
  e.BitOffsetToSliceData = static_cast<uint16_t>(bitOffset - 8);
  e.slice_type = static_cast<uint8_t>(type);
  e.luma_log2_weight_denom = slice.weights.luma_log2_weight_denom;
  e.chroma_log2_weight_denom = slice.weights.chroma_log2_weight_denom;
  e.num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(std::clamp(slice.numRefIdxActive[0] - 1, 0, 31));
  e.num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(std::clamp(slice.numRefIdxActive[1] - 1, 0, 31));
  // One byte packs both offsets, each raised by 6: 0x75 gives 1 for alpha and -1 for beta.
  e.slice_alpha_c0_offset_div2 = static_cast<int8_t>((slice.deblocking[1] >> 4) - 6);
  e.slice_beta_offset_div2 = static_cast<int8_t>((slice.deblocking[1] & 15) - 6);
  e.Reserved8Bits = 0;
  // Weights are sent only when the stream carries them: for P and SP under the prediction flag,
  // for B under mode 1. In B mode 2 they are implicit and stay zero.
  const bool explicitWeights = (pps.weighted_pred_flag && (type == 0 || type == 3)) ||
                               (pps.weighted_bipred_idc == 1 && type == 1);
  const int32_t usedLists = ListsOfType(type);
  for (int32_t l = 0; l < 2; ++l) {
    const int32_t active = l < usedLists ? std::clamp(slice.numRefIdxActive[l], 0, 32) : 0;
    const int32_t length =
        lists != nullptr ? std::clamp(lists->counts[l], 0, H2RefPicLists::kMaxEntries) : 0;
    for (int32_t k = 0; k < 32; ++k) {
      // Cleared for each entry because the storage may still hold an earlier picture's weights.
      std::memset(e.Weights[l][k], 0, sizeof e.Weights[l][k]);
      if (k >= active) {
        e.RefPicList[l][k].bPicEntry = 0xFF;
        continue;
      }
      // An active entry whose reference is missing keeps index 0x7F, which differs from the 0xFF
      // of an entry beyond the active count.
      int32_t entry = 0x7F;
      int32_t bottom = 0;
      const H2Picture* ref = k < length ? lists->entries[l][k].Get() : nullptr;
      if (ref != nullptr) {
        const H2HardwareRefTagPtr tag = hub.FindTag(ref->frameBuffer.Get());
        if (!tag) {
          LogPrintf(logger, function, kLogError, "Unavailable ref tag.");
        } else if (tag->referencePosition < 0) {
          LogPrintf(logger, function, kLogError, "Unlisted ref tag.");
        } else {
          entry = tag->referencePosition;
          bottom = ref->structure == kH2BottomField ? 1 : 0;
          if (explicitWeights) {
            const H2WeightEntry& w = slice.weights.lists[l].entry[k];
            e.Weights[l][k][0][0] = w.lumaWeight;
            e.Weights[l][k][0][1] = w.lumaOffset;
            e.Weights[l][k][1][0] = w.cbWeight;
            e.Weights[l][k][1][1] = w.cbOffset;
            e.Weights[l][k][2][0] = w.crWeight;
            e.Weights[l][k][2][1] = w.crOffset;
          }
        }
      }
      // Position 3 gives 0x03, or 0x83 when the reference is a bottom field.
      e.RefPicList[l][k].bPicEntry = static_cast<uint8_t>((entry & 0x7F) | bottom << 7);
    }
  }
  e.slice_qs_delta = static_cast<int8_t>(slice.slice_qs_delta);
  e.slice_qp_delta = static_cast<int8_t>(slice.slice_qp_delta);
  e.redundant_pic_cnt = static_cast<uint8_t>(slice.redundant_pic_cnt);
  e.direct_spatial_mv_pred_flag = slice.direct_spatial_mv_pred_flag ? 1 : 0;
  e.cabac_init_idc = static_cast<uint8_t>(slice.cabac_init_idc);
  e.disable_deblocking_filter_idc = slice.deblocking[0];
  e.slice_id = static_cast<uint16_t>(n);
  return kResultSuccess;
}

// Types 2 and 4 (also 7 and 9) leave the flag alone. It is only ever cleared here, so the order of
// the slices does not matter, but FillPictureParameters would set it again.
void H2DxvaH264Parameters::NoteSliceType(int32_t sliceType) {
  const int32_t type = sliceType % 5;
  if (type != 2 && type != 4) mPicParams.wBitFields &= static_cast<uint16_t>(~(1u << kDxvaIntraPicFlag));
}

// Each slice is taken to run up to the first macroblock of the next, and the last one to the end
// of the picture. Starts of 0, 120 and 300 with 396 macroblocks give 120, 180 and 96. The entries
// must therefore be in ascending order.
void H2DxvaH264Parameters::EndLongSlices(int32_t sliceCount, int32_t macroblockCount) {
  mLongSlices.SetCount(sliceCount);
  const int32_t count = mLongSlices.GetCount();
  DXVA_Slice_H264_Long* e = mLongSlices.Data();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t end = i + 1 < count ? e[i + 1].first_mb_in_slice : macroblockCount;
    e[i].NumMbsForSlice = static_cast<uint16_t>(end - e[i].first_mb_in_slice);
  }
}

// Sizes are differences of neighbouring offsets: 0, 500 and 1152 describe two slices, one of 500
// bytes at 0 and one of 652 at 500. Any failure returns before an entry or the count changes.
UlqResult H2DxvaH264Parameters::SetSliceLocations(bool longFormat, const int32_t* offsets, int32_t sliceCount) {
  if (sliceCount < 0) return kResultInvalidArg;
  if (longFormat) {
    // Only entries FillLongFormatSlicePars wrote carry a location.
    if (sliceCount > mLongSlices.GetCapacity()) return kResultOutOfMemory;
  } else if (!mShortSlices.Reserve(sliceCount)) {
    return kResultOutOfMemory;
  }
  // The capacity checks above guarantee that At returns an entry for each i, so its result is used
  // without a null test.
  for (int32_t i = 0; i < sliceCount; ++i) {
    const auto location = static_cast<uint32_t>(offsets[i]);
    const auto bytes = static_cast<uint32_t>(offsets[i + 1] - offsets[i]);
    if (longFormat) {
      DXVA_Slice_H264_Long& e = *mLongSlices.At(i);
      e.BSNALunitDataLocation = location;
      e.SliceBytesInBuffer = bytes;
      e.wBadSliceChopping = 0;
    } else {
      DXVA_Slice_H264_Short& e = *mShortSlices.At(i);
      e.BSNALunitDataLocation = location;
      e.SliceBytesInBuffer = bytes;
      e.wBadSliceChopping = 0;
    }
  }
  if (longFormat) {
    mLongSlices.SetCount(sliceCount);
  } else {
    mShortSlices.SetCount(sliceCount);
  }
  return kResultSuccess;
}

// Leaves out untouched whenever it returns false, so callers must not read it then.
bool H2DxvaReadStatusRecord(const uint8_t* block, int32_t size, int32_t i, H2DxvaStatusReport& out) {
  constexpr int32_t kRecord = static_cast<int32_t>(sizeof(DXVA_Status_H264));
  // The division rounds down, so a partial record at the end is not read: 30 bytes hold two
  // 12-byte records, and index 2 is refused.
  if (block == nullptr || i < 0 || size < 0 || i >= size / kRecord) return false;
  DXVA_Status_H264 record;
  // Copied out rather than cast, so the block needs no particular alignment.
  std::memcpy(&record, block + static_cast<size_t>(i) * kRecord, sizeof record);
  if (record.StatusReportFeedbackNumber == 0) return false;
  out.reportNumber = static_cast<int32_t>(record.StatusReportFeedbackNumber);
  out.status = record.bStatus;
  out.resetFlag = record.bStatus >= 3;
  out.currPic = record.CurrPic.bPicEntry;
  out.fieldPicFlag = record.field_pic_flag;
  out.function = record.bDXVA_Func;
  out.bufferType = record.bBufType;
  out.reserved = record.bReserved8Bits;
  out.macroblocksAffected = record.wNumMbsAffected;
  return true;
}

// The field bit is masked off before comparing: 0x85 matches an expected 5, while an expected 4
// appends "(5 instead of 4)" and answers a warning. Text is left alone in the verbose case.
LogLevel H2DxvaStatusReportLevel(uint8_t currPic, int32_t expectedIndex, CStringBuilder& text) {
  const int32_t reported = currPic & 0x7F;
  if (expectedIndex < 0 || expectedIndex == reported) return kLogVerbose;
  text.AppendFormat(96, "Status report refers to the wrong buffer (%d instead of %d).", reported,
                    expectedIndex);
  return kLogWarning;
}
