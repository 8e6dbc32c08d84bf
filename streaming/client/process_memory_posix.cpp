#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "streaming/client/process_memory.h"

namespace {

// The largest values any query of this process has seen: Linux keeps no
// peak of the private bytes.
std::atomic<uint64_t> gPeakResidentBytes{0};
std::atomic<uint64_t> gPeakPrivateBytes{0};

uint64_t RaiseProcessPeak(std::atomic<uint64_t>& peak, uint64_t value) {
  uint64_t seen = peak.load(std::memory_order_relaxed);
  while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
  return seen < value ? value : seen;
}

// Reads at most size - 1 bytes of a /proc file into text; false when it
// cannot be read.
bool ReadProcText(const char* path, char* text, size_t size) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  size_t filled = 0;
  while (filled + 1 < size) {
    const ssize_t got = read(fd, text + filled, size - 1 - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  close(fd);
  text[filled] = 0;
  return filled > 0;
}

// The kernel's resident high-water mark (VmHWM, in kB) in bytes; 0 when
// absent.
uint64_t ReadResidentHighWaterMark() {
  char status[4096];
  if (!ReadProcText("/proc/self/status", status, sizeof status)) return 0;
  const char* line = std::strstr(status, "\nVmHWM:");
  if (line == nullptr) return 0;
  uint64_t kilobytes = 0;
  if (std::sscanf(line + 7, "%" SCNu64, &kilobytes) != 1) return 0;
  return kilobytes > UINT64_MAX / 1024 ? 0 : kilobytes * 1024;
}

}  // namespace

bool QueryProcessMemoryCounters(CProcessMemoryCounters& counters) {
  // statm: size resident shared text lib data dt, in pages.
  char statm[256];
  if (!ReadProcText("/proc/self/statm", statm, sizeof statm)) return false;
  uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  if (std::sscanf(statm, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &size,
                  &resident, &shared, &text, &lib, &data) != 6) {
    return false;
  }
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  const auto page = static_cast<uint64_t>(pageSize);
  if (resident > UINT64_MAX / page || data > UINT64_MAX / page) return false;
  counters.mWorkingSet = resident * page;
  counters.mPagefileUsage = data * page;
  const uint64_t highWater = ReadResidentHighWaterMark();
  counters.mPeakWorkingSet =
      RaiseProcessPeak(gPeakResidentBytes, highWater > counters.mWorkingSet ? highWater : counters.mWorkingSet);
  counters.mPeakPagefileUsage = RaiseProcessPeak(gPeakPrivateBytes, counters.mPagefileUsage);
  return true;
}
