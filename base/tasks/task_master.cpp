#include "base/tasks/task_master.h"

#include <cstdio>

#include "base/system/cpu_features.h"
#include "base/objects/safe_new.h"
#include "base/tasks/task_master_platform.h"
#include "base/time/time_base.h"

namespace {

constexpr int32_t kThreadNameSize = 256;

const CRelativeTimeout kNoLimit(-1);

void* ThreadIdAsPointer(uint32_t id) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

// A task held in a run: its address with the lowest bit set (a null task,
// a stop, is held as 1); 0 is an empty place.
constexpr uintptr_t kHeldBit = 1;

uintptr_t HoldTask(CTaskPtr& task) { return reinterpret_cast<uintptr_t>(task.Detach()) | kHeldBit; }

CTaskPtr AdoptHeld(uintptr_t held) {
  return CTaskPtr::Adopt(reinterpret_cast<CTask*>(held & ~kHeldBit));
}

}  // namespace

int64_t GetPerfTicks() { return UTimeBase::Now() >> 3; }

double GetPerfTickSeconds() { return 8e-9; }

// ---------------------------------------------------------------------------
// Queue

CTaskMasterQueue::CTaskMasterQueue(int32_t capacity) : mRing(capacity), mProcessors(UsableProcessorCount()) {
  if (!mAvailable.Create()) throw static_cast<int>(kResultOutOfMemory);
}

CTaskMasterQueue::~CTaskMasterQueue() {
  for (Holder& holder : mHolders) {
    for (std::atomic<uintptr_t>& task : holder.tasks) AdoptHeld(task.exchange(0));
  }
  mAvailable.Close();
}

namespace {

// The holder this thread last filled: its next pops look there first. Any
// consumer may take from any holder, so a stale entry (another queue at the
// same address, a holder refilled by another thread) only makes a steal.
struct OwnRun {
  const void* queue = nullptr;
  int32_t holder = 0;
  int32_t next = 0;
};
thread_local OwnRun tOwnRun;

// Where a thread starts its search for a free holder, so that consumers
// rarely meet on one.
thread_local int32_t tHolderStart = -1;
std::atomic<int32_t> gHolderStarts{0};

}  // namespace

void CTaskMasterQueue::TookHeld(Holder& holder) {
  if (holder.left.fetch_sub(1) == 1) mHeldRuns.fetch_sub(1);
}

bool CTaskMasterQueue::TakeFromOwnRun(CTaskPtr& out) {
  OwnRun& own = tOwnRun;
  if (own.next >= kRunLength - 1) return false;
  Holder& holder = mHolders[own.holder];
  if (holder.left.load() <= 0) {
    own.next = kRunLength - 1;
    return false;
  }
  for (int32_t i = own.next; i < kRunLength - 1; ++i) {
    const uintptr_t task = holder.tasks[i].exchange(0);
    if (task != 0) {
      own.next = i + 1;
      TookHeld(holder);
      out = AdoptHeld(task);
      return true;
    }
  }
  own.next = kRunLength - 1;
  return false;
}

bool CTaskMasterQueue::TakeRun(CTaskPtr& out) {
  if (tHolderStart < 0) {
    tHolderStart = gHolderStarts.fetch_add(1, std::memory_order_relaxed) & (kHolders - 1);
  }
  // The holder is taken before the run, so that a run always has a place.
  Holder* holder = nullptr;
  int32_t index = 0;
  for (int32_t k = 0; k < kHolders && holder == nullptr; ++k) {
    index = (tHolderStart + k) & (kHolders - 1);
    int32_t free = 0;
    if (mHolders[index].left.load(std::memory_order_relaxed) == 0 &&
        mHolders[index].left.compare_exchange_strong(free, -1)) {
      holder = &mHolders[index];
    }
  }
  if (holder == nullptr) return mRing.TryPop(out);
  CTaskPtr run[kRunLength];
  const int32_t count = mRing.TryPopRun(run, kRunLength);
  if (count <= 1) {
    // Nobody else writes a holder being filled that holds nothing.
    holder->left.store(0);
    if (count == 0) return false;
    out = std::move(run[0]);
    return true;
  }
  // Released: a consumer that still scans this holder from its last run
  // may take a task before the run shows, and must see what the producer
  // published with it.
  for (int32_t i = 1; i < count; ++i) {
    holder->tasks[i - 1].store(HoldTask(run[i]), std::memory_order_release);
  }
  // Raised before the run shows, so that it never counts fewer runs than
  // there are: a consumer that reads it after registering to sleep either
  // finds the run or is woken by the SpreadBacklog that follows. A consumer
  // that still scans the holder from a run before may take tasks before they
  // show; they are counted off from the -1.
  mHeldRuns.fetch_add(1);
  if (holder->left.fetch_add(count) + count == 0) mHeldRuns.fetch_sub(1);
  tOwnRun = OwnRun{this, index, 0};
  out = std::move(run[0]);
  return true;
}

