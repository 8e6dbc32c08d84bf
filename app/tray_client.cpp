#include "app/tray_client.h"

#include <cstring>
#include <string>

#include "app/app_settings.h"

void NotifyTray(int32_t code) {
  const std::unique_ptr<TraySystem> system = MakeSystemTray();
  if (system) NotifyTray(*system, code);
}

void NotifyTray(TraySystem& system, int32_t code) {
  // A wider code would put something other than a digit on the pipe or the
  // tray's command line.
  if (code < 0 || code > 9) return;
  const uint8_t message[2] = {uint8_t('0' + code), 0};
  std::unique_ptr<TrayPipeConnection> pipe;
  for (int32_t attempt = 0; attempt < 2 && !pipe; ++attempt) {
    TraySystem::OpenStatus status = TraySystem::OpenStatus::kAbsent;
    pipe = system.OpenPipe(&status);
    if (pipe) break;
    if (status != TraySystem::OpenStatus::kBusy) {
      const char text[2] = {char(message[0]), '\0'};
      LaunchTray(system, text);
      return;
    }
    if (!system.WaitForPipe(kTrayBusyWaitMilliseconds)) return;
  }
  // A pipe that stayed busy loses the message.
  if (!pipe) return;
  if (pipe->SetMessageReadMode() && pipe->Write(message, sizeof(message))) {
    uint8_t reply[kTrayReplyBufferSize];
    while (pipe->Read(reply, sizeof(reply)) == TrayPipeConnection::ReadStatus::kMoreData) {
    }
  }
}

namespace {

void LaunchInConsoleSession(TraySystem& system, const char* program, const std::string& argument, bool hidden) {
  char folder[kInstallFolderSize];
  if (!system.InstallFolder(folder)) return;
  const std::string commandLine = std::string("\"") + folder + program + "\" " + argument;
  const uint32_t session = system.ActiveConsoleSession();
  if (session == kNoConsoleSession) return;
  system.StartInSession(session, commandLine, hidden);
}

}  // namespace

void LaunchTray(TraySystem& system, const char* text) { LaunchInConsoleSession(system, kTrayProgramName, text, true); }

void LaunchCompanionProgram(TraySystem& system, const char* text, uint32_t length) {
  if (text == nullptr) return;
  LaunchInConsoleSession(system, kCompanionProgramName, std::string(text, strnlen(text, length)), false);
}
