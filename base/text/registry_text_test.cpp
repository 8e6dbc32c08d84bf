#include "base/text/registry_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/system/registry_store.h"

namespace {

constexpr char kKey[] = "Software\\TarnixTests\\RegistryText";

class RegistryTextTest : public ::testing::Test {
 protected:
  void Put(const char* name, uint32_t type, const void* data, uint32_t length) {
    ASSERT_EQ(RegistryWriteValue(kRegistryCurrentUser, kKey, name, type, data, length), 0);
    names_.push_back(name);
  }
  void TearDown() override {
    for (const char* name : names_) RegistryDeleteValue(kRegistryCurrentUser, kKey, name);
  }
  static std::string Path(const char* name) {
    return std::string("HKCU\\") + kKey + "\\" + name;
  }
  static std::vector<std::string> Texts(const char* name) {
    TStringBuilderArray texts;
    ReadRegistryValueTexts(texts, Path(name).c_str());
    std::vector<std::string> out;
    for (const CStringBuilder& t : texts) out.emplace_back(t.GetText(), t.GetLength());
    return out;
  }

  std::vector<const char*> names_;
};

using TextList = std::vector<std::string>;

TEST_F(RegistryTextTest, TextsByValueType) {
  Put("Str", kRegTypeString, "Hello world", 12);
  Put("Multi", kRegTypeMultiString, "ab\0cd\0\0", 7);
  Put("MultiTail", kRegTypeMultiString, "ab\0\0cd\0ef", 9);   // ends at the empty string
  Put("MultiCut", kRegTypeMultiString, "ab\0cd", 5);          // last string runs off the data
  const unsigned char dword[4] = {0x01, 0x02, 0x00, 0x80};
  Put("Dword", kRegTypeDword, dword, 4);
  Put("DwordBE", kRegTypeDwordBigEndian, dword, 4);
  Put("Short", kRegTypeDword, dword, 3);
  const unsigned char qword[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Put("Qword", kRegTypeQword, qword, 8);
  Put("Binary", kRegTypeBinary, "xy", 2);
  Put("Empty", kRegTypeString, "", 0);

  EXPECT_EQ(Texts("Str"), TextList{"Hello world"});
  EXPECT_EQ(Texts("Multi"), (TextList{"ab", "cd"}));
  EXPECT_EQ(Texts("MultiTail"), TextList{"ab"});
  EXPECT_EQ(Texts("MultiCut"), (TextList{"ab", "cd"}));
  EXPECT_EQ(Texts("Dword"), TextList{"2147484161"});
  EXPECT_EQ(Texts("DwordBE"), TextList{"16908416"});
  EXPECT_EQ(Texts("Short"), TextList{});
  EXPECT_EQ(Texts("Qword"), TextList{"18446744073709551615"});
  EXPECT_EQ(Texts("Binary"), TextList{});
  EXPECT_EQ(Texts("Empty"), TextList{""});
  EXPECT_EQ(Texts("Missing"), TextList{});
}

TEST_F(RegistryTextTest, ReadValueChecksItsArguments) {
  Put("Value", kRegTypeString, "abc", 4);
  char buffer[1024];
  const void* data = nullptr;
  int32_t length = -5;
  uint32_t type = 99;
  const std::string path = Path("Value");
  EXPECT_EQ(ReadRegistryValue(&data, &length, &type, path.c_str(), buffer, sizeof buffer), 0);
  EXPECT_EQ(data, buffer);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(type, kRegTypeString);
  EXPECT_STREQ(buffer, "abc");

  data = nullptr;
  // Too small a buffer, an empty value name, a missing value: -1, out values
  // untouched.
  EXPECT_EQ(ReadRegistryValue(&data, &length, &type, path.c_str(), buffer, 1023), -1);
  EXPECT_EQ(ReadRegistryValue(&data, &length, &type, path.c_str(), nullptr, 1024), -1);
  const std::string noName = std::string("HKCU\\") + kKey + "\\";
  EXPECT_EQ(ReadRegistryValue(&data, &length, &type, noName.c_str(), buffer, 1024), -1);
  EXPECT_EQ(ReadRegistryValue(&data, &length, &type, Path("Nope").c_str(), buffer, 1024), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 4);
}

TEST_F(RegistryTextTest, ValueLargerThanTheBufferFails) {
  const std::string big(1024, 'x');
  Put("Big", kRegTypeBinary, big.data(), 1024);
  Put("Fits", kRegTypeBinary, big.data(), 1023);
  char buffer[1024];
  const void* data = nullptr;
  int32_t length = 0;
  uint32_t type = 0;
  EXPECT_EQ(ReadRegistryValue(&data, &length, &type, Path("Big").c_str(), buffer, 1024), -1);
  EXPECT_EQ(ReadRegistryValue(&data, &length, &type, Path("Fits").c_str(), buffer, 1024), 0);
  EXPECT_EQ(length, 1023);
  EXPECT_EQ(buffer[1023], '\0');
}

TEST_F(RegistryTextTest, NamesIgnoreCase) {
  Put("MixedCase", kRegTypeString, "v", 2);
  const std::string path = std::string("HKCU\\") + "SOFTWARE\\tarnixtests\\registrytext\\mixedCASE";
  TStringBuilderArray texts;
  ReadRegistryValueTexts(texts, path.c_str());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_STREQ(texts[0].GetText(), "v");
}

}  // namespace