bool CTaskMasterQueue::TakeFromAnyRun(CTaskPtr& out) {
  if (!MayHoldAny()) return false;
  for (Holder& holder : mHolders) {
    if (holder.left.load() <= 0) continue;
    for (std::atomic<uintptr_t>& slot : holder.tasks) {
      if (slot.load() == 0) continue;
      const uintptr_t task = slot.exchange(0);
      if (task != 0) {
        TookHeld(holder);
        out = AdoptHeld(task);
        return true;
      }
    }
  }
  return false;
}

// A thread whose last run is not of this queue takes held tasks before the
// ring: they may be of a run of its own that it left for another queue, and
// a single consumer must still find them oldest first.
bool CTaskMasterQueue::TakeQueued(CTaskPtr& out) {
  const bool ownRunHere = tOwnRun.queue == this;
  if (ownRunHere ? TakeFromOwnRun(out) : TakeFromAnyRun(out)) return true;
  if (mConsumers.load(std::memory_order_relaxed) > 1 && mRing.HasBacklog(kRunBacklog)) {
    if (TakeRun(out)) return true;
  } else if (mRing.TryPop(out)) {
    return true;
  }
  return ownRunHere && TakeFromAnyRun(out);
}

// Every test of the ring, of the holders, of mHeldRuns, mSpinners and
// mSleepers below is sequentially consistent, and so is the push's store of
// its slot's turn, which therefore comes before the producer's look at them
// in the one order of all such operations (no fence is needed, and none is
// made: it would only add a barrier to every push): a consumer that stops
// spinning or registers to sleep looks at the ring and the holders again
// afterwards, so either it sees the task or the producer sees it and wakes a
// sleeper. A consumer that puts a run in a holder is a producer of its tasks
// in the same way.
int32_t CTaskMasterQueue::Push(const CTaskPtr& task) {
  if (!mRing.TryPush(task)) return kResultFail;
  if (mSleepers.load() > 0 && mSpinners.load() == 0) WakeSleeper();
  return 0;
}

void CTaskMasterQueue::WakeSleeper() {
  int32_t sleepers = mSleepers.load();
  while (sleepers > 0) {
    if (mSleepers.compare_exchange_weak(sleepers, sleepers - 1)) {
      mWaking.fetch_add(1);
      mAvailable.Release();
      return;
    }
  }
}

void CTaskMasterQueue::WithdrawSleeper() {
  int32_t sleepers = mSleepers.load();
  while (sleepers > 0) {
    if (mSleepers.compare_exchange_weak(sleepers, sleepers - 1)) return;
  }
  // Every registration has been claimed, this one too. The claiming
  // producer's release is there, on its way, or already taken: the semaphore
  // does not know whose registration a release was for, and a sleeper that
  // registered later can have woken on it and gone on to run a task. So the
  // release is taken only when it is there (it would wake a later sleeper
  // for nothing); waiting for it could wait for ever, and the task this
  // consumer holds would never run. A release left for later wakes some
  // sleeper once, who accounts for it as any woken sleeper does.
  if (mAvailable.TakeAvailable(1) == 1) mWaking.fetch_sub(1);
}

// The sleepers are looked at first: under a steady stream nobody sleeps, and
// their line stays shared, while a look at the ring would fetch the read
// position the other consumers move and the slot the producer is filling.
// The order of the looks does not matter to the pairing above: a consumer
// that registers after the look at mSleepers looks at the ring itself before
// it sleeps. Nor is a task left behind when the sleepers woken and not yet
// awake are as many as the tasks queued: each of them lowers mWaking and
// then looks at the ring, and one that takes a task spreads what is left.
void CTaskMasterQueue::SpreadBacklog() {
  if (mSleepers.load() > 0 && mSpinners.load() == 0 && (mRing.HasReady() || MayHoldAny()) &&
      TasksOutnumberWaking()) {
    WakeSleeper();
  }
}

