// The data folder on Windows: ProgramData\Calder\TarnixService. The service
// runs as LocalSystem and writes its log here, and the files here switch its
// debugging windows; ProgramData's inherited rights would let any user plant
// the log file (a link that the rotation renames or deletes through) or the
// setting files. So the folder carries an explicit, protected DACL (SYSTEM
// and Administrators full control, Users read and execute, all inherited by
// what is made inside), and an existing folder is reset to it at every call.
#include <windows.h>
// windows.h first.
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "streaming/client/client_settings_platform.h"

namespace {

constexpr char kClientDataFolderFallback[] = "C:\\ProgramData\\Calder\\TarnixService";
constexpr size_t kClientDataFolderBufferSize = 2048;
constexpr size_t kClientDataFolderMaxConverted = 1998;

// The folder's DACL, built once per call into caller storage.
struct CClientFolderAcl {
  BYTE systemSid[SECURITY_MAX_SID_SIZE];
  BYTE adminsSid[SECURITY_MAX_SID_SIZE];
  BYTE usersSid[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) BYTE acl[1024];

  bool Build() {
    DWORD size = sizeof(systemSid);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &size)) return false;
    size = sizeof(adminsSid);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsSid, &size)) return false;
    size = sizeof(usersSid);
    if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, usersSid, &size)) return false;
    PACL list = reinterpret_cast<PACL>(acl);
    if (!InitializeAcl(list, sizeof(acl), ACL_REVISION)) return false;
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    return AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, systemSid) &&
           AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, adminsSid) &&
           AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                                 usersSid);
  }
};

void CreateSecuredClientFolder(const char* path) {
  CClientFolderAcl acl;
  if (!acl.Build()) {
    SHCreateDirectoryExA(nullptr, path, nullptr);
    return;
  }
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  if (InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl.acl), FALSE) &&
      SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    attributes.lpSecurityDescriptor = &descriptor;
  }
  // The result does not matter: an existing folder is the ordinary case.
  SHCreateDirectoryExA(nullptr, path, attributes.lpSecurityDescriptor != nullptr ? &attributes : nullptr);
  // An existing folder (perhaps made by someone else, with ProgramData's
  // rights) is reset to the same DACL; inherited entries below it follow.
  SetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        reinterpret_cast<PACL>(acl.acl), nullptr);
}

}  // namespace

CStringBuilder PrepareClientDataFolder(const char* folder) {
  char buffer[kClientDataFolderBufferSize];
  buffer[0] = 0;
  if (folder != nullptr) {
    size_t n = std::strlen(folder);
    if (n >= sizeof(buffer)) n = sizeof(buffer) - 1;
    std::memcpy(buffer, folder, n);
    buffer[n] = 0;
    while (n > 1 && (buffer[n - 1] == '\\' || buffer[n - 1] == '/')) buffer[--n] = 0;
  } else {
    PWSTR wide = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, &wide);
    size_t converted = 0;
    bool ok = SUCCEEDED(hr) && wide != nullptr &&
              wcstombs_s(&converted, buffer, sizeof(buffer), wide, kClientDataFolderMaxConverted) == 0 &&
              buffer[0] != 0;
    if (ok) {
      const size_t n = std::strlen(buffer);
      static constexpr char kSuffix[] = "\\Calder\\TarnixService";
      ok = n + sizeof(kSuffix) <= sizeof(buffer);
      if (ok) std::memcpy(buffer + n, kSuffix, sizeof(kSuffix));
    }
    if (!ok) std::memcpy(buffer, kClientDataFolderFallback, sizeof(kClientDataFolderFallback));
    if (wide != nullptr) CoTaskMemFree(wide);
  }
  CStringBuilder result;
  if (buffer[0] == 0) return result;
  CreateSecuredClientFolder(buffer);
  result << buffer << "\\";
  return result;
}

FILE* OpenClientSettingFile(const char* path) { return std::fopen(path, "rb"); }
