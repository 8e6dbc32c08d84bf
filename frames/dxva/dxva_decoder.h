#pragma once
// A DXVA2 H.264 decoder on a device manager, set up once for one picture
// geometry: it picks the decoder device, render-target format and
// configuration by fixed scores, makes the render targets as a
// CDXVABackBuffersFrameStore and creates the IDirectXVideoDecoder over them.
// Hardware decoding drives the decoder interface itself and names each
// picture's render target by the store's IndexOfSurface. Windows only.
#include <cstdint>

#include "frames/directx/directx_platform.h"
#include "frames/dxva/dxva_back_buffers_frame_store.h"
#include "frames/dxva/dxva_device_manager.h"
#include "media/image_traits.h"

#include <dxva2api.h>

#undef GetClassName

class CDXVADecoder : public virtual CCountedObject {
 public:
  // Throws E_HANDLE without decoder service, E_FAIL (or the last failed
  // render-target query) without a wanted device and scored format, else the
  // failing DXVA2 call's or store's code.
  CDXVADecoder(const CCountedPtr<CDXVADeviceManager>& deviceManager, const CImageTraits& traits,
               int surfaceCount, int frameRateNumerator, int frameRateDenominator);
  ~CDXVADecoder() override;

  CDXVADecoder(const CDXVADecoder&) = delete;
  CDXVADecoder& operator=(const CDXVADecoder&) = delete;

  D3DFORMAT GetRenderTargetFormat() const { return mRenderTargetFormat; }
  // The caller's traits in the render-target format.
  const CImageTraits& GetTraits() const { return mTraits; }
  const GUID& GetDecoderDevice() const { return mDecoderDevice; }
  const DXVA2_VideoDesc& GetVideoDesc() const { return mVideoDesc; }
  const DXVA2_ConfigPictureDecode& GetConfig() const { return mConfig; }
  // Owned by the decoder.
  IDirectXVideoDecoder* GetDecoder() const { return mDecoder; }
  const CCountedPtr<CDXVABackBuffersFrameStore>& GetBackBuffers() const { return mBackBuffers; }
  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }

 private:
  D3DFORMAT mRenderTargetFormat = D3DFMT_UNKNOWN;
  CImageTraits mTraits;
  GUID mDecoderDevice{};
  DXVA2_VideoDesc mVideoDesc{};
  DXVA2_ConfigPictureDecode mConfig{};
  IDirectXVideoDecoder* mDecoder = nullptr;
  CCountedPtr<CDXVABackBuffersFrameStore> mBackBuffers;
  CCountedPtr<CRelayLogger> mLogger;
};

using CDXVADecoderPtr = CCountedPtr<CDXVADecoder>;
