// H2Processor: construction, destruction, the blitter slots and the services
// the frame store, the frame buffers and the blitters ask of the processor.
#include "h264/processor/processor.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "base/system/cpu_features.h"
#include "base/tasks/task_master.h"
#include "base/text/string_builder.h"
#include "base/threads/sleep.h"
#include "h264/blitter/d2idurori.h"

namespace {

// The class name of a blitter as its run-time type gives it.
std::string BlitterClassName(D2IduroriBase* blitter) {
  // typeid on the dereferenced pointer gives the most derived class, not the base. Dereferencing
  // null here would throw std::bad_typeid, so callers pass a blitter they have already checked.
  const char* mangled = typeid(*blitter).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer that the caller must free. On failure it gives null
  // and a nonzero status, so the raw name is used instead; the free below accepts null.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
  std::free(demangled);
  if (name.rfind("class ", 0) == 0) name.erase(0, 6);
  return name;
}

// Stands in when the constructor gets no slot0Factory, and so has the same signature as
// BlitterFactory.
D2IduroriBasePtr MakeSoftwareBlitter(H2Processor* processor) {
  return D2IduroriBasePtr(new D2Idurori(processor, processor->GetLogger()));
}

}  // namespace

// The frame store's and frame buffers' view of the processor. A separate
// object because two of the services share names with decoder getters of
// other return types (GetEmitter, GetStatTracker).
class H2Processor::Host : public H2FrameStoreHost {
 public:
  // Keeps a plain pointer, not a counted one: the processor owns this object through mHost, so a
  // counted reference back would form a cycle.
  explicit Host(H2Processor* owner) : p(owner) {}

  CDependencyStore* GetDependencyStore() override { return p->GetDependencyStore().Get(); }
  XDVideoEmitterPtr GetEmitter() override { return p->mEmitter; }
  uint32_t GetActiveColorSpec() override { return p->GetColorSpec().mSpec; }
  void GetOTFFormat(int32_t format[2]) override {
    format[0] = p->mOTFMode.mFormat;
    format[1] = static_cast<int32_t>(p->mOTFMode.mPlaneOrder);
  }
  CPreImageTraits GetOTFImagingTraits() override { return p->mOTFImagingTraits; }
  void GetDeinterlaceModes(int32_t modes[2]) override {
    modes[0] = p->mDeinterlaceMode.mStandardMode;
    modes[1] = p->mDeinterlaceMode.mHighDefinitionMode;
  }
  void GetFrameCropping(int32_t crop[4]) override {
    // The result of GetCropping is not looked at, so the zeros are what the caller sees when it
    // fills nothing in.
    crop[0] = crop[1] = crop[2] = crop[3] = 0;
    p->GetCropping(&crop[0], &crop[1], &crop[2], &crop[3]);
  }
  const CRelayLoggerPtr& GetProcessorLogger() override { return p->mProcessorLogger; }
  CRelayLoggerPtr GetClientEventsChannel() override { return p->mClientEvents; }
  XDStatTracker* GetStatTracker() override { return p->mStatTracker.Get(); }
  int32_t GetOutputBacklog() override {
    // mFrameStore is still null while the H2FrameStore constructor runs, since that constructor is
    // already handed this host; a call at that point gets 0.
    return p->mFrameStore ? p->mFrameStore->GetPendingOutputCount() : 0;
  }
  void NotifyFrameBufferReleased(H2FrameBuffer* buffer) override {
    p->ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->FrameBufferReleased(buffer); });
  }
  bool IsPipelinedOutput() override { return p->mPipelinedOutput; }
  CScheduler* GetScheduler() override { return p->GetScheduler(); }
  bool PrimaryWantsConversionTask() override {
    D2IduroriBase* primary = p->Primary();
    // No primary exists before slot 0 is filled or once the destructor has cleared the slots; the
    // answer is then true. Otherwise it depends on whether the primary is a hardware blitter.
    return primary == nullptr || p->AsksConversionTask(primary);
  }
  int32_t QueueConversionTask(const CTaskPtr& task, const CSchedulerTaskSpec& spec) override {
    return p->SubmitTask(task, spec);
  }
  void NotifyFrameBufferAdded(const H2FrameBufferPtr& buffer) override {
    p->ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->FrameBufferAdded(buffer); });
  }
  void NotifyFrameStored(const H2FramePtr& frame) override {
    p->ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->FrameAdded(frame); });
  }
  void NotifyFrameQueuedForOutput(const H2FramePtr& frame) override {
    p->ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->FrameQueuedForOutput(frame); });
  }
  void NotifyFrameRemoved(const H2FramePtr& frame) override {
    p->ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->FrameRemoved(frame); });
  }
  void NotifyFrameReady(const H2FrameBufferPtr& buffer) override {
    p->ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->FrameReady(buffer); });
  }
  int32_t GetPrimaryPipelineDepth() override {
    D2IduroriBase* primary = p->Primary();
    // -1 means there is no primary to ask, which keeps it apart from a real depth of 0.
    return primary != nullptr ? primary->GetPipelineDepth() : -1;
  }

 private:
  H2Processor* p;
};

