#include "h264/blitter/d2idurori.h"

#include "base/system/cpu_features.h"
#include "base/tasks/scheduler.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_setup_arrays.h"
#include "h264/blitter/d2idurori_setup_slice.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/row_progress.h"
#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/single/single_state.h"
#include "h264/syntax/nal_source.h"
#include "h264/syntax/par_set_log.h"
#include "h264/dpb/picture.h"
#include "h264/processor/processor.h"
#include "h264/syntax/slice_header.h"
#include "media/frame_traits.h"

namespace {

// Size hint of one NAL list entry.
constexpr int32_t kNalListEntryHint = 64;
// Header value listed for a unit without bytes.
constexpr int32_t kNoNalHeader = 256;

// The single-pass mode that stands in for a split mode: inline where the
// split tasks would run inline, queued otherwise.
int32_t SinglePassModeFor(int32_t splitMode) {
  return splitMode == kD2ThreadSplitInline ? kD2ThreadSingleInline : kD2ThreadSingleQueued;
}

}  // namespace

D2Idurori::D2Idurori(H2Processor* decoder_, const CRelayLoggerPtr& logger_, CScheduler* scheduler_)
    : logChannels(this, logger_),
      dependencyStore(new CDependencyStore(CRecycledCountedObjectStorePtr())),
      pictureStore(new D2IduroriPicturePool(CRecycledCountedObjectStorePtr())),
      singleTaskStore(new D2IduroriSingleTaskPool(CRecycledCountedObjectStorePtr(), this)),
      frontTaskStore(new D2IduroriFrontTaskPool(CRecycledCountedObjectStorePtr(), this)),
      backTaskStore(new D2IduroriBackTaskPool(CRecycledCountedObjectStorePtr(), this)),
      deblockTaskStore(new D2IduroriDeblockTaskPool(CRecycledCountedObjectStorePtr(), this)),
      decoder(decoder_),
      scheduler(decoder_ != nullptr ? decoder_->GetScheduler() : scheduler_),
      logger(logger_) {
  stats.Clear();
  if (logger) {
    qmatrixChannel = logger->OpenDumpLogger(kQmatrixChannel, "mdqmatrix", false, false);
    nalListChannel = logger->OpenDumpLogger(kNalListChannel, "h2nallist", false, false);
  }
  // The loop-filter unit's builds report their record sizes through its
  // build record; put them there before the first check.
  static const bool deblockReportsInstalled = (H2DEBLOCK::InstallStructReports(), true);
  (void)deblockReportsInstalled;
  static const bool singleReportsInstalled = (H2SINGLE::InstallStructReports(), true);
  (void)singleReportsInstalled;
  static const bool splitReportsInstalled = (H2FRONT::InstallStructReports(), H2BACK::InstallStructReports(), true);
  (void)splitReportsInstalled;
  D2IduroriRunStructChecksOnce(logger);
}

D2Idurori::~D2Idurori() = default;

bool D2Idurori::SplitKernelsTake(const H2Slice& slice) {
  if (!slice.pps || !slice.sps) return false;
  const int32_t mode = D2MakeSliceMode(slice, GetFeatureWord());
  const int32_t record = D2KernelRecordForSliceMode(mode);
  if (record < 0) return false;
  return D2IduroriChooseFrontKernel(record) != nullptr && D2IduroriChooseBackKernel(record) != nullptr;
}

bool D2Idurori::FollowsRows(const H2Picture& picture, const H2Slice& slice) const {
  if (threadingMode != kD2ThreadSplitQueuedFilter && threadingMode != kD2ThreadSplitQueued) return false;
  if (scheduler == nullptr || picture.structure != kH2Frame || slice.field_pic_flag || slice.mbaffFrame) return false;
  if (!slice.pps || !slice.sps || slice.pps->sliceGroups.numSliceGroups != 1 || slice.sps->chroma_format_idc != 1) {
    return false;
  }
  const H2FrameBuffer* buffer = picture.frameBuffer.Get();
  return buffer != nullptr && buffer->planar &&
         (buffer->planar->mFrameTraits.GetCodedPictureTraits().mFlags & kPictureDecodedBit) != 0;
}

