#include "h264/blitter/d2idurori_task.h"

#include <algorithm>
#include <new>

#include "base/threads/sleep.h"
#include "h264/blitter/blitter_results.h"
#include "h264/blitter/d2idurori.h"
#include "h264/blitter/d2idurori_setup_slice.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/slice_header.h"

namespace {

constexpr int32_t kDeblockPriority = 9;
// The next pictures' reconstruction waits for a reference picture's filtered
// samples, and the output waits for the oldest picture's, which is often one
// that no picture refers to (a picture's filter in group 0 at priority 9 sat
// behind the parses of pictures further ahead while the run thread waited
// for it); so every picture's filter goes before every other ready task, in
// a group of its own so that the scheduler does not pass it over for slice
// tasks whose groups are idle.
constexpr int32_t kFilterFirstPriority = 0;
// Waits of the slice tasks: the parse task when the rings are busy, the
// reconstruction task for the busy flag and when the parse side is behind.
constexpr int32_t kRingBusySleepMs = 5;
constexpr int64_t kBackWaitSleepUs = 120;
// A reconstruction that has drained its records runs on once the parse has
// given it this many rows more (or has ended, or has stalled for ring room):
// a wake for each row cost light streams a queued continuation per row.
constexpr int32_t kBackWakeRows = 2;
constexpr int32_t kNoResultYet = -10000000;
// Ring units of a macroblock record: with residuals (bit 26 of mbFlags) or
// without.
constexpr uint32_t kResidualsFollow = 1u << 26;
constexpr int32_t kFullRecordUnits = 55;
constexpr int32_t kPredOnlyRecordUnits = 4;

int32_t AtomicLoad(int32_t& word) {
  return std::atomic_ref<int32_t>(word).load(std::memory_order_acquire);
}

void AtomicStore(int32_t& word, int32_t value) {
  std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}

void CountIn(int32_t& counter) {
  std::atomic_ref<int32_t>(counter).fetch_add(1, std::memory_order_relaxed);
}

bool ClaimBusyFlag(int32_t& flag) {
  int32_t expected = 0;
  return std::atomic_ref<int32_t>(flag).compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                                std::memory_order_relaxed);
}

D2IduroriStats* StatsOf(D2IduroriDeblockUnit* unit) { return unit != nullptr ? &unit->stats : nullptr; }

void CountStat(D2IduroriDeblockUnit* unit, int32_t D2IduroriStats::*counter) {
  if (D2IduroriStats* stats = StatsOf(unit)) CountIn(stats->*counter);
}

H2FrameBuffer* FrameBufferOf(const D2IduroriPicture& picture) {
  return picture.picture ? picture.picture->frameBuffer.Get() : nullptr;
}

// Visits the records of mbRing from readPos to writePos and turns each
// record's prediction-operation end pointers into their distances (plus
// one) in reading order from the operation ring's read position
// (toDistances), or those back into pointers into the ring as it is now.
// The reconstruction may have read part of the ring (it waits for a
// reference's rows between macroblocks), so the ring can be wrapped and its
// read position anywhere: the walk follows the reader, whose position for
// each record is where the previous record's operations ended (back to 0 at
// the wrap mark, as the reader goes), so that an end at the wrap mark and
// one at the start of the next lap stay apart.
void RebasePredOps(D2IduroriRing& mbRing, D2IduroriRing& opRing, bool toDistances) {
  const uintptr_t unit = uintptr_t(opRing.unitSize);
  const uintptr_t base = reinterpret_cast<uintptr_t>(opRing.storage);
  int32_t cursor = opRing.readPos;  // units
  int64_t distance = 0;             // of cursor
  int32_t position = mbRing.readPos;
  int32_t walked = 0;
  while (position != mbRing.writePos && walked < mbRing.capacity) {
    if (position >= mbRing.wrapMark) position = 0;
    if (position == mbRing.writePos) break;
    auto* record = reinterpret_cast<D2IduroriPredOnlyMB*>(mbRing.storage + size_t(position) * size_t(mbRing.unitSize));
    int64_t last = distance;
    for (D2IduroriPredOpArray& range : record->predOps) {
      for (D2IduroriPredOp** slot : {&range.lumaEnd, &range.chromaEnd}) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(*slot);
        if (value == 0) continue;
        if (toDistances) {
          const uintptr_t at = base + uintptr_t(cursor) * unit;
          const int64_t d = value < at ? -1 : distance + int64_t((value - at) / unit);
          *slot = reinterpret_cast<D2IduroriPredOp*>(uintptr_t(d + 1));
          if (d > last) last = d;
        } else {
          const int64_t d = int64_t(value) - 1;
          *slot = d < 0 ? nullptr : reinterpret_cast<D2IduroriPredOp*>(base + uintptr_t(cursor + (d - distance)) * unit);
          if (d > last) last = d;
        }
      }
    }
    // The reader consumes the record's operations and follows to 0 at the
    // mark.
    if (last > distance) {
      cursor += int32_t(last - distance);
      distance = last;
      if (cursor >= opRing.wrapMark) cursor = 0;
    }
    const int32_t units = (record->info.mbFlags & kResidualsFollow) != 0 ? kFullRecordUnits : kPredOnlyRecordUnits;
    position += units;
    walked += units;
  }
}

