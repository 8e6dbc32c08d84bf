#include "encode/nvenc/nvenc_d3d11_device_link_win32.h"

#include "encode/nvenc/nvenc_signatures_win32.h"
#include "encode/video_encoder.h"
#include "frames/abstract_frame_device_set.h"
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

namespace {

template <class Creator, class Link, class Device>
NVidiaDeviceLinkPtr MakeLink(const CAbstractFrameDevicePtr& frameDevice, const UAbstractHubPtr& hub,
                             const NVidiaVideoLibraryPtr& library, const char* context, const char* made, int line) {
  CCountedPtr<Link> link;
  const UlqResult result = Creator::New(link, frameDevice.DynamicCast<Device>(), library, hub);
  if (result != kResultSuccess) {
    LogRefusedLink(result, library, context, made, line);
    return nullptr;
  }
  return link;
}

}  // namespace

NVidiaDeviceLinkPtr DerivePlatformDeviceLink(const CAbstractFrameDevicePtr& frameDevice, const UAbstractHubPtr& hub,
                                             const NVidiaVideoLibraryPtr& library, const char* context) {
  if (frameDevice == nullptr) return nullptr;
  switch (frameDevice->GetFrameType()) {
    case kFrameTypeDirect3D9:
      return MakeLink<NVidiaD3D9DeviceLinkByValueCreator, NVidiaD3D9DeviceLink, CDirect3D9Device>(
          frameDevice, hub, library, context,
          "NVidiaD3D9DeviceLinkPtr, frameDevice.DynamicCast<CDirect3D9Device>(), library, hub", 553);
    case kFrameTypeDirect3D11:
      return MakeLink<NVidiaD3D11DeviceLinkByValueCreator, NVidiaD3D11DeviceLink, CDirect3D11Device>(
          frameDevice, hub, library, context,
          "NVidiaD3D11DeviceLinkPtr, frameDevice.DynamicCast<CDirect3D11Device>(), library, hub", 557);
    default: return nullptr;
  }
}

CAbstractFrameDevicePtr FindPlatformLinkDevice(CAbstractFrameType type, const UAbstractHubPtr& hub,
                                               const CAbstractAdapterIDPtr& adapterID, bool searchAllowed,
                                               const CAbstractFrameDeviceSetPtr& deviceSet) {
  if ((type != kFrameTypeDirect3D9 && type != kFrameTypeDirect3D11) || deviceSet == nullptr) return nullptr;
  CCountedPtr<CDirectXAdapterID> adapter(dynamic_cast<CDirectXAdapterID*>(adapterID.Get()));
  if (adapter == nullptr && searchAllowed && hub != nullptr && hub->GetStatics() != nullptr) {
    FindDirectXAdapterID(adapter, *hub->GetStatics(), 0, kGPUManufacturerNVIDIA);
  }
  if (adapter == nullptr) return nullptr;
  // The interop hub keeps a Direct3D 9 device for DXVA already: encoding on
  // it takes the frames decoded there without a copy across devices, and no
  // second device is opened on the same adapter.
  const auto referenceDevice = GetNVENCHubHooks().referenceDirect3D9Device;
  if (type == kFrameTypeDirect3D9 && referenceDevice != nullptr && hub != nullptr) {
    const CAbstractFrameDevicePtr reference = referenceDevice(hub);
    if (reference != nullptr && reference->GetFrameType() == kFrameTypeDirect3D9 &&
        adapter->IsSameAdapter(reference->GetAdapterID().Get()))
      return reference;
  }
  const CAbstractFrameSpec spec(type, adapter.Get(), kMapModeAny, kFrameSubtypeDefault);
  return deviceSet->FindOrMakeDeviceForSpec(spec, true, true);
}
