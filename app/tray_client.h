#pragma once
// The service's side of the tray pipe: one digit per event to the tray
// program in the user's session, or the tray program started with the digit
// when none answers. Every failure is silent: the service goes on whether or
// not the tray got the message.
#include <cstdint>
#include <memory>
#include <string>

inline constexpr uint32_t kNoConsoleSession = 0xFFFFFFFFu;
inline constexpr uint32_t kTrayReplyBufferSize = 512;
inline constexpr uint32_t kTrayBusyWaitMilliseconds = 10;

// One open client end of the pipe; the destructor closes it.
class TrayPipeConnection {
 public:
  enum class ReadStatus { kDone, kMoreData, kFailed };
  virtual ~TrayPipeConnection() = default;
  virtual bool SetMessageReadMode() = 0;
  virtual bool Write(const uint8_t* bytes, uint32_t count) = 0;
  virtual ReadStatus Read(uint8_t* buffer, uint32_t size) = 0;
};

// What the notifier needs of the system.
class TraySystem {
 public:
  // kAbsent also covers a pipe whose server is not the user's tray program:
  // a service writing to a pipe another program created could be
  // impersonated by it.
  enum class OpenStatus { kOpened, kBusy, kAbsent };
  virtual ~TraySystem() = default;
  virtual std::unique_ptr<TrayPipeConnection> OpenPipe(OpenStatus* status) = 0;
  // False when the pipe did not become free within the time.
  virtual bool WaitForPipe(uint32_t milliseconds) = 0;
  // The install folder with its trailing separator (kInstallFolderSize
  // bytes); false when it is not known.
  virtual bool InstallFolder(char* buffer) = 0;
  // kNoConsoleSession when nobody is logged on at the console.
  virtual uint32_t ActiveConsoleSession() = 0;
  // Starts commandLine as the session's user, hidden when asked (otherwise
  // with no show state: the program's own default); false on failure.
  virtual bool StartInSession(uint32_t session, const std::string& commandLine, bool hidden) = 0;
};

// The tray program's and the companion program's file names in the install
// folder.
extern const char kTrayProgramName[];
extern const char kCompanionProgramName[];

// The system's own pipe and launcher.
std::unique_ptr<TraySystem> MakeSystemTray();

// code 0..9; other values are ignored.
void NotifyTray(int32_t code);
void NotifyTray(TraySystem& system, int32_t code);
// Starts the tray program (hidden) with text as its argument in the console
// session.
void LaunchTray(TraySystem& system, const char* text);
// Starts the companion program the same way, with no show state and the
// first length bytes of text (up to its end) as its argument.
void LaunchCompanionProgram(TraySystem& system, const char* text, uint32_t length);
