/*
 * Runs tasks on a pool of workers once their dependencies are complete, with limits on queueing
 * and an order within groups. Queueing puts a record on the waiting list, and Kick hands the
 * scheduler itself out as a task; the worker that takes it runs a pass in PerformTask. A pass
 * moves records from waiting to ready to running, and runs their tasks with the lock released. One
 * lock guards the lists, the counters and the time sums, while joins and producers wait for room
 * on a semaphore that passes release. Records come from the scheduler's own recycling store, so
 * their fields are set afresh when queued.
 */
#include "base/tasks/scheduler.h"

#include <climits>

#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"

namespace {

// Ticks held as int32: differences wrap like the counter does.
int32_t NowTick() { return static_cast<int32_t>(static_cast<uint64_t>(GetPerfTicks())); }

// Subtracts as uint32, where wrapping is defined. With earlier 2147483647 and later -2147483648,
// one tick further on, the result is 1. Spans must stay below 2^31 ticks, or the sign flips.
int32_t TickDifference(int32_t later, int32_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// Takes the section again after Unlock. The held test keeps one guard from entering twice, and
// setting held keeps the guard in step with the section.
void Relock(MxScopedLock& lock) {
  if (!lock.held) {
    lock.section->Enter();
    lock.held = true;
  }
}

// Equals 10 ms. A waiter in WaitForRoom that gets no release in this time kicks a pass itself and
// looks again.
constexpr int64_t kRoomWaitNs = 10 * 1000 * 1000;

}  // namespace

// ---------------------------------------------------------------------------
// CSchedulerTaskSpec

CSchedulerTaskSpec::CSchedulerTaskSpec(int32_t group, int32_t key, double* runStats,
                                       double* waitStats, int32_t flags)
    : mGroup(group), mKey(key), mFlags(flags), mRunStats(runStats), mWaitStats(waitStats) {}

// A constructor can't return CopyFrom's result. Code that must know whether the dependencies
// arrived calls CopyFrom itself, as AppendWaitingLocked does.
CSchedulerTaskSpec::CSchedulerTaskSpec(const CSchedulerTaskSpec& other)
    : mGroup(0), mKey(1), mFlags(0), mRunStats(nullptr), mWaitStats(nullptr) {
  CopyFrom(other);
}

CSchedulerTaskSpec& CSchedulerTaskSpec::operator=(const CSchedulerTaskSpec& other) {
  CopyFrom(other);
  return *this;
}

CSchedulerTaskSpec::~CSchedulerTaskSpec() = default;

// The stats arrays are shared by pointer, not copied, so they must outlive the records that carry
// them. When the dependency copy fails, the list is left empty although the other fields are
// already taken; such a spec looks complete to AreDependenciesComplete, so the result has to be
// checked.
UlqResult CSchedulerTaskSpec::CopyFrom(const CSchedulerTaskSpec& other) {
  if (&other == this) return kResultSuccess;
  mGroup = other.mGroup;
  mKey = other.mKey;
  mFlags = other.mFlags;
  mReserved = other.mReserved;
  mRunStats = other.mRunStats;
  mWaitStats = other.mWaitStats;
  const UlqResult result = mDependencies.Reallocate(other.mDependencies.GetItems(),
                                                    other.mDependencies.GetCount(),
                                                    other.mDependencies.GetCount());
  if (result != kResultSuccess) mDependencies.SetCount(0);
  return result;
}

void CSchedulerTaskSpec::Reset() {
  mKey = 1;
  mFlags = 0;
  mGroup = 0;
  mRunStats = nullptr;
  mWaitStats = nullptr;
  mDependencies.SetCount(0);
}

// Null entries count as complete, and so does an empty list: a task without dependencies may run
// at once.
bool CSchedulerTaskSpec::AreDependenciesComplete() const {
  for (int32_t i = mDependencies.GetCount() - 1; i >= 0; --i) {
    CDependency* const dependency = mDependencies[i].Get();
    if (dependency != nullptr && !dependency->IsComplete()) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CSchedulerTask and its lists

CSchedulerTask::CSchedulerTask(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store) {}

CSchedulerTask::~CSchedulerTask() = default;

// The old tail is stored in mPrev before mTail is overwritten, since it is needed for both links.
// The record must not be in another list, because its links are replaced without a look.
void CSchedulerTaskList::Append(CSchedulerTask* record) {
  record->mPrev = mTail;
  record->mNext = nullptr;
  if (mTail != nullptr) {
    mTail->mNext = record;
  } else {
    mHead = record;
  }
  mTail = record;
  ++mCount;
}

void CSchedulerTaskList::Prepend(CSchedulerTask* record) {
  record->mPrev = nullptr;
  record->mNext = mHead;
  if (mHead != nullptr) {
    mHead->mPrev = record;
  } else {
    mTail = record;
  }
  mHead = record;
  ++mCount;
}

// The record must be in this list, and the caller must hold a reference to it, because the list
// may give up its own here. Taking B out of A-B-C links A and C and lowers the count from 3 to 2;
// taking out a sole record leaves head and tail null.
void CSchedulerTaskList::Unlink(CSchedulerTask* record) {
  CSchedulerTask* const next = record->mNext;
  // The local reference keeps the previous record alive while the links around it are rewritten.
  CSchedulerTaskPtr previous = std::move(record->mPrev);
  if (next != nullptr) {
    next->mPrev = previous;
  } else {
    mTail = previous;
  }
  if (previous != nullptr) {
    previous->mNext = next;
  } else {
    mHead = next;
  }
  record->mNext = nullptr;
  --mCount;
}

// ---------------------------------------------------------------------------
// CScheduler

CScheduler::CScheduler(int32_t maxWaitingTasks, CThreadRunner* runner, const char* threadName,
                       const CRelayLoggerPtr& logger)
    : CThreadCommandDispatcher(64, runner, threadName != nullptr ? threadName : "CScheduler Worker",
                               logger),
      CRecycledCountedObjectStore(nullptr),
      mMaxWaitingTasks(maxWaitingTasks) {
  mLock.Init();
  mRoomSemaphore.Create();
}

CScheduler::~CScheduler() {
  JoinAndTerminate(true, nullptr);
  // Set after the join, which still needs Kick to drain the lists. From here Kick refuses before
  // it makes a counted pointer to an object that is being destroyed.
  mDestroying.store(true, std::memory_order_release);
  {
    MxScopedLock lock(&mLock);
    if (!mWaiting.IsEmpty() || !mReady.IsEmpty() || !mRunning.IsEmpty()) {
      // Fixed log tag: tests and log readers match it.
      LogPrintf(GetLogger(), "CScheduler::~CScheduler", kLogError,
                "State error, there are waiting/ready/running tasks at destruction time.");
    }
  }
  EmptyPool();
  for (CSchedulerTaskList* list : {&mWaiting, &mReady, &mRunning}) {
    while (list->mHead != nullptr) {
      // Holds the record past Unlink, so that its task and dependencies can still be cleared.
      const CSchedulerTaskPtr record(list->mHead);
      list->Unlink(record);
      record->mTask.Clear();
      record->Reset();
    }
  }
  mRoomSemaphore.Close();
  mLock.Delete();
}

// One pass: promotes what is ready, runs one task, and repeats until nothing is ready or the
// dispatcher terminates. Looking again after a task lets the same pass go on with the next task of
// a serial group.
int32_t CScheduler::PerformTask() {
  MxScopedLock lock(&mLock);
  // A worker is here, so the stall ends. This comes before any promotion, so the waiting time is
  // charged to the records as they stood.
  if (mStalled) SetStallState(false, mStallPaused, 0);
  while (!IsTerminating()) {
    int32_t promoted = 0;
    for (CSchedulerTask* record = mWaiting.mHead; record != nullptr;) {
      // Read ahead, because Append overwrites mNext when the record moves to the ready list.
      CSchedulerTask* const next = record->mNext;
      // A record promoted earlier in this sweep is in the ready list already, so it holds back
      // later members of its serial group in the same sweep.
      if (IsTaskReady(record, lock)) {
        ClearNotifications(*record, record->mDependencies.GetCount());
        // Keeps the record alive between the two lists.
        const CSchedulerTaskPtr hold(record);
        mWaiting.Unlink(record);
        mReady.Append(record);
        ++promoted;
      }
      record = next;
    }

    CSchedulerTask* const picked = PickNextTask(mReady.mHead, lock);
    if (picked == nullptr) {
      // Nothing can run for this worker, so the time until the next pass counts as a stall for the
      // tasks left behind.
      SetStallState(true, mStallPaused, 0);
      break;
    }
    // Keeps picked valid through the unlocked stretch and RemoveTask, until the end of this round.
    const CSchedulerTaskPtr record(picked);
    mReady.Unlink(picked);
    mRunning.Prepend(picked);
    RunStart(picked);
    // The task no longer counts against the waiting limit.
    if (mRoomWaiters > 0) mRoomSemaphore.Release();
    CTaskPtr task = picked->mTask;
    lock.Unlock();

    // This pass takes one of the promoted tasks itself, so 3 promoted tasks need 2 more passes. A
    // failed kick loses no task, since this loop goes on until the ready list is empty.
    for (int32_t i = 1; i < promoted; ++i) {
      if (Kick() != kResultSuccess) break;
    }

    CThreadRunner* const runner = GetRunner();
    const int32_t result =
        runner != nullptr ? runner->PerformTask(task) : (task != nullptr ? task->PerformTask() : 0);
    // A task that completes later keeps its record in the running list: its serial group stays
    // blocked and it still counts as running.
    if (result == kTaskResultCompleteAsync) {
      task.Clear();
      Relock(lock);
    } else {
      // Called unlocked and before RemoveTask, so the next task of a serial group can't start
      // until OnTaskDone has returned.
      OnTaskDone(task);
      task.Clear();
      Relock(lock);
      CTaskPtr removed;
      RemoveTask(removed, kSchedulerRunning, picked, lock);
    }
    if (mRoomWaiters > 0) mRoomSemaphore.Release();
  }
  return kResultSuccess;
}

bool CScheduler::IsStopTask() { return false; }

bool CScheduler::IsCancelable() { return true; }

void CScheduler::Print(CStringBuilder& text) { CTask::Print(text); }

// Blocks while the waiting and ready lists are at the limit. Termination and joins are looked at
// again after each wait, so a blocked producer is refused once either begins.
int32_t CScheduler::QueueTask(const CTaskPtr& task, const CSchedulerTaskSpec& spec) {
  if (IsTerminating()) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(GetLogger(), "CScheduler::QueueTask", kLogError,
              "Attempted to queue task after terminating.");
    return kTaskResultTerminating;
  }
  MxScopedLock lock(&mLock);
  const int32_t result = WaitForRoom(false, lock);
  if (result != kResultSuccess) return result;
  return AppendWaitingLocked(task, spec, lock);
}

// Skips WaitForRoom, so it neither blocks at the limit nor is refused during a join. A running
// task can thus queue a follow-up without waiting for room that its own worker might have to make.
// The lists may exceed the limit this way.
int32_t CScheduler::QueueContinuation(const CTaskPtr& task, const CSchedulerTaskSpec& spec) {
  if (IsTerminating()) return kTaskResultTerminating;
  MxScopedLock lock(&mLock);
  return AppendWaitingLocked(task, spec, lock);
}

// Called with the lock held; returns with it released on success and still held on failure.
// Notifiers are set before the record is appended and its dependencies are looked at, so a
// completion in between is seen by the look or reported to DependencyCompleted.
int32_t CScheduler::AppendWaitingLocked(const CTaskPtr& task, const CSchedulerTaskSpec& spec,
                                        MxScopedLock& lock) {
  int32_t result = kResultSuccess;
  const int32_t count = spec.mDependencies.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    CDependency* const dependency = spec.mDependencies[i].Get();
    if (dependency == nullptr) continue;
    result = dependency->SetNotifier(this);
    if (result != kResultSuccess) {
      // Undoes just the notifiers that were set: a failure at index 2 clears entries 0 and 1.
      ClearNotifications(spec, i);
      LogPrintf(GetLogger(), "CScheduler::QueueTask", kLogError, "Error %d adding notification.",
                result);
      return result;
    }
  }

  CRecycledCountedObjectPtr taken;
  Take(taken, true);
  // The cast gives null for an empty result as well, which the test below refuses.
  CSchedulerTaskPtr record(dynamic_cast<CSchedulerTask*>(taken.Get()));
  taken.Clear();
  // A record without the task spec's dependencies would run too early, so a
  // failed copy is refused like a failed allocation.
  if (record == nullptr || record->CopyFrom(spec) != kResultSuccess) {
    ClearNotifications(spec, count);
    if (record != nullptr) record->Reset();
    return kResultOutOfMemory;
  }
  record->mTask = task;
  record->mStartTick = 0;
  // The record may be recycled; a mark left from its last use would make MayBeReadyOnCompletion
  // pass over it.
  record->mKickedFor = false;
  mWaiting.Append(record);
  // A task with a dependency still pending is kicked for by that
  // dependency's completion (its notifier is set above, before this look):
  // a pass now would find nothing to run, and wake a worker for it. The
  // look and the completion are ordered as CDependency orders them.
  const bool mayRun = MayBeReadyWhenQueued(record, lock);
  lock.Unlock();
  if (mayRun) Kick();
  return kResultSuccess;
}

// Returns with the lock held. Draining waits until the waiting and ready lists are empty;
// otherwise it waits for their sum to fall below the limit. With limit 3, two waiting and one
// ready task block a producer, while running tasks don't count. Limit 0 refuses queueing and a
// negative limit means no bound, though a join still refuses then.
int32_t CScheduler::WaitForRoom(bool drain, MxScopedLock& lock) {
  for (;;) {
    if (IsTerminating()) return kTaskResultTerminating;
    if (drain) {
      if (mWaiting.IsEmpty() && mReady.IsEmpty()) return kResultSuccess;
    } else {
      const int32_t limit = GetMaxWaitingTasks();
      if (limit == 0) return kTaskResultMaxWaitingZero;
      if (mJoins > 0) return kTaskResultJoinInProgress;
      if (limit < 0) return kResultSuccess;
      if (mWaiting.mCount + mReady.mCount < limit) return kResultSuccess;
    }
    // Room comes when a pass takes a task out of the waiting and ready
    // lists (it releases the semaphore then) or a cancelling join drops
    // some. Every ready task has a pass handed out for it already, and
    // every waiting one gets its pass when its dependencies complete: a
    // producer's kick here would only wake a worker for nothing (looking
    // again at once after each kick handed out pass after pass for the same
    // room, up to the dispatcher's limit). It kicks only when its wait
    // times out, in case no pass is on its way. A join kicks first as well:
    // a task that completes outside its pass (kTaskResultCompleteAsync)
    // leaves its serial group's next task to the next pass.
    ++mRoomWaiters;
    // The waiter is counted before the lock is released, so a pass that makes room from now on
    // sees it. The semaphore keeps a release that comes before Wait, and a surplus one costs just
    // another look.
    lock.Unlock();
    if (drain) Kick();
    if (!mRoomSemaphore.Wait(kRoomWaitNs)) Kick();
    Relock(lock);
    --mRoomWaiters;
  }
}

// Looks at dependencies alone and may say yes too often for a serial group; the pass makes the
// final decision in IsTaskReady.
bool CScheduler::MayBeReadyWhenQueued(CSchedulerTask* record, MxScopedLock&) {
  return record->AreDependenciesComplete();
}

// Groups of 0 and above need just their dependencies. A negative group is serial: one member at a
// time is ready or running, lowest key first. Waiting members with pending dependencies don't hold
// others back, so key 5 may run before key 3 if 3 is still blocked. Equal keys go in list order.
bool CScheduler::IsTaskReady(CSchedulerTask* record, MxScopedLock& lock) {
  if (!record->AreDependenciesComplete()) return false;
  const int32_t group = record->mGroup;
  if (group >= 0) return true;
  if (IsGroupInList(kSchedulerRunning, group, lock) || IsGroupInList(kSchedulerReady, group, lock)) {
    return false;
  }
  for (CSchedulerTask* other = mWaiting.mHead; other != nullptr; other = other->mNext) {
    if (other != record && other->mGroup == group && other->mKey < record->mKey &&
        other->AreDependenciesComplete()) {
      return false;
    }
  }
  return true;
}

// Tasks of a positive group with no running member come first, which spreads workers over such
// groups; then the lower key wins. Group 4 with key 9 beats group 0 with key 2 while nothing of
// group 4 runs.
bool CScheduler::IsPreferred(CSchedulerTask* a, CSchedulerTask* b, MxScopedLock& lock) {
  if (a->mGroup == b->mGroup) return a->mKey < b->mKey;
  const bool aFree = a->mGroup > 0 && !IsGroupInList(kSchedulerRunning, a->mGroup, lock);
  const bool bFree = b->mGroup > 0 && !IsGroupInList(kSchedulerRunning, b->mGroup, lock);
  if (aFree != bFree) return aFree;
  return a->mKey < b->mKey;
}

bool CScheduler::IsGroupInList(int32_t index, int32_t group, MxScopedLock&) {
  for (CSchedulerTask* record = List(index).mHead; record != nullptr; record = record->mNext) {
    if (record->mGroup == group) return true;
  }
  return false;
}

// A later record must be strictly preferred to replace the best so far, so ties go to the one that
// became ready first.
CSchedulerTask* CScheduler::PickNextTask(CSchedulerTask* first, MxScopedLock& lock) {
  CSchedulerTask* best = first;
  if (best == nullptr) return nullptr;
  for (CSchedulerTask* record = best->mNext; record != nullptr; record = record->mNext) {
    if (IsPreferred(record, best, lock)) best = record;
  }
  return best;
}

int32_t CScheduler::Kick() {
  if (mDestroying.load(std::memory_order_acquire)) return kTaskResultTerminating;
  return HandOutTask(CTaskPtr(static_cast<CTask*>(this)), CRelativeTimeout(0));
}

int32_t CScheduler::GetMaxWaitingTasks() { return mMaxWaitingTasks; }

// Called without the lock, both for tasks completed in a pass and for those a join cancels.
void CScheduler::OnTaskDone(const CTaskPtr&) {}

// Needs the lock. Notifiers and run times are settled before Reset, which clears the dependencies
// and the stats pointer they use. Ready records need no clearing, as promotion did it. The task
// goes out to the caller, who can drop it after unlocking.
void CScheduler::RemoveTask(CTaskPtr& out, int32_t index, CSchedulerTask* record,
                            MxScopedLock&) {
  const CSchedulerTaskPtr hold(record);
  if (index == kSchedulerWaiting) {
    ClearNotifications(*record, record->mDependencies.GetCount());
  } else if (index == kSchedulerRunning) {
    RunEnd(record);
  }
  List(index).Unlink(record);
  out = record->mTask;
  record->Reset();
  record->mTask.Clear();
  record->mStartTick = 0;
}

// Called and left with the lock held, though it is released in between. While mJoins is above
// zero, QueueTask is refused, so producers can't keep the lists from draining.
int32_t CScheduler::JoinLocked(bool cancel, int32_t inFlightTarget, const CRelativeTimeout& timeout,
                               bool terminate, const CTaskPtr& stop, MxScopedLock& lock) {
  ++mJoins;
  if (cancel) {
    for (int32_t index : {kSchedulerWaiting, kSchedulerReady}) {
      for (;;) {
        // Starts from the head after each removal: the lock was released for OnTaskDone, so a
        // remembered position could be stale. Null tasks and ones that can't be cancelled stay,
        // and are waited for below.
        CSchedulerTask* found = List(index).mHead;
        while (found != nullptr && !(found->mTask != nullptr && found->mTask->IsCancelable())) {
          found = found->mNext;
        }
        if (found == nullptr) break;
        CTaskPtr task;
        RemoveTask(task, index, found, lock);
        if (mRoomWaiters > 0) mRoomSemaphore.Release();
        lock.Unlock();
        OnTaskDone(task);
        task.Clear();
        Relock(lock);
      }
    }
  }
  int32_t result = WaitForRoom(true, lock);
  if (result != kResultSuccess) {
    // Every way out of a join ends it, or queueing would stay refused.
    --mJoins;
    return result;
  }
  lock.Unlock();
  // Names the base class on purpose, here and for Terminate: the scheduler's own versions would
  // start another join. The timeout applies to this wait, not to the draining before it.
  result = CTaskMaster::WaitForInFlightAtMost(inFlightTarget, timeout);
  if (terminate) {
    const int32_t terminated = CTaskMaster::Terminate(stop);
    // Termination is tried even if the wait failed, and its error replaces that of the wait.
    if (terminated != kResultSuccess) result = terminated;
  }
  Relock(lock);
  --mJoins;
  return result;
}

int32_t CScheduler::Join(bool cancel, int32_t inFlightTarget, const CRelativeTimeout& timeout) {
  MxScopedLock lock(&mLock);
  if (IsTerminating()) return kTaskResultTerminating;
  return JoinLocked(cancel, inFlightTarget, timeout, false, nullptr, lock);
}

// A second call returns kTaskResultTerminating, so the destructor's call does nothing after an
// earlier termination.
int32_t CScheduler::JoinAndTerminate(bool cancel, const CTaskPtr& stop) {
  if (IsTerminating()) return kTaskResultTerminating;
  MxScopedLock lock(&mLock);
  // Charges the stall up to now while the records are still listed; a cancelling join may remove
  // them next.
  if (mStalled) SetStallState(false, mStallPaused, 0);
  return JoinLocked(cancel, 0, CRelativeTimeout::Infinite(), true, stop, lock);
}

void CScheduler::ResetLoadSums() {
  MxScopedLock lock(&mLock);
  mBusyTicks = 0;
  mWorkerTicks = 0;
  // Zero marks that no interval is open, so the next AdvanceBusyTicks just sets a starting point.
  mLastTick = 0;
}

void CScheduler::SetStallPaused(bool paused, int32_t tick) {
  MxScopedLock lock(&mLock);
  if (paused != mStallPaused) SetStallState(mStalled, paused, tick);
}

// INT32_MAX is followed by 1 instead of overflowing. A failed exchange reloads current, so next is
// worked out again from the newest value.
int32_t CScheduler::NextKey() {
  int32_t current = mKeyCounter.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = current == INT32_MAX ? 1 : current + 1;
    if (mKeyCounter.compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
      return next;
    }
  }
}

