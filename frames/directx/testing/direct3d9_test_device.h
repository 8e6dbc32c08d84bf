#pragma once
// Direct3D 9Ex devices for the tests: windowed devices on the default
// adapter (Mesa's under Wine), wrapped in CDirect3D9Device, with the window
// they need.
#include <cstdint>
#include <sstream>
#include <string>

#include "frames/directx/direct3d9_device.h"

// A windowed 64 x 64 device for window, the back buffer in the display's
// format.
inline D3DPRESENT_PARAMETERS TestDirect3D9PresentParameters(HWND window) {
  D3DPRESENT_PARAMETERS present{};
  present.BackBufferWidth = 64;
  present.BackBufferHeight = 64;
  present.BackBufferFormat = D3DFMT_UNKNOWN;
  present.SwapEffect = D3DSWAPEFFECT_DISCARD;
  present.hDeviceWindow = window;
  present.Windowed = TRUE;
  return present;
}

class CDirect3D9TestDevices {
 public:
  explicit CDirect3D9TestDevices(const CRelayLoggerPtr& logger)
      : mLogger(logger), mLibrary(new CDirect3D9Library(CDirect3D9Library::kDynamic, logger)) {
    mWindow = CreateWindowExA(0, "STATIC", "Direct3D 9 test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                              nullptr, nullptr, nullptr);
  }
  ~CDirect3D9TestDevices() {
    if (mWindow != nullptr) DestroyWindow(mWindow);
  }
  CDirect3D9TestDevices(const CDirect3D9TestDevices&) = delete;
  CDirect3D9TestDevices& operator=(const CDirect3D9TestDevices&) = delete;

  // A new device, or empty with the reason why this machine has none. The
  // device reports adapter as its adapter (none by default), so that tests
  // can place devices on adapters of their own.
  CDirect3D9DevicePtr Make(std::string& reason, const CDirectXAdapterIDPtr& adapter = CDirectXAdapterIDPtr()) {
    if (mWindow == nullptr) {
      reason = "no window for a Direct3D 9 device";
      return nullptr;
    }
    D3DPRESENT_PARAMETERS present = TestDirect3D9PresentParameters(mWindow);
    IDirect3D9Ex* d3d9ex = nullptr;
    HRESULT hr = mLibrary->CreateD3D9Ex(D3D_SDK_VERSION, &d3d9ex);
    IDirect3DDevice9Ex* ex = nullptr;
    if (SUCCEEDED(hr))
      hr = d3d9ex->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mWindow,
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED |
                                      D3DCREATE_FPU_PRESERVE,
                                  &present, nullptr, &ex);
    if (d3d9ex != nullptr) d3d9ex->Release();
    if (FAILED(hr)) {
      std::ostringstream text;
      text << "no Direct3D 9Ex device here: 0x" << std::hex << uint32_t(hr);
      reason = text.str();
      return nullptr;
    }
    CDirect3D9DevicePtr device(new CDirect3D9Device(ex, adapter, CDirect3D9AdapterPtr(), mLogger));
    ex->Release();
    return device;
  }

 private:
  CRelayLoggerPtr mLogger;
  CDirect3D9LibraryPtr mLibrary;
  HWND mWindow = nullptr;
};