int32_t FreeUnits(const D2IduroriRing& ring) {
  int32_t free = AtomicLoad(const_cast<int32_t&>(ring.readPos)) - ring.writePos;
  if (free <= 0) free += ring.size;
  return free;
}

std::atomic<bool> sTestRingsSet{false};
D2IduroriTestRings sTestRings{};

// Lays a ring out afresh with the test's geometry unless it has it already
// (an empty ring: the task was just taken from its pool).
UlqResult ApplyTestRing(D2IduroriRing& ring, int32_t units, int32_t reserve) {
  const int32_t capacity = units + reserve + 2;
  if (ring.initialSize == units && ring.size == units && ring.reserve == reserve && ring.capacity == capacity) {
    return 0;
  }
  const int32_t unitSize = ring.unitSize;
  ring.Destroy();
  return ring.Create(unitSize, units, reserve, -1);
}

}  // namespace

void D2IduroriSetTestRings(const D2IduroriTestRings* rings) {
  if (rings != nullptr) sTestRings = *rings;
  sTestRingsSet.store(rings != nullptr, std::memory_order_release);
}

int32_t D2SliceTaskPriority(int32_t sliceMode) {
  const bool reference = (sliceMode & kD2ModeReference) != 0;
  switch ((sliceMode >> kD2ModeSliceTypeShift) & 7) {
    case 2:  // I
    case 4:  // SI
      return reference ? 2 : 8;
    case 0:  // P
    case 3:  // SP
      return reference ? 4 : 10;
    default:
      return reference ? 6 : 12;
  }
}

// --- D2IduroriTask -----------------------------------------------------------

D2IduroriTask::D2IduroriTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter_)
    : CRecycledCountedObject(store), blitter(blitter_) {}

void D2IduroriTask::BindSource(CNALSource*, bool) {}

void D2IduroriTask::ResetSpec(int32_t orderKey, int32_t priority, bool runInline, H2FrameBuffer* buffer) {
  spec.Reset();
  spec.mGroup = orderKey;
  spec.mKey = priority;
  spec.mFlags = runInline ? 1 : 0;
  spec.mReserved = 0;
  spec.mRunStats = buffer != nullptr ? buffer->accounting[0] : nullptr;
  spec.mWaitStats = buffer != nullptr ? buffer->accounting[1] : nullptr;
  accountedBuffer = H2FrameBufferPtr(buffer);
}

bool D2IduroriTask::PrepareToRecycle() {
  accountedBuffer.Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}

// --- D2IduroriDeblockTask ----------------------------------------------------

D2IduroriDeblockTask::D2IduroriDeblockTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter_)
    : D2IduroriTask(store, blitter_),
      unit(blitter_->GetLogChannels()),
      tracker(new H2PredictionDependencyTracker(blitter_->GetLogger())),
      dependencyStore(blitter_->GetDependencyStore()) {
  if (dependencyStore) slicesDone = dependencyStore->Take(true);
}

D2IduroriDeblockTask::~D2IduroriDeblockTask() {
  if (tracker) tracker->ReleaseReferences();
}

int32_t D2IduroriDeblockTask::SetUp(const D2IduroriPicture& picture, const H2Slice& firstSlice,
                                    int32_t widthInMbs, int32_t heightInMbs, int32_t deblockingMode,
                                    const H2RefPicLists* lists, bool hasColocated, int32_t threadingMode,
                                    int32_t filterGroup) {
  stageOneHolds = H2FieldHolds();
  FinishRows();
  spec.mRunStats = spec.mWaitStats = nullptr;
  unit.pictureFlag = 0;
  sliceCutShort.store(false, std::memory_order_relaxed);
  if (!slicesDone || !picture.picture) return kD2OutOfMemory;
  const int32_t result = unit.SetUpPicture(*picture.picture, firstSlice, widthInMbs, heightInMbs);
  if (result != 0) return result;
  unit.filterSkipLevel = deblockingMode;
  tracker->Acquire(lists, hasColocated);
  H2FrameBuffer* buffer = FrameBufferOf(picture);
  if (buffer != nullptr) stageOneHolds = buffer->GetFieldDependencies(picture.structure, kH2StageFinished);
  const bool runInline = threadingMode == kD2ThreadSingleInline || threadingMode == kD2ThreadSplitInline ||
                         threadingMode == kD2ThreadSplitWaitEachSlice;
  ResetSpec(filterGroup, filterGroup > 0 ? kFilterFirstPriority : kDeblockPriority, runInline, buffer);
  spec.AddDependency(slicesDone);
  return 0;
}

