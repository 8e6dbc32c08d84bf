/*
 * Takes generated names apart at their dashes and checks each part against the random pair, the
 * counter and the clock, then runs the format switch over the whole range of format numbers.
 * Split, IsDecimal and Narrow turn a name into comparable pieces. The counter and the random pair
 * belong to the process, so the tests compare names with each other and do not expect fixed
 * values.
 */
#include "frames/directx/common/shared_resource_name.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "base/time/time_base.h"

namespace {

// Keeps empty parts, so "a--b" gives three, and text without a dash gives one. The object names
// used in these tests must therefore contain no dash themselves.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dash = text.find('-'); dash != std::string::npos; dash = text.find('-', start)) {
    parts.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Refuses empty text and signs, so a negative counter or time would fail the check.
bool IsDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Dropping the upper byte undoes the widening, whatever the sign of the original byte.
std::string Narrow(const char16_t* wide) {
  std::string text;
  for (; *wide != 0; ++wide) text += static_cast<char>(*wide);
  return text;
}

TEST(SharedResourceNameTest, JoinsPrefixRandomsNameCounterAndTime) {
  uint64_t first = 0;
  uint64_t second = 0;
  GetSharedResourceNameRandoms(first, second);
  EXPECT_TRUE(first != 0 || second != 0);

  struct Case {
    bool global;
    const char* name;
    const char* prefix;
  };
  const Case cases[] = {{true, "D3D11Fence", "Global"},
                        {false, "D3D11Frame", "Local"},
                        {true, nullptr, "Global"}};
  int64_t lastCounter = 0;
  for (const Case& c : cases) {
    // Starts with old text to show that it is cleared; otherwise the prefix check would fail.
    CStringBuilder text("left over");
    // The clock is read on both sides of the call, so the time in the name must lie between the
    // two readings.
    const int64_t before = UTimeBase::Now();
    const auto wide = MakeSharedResourceName(text, c.global, c.name);
    const int64_t after = UTimeBase::Now();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(Narrow(wide.get()), text.GetText());  // the builder keeps the text

    const std::vector<std::string> parts = Split(text.GetText());
    // With a name there are six parts: prefix, two randoms, name, counter and time. Without one
    // there are five, and the counter moves from index 4 to index 3.
    ASSERT_EQ(parts.size(), c.name != nullptr ? 6u : 5u) << text.GetText();
    EXPECT_EQ(parts[0], c.prefix);
    EXPECT_EQ(parts[1], std::to_string(first));
    EXPECT_EQ(parts[2], std::to_string(second));
    size_t next = 3;
    if (c.name != nullptr) {
      EXPECT_EQ(parts[next], c.name);
      ++next;
    }
    // Stops before std::stoll, which throws on text that is not a number.
    ASSERT_TRUE(IsDecimal(parts[next]) && IsDecimal(parts[next + 1])) << text.GetText();
    const int64_t counter = std::stoll(parts[next]);
    const int64_t time = std::stoll(parts[next + 1]);
    // The counter is process-wide (other tests may draw names too).
    EXPECT_GT(counter, lastCounter);
    lastCounter = counter;
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
  }
}

TEST(SharedResourceNameTest, NamesOfOneProcessShareTheRandomsAndDiffer) {
  CStringBuilder a;
  CStringBuilder b;
  MakeSharedResourceName(a, true, "D3D11Frame");
  MakeSharedResourceName(b, true, "D3D11Frame");
  EXPECT_STRNE(a.GetText(), b.GetText());
  const std::vector<std::string> pa = Split(a.GetText());
  const std::vector<std::string> pb = Split(b.GetText());
  ASSERT_EQ(pa.size(), 6u);
  ASSERT_EQ(pb.size(), 6u);
  EXPECT_EQ(pa[1], pb[1]);
  EXPECT_EQ(pa[2], pb[2]);
  // Index 4 is the counter. The two names are drawn back to back, so their counters differ by
  // exactly one as long as no other thread draws a name.
  EXPECT_EQ(std::stoll(pb[4]), std::stoll(pa[4]) + 1);
}

TEST(SharedResourceNameTest, BlitFormats) {
  // Runs one past kFormatInvalid to cover the default branch as well.
  for (int32_t format = 0; format <= kFormatInvalid + 1; ++format) {
    // The range check relies on the formats from kFormatYUV420P to kFormatUYVY having consecutive
    // values; a new format placed between them would be expected to be refused.
    const bool refused = (format >= kFormatYUV420P && format <= kFormatUYVY) ||
                         format == kFormatRGB565 || format == kFormatRGB24P ||
                         format == kFormatNV12Tiled64x32 || format == kFormatNV12Tiled64x16 ||
                         format == kFormatYUYV;
    EXPECT_EQ(IsD3D11BlitFormat(format), !refused) << format;
  }
}

}  // namespace
