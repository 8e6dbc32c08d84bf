#include "base/system/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

bool GetSecureRandomBytes(void* buffer, size_t length) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t got = getrandom(out, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}