void D2IduroriDeblockTask::FollowRows(const H2RowProgressPtr& progress, int32_t widthInMbs, int32_t heightInMbs) {
  FinishRows();
  if (!progress || widthInMbs < 1 || heightInMbs < 1) return;
  if (rowCapacity < heightInMbs) {
    rowMbs.reset(new (std::nothrow) std::atomic<int32_t>[size_t(heightInMbs)]);
    rowCapacity = rowMbs ? heightInMbs : 0;
    if (!rowMbs) return;
  }
  for (int32_t r = 0; r < heightInMbs; ++r) rowMbs[r].store(0, std::memory_order_relaxed);
  rowWidth = widthInMbs;
  rowHeight = heightInMbs;
  completeRows = filteredRows = 0;
  filterClaim.store(0, std::memory_order_relaxed);
  rowProgress = progress;
}

void D2IduroriDeblockTask::FinishRows() {
  if (rowProgress) rowProgress->Finish();
  rowProgress.Clear();
}

void D2IduroriDeblockTask::AddReconstructed(int32_t first, int32_t end) {
  if (!rowProgress || first < 0 || end <= first) return;
  const int64_t last = std::min<int64_t>(end, int64_t(rowWidth) * rowHeight);
  for (int64_t at = first; at < last;) {
    const int32_t row = int32_t(at / rowWidth);
    const int64_t rowEnd = std::min<int64_t>(int64_t(row + 1) * rowWidth, last);
    rowMbs[row].fetch_add(int32_t(rowEnd - at), std::memory_order_seq_cst);
    at = rowEnd;
  }
  FilterReadyRows();
}

void D2IduroriDeblockTask::FilterReadyRows() {
  for (;;) {
    int32_t expected = 0;
    if (!filterClaim.compare_exchange_strong(expected, 1, std::memory_order_seq_cst)) return;
    while (completeRows < rowHeight && rowMbs[completeRows].load(std::memory_order_seq_cst) >= rowWidth) {
      ++completeRows;
    }
    const int32_t ready = completeRows == rowHeight ? rowHeight : completeRows - 1;
    if (ready > filteredRows) {
      unit.filterRows[0] = filteredRows;
      unit.filterRows[1] = ready;
      D2IduroriRunDeblockKernel(&unit);
      unit.filterRows[0] = unit.filterRows[1] = 0;
      filteredRows = ready;
      rowProgress->Publish(ready);
    }
    const int32_t next = completeRows;
    filterClaim.store(0, std::memory_order_seq_cst);
    // A row completed while this task held the claim was left to it: take
    // the claim again if there is one (its task saw the claim held, or
    // this load sees its count).
    if (next >= rowHeight || rowMbs[next].load(std::memory_order_seq_cst) < rowWidth) return;
  }
}

int32_t D2IduroriDeblockTask::PerformTask() {
  tracker->ReleaseReferences();
  if (filterFlag != 0) {
    CountIn(unit.stats.deblockRuns);
    if (rowProgress) {
      // The rows the reconstruction did not make ready: those of
      // macroblocks that no slice reconstructed, the last ones.
      if (filteredRows < rowHeight) {
        unit.filterRows[0] = filteredRows;
        unit.filterRows[1] = -1;
        D2IduroriRunDeblockKernel(&unit);
        unit.filterRows[0] = unit.filterRows[1] = 0;
      }
    } else {
      D2IduroriRunDeblockKernel(&unit);
    }
  }
  FinishRows();
  const bool top = stageOneHolds.top.Get() != nullptr;
  const bool bottom = stageOneHolds.bottom.Get() != nullptr;
  if (top || bottom) {
    int32_t code = 0;
    const bool missing = AtomicLoad(unit.decodedMbs) < AtomicLoad(unit.maxMbEnd) ||
                         sliceCutShort.load(std::memory_order_acquire);
    if (missing) code = top && bottom ? kD2BothFieldsMissingMbs : top ? kD2TopFieldMissingMbs : kD2BottomFieldMissingMbs;
    if (top) SetDependencyResult(stageOneHolds.top, code);
    if (bottom) SetDependencyResult(stageOneHolds.bottom, code);
    stageOneHolds = H2FieldHolds();
  }
  spec.mRunStats = spec.mWaitStats = nullptr;
  return 0;
}

void D2IduroriDeblockTask::CollectStats(D2IduroriStats& totals) {
  if (unit.pictureFlag != 0) return;
  totals.Add(unit.stats);
  unit.pictureFlag = 1;
}

