// The Windows identity sources. Wine's registry has a machine GUID but no
// boot number; under Wine the test seeds one (a scratch prefix), so the whole
// chain runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "base/system/module_origin.h"
#include "base/system/registry_store.h"

namespace {

bool RunsUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(ModuleOriginWin32Test, ChainFromTheRegistry) {
  constexpr char kKey[] =
      "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory "
      "Management\\PrefetchParameters";
  uint8_t buffer[8];
  uint32_t length = 0, type = 0;
  if (RegistryReadValue(kRegistryLocalMachine, kKey, "BootId", buffer, sizeof buffer, &length,
                        &type) != 0) {
    if (!RunsUnderWine()) GTEST_SKIP() << "no boot number in this registry";
    const uint32_t bootNumber = 42;
    ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kKey, "BootId", kRegTypeDword,
                                 &bootNumber, 4),
              0);
  }
  uint8_t guid[16], boot[16], again[16], process[16];
  ASSERT_EQ(MachineGuid(guid), 0);
  ASSERT_EQ(BootId(boot), 0);
  ASSERT_EQ(BootId(again), 0);
  EXPECT_EQ(memcmp(boot, again, 16), 0);
  ASSERT_EQ(ProcessInstanceId(process), 0);
  ASSERT_EQ(ProcessInstanceId(again), 0);
  EXPECT_EQ(memcmp(process, again, 16), 0);
  EXPECT_NE(memcmp(boot, process, 16), 0);
}

TEST(ModuleOriginWin32Test, UserOfTheSession) {
  const CUserIdentity& user = GetUserIdentity();
  EXPECT_EQ(user.processId, GetCurrentProcessId());
  EXPECT_FALSE(user.userName.IsEmpty());
  if (!user.sidText.IsEmpty()) {
    EXPECT_EQ(strncmp(user.sidText.GetText(), "S-1-", 4), 0);
    EXPECT_NE(user.userNumber, 0u);
  }
}

}  // namespace
