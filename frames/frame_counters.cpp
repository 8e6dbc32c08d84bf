#include "frames/frame_counters.h"

#include <new>

#include "base/system/app_var.h"
#include "base/objects/once_static.h"
#include "base/objects/result.h"
#include "frames/abstract_frame_spec.h"

namespace {

void MakeSharedFrameCounters(void** value) {
  auto* counters = new (std::nothrow) CFrameCounters;
  if (counters) {
    for (auto& count : counters->counts) count.store(0, std::memory_order_relaxed);
  }
  *value = counters;
}

void DestroySharedFrameCounters(void** value) {
  delete static_cast<CFrameCounters*>(*value);
  *value = nullptr;
}

class CFrameCountersVariable : public CAppVariable {
 public:
  CFrameCountersVariable()
      : CAppVariable("sGlobalFrameCounts_apv", MakeSharedFrameCounters, DestroySharedFrameCounters) {}
};

// This module's own counters, used only when the shared ones cannot be had
// (no registry): counting keeps working, unshared.
struct CLocalFrameCounters : CFrameCounters {
  CLocalFrameCounters() {
    for (auto& count : counts) count.store(0, std::memory_order_relaxed);
  }
};

constinit TOnceStatic<CFrameCountersVariable> sFrameCountersVariable;
constinit TOnceStatic<CLocalFrameCounters> sLocalFrameCounters;

// The total of the last report written; a plain shared value (concurrent
// reports may repeat, which is accepted).
std::atomic<int32_t> sLastReportedTotal{0};

constexpr int32_t kReportThreshold = 100;
constexpr int32_t kReportMinimumChange = 5;

bool IsCounterIndex(int32_t index) { return index >= 0 && index < kFrameCounterCount; }

// The visible extent of one axis of the picture: the aligned size less the
// decoder's margins (cut to multiples of q on both sides, the smaller of the
// two taken off each side) less what remains of the overscans, halved when the
// geometry halves the axis.
double VisibleExtent(int64_t aligned, double lowOverscan, double highSlack, bool decoderOverscan,
                     int64_t q, bool half) {
  int64_t margin = 0;
  if (decoderOverscan) {
    const int64_t low = CImageTraits::FloorTo(TruncToInt32(lowOverscan), q);
    const int64_t high = CImageTraits::FloorTo(TruncToInt32(highSlack), q);
    margin = low < high ? low : high;
  }
  const double scale = half ? 0.5 : 1.0;
  const double m = double(margin);
  return (double(aligned) - 2.0 * m) * scale - (lowOverscan - m) * scale - (highSlack - m) * scale;
}

}  // namespace

CFrameCounters& GetFrameCounters() {
  if (void* shared = sFrameCountersVariable.Get().GetValue())
    return *static_cast<CFrameCounters*>(shared);
  return sLocalFrameCounters.Get();
}

int32_t AdjustFrameCounter(int32_t index, int32_t delta) {
  if (!IsCounterIndex(index)) return 0;
  return GetFrameCounters().counts[index].fetch_add(delta, std::memory_order_acq_rel) + delta;
}

int32_t GetFrameCount(int32_t index) {
  if (!IsCounterIndex(index)) return 0;
  return GetFrameCounters().counts[index].load(std::memory_order_acquire);
}

void CountNewFrame(const CAbstractFrameSpec& spec, const CRelayLoggerPtr& logger) {
  if (!spec.HasTraits()) ThrowIfFailed(kResultFail);
  const CImageTraits& traits = spec.GetTraits();
  const bool halfWidth = traits.HalvesWidth();
  const double width =
      VisibleExtent(traits.GetAlignedWidth(), traits.GetOverscan().left, traits.GetRightSlack(),
                    traits.HasDecoderOverscan(), halfWidth ? 32 : 16, halfWidth);
  // A NaN overscan shows no picture either.
  if (!(width > 0.0)) ThrowIfFailed(kResultFail);
  const double height =
      VisibleExtent(traits.GetAlignedHeight(), traits.GetOverscan().top, traits.GetBottomSlack(),
                    traits.HasDecoderOverscan(), 16, traits.HalvesHeight());
  if (!(height > 0.0)) ThrowIfFailed(kResultFail);
  const int32_t format = traits.GetFormatId();
  if (format < 1 || format > 19) ThrowIfFailed(kResultFail);
  // Frame types outside 1..10 have no counter; they are not counted.
  const int32_t type = spec.GetFrameType();
  if (type >= kFrameTypeAbstract && type <= kFrameTypeQXAV) AdjustFrameCounter(type, 1);
  ReportFrameCounts(logger);
}

void UncountFrame(CAbstractFrameType type, const CRelayLoggerPtr& logger) {
  if (type >= kFrameTypeAbstract && type <= kFrameTypeQXAV) AdjustFrameCounter(type, -1);
  ReportFrameCounts(logger);
}

void FormatFrameCounts(CStringBuilder& text, int32_t* total) {
  int32_t counts[kFrameCounterCount];
  int32_t frames = 0;
  for (int32_t i = 0; i < kFrameCounterCount; ++i) {
    counts[i] = GetFrameCount(i);
    if (i != kFrameCounterDevices) frames += counts[i];
  }
  text.Reserve(1024);
  text << "CAbstractFrame counts:";
  const char* separator = "";
  for (int32_t i = 0; i < kFrameCounterCount; ++i) {
    if (counts[i] == 0) continue;
    text.AppendFormat(64, "%s %d %s", separator, counts[i],
                      i == kFrameCounterDevices ? "devices" : GetFrameTypeName(i));
    separator = ",";
  }
  text.AppendFormat(32, "%s %d total.", separator, frames);
  if (total) *total = frames;
}

void ReportFrameCounts(const CRelayLoggerPtr& logger) {
  // Runs for every frame made and dropped: the counters are looked up once.
  // The sum stays in a register: the total whose address the report takes
  // below is another variable.
  const CFrameCounters& counters = GetFrameCounters();
  int32_t sum = 0;
  for (int32_t i = 1; i < kFrameCounterCount; ++i) sum += counters.counts[i].load(std::memory_order_acquire);
  if (sum <= kReportThreshold) return;
  int32_t total = sum;
  const int32_t last = sLastReportedTotal.load(std::memory_order_relaxed);
  const int32_t change = total > last ? total - last : last - total;
  if (change < kReportMinimumChange) return;
  CStringBuilder text;
  FormatFrameCounts(text, &total);
  LogText(logger, "AbstractFrameCounts", kLogInfo, text);
  sLastReportedTotal.store(total, std::memory_order_relaxed);
}