bool CTaskMasterQueue::TasksOutnumberWaking() const {
  const int32_t waking = mWaking.load();
  return waking <= 0 || MayHoldAny() || mRing.Available() > waking;
}

int32_t CTaskMasterQueue::Pop(CTaskPtr& out, const CRelativeTimeout& timeout) {
  out.Clear();
  if (TakeQueued(out)) {
    SpreadBacklog();
    return 0;
  }
  const int64_t wait = timeout.TimeToWait();
  if (wait == 0) return kTaskResultTimeout;
  const int64_t deadline = wait > 0 ? UTimeBase::Now() + wait : -1;
  // The spin before sleeping: some tens of microseconds of looks at growing
  // intervals (spinning consumers must not keep taking the ring's lines away
  // from the producers). A wake-up costs the producer a system call, and an
  // idle processor of a virtual machine several microseconds more, so a
  // worker that would be needed again within that span waits here. The
  // queue's spin history shortens the spin, then skips it, while spins go
  // unanswered (tasks that come at a slow pace), and only an answered spin
  // gives it back. A wake soon after falling asleep does not: the
  // decoder's scheduler hands itself out for every task queued and every
  // dependency completed, and most of those passes find nothing to run (a
  // continuation queued before its wait is over, a task another pass took
  // first). At a phone's pace (30 pictures a second, a few milliseconds of
  // work each) such wakes kept the spin whole while nine spins in ten went
  // unanswered: a tenth of the workers' time at 720p. On a single processor the
  // producer cannot run while this worker spins: no spin there. Nor while
  // the consumers running tasks and those spinning already fill the
  // processors: a spin would take one from a thread with work. A pool of
  // more workers than the process has processors (one per processor of the
  // machine in a process confined to two) would otherwise spin idle worker
  // after idle worker, each for the whole spin, beside the few with work.
  // The counts are a hint read without order: a spin too many or too few
  // costs nothing but time.
  constexpr int32_t kSpinPauses = 2048;
  constexpr int32_t kSpinMaxStep = 16;
  const bool spinPays = mProcessors > 1;
  mIdle.fetch_add(1, std::memory_order_relaxed);
  struct CIdleMark {
    std::atomic<int32_t>& idle;
    ~CIdleMark() { idle.fetch_sub(1, std::memory_order_relaxed); }
  } idleMark{mIdle};
  for (;;) {
    const int32_t busy = mConsumers.load(std::memory_order_relaxed) - mIdle.load(std::memory_order_relaxed);
    const bool processorLeft = busy + mSpinners.load(std::memory_order_relaxed) < mProcessors;
    const int32_t spinPauses = spinPays && processorLeft ? mSpin.Budget(kSpinPauses) : 0;
    bool got = false;
    if (spinPauses > 0) {
      mSpinsBegun.fetch_add(1, std::memory_order_relaxed);
      mSpinners.fetch_add(1);
      int32_t step = 1;
      for (int32_t spent = 0; spent < spinPauses && !got; spent += step) {
        for (int32_t i = 0; i < step; ++i) PauseProcessor();
        if (step < kSpinMaxStep) {
          step *= 2;
        } else if (deadline >= 0 && UTimeBase::Now() >= deadline) {
          break;  // a time-out shorter than the spin is kept
        }
        got = (mRing.HasReady() || MayHoldAny()) && TakeQueued(out);
      }
      mSpinners.fetch_sub(1);
      got = got || TakeQueued(out);
      if (got) {
        mSpin.Answered();
      } else {
        mSpin.Unanswered();
      }
    } else {
      got = TakeQueued(out);
    }
    if (got) {
      SpreadBacklog();
      return 0;
    }
    mSleepers.fetch_add(1);
    if (TakeQueued(out)) {
      WithdrawSleeper();
      SpreadBacklog();
      return 0;
    }
    int64_t left = -1;
    if (deadline >= 0) {
      left = deadline - UTimeBase::Now();
      if (left < 0) left = 0;
    }
    // This consumer has just spun, or spinning does not pay here (one
    // processor, or spins that keep going unanswered): the semaphore must
    // not spin (again).
    if (!mAvailable.WaitAfterSpin(left)) {
      WithdrawSleeper();
      if (TakeQueued(out)) {
        SpreadBacklog();
        return 0;
      }
      return kTaskResultTimeout;
    }
    mWaking.fetch_sub(1);
    // Woken (the registration was claimed): look again, spinning first.
    if (TakeQueued(out)) {
      SpreadBacklog();
      return 0;
    }
    if (deadline >= 0 && deadline - UTimeBase::Now() <= 0) return kTaskResultTimeout;
  }
}

