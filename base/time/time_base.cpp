#include "base/time/time_base.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/system/app_var.h"
#include "base/time/clock_platform.h"
#include "base/threads/mx_threads.h"
#include "base/objects/once_static.h"
#include "base/text/string_builder.h"

namespace {

// Counter ticks to ns: exact on a 1 GHz counter, otherwise in double
// precision (truncated).
inline int64_t TicksToNs(int64_t ticks, double nsPerTick) {
  if (nsPerTick == 1.0) return ticks;
  return static_cast<int64_t>(static_cast<double>(ticks) * nsPerTick);
}

// The system time in 100-ns steps since the reference instant.
inline int64_t SystemStepsSinceReference() {
  return static_cast<int64_t>(ReadPreciseSystemFileTime() - kClockReferenceFileTime);
}

inline int64_t RawNow(const CWindowsTimeBases& bases) {
  if (bases.usePerformanceCounter) return TicksToNs(ReadClockCounter(), bases.nsPerTick);
  return SystemStepsSinceReference() * 100;
}

// Pairs the counter's midpoint with the midpoint of two system-time readings
// that lie on either side of one step of the system clock.
int64_t MeasureEra(const CWindowsTimeBases& bases) {
  const int64_t c0 = RawNow(bases);
  const int64_t s0 = SystemStepsSinceReference();
  int64_t s1;
  do {
    s1 = SystemStepsSinceReference();
  } while (s1 <= s0);
  const int64_t c1 = RawNow(bases);
  return c0 + (c1 - c0) / 2 - 50 * (s0 + s1);
}

void Calibrate(CWindowsTimeBases* bases) {
  bases->usePerformanceCounter = false;
  bases->nsPerTick = 1.0;
  bases->systemTimeBase = CClockTimeBase{0, 100};
  uint64_t frequency = 0;
  if (ClockCounterFrequency(&frequency) && frequency != 0) {
    bases->nsPerTick = 1e9 / static_cast<double>(frequency);
    bases->usePerformanceCounter = true;
  }
  bases->systemTimeBase.era = MeasureEra(*bases);
}

void MakeSharedTimeBases(void** value) {
  auto* bases = new (std::nothrow) CWindowsTimeBases;
  if (bases) Calibrate(bases);
  *value = bases;
}

void DestroySharedTimeBases(void** value) {
  delete static_cast<CWindowsTimeBases*>(*value);
  *value = nullptr;
}

// The calibration shared by every module of the process.
class CTimeBasesVariable : public CAppVariable {
 public:
  CTimeBasesVariable()
      : CAppVariable("sWindowsTimeBases_apv", MakeSharedTimeBases, DestroySharedTimeBases) {}
};

// This module's own calibration, used only when the shared one cannot be had
// (no registry): the clock keeps working, unshared.
struct CLocalTimeBases : CWindowsTimeBases {
  CLocalTimeBases() { Calibrate(this); }
};

TOnceStatic<CTimeBasesVariable> sTimeBasesVariable;
TOnceStatic<CLocalTimeBases> sLocalTimeBases;

// A double to int64, truncated and clamped to the range.
inline int64_t ClampToInt64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

}  // namespace

const CWindowsTimeBases& GetWindowsTimeBases() {
  if (void* shared = sTimeBasesVariable.Get().GetValue())
    return *static_cast<const CWindowsTimeBases*>(shared);
  return sLocalTimeBases.Get();
}

int64_t UTimeBase::Now() {
  // Every calibration of the process finds the same counter and rate (the
  // counter's frequency): the clock reads them from a copy of its own, not
  // through the shared variable, whose entry, value and record are three
  // dependent lines to fetch after a frame's pixels went through the cache.
  static const CWindowsTimeBases kRate = GetWindowsTimeBases();
  return RawNow(kRate);
}

int64_t MeasureClockEra() { return MeasureEra(GetWindowsTimeBases()); }

int64_t MxGetPreciseTime() {
  static const double nsPerTick = [] {
    uint64_t frequency = 0;
    return ClockCounterFrequency(&frequency) && frequency != 0
               ? 1e9 / static_cast<double>(frequency)
               : 1.0;
  }();
  return TicksToNs(ReadClockCounter(), nsPerTick);
}

// ---------------------------------------------------------------------------
// Clock time bases and conversions

double CClockTimeBase::ToUnits(int64_t clockTime) const {
  return (static_cast<double>(clockTime) - static_cast<double>(era)) / static_cast<double>(unit);
}

int64_t CClockTimeBase::FromUnits(double units) const {
  return era + ClampToInt64(static_cast<double>(unit) * units);
}

