// The Windows data folder's access rules, read back from the file system.
#include <windows.h>
// windows.h first.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "streaming/client/client_settings.h"

namespace {

namespace fs = std::filesystem;

struct CFolderAce {
  WELL_KNOWN_SID_TYPE who;
  DWORD mask;
};

// The folder's DACL as (well-known SID, mask) pairs; false when the file
// system keeps none (Wine on a file system without extended attributes).
bool ReadFolderDacl(const std::string& folder, bool* isProtected, std::vector<CFolderAce>* aces,
                    std::string* why) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS || dacl == nullptr) {
    *why = "no DACL read back, error " + std::to_string(error);
    if (descriptor != nullptr) LocalFree(descriptor);
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  *isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      aces->push_back({WinNullSid, 0});
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    WELL_KNOWN_SID_TYPE who = WinNullSid;
    for (WELL_KNOWN_SID_TYPE t : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinBuiltinUsersSid}) {
      if (IsWellKnownSid(sid, t)) who = t;
    }
    aces->push_back({who, allowed->Mask});
  }
  LocalFree(descriptor);
  return true;
}

// Whether this file system keeps what a DACL write stores: a protected
// one-entry DACL on a scratch folder, read back. Wine answers a DACL made
// from the Unix mode where it keeps none.
bool FileSystemKeepsDacls(const fs::path& scratch) {
  std::error_code ignored;
  fs::create_directories(scratch, ignored);
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(users);
  alignas(DWORD) BYTE acl[256];
  if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size) ||
      !InitializeAcl(reinterpret_cast<PACL>(acl), sizeof(acl), ACL_REVISION) ||
      !AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, FILE_GENERIC_READ, users)) {
    return false;
  }
  const std::string path = scratch.string();
  if (SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, reinterpret_cast<PACL>(acl), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool isProtected = false;
  std::vector<CFolderAce> aces;
  std::string why;
  const bool kept = ReadFolderDacl(path, &isProtected, &aces, &why) && isProtected && aces.size() == 1 &&
                    aces[0].who == WinBuiltinUsersSid;
  fs::remove_all(scratch, ignored);
  return kept;
}

void ExpectServiceFolderDacl(const std::string& folder) {
  const fs::path scratch =
      fs::temp_directory_path() / ("tarnix_dacl_probe_" + std::to_string(GetCurrentProcessId()));
  if (!FileSystemKeepsDacls(scratch)) GTEST_SKIP() << "the file system keeps no DACLs here (Wine)";
  bool isProtected = false;
  std::vector<CFolderAce> aces;
  std::string why;
  ASSERT_TRUE(ReadFolderDacl(folder, &isProtected, &aces, &why)) << why;
  EXPECT_TRUE(isProtected);
  ASSERT_EQ(aces.size(), 3u);
  EXPECT_EQ(aces[0].who, WinLocalSystemSid);
  EXPECT_EQ(aces[0].mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(aces[1].who, WinBuiltinAdministratorsSid);
  EXPECT_EQ(aces[1].mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(aces[2].who, WinBuiltinUsersSid);
  // Users read and list, nothing more: no writing, no deleting, no ACL changes.
  EXPECT_EQ(aces[2].mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | FILE_DELETE_CHILD | WRITE_DAC |
                            WRITE_OWNER | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA),
            0u);
  EXPECT_NE(aces[2].mask & FILE_READ_DATA, 0u);
}

class ClientSettingsWin32Test : public ::testing::Test {
 protected:
  void TearDown() override { SetClientDataFolder(nullptr); }
};

TEST_F(ClientSettingsWin32Test, KnownFolderPathEndsInServiceFolder) {
  SetClientDataFolder(nullptr);
  const std::string folder = GetClientDataFolder().GetText();
  const std::string suffix = "\\Calder\\TarnixService\\";
  ASSERT_GT(folder.size(), suffix.size());
  EXPECT_EQ(folder.substr(folder.size() - suffix.size()), suffix);
  EXPECT_TRUE(fs::is_directory(fs::path(folder.substr(0, folder.size() - 1))));
  ExpectServiceFolderDacl(folder.substr(0, folder.size() - 1));
}

// A folder that existed with open rights is reset to the service's DACL.
TEST_F(ClientSettingsWin32Test, ExistingFolderIsResetToServiceDacl) {
  const fs::path root = fs::temp_directory_path() / ("tarnix_settings_dacl_" + std::to_string(GetCurrentProcessId()));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root / "data");
  const std::string folder = (root / "data").string();
  SetClientDataFolder(folder.c_str());
  EXPECT_EQ(std::string(GetClientDataFolder().GetText()), folder + "\\");
  ExpectServiceFolderDacl(folder);
  fs::remove_all(root, ignored);
}

}  // namespace
