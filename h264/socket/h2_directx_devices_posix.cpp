#include "h264/socket/h2_directx_devices.h"

std::vector<CAbstractAdapterIDPtr> ListDirectXAdapters(const UAbstractHubPtr&) { return {}; }

bool IsDirectXAdapter(const CAbstractAdapterIDPtr&) { return false; }

CAbstractFrameDevicePtr GetReferenceDirect3D9Device(const UAbstractHubPtr&) { return CAbstractFrameDevicePtr(); }

bool IsDirect3D11Device(const CAbstractFrameDevicePtr&) { return false; }

bool IsDirect3D9Device(const CAbstractFrameDevicePtr&) { return false; }
