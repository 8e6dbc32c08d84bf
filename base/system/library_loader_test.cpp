#include "base/system/library_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using AnswerFn = int32_t (*)();

TEST(LibraryLoaderTest, SystemNamesNeverChooseAFolder) {
  const char* const refused[] = {nullptr, "", "/usr/lib/libc.so.6", "./libfake.so",
                                 "sub/name.dll", TARNIX_FAKE_TEST_LIBRARY};
  for (const char* name : refused) {
    EXPECT_EQ(MxLoadSystemLibrary(name), nullptr) << (name ? name : "<null>");
  }
}

TEST(LibraryLoaderTest, AbsentSystemLibraryIsAnOrdinaryAnswer) {
  EXPECT_EQ(MxLoadSystemLibrary("tarnix_absent_library_4711"), nullptr);
  EXPECT_EQ(MxFindLibraryEntry(nullptr, "FakeLibraryAnswer"), nullptr);
  MxFreeLibrary(nullptr);  // nothing to free, nothing happens
}

TEST(LibraryLoaderTest, FakeLibraryLoadsByItsAbsolutePath) {
  std::string error;
  MxLibraryHandle library = MxLoadLibraryAtPath(TARNIX_FAKE_TEST_LIBRARY, &error);
  ASSERT_NE(library, nullptr) << error;
  auto answer = reinterpret_cast<AnswerFn>(MxFindLibraryEntry(library, "FakeLibraryAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(MxFindLibraryEntry(library, "FakeLibraryAbsentEntry"), nullptr);
  EXPECT_EQ(MxFindLibraryEntry(library, nullptr), nullptr);

  // The fake carries no version resource.
  uint16_t version[4] = {1, 2, 3, 4};
  EXPECT_EQ(MxGetLibraryFileVersion(library, version), kResultFail);
  EXPECT_EQ(version[0] | version[1] | version[2] | version[3], 0);
  MxFreeLibrary(library);
}

TEST(LibraryLoaderTest, PathsMustBeAbsoluteAndPresent) {
  std::string error;
  EXPECT_EQ(MxLoadLibraryAtPath("fake_test_library", &error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(MxLoadLibraryAtPath(nullptr, &error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  const std::string absent = std::string(TARNIX_FAKE_TEST_LIBRARY) + ".absent";
  EXPECT_EQ(MxLoadLibraryAtPath(absent.c_str(), &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(MxLoadLibraryAtPath(absent.c_str()), nullptr);  // no error text asked for
}

TEST(LibraryLoaderTest, ProgramWithoutVersionResourceAnswersFail) {
  uint16_t version[4] = {9, 9, 9, 9};
  EXPECT_EQ(MxGetLibraryFileVersion(nullptr, version), kResultFail);
  EXPECT_EQ(version[0] | version[1] | version[2] | version[3], 0);
}

}  // namespace