bool D2Idurori::ParseFollowsRows(const H2Picture& picture, const H2Slice& slice) const {
  // The parse tasks publish their rows when they are queued (a B picture's
  // parse waits for them as a continuation) over a frame without pairs in
  // one slice group, whose slices run in raster order.
  if (threadingMode != kD2ThreadSplitQueued || scheduler == nullptr) return false;
  if (picture.structure != kH2Frame || slice.field_pic_flag || slice.mbaffFrame) return false;
  return slice.pps && slice.pps->sliceGroups.numSliceGroups == 1;
}

int32_t D2Idurori::QueueContinuation(D2IduroriTask* task, const CSchedulerTaskSpec& spec) {
  if (scheduler == nullptr) return kTaskResultTerminating;
  return scheduler->QueueContinuation(CTaskPtr(task), spec);
}

void D2Idurori::NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& sps, bool changed) {
  if (!changed || !sps) return;
  // Fixed log tag: tests and log readers match it.
  LogChangedSequenceParSet(logger, "D2Idurori::NewSequenceParSet", *sps);
}

void D2Idurori::NewPictureParSet(const CCountedPtr<H2PictureParSet>&, bool) {}

int32_t D2Idurori::CanDecode(const CCountedPtr<H2Picture>& picture, bool dropRequested,
                             int32_t lookAhead) {
  // The kernels write into the picture's planes: they must exist before the
  // first slice. A picture whose planes cannot be had is dropped rather
  // than decoded into nothing.
  if (isPrimary != 0 && picture && picture->frameBuffer && picture->frameBuffer->planar) {
    H2PlanarBuffer& planar = *picture->frameBuffer->planar;
    planar.AllocPlanarBuffer();  // false as well when the planes are there already
    // Without an emitter there is nothing to allocate from (and nothing to
    // show); with one, missing planes mean the allocation failed.
    if (planar.mEmitter && planar.planeBlock.planes[0] == nullptr) return kD2Drop;
  }
  return D2IduroriBase::CanDecode(picture, dropRequested, lookAhead);
}

int32_t D2Idurori::BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice,
                                int32_t threadingMode_, int32_t threadCount, int32_t deblockingMode,
                                H2RefPicLists& lists) {
  if (currentPicture) return kD2PipelineAlreadySetUp;
  // With one thread every mode but the inline split one becomes single inline.
  if (threadCount <= 1 && threadingMode_ != kD2ThreadSplitInline) threadingMode_ = kD2ThreadSingleInline;
  // A picture whose first slice the split kernels cannot take goes to the
  // single-pass kernels, on the workers when the split mode would have
  // queued its tasks; later slices of a split picture that they cannot
  // take are single-pass tasks of their own (ProcessSlice).
  if (threadingMode_ >= kD2ThreadSplitInline && (!slice || !SplitKernelsTake(*slice))) {
    threadingMode_ = SinglePassModeFor(threadingMode_);
  }
  threadingMode = threadingMode_;
  D2IduroriPicturePtr taken = pictureStore->Take(true);
  // A picture without its table block cannot be decoded into.
  if (!taken || !taken->HasTables()) return kD2OutOfMemory;
  currentPicture = taken;
  const int32_t prepared = taken->Prepare(picture, slice.Get(), lists);
  if (prepared != 0) {
    currentPicture.Clear();
    return prepared;
  }
  if (isPrimary == 0) return 0;
  CollectStats();
  currentDeblockTask = deblockTaskStore->Take(true);
  if (!currentDeblockTask) {
    currentPicture.Clear();
    return kD2OutOfMemory;
  }
  const int32_t setUp =
      slice ? currentDeblockTask->SetUp(*taken, *slice, taken->block.widthInMbs, taken->block.heightInMbs,
                                        deblockingMode, &lists, picture && picture->colPoc != D2IduroriPicture::kNoColocatedPoc,
                                        threadingMode, scheduler != nullptr ? scheduler->NextKey() : 0)
            : kD2PipelineNotSetUp;
  if (setUp != 0) {
    currentDeblockTask.Clear();
    currentPicture.Clear();
    return setUp;
  }
  taken->TakeDeblockHold(currentDeblockTask->slicesDone, currentDeblockTask.Get());
  sliceTaken = false;
  if (H2FrameBuffer* buffer = picture ? picture->frameBuffer.Get() : nullptr) {
    buffer->rowProgress.Clear();
    buffer->parseRows.Clear();
    if (ParseFollowsRows(*picture, *slice)) {
      taken->parseRows = H2RowProgressPtr(new H2RowProgress(taken->block.heightInMbs, taken->block.widthInMbs));
      if (taken->parseRows->CountsMacroblocks()) {
        buffer->parseRows = taken->parseRows;
      } else {
        taken->parseRows.Clear();
      }
    }
    if (FollowsRows(*picture, *slice)) {
      const H2RowProgressPtr rows(new H2RowProgress(taken->block.heightInMbs));
      currentDeblockTask->FollowRows(rows, taken->block.widthInMbs, taken->block.heightInMbs);
      if (currentDeblockTask->FollowsRows()) buffer->rowProgress = rows;
    }
  }
  return 0;
}

