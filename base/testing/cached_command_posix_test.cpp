#include "base/testing/cached_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Two scratch folders (the decoder tests' scratch names differ per process)
// and a cache folder, all removed at the end; the variable is restored.
class CachedCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cached_command_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b");
    const char* old = std::getenv("TARNIX_TEST_CACHE");
    if (old != nullptr) saved = old, hadSaved = true;
    setenv("TARNIX_TEST_CACHE", (root / "cache").c_str(), 1);
    // The commands count their runs in a file named by a variable: a path in
    // the command's text would have its bytes taken into the key.
    setenv("CACHED_COMMAND_RUNS", (root / "runs").c_str(), 1);
  }
  void TearDown() override {
    if (hadSaved) {
      setenv("TARNIX_TEST_CACHE", saved.c_str(), 1);
    } else {
      unsetenv("TARNIX_TEST_CACHE");
    }
    unsetenv("CACHED_COMMAND_RUNS");
    std::filesystem::remove_all(root);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = root / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string Runs() const { return Read((root / "runs").string()); }

  // Counts a run of the command it starts.
  const std::string run = "echo x >> \"$CACHED_COMMAND_RUNS\"; ";
  std::filesystem::path root;
  std::string saved;
  bool hadSaved = false;
};

// Each run of the command appends to a counter file, so a reused answer shows
// as a run that did not happen.
TEST_F(CachedCommandTest, ReusesAnAnswerOnlyForTheSameInputBytes) {
  const std::string inA = Write("a/in.txt", "same bytes");
  const std::string inB = Write("b/in.txt", "same bytes");
  auto count = [&](const std::string& input) {
    return RunCachedCommand(run + "wc -c < " + input);
  };
  EXPECT_EQ(count(inA).text, "10\n");
  // Another folder, the same bytes: reused.
  EXPECT_EQ(count(inB).text, "10\n");
  EXPECT_EQ(Runs(), "x\n");
  // Other bytes under the same name: run again.
  Write("b/in.txt", "other bytes!");
  EXPECT_EQ(count(inB).text, "12\n");
  EXPECT_EQ(Runs(), "x\nx\n");
  // A failing command is never kept.
  EXPECT_FALSE(RunCachedCommand(run + "false").Succeeded());
  EXPECT_FALSE(RunCachedCommand(run + "false").Succeeded());
  EXPECT_EQ(Runs(), "x\nx\nx\nx\n");
}

TEST_F(CachedCommandTest, WritesTheOutputFileBackOnReuse) {
  const std::string outA = (root / "a/out.bin").string();
  const std::string outB = (root / "b/out.bin").string();
  auto make = [&](const std::string& out) {
    return RunCachedCommand(run + "printf 'made' > " + out, out).Succeeded();
  };
  ASSERT_TRUE(make(outA));
  ASSERT_TRUE(make(outB));
  EXPECT_EQ(Read(outB), "made");
  EXPECT_EQ(Runs(), "x\n");
  // Nothing of the writers' part files is left in the cache.
  for (const auto& entry : std::filesystem::directory_iterator(root / "cache")) {
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  }
}

TEST_F(CachedCommandTest, RunsEveryCommandWithoutTheVariable) {
  unsetenv("TARNIX_TEST_CACHE");
  EXPECT_TRUE(RunCachedCommand(run).Succeeded());
  EXPECT_TRUE(RunCachedCommand(run).Succeeded());
  EXPECT_EQ(Runs(), "x\nx\n");
}

}  // namespace
