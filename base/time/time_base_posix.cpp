// The program clock on Linux: CLOCK_MONOTONIC in nanoseconds (a counter of
// 1 GHz), the wall clock from CLOCK_REALTIME.
#include <sys/time.h>
#include <time.h>

#include "base/time/clock_platform.h"

namespace {

// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// Splits the count since 1970 into whole seconds for the C library and a remainder in 100 ns steps
// for the milliseconds. Answers false when the library cannot convert the time or the year lies
// outside 1601 to 30827; in both cases *out stays untouched.
bool FileTimeToCalendar(uint64_t fileTime, CSystemTime* out, bool local) {
  // The unsigned subtraction wraps for times before 1970, and the cast turns the result into the
  // right negative count.
  const int64_t sinceEpoch = static_cast<int64_t>(fileTime - kUnixEpochFileTime);
  int64_t seconds = sinceEpoch / 10000000;
  int64_t rest = sinceEpoch % 10000000;
  // One step before 1970 gives seconds 0 and rest -1, which become -1 and 9999999, so the time
  // reads 23:59:59.999 of the day before.
  if (rest < 0) {  // floor for instants before 1970
    rest += 10000000;
    seconds -= 1;
  }
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (!(local ? localtime_r(&t, &parts) : gmtime_r(&t, &parts))) return false;
  if (parts.tm_year + 1900 < 1601 || parts.tm_year + 1900 > 30827) return false;
  out->year = static_cast<uint16_t>(parts.tm_year + 1900);
  out->month = static_cast<uint16_t>(parts.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  out->day = static_cast<uint16_t>(parts.tm_mday);
  out->hour = static_cast<uint16_t>(parts.tm_hour);
  out->minute = static_cast<uint16_t>(parts.tm_min);
  // tm_sec can be 60 in a leap second; it is held at 59.
  out->second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  out->milliseconds = static_cast<uint16_t>(rest / 10000);
  return true;
}

}  // namespace

// The resolution itself is not used: the call only proves that the clock exists. The frequency is
// 1 GHz because ReadClockCounter already answers nanoseconds.
bool ClockCounterFrequency(uint64_t* frequency) {
  timespec resolution;
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return false;
  *frequency = 1000000000ull;
  return true;
}

int64_t ReadClockCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t ReadPreciseSystemFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochFileTime + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
         static_cast<uint64_t>(ts.tv_nsec) / 100;
}

int64_t ReadTimeOfDayMilliseconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

bool FileTimeToUtcCalendar(uint64_t fileTime, CSystemTime* out) {
  return FileTimeToCalendar(fileTime, out, false);
}

bool FileTimeToLocalCalendar(uint64_t fileTime, CSystemTime* out) {
  return FileTimeToCalendar(fileTime, out, true);
}
