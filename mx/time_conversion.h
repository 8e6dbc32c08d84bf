#pragma once
// Time-outs in nanoseconds as the system waits want them.
#include <cstdint>

// Seconds first, both 32-bit, as a select wait takes them.
struct MxTimeval {
  int32_t seconds;
  int32_t microseconds;
};

struct MxTimespec {
  int64_t seconds;
  int64_t nanoseconds;
};

// 0 or less gives {0, 0}; otherwise rounded up to whole microseconds. A wait
// too long for 32-bit seconds (a "no limit" of INT64_MAX among them) becomes
// the longest wait the fields hold, never a short or negative one.
MxTimeval NsToTimeval(int64_t ns);

// 0 or less gives {0, 0}.
MxTimespec NsToTimespec(int64_t ns);
