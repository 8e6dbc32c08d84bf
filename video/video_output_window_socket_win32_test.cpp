// The preview window on Windows (under Wine here): the Win32 window and its
// class, and frames written through a Direct3D 11 device into the DXGI swap
// chain, read back from the back buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/directx_frame_statics.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/directx/testing/test_pixels.h"
#include "frames/testing/memory_hub.h"
#include "sockets/core/stream_position.h"
#include "video/testing/video_test_sockets.h"
#include "video/video_output_window_win32.h"

using namespace video_test;

namespace {

int64_t WriteWindowFrames(CVideoPushSocket& socket, const std::vector<CAbstractFramePtr>& frames, UlqResult* result) {
  CFrameArray slots = FrameSlots(int64_t(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) VideoFrameSlot(slots, int64_t(i)) = frames[i];
  CDataSocketRequest r(slots, int64_t(frames.size()), kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  const int64_t n = socket.Write(r);
  *result = r.result;
  return n;
}

Pixel WindowPattern(int32_t x, int32_t y) { return {{uint8_t(x * 3), uint8_t(y * 5), uint8_t(x ^ y), 0xFF}}; }

// The back buffer's pixels of width x height that differ from the pattern,
// as "x,y" of the first; empty when all match.
std::string FirstBackBufferDifference(const CVideoOutputSwapChainWindows& chain, int32_t width, int32_t height) {
  ID3D11Device* device = chain.GetDirect3D11Device()->GetDevice();
  ID3D11DeviceContext* context = chain.GetDirect3D11Device()->GetImmediateContext();
  D3D11_TEXTURE2D_DESC description{};
  chain.GetBackBuffer()->GetDesc(&description);
  description.Usage = D3D11_USAGE_STAGING;
  description.BindFlags = 0;
  description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  description.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(device->CreateTexture2D(&description, nullptr, &staging))) return "no staging texture";
  context->CopyResource(staging, chain.GetBackBuffer());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  std::string difference;
  if (FAILED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    difference = "no mapping";
  } else {
    for (int32_t y = 0; y < height && difference.empty(); ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* got = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch + 4 * x;
        if (std::memcmp(got, WindowPattern(x, y).c, 3) != 0) {
          difference = std::to_string(x) + "," + std::to_string(y) + " got " + std::to_string(got[0]) + " " +
                       std::to_string(got[1]) + " " + std::to_string(got[2]) + " " + std::to_string(got[3]);
          break;
        }
      }
    }
    context->Unmap(staging, 0);
  }
  staging->Release();
  return difference;
}

// The window class's style as Win32 reports it.
UINT RegisteredStyle() {
  WNDCLASSEXA info{};
  info.cbSize = sizeof(info);
  return GetClassInfoExA(GetModuleHandleW(nullptr), "VideoOutputClass", &info) ? info.style : 0;
}

// Pumps until window is gone or the deadline passes.
void PumpUntilDestroyed(CVideoOutputView& view, HWND window) {
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (IsWindow(window) && GetTickCount64() < deadline) {
    view.PumpMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
}

}  // namespace

// The view: a hidden window of the allocation size titled "VideoOutput"
// without a title, shown by Show; the class registered once per process (a
// later view with the other closability gets the first registration); a
// close destroys the window and posts the quit message, and the view keeps
// its old handle.
TEST(VideoOutputViewWindows, WindowClassSizeTitleAndClose) {
  CVideoOutputViewPtr plain(new CVideoOutputViewWindows(nullptr, false));
  EXPECT_EQ(plain->GetWindowHandle(), nullptr);
  ASSERT_EQ(plain->Create(PictureTraits(kFormatBGRA, 320, 176)), S_OK);
  const UINT style = RegisteredStyle();
  EXPECT_EQ(style & (CS_HREDRAW | CS_VREDRAW), UINT(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(style, CVideoOutputViewWindows::GetRegisteredClassStyle());
  HWND window = static_cast<HWND>(plain->GetWindowHandle());
  ASSERT_NE(window, nullptr);
  char title[64] = {};
  GetWindowTextA(window, title, sizeof title);
  EXPECT_STREQ(title, "VideoOutput");
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right - rect.left, 320);
  EXPECT_EQ(rect.bottom - rect.top, 176);
  EXPECT_FALSE(IsWindowVisible(window));
  // A second Create keeps the window.
  EXPECT_EQ(plain->Create(PictureTraits(kFormatBGRA, 64, 64)), S_OK);
  EXPECT_EQ(plain->GetWindowHandle(), window);
  plain->Show();
  EXPECT_TRUE(IsWindowVisible(window));

  CVideoOutputViewPtr closable(new CVideoOutputViewWindows("Closable", true));
  ASSERT_EQ(closable->Create(PictureTraits(kFormatBGRA, 64, 48)), S_OK);
  EXPECT_EQ(RegisteredStyle(), style);
  HWND second = static_cast<HWND>(closable->GetWindowHandle());
  GetWindowTextA(second, title, sizeof title);
  EXPECT_STREQ(title, "Closable");
  PostMessageW(second, WM_CLOSE, 0, 0);
  PumpUntilDestroyed(*closable, second);
  EXPECT_FALSE(IsWindow(second));
  EXPECT_EQ(closable->GetWindowHandle(), second);
  EXPECT_EQ(closable->Create(PictureTraits(kFormatBGRA, 64, 48)), S_OK);
  EXPECT_EQ(closable->GetWindowHandle(), second);
  // The quit message the destruction posted has been taken by the pump.
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

// Frames on a Direct3D 11 device: the first opens the window and makes a
// BGRA swap chain of plane 0's allocation size (2 rows more); the frame's
// pixels arrive in the back buffer; a frame of another size makes a new swap
// chain for the same window.
TEST(VideoOutputWindowSocketWindows, FramesReachTheSwapChain) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  std::string reason;
  const CDirect3D11DevicePtr device = MakeTestDirect3D11Device(recorder, reason);
  if (device == nullptr) GTEST_SKIP() << reason;
  InitDirectXFrameStatics();
  const CAbstractFrameDeviceSetPtr devices(new CAbstractFrameDeviceSet(nullptr, false, recorder));
  ASSERT_TRUE(devices->AddDevice(CAbstractFrameDevicePtr(device.Get())));
  const UAbstractHubPtr hub(new UAbstractHub(new memory_hub_test::CNoAdapterStatics, devices));
  CVideoOutputWindowSocketPtr socket(new CVideoOutputWindowSocket(hub, nullptr, false, false));

  const CAbstractFramePtr first = device->MakeFrame(TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite, 64, 48));
  ASSERT_NE(first, nullptr) << recorder->Joined();
  FillFramePixels(first, kMapModeWrite, WindowPattern);
  UlqResult result = 1;
  ASSERT_EQ(WriteWindowFrames(*socket, {first}, &result), 1);
  if (socket->GetSwapChain() == nullptr) {
    GTEST_SKIP() << "no DXGI swap chain for a window here: " << std::hex << uint32_t(result) << " "
                 << recorder->Joined();
  }
  EXPECT_EQ(result, S_OK) << recorder->Joined();
  const auto* chain = dynamic_cast<const CVideoOutputSwapChainWindows*>(socket->GetSwapChain());
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->GetWidth(), 64u);
  EXPECT_EQ(chain->GetHeight(), 50u);
  D3D11_TEXTURE2D_DESC description{};
  chain->GetBackBuffer()->GetDesc(&description);
  EXPECT_EQ(description.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(description.Width, 64u);
  EXPECT_EQ(description.Height, 50u);
  HWND window = static_cast<HWND>(socket->GetView()->GetWindowHandle());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  // Presenting leaves a discarding swap chain's back buffer undefined (Wine
  // clears it), so the copy step is repeated on its own and read back.
  {
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(device.Get()));
    EXPECT_TRUE(const_cast<CVideoOutputSwapChainWindows*>(chain)->CopyToBackBuffer(first));
  }
  EXPECT_EQ(FirstBackBufferDifference(*chain, 64, 48), "");

