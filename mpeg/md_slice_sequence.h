#pragma once
// Decodes the run of slices that follows a prepared picture: on the
// decoder's own thread with one reused slice job, or spread over a pool of
// "MD Worker" threads, one MDBlitUnit task per slice, while the decoder's
// thread scans on for the next slice start code. Units are retired in
// stream order on the decoder's thread only: the statistics, and the
// concealment of what a slice left undecoded up to its successor's first
// macroblock, need both neighbours to have finished.
//
// The decoder owns one MDSliceSequence beside its MDSliceContext and calls
// it from its run thread only.
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/objects/recycled_object.h"
#include "base/tasks/task.h"
#include "base/tasks/task_master.h"
#include "codec/bit_source.h"
#include "mpeg/md_slice_context.h"

class CFrameTraits;
struct MDPictureHeader;
struct MDSequenceHeader;

// The slice limit: 57344 bits up to 5 Mbit/s, growing with the bit rate,
// never above 1,048,576 bits.
constexpr int32_t kMDDefaultSliceBits = 0xE000;
constexpr int32_t kMDMaxSliceBits = 0x100000;

// Slice tasks one picture may have handed out and not yet finished: the
// decoder's thread waits for room instead of queueing more, so the units
// held between decode and retirement stay bounded whatever the stream's
// slice count, and their reader copies stay well inside the 80 readers a
// bit-source manager registers.
constexpr int32_t kMDMaxSlicesInFlight = 32;

// One slice task: the slice job, its own copy of the decoder's reader, and
// its place in the picture's list of units.
class MDBlitUnit : public CTask,
                   public CRecycledCountedObject,
                   public MDSliceBlitterUnit,
                   public virtual CCountedObject {
 public:
  enum State : int32_t { kIdle = 0, kPrepared = 1, kDecoded = 2, kRetired = 3 };

  MDBlitUnit(const CRecycledCountedObjectStorePtr& store, const MDSliceContext* context);
  ~MDBlitUnit() override;

  // On a worker: decodes the job from the reader copy (which may not hand
  // buffers back meanwhile: other readers still use them), releases the
  // copy, then publishes kDecoded.
  int32_t PerformTask() override;
  // Releases the reader copy, resets the job and unlinks the unit.
  bool PrepareToRecycle() override;

  // Copies reader into the unit's own room (releasing an older copy).
  void CopyReader(const CBitSource& reader);
  void ReleaseReader();
  CBitSource* GetReader() const { return mReader; }

  // The job back to its state before a slice: done 0, no error, first or
  // end macroblock, no reader, result -222.
  void ResetJob();

  int32_t GetState() const { return mState.load(std::memory_order_acquire); }
  void SetState(int32_t state) { mState.store(state, std::memory_order_release); }

  CCountedPtr<MDBlitUnit> mNext;
  MDBlitUnit* mPrevious = nullptr;
  // The first macroblock the slice's data claims, read ahead on the
  // decoder's thread before the unit is handed out; -1 when unreadable.
  int32_t mClaimedAddress = -1;

 private:
  CBitSource* mReader = nullptr;
  alignas(16) uint8_t mReaderSpace[160];
  std::atomic<int32_t> mState{kIdle};
};
using MDBlitUnitPtr = CCountedPtr<MDBlitUnit>;
using MDBlitUnitStore = TRecycledCountedObjectStore<MDBlitUnit, const MDSliceContext*>;

// Counters of the slices decoded, for the statistics line.
struct MDSliceStatistics {
  int64_t sliceNanoseconds = 0;
  int64_t pictureNanoseconds = 0;
  int64_t pictureBits = 0;
  int32_t slices = 0;
  int32_t abortedSlices = 0;
  // The furthest end macroblock of the current picture's slices.
  int32_t furthestMacroblock = 0;
};

// The first macroblock address a slice's data gives (its first
// macroblock_address_increment added to the row's start), read from a copy
// of reader without moving it; -1 when the code is invalid, passes the
// picture (mbCount) or the readable bits.
int32_t MDPeekFirstAddress(const CBitSource& reader, int32_t sliceRow, int32_t mbWidth, int32_t mbCount);

// Workers for a picture: min(requested, processors); 1 when an on-the-fly
// output of normal geometry is written in the kernels and the picture's
// deinterlace mode (HD above 720 x 576) is anything but "nowhere" (1).
int32_t MDSliceWorkerCount(int32_t requested, int32_t processors, bool otfFormatSet, uint32_t targetWord,
                           int32_t codedWidth, int32_t codedHeight, const int32_t deinterlace[2]);

// The slice limit in bits for a sequence's bit rate (bits/s) and a maximum
// chunk size in bytes (0 or less: none); logs when the chunk size is below
// the limit the bit rate asks for.
int32_t MDComputeSliceLimit(double bitRate, int64_t maxChunkBytes, const CCountedPtr<CRelayLogger>& logger);

