#include "libhwcodec/h2_dxva_h264_picture.h"

#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/nal_block.h"
#include "h264/syntax/slice_header.h"
#include "libhwcodec/h2_hardware_manager.h"

H2DxvaH264Picture::H2DxvaH264Picture(const CRecycledCountedObjectStorePtr& store, H2HardwareManager* manager)
    : H2HardwarePicture(store, manager) {}

UlqResult H2DxvaH264Picture::CheckPreparation(const CCountedPtr<H2Picture>& picture, const H2Slice& firstSlice,
                                              const H2RefPicLists* lists) {
  if (!HasDecoder()) return kD2PrepareStateInvalid;
  if (!picture || !firstSlice.sps || !firstSlice.pps) return kResultPointer;
  dxva.FillPictureParameters(firstSlice, *picture, static_cast<uint32_t>(reportNumber));
  dxva.FillQMatrix(*firstSlice.pps);
  int32_t surfaceIndex = 0;
  const UlqResult acquired = AcquireTarget(picture, surfaceIndex);
  if (acquired != kResultSuccess) return acquired;
  dxva.FillReferenceFrames(GetManager()->GetTagHub(), *picture, lists, static_cast<uint32_t>(reportNumber),
                           surfaceIndex, *this);
  return kResultSuccess;
}

UlqResult H2DxvaH264Picture::AddSlice(const H2Slice& slice, const CNALBlockPtr& block, int32_t bitOffset,
                                      const H2RefPicLists* lists) {
  if (UsesLongFormat() && GetState() == kH2PicAddingSlices) {
    const int32_t n = GetSlices() ? GetSlices()->GetCount() : 0;
    const UlqResult filled = dxva.FillLongFormatSlicePars(n, slice, bitOffset, lists, GetManager()->GetTagHub(),
                                                          Logger(), LongSliceFunction());
    if (filled != kResultSuccess) {
      LogPrintf(Logger(), LongSliceFunction(), kLogError,
                "Cannot hold the parameters of slice %d: the picture is dropped.", n);
      MarkSlicesFailed();
      return filled;
    }
  }
  dxva.NoteSliceType(slice.sliceType);
  return H2HardwarePicture::AddSlice(slice, block, bitOffset, lists);
}

void H2DxvaH264Picture::EndSlices() {
  if (UsesLongFormat() && GetState() == kH2PicAddingSlices) {
    dxva.EndLongSlices(GetSlices() ? GetSlices()->GetCount() : 0, macroblockCount);
  }
  H2HardwarePicture::EndSlices();
}

UlqResult H2DxvaH264Picture::SetSliceLocations(int32_t roundedSize) {
  const int32_t count = sliceCount;
  if (count < 0 || count > kMaxSlices) return kResultInvalidArg;
  sliceOffsets[count] = roundedSize;
  return dxva.SetSliceLocations(UsesLongFormat(), sliceOffsets, count);
}
