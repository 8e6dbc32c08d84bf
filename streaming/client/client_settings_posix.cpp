// The data folder on Linux. There is no ProgramData here; its stand-in is
// the first of
//   $TARNIX_DATA_ROOT   (the service's unit and the tests set this)
//   $XDG_DATA_HOME      (console runs by a user)
//   $HOME/.local/share
//   /var/lib
// followed by "/Calder/TarnixService". The folder holds the service's log
// and the setting files that switch its debugging windows: it is made 0755
// by the service's user, and a folder that is a link or belongs to another
// user (root excepted) is not used at all, so that nobody else can plant the
// log or setting files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "streaming/client/client_settings_platform.h"

namespace {

std::string ClientDataFolderDefault() {
  const char* root = std::getenv("TARNIX_DATA_ROOT");
  std::string base;
  if (root != nullptr && root[0] == '/') {
    base = root;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/var/lib";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/Calder/TarnixService";
}

// mkdir -p; existing parents are left as they are.
void MakeClientDataParents(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    mkdir(folder.substr(0, slash).c_str(), 0755);
  }
  mkdir(folder.c_str(), 0755);
}

// Opens the folder itself (never through a link at its place), checks who
// owns it and gives it mode 0755 when it is ours.
bool SecureClientDataFolder(const std::string& folder) {
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info {};
  bool usable = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  const uid_t self = geteuid();
  if (usable && info.st_uid != self && info.st_uid != 0) usable = false;
  if (usable && info.st_uid == self && (info.st_mode & 07777) != 0755) {
    usable = fchmod(fd, 0755) == 0;
  }
  // A root-owned folder that others may write is as open as a planted one.
  if (usable && info.st_uid != self && (info.st_mode & 022) != 0) usable = false;
  close(fd);
  return usable;
}

}  // namespace

CStringBuilder PrepareClientDataFolder(const char* folder) {
  std::string path = folder != nullptr ? std::string(folder) : ClientDataFolderDefault();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  CStringBuilder result;
  if (path.empty()) return result;
  MakeClientDataParents(path);
  if (!SecureClientDataFolder(path)) return result;
  result.Append(path.data(), static_cast<int32_t>(path.size()));
  result << "/";
  return result;
}

FILE* OpenClientSettingFile(const char* path) {
  // O_NOFOLLOW: a link at the setting's name is refused, not read through.
  // O_NONBLOCK: a FIFO planted there must not hang the reader.
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) close(fd);
  return stream;
}
