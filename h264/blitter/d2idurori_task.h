#pragma once
// The tasks of the software blitter. Per picture one loop-filter task; per
// slice either one single-pass task or a parse task and a reconstruction
// task. Each owns its kernel-unit context, picks its kernel from the tables
// (d2idurori_kernel_tables.h) and carries the scheduler task description that
// orders it:
//
//   single-pass task     stage 1 of every reference of the picture
//   parse task           stage 0 of the co-located picture only (or,
//                        when that picture's parse publishes its rows,
//                        those rows, macroblock row by row)
//   reconstruction task  the start of its parse task, stage 1 of every
//                        reference
//   loop-filter task     its slices-done dependency (every single-pass and
//                        reconstruction task finished, the picture ended)
//
// The parse task produces records into the reconstruction unit's two rings
// while the reconstruction task consumes them; only the parse task resizes
// the rings, while it holds the reconstruction unit's busy flag.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/objects/recycled_object.h"
#include "base/tasks/scheduler.h"
#include "base/tasks/task.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_picture.h"
#include "h264/blitter/d2idurori_task_tracker.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/row_progress.h"
#include "h264/kernels/d2idurori_units.h"

class CNALSource;
class CRelayLogger;
class D2Idurori;
class D2IduroriDeblockTask;
class D2IduroriBackTask;
class H2Slice;

// The rings every reconstruction task starts its slice with while a test
// sets them (units and reserve of the record ring, then of the operation
// ring; a reserve must hold the largest record, 56 and 17 units at least):
// rings this small make the parse tasks stall and grow them. Null: the
// rings of the unit contexts' construction.
struct D2IduroriTestRings {
  int32_t mbUnits;
  int32_t mbReserve;
  int32_t opUnits;
  int32_t opReserve;
};
void D2IduroriSetTestRings(const D2IduroriTestRings* rings);

// The scheduler priority of a slice's task from its slice-mode word (kind in
// bits 11-13, reference bit 10): I/SI 2 or 8, P/SP 4 or 10, B 6 or 12.
int32_t D2SliceTaskPriority(int32_t sliceMode);

class D2IduroriTask : public CTask, public CRecycledCountedObject {
 public:
  D2IduroriTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter);

  // Binds the slice data: a queued task reads a private copy of the source.
  virtual void BindSource(CNALSource* source, bool privateCopy);
  bool RunsInline() const { return spec.mFlags != 0; }

  // mGroup: ordering key (0 none); mKey: priority; mFlags: run inline.
  CSchedulerTaskSpec spec;
  D2Idurori* const blitter;

 protected:
  // Sets the task description's fields and empties its dependencies. The
  // task's times go to buffer's accounting, so the buffer is kept until the
  // task is recycled: the scheduler adds them after the task has run, when
  // the picture may already be finished and its buffer given back.
  void ResetSpec(int32_t orderKey, int32_t priority, bool runInline, H2FrameBuffer* buffer);
  // Lets the accounted buffer go; every task's recycling calls it.
  bool PrepareToRecycle() override;

 private:
  H2FrameBufferPtr accountedBuffer;
};
using D2IduroriTaskPtr = CCountedPtr<D2IduroriTask>;

