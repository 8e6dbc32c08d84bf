#pragma once
// The tray program's Windows pieces: its pipe instance, its icon and window,
// the toast kit's stand-in and the program entry.
#include <windows.h>

#include <memory>
#include <string>

#include "tray/toast_runtime_win32.h"
#include "tray/tray_notification.h"
#include "tray/tray_pipe_server.h"

inline constexpr wchar_t kTrayServerPipeName[] = L"\\\\.\\pipe\\sablethpipe";
inline constexpr UINT kTrayIconMessage = 1025;
inline constexpr UINT kTrayIconId = 5000;
inline constexpr UINT kTrayCloseCommand = 3000;
inline constexpr UINT_PTR kTrayTimerId = 1;
inline constexpr UINT kTrayTimerMilliseconds = 500;
inline constexpr int kTrayIconResource = 102;

// The one pipe instance, or null when the event or the pipe could not be made
// (another program holds the name, for one). Only the local SYSTEM account
// and this process's user may open it.
std::unique_ptr<TrayPipeInstance> MakeTrayPipeInstance(const wchar_t* name);

// text, in the system's 8-bit code page, as UTF-16; empty when it cannot be
// converted.
std::wstring TrayAnsiToWide(const std::string& text);

// The icon of window hwnd, the quit message and the install folder.
class Win32TrayShell final : public TrayShell {
 public:
  Win32TrayShell(HINSTANCE instance, HWND window) : mInstance(instance), mWindow(window) {}
  bool AddIcon(const std::string& balloonText) override;
  void DeleteIcon() override;
  void PostQuit() override;
  bool InstallFolder(std::wstring* folder) override;

 private:
  HINSTANCE mInstance;
  HWND mWindow;
};

// Toasts through the Windows Runtime's notification manager: available only
// where its toast manager can be activated. Tests give the runtime's entry
// points (a fake activation factory).
class Win32ToastApi final : public ToastApi {
 public:
  Win32ToastApi();
  explicit Win32ToastApi(const ToastRuntimeEntries& runtime);
  bool IsCompatible() override;
  void SetIdentity(const std::wstring& appName, const std::wstring& appUserModelId) override;
  bool Initialize() override;
  int64_t Show(const TrayToast& toast) override;

 private:
  ToastRuntimeEntries mRuntime;
  std::wstring mAppName;
  std::wstring mAppUserModelId;
  int64_t mNextToastId = 0;
};

int TrayMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
