#pragma once
// The named pipe and the launcher of the Windows build, apart so tests can
// name their own pipe and tray image.
#include <string>

#include "app/tray_client.h"

class NamedPipeTraySystem final : public TraySystem {
 public:
  // expectedImage: the full path of the program that must serve the pipe;
  // empty means the install folder's tray program.
  NamedPipeTraySystem(std::wstring pipeName, std::wstring expectedImage);
  std::unique_ptr<TrayPipeConnection> OpenPipe(OpenStatus* status) override;
  bool WaitForPipe(uint32_t milliseconds) override;
  bool InstallFolder(char* buffer) override;
  uint32_t ActiveConsoleSession() override;
  bool StartInSession(uint32_t session, const std::string& commandLine, bool hidden) override;

 private:
  std::wstring mPipeName;
  std::wstring mExpectedImage;
};

inline constexpr wchar_t kTrayPipeName[] = L"\\\\.\\pipe\\sablethpipe";