bool D2IduroriDeblockTask::PrepareToReuse() {
  if (!dependencyStore) return false;
  CDependencyPtr fresh = dependencyStore->Take(true);
  if (!fresh) return false;
  slicesDone = fresh;
  unit.stats.Clear();
  return CRecycledCountedObject::PrepareToReuse();
}

bool D2IduroriDeblockTask::PrepareToRecycle() {
  FinishRows();
  tracker->ReleaseReferences();
  stageOneHolds = H2FieldHolds();
  spec.Reset();
  slicesDone.Clear();
  return D2IduroriTask::PrepareToRecycle();
}

// --- D2IduroriSingleTask -----------------------------------------------------

namespace {

// The slice tasks that claim macroblocks in the loop filter's grid (single
// pass and parse) run one after another on the run thread in these modes
// alone, so that no claim can meet another. The queued modes run them on
// the workers; and with the loop filter queued, a slice of a split picture
// that only the single-pass kernels take is queued (in the picture's
// single-pass mode) while the parse tasks after it run inline, so that
// overlapping slices of a damaged stream may claim the same macroblock at
// once. Waiting for each slice keeps such a queued one alone.
bool SliceClaimsAlone(int32_t threadingMode) {
  return threadingMode == kD2ThreadSingleInline || threadingMode == kD2ThreadSplitInline ||
         threadingMode == kD2ThreadSplitWaitEachSlice;
}

}  // namespace

D2IduroriSingleTask::D2IduroriSingleTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter_)
    : D2IduroriTask(store, blitter_), unit(blitter_->GetLogChannels()) {}

int32_t D2IduroriSingleTask::SetUp(const D2IduroriPicturePtr& picture_, D2IduroriDeblockTask* deblockTask,
                                   const H2Slice& slice, CRelayLogger* qmatrixChannel,
                                   int32_t threadingMode, const H2RefPicLists* lists) {
  if (!picture_ || !picture_->picture || deblockTask == nullptr) return kD2PipelineNotSetUp;
  if (!unit.back.IsValid()) return kD2OutOfMemory;
  D2IduroriPicture& owner = *picture_;
  const int32_t index = owner.block.sliceCounter;
  int32_t result = unit.front.Prepare(&owner.block, slice, index, qmatrixChannel, &unit.back, &deblockTask->unit);
  if (result != 0) return result;
  result = unit.back.Prepare(owner.block.widthInMbs, owner.block.heightInMbs, *owner.picture, slice,
                             unit.front.sliceMode, index, lists, &deblockTask->unit);
  if (result == 0) {
    recordIndex = unit.front.GetKernelRecord();
    if (recordIndex < 0) result = recordIndex;
  }
  if (result != 0) {
    unit.front.FinishSlice(0, 0);
    return result;
  }
  picture = picture_;
  slicesDoneHold = deblockTask->slicesDone;
  unit.front.claimsAlone = SliceClaimsAlone(threadingMode) ? 1 : 0;
  ResetSpec(0, D2SliceTaskPriority(unit.front.sliceMode), threadingMode != kD2ThreadSingleQueued, FrameBufferOf(owner));
  deblockTask->tracker->AddTo(spec, true);
  kernel = D2IduroriChooseSingleKernel(recordIndex);
  if (kernel == nullptr) deblockTask->NoteSliceCutShort();
  return 0;
}

void D2IduroriSingleTask::BindSource(CNALSource* source, bool privateCopy) {
  unit.front.BindSliceData(source, privateCopy);
}

int32_t D2IduroriSingleTask::PerformTask() {
  CountStat(unit.front.deblockUnit, &D2IduroriStats::singleRuns);
  const int32_t first = unit.front.firstMbAddr;
  const int32_t result = kernel != nullptr ? kernel(&unit) : first;
  unit.front.FinishSlice(first, result < 0 ? ~result : result);
  slicesDoneHold = nullptr;
  return 0;
}

bool D2IduroriSingleTask::PrepareToRecycle() {
  slicesDoneHold = nullptr;
  picture.Clear();
  unit.front.FinishSlice(0, 0);
  spec.Reset();
  return D2IduroriTask::PrepareToRecycle();
}

// --- D2IduroriBackTask -------------------------------------------------------

D2IduroriBackTask::D2IduroriBackTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter_)
    : D2IduroriTask(store, blitter_), unit(blitter_->GetLogChannels()) {
  if (CDependencyStore* dependencies = blitter_->GetDependencyStore()) startDependency = dependencies->Take(true);
}

