#include "libhwcodec/h2_hardware_manager.h"

#include <algorithm>
#include <utility>

#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "base/threads/sleep.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/processor/processor_services.h"
#include "media/bitstream_tag_pts.h"

namespace {

constexpr uintptr_t kResultsBusy = 1;
// Fixed log tags: log readers match them.
constexpr const char* kIsTaskReady = "H2HardwareManager::IsTaskReady";
constexpr const char* kEnoughInQueue = "H2HardwareManager::EnoughInQueueToStartIssuing";
constexpr const char* kRunTask = "H2HardwareManager::RunTask";
constexpr const char* kProcessCompleted = "H2HardwareManager::ProcessCompletedPictures";
constexpr const char* kProcessOrphaned = "H2HardwareManager::ProcessOrphanedPictures";
constexpr const char* kCompleteOTF = "H2HardwareManager::CompleteOTF";

// Output modes of the parameters (mode 2, the surface itself goes on, has
// no step of its own here).
constexpr int32_t kModeMemory = 0;    // retrieved into the picture buffer's planes
constexpr int32_t kModeOnTheFly = 1;  // retrieved straight into the on-the-fly output
constexpr int32_t kModeSurfaceOrTask = 3;

// Frame flag (bit 10) under which an on-the-fly output that would
// deinterlace takes the frame at twice its size with deinterlacing off.
constexpr uint32_t kFrameFullSizeFieldsBit = 1u << 10;

void RecordTagEvent(const CCountedPtr<CBitstreamTag>& tag, CBitstreamTagEvent event) {
  if (auto* computed = dynamic_cast<CTSPlayerComputedPTS*>(tag.Get())) computed->RecordEvent(event, 0, false, nullptr);
}

// The retrieval's size limits as int32 (a picture description from the
// emitter is not trusted to stay in range).
int32_t ClampExtent(int64_t value) { return int32_t(std::clamp<int64_t>(value, 0, INT32_MAX)); }
int64_t TruncateExtent(double value) {
  if (!(value > 0.0)) return 0;
  return value < double(INT32_MAX) ? int64_t(value) : int64_t(INT32_MAX);
}

}  // namespace

H2HardwareManager::H2HardwareManager(const H2HardwareManagerParametersPtr& parameters,
                                     const H2HardwareRunningStatsPtr& stats, int32_t value)
    : CScheduler(2, static_cast<CCommandRunner*>(this), "Hardware Decoding Thread",
                 ThrowIfNull(parameters)->GetLogger()),
      CCommandRunner(static_cast<CScheduler*>(this), parameters->GetLogger(), "Hardware Decoding Runner",
                     parameters->GetDependencyStore(), 0),
      mParameters(parameters),
      mStats(ThrowIfNull(stats)),
      mLogger(parameters->GetLogger()),
      mValue(value) {
  mConversionLock.Init();
}

H2HardwareManager::~H2HardwareManager() {
  mTearingDown.store(true, std::memory_order_release);
  if (GetRunState() != kRunStateNotRunning) CCommandRunner::Stop(CTaskSpec(false, umWait));
  JoinAndTerminate(true, nullptr);
  ReleaseRunning();
  TakeResults();
  mConversionLock.Delete();
}

H2HardwarePicture* H2HardwareManager::JobOf(const CSchedulerTask* record) {
  return record != nullptr ? dynamic_cast<H2HardwarePicture*>(record->mTask.Get()) : nullptr;
}

void H2HardwareManager::AppendIssued(CStringBuilder& text) const {
  text.AppendFormat(31, "%d/%d/%d", mStats->GetIssued(1), mStats->GetIssued(2), mStats->GetIssued(3));
}

UlqResult H2HardwareManager::Start(const CImageTraits& traits, int32_t timeBaseNumerator,
                                   int32_t timeBaseDenominator, D2IduroriBase* startedBy) {
  if (IsLibraryStarted()) return kTaskResultAlreadyStarted;
  mOutputTraits = traits;
  mTimeBaseNumerator = timeBaseNumerator;
  mTimeBaseDenominator = timeBaseDenominator;
  blitter = startedBy;
  const int32_t result = Run(CTaskSpec(true, umWait));
  if (result != kResultSuccess) {
    LogPrintf(mLogger, "H2HardwareManager::Start", kLogError, "Error %d from CommandRun().", result);
  }
  return result;
}

int32_t H2HardwareManager::PerformRun(const CCommandPtr&) { return kResultSuccess; }

