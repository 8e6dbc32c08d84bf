#pragma once
// The program clock: one signed 64-bit count of nanoseconds read from the
// performance counter (CLOCK_MONOTONIC on Linux). Deadlines, time stamps,
// statistics and log times are values of this clock. Its origin is the
// counter's, not a calendar date; one calibration per process ties it to the
// wall clock so that clock values can be shown as dates and times. The
// calibration is shared by every module of the process through the
// application variable "sWindowsTimeBases_apv".
#include <cstdint>

class CStringBuilder;

// Reserved clock values.
inline constexpr int64_t kClockForever = INT64_MAX;  // never expires, "<Forever>"
inline constexpr int64_t kClockNever = INT64_MIN;    // already expired, "<Never>"
// Durations from this on print as "<Enormous>".
inline constexpr int64_t kEnormousDuration = 0x3FFFFFFFFFFFFFFF;
// The wall-clock reference instant (FILETIME, 100 ns since 1601-01-01):
// 2014-11-14 11:41:59.374438 UTC. System times are handled relative to it so
// that nanosecond values fit in 64 bits.
inline constexpr uint64_t kClockReferenceFileTime = 0x01D0000000000000ull;

// a + b and a - b on clock values, held at INT64_MAX / INT64_MIN (the
// reserved values) instead of wrapping.
constexpr int64_t SaturatedClockAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}
constexpr int64_t SaturatedClockDifference(int64_t a, int64_t b) {
  if (b < 0 && a > INT64_MAX + b) return INT64_MAX;
  if (b > 0 && a < INT64_MIN + b) return INT64_MIN;
  return a - b;
}

struct UTimeBase {
  // Nanoseconds of the program clock; callable from any thread without locks.
  static int64_t Now();
};

// A deadline on the program clock; INT64_MAX never expires, INT64_MIN has
// already expired.
template <int Kind>
class UlqTimeout {
 public:
  int64_t deadline;

  constexpr UlqTimeout() : deadline(kClockForever) {}
  constexpr explicit UlqTimeout(int64_t clockTime) : deadline(clockTime) {}

  static constexpr UlqTimeout Forever() { return UlqTimeout(kClockForever); }
  static constexpr UlqTimeout Expired() { return UlqTimeout(kClockNever); }
  // Now + ms x 1,000,000. Spans beyond the clock's range end at the reserved
  // values instead of wrapping around.
  static UlqTimeout FromNowMilliseconds(int64_t ms) {
    if (ms > INT64_MAX / 1000000) return Forever();
    if (ms < INT64_MIN / 1000000) return Expired();
    return FromNow(ms * 1000000);
  }
  static UlqTimeout FromNow(int64_t ns) {
    return UlqTimeout(SaturatedClockAdd(UTimeBase::Now(), ns));
  }

  bool IsForever() const { return deadline == kClockForever; }
  // Time left in ns, never below 0; INT64_MAX for no limit.
  int64_t TimeLeft() const {
    if (deadline == kClockForever) return kClockForever;
    if (deadline == kClockNever) return 0;
    int64_t left = deadline - UTimeBase::Now();
    return left > 0 ? left : 0;
  }
  bool HasExpired() const { return deadline < UTimeBase::Now(); }

  friend bool operator==(const UlqTimeout& a, const UlqTimeout& b) {
    return a.deadline == b.deadline;
  }
};

// Clock-domain time base: the clock time of position 0 and the length of one
// position in ns.
struct CClockTimeBase {
  int64_t era = 0;
  int64_t unit = 1;

  // (t - era) / unit.
  double ToUnits(int64_t clockTime) const;
  // era + trunc(unit x units).
  int64_t FromUnits(double units) const;
  // "[TimeBase Era:" era (time of day) " Unit:" unit (duration) "]".
  void Print(CStringBuilder& text) const;
};

// The per-process calibration record.
struct CWindowsTimeBases {
  bool usePerformanceCounter = false;  // false: the clock runs on the system time
  double nsPerTick = 1.0;              // 1e9 / counter frequency
  CClockTimeBase systemTimeBase;       // era: clock time of the reference instant; unit 100
};

// The calibration record of the process (made on first use).
const CWindowsTimeBases& GetWindowsTimeBases();
// Calibrates again and answers the fresh era without storing it.
int64_t MeasureClockEra();

// Program clock <-> FILETIME (100 ns since 1601-01-01, UTC).
uint64_t ClockToFileTime(int64_t clockTime);
int64_t FileTimeToClock(uint64_t fileTime);

// Calendar time with the fields of the system's SYSTEMTIME.
struct CSystemTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1-12
  uint16_t dayOfWeek = 0;  // 0 = Sunday
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// A clock time as UTC, and as local time in the current time zone.
bool ClockToSystemTime(int64_t clockTime, CSystemTime* out);
bool ClockToLocalTime(int64_t clockTime, CSystemTime* out);

// Wait for a system wait call until deadline: -1 for INT64_MAX (forever), 0
// for INT64_MIN or a passed deadline, otherwise whole ms toward zero, at most
// 0x7FFFFFFF (a longer wait does not fit in the 32-bit result and is clamped).
int32_t MillisecondsUntil(int64_t deadline);

// Raw wall-clock readers: the precise system time as FILETIME, and the
// runtime library's time of day in ms since 1970.
uint64_t ReadPreciseSystemFileTime();
int64_t ReadTimeOfDayMilliseconds();

// Durations (int64 ns).
int64_t ScaleDuration(int64_t duration, double factor);  // trunc(d x factor)
double DurationRatio(int64_t a, int64_t b);               // a / b
int64_t DurationMilliseconds(int64_t duration);           // toward zero
int64_t DurationFromMicroseconds(int64_t us);
int64_t PeriodOfRate(int64_t rateHz);  // 1,000,000,000 / rate, integer division

// Flags of FormatDuration.
enum DurationFormatFlags : uint32_t {
  kDurationNanoseconds = 0x01,
  kDurationMicroseconds = 0x02,
  kDurationMilliseconds = 0x04,
  kDurationFrames = 0x08,  // with a frame rate > 0: replaces ms, us and ns
  kDurationSeconds = 0x10,
  kDurationMinutes = 0x20,
  kDurationHours = 0x40,
  kDurationDays = 0x80,
  kDurationUnitLetters = 0x100,  // "1s 500ms"; without: "1:500", zero-padded
  kDurationPadFirst = 0x200,     // zero-pad the first field too
  kDurationSkipZero = 0x400,     // with unit letters: leave out zero fields
};
// The flags of PrintClockDuration.
inline constexpr uint32_t kDurationPrintFlags = 0x5F7;

// Writes d into buffer (NUL-terminated). size 0 writes nothing; a negative
// size means the buffer is large enough. Not defined for INT64_MIN.
void FormatDuration(int64_t duration, char* buffer, int32_t size, uint32_t flags,
                    int32_t frameRate);

// "<Never>", "<Forever>", or the local time "%02d:%02d:%02d.%03d", with the
// date "%04d-%02d-%02d " in front when asked.
void PrintClockTime(CStringBuilder& text, int64_t clockTime, bool withDate);
// "<Enormous>" from kEnormousDuration on, else FormatDuration with flags
// 0x5F7 ("1h 1ns", "-2s", "0s").
void PrintClockDuration(CStringBuilder& text, int64_t duration);