int32_t D2IduroriBackTask::SetUp(const D2IduroriPicture& picture, D2IduroriDeblockTask* deblockTask,
                                 int32_t sliceMode, int32_t recordIndex, int32_t orderKey_,
                                 const H2Slice& slice, int32_t threadingMode, const H2RefPicLists* lists) {
  if (!picture.picture || deblockTask == nullptr) return kD2PipelineNotSetUp;
  if (!startDependency || !unit.IsValid()) return kD2OutOfMemory;
  if (sTestRingsSet.load(std::memory_order_acquire)) {
    if (ApplyTestRing(unit.mbRing, sTestRings.mbUnits, sTestRings.mbReserve) != 0 ||
        ApplyTestRing(unit.predOpRing, sTestRings.opUnits, sTestRings.opReserve) != 0) {
      return kD2OutOfMemory;
    }
  }
  const int32_t result = unit.Prepare(picture.block.widthInMbs, picture.block.heightInMbs, *picture.picture,
                                      slice, sliceMode, picture.block.sliceCounter, lists, &deblockTask->unit);
  if (result != 0) return result;
  orderKey = orderKey_;
  slicesDoneHold = deblockTask->slicesDone;
  ResetSpec(orderKey, D2SliceTaskPriority(sliceMode) - 1, threadingMode == kD2ThreadSplitInline,
            FrameBufferOf(picture));
  spec.AddDependency(startDependency);
  continuing = false;
  referenceRows.clear();
  rowFilter = deblockTask->FollowsRows() ? D2IduroriDeblockTaskPtr(deblockTask) : D2IduroriDeblockTaskPtr();
  if (rowFilter) unit.rowFollow |= kD2BackRowStops;
  // Following the rows of the references takes a queued task (it waits as
  // a continuation) and a frame slice without pairs: its vectors then
  // bound the frame rows that it reads.
  const int32_t kind = (sliceMode >> kD2ModeSliceTypeShift) & 7;
  const bool followReferences = (threadingMode == kD2ThreadSplitQueuedFilter || threadingMode == kD2ThreadSplitQueued) &&
                                !slice.field_pic_flag && !slice.mbaffFrame && (kind == 0 || kind == 1) &&
                                lists != nullptr;
  if (followReferences) {
    deblockTask->tracker->AddUnfollowedTo(spec);
    FollowReferences(*lists);
    if (!referenceRows.empty()) unit.rowFollow |= kD2BackRowRefs | (kind == 1 ? kD2BackRowBothLists : 0);
  } else {
    deblockTask->tracker->AddTo(spec, true);
  }
  kernel = D2IduroriChooseBackKernel(recordIndex);
  unit.progressPos = unit.firstMbAddr;
  unit.starved = 0;
  AtomicStore(unit.parseEndPos, unit.picSizeInMbs);
  AtomicStore(unit.busyFlag, 0);
  return 0;
}

void D2IduroriBackTask::FollowReferences(const H2RefPicLists& lists) {
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t count = std::clamp(lists.counts[list], 0, H2RefPicLists::kMaxEntries);
    for (int32_t i = 0; i < count; ++i) {
      const H2Picture* reference = lists.entries[list][i].Get();
      H2FrameBuffer* buffer = reference != nullptr ? reference->frameBuffer.Get() : nullptr;
      if (buffer == nullptr) continue;
      const H2RowProgressPtr& rows = buffer->rowProgress;
      if (!rows || reference->structure != kH2Frame) {
        buffer->AddFieldDependencies(spec, reference->structure, kH2StageFinished);
        continue;
      }
      if (std::find(referenceRows.begin(), referenceRows.end(), rows) == referenceRows.end()) {
        referenceRows.push_back(rows);
      }
    }
  }
}

int32_t D2IduroriBackTask::ReadyReferenceRows() const {
  int32_t ready = unit.heightInMbs;
  for (const H2RowProgressPtr& rows : referenceRows) {
    const int32_t final = rows->FinalRows();
    // A reference of another height counts once it is whole.
    const int32_t own = rows->HeightInMbs() == unit.heightInMbs ? final
                        : final == rows->HeightInMbs()          ? unit.heightInMbs
                                                                : 0;
    ready = std::min(ready, own);
  }
  return ready;
}

CDependencyPtr D2IduroriBackTask::ReferenceRowsWait() {
  for (const H2RowProgressPtr& rows : referenceRows) {
    const int32_t needed = rows->HeightInMbs() == unit.heightInMbs ? unit.rowsNeeded : rows->HeightInMbs();
    CDependencyPtr wait;
    if (rows->WaitFor(needed, blitter->GetDependencyStore(), &wait)) continue;
    if (!wait) {
      // No dependency to be had: wait for the whole reference, which its
      // loop-filter task publishes.
      while (rows->FinalRows() < rows->HeightInMbs()) SleepMicroseconds(kBackWaitSleepUs);
      continue;
    }
    return wait;
  }
  return CDependencyPtr();
}

bool D2IduroriBackTask::ContinueAfter(const CDependencyPtr& wait) {
  CSchedulerTaskSpec rest(spec.mGroup, spec.mKey, spec.mRunStats, spec.mWaitStats, spec.mFlags);
  if (rest.AddDependency(wait) != 0) return false;
  AtomicStore(unit.busyFlag, 0);
  continuing = true;
  if (blitter->QueueContinuation(this, rest) == 0) return true;
  continuing = false;
  while (!ClaimBusyFlag(unit.busyFlag)) SleepMicroseconds(kBackWaitSleepUs);
  return false;
}