int32_t H2HardwareManager::PerformSync(const CCommandPtr&) {
  const UlqResult result = StartLib();
  if (result != kResultSuccess) {
    LogPrintf(mLogger, "H2HardwareManager::PerformSync", kLogError, "Error %d (%s) from StartLib().", result,
              ResultName(result));
    mStats->startFailed = true;
  }
  return result;
}

void H2HardwareManager::FinishRun() {
  CCommandRunner::FinishRun();
  EndLateConversions();
  if (!mTearingDown.load(std::memory_order_acquire) && IsLibraryStarted()) {
    const UlqResult result = StopLib();
    if (result != kResultSuccess) {
      LogPrintf(mLogger, "H2HardwareManager::RunDone", kLogError, "Error %d stopping library.", result);
    }
  }
  TakeResults();
}

UlqResult H2HardwareManager::QueuePicture(const H2HardwarePicturePtr& job) {
  if (job == nullptr) return kResultPointer;
  CSchedulerTaskSpec spec(0, 1);
  job->AddPredictionDependencies(spec);
  const int32_t result = QueueTask(CTaskPtr(static_cast<CTask*>(job.Get())), spec);
  if (result == kResultSuccess) mStats->AddQueued(job->structure, 1);
  return result;
}

UlqResult H2HardwareManager::Drain(bool discard) {
  std::vector<CTaskPtr> dropped;
  {
    MxScopedLock lock(&GetLock());
    if (discard) {
      for (const int32_t index : {kSchedulerWaiting, kSchedulerReady}) {
        while (CSchedulerTask* record = List(index).mHead) {
          if (H2HardwarePicture* job = JobOf(record)) job->disposition = kH2DispDiscarded;
          CTaskPtr task;
          RemoveTask(task, index, record, lock);
          dropped.push_back(std::move(task));
        }
      }
      if (mRoomWaiters > 0) mRoomSemaphore.Release();
    }
    const int32_t result = WaitForRoom(true, lock);
    if (result != kResultSuccess) return result;
  }
  for (const CTaskPtr& task : dropped) OnTaskDone(task);
  return kResultSuccess;
}

UlqResult H2HardwareManager::Stop(bool discard) {
  // Without a worker nothing would ever leave the queue.
  Drain(discard || GetRunState() == kRunStateNotRunning);
  if (GetRunState() != kRunStateNotRunning) CCommandRunner::Stop(CTaskSpec(false, umWait));
  const int32_t result = JoinAndTerminate(true, nullptr);
  ReleaseRunning();
  return result;
}

void H2HardwareManager::ReleaseRunning() {
  // Issued jobs whose report can no longer come: their records refer back to
  // this manager (their store), so they are let go here, keeping their
  // disposition (they neither failed nor succeeded).
  std::vector<CTaskPtr> released;
  {
    MxScopedLock lock(&GetLock());
    while (CSchedulerTask* record = mRunning.mHead) {
      CTaskPtr task;
      RemoveTask(task, kSchedulerRunning, record, lock);
      released.push_back(std::move(task));
    }
    mCompleted.clear();
    mOrphaned.clear();
  }
  released.clear();
  EndLateConversions();
}

bool H2HardwareManager::IsTaskReady(CSchedulerTask* record, MxScopedLock&) {
  if (record == nullptr) return false;
  H2HardwarePicture* const job = JobOf(record);
  if (job == nullptr) {
    LogPrintf(mLogger, kIsTaskReady, kLogInfo, "Letting through non-picture task.");
    return true;
  }
  if (job->seed < seed.load(std::memory_order_acquire)) {
    CStringBuilder text("Letting through unissued wrong-seed picture to be discarded");
    text << (mIssuingStarted ? ": " : " (possibly below threshold): ");
    job->Print(text);
    text << ", issued ";
    AppendIssued(text);
    LogText(mLogger, kIsTaskReady, kLogWarning, text);
    return true;
  }
  // Jobs already promoted count too: one pass promotes every ready job before
  // any is issued, which would otherwise go past the limit.
  if (mStats->GetIssuedTotal() + mReady.mCount >= GetMaxPicturesInFlight()) return false;
  if (record->AreDependenciesComplete()) return EnoughInQueueToStartIssuing(record);
  // References still decoding: the accelerator decodes in submission order,
  // so a job may follow references that were all submitted long enough ago.
  const int64_t latest = job->GetLatestReferenceIssueTime();
  if (latest == 0) return false;
  if (Now() - latest >= mParameters->GetDependencyBypassTime()) return EnoughInQueueToStartIssuing(record);
  return false;
}