  const CAbstractFramePtr second = device->MakeFrame(TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite, 32, 16));
  ASSERT_NE(second, nullptr);
  FillFramePixels(second, kMapModeWrite, WindowPattern);
  ASSERT_EQ(WriteWindowFrames(*socket, {second}, &result), 1);
  ASSERT_NE(socket->GetSwapChain(), nullptr);
  EXPECT_EQ(socket->GetSwapChain()->GetWidth(), 32u);
  EXPECT_EQ(socket->GetSwapChain()->GetHeight(), 18u);
  EXPECT_EQ(socket->GetView()->GetWindowHandle(), window);
  EXPECT_EQ(socket->GetPosition(), 2);
}

namespace {

// What the thread's hooks saw of the preview window: its style when it was
// made, and whether the socket had its swap chain when it was shown.
struct PreviewWindowWatch {
  const CVideoOutputWindowSocket* socket = nullptr;
  HWND window = nullptr;
  bool createdVisible = true;
  int32_t creations = 0;
  int32_t shows = 0;
  bool swapChainAtShow = false;
};
PreviewWindowWatch gPreviewWatch;

bool IsPreviewClass(HWND window) {
  char name[64] = {};
  return GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, "VideoOutputClass") == 0;
}

LRESULT CALLBACK PreviewCreationHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    const auto* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
    HWND window = reinterpret_cast<HWND>(wParam);
    if (IsPreviewClass(window)) {
      gPreviewWatch.window = window;
      gPreviewWatch.createdVisible = (create->lpcs->style & WS_VISIBLE) != 0;
      ++gPreviewWatch.creations;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK PreviewMessageHook(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && message->message == WM_SHOWWINDOW && message->wParam != 0 &&
      message->hwnd == gPreviewWatch.window) {
    ++gPreviewWatch.shows;
    gPreviewWatch.swapChainAtShow = gPreviewWatch.socket != nullptr && gPreviewWatch.socket->GetSwapChain() != nullptr;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

// A 1280 x 720 frame: the window is made hidden at the prepared traits'
// allocation size and shown once its swap chain exists, which has the
// plane-0 size (1280 x 722); a frame of another size gets a new swap chain in
// the same window; closing the window posts the quit message that the
// socket's pump takes, and later frames make no new window.
TEST(VideoOutputWindowSocketWindows, A720pFrameWindowSwapChainAndClose) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  std::string reason;
  const CDirect3D11DevicePtr device = MakeTestDirect3D11Device(recorder, reason);
  if (device == nullptr) GTEST_SKIP() << reason;
  InitDirectXFrameStatics();
  const CAbstractFrameDeviceSetPtr devices(new CAbstractFrameDeviceSet(nullptr, false, recorder));
  ASSERT_TRUE(devices->AddDevice(CAbstractFrameDevicePtr(device.Get())));
  const UAbstractHubPtr hub(new UAbstractHub(new memory_hub_test::CNoAdapterStatics, devices));
  CVideoOutputWindowSocketPtr socket(new CVideoOutputWindowSocket(hub, nullptr, false, false, true));

  gPreviewWatch = PreviewWindowWatch();
  gPreviewWatch.socket = socket.Get();
  HHOOK creation = SetWindowsHookExA(WH_CBT, PreviewCreationHook, nullptr, GetCurrentThreadId());
  HHOOK messages = SetWindowsHookExA(WH_CALLWNDPROC, PreviewMessageHook, nullptr, GetCurrentThreadId());
  if (creation == nullptr || messages == nullptr) {
    if (creation != nullptr) UnhookWindowsHookEx(creation);
    if (messages != nullptr) UnhookWindowsHookEx(messages);
    GTEST_SKIP() << "no thread hooks here";
  }
  const CAbstractFramePtr first = device->MakeFrame(TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite, 1280, 720));
  ASSERT_NE(first, nullptr) << recorder->Joined();
  UlqResult result = 1;
  const int64_t written = WriteWindowFrames(*socket, {first}, &result);
  UnhookWindowsHookEx(creation);
  UnhookWindowsHookEx(messages);
  ASSERT_EQ(written, 1);
  if (socket->GetSwapChain() == nullptr) {
    GTEST_SKIP() << "no DXGI swap chain for a window here: " << std::hex << uint32_t(result) << " "
                 << recorder->Joined();
  }
  EXPECT_EQ(socket->GetSwapChain()->GetWidth(), 1280u);
  EXPECT_EQ(socket->GetSwapChain()->GetHeight(), 722u);
  HWND window = static_cast<HWND>(socket->GetView()->GetWindowHandle());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(gPreviewWatch.window, window);
  EXPECT_EQ(gPreviewWatch.creations, 1);
  EXPECT_FALSE(gPreviewWatch.createdVisible);
  EXPECT_EQ(gPreviewWatch.shows, 1);
  EXPECT_TRUE(gPreviewWatch.swapChainAtShow);
  EXPECT_TRUE(IsWindowVisible(window));
  // The outer size, as long as the display can hold it (a window is kept
  // within a smaller screen).
  RECT rect{};
  GetWindowRect(window, &rect);
  if (GetSystemMetrics(SM_CXSCREEN) >= 1280 && GetSystemMetrics(SM_CYSCREEN) >= 720) {
    EXPECT_EQ(rect.right - rect.left, 1280);
    EXPECT_EQ(rect.bottom - rect.top, 720);
  } else {
    ADD_FAILURE() << "the display is too small for a 1280 x 720 window";
  }

  const CAbstractFramePtr smaller = device->MakeFrame(TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite, 640, 360));
  ASSERT_NE(smaller, nullptr);
  ASSERT_EQ(WriteWindowFrames(*socket, {smaller}, &result), 1);
  ASSERT_NE(socket->GetSwapChain(), nullptr);
  // 360 rows rounded up to the 16-row alignment, and the 2 rows added.
  EXPECT_EQ(socket->GetSwapChain()->GetWidth(), 640u);
  EXPECT_EQ(socket->GetSwapChain()->GetHeight(), 370u);
  EXPECT_EQ(socket->GetView()->GetWindowHandle(), window);

  PostMessageW(window, WM_CLOSE, 0, 0);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (IsWindow(window) && GetTickCount64() < deadline) {
    socket->PumpMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  EXPECT_FALSE(IsWindow(window));
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  ASSERT_EQ(WriteWindowFrames(*socket, {first}, &result), 1);
  EXPECT_EQ(socket->GetView()->GetWindowHandle(), window);
  EXPECT_EQ(socket->GetPosition(), 3);
}
