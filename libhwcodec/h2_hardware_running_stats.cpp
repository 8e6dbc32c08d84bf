/*
 * Collects counters on hardware decoding jobs in atomics and derives two figures from them: how
 * many recent jobs went well, and how deep the pipeline may be. A finished job leaves its
 * disposition in a 32-entry ring and gives back its queued and issued counts. The depth estimate
 * reads those counts and stores an intermediate estimate, which the issued-beyond-estimate figure
 * then reads.
 */
#include "libhwcodec/h2_hardware_running_stats.h"

#include <algorithm>

#include "libhwcodec/h2_hardware_picture.h"

H2HardwareRunningStats::H2HardwareRunningStats() = default;

void H2HardwareRunningStats::Record(const H2HardwarePicture& job) {
  const int32_t state = job.GetState();
  if (state == kH2PicFree) return;
  const int32_t disposition = job.disposition;
  if (disposition >= 0 && disposition < kDispositionCount) {
    mDispositions[disposition].fetch_add(1, std::memory_order_acq_rel);
  }
  // The ring size is a power of two, so the mask wraps the ever-growing position: position 33
  // lands in slot 1.
  const int32_t slot = mRingPosition.fetch_add(1, std::memory_order_acq_rel) & (kRingSize - 1);
  mRing[slot].store(disposition, std::memory_order_release);
  int32_t fill = mRingFill.load(std::memory_order_acquire);
  // The fill level only rises here: slot 1 raises it to 2 on the first round, but leaves it at 32
  // once the ring is full. A failed exchange reloads fill and tests again.
  while (fill < slot + 1 &&
         !mRingFill.compare_exchange_weak(fill, slot + 1, std::memory_order_acq_rel)) {
  }
  if (state >= kH2PicIssued) AddIssued(job.structure, -1);
  if (state >= kH2PicQueued) AddQueued(job.structure, -1);
}

double H2HardwareRunningStats::GetSuccessRate(int32_t threshold, int32_t* count) const {
  if (startFailed) {
    if (count != nullptr) *count = 1000;
    return 0.0;
  }
  const int32_t fill = std::clamp(mRingFill.load(std::memory_order_acquire), 0, kRingSize);
  if (count != nullptr) *count = fill;
  // An empty ring counts as full success, which also avoids dividing by zero.
  if (fill == 0) return 1.0;
  int32_t good = 0;
  for (int32_t i = 0; i < fill; ++i) good += mRing[i].load(std::memory_order_acquire) <= threshold;
  return static_cast<double>(good) / fill;
}

int32_t H2HardwareRunningStats::GetIssuedBeyondEstimate() const {
  return std::max(0, GetIssuedTotal() - pipelineEstimate.load(std::memory_order_acquire));
}

int32_t H2HardwareRunningStats::EstimatePipelineDepth(int32_t maxDecFrameBuffering, int32_t queueAllowance) {
  const int32_t frames = maxDecFrameBuffering <= 1 ? kInitialPipelineEstimate : maxDecFrameBuffering;
  // A reset while jobs were in flight leaves counts below 0 when they are
  // recorded: those count as none, which keeps the ratio between 1 and 2.
  const double top = std::max(0, GetQueued(1)), bottom = std::max(0, GetQueued(2)),
               frame = std::max(0, GetQueued(3));
  const double divisor = std::max(top, bottom) + frame;
  // Pictures per queued frame: 1 for frame pictures, 2 for field pairs.
  const double perFrame = divisor > 0.0 ? (top + bottom + frame) / divisor : 1.0;
  // Kept in int32 range whatever the counts hold.
  const auto toInt = [](double value) { return int32_t(std::clamp(value, -1e9, 1e9)); };
  const int32_t estimate = toInt(double(frames) * perFrame);
  pipelineEstimate.store(estimate, std::memory_order_release);
  // The store above must come first, because GetIssuedBeyondEstimate reads it. With 4 frames, 6
  // top and 6 bottom fields queued, 10 jobs issued and an allowance of 2, perFrame is 2, the
  // estimate 8 and pictures 8 + 2 + 2 = 12, giving 12 / 2 + 4 = 10.
  const double pictures = double(estimate) + double(GetIssuedBeyondEstimate()) + double(queueAllowance);
  return toInt(pictures / perFrame) + 4;
}

void H2HardwareRunningStats::Reset() {
  mSpare.store(0);
  pipelineEstimate.store(kInitialPipelineEstimate);
  for (auto& c : mIssuedInFlight) c.store(0);
  for (auto& c : mQueuedInFlight) c.store(0);
  for (auto& c : mDispositions) c.store(0);
  for (auto& c : mRing) c.store(0);
  mRingFill.store(0);
  // Position and fill go back together: a position left at 20 would make the next record raise the
  // fill to 21 and count 20 zeroed entries as jobs.
  mRingPosition.store(0);
}
