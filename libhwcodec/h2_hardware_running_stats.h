#pragma once
// Running statistics of hardware decoding, shared by the blitter, its
// managers and their jobs and read by the decoder emitter, which turns
// hardware decoding off when too many recent jobs fail.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"

class H2HardwarePicture;

class H2HardwareRunningStats : public virtual CCountedObject {
 public:
  static constexpr int32_t kDispositionCount = 7;
  static constexpr int32_t kRingSize = 32;
  static constexpr int32_t kInitialPipelineEstimate = 3;

  H2HardwareRunningStats();

  // A job that left the Free state returns to its pool.
  void Record(const H2HardwarePicture& job);
  // The share of the recent jobs whose disposition is at most threshold;
  // count receives how many were looked at (1000 after a failed start).
  double GetSuccessRate(int32_t threshold, int32_t* count) const;
  // Issued jobs beyond the pipeline estimate (0 when fewer).
  int32_t GetIssuedBeyondEstimate() const;
  // A new run session; the start-failed flag stays.
  void Reset();
  // How many pictures the hardware pipeline may hold beyond the decoder's
  // own frames, for the blitter's GetPipelineDepth: the stream's
  // max_dec_frame_buffering (0 without an active sequence; 3 stands in for
  // anything up to 1) scaled to pictures per frame of what is queued, plus
  // the jobs issued beyond that estimate and the manager's queue allowance,
  // back in frames, plus 4. Stores the new pipeline estimate.
  int32_t EstimatePipelineDepth(int32_t maxDecFrameBuffering, int32_t queueAllowance);

  // Range-checked counter steps (structures 1-3).
  void AddQueued(int32_t structure, int32_t delta) { Step(mQueuedInFlight, structure, delta); }
  void AddIssued(int32_t structure, int32_t delta) { Step(mIssuedInFlight, structure, delta); }
  int32_t GetQueued(int32_t structure) const { return Read(mQueuedInFlight, structure); }
  int32_t GetIssued(int32_t structure) const { return Read(mIssuedInFlight, structure); }
  int32_t GetIssuedTotal() const { return GetIssued(1) + GetIssued(2) + GetIssued(3); }
  int32_t GetDispositionCount(int32_t disposition) const {
    return disposition >= 0 && disposition < kDispositionCount
               ? mDispositions[disposition].load(std::memory_order_acquire)
               : 0;
  }

  std::atomic<int32_t> pipelineEstimate{kInitialPipelineEstimate};
  bool startFailed = false;

 private:
  static void Step(std::atomic<int32_t> (&counts)[3], int32_t structure, int32_t delta) {
    if (structure >= 1 && structure <= 3) counts[structure - 1].fetch_add(delta, std::memory_order_acq_rel);
  }
  static int32_t Read(const std::atomic<int32_t> (&counts)[3], int32_t structure) {
    return structure >= 1 && structure <= 3 ? counts[structure - 1].load(std::memory_order_acquire) : 0;
  }

  std::atomic<int32_t> mDispositions[kDispositionCount] = {};
  std::atomic<int32_t> mQueuedInFlight[3] = {};
  std::atomic<int32_t> mIssuedInFlight[3] = {};
  std::atomic<int32_t> mRing[kRingSize] = {};
  std::atomic<int32_t> mRingPosition{0};
  std::atomic<int32_t> mRingFill{0};
  std::atomic<int32_t> mSpare{0};
};
using H2HardwareRunningStatsPtr = CCountedPtr<H2HardwareRunningStats>;