int32_t D2Idurori::ProcessSlice(CNALSource* source, const CCountedPtr<H2Picture>&,
                                const CCountedPtr<H2Slice>& slice, int64_t, H2RefPicLists& lists) {
  if (!currentPicture) return kD2PipelineNotSetUp;
  const int32_t counted = currentPicture->CountSlice();
  if (counted != 0) return counted;
  if (isPrimary == 0) return 0;
  if (!currentDeblockTask || !slice) return kD2PipelineNotSetUp;
  const int32_t sliceIndex = currentPicture->block.sliceCounter;
  int32_t result = currentDeblockTask->unit.AddSlice(*slice, sliceIndex, &lists);
  if (result != 0) return result;
  if (threadingMode < kD2ThreadSplitInline || !SplitKernelsTake(*slice)) {
    const int32_t mode = threadingMode < kD2ThreadSplitInline ? threadingMode : SinglePassModeFor(threadingMode);
    D2IduroriSingleTaskPtr task = singleTaskStore->Take(true);
    if (!task) return kD2OutOfMemory;
    result = task->SetUp(currentPicture, currentDeblockTask.Get(), *slice, qmatrixChannel.Get(), mode, &lists);
    if (result == 0) sliceTaken = true;
    if (result == 0) Submit(task.Get(), source);
    if (result == 0 && threadingMode == kD2ThreadSplitWaitEachSlice) WaitForScheduler();
    return result;
  }
  const int32_t key = scheduler != nullptr ? scheduler->NextKey() : 0;
  D2IduroriFrontTaskPtr front = frontTaskStore->Take(true);
  D2IduroriBackTaskPtr back = backTaskStore->Take(true);
  if (!front || !back) return kD2OutOfMemory;
  result = front->SetUp(currentPicture, currentDeblockTask.Get(), back, key, *slice, qmatrixChannel.Get(),
                        threadingMode);
  if (result != 0) return result;
  result = back->SetUp(*currentPicture, currentDeblockTask.Get(), front->unit.sliceMode, front->recordIndex,
                       key, *slice, threadingMode, &lists);
  if (result != 0) {
    front->AbandonSlice();
    return result;
  }
  sliceTaken = true;
  // Known once the reconstruction is set up; neither task runs yet.
  front->unit.notesVectors = (back->unit.rowFollow & kD2BackRowRefs) != 0 ? 1 : 0;
  if (threadingMode == kD2ThreadSplitInline) {
    Submit(front.Get(), source);
    Submit(back.Get(), nullptr);
  } else {
    Submit(back.Get(), nullptr);
    Submit(front.Get(), source);
  }
  if (threadingMode != kD2ThreadSplitInline && threadingMode != kD2ThreadSplitQueuedFilter &&
      threadingMode != kD2ThreadSplitQueued) {
    WaitForScheduler();
  }
  return 0;
}

