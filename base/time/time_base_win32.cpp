// The program clock on Windows: the performance counter, the precise system
// time and the system's calendar conversions.
#include <windows.h>
#include <sys/timeb.h>

#include "base/time/clock_platform.h"

namespace {

// Splits the value into two 32-bit halves instead of casting a pointer, because FILETIME is not
// guaranteed the alignment of a 64-bit integer.
FILETIME ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

void FromSystemTime(const SYSTEMTIME& st, CSystemTime* out) {
  out->year = st.wYear;
  out->month = st.wMonth;
  out->dayOfWeek = st.wDayOfWeek;
  out->day = st.wDay;
  out->hour = st.wHour;
  out->minute = st.wMinute;
  out->second = st.wSecond;
  out->milliseconds = st.wMilliseconds;
}

}  // namespace

bool ClockCounterFrequency(uint64_t* frequency) {
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f)) return false;
  *frequency = static_cast<uint64_t>(f.QuadPart);
  return true;
}

int64_t ReadClockCounter() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t ReadPreciseSystemFileTime() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

int64_t ReadTimeOfDayMilliseconds() {
  __timeb64 now;
  _ftime64(&now);
  return static_cast<int64_t>(now.time) * 1000 + now.millitm;
}

// Answers false and leaves *out untouched when the system rejects the value, as it does from
// 0x8000000000000000 on.
bool FileTimeToUtcCalendar(uint64_t fileTime, CSystemTime* out) {
  FILETIME ft = ToFileTime(fileTime);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return false;
  FromSystemTime(st, out);
  return true;
}

// Goes through UTC calendar fields so that the system applies the daylight saving rules of the
// date being converted, not those in force today. The null argument selects the current time zone.
// *out is written only after both conversions succeed.
bool FileTimeToLocalCalendar(uint64_t fileTime, CSystemTime* out) {
  FILETIME ft = ToFileTime(fileTime);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return false;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
  FromSystemTime(local, out);
  return true;
}
