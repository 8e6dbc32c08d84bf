#include "streaming/receive/hardware_decoding_disabling.h"

#include "base/logging/relay_logger.h"
#include "base/time/time_base.h"
#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/endpoint/link/endpoint.h"

ZPVideoHardwareDecodingDisablingAgent::ZPVideoHardwareDecodingDisablingAgent(
    const CCountedPtr<ZPDelayGovernor>& governor)
    : mGovernor(governor) {}

ZPVideoHardwareDecodingDisablingAgent::~ZPVideoHardwareDecodingDisablingAgent() { mGovernor.Clear(); }

int64_t ZPVideoHardwareDecodingDisablingAgent::CurrentTime() const { return UTimeBase::Now(); }

bool ZPVideoHardwareDecodingDisablingAgent::ShouldDisable() {
  const int64_t now = CurrentTime();
  if (mGovernor == nullptr || mDisabled) return mDisabled;
  if (mNextCheckTime != 0 && now < mNextCheckTime) return mDisabled;
  // The whole life of the stream counts, not the periodically reset window:
  // a stream that keeps bubbling is caught however its load comes and goes.
  const ZPDispositionStats stats = mGovernor->GetDispositionStats(true, 0);
  const int32_t bubbles = stats.mTotal[kZPTagDispositionDiscardDecoderBubble].count;
  const int32_t successes = stats.mTotal[kZPTagDispositionSuccess].count;
  if (successes >= kMinSuccesses && bubbles >= kMinBubbles &&
      static_cast<double>(bubbles) / static_cast<double>(successes) >= kMinBubbleRatio) {
    const ZPEndpointPtr& endpoint = mGovernor->GetEndpoint();
    if (endpoint != nullptr) {
      // Fixed log tag: tests and log readers match it.
      CLogLine(endpoint->GetLogger(), kLogError, "ZPVideoHardwareDecodingDisablingAgent::ShouldDisable")
          << "ZPVideoConsumer: Disabling hardware decoding: detected " << bubbles
          << " decoder bubbles versus " << successes << " successful frames.";
    }
    mDisabled = true;
  }
  mNextCheckTime = now > INT64_MAX - kCheckInterval ? INT64_MAX : now + kCheckInterval;
  return mDisabled;
}
