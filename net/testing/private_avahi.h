#pragma once
// A real avahi-daemon that nobody else can hear, for the tests that check
// our DNS-SD records with Avahi's own tools: the daemon runs in a private
// network namespace with a D-Bus of its own (net/testing/private_avahi.sh),
// which our library and the avahi-* tools reach through
// DBUS_SYSTEM_BUS_ADDRESS. It needs root and Avahi's programs; without them
// a suite is skipped with the reason. Include it from one file per test
// program (it defines the sanitizer's suppressions).
//
//   static void SetUpTestSuite() { private_avahi::StartDaemon(); }
//   static void TearDownTestSuite() { private_avahi::StopDaemon(); }
//   void SetUp() override {
//     if (!private_avahi::SkipReason().empty()) GTEST_SKIP() << private_avahi::SkipReason();
//   }
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/command_output.h"
#include "base/testing/test_sync.h"
#include "net/dnssd/dnssd_library.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// libdbus, under Avahi's client library, takes its own locks in orders that
// ThreadSanitizer's lock-order check reports (both sides inside libdbus, on
// one thread). Only reports that pass through libdbus are left out. (A
// definition: one file per test program includes this header.)
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so.3\n"; }
#endif

namespace private_avahi {

// Runs a shell command line and answers its standard output (and whether it
// exited with 0).
inline std::string Capture(const std::string& command, bool* ok = nullptr) {
  CCommandOutput output = RunCommandOutput(command);
  if (ok != nullptr) *ok = output.Succeeded();
  return std::move(output.text);
}

inline bool HasProgram(const char* name) {
  bool ok = false;
  Capture(std::string("command -v ") + name + " >/dev/null 2>&1", &ok);
  return ok;
}

// Starts a program (searched on the PATH); its pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Stops a program this test started, by its pid.
inline void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Stops a started program when it goes out of scope (pid -1: nothing).
struct CChildGuard {
  pid_t pid;
  ~CChildGuard() { StopChild(pid); }
};

inline std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1) {
    fields.push_back(line.substr(start, at - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

struct CState {
  std::string skip;
  std::string folder;
  std::string script;
};

inline CState& State() {
  static CState state;
  return state;
}

// Why the daemon is not there (empty while it runs).
inline const std::string& SkipReason() { return State().skip; }

// Starts the daemon and points our library and the tools at it; on failure
// SkipReason says why.
inline void StartDaemon() {
  CState& state = State();
  state.skip.clear();
  if (geteuid() != 0) {
    state.skip = "needs root for a private network namespace";
    return;
  }
  for (const char* program : {"unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse",
                              "avahi-publish", "avahi-resolve"}) {
    if (!HasProgram(program)) {
      state.skip = std::string(program) + " is not installed";
      return;
    }
  }
  bool ok = false;
  Capture("unshare -n true >/dev/null 2>&1", &ok);
  if (!ok) {
    state.skip = "unshare cannot make a network namespace here";
    return;
  }
  // libdbus reads the system bus address once per process and keeps it: the
  // daemons a process starts (one per suite, and again on every repetition)
  // all listen at the same path, in one folder that goes when the process
  // ends.
  if (state.folder.empty()) {
    char folder[] = "/tmp/tarnix-avahi-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      state.skip = "no temporary folder";
      return;
    }
    state.folder = folder;
    std::atexit([] { Capture("rm -rf " + State().folder); });
  }
  state.script = std::string(TARNIX_SOURCE_DIR) + "/net/testing/private_avahi.sh";
  // Daemons a suite left running (its tear-down never came) go first.
  Capture(state.script + " stop " + state.folder);
  std::string address = Capture(state.script + " start " + state.folder, &ok);
  while (!address.empty() && address.back() == '\n') address.pop_back();
  if (!ok || address.empty()) {
    state.skip = "the private avahi-daemon did not start";
    return;
  }
  // Our library, the Avahi tools and the daemon all use this bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  DnssdUseLibraryForTesting(nullptr);
  const bool started = WaitUntil([] {
    bool up = false;
    Capture("timeout 10 avahi-browse -a -t -p >/dev/null 2>&1", &up);
    return up;
  });
  if (!started) state.skip = "the private avahi-daemon did not come up";
}

// Stops both daemons by their pids.
inline void StopDaemon() {
  CState& state = State();
  if (!state.folder.empty()) Capture(state.script + " stop " + state.folder);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace private_avahi
