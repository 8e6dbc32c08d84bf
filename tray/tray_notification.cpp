#include "tray/tray_notification.h"

const char* ConnectionText(int32_t code) {
  switch (code) {
    case 4: return "Tarnix connected via USB";
    case 5: return "Tarnix connected via Wi-Fi";
    case 6: return "Tarnix Pro connected via USB";
    case 7: return "Tarnix Pro connected via Wi-Fi";
    default: return nullptr;
  }
}

namespace {

// The connection texts are ASCII; the toast takes them widened byte by byte.
std::wstring Widen(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (const char c : text) wide.push_back(wchar_t(static_cast<unsigned char>(c)));
  return wide;
}

bool ShowToast(ToastApi& toasts, TrayShell& shell, int32_t code) {
  if (!toasts.IsCompatible()) return false;
  toasts.SetIdentity(kToastAppName, kToastAppUserModelId);
  if (!toasts.Initialize()) return false;
  const char* text = ConnectionText(code);
  // Nothing to show counts as shown.
  if (text == nullptr) return true;
  TrayToast toast;
  toast.firstLine = Widen(text);
  toast.expirationMilliseconds = kToastExpirationMilliseconds;
  toast.defaultAudio = true;
  std::wstring folder;
  if (!shell.InstallFolder(&folder)) return false;
  toast.imagePath = folder + L"tarnix.png";
  return toasts.Show(toast) >= 0;
}

}  // namespace

void ShowConnectionNotification(ToastApi& toasts, TrayShell& shell, int32_t code) {
  if (ShowToast(toasts, shell, code)) return;
  if (code == 0) {
    shell.DeleteIcon();
    shell.PostQuit();
    return;
  }
  const char* text = ConnectionText(code);
  if (text != nullptr) shell.AddIcon(text);
}
