#include "base/system/module_origin.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/text/md5_hash.h"
#include "base/system/module_origin_platform.h"
#include "base/objects/once_static.h"

namespace {

// Hashed with the machine GUID into the machine id: 13 letters and 30
// digits, fixed for every program that compares machine ids.
constexpr char kMachineIdSalt[] = "TarnixMachine271828182845904523536028747135";
static_assert(sizeof kMachineIdSalt - 1 == 43);

// Mixed into the boot number; fixed for every program that compares boot ids.
constexpr uint32_t kBootMixConstant = 0x9E3779B9u;

// One identifier computed once: the words are stored before the flag is
// released, so a reader that sees the flag sees the bytes. Two threads that
// compute at once store the same words.
struct CIdCache {
  std::atomic<uint64_t> words[2];
  std::atomic<bool> valid;

  bool Load(uint8_t out[16]) const {
    if (!valid.load(std::memory_order_acquire)) return false;
    for (int32_t w = 0; w < 2; ++w) {
      const uint64_t v = words[w].load(std::memory_order_relaxed);
      memcpy(out + 8 * w, &v, 8);
    }
    return true;
  }
  void Store(const uint8_t bytes[16]) {
    for (int32_t w = 0; w < 2; ++w) {
      uint64_t v;
      memcpy(&v, bytes + 8 * w, 8);
      words[w].store(v, std::memory_order_relaxed);
    }
    valid.store(true, std::memory_order_release);
  }
};

CIdCache sMachineGuid{};
CIdCache sMachineId{};
CIdCache sBootId{};
CIdCache sProcessInstanceId{};

int32_t Fail(uint8_t out[16]) {
  memset(out, 0, 16);
  return -1;
}

int32_t Succeed(CIdCache& cache, uint8_t out[16], const uint8_t value[16]) {
  cache.Store(value);
  memcpy(out, value, 16);
  return 0;
}

bool IsKnown(const uint64_t id[2]) { return id[0] != 0 || id[1] != 0; }
bool SameId(const uint64_t a[2], const uint64_t b[2]) { return a[0] == b[0] && a[1] == b[1]; }
void CopyId(uint64_t dest[2], const uint64_t src[2]) {
  dest[0] = src[0];
  dest[1] = src[1];
}

int32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct CLocalOrigin {
  CModuleOrigin origin;
  CLocalOrigin() {
    uint8_t bytes[16];
    if (BootId(bytes) == 0) OriginWordsFromBytes(origin.bootId, bytes);
    if (ProcessInstanceId(bytes) == 0) OriginWordsFromBytes(origin.processId, bytes);
    GetModuleId(bytes);
    OriginWordsFromBytes(origin.moduleId, bytes);
  }
};

struct CLocalUser {
  CUserIdentity identity;
  CLocalUser() {
    ReadUserAccount(identity);
    if (identity.processId == 0 && identity.sessionId == 0) return;
    CMD5Hash hash;
    hash.UpdateString(identity.sidText.GetText());
    hash.GetUUID(identity.sidHash);
    identity.userNumber = identity.groupNumber = UserNumberFromSidText(identity.sidText.GetText());
  }
};

TOnceStatic<CLocalOrigin> sLocalOrigin;
TOnceStatic<CLocalUser> sLocalUser;

}  // namespace

int32_t HexToBytes(uint8_t* out, int32_t size, const char* text, int32_t length) {
  if (out == nullptr || text == nullptr) return 0;
  int32_t written = 0;
  int32_t high = -1;
  for (int32_t i = 0; i < length && written < size; ++i) {
    const int32_t v = HexValue(text[i]);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out[written++] = static_cast<uint8_t>(high << 4 | v);
      high = -1;
    }
  }
  return written;
}

void DeriveId(uint8_t io[16], const void* extra, int32_t length) {
  CMD5Hash hash;
  hash.UpdateBytes(io, 16);
  if (extra != nullptr && length > 0) hash.UpdateBytes(extra, static_cast<size_t>(length));
  hash.GetUUIDBytes(io);
}

uint32_t MixBootNumber(uint32_t value) { return value * (value ^ kBootMixConstant); }

int32_t MachineGuid(uint8_t out[16]) {
  if (sMachineGuid.Load(out)) return 0;
  char text[1024];
  const int32_t length = ReadMachineGuidText(text, sizeof text);
  uint8_t bytes[16];
  if (length < 32 || HexToBytes(bytes, 16, text, length) != 16) return Fail(out);
  return Succeed(sMachineGuid, out, bytes);
}

int32_t MachineId(uint8_t out[16]) {
  if (sMachineId.Load(out)) return 0;
  uint8_t bytes[16];
  if (MachineGuid(bytes) != 0) return Fail(out);
  DeriveId(bytes, kMachineIdSalt, 43);
  return Succeed(sMachineId, out, bytes);
}

int32_t BootId(uint8_t out[16]) {
  if (sBootId.Load(out)) return 0;
  uint8_t bytes[16];
  uint8_t salt[16];
  if (MachineId(bytes) != 0) return Fail(out);
  const int32_t saltLength = ReadBootSalt(salt);
  if (saltLength < 0) return Fail(out);
  DeriveId(bytes, salt, saltLength);
  return Succeed(sBootId, out, bytes);
}

