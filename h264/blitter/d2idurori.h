#pragma once
// The software blitter. As the processor's primary blitter it turns every
// picture into samples with the kernel units; as a secondary one it keeps
// only the picture bookkeeping (pictures prepared, slices counted) and
// decodes nothing. Per picture it prepares a D2IduroriPicture and takes a
// loop-filter task; per slice it sets up one single-pass task (threading
// modes 0 and 1) or a parse and a reconstruction task (modes 2-5) and runs
// them inline or on the decoder's scheduler (d2idurori_task.h).
//
// Its first construction in a process compares the record sizes of every
// kernel unit's chosen build with its own (d2idurori_struct_check.h) and
// throws kD2StructCheckFailed (an int) when one differs.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "h264/blitter/blitter_base.h"
#include "h264/blitter/blitter_results.h"
#include "h264/blitter/d2idurori_picture.h"
#include "h264/blitter/d2idurori_task.h"
#include "codec/debug_channels.h"

class CScheduler;

class D2Idurori : public D2IduroriBase {
 public:
  // Dump channels the blitter asks the decoder's logger for.
  static constexpr int32_t kQmatrixChannel = 20;
  static constexpr int32_t kNalListChannel = 21;

  // decoder: the processor that owns the blitter (not counted); logger: the
  // decoder's logger, may be null. Throws kD2StructCheckFailed (an int) when
  // a kernel build's record sizes differ from the blitter's.
  // scheduler: where queued tasks go when there is no decoder (tests); with
  // a decoder its scheduler is used.
  explicit D2Idurori(H2Processor* decoder, const CRelayLoggerPtr& logger = CRelayLoggerPtr(),
                     CScheduler* scheduler = nullptr);
  ~D2Idurori() override;

  void NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& sps, bool changed) override;
  void NewPictureParSet(const CCountedPtr<H2PictureParSet>& pps, bool changed) override;
  int32_t CanDecode(const CCountedPtr<H2Picture>& picture, bool dropRequested,
                    int32_t lookAhead) override;
  int32_t BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice,
                       int32_t threadingMode, int32_t threadCount, int32_t deblockingMode,
                       H2RefPicLists& lists) override;
  int32_t ProcessSlice(CNALSource* source, const CCountedPtr<H2Picture>& picture,
                       const CCountedPtr<H2Slice>& slice, int64_t bitPosition,
                       H2RefPicLists& lists) override;
  int32_t EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t* damaged,
                     int32_t primaryPicType) override;
  void PeekNALUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord* record) override;
  void CompleteRunSession(const int32_t* endCode) override;
  void CleanupRunSession() override;
  bool IsOwnedBy(const CCountedPtr<H2FrameBuffer>& buffer) override;
  D2IduroriStats* GetStats() override;
  void ResetStats() override;
  void SetPrimary(bool primary) override;

  // The mode of the open picture after the thread-count rule.
  int32_t GetThreadingMode() const { return threadingMode; }
  H2Processor* GetDecoder() const { return decoder; }
  // The open picture; null between pictures.
  const D2IduroriPicturePtr& GetCurrentPicture() const { return currentPicture; }
  const D2IduroriDeblockTaskPtr& GetCurrentDeblockTask() const { return currentDeblockTask; }

  // What the tasks take from their blitter.
  MDLogChannels* GetLogChannels() { return &logChannels; }
  const CRelayLoggerPtr& GetLogger() const { return logger; }
  CDependencyStore* GetDependencyStore() const { return dependencyStore.Get(); }
  // Queues the rest of a running task (CScheduler::QueueContinuation); 0, or
  // non-zero without a scheduler or when it refuses.
  int32_t QueueContinuation(D2IduroriTask* task, const CSchedulerTaskSpec& spec);

 private:
  // Runs the task on this thread after its dependencies (inline) or hands it
  // to the scheduler.
  int32_t Submit(D2IduroriTask* task, CNALSource* source);
  void WaitForScheduler();
  void CollectStats();
  // Whether the parse and reconstruction kernels take the slice: both have
  // a kernel for its record (MBAFF frames have none yet).
  bool SplitKernelsTake(const H2Slice& slice);
  // Whether the loop filter of the picture follows its reconstruction row
  // by row (the picture's first slice): queued split tasks, a frame
  // without pairs, one slice group, 4:2:0, a picture to be decoded.
  bool FollowsRows(const H2Picture& picture, const H2Slice& slice) const;
  // Whether the picture's parse tasks publish the rows they finished
  // (H2FrameBuffer::parseRows).
  bool ParseFollowsRows(const H2Picture& picture, const H2Slice& slice) const;

  D2IduroriStats stats;
  D2IduroriPicturePtr currentPicture;
  D2IduroriDeblockTaskPtr currentDeblockTask;
  MDLogChannels logChannels;
  CStringBuilder nalListLine;
  CCountedPtr<CDependencyStore> dependencyStore;
  CCountedPtr<D2IduroriPicturePool> pictureStore;
  CCountedPtr<D2IduroriSingleTaskPool> singleTaskStore;
  CCountedPtr<D2IduroriFrontTaskPool> frontTaskStore;
  CCountedPtr<D2IduroriBackTaskPool> backTaskStore;
  CCountedPtr<D2IduroriDeblockTaskPool> deblockTaskStore;
  H2Processor* decoder;
  CScheduler* scheduler;
  CRelayLoggerPtr logger;
  CRelayLoggerPtr qmatrixChannel;
  CRelayLoggerPtr nalListChannel;
  int32_t threadingMode = 0;
  int32_t isPrimary = 0;
  // A slice of the open picture went to the kernels.
  bool sliceTaken = false;
};
using D2IduroriPtr = CCountedPtr<D2Idurori>;