CDependencyPtr D2IduroriBackTask::ParseWait() {
  CDependencyStore* store = blitter->GetDependencyStore();
  if (!parseWakes || store == nullptr) return CDependencyPtr();
  CDependencyPtr taken = store->Take(true);
  if (!taken) return CDependencyPtr();
  // Looked at again under the lock that WakeFromParse takes after the parse
  // published: records or an end published before its look are seen here,
  // and a later look finds the waiter.
  const std::lock_guard<std::mutex> held(parseLock);
  const D2IduroriRing& ring = unit.mbRing;
  if (ring.storage == nullptr || AtomicLoad(const_cast<int32_t&>(ring.writePos)) != ring.readPos ||
      unit.progressPos >= AtomicLoad(unit.parseEndPos)) {
    return CDependencyPtr();
  }
  parseWaiter = taken;
  parseWakeAt = unit.progressPos + kBackWakeRows * std::max(unit.widthInMbs, 1);
  return taken;
}

void D2IduroriBackTask::WakeFromParse(int32_t parsedEnd) {
  CDependencyPtr waiter;
  {
    const std::lock_guard<std::mutex> held(parseLock);
    if (!parseWaiter || parsedEnd < parseWakeAt) return;
    waiter = parseWaiter;
    parseWaiter.Clear();
  }
  waiter->Complete(0);
}

int32_t D2IduroriBackTask::PerformTask() {
  if (!continuing) {
    unit.starved = 0;
    CountStat(unit.deblockUnit, &D2IduroriStats::backRuns);
  }
  continuing = false;
  while (!ClaimBusyFlag(unit.busyFlag)) SleepMicroseconds(kBackWaitSleepUs);
  while (kernel != nullptr && unit.progressPos < AtomicLoad(unit.parseEndPos)) {
    if (!referenceRows.empty()) {
      unit.refRowsReady = ReadyReferenceRows();
      // Whole references need no test per macroblock.
      if (unit.refRowsReady >= unit.heightInMbs) {
        referenceRows.clear();
        unit.rowFollow &= ~kD2BackRowRefs;
      }
    }
    const int32_t from = unit.progressPos;
    unit.doneMbEnd = from;
    unit.progressPos = kernel(&unit);
    if (rowFilter) rowFilter->AddReconstructed(from, unit.doneMbEnd);
    if (unit.progressPos < 0) break;
    if (unit.starved == kD2BackRowEnd) {
      unit.starved = 0;
      continue;
    }
    if (unit.starved == kD2BackWaitRows) {
      unit.starved = 0;
      const CDependencyPtr wait = ReferenceRowsWait();
      if (!wait) continue;
      // The rest runs as a continuation once the rows are there: no worker
      // waits for another picture's filter.
      if (ContinueAfter(wait)) return 0;
      // Nowhere to queue the rest: wait here.
      wait->Wait(CRelativeTimeout::Infinite(), nullptr);
      continue;
    }
    if (unit.starved == 0) break;
    CountStat(unit.deblockUnit, &D2IduroriStats::backStarvations);
    unit.starved = 0;
    // The parse is behind: with its wakes, the rest runs once it has parsed
    // another row, and the worker parses meanwhile.
    if (const CDependencyPtr wait = ParseWait()) {
      if (ContinueAfter(wait)) return 0;
      wait->Wait(CRelativeTimeout::Infinite(), nullptr);
      continue;
    }
    if (!parseWakes || blitter->GetDependencyStore() == nullptr) SleepMicroseconds(kBackWaitSleepUs);
  }
  AtomicStore(unit.busyFlag, 0);
  rowFilter.Clear();
  slicesDoneHold = nullptr;
  return 0;
}

bool D2IduroriBackTask::PrepareToReuse() {
  CDependencyStore* dependencies = blitter->GetDependencyStore();
  CDependencyPtr fresh = dependencies != nullptr ? dependencies->Take(true) : CDependencyPtr();
  if (!fresh) return false;
  startDependency = fresh;
  for (D2IduroriRing* ring : {&unit.mbRing, &unit.predOpRing}) {
    ring->readPos = ring->writePos = 0;
    ring->size = ring->wrapMark = ring->initialSize;
  }
  return CRecycledCountedObject::PrepareToReuse();
}

bool D2IduroriBackTask::PrepareToRecycle() {
  WakeFromParse(INT32_MAX);
  parseWakes = false;
  rowFilter.Clear();
  referenceRows.clear();
  continuing = false;
  slicesDoneHold = nullptr;
  startDependency.Clear();
  spec.Reset();
  return D2IduroriTask::PrepareToRecycle();
}

