#include "convert/converter_function_set.h"

#include <algorithm>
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
// lock, so each triple is listed, and logged, once.
struct CFirstUseList {
  std::mutex lock;
  CFirstUse entries[MDBasicConverterSet::kFirstUseCapacity] = {};
  int32_t count = 0;

  // True when the triple was new and is now listed; false when it was
  // listed already or the list is full.
  bool Add(MDConverterKernel entry, int32_t capabilities, int32_t request) {
    std::lock_guard<std::mutex> hold(lock);
    if (count >= MDBasicConverterSet::kFirstUseCapacity) return false;
    for (int32_t i = 0; i < count; ++i) {
      const CFirstUse& e = entries[i];
      if (e.entry == entry && e.capabilities == capabilities && e.request == request) return false;
    }
    entries[count++] = {entry, capabilities, request};
    return true;
  }
};

CFirstUseList& FirstUses() {
  static CFirstUseList list;
  return list;
}

}  // namespace

int32_t MDBasicConverterSet::PickBestBuild(const MDConverterFunction& function) {
  uint32_t usable = 0;
  for (int32_t b = 0; b < 4; ++b) {
    if (IsBuildUsable(function, b)) usable |= 1u << b;
  }
  return ChooseKernelBuild(usable, -1, ConverterUnitPreference(function.unit).preferred);
}

MDConverterKernel MDBasicConverterSet::PickBestFunction(const MDConverterFunction& function,
                                                        const CRelayLoggerPtr& logger, int32_t capabilities,
                                                        int32_t request) {
  const int32_t build = PickBestBuild(function);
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
  list.count = 0;
}