bool H2HardwareManager::EnoughInQueueToStartIssuing(CSchedulerTask* record) {
  if (mIssuingStarted) return true;
  if (!mParameters->HasMinimumIssueRequirement()) {
    LogPrintf(mLogger, kEnoughInQueue, kLogInfo,
              "Starting to issue because codec does not have a minimum issue requirement.");
    mIssuingStarted = true;
    return true;
  }
  const int32_t current = seed.load(std::memory_order_acquire);
  int32_t count = 0;
  for (CSchedulerTask* other = record; other != nullptr; other = other->mNext) {
    const H2HardwarePicture* const job = JobOf(other);
    if (job == nullptr || job->seed != current) continue;
    if (++count >= kMinimumQueue) {
      LogPrintf(mLogger, kEnoughInQueue, kLogInfo, "Issuing test passed because we have at least %d unissued pictures.",
                kMinimumQueue);
      LogPrintf(mLogger, kEnoughInQueue, kLogInfo, "Minimum queue threshold passed, starting to issue.");
      mIssuingStarted = true;
      count = 0;
      break;
    }
  }
  // Let the blitter queue as many as are counted, so the minimum can be
  // reached at all; a blocked queuer looks at the limit again.
  bool raised = false;
  while (mQueueAllowance.load(std::memory_order_acquire) < count) {
    mQueueAllowance.fetch_add(1, std::memory_order_acq_rel);
    raised = true;
  }
  if (raised && mRoomWaiters > 0) mRoomSemaphore.Release();
  return mIssuingStarted;
}

CSchedulerTask* H2HardwareManager::PickNextTask(CSchedulerTask* first, MxScopedLock&) { return first; }

int32_t H2HardwareManager::PerformTask(const CTaskPtr& task) {
  H2HardwarePicture* const job = dynamic_cast<H2HardwarePicture*>(task.Get());
  if (job == nullptr) return CCommandRunner::PerformTask(task);
  return IssuePicture(*job);
}

int32_t H2HardwareManager::IssuePicture(H2HardwarePicture& job) {
  if (job.seed < seed.load(std::memory_order_acquire)) {
    CStringBuilder text("Dropping for wrong seed ");
    job.Print(text);
    text << ", issued ";
    AppendIssued(text);
    text << ".";
    LogText(mLogger, kRunTask, kLogWarning, text);
    job.disposition = kH2DispDiscarded;
    return kResultSuccess;
  }
  if (!IsLibraryStarted()) {
    LogPrintf(mLogger, kRunTask, kLogError, "Error %d (%s) starting library.", kD2PipelineNotSetUp,
              ResultName(kD2PipelineNotSetUp));
    job.disposition = kH2DispNonResetError;
    return kResultSuccess;
  }
  const int32_t result = job.PerformTask();
  if (result != kResultSuccess) {
    LogPrintf(mLogger, kRunTask, kLogError, "Error %d (%s) issuing picture.", result, ResultName(result));
    job.disposition = kH2DispNonResetError;
    return kResultSuccess;
  }
  mStats->AddIssued(job.structure, 1);
  ++mOutstanding;
  mLastIssuedInput = job.inputNumber;
  // The job stays running until its report is processed or it is dropped.
  return kTaskResultCompleteAsync;
}

void H2HardwareManager::OnTask(bool got, const CTaskPtr& task) {
  CCommandRunner::OnTask(got, task);
  Poll(!got);
}

void H2HardwareManager::Poll(bool timedOut) {
  std::vector<H2HardwarePicturePtr> completed, orphaned;
  std::vector<CLateConversion> late, dropped;
  bool waiting;
  {
    MxScopedLock lock(&GetLock());
    ProcessCompletedPictures(lock);
    ProcessOrphanedPictures(lock);
    completed.swap(mCompleted);
    orphaned.swap(mOrphaned);
    for (const auto* jobs : {&completed, &orphaned}) {
      for (const H2HardwarePicturePtr& job : *jobs) mFinishing.push_back(job->frameBuffer.Get());
    }
    TakeLateConversions(late, dropped);
    waiting = !mWaiting.IsEmpty() || !mReady.IsEmpty();
  }
  for (const H2HardwarePicturePtr& job : completed) {
    FinalizePicture(*job);
    OnTaskDone(CTaskPtr(static_cast<CTask*>(job.Get())));
  }
  for (const H2HardwarePicturePtr& job : orphaned) OnTaskDone(CTaskPtr(static_cast<CTask*>(job.Get())));
  for (const CLateConversion& entry : late) BringOver(*entry.frameBuffer, entry.succeeded);
  const bool freed = !completed.empty() || !orphaned.empty();
  // Released while their frame buffers are still finishing: a frame the
  // output asks for meanwhile is converted below, not twice.
  completed.clear();
  orphaned.clear();
  late.clear();
  dropped.clear();
  std::vector<CCountedPtr<H2FrameBuffer>> wanted;
  {
    MxScopedLock lock(&GetLock());
    mFinishing.clear();
    wanted.swap(mReadyWhileFinishing);
  }
  for (const CCountedPtr<H2FrameBuffer>& buffer : wanted) CompleteOTF(buffer.Get(), 3, true);
  // Freed slots let waiting jobs go; references issued long enough ago do
  // too, without any event, so waiting jobs are looked at again at each
  // time-out (not at every wake: the pass's own hand-out wakes the loop).
  if (waiting && (freed || timedOut)) Kick();
}