int32_t ProcessInstanceId(uint8_t out[16]) {
  if (sProcessInstanceId.Load(out)) return 0;
  uint8_t bytes[16];
  if (BootId(bytes) != 0) return Fail(out);
  uint64_t creationTime = 0;
  uint32_t processId = 0;
  if (ReadProcessStart(&creationTime, &processId) != 0) return Fail(out);
  uint8_t extra[12];
  for (int32_t i = 0; i < 8; ++i) extra[i] = static_cast<uint8_t>(creationTime >> (8 * i));
  for (int32_t i = 0; i < 4; ++i) extra[8 + i] = static_cast<uint8_t>(processId >> (8 * i));
  DeriveId(bytes, extra, sizeof extra);
  return Succeed(sProcessInstanceId, out, bytes);
}

int32_t GetModuleId(uint8_t out[16]) {
  uint64_t words[2];
  GetRandomInstanceID(words);
  for (int32_t i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(words[0] >> (56 - 8 * i));
    out[8 + i] = static_cast<uint8_t>(words[1] >> (56 - 8 * i));
  }
  return 0;
}

void OriginWordsFromBytes(uint64_t words[2], const uint8_t bytes[16]) {
  uint64_t high = 0, low = 0;
  for (int32_t i = 0; i < 8; ++i) {
    high = (high << 8) | bytes[i];
    low = (low << 8) | bytes[8 + i];
  }
  words[0] = low;
  words[1] = high;
}

void OriginBytesFromWords(uint8_t bytes[16], const uint64_t words[2]) {
  for (int32_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(words[1] >> (56 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(words[0] >> (56 - 8 * i));
  }
}

const CModuleOrigin& GetLocalModuleOrigin() { return sLocalOrigin.Get().origin; }

CModuleOrigin MakeModuleOrigin(const uint64_t bootId[2], const uint64_t processId[2],
                               const uint64_t moduleId[2]) {
  CModuleOrigin origin;
  CopyId(origin.bootId, bootId);
  CopyId(origin.processId, processId);
  CopyId(origin.moduleId, moduleId);
  const CModuleOrigin& local = GetLocalModuleOrigin();
  if (SameId(moduleId, local.moduleId)) return origin;
  if (SameId(bootId, local.bootId)) {
    if (SameId(processId, local.processId)) {
      origin.moduleHops = 1;
    } else {
      origin.processHops = 1;
    }
  } else {
    origin.bootHops = 1;
  }
  return origin;
}

bool IsSameOrigin(const CModuleOrigin& a, const CModuleOrigin& b) {
  if (IsKnown(a.moduleId) && IsKnown(b.moduleId) && !SameId(a.moduleId, b.moduleId)) return false;
  if (IsKnown(a.processId) && IsKnown(b.processId) && !SameId(a.processId, b.processId)) {
    return false;
  }
  return !IsKnown(a.bootId) || !IsKnown(b.bootId) || SameId(a.bootId, b.bootId);
}

void MergeOriginFrom(CModuleOrigin& dest, const CModuleOrigin& src) {
  if (&dest == &src) return;
  if (IsKnown(src.bootId)) {
    CopyId(dest.bootId, src.bootId);
    dest.bootHops = src.bootHops;
  }
  if (IsKnown(src.processId)) CopyId(dest.processId, src.processId);
  if (IsKnown(src.moduleId)) CopyId(dest.moduleId, src.moduleId);
  if (src.processHops != 0) dest.processHops = src.processHops;
  if (src.moduleHops != 0) dest.moduleHops = src.moduleHops;
}

void FillOriginFrom(CModuleOrigin& dest, const CModuleOrigin& src) {
  if (!IsKnown(dest.bootId)) {
    CopyId(dest.bootId, src.bootId);
    dest.bootHops = src.bootHops;
  }
  if (!IsKnown(dest.processId)) {
    CopyId(dest.processId, src.processId);
    dest.processHops = src.processHops;
  }
  if (!IsKnown(dest.moduleId)) {
    CopyId(dest.moduleId, src.moduleId);
    dest.moduleHops = src.moduleHops;
  }
}

double OriginDistance(const CModuleOrigin& origin) {
  return origin.bootHops * kOriginBootHopWeight + origin.processHops * kOriginProcessHopWeight +
         origin.moduleHops * kOriginModuleHopWeight;
}

const CUserIdentity& GetUserIdentity() { return sLocalUser.Get().identity; }

uint32_t UserNumberFromSidText(const char* sid) {
  if (sid == nullptr) return 0;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Tried in this order; the first form whose every number is read wins.
  if (sscanf(sid, "S-1-5-21-%u-%u-%u-%u", &a, &b, &c, &d) == 4) return d + 0x30000u;
  if (sscanf(sid, "S-1-5-32-%u", &a) == 1) return a;
  if (sscanf(sid, "S-1-5-%u-%u", &a, &b) == 2) return a * 4096u + b;
  if (sscanf(sid, "S-1-5-%u", &a) == 1) return a;
  if (sscanf(sid, "S-1-16-%u", &a) == 1) return a + 0x60000u;
  if (sscanf(sid, "S-1-%u-%u", &a, &b) == 2) return b + a * 256u + 0x10000u;
  return 0;
}
