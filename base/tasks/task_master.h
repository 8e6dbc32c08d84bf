#pragma once
// Task masters: a pool of worker threads fed by a bounded lock-free queue of
// tasks. Producers hand tasks out (HandOutTask); every worker runs the same
// loop object (CThreadRunner) that takes tasks and performs them until it
// takes a stop task. The master bounds the number of tasks handed out and not
// yet finished (the in-flight limit), grows and shrinks the pool on request
// and terminates it once. Worker threads are joined when they are removed.
//
// CThreadCommandDispatcher is the master of exactly one runner thread: a task
// issued from that very thread is performed there and then.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/threads/mx_threads.h"
#include "base/logging/relay_logger.h"
#include "base/threads/sleep.h"
#include "base/threads/spin_history.h"
#include "base/tasks/task.h"

// Performance ticks: the program clock in units of 8 ns (int64), and the
// length of one tick in seconds (8e-9). Statistics keep tick differences in
// 32-bit ints.
int64_t GetPerfTicks();
double GetPerfTickSeconds();

// Bounded lock-free ring of counted pointers for many producers and many
// consumers. Holds at most capacity - 1 pointers; never waits.
//
// Each slot carries a sequence number that says whose turn it is: position p
// may be written when its slot's number is p and read when it is p + 1; the
// reader then hands the slot to the writer of p + capacity. A push or pop
// thus moves one position counter and the slot itself, and a consumer learns
// from the slot alone whether something is there. The producers' count of
// how full the ring is uses the consumers' position as they last saw it and
// reads the consumers' line again only when the ring looks full by it (the
// position only moves forward, so an old value errs towards full).
//
// Every look at a slot's number is sequentially consistent, so that callers
// can pair a push or a failed pop with their own sequentially consistent
// flags (see CTaskMasterQueue).
template <class T>
class TCountedPtrRing {
 public:
  // capacity must be 0 or a power of two (anything else throws -1 as an int);
  // a ring of capacity 0 refuses every push.
  explicit TCountedPtrRing(int32_t capacity)
      : mCapacity(capacity),
        mMask(static_cast<uint32_t>(capacity > 0 ? capacity - 1 : 0)),
        mSlots(new Slot[capacity > 0 ? capacity : 1]) {
    if (capacity < 0 || (capacity & (capacity - 1)) != 0) ThrowIfFailed(-1);
    for (int32_t i = 0; i < capacity; ++i)
      mSlots[i].turn.store(static_cast<uint32_t>(i), std::memory_order_relaxed);
  }
  TCountedPtrRing(const TCountedPtrRing&) = delete;
  TCountedPtrRing& operator=(const TCountedPtrRing&) = delete;

  int32_t Capacity() const { return mCapacity; }
  // Pointers pushed and not yet taken (a push still writing its slot counts).
  int32_t Available() const {
    const int32_t held = static_cast<int32_t>(mWrite.position.load() - mRead.position.load());
    return held > 0 ? held : 0;
  }
  // Whether the oldest position holds a pointer ready to take.
  bool HasReady() const {
    if (mCapacity <= 0) return false;
    const uint32_t position = mRead.position.load();
    return mSlots[position & mMask].turn.load() == position + 1;
  }

