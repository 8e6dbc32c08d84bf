#include "app/service_shell.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/crash_dump.h"
#include "app/module_init.h"
#include "app/stopwatch.h"
#include "app/tarnix_engine.h"

namespace {

constexpr uint32_t kShellProgramPathSize = 260;

std::mutex& ShellStatusLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
ServiceStatusRecord gShellStatus;     // under ShellStatusLock
uint32_t gShellCheckPoint = 1;        // under ShellStatusLock

// The stop event: manual reset, set by the control handler, waited on by
// the service's main loop together with its tick.
struct ShellStopEvent {
  std::mutex lock;
  std::condition_variable signal;
  bool set = false;

  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    set = false;
  }
  void Set() {
    {
      std::lock_guard<std::mutex> hold(lock);
      set = true;
    }
    signal.notify_all();
  }
  // True when the event is set; false when the tick ran out first.
  bool WaitOneTick(std::chrono::milliseconds tick) {
    std::unique_lock<std::mutex> hold(lock);
    return signal.wait_for(hold, tick, [this] { return set; });
  }
};

ShellStopEvent& ServiceStopEvent() {
  static ShellStopEvent* event = new ShellStopEvent();
  return *event;
}

std::mutex& ShellHooksLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
ShellEngineHooks gShellHooks{StartEngine, StopEngine};  // under ShellHooksLock

ShellEngineHooks CurrentShellHooks() {
  std::lock_guard<std::mutex> hold(ShellHooksLock());
  return gShellHooks;
}

// A tick of the console loop: nothing but the wait.
void WaitConsoleTick() {
  std::mutex lock;
  std::condition_variable never;
  std::unique_lock<std::mutex> hold(lock);
  never.wait_for(hold, kConsoleTick);
}

}  // namespace

ShellEngineHooks SetShellEngineHooks(const ShellEngineHooks& hooks) {
  std::lock_guard<std::mutex> hold(ShellHooksLock());
  const ShellEngineHooks previous = gShellHooks;
  gShellHooks = hooks;
  return previous;
}

bool IsProgramMode(const char* argument, const char* mode) {
  if (argument == nullptr) return false;
  for (; *argument != '\0' && *mode != '\0'; ++argument, ++mode) {
    const char a = *argument >= 'A' && *argument <= 'Z' ? char(*argument - 'A' + 'a') : *argument;
    if (a != *mode) return false;
  }
  return *argument == '\0' && *mode == '\0';
}

int32_t ProgramMain(int32_t argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : nullptr;
  if (IsProgramMode(mode, "interactive")) return RunInteractive();
  InitializeModules();
  if (IsProgramMode(mode, "install")) {
    InstallService();
  } else {
    // Started from a console without an argument the dispatcher fails:
    // nothing else happens.
    HostRunServiceDispatcher(kServiceName, ServiceMain);
  }
  return 0;
}

void InstallService() {
  char path[kShellProgramPathSize] = {};
  if (!HostProgramPath(path, sizeof(path))) return;
  // Quoted, so that a path with blanks names the program and nothing else.
  const std::string quoted = std::string("\"") + path + "\"";
  HostCreateService(quoted.c_str());
}

void ServiceMain(int32_t argc, char** argv) {
  if (!HostRegisterControlHandler(kServiceName, ServiceControlHandler)) return;
  {
    std::lock_guard<std::mutex> hold(ShellStatusLock());
    gShellStatus.serviceType = kServiceWin32OwnProcess;
    gShellStatus.serviceSpecificExitCode = 0;
    // One service run per process: its reports count from 1.
    gShellCheckPoint = 1;
  }
  ReportServiceStatus(kServiceStartPending, 0, kServiceStartWaitHint);
  RunService(argc, argv);
}

bool ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  ServiceStatusRecord record;
  {
    std::lock_guard<std::mutex> hold(ShellStatusLock());
    gShellStatus.currentState = state;
    gShellStatus.win32ExitCode = exitCode;
    gShellStatus.waitHint = waitHint;
    gShellStatus.controlsAccepted = state == kServiceStartPending ? 0 : kServiceAcceptStop;
    if (state == kServiceRunning || state == kServiceStopped) {
      gShellStatus.checkPoint = 0;
    } else {
      gShellStatus.checkPoint = gShellCheckPoint++;
    }
    record = gShellStatus;
  }
  return HostSetServiceStatus(record);
}

void ServiceControlHandler(uint32_t control) {
  if (control != kServiceControlStop) return;
  ReportServiceStatus(kServiceStopPending, 0, 0);
  ServiceStopEvent().Set();
  ServiceStatusRecord current;
  {
    std::lock_guard<std::mutex> hold(ShellStatusLock());
    current = gShellStatus;
  }
  ReportServiceStatus(current.currentState, current.win32ExitCode, current.waitHint);
}

bool RunService(int32_t, char**) {
  InstallCrashDumpFilter();
  ShellStopEvent& stop = ServiceStopEvent();
  stop.Reset();
  const ShellEngineHooks hooks = CurrentShellHooks();
  if (hooks.start == nullptr || !hooks.start()) return ReportServiceStatus(kServiceStopped, 0, 0);
  ReportServiceStatus(kServiceRunning, 0, 0);
  Stopwatch stopwatch;
  stopwatch.Start();
  while (!stop.WaitOneTick(kServiceTick)) {
    stopwatch.ElapsedMilliseconds();
  }
  if (hooks.stop != nullptr) hooks.stop();
  return ReportServiceStatus(kServiceStopped, 0, 0);
}

int32_t RunInteractive() {
  if (QueryServiceState(kOlderServiceName) == int32_t(kServiceRunning)) std::exit(-1);
  InitializeModules();
  Stopwatch stopwatch;
  const ShellEngineHooks hooks = CurrentShellHooks();
  if (hooks.start == nullptr || !hooks.start()) return -1;
  ConsoleInput console;
  console.EnterRawMode();
  std::fputs("running..\r\n\r\npress 'q' to quit", stdout);
  std::fflush(stdout);
  stopwatch.Start();
  for (;;) {
    int32_t key = 0;
    if (console.ReadWaitingKey(&key) && key == 'q') break;
    WaitConsoleTick();
    stopwatch.ElapsedMilliseconds();
  }
  if (hooks.stop != nullptr) hooks.stop();
  // The console gets its input mode back (the terminal would otherwise be
  // left without echo or line input).
  console.Restore();
  return 0;
}