void CClockTimeBase::Print(CStringBuilder& text) const {
  text << "[TimeBase Era:";
  PrintClockTime(text, era, false);
  text << " Unit:";
  PrintClockDuration(text, unit);
  text << "]";
}

uint64_t ClockToFileTime(int64_t clockTime) {
  const CClockTimeBase& base = GetWindowsTimeBases().systemTimeBase;
  // The difference in integers where it fits (exact), else in double.
  const int64_t difference = SaturatedClockDifference(clockTime, base.era);
  double x;
  if (difference == INT64_MAX || difference == INT64_MIN)
    x = (static_cast<double>(clockTime) - static_cast<double>(base.era)) /
        static_cast<double>(base.unit);
  else
    x = static_cast<double>(difference) / static_cast<double>(base.unit);
  // To unsigned 64 bits: negative steps wrap, steps of 2^63 or more go through
  // the unsigned range, anything beyond 2^64 saturates.
  uint64_t steps;
  if (std::isnan(x))
    steps = 0;
  else if (x < 0)
    steps = static_cast<uint64_t>(ClampToInt64(x));
  else if (x < 9223372036854775808.0)
    steps = static_cast<uint64_t>(static_cast<int64_t>(x));
  else if (x < 18446744073709551616.0)
    steps = static_cast<uint64_t>(x);
  else
    steps = std::numeric_limits<uint64_t>::max();
  return steps + kClockReferenceFileTime;
}

int64_t FileTimeToClock(uint64_t fileTime) {
  const CClockTimeBase& base = GetWindowsTimeBases().systemTimeBase;
  const int64_t steps = static_cast<int64_t>(fileTime - kClockReferenceFileTime);
  const int64_t ns = ClampToInt64(static_cast<double>(steps) * static_cast<double>(base.unit));
  return SaturatedClockAdd(base.era, ns);
}

bool ClockToSystemTime(int64_t clockTime, CSystemTime* out) {
  return FileTimeToUtcCalendar(ClockToFileTime(clockTime), out);
}

bool ClockToLocalTime(int64_t clockTime, CSystemTime* out) {
  return FileTimeToLocalCalendar(ClockToFileTime(clockTime), out);
}

int32_t MillisecondsUntil(int64_t deadline) {
  if (deadline == kClockForever) return -1;
  if (deadline == kClockNever) return 0;
  const int64_t left = SaturatedClockDifference(deadline, UTimeBase::Now());
  if (left <= 0) return 0;
  const int64_t ms = left / 1000000;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(ms);
}

// ---------------------------------------------------------------------------
// Durations

int64_t ScaleDuration(int64_t duration, double factor) {
  return ClampToInt64(static_cast<double>(duration) * factor);
}

double DurationRatio(int64_t a, int64_t b) {
  return static_cast<double>(a) / static_cast<double>(b);
}

int64_t DurationMilliseconds(int64_t duration) { return duration / 1000000; }

int64_t DurationFromMicroseconds(int64_t us) { return us * 1000; }

int64_t PeriodOfRate(int64_t rateHz) { return rateHz != 0 ? 1000000000 / rateHz : 0; }

