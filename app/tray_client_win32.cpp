#include <windows.h>
#include <wtsapi32.h>

#include <vector>

#include "app/app_settings.h"
#include "app/tray_client.h"
#include "app/tray_client_win32.h"

const char kTrayProgramName[] = "tarnixtray.exe";
const char kCompanionProgramName[] = "tarnixcompanion.exe";

namespace {

class NamedPipeTrayConnection final : public TrayPipeConnection {
 public:
  explicit NamedPipeTrayConnection(HANDLE pipe) : mPipe(pipe) {}
  ~NamedPipeTrayConnection() override { CloseHandle(mPipe); }
  bool SetMessageReadMode() override {
    DWORD mode = PIPE_READMODE_MESSAGE;
    return SetNamedPipeHandleState(mPipe, &mode, nullptr, nullptr) != FALSE;
  }
  bool Write(const uint8_t* bytes, uint32_t count) override {
    DWORD written = 0;
    return WriteFile(mPipe, bytes, count, &written, nullptr) != FALSE;
  }
  ReadStatus Read(uint8_t* buffer, uint32_t size) override {
    DWORD read = 0;
    if (ReadFile(mPipe, buffer, size, &read, nullptr)) return ReadStatus::kDone;
    return GetLastError() == ERROR_MORE_DATA ? ReadStatus::kMoreData : ReadStatus::kFailed;
  }

 private:
  HANDLE mPipe;
};

std::wstring WideFromAnsi(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int count = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(size_t(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), count);
  return wide;
}

// The server must be the expected program running in the console session.
bool ServedByTray(HANDLE pipe, const std::wstring& expectedImage) {
  if (expectedImage.empty()) return false;
  ULONG serverId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverId)) return false;
  DWORD serverSession = 0;
  if (!ProcessIdToSessionId(serverId, &serverSession) || serverSession != WTSGetActiveConsoleSessionId()) return false;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
  if (process == nullptr) return false;
  std::vector<wchar_t> image(32768);
  DWORD length = DWORD(image.size());
  const BOOL named = QueryFullProcessImageNameW(process, 0, image.data(), &length);
  CloseHandle(process);
  if (!named) return false;
  return CompareStringOrdinal(image.data(), int(length), expectedImage.data(), int(expectedImage.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

NamedPipeTraySystem::NamedPipeTraySystem(std::wstring pipeName, std::wstring expectedImage)
    : mPipeName(std::move(pipeName)), mExpectedImage(std::move(expectedImage)) {}

std::unique_ptr<TrayPipeConnection> NamedPipeTraySystem::OpenPipe(OpenStatus* status) {
  // Identification level only: a server may learn who writes, never act as
  // the service.
  const HANDLE pipe = CreateFileW(mPipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    *status = GetLastError() == ERROR_PIPE_BUSY ? OpenStatus::kBusy : OpenStatus::kAbsent;
    return nullptr;
  }
  std::wstring expected = mExpectedImage;
  if (expected.empty()) {
    char folder[kInstallFolderSize];
    if (GetInstallFolder(folder)) expected = WideFromAnsi(std::string(folder) + kTrayProgramName);
  }
  if (!ServedByTray(pipe, expected)) {
    CloseHandle(pipe);
    *status = OpenStatus::kAbsent;
    return nullptr;
  }
  *status = OpenStatus::kOpened;
  return std::make_unique<NamedPipeTrayConnection>(pipe);
}

bool NamedPipeTraySystem::WaitForPipe(uint32_t milliseconds) {
  return WaitNamedPipeW(mPipeName.c_str(), milliseconds) != FALSE;
}

bool NamedPipeTraySystem::InstallFolder(char* buffer) { return GetInstallFolder(buffer); }

uint32_t NamedPipeTraySystem::ActiveConsoleSession() { return WTSGetActiveConsoleSessionId(); }

bool NamedPipeTraySystem::StartInSession(uint32_t session, const std::string& commandLine, bool hidden) {
  HANDLE userToken = nullptr;
  if (!WTSQueryUserToken(session, &userToken)) return false;
  HANDLE primaryToken = nullptr;
  const BOOL duplicated =
      DuplicateTokenEx(userToken, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &primaryToken);
  CloseHandle(userToken);
  if (!duplicated) return false;
  std::wstring command = WideFromAnsi(commandLine);
  wchar_t desktop[] = L"Winsta0\\Default";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.lpDesktop = desktop;
  if (hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessAsUserW(primaryToken, nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &process);
  CloseHandle(primaryToken);
  if (!started) return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::unique_ptr<TraySystem> MakeSystemTray() { return std::make_unique<NamedPipeTraySystem>(kTrayPipeName, L""); }