// Counts downwards, because IsTaskReady serialises negative groups alone. After -2147483647 comes
// -1, so the step never overflows.
int32_t CScheduler::NextSerialGroup() {
  int32_t current = mSerialGroupCounter.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = current <= -INT32_MAX ? -1 : current - 1;
    if (mSerialGroupCounter.compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed)) {
      return next;
    }
  }
}

// Before termination this is a join without cancelling, so queued tasks are run first. Afterwards
// JoinLocked would return kTaskResultTerminating at once, so the base class waits directly,
// without the lock.
int32_t CScheduler::WaitForInFlightAtMost(int32_t n, const CRelativeTimeout& timeout) {
  MxScopedLock lock(&mLock);
  if (!IsTerminating()) return JoinLocked(false, n, timeout, false, nullptr, lock);
  lock.Unlock();
  return CTaskMaster::WaitForInFlightAtMost(n, timeout);
}

int32_t CScheduler::ChangeWorkerCount(int32_t n, const CTaskPtr& stop) {
  const int32_t before = GetWorkerCount();
  if (n == before) return kResultSuccess;
  const int32_t result = CThreadCommandDispatcher::ChangeWorkerCount(n, stop);
  if (result == kResultSuccess) {
    // Gives new workers a pass for tasks that are ready already: growing from 2 to 5 kicks three
    // times. Shrinking gives a negative difference and no kick.
    for (int32_t added = GetWorkerCount() - before; added > 0; --added) {
      if (Kick() != kResultSuccess) break;
    }
  }
  return result;
}