H2HardwarePictureResultPtr H2HardwareManager::TakeResults() {
  for (int32_t attempt = 0;; ++attempt) {
    uintptr_t head = mResults.load(std::memory_order_acquire);
    if (head == kResultsBusy) {
      SpinBackOff(attempt);
      continue;
    }
    if (!mResults.compare_exchange_weak(head, 0, std::memory_order_acq_rel)) continue;
    auto* const taken = reinterpret_cast<H2HardwarePictureResult*>(head);
    H2HardwarePictureResultPtr chain(taken);
    // The stack's own reference goes with the word.
    if (taken != nullptr) static_cast<CCountedObject*>(taken)->Release();
    return chain;
  }
}

void H2HardwareManager::PushResult(const H2HardwarePictureResultPtr& result) {
  if (result == nullptr) return;
  static_cast<CCountedObject*>(result.Get())->AddRef();  // the stack's reference
  for (int32_t attempt = 0;; ++attempt) {
    uintptr_t head = mResults.load(std::memory_order_acquire);
    if (head == kResultsBusy) {
      SpinBackOff(attempt);
      continue;
    }
    if (!mResults.compare_exchange_weak(head, kResultsBusy, std::memory_order_acq_rel)) continue;
    auto* const old = reinterpret_cast<H2HardwarePictureResult*>(head);
    result->SetNext(H2HardwarePictureResultPtr(old));
    if (old != nullptr) static_cast<CCountedObject*>(old)->Release();
    mResults.store(reinterpret_cast<uintptr_t>(result.Get()), std::memory_order_release);
    return;
  }
}

void H2HardwareManager::ProcessCompletedPictures(MxScopedLock& lock) {
  bool found = true;
  while (mOutstanding > 0 && found) {
    found = false;
    CheckForPendingResults();
    std::vector<H2HardwarePictureResultPtr> results;
    for (H2HardwarePictureResultPtr r = TakeResults(); r != nullptr;) {
      H2HardwarePictureResultPtr next = r->GetNext();
      r->SetNext(H2HardwarePictureResultPtr());
      results.push_back(std::move(r));
      r = std::move(next);
    }
    // The stack is newest first: reports are handled oldest first.
    std::reverse(results.begin(), results.end());
    for (const H2HardwarePictureResultPtr& result : results) {
      const int32_t n = result->reportNumber;
      if (n == 0) continue;
      found = true;
      CStringBuilder line("Completing ");
      result->Print(line);
      LogLevel level = kLogError;
      if (n < 0) {
        line << ": Invalid report number.";
      } else {
        --mOutstanding;
        CSchedulerTask* record = mRunning.mHead;
        H2HardwarePicture* job = nullptr;
        for (; record != nullptr; record = record->mNext) {
          job = JobOf(record);
          if (job != nullptr && job->reportNumber == n) break;
        }
        if (record == nullptr) {
          line.AppendFormat(63, ": Report number not found (last assigned %d).", GetLastReportNumber());
        } else if (job->GetState() != kH2PicIssued) {
          line << " matched ";
          job->Print(line);
          line << ": Picture has incorrect state " << H2HardwarePictureStateName(job->GetState()) << ".";
        } else {
          line << " matched ";
          job->Print(line);
          const UlqResult e = result->MatchPicture(*job);
          if (e != kResultSuccess) {
            const char* name = ResultName(e);
            line.AppendFormat(95, ": Processing error %d (%s).", e, name != nullptr ? name : "<null>");
            job->status = e;
            job->disposition = kH2DispNonResetError;
          } else {
            level = result->GetReportLevel(line);
            const int32_t s = result->status;
            if (s == 0) {
              line << ": Successful.";
              job->disposition = kH2DispSuccess;
            } else {
              line << (result->resetFlag ? ": Reset error with status " : ": Non-reset error with status ") << s
                   << ".";
              job->disposition = result->resetFlag ? kH2DispResetError : kH2DispNonResetError;
            }
            job->status = s;
          }
          CTaskPtr task;
          RemoveTask(task, kSchedulerRunning, record, lock);
          mCompleted.push_back(H2HardwarePicturePtr(job));
        }
      }
      if (level != kLogVerbose) LogText(mLogger, kProcessCompleted, level, line);
      ResultProcessed(*result);
    }
  }
}

