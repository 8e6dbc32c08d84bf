#include "base/system/secure_random.h"

#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>

bool GetSecureRandomBytes(void* buffer, size_t length) {
  // RtlGenRandom (advapi32's SystemFunction036) is the system-preferred
  // generator behind the C runtime's rand_s.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ULONG chunk = length > 0x10000000u ? 0x10000000u : static_cast<ULONG>(length);
    if (!RtlGenRandom(out, chunk)) return false;
    out += chunk;
    length -= chunk;
  }
  return true;
}
