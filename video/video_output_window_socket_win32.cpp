/*
 * Opens a Win32 window and presents Direct3D 11 frames in it through a DXGI swap chain. Views
 * share one window class per process; each makes its window hidden and shows it in a separate
 * call. The swap chain takes its window handle from a view, so that view's Create has to succeed
 * first. A frame is copied into the held back buffer and then presented. The two factory functions
 * only construct the objects; window and swap chain come from their Create calls.
 */
#include <mutex>

#include "base/objects/safe_new.h"
#include "base/objects/signature_id.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/directx_adapter_id.h"
#include "video/video_output_window_win32.h"

namespace {

constexpr const char* kVideoOutputClassName = "VideoOutputClass";
constexpr const char* kVideoOutputDefaultTitle = "VideoOutput";
constexpr UINT kVideoOutputArrowCursor = 32512;  // IDC_ARROW

// The process-wide class registration: later views reuse the class as the
// first registered it.
std::mutex gVideoOutputClassLock;
bool gVideoOutputClassRegistered = false;
// Stays 0 until a registration succeeds; written and read under the lock.
uint32_t gVideoOutputClassStyle = 0;

LRESULT CALLBACK VideoOutputWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      // Ends up in the queue of the thread that owns the window, where PumpMessages takes it out.
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      // The picture comes from the swap chain.
      PAINTSTRUCT paint;
      // Nothing is drawn, but the pair validates the update region; without it Windows would keep
      // sending WM_PAINT.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// The lock covers both the check and the registration, so two threads can't both register. A
// failure leaves the flag false, and the next call tries again.
bool RegisterVideoOutputClass(bool closable) {
  std::lock_guard<std::mutex> lock(gVideoOutputClassLock);
  if (gVideoOutputClassRegistered) return true;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // The first caller decides for the whole process: closable gives 0x003, not closable adds
  // CS_NOCLOSE for 0x203, and a later view with the other choice changes nothing.
  windowClass.style = CS_HREDRAW | CS_VREDRAW | (closable ? 0 : CS_NOCLOSE);
  windowClass.lpfnWndProc = VideoOutputWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kVideoOutputArrowCursor));
  // Win32 takes a system colour index plus one in place of a brush, so that index 0 differs from
  // no brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = kVideoOutputClassName;
  if (RegisterClassExA(&windowClass) == 0) return false;
  gVideoOutputClassRegistered = true;
  gVideoOutputClassStyle = windowClass.style;
  return true;
}

}  // namespace

// ---- CVideoOutputViewWindows

CVideoOutputViewWindows::CVideoOutputViewWindows(const char* title, bool closable)
    : mTitle(title), mHasTitle(title != nullptr), mClosable(closable) {}

CVideoOutputViewWindows::~CVideoOutputViewWindows() {
  if (mWindow != nullptr) CloseWindow(mWindow);
}

uint32_t CVideoOutputViewWindows::GetRegisteredClassStyle() {
  std::lock_guard<std::mutex> lock(gVideoOutputClassLock);
  return gVideoOutputClassStyle;
}

// Once a handle is held, further calls succeed without looking at the traits, even if the user has
// closed that window since.
UlqResult CVideoOutputViewWindows::Create(const CImageTraits& traits) {
  if (!RegisterVideoOutputClass(mClosable)) return E_FAIL;
  if (mWindow != nullptr) return S_OK;
  // Traits come from the stream: keep the size within what a window takes.
  const auto side = [](int64_t value) { return static_cast<int>(value < 0 ? 0 : value > 32767 ? 32767 : value); };
  // The style lacks WS_VISIBLE, so the window stays hidden until Show. The size is the outer one,
  // caption and borders included; a side of 40000 becomes 32767 and a negative one 0.
  mWindow = CreateWindowExA(0, kVideoOutputClassName, mHasTitle ? mTitle.GetText() : kVideoOutputDefaultTitle,
                            WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, side(traits.GetAllocationWidth()),
                            side(traits.GetAllocationHeight()), nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  return mWindow != nullptr ? S_OK : E_FAIL;
}

void CVideoOutputViewWindows::Show() {
  if (mWindow != nullptr) ShowWindow(mWindow, SW_SHOWDEFAULT);
}

void* CVideoOutputViewWindows::GetWindowHandle() const { return mWindow; }

void CVideoOutputViewWindows::PumpMessages() {
  MSG message;
  // The null window filter takes messages of the calling thread only, so the pump has to run on
  // the thread that created the window. It returns as soon as the queue is empty.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    if (message.message == WM_QUIT) break;
  }
}

// ---- CVideoOutputSwapChainWindows