// One byte more than size is allocated for the closing zero, so even an empty payload yields a
// valid pointer to a zero byte. The length field leaves that byte out.
H2UserDataItem::H2UserDataItem(const uint8_t* payload, int32_t size)
    : data(new uint8_t[size_t(size) + 1]), length(size) {
  // With size 0 the payload pointer is not touched, so it may be null.
  if (size > 0) std::memcpy(data, payload, size_t(size));
  data[size] = 0;
}

H2UserDataItem::~H2UserDataItem() { delete[] data; }

// The outer max keeps at least one worker: a limit of 8 on 4 processors gives 4, and a limit of 0
// gives 1.
int32_t H2Processor::WorkerCountFor(int32_t threadLimit, int32_t processors) {
  return std::max(1, std::min(threadLimit, processors));
}

// A positive setting wins unchanged. Otherwise the limit grows with the workers: 2 give 32, 3 give
// 64, 4 give 128, and from 5 on it is 64 each, so 5 give 320.
int32_t H2Processor::TaskLimitFor(int32_t taskLimit, int32_t workerCount) {
  if (taskLimit > 0) return taskLimit;
  if (workerCount <= 2) return 32;
  if (workerCount == 3) return 64;
  if (workerCount == 4) return 128;
  return 64 * workerCount;
}

H2Processor::H2Processor(const CBitSourceManagerPtr& manager, const XDVideoEmitterPtr& emitter,
                         const CRelayLoggerPtr& logger, CImageFormat otfMode,
                         const CDeinterlaceMode* deinterlace, const CPreImageTraits* traits,
                         bool pipelinedOutput, int32_t threadLimit, uint8_t planarOptionA,
                         uint8_t planarOptionB, int32_t taskLimit, uint8_t spare,
                         const char* threadName, const char* workerName,
                         BlitterFactory slot0Factory)
    : MDProcessorCommon(manager, emitter, logger, otfMode, deinterlace, traits, threadLimit,
                        planarOptionA, planarOptionB, 0, threadName),
      mNalSource(&mBitSource, kMaxNalBits, kCopyThresholdBits),
      mHost(new Host(this)),
      mPipelinedOutput(pipelinedOutput) {
  (void)spare;  // the base's spare byte: nothing uses it
  // The store gets a raw pointer to the host, so the host must outlive it. mHost is declared
  // before mFrameStore and is therefore destroyed after it; keep that order.
  mFrameStore = new H2FrameStore(mHost.get(), logger, pipelinedOutput, planarOptionA,
                                 planarOptionB, 1);
  // A placeholder so that mSps is not null before the stream brings an SPS. The syntax state is
  // still kSyntaxNone, which keeps FindSequenceParSet and GetActiveSps from handing it out.
  mSps = new H2SequenceParSet();
  mSps->id = -1;
  mSps->profile_idc = 66;
  mSps->level_idc = 10;
  mSlicePool = new TRecycledCountedObjectStore<H2Slice>(CRecycledCountedObjectStorePtr());
  // Without a logger the three dump channels stay null, and ClientEvent then returns at once.
  if (logger) {
    mMvDump = logger->OpenDumpLogger(kMvDumpChannel, "h2mvdump", false, false);
    mRefListDump = logger->OpenDumpLogger(kRefListDumpChannel, "h2rldump", false, false);
    mClientEvents = logger->OpenDumpLogger(kClientEventsChannel, "h2clientevts", false, false);
  }
  mInlineManager = new CBitSourceInlineManager(nullptr, 0, CRelayLoggerPtr());
  mWorkerCount = WorkerCountFor(threadLimit, UsableProcessorCount());
  // Needs mWorkerCount from the line above, as the default limit is derived from it.
  mTaskLimit = TaskLimitFor(taskLimit, mWorkerCount);
  mScheduler = new CScheduler(mTaskLimit, nullptr,
                              workerName != nullptr ? workerName : kDefaultWorkerName, logger);
  mNalStatistics.startCodeLength.SetRange(3, 4);
  mNalStatistics.emptyUnits.SetRange(0, 2);
  mNalStatistics.skippedBytes.SetRange(0, 9);
  mNalStatistics.removedCount.SetRange(0, 15);
  mNalStatistics.payloadBits.SetRange(0, 31);
  mNalStatistics.headerByte.SetRange(0, 255);
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::H2Processor", "%d: Construction.", int32_t(GetPerfTicks()));
  // When a constructor throws, ~H2Processor does not run, so the catch block has to do the part of
  // its work that matters here before it rethrows.
  try {
    D2IduroriBasePtr software = (slot0Factory != nullptr ? slot0Factory : MakeSoftwareBlitter)(this);
    // A factory that returns null takes the same failure path as one that throws.
    ThrowIfNull(software.Get());
    mBlitters[0] = software;
    mBlitterState[0] = kBlitterIdle;
    mBlitterCount = 1;
    mPrimaryIndex = 0;
    software->SetPrimary(true);
    // Workers are requested only once slot 0 holds its primary blitter.
    mScheduler->ChangeWorkerCount(mWorkerCount, CTaskPtr());
  } catch (...) {
    // The members built so far go with the object; the scheduler's workers
    // must end first.
    for (D2IduroriBasePtr& blitter : mBlitters) blitter.Clear();
    if (!mScheduler->IsTerminating()) mScheduler->Terminate(CTaskPtr());
    throw;
  }
  ClientEvent("H2Processor::H2Processor", "%d: Threads up.", int32_t(GetPerfTicks()));
}

