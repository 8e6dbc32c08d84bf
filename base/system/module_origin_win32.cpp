// Identity sources on Windows: the registry, the process times and the
// terminal-services session of the process.
#include <windows.h>
// After windows.h.
#include <sddl.h>
#include <wtsapi32.h>

#include <cstring>

#include "base/system/module_origin_platform.h"
#include "base/system/registry_store.h"
#include "base/text/registry_text.h"

namespace {

constexpr char kMachineGuidPath[] = "HKLM\\SOFTWARE\\Microsoft\\Cryptography\\MachineGuid";
constexpr char kBootIdPath[] =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory "
    "Management\\PrefetchParameters\\BootId";
// The largest SID there is (revision, count, authority and 15 sub-authorities).
constexpr DWORD kMaxSidBytes = 68;

}  // namespace

int32_t ReadMachineGuidText(char* buffer, int32_t size) {
  char value[kRegistryValueMinBuffer];
  const void* data = nullptr;
  int32_t length = 0;
  uint32_t type = 0;
  if (ReadRegistryValue(&data, &length, &type, kMachineGuidPath, value, sizeof value) != 0 ||
      type != kRegTypeString || length < 32 || length >= size) {
    return -1;
  }
  memcpy(buffer, value, static_cast<size_t>(length));
  buffer[length] = '\0';
  return length;
}

int32_t ReadBootSalt(uint8_t salt[16]) {
  char value[kRegistryValueMinBuffer];
  const void* data = nullptr;
  int32_t length = 0;
  uint32_t type = 0;
  if (ReadRegistryValue(&data, &length, &type, kBootIdPath, value, sizeof value) != 0 ||
      type != kRegTypeDword || length < 4) {
    return -1;
  }
  const uint8_t* b = reinterpret_cast<const uint8_t*>(value);
  const uint32_t number = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  const uint32_t v = MixBootNumber(number);
  for (int32_t i = 0; i < 4; ++i) salt[i] = static_cast<uint8_t>(v >> (8 * i));
  memset(salt + 4, 0, 4);
  return 8;
}

int32_t ReadProcessStart(uint64_t* creationTime, uint32_t* processId) {
  FILETIME creation{}, exitTime{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user)) return -1;
  *creationTime = (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  *processId = GetCurrentProcessId();
  return 0;
}

void ReadUserAccount(CUserIdentity& identity) {
  const DWORD pid = GetCurrentProcessId();
  DWORD session = 0;
  if (!ProcessIdToSessionId(pid, &session)) return;
  identity.processId = pid;
  identity.sessionId = session;
  LPSTR text = nullptr;
  DWORD bytes = 0;
  if (WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSUserName,
                                  &text, &bytes) &&
      text != nullptr) {
    identity.userName.Append(text, -1);
  }
  if (text != nullptr) WTSFreeMemory(text);
  text = nullptr;
  if (WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSDomainName,
                                  &text, &bytes) &&
      text != nullptr) {
    identity.domainName.Append(text, -1);
  }
  if (text != nullptr) WTSFreeMemory(text);

  CStringBuilder account;
  account << identity.domainName << "\\" << identity.userName;
  BYTE sid[kMaxSidBytes];
  DWORD sidSize = sizeof sid;
  char domain[1024];
  DWORD domainSize = 1023;
  SID_NAME_USE use;
  if (!LookupAccountNameA(nullptr, account.GetText(), sid, &sidSize, domain, &domainSize, &use)) {
    return;
  }
  LPSTR sidText = nullptr;
  if (ConvertSidToStringSidA(sid, &sidText) && sidText != nullptr) {
    identity.sidText.Append(sidText, -1);
  }
  if (sidText != nullptr) LocalFree(sidText);
}
