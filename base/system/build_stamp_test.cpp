#include "base/system/build_stamp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

TEST(BuildStamp, UtcOffsets) {
  const std::pair<const char*, int32_t> offsets[] = {
      {"-0130", -5400}, {"0130", 5400},  {"+0130", 5400}, {"0130x", 0},  {"130", 0},
      {"+2358", 86280}, {"2359", 0},     {"0090", 5400},  {"--0100", 0}, {"", 0},
      {"+", 0},         {"01a0", 0},     {nullptr, 0},
  };
  for (const auto& [text, seconds] : offsets) {
    EXPECT_EQ(ParseUtcOffset(text), seconds) << (text ? text : "(null)");
  }
  EXPECT_EQ(NormalizeUtcOffset(86400), 86400);
  EXPECT_EQ(NormalizeUtcOffset(-86400), -86400);
  EXPECT_EQ(NormalizeUtcOffset(86401), -28800);
  EXPECT_EQ(NormalizeUtcOffset(-86401), -28800);
}

TEST(BuildStamp, ParseCases) {
  struct Case {
    const char* date;
    const char* time;
    int64_t offset;
    int64_t seconds;
  };
  const Case cases[] = {
      {"Dec  1 2021", "22:18:13", 0, 1638397093},
      {"Dec  1 2021", "22:18:13", 3600, 1638397093 - 3600},
      {"Dec  1 2021", "22:18:13", 200000, 1638397093 + 28800},
      {"Dec  1 2021", nullptr, 3600, 1638316800},
      {"Dec  1 2021", "22:18", 3600, 1638316800},      // malformed time: date alone
      {"Dec  1 2021", "22-18-13", 0, 1638316800},
      {"Dec  1 2021", "2a:18:13", 0, 1638316800},
      {"Foo  1 2021", "00:00:10", 3600, 10},           // no date: no offset either
      {"Dec 01 2021", nullptr, 0, 1638316800},
      {"Dec 32 2021", "00:00:10", 0, 10},
      {"Dec  0 2021", nullptr, 0, 0},
      {"Dec  1 1969", nullptr, 0, 0},
      {"Dec  1 2200", nullptr, 0, 0},
      {"Dec 1 2021", nullptr, 0, 0},                   // 10 characters
      {"Dec  x 2021", nullptr, 0, 0},
      {"Dec  1 20x1", nullptr, 0, 0},
      {"Dec_ 1 2021", nullptr, 0, 0},
      {nullptr, "01:00:00", 0, 3600},
      {nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date ? c.date : "(null)") + " " + (c.time ? c.time : "(null)"));
    EXPECT_EQ(ParseBuildStamp(c.date, c.time, c.offset), c.seconds);
  }
}

TEST(BuildStamp, FormatCases) {
  char date[12], time[9];
  FormatBuildStamp(date, time, 1638397093, 0);
  EXPECT_STREQ(date, "Dec  1 2021");
  EXPECT_STREQ(time, "22:18:13");
  FormatBuildStamp(date, time, 1638397093, 3600);
  EXPECT_STREQ(time, "23:18:13");
  FormatBuildStamp(date, nullptr, 1638397093, 7200);  // offset only with both buffers
  EXPECT_STREQ(date, "Dec  1 2021");
  FormatBuildStamp(nullptr, time, 1638397093, 7200);
  EXPECT_STREQ(time, "22:18:13");
  FormatBuildStamp(date, time, -5, 3600);
  EXPECT_STREQ(date, "Jan  1 1970");
  EXPECT_STREQ(time, "00:00:00");
  FormatBuildStamp(date, time, 10, -3600);  // negative result counts as 0
  EXPECT_STREQ(date, "Jan  1 1970");
  EXPECT_STREQ(time, "00:00:00");
  FormatBuildStamp(date, time, 0, 3600);  // the offset only for stamps above 0
  EXPECT_STREQ(time, "00:00:00");
  // 2100 is not a leap year, 2000 and 2400 are.
  FormatBuildStamp(date, time, 4107542400, 0);
  EXPECT_STREQ(date, "Mar  1 2100");
  FormatBuildStamp(date, time, 951782400, 0);
  EXPECT_STREQ(date, "Feb 29 2000");
  FormatBuildStamp(date, time, 13574563200, 0);
  EXPECT_STREQ(date, "Feb 29 2400");
  // A peer's stamp far in the future never overflows the buffers.
  FormatBuildStamp(date, time, INT64_MAX, 86400);
  EXPECT_STREQ(date, "Dec 31 9999");
  EXPECT_STREQ(time, "23:59:59");
  EXPECT_EQ(YearOfStamp(INT64_MAX, 0), 9999);
  EXPECT_EQ(YearOfStamp(-1, 0), 1970);
  EXPECT_EQ(YearOfStamp(1609459199, 0), 2020);
  EXPECT_EQ(YearOfStamp(1609459199, 1), 2021);
  EXPECT_EQ(YearOfStamp(1609459199, 90000), 2020);  // -28800 instead
}

// Stamps from python3's calendar and datetime over 1970-2199, with offsets
// inside and outside a day, parsed and written back.
TEST(BuildStamp, AgainstPythonCalendar) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/build_stamp_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int32_t rows = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      f.push_back(line.substr(start, bar - start));
    }
    f.push_back(line.substr(start));
    ASSERT_EQ(f.size(), 7u) << line;
    SCOPED_TRACE(line);
    const int64_t offset = std::stoll(f[2]);
    const int64_t seconds = std::stoll(f[3]);
    EXPECT_EQ(ParseBuildStamp(f[0].c_str(), f[1].c_str(), offset), seconds);
    char date[12], time[9];
    FormatBuildStamp(date, time, seconds, offset);
    EXPECT_EQ(date, f[4]);
    EXPECT_EQ(time, f[5]);
    EXPECT_EQ(YearOfStamp(seconds, offset), std::stoi(f[6]));
    ++rows;
  }
  EXPECT_GT(rows, 400);
}

TEST(BuildStamp, OwnBuildStampRoundTrips) {
  const int64_t stamp = GetBuildStamp(0);
  EXPECT_GT(stamp, 1600000000);  // built after 2020
  EXPECT_EQ(GetBuildStamp(3600), stamp - 3600);
  char date[12], time[9];
  FormatBuildStamp(date, time, stamp, 0);
  EXPECT_EQ(ParseBuildStamp(date, time, 0), stamp);
  EXPECT_EQ(YearOfStamp(stamp, 0), std::stoi(date + 7));
}