CVideoOutputSwapChainWindows::CVideoOutputSwapChainWindows(const CDirect3D11DevicePtr& device)
    : CVideoOutputSwapChain(device), mDirect3D11(device.Get()) {}

CVideoOutputSwapChainWindows::~CVideoOutputSwapChainWindows() {
  // The back buffer belongs to the swap chain, so its reference is dropped first.
  mBackBuffer.Reset();
  mSwapChain.Reset();
}

UlqResult CVideoOutputSwapChainWindows::Create(CVideoOutputView& view, uint32_t width, uint32_t height) {
  HWND window = static_cast<HWND>(view.GetWindowHandle());
  if (window == nullptr || mDirect3D11 == nullptr) return E_FAIL;
  HRESULT hr = mDirect3D11->MakeSwapChain(mSwapChain.Put(), window, width, height, DXGI_FORMAT_B8G8R8A8_UNORM,
                                          DXGI_MWA_NO_ALT_ENTER, DXGI_USAGE_RENDER_TARGET_OUTPUT);
  if (SUCCEEDED(hr)) hr = mSwapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), mBackBuffer.PutVoid());
  // Also reached when the chain was made but its buffer wasn't available; dropping both keeps
  // CanPresent false, and the size is recorded only on success.
  if (FAILED(hr)) {
    mBackBuffer.Reset();
    mSwapChain.Reset();
    return hr;
  }
  SetSize(width, height);
  return S_OK;
}

bool CVideoOutputSwapChainWindows::CanPresent(const CAbstractFramePtr& frame) const {
  return mBackBuffer != nullptr && SignatureDynamicCast<CDirect3D11Frame>(frame) != nullptr;
}

void CVideoOutputSwapChainWindows::Present(const CAbstractFramePtr& frame) {
  if (CopyToBackBuffer(frame)) PresentBackBuffer();
}

bool CVideoOutputSwapChainWindows::CopyToBackBuffer(const CAbstractFramePtr& frame) {
  const CDirect3D11FramePtr texture = SignatureDynamicCast<CDirect3D11Frame>(frame);
  if (texture == nullptr || texture->GetTexture() == nullptr || mBackBuffer == nullptr) return false;
  // CopyResource needs equal dimensions and compatible formats and reports no error, so true means
  // only that the copy was issued. The immediate context isn't thread-safe; callers must keep
  // other threads off it meanwhile.
  mDirect3D11->GetImmediateContext()->CopyResource(mBackBuffer.Get(), texture->GetTexture());
  return true;
}

void CVideoOutputSwapChainWindows::PresentBackBuffer() {
  if (mSwapChain != nullptr) mSwapChain->Present(0, 0);  // a failed present only leaves the window as it was
}

// ---- Platform part of the socket

void SetVideoOutputFrameKind(CAbstractFrameSpec& spec, const UAbstractHubPtr& hub) {
  // Set before the early returns, so the kind holds even without a hub; the adapter then stays as
  // the caller had it.
  spec.SetFrameKind(kFrameTypeDirect3D11, kFrameSubtypeDefault);
  if (hub == nullptr || hub->GetStatics() == nullptr) return;
  const CAbstractAdapterIDSetPtr adapters = hub->GetStatics()->GetAdapterIDSet();
  if (adapters == nullptr) return;
  const int32_t count = adapters->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const CAbstractAdapterIDPtr adapter = adapters->GetAdapterID(i);
    // The first DirectX adapter in the set wins.
    if (dynamic_cast<CDirectXAdapterID*>(adapter.Get()) != nullptr) {
      spec.SetAdapterID(adapter.Get());
      return;
    }
  }
}

UlqResult MakeVideoOutputView(CVideoOutputViewPtr& out, const char* title, bool closable) {
  CVideoOutputViewWindows* view = nullptr;
  const UlqResult hr = SafeNewRaw(&view, title, closable);
  if (hr < 0) return hr;
  out = view;
  return S_OK;
}

UlqResult MakeVideoOutputSwapChain(std::unique_ptr<CVideoOutputSwapChain>& out,
                                   const CAbstractFrameDevicePtr& device) {
  const CDirect3D11DevicePtr direct3D11 =
      device != nullptr ? SignatureDynamicCast<CDirect3D11Device>(device->GetFrameDevice()) : CDirect3D11DevicePtr();
  // Reached both for a null device and for one that isn't Direct3D 11; out is left untouched on
  // each failure.
  if (direct3D11 == nullptr) return E_FAIL;
  CVideoOutputSwapChainWindows* swapChain = nullptr;
  const UlqResult hr = SafeNewRaw(&swapChain, direct3D11);
  if (hr < 0) return hr;
  out.reset(swapChain);
  return S_OK;
}
