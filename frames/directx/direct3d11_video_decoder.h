#pragma once
// An H.264 decoder on a Direct3D 11 device, set up once for one output frame description:
// it picks the decoder profile and configuration the adapter offers, creates
// the ID3D11VideoDecoder and the ID3D11VideoContext, allocates one texture
// array with a slice per output surface and pools one CDirect3D11Frame per
// slice (with its decoder output view) in a CDirect3D11DecoderFrameStore.
// Hardware decoding takes output frames from the store, lowest slice first,
// and drives the decoder through the video context itself. Windows only.
//
//   CAbstractFrameSpec spec(kFrameTypeDirect3D11, device->GetAdapterID().Get(), traits,
//                           kMapModeTarget, kFrameSubtypeD3D11VideoDecoder);
//   int surfaces = 20;
//   CCountedPtr<CDirect3D11VideoDecoder> decoder(
//       new CDirect3D11VideoDecoder(device, spec, surfaces));   // throws its code
//   CCountedPtr<CAbstractFrame> output = decoder->GetStore()->TakeFrame(false);
#include <cstdint>

#include "base/objects/signature_id.h"
#include "frames/abstract_frame_spec.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/common/com_ptr.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/directx_platform.h"

class CRelayLogger;

// The output frames of one decoder: every frame is made by the decoder and
// none by the store (its maximum size is 0). Free frames are handed out
// lowest array slice first, whatever order they came back in.
class CDirect3D11DecoderFrameStore : public CAbstractFrameStore {
 public:
  CDirect3D11DecoderFrameStore(const CAbstractFrameDevicePtr& device, const CAbstractFrameSpec& spec,
                               const char* name);
  ~CDirect3D11DecoderFrameStore() override;

  CRecycledCountedObject* PopFree() override;
};

class CDirect3D11VideoDecoder : public virtual CCountedObject {
 public:
  // The largest texture array Direct3D 11 makes.
  static constexpr int32_t kMaxSurfaces = 2048;

  // Throws E_POINTER without device, E_INVALIDARG for a surface count
  // outside 1..kMaxSurfaces, E_UNEXPECTED for a spec it cannot serve (not a
  // Direct3D 11 decoder spec of the device's adapter, no DXGI format, or a
  // size outside 1..INT32_MAX), else the last failure of the candidates
  // (E_FAIL when the adapter offers no wanted profile).
  CDirect3D11VideoDecoder(const CDirect3D11DevicePtr& device, const CAbstractFrameSpec& spec,
                          int& surfaceCount, bool useNTHandle = GetUseNTHandleSharing());
  ~CDirect3D11VideoDecoder() override;
  CDirect3D11VideoDecoder(const CDirect3D11VideoDecoder&) = delete;
  CDirect3D11VideoDecoder& operator=(const CDirect3D11VideoDecoder&) = delete;

  // Chooses among the configurations videoDevice offers for description
  // (see ChooseD3D11DecoderConfig) into the decoder's configuration. The
  // code of a failing count query, E_FAIL for no or too many
  // configurations, the code of a failing query of the last index, else 0
  // when one was chosen and E_FAIL when none was.
  HRESULT FindBestConfig(ID3D11VideoDevice* videoDevice, const D3D11_VIDEO_DECODER_DESC& description,
                         const CCountedPtr<CRelayLogger>& logger);

  const CDirect3D11DevicePtr& GetDevice() const { return mDevice; }
  // The output frames' description (NV12 for a YUV 4:2:0 planar request).
  const CAbstractFrameSpec& GetSpec() const { return mSpec; }
  const D3D11_VIDEO_DECODER_DESC& GetDescription() const { return mDescription; }
  const D3D11_VIDEO_DECODER_CONFIG& GetConfig() const { return mConfig; }
  // Owned by the decoder.
  ID3D11VideoDevice* GetVideoDevice() const { return mVideoDevice.Get(); }
  ID3D11VideoDecoder* GetDecoder() const { return mDecoder.Get(); }
  ID3D11VideoContext* GetVideoContext() const { return mVideoContext.Get(); }
  const CAbstractFrameStorePtr& GetStore() const { return mStore; }
  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }

 private:
  // Steps d-h for the candidate in mDescription: the video context, the
  // texture array and its slice frames. Their failure's code.
  HRESULT MakeOutputFrames(int32_t surfaceCount, bool useNTHandle);

  CDirect3D11DevicePtr mDevice;
  CAbstractFrameSpec mSpec;
  D3D11_VIDEO_DECODER_DESC mDescription{};
  D3D11_VIDEO_DECODER_CONFIG mConfig{};
  TComPtr<ID3D11VideoDevice> mVideoDevice;
  TComPtr<ID3D11VideoDecoder> mDecoder;
  TComPtr<ID3D11VideoContext> mVideoContext;
  CAbstractFrameStorePtr mStore;
  CCountedPtr<CRelayLogger> mLogger;
};

using CDirect3D11VideoDecoderPtr = CCountedPtr<CDirect3D11VideoDecoder>;

namespace directx_creators {
// The NT-handle sharing setting as it is at the call.
UlqResult MakeDirect3D11VideoDecoder(CDirect3D11VideoDecoder** out,
                                     CCountedPtr<CDirect3D11Device> device, CAbstractFrameSpec& spec,
                                     int& surfaceCount);
}  // namespace directx_creators

// The creator hardware decoding registers and constructs decoders through.
using CDirect3D11VideoDecoderCreator =
    TSignatureCreator<CDirect3D11VideoDecoder, &directx_creators::MakeDirect3D11VideoDecoder,
                      CCountedPtr<CDirect3D11Device>, CAbstractFrameSpec&, int&>;
