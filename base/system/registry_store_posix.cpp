// The settings registry off Windows: a file-backed store. Each value is one
// file, <store>/<HKLM|HKCU>/<key>/<subkey>/.../<value name>, holding its type
// (4 bytes, little-endian) and then its bytes. The store folder is
// $TARNIX_REGISTRY_DIR, else $HOME/.local/share/tarnix/registry. Names are
// compared without regard to ASCII case, as the registry does: every path
// component is lower-cased, and every byte outside [a-z0-9 _-] is written as
// %XX, so no name can leave the store (no "..", no '/').
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/system/registry_store.h"

namespace {

bool StoreFolder(std::string& out) {
  const char* dir = getenv("TARNIX_REGISTRY_DIR");
  if (dir != nullptr && dir[0] != '\0') {
    out = dir;
    return true;
  }
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') return false;
  out = std::string(home) + "/.local/share/tarnix/registry";
  return true;
}

void AppendComponent(std::string& path, const char* begin, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  path += '/';
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(begin[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-') {
      path += static_cast<char>(c);
    } else {
      path += '%';
      path += kHex[c >> 4];
      path += kHex[c & 15];
    }
  }
}

// The folder of the key (components) and, when valueName is given, the
// value's file. Empty key components (doubled or edge backslashes) are
// skipped.
bool BuildPath(RegistryRoot root, const char* keyPath, const char* valueName, std::string& folder,
               std::string& file) {
  if (keyPath == nullptr || valueName == nullptr || valueName[0] == '\0') return false;
  if (!StoreFolder(folder)) return false;
  folder += root == kRegistryCurrentUser ? "/HKCU" : "/HKLM";
  const char* p = keyPath;
  while (*p != '\0') {
    const char* end = strchr(p, '\\');
    const size_t n = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
    if (n > 0) AppendComponent(folder, p, n);
    p += n;
    if (*p == '\\') ++p;
  }
  file = folder;
  AppendComponent(file, valueName, strlen(valueName));
  file += ".value";
  return true;
}

bool MakeFolders(const std::string& folder) {
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == '/') {
      const std::string part = folder.substr(0, pos);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace

int32_t RegistryReadValue(RegistryRoot root, const char* keyPath, const char* valueName,
                          void* buffer, uint32_t size, uint32_t* length, uint32_t* type) {
  std::string folder, file;
  if (buffer == nullptr || !BuildPath(root, keyPath, valueName, folder, file)) return -1;
  FILE* f = fopen(file.c_str(), "rb");
  if (f == nullptr) return -1;
  unsigned char header[4];
  int32_t result = -1;
  if (fread(header, 1, 4, f) == 4) {
    const size_t bytes = fread(buffer, 1, size, f);
    // A value larger than the buffer fails, as the registry's own read does.
    if (!ferror(f) && (bytes < size || fgetc(f) == EOF)) {
      if (length != nullptr) *length = static_cast<uint32_t>(bytes);
      if (type != nullptr) {
        *type = header[0] | (header[1] << 8) | (header[2] << 16) |
                (static_cast<uint32_t>(header[3]) << 24);
      }
      result = 0;
    }
  }
  fclose(f);
  return result;
}

int32_t RegistryWriteValue(RegistryRoot root, const char* keyPath, const char* valueName,
                           uint32_t type, const void* data, uint32_t length, const char* /*keyClass*/) {
  std::string folder, file;
  if ((data == nullptr && length != 0) || !BuildPath(root, keyPath, valueName, folder, file)) {
    return -1;
  }
  if (!MakeFolders(folder)) return -1;
  // Written aside and renamed into place, so a reader never sees half a value.
  const std::string temp = file + ".tmp" + std::to_string(getpid());
  FILE* f = fopen(temp.c_str(), "wb");
  if (f == nullptr) return -1;
  const unsigned char header[4] = {static_cast<unsigned char>(type),
                                   static_cast<unsigned char>(type >> 8),
                                   static_cast<unsigned char>(type >> 16),
                                   static_cast<unsigned char>(type >> 24)};
  bool ok = fwrite(header, 1, 4, f) == 4 && (length == 0 || fwrite(data, 1, length, f) == length);
  ok = fclose(f) == 0 && ok;
  if (ok && rename(temp.c_str(), file.c_str()) == 0) return 0;
  unlink(temp.c_str());
  return -1;
}

int32_t RegistryDeleteValue(RegistryRoot root, const char* keyPath, const char* valueName) {
  std::string folder, file;
  if (!BuildPath(root, keyPath, valueName, folder, file)) return -1;
  return unlink(file.c_str()) == 0 ? 0 : -1;
}
