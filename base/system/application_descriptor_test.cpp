#include "base/system/application_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/system/build_stamp.h"

namespace {

TEST(ApplicationDescriptorTest, ThisProgram) {
  const ApplicationDescriptor* d = GetApplicationDescriptor();
  ASSERT_EQ(d, GetApplicationDescriptor());
  EXPECT_EQ(d->first, 1);
  EXPECT_EQ(d->recordSize, 88);
  EXPECT_EQ(d->applicationCode, 0x54415257u);  // 'T' 'A' 'R' 'W'
  EXPECT_STREQ(d->applicationName, "Tarnix Service Windows");
  EXPECT_STREQ(d->versionText, "3.4.0rc2");
  EXPECT_EQ(d->buildStamp, GetBuildStamp(0));
  EXPECT_GT(d->buildStamp, 1000000);
  EXPECT_EQ(d->buildYear, YearOfStamp(d->buildStamp, 0));

  const int64_t word = MakeVersionWord(d);
  EXPECT_EQ(word, (int64_t{1} << 34) | d->buildStamp);
  EXPECT_EQ(VersionWordHigh(word), 0);
  EXPECT_EQ(VersionWordLow(word), d->buildStamp);
}

TEST(ApplicationDescriptorTest, VersionWords) {
  const int64_t own = GetBuildStamp(0);
  ApplicationDescriptor d;
  memset(&d, 0, sizeof d);
  struct Case {
    int32_t high, low;
    int64_t stamp;
    uint32_t flags;
    int64_t word;
  } cases[] = {
      {3, 0, 0, 0, (int64_t{3} << 34) | 1},
      {3, 7, 0, 0, (int64_t{3} << 34) | 7},
      {3, 0, 5000000, kDescriptorStampVersion, (int64_t{3} << 34) | 5000000},
      {0, 0, 5000000, 0, (int64_t{1} << 34) | 5000000},
      {1, 0, 999999, 0, (int64_t{1} << 34) | own},  // too small: the program's own
      {-4, 9, 0, 0, (int64_t{1} << 34) | 9},
  };
  for (const Case& c : cases) {
    d.highNumber = c.high;
    d.lowNumber = c.low;
    d.buildStamp = c.stamp;
    d.flags = c.flags;
    EXPECT_EQ(MakeVersionWord(&d), c.word) << c.high << " " << c.low;
  }
  EXPECT_EQ(MakeVersionWord(nullptr), 0);

  EXPECT_EQ(VersionWordHigh((int64_t{3} << 34) | 1), 3);
  EXPECT_EQ(VersionWordLow((int64_t{3} << 34) | 1), 0);  // below 2
  EXPECT_EQ(VersionWordLow((int64_t{3} << 34) | 2), 2);
  EXPECT_EQ(VersionWordLow(0x7FFFFFFE), 0x7FFFFFFE);
  EXPECT_EQ(VersionWordLow(0x7FFFFFFF), 0);
  EXPECT_EQ(VersionWordHigh(-(int64_t{5} << 34)), 0);  // arithmetic shift: negative
}

}  // namespace