class D2IduroriDeblockTask : public D2IduroriTask {
 public:
  D2IduroriDeblockTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter);
  ~D2IduroriDeblockTask() override;

  // Sets the loop-filter context up for the picture and takes the stage-1
  // holds on the picture's own fields. filterGroup: a fresh scheduler key
  // that the filter runs under ahead of other tasks (0: no scheduler, the
  // filter keeps its ordinary place). 0 or the set-up's failure.
  int32_t SetUp(const D2IduroriPicture& picture, const H2Slice& firstSlice, int32_t widthInMbs,
                int32_t heightInMbs, int32_t deblockingMode, const H2RefPicLists* lists,
                bool hasColocated, int32_t threadingMode, int32_t filterGroup = 0);
  int32_t PerformTask() override;
  bool PrepareToReuse() override;
  bool PrepareToRecycle() override;

  // A slice ended before its last macroblock for want of ring room: the
  // picture completes with the missing-macroblock codes.
  void NoteSliceCutShort() { sliceCutShort.store(true, std::memory_order_release); }
  // Adds the unit's statistics to totals once per picture.
  void CollectStats(D2IduroriStats& totals);

  // Row following: the filter walks the macroblock rows as the slices'
  // reconstruction completes them and publishes the final rows to progress
  // (the picture's frame buffer hands it to the pictures that predict from
  // it). Set up after SetUp, for a frame without macroblock pairs whose
  // macroblocks lie in raster order in their slices.
  void FollowRows(const H2RowProgressPtr& progress, int32_t widthInMbs, int32_t heightInMbs);
  bool FollowsRows() const { return rowProgress.Get() != nullptr; }
  // Macroblocks [first, end) were reconstructed (by a task holding the
  // slices-done dependency): filters the rows that this made ready (a row
  // once the row below it is complete too: the filter rewrites the
  // samples that its intra prediction reads; the last row once it is
  // complete), unless another task is filtering, which then does.
  void AddReconstructed(int32_t first, int32_t end);

  D2IduroriDeblockUnit unit;
  H2PredictionDependencyTrackerPtr tracker;
  CDependencyPtr slicesDone;
  H2FieldHolds stageOneHolds;
  CCountedPtr<CDependencyStore> dependencyStore;
  int32_t filterFlag = 0;

 private:
  void FilterReadyRows();
  void FinishRows();

  std::atomic<bool> sliceCutShort{false};
  H2RowProgressPtr rowProgress;
  // Reconstructed macroblocks per row.
  std::unique_ptr<std::atomic<int32_t>[]> rowMbs;
  int32_t rowCapacity = 0;
  int32_t rowWidth = 0;
  int32_t rowHeight = 0;
  // 1 while a task filters rows; completeRows and filteredRows are that
  // task's (and, after the slices, PerformTask's).
  std::atomic<int32_t> filterClaim{0};
  int32_t completeRows = 0;
  int32_t filteredRows = 0;
};
using D2IduroriDeblockTaskPtr = CCountedPtr<D2IduroriDeblockTask>;

class D2IduroriSingleTask : public D2IduroriTask {
 public:
  D2IduroriSingleTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter);

  int32_t SetUp(const D2IduroriPicturePtr& picture, D2IduroriDeblockTask* deblockTask,
                const H2Slice& slice, CRelayLogger* qmatrixChannel, int32_t threadingMode,
                const H2RefPicLists* lists);
  int32_t PerformTask() override;
  void BindSource(CNALSource* source, bool privateCopy) override;
  bool PrepareToRecycle() override;

  D2IduroriSingleUnit unit;
  D2IduroriSingleKernel kernel = nullptr;
  int32_t recordIndex = 0;
  D2IduroriPicturePtr picture;
  CDependencyHold slicesDoneHold;
};
using D2IduroriSingleTaskPtr = CCountedPtr<D2IduroriSingleTask>;

class D2IduroriBackTask : public D2IduroriTask {
 public:
  D2IduroriBackTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter);

  int32_t SetUp(const D2IduroriPicture& picture, D2IduroriDeblockTask* deblockTask,
                int32_t sliceMode, int32_t recordIndex, int32_t orderKey, const H2Slice& slice,
                int32_t threadingMode, const H2RefPicLists* lists);
  int32_t PerformTask() override;
  bool PrepareToReuse() override;
  bool PrepareToRecycle() override;

  D2IduroriBackUnit unit;
  CDependencyPtr startDependency;
  int32_t orderKey = 0;
  D2IduroriBackKernel kernel = nullptr;
  CDependencyHold slicesDoneHold;
  // Set by the parse task's set-up when it calls WakeFromParse after each
  // row it parses, at a stall and at its end: a reconstruction that has
  // drained the records then waits for more as a continuation instead of
  // sleeping on its worker.
  bool parseWakes = false;
  // The parse published the records of the macroblocks before parsedEnd
  // (INT32_MAX: it ended, or it waits for room): completes the pending wait
  // once they are enough.
  void WakeFromParse(int32_t parsedEnd);

 private:
  // Takes the references of the slice's lists: a frame whose rows are
  // followed goes to referenceRows (its rows are waited for macroblock by
  // macroblock), any other adds its stage-1 dependencies to spec.
  void FollowReferences(const H2RefPicLists& lists);
  // The rows final in every followed reference.
  int32_t ReadyReferenceRows() const;
  // The dependency to wait on until every followed reference has
  // unit.rowsNeeded final rows; null when they have them.
  CDependencyPtr ReferenceRowsWait();

  // With parseWakes, the dependency to wait on until the parse publishes
  // more records or ends; null when it has done so meanwhile (or no
  // dependency can be had).
  CDependencyPtr ParseWait();
  // Queues the rest of the run behind wait; false when it could not be.
  bool ContinueAfter(const CDependencyPtr& wait);

  // The loop-filter task while the picture's rows are followed.
  D2IduroriDeblockTaskPtr rowFilter;
  std::mutex parseLock;
  CDependencyPtr parseWaiter;
  int32_t parseWakeAt = 0;
  std::vector<H2RowProgressPtr> referenceRows;
  // The run began already; this one continues it after a wait.
  bool continuing = false;
};
using D2IduroriBackTaskPtr = CCountedPtr<D2IduroriBackTask>;