void H2HardwareManager::Orphan(CSchedulerTask* record, H2HardwarePicture& job, const char* what,
                               bool period, MxScopedLock& lock) {
  CStringBuilder text(what);
  job.Print(text);
  text << ", issued ";
  AppendIssued(text);
  if (period) text << ".";
  LogText(mLogger, kProcessOrphaned, kLogWarning, text);
  job.disposition = kH2DispOrphaned;
  const H2HardwarePicturePtr hold(&job);
  CTaskPtr task;
  RemoveTask(task, kSchedulerRunning, record, lock);
  mOrphaned.push_back(hold);
}

void H2HardwareManager::ProcessOrphanedPictures(MxScopedLock& lock) {
  const int64_t now = Now();
  const int64_t staleBefore = now - kStaleTime;
  const int64_t staleBeforeOldSeed = now - kStaleTimeOldSeed;
  const int32_t current = seed.load(std::memory_order_acquire);
  // Each drop changes the list: the pass starts again from the head.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (CSchedulerTask* record = mRunning.mHead; record != nullptr; record = record->mNext) {
      H2HardwarePicture* const job = JobOf(record);
      if (job == nullptr || job->GetState() != kH2PicIssued) continue;
      if (job->issueTime < (job->seed < current ? staleBeforeOldSeed : staleBefore)) {
        Orphan(record, *job, "Dropping stale picture ", false, lock);
        dropped = true;
        break;
      }
    }
  }
  // Far more issued than the pipeline can hold: the oldest picture's report
  // will not come.
  while (mStats->GetIssuedBeyondEstimate() > kMaxIssuedBeyondEstimate) {
    CSchedulerTask* oldest = nullptr;
    for (CSchedulerTask* record = mRunning.mHead; record != nullptr; record = record->mNext) {
      const H2HardwarePicture* const job = JobOf(record);
      if (job == nullptr || job->GetState() != kH2PicIssued) continue;
      if (oldest == nullptr || job->poc < JobOf(oldest)->poc) oldest = record;
    }
    if (oldest == nullptr || JobOf(oldest)->issueTime > now) break;
    Orphan(oldest, *JobOf(oldest), "Dropping orphaned ", true, lock);
  }
}

void H2HardwareManager::FinalizePicture(H2HardwarePicture& job) {
  job.CompleteDecoding(mLastDecodeTime);
  mLastDecodeTime = job.decodeTime;
  H2FrameBuffer* const frameBuffer = job.frameBuffer.Get();
  if (frameBuffer == nullptr) return;
  const bool succeeded = job.disposition == kH2DispSuccess;
  const bool late = EndsDecodedConversions();
  const int32_t fields = job.structure & kH2BothFieldsMask;
  // The processor lets go of the fields on its own thread at any moment, and
  // fields only ever complete: this job's fields are looked at before the
  // whole frame's, so that fields found held here were still held when the
  // frame was found incomplete below. The other way round, a frame whose
  // fields were let go of between the two looks was neither brought over
  // nor kept for later, and its output went on without its picture.
  const bool ownComplete = fields == 0 || frameBuffer->AreFieldsComplete(fields, kH2StageFinished);
  // A frame of two field pictures is brought over once, after its second
  // field.
  if (frameBuffer->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished)) {
    if (late) {
      CLateConversion earlier;  // of its first field, released outside the lock
      MxScopedLock lock(&GetLock());
      const auto entry = FindLateConversion(frameBuffer);
      if (entry != mLateConversions.end()) {
        earlier = std::move(*entry);
        mLateConversions.erase(entry);
      }
    }
    BringOver(*frameBuffer, succeeded);
    return;
  }
  // The fields this job decoded are still the processor's: its picture has
  // not ended yet. The output waits for this frame's conversion, so it is
  // brought over once they are complete. (A field of its own that is
  // complete leaves the frame to the other field's job.)
  if (!late || ownComplete) return;
  CLateConversion entry{H2FrameBufferPtr(frameBuffer), GetTagHub().FindTag(frameBuffer), fields, succeeded};
  MxScopedLock lock(&GetLock());
  const auto existing = FindLateConversion(frameBuffer);
  if (existing != mLateConversions.end()) {
    std::swap(*existing, entry);
  } else {
    mLateConversions.push_back(std::move(entry));
  }
}

