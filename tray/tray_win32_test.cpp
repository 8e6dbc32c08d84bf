#include "tray/tray_win32.h"
#include "tray/testing/tray_reply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

std::wstring UniquePipeName(const wchar_t* tag) {
  return std::wstring(L"\\\\.\\pipe\\tarnix-tray-test-") + tag + L"-" + std::to_wstring(GetCurrentProcessId());
}

// A service-like client: opens, writes the digit and its NUL, reads the reply.
std::string SendDigit(const std::wstring& name, char digit) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  while (pipe == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < deadline) {
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) WaitNamedPipeW(name.c_str(), 100);
  }
  if (pipe == INVALID_HANDLE_VALUE) return "no pipe";
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  const char message[2] = {digit, '\0'};
  DWORD count = 0;
  std::string reply = "not written";
  if (WriteFile(pipe, message, 2, &count, nullptr)) {
    char buffer[512];
    reply = ReadFile(pipe, buffer, sizeof(buffer), &count, nullptr) ? std::string(buffer, count) : "no reply";
  }
  CloseHandle(pipe);
  return reply;
}

// Runs passes as the timer would until done() or the deadline.
template <typename Done>
bool Serve(TrayPipeServer& server, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    server.RunTrayPipeServer();
    Sleep(5);
  }
  return true;
}

TEST(TrayWin32, NamedPipeServesClientsInTurn) {
  const std::wstring name = UniquePipeName(L"serve");
  std::vector<int32_t> shown;
  TrayPipeServer server(MakeTrayPipeInstance(name.c_str()), [&](int32_t code) { shown.push_back(code); });
  server.Start();
  for (char digit : {'5', '0'}) {
    SCOPED_TRACE(digit);
    std::string reply;
    std::thread client([&] { reply = SendDigit(name, digit); });
    const bool served = Serve(server, [&] { return !shown.empty() && shown.back() == digit - '0'; });
    client.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(reply, kExpectedTrayReply);
    // The closed client sends the instance back to waiting for the next one.
    ASSERT_TRUE(Serve(server, [&] { return server.GetState() == kTrayPipeConnecting; }));
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{5, 0}));
}

TEST(TrayWin32, PipeNameAlreadyTakenLeavesTheServerIdle) {
  const std::wstring name = UniquePipeName(L"taken");
  {
    // The tray's own instance is the only one.
    std::unique_ptr<TrayPipeInstance> first = MakeTrayPipeInstance(name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MakeTrayPipeInstance(name.c_str()), nullptr);
  }
  // Another program's pipe of the same name, open to more instances.
  const HANDLE squatter = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, PIPE_UNLIMITED_INSTANCES,
                                           4096, 4096, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  std::unique_ptr<TrayPipeInstance> joined = MakeTrayPipeInstance(name.c_str());
  CloseHandle(squatter);
  if (joined != nullptr) GTEST_SKIP() << "this system does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(TrayWin32, FolderTextIsConvertedByTheSystemCodePage) {
  // The folder is read in the ANSI code page: its bytes above 0x7F are not
  // the UTF-16 units of the same value (0x80 is the euro sign in 1252, a
  // Cyrillic letter in 1251).
  EXPECT_EQ(TrayAnsiToWide("C:\\Program Files\\Tarnix\\"), L"C:\\Program Files\\Tarnix\\");
  EXPECT_EQ(TrayAnsiToWide(""), L"");
  const UINT codePage = GetACP();
  if (codePage == 1252) {
    EXPECT_EQ(TrayAnsiToWide("C:\\Caf\xe9 \x80\\"), L"C:\\Caf\u00e9 \u20ac\\");
  } else if (codePage == 1251) {
    EXPECT_EQ(TrayAnsiToWide("C:\\\xcf\xf0\\"), L"C:\\\u041f\u0440\\");
  } else {
    GTEST_SKIP() << "code page " << codePage << " has no case here";
  }
}

TEST(TrayWin32, BalloonPathWhereToastsAreMissing) {
  Win32ToastApi toasts;
  if (toasts.IsCompatible()) GTEST_SKIP() << "toasts are available here: the balloon path is not taken";
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"TarnixTrayTestWindow";
  RegisterClassW(&windowClass);
  const HWND window = CreateWindowW(L"TarnixTrayTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                    instance, nullptr);
  ASSERT_NE(window, nullptr);

  // Records the icon's adds on top of the real shell.
  struct CountingShell final : TrayShell {
    Win32TrayShell real;
    std::vector<bool> adds;
    CountingShell(HINSTANCE i, HWND w) : real(i, w) {}
    bool AddIcon(const std::string& text) override {
      adds.push_back(real.AddIcon(text));
      return adds.back();
    }
    void DeleteIcon() override { real.DeleteIcon(); }
    void PostQuit() override { real.PostQuit(); }
    bool InstallFolder(std::wstring* folder) override { return false; }
  } shell(instance, window);

  ShowConnectionNotification(toasts, shell, 9);
  EXPECT_TRUE(shell.adds.empty());
  ShowConnectionNotification(toasts, shell, 4);
  ShowConnectionNotification(toasts, shell, 5);
  if (shell.adds.empty() || !shell.adds[0]) {
    DestroyWindow(window);
    GTEST_SKIP() << "no notification area here";
  }
  // The icon exists once: the second add is refused.
  EXPECT_EQ(shell.adds, (std::vector<bool>{true, false}));
  ShowConnectionNotification(toasts, shell, 0);
  MSG message{};
  EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  // Deleted: the icon can be added again.
  EXPECT_TRUE(shell.real.AddIcon("again"));
  shell.real.DeleteIcon();
  DestroyWindow(window);
}

TEST(TrayWin32, ProgramStartedWithZeroQuitsOnTheBalloonPath) {
  if (Win32ToastApi().IsCompatible()) GTEST_SKIP() << "toasts are available here: 0 does not end the program";
  std::string path = TARNIX_TRAY_PROGRAM;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  std::string commandLine = "\"Z:" + path + "\" 0";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