// --- D2IduroriFrontTask ------------------------------------------------------

D2IduroriFrontTask::D2IduroriFrontTask(const CRecycledCountedObjectStorePtr& store, D2Idurori* blitter_)
    : D2IduroriTask(store, blitter_), unit(blitter_->GetLogChannels()) {}

int32_t D2IduroriFrontTask::SetUp(const D2IduroriPicturePtr& picture_, D2IduroriDeblockTask* deblockTask_,
                                  const D2IduroriBackTaskPtr& backTask_, int32_t orderKey_,
                                  const H2Slice& slice, CRelayLogger* qmatrixChannel,
                                  int32_t threadingMode) {
  if (!picture_ || !picture_->picture || deblockTask_ == nullptr || !backTask_) return kD2PipelineNotSetUp;
  int32_t result = unit.Prepare(&picture_->block, slice, picture_->block.sliceCounter, qmatrixChannel,
                                &backTask_->unit, &deblockTask_->unit);
  if (result != 0) return result;
  recordIndex = unit.GetKernelRecord();
  if (recordIndex < 0) {
    unit.FinishSlice(0, 0);
    return recordIndex;
  }
  picture = picture_;
  backTask = backTask_;
  backStartHold = backTask_->startDependency;
  deblockTask = deblockTask_;
  orderKey = orderKey_;
  backRunsAfter = threadingMode == kD2ThreadSplitInline;
  unit.claimsAlone = SliceClaimsAlone(threadingMode) ? 1 : 0;
  ResetSpec(orderKey, D2SliceTaskPriority(unit.sliceMode), threadingMode != kD2ThreadSplitQueued,
            FrameBufferOf(*picture_));
  continuing = false;
  parseRows.Clear();
  colocatedRows.Clear();
  // Publishing rows and waiting for them as a continuation take a queued
  // task; the pictures whose parse publishes its rows are frames without
  // pairs (D2Idurori::ParseFollowsRows), whose macroblock in row y reads
  // the co-located frame's motion in row y alone.
  const bool queued = threadingMode == kD2ThreadSplitQueued && blitter->GetDependencyStore() != nullptr;
  if (queued && picture_->parseRows) {
    parseRows = picture_->parseRows;
    unit.rowDone = &D2IduroriFrontTask::RowDone;
    unit.rowOwner = this;
  }
  backTask_->parseWakes = unit.rowDone != nullptr;
  const int32_t kind = (unit.sliceMode >> kD2ModeSliceTypeShift) & 7;
  if (queued && kind == 1 && !slice.field_pic_flag && !slice.mbaffFrame) {
    const H2RowProgressPtr rows = deblockTask_->tracker->ColocatedParseRows();
    if (rows && rows->CountsMacroblocks() && rows->HeightInMbs() == unit.heightInMbs &&
        rows->WidthInMbs() == unit.widthInMbs && unit.picSizeInMbs == unit.widthInMbs * unit.heightInMbs) {
      colocatedRows = rows;
    }
  }
  if (colocatedRows) {
    RefreshColocatedRows();
  } else {
    deblockTask_->tracker->AddTo(spec, false);
  }
  kernel = D2IduroriChooseFrontKernel(recordIndex);
  if (kernel == nullptr) deblockTask_->NoteSliceCutShort();
  unit.cabacResume = 0;
  unit.nextMbAddr = unit.firstMbAddr;
  unit.lastResult = kNoResultYet;
  return 0;
}

void D2IduroriFrontTask::BindSource(CNALSource* source, bool privateCopy) {
  unit.BindSliceData(source, privateCopy);
}

void D2IduroriFrontTask::AbandonSlice() {
  unit.FinishSlice(0, 0);
  backStartHold = nullptr;
  backTask.Clear();
  deblockTask.Clear();
  picture.Clear();
}

bool D2IduroriFrontTask::GrowRings() {
  D2IduroriRing& mbRing = backTask->unit.mbRing;
  D2IduroriRing& predOpRing = backTask->unit.predOpRing;
  bool grown = false;
  if (unit.suspended == 1 || FreeUnits(mbRing) < mbRing.size / 4) {
    grown = mbRing.Resize(2 * mbRing.size, -1) == 0;
  }
  if (unit.suspended == 2 || FreeUnits(predOpRing) < predOpRing.size / 4) {
    RebasePredOps(mbRing, predOpRing, true);
    grown = predOpRing.Resize(2 * predOpRing.size, -1) == 0 || grown;
    RebasePredOps(mbRing, predOpRing, false);
  }
  return grown;
}

void D2IduroriFrontTask::PublishParsed(int32_t end) {
  if (end <= parsedFrom) return;
  if (parseRows) parseRows->AddMacroblocks(parsedFrom, end);
  parsedFrom = end;
  backStartHold = nullptr;
  backTask->WakeFromParse(end);
}

