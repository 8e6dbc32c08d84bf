/*
 * Checks the clock against itself, against the system's wall clock and against precomputed
 * calendar rows, and checks the exact text that durations and clock times print as. Helpers turn
 * each print function into a std::string so that a case is one comparison. Tests that read the
 * running clock use bounds instead of exact values, since time passes between two readings. The
 * calendar tests share the rows of one text file, and the one that changes the TZ variable puts it
 * back before it ends.
 */
#include "base/time/time_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text/string_builder.h"

namespace {

std::string Printed(int64_t clockTime, bool withDate) {
  CStringBuilder text;
  PrintClockTime(text, clockTime, withDate);
  return text.GetText();
}

std::string Duration(int64_t d) {
  CStringBuilder text;
  PrintClockDuration(text, d);
  return text.GetText();
}

// Fills the buffer with '#' first, so a terminator that was not written shows up as trailing '#'
// in the comparison, and the zero in the last byte keeps the returned string bounded even then.
// The default size of -1 takes the "large enough" path of FormatDuration.
std::string Formatted(int64_t d, uint32_t flags, int32_t rate = 0, int32_t size = -1) {
  char buffer[256];
  std::memset(buffer, '#', sizeof(buffer));
  FormatDuration(d, buffer, size < 0 ? -1 : size, flags, rate);
  buffer[255] = '\0';
  return buffer;
}

// Equal neighbouring readings are allowed, because two calls can fall within one step of the
// counter; only a smaller value fails.
TEST(ProgramClockTest, NowNeverStepsBackAndAdvances) {
  int64_t previous = UTimeBase::Now();
  for (int i = 0; i < 10000; ++i) {
    int64_t now = UTimeBase::Now();
    ASSERT_GE(now, previous);
    previous = now;
  }
  const int64_t start = UTimeBase::Now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t elapsed = UTimeBase::Now() - start;
  // The bounds are wide on purpose: 15 ms tolerates a sleep of 20 ms that a coarse timer ends
  // early, and 20 s tolerates a heavily loaded machine.
  EXPECT_GE(elapsed, 15000000);
  EXPECT_LT(elapsed, 20000000000);
}

TEST(ProgramClockTest, CalibrationTiesTheClockToTheWallClock) {
  const CWindowsTimeBases& bases = GetWindowsTimeBases();
  EXPECT_TRUE(bases.usePerformanceCounter);
  EXPECT_GT(bases.nsPerTick, 0.0);
  EXPECT_EQ(bases.systemTimeBase.unit, 100);
  EXPECT_EQ(&bases, &GetWindowsTimeBases());  // made once

  // The reference instant and the era map onto each other.
  EXPECT_EQ(ClockToFileTime(bases.systemTimeBase.era), kClockReferenceFileTime);
  EXPECT_EQ(FileTimeToClock(kClockReferenceFileTime), bases.systemTimeBase.era);

  // Now, as a wall-clock time, lies between two system-time readings (with
  // a generous margin for the calibration's own error).
  const uint64_t before = ReadPreciseSystemFileTime();
  const uint64_t now = ClockToFileTime(UTimeBase::Now());
  const uint64_t after = ReadPreciseSystemFileTime();
  // The margin is added to the later side of each comparison rather than subtracted, so the
  // unsigned values cannot wrap below zero. 10,000,000 steps of 100 ns are one second.
  EXPECT_GE(now + 10000000, before);  // 1 s
  EXPECT_LE(now, after + 10000000);
  const int64_t fresh = MeasureClockEra();
  // This margin is also one second, but in nanoseconds, since eras are clock values.
  EXPECT_LT(std::llabs(fresh - bases.systemTimeBase.era), 1000000000);

  // Round trip through FILETIME keeps the 100-ns step.
  const int64_t t = UTimeBase::Now();
  // A FILETIME cannot hold the last two digits of a nanosecond value, so the way there and back
  // may lose up to a step; 200 ns leaves room for two.
  EXPECT_LT(std::llabs(FileTimeToClock(ClockToFileTime(t)) - t), 200);

  const int64_t ms = ReadTimeOfDayMilliseconds();
  // Moves the FILETIME origin from 1601 to 1970 and divides by 10,000 to get from 100 ns steps to
  // milliseconds.
  const int64_t fromFileTime = static_cast<int64_t>((after - 116444736000000000ull) / 10000);
  EXPECT_LT(std::llabs(ms - fromFileTime), 5000);
}

TEST(ProgramClockTest, MillisecondsUntilADeadline) {
  EXPECT_EQ(MillisecondsUntil(kClockForever), -1);
  EXPECT_EQ(MillisecondsUntil(kClockNever), 0);
  EXPECT_EQ(MillisecondsUntil(UTimeBase::Now() - 5), 0);
  // One above the reserved value, so it is an ordinary deadline far in the past. Subtracting the
  // current time from it plainly would leave the 64-bit range and could come out as a long wait.
  EXPECT_EQ(MillisecondsUntil(INT64_MIN + 1), 0);
  // Whole ms toward zero: 5000.999999 ms ahead is at most 5000.
  const int32_t ms = MillisecondsUntil(UTimeBase::Now() + 5000999999);
  // The call reads the clock again, a little later than the line that built the deadline, so the
  // result can be below 5000; the lower bound allows a second for that.
  EXPECT_LE(ms, 5000);
  EXPECT_GE(ms, 4000);
  // 2^62 ns are about 4.6 x 10^12 ms, far more than the 2,147,483,647 that the result can hold.
  EXPECT_EQ(MillisecondsUntil(UTimeBase::Now() + (int64_t{1} << 62)), 0x7FFFFFFF);
}

TEST(ProgramClockTest, DeadlinesAndDurations) {
  EXPECT_EQ(UlqTimeout<0>().deadline, kClockForever);
  EXPECT_EQ(UlqTimeout<0>::Forever().TimeLeft(), kClockForever);
  EXPECT_EQ(UlqTimeout<0>::Expired().TimeLeft(), 0);
  EXPECT_TRUE(UlqTimeout<0>::Expired().HasExpired());
  EXPECT_FALSE(UlqTimeout<0>::Forever().HasExpired());
  UlqTimeout<0> soon = UlqTimeout<0>::FromNowMilliseconds(10000);
  EXPECT_GT(soon.TimeLeft(), 5000000000);
  EXPECT_LE(soon.TimeLeft(), 10000000000);
  EXPECT_EQ(UlqTimeout<0>(UTimeBase::Now() - 1).TimeLeft(), 0);
  // Two different guards are covered here: the millisecond form answers Forever before it
  // multiplies, while the nanosecond form on the next line relies on the saturating addition to
  // the current time.
  EXPECT_TRUE(UlqTimeout<0>::FromNowMilliseconds(INT64_MAX).IsForever());
  EXPECT_TRUE(UlqTimeout<0>::FromNow(INT64_MAX).IsForever());
  EXPECT_EQ(UlqTimeout<0>::FromNowMilliseconds(INT64_MIN).deadline, kClockNever);

  EXPECT_EQ(ScaleDuration(1000, 1.5), 1500);
  // -499.5 is cut toward zero; rounding down would give -500.
  EXPECT_EQ(ScaleDuration(-999, 0.5), -499);
  EXPECT_DOUBLE_EQ(DurationRatio(3, 4), 0.75);
  EXPECT_EQ(DurationMilliseconds(1999999), 1);
  EXPECT_EQ(DurationMilliseconds(-1999999), -1);
  EXPECT_EQ(DurationFromMicroseconds(7), 7000);
  // 1,000,000,000 / 30 is 33,333,333.33, and the integer division drops the rest.
  EXPECT_EQ(PeriodOfRate(30), 33333333);
  EXPECT_EQ(PeriodOfRate(48000), 20833);
}

TEST(ProgramClockTest, ClockTimeBaseUnits) {
  CClockTimeBase base{1000, 40};
  EXPECT_DOUBLE_EQ(base.ToUnits(1000), 0.0);
  // (1100 - 1000) / 40 = 2.5, and the line below goes back: 1000 + 40 x 2.5 = 1100.
  EXPECT_DOUBLE_EQ(base.ToUnits(1100), 2.5);
  EXPECT_EQ(base.FromUnits(2.5), 1100);
  EXPECT_EQ(base.FromUnits(-0.99), 961);  // 1000 + trunc(-39.6)
  CStringBuilder text;
  // The reserved era prints as fixed text, which keeps the expected string independent of the time
  // zone.
  CClockTimeBase{kClockNever, 1500000000}.Print(text);
  EXPECT_STREQ(text.GetText(), "[TimeBase Era:<Never> Unit:1s 500ms]");
}

// The print flags select every unit but frames, with unit letters and zero fields left out. That
// is why an hour and a nanosecond print as "1h 1ns" with nothing between them, and why the minus
// sign stands once, before the first field.
TEST(DurationTest, PrintedDurations) {
  struct Case {
    int64_t d;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1500000000, "1s 500ms"},
      {90000000000, "1m 30s"},
      {3600000000001, "1h 1ns"},
      {-2000000000, "-2s"},
      {int64_t{400} * 86400000000000, "400d"},
      {0x3FFFFFFFFFFFFFFF, "<Enormous>"},
      {INT64_MAX, "<Enormous>"},
      {1, "1ns"},
      {1001001, "1ms 1us 1ns"},
      {86400000000000 + 1000, "1d 1us"},
      {-1500, "-1us 500ns"},
  };
  for (const Case& c : cases) EXPECT_EQ(Duration(c.d), c.text) << c.d;
}