int32_t D2Idurori::EndPicture(const CCountedPtr<H2Picture>&, uint8_t* damaged, int32_t) {
  if (nalListChannel && !nalListLine.IsEmpty()) {
    LogText(nalListChannel, "", kLogInfo, nalListLine);
    nalListLine.Truncate(0);
  }
  if (damaged != nullptr) *damaged = 0;
  H2PicturePtr decoded;
  if (currentPicture) {
    decoded = currentPicture->picture;
    currentPicture->ReleasePicture();
  }
  currentPicture.Clear();
  if (isPrimary != 0) {
    if (!currentDeblockTask) return kD2CompleteAfterFailedSetup;
    H2FrameBuffer* buffer = decoded ? decoded->frameBuffer.Get() : nullptr;
    if (buffer != nullptr) buffer->owningBlitter = this;
    // A picture none of whose slices was decoded is painted after this, as
    // its stage-1 dependencies wait: its readers wait for those, not for
    // the rows its filter would publish.
    if (buffer != nullptr && !sliceTaken) buffer->rowProgress.Clear();
    // The loop filter runs only over a picture that was decoded, not dropped.
    const bool intact = buffer != nullptr && buffer->planar &&
                        (buffer->planar->mFrameTraits.GetCodedPictureTraits().mFlags & kPictureDecodedBit) != 0;
    currentDeblockTask->filterFlag = intact ? 1 : 0;
    Submit(currentDeblockTask.Get(), nullptr);
  }
  currentDeblockTask.Clear();
  return 0;
}

int32_t D2Idurori::Submit(D2IduroriTask* task, CNALSource* source) {
  // Without a scheduler (a blitter made without a decoder) every task runs
  // inline.
  const bool runInline = task->RunsInline() || scheduler == nullptr;
  if (source != nullptr) task->BindSource(source, !runInline);
  if (!runInline) {
    CTaskPtr queued(task);
    return decoder != nullptr ? decoder->SubmitTask(queued, task->spec) : scheduler->QueueTask(queued, task->spec);
  }
  for (int32_t i = 0; i < task->spec.mDependencies.GetCount(); ++i) {
    CDependency* dependency = task->spec.mDependencies[i].Get();
    if (dependency != nullptr && !dependency->Wait(CRelativeTimeout::Infinite(), nullptr)) break;
  }
  if (scheduler != nullptr && task->spec.mRunStats != nullptr) {
    CSchedulerStatTimer timer(task->spec.mRunStats, scheduler);
    return task->PerformTask();
  }
  return task->PerformTask();
}

void D2Idurori::WaitForScheduler() {
  if (decoder != nullptr) {
    decoder->JoinScheduler();
  } else if (scheduler != nullptr) {
    scheduler->Join(false, 0, CRelativeTimeout::Infinite());
  }
}

void D2Idurori::CollectStats() {
  deblockTaskStore->ForEach(
      [](void* totals, CRecycledCountedObject* object) {
        if (auto* task = dynamic_cast<D2IduroriDeblockTask*>(object)) {
          task->CollectStats(*static_cast<D2IduroriStats*>(totals));
        }
      },
      &stats);
}

void D2Idurori::PeekNALUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord*) {
  if (!nalListChannel) return;
  if (data == nullptr) length = 0;
  uint32_t hash = 0;
  for (int32_t i = 0; i < length; ++i) hash = ((hash << 2) | (hash >> 30)) ^ data[i];
  const int32_t header = length > 0 ? int32_t(data[0]) : kNoNalHeader;
  nalListLine.AppendFormat(kNalListEntryHint, "%s%.2x(%d:%x) ", nalListLine.IsEmpty() ? "" : " ",
                           unsigned(header), length, unsigned(hash));
}

void D2Idurori::CompleteRunSession(const int32_t*) {}

void D2Idurori::CleanupRunSession() {}

bool D2Idurori::IsOwnedBy(const CCountedPtr<H2FrameBuffer>& buffer) {
  return buffer && buffer->owningBlitter == this;
}

D2IduroriStats* D2Idurori::GetStats() {
  CollectStats();
  return &stats;
}

void D2Idurori::ResetStats() {
  CollectStats();
  stats.Clear();
}

void D2Idurori::SetPrimary(bool primary) { isPrimary = primary ? 1 : 0; }
