/*
 * Binds an encoder to a Direct3D 9 device: it names the device NVENC opens on, the NV12 frames
 * wanted as input and how a frame's surface is registered. With a null device it still makes a
 * frame spec, only without an adapter, but gives no encode device. Each surface description
 * carries its own COM reference, which Drop gives back through ReleaseSurface.
 */
#include "encode/nvenc/nvenc_d3d9_device_link_win32.h"

#include "frames/directx/direct3d9_frame.h"

namespace {

void ReleaseSurface(void* surface) { static_cast<IDirect3DSurface9*>(surface)->Release(); }

}  // namespace

NVidiaD3D9DeviceLink::NVidiaD3D9DeviceLink(const CDirect3D9DevicePtr& device, const NVidiaVideoLibraryPtr& library,
                                           const UAbstractHubPtr& hub)
    : NVidiaDeviceLink(hub, library), device(device) {}

CAbstractFrameDevicePtr NVidiaD3D9DeviceLink::GetFrameDevice() const { return device; }

UlqResult NVidiaD3D9DeviceLink::MakeRawFrameSpec(CAbstractFrameSpec& spec, const CImageTraits& traits) const {
  // The local keeps a reference to the adapter while its raw pointer is used to build the spec.
  const CAbstractAdapterIDPtr adapter = device != nullptr ? device->GetAdapterID() : nullptr;
  spec = CAbstractFrameSpec(kFrameTypeDirect3D9, adapter.Get(), RawInputTraits(traits), kMapModeReadWrite,
                            kFrameSubtypeDefault);
  return kResultSuccess;
}

bool NVidiaD3D9DeviceLink::GetEncodeDevice(uint32_t& deviceType, void*& encodeDevice) const {
  if (device == nullptr || device->GetDevice() == nullptr) return false;
  deviceType = kNVENCDeviceTypeDirectX;
  encodeDevice = device->GetDevice();
  return true;
}

bool NVidiaD3D9DeviceLink::DescribeInputResource(NVENCInputResource& out, const CAbstractFrame& frame) const {
  const auto* d3dFrame = dynamic_cast<const CDirect3D9Frame*>(&frame);
  if (d3dFrame == nullptr || d3dFrame->GetSurface() == nullptr) return false;
  NVENCInputResource described;
  described.type = kNVENCResourceTypeDirectX;
  described.resource = d3dFrame->GetSurface();
  // The size check comes before AddRef, so a refused frame leaves no reference behind.
  if (!DescribeSize(described, frame.GetSpec().GetTraits())) return false;
  // As for textures: a registration keeps its surface alive.
  d3dFrame->GetSurface()->AddRef();
  described.release = &ReleaseSurface;
  // The copy adds no reference: out now owns the one taken above, and whatever it held before is
  // overwritten, not dropped.
  out = described;
  return true;
}

bool FindDirectXAdapterID(CCountedPtr<CDirectXAdapterID>& out, const UAbstractStatics& statics, int32_t index,
                          CAbstractGPUManufacturer manufacturer) {
  return FindAdapterIDOfClass(out, statics, index, manufacturer);
}
