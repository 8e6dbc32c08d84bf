// The tray pipe here is a SOCK_SEQPACKET socket (message boundaries kept)
// in the run folder; the console session is the console user's uid, which the
// service's environment names (TARNIX_CONSOLE_UID), and the tray program is
// started as that user.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app_settings.h"
#include "app/tray_client.h"
#include "app/tray_client_posix.h"

const char kTrayProgramName[] = "tarnixtray";
const char kCompanionProgramName[] = "tarnixcompanion";

namespace {

class SocketTrayConnection final : public TrayPipeConnection {
 public:
  explicit SocketTrayConnection(int fd) : mFd(fd) {}
  ~SocketTrayConnection() override { close(mFd); }
  bool SetMessageReadMode() override { return true; }
  bool Write(const uint8_t* bytes, uint32_t count) override {
    return send(mFd, bytes, count, MSG_NOSIGNAL) == ssize_t(count);
  }
  ReadStatus Read(uint8_t* buffer, uint32_t size) override {
    // A longer message is cut to the buffer, as a datagram is.
    return recv(mFd, buffer, size, 0) < 0 ? ReadStatus::kFailed : ReadStatus::kDone;
  }

 private:
  int mFd;
};

}  // namespace

std::string DefaultTrayPipePath() {
  const char* runFolder = std::getenv("TARNIX_RUN_DIR");
  return std::string(runFolder != nullptr && runFolder[0] != '\0' ? runFolder : "/run/tarnix") + "/sablethpipe";
}

uint32_t ConsoleUserFromEnvironment() {
  const char* text = std::getenv("TARNIX_CONSOLE_UID");
  if (text == nullptr || text[0] < '0' || text[0] > '9') return kNoConsoleSession;
  char* end = nullptr;
  errno = 0;
  const unsigned long long uid = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || uid >= kNoConsoleSession) return kNoConsoleSession;
  return uint32_t(uid);
}

SocketTraySystem::SocketTraySystem(std::string path) : mPath(std::move(path)) {}

std::unique_ptr<TrayPipeConnection> SocketTraySystem::OpenPipe(OpenStatus* status) {
  *status = OpenStatus::kAbsent;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (mPath.size() >= sizeof(address.sun_path)) return nullptr;
  memcpy(address.sun_path, mPath.c_str(), mPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // A full backlog is the busy pipe; anything else means no tray.
    if (errno == EAGAIN) *status = OpenStatus::kBusy;
    close(fd);
    return nullptr;
  }
  // Only the console user's tray program may receive the service's messages.
  ucred peer{};
  socklen_t peerSize = sizeof(peer);
  const uint32_t consoleUser = ActiveConsoleSession();
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || consoleUser == kNoConsoleSession ||
      uint32_t(peer.uid) != consoleUser) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  // A tray that never answers would hold the caller's thread: the reply is
  // awaited as long as the pipe's default time-out.
  const timeval timeout{5, 0};
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
    close(fd);
    return nullptr;
  }
  *status = OpenStatus::kOpened;
  return std::make_unique<SocketTrayConnection>(fd);
}

bool SocketTraySystem::WaitForPipe(uint32_t milliseconds) {
  const timespec pause{0, long(milliseconds) * 1000000L};
  nanosleep(&pause, nullptr);
  return true;
}

bool SocketTraySystem::InstallFolder(char* buffer) { return GetInstallFolder(buffer); }

uint32_t SocketTraySystem::ActiveConsoleSession() { return ConsoleUserFromEnvironment(); }

bool SocketTraySystem::StartInSession(uint32_t session, const std::string& commandLine, bool /*hidden*/) {
  // "path" argument: the launcher builds nothing else.
  if (commandLine.size() < 2 || commandLine[0] != '"') return false;
  const size_t quote = commandLine.find('"', 1);
  if (quote == std::string::npos || quote + 1 >= commandLine.size() || commandLine[quote + 1] != ' ') return false;
  std::string path = commandLine.substr(1, quote - 1);
  std::string argument = commandLine.substr(quote + 2);
  // The install folder is stored in the Windows form.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  char* argv[] = {path.data(), argument.data(), nullptr};
  const uid_t user = uid_t(session);
  const bool switchUser = geteuid() == 0 && user != 0;
  gid_t group = 0;
  if (switchUser) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(16384);
    if (getpwuid_r(user, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) return false;
    group = entry.pw_gid;
  }
  // Two forks, so that the tray program is no child of the service.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (switchUser && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)) _exit(127);
    execv(argv[0], argv);
    _exit(127);
  }
  int childStatus = 0;
  while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
}

std::unique_ptr<TraySystem> MakeSystemTray() { return std::make_unique<SocketTraySystem>(DefaultTrayPipePath()); }
