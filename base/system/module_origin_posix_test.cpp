// Two processes of one boot share the boot id and differ in their process
// instance ids: the test runs this binary a second time, which prints its
// ids from a static initialiser and exits before any test runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/system/module_origin.h"

namespace {

constexpr char kChildVariable[] = "TARNIX_PRINT_ORIGIN_IDS";

std::string IdText(int32_t (*get)(uint8_t*)) {
  uint8_t bytes[16];
  const int32_t result = get(bytes);
  char text[40];
  for (int32_t i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return std::to_string(result) + ":" + text;
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t space = text.find(' ', start);
    out.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return out;
}

std::string AllIds() {
  return IdText(MachineId) + " " + IdText(BootId) + " " + IdText(ProcessInstanceId) + " " +
         IdText(GetModuleId);
}

[[maybe_unused]] const bool gChild = [] {
  if (getenv(kChildVariable) == nullptr) return false;
  printf("%s\n", AllIds().c_str());
  fflush(stdout);
  _exit(0);
}();

TEST(ModuleOriginPosixTest, SecondProcessSharesBootButNotProcess) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = std::string(kChildVariable) + "=1 '" + self + "'";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[512] = {};
  const bool read = fgets(line, sizeof line, child) != nullptr;
  EXPECT_EQ(pclose(child), 0);
  ASSERT_TRUE(read);
  std::string theirs(line);
  if (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
  const std::vector<std::string> mine = Fields(AllIds()), other = Fields(theirs);
  ASSERT_EQ(mine.size(), 4u);
  ASSERT_EQ(other.size(), 4u);
  // Machine id, boot id, process instance id, module id.
  ASSERT_EQ(mine[2].substr(0, 2), "0:") << "the identity sources are readable here";
  EXPECT_EQ(other[0], mine[0]);
  EXPECT_EQ(other[1], mine[1]);
  EXPECT_NE(other[2], mine[2]);
  EXPECT_NE(other[3], mine[3]);
}

}  // namespace
