#pragma once
// A DXVA2 video processor on a device manager, set up once for one source
// picture geometry and one destination format: it picks the progressive
// processor device and its render-target format by fixed scores, reads the
// device's capabilities and colour-adjustment ranges, and copies one
// Direct3D 9 frame into another at the source size. Windows only.
#include <cstdint>

#include "frames/directx/directx_platform.h"
#include "frames/dxva/dxva_device_manager.h"

#include <dxva2api.h>

#undef GetClassName

class CDirect3D9Frame;
class CImageTraits;

// Describes a progressive picture of traits at a frame rate to DXVA2: the
// DXVA surface size, the colour spec's range, matrix, primaries and transfer
// function, and format (when 0: the traits' own D3DFORMAT). False, with desc
// cleared, when no format is given and the traits' format has no D3DFORMAT.
bool FillDXVAVideoDesc(DXVA2_VideoDesc& desc, const CImageTraits& traits, int frameRateNumerator,
                       int frameRateDenominator, D3DFORMAT format);

class CDXVAVideoProcessor : public virtual CCountedObject {
 public:
  // Throws E_INVALIDARG when the destination format has no D3DFORMAT or the
  // source cannot be described, E_HANDLE without processor service,
  // 0x80070078 without a progressive device, scored format or sub-stream
  // format, else the failing DXVA2 call's result.
  CDXVAVideoProcessor(const CCountedPtr<CDXVADeviceManager>& deviceManager,
                      const CImageTraits& sourceTraits, const CImageTraits& destTraits,
                      int maxSubStreams, int frameRateNumerator, int frameRateDenominator);
  ~CDXVAVideoProcessor() override;

  CDXVAVideoProcessor(const CDXVAVideoProcessor&) = delete;
  CDXVAVideoProcessor& operator=(const CDXVAVideoProcessor&) = delete;

  // Copies source into destination at the source size (at most the source
  // surface's size), without scaling. E_POINTER for an empty pointer or a
  // source without surface; else the DXVA2 result.
  virtual HRESULT Blit(const CCountedPtr<CDirect3D9Frame>& source,
                       const CCountedPtr<CDirect3D9Frame>& destination);

  // Picks the progressive device of guids and its render-target format; 0,
  // 0x80070078 when there is no such device, format or sub-stream format, or
  // the failing query's result.
  HRESULT FindBestDevice(UINT count, const GUID* guids);

  const CCountedPtr<CDXVADeviceManager>& GetDeviceManager() const { return mDeviceManager; }
  D3DFORMAT GetRenderTargetFormat() const { return mRenderTargetFormat; }
  const GUID& GetProcessorDevice() const { return mProcessorDevice; }
  const DXVA2_VideoDesc& GetVideoDesc() const { return mVideoDesc; }
  const DXVA2_VideoProcessorCaps& GetCaps() const { return mCaps; }
  int32_t GetSubStreamFormatCount() const { return mSubStreamFormatCount; }
  const D3DFORMAT* GetSubStreamFormats() const { return mSubStreamFormats; }
  IDirectXVideoProcessor* GetProcessor() const { return mProcessor; }
  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }

  static constexpr int32_t kMaxSubStreamFormats = 128;

 private:
  CCountedPtr<CDXVADeviceManager> mDeviceManager;
  D3DFORMAT mRenderTargetFormat = D3DFMT_UNKNOWN;
  int32_t mSourceWidth = 0;
  int32_t mSourceHeight = 0;
  GUID mProcessorDevice{};
  DXVA2_VideoDesc mVideoDesc{};
  DXVA2_VideoProcessorCaps mCaps{};
  DXVA2_ValueRange mBrightness{};
  DXVA2_ValueRange mContrast{};
  DXVA2_ValueRange mHue{};
  DXVA2_ValueRange mSaturation{};
  int32_t mSubStreamFormatCount = 0;
  D3DFORMAT mSubStreamFormats[kMaxSubStreamFormats] = {};
  IDirectXVideoProcessor* mProcessor = nullptr;
  CCountedPtr<CRelayLogger> mLogger;
};

using CDXVAVideoProcessorPtr = CCountedPtr<CDXVAVideoProcessor>;
