#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <vector>

#include "sockets/io/io_descriptor.h"

int32_t OpenSharedFileDescriptor(const char* path, int32_t flags, int32_t mode) {
  // The path is UTF-8 like every text of the program.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (length <= 0) return -1;
  std::vector<wchar_t> wide(static_cast<size_t>(length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length) <= 0) {
    return -1;
  }
  // Frames are raw bytes: without an explicit mode the runtime's text mode
  // would rewrite line ends.
  if ((flags & (_O_TEXT | _O_BINARY)) == 0) flags |= _O_BINARY;
  // Only the owner's read and write bits mean anything here (the same bits
  // as POSIX's 0400 and 0200); the runtime refuses any other.
  int fd = -1;
  if (_wsopen_s(&fd, wide.data(), flags, _SH_DENYNO, mode & (_S_IREAD | _S_IWRITE)) != 0) {
    return -1;
  }
  return fd;
}

void CloseFileDescriptor(int32_t number) { _close(number); }
