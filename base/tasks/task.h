#pragma once
// Tasks, task specs and dependencies: the units of work that task masters,
// command runners and the scheduler move between threads, and the one-shot
// completion events that report their results.
//
// A dependency (CDependency) completes once with a 32-bit result. Threads
// wait on it; holders (CDependencyHold) keep it open until the last of them
// lets go; one notifier is told when it completes. Dependencies come from a
// recycling store (CDependencyStore), so sending a command allocates nothing
// once the pool is warm.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/threads/mx_threads.h"
#include "base/objects/recycled_object.h"
#include "base/objects/result.h"

class CStringBuilder;

// Result codes of the task machinery (facility 0xBF7).
constexpr UlqResult kTaskResultWrongThread = MakeUlqFailure(kCTaskResultFacility, 0x0001);
constexpr UlqResult kTaskResultTooManyWorkers = MakeUlqFailure(kCTaskResultFacility, 0x0002);
constexpr UlqResult kTaskResultAlreadyStarted = MakeUlqFailure(kCTaskResultFacility, 0x0003);
constexpr UlqResult kTaskResultNotStarted = MakeUlqFailure(kCTaskResultFacility, 0x0004);
constexpr UlqResult kTaskResultInvalidCommand = MakeUlqFailure(kCTaskResultFacility, 0x0005);
constexpr UlqResult kTaskResultDependencyMissing = MakeUlqFailure(kCTaskResultFacility, 0x0006);
constexpr UlqResult kTaskResultTimeout = MakeUlqFailure(kCTaskResultFacility, 0x0007);
constexpr UlqResult kTaskResultHighWaterZero = MakeUlqFailure(kCTaskResultFacility, 0x0008);
constexpr UlqResult kTaskResultNotifierAlreadySet = MakeUlqFailure(kCTaskResultFacility, 0x0009);
constexpr UlqResult kTaskResultNotifierNotSet = MakeUlqFailure(kCTaskResultFacility, 0x000A);
constexpr UlqResult kTaskResultTerminating = MakeUlqFailure(kCTaskResultFacility, 0x000B);
constexpr UlqResult kTaskResultMaxWaitingZero = MakeUlqFailure(kCTaskResultFacility, 0x000C);
constexpr UlqResult kTaskResultJoinInProgress = MakeUlqFailure(kCTaskResultFacility, 0x000D);
constexpr UlqResult kTaskResultNotStopTask = MakeUlqFailure(kCTaskResultFacility, 0x000E);
// Not errors: a task returns this to make its worker leave its loop...
constexpr UlqResult kTaskResultThreadExit = MakeUlqFailure(kCTaskResultFacility, 0x0400);
// ...and a scheduled task returns this when it finishes later.
constexpr UlqResult kTaskResultCompleteAsync = MakeUlqFailure(kCTaskResultFacility, 0x0600);

// Makes the name provider of facility 0xBF7 (also made when the process
// starts).
void InitTaskResultNames();

// How long a wait of the task machinery may last.
struct CRelativeTimeout {
  // Nanoseconds already used up, or null.
  int64_t (*mElapsed)() = nullptr;
  // Nanoseconds: negative waits without limit, 0 polls, positive at most this.
  int64_t mBudget = -1;

  CRelativeTimeout() = default;
  explicit CRelativeTimeout(int64_t budgetNs, int64_t (*elapsed)() = nullptr)
      : mElapsed(elapsed), mBudget(budgetNs) {}
  // m x 1,000,000 ns for m > 0, 0 for 0, -1 (no limit) for m < 0.
  static CRelativeTimeout FromMilliseconds(int64_t ms);
  static CRelativeTimeout Infinite() { return CRelativeTimeout(-1); }

  // The span to wait now: the budget less what mElapsed reports, held at 0,
  // when both are set and the budget is positive; otherwise the budget.
  int64_t TimeToWait() const;
};

