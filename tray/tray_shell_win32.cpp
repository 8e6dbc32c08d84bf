#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "tray/tray_win32.h"

namespace {

constexpr char kTrayUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnix drivers";

NOTIFYICONDATAA TrayIconRecord(HWND window) {
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  return data;
}

}  // namespace

bool Win32TrayShell::AddIcon(const std::string& balloonText) {
  NOTIFYICONDATAA data = TrayIconRecord(mWindow);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  data.uCallbackMessage = kTrayIconMessage;
  data.hIcon = LoadIconA(mInstance, MAKEINTRESOURCEA(kTrayIconResource));
  strncpy(data.szTip, "Calder", sizeof(data.szTip) - 1);
  strncpy(data.szInfo, balloonText.c_str(), sizeof(data.szInfo) - 1);
  return Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
}

void Win32TrayShell::DeleteIcon() {
  NOTIFYICONDATAA data = TrayIconRecord(mWindow);
  Shell_NotifyIconA(NIM_DELETE, &data);
}

void Win32TrayShell::PostQuit() { PostQuitMessage(0); }

std::wstring TrayAnsiToWide(const std::string& text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return std::wstring();
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(size_t(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), length) != length) {
    return std::wstring();
  }
  return wide;
}

bool Win32TrayShell::InstallFolder(std::wstring* folder) {
  char value[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kTrayUninstallKey, "UninstallString", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::string text(value);
  // An installer may write the path in quotes.
  if (!text.empty() && text[0] == '"') text.erase(0, 1);
  const size_t slash = text.rfind('\\');
  if (slash == std::string::npos || slash == 0) return false;
  *folder = TrayAnsiToWide(text.substr(0, slash + 1));
  return !folder->empty();
}