H2Processor::~H2Processor() {
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::~H2Processor", "%d: Tear down.", int32_t(GetPerfTicks()));
  // The run has to end first, because the run thread uses the scheduler, the frame store and the
  // blitters taken down below.
  if (GetRunState() != kRunStateNotRunning) {
    MDProcessorCommon::Stop(mdSkipAll, CTaskSpec(false, umHardUnblock));
  }
  if (!mScheduler->IsTerminating()) mScheduler->Terminate(CTaskPtr());
  XDSkipOutput skip = mdSkipAll;
  // Output is flushed while the blitters are still in their slots, since the store's notifications
  // are relayed to them through the host.
  mFrameStore->BumpFrames(H2FrameStore::kOutputFlush, &skip);
  mFrameStore->EmitQueued(H2FrameStore::kOutputFlush, &skip);
  ClientEvent("H2Processor::~H2Processor", "%d: Blitters down.", int32_t(GetPerfTicks()));
  // The primary goes last, so Primary() stays valid while the others are released. After that it
  // returns null, which the host's methods allow for.
  for (int32_t i = 0; i < kMaxBlitters; ++i) {
    if (i != mPrimaryIndex) mBlitters[i].Clear();
  }
  mBlitters[mPrimaryIndex].Clear();
  mFrameStore->ReleaseBufferStore();
  ClientEvent("H2Processor::~H2Processor", "%d: Destruction.", int32_t(GetPerfTicks()));
  // The remaining references to pictures, slices and parameter sets are dropped before the frame
  // store itself is released.
  ClearRefLists(mRefLists);
  mPendingUserData.Clear();
  mPictureHolds[0] = H2FieldHolds();
  mPictureHolds[1] = H2FieldHolds();
  mCurrentPicture.Clear();
  mLastSlice.Clear();
  mPpsList.SetCount(0);
  mFrameStore.Clear();
}

void H2Processor::ClientEvent(const char* function, const char* format, ...) {
  // Formatting is skipped without a channel, but the caller's arguments are still evaluated,
  // including any BlitterClassName call.
  if (!mClientEvents) return;
  va_list args;
  va_start(args, format);
  LogPrintfV(mClientEvents.Get(), function, kLogInfo, format, args);
  va_end(args);
}

void H2Processor::LogLine(const char* function, LogLevel level, const char* format, ...) {
  if (!mProcessorLogger) return;
  va_list args;
  va_start(args, format);
  LogPrintfV(mProcessorLogger.Get(), function, level, format, args);
  va_end(args);
}

int32_t H2Processor::AddBlitter(const D2IduroriBasePtr& blitter) {
  if (!blitter) return -1;
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::AddBlitter", "%d: Add blitter %s.", int32_t(GetPerfTicks()),
              BlitterClassName(blitter.Get()).c_str());
  // The lowest free slot is taken, so one emptied by RemoveBlitter is used again. The event above
  // is logged even when no slot is free.
  int32_t slot = 0;
  while (slot < kMaxBlitters && mBlitters[slot]) ++slot;
  if (slot == kMaxBlitters) return -1;
  mBlitters[slot] = blitter;
  mBlitterState[slot] = kBlitterIdle;
  ++mBlitterCount;
  // A blitter that joins during a run has missed the earlier notifications. It gets its session
  // first, then each stored frame replayed, buffer before frame.
  if (IsRunning()) {
    blitter->BeginRunSession(this);
    for (int32_t i = 0; i < mFrameStore->GetFrameCount(); ++i) {
      const H2FramePtr& frame = mFrameStore->GetFrame(i);
      blitter->FrameBufferAdded(frame->frameBuffer);
      blitter->FrameAdded(frame);
    }
  }
  return slot;
}

