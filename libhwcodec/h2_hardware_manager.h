#pragma once
// The accelerator side of hardware decoding for one blitter: what its decode
// jobs use of it (logger, tag hub, running statistics, report numbers, the
// clock, the on-the-fly completion of frame buffers).
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/time/time_base.h"
#include "libhwcodec/h2_hardware_ref_tag.h"
#include "libhwcodec/h2_hardware_running_stats.h"

class D2IduroriBase;
class H2FrameBuffer;

class H2HardwareManager : public virtual CCountedObject {
 public:
  H2HardwareManager(const CRelayLoggerPtr& logger, const H2HardwareRefTagHubPtr& tags,
                    const H2HardwareRunningStatsPtr& stats);
  ~H2HardwareManager() override;

  // Program-clock nanoseconds; tests give the manager a clock of their own.
  virtual int64_t Now() const { return UTimeBase::Now(); }
  // Completes the structure's fields of a frame buffer whose job ended; the
  // fields its job did not finish complete with the missing-macroblock codes
  // so that output goes on.
  virtual void CompleteOTF(H2FrameBuffer* frameBuffer, int32_t structure);
  // A frame buffer is the manager's when its blitter decoded into it.
  bool OwnsFrameBuffer(const H2FrameBuffer& frameBuffer) const;

  int32_t NextReportNumber() { return mLastReport.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int32_t GetLastReportNumber() const { return mLastReport.load(std::memory_order_acquire); }

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  H2HardwareRefTagHub& GetTagHub() const { return *mTags; }
  H2HardwareRunningStats& GetRunningStats() const { return *mStats; }

  // The blitter that started the manager (not counted).
  D2IduroriBase* blitter = nullptr;

 private:
  CRelayLoggerPtr mLogger;
  H2HardwareRefTagHubPtr mTags;
  H2HardwareRunningStatsPtr mStats;
  std::atomic<int32_t> mLastReport{0};
};
using H2HardwareManagerPtr = CCountedPtr<H2HardwareManager>;
