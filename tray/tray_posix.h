#pragma once
// The tray program's pieces on POSIX systems: the pipe is a SOCK_SEQPACKET
// socket in the run folder, the notification area is the program's standard
// output and toasts do not exist.
#include <memory>
#include <string>

#include "tray/tray_notification.h"
#include "tray/tray_pipe_server.h"

// "<run folder>/sablethpipe"; the run folder is TARNIX_RUN_DIR or /run/tarnix.
std::string TrayRunSocketPath();

// The one listening socket, or null when it could not be made or another
// program already serves the path. Only this user and root may connect.
std::unique_ptr<TrayPipeInstance> MakeTrayPipeInstance(const std::string& path);

class ConsoleToastApi final : public ToastApi {
 public:
  bool IsCompatible() override { return false; }
  void SetIdentity(const std::wstring&, const std::wstring&) override {}
  bool Initialize() override { return false; }
  int64_t Show(const TrayToast&) override { return -1; }
};

// Balloons as lines on standard output; quitting sets a flag the loop reads.
class ConsoleTrayShell final : public TrayShell {
 public:
  bool AddIcon(const std::string& balloonText) override;
  void DeleteIcon() override { mIcon = false; }
  void PostQuit() override { mQuit = true; }
  bool InstallFolder(std::wstring* folder) override { return false; }
  bool QuitPosted() const { return mQuit; }

 private:
  bool mIcon = false;
  bool mQuit = false;
};

// The program: argv[1]'s first character is the first code; serves the pipe
// every 500 ms until code 0 arrives.
int TrayConsoleMain(int argc, char** argv);