  // false when the ring is full.
  bool TryPush(const CCountedPtr<T>& item) {
    if (mCapacity <= 0) return false;
    const int32_t limit = mCapacity - 1;
    uint32_t position = mWrite.position.load(std::memory_order_relaxed);
    Slot* slot;
    for (;;) {
      slot = &mSlots[position & mMask];
      const int32_t turn = static_cast<int32_t>(slot->turn.load() - position);
      if (turn == 0) {
        if (static_cast<int32_t>(position - mWrite.seen.load(std::memory_order_relaxed)) >= limit) {
          const uint32_t read = mRead.position.load();
          RaiseForward(mWrite.seen, read);
          if (static_cast<int32_t>(position - read) >= limit) return false;
        }
        if (mWrite.position.compare_exchange_weak(position, position + 1,
                                                  std::memory_order_relaxed))
          break;
      } else if (turn < 0) {
        return false;  // a reader of the previous lap still holds the slot
      } else {
        position = mWrite.position.load(std::memory_order_relaxed);
      }
    }
    slot->item = item;
    slot->turn.store(position + 1);
    return true;
  }
  // Whether at least backlog pointers (>= 1) are ready from the oldest
  // position on, as far as the last of them tells.
  bool HasBacklog(int32_t backlog) const {
    if (backlog >= mCapacity) return false;
    const uint32_t position = mRead.position.load(std::memory_order_relaxed);
    const uint32_t last = position + static_cast<uint32_t>(backlog) - 1;
    return mSlots[last & mMask].turn.load() == last + 1;
  }
  // Takes up to most (>= 1) pointers ready in a row from the oldest
  // position on with one move of the consumers' position, into out[0..);
  // the number taken, 0 when nothing is ready.
  int32_t TryPopRun(CCountedPtr<T>* out, int32_t most) {
    if (mCapacity <= 0) return 0;
    uint32_t position = mRead.position.load(std::memory_order_relaxed);
    int32_t count;
    for (;;) {
      count = 0;
      while (count < most) {
        const uint32_t at = position + static_cast<uint32_t>(count);
        const int32_t turn = static_cast<int32_t>(mSlots[at & mMask].turn.load() - (at + 1));
        if (turn != 0) {
          if (count == 0 && turn < 0) return 0;
          break;
        }
        ++count;
      }
      if (count == 0) {
        position = mRead.position.load(std::memory_order_relaxed);
      } else if (mRead.position.compare_exchange_weak(position, position + count,
                                                      std::memory_order_relaxed)) {
        break;
      }
    }
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t at = position + static_cast<uint32_t>(i);
      Slot& slot = mSlots[at & mMask];
      out[i] = std::move(slot.item);
      slot.turn.store(at + static_cast<uint32_t>(mCapacity), std::memory_order_release);
    }
    return count;
  }
  // false when nothing is ready; out is left as it was.
  bool TryPop(CCountedPtr<T>& out) { return TryPopRun(&out, 1) == 1; }

 private:
  struct Slot {
    std::atomic<uint32_t> turn{0};
    CCountedPtr<T> item;
  };
  // Each on a line of its own: producers write one, consumers the other.
  struct alignas(128) Position {
    std::atomic<uint32_t> position{0};
    // Producers only: the consumers' position as last seen.
    std::atomic<uint32_t> seen{0};
  };

  // Moves target forward to value (modulo 2^32), never back.
  static void RaiseForward(std::atomic<uint32_t>& target, uint32_t value) {
    uint32_t current = target.load(std::memory_order_relaxed);
    while (static_cast<int32_t>(value - current) > 0 &&
           !target.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
  }

  const int32_t mCapacity;
  const uint32_t mMask;
  Position mWrite;
  Position mRead;
  std::unique_ptr<Slot[]> mSlots;
};

// Bounded multi-producer, multi-consumer queue of tasks. An idle consumer
// first spins on the ring, then registers as a sleeper and blocks on a
// semaphore. A push releases the semaphore only for a registered sleeper, and
// only when no consumer is spinning (a spinner takes the task without any
// system call); a consumer that takes a task while more are queued than
// sleepers have been woken and are not awake yet, sleepers wait and nobody
// spins wakes one more, so that a backlog still spreads over the idle
// workers (a burst of pushes has already woken a sleeper for each of its
// tasks: every woken consumer waking one more besides woke sleepers that
// found nothing).
//
// Under a long backlog a consumer takes a run of tasks with one move of the
// ring's read position and keeps all but the first in a holder of the queue:
// its next pops come from there, without touching the lines the other
// consumers move. Held tasks stay queued for everybody: a consumer that finds
// the ring empty takes them from any holder before it spins or sleeps, so a
// run never waits behind a task its consumer is busy with. A single consumer
// still takes the tasks in the order they were pushed.
class CTaskMasterQueue : public virtual CCountedObject {
 public:
  // capacity: a power of two; the queue holds capacity - 1 tasks.
  explicit CTaskMasterQueue(int32_t capacity);
  ~CTaskMasterQueue() override;
  CTaskMasterQueue(const CTaskMasterQueue&) = delete;
  CTaskMasterQueue& operator=(const CTaskMasterQueue&) = delete;

  // 0, or kResultFail when the ring is full (tasks held in runs do not
  // count).
  virtual int32_t Push(const CTaskPtr& task);
  // 0 with a task in out (out is emptied first), or kTaskResultTimeout when
  // none came within the time-out. Tasks are taken oldest first, this
  // consumer's own run before the ring.
  virtual int32_t Pop(CTaskPtr& out, const CRelativeTimeout& timeout);