namespace {

int32_t DigitCount(uint64_t value) {
  int32_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// Writes the fields of FormatDuration into a sized buffer. A positive
// remaining size goes down with every byte; one byte always stays for the NUL.
class CDurationWriter {
 public:
  CDurationWriter(char* buffer, int32_t size, uint32_t flags)
      : mOut(buffer), mRemaining(size), mUnlimited(size < 0), mFlags(flags) {}

  bool HasRoom(int32_t bytes) const { return mUnlimited || mRemaining >= bytes; }
  bool WroteField() const { return mWroteField; }

  void Put(char c) {
    *mOut++ = c;
    if (!mUnlimited) --mRemaining;
  }

  void PutText(const char* text) {
    for (; *text && HasRoom(2); ++text) Put(*text);
  }

  void Field(uint64_t value, uint64_t modulus, const char* letters) {
    const bool withLetters = (mFlags & kDurationUnitLetters) != 0;
    const bool padded = mWroteField || (mFlags & kDurationPadFirst) != 0;
    char digits[24];
    int32_t count;
    if (padded && !withLetters) {
      // Fixed width of the modulus' largest value; a larger value keeps its
      // low digits.
      count = DigitCount(modulus > 0 ? modulus - 1 : 0);
      for (int32_t i = count - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
    } else {
      count = DigitCount(value);
      for (int32_t i = count - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
    }
    if (mWroteField && HasRoom(2)) Put(withLetters ? ' ' : ':');
    int32_t keep = count;
    if (!mUnlimited && keep > mRemaining - 1) keep = mRemaining > 0 ? mRemaining - 1 : 0;
    for (int32_t i = 0; i < keep; ++i) Put(digits[i]);
    if (withLetters) PutText(letters);
    mWroteField = true;
  }

  void Terminate() {
    if (mUnlimited || mRemaining >= 1) *mOut = '\0';
  }

 private:
  char* mOut;
  int32_t mRemaining;
  bool mUnlimited;
  uint32_t mFlags;
  bool mWroteField = false;
};

constexpr uint64_t kNsPerDay = 86400000000000ull;
constexpr uint64_t kNsPerHour = 3600000000000ull;
constexpr uint64_t kNsPerMinute = 60000000000ull;
constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr uint64_t kNsPerMillisecond = 1000000ull;
constexpr uint64_t kNsPerMicrosecond = 1000ull;

}  // namespace

void FormatDuration(int64_t duration, char* buffer, int32_t size, uint32_t flags,
                    int32_t frameRate) {
  if (size == 0 || !buffer) return;
  CDurationWriter out(buffer, size, flags);
  uint64_t rest = static_cast<uint64_t>(duration);
  if (duration < 0) {
    // The sign takes one byte, never the terminator's.
    if (out.HasRoom(2)) out.Put('-');
    rest = 0 - rest;  // the magnitude, also for INT64_MIN
  }
  const uint64_t days = rest / kNsPerDay;
  rest %= kNsPerDay;
  const uint64_t hours = rest / kNsPerHour;
  rest %= kNsPerHour;
  const uint64_t minutes = rest / kNsPerMinute;
  rest %= kNsPerMinute;
  const uint64_t seconds = rest / kNsPerSecond;
  rest %= kNsPerSecond;
  const uint64_t nsInSecond = rest;
  const uint64_t milliseconds = rest / kNsPerMillisecond;
  rest %= kNsPerMillisecond;
  const uint64_t microseconds = rest / kNsPerMicrosecond;
  const uint64_t nanoseconds = rest % kNsPerMicrosecond;

  const bool skipZero = (flags & kDurationSkipZero) && (flags & kDurationUnitLetters);
  // A unit whose flag is clear, or a left-out zero, is folded into the next
  // smaller unit; returns what carries on.
  auto step = [&](uint64_t value, uint32_t flag, uint64_t modulus, const char* letters,
                  uint64_t factor) -> uint64_t {
    if (!(flags & flag) || (value == 0 && skipZero)) return value * factor;
    out.Field(value, modulus, letters);
    return 0;
  };
  uint64_t carry = step(days, kDurationDays, 365, "d", 24);
  carry = step(carry + hours, kDurationHours, 24, "h", 60);
  carry = step(carry + minutes, kDurationMinutes, 60, "m", 60);
  const uint64_t carriedSeconds = step(carry + seconds, kDurationSeconds, 60, "s", 1);

  if ((flags & kDurationFrames) && frameRate > 0) {
    const uint64_t rate = static_cast<uint64_t>(frameRate);
    const uint64_t frameLength = kNsPerSecond / rate;
    out.Field(carriedSeconds * rate + nsInSecond / frameLength, rate, "f");
  } else {
    carry = step(carriedSeconds * 1000 + milliseconds, kDurationMilliseconds, 1000, "ms", 1000);
    carry = step(carry + microseconds, kDurationMicroseconds, 1000, "us", 1000);
    const uint64_t ns = carry + nanoseconds;
    if ((flags & kDurationNanoseconds) && !(ns == 0 && skipZero)) out.Field(ns, 1000, "ns");
  }
  if (!out.WroteField()) out.PutText("0s");
  out.Terminate();
}

void PrintClockTime(CStringBuilder& text, int64_t clockTime, bool withDate) {
  if (clockTime == kClockNever) {
    text << "<Never>";
    return;
  }
  if (clockTime == kClockForever) {
    text << "<Forever>";
    return;
  }
  CSystemTime local;
  ClockToLocalTime(clockTime, &local);
  if (withDate) text.AppendFormat(31, "%04d-%02d-%02d ", local.year, local.month, local.day);
  text.AppendFormat(63, "%02d:%02d:%02d.%03d", local.hour, local.minute, local.second,
                    local.milliseconds);
}

void PrintClockDuration(CStringBuilder& text, int64_t duration) {
  if (duration >= kEnormousDuration) {
    text << "<Enormous>";
    return;
  }
  char buffer[255];
  FormatDuration(duration, buffer, sizeof(buffer), kDurationPrintFlags, 0);
  text << static_cast<const char*>(buffer);
}
