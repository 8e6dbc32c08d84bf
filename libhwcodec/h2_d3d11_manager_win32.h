#pragma once
// Hardware decoding on a Direct3D 11 video decoder: the parameters a decoder
// socket makes for a Direct3D 11 device, the manager that starts and stops
// the CDirect3D11VideoDecoder and polls its status reports, and the decode
// job that takes a decoder surface, fills the DXVA buffers and issues them
// through the device's video context. Windows only.
//
//   pars = new H2D3D11ManagerParameters(device, true, none, dependencies, mode, minimumIssue,
//                                       bypass, none, nullptr, 20);
//   pars->MakeManager(&manager, stats, parSets);   // the blitter does this
//   manager->Start(traits, 2 * numUnitsInTick, timeScale, blitter);
//
// The decoder is asked for the extra surfaces + kDecoderSurfaces; one of its
// surfaces is always left for the picture being prepared.
#include <cstdint>

#include "base/objects/recycled_object.h"
#include "frames/convert/abstract_frame_converter.h"
#include "libhwcodec/h2_d3d11_operations_win32.h"
#include "libhwcodec/h2_d3d11_picture_result_win32.h"
#include "libhwcodec/h2_dxva_h264_picture.h"
#include "libhwcodec/h2_hardware_manager.h"
#include "libhwcodec/h2_hardware_manager_parameters.h"

class CDirect3D11VideoDecoder;
class H2D3D11Manager;

class H2D3D11ManagerParameters : public H2HardwareManagerParameters {
 public:
  // The base's arguments, then the surfaces wanted beyond the decoder's own.
  H2D3D11ManagerParameters(const CAbstractFrameDevicePtr& device, bool reuseManagerAfterFlush,
                           const H2HardwarePixelRetrieverPtr& pixelRetriever, const CDependencyStorePtr& dependencies,
                           int32_t mode, bool minimumIssueRequirement, int64_t dependencyBypassTime,
                           const H2HardwareRefTagHubPtr& tagHub, const char* name, int32_t extraSurfaces);

  // A new H2D3D11Manager; the construction's code.
  UlqResult MakeManager(CCountedPtr<H2HardwareManager>* out, const H2HardwareRunningStatsPtr& stats,
                        const CNALParSetsPtr& parSets) override;
  // Direct3D 11 decoder surfaces of the device's adapter, written by the
  // decoder (map mode Target).
  CAbstractFrameSpec GetDecodedFrameSpec(const CImageTraits& traits) override;

  // The adapter's retriever behind a staging copy made with the converter
  // (the plain adapter retriever while no converter is set).
  H2HardwarePixelRetrieverPtr MakePixelRetriever() override;
  void SetStagingConverter(const CCountedPtr<CAbstractFrameConverter>& converter) { mConverter = converter; }

  int32_t GetExtraSurfaces() const { return mExtraSurfaces; }

 private:
  int32_t mExtraSurfaces;
  CCountedPtr<CAbstractFrameConverter> mConverter;
};
using H2D3D11ManagerParametersPtr = CCountedPtr<H2D3D11ManagerParameters>;

class H2D3D11Picture : public H2DxvaH264Picture {
 public:
  H2D3D11Picture(const CRecycledCountedObjectStorePtr& store, H2D3D11Manager* manager);

  // The issue: picture parameters, matrices, bitstream and slice control
  // submitted and the frame ended under the device's context lock. A failed
  // step leaves the decoder usable and answers its code.
  int32_t PerformTask() override;

  bool GetSurfaceIndex(CAbstractFrame& frame, int32_t& index) const override;

 protected:
  bool HasDecoder() override;
  UlqResult AcquireTarget(const CCountedPtr<H2Picture>& picture, int32_t& surfaceIndex) override;
  bool UsesLongFormat() const override;
  const char* LongSliceFunction() const override { return "H2D3D11Picture::FillLongFormatSlicePars"; }

 private:
  // The issue's steps after the checks; throws the code of a failing one.
  void Issue(ID3D11VideoDecoderOutputView* view);

  H2D3D11Manager* mD3D11Manager;
};
using H2D3D11PicturePtr = CCountedPtr<H2D3D11Picture>;

class H2D3D11Manager : public H2HardwareManager, public H2D3D11VideoLink {
 public:
  // Surfaces the decoder needs beyond the extra ones.
  static constexpr int32_t kDecoderSurfaces = 28;

  // Throws E_POINTER without parameters; a new statistics object when
  // stats is empty.
  H2D3D11Manager(const H2D3D11ManagerParametersPtr& parameters, const H2HardwareRunningStatsPtr& stats);
  ~H2D3D11Manager() override;

  H2HardwarePicturePtr TakePicture() override;
  // Reads the status records under the context lock, again as long as a
  // pass found a report, and hands every report to the base manager.
  void CheckForPendingResults() override;
  int32_t GetMaxPicturesInFlight() override;
  bool IsLibraryStarted() override { return mDecoder.Get() != nullptr; }
  // Creates the decoder for the output traits; 0 when it exists.
  UlqResult StartLib() override;
  // Unbinds every tag, stops the pixel retriever and releases the decoder.
  UlqResult StopLib() override;

  // The video link of the decoder (null pieces without one).
  ID3D11VideoContext* GetVideoContext() const override;
  ID3D11VideoDecoder* GetVideoDecoder() const override;
  const CRelayLoggerPtr& GetLinkLogger() const override { return GetLogger(); }

  const CCountedPtr<CDirect3D11VideoDecoder>& GetDecoder() const { return mDecoder; }
  const H2D3D11ManagerParametersPtr& GetD3D11Parameters() const { return mD3D11Parameters; }
  int32_t GetSurfaceCount() const { return mSurfaceCount; }

 private:
  H2D3D11ManagerParametersPtr mD3D11Parameters;
  CCountedPtr<CDirect3D11VideoDecoder> mDecoder;
  CCountedPtr<TRecycledCountedObjectStore<H2D3D11Picture, H2D3D11Manager*>> mPicturePool;
  CCountedPtr<TRecycledCountedObjectStore<H2D3D11PictureResult>> mResultPool;
  int32_t mSurfaceCount;
};
using H2D3D11ManagerPtr = CCountedPtr<H2D3D11Manager>;