  int32_t Capacity() const { return mRing.Capacity(); }
  // The threads that take tasks from the queue (the masters' workers). With
  // one alone nobody competes for the ring, and runs are not taken: they
  // would only add work.
  void AddConsumers(int32_t delta) { mConsumers.fetch_add(delta, std::memory_order_relaxed); }
  // The spins idle consumers have begun before sleeping.
  int64_t GetSpinsBegun() const { return mSpinsBegun.load(std::memory_order_relaxed); }
  // The processors the consumers share (the process's, from construction);
  // for tests, before any consumer waits.
  void SetProcessorsForTesting(int32_t processors) { mProcessors = processors; }

  // Tasks taken from the ring in one run, and the backlog from which runs
  // are taken.
  static constexpr int32_t kRunLength = 8;
  static constexpr int32_t kRunBacklog = 64;

 private:
  // The tasks of a run past its first, each taken by exchanging it for 0.
  // A task is held as its address with the lowest bit set, so that a null
  // task (a stop) is held too. left counts them; -1 marks a holder being
  // filled, 0 a free one.
  struct alignas(128) Holder {
    std::atomic<int32_t> left{0};
    std::atomic<uintptr_t> tasks[kRunLength - 1] = {};
  };
  static constexpr int32_t kHolders = 16;

  // Any one task: this thread's run, the ring (a run of it under a long
  // backlog) or another consumer's run.
  bool TakeQueued(CTaskPtr& out);
  bool TakeFromOwnRun(CTaskPtr& out);
  bool TakeRun(CTaskPtr& out);
  bool TakeFromAnyRun(CTaskPtr& out);
  // Accounts for a task taken from the holder.
  void TookHeld(Holder& holder);
  bool MayHoldAny() const { return mHeldRuns.load() > 0; }
  // A task was taken: wakes a sleeper when a backlog is left for nobody.
  void SpreadBacklog();
  // Whether queued tasks outnumber the sleepers woken and not yet awake
  // (each of those takes one once awake).
  bool TasksOutnumberWaking() const;
  // Hands one registered sleeper a wake-up, if there is one.
  void WakeSleeper();
  // Undoes this thread's sleeper registration: withdrawn while it stands,
  // else the wake-up a producer has already claimed it for is taken, if it
  // is there (never waited for).
  void WithdrawSleeper();

  MxSemaphore mAvailable;
  TCountedPtrRing<CTask> mRing;
  // Consumers between their first failed look and their commit to sleep, and
  // consumers registered to sleep that no producer has claimed yet. Both
  // change only while consumers go idle, so they stay shared in the caches
  // of producers under a steady stream of tasks.
  alignas(64) std::atomic<int32_t> mSpinners{0};
  // Consumers inside Pop past their first failed look (spinning, sleeping or
  // between the two): the others are running tasks.
  std::atomic<int32_t> mIdle{0};
  std::atomic<int64_t> mSpinsBegun{0};
  // How the recent spins of idle consumers ended: spins that keep missing
  // (tasks that come at a slow pace) are shortened, then skipped.
  CSpinHistory mSpin;
  alignas(64) std::atomic<int32_t> mSleepers{0};
  // Sleepers claimed whose wait has not ended yet.
  std::atomic<int32_t> mWaking{0};
  // Holders that may still have tasks: raised before a run is put in one,
  // lowered by whoever takes its last task. Changes once per run.
  alignas(64) std::atomic<int32_t> mHeldRuns{0};
  std::atomic<int32_t> mConsumers{0};
  int32_t mProcessors;
  Holder mHolders[kHolders];
};
using CTaskMasterQueuePtr = CCountedPtr<CTaskMasterQueue>;

class CThreadRunner;

class CTaskMaster : public virtual CCountedObject {
 public:
  class Worker;

  // maxTasks: the in-flight limit (negative: the worker count). Without a
  // runner the master makes its own (named threadName, "CTaskMaster" when
  // null). Without a queue it makes one of CapacityFor(maxTasks) slots.
  CTaskMaster(int32_t maxTasks, CThreadRunner* runner, const char* threadName,
              const CRelayLoggerPtr& logger, const CTaskMasterQueuePtr& queue = nullptr);
  // Terminates (when nobody did) and joins every worker. A derived class
  // that overrides operations the workers call terminates in its own
  // destructor (if (!IsTerminating()) Terminate(nullptr);).
  ~CTaskMaster() override;
  CTaskMaster(const CTaskMaster&) = delete;
  CTaskMaster& operator=(const CTaskMaster&) = delete;

