#pragma once
// The decode job both bitstream-level back-ends share: it fills its
// accelerator buffers (h2_dxva_h264_parameters.h) as the blitter prepares
// the picture and adds its slices. A back-end says whether its decoder is
// there, acquires the target surface, maps surface frames to indexes and
// chooses the slice format; it uploads the buffers when the job is issued.
#include <cstdint>
#include <cstring>

#include "frames/abstract_frame.h"
#include "libhwcodec/h2_dxva_h264_parameters.h"
#include "libhwcodec/h2_hardware_manager.h"
#include "libhwcodec/h2_hardware_picture.h"

class CAbstractFrameStore;

// The bitstream buffer's used size for filled packed bytes: raised with zero
// fill to the next multiple of 128, but never past the driver's buffer.
int32_t H2DxvaPaddedBitstreamSize(int32_t filled, int32_t bufferSize);
// At most limit pictures in flight, and one surface always left for the
// picture being prepared.
int32_t H2DxvaMaxPicturesInFlight(int32_t limit, int32_t surfaces);

// The status poll both back-ends share: reads the accelerator's status
// records again as long as a pass found a report and hands every report to
// the manager (a result of the pool for each record; one that is not handed
// on goes back). read() queries, throwing its code; entry(i, record) copies
// record i of the query. A failing query ends the poll with its line.
template <class Pool, class Read, class Entry>
void H2DxvaPollStatus(H2HardwareManager& manager, Pool& pool, int32_t records, Read read, Entry entry,
                      const char* function) {
  try {
    for (bool found = true; found;) {
      found = false;
      read();
      for (int32_t i = 0; i < records; ++i) {
        const auto result = pool.Take(true);
        if (!result) break;
        H2Dxva::DXVA_Status_H264 record{};
        entry(i, record);
        result->Assign(record);
        if (record.StatusReportFeedbackNumber == 0) continue;
        manager.PushResult(H2HardwarePictureResultPtr(result.Get()));
        found = true;
      }
    }
  } catch (UlqResult code) {
    LogPrintf(manager.GetLogger(), function, kLogError, "Result %x while retrieving completion status.",
              unsigned(code));
  }
}

class H2DxvaH264Picture : public H2HardwarePicture, public H2DxvaSurfaceMap {
 public:
  H2DxvaH264Picture(const CRecycledCountedObjectStorePtr& store, H2HardwareManager* manager);

  UlqResult CheckPreparation(const CCountedPtr<H2Picture>& picture, const H2Slice& firstSlice,
                             const H2RefPicLists* lists) override;
  UlqResult AddSlice(const H2Slice& slice, const CNALBlockPtr& block, int32_t bitOffset,
                     const H2RefPicLists* lists) override;
  void EndSlices() override;

  // After FillBuffer: every slice entry's place in the packed bitstream,
  // whose used size rounded up with zero fill is roundedSize.
  UlqResult SetSliceLocations(int32_t roundedSize);

  // The issue both back-ends share, in their records' raising mode (a
  // failing step throws its code): picture parameters, matrices, the
  // bitstream packed into the driver's buffer with three-byte start codes
  // and zero padding, and the slice entries of the format in use; then the
  // submit and the end of the frame. Buffer is made as Buffer(owner, type)
  // and has Acquire, Release, GetData and GetSize; send(buffer, data,
  // length) uploads a whole record and setUsed(buffer, length) sets the
  // used size. The buffers are declared after the frame: on unwinding they
  // are released first, then the begun frame is ended.
  template <class Buffer, class Frame, class Owner, class Send, class SetUsed>
  void IssueBuffers(Frame& frame, Owner* owner, Send send, SetUsed setUsed);

  H2DxvaH264Parameters dxva;

  // How long a picture waits for a free decoder surface (ns).
  static constexpr int64_t kSurfaceWait = 20000000;

 protected:
  // A free frame of the decoder's store, trying every millisecond for
  // kSurfaceWait; kD2CannotAcquireFrame with the "Cannot acquire frame"
  // line under function when every surface stays held downstream.
  UlqResult TakeSurface(CAbstractFrameStore& store, const char* function, CAbstractFramePtr& out);

  virtual bool HasDecoder() = 0;
  // Binds a free decoder surface to the job's tag and answers its index;
  // kResultPointer when the target is not of the back-end's kind.
  virtual UlqResult AcquireTarget(const CCountedPtr<H2Picture>& picture, int32_t& surfaceIndex) = 0;
  virtual bool UsesLongFormat() const = 0;
  // "H2D3D11Picture::FillLongFormatSlicePars" or the DXVA2 twin.
  virtual const char* LongSliceFunction() const = 0;
};

template <class Buffer, class Frame, class Owner, class Send, class SetUsed>
void H2DxvaH264Picture::IssueBuffers(Frame& frame, Owner* owner, Send send, SetUsed setUsed) {
  // The accelerator's buffer types.
  constexpr int32_t kPictureParameters = 0, kMatrix = 4, kSliceControl = 5, kBitstream = 6;
  // Packing with the three-byte start code before every NAL unit.
  constexpr int32_t kStartCodeMode = 5;
  frame.Begin(false);

  Buffer pictureParameters(owner, kPictureParameters);
  send(pictureParameters, &dxva.mPicParams, uint32_t(sizeof dxva.mPicParams));
  frame.AddBuffer(pictureParameters, 0, false);

  Buffer matrices(owner, kMatrix);
  send(matrices, &dxva.mQMatrix, uint32_t(sizeof dxva.mQMatrix));
  frame.AddBuffer(matrices, 0, false);

  Buffer bitstream(owner, kBitstream);
  bitstream.Acquire(0, false);
  const uint32_t size = bitstream.GetSize() < uint32_t(INT32_MAX) ? bitstream.GetSize() : uint32_t(INT32_MAX);
  ThrowIfFailed(FillBuffer(bitstream.GetData(), int32_t(size), kStartCodeMode));
  const int32_t packed = GetFilledSize();
  const int32_t filled = packed > 0 ? packed : 0;
  const int32_t used = H2DxvaPaddedBitstreamSize(filled, int32_t(size));
  setUsed(bitstream, uint32_t(used));  // throws for a packing beyond the buffer
  if (used > filled) std::memset(bitstream.GetData() + filled, 0, size_t(used - filled));
  bitstream.Release(false);
  frame.AddBuffer(bitstream, uint32_t(macroblockCount), false);

  ThrowIfFailed(SetSliceLocations(used));
  const uint32_t count = uint32_t(sliceCount);
  Buffer sliceControl(owner, kSliceControl);
  if (UsesLongFormat()) {
    send(sliceControl, dxva.mLongSlices.Data(), count * uint32_t(sizeof(H2Dxva::DXVA_Slice_H264_Long)));
  } else {
    send(sliceControl, dxva.mShortSlices.Data(), count * uint32_t(sizeof(H2Dxva::DXVA_Slice_H264_Short)));
  }
  frame.AddBuffer(sliceControl, uint32_t(macroblockCount), false);

  frame.Execute(false);
  frame.End(false);
}

