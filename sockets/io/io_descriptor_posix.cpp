#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "sockets/io/io_descriptor.h"

// POSIX files are always shared between readers and writers.
int32_t OpenSharedFileDescriptor(const char* path, int32_t flags, int32_t mode) {
  int fd;
  do {
    fd = open(path, flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseFileDescriptor(int32_t number) { close(number); }
