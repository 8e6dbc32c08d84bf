// The settings: "Setup" sizes, named values and their creation, the ini log
// level and the install folder, through the settings store (the registry on
// Windows, the file-backed store elsewhere).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "base/system/registry_store.h"

namespace {

void WriteProductValue(const char* name, uint32_t type, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kProductKey, name, type, bytes.data(), uint32_t(bytes.size())), 0);
}

std::vector<uint8_t> SizeBytes(uint32_t w, uint32_t h) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : {w, h}) {
    for (int32_t i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  return bytes;
}

TEST(AppSettings, SetupSizeIsUsedOnlyWhenWholeAndInRange) {
  const struct {
    const char* name;
    std::vector<uint8_t> value;
    int32_t width, height;
  } cases[] = {
      {"1920 x 1080", SizeBytes(1920, 1080), 1920, 1080},
      {"1280 x 720", SizeBytes(1280, 720), 1280, 720},
      {"2560 x 1440", SizeBytes(2560, 1440), 640, 480},
      {"320 x 240", SizeBytes(320, 240), 640, 480},
      {"negative width", SizeBytes(0xFFFFFD80u, 720), 640, 480},
      {"12 bytes", {0x80, 7, 0, 0, 0x38, 4, 0, 0, 0, 0, 0, 0}, 640, 480},
      {"4 bytes", {0x80, 7, 0, 0}, 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProductValue("Setup", kRegTypeBinary, c.value);
    int32_t w = 0, h = 0;
    ReadSetupSize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  ASSERT_EQ(WriteSetupSize(1600, 900), 0);
  int32_t w = 0, h = 0;
  ReadSetupSize(&w, &h);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(h, 900);
  RegistryDeleteValue(kRegistryLocalMachine, kProductKey, "Setup");
  ReadSetupSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST(AppSettings, HandshakeKeyIsTenPrintableCharactersOfText) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;  // as stored, terminator included where a text has one
    bool valid;
  };
  const Case cases[] = {
      {"text", kRegTypeString, std::string("k3y-0f-ten\0", 11), true},
      {"no terminator", kRegTypeString, "k3y-0f-ten", true},
      {"nine", kRegTypeString, std::string("nine-char\0", 10), false},
      {"eleven", kRegTypeString, std::string("eleven-char\0", 12), false},
      {"binary", kRegTypeBinary, "k3y-0f-ten", false},
      {"long", kRegTypeString, std::string(40, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProductValue("HandshakeKey", c.type, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    const CAtomHandshakeKey key = ReadHandshakeKey();
    EXPECT_EQ(key.IsValid(), c.valid);
    if (c.valid) {
      uint8_t block[64];
      BuildHandshakeKey(key, block);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 10), "k3y-0f-ten");
    }
  }
  RegistryDeleteValue(kRegistryLocalMachine, kProductKey, "HandshakeKey");
  EXPECT_FALSE(ReadHandshakeKey().IsValid());
}

TEST(AppSettings, NamedSettingsAreReadOrCreatedAsFourZeroBytes) {
  const char* const name = "TarnixTestSwitch";
  WriteProductValue(name, kRegTypeDword, {1, 0, 0, 0});
  EXPECT_EQ(ReadNamedSetting(name), 1);
  WriteProductValue(name, kRegTypeBinary, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ReadNamedSetting(name), 0);
  RegistryDeleteValue(kRegistryLocalMachine, kProductKey, name);
  EXPECT_EQ(ReadNamedSetting(name), 0);
  uint8_t value[8] = {9, 9, 9, 9};
  uint32_t length = 0, type = 0;
  ASSERT_EQ(RegistryReadValue(kRegistryLocalMachine, kProductKey, name, value, sizeof(value), &length, &type), 0);
  EXPECT_EQ(type, kRegTypeBinary);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(value[0] | value[1] | value[2] | value[3], 0);
  RegistryDeleteValue(kRegistryLocalMachine, kProductKey, name);
}

// Keeps the uninstall entry as it was before the test (other tests of the
// program read it).
class SavedUninstallString {
 public:
  SavedUninstallString() {
    mHad = RegistryReadValue(kRegistryLocalMachine, kUninstallKey, "UninstallString", mValue, sizeof(mValue), &mLength,
                             &mType) == 0;
  }
  ~SavedUninstallString() {
    if (mHad) {
      RegistryWriteValue(kRegistryLocalMachine, kUninstallKey, "UninstallString", mType, mValue, mLength);
    } else {
      RegistryDeleteValue(kRegistryLocalMachine, kUninstallKey, "UninstallString");
    }
  }

 private:
  bool mHad = false;
  uint8_t mValue[1024] = {};
  uint32_t mLength = 0, mType = 0;
};

TEST(AppSettings, InstallFolderComesFromTheUninstallString) {
  const SavedUninstallString saved;
  const struct {
    const char* value;
    bool found;
    const char* folder;
  } cases[] = {
      {"C:\\Program Files\\Tarnix\\uninstall.exe", true, "C:\\Program Files\\Tarnix\\"},
      {"\"C:\\Program Files\\Tarnix\\uninstall.exe\"", true, "C:\\Program Files\\Tarnix\\"},
      {"\"C:\\Program Files\\Tarnix\\uninstall.exe\" /S", true, "C:\\Program Files\\Tarnix\\"},
      {"uninstall.exe", false, ""},
      {"\\uninstall.exe", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text(c.value);
    ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kUninstallKey, "UninstallString", kRegTypeString, text.c_str(),
                                 uint32_t(text.size() + 1)),
              0);
    char folder[kInstallFolderSize];
    EXPECT_EQ(GetInstallFolder(folder), c.found);
    if (c.found) {
      EXPECT_STREQ(folder, c.folder);
    }
  }
  // A value that does not fit the buffer, and a missing one.
  const std::string longText = "C:\\" + std::string(300, 'x') + "\\a.exe";
  ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kUninstallKey, "UninstallString", kRegTypeString,
                               longText.c_str(), uint32_t(longText.size() + 1)),
            0);
  char folder[kInstallFolderSize];
  EXPECT_FALSE(GetInstallFolder(folder));
  RegistryDeleteValue(kRegistryLocalMachine, kUninstallKey, "UninstallString");
  EXPECT_FALSE(GetInstallFolder(folder));
}

TEST(AppSettings, LogLevelIsClampedToZeroToThree) {
  const char* dir = std::getenv("TARNIX_BINARY_DIR");
  const std::string path = std::string(dir != nullptr ? dir : ".") + "/tarnix_settings_test.ini";
  const struct {
    const char* contents;
    int32_t level;
  } cases[] = {
      {"[logging]\nloglevel=2\n", 2},
      {"[logging]\nloglevel=7\n", 3},
      {"[logging]\nloglevel=-2\n", 0},
      {"[other]\nloglevel=2\n", 0},
      {"[Logging]\r\nLogLevel = 1\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    {
      std::ofstream out(path, std::ios::binary);
      out << c.contents;
    }
    EXPECT_EQ(ReadLogLevel(path.c_str()), c.level);
  }
  std::remove(path.c_str());
  EXPECT_EQ(ReadLogLevel(path.c_str()), 0);
}

}  // namespace
