// The program under the service control manager (Wine's here): "install"
// registers the service once with its quoted path and description, the
// manager starts and stops it, and console mode ends on 'q' read from
// redirected input.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/service_shell.h"

namespace {

constexpr DWORD kServiceProcessDeadlineMs = 120000;
constexpr auto kServiceStateDeadline = std::chrono::seconds(120);

// The program's Windows path: the build folder through Wine's Z: drive.
std::string ServiceProgramPath() {
  std::string path = TARNIX_SERVICE_PROGRAM;
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

std::string LowerText(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// Runs the program with arguments; its exit code, or -1000 when it could not
// be started or did not end in time. input, when given, is written to its
// standard input (a pipe, or with inputFile a file that holds it); output
// receives its standard output.
int32_t RunServiceProgram(const std::string& arguments, const char* input = nullptr, std::string* output = nullptr,
                          bool inputFile = false) {
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (inputFile) {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "tsi", 0, name) == 0) return -1000;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1000;
    DWORD written = 0;
    WriteFile(file, input, DWORD(strlen(input)), &written, nullptr);
    CloseHandle(file);
    inRead = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (inRead == INVALID_HANDLE_VALUE) return -1000;
    input = nullptr;
  } else if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) {
    return -1000;
  }
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return -1000;
  if (inWrite != nullptr) SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = outWrite;
  PROCESS_INFORMATION process = {};
  std::string commandLine = "\"" + ServiceProgramPath() + "\" " + arguments;
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!started) {
    if (inWrite != nullptr) CloseHandle(inWrite);
    CloseHandle(outRead);
    return -1000;
  }
  if (input != nullptr) {
    DWORD written = 0;
    WriteFile(inWrite, input, DWORD(strlen(input)), &written, nullptr);
  }
  // The output is drained on a thread of its own so a full pipe never
  // stops the program.
  std::string collected;
  std::thread reader([&] {
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(outRead, buffer, sizeof(buffer), &read, nullptr) && read > 0) collected.append(buffer, read);
  });
  int32_t code = -1000;
  if (WaitForSingleObject(process.hProcess, kServiceProcessDeadlineMs) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.hProcess, &exitCode)) code = int32_t(exitCode);
  } else {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  if (inWrite != nullptr) CloseHandle(inWrite);
  reader.join();
  CloseHandle(outRead);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (output != nullptr) *output = collected;
  return code;
}

// Removes the service when a test leaves it behind.
void DeleteTarnixService() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  if (SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status = {};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

struct InstalledConfig {
  bool found = false;
  std::string binaryPath, displayName;
  DWORD serviceType = 0, startType = 0, errorControl = 0;
  std::wstring description;
};

InstalledConfig ReadInstalledConfig() {
  InstalledConfig config;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return config;
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_CONFIG);
  if (service != nullptr) {
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    if (QueryServiceConfigA(service, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data()), DWORD(buffer.size()),
                            &needed)) {
      const auto* c = reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buffer.data());
      config.found = true;
      config.binaryPath = c->lpBinaryPathName != nullptr ? c->lpBinaryPathName : "";
      config.displayName = c->lpDisplayName != nullptr ? c->lpDisplayName : "";
      config.serviceType = c->dwServiceType;
      config.startType = c->dwStartType;
      config.errorControl = c->dwErrorControl;
    }
    if (QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), DWORD(buffer.size()), &needed)) {
      const auto* d = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data());
      if (d->lpDescription != nullptr) config.description = d->lpDescription;
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return config;
}

bool WaitForServiceState(SC_HANDLE service, DWORD state) {
  const auto deadline = std::chrono::steady_clock::now() + kServiceStateDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace

// One test: the service manager is one per prefix, and the shards of a test
// program run at once.
TEST(ServiceShellWine, InstallsOnceThenTheServiceManagerStartsAndStopsIt) {
  DeleteTarnixService();
  ASSERT_EQ(RunServiceProgram("INSTALL"), 0);
  InstalledConfig config = ReadInstalledConfig();
  ASSERT_TRUE(config.found);
  EXPECT_EQ(LowerText(config.binaryPath), LowerText("\"" + ServiceProgramPath() + "\""));
  EXPECT_EQ(config.displayName, "Tarnix Service");
  EXPECT_EQ(config.serviceType & SERVICE_WIN32_OWN_PROCESS, DWORD(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config.startType, DWORD(SERVICE_AUTO_START));
  EXPECT_EQ(config.errorControl, DWORD(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(config.description, L"Sableth connection manager");

  // A second install finds the service and leaves it as it is.
  {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_CHANGE_CONFIG);
    ASSERT_NE(service, nullptr);
    wchar_t changed[] = L"changed by the test";
    SERVICE_DESCRIPTIONW text = {changed};
    EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  EXPECT_EQ(RunServiceProgram("install"), 0);
  const InstalledConfig again = ReadInstalledConfig();
  EXPECT_EQ(again.binaryPath, config.binaryPath);
  EXPECT_EQ(again.description, L"changed by the test");

  // The service manager starts and stops it.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(QueryServiceState(kServiceName), int32_t(SERVICE_STOPPED));
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitForServiceState(service, SERVICE_RUNNING));
  EXPECT_EQ(QueryServiceState(kServiceName), int32_t(SERVICE_RUNNING));
  SERVICE_STATUS status = {};
  // Controls other than stop are not accepted.
  EXPECT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP));
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitForServiceState(service, SERVICE_STOPPED));
  EXPECT_EQ(QueryServiceState(kServiceName), int32_t(SERVICE_STOPPED));
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_EQ(QueryServiceState(kServiceName), 0);
}

TEST(ServiceShellWine, WithoutTheManagerTheProgramEndsQuietly) {
  // Started from a console without an argument: the dispatcher fails.
  EXPECT_EQ(RunServiceProgram(""), 0);
}

// From a pipe, and from a file, which cannot be peeked at as a pipe can
// (nor, under Wine, can a pipe of the host system).
TEST(ServiceShellWine, InteractiveEndsOnQFromRedirectedInput) {
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "pipe");
    std::string output;
    EXPECT_EQ(RunServiceProgram("interactive", "Qxq", &output, fromFile), 0);
    // Standard output is in text mode: each "\n" of the prompt gains a "\r".
    EXPECT_EQ(output.rfind("running..\r", 0), 0u) << output;
    EXPECT_NE(output.find("\npress 'q' to quit"), std::string::npos) << output;
  }
}