// Frames are counted within the second and cut to whole ones: 0.234 s at 25 per second is 5.85, so
// frame 5, and at 30 per second it is 7.02, so frame 7.
TEST(DurationTest, FormatDurationFlags) {
  struct Case {
    int64_t d;
    uint32_t flags;
    int32_t rate;
    const char* text;
  } cases[] = {
      // Frames replace ms/us/ns; later fields are zero-padded to the modulus.
      {1234000000, 0x10 | 0x08, 25, "1:05"},
      {1234000000, 0x10 | 0x08 | 0x100, 25, "1s 5f"},
      {61234000000, 0x20 | 0x10 | 0x08, 30, "1:01:07"},
      // Seconds left out: carried into the frame count.
      {2500000000, 0x08, 10, "25"},
      // Without the frame rate the frames flag does nothing.
      {1234000000, 0x10 | 0x08 | 0x04, 0, "1:234"},
      // Colon form: the first field unpadded unless 0x200.
      {3723004000000, 0x40 | 0x20 | 0x10 | 0x04, 0, "1:02:03:004"},
      {3723004000000, 0x40 | 0x20 | 0x10 | 0x04 | 0x200, 0, "01:02:03:004"},
      // Larger units folded into the first written one.
      {int64_t{2} * 86400000000000 + 3 * 3600000000000, 0x40 | 0x20, 0, "51:00"},
      // A padded field larger than its modulus keeps its low digits.
      {int64_t{100} * 3600000000000, 0x40 | 0x20 | 0x200, 0, "00:00"},
      // Unit letters without 0x400 keep zero fields.
      {60000000000, 0x20 | 0x10 | 0x100, 0, "1m 0s"},
      // 0x400 without letters leaves nothing out.
      {60000000000, 0x20 | 0x10 | 0x400, 0, "1:00"},
      // A selected zero field is written; with nothing written: "0s".
      {5, 0x10, 0, "0"},
      {5, 0, 0, "0s"},
      {-60000000000, 0x20, 0, "-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Formatted(c.d, c.flags, c.rate), c.text) << c.d << " flags " << c.flags;
}

TEST(DurationTest, FormatDurationRespectsTheBufferSize) {
  char buffer[16];
  std::memset(buffer, '#', sizeof(buffer));
  FormatDuration(1500000000, buffer, 0, kDurationPrintFlags, 0);
  for (char c : buffer) EXPECT_EQ(c, '#');  // size 0: untouched

  // The size counts the terminator: size 5 leaves room for the four characters "1s 5". The full
  // text needs 9 bytes, so sizes 9 and 40 give the same result.
  struct Case {
    int32_t size;
    const char* text;
  } cases[] = {
      {1, ""}, {2, "1"}, {3, "1s"}, {4, "1s "}, {5, "1s 5"}, {7, "1s 500"},
      {8, "1s 500m"}, {9, "1s 500ms"}, {40, "1s 500ms"},
  };
  for (const Case& c : cases) {
    std::memset(buffer, '#', sizeof(buffer));
    FormatDuration(1500000000, buffer, c.size, kDurationPrintFlags, 0);
    EXPECT_STREQ(buffer, c.text) << c.size;
    // Each byte from the given size on must still hold the fill. For size 40 the loop does not
    // run, as the buffer has 16 bytes.
    for (size_t i = static_cast<size_t>(c.size); i < sizeof(buffer); ++i) {
      EXPECT_EQ(buffer[i], '#') << "wrote past size " << c.size;
    }
  }
  // The sign never takes the terminator's byte.
  std::memset(buffer, '#', sizeof(buffer));
  // With one byte there is room for the terminator only, so even the minus sign is dropped. Size 3
  // below holds exactly "-1" and its terminator.
  FormatDuration(-1000000000, buffer, 1, kDurationPrintFlags, 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(buffer[1], '#');
  FormatDuration(-1000000000, buffer, 3, kDurationPrintFlags, 0);
  EXPECT_STREQ(buffer, "-1");
}

// One row of the vector file: a FILETIME, the UTC calendar fields expected for it, and the same
// instant as printed text.
struct CalendarVector {
  uint64_t fileTime;
  int year, month, day, hour, minute, second, ms, weekday;
  std::string text;
};

// Reads one row per line, with fields separated by blanks. The printed text contains a blank
// itself, so it is read as two fields and joined again. If the file cannot be opened the list is
// empty and nothing is reported here.
std::vector<CalendarVector> LoadCalendarVectors() {
  std::vector<CalendarVector> vectors;
  std::ifstream in(TARNIX_TEST_DATA_DIR "/time_base_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    CalendarVector v;
    std::string date, time;
    fields >> v.fileTime >> v.year >> v.month >> v.day >> v.hour >> v.minute >> v.second >> v.ms >>
        v.weekday >> date >> time;
    v.text = date + " " + time;
    vectors.push_back(v);
  }
  return vectors;
}

TEST(ClockPrintingTest, UtcCalendarMatchesPython) {
  const std::vector<CalendarVector> vectors = LoadCalendarVectors();
  // Stops the test when the vector file was not found or is too short; otherwise the loop would
  // pass without checking anything.
  ASSERT_GT(vectors.size(), 100u);
  for (const CalendarVector& v : vectors) {
    CSystemTime utc;
    // The FILETIME goes to a clock value and from there to calendar fields, so both directions of
    // the conversion are exercised.
    ASSERT_TRUE(ClockToSystemTime(FileTimeToClock(v.fileTime), &utc)) << v.text;
    EXPECT_EQ(utc.year, v.year) << v.text;
    EXPECT_EQ(utc.month, v.month) << v.text;
    EXPECT_EQ(utc.day, v.day) << v.text;
    EXPECT_EQ(utc.hour, v.hour) << v.text;
    EXPECT_EQ(utc.minute, v.minute) << v.text;
    EXPECT_EQ(utc.second, v.second) << v.text;
    EXPECT_EQ(utc.milliseconds, v.ms) << v.text;
    EXPECT_EQ(utc.dayOfWeek, v.weekday) << v.text;
  }
}

TEST(ClockPrintingTest, ReservedValues) {
  EXPECT_EQ(Printed(kClockNever, true), "<Never>");
  EXPECT_EQ(Printed(kClockForever, false), "<Forever>");
}

#ifndef _WIN32
// Local time under TZ=UTC is the UTC calendar that python computed.
TEST(ClockPrintingTest, LocalTimeUnderUtcZone) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer that getenv returned; afterwards
  // that pointer serves only to tell whether TZ was set.
  const std::string savedZone = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library read the changed TZ; it is called again after the variable is restored.
  tzset();
  // The checks in this loop are EXPECT, not ASSERT: a failing row must not leave the test before
  // TZ is restored.
  for (const CalendarVector& v : LoadCalendarVectors()) {
    const int64_t t = FileTimeToClock(v.fileTime);
    EXPECT_EQ(Printed(t, true), v.text);
    // Skips the 11 characters of "YYYY-MM-DD ", leaving the time of day.
    EXPECT_EQ(Printed(t, false), v.text.substr(11));
  }
  // An unset TZ has to be removed again, since an empty value does not mean the same as no value.
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
#endif

// Local time agrees with the C runtime's localtime of the same second.
TEST(ClockPrintingTest, LocalTimeMatchesTheRuntimeLibrary) {
  for (const CalendarVector& v : LoadCalendarVectors()) {
    if (v.year >= 2038) continue;  // 32-bit time_t runtimes
    const int64_t t = FileTimeToClock(v.fileTime);
    const time_t seconds = static_cast<time_t>((v.fileTime - 116444736000000000ull) / 10000000);
    // localtime answers a pointer to storage shared by later calls, so the fields are formatted
    // into expected before PrintClockTime runs.
    const std::tm* local = std::localtime(&seconds);
    ASSERT_NE(local, nullptr);
    char expected[64];
    // A tm has no milliseconds; they come from the row, and a shift by a whole number of seconds
    // leaves them unchanged.
    std::snprintf(expected, sizeof(expected), "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                  local->tm_min, local->tm_sec, v.ms);
    EXPECT_EQ(Printed(t, true), expected);
  }
}

}  // namespace
