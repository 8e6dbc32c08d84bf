/*
 * Passes reported points, stamped with the current clock, to one atomically swappable callback.
 */
#include "media/latency_probe.h"

#include <atomic>

#include "base/time/time_base.h"

namespace {

std::atomic<CLatencyProbe> gLatencyProbe{nullptr};

}  // namespace

void SetLatencyProbe(CLatencyProbe probe) { gLatencyProbe.store(probe, std::memory_order_release); }

void ReportLatencyProbe(CLatencyProbePoint point, const CBitstreamTag* tag) {
  // One load serves both test and call, so a concurrent clear cannot cause a null call.
  const CLatencyProbe probe = gLatencyProbe.load(std::memory_order_acquire);
  if (probe != nullptr) probe(point, tag, UTimeBase::Now());
}
