// The publication mapping on Windows is open to the process's own user only.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "base/system/app_var.h"

namespace {

TEST(AppVarPublication, MappingGrantsAccessToTheOwnUserOnly) {
  ASSERT_NE(GetAppVarRegistry(), nullptr);
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\CalderAppVarRegistry-%d", static_cast<int>(GetCurrentProcessId()));
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, name);
  ASSERT_NE(mapping, nullptr) << GetLastError();

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(mapping, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);  // a null DACL would grant everyone everything
  ACL_SIZE_INFORMATION sizes{};
  ASSERT_TRUE(GetAclInformation(dacl, &sizes, sizeof(sizes), AclSizeInformation));
  EXPECT_EQ(sizes.AceCount, 1u);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.get(), size, &size));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;

  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user));

  // The address in it is the registry's.
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(uint64_t));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(*static_cast<uint64_t*>(view), reinterpret_cast<uintptr_t>(GetAppVarRegistry()));
  UnmapViewOfFile(view);
  LocalFree(descriptor);
  CloseHandle(mapping);
}

TEST(AppVarPublication, AddressesOfUnusableMemoryAreRefused) {
  EXPECT_FALSE(IsAppVarMemoryUsable(0x10, 64));  // the never-mapped first page
  void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(IsAppVarMemoryUsable(reinterpret_cast<uintptr_t>(page), 64));  // reserved only
  EXPECT_EQ(CheckPublishedAppVarRegistry(reinterpret_cast<uintptr_t>(page)), nullptr);
  VirtualFree(page, 0, MEM_RELEASE);
  auto registry = std::make_unique<CAppVarRegistry>();
  EXPECT_TRUE(IsAppVarMemoryUsable(reinterpret_cast<uintptr_t>(registry.get()), sizeof(CAppVarRegistry)));
}

}  // namespace
