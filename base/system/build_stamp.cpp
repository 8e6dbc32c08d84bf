#include "base/system/build_stamp.h"

#include <cstring>

namespace {

constexpr char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Days at the end of January to December of a common year.
constexpr int32_t kCumulativeDays[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int64_t kSecondsPerDay = 86400;

// -1 as soon as a character is not a digit.
int32_t ReadDigits(const char* text, int32_t count) {
  int32_t value = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the first day of year (year >= 1970).
int64_t DaysBeforeYear(int64_t year) {
  const int64_t y = year - 1;
  const int64_t leapsBefore = y / 4 - y / 100 + y / 400;
  constexpr int64_t kLeapsBefore1970 = 1969 / 4 - 1969 / 100 + 1969 / 400;
  return (year - 1970) * 365 + (leapsBefore - kLeapsBefore1970);
}

int64_t DateDays(const char* date) {
  if (date == nullptr || std::strlen(date) != 11 || date[3] != ' ' || date[6] != ' ') return 0;
  int32_t month = -1;
  for (int32_t m = 0; m < 12; ++m) {
    if (std::memcmp(date, kMonthNames + 3 * m, 3) == 0) {
      month = m;
      break;
    }
  }
  if (month < 0) return 0;
  const int32_t day = date[4] == ' ' ? ReadDigits(date + 5, 1) : ReadDigits(date + 4, 2);
  const int32_t year = ReadDigits(date + 7, 4);
  if (day < 1 || day > 31 || year < 1970 || year > 2199) return 0;
  int64_t days = DaysBeforeYear(year) + (month > 0 ? kCumulativeDays[month - 1] : 0) + day - 1;
  if (month > 1 && IsLeapYear(year)) ++days;
  return days;
}

// Last second of 9999-12-31: the largest stamp whose year has four digits.
constexpr int64_t kLastFormattableSecond = (2932896 + 1) * kSecondsPerDay - 1;

struct CCivilTime {
  int32_t year, month, day, hour, minute, second;
};

CCivilTime ToCivil(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds > kLastFormattableSecond) seconds = kLastFormattableSecond;
  int64_t days = seconds / kSecondsPerDay;
  const int64_t rest = seconds % kSecondsPerDay;
  CCivilTime t{};
  t.hour = static_cast<int32_t>(rest / 3600);
  t.minute = static_cast<int32_t>(rest / 60 % 60);
  t.second = static_cast<int32_t>(rest % 60);
  // Whole 400-year cycles first (146,097 days each, 1970 + 400k keeps the
  // cycle's leap pattern), then year by year.
  int64_t year = 1970 + 400 * (days / 146097);
  days %= 146097;
  for (;;) {
    const int64_t length = IsLeapYear(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  const bool leap = IsLeapYear(year);
  int32_t month = 0;
  for (; month < 11; ++month) {
    const int64_t end = kCumulativeDays[month] + (leap && month >= 1 ? 1 : 0);
    if (days < end) break;
  }
  const int64_t start = month == 0 ? 0 : kCumulativeDays[month - 1] + (leap && month >= 2 ? 1 : 0);
  t.year = static_cast<int32_t>(year);
  t.month = month;
  t.day = static_cast<int32_t>(days - start + 1);
  return t;
}

void WriteDigits(char* out, int32_t value, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

int64_t NormalizeUtcOffset(int64_t seconds) {
  return seconds >= -kSecondsPerDay && seconds <= kSecondsPerDay ? seconds : -28800;
}

int32_t ParseUtcOffset(const char* text) {
  if (text == nullptr) return 0;
  int32_t sign = 1;
  if (*text == '+' || *text == '-') {
    sign = *text == '-' ? -1 : 1;
    ++text;
  }
  if (std::strlen(text) != 4) return 0;
  const int32_t value = ReadDigits(text, 4);
  if (value < 0 || value > 2358) return 0;
  return sign * (value / 100 * 60 + value % 100) * 60;
}

int64_t ParseBuildStamp(const char* date, const char* time, int64_t utcOffset) {
  int64_t result = DateDays(date) * kSecondsPerDay;
  if (time != nullptr && std::strlen(time) == 8 && time[2] == ':' && time[5] == ':') {
    const int32_t hh = ReadDigits(time, 2);
    const int32_t mm = ReadDigits(time + 3, 2);
    const int32_t ss = ReadDigits(time + 6, 2);
    if (hh >= 0 && mm >= 0 && ss >= 0) {
      if (result != 0) result -= NormalizeUtcOffset(utcOffset);
      result += hh * 3600 + mm * 60 + ss;
    }
  }
  return result;
}

int64_t GetBuildStamp(int64_t utcOffset) { return ParseBuildStamp(__DATE__, __TIME__, utcOffset); }

void FormatBuildStamp(char* date, char* time, int64_t seconds, int64_t utcOffset) {
  if (seconds < 0) seconds = 0;
  if (date != nullptr && time != nullptr && seconds > 0) {
    const int64_t offset = NormalizeUtcOffset(utcOffset);
    seconds = seconds > kLastFormattableSecond ? kLastFormattableSecond : seconds + offset;
  }
  const CCivilTime t = ToCivil(seconds);
  if (date != nullptr) {
    std::memcpy(date, kMonthNames + 3 * t.month, 3);
    date[3] = ' ';
    date[4] = t.day < 10 ? ' ' : static_cast<char>('0' + t.day / 10);
    date[5] = static_cast<char>('0' + t.day % 10);
    date[6] = ' ';
    WriteDigits(date + 7, t.year, 4);
    date[11] = 0;
  }
  if (time != nullptr) {
    WriteDigits(time, t.hour, 2);
    time[2] = ':';
    WriteDigits(time + 3, t.minute, 2);
    time[5] = ':';
    WriteDigits(time + 6, t.second, 2);
    time[8] = 0;
  }
}

int32_t YearOfStamp(int64_t seconds, int64_t utcOffset) {
  if (seconds > 0 && seconds <= kLastFormattableSecond) seconds += NormalizeUtcOffset(utcOffset);
  return ToCivil(seconds).year;
}
