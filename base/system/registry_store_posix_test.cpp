// The file-backed store: every test of this binary uses a fresh store folder
// of its own, never the user's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/system/registry_store.h"

namespace {

class RegistryStoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test runs this binary again in a child, which inherits the
    // parent's environment: it shares the parent's folder and leaves its
    // removal to the parent, since a child that dies never tears down.
    const char* owner = getenv("TARNIX_REGISTRY_TEST_OWNER");
    if (owner != nullptr && getenv("TARNIX_REGISTRY_DIR") != nullptr &&
        std::to_string(getppid()) == owner) {
      return;
    }
    char pattern[] = "/tmp/tarnix-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("TARNIX_REGISTRY_DIR", folder_.c_str(), 1);
    setenv("TARNIX_REGISTRY_TEST_OWNER", std::to_string(getpid()).c_str(), 1);
  }
  void TearDown() override {
    if (!folder_.empty()) {
      const std::string command = "rm -rf '" + folder_ + "'";
      if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder_.c_str());
    }
  }

 private:
  std::string folder_;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new RegistryStoreEnvironment);

TEST(RegistryStorePosixTest, NamesCannotLeaveTheStore) {
  // Dots and slashes in names are escaped, so they stay inside the folder.
  ASSERT_EQ(RegistryWriteValue(kRegistryCurrentUser, "..\\..\\x/y", "../z", kRegTypeString, "1", 2),
            0);
  const std::string folder = getenv("TARNIX_REGISTRY_DIR");
  struct stat info {};
  EXPECT_EQ(stat((folder + "/HKCU/%2E%2E/%2E%2E/x%2Fy/%2E%2E%2Fz.value").c_str(), &info), 0);
  char buffer[8];
  uint32_t length = 0, type = 0;
  EXPECT_EQ(RegistryReadValue(kRegistryCurrentUser, "..\\..\\x/y", "../z", buffer, 8, &length,
                              &type),
            0);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(RegistryDeleteValue(kRegistryCurrentUser, "..\\..\\x/y", "../z"), 0);
  EXPECT_EQ(RegistryDeleteValue(kRegistryCurrentUser, "..\\..\\x/y", "../z"), -1);
}

}  // namespace
