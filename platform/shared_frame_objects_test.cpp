#include "platform/shared_frame_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Two makers of one name share the section; names the platforms could read
// otherwise are refused.
TEST(SharedFrameObjects, OneNameIsOneSectionAndOddNamesAreRefused) {
  const std::string name = "TarnixTestFrames" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                           std::to_string(reinterpret_cast<uintptr_t>(&name) % 100000);
  const auto first = MakeSharedFrameObjects(name.c_str(), 4096);
  ASSERT_NE(first, nullptr);
  const auto second = MakeSharedFrameObjects(name.c_str(), 4096);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Size(), 4096u);
  std::memcpy(first->View(), "frame", 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(second->View()), "frame");
  for (const char* bad : {"", "a/b", "..\\x", "Global\\x"}) {
    EXPECT_EQ(MakeSharedFrameObjects(bad, 4096), nullptr) << bad;
  }
  EXPECT_EQ(MakeSharedFrameObjects(nullptr, 4096), nullptr);
  EXPECT_EQ(MakeSharedFrameObjects(name.c_str(), 0), nullptr);
}

}  // namespace
