#pragma once
// The scheduler: many small tasks on a pool of worker threads, honouring the
// dependencies between them.
//
// A task is queued with a CSchedulerTaskSpec: the dependencies that must be
// complete before it may start, an ordering group and key, and two statistics
// records. Group 0 means none; a positive group is an affinity group (tasks of
// groups with nothing running are preferred); a negative group is a serial
// group (its tasks run one at a time, in key order among the ready ones).
// Smaller keys run first.
//
// The scheduler is itself a task: it hands itself out to its own dispatcher
// (a "kick"), and every worker that takes it runs a scheduling pass: promote
// the waiting tasks whose dependencies are complete, pick the preferred ready
// task, run it, repeat until nothing is ready. Queueing a task whose
// dependencies are complete, completed dependencies and newly promoted tasks
// cause kicks (a task queued with one pending is kicked for by its
// completion); the dispatcher's
// in-flight limit bounds the passes pending at once. Workers never block on a
// dependency: waiting tasks stay in their list.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/threads/mx_threads.h"
#include "base/objects/recycled_object.h"
#include "base/logging/relay_logger.h"
#include "base/tasks/task.h"
#include "base/tasks/task_master.h"

// How a task is queued. Copied into the scheduler's record of the task.
class CSchedulerTaskSpec {
 public:
  explicit CSchedulerTaskSpec(int32_t group = 0, int32_t key = 1, double* runStats = nullptr,
                              double* waitStats = nullptr, int32_t flags = 0);
  // A copy whose dependency array could not be allocated is left without
  // dependencies; CopyFrom reports that failure.
  CSchedulerTaskSpec(const CSchedulerTaskSpec& other);
  CSchedulerTaskSpec& operator=(const CSchedulerTaskSpec& other);
  ~CSchedulerTaskSpec();

  // Copies every field and the dependencies; 0 or the array's allocation
  // failure (the fields are copied, the dependencies are then empty).
  UlqResult CopyFrom(const CSchedulerTaskSpec& other);
  // Key 1, everything else 0 or null, no dependencies.
  void Reset();
  // Adds a dependency that must be complete before the task may start.
  UlqResult AddDependency(const CDependencyPtr& dependency) {
    return mDependencies.Append(dependency.Get());
  }
  // Every dependency is complete (checked from the last to the first).
  bool AreDependenciesComplete() const;

  int32_t mGroup;
  int32_t mKey;
  // Carried along; the scheduler does not interpret it.
  int32_t mFlags;
  int32_t mReserved = 0;
  // [0] run time in performance ticks, [1] run time x worker count.
  double* mRunStats;
  // [0] stall time (ticks) while the task was queued, [1] that x worker count.
  double* mWaitStats;
  TCountedPtrArray<CDependency> mDependencies;
};

class CScheduler;

// The scheduler's record of one queued task, recycled through the scheduler's
// own store.
class CSchedulerTask : public CRecycledCountedObject, public CSchedulerTaskSpec {
 public:
  explicit CSchedulerTask(const CRecycledCountedObjectStorePtr& store);
  ~CSchedulerTask() override;

  CTaskPtr mTask;
  // The next record of its list (not counted).
  CSchedulerTask* mNext = nullptr;
  // The previous record of its list (counted: a list owns its records
  // through its tail and these links).
  CCountedPtr<CSchedulerTask> mPrev;
  // Performance tick at which it started running.
  int32_t mStartTick = 0;
  // A dependency's completion found it ready while it waited and handed out
  // a pass for it (MayBeReadyOnCompletion): later completions leave it to
  // that pass.
  bool mKickedFor = false;
};
using CSchedulerTaskPtr = CCountedPtr<CSchedulerTask>;

// Intrusive list of records; owns them through mTail and the mPrev links.
struct CSchedulerTaskList {
  CSchedulerTask* mHead = nullptr;
  CSchedulerTaskPtr mTail;
  int32_t mCount = 0;

  void Append(CSchedulerTask* record);
  void Prepend(CSchedulerTask* record);
  // The caller keeps the record alive across the call.
  void Unlink(CSchedulerTask* record);
  bool IsEmpty() const { return mHead == nullptr; }
};

