#include "encode/nvenc/nvenc_d3d11_device_link_win32.h"

#include "encode/video_encoder.h"
#include "frames/directx/direct3d11_frame.h"

namespace {

void ReleaseTexture(void* texture) { static_cast<ID3D11Texture2D*>(texture)->Release(); }

}  // namespace

NVidiaD3D11DeviceLink::NVidiaD3D11DeviceLink(const CDirect3D11DevicePtr& device,
                                             const NVidiaVideoLibraryPtr& library, const UAbstractHubPtr& hub)
    : NVidiaDeviceLink(hub, library), device(device) {}

CAbstractFrameDevicePtr NVidiaD3D11DeviceLink::GetFrameDevice() const { return device; }

UlqResult NVidiaD3D11DeviceLink::MakeRawFrameSpec(CAbstractFrameSpec& spec, const CImageTraits& traits) const {
  const CAbstractAdapterIDPtr adapter = device != nullptr ? device->GetAdapterID() : nullptr;
  spec = CAbstractFrameSpec(kFrameTypeDirect3D11, adapter.Get(), RawInputTraits(traits), kMapModeReadWrite,
                            kFrameSubtypeDefault);
  return kResultSuccess;
}

UlqResult NVidiaD3D11DeviceLink::MakeInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                                               CAbstractFrameStore* store, const CImageTraits& traits) const {
  conversion = CAbstractFrameConversion();
  const CAbstractAdapterIDPtr adapter = device != nullptr ? device->GetAdapterID() : nullptr;
  conversion.mDest.mSpec = MakeD3D11InputSpec(wanted, traits, adapter.Get());
  constexpr CImageTraitsMatchRules kRules{MatchEqualOrEitherUnset, MatchEqualOrEitherUnset, MatchEqualOrEitherUnset};
  if (!wanted.Matches(conversion.mDest.mSpec, true, kRules)) return kResultSuccess;
  conversion.mDest.mStore = CAbstractFrameStorePtr(store);
  return kEncoderQueueAsIs;
}

bool NVidiaD3D11DeviceLink::GetEncodeDevice(uint32_t& deviceType, void*& encodeDevice) const {
  if (device == nullptr || device->GetDevice() == nullptr) return false;
  deviceType = kNVENCDeviceTypeDirectX;
  encodeDevice = device->GetDevice();
  return true;
}

bool NVidiaD3D11DeviceLink::DescribeInputResource(NVENCInputResource& out, const CAbstractFrame& frame) const {
  const auto* d3dFrame = dynamic_cast<const CDirect3D11Frame*>(&frame);
  if (d3dFrame == nullptr || d3dFrame->GetTexture() == nullptr) return false;
  NVENCInputResource described;
  described.type = kNVENCResourceTypeDirectX;
  described.resource = d3dFrame->GetTexture();
  if (!DescribeSize(described, frame.GetSpec().GetTraits())) return false;
  // A registration refers to the texture object, so the description keeps
  // it alive: a texture freed and another made at its address is then never
  // taken for the registered one.
  d3dFrame->GetTexture()->AddRef();
  described.release = &ReleaseTexture;
  out = described;
  return true;
}

NVidiaDeviceLinkPtr DerivePlatformDeviceLink(const CAbstractFrameDevicePtr& frameDevice, const UAbstractHubPtr& hub,
                                             const NVidiaVideoLibraryPtr& library, const char* context) {
  if (frameDevice == nullptr || frameDevice->GetFrameType() != kFrameTypeDirect3D11) return nullptr;
  NVidiaD3D11DeviceLinkPtr link;
  const UlqResult result = SafeNew(link, frameDevice.DynamicCast<CDirect3D11Device>(), library, hub);
  if (result != kResultSuccess) {
    LogPrintf(library != nullptr ? library->GetLogger() : CRelayLoggerPtr(), context, kLogWarning,
              "Error %d (%s) evaluating SafeNew(NVidiaD3D11DeviceLinkPtr, "
              "frameDevice.DynamicCast<CDirect3D11Device>(), library, hub) at line 557.",
              result, ResultName(result));
    return nullptr;
  }
  return link;
}
