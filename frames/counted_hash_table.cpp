/*
 * Reduces an MD5 key to an error code and two digest halves, the identity on which hashing, marker
 * checks and the array search rest.
 */
#include "frames/counted_hash_table.h"

CCountedHashTableKeys::Identity CCountedHashTableKeys::Identity::Of(const CMD5Hash& key) noexcept {
  Identity id;
  id.error = key.GetErrorCode();
  key.GetHashHalves(id.high, id.low);
  return id;
}

uint32_t CCountedHashTableKeys::Identity::Hash32() const noexcept {
  const uint64_t x = high ^ low;
  // With high 0x100000000 and low 3, x is 0x100000003 and the result is 1 ^ 3 = 2.
  return static_cast<uint32_t>((x >> 32) ^ x);
}

bool CCountedHashTableKeys::Identity::IsMarker() const noexcept {
  // A hash fed nothing reads as 16 zero bytes; the deleted marker is error -1.
  return (error == 0 && high == 0 && low == 0) || error == -1;
}

CMD5Hash CCountedHashTableKeys::KeyWithError(int32_t code) noexcept {
  CMD5Hash key;
  key.SetErrorCode(code);
  return key;
}

bool CCountedHashTableKeys::IsEmptyKey(const CMD5Hash& key) noexcept { return KeysEqual(key, EmptyKey()); }

bool CCountedHashTableKeys::IsDeletedKey(const CMD5Hash& key) noexcept { return KeysEqual(key, DeletedKey()); }

int32_t CCountedHashTableKeys::IndexOfKey(const CMD5Hash* keys, int32_t count, const CMD5Hash& key) noexcept {
  if (keys == nullptr) return -1;
  // Read once before the loop, since each reading finishes a copy of the MD5 context.
  const Identity id = Identity::Of(key);
  for (int32_t i = 0; i < count; ++i) {
    if (Identity::Of(keys[i]) == id) return i;
  }
  return -1;
}
