#pragma once
// The system clocks behind the program clock, one implementation per platform
// (time_base_posix.cpp, time_base_win32.cpp). Internal to base/.
#include <cstdint>

#include "base/time/time_base.h"

// The counter's ticks per second; false when there is no counter.
bool ClockCounterFrequency(uint64_t* frequency);
// The counter's current value in ticks.
int64_t ReadClockCounter();
// FILETIME (100 ns since 1601, UTC) to the calendar in UTC and in the current
// time zone.
bool FileTimeToUtcCalendar(uint64_t fileTime, CSystemTime* out);
bool FileTimeToLocalCalendar(uint64_t fileTime, CSystemTime* out);
