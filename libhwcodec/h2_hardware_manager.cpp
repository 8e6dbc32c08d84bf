#include "libhwcodec/h2_hardware_manager.h"

#include "h264/dpb/frame_buffer.h"

H2HardwareManager::H2HardwareManager(const CRelayLoggerPtr& logger, const H2HardwareRefTagHubPtr& tags,
                                     const H2HardwareRunningStatsPtr& stats)
    : mLogger(logger), mTags(tags), mStats(stats) {}

H2HardwareManager::~H2HardwareManager() = default;

bool H2HardwareManager::OwnsFrameBuffer(const H2FrameBuffer& frameBuffer) const {
  return blitter != nullptr && frameBuffer.owningBlitter == blitter;
}

void H2HardwareManager::CompleteOTF(H2FrameBuffer* frameBuffer, int32_t structure) {
  if (frameBuffer == nullptr) return;
  const int32_t mask = structure & kH2BothFieldsMask;
  if (mask == 0 || frameBuffer->AreFieldsComplete(mask, kH2StageFinished)) return;
  static const char* const kNames[] = {"None", "Top", "Bottom", "Frame"};
  LogPrintf(mLogger, "H2HardwareManager::CompleteOTF", kLogWarning,
            "%s picture was not complete, fb=0x%p.", kNames[mask], static_cast<void*>(frameBuffer));
  frameBuffer->CompleteFields(mask, kH2StageReconstructed, true);
  frameBuffer->CompleteFields(mask, kH2StageFinished, true);
}