class D2IduroriFrontTask : public D2IduroriTask {
 public:
  D2IduroriFrontTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter);

  int32_t SetUp(const D2IduroriPicturePtr& picture, D2IduroriDeblockTask* deblockTask,
                const D2IduroriBackTaskPtr& backTask, int32_t orderKey, const H2Slice& slice,
                CRelayLogger* qmatrixChannel, int32_t threadingMode);
  int32_t PerformTask() override;
  void BindSource(CNALSource* source, bool privateCopy) override;
  bool PrepareToRecycle() override;
  // Lets go of the slice after a failed reconstruction set-up; reports no
  // macroblocks.
  void AbandonSlice();

  D2IduroriFrontUnit unit;
  int32_t orderKey = 0;
  int32_t recordIndex = 0;
  D2IduroriFrontKernel kernel = nullptr;
  D2IduroriPicturePtr picture;
  // The reconstruction task whose rings this task fills, kept until the
  // parse ends, and the hold that keeps it from starting before.
  D2IduroriBackTaskPtr backTask;
  CDependencyHold backStartHold;
  // The loop-filter task of the picture (kept for reporting a cut slice).
  D2IduroriDeblockTaskPtr deblockTask;
  // The reconstruction task runs only after this task (threading mode 2):
  // a ring that cannot grow cannot be drained either.
  bool backRunsAfter = false;

 private:
  // Grows the rings after a stall; false when nothing was gained.
  bool GrowRings();
  // The macroblocks from parsedFrom to end were parsed: they go to the
  // picture's parse rows, and the reconstruction may take them.
  void PublishParsed(int32_t end);
  // The kernels' rowDone.
  static void RowDone(D2IduroriFrontUnit* unit, int32_t parsedEnd);
  // The kernel's stop (unit.colocatedMbEnd) from the co-located rows final
  // now; lets go of them once they are whole.
  void RefreshColocatedRows();
  // At a row stop: the dependency to wait on until the co-located rows
  // that the next macroblock reads are final; null when they are.
  CDependencyPtr ColocatedRowsWait();

  // The picture's parse rows while this task publishes to them, and the
  // co-located picture's while the parse waits for them row by row.
  H2RowProgressPtr parseRows;
  H2RowProgressPtr colocatedRows;
  // The first macroblock of the kernel call not yet published.
  int32_t parsedFrom = 0;
  // The run began already; this one continues it after a wait.
  bool continuing = false;
};
using D2IduroriFrontTaskPtr = CCountedPtr<D2IduroriFrontTask>;

using D2IduroriSingleTaskPool = TRecycledCountedObjectStore<D2IduroriSingleTask, D2Idurori*>;
using D2IduroriFrontTaskPool = TRecycledCountedObjectStore<D2IduroriFrontTask, D2Idurori*>;
using D2IduroriBackTaskPool = TRecycledCountedObjectStore<D2IduroriBackTask, D2Idurori*>;
using D2IduroriDeblockTaskPool = TRecycledCountedObjectStore<D2IduroriDeblockTask, D2Idurori*>;
