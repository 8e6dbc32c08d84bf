#include "convert/converter_function_set.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kPickTag = "MDBasicConverterSet::PickBestFunction";

struct CFirstUse {
  MDConverterKernel entry;
  int32_t capabilities;
  int32_t request;
};

// One per process. Concurrent first uses of one triple are serialised by the
// lock, so each triple is listed, and logged, once. An entry is written
// before the count that covers it is published and never changes after, so
// a triple already listed (every call but the first of a stream) is found
// without the lock.
struct CFirstUseList {
  std::mutex lock;
  CFirstUse entries[MDBasicConverterSet::kFirstUseCapacity] = {};
  std::atomic<int32_t> count{0};

  bool Listed(int32_t listed, MDConverterKernel entry, int32_t capabilities, int32_t request) const {
    for (int32_t i = 0; i < listed; ++i) {
      const CFirstUse& e = entries[i];
      if (e.entry == entry && e.capabilities == capabilities && e.request == request) return true;
    }
    return false;
  }

  // True when the triple was new and is now listed; false when it was
  // listed already or the list is full.
  bool Add(MDConverterKernel entry, int32_t capabilities, int32_t request) {
    const int32_t seen = count.load(std::memory_order_acquire);
    if (seen >= MDBasicConverterSet::kFirstUseCapacity || Listed(seen, entry, capabilities, request)) return false;
    std::lock_guard<std::mutex> hold(lock);
    const int32_t listed = count.load(std::memory_order_relaxed);
    if (listed >= MDBasicConverterSet::kFirstUseCapacity || Listed(listed, entry, capabilities, request)) return false;
    entries[listed] = {entry, capabilities, request};
    count.store(listed + 1, std::memory_order_release);
    return true;
  }
};

CFirstUseList& FirstUses() {
  static CFirstUseList list;
  return list;
}

}  // namespace

uint32_t MDBasicConverterSet::UsableBuilds(const MDConverterFunction& function) {
  uint32_t usable = 0;
  for (int32_t b = 0; b < 4; ++b) {
    if (IsBuildUsable(function, b)) usable |= 1u << b;
  }
  return usable;
}

int32_t MDBasicConverterSet::PickBestBuild(const MDConverterFunction& function) {
  return ChooseKernelBuild(UsableBuilds(function), -1, ConverterUnitPreference(function.unit).preferred);
}

MDConverterKernel MDBasicConverterSet::PickBestFunction(const MDConverterFunction& function,
                                                        const CRelayLoggerPtr& logger, int32_t capabilities,
                                                        int32_t request) {
  return PickBestFunction(function, UsableBuilds(function), logger, capabilities, request);
}

MDConverterKernel MDBasicConverterSet::PickBestFunction(const MDConverterFunction& function, uint32_t usableBuilds,
                                                        const CRelayLoggerPtr& logger, int32_t capabilities,
                                                        int32_t request) {
  const int32_t build = ChooseKernelBuild(usableBuilds, -1, ConverterUnitPreference(function.unit).preferred);
  if (build < 0) return nullptr;
  const MDConverterKernel entry = function.builds.builds[build];
  if (logger && capabilities >= 0 && function.name != nullptr &&
      FirstUses().Add(entry, capabilities, request)) {
    const bool differs = request != capabilities;
    LogPrintf(logger, kPickTag, kLogInfo, "MDConverter using function %s_%d%s for the first time%s%s.",
              function.name, build, GetPathFlagsName(capabilities), differs ? " to fulfill request for " : "",
              differs ? GetPathFlagsName(request) : "");
    if ((request & ~capabilities) != 0) {
      LogPrintf(logger, kPickTag, kLogWarning,
                "MDConverter function %s_%d%s does not support all of the requested flags %s.", function.name,
                build, GetPathFlagsName(capabilities), GetPathFlagsName(request));
    }
  }
  return entry;
}

void MDBasicConverterSet::ResetFirstUseListForTesting() {
  CFirstUseList& list = FirstUses();
  std::lock_guard<std::mutex> hold(list.lock);
  list.count.store(0, std::memory_order_release);
}
