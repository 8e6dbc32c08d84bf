#include "mx/time_conversion.h"

MxTimeval NsToTimeval(int64_t ns) {
  if (ns <= 0) return {0, 0};
  constexpr int64_t kBillion = 1000000000;
  // Raising by 999 rounds a remainder below a microsecond up; near INT64_MAX
  // the raise would overflow, and the seconds there exceed 32 bits anyway.
  const int64_t raised = ns > INT64_MAX - 999 ? INT64_MAX : ns + 999;
  const int64_t seconds = raised / kBillion;
  if (seconds > INT32_MAX) return {INT32_MAX, 999999};
  return {static_cast<int32_t>(seconds), static_cast<int32_t>((raised % kBillion) / 1000)};
}

MxTimespec NsToTimespec(int64_t ns) {
  if (ns <= 0) return {0, 0};
  return {ns / 1000000000, ns % 1000000000};
}