  // mInFlightLimit when >= 0, else the worker count.
  virtual int32_t GetInFlightLimit();
  // Waits for room under the in-flight limit, then queues the task. 0,
  // kTaskResultTimeout, or kTaskResultHighWaterZero when the limit is <= 0.
  virtual int32_t HandOutTask(const CTaskPtr& task, const CRelativeTimeout& timeout);
  // Waits until at most n handed-out tasks are unreaped. 0 or
  // kTaskResultTimeout.
  virtual int32_t WaitForInFlightAtMost(int32_t n, const CRelativeTimeout& timeout);
  virtual void SetInFlightLimit(int32_t limit);
  // The queue's Pop.
  virtual int32_t TakeTask(CTaskPtr& out, const CRelativeTimeout& timeout);
  // A worker finished a task.
  virtual void TaskDone();
  // Starts or stops workers until n run (at most capacity - 1). Removed
  // workers are joined before it returns. stop, when set, must be a stop task
  // (else kTaskResultNotStopTask); null stops too. kTaskResultTerminating when
  // growing after Terminate.
  virtual int32_t ChangeWorkerCount(int32_t n, const CTaskPtr& stop);
  // Once: stops every worker; later starts are refused. A second call returns
  // kTaskResultTerminating.
  virtual int32_t Terminate(const CTaskPtr& stop);
  virtual void SetRunner(CThreadRunner* runner);
  virtual void RunnerThreadStarted(CThreadRunner* runner);
  virtual void RunnerThreadFinished(CThreadRunner* runner);
  // A worker thread left its loop; counts as a finished task (its stop).
  virtual void WorkerExited(CThreadRunner* runner);

  // The smallest power of two of at least 64 above both maxTasks and
  // 8 x processors - 1.
  static int32_t CapacityFor(int32_t maxTasks);

  // Observers (momentary values).
  int32_t GetInFlightCount() const { return mInFlight.load(std::memory_order_acquire); }
  int32_t GetWorkerCount() const { return mWorkers.load(std::memory_order_acquire); }
  int32_t GetCapacity() const { return mCapacity; }
  bool IsTerminating() const { return mTerminating.load(std::memory_order_acquire) != 0; }
  CThreadRunner* GetRunner() const { return mRunner.load(std::memory_order_acquire); }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  const CTaskMasterQueuePtr& GetQueue() const { return mQueue; }
  // Worker threads started and not yet joined.
  int32_t GetLiveThreadCount();

 protected:
  // The master's own in-flight wait (HandOutTask never uses the virtual slot).
  int32_t WaitForInFlightAtMostHere(int32_t n, const CRelativeTimeout& timeout);

 private:
  struct WorkerThread {
    int32_t id;
    MxThreadHandle handle;
    bool exited;
  };
  // Told on the worker's own thread when it has finished everything it does
  // with this master.
  class ExitNotifier : public MxThreadRunner::Notifier {
   public:
    explicit ExitNotifier(CTaskMaster* master) : mMaster(master) {}
    void OnThreadFinished(MxThreadRunner* runner) override;

   private:
    CTaskMaster* mMaster;
  };

  // The wait of WaitForInFlightAtMostHere without its final reap; *waited
  // is set when it took a completion.
  int32_t WaitForRoom(int32_t n, const CRelativeTimeout& timeout, bool* waited);
  // Lowers mInFlight by the completions already signalled (not below 0).
  void ReapSignalled();
  int32_t StartWorker();
  // Queues a stop task past the in-flight limit (used when the limit
  // refuses it, so that the worker still leaves).
  void ForceHandOut(const CTaskPtr& task);
  // Waits until at least count workers have exited (all of them when count
  // is negative), then joins and forgets every exited one.
  void JoinExitedWorkers(int32_t count);