// ---------------------------------------------------------------------------
// Task master

int32_t CTaskMaster::CapacityFor(int32_t maxTasks) {
  const int32_t processors = GetProcessorCount();
  int32_t bound = 8 * (processors > 0 ? processors : 1) - 1;
  if (maxTasks > bound) bound = maxTasks;
  int32_t capacity = 64;
  while (capacity <= bound && capacity < (1 << 30)) capacity *= 2;
  return capacity;
}

CTaskMaster::CTaskMaster(int32_t maxTasks, CThreadRunner* runner, const char* threadName,
                         const CRelayLoggerPtr& logger, const CTaskMasterQueuePtr& queue)
    : mLogger(logger), mCapacity(CapacityFor(maxTasks)), mInFlightLimit(maxTasks) {
  if (!mDoneSemaphore.Create()) throw static_cast<int>(kResultOutOfMemory);
  mThreadLock.Init();
  mThreadExited.Init();
  mQueue = queue != nullptr ? queue : CTaskMasterQueuePtr(new CTaskMasterQueue(mCapacity));
  if (runner == nullptr) {
    runner = new CThreadRunner(this, threadName != nullptr ? threadName : "CTaskMaster", 0);
    mOwnsRunner = true;
  }
  mRunner.store(runner, std::memory_order_release);
}

CTaskMaster::~CTaskMaster() {
  if (!IsTerminating()) Terminate(nullptr);
  // Terminate has stopped and joined every worker; a worker still listed
  // (its stop went astray) is waited for rather than left running on a
  // destroyed master.
  JoinExitedWorkers(-1);
  if (mOwnsRunner) delete mRunner.load(std::memory_order_acquire);
  mQueue.Clear();
  mLogger.Clear();
  mThreadExited.Delete();
  mThreadLock.Delete();
  mDoneSemaphore.Close();
}

int32_t CTaskMaster::GetInFlightLimit() {
  const int32_t limit = mInFlightLimit.load(std::memory_order_acquire);
  return limit >= 0 ? limit : mWorkers.load(std::memory_order_acquire);
}

int32_t CTaskMaster::HandOutTask(const CTaskPtr& task, const CRelativeTimeout& timeout) {
  int32_t attempt = 0;
  for (int32_t limit = GetInFlightLimit(); limit > 0; limit = GetInFlightLimit()) {
    // The room is counted in mInFlight; completions are reaped from the
    // semaphore only when the count says there is none. (Reaping on every
    // hand-out would have the producer fetch the semaphore that every worker
    // writes once per task.)
    bool waited = false;
    const int32_t r = WaitForRoom(limit - 1, timeout, &waited);
    if (r != 0) return r;
    if (waited) ReapSignalled();
    // Take the room by compare-and-swap: producers that found room at the
    // same time must not all step past the limit.
    int32_t inFlight = mInFlight.load(std::memory_order_acquire);
    if (inFlight > limit - 1 ||
        !mInFlight.compare_exchange_strong(inFlight, inFlight + 1, std::memory_order_acq_rel)) {
      continue;
    }
    if (mQueue->Push(task) == 0) return 0;
    // A full queue (shared, or a raised limit): give the room back and retry.
    mInFlight.fetch_sub(1, std::memory_order_acq_rel);
    SpinBackOff(attempt++);
  }
  // Fixed log tag: tests and log readers match it.
  LogPrintf(mLogger, "CTaskMaster::HandOutTask", kLogError,
            "CTM %p: Can't hand out task while disallowed.", static_cast<void*>(this));
  return kTaskResultHighWaterZero;
}

int32_t CTaskMaster::WaitForInFlightAtMost(int32_t n, const CRelativeTimeout& timeout) {
  return WaitForInFlightAtMostHere(n, timeout);
}

int32_t CTaskMaster::WaitForInFlightAtMostHere(int32_t n, const CRelativeTimeout& timeout) {
  bool waited = false;
  const int32_t r = WaitForRoom(n, timeout, &waited);
  if (r != 0 || n == 0) return r;
  ReapSignalled();
  return 0;
}

