// Identity sources off Windows: the system's machine id and boot id files,
// the process's start time from /proc and the password database.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/system/module_origin_platform.h"

namespace {

// Reads at most size - 1 bytes of a small file into buffer, terminated.
int32_t ReadSmallFile(const char* path, char* buffer, int32_t size) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return -1;
  const size_t n = fread(buffer, 1, static_cast<size_t>(size - 1), f);
  fclose(f);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ull;

}  // namespace

int32_t ReadMachineGuidText(char* buffer, int32_t size) {
  const int32_t n = ReadSmallFile("/etc/machine-id", buffer, size);
  return n >= 32 ? n : -1;
}

int32_t ReadBootSalt(uint8_t salt[16]) {
  char text[128];
  if (ReadSmallFile("/proc/sys/kernel/random/boot_id", text, sizeof text) < 32) return -1;
  return HexToBytes(salt, 16, text, static_cast<int32_t>(strlen(text))) == 16 ? 16 : -1;
}

int32_t ReadProcessStart(uint64_t* creationTime, uint32_t* processId) {
  // Field 22 of /proc/self/stat is the start time in clock ticks after boot;
  // the fields are counted after the command name's closing parenthesis,
  // since the name itself may hold spaces.
  char stat[4096];
  if (ReadSmallFile("/proc/self/stat", stat, sizeof stat) <= 0) return -1;
  const char* p = strrchr(stat, ')');
  if (p == nullptr) return -1;
  ++p;
  for (int32_t field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  char* end = nullptr;
  const unsigned long long ticks = strtoull(p, &end, 10);
  if (end == p) return -1;
  // The boot time in seconds since 1970.
  std::vector<char> procStat(16384);
  if (ReadSmallFile("/proc/stat", procStat.data(), static_cast<int32_t>(procStat.size())) <= 0) {
    return -1;
  }
  const char* btime = strstr(procStat.data(), "\nbtime ");
  if (btime == nullptr) return -1;
  const unsigned long long bootSeconds = strtoull(btime + 7, nullptr, 10);
  const long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) return -1;
  *creationTime = kEpochDifference + bootSeconds * 10000000ull +
                  ticks / static_cast<unsigned long long>(hz) * 10000000ull +
                  ticks % static_cast<unsigned long long>(hz) * 10000000ull /
                      static_cast<unsigned long long>(hz);
  *processId = static_cast<uint32_t>(getpid());
  return 0;
}

void ReadUserAccount(CUserIdentity& identity) {
  const pid_t session = getsid(0);
  if (session < 0) return;
  identity.processId = static_cast<uint32_t>(getpid());
  identity.sessionId = static_cast<uint32_t>(session);
  // No domains and no SIDs here: the domain and SID texts stay empty.
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    identity.userName.Append(found->pw_name, -1);
  }
}
