#pragma once
// The decoded picture buffer (DPB) of one H.264 processor.
//
// Per coded picture the processor asks, on its run thread:
//   ShouldIgnorePicture  is this the second field of a frame already handed
//                        on (force-flushed) with one field?
//   MakeRefLists         per slice: picture numbers, the initial reference
//                        lists and their modification (H.264 8.2.4)
//   CreatePicture        per picture: the frame buffer, the picture's traits
//                        (flags, integrity, dependency depth) and its record
//   Store                once decoded: reference marking (IDR, sliding
//                        window, memory management operations), the frame
//                        record, and output in POC order (bumping)
//   BumpFrames/EmitQueued  flushing on end of stream, abort and commands
//
// Frames leave through H2FrameBuffer::Emit, either at once or, with
// pipelined output, through a 256-entry ring of buffers whose conversion runs
// as a task on the processor's workers.
//
// Only the processor's run thread calls the store; it has no lock. The pools
// it takes from are lock-free, so pictures and buffers may be let go from
// other threads.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "convert/md_picture_buffer.h"
#include "h264/blitter/blitter_base.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/processor/processor_services.h"
#include "codec/video_codec.h"

class CBitstreamTag;
class H2Slice;
struct H2PicTiming;

// What the frame store asks of its processor beyond what the frame buffers
// ask: the blitter notifications and the primary blitter's pipeline depth.
class H2FrameStoreHost : public virtual H2ProcessorServices {
 public:
  // Relayed to every attached blitter, slot order.
  virtual void NotifyFrameBufferAdded(const H2FrameBufferPtr& buffer) = 0;
  virtual void NotifyFrameStored(const H2FramePtr& frame) = 0;
  virtual void NotifyFrameQueuedForOutput(const H2FramePtr& frame) = 0;
  virtual void NotifyFrameRemoved(const H2FramePtr& frame) = 0;
  virtual void NotifyFrameReady(const H2FrameBufferPtr& buffer) = 0;
  // The primary blitter's GetPipelineDepth (negative: no figure).
  virtual int32_t GetPrimaryPipelineDepth() = 0;
  // Marks around one emission in the processor's timing statistics.
  virtual void BeginEmitTiming() {}
  virtual void EndEmitTiming() {}
};

class H2FrameStore : public virtual CCountedObject {
 public:
  // Slice types as the slice header gives them.
  enum SliceType : int32_t { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };
  // Output modes of Store and BumpFrames.
  enum OutputMode : int32_t { kOutputNormal = 0, kOutputImmediate = 1, kOutputFlush = 2 };
  // Output states of a frame record.
  static constexpr int32_t kNotOutput = 0;
  static constexpr int32_t kOutputKept = 1;
  static constexpr int32_t kOutputDone = 2;
  // Conversion modes of a frame record.
  static constexpr int32_t kConvertAtOutput = 1;
  static constexpr int32_t kConversionStarted = 2;
  static constexpr int32_t kNoConversion = 3;

  static constexpr int32_t kOutputRingSize = 256;
  // The largest pipeline depth the queue budget takes from the primary.
  static constexpr int32_t kMaxPipelineDepth = 224;
  // A short-term reference whose picture serial is this much older than the
  // newest picture is taken to be stale (adaptive marking only).
  static constexpr int32_t kStaleSerialDistance = 270;
  // DPB sizes the store accepts; a larger size is taken as the largest.
  static constexpr int32_t kMaxDpbSize = 16;
  // Debug channels.
  static constexpr int32_t kStoreDumpChannel = 16;
  static constexpr int32_t kFsDumpChannel = 17;

  // processor: the owner (not counted); channelSource: the logger the dump
  // channels and log lines go to (may be null).
  H2FrameStore(H2FrameStoreHost* processor, const CRelayLoggerPtr& channelSource,
               bool pipelinedOutput, uint8_t planarOptionA, uint8_t planarOptionB, int32_t dpbSize);
  ~H2FrameStore() override;
  H2FrameStore(const H2FrameStore&) = delete;
  H2FrameStore& operator=(const H2FrameStore&) = delete;

  // --- Picture creation and reference lists ----------------------------------
  // For the first slice of every new picture: true when it is the missing
  // field of a frame that was already handed on with one field.
  bool ShouldIgnorePicture(const H2Slice& slice);
  // Both reference lists of a slice; false when a modification command names
  // a picture that is not in the DPB.
  bool MakeRefLists(const H2Slice& slice, H2RefPicLists& lists);
  // The picture of a new coded picture (its first slice, after MakeRefLists);
  // null when no buffer store, frame buffer or picture record can be had.
  H2PicturePtr CreatePicture(const H2Slice& slice, const CCountedPtr<CBitstreamTag>& tag,
                             const MDUserDataPtr& userData, const H2PicTiming& picTiming,
                             const H2RefPicLists& lists, int64_t cycleStartTick, int64_t inputTick,
                             bool skipAvailabilityCheck);
  // Look-up by PicNum (short-term) or LongTermPicNum (long-term).
  H2PicturePtr FindPicture(int32_t number, bool fieldDecoding, bool longTerm);