int32_t CTaskMaster::WaitForRoom(int32_t n, const CRelativeTimeout& timeout,
                                                  bool* waited) {
  if (mInFlight.load(std::memory_order_acquire) <= n) return 0;
  // Several threads wait here at once, and each reads the count before it
  // sleeps on a completion. One can go to sleep just after another took the
  // signals that brought the count down to its n (the reap takes them all);
  // with nothing left in flight no further signal would ever come. So a
  // waiter sleeps in short slices and reads the count again after each.
  constexpr int64_t kSliceNs = 10000000;
  const int64_t budget = timeout.TimeToWait();
  const int64_t deadline = budget >= 0 ? UTimeBase::Now() + budget : -1;
  while (mInFlight.load(std::memory_order_acquire) > n) {
    int64_t slice = kSliceNs;
    if (deadline >= 0) {
      const int64_t left = deadline - UTimeBase::Now();
      slice = left <= 0 ? 0 : (left < kSliceNs ? left : kSliceNs);
    }
    if (mDoneSemaphore.Wait(slice)) {
      *waited = true;
      // Completions signalled already are taken with it, as waits that
      // succeed at once would take them, in one step: under a stream of tiny
      // tasks a step per completion would have this thread contend with
      // every worker for the semaphore once per task.
      const int32_t more = mInFlight.load(std::memory_order_acquire) - 1 - n;
      const int32_t taken = 1 + mDoneSemaphore.TakeAvailable(more);
      mInFlight.fetch_sub(taken, std::memory_order_acq_rel);
    } else if (deadline >= 0 && slice < kSliceNs) {
      return kTaskResultTimeout;
    }
  }
  return 0;
}

void CTaskMaster::ReapSignalled() {
  for (int32_t inFlight = mInFlight.load(std::memory_order_acquire); inFlight > 0;
       inFlight = mInFlight.load(std::memory_order_acquire)) {
    const int32_t taken = mDoneSemaphore.TakeAvailable(inFlight);
    if (taken == 0) break;
    mInFlight.fetch_sub(taken, std::memory_order_acq_rel);
  }
}

void CTaskMaster::SetInFlightLimit(int32_t limit) {
  mInFlightLimit.store(limit, std::memory_order_release);
}

int32_t CTaskMaster::TakeTask(CTaskPtr& out, const CRelativeTimeout& timeout) {
  return mQueue->Pop(out, timeout);
}

void CTaskMaster::TaskDone() { mDoneSemaphore.Release(); }

int32_t CTaskMaster::ChangeWorkerCount(int32_t n, const CTaskPtr& stop) {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(mLogger, "CTaskMaster::ChangeWorkerCount", kLogVerbose,
            "CTM %p: ChangeWorkerCount from %d to %d workers.", static_cast<void*>(this),
            GetWorkerCount(), n);
  if (stop != nullptr && !stop->IsStopTask()) return kTaskResultNotStopTask;
  if (n > mCapacity - 1) n = mCapacity - 1;
  if (n < 0) n = 0;

  if (n > GetWorkerCount()) {
    while (GetWorkerCount() < n) {
      if (IsTerminating() || GetRunner() == nullptr) return kTaskResultTerminating;
      const int32_t r = StartWorker();
      if (r != 0) return r;
    }
    return 0;
  }
  if (n == GetWorkerCount() && n != 0) return 0;

  const int32_t k = GetWorkerCount() - n;
  LogPrintf(mLogger, "CTaskMaster::ChangeWorkerCount", kLogInfo,
            "CTM %p: Removing %d workers, in-flight task count is %d.", static_cast<void*>(this),
            k, GetInFlightCount());
  for (int32_t i = 0; i < k; ++i) {
    // A limit of 0 refuses every hand-out; the worker must still leave.
    if (HandOutTask(stop, kNoLimit) != 0) ForceHandOut(stop);
  }
  WaitForInFlightAtMost(n, kNoLimit);
  if (k > 0) {
    // The leaving workers are joined: once this returns, none of them runs
    // code of this master any more.
    JoinExitedWorkers(k);
    mWorkers.fetch_sub(k, std::memory_order_acq_rel);
    mQueue->AddConsumers(-k);
  }
  return 0;
}

int32_t CTaskMaster::Terminate(const CTaskPtr& stop) {
  int32_t expected = 0;
  if (mTerminating.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    return ChangeWorkerCount(0, stop);
  }
  // Fixed log tag: tests and log readers match it.
  LogPrintf(mLogger, "CTaskMaster::Terminate", kLogWarning,
            "CTM %p: Cannot terminate, already terminating.", static_cast<void*>(this));
  return kTaskResultTerminating;
}

