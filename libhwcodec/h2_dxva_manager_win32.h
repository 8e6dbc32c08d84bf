#pragma once
// Hardware decoding through DXVA2 on a Direct3D 9 device: the parameters a
// decoder socket makes for it, the manager that makes the DXVA2 device
// manager and CDXVADecoder and polls the decoder's status reports, the decode
// job that takes a render target and issues its buffers through the
// IDirectXVideoDecoder, and the two records every decoder call goes through.
// The device is not locked: DXVA2 serialises its own decoder calls. Windows
// only.
//
//   pars = new H2DXVAManagerParameters(library, device, true, none, dependencies, mode,
//                                      minimumIssue, bypass, none, nullptr, 20);
//   pars->MakeManager(&manager, stats, parSets);   // the blitter does this
#include <cstdint>

#include "base/objects/recycled_object.h"
#include "frames/directx/directx_platform.h"
#include "libhwcodec/h2_dxva_h264_picture.h"
#include "libhwcodec/h2_hardware_manager.h"
#include "libhwcodec/h2_hardware_manager_parameters.h"

#include <dxva2api.h>

#undef GetClassName

class CDXVADecoder;
class CDXVADeviceManager;
class CDXVALibrary;
class H2DXVAManager;

class H2DXVAManagerParameters : public H2HardwareManagerParameters {
 public:
  // The DXVA library, the base's arguments, then the surfaces wanted beyond
  // the decoder's own.
  H2DXVAManagerParameters(const CCountedPtr<CDXVALibrary>& library, const CAbstractFrameDevicePtr& device,
                          bool reuseManagerAfterFlush, const H2HardwarePixelRetrieverPtr& pixelRetriever,
                          const CDependencyStorePtr& dependencies, int32_t mode, bool minimumIssueRequirement,
                          int64_t dependencyBypassTime, const H2HardwareRefTagHubPtr& tagHub, const char* name,
                          int32_t extraSurfaces);
  ~H2DXVAManagerParameters() override;

  UlqResult MakeManager(CCountedPtr<H2HardwareManager>* out, const H2HardwareRunningStatsPtr& stats,
                        const CNALParSetsPtr& parSets) override;
  // Direct3D 9 decoder render targets of the device's adapter (map mode
  // Target).
  CAbstractFrameSpec GetDecodedFrameSpec(const CImageTraits& traits) override;

  // The adapter's retriever.
  H2HardwarePixelRetrieverPtr MakePixelRetriever() override { return MakeAdapterPixelRetriever(GetFrameDevice()); }

  const CCountedPtr<CDXVALibrary>& GetLibrary() const { return mLibrary; }
  int32_t GetExtraSurfaces() const { return mExtraSurfaces; }

 private:
  CCountedPtr<CDXVALibrary> mLibrary;
  int32_t mExtraSurfaces;
};
using H2DXVAManagerParametersPtr = CCountedPtr<H2DXVAManagerParameters>;

// One accelerator buffer of one type on the manager's decoder. With noRaise
// false an operation throws its failure code and returns only 0.
class H2DXVABufferOperation {
 public:
  H2DXVABufferOperation(H2DXVAManager* manager, int32_t type) : mManager(manager), mType(type) {}
  ~H2DXVABufferOperation();
  H2DXVABufferOperation(const H2DXVABufferOperation&) = delete;
  H2DXVABufferOperation& operator=(const H2DXVABufferOperation&) = delete;

  // Once in the record's life; a buffer below minimumSize is given back.
  UlqResult Acquire(uint32_t minimumSize, bool noRaise);
  UlqResult Release(bool noRaise);
  // Both throw kD2UsedSizeTooBig for a length beyond the buffer.
  void Copy(const void* data, uint32_t length);
  void SetUsed(uint32_t length);
  // Acquire with length as the minimum, Copy, Release.
  UlqResult Send(const void* data, uint32_t length, bool noRaise);
  UlqResult Describe(DXVA2_DecodeBufferDesc& description, uint32_t macroblocks) const;

  uint8_t* GetData() const { return mData; }
  uint32_t GetSize() const { return mSize; }
  uint32_t GetUsed() const { return mUsed; }

 private:
  H2DXVAManager* mManager;
  int32_t mType;
  uint8_t* mData = nullptr;
  uint32_t mSize = 0;
  uint32_t mUsed = 0;
  bool mAcquired = false;
};

// One decode frame on a render target, or one status query.
class H2DXVAFrameOperation {
 public:
  static constexpr int32_t kMaxBuffers = 8;
  static constexpr int32_t kStatusRecords = 17;

  // surface: the render target; null for a status query.
  H2DXVAFrameOperation(H2DXVAManager* manager, IDirect3DSurface9* surface) : mManager(manager), mSurface(surface) {}
  ~H2DXVAFrameOperation();
  H2DXVAFrameOperation(const H2DXVAFrameOperation&) = delete;
  H2DXVAFrameOperation& operator=(const H2DXVAFrameOperation&) = delete;

