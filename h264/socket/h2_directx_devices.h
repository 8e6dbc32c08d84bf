#pragma once
// What the H.264 decoder socket needs to know of DirectX to choose a device
// for hardware decoding: which adapters of the hub's list are DirectX
// adapters, the interop hub's Direct3D 9 reference device, and the type of a
// device. Platforms without DirectX have no DirectX adapter, no reference
// device and no Direct3D device, so every request there ends in software.
#include <vector>

#include "frames/abstract_adapter_id.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_hub.h"

// The DirectX adapters of the hub's adapter list, in the list's order.
std::vector<CAbstractAdapterIDPtr> ListDirectXAdapters(const UAbstractHubPtr& hub);
bool IsDirectXAdapter(const CAbstractAdapterIDPtr& adapter);
// The interop hub's Direct3D 9 reference device, which DXVA2 decoding always
// uses; null without one (or when hub is not the interop hub).
CAbstractFrameDevicePtr GetReferenceDirect3D9Device(const UAbstractHubPtr& hub);
bool IsDirect3D11Device(const CAbstractFrameDevicePtr& device);
bool IsDirect3D9Device(const CAbstractFrameDevicePtr& device);