void D2IduroriFrontTask::RowDone(D2IduroriFrontUnit* unit, int32_t parsedEnd) {
  auto* task = static_cast<D2IduroriFrontTask*>(unit->rowOwner);
  task->PublishParsed(parsedEnd);
  task->RefreshColocatedRows();
}

void D2IduroriFrontTask::RefreshColocatedRows() {
  if (!colocatedRows) return;
  const int32_t rows = colocatedRows->FinalRows();
  unit.colocatedMbEnd = int32_t(std::min<int64_t>(int64_t(rows) * unit.widthInMbs, unit.picSizeInMbs));
  if (rows >= unit.heightInMbs) {
    // Whole: no more stops for it.
    colocatedRows.Clear();
    unit.colocatedMbEnd = unit.picSizeInMbs;
  }
}

CDependencyPtr D2IduroriFrontTask::ColocatedRowsWait() {
  RefreshColocatedRows();
  if (!colocatedRows || unit.nextMbAddr < unit.colocatedMbEnd || unit.widthInMbs < 1) return CDependencyPtr();
  const int32_t needed = unit.nextMbAddr / unit.widthInMbs + 1;
  CDependencyPtr wait;
  while (!colocatedRows->WaitFor(needed, blitter->GetDependencyStore(), &wait)) {
    if (wait) return wait;
    // No dependency to be had: poll.
    SleepMicroseconds(kBackWaitSleepUs);
  }
  RefreshColocatedRows();
  return CDependencyPtr();
}

int32_t D2IduroriFrontTask::PerformTask() {
  if (!continuing) {
    unit.pendingSkipRun = -1;
    unit.pairFieldFlag = 0;
    CountStat(unit.deblockUnit, &D2IduroriStats::frontRuns);
  }
  continuing = false;
  unit.suspended = 0;
  // A parse that follows the co-located rows may wait before its first
  // row: its reconstruction starts once it has parsed something, rather
  // than hold a worker while it waits for the records.
  if (!colocatedRows) backStartHold = nullptr;
  int32_t result = unit.nextMbAddr;
  for (;;) {
    if (kernel == nullptr) break;
    RefreshColocatedRows();
    parsedFrom = unit.nextMbAddr;
    result = kernel(&unit);
    if (result < 0) {
      unit.nextMbAddr = ~result;
      PublishParsed(unit.nextMbAddr);
      CountStat(unit.deblockUnit, &D2IduroriStats::parseErrors);
      break;
    }
    unit.nextMbAddr = result;
    PublishParsed(result);
    if (unit.suspended == kD2FrontRowStop) {
      unit.suspended = 0;
      const CDependencyPtr wait = ColocatedRowsWait();
      if (!wait) continue;
      // The rest runs as a continuation once the co-located rows are
      // there: no worker waits for another picture's parse.
      CSchedulerTaskSpec rest(spec.mGroup, spec.mKey, spec.mRunStats, spec.mWaitStats, spec.mFlags);
      if (rest.AddDependency(wait) == 0) {
        continuing = true;
        if (blitter->QueueContinuation(this, rest) == 0) return 0;
        continuing = false;
      }
      // Nowhere to queue the rest: wait here.
      backStartHold = nullptr;
      wait->Wait(CRelativeTimeout::Infinite(), nullptr);
      continue;
    }
    if (unit.suspended == 0) break;
    CountStat(unit.deblockUnit, &D2IduroriStats::ringStalls);
    // Whatever it has been given, the reconstruction makes the room.
    backTask->WakeFromParse(INT32_MAX);
    if (!ClaimBusyFlag(backTask->unit.busyFlag)) {
      SleepMilliseconds(kRingBusySleepMs);
      unit.suspended = 0;
      continue;
    }
    const bool grown = GrowRings();
    AtomicStore(backTask->unit.busyFlag, 0);
    unit.suspended = 0;
    if (!grown && backRunsAfter) {
      // Nothing can drain the rings before this task ends: the slice ends at
      // the stall, and the picture reports its missing macroblocks.
      if (deblockTask) deblockTask->NoteSliceCutShort();
      break;
    }
    // The reconstruction task will make room once it runs.
    if (!grown) SleepMilliseconds(kRingBusySleepMs);
  }
  backStartHold = nullptr;
  unit.lastResult = result;
  AtomicStore(backTask->unit.parseEndPos, unit.nextMbAddr);
  backTask->WakeFromParse(INT32_MAX);
  unit.FinishSlice(unit.firstMbAddr, unit.nextMbAddr);
  return 0;
}

bool D2IduroriFrontTask::PrepareToRecycle() {
  AbandonSlice();
  parseRows.Clear();
  colocatedRows.Clear();
  continuing = false;
  spec.Reset();
  return D2IduroriTask::PrepareToRecycle();
}
