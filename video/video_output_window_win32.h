#pragma once
// The preview window's Windows parts: the Win32 window (class
// "VideoOutputClass") and the DXGI swap chain that each converted Direct3D 11
// frame is copied into and presented from. Windows only.
#include <cstdint>

#include "frames/directx/common/com_ptr.h"
#include "frames/directx/direct3d11_device.h"
#include "video/video_output_window_socket.h"

#include <windows.h>

#undef GetClassName

class CVideoOutputViewWindows : public CVideoOutputView {
 public:
  // title (may be null: "VideoOutput") is copied; closable false registers
  // the window class without a close box, when this view is the first to
  // register it in the process.
  CVideoOutputViewWindows(const char* title, bool closable);
  // Closes (minimises) the window: it lives until its thread ends.
  ~CVideoOutputViewWindows() override;

  // Registers the class once per process and makes the hidden window, its
  // outer size the allocation size of traits; 0 when a window exists.
  UlqResult Create(const CImageTraits& traits) override;
  // ShowWindow with SW_SHOWDEFAULT.
  void Show() override;
  void* GetWindowHandle() const override;
  // Dispatches the calling thread's messages; stops after WM_QUIT.
  void PumpMessages() override;

  // The class style the process registered the window class with (0 before
  // the first registration).
  static uint32_t GetRegisteredClassStyle();

 private:
  HWND mWindow = nullptr;
  CStringBuilder mTitle;
  bool mHasTitle;
  bool mClosable;
};

class CVideoOutputSwapChainWindows : public CVideoOutputSwapChain {
 public:
  // device must be a Direct3D 11 device.
  explicit CVideoOutputSwapChainWindows(const CDirect3D11DevicePtr& device);
  // Releases the back buffer, then the swap chain (the device goes last).
  ~CVideoOutputSwapChainWindows() override;

  // A BGRA swap chain for the view's window (no Alt+Enter, render-target
  // output) and its buffer 0.
  UlqResult Create(CVideoOutputView& view, uint32_t width, uint32_t height) override;
  // A Direct3D 11 frame, once the swap chain exists.
  bool CanPresent(const CAbstractFramePtr& frame) const override;
  // CopyToBackBuffer, then PresentBackBuffer.
  void Present(const CAbstractFramePtr& frame) override;
  // The two steps of Present (context locked by the caller): CopyResource
  // of the frame's texture into the back buffer (nothing for a frame that
  // is not a Direct3D 11 frame; false then), and Present(0, 0), after which
  // a discarding swap chain's back buffer holds nothing defined.
  bool CopyToBackBuffer(const CAbstractFramePtr& frame);
  void PresentBackBuffer();

  IDXGISwapChain* GetSwapChain() const { return mSwapChain.Get(); }
  ID3D11Texture2D* GetBackBuffer() const { return mBackBuffer.Get(); }
  CDirect3D11Device* GetDirect3D11Device() const { return mDirect3D11; }

 private:
  CDirect3D11Device* mDirect3D11;  // the base holds the reference
  TComPtr<IDXGISwapChain> mSwapChain;
  TComPtr<ID3D11Texture2D> mBackBuffer;
};
