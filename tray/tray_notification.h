#pragma once
// What the tray shows for a code: a toast where the system has them, else a
// balloon from the notification-area icon.
#include <cstdint>
#include <string>

// A toast with one image and text lines, of which the first is used.
struct TrayToast {
  std::wstring firstLine;
  std::wstring imagePath;
  int64_t expirationMilliseconds = 0;
  bool defaultAudio = true;
};

// The toast kit as far as the tray uses it.
class ToastApi {
 public:
  virtual ~ToastApi() = default;
  virtual bool IsCompatible() = 0;
  virtual void SetIdentity(const std::wstring& appName, const std::wstring& appUserModelId) = 0;
  virtual bool Initialize() = 0;
  // The toast's id, negative on failure. The kit's handler callbacks do nothing.
  virtual int64_t Show(const TrayToast& toast) = 0;
};

// The notification-area icon and the program around it.
class TrayShell {
 public:
  virtual ~TrayShell() = default;
  // Adds the icon with text as its balloon; false when that failed (an icon
  // of the same id already exists).
  virtual bool AddIcon(const std::string& balloonText) = 0;
  virtual void DeleteIcon() = 0;
  virtual void PostQuit() = 0;
  // The install folder with its trailing backslash, in UTF-16: the entry is
  // read in the system's 8-bit code page and converted from it (a folder
  // name outside ASCII would otherwise name another file); false when unknown.
  virtual bool InstallFolder(std::wstring* folder) = 0;
};

inline constexpr wchar_t kToastAppName[] = L"Calder";
inline constexpr wchar_t kToastAppUserModelId[] = L"com.calder.tarnix";
inline constexpr int64_t kToastExpirationMilliseconds = 1000;

// The text for codes 4 to 7, null for every other code.
const char* ConnectionText(int32_t code);

void ShowConnectionNotification(ToastApi& toasts, TrayShell& shell, int32_t code);
