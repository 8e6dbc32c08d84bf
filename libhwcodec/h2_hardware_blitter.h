#pragma once
// The blitter through which the H.264 processor decodes on an accelerator.
// It reconstructs nothing itself: every stable picture becomes a decode job
// taken from its manager's pool, the picture's slice NAL units are collected
// in it, and at the end of the picture the job is queued into the manager,
// which issues it and completes the frame buffer. Besides that it binds a
// reference tag to every frame buffer, tells the manager the output order
// and the removal of frames, drains or replaces the manager at the end of a
// flush and says how many pictures the hardware pipeline may hold.
//
// The manager is made at the start of a run session and started at the
// first stable picture (when the active sequence is known). When replacing
// it at the end of a flush fails, the blitter goes on without one: every
// later picture is refused (kD2PipelineNotSetUp) until the next run session.
//
// Two NAL-list dump channels, when the device's logger hands them out, show
// unit by unit what went in (53, "h2hwnallist-input") and what was sent to
// the hardware (54, "h2hwnallist-output"); a unit shows the same line in
// both, so the two can be compared line by line.
//
//   D2IduroriBasePtr blitter = parameters->MakeBlitter();
//   processor->AddBlitter(blitter);   // then made primary
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "h264/socket/hardware_decoding_path.h"
#include "h264/syntax/nal_block.h"
#include "h264/syntax/parameter_set_tracker.h"
#include "libhwcodec/h2_hardware_manager.h"
#include "libhwcodec/h2_hardware_manager_parameters.h"
#include "libhwcodec/h2_hardware_nal_dump.h"
#include "libhwcodec/h2_hardware_picture.h"
#include "libhwcodec/h2_hardware_running_stats.h"
#include "media/image_traits.h"

class H2HardwareBlitter : public H2ParameterSetTracker, public H2HardwareManagerReport {
 public:

  explicit H2HardwareBlitter(const H2HardwareManagerParametersPtr& parameters);
  ~H2HardwareBlitter() override;
  H2HardwareBlitter(const H2HardwareBlitter&) = delete;
  H2HardwareBlitter& operator=(const H2HardwareBlitter&) = delete;

  int32_t BeginRunSession(H2Processor* processor) override;
  void SequenceParSetChanging(const CCountedPtr<H2SequenceParSet>& sps) override;
  int32_t CanDecode(const CCountedPtr<H2Picture>& picture, bool dropRequested, int32_t lookAhead) override;
  int32_t BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice,
                       int32_t threadingMode, int32_t threadCount, int32_t deblockingMode,
                       H2RefPicLists& lists) override;
  int32_t ProcessSlice(CNALSource* source, const CCountedPtr<H2Picture>& picture,
                       const CCountedPtr<H2Slice>& slice, int64_t bitPosition, H2RefPicLists& lists) override;
  int32_t EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t* hardwareCompletion,
                     int32_t primaryPicType) override;
  void PeekNALUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord* record) override;
  void EndNALUnit() override {}
  void FrameBufferAdded(const CCountedPtr<H2FrameBuffer>& buffer) override;
  void FrameQueuedForOutput(const CCountedPtr<H2Frame>& frame) override;
  void FrameRemoved(const CCountedPtr<H2Frame>& frame) override;
  void FrameBufferReleased(H2FrameBuffer* buffer) override;
  void FrameReady(const CCountedPtr<H2FrameBuffer>& buffer) override;
  void EndFlush(const int32_t* flushCode) override;
  void BitstreamPictureStart(int32_t level) override;
  bool InheritState(const CCountedPtr<D2IduroriBase>& other) override;
  void CompleteRunSession(const int32_t* endCode) override;
  void CleanupRunSession() override;
  int32_t GetPipelineDepth() override;
  bool IsHardware() override;
  void BeginApplyChanges() override;

  // Starts the current manager with the active sequence's traits and time
  // base; 0 when it runs already or there is no manager.
  UlqResult StartManager();

  // The manager's report to the emitter.
  bool FailedToInitialize() override { return mStats->startFailed; }
  double GetSuccessRatio(int32_t limit, int32_t* count) override { return mStats->GetSuccessRate(limit, count); }

  const H2HardwareRunningStatsPtr& GetRunningStats() const { return mStats; }
  const H2HardwareManagerParametersPtr& GetParameters() const { return mParameters; }
  const H2HardwareManagerPtr& GetManager() const { return mManager; }
  bool IsManagerStarted() const { return mManagerStarted; }
  int32_t GetLastInputNumber() const { return mLastInputNumber; }
  int32_t GetOutputCounter() const { return mOutputCounter; }
  const CNALBlockPtr& GetUpcomingUnit() const { return mUpcomingUnit; }

 private:
  // Closes the in-progress job into the ready picture.
  void FlushSample(int32_t trigger);
  // The session's fields cleared and the manager stopped; never throws.
  void ClearRunSession();
  // A job that cannot go on: Discarded, released (back to its pool).
  static void Discard(H2HardwarePicturePtr& job);
  void CopySeedToManager();
  int32_t ProcessorState() const;

  H2HardwareRunningStatsPtr mStats;
  H2HardwareManagerParametersPtr mParameters;
  H2HardwareManagerPtr mManager;
  bool mInherited = false;
  bool mManagerStarted = false;
  bool mSequenceChanging = false;
  bool mStable = false;
  CRelayLoggerPtr mLogger;
  H2HardwareNALDump mDump;
  int32_t mLastInputNumber = 0;
  int32_t mOutputCounter = 0;
  CNALBlockPtr mUpcomingUnit;
  H2HardwarePicturePtr mInProgressPicture;
  H2HardwarePicturePtr mReadyPicture;
};
using H2HardwareBlitterPtr = CCountedPtr<H2HardwareBlitter>;
