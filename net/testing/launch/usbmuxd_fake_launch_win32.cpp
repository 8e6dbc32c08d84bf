// Starts the fake usbmuxd service. Under Wine, CreateProcess runs the Linux
// python3 directly; Wine gives no handle for such a process, which ends by
// itself once its control connection is closed. For such a launch Wine leaves
// no process handle and a thread "handle" that is none: closing it closes
// whatever object of this process happens to hold that number (a socket of a
// later test, or one Windows Sockets itself needs), so it is never closed.
#include <windows.h>

#include <string>
#include <vector>

#include "net/testing/usbmuxd_fake_service.h"

int64_t LaunchUsbmuxdFakeProcess(const std::string& script, const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 \"" + script + "\"";
  for (const std::string& argument : args) command += " \"" + argument + "\"";
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  if (process.hProcess == nullptr) return 0;  // a Linux program under Wine
  CloseHandle(process.hThread);
  return reinterpret_cast<int64_t>(process.hProcess);
}

void StopUsbmuxdFakeProcess(int64_t handle) {
  if (handle <= 0) return;
  HANDLE process = reinterpret_cast<HANDLE>(handle);
  if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
  CloseHandle(process);
}