D2IduroriBasePtr H2Processor::RemoveBlitter(int32_t slot) {
  // The primary cannot be removed; SetPrimaryBlitterIndex must first move the role to another
  // slot.
  if (slot < 0 || slot >= kMaxBlitters || slot == mPrimaryIndex || !mBlitters[slot]) {
    return D2IduroriBasePtr();
  }
  // This reference keeps the blitter alive after its slot is cleared, through the callbacks below
  // and on to the caller.
  D2IduroriBasePtr removed = mBlitters[slot];
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::RemoveBlitter", "%d: Remove blitter %s (%d).", int32_t(GetPerfTicks()),
              BlitterClassName(removed.Get()).c_str(), slot);
  // Once the slot is empty, ForEachBlitter no longer reaches this blitter, so the calls below go
  // to it directly.
  mBlitters[slot].Clear();
  mBlitterState[slot] = kBlitterEmpty;
  --mBlitterCount;
  // Undoes the replay of AddBlitter in reverse: frame, then its buffer, and the session last, when
  // no stored frame is left with the blitter.
  if (IsRunning()) {
    for (int32_t i = 0; i < mFrameStore->GetFrameCount(); ++i) {
      const H2FramePtr& frame = mFrameStore->GetFrame(i);
      removed->FrameRemoved(frame);
      removed->FrameBufferReleased(frame->frameBuffer.Get());
    }
    removed->CleanupRunSession();
  }
  return removed;
}

void H2Processor::SetPrimaryBlitterIndex(int32_t slot) {
  if (slot < 0 || slot >= kMaxBlitters || slot == mPrimaryIndex || !mBlitters[slot]) return;
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::SetPrimaryBlitterIndex", "%d: Switching to primary blitter %s (%d).",
              int32_t(GetPerfTicks()), BlitterClassName(mBlitters[slot].Get()).c_str(), slot);
  // The old primary is told before the new one, so two blitters do not hold the role at once.
  if (mBlitters[mPrimaryIndex]) mBlitters[mPrimaryIndex]->SetPrimary(false);
  mPrimaryIndex = slot;
  mBlitters[slot]->SetPrimary(true);
}

int32_t H2Processor::SubmitTask(const CTaskPtr& task, const CSchedulerTaskSpec& spec) {
  const int64_t start = GetPerfTicks();
  const int32_t result = mScheduler->QueueTask(task, spec);
  // The time spent inside QueueTask, any waiting included, is added to extraLoad. The cast keeps
  // the low 32 bits of the tick difference.
  extraLoad += uint64_t(uint32_t(GetPerfTicks() - start));
  return result;
}

void H2Processor::JoinScheduler() { mScheduler->Join(false, 0, CRelativeTimeout::Infinite()); }

// Only the active SPS is held, so any other id gives null. The pointer is not counted and no lock
// is taken: use it on the run thread, and not beyond the next ReplaceSps.
H2SequenceParSet* H2Processor::FindSequenceParSet(int32_t id) {
  if (GetSyntaxState() >= kSyntaxSps && mSps && mSps->id == id) return mSps.Get();
  return nullptr;
}

H2PictureParSet* H2Processor::FindPictureParSet(int32_t id) {
  if (GetSyntaxState() < kSyntaxPps) return nullptr;
  for (int32_t i = 0; i < mPpsList.GetCount(); ++i) {
    // Entries in the list may be null and are skipped; the first match wins.
    if (mPpsList[i] && mPpsList[i]->id == id) return mPpsList[i].Get();
  }
  return nullptr;
}

void H2Processor::ReplaceSps(const CCountedPtr<H2SequenceParSet>& sps) {
  // The lock covers the pointer swap only. A getter that already took its reference goes on
  // reading the old SPS, which is freed when the last reference goes.
  std::lock_guard<std::mutex> lock(mSpsLock);
  mSps = sps;
}

CCountedPtr<H2SequenceParSet> H2Processor::GetActiveSps() {
  std::lock_guard<std::mutex> lock(mSpsLock);
  if (GetSyntaxState() < kSyntaxSps) return CCountedPtr<H2SequenceParSet>();
  // The returned reference is counted before the lock is released, so a concurrent ReplaceSps
  // cannot free the SPS in between.
  return mSps;
}

const H2HrdParameters* H2Processor::GetHRDParameters(const H2SequenceParSet* sps) const {
  if (sps == nullptr) return nullptr;
  // The result points into sps, so the caller must hold its reference to the SPS for as long as it
  // reads the parameters.
  if (sps->vclHrd.present) return &sps->vclHrd;
  if (sps->nalHrd.present) return &sps->nalHrd;
  return nullptr;
}
