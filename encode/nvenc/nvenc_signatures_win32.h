#pragma once
// The signature identities of the Direct3D links.
#include "encode/nvenc/nvenc_d3d11_device_link_win32.h"
#include "encode/nvenc/nvenc_d3d9_device_link_win32.h"
#include "frames/frame_signatures.h"

// (device, library, hub)
using NVidiaD3D11DeviceLinkCreator =
    TFrameCreator<NVidiaD3D11DeviceLink, const CCountedPtr<CDirect3D11Device>&, const CCountedPtr<NVidiaVideoLibrary>&,
                  const CCountedPtr<UAbstractHub>&>;
using NVidiaD3D9DeviceLinkCreator =
    TFrameCreator<NVidiaD3D9DeviceLink, const CCountedPtr<CDirect3D9Device>&, const CCountedPtr<NVidiaVideoLibrary>&,
                  const CCountedPtr<UAbstractHub>&>;
using NVidiaD3D9DeviceLinkCast = TFrameCast<NVidiaD3D9DeviceLink>;
// The same with the device by value, as links for a frame device are made;
// registered on first use.
using NVidiaD3D9DeviceLinkByValueCreator =
    TFrameCreator<NVidiaD3D9DeviceLink, CCountedPtr<CDirect3D9Device>, const CCountedPtr<NVidiaVideoLibrary>&,
                  const CCountedPtr<UAbstractHub>&>;
using NVidiaD3D11DeviceLinkByValueCreator =
    TFrameCreator<NVidiaD3D11DeviceLink, CCountedPtr<CDirect3D11Device>, const CCountedPtr<NVidiaVideoLibrary>&,
                  const CCountedPtr<UAbstractHub>&>;
