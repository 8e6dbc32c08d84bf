#pragma once
// The device link for Direct3D 11 devices: NVENC opens its session on the
// ID3D11Device and registers the frames' textures.
#include "encode/nvenc/nvenc_device_link.h"
#include "frames/directx/direct3d11_device.h"

class NVidiaD3D11DeviceLink : public NVidiaDeviceLink {
 public:
  // A null device is accepted; such a link has no encode device.
  NVidiaD3D11DeviceLink(const CDirect3D11DevicePtr& device, const NVidiaVideoLibraryPtr& library,
                        const UAbstractHubPtr& hub);

  CAbstractFrameDevicePtr GetFrameDevice() const override;
  UlqResult MakeRawFrameSpec(CAbstractFrameSpec& spec, const CImageTraits& traits) const override;
  // The wanted format where the encoder takes it directly (see
  // MakeD3D11InputSpec), else NV12.
  UlqResult MakeInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                          CAbstractFrameStore* store, const CImageTraits& traits) const override;
  // DirectX, the ID3D11Device.
  bool GetEncodeDevice(uint32_t& deviceType, void*& device) const override;
  // A Direct3D 11 frame with a texture.
  bool DescribeInputResource(NVENCInputResource& out, const CAbstractFrame& frame) const override;

 private:
  CDirect3D11DevicePtr device;
};

using NVidiaD3D11DeviceLinkPtr = CCountedPtr<NVidiaD3D11DeviceLink>;