std::vector<H2HardwareManager::CLateConversion>::iterator H2HardwareManager::FindLateConversion(
    const H2FrameBuffer* frameBuffer) {
  return std::find_if(mLateConversions.begin(), mLateConversions.end(),
                      [&](const CLateConversion& entry) { return entry.frameBuffer.Get() == frameBuffer; });
}

void H2HardwareManager::TakeLateConversions(std::vector<CLateConversion>& due,
                                            std::vector<CLateConversion>& dropped) {
  for (auto entry = mLateConversions.begin(); entry != mLateConversions.end();) {
    H2FrameBuffer& frameBuffer = *entry->frameBuffer;
    const bool finishing = std::find(mFinishing.begin(), mFinishing.end(), &frameBuffer) != mFinishing.end();
    if (!finishing && frameBuffer.AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished)) {
      mFinishing.push_back(&frameBuffer);
      due.push_back(std::move(*entry));
    } else if (!finishing && frameBuffer.AreFieldsComplete(entry->fields, kH2StageFinished)) {
      dropped.push_back(std::move(*entry));
    } else {
      ++entry;
      continue;
    }
    entry = mLateConversions.erase(entry);
  }
}

void H2HardwareManager::EndLateConversions() {
  std::vector<CLateConversion> late;
  {
    MxScopedLock lock(&GetLock());
    late.swap(mLateConversions);
  }
  for (const CLateConversion& entry : late) {
    if (entry.frameBuffer->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished)) {
      BringOver(*entry.frameBuffer, entry.succeeded);
      continue;
    }
    MxScopedLock conversion(&mConversionLock);
    if (entry.frameBuffer->outputStep == kH2OutputConverting) EndUnretrieved(*entry.frameBuffer);
  }
}

bool H2HardwareManager::EndsDecodedConversions() const { return mParameters->GetMode() == kModeOnTheFly; }

void H2HardwareManager::BringOver(H2FrameBuffer& frameBuffer, bool succeeded) {
  MxScopedLock conversion(&mConversionLock);
  const bool ends = EndsDecodedConversions();
  // Another step ended it (a job's release, the output's request): the
  // frame went on without its picture.
  if (ends && frameBuffer.outputStep != kH2OutputConverting) return;
  const UlqResult result = RunInlineConversion(frameBuffer, succeeded);
  if (result != kResultSuccess) {
    LogPrintf(mLogger, "H2HardwareManager::FinalizePicture", kLogError, "Error %d processing inline conversion.",
              result);
    MarkUnretrieved(frameBuffer);
  }
  if (ends && frameBuffer.outputStep == kH2OutputConverting) EndUnretrieved(frameBuffer);
}

void H2HardwareManager::EndUnretrieved(H2FrameBuffer& frameBuffer) {
  MarkUnretrieved(frameBuffer);
  // It goes on as a damaged frame from its own planes (a frame without
  // memory would not go on at all).
  if (frameBuffer.planar) frameBuffer.planar->AllocPlanarBuffer();
  const CCountedPtr<CBitstreamTag> tag = frameBuffer.planar ? frameBuffer.planar->mTag : CCountedPtr<CBitstreamTag>();
  RecordTagEvent(tag, kTagEventDecodingComplete);
  frameBuffer.EndOTFConversion(false, &tag);
}

void H2HardwareManager::MarkUnretrieved(H2FrameBuffer& frameBuffer) {
  // The frame never received its picture: it goes on as a damaged frame
  // instead of as a complete one.
  if (H2PlanarBuffer* const planar = frameBuffer.planar.Get()) {
    planar->mFrameTraits.ClearFieldIntegrityFlags(planar->mFrameTraits.GetFieldContents(), kIntegrityAll);
  }
}

