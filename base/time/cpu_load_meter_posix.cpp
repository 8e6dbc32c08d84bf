// Processor counters from /proc/stat: each collection reads the per-processor
// time counters, and a counter's value is the busy share of the time between
// the last two collections. Counter paths name the processor as the
// performance-data helper does: "(*)" is the whole machine, "(group,index)"
// one logical processor (processor group x 64 + index).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/time/cpu_load_meter.h"

namespace {

// Cumulative times since boot, so a load needs the difference of two readings.
struct CTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
  bool present = false;
};

struct CProcQuery;

struct CProcCounter {
  CProcQuery* query;
  int32_t cpu;  // -1: the whole machine
};

// Owns its counters, which point back to it; a counter must not be used after CloseQuery.
struct CProcQuery {
  std::vector<CTimes> previous, current;  // [0] the machine, [1 + n] processor n
  int32_t collections = 0;
  std::vector<CProcCounter*> counters;
};

// Replaces out with one reading of all processors; false when the file can't be opened or holds no
// usable cpu line.
bool ReadTimes(std::vector<CTimes>& out) {
  FILE* f = fopen("/proc/stat", "r");
  if (f == nullptr) return false;
  out.assign(1, CTimes());
  char line[512];
  bool any = false;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "cpu", 3) != 0) break;  // the cpu lines come first
    char* p = line + 3;
    size_t slot = 0;
    // A space after "cpu" marks the machine's total, slot 0; "cpu3" goes to slot 4.
    if (*p != ' ') {
      char* end = nullptr;
      const unsigned long n = strtoul(p, &end, 10);
      if (end == p || n > 100000) continue;
      slot = 1 + n;
      p = end;
    }
    // user nice system idle iowait irq softirq steal
    uint64_t fields[8] = {};
    for (uint64_t& field : fields) {
      char* end = nullptr;
      field = strtoull(p, &end, 10);
      // A kernel that reports fewer columns leaves the remaining fields at 0.
      if (end == p) break;
      p = end;
    }
    CTimes times;
    for (uint64_t field : fields) times.total += field;
    // Idle and iowait are not busy: 100 0 50 800 50 0 0 0 gives a total of 1000 and 150 busy.
    times.busy = times.total - fields[3] - fields[4];
    times.present = true;
    // Processor numbers may have gaps; the slots skipped here keep present false.
    if (out.size() <= slot) out.resize(slot + 1);
    out[slot] = times;
    any = true;
  }
  fclose(f);
  return any;
}

void* OpenQuery() {
  CProcQuery* query = new (std::nothrow) CProcQuery;
  // This first reading lets AddCounter check that a processor exists before any collection.
  if (query != nullptr && !ReadTimes(query->current)) {
    delete query;
    return nullptr;
  }
  return query;
}

bool AddCounter(void* queryPointer, const char* path, void** counter) {
  CProcQuery* query = static_cast<CProcQuery*>(queryPointer);
  constexpr char kPrefix[] = "\\Processor Information(";
  constexpr char kSuffix[] = ")\\% Processor Time";
  if (query == nullptr || path == nullptr || strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) {
    return false;
  }
  const char* instance = path + sizeof kPrefix - 1;
  int32_t cpu = -1;
  const char* rest = nullptr;
  if (instance[0] == '*') {
    rest = instance + 1;
  } else {
    int32_t group = 0, index = 0, used = 0;
    // %n is not counted in sscanf's result, so 2 means both numbers were read; used then locates
    // the text after them.
    if (sscanf(instance, "%d,%d%n", &group, &index, &used) != 2 || group < 0 || index < 0 ||
        index >= 64 || group > 1000) {
      return false;
    }
    // (1,3) becomes processor 67, in slot 68. Index 64 is refused above, which sends a caller
    // walking the indexes on to the next group.
    cpu = group * 64 + index;
    rest = instance + used;
    const size_t slot = 1 + static_cast<size_t>(cpu);
    if (slot >= query->current.size() || !query->current[slot].present) return false;
  }
  if (strcmp(rest, kSuffix) != 0) return false;
  CProcCounter* made = new (std::nothrow) CProcCounter{query, cpu};
  if (made == nullptr) return false;
  query->counters.push_back(made);
  *counter = made;
  return true;
}

bool Collect(void* queryPointer) {
  CProcQuery* query = static_cast<CProcQuery*>(queryPointer);
  std::vector<CTimes> fresh;
  // Reading into a separate vector keeps the last two readings intact when the read fails.
  if (query == nullptr || !ReadTimes(fresh)) return false;
  // The old current becomes previous, then the new reading becomes current; the order matters.
  query->previous.swap(query->current);
  query->current.swap(fresh);
  ++query->collections;
  return true;
}

bool ReadValue(void* counterPointer, double* percent) {
  const CProcCounter* counter = static_cast<const CProcCounter*>(counterPointer);
  const CProcQuery* query = counter->query;
  // The reading made by OpenQuery is not counted, so values start with the second Collect.
  if (query->collections < 2) return false;
  const size_t slot = static_cast<size_t>(counter->cpu + 1);
  if (slot >= query->current.size() || slot >= query->previous.size()) return false;
  const CTimes& now = query->current[slot];
  const CTimes& before = query->previous[slot];
  if (!now.present || !before.present) return false;
  const uint64_t total = now.total - before.total;
  // If total grew by 200 and busy by 50, the result is 25. No elapsed time gives 0, and so does a
  // busy difference above the total, as when an unsigned subtraction wraps.
  const uint64_t busy = now.busy - before.busy;
  *percent = total == 0 || busy > total ? 0.0 : 100.0 * static_cast<double>(busy) / total;
  return true;
}

void CloseQuery(void* queryPointer) {
  CProcQuery* query = static_cast<CProcQuery*>(queryPointer);
  if (query == nullptr) return;
  for (CProcCounter* counter : query->counters) delete counter;
  delete query;
}

// Positional: the order must match the fields of CCpuCounterApi.
const CCpuCounterApi kProcApi = {OpenQuery, AddCounter, Collect, ReadValue, CloseQuery};

}  // namespace

const CCpuCounterApi& PlatformCpuCounterApi() { return kProcApi; }