// One run of slices, as the decoder hands it over.
struct MDSliceRun {
  // The decoder's reader, just after the first slice start code; left after
  // the returned start code.
  CBitSource* reader = nullptr;
  const MDPictureHeader* picture = nullptr;
  int32_t tolerance = 0;
  // The store's content map when this picture is mapped, else null.
  uint8_t* contentMap = nullptr;
  bool stopAtSequenceEnd = false;
  // The destination picture's traits, which get the seconds spent; or null.
  CFrameTraits* destinationTraits = nullptr;
};

class MDSliceSequence {
 public:
  // context: the decoder's, prepared for each picture before its slices.
  // workerName: the pool's thread name (null: "MD Worker"). topBandFill:
  // concealment between slices paints only the top four lines.
  MDSliceSequence(const MDSliceContext* context, const CCountedPtr<CRelayLogger>& logger,
                  const char* workerName, bool topBandFill);
  ~MDSliceSequence();
  MDSliceSequence(const MDSliceSequence&) = delete;
  MDSliceSequence& operator=(const MDSliceSequence&) = delete;

  // Decodes the slices from startCode (a slice start code, 0x101-0x1AF) on;
  // answers the next start code that is not a slice, or 0 at the end of
  // data. Waits for every slice task before it returns.
  uint32_t ProcessSliceSequence(uint32_t startCode, const MDSliceRun& run);

  // The slice limit from the accepted sequence (null: none yet, nothing
  // changes) and the maximum chunk size.
  void UpdateSliceLimits(const MDSequenceHeader* sequence);
  void SetMaxChunkBytes(int32_t bytes, const MDSequenceHeader* sequence);
  int32_t GetMaxSliceBits() const { return mMaxSliceBits; }
  int32_t GetMaxChunkBytes() const { return mMaxChunkBytes; }

  void SetWorkerCount(int32_t workers) { mWorkerCount = workers < 1 ? 1 : workers; }
  int32_t GetWorkerCount() const { return mWorkerCount; }

  // A unit for the slice the reader is positioned in, appended to the list;
  // false when the store gives none.
  bool PrepareUnit(const CBitSource& reader);
  // Retires decoded units from the front in stream order (final: the last
  // one too, without a successor), concealing up to each successor.
  void RetireUnits(bool final);

  // The end of a picture: conceals after the single job's last slice,
  // retires every unit and resets the job; logs a unit still listed.
  void FlushPicture();

  MDSliceBlitterUnit& GetJob() { return mJob; }
  bool HasUnits() const { return mFirstUnit.Get() != nullptr; }
  MDSliceStatistics& GetStatistics() { return mStatistics; }
  const MDSliceStatistics& GetStatistics() const { return mStatistics; }

  // Told of each unit as it is retired, in retirement order (tests).
  using RetireObserver = void (*)(void* user, const MDBlitUnit& unit);
  void SetRetireObserver(RetireObserver observer, void* user) {
    mRetireObserver = observer;
    mRetireUser = user;
  }

 private:
  uint32_t DecodeHere(uint32_t startCode, const MDSliceRun& run);
  uint32_t DecodeOnWorkers(uint32_t startCode, const MDSliceRun& run);
  void EnsurePool();
  // Whether a listed unit still running may write macroblocks that unit
  // may write (from its first macroblock up to its limit; anywhere when
  // its start is unknown).
  bool ConflictsWithRunning(const MDBlitUnit& unit) const;
  // Hands unit out bounded by the next slice's first macroblock (-1: none),
  // or decodes it here, after the running slices it conflicts with.
  void Launch(MDBlitUnit& unit, int32_t nextClaim);
  void WaitForPool();
  void ResetJob(MDSliceBlitterUnit& job);
  void CountSlice(const MDSliceBlitterUnit& job);

  const MDSliceContext* mContext;
  CCountedPtr<CRelayLogger> mLogger;
  const char* mWorkerName;
  bool mTopBandFill;
  MDSliceBlitterUnit mJob;
  bool mJobUsed = false;
  CTaskMasterPtr mTaskMaster;
  int32_t mPoolWorkers = 0;
  CCountedPtr<MDBlitUnitStore> mUnitStore;
  MDBlitUnitPtr mFirstUnit;
  MDBlitUnit* mLastUnit = nullptr;
  int32_t mWorkerCount = 1;
  int32_t mMaxSliceBits = kMDDefaultSliceBits;
  int32_t mMaxChunkBytes = 0;
  MDSliceStatistics mStatistics;
  RetireObserver mRetireObserver = nullptr;
  void* mRetireUser = nullptr;
};
