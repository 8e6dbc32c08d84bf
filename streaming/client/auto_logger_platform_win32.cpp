/*
 * Reads the process user from its access token once per process and opens the log file through
 * stdio modes. A token or lookup call that fails leaves its fields at their defaults, so callers
 * still get a usable record.
 */
#include <windows.h>
#include <sddl.h>

#include "sockets/io/file_io.h"
#include "streaming/client/auto_logger_platform.h"

namespace {

void ReadTokenUser(CClientLogUser& u) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD needed = 0;
  // Called without a buffer just to learn the size, so its failure is expected and needed is
  // tested instead.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  if (needed > 0 && needed < 4096) {
    alignas(TOKEN_USER) char buffer[4096];
    if (GetTokenInformation(token, TokenUser, buffer, needed, &needed)) {
      PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
      char* text = nullptr;
      if (ConvertSidToStringSidA(sid, &text)) {
        u.systemUserID = text;
        LocalFree(text);
      }
      const UCHAR count = *GetSidSubAuthorityCount(sid);
      // For a SID ending in -21-1-2-3-1001 this stores 1001.
      if (count > 0) u.uid = static_cast<int32_t>(*GetSidSubAuthority(sid, count - 1));
      char name[256];
      char domain[256];
      DWORD nameSize = sizeof(name);
      DWORD domainSize = sizeof(domain);
      SID_NAME_USE use;
      if (LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        u.userName = name;
        u.domainName = domain;
      }
    }
  }
  CloseHandle(token);
}

}  // namespace

const CClientLogUser& GetClientLogUser() {
  static const CClientLogUser user = [] {
    CClientLogUser u;
    u.pid = static_cast<int32_t>(GetCurrentProcessId());
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) u.sessionID = static_cast<int32_t>(session);
    ReadTokenUser(u);
    return u;
  }();
  return user;
}

// The data folder's access list keeps other users from planting links here.
FILE* OpenClientLogFile(const char* path) {
  // "rb+" opens existing files alone and keeps their content; "wb+" would truncate, so it comes
  // last, after both other modes have failed.
  if (FILE* stream = OpenFileStream(path, "rb+")) return stream;
  // An existing file that cannot be opened for writing is never truncated.
  if (FILE* existing = OpenFileStream(path, "rb")) {
    fclose(existing);
    return nullptr;
  }
  return OpenFileStream(path, "wb+");
}
