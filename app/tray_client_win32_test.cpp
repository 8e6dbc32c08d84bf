#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/tray_client.h"
#include "app/tray_client_win32.h"

namespace {

std::wstring OwnImage() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  return std::wstring(path.data(), length);
}

std::wstring UniquePipeName(const wchar_t* tag) {
  return std::wstring(L"\\\\.\\pipe\\tarnix-test-") + tag + L"-" + std::to_wstring(GetCurrentProcessId());
}

// One client served as the tray serves it: read a message, answer.
class PipeServer {
 public:
  explicit PipeServer(const std::wstring& name) {
    mPipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                             4096, 4096, 5000, nullptr);
    if (mPipe == INVALID_HANDLE_VALUE) return;
    mThread = std::thread([this] {
      if (!ConnectNamedPipe(mPipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      uint8_t buffer[4096];
      DWORD read = 0;
      if (ReadFile(mPipe, buffer, sizeof(buffer), &read, nullptr)) {
        mReceived.assign(buffer, buffer + read);
        static const char reply[] = "Default answer from server";
        DWORD written = 0;
        WriteFile(mPipe, reply, sizeof(reply), &written, nullptr);
        FlushFileBuffers(mPipe);
      }
      DisconnectNamedPipe(mPipe);
    });
  }
  ~PipeServer() {
    if (mThread.joinable()) mThread.join();
    if (mPipe != INVALID_HANDLE_VALUE) CloseHandle(mPipe);
  }
  bool Ready() const { return mPipe != INVALID_HANDLE_VALUE; }
  // What the client sent, once it has closed.
  std::vector<uint8_t> Received() {
    if (mThread.joinable()) mThread.join();
    return mReceived;
  }

 private:
  HANDLE mPipe = INVALID_HANDLE_VALUE;
  std::thread mThread;
  std::vector<uint8_t> mReceived;
};

// The system's pipe with the launch recorded instead of performed.
class RecordedLaunch final : public TraySystem {
 public:
  explicit RecordedLaunch(NamedPipeTraySystem& pipe) : mPipe(pipe) {}
  std::unique_ptr<TrayPipeConnection> OpenPipe(OpenStatus* status) override { return mPipe.OpenPipe(status); }
  bool WaitForPipe(uint32_t milliseconds) override { return mPipe.WaitForPipe(milliseconds); }
  bool InstallFolder(char* buffer) override {
    strcpy(buffer, "C:\\Tarnix\\");
    return true;
  }
  uint32_t ActiveConsoleSession() override { return 1; }
  bool StartInSession(uint32_t session, const std::string& commandLine, bool) override {
    launches.push_back(commandLine);
    return true;
  }
  std::vector<std::string> launches;

 private:
  NamedPipeTraySystem& mPipe;
};

TEST(TrayClientNamedPipe, MessageReachesTheTrayImage) {
  const std::wstring name = UniquePipeName(L"tray");
  PipeServer server(name);
  ASSERT_TRUE(server.Ready());
  NamedPipeTraySystem pipe(name, OwnImage());
  RecordedLaunch system(pipe);
  NotifyTray(system, 6);
  EXPECT_EQ(server.Received(), (std::vector<uint8_t>{'6', 0}));
  EXPECT_TRUE(system.launches.empty());
}

TEST(TrayClientNamedPipe, PipeOfAnotherImageCountsAsNoTray) {
  const std::wstring name = UniquePipeName(L"squat");
  PipeServer server(name);
  ASSERT_TRUE(server.Ready());
  NamedPipeTraySystem pipe(name, L"C:\\Tarnix\\tarnixtray.exe");
  RecordedLaunch system(pipe);
  NotifyTray(system, 4);
  EXPECT_TRUE(server.Received().empty());
  EXPECT_EQ(system.launches, std::vector<std::string>{"\"C:\\Tarnix\\tarnixtray.exe\" 4"});
}

TEST(TrayClientNamedPipe, NoPipeCountsAsNoTray) {
  NamedPipeTraySystem pipe(UniquePipeName(L"none"), OwnImage());
  RecordedLaunch system(pipe);
  NotifyTray(system, 0);
  EXPECT_EQ(system.launches, std::vector<std::string>{"\"C:\\Tarnix\\tarnixtray.exe\" 0"});
}

}  // namespace
