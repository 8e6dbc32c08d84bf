// The registry store on the system registry (under Wine): a key made by a
// write carries the class text it was given.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/system/registry_store.h"

namespace {

TEST(RegistryStoreWin32, AKeyMadeByAWriteCarriesItsClass) {
  // A key of this process alone: parallel test programs share the registry.
  const std::string key = "Software\\TarnixTests\\KeyClass" + std::to_string(GetCurrentProcessId());
  RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  const uint32_t value = 7;
  ASSERT_EQ(RegistryWriteValue(kRegistryCurrentUser, key.c_str(), "Setup", kRegTypeDword, &value, sizeof(value),
                               "videoSize"),
            0);
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
  char keyClass[64] = {};
  DWORD classLength = sizeof(keyClass);
  EXPECT_EQ(RegQueryInfoKeyA(opened, keyClass, &classLength, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(opened);
  EXPECT_STREQ(keyClass, "videoSize");
  uint32_t read = 0, length = 0, type = 0;
  EXPECT_EQ(RegistryReadValue(kRegistryCurrentUser, key.c_str(), "Setup", &read, sizeof(read), &length, &type), 0);
  EXPECT_EQ(read, 7u);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str()), ERROR_SUCCESS);
}

}  // namespace
