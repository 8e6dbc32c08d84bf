#include "frames/directx/directx_support_window.h"

CDirectXSupportWindow::CDirectXSupportWindow(HWND window, bool owned)
    : mWindow(window != nullptr ? window : GetShellWindow()), mOwned(window != nullptr && owned) {}

CDirectXSupportWindow::~CDirectXSupportWindow() {
  if (mOwned) CloseWindow(mWindow);
}