// Doesn't cancel: queued tasks are run before the dispatcher terminates.
int32_t CScheduler::Terminate(const CTaskPtr& stop) { return JoinAndTerminate(false, stop); }

// A picture's loop filter completes four dependencies of its frame buffer
// at its end, and a task that waits for all four (the frame's conversion)
// is ready only after the last: a kick for each completion woke a worker
// for each, and all but one found nothing to run. The look is made under
// the lock: a task appended after it sees the completion itself (its
// queueing looks under the same lock), one promoted before it has its pass
// already, and so has one that an earlier completion kicked for (that pass
// takes the lock after the mark and promotes it, unless a pass running
// already was first).
void CScheduler::DependencyCompleted(CDependency*, int32_t) {
  MxScopedLock lock(&mLock);
  const bool mayRun = MayBeReadyOnCompletion(lock);
  lock.Unlock();
  if (mayRun) Kick();
}

// Marks the first complete record not yet kicked for and stops there. One kick is enough even if a
// completion frees several tasks, since the pass promotes what it finds ready and kicks for the
// rest.
bool CScheduler::MayBeReadyOnCompletion(MxScopedLock&) {
  for (CSchedulerTask* record = mWaiting.mHead; record != nullptr; record = record->mNext) {
    if (!record->mKickedFor && record->AreDependenciesComplete()) {
      record->mKickedFor = true;
      return true;
    }
  }
  return false;
}