void CTaskMaster::SetRunner(CThreadRunner* runner) {
  mRunner.store(runner, std::memory_order_release);
}

void CTaskMaster::RunnerThreadStarted(CThreadRunner*) {}

void CTaskMaster::RunnerThreadFinished(CThreadRunner*) {}

void CTaskMaster::WorkerExited(CThreadRunner*) { TaskDone(); }

int32_t CTaskMaster::GetLiveThreadCount() {
  MxScopedLock lock(&mThreadLock);
  return static_cast<int32_t>(mThreads.size());
}

int32_t CTaskMaster::StartWorker() {
  const int32_t id = mNextWorkerId++;
  Worker* worker = nullptr;
  const UlqResult made = SafeNewRaw(&worker, this, id);
  if (made != kResultSuccess) return made;
  worker->SetNotifier(&mExitNotifier);
  {
    MxScopedLock lock(&mThreadLock);
    mThreads.push_back(WorkerThread{id, nullptr, false});
  }
  mWorkers.fetch_add(1, std::memory_order_acq_rel);
  mQueue->AddConsumers(1);
  MxThreadHandle handle = nullptr;
  try {
    handle = worker->Start();
  } catch (...) {
    mWorkers.fetch_sub(1, std::memory_order_acq_rel);
    mQueue->AddConsumers(-1);
    {
      MxScopedLock lock(&mThreadLock);
      mThreads.pop_back();
    }
    delete worker;
    throw;
  }
  // The worker may already have run and exited: it is found by its id.
  MxScopedLock lock(&mThreadLock);
  for (WorkerThread& thread : mThreads) {
    if (thread.id == id) thread.handle = handle;
  }
  return 0;
}

void CTaskMaster::ForceHandOut(const CTaskPtr& task) {
  mInFlight.fetch_add(1, std::memory_order_acq_rel);
  for (int32_t attempt = 0; mQueue->Push(task) != 0; ++attempt) SpinBackOff(attempt);
}

