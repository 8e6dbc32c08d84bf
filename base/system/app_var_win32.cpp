// The registry's publication slot on Windows: the named paging-file mapping
// "Local\CalderAppVarRegistry-<process id>", 8 bytes holding the registry's
// address. The mapping is created with a DACL that grants access to the
// process's own user only; an address read from it is used only after the
// memory behind it is found committed and writable and carries the registry
// tag (see CheckPublishedAppVarRegistry), so a mapping planted by someone else
// cannot steer the process to a forged registry.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/system/app_var.h"

namespace {

HANDLE sMapping = nullptr;
uint64_t* sView = nullptr;

// A security descriptor whose DACL grants full access to the token's user
// only. The buffers must live until the mapping is created.
struct COwnUserSecurity {
  SECURITY_DESCRIPTOR descriptor{};
  std::unique_ptr<unsigned char[]> userBuffer;
  std::unique_ptr<unsigned char[]> aclBuffer;

  bool Build() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    bool ok = size != 0;
    if (ok) {
      userBuffer.reset(new (std::nothrow) unsigned char[size]);
      ok = userBuffer != nullptr &&
           GetTokenInformation(token, TokenUser, userBuffer.get(), size, &size) != 0;
    }
    CloseHandle(token);
    if (!ok) return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.get())->User.Sid;
    if (!IsValidSid(user)) return false;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
    aclBuffer.reset(new (std::nothrow) unsigned char[aclSize]);
    if (aclBuffer == nullptr) return false;
    PACL acl = reinterpret_cast<PACL>(aclBuffer.get());
    return InitializeAcl(acl, aclSize, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_MAP_ALL_ACCESS, user) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
  }
};

}  // namespace

uint64_t* OpenAppVarPublicationSlot() {
  if (sView != nullptr) return sView;
  COwnUserSecurity security;
  if (!security.Build()) return nullptr;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = &security.descriptor;
  attributes.bInheritHandle = FALSE;

  wchar_t name[64];
  std::swprintf(name, sizeof(name) / sizeof(name[0]), L"Local\\CalderAppVarRegistry-%d",
                static_cast<int>(GetCurrentProcessId()));
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                      sizeof(uint64_t), name);
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(uint64_t));
  if (view == nullptr) {
    CloseHandle(mapping);
    return nullptr;
  }
  sMapping = mapping;
  sView = static_cast<uint64_t*>(view);
  return sView;  // the view stays mapped for the life of the process
}

void CloseAppVarPublicationSlot() {
  if (sMapping != nullptr) {
    CloseHandle(sMapping);
    sMapping = nullptr;
  }
}

bool IsAppVarMemoryUsable(uintptr_t address, size_t size) {
  if (address == 0 || size == 0 || address + size < address) return false;
  uintptr_t at = address;
  const uintptr_t end = address + size;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof(info)) != sizeof(info)) {
      return false;
    }
    const DWORD writable = PAGE_READWRITE | PAGE_EXECUTE_READWRITE;
    if (info.State != MEM_COMMIT || info.Type != MEM_PRIVATE || (info.Protect & writable) == 0 ||
        (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
      return false;
    }
    const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (regionEnd <= at) return false;
    at = regionEnd;
  }
  return true;
}

bool IsAddressInMainModule(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return false;
  }
  return module == GetModuleHandleW(nullptr);
}