// Gives the new record this scheduler as its store. It must be a CSchedulerTask, as
// AppendWaitingLocked casts back to that type.
void CScheduler::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  out.Clear();
  CSchedulerTaskPtr made;
  SafeNew(made, CRecycledCountedObjectStorePtr(this));  // a failure leaves out null
  out = made;
}

CSchedulerTaskList& CScheduler::List(int32_t index) {
  switch (index) {
    case kSchedulerWaiting: return mWaiting;
    case kSchedulerReady: return mReady;
    default: return mRunning;
  }
}

// Covers the first count entries, so a partly registered spec can be undone. Nulls are skipped, as
// they are when notifiers are set.
void CScheduler::ClearNotifications(const CSchedulerTaskSpec& spec, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    CDependency* const dependency = spec.mDependencies[i].Get();
    if (dependency != nullptr) dependency->ClearNotifier(this);
  }
}

// Must run before mRunningCount changes, as the time since the last call belongs to the old count.
// With 2 running tasks, 4 workers and 100 ticks, it adds 200 busy and 400 worker ticks, a load of
// one half.
void CScheduler::AdvanceBusyTicks(int32_t now) {
  if (mLastTick != 0) {
    const double elapsed = TickDifference(now, mLastTick);
    mBusyTicks += mRunningCount * elapsed;
    mWorkerTicks += GetWorkerCount() * elapsed;
  }
  mLastTick = now;
}

