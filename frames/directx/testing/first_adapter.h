#pragma once
// Test fixture: the machine's first adapter as DXGI enumerates it, as a
// CDirectXAdapterID named name; null when DXGI lists none.
#include <cstring>

#include "frames/directx/directx_adapter_id.h"

inline CDirectXAdapterIDPtr FindFirstDXGIAdapter(const CDXGILibrary& dxgi, const char* name,
                                                 const CRelayLoggerPtr& logger) {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(dxgi.CreateFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  CDirectXAdapterIDPtr adapterID;
  IDXGIAdapter1* adapter = nullptr;
  if (SUCCEEDED(factory->EnumAdapters1(0, &adapter))) {
    DXGI_ADAPTER_DESC1 description1{};
    if (SUCCEEDED(adapter->GetDesc1(&description1))) {
      // A DXGI_ADAPTER_DESC1 begins with the fields of a DXGI_ADAPTER_DESC.
      DXGI_ADAPTER_DESC description{};
      std::memcpy(&description, &description1, sizeof(description));
      adapterID = new CDirectXAdapterID(GPUManufacturerFromVendorID(description.VendorId), name,
                                        description, logger);
    }
    adapter->Release();
  }
  factory->Release();
  return adapterID;
}
