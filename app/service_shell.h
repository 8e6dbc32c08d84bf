#pragma once
// The entry of TarnixService: a Windows service under the service control
// manager (no argument), a console program for diagnosis ("interactive",
// 'q' ends it) or its own installer ("install"). The running modes start
// the engine, park the main thread on a short tick until told to end, and
// stop the engine.
//
// The service control manager is the platform's (service_host_*.cpp): the
// Windows one, or on Linux a console host that runs the service on the
// console, records every status report and turns SIGINT and SIGTERM into
// the stop control.
#include <chrono>
#include <cstdint>

inline constexpr char kServiceName[] = "TarnixService";
inline constexpr char kServiceDisplayName[] = "Tarnix Service";
inline constexpr char kServiceDescription[] = "Sableth connection manager";
// The product's older service; console mode does not run beside it.
inline constexpr char kOlderServiceName[] = "SablethSvc";

// The service control manager's numbers.
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceAcceptStop = 1;
inline constexpr uint32_t kServiceControlStop = 1;

inline constexpr std::chrono::milliseconds kServiceTick{16};
inline constexpr std::chrono::milliseconds kConsoleTick{20};
inline constexpr uint32_t kServiceStartWaitHint = 3000;

// The service status record as the manager takes it.
struct ServiceStatusRecord {
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

int32_t ProgramMain(int32_t argc, char** argv);
int32_t RunInteractive();
void InstallService();
void ServiceMain(int32_t argc, char** argv);
void ServiceControlHandler(uint32_t control);
bool ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint);
bool RunService(int32_t argc, char** argv);
// The service's current state (kServiceRunning...), 0 when the manager,
// the service or the query is not available.
int32_t QueryServiceState(const char* name);
// Prints the wireless interfaces and their connections; 1 after a failure.
int32_t DumpWlanInterfaces();

// Case-insensitive comparison of an argument with a mode name.
bool IsProgramMode(const char* argument, const char* mode);

// What the shell runs as the engine (StartEngine and StopEngine unless
// replaced); tests run the shell around stand-ins. Answers the previous
// pair.
struct ShellEngineHooks {
  bool (*start)() = nullptr;
  void (*stop)() = nullptr;
};
ShellEngineHooks SetShellEngineHooks(const ShellEngineHooks& hooks);

// A class with one virtual operation that does nothing; nothing makes one.
class CNetworkManager {
 public:
  explicit CNetworkManager(void* /*owner*/) {}
  virtual ~CNetworkManager() = default;
  virtual void Update() {}
};

// ---- The platform's service control manager and console (service_host_*.cpp)

// Registers the control handler; false on failure.
bool HostRegisterControlHandler(const char* name, void (*handler)(uint32_t control));
bool HostSetServiceStatus(const ServiceStatusRecord& record);
// Hands the thread to the dispatcher with one service; false when the
// dispatcher cannot run (started from a console, say).
bool HostRunServiceDispatcher(const char* name, void (*serviceMain)(int32_t argc, char** argv));
// Full path of the running program; false when it does not fit in size.
bool HostProgramPath(char* path, uint32_t size);
// Creates the service as described; false when it cannot be created (it
// exists, no rights...). On success the description is set.
bool HostCreateService(const char* quotedPath);

// Console input: raw mode (no line input, no echo, no signal keys) with the
// previous mode kept; restore puts it back.
class ConsoleInput {
 public:
  ConsoleInput();
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  void EnterRawMode();
  void Restore();
  // A key waiting is read into *key.
  bool ReadWaitingKey(int32_t* key);

 private:
  struct State;
  State* mState;
};
