// The Linux data folder: where it is and that nobody else can plant files
// in it or links at its names.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "streaming/client/client_settings.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class CScopedSettingsEnv {
 public:
  CScopedSettingsEnv(const char* name, const char* value) : mName(name) {
    if (const char* old = std::getenv(name)) mOld = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~CScopedSettingsEnv() {
    if (mOld) {
      setenv(mName, mOld->c_str(), 1);
    } else {
      unsetenv(mName);
    }
  }

 private:
  const char* mName;
  std::optional<std::string> mOld;
};

class ClientSettingsPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    mRoot = fs::temp_directory_path() /
            (std::string("tarnix_settings_posix_") + info->name() + "_" + std::to_string(getpid()));
    std::error_code ignored;
    fs::remove_all(mRoot, ignored);
    fs::create_directories(mRoot);
  }
  void TearDown() override {
    SetClientDataFolder(nullptr);
    std::error_code ignored;
    fs::remove_all(mRoot, ignored);
  }

  static void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  fs::path mRoot;
};

TEST_F(ClientSettingsPosixTest, DefaultFolderFollowsTheRootVariables) {
  SetClientDataFolder(nullptr);
  {
    CScopedSettingsEnv root("TARNIX_DATA_ROOT", (mRoot / "root").c_str());
    EXPECT_EQ(std::string(GetClientDataFolder().GetText()),
              (mRoot / "root" / "Calder" / "TarnixService").string() + "/");
  }
  {
    CScopedSettingsEnv root("TARNIX_DATA_ROOT", nullptr);
    CScopedSettingsEnv xdg("XDG_DATA_HOME", (mRoot / "xdg/").c_str());
    EXPECT_EQ(std::string(GetClientDataFolder().GetText()),
              (mRoot / "xdg" / "Calder" / "TarnixService").string() + "/");
  }
  {
    CScopedSettingsEnv root("TARNIX_DATA_ROOT", nullptr);
    CScopedSettingsEnv xdg("XDG_DATA_HOME", nullptr);
    CScopedSettingsEnv home("HOME", (mRoot / "home").c_str());
    EXPECT_EQ(std::string(GetClientDataFolder().GetText()),
              (mRoot / "home" / ".local" / "share" / "Calder" / "TarnixService").string() + "/");
  }
  // A relative root is not taken (it would depend on the working folder).
  {
    CScopedSettingsEnv root("TARNIX_DATA_ROOT", "relative");
    CScopedSettingsEnv xdg("XDG_DATA_HOME", (mRoot / "xdg2").c_str());
    EXPECT_EQ(std::string(GetClientDataFolder().GetText()),
              (mRoot / "xdg2" / "Calder" / "TarnixService").string() + "/");
  }
}

TEST_F(ClientSettingsPosixTest, FolderIsMadeReadableByAllWritableByOwnerOnly) {
  const fs::path folder = mRoot / "data";
  fs::create_directories(folder);
  chmod(folder.c_str(), 0777);  // as if made open by someone before us
  SetClientDataFolder(folder.c_str());
  EXPECT_EQ(std::string(GetClientDataFolder().GetText()), folder.string() + "/");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(ClientSettingsPosixTest, PlantedLinksAreRefused) {
  const fs::path folder = mRoot / "data";
  fs::create_directories(folder);
  SetClientDataFolder(folder.c_str());
  // A link at a setting file's name, to a file that would switch it on.
  WriteText(mRoot / "elsewhere.txt", "1");
  fs::create_symlink(mRoot / "elsewhere.txt", folder / "TarnixEnableSpyWindow.txt");
  EXPECT_EQ(ReadClientSettingFile("Tarnix", "EnableSpyWindow", nullptr), -1);
  CStringBuilder text;
  EXPECT_EQ(ReadClientSettingFile("Tarnix", "EnableSpyWindow", &text), -1);
  // A link in place of the folder itself: no folder at all.
  fs::create_directories(mRoot / "target");
  WriteText(mRoot / "target" / "TarnixEnableSpyWindow.txt", "1");
  fs::create_symlink(mRoot / "target", mRoot / "linked");
  SetClientDataFolder((mRoot / "linked").c_str());
  EXPECT_STREQ(GetClientDataFolder().GetText(), "");
  EXPECT_EQ(ReadClientSettingFile("Tarnix", "EnableSpyWindow", nullptr), -1);
}

TEST_F(ClientSettingsPosixTest, FifoAtSettingNameDoesNotHang) {
  const fs::path folder = mRoot / "data";
  fs::create_directories(folder);
  SetClientDataFolder(folder.c_str());
  ASSERT_EQ(mkfifo((folder / "TarnixEnableSpyWindow.txt").c_str(), 0644), 0);
  EXPECT_EQ(ReadClientSettingFile("Tarnix", "EnableSpyWindow", nullptr), -1);
}

}  // namespace
