#include <gtest/gtest.h>

#include "base/system/library_loader.h"

namespace {

// A bare name goes through the dynamic linker's search of the system folders.
TEST(LibraryLoaderPosixTest, BareNameLoadsASystemLibrary) {
  MxLibraryHandle libc = MxLoadSystemLibrary("libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(MxFindLibraryEntry(libc, "malloc"), nullptr);
  EXPECT_EQ(MxFindLibraryEntry(libc, "TarnixNoSuchEntry"), nullptr);
  MxFreeLibrary(libc);
}

}  // namespace