void CTaskMaster::JoinExitedWorkers(int32_t count) {
  std::vector<MxThreadHandle> handles;
  {
    MxScopedLock lock(&mThreadLock);
    auto exitedCount = [this] {
      int32_t exited = 0;
      for (const WorkerThread& thread : mThreads) exited += thread.exited ? 1 : 0;
      return exited;
    };
    const int32_t wanted = count < 0 ? static_cast<int32_t>(mThreads.size()) : count;
    while (exitedCount() < wanted) mThreadExited.Sleep(&mThreadLock, -1);
    for (auto it = mThreads.begin(); it != mThreads.end();) {
      if (it->exited) {
        handles.push_back(it->handle);
        it = mThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (MxThreadHandle handle : handles) JoinTaskWorkerThread(handle);
}

void CTaskMaster::ExitNotifier::OnThreadFinished(MxThreadRunner* runner) {
  const int32_t id = static_cast<Worker*>(runner)->mId;
  CTaskMaster* master = mMaster;
  MxScopedLock lock(&master->mThreadLock);
  for (WorkerThread& thread : master->mThreads) {
    if (thread.id == id) thread.exited = true;
  }
  master->mThreadExited.WakeAll();
  // Nothing of the master is touched after the lock is left.
}

// ---------------------------------------------------------------------------
// Worker threads

void CTaskMaster::Worker::Run() {
  CThreadRunner* runner = mMaster->GetRunner();
  if (runner == nullptr) return;
  char name[kThreadNameSize] = {};
  const bool named = runner->GetThreadName(name, kThreadNameSize, mId);
  if (named) SetName(name);
  if (runner->GetHighPriority() != 0) {
    SetPriority(1);
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mMaster->GetLogger(), "CTaskMaster::Worker::Run", kLogInfo,
              "CTM %p: Thread set to high priority: %s", static_cast<void*>(mMaster),
              named ? name : "(unnamed)");
  }
  runner->DoRun(mId, named ? name : nullptr);
}

CThreadRunner::CThreadRunner(CTaskMaster* master, const char* name, int32_t highPriority)
    : mMaster(master), mName(name), mHighPriority(highPriority) {}

CThreadRunner::~CThreadRunner() = default;

void CThreadRunner::PrepareRun() {}

void CThreadRunner::RunLoop() {
  const int32_t t = GetLoopTimeout();
  while (RunLoopYield(t, t) != kTaskResultThreadExit) {
  }
}

void CThreadRunner::FinishRun() {}

int32_t CThreadRunner::HandleTask(bool got, const CTaskPtr& task) {
  OnTask(got, task);
  if (!got) return 0;
  if (task == nullptr) return kTaskResultThreadExit;
  const int32_t r = PerformTask(task);
  if (r != 0) return r;
  return task->IsStopTask() ? kTaskResultThreadExit : 0;
}

namespace {

// A worker's references to the task it has just done, kept while the tasks
// it takes next are that very object (the scheduler hands itself out for
// every kick). Dropped one by one, they would move the task's count between
// the worker and its producers for every task; kept, the count stays with
// the producers and the worker drops them together: before it performs any
// other task, before it waits for one, when its loop ends, and every
// kMaxKept tasks. A task thus lives exactly as long as before, give or take
// the worker's next look at the queue.
class CKeptTaskReferences {
 public:
  CKeptTaskReferences() = default;
  ~CKeptTaskReferences() { Drop(); }
  CKeptTaskReferences(const CKeptTaskReferences&) = delete;
  CKeptTaskReferences& operator=(const CKeptTaskReferences&) = delete;

  bool IsEmpty() const { return mCount == 0; }
  // Takes over the reference of a task that is done (task is null after).
  void Keep(CTaskPtr& task) {
    if (task.Get() != mTask || mCount == kMaxKept) Drop();
    mTask = task.Detach();
    ++mCount;
  }
  // Drops them unless next is the task they are of.
  void DropUnless(const CTask* next) {
    if (next != mTask) Drop();
  }
  void Drop() {
    while (mCount > 0) {
      --mCount;
      CTaskPtr::Adopt(mTask).Clear();
    }
    mTask = nullptr;
  }

 private:
  static constexpr int32_t kMaxKept = 64;
  CTask* mTask = nullptr;
  int32_t mCount = 0;
};

}  // namespace

int32_t CThreadRunner::RunLoopYield(int32_t firstMs, int32_t nextMs) {
  CTaskMaster* master = GetTaskMaster();
  int32_t result = 0;
  if (master != nullptr) {
    CTaskPtr task;
    CKeptTaskReferences done;
    int32_t ms = firstMs;
    for (;;) {
      // With references kept, a look without waiting comes first: they go
      // before any wait.
      const bool lookFirst = !done.IsEmpty() && ms != 0;
      int32_t taken =
          master->TakeTask(task, CRelativeTimeout::FromMilliseconds(lookFirst ? 0 : ms));
      if (lookFirst && taken == kTaskResultTimeout) {
        done.Drop();
        taken = master->TakeTask(task, CRelativeTimeout::FromMilliseconds(ms));
      }
      done.DropUnless(task.Get());
      if (taken == kTaskResultTimeout) {
        result = HandleTask(false, task);
        break;
      }
      if (taken != 0) {
        result = taken;
        break;
      }
      result = HandleTask(true, task);
      if (task == nullptr || task->IsStopTask()) break;  // accounted for when the worker exits
      master->TaskDone();
      done.Keep(task);
      if (result != 0) break;
      ms = nextMs;
    }
  }
  if (result != 0 && result != kTaskResultTimeout && result != kTaskResultThreadExit) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(master != nullptr ? master->GetLogger().Get() : nullptr,
              "CThreadRunner::RunLoopYield", kLogError, "CTM %p: Error %d handling task.",
              static_cast<void*>(master), result);
  }
  return result;
}

bool CThreadRunner::GetThreadName(char* buffer, int32_t size, int32_t workerId) {
  if (buffer == nullptr || size <= 0 || mName == nullptr) return false;
  std::snprintf(buffer, static_cast<size_t>(size), "%s %d", mName, workerId);
  return true;
}

void CThreadRunner::DoRun(int32_t workerId, const char* threadName) {
  CTaskMaster* master = GetTaskMaster();
  if (master == nullptr) return;
  master->SetRunner(this);
  const char* shown = threadName != nullptr ? threadName : "(unnamed)";
  // Fixed log tag: tests and log readers match it.
  LogPrintf(master->GetLogger(), "CThreadRunner::DoRun", kLogInfo,
            "CTM %p: Worker %d started, thread %p: %s", static_cast<void*>(master), workerId,
            ThreadIdAsPointer(MxGetCurrentThreadId()), shown);
  PrepareRun();
  master->RunnerThreadStarted(this);
  RunLoop();
  master->RunnerThreadFinished(this);
  FinishRun();
  LogPrintf(master->GetLogger(), "CThreadRunner::DoRun", kLogInfo,
            "CTM %p: Worker %d done, thread %p: %s", static_cast<void*>(master), workerId,
            ThreadIdAsPointer(MxGetCurrentThreadId()), shown);
  master->WorkerExited(this);
}

int32_t CThreadRunner::GetLoopTimeout() { return -1; }

void CThreadRunner::OnTask(bool, const CTaskPtr&) {}

int32_t CThreadRunner::PrepareDelivery(const CTaskPtr&) { return 0; }

int32_t CThreadRunner::PerformTask(const CTaskPtr& task) { return task->PerformTask(); }

void CThreadRunner::SetTaskMaster(CTaskMaster* master) { mMaster = master; }

bool CThreadRunner::StopTerminatesMaster() { return true; }

int32_t CThreadRunner::BeginWait(const CTaskPtr&) { return 0; }

int32_t CThreadRunner::EndWait(const CTaskPtr&, int32_t result) { return result; }

// ---------------------------------------------------------------------------
// Dispatcher

CThreadCommandDispatcher::CThreadCommandDispatcher(int32_t maxTasks, CThreadRunner* runner,
                                                   const char* threadName,
                                                   const CRelayLoggerPtr& logger)
    : CTaskMaster(maxTasks, runner, threadName, logger) {}

CThreadCommandDispatcher::~CThreadCommandDispatcher() {
  if (!IsTerminating()) Terminate(nullptr);
}

bool CThreadCommandDispatcher::IsRunnerThread() const {
  const uint64_t id = GetRunnerThreadId();
  return id != 0 && id == MxGetCurrentThreadId();
}

int32_t CThreadCommandDispatcher::IssueCommand(const CTaskPtr& task,
                                               const CRelativeTimeout& timeout) {
  CThreadRunner* runner = GetRunner();
  const bool registered = GetRunnerThreadId() != 0;
  if (task != nullptr && !task->IsStopTask()) {
    if (!registered && runner != nullptr) return runner->HandleTask(true, task);
  } else if (!registered || runner == nullptr) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(GetLogger(), "CThreadCommandDispatcher::IssueCommand", kLogError,
              "CTM %p: Stop command received before thread completed starting.",
              static_cast<void*>(this));
    return kTaskResultNotStarted;
  }
  if (IsRunnerThread() && runner != nullptr) return runner->HandleTask(true, task);
  return DeliverCommand(task, timeout);
}

