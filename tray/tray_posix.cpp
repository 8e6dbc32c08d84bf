#include "tray/tray_posix.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

class SocketPipeInstance final : public TrayPipeInstance {
 public:
  SocketPipeInstance(int listener, std::string path) : mListener(listener), mPath(std::move(path)) {}
  ~SocketPipeInstance() override {
    if (mClient >= 0) close(mClient);
    close(mListener);
    unlink(mPath.c_str());
  }
  // The event of an operation in flight is its descriptor's readiness; a
  // finished operation leaves it set.
  bool EventSignalled() override {
    switch (mPendingOp) {
      case Op::kConnect: return Readable(mListener);
      case Op::kRead: return Readable(mClient);
      default: return mEvent;
    }
  }
  bool PendingResult(uint32_t* bytes) override {
    *bytes = 0;
    const Op op = mPendingOp;
    mPendingOp = Op::kNone;
    mEvent = true;
    if (op == Op::kConnect) return Accept();
    if (op == Op::kRead) {
      const ssize_t got = recv(mClient, mReadBuffer, mReadSize, MSG_DONTWAIT);
      if (got < 0) return false;
      *bytes = uint32_t(got);
      return true;
    }
    return false;
  }
  IoResult Read(uint8_t* buffer, uint32_t size, uint32_t* bytes) override {
    *bytes = 0;
    if (mClient < 0) return IoResult::kFailed;
    const ssize_t got = recv(mClient, buffer, size, MSG_DONTWAIT);
    if (got > 0) {
      *bytes = uint32_t(got);
      mEvent = true;
      return IoResult::kDone;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      mReadBuffer = buffer;
      mReadSize = size;
      mPendingOp = Op::kRead;
      return IoResult::kPending;
    }
    return IoResult::kFailed;
  }
  IoResult Write(const uint8_t* bytes, uint32_t count, uint32_t* written) override {
    *written = 0;
    if (mClient < 0) return IoResult::kFailed;
    const ssize_t sent = send(mClient, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return IoResult::kFailed;
    *written = uint32_t(sent);
    mEvent = true;
    return IoResult::kDone;
  }
  ConnectResult Connect() override {
    if (Readable(mListener) && Accept()) {
      mEvent = true;
      return ConnectResult::kConnected;
    }
    mPendingOp = Op::kConnect;
    return ConnectResult::kPending;
  }
  void Disconnect() override {
    if (mClient >= 0) close(mClient);
    mClient = -1;
    mPendingOp = Op::kNone;
  }

 private:
  enum class Op { kNone, kConnect, kRead };

  // Takes the next client. Only root (the service) and this user may talk
  // to the tray: another peer is dropped at once and the instance counts as
  // connected to nobody, so its first read fails and it waits again.
  bool Accept() {
    if (mClient >= 0) close(mClient);
    mClient = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (mClient < 0) return false;
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (getsockopt(mClient, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != 0 && peer.uid != getuid())) {
      close(mClient);
      mClient = -1;
    }
    return true;
  }

  int mListener;
  int mClient = -1;
  std::string mPath;
  Op mPendingOp = Op::kNone;
  bool mEvent = true;
  uint8_t* mReadBuffer = nullptr;
  uint32_t mReadSize = 0;
};

bool BindSocket(int fd, const sockaddr_un& address) {
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
  if (errno != EADDRINUSE) return false;
  // A socket left by a program that ended is taken over; one that answers
  // belongs to a running program.
  const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
                        errno != ECONNREFUSED;
  close(probe);
  if (answered) return false;
  unlink(address.sun_path);
  return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

std::string TrayRunSocketPath() {
  const char* runFolder = std::getenv("TARNIX_RUN_DIR");
  return std::string(runFolder != nullptr && runFolder[0] != '\0' ? runFolder : "/run/tarnix") + "/sablethpipe";
}

std::unique_ptr<TrayPipeInstance> MakeTrayPipeInstance(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return nullptr;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // Nobody can connect before listen: the mode is set first.
  if (!BindSocket(fd, address)) {
    close(fd);
    return nullptr;
  }
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 1) != 0) {
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  return std::make_unique<SocketPipeInstance>(fd, path);
}

bool ConsoleTrayShell::AddIcon(const std::string& balloonText) {
  if (mIcon) return false;
  mIcon = true;
  printf("%s\n", balloonText.c_str());
  fflush(stdout);
  return true;
}

int TrayConsoleMain(int argc, char** argv) {
  ConsoleToastApi toasts;
  ConsoleTrayShell shell;
  auto show = [&](int32_t code) { ShowConnectionNotification(toasts, shell, code); };
  TrayPipeServer server(MakeTrayPipeInstance(TrayRunSocketPath()), show);
  server.Start();
  if (argc > 1 && argv[1][0] != '\0') show(int32_t(argv[1][0]) - '0');
  while (!shell.QuitPosted()) {
    const timespec tick{0, 500 * 1000000L};
    nanosleep(&tick, nullptr);
    server.RunTrayPipeServer();
  }
  return 0;
}