  // --- Marking, storage and output -------------------------------------------
  // Stores a decoded picture; false when an error was noticed (the picture
  // may still have been stored).
  bool Store(const H2PicturePtr& picture, const H2Slice& slice, int32_t outputMode,
             XDSkipOutput* skipMode, bool skipConversion);
  // A new DPB size discards every waiting frame first.
  void SetDPBSize(int32_t size);
  void BumpFrames(int32_t mode, XDSkipOutput* skipMode);
  // flushMode: non-zero empties the ring (the output modes pass themselves).
  void EmitQueued(int32_t flushMode, XDSkipOutput* skipMode);
  bool IsPipelinedOutput() const { return mPipelinedOutput; }
  // The tag of the picture that will be emitted next; null when none.
  CCountedPtr<CBitstreamTag> GetOutputTag(const H2Picture* currentPicture);
  // Adds ticks to tick slots firstSlot..lastSlot of every frame buffer the
  // store holds (each buffer once).
  void AddElapsed(int64_t ticks, int32_t firstSlot, int32_t lastSlot,
                  const H2Picture* currentPicture);
  // The conversion of a stored frame as a task on the processor's workers.
  bool StartConversionTask(const H2FrameBufferPtr& buffer);
  // -1 without a figure; else what the ring may hold beyond the DPB.
  int32_t GetQueueBudget();

  // --- State for the processor and tests -------------------------------------
  int32_t GetFrameCount() const { return mFrames.GetCount(); }
  const H2FramePtr& GetFrame(int32_t index) const { return mFrames[index]; }
  const H2FramePtr& GetCurrentFrame() const { return mCurrentFrame; }
  // Frame records in the DPB (the uncounted current frame left out).
  int32_t GetFullness() const;
  int32_t GetDPBSize() const { return mDpbSize; }
  int32_t GetQueuedCount() const { return uint8_t(mRingTail - mRingHead); }
  // Ring entries plus frame records not yet fully output.
  int32_t GetPendingOutputCount() const;
  int32_t GetIdrCount() const { return mIdrCount; }
  int32_t GetStoredCount() const { return mStoredCount; }
  int32_t GetAfterIDR() const { return mAfterIDR; }
  int32_t GetMaxLongTermFrameIdx() const { return mMaxLongTermFrameIdx; }
  int32_t GetLastOutputPOC() const { return mLastOutputPOC; }
  // Emission counters; the processor reads and clears them per NAL unit.
  int32_t TakeEmittedCount();
  uint64_t TakeEmitTicks();
  void ClearEmitCounters();
  const H2BufferStorePtr& GetBufferStore() const { return mBufferStore; }
  // Drops the buffer store (buffers in use keep their own pool).
  void ReleaseBufferStore();

 private:
  // Reference lists.
  bool IsSecondField(int32_t structure, int32_t frameNum) const;
  void NumberPictures(const H2Slice& slice, int32_t structure);
  void BuildInitialLists(const H2Slice& slice, int32_t structure, TCountedPtrArray<H2Picture>& list0,
                         TCountedPtrArray<H2Picture>& list1);
  void AlternateFields(const TCountedPtrArray<H2Frame>& frames, int32_t parity, int32_t marking,
                       TCountedPtrArray<H2Picture>& out);
  bool ModifyRefList(const H2Slice& slice, int32_t structure, int32_t list, H2RefPicLists& lists);

  // Marking.
  bool RunMemoryOperations(const H2PicturePtr& picture, const H2Slice& slice, bool* sawMmco5);
  void MarkLongTerm(H2Picture* picture, int32_t index);
  void UnmarkLongTermFrameIdx(int32_t index, const H2Picture& current, int32_t operation,
                              int64_t picNumX);
  bool SlidingWindow(int32_t maxNumRefFrames);
  bool UnmarkStaleReferences(int32_t newestSerial);
  bool RemoveUnusedFrames(bool one);
  void RemoveFrameAt(int32_t index);
  void ReleaseCurrentFrame();
  void DumpStore();

  // Output.
  int32_t FindNextOutput(bool dump, int32_t maxState, bool flushing, int32_t* lowestPoc);
  int32_t OutputPocOf(const H2Frame& frame, bool flushing) const;
  // The unpaired field (not the current frame's) with the lowest POC, or -1.
  int32_t FindUnpairedField(int32_t* poc) const;
  void OutputFrame(const H2FramePtr& frame, int32_t mode, XDSkipOutput* skipMode);
  bool IsQueueHeadReady(bool dontWait);
  void EmitFrameBuffer(const H2FrameBufferPtr& buffer, XDSkipOutput* skipMode);
  void PopQueueHead();

  int32_t Fsdump(LogLevel level, const char* format, ...) TARNIX_PRINTF_FORMAT(3, 4);

  H2BufferStorePtr mBufferStore;
  H2PicturePoolPtr mPictureStore;
  H2FramePoolPtr mFramePool;
  TCountedPtrArray<H2Frame> mFrames;
  TCountedPtrArray<H2Frame> mFieldList0;
  TCountedPtrArray<H2Frame> mFieldList1;
  H2FrameBufferPtr mOutputRing[kOutputRingSize];
  uint8_t mRingHead = 0;
  uint8_t mRingTail = 0;
  H2FrameStoreHost* mProcessor;
  H2OTFTaskPoolPtr mConversionTaskStore;
  H2FramePtr mCurrentFrame;
  CRelayLoggerPtr mLogger;
  CRelayLoggerPtr mStoreDump;
  CRelayLoggerPtr mFsDump;
  int32_t mDumpCounter = 0;
  bool mCurrentNotCounted = false;
  int32_t mReleasedFrameNum = -100000000;
  int32_t mReleasedFields = 0;
  int32_t mDpbSize = 1;
  bool mPipelinedOutput;
  uint8_t mPlanarOptionA;
  uint8_t mPlanarOptionB;
  int32_t mLastOutputPOC = INT32_MIN;
  int32_t mLastOutputFrameNum = INT32_MIN;
  int32_t mMaxLongTermFrameIdx = -1;
  int32_t mEmittedCount = 0;
  int32_t mStoredCount = 0;
  int32_t mOutputOrder = 0;
  int32_t mIdrCount = 0;
  int32_t mAfterIDR = 0;
  uint64_t mEmitTicks = 0;
};
using H2FrameStorePtr = CCountedPtr<H2FrameStore>;