  UlqResult Begin(bool noRaise);
  // A description beyond kMaxBuffers since the last Execute is refused with
  // kD2BadSurfaceOrState: the array is never written past.
  UlqResult AddBuffer(const H2DXVABufferOperation& buffer, uint32_t macroblocks, bool noRaise);
  UlqResult Execute(bool noRaise);
  UlqResult End(bool noRaise);
  // Only before Begin; the record can query again.
  UlqResult ReadStatus(bool noRaise);
  // Record index (0..16) of the last ReadStatus; kD2StatusIndexTooBig
  // outside, never thrown.
  UlqResult GetStatus(int32_t index, H2Dxva::DXVA_Status_H264& entry) const;

  int32_t GetState() const { return mState; }
  int32_t GetBufferCount() const { return mCount; }

 private:
  H2DXVAManager* mManager;
  IDirect3DSurface9* mSurface;
  int32_t mState = 0;
  int32_t mCount = 0;
  DXVA2_DecodeExecuteParams mExecute = {};
  DXVA2_DecodeBufferDesc mDescriptions[kMaxBuffers] = {};
  DXVA2_DecodeExtensionData mExtension = {};
  uint8_t mStatusArea[kStatusRecords * sizeof(H2Dxva::DXVA_Status_H264)] = {};
};

class H2DXVAPicture : public H2DxvaH264Picture {
 public:
  H2DXVAPicture(const CRecycledCountedObjectStorePtr& store, H2DXVAManager* manager);

  // Picture parameters, matrices, bitstream and slice control submitted
  // and the frame ended; a failed step answers its code.
  int32_t PerformTask() override;
  // The render target's place among the decoder's surfaces, 7 bits (a frame
  // not among them is 127); false for a frame that is not Direct3D 9.
  bool GetSurfaceIndex(CAbstractFrame& frame, int32_t& index) const override;

 protected:
  bool HasDecoder() override;
  UlqResult AcquireTarget(const CCountedPtr<H2Picture>& picture, int32_t& surfaceIndex) override;
  bool UsesLongFormat() const override;
  const char* LongSliceFunction() const override { return "H2DXVAPicture::FillLongFormatSlicePars"; }

 private:
  void Issue(IDirect3DSurface9* surface);

  H2DXVAManager* mDXVAManager;
};
using H2DXVAPicturePtr = CCountedPtr<H2DXVAPicture>;

class H2DXVAPictureResult : public H2HardwarePictureResult, public CRecycledCountedObject {
 public:
  explicit H2DXVAPictureResult(const CRecycledCountedObjectStorePtr& store = CRecycledCountedObjectStorePtr())
      : CRecycledCountedObject(store) {}

  // Copies a status record; one with a report number also sets the number,
  // the status and the reset flag (status 3 or more).
  void Assign(const H2Dxva::DXVA_Status_H264& record);
  // "[DXVAPicResult Report:.. Status:.. Pic:index/flag Field:.. Func:..
  // Type:.. Rsvd:.. MBs:..]".
  void Print(CStringBuilder& text) override;
  // E_POINTER for a job of another back-end; the job's render target
  // becomes the expected surface.
  UlqResult MatchPicture(H2HardwarePicture& job) override;
  LogLevel GetReportLevel(CStringBuilder& text) override;
  void Clear() override;
  bool PrepareToRecycle() override;

  int32_t expectedSurface = -1;
  uint8_t reportedPicture = 0;
  int32_t fieldPic = 0;
  int32_t function = 0;
  int32_t bufferType = 0;
  int32_t reserved = 0;
  int32_t macroblocks = 0;
};

class H2DXVAManager : public H2HardwareManager {
 public:
  static constexpr int32_t kDecoderSurfaces = 28;

  // Throws E_POINTER without parameters or frame device; a new statistics
  // object when stats is empty.
  H2DXVAManager(const H2DXVAManagerParametersPtr& parameters, const H2HardwareRunningStatsPtr& stats);
  ~H2DXVAManager() override;

  H2HardwarePicturePtr TakePicture() override;
  void CheckForPendingResults() override;
  int32_t GetMaxPicturesInFlight() override;
  bool IsLibraryStarted() override { return mDecoder.Get() != nullptr; }
  // The device manager and the decoder for the output traits and the
  // stream's time base; 0 when started.
  UlqResult StartLib() override;
  UlqResult StopLib() override;

  // The decoder interface every call goes through; null without decoder.
  virtual IDirectXVideoDecoder* GetVideoDecoder() const;
  const CCountedPtr<CDXVADecoder>& GetDecoder() const { return mDecoder; }
  const H2DXVAManagerParametersPtr& GetDXVAParameters() const { return mDXVAParameters; }
  int32_t GetSurfaceCount() const { return mSurfaceCount; }
  // The index of frame's surface among the decoder's render targets; -1.
  int32_t IndexOfSurface(CAbstractFrame* frame) const;

 private:
  H2DXVAManagerParametersPtr mDXVAParameters;
  CCountedPtr<CDXVADeviceManager> mDeviceManager;
  CCountedPtr<CDXVADecoder> mDecoder;
  CCountedPtr<TRecycledCountedObjectStore<H2DXVAPicture, H2DXVAManager*>> mPicturePool;
  CCountedPtr<TRecycledCountedObjectStore<H2DXVAPictureResult>> mResultPool;
  int32_t mSurfaceCount;
};
using H2DXVAManagerPtr = CCountedPtr<H2DXVAManager>;
