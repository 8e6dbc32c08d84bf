#include <windows.h>
#include <sddl.h>

#include <vector>

#include "tray/tray_win32.h"

namespace {

class NamedPipeInstance final : public TrayPipeInstance {
 public:
  NamedPipeInstance(HANDLE event, HANDLE pipe) : mPipe(pipe) {
    mOverlapped.hEvent = event;
  }
  ~NamedPipeInstance() override {
    // An operation still pending writes into mOverlapped: end it first.
    CancelIo(mPipe);
    DWORD ignored = 0;
    GetOverlappedResult(mPipe, &mOverlapped, &ignored, TRUE);
    CloseHandle(mPipe);
    CloseHandle(mOverlapped.hEvent);
  }
  bool EventSignalled() override { return WaitForSingleObject(mOverlapped.hEvent, 0) == WAIT_OBJECT_0; }
  bool PendingResult(uint32_t* bytes) override {
    DWORD count = 0;
    const BOOL ok = GetOverlappedResult(mPipe, &mOverlapped, &count, FALSE);
    *bytes = count;
    return ok != FALSE;
  }
  IoResult Read(uint8_t* buffer, uint32_t size, uint32_t* bytes) override {
    DWORD count = 0;
    const BOOL ok = ReadFile(mPipe, buffer, size, &count, &mOverlapped);
    *bytes = count;
    if (ok) return IoResult::kDone;
    return GetLastError() == ERROR_IO_PENDING ? IoResult::kPending : IoResult::kFailed;
  }
  IoResult Write(const uint8_t* bytes, uint32_t count, uint32_t* written) override {
    DWORD done = 0;
    const BOOL ok = WriteFile(mPipe, bytes, count, &done, &mOverlapped);
    *written = done;
    if (ok) return IoResult::kDone;
    return GetLastError() == ERROR_IO_PENDING ? IoResult::kPending : IoResult::kFailed;
  }
  ConnectResult Connect() override {
    if (ConnectNamedPipe(mPipe, &mOverlapped)) return ConnectResult::kOther;
    switch (GetLastError()) {
      case ERROR_IO_PENDING:
        return ConnectResult::kPending;
      case ERROR_PIPE_CONNECTED:
        SetEvent(mOverlapped.hEvent);
        return ConnectResult::kConnected;
      default:
        return ConnectResult::kOther;
    }
  }
  void Disconnect() override { DisconnectNamedPipe(mPipe); }

 private:
  HANDLE mPipe;
  OVERLAPPED mOverlapped{};
};

// "D:P(A;;GA;;;SY)(A;;GA;;;<this user>)": the service (SYSTEM) writes, the
// user's own tray reads; nobody else may open the pipe.
bool MakePipeSecurity(PSECURITY_DESCRIPTOR* descriptor) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> user(size > 0 ? size : 1);
  const BOOL got = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!got) return false;
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return false;
  const std::wstring sddl = std::wstring(L"D:P(A;;GA;;;SY)(A;;GA;;;") + sid + L")";
  LocalFree(sid);
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor, nullptr) !=
         FALSE;
}

}  // namespace

std::unique_ptr<TrayPipeInstance> MakeTrayPipeInstance(const wchar_t* name) {
  const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (event == nullptr) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!MakePipeSecurity(&descriptor)) {
    CloseHandle(event);
    return nullptr;
  }
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof(security);
  security.lpSecurityDescriptor = descriptor;
  // The first instance only: a pipe of that name made by another program
  // must not be joined.
  const HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       1, kTrayPipeBufferSize, kTrayPipeBufferSize, 5000, &security);
  LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) {
    CloseHandle(event);
    return nullptr;
  }
  return std::make_unique<NamedPipeInstance>(event, pipe);
}
