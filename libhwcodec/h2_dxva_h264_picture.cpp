/*
 * Fills the DXVA parameter structures as a picture passes through the hardware pipeline.
 * CheckPreparation writes what concerns the whole picture and acquires the target surface,
 * AddSlice adds an entry per slice in the long format, EndSlices sets the extents, and
 * SetSliceLocations completes the entries once the bitstream size is known. The results gather in
 * the dxva member, so the calls must come in that order.
 */
#include "libhwcodec/h2_dxva_h264_picture.h"

#include <algorithm>

#include "base/objects/recycled_object.h"
#include "base/threads/sleep.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame_store.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/nal_block.h"
#include "h264/syntax/slice_header.h"
#include "libhwcodec/h2_hardware_manager.h"

int32_t H2DxvaPaddedBitstreamSize(int32_t filled, int32_t bufferSize) {
  if (filled <= 0) return 0;
  const int64_t rounded = (int64_t(filled) + 127) / 128 * 128;
  // The outer max keeps the result from falling below filled, even if bufferSize is smaller.
  return int32_t(std::max<int64_t>(filled, std::min<int64_t>(rounded, bufferSize)));
}

int32_t H2DxvaMaxPicturesInFlight(int32_t limit, int32_t surfaces) { return std::min(limit, surfaces - 1); }

H2DxvaH264Picture::H2DxvaH264Picture(const CRecycledCountedObjectStorePtr& store, H2HardwareManager* manager)
    : H2HardwarePicture(store, manager) {}

UlqResult H2DxvaH264Picture::CheckPreparation(const CCountedPtr<H2Picture>& picture, const H2Slice& firstSlice,
                                              const H2RefPicLists* lists) {
  if (!HasDecoder()) return kD2PrepareStateInvalid;
  if (!picture || !firstSlice.sps || !firstSlice.pps) return kResultPointer;
  dxva.FillPictureParameters(firstSlice, *picture, static_cast<uint32_t>(reportNumber));
  dxva.FillQMatrix(*firstSlice.pps);
  int32_t surfaceIndex = 0;
  // The target comes before the reference frames because FillReferenceFrames needs its surface
  // index.
  const UlqResult acquired = AcquireTarget(picture, surfaceIndex);
  if (acquired != kResultSuccess) return acquired;
  // A reference surface of another kind is answered, never thrown through
  // the blitter.
  try {
    dxva.FillReferenceFrames(GetManager()->GetTagHub(), *picture, lists, static_cast<uint32_t>(reportNumber),
                             surfaceIndex, *this);
  } catch (UlqResult code) {
    return code;
  }
  return kResultSuccess;
}

// Tries at least once, then once a millisecond until kSurfaceWait has passed, so the calling
// thread may block here that long.
UlqResult H2DxvaH264Picture::TakeSurface(CAbstractFrameStore& store, const char* function, CAbstractFramePtr& out) {
  const int64_t first = UTimeBase::Now();
  for (;;) {
    out = store.TakeFrame(true);
    if (out) return kResultSuccess;
    if (UTimeBase::Now() - first >= kSurfaceWait) break;
    SleepMilliseconds(1);
  }
  LogPrintf(Logger(), function, kLogError,
            "Cannot acquire frame from frame store: looks like the downstream pipeline is holding on to frames for "
            "too long (in use tags = %d total surfaces = %d total counted objs = %d).",
            GetManager()->GetTagHub().GetTagsInUse(), store.GetOutstandingCount(), GetLiveRecycledObjectCount());
  return kD2CannotAcquireFrame;
}

UlqResult H2DxvaH264Picture::AddSlice(const H2Slice& slice, const CNALBlockPtr& block, int32_t bitOffset,
                                      const H2RefPicLists* lists) {
  if (UsesLongFormat() && GetState() == kH2PicAddingSlices) {
    // The base class stores the slice further down, so the count so far is the index of the new
    // entry: with two slices held, this one is entry 2.
    const int32_t n = GetSlices() ? GetSlices()->GetCount() : 0;
    const UlqResult filled = dxva.FillLongFormatSlicePars(n, slice, bitOffset, lists, GetManager()->GetTagHub(),
                                                          Logger(), LongSliceFunction());
    if (filled != kResultSuccess) {
      LogPrintf(Logger(), LongSliceFunction(), kLogError,
                "Cannot hold the parameters of slice %d: the picture is dropped.", n);
      // Returns before the base class sees the slice, so the entries and the stored slices can't
      // get out of step.
      MarkSlicesFailed();
      return filled;
    }
  }
  dxva.NoteSliceType(slice.sliceType);
  return H2HardwarePicture::AddSlice(slice, block, bitOffset, lists);
}

void H2DxvaH264Picture::EndSlices() {
  if (UsesLongFormat() && GetState() == kH2PicAddingSlices) {
    // Has to run ahead of the base call, while the state still says that slices are being added.
    dxva.EndLongSlices(GetSlices() ? GetSlices()->GetCount() : 0, macroblockCount);
  }
  H2HardwarePicture::EndSlices();
}

UlqResult H2DxvaH264Picture::SetSliceLocations(int32_t roundedSize) {
  const int32_t count = sliceCount;
  if (count < 0 || count > kMaxSlices) return kResultInvalidArg;
  // The end of the last slice goes behind the starts of the others. With count equal to kMaxSlices
  // this writes index kMaxSlices, so the array needs one element more than there can be slices.
  sliceOffsets[count] = roundedSize;
  return dxva.SetSliceLocations(UsesLongFormat(), sliceOffsets, count);
}