// One unit of work for a worker thread.
class CTask : public virtual CCountedObject {
 public:
  // 0 is success; kTaskResultThreadExit makes the worker leave its loop;
  // kTaskResultCompleteAsync is understood by the scheduler only; any other
  // value is an error that the worker logs.
  virtual int32_t PerformTask() = 0;
  // A stop task ends the loop of the worker that takes it. false here.
  virtual bool IsStopTask();
  // A join with cancellation drops queued tasks that answer true. true here.
  virtual bool IsCancelable();
  // Appends "[CTask:0x<address>]".
  virtual void Print(CStringBuilder& text);
};
using CTaskPtr = CCountedPtr<CTask>;

class CDependency;
using CDependencyPtr = CCountedPtr<CDependency>;

// How a command reaches a busy runner thread.
enum TaskUnblockMode : int32_t {
  umWait = 0,         // the command waits its turn
  umSoftUnblock = 1,  // the runner is interrupted softly
  umHardUnblock = 2,  // the runner is interrupted hard
};
// "umWait", "umSoftUnblock", "umHardUnblock", "?" for any other value.
const char* UnblockModeName(int32_t mode);

// The options a command is sent with; copied by value into every command.
class CTaskSpec {
 public:
  CTaskSpec(bool async, int32_t unblockMode);
  CTaskSpec(bool async, int32_t unblockMode, const CDependencyPtr& dependency,
            int64_t issueTimeoutNs, int64_t completionTimeoutNs);

  // Completes the dependency (when set) with the result of a command:
  // kTaskResultThreadExit becomes 0, a positive result becomes 0x8BF90008
  // ("Command returned a result code greater than 0"), any other is kept.
  void RecordResult(int32_t result) const;

  // "Async" or "Sync".
  const char* AsyncName() const { return mAsync ? "Async" : "Sync"; }

  // Completed with the command's result when set.
  CDependencyPtr mDependency;
  int32_t mUnblockMode = umWait;
  // How long handing the command to the runner may wait for room; -1: no limit.
  int64_t mIssueTimeout = -1;
  // How long a synchronous sender waits for completion; -1: no limit.
  int64_t mCompletionTimeout = -1;
  // true: the sender does not wait.
  bool mAsync = false;
  // Always false; nothing reads it.
  bool mReserved = false;
};

// A completion event with a result code.
class CAbstractDependency : public virtual CCountedObject {
 public:
  virtual bool IsComplete() = 0;
  virtual void Complete(int32_t result) = 0;
  // true once complete (the result stored in *result when non-null), false
  // when the time-out passed first.
  virtual bool Wait(const CRelativeTimeout& timeout, int32_t* result) = 0;
};

// Told when a dependency it registered with completes (on the completing
// thread, with no lock of the dependency held).
class CDependencyNotifier {
 public:
  virtual ~CDependencyNotifier();
  virtual void DependencyCompleted(CDependency* dependency, int32_t registrations) = 0;
};

// A counted pointer to a dependency that also owns one hold on it: the
// dependency cannot complete by its holds until every hold has let go.
// Assigning null lets go.
class CDependencyHold {
 public:
  CDependencyHold() = default;
  CDependencyHold(CDependency* dependency);
  CDependencyHold(const CDependencyPtr& dependency);
  // Another hold on the same dependency.
  CDependencyHold(const CDependencyHold& other);
  // Takes the other's hold over; the other is left empty.
  CDependencyHold(CDependencyHold&& other) noexcept;
  CDependencyHold& operator=(CDependency* dependency);
  CDependencyHold& operator=(const CDependencyPtr& dependency);
  CDependencyHold& operator=(const CDependencyHold& other);
  CDependencyHold& operator=(CDependencyHold&& other);
  CDependencyHold& operator=(std::nullptr_t);
  ~CDependencyHold();

  CDependency* Get() const { return mDependency.Get(); }
  CDependency* operator->() const { return mDependency.Get(); }
  operator CDependency*() const { return mDependency.Get(); }

