#include "base/system/build_facts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The compiler that built this test says who it is; the configure step must
// have named the same one.
std::string CompilerOfThisTest() {
#if defined(__clang__)
  return "Clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "GNU " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
  return "";
#endif
}

TEST(BuildFacts, ToolchainIsTheCompilerThatBuiltUsAndTheTagIsPlainText) {
  EXPECT_EQ(std::string(GetBuildToolchain()), CompilerOfThisTest() + " C++20");
  const std::string tag = GetBuildTag();
  ASSERT_FALSE(tag.empty());
  // A short commit id at least, or "unknown" outside a clone; never text
  // that needs quoting in a log line.
  EXPECT_EQ(tag.find_first_of(" \"\\\n"), std::string::npos) << tag;
  EXPECT_GE(tag.size(), 7u) << tag;
}

}  // namespace