UlqResult H2HardwareManager::RunInlineConversion(H2FrameBuffer& frameBuffer, bool succeeded) {
  H2PlanarBuffer* const planar = frameBuffer.planar.Get();
  if (planar == nullptr) return kResultPointer;
  const int32_t mode = mParameters->GetMode();
  // The planes first: a frame whose surface is lost goes on from them too.
  if (mode != kModeOnTheFly) planar->AllocPlanarBuffer();
  const H2HardwareRefTagPtr tag = GetTagHub().FindTag(&frameBuffer);
  if (!tag) return kD2BlitterTagFailed;
  if (!succeeded) return kResultSuccess;

  CImageBufferSpec destination;
  bool prepared = true;
  XDOTFBufferPtr otfBuffer;
  if (mode == kModeOnTheFly) {
    prepared = frameBuffer.PerformOTFConversion();
    destination = planar->mOutputSpec;
    otfBuffer = planar->mOutputBuffer;
  } else {
    destination = (planar->mAllocFlags & MDPictureBuffer::kAllocWholePicture) != 0 ? planar->mAllocSpec
                                                                                  : planar->mPictureSpec;
  }
  // What is taken from the surface is bounded by the destination's allocated
  // size and by the part of it that shows the picture: a surface larger than
  // the picture (the accelerator's alignment) is cut, not scaled, and the
  // decoder's margins and extra rows below the picture take nothing.
  int64_t width = std::min(destination.GetPlaneAllocationWidth(0), TruncateExtent(destination.GetVisibleWidth()));
  int64_t height =
      std::min(destination.GetPlaneAllocationHeight(0), TruncateExtent(destination.GetVisibleHeight()));
  CImageRect crop;
  if (mode == kModeOnTheFly) {
    crop = destination.GetOverscan();
    if ((planar->mFrameTraits.mFlags & kFrameFullSizeFieldsBit) != 0 &&
        destination.GetDeinterlaceModes().mHighDefinitionMode != kDeinterlaceNowhere) {
      destination.SetDeinterlaceModes(CDeinterlaceMode(kDeinterlaceNowhere, kDeinterlaceNowhere));
      width *= 2;
      height *= 2;
    }
  }
  const H2HardwarePixelRetrieverPtr& retriever = mParameters->GetPixelRetriever();
  if (retriever == nullptr) return kResultPointer;
  const int32_t retrieved = retriever->RetrieveAndConvert(tag->surfaceFrame, destination, crop, ClampExtent(width),
                                                          ClampExtent(height), otfBuffer);
  // A successful retrieval records what a conversion of the picture would:
  // a positive result (the destination's pixel aspect ratio).
  double converted = 0.0;
  if (retrieved == kResultSuccess) {
    converted = destination.GetPixelAspectRatio() > 0.0 ? destination.GetPixelAspectRatio() : 1.0;
  } else {
    prepared = false;
    MarkUnretrieved(frameBuffer);
  }
  if (mode == kModeOnTheFly) {
    // A frame without its picture goes on from its own planes.
    if (!prepared) planar->AllocPlanarBuffer();
    planar->mOutputSpec.SetPixelAspectRatio(converted);
    planar->mOutputSpec.mFlags |= kImageFlagDecoderOverscan;
    // Both latency events are recorded on the frame's time stamp before its
    // conversion ends: the end lets the emitting thread go, which copies the
    // stamp.
    RecordTagEvent(planar->mTag, kTagEventDecodingComplete);
    frameBuffer.EndOTFConversion(prepared, &planar->mTag);
  }
  return kResultSuccess;
}

bool H2HardwareManager::SetOutputNumber(int32_t pictureId, int32_t outputNumber) {
  MxScopedLock lock(&GetLock());
  for (const int32_t index : {kSchedulerWaiting, kSchedulerReady, kSchedulerRunning}) {
    for (CSchedulerTask* record = List(index).mHead; record != nullptr; record = record->mNext) {
      H2HardwarePicture* const job = JobOf(record);
      if (job != nullptr && job->pictureId == pictureId) {
        job->outputNumber = outputNumber;
        return true;
      }
    }
  }
  return false;
}

void H2HardwareManager::DiscardPictureOfFrame(int32_t pictureId) {
  CTaskPtr task;
  {
    MxScopedLock lock(&GetLock());
    for (const int32_t index : {kSchedulerWaiting, kSchedulerReady}) {
      for (CSchedulerTask* record = List(index).mHead; record != nullptr; record = record->mNext) {
        H2HardwarePicture* const job = JobOf(record);
        if (job == nullptr || job->pictureId != pictureId) continue;
        // Only the first job of the picture is looked at.
        if (job->GetState() <= kH2PicCompleted && job->outputNumber <= 0 && job->IsCancelable()) {
          job->disposition = kH2DispDiscarded;
          RemoveTask(task, index, record, lock);
        }
        goto done;
      }
    }
  done:;
  }
  if (task != nullptr) OnTaskDone(task);
}

