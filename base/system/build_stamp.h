#pragma once
// Build date stamps: the program's own and the ones that peers send, as
// seconds since 1970-01-01 00:00 UTC. The texts are those of the C
// preprocessor's __DATE__ ("Dec  1 2021") and __TIME__ ("22:18:13").
#include <cstdint>

// The offset itself when it lies in [-86400, 86400], otherwise -28800.
int64_t NormalizeUtcOffset(int64_t seconds);

// An optional sign and exactly four digits hhmm with a value up to 2358:
// sign x (hh x 60 + mm) x 60. Anything else (null included) gives 0.
int32_t ParseUtcOffset(const char* text);

// Seconds of a date text and a time text given at the UTC offset.
// A malformed or out-of-range date (years 1970-2199, days 1-31) contributes
// 0 and then the offset is not applied; a malformed or missing time
// contributes nothing.
int64_t ParseBuildStamp(const char* date, const char* time, int64_t utcOffset);

// ParseBuildStamp of the program's own build date and time.
int64_t GetBuildStamp(int64_t utcOffset);

// Writes the date text (12-byte buffer) and the time text (9-byte buffer),
// either may be null. The normalised offset is added only when both buffers
// are given and seconds > 0; negative values count as 0, and values past the
// last day of year 9999 as that day's last second.
void FormatBuildStamp(char* date, char* time, int64_t seconds, int64_t utcOffset);

// The year of the stamp; the normalised offset is added when seconds > 0.
int32_t YearOfStamp(int64_t seconds, int64_t utcOffset);
