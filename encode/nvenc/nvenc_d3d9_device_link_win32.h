#pragma once
// The device link for Direct3D 9 devices: NVENC opens its session on the
// IDirect3DDevice9 and registers the frames' surfaces.
#include "encode/nvenc/nvenc_device_link.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/directx_adapter_id.h"

class NVidiaD3D9DeviceLink : public NVidiaDeviceLink {
 public:
  // A null device is accepted; such a link has no encode device.
  NVidiaD3D9DeviceLink(const CDirect3D9DevicePtr& device, const NVidiaVideoLibraryPtr& library,
                       const UAbstractHubPtr& hub);

  CAbstractFrameDevicePtr GetFrameDevice() const override;
  UlqResult MakeRawFrameSpec(CAbstractFrameSpec& spec, const CImageTraits& traits) const override;
  // DirectX, the IDirect3DDevice9.
  bool GetEncodeDevice(uint32_t& deviceType, void*& device) const override;
  // A Direct3D 9 frame with a surface.
  bool DescribeInputResource(NVENCInputResource& out, const CAbstractFrame& frame) const override;

 private:
  CDirect3D9DevicePtr device;
};

using NVidiaD3D9DeviceLinkPtr = CCountedPtr<NVidiaD3D9DeviceLink>;

// The index-th DirectX adapter of the statics (of manufacturer, unless 0);
// false when the set ends first.
bool FindDirectXAdapterID(CCountedPtr<CDirectXAdapterID>& out, const UAbstractStatics& statics, int32_t index,
                          CAbstractGPUManufacturer manufacturer);
