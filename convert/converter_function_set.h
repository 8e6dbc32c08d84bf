#pragma once
// The build choice of a conversion function: the build the processor can
// run, preferring the one its kernel unit is set to prefer. The first use of
// every (entry, capabilities, request) triple is logged, with a warning when
// the function lacks options the request asked for; the process remembers
// up to 128 triples and is silent about any after them.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "convert/converter_table.h"

class MDBasicConverterSet {
 public:
  static constexpr int32_t kFirstUseCapacity = 128;

  // The entry to call, null when no build is usable.
  static MDConverterKernel PickBestFunction(const MDConverterFunction& function, const CRelayLoggerPtr& logger,
                                            int32_t capabilities, int32_t request);

  // The same with the function's usable builds already known (UsableBuilds,
  // while the tables and the feature word stay as they were).
  static MDConverterKernel PickBestFunction(const MDConverterFunction& function, uint32_t usableBuilds,
                                            const CRelayLoggerPtr& logger, int32_t capabilities, int32_t request);

  // The build PickBestFunction would take, -1 for none.
  static int32_t PickBestBuild(const MDConverterFunction& function);
  // Bit b set for each build b of the function that is usable here
  // (IsBuildUsable).
  static uint32_t UsableBuilds(const MDConverterFunction& function);

  // Test seam: forget every triple.
  static void ResetFirstUseListForTesting();
};