int32_t CThreadCommandDispatcher::DeliverCommand(const CTaskPtr& task,
                                                 const CRelativeTimeout& timeout) {
  CThreadRunner* runner = GetRunner();
  int32_t r = 0;
  if (runner != nullptr) {
    r = runner->BeginWait(task);
    if (r != 0) {
      // Fixed log tag: tests and log readers match it.
      LogPrintf(GetLogger(), "CThreadCommandDispatcher::DeliverCommand", kLogError,
                "CTM %p: Error %d from BeginWait().", static_cast<void*>(this), r);
      return r;
    }
    r = runner->PrepareDelivery(task);
  }
  if (r == 0) {
    if (task != nullptr && !task->IsStopTask()) {
      r = HandOutTask(task, timeout);
    } else if (runner != nullptr && !runner->StopTerminatesMaster()) {
      r = ChangeWorkerCount(0, task);
    } else {
      r = Terminate(task);
    }
  }
  if (runner == nullptr) return 0;
  const int32_t r2 = runner->EndWait(task, r);
  if (r2 != 0) {
    LogPrintf(GetLogger(), "CThreadCommandDispatcher::DeliverCommand", kLogError,
              "CTM %p: Error %d from EndWait().", static_cast<void*>(this), r2);
  }
  return r2;
}

void CThreadCommandDispatcher::RunnerThreadStarted(CThreadRunner*) {
  uint64_t expected = 0;
  mRunnerThreadId.compare_exchange_strong(expected, MxGetCurrentThreadId(),
                                          std::memory_order_acq_rel);
}

void CThreadCommandDispatcher::RunnerThreadFinished(CThreadRunner*) {
  uint64_t expected = MxGetCurrentThreadId();
  mRunnerThreadId.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}
