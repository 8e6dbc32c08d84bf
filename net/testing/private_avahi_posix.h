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

// GCC says __SANITIZE_THREAD__; clang (before 18) only answers
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define PRIVATE_AVAHI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PRIVATE_AVAHI_TSAN 1
#endif
#endif

#if defined(PRIVATE_AVAHI_TSAN)
#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstring>

// libdbus, under Avahi's client library, takes its own locks in orders that
// ThreadSanitizer's lock-order check reports (both sides inside libdbus, on
// one thread). Only such reports are left out: a lock-order report every one
// of whose locks libdbus took itself (the first frame past the lock
// interceptor lies in libdbus). A cycle through one of our locks, or any
// other report, is printed as usual. (Definitions: one file per test program
// includes this header.)
extern "C" {
int __tsan_get_report_data(void* report, const char** description, int* count, int* stackCount,
                           int* mopCount, int* locCount, int* mutexCount, int* threadCount,
                           int* uniqueTidCount, void** sleepTrace, uintptr_t traceSize);
int __tsan_get_report_stack(void* report, uintptr_t index, void** trace, uintptr_t traceSize);
}

namespace __tsan {
struct ReportDesc;
// Asked of every report before it is printed; true leaves it out.
bool OnReport(const ReportDesc* report, bool suppressed);
}  // namespace __tsan

namespace private_avahi {

inline bool ModuleNameHas(void* pc, const char* part) {
  char module[512] = {};
  void* offset = nullptr;
  if (__sanitizer_get_module_and_offset_for_pc(pc, module, sizeof module, &offset) == 0) return false;
  return std::strstr(module, part) != nullptr;
}

// Whether every stack of a lock-order report begins, past ThreadSanitizer's
// interceptor, in libdbus. The first frame of a lock's stack is always the
// runtime's lock function: in libtsan under GCC, in the test program itself
// under clang, which links the runtime in statically; so it is passed over
// whatever module it lies in, and so are further frames in libtsan.
inline bool IsLockOrderInsideLibdbus(void* report) {
  const char* description = nullptr;
  int count = 0, stacks = 0, mops = 0, locs = 0, mutexes = 0, threads = 0, tids = 0;
  void* sleep = nullptr;
  if (__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locs, &mutexes, &threads,
                             &tids, &sleep, 1) == 0 ||
      description == nullptr || std::strcmp(description, "lock-order-inversion") != 0 || stacks <= 0 ||
      mops != 0) {
    return false;
  }
  for (int i = 0; i < stacks; ++i) {
    void* trace[16] = {};
    if (__tsan_get_report_stack(report, static_cast<uintptr_t>(i), trace, 16) == 0) return false;
    void* taker = nullptr;
    for (int frame = 1; frame < 16 && trace[frame] != nullptr; ++frame) {
      if (!ModuleNameHas(trace[frame], "libtsan")) {
        taker = trace[frame];
        break;
      }
    }
    if (taker == nullptr || !ModuleNameHas(taker, "libdbus-1.so")) return false;
  }
  return true;
}

}  // namespace private_avahi

bool __tsan::OnReport(const ReportDesc* report, bool suppressed) {
  return suppressed ||
         private_avahi::IsLockOrderInsideLibdbus(const_cast<void*>(static_cast<const void*>(report)));
}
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
