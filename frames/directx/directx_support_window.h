#pragma once
// The window a Direct3D 9 device is made for. The service draws nothing on
// screen, but Direct3D 9 wants a focus and device window even for a windowed
// device that only renders off screen; by default the shell's window serves,
// which the service neither owns nor closes. Windows only.

#include "base/objects/counted_object.h"
#include "frames/directx/directx_platform.h"

class CDirectXSupportWindow : public virtual CCountedObject {
 public:
  // Keeps window, or the shell window when window is null. The object owns
  // the window only when one was given and owned is true.
  explicit CDirectXSupportWindow(HWND window = nullptr, bool owned = false);
  // CloseWindow on an owned window; nothing otherwise.
  ~CDirectXSupportWindow() override;

  HWND GetWindow() const { return mWindow; }
  bool IsOwned() const { return mOwned; }

 private:
  HWND mWindow;
  bool mOwned;
};

using CDirectXSupportWindowPtr = CCountedPtr<CDirectXSupportWindow>;
