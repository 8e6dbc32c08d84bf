#pragma once
// The tray pipe and launcher of the POSIX build, apart so tests can name
// their own socket.
#include <string>

#include "app/tray_client.h"

// "<run folder>/sablethpipe"; the run folder is TARNIX_RUN_DIR or /run/tarnix.
std::string DefaultTrayPipePath();
// TARNIX_CONSOLE_UID as a number, or kNoConsoleSession.
uint32_t ConsoleUserFromEnvironment();

class SocketTraySystem final : public TraySystem {
 public:
  explicit SocketTraySystem(std::string path);
  std::unique_ptr<TrayPipeConnection> OpenPipe(OpenStatus* status) override;
  bool WaitForPipe(uint32_t milliseconds) override;
  bool InstallFolder(char* buffer) override;
  uint32_t ActiveConsoleSession() override;
  bool StartInSession(uint32_t session, const std::string& commandLine, bool hidden) override;

 private:
  std::string mPath;
};
