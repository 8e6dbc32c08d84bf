#pragma once
// Durations in nanoseconds of the program clock, as tests write them.
#include <cstdint>

inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kSecond = 1000 * kMs;
