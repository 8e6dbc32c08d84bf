#include "mpeg/md_performance_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging/relay_logger.h"
#include "base/system/cpu_features.h"
#include "base/tasks/task.h"
#include "media/image_rect.h"
#include "media/image_traits.h"

namespace {

constexpr const char* kLatencyTag = "MDPerformanceController::CalcTargetLatencyAndBufferSizes";

// Seconds as 90 kHz ticks, truncated. A frame rate near 0 makes latencies
// far beyond what 64 bits of ticks hold: those saturate rather than
// converting an out-of-range double.
int64_t SecondsToTicks(double seconds) {
  const double ticks = std::trunc(seconds * 90000.0);
  if (std::isnan(ticks)) return 0;
  if (ticks >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (ticks < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ticks);
}

// What a stream of this rate (or, without one, this size) is assumed to
// need when the decoder cannot say.
struct LatencyDefaults {
  int32_t cpbSize;     // bytes
  double load;         // GHz to decode in real time
  double cpbLatency;   // seconds
  double lastFrame;    // seconds of last-frame latency
};

LatencyDefaults DefaultsFor(double bitRate, int32_t width, int32_t height, bool highCost) {
  // A rate that is not positive (or not a number) counts as no rate.
  if (!(bitRate > 0)) {
    if (width > 0 && height >= 1 && height <= 399) {
      return {0x20000, highCost ? 0.4 : 0.3, 0.3, highCost ? 0.04 : 0.01};
    }
    if (width > 0 && height >= 720) return {0x800000, highCost ? 4.5 : 1.8, 0.7, highCost ? 0.3 : 0.1};
    return {0x100000, highCost ? 1.5 : 0.7, 0.3, highCost ? 0.08 : 0.02};
  }
  if (bitRate < 700000) return {0x20000, highCost ? 0.4 : 0.3, 0.3, highCost ? 0.04 : 0.01};
  if (bitRate > 30000000) return {22500000, highCost ? 6.0 : 2.2, 1.0, highCost ? 0.4 : 0.15};
  // Between the two: f runs from 0 to 1 over the band.
  const double f = (bitRate - 700000.0) * 3.4129693e-8;
  return {static_cast<int32_t>(bitRate * 0.375), highCost ? 5.6 * f + 0.4 : 2.0 * f + 0.2, 0.6,
          highCost ? 0.36 * f + 0.04 : 0.14 * f + 0.01};
}

}  // namespace

std::atomic<int32_t> MDPerformanceController::sProcessorCount{1};
std::atomic<uint32_t> MDPerformanceController::sProcessorMHz{0};
std::atomic<bool> MDPerformanceController::sNoSingleCoreFallback{false};
std::atomic<bool> MDPerformanceController::sProcessorInfoTaken{false};

// ---------------------------------------------------------------------------
// The controller

MDPerformanceController::MDPerformanceController(XDVideoDecoder* decoder, bool noQuarterSize)
    : XDVideoPerformanceController(decoder), mNoQuarterSize(noQuarterSize) {
  Refresh();
}

MDPerformanceController::~MDPerformanceController() = default;

void MDPerformanceController::SequenceChanged() { Refresh(); }

void MDPerformanceController::ApplyChanges() { Apply(); }

bool MDPerformanceController::ShouldDiscardPicture(const CPictureTraits&, const CCountedPtr<CBitstreamTag>&,
                                                   int32_t, void*) {
  return false;
}

bool MDPerformanceController::ShouldAbort() { return false; }

void MDPerformanceController::Refresh() {
  XDVideoDecoder* const decoder = mDecoder;
  int32_t width = 0;
  int32_t height = 0;
  if (decoder == nullptr || !decoder->GetPictureSize(&width, &height)) {
    mValid.store(false, std::memory_order_relaxed);
    return;
  }
  const double rate = decoder->GetFrameRate();
  if (!(rate > 0)) {
    mValid.store(false, std::memory_order_relaxed);
    return;
  }
  const int32_t processors = sProcessorCount.load(std::memory_order_relaxed);
  // Four times the target in 64 bits: a huge target must not wrap into a
  // small one.
  const int64_t targetWidth = mTargetWidth.load(std::memory_order_relaxed);
  const int64_t targetHeight = mTargetHeight.load(std::memory_order_relaxed);
  bool quarter = false;
  if (mEnabled.load(std::memory_order_relaxed) && targetWidth >= 0 && targetHeight >= 0) {
    const bool fourTimesTarget = width >= 4 * targetWidth && height >= 4 * targetHeight;
    if (width > 720 || height > 576) {
      // A large picture on a single processor is reduced anyway, unless
      // that fallback is off.
      quarter = fourTimesTarget ||
                (processors < 2 && !sNoSingleCoreFallback.load(std::memory_order_relaxed));
    } else {
      quarter = fourTimesTarget;
    }
  }
  const bool inhibitWeave = (width >= 1440 || height >= 720 || rate > 35) && processors < 2;
  mInhibitWeave.store(inhibitWeave, std::memory_order_relaxed);
  mQuarterSize.store(quarter && !mNoQuarterSize, std::memory_order_relaxed);
  mValid.store(true, std::memory_order_relaxed);
}

void MDPerformanceController::Apply() {
  XDVideoDecoder* const decoder = mDecoder;
  if (decoder == nullptr || !mValid.load(std::memory_order_relaxed)) return;
  CPreImageTraits traits = decoder->GetOTFImagingTraits();
  const uint32_t geometry = mQuarterSize.load(std::memory_order_relaxed) ? kGeometryOneFourth : kGeometryNormal;
  traits.mGeometry = (traits.mGeometry & ~kGeometryByteMask) | geometry;
  // Synchronous: on the decoder's own thread the commands run at once, and
  // the traits they point at stay valid until they have.
  const CTaskSpec spec(false, umWait);
  decoder->SetOTFImagingTraits(&traits, spec);
  decoder->SetInhibitWeaveMode(mInhibitWeave.load(std::memory_order_relaxed), spec);
}

void MDPerformanceController::SetTargetSize(int32_t width, int32_t height) {
  mTargetWidth.store(width, std::memory_order_relaxed);
  mTargetHeight.store(height, std::memory_order_relaxed);
  Refresh();
}

void MDPerformanceController::SetEnabled(bool enabled) {
  if (mEnabled.load(std::memory_order_relaxed) == enabled) return;
  mEnabled.store(enabled, std::memory_order_relaxed);
  Refresh();
}

bool MDPerformanceController::IsReducedBelowTarget() {
  if (!mValid.load(std::memory_order_relaxed) || !mEnabled.load(std::memory_order_relaxed) ||
      !mQuarterSize.load(std::memory_order_relaxed) || mDecoder == nullptr) {
    return false;
  }
  int32_t width = 0;
  int32_t height = 0;
  if (!mDecoder->GetPictureSize(&width, &height)) return false;
  return width < 4 * int64_t(mTargetWidth.load(std::memory_order_relaxed)) ||
         height < 4 * int64_t(mTargetHeight.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------------------
// Processor facts

void MDPerformanceController::InitializeProcessorInfo(bool noSingleCoreFallback) {
  if (sProcessorInfoTaken.exchange(true, std::memory_order_acq_rel)) return;
  sNoSingleCoreFallback.store(noSingleCoreFallback, std::memory_order_relaxed);
  BuildFeatureWord();
  sProcessorCount.store(::GetProcessorCount(), std::memory_order_relaxed);
  sProcessorMHz.store(::GetProcessorMHz(), std::memory_order_relaxed);
}

int32_t MDPerformanceController::GetDecisionProcessorCount() {
  return sProcessorCount.load(std::memory_order_relaxed);
}

bool MDPerformanceController::GetNoSingleCoreFallback() {
  return sNoSingleCoreFallback.load(std::memory_order_relaxed);
}

int32_t MDPerformanceController::GetProcessorCount() { return ::GetProcessorCount(); }

uint32_t MDPerformanceController::GetProcessorMHz() { return ::GetProcessorMHz(); }

uint32_t MDPerformanceController::GetStoredProcessorMHz() {
  return sProcessorMHz.load(std::memory_order_relaxed);
}

void MDPerformanceController::ResetProcessorInfoForTesting() {
  sProcessorCount.store(1, std::memory_order_relaxed);
  sProcessorMHz.store(0, std::memory_order_relaxed);
  sNoSingleCoreFallback.store(false, std::memory_order_relaxed);
  sProcessorInfoTaken.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Latency and buffer sizes

bool MDPerformanceController::CalcTargetLatencyAndBufferSizes(
    XDVideoDecoder* decoder, bool highCost, int32_t bufCount, double extraLatency, double* transitLatency,
    double* cpbLatency, int32_t* cpbSize, int32_t* smallCpbSize, int32_t* bufferCount, double* capacityGHz,
    bool checkSizeRatio) {
  // 1. What the processor can do, in GHz; an unknown clock counts as 1 GHz
  // of one processor.
  const int32_t processors = ::GetProcessorCount();
  const uint32_t mhz = ::GetProcessorMHz();
  double base = 1.0;
  if (processors >= 1 && mhz >= 100 && mhz <= 20000) base = double(processors) * double(mhz) * 0.001;
  double capacity = base * 1.4;
  if (HasFeature(kFeatureHyperthreading)) capacity = capacity * 0.6;

  // 2. What the decoder says of the stream.
  double latency = 0;
  int32_t bufferSize = 0;
  int32_t depth = 0;
  double bitRate = 0;
  double frameRate = 0;
  double lastFrameLatency = 0;
  double decodingTime = 0;
  int32_t width = 0;
  int32_t height = 0;
  CRelayLogger* logger = nullptr;
  if (decoder != nullptr) {
    latency = decoder->GetInitialDelay(0.8);
    bufferSize = decoder->GetBufferSize();
    depth = decoder->GetPictureLatency();
    bitRate = decoder->GetBitRate();
    frameRate = decoder->GetFrameRate();
    const XDStatTrackerPtr& tracker = decoder->GetStatTracker();
    if (tracker != nullptr) {
      lastFrameLatency = tracker->GetStats(3, -1, nullptr, nullptr);
      decodingTime = tracker->GetStats(0, -1, nullptr, nullptr);
    }
    if (!decoder->GetPictureSize(&width, &height)) width = height = 0;
    logger = decoder->GetLogger().Get();
  }

  // 3. Pictures in flight.
  const int32_t inFlight = depth != 0 ? depth : (highCost ? 6 : 1);

  // 4. The defaults for this rate or size.
  const LatencyDefaults defaults = DefaultsFor(bitRate, width, height, highCost);
  LogPrintf(logger, kLatencyTag, kLogInfo, "Default CPB latency is %.4f secs, default CPB size is %d bytes.",
            defaults.cpbLatency, defaults.cpbSize);

  // 5. The decoder's own latency and size, unless they are implausible.
  // A latency that is not a number is as implausible as one out of range.
  const bool invalid =
      !(latency >= 0.01) || latency > 5 || bufferSize < 16384 ||
      (checkSizeRatio && highCost && bufferSize != 0 &&
       (bufferSize < defaults.cpbSize / 5 || bufferSize > 5 * defaults.cpbSize));
  if (invalid) {
    LogPrintf(logger, kLatencyTag, kLogInfo,
              "Missing or invalid CPB latency or size (%.4f secs, %d bytes,) using defaults instead.", latency,
              bufferSize);
    latency = defaults.cpbLatency;
    bufferSize = defaults.cpbSize;
  } else {
    LogPrintf(logger, kLatencyTag, kLogInfo,
              "Using requested CPB latency of %lld ticks (%.4f secs) and size of %d bytes.",
              static_cast<long long>(SecondsToTicks(latency)), latency, bufferSize);
  }

  // 6. The decoding pipeline's share of the latency.
  const double frameTime = frameRate > 0 ? 1.0 / frameRate : 1.0 / 25.0;
  const double loadRatio = defaults.load / capacity;
  const double loadDecodingTime = loadRatio * frameTime;
  const double decoding = std::max(decodingTime, loadDecodingTime);
  const double lastFrame = std::max(decoding, lastFrameLatency > 0 ? lastFrameLatency : defaults.lastFrame);
  const int32_t framesAhead = std::max(inFlight, 1) - 1;
  const double dpbLatency = double(framesAhead) * decoding + lastFrame;
  LogPrintf(logger, kLatencyTag, kLogInfo,
            "Setting DPB latency to %.5fs (%d frames x %.5fs frame decoding time estimate + %.5fs last-frame "
            "latency.) CPU load estimate is %.2f GHz, frame decoding time estimate from load is %.5fs (%.5fs x "
            "%.5f).",
            dpbLatency, framesAhead, decoding, lastFrame, defaults.load, loadDecodingTime, frameTime, loadRatio);

  // 7. A heavily loaded processor gets up to twice the buffers.
  if (loadRatio > 0.75) {
    const double extra = std::ceil(std::min(1.0, (loadRatio - 0.75) * 2.0) * double(bufCount));
    const int32_t raised = SaturateToInt32(int64_t(bufCount) + static_cast<int64_t>(extra));
    LogPrintf(logger, kLatencyTag, kLogInfo,
              "Increasing bufCount from %d to %d because of an estimated processor load of %.2f%%.", bufCount,
              raised, loadRatio * 100.0);
    bufCount = raised;
  }
  // 8. Many cores decode several pictures at once.
  if (processors > 2) {
    const int32_t raised = SaturateToInt32(int64_t(bufCount) + processors / 2);
    LogPrintf(logger, kLatencyTag, kLogInfo, "Increasing bufCount from %d to %d because there are %d cores.",
              bufCount, raised, processors);
    bufCount = raised;
  }

  // 9. The CPB with a quarter of room and a slice's slack, in 64 bits (a
  // size near 2 GB would overflow), then clamped; the latency grows with
  // the share the clamp added. The size is at least 16384 here, so the
  // quarter is a plain division.
  const int64_t size = int64_t(bufferSize);
  const int64_t wanted = size + size / 4 + 2048;
  const int64_t clamped = std::clamp<int64_t>(wanted, 0x20000, 0x2000000);
  const int32_t cpb = static_cast<int32_t>(clamped);
  const double cpbSeconds = latency * 1.25 * ((double(clamped) / double(wanted) - 1.0) * 0.25 + 1.0);

  // 10. Extra latency for a known rate: halved, and raised again for rates
  // above 1 Mbit/s.
  if (bitRate > 0) {
    extraLatency = extraLatency * 0.5;
    const double y = (std::log2(bitRate) - 20.0) * 0.25;
    if (y > 0) extraLatency = extraLatency * (0.2 * y + 1.0);
  }

  // 11. The sum.
  const double transit = extraLatency + double(bufCount) * frameTime + dpbLatency + cpbSeconds;
  const int32_t small = cpb / 2 >= 0x40800 ? cpb / 2 : std::min(cpb, 0x40800);

  // 12. Results.
  if (transitLatency != nullptr) *transitLatency = transit;
  if (cpbLatency != nullptr) *cpbLatency = cpbSeconds;
  if (cpbSize != nullptr) *cpbSize = cpb;
  if (smallCpbSize != nullptr) *smallCpbSize = small;
  if (bufferCount != nullptr) *bufferCount = bufCount;
  if (capacityGHz != nullptr) *capacityGHz = capacity;
  LogPrintf(logger, kLatencyTag, kLogInfo,
            "Transit latency set to %lld ticks (%.4f secs), CPB size set to %d bytes, DPB latency component is "
            "%.4f secs.",
            static_cast<long long>(SecondsToTicks(transit)), transit, cpb, dpbLatency);
  return true;
}
