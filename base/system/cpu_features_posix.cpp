#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system/cpu_features_platform.h"

int32_t ReadLogicalProcessorCount() {
  const int64_t n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return 0;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// There is no registry here: the first "cpu MHz" line of /proc/cpuinfo, with
// its fraction dropped, stands in for the nominal clock.
uint32_t ReadNominalProcessorMHz() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return 0;
  uint32_t mhz = 0;
  char line[512];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, "cpu MHz", 7) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (colon != nullptr) {
      const double value = std::strtod(colon + 1, nullptr);
      if (value >= 1.0 && value < 4294967295.0) mhz = static_cast<uint32_t>(value);
    }
    break;
  }
  std::fclose(f);
  return mhz;
}
