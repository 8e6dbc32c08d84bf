#include <windows.h>

#include "tray/tray_win32.h"

namespace {

// What the window procedure reaches: the program has one window.
struct TrayProgram {
  HINSTANCE instance = nullptr;
  UINT taskbarCreated = 0;
  HMENU menu = nullptr;
  Win32ToastApi toasts;
  std::unique_ptr<Win32TrayShell> shell;
  std::unique_ptr<TrayPipeServer> server;
};
TrayProgram* gTray = nullptr;

void Notify(int32_t code) {
  if (gTray != nullptr && gTray->shell) ShowConnectionNotification(gTray->toasts, *gTray->shell, code);
}

}  // namespace

LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (gTray != nullptr && gTray->taskbarCreated != 0 && message == gTray->taskbarCreated && !IsWindowVisible(window)) {
    return 0;
  }
  switch (message) {
    case WM_CREATE:
      if (gTray != nullptr) {
        gTray->menu = CreatePopupMenu();
        AppendMenuA(gTray->menu, MF_STRING, kTrayCloseCommand, "Close");
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_CLOSE:
      Notify(0);
      return 0;
    case WM_NCHITTEST: {
      const LRESULT hit = DefWindowProcA(window, message, wParam, lParam);
      return hit == HTCLIENT ? HTCAPTION : hit;
    }
    case WM_TIMER:
      if (gTray != nullptr && gTray->server) gTray->server->RunTrayPipeServer();
      SetTimer(window, kTrayTimerId, kTrayTimerMilliseconds, nullptr);
      break;
    case kTrayIconMessage:
      if (lParam == WM_RBUTTONDOWN && gTray != nullptr && gTray->menu != nullptr) {
        POINT cursor{};
        GetCursorPos(&cursor);
        SetForegroundWindow(window);
        const UINT chosen = UINT(TrackPopupMenu(gTray->menu, TPM_RETURNCMD | TPM_NONOTIFY, cursor.x, cursor.y, 0,
                                                window, nullptr));
        if (chosen == kTrayCloseCommand) PostQuitMessage(0);
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int TrayMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
  TrayProgram program;
  program.instance = instance;
  gTray = &program;
  program.taskbarCreated = RegisterWindowMessageA("TaskbarCreated");

  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = TrayWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(INT_PTR(12));
  windowClass.lpszClassName = "SablethTrayClass";
  if (!RegisterClassExA(&windowClass)) {
    FatalAppExitA(0, "Couldn't register window class!");
    gTray = nullptr;
    return 0;
  }
  const HWND window = CreateWindowExA(0, "SablethTrayClass", "SablethTray", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                      CW_USEDEFAULT, 400, 400, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, showCommand);
  program.shell = std::make_unique<Win32TrayShell>(instance, window);
  program.server = std::make_unique<TrayPipeServer>(MakeTrayPipeInstance(kTrayServerPipeName), Notify);
  program.server->Start();
  SetTimer(window, kTrayTimerId, kTrayTimerMilliseconds, nullptr);
  if (commandLine != nullptr && commandLine[0] != '\0') Notify(int32_t(commandLine[0]) - '0');

  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  Notify(0);
  if (window != nullptr) DestroyWindow(window);
  UnregisterClassA("SablethTrayClass", instance);
  gTray = nullptr;
  return int(message.wParam);
}
