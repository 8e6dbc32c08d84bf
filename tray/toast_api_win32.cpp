#include <windows.h>
#include <unknwn.h>

#include "tray/tray_win32.h"

namespace {

// The pieces of the Windows Runtime that the availability test needs; the
// MinGW headers do not declare them.
using HSTRING = struct HSTRING__*;
using WindowsCreateStringFunction = HRESULT(WINAPI*)(const wchar_t*, UINT32, HSTRING*);
using WindowsDeleteStringFunction = HRESULT(WINAPI*)(HSTRING);
using RoGetActivationFactoryFunction = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
using SetAppIdFunction = HRESULT(WINAPI*)(PCWSTR);

// IToastNotificationManagerStatics.
constexpr GUID kToastManagerStaticsId = {0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
constexpr wchar_t kToastManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";

HMODULE SystemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

template <typename Function>
Function Entry(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool Win32ToastApi::IsCompatible() {
  const HMODULE combase = SystemLibrary(L"combase.dll");
  const auto createString = Entry<WindowsCreateStringFunction>(combase, "WindowsCreateString");
  const auto deleteString = Entry<WindowsDeleteStringFunction>(combase, "WindowsDeleteString");
  const auto getFactory = Entry<RoGetActivationFactoryFunction>(combase, "RoGetActivationFactory");
  if (createString == nullptr || deleteString == nullptr || getFactory == nullptr) return false;
  HSTRING name = nullptr;
  if (FAILED(createString(kToastManagerClass, UINT32(wcslen(kToastManagerClass)), &name))) return false;
  IUnknown* factory = nullptr;
  const HRESULT got = getFactory(name, kToastManagerStaticsId, reinterpret_cast<void**>(&factory));
  deleteString(name);
  if (FAILED(got) || factory == nullptr) return false;
  factory->Release();
  return true;
}

void Win32ToastApi::SetIdentity(const std::wstring& appName, const std::wstring& appUserModelId) {
  mAppName = appName;
  mAppUserModelId = appUserModelId;
}

bool Win32ToastApi::Initialize() {
  if (mAppName.empty() || mAppUserModelId.empty()) return false;
  const auto setAppId =
      Entry<SetAppIdFunction>(SystemLibrary(L"shell32.dll"), "SetCurrentProcessExplicitAppUserModelID");
  return setAppId != nullptr && SUCCEEDED(setAppId(mAppUserModelId.c_str()));
}

int64_t Win32ToastApi::Show(const TrayToast& toast) {
  // Composing and raising the toast through the runtime's notification
  // interfaces is not part of this build: the caller falls back to the balloon.
  return -1;
}