// Indexes of the three lists.
enum SchedulerListIndex : int32_t {
  kSchedulerWaiting = 0,
  kSchedulerReady = 1,
  kSchedulerRunning = 2,
};

class CScheduler : public CTask,
                   public CThreadCommandDispatcher,
                   public CDependencyNotifier,
                   public CRecycledCountedObjectStore,
                   public virtual CCountedObject {
 public:
  // maxWaitingTasks: limit on waiting plus ready tasks (negative: none; 0:
  // queueing refused). runner may be null (the dispatcher makes its own;
  // threads named after threadName, "CScheduler Worker" when null).
  CScheduler(int32_t maxWaitingTasks, CThreadRunner* runner, const char* threadName,
             const CRelayLoggerPtr& logger);
  ~CScheduler() override;

  // The CTask part: one scheduling pass; returns 0.
  int32_t PerformTask() override;
  bool IsStopTask() override;
  bool IsCancelable() override;
  void Print(CStringBuilder& text) override;

  // Queues a task. 0, kTaskResultTerminating, kTaskResultMaxWaitingZero,
  // kTaskResultJoinInProgress, kTaskResultNotifierAlreadySet (a dependency
  // has another notifier), kResultOutOfMemory.
  virtual int32_t QueueTask(const CTaskPtr& task, const CSchedulerTaskSpec& spec);
  // Queues the rest of a running task's work (called from its PerformTask,
  // which must return at once and touch the task no more: the continuation
  // may start on another worker before it has returned). Work already
  // counted, not new work: neither the waiting limit nor a join in
  // progress refuses it (a join waits for it). 0, kTaskResultTerminating,
  // kTaskResultNotifierAlreadySet, kResultOutOfMemory.
  virtual int32_t QueueContinuation(const CTaskPtr& task, const CSchedulerTaskSpec& spec);
  // Waits until nothing is waiting or ready and the passes handed out are
  // down to inFlightTarget (so running tasks finish too). With cancel, the
  // waiting and ready tasks are dropped first (OnTaskDone is called for each).
  virtual int32_t Join(bool cancel, int32_t inFlightTarget, const CRelativeTimeout& timeout);
  // Joins without limit and terminates the dispatcher.
  virtual int32_t JoinAndTerminate(bool cancel, const CTaskPtr& stop);
  // Suspends or resumes stall accounting; tick 0 means now.
  virtual void SetStallPaused(bool paused, int32_t tick);
  // 1, 2, ..., 2147483647, then 1 again.
  virtual int32_t NextKey();
  // -1, -2, ..., -2147483647, then -1 again.
  virtual int32_t NextSerialGroup();
  // Takes the record out of list index (clearing its notifications when it
  // was waiting, ending its run statistics when it was running) and hands its
  // task to out. The code that completes a task that answered
  // kTaskResultCompleteAsync calls this with kSchedulerRunning.
  virtual void RemoveTask(CTaskPtr& out, int32_t index, CSchedulerTask* record,
                          MxScopedLock& lock);
  virtual bool IsTaskReady(CSchedulerTask* record, MxScopedLock& lock);
  // Whether queueing record can make a task ready, so that a pass is handed
  // out for it: here only when record's own dependencies are complete (one
  // still pending kicks for it when it completes). A scheduler whose
  // readiness also counts the tasks queued says so.
  virtual bool MayBeReadyWhenQueued(CSchedulerTask* record, MxScopedLock& lock);
  // Whether a dependency's completion may have made a waiting task ready,
  // so that a pass is handed out for it: here only when the dependencies of
  // a waiting task that no completion has kicked for yet are all complete
  // now (it is then marked). A task whose last dependency is still pending
  // is kicked for by that one's completion; the tasks promoted already have
  // their passes. A scheduler whose readiness also counts other things says
  // so.
  virtual bool MayBeReadyOnCompletion(MxScopedLock& lock);
  virtual CSchedulerTask* PickNextTask(CSchedulerTask* first, MxScopedLock& lock);
  // Hands the scheduler to its dispatcher once (no waiting); non-zero when
  // the dispatcher is at its in-flight limit.
  virtual int32_t Kick();
  // a runs before b.
  virtual bool IsPreferred(CSchedulerTask* a, CSchedulerTask* b, MxScopedLock& lock);
  virtual bool IsGroupInList(int32_t index, int32_t group, MxScopedLock& lock);
  virtual int32_t GetMaxWaitingTasks();
  // Called for each task after it ran and for each task a cancelling join
  // dropped; nothing here.
  virtual void OnTaskDone(const CTaskPtr& task);
  virtual int32_t WaitForRoom(bool drain, MxScopedLock& lock);
  virtual int32_t JoinLocked(bool cancel, int32_t inFlightTarget, const CRelativeTimeout& timeout,
                             bool terminate, const CTaskPtr& stop, MxScopedLock& lock);

  // The dispatcher part.
  int32_t WaitForInFlightAtMost(int32_t n, const CRelativeTimeout& timeout) override;
  int32_t ChangeWorkerCount(int32_t n, const CTaskPtr& stop) override;
  int32_t Terminate(const CTaskPtr& stop) override;

  // The notifier part: a dependency completed, so a pass may find work.
  void DependencyCompleted(CDependency* dependency, int32_t registrations) override;

  // The store part: a new record owned by this store.
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;

  // Guards the lists, the counters and the statistics.
  MxCriticalSection& GetLock() { return mLock; }
  double GetBusyTicks() const { return mBusyTicks; }
  // Zeroes the busy and worker tick sums and the tick they were last
  // advanced at: the load figures start again.
  void ResetLoadSums();
  double GetWorkerTicks() const { return mWorkerTicks; }

 protected:
  // Runs on every change of mStalled or mStallPaused (lock held): starts or
  // ends the stall accounting when the stalled state changes.
  void SetStallState(bool stalled, bool paused, int32_t tick);
  void RunStart(CSchedulerTask* record);
  void RunEnd(CSchedulerTask* record);
  void AdvanceBusyTicks(int32_t now);
  CSchedulerTaskList& List(int32_t index);
  // Clears this scheduler from the first count dependencies of spec.
  void ClearNotifications(const CSchedulerTaskSpec& spec, int32_t count);
  // The common part of QueueTask and QueueContinuation: registers for the
  // dependencies, appends a record to the waiting list, unlocks and kicks.
  int32_t AppendWaitingLocked(const CTaskPtr& task, const CSchedulerTaskSpec& spec, MxScopedLock& lock);

  double mBusyTicks = 0;
  double mWorkerTicks = 0;
  MxCriticalSection mLock;
  MxSemaphore mRoomSemaphore;
  CSchedulerTaskList mWaiting;
  CSchedulerTaskList mReady;
  CSchedulerTaskList mRunning;
  std::atomic<int32_t> mKeyCounter{0};
  int32_t mRunningCount = 0;
  int32_t mLastTick = 0;
  int32_t mMaxWaitingTasks;
  int32_t mRoomWaiters = 0;
  int32_t mJoins = 0;
  int32_t mStallStart = 0;
  bool mStalled = false;
  bool mStallPaused = false;
  std::atomic<int32_t> mSerialGroupCounter{0};
  // Set by the destructor: no more kicks (a kick would count the dying
  // scheduler again).
  std::atomic<bool> mDestroying{false};
};
using CSchedulerPtr = CCountedPtr<CScheduler>;

// Scoped timer for work a task does outside the scheduler: adds its duration
// (ticks, and ticks x worker count) to stats when it ends.
class CSchedulerStatTimer {
 public:
  CSchedulerStatTimer(double* stats, CScheduler* scheduler);
  ~CSchedulerStatTimer();
  CSchedulerStatTimer(const CSchedulerStatTimer&) = delete;
  CSchedulerStatTimer& operator=(const CSchedulerStatTimer&) = delete;

 private:
  double* mStats;
  CScheduler* mScheduler;
  int32_t mStart = 0;
};
