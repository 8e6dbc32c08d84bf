// Starts the fake usbmuxd service as a child process and stops it by its pid.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/threads/mx_threads.h"
#include "net/testing/usbmuxd_fake_service.h"

extern char** environ;

int64_t LaunchUsbmuxdFakeProcess(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"python3", script};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void StopUsbmuxdFakeProcess(int64_t handle) {
  if (handle <= 0) return;
  const pid_t pid = static_cast<pid_t>(handle);
  // It ends by itself once its control connection is closed.
  for (int waited = 0; waited < 20000; waited += 10) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    MxSleep(10 * 1000 * 1000);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}