  MxSemaphore mDoneSemaphore;
  CTaskMasterQueuePtr mQueue;
  std::atomic<CThreadRunner*> mRunner{nullptr};
  CRelayLoggerPtr mLogger;
  // On a cache line of its own: producers write it for every task, while
  // every worker reads the fields above (and the object's vtable pointer)
  // for every task.
  alignas(64) std::atomic<int32_t> mInFlight{0};
  alignas(64) std::atomic<int32_t> mWorkers{0};
  std::atomic<int32_t> mTerminating{0};
  int32_t mNextWorkerId = 0;
  int32_t mCapacity = 0;
  std::atomic<int32_t> mInFlightLimit{0};
  bool mOwnsRunner = false;

  ExitNotifier mExitNotifier{this};
  MxCriticalSection mThreadLock;
  MxConditionVariable mThreadExited;
  std::vector<WorkerThread> mThreads;  // guarded by mThreadLock
};
using CTaskMasterPtr = CCountedPtr<CTaskMaster>;

// The thread of one worker: runs its master's runner.
class CTaskMaster::Worker : public MxThreadRunner {
 public:
  Worker(CTaskMaster* master, int32_t id) : mMaster(master), mId(id) {}
  void Run() override;

  CTaskMaster* mMaster;
  int32_t mId;
};

// The loop every worker of a master runs.
class CThreadRunner {
 public:
  CThreadRunner(CTaskMaster* master, const char* name, int32_t highPriority);
  virtual ~CThreadRunner();
  CThreadRunner(const CThreadRunner&) = delete;
  CThreadRunner& operator=(const CThreadRunner&) = delete;

  virtual void PrepareRun();
  // Performs tasks until one asks the thread to leave.
  virtual void RunLoop();
  virtual void FinishRun();
  // Calls OnTask; performs a got task. Not got: 0; null task:
  // kTaskResultThreadExit; a failing task: its code; a stop task:
  // kTaskResultThreadExit; else 0.
  virtual int32_t HandleTask(bool got, const CTaskPtr& task);
  // Performs tasks, waiting firstMs for the first and nextMs for each next
  // one. RunLoopYield(0, 0) performs every queued task and returns 0.
  virtual int32_t RunLoopYield(int32_t firstMs, int32_t nextMs);
  // "<name> <id>"; false (no name) when the runner has no name.
  virtual bool GetThreadName(char* buffer, int32_t size, int32_t workerId);
  virtual void DoRun(int32_t workerId, const char* threadName);
  // Milliseconds RunLoop waits for each task: -1 (no limit).
  virtual int32_t GetLoopTimeout();
  virtual void OnTask(bool got, const CTaskPtr& task);
  virtual int32_t PrepareDelivery(const CTaskPtr& task);
  virtual int32_t PerformTask(const CTaskPtr& task);
  virtual void SetTaskMaster(CTaskMaster* master);
  virtual bool StopTerminatesMaster();
  virtual int32_t BeginWait(const CTaskPtr& task);
  virtual int32_t EndWait(const CTaskPtr& task, int32_t result);

  CTaskMaster* GetTaskMaster() const { return mMaster; }
  const char* GetName() const { return mName; }
  int32_t GetHighPriority() const { return mHighPriority; }

 protected:
  // Set before any worker starts.
  CTaskMaster* mMaster;
  const char* mName;
  int32_t mHighPriority;
};

// The master of one runner thread.
class CThreadCommandDispatcher : public CTaskMaster {
 public:
  CThreadCommandDispatcher(int32_t maxTasks, CThreadRunner* runner, const char* threadName,
                           const CRelayLoggerPtr& logger);
  ~CThreadCommandDispatcher() override;

  // Issues a task to the runner thread: performed at once when the caller is
  // that thread, or when no runner thread is registered yet (a stop then
  // returns kTaskResultNotStarted); delivered otherwise.
  virtual int32_t IssueCommand(const CTaskPtr& task, const CRelativeTimeout& timeout);
  // Through the runner's BeginWait / PrepareDelivery, the hand-out (a stop
  // task terminates or stops the workers) and EndWait.
  virtual int32_t DeliverCommand(const CTaskPtr& task, const CRelativeTimeout& timeout);

  void RunnerThreadStarted(CThreadRunner* runner) override;
  void RunnerThreadFinished(CThreadRunner* runner) override;

  // 0 when no runner thread is registered.
  uint64_t GetRunnerThreadId() const { return mRunnerThreadId.load(std::memory_order_acquire); }
  bool IsRunnerThread() const;

 private:
  std::atomic<uint64_t> mRunnerThreadId{0};
};
using CThreadCommandDispatcherPtr = CCountedPtr<CThreadCommandDispatcher>;
