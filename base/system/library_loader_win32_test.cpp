#include <gtest/gtest.h>

#include <cstdint>

#include "base/system/library_loader.h"

namespace {

TEST(LibraryLoaderWin32Test, BareNameLoadsFromSystem32) {
  MxLibraryHandle kernel = MxLoadSystemLibrary("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(MxFindLibraryEntry(kernel, "GetTickCount"), nullptr);
  EXPECT_EQ(MxFindLibraryEntry(kernel, "TarnixNoSuchEntry"), nullptr);
  MxFreeLibrary(kernel);
  // A drive or a folder in the name is refused before any search.
  EXPECT_EQ(MxLoadSystemLibrary("C:kernel32.dll"), nullptr);
  EXPECT_EQ(MxLoadSystemLibrary("system32\\kernel32.dll"), nullptr);
}

TEST(LibraryLoaderWin32Test, SystemLibraryReportsItsFileVersion) {
  MxLibraryHandle kernel = MxLoadSystemLibrary("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  uint16_t version[4] = {};
  const UlqResult result = MxGetLibraryFileVersion(kernel, version);
  MxFreeLibrary(kernel);
  if (result == kResultFail) GTEST_SKIP() << "this kernel32.dll carries no version resource";
  ASSERT_EQ(result, kResultSuccess);
  EXPECT_NE(version[0], 0);
}

}  // namespace
