#pragma once
// A Direct3D 11 device for the tests: the default adapter's hardware device
// (Mesa's under Wine), wrapped in a CDirect3D11Device.
#include <cstdint>
#include <sstream>
#include <string>

#include "frames/directx/direct3d11_device.h"

// The device, or empty with the reason why this machine has none.
inline CDirect3D11DevicePtr MakeTestDirect3D11Device(const CRelayLoggerPtr& logger, std::string& reason) {
  const CDirect3D11LibraryPtr library(new CDirect3D11Library(CDirect3D11Library::kDynamic, logger));
  ID3D11Device* d3d = nullptr;
  ID3D11DeviceContext* context = nullptr;
  const HRESULT hr = library->CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                           D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                           D3D11_SDK_VERSION, &d3d, nullptr, &context);
  if (FAILED(hr)) {
    std::ostringstream text;
    text << "no Direct3D 11 device here: D3D11CreateDevice answered 0x" << std::hex << uint32_t(hr);
    reason = text.str();
    return nullptr;
  }
  CDirect3D11DevicePtr device(new CDirect3D11Device(d3d, CAbstractAdapterIDPtr(), logger));
  d3d->Release();
  context->Release();
  return device;
}

// A spec of a Direct3D 11 frame of format, mode and size.
inline CAbstractFrameSpec TestDirect3D11Spec(int32_t format, CAbstractFrameMapMode mode,
                                             int32_t width = 64, int32_t height = 32) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return CAbstractFrameSpec(kFrameTypeDirect3D11, nullptr, traits, mode, kFrameSubtypeDefault);
}
