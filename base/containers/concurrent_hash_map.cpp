#include "base/containers/concurrent_hash_map.h"

uint32_t StringKeyHash(const char* s) {
  uint32_t h = 433209919u;
  if (s == nullptr) return h;
  for (; *s != '\0'; ++s) {
    h = ((h << 5) | (h >> 27)) ^ static_cast<unsigned char>(*s);
  }
  return h;
}
