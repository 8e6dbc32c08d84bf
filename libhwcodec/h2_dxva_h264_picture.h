#pragma once
// The decode job both bitstream-level back-ends share: it fills its
// accelerator buffers (h2_dxva_h264_parameters.h) as the blitter prepares
// the picture and adds its slices. A back-end says whether its decoder is
// there, acquires the target surface, maps surface frames to indexes and
// chooses the slice format; it uploads the buffers when the job is issued.
#include <cstdint>

#include "frames/abstract_frame.h"
#include "libhwcodec/h2_dxva_h264_parameters.h"
#include "libhwcodec/h2_hardware_picture.h"

class CAbstractFrameStore;

// The bitstream buffer's used size for filled packed bytes: raised with zero
// fill to the next multiple of 128, but never past the driver's buffer.
int32_t H2DxvaPaddedBitstreamSize(int32_t filled, int32_t bufferSize);
// At most limit pictures in flight, and one surface always left for the
// picture being prepared.
int32_t H2DxvaMaxPicturesInFlight(int32_t limit, int32_t surfaces);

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