 private:
  CDependencyPtr mDependency;
};

// The dependency of the task machinery, recycled through its store.
//
// mState >= 0: pending, counting the threads registered as waiting.
// mState < 0: complete with the result mState + 1.
class CDependency : public CAbstractDependency, public CRecycledCountedObject {
 public:
  explicit CDependency(const CCountedPtr<CRecycledCountedObjectStore>& store = nullptr);
  ~CDependency() override;
  CDependency(const CDependency&) = delete;
  CDependency& operator=(const CDependency&) = delete;

  bool IsComplete() override;
  // The first completion wins; a positive result is recorded as 0. Releases
  // every waiter, then tells the notifier.
  void Complete(int32_t result) override;
  bool Wait(const CRelativeTimeout& timeout, int32_t* result) override;
  // A hold on this dependency.
  virtual CDependencyHold MakeHold();
  // Completes with 0 (releasing waiters, telling a registered notifier), then
  // makes the dependency pending again with no waiters.
  virtual void Reset();
  // 0, or kTaskResultNotifierAlreadySet when another notifier is set. The
  // same notifier may register several times and must clear as often.
  virtual int32_t SetNotifier(CDependencyNotifier* notifier);
  // 0, or kTaskResultNotifierNotSet when notifier is not the set one.
  virtual int32_t ClearNotifier(CDependencyNotifier* notifier);
  // Holds: the first hold resets the pending result to 0; the last release
  // completes the dependency with it.
  virtual void AddPending();
  virtual void ReleasePending();
  // The result the last hold completes with (a positive value counts as 0);
  // each call overwrites the previous one.
  virtual void SetResult(int32_t result);

  // Reset, then the recycled object's step.
  bool PrepareToRecycle() override;

  // Observers (momentary values).
  int32_t GetState() const { return mState.load(std::memory_order_acquire); }
  int32_t GetHolds() const { return mHolds.load(std::memory_order_acquire); }
  int32_t GetNotifierRegistrations() const {
    return mNotifierRegistrations.load(std::memory_order_acquire);
  }
  CDependencyNotifier* GetNotifier() const { return mNotifier.load(std::memory_order_acquire); }

 private:
  MxSemaphore mSemaphore;
  std::atomic<CDependencyNotifier*> mNotifier{nullptr};
  std::atomic<int32_t> mState{0};
  std::atomic<int32_t> mHolds{0};
  std::atomic<int32_t> mPendingResult{0};
  std::atomic<int32_t> mNotifierRegistrations{0};
};

// Records a failure of one producer on the dependency it holds (nothing
// without one); the last hold to let go completes with it.
void SetDependencyResult(const CDependencyPtr& holder, int32_t code);
void SetDependencyResult(const CDependencyHold& holder, int32_t code);

// Completion of several dependencies. Parts are kept ordered by address,
// highest first, without duplicates. Complete stays abstract.
class CJointDependency : public CAbstractDependency {
 public:
  // Every part is complete (true for no parts).
  bool IsComplete() override;
  // Waits on each part in order with the same time-out; false at the first
  // that times out, else true with the first non-zero result (0 if none).
  bool Wait(const CRelativeTimeout& timeout, int32_t* result) override;
  virtual void Clear();
  // Adds a dependency (a joint one adds its parts). 0, or the array's
  // allocation failure with the parts unchanged.
  virtual int32_t Add(const CCountedPtr<CAbstractDependency>& dependency);

  int32_t GetPartCount() const;
  CAbstractDependency* GetPart(int32_t index) const;

 protected:
  TCountedPtrArray<CAbstractDependency> mParts;
};

// The recycling store of dependencies. Take(true) hands out a pending
// dependency, making one when the pool is empty; null on allocation failure.
using CDependencyStore = TRecycledCountedObjectStore<CDependency>;
using CDependencyStorePtr = CCountedPtr<CDependencyStore>;