void H2HardwareManager::FrameBufferReady(H2FrameBuffer* frameBuffer) {
  if (frameBuffer == nullptr) return;
  // A frame that holds both fields has them completed by its jobs; in mode
  // 1 its output still waits for the manager to end its conversion.
  const bool whole = frameBuffer->planar != nullptr && frameBuffer->planar->mFrameTraits.GetFieldContents() == 3;
  const bool ends = EndsDecodedConversions();
  if (whole && !ends) return;
  CLateConversion late;
  {
    MxScopedLock lock(&GetLock());
    const bool finishing = std::find(mFinishing.begin(), mFinishing.end(), frameBuffer) != mFinishing.end();
    const auto entry = FindLateConversion(frameBuffer);
    if (entry != mLateConversions.end()) {
      // The worker brings it over at its next poll unless it can be now.
      if (finishing || !frameBuffer->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished)) return;
      late = std::move(*entry);
      mLateConversions.erase(entry);
    } else {
      for (const int32_t index : {kSchedulerRunning, kSchedulerReady, kSchedulerWaiting}) {
        for (CSchedulerTask* record = List(index).mHead; record != nullptr; record = record->mNext) {
          H2HardwarePicture* const job = JobOf(record);
          if (job != nullptr && job->frameBuffer.Get() == frameBuffer) {
            if (!whole) job->SetCompletionStructure(3);
            job->outputWaits.store(true, std::memory_order_release);
            return;
          }
        }
      }
      // Its job left the lists but has not completed its fields yet: completing
      // them now would mark what was decoded as missing.
      if (finishing) {
        mReadyWhileFinishing.emplace_back(frameBuffer);
        return;
      }
    }
  }
  if (!late.frameBuffer) {
    CompleteOTF(frameBuffer, 3, true);
    return;
  }
  BringOver(*frameBuffer, late.succeeded);
}

bool H2HardwareManager::OwnsFrameBuffer(const H2FrameBuffer& frameBuffer) const {
  return blitter != nullptr && frameBuffer.owningBlitter == blitter;
}

bool H2HardwareManager::ProcessorConvertsAsTask(const H2FrameBuffer& frameBuffer) {
  H2ProcessorServices* const processor = frameBuffer.processor;
  return processor != nullptr && processor->IsPipelinedOutput() && processor->PrimaryWantsConversionTask();
}

void H2HardwareManager::CompleteOTF(H2FrameBuffer* frameBuffer, int32_t structure, bool convert) {
  if (frameBuffer == nullptr) return;
  const int32_t mask = structure & kH2BothFieldsMask;
  // Fields already complete may have let an output that converts by itself
  // go on: the frame's planes and steps are then its thread's.
  if (!convert && (mask == 0 || frameBuffer->AreFieldsComplete(mask, kH2StageFinished))) return;
  MxScopedLock conversion(&mConversionLock);
  const int32_t mode = mParameters->GetMode();
  H2PlanarBuffer* const planar = frameBuffer->planar.Get();
  if (planar != nullptr) {
    // In mode 1 the planes serve only a frame whose output has no target to
    // take the retrieved picture.
    const bool hasTarget = frameBuffer->otfState == kH2OTFTarget || frameBuffer->otfState == kH2OTFConverted;
    if (mode != kModeOnTheFly || !hasTarget) planar->AllocPlanarBuffer();
    // Once the conversion ended (the inline retrieval did it) the stamp is
    // the emitting thread's and has its events already.
    if (frameBuffer->outputStep == kH2OutputConverting) RecordTagEvent(planar->mTag, kTagEventDecodingComplete);
  }
  if (mask != 0 && !frameBuffer->AreFieldsComplete(mask, kH2StageFinished)) {
    static const char* const kNames[] = {"None", "Top", "Bottom", "Frame"};
    LogPrintf(mLogger, kCompleteOTF, kLogWarning, "%s picture was not complete, fb=0x%p.", kNames[mask],
              static_cast<void*>(frameBuffer));
    frameBuffer->CompleteFields(mask, kH2StageReconstructed, true);
    frameBuffer->CompleteFields(mask, kH2StageFinished, true);
  }
  // Once the fields are complete an output that converts by itself may be
  // converting the frame already: its state is no longer ours to read.
  if (!convert || planar == nullptr || !frameBuffer->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished)) {
    return;
  }
  const bool finishes = mode == kModeMemory || mode == kModeOnTheFly ||
                        (mode == kModeSurfaceOrTask && !ProcessorConvertsAsTask(*frameBuffer));
  if (finishes && frameBuffer->outputStep == kH2OutputConverting) {
    // In mode 0 this converts the retrieved planes into the output; a frame
    // whose conversion the inline retrieval ended is left as it is.
    const CCountedPtr<CBitstreamTag> tag = planar->mTag;
    frameBuffer->RunOTFConversion(&tag);
  }
  if (frameBuffer->otfState != kH2OTFConverted && (mode == kModeMemory || mode == kModeOnTheFly)) {
    LogPrintf(mLogger, kCompleteOTF, kLogWarning, "Frame was not OTF converted, fb=0x%p.",
              static_cast<void*>(frameBuffer));
  }
}
