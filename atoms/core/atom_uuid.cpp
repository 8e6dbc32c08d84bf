#include "atoms/core/atom_uuid.h"

#include "base/text/md5_hash.h"
#include "base/system/secure_random.h"
#include "base/text/string_builder.h"

int32_t CompareAtomUUID(uint64_t a, uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t CompareAtomUUID(const CAtomUUID& a, const CAtomUUID& b) {
  const int32_t high = CompareAtomUUID(a.high, b.high);
  return high != 0 ? high : CompareAtomUUID(a.low, b.low);
}

void AppendUUID128(CStringBuilder& text, const CAtomUUID& uuid) {
  if (uuid.high != 0) {
    text.AppendFormat(47, "<0x%llx%016llx>", static_cast<unsigned long long>(uuid.high),
                      static_cast<unsigned long long>(uuid.low));
  } else {
    text.AppendFormat(31, "<0x%llx>", static_cast<unsigned long long>(uuid.low));
  }
}

CAtomUUID GenerateRandomUUID() {
  CMD5Hash hash;
  uint8_t secure[16];
  if (GetSecureRandomBytes(secure, sizeof(secure))) {
    hash.UpdateBytes(secure, sizeof(secure));
  } else {
    hash.InitRandom();
  }
  uint64_t words[2];
  hash.GetUUID(words);
  return CAtomUUID{words[0], words[1]};
}