void CScheduler::RunStart(CSchedulerTask* record) {
  const int32_t now = NowTick();
  AdvanceBusyTicks(now);
  record->mStartTick = now;
  ++mRunningCount;
}

// Entry 0 sums run ticks and entry 1 the same ticks times the worker count: 30 ticks with 4
// workers add 30 and 120.
void CScheduler::RunEnd(CSchedulerTask* record) {
  const int32_t now = NowTick();
  AdvanceBusyTicks(now);
  if (record->mRunStats != nullptr) {
    const double elapsed = TickDifference(now, record->mStartTick);
    record->mRunStats[0] += elapsed;
    record->mRunStats[1] += GetWorkerCount() * elapsed;
  }
  --mRunningCount;
}

// A stall counts while stalled and not paused, and just a change of that combined state acts. Its
// start notes the tick; its end charges the span to the stats of waiting and ready records.
// Stalled at tick 1000 and ended at 1400 with 4 workers, an array gains 400 and 1600. A tick of 0
// means now.
void CScheduler::SetStallState(bool stalled, bool paused, int32_t tick) {
  const bool before = mStalled && !mStallPaused;
  mStalled = stalled;
  mStallPaused = paused;
  const bool after = mStalled && !mStallPaused;
  if (before == after) return;
  if (tick == 0) tick = NowTick();
  if (after) {
    mStallStart = tick;
    return;
  }
  const double elapsed = TickDifference(tick, mStallStart);
  const double workers = GetWorkerCount();
  for (CSchedulerTaskList* list : {&mWaiting, &mReady}) {
    for (CSchedulerTask* record = list->mHead; record != nullptr; record = record->mNext) {
      double* const stats = record->mWaitStats;
      if (stats == nullptr) continue;
      bool seen = false;
      // An array that a running task shares is not charged, since work for it is going on.
      for (CSchedulerTask* running = mRunning.mHead; running != nullptr && !seen;
           running = running->mNext) {
        seen = running->mWaitStats == stats;
      }
      // Records of one list often may share an array; looking at the earlier ones charges it once
      // per walk of that list.
      for (CSchedulerTask* earlier = list->mHead; earlier != record && !seen;
           earlier = earlier->mNext) {
        seen = earlier->mWaitStats == stats;
      }
      if (seen) continue;
      stats[0] += elapsed;
      stats[1] += workers * elapsed;
    }
  }
}

// ---------------------------------------------------------------------------
// CSchedulerStatTimer

CSchedulerStatTimer::CSchedulerStatTimer(double* stats, CScheduler* scheduler)
    : mStats(stats), mScheduler(scheduler) {
  if (mStats != nullptr) mStart = NowTick();
}

// With a scheduler, the sums are written under its lock, as RunEnd and SetStallState write theirs,
// so the scheduler must outlive the timer. Without one the time counts as for a single worker, and
// both entries grow alike.
CSchedulerStatTimer::~CSchedulerStatTimer() {
  if (mStats == nullptr) return;
  const double elapsed = TickDifference(NowTick(), mStart);
  if (mScheduler != nullptr) {
    MxScopedLock lock(&mScheduler->GetLock());
    mStats[0] += elapsed;
    mStats[1] += elapsed * mScheduler->GetWorkerCount();
  } else {
    mStats[0] += elapsed;
    mStats[1] += elapsed;
  }
}
