#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "streaming/client/auto_logger_platform.h"

const CClientLogUser& GetClientLogUser() {
  static const CClientLogUser user = [] {
    CClientLogUser u;
    const uid_t uid = getuid();
    if (const passwd* entry = getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) {
      u.userName = entry->pw_name;
    }
    u.pid = static_cast<int32_t>(getpid());
    u.sessionID = static_cast<int32_t>(getsid(0));
    u.gid = static_cast<int32_t>(getgid());
    u.uid = static_cast<int32_t>(uid);
    return u;
  }();
  return user;
}

FILE* OpenClientLogFile(const char* path) {
  // O_NOFOLLOW: another local user must not be able to point the service's
  // log at a file of their choice through a link.
  int fd;
  do {
    fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOENT) {
    do {
      fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "rb+");
  if (stream == nullptr) close(fd);
  return stream;
}
