/*
 * Keeps one long-running body on a single thread and lets other threads hand it commands through a
 * dispatcher. SendCommand passes a command to the dispatcher while a run is on; otherwise the
 * sender performs it under mLock. BeginWait gives a waiting sender a dependency, PrepareDelivery
 * raises an unblock, DoPerformCommand lowers it and performs the command, and EndWait blocks until
 * CCommand::PerformTask has recorded the result. mLock guards changes of mRunState; mUnblockLock
 * guards the unblock level and its holders. Run needs a dispatcher to be set first.
 */
#include "base/tasks/command_runner.h"

#include "base/objects/once_static.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"

namespace {

struct XDCommandResultNames_kXDCommandResultFacility final : ULQResultNameProvider {
  XDCommandResultNames_kXDCommandResultFacility()
      : ULQResultNameProvider(kXDCommandResultFacility, kXDCommandResultFacility + 1) {}
  const char* GetResultName(UlqResult code) override {
    switch (static_cast<uint32_t>(code)) {
      case 0x8BF90001u: return "The processor thread isn't running";
      case 0x8BF90002u: return "Run() is already running in another processor thread";
      case 0x8BF90003u:
        return "This command requires synchronization, and there is no way to preempt the "
               "processor thread";
      case 0x8BF90004u: return "Exception caught from Run()";
      case 0x8BF90005u: return "Processor could not init";
      case 0x8BF90006u: return "Command not supported by this processor";
      case 0x8BF90007u: return "Command cannot be issued from this thread";
      case 0x8BF90008u: return "Command returned a result code greater than 0";
      case 0x8BF90009u: return "Command was invalid";
      // A code outside the list, such as 0x8BF9000A, gets no name here, and ResultName then falls
      // back to "UnknownError".
      default: return nullptr;
    }
  }
};

// constinit makes the holder ready before dynamic initialization begins, so the start-up step
// below can call Get whatever the order of static objects.
constinit TOnceStatic<XDCommandResultNames_kXDCommandResultFacility> sCommandResultNames;

// Start-up step: the provider exists before the program's entry runs.
const bool sCommandResultNamesForced = (InitCommandResultNames(), true);

const char* RunStateName(int32_t state) {
  switch (state) {
    case kRunStateExternal: return "external thread";
    case kRunStateInternal: return "internal thread";
    default: return "not running";
  }
}

// Null for a null task and also for a task that is not a CCommand; callers that must tell these
// apart test the task as well.
CCommand* AsCommand(const CTaskPtr& task) { return dynamic_cast<CCommand*>(task.Get()); }

}  // namespace

void InitCommandResultNames() { sCommandResultNames.Get(); }

// ---------------------------------------------------------------------------
// CCommand

CCommand::CCommand(CCommandRunner* runner, const CTaskSpec& spec, const char* name)
    : mSpec(spec), mRunner(runner), mName(name) {}

// The raw result goes to the direct caller, while a waiter reads what RecordResult stored. A
// command answering 3 returns 3 here, but its dependency yields kCommandResultPositive.
int32_t CCommand::PerformTask() {
  const int32_t result = PerformCommand();
  mSpec.RecordResult(result);
  return result;
}

bool CCommand::IsStopTask() { return false; }

bool CCommand::IsCancelable() { return true; }

void CCommand::Print(CStringBuilder& text) {
  text.AppendFormat(127, "[CCommand:%s(", mName != nullptr ? mName : "<Stop>");
  PrintArguments(text);
  text.AppendFormat(63, ") %s %s 0x%p]", mSpec.AsyncName(), UnblockModeName(mSpec.mUnblockMode),
                    static_cast<void*>(this));
}

void CCommand::PrintArguments(CStringBuilder&) {}

// ---------------------------------------------------------------------------
// The runner's own commands

CCommandRunner::RunCommand::RunCommand(CCommandRunner* runner, CTaskSpec spec)
    : CCommand(runner, spec, "<Run>") {}

int32_t CCommandRunner::RunCommand::PerformCommand() {
  // The extra reference keeps the command alive while the body runs; an asynchronous Run drops its
  // own pointer long before that.
  const CCommandPtr self(this);
  return mRunner->PerformRun(self);
}

CCommandRunner::SyncCommand::SyncCommand(CCommandRunner* runner, CTaskSpec spec)
    : CCommand(runner, spec, "<Sync>") {}

int32_t CCommandRunner::SyncCommand::PerformCommand() {
  const CCommandPtr self(this);
  return mRunner->PerformSync(self);
}

CCommandRunner::StopCommand::StopCommand(CCommandRunner* runner, CTaskSpec spec)
    : CCommand(runner, spec, "<Stop>") {}

// Being a stop task keeps the command out of mPendingCommands and from being performed by its
// sender, and makes EndWait return without waiting for completion.
bool CCommandRunner::StopCommand::IsStopTask() { return true; }

int32_t CCommandRunner::StopCommand::PerformCommand() {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(mRunner->mLogger, "CCommandRunner::StopCommand::PerformCommand", kLogInfo,
            "Performing command runner thread-quit command.");
  return kTaskResultThreadExit;
}

// ---------------------------------------------------------------------------
// CCommandRunner

CCommandRunner::CCommandRunner(CThreadCommandDispatcher* dispatcher, const CRelayLoggerPtr& logger,
                               const char* threadName, const CDependencyStorePtr& dependencyStore,
                               int32_t highPriority)
    : CThreadRunner(dispatcher, threadName, highPriority),
      mDependencyStore(dependencyStore),
      mDispatcher(dispatcher),
      mLogger(logger) {
  // BeginWait takes dependencies from the store without a null check, so there has to be one from
  // the start.
  if (mDependencyStore == nullptr) {
    mDependencyStore = CDependencyStorePtr(new CDependencyStore(nullptr));
  }
  mLock.Init();
  mUnblockLock.Init();
}

CCommandRunner::~CCommandRunner() {
  // The lock is not held across Stop: stopping an asynchronous run waits for
  // the worker, whose FinishRun takes the lock.
  int32_t state;
  {
    MxScopedLock lock(&mLock);
    state = mRunState.load(std::memory_order_acquire);
  }
  // Inside this destructor the call resolves to CCommandRunner::Stop, not to an override in a
  // derived class.
  if (state != kRunStateNotRunning) Stop(CTaskSpec(false, umWait));
  mLogger.Clear();
  // The locks go after Stop, because both the stop and the end of the run still enter them.
  mLock.Delete();
  mUnblockLock.Delete();
  mDependencyStore.Clear();
}

void CCommandRunner::SetTaskMaster(CThreadCommandDispatcher* dispatcher) {
  // Atomic because SendCommand reads the dispatcher without holding mLock.
  mDispatcher.store(dispatcher, std::memory_order_release);
  CThreadRunner::SetTaskMaster(dispatcher);
}

int32_t CCommandRunner::Run(const CTaskSpec& spec) {
  CThreadCommandDispatcher* const dispatcher = GetDispatcher();
  MxScopedLock lock(&mLock);
  if (mRunState.load(std::memory_order_acquire) != kRunStateNotRunning) {
    return kCommandResultAlreadyRunning;
  }
  CCountedPtr<RunCommand> run;
  const int32_t made = SafeNew(run, this, spec);
  if (made != kResultSuccess) return made;
  if (dispatcher == nullptr) return kResultPointer;  // no dispatcher given yet

  if (spec.mAsync) {
    // Set under the lock before a worker exists: a concurrent Run is then refused, and a
    // concurrent SendCommand goes to the dispatcher instead of performing its command itself.
    mRunState.store(kRunStateInternal, std::memory_order_release);
    lock.Unlock();
    int32_t result = dispatcher->ChangeWorkerCount(1, nullptr);
    const bool started = result == kResultSuccess;
    if (started) {
      // The worker must answer one command before the body is queued. If an override of
      // PerformSync fails, its result ends the start here and becomes the result of Run.
      CCountedPtr<SyncCommand> sync;
      result = SafeNew(sync, this, CTaskSpec(false, umWait));
      if (result == kResultSuccess) {
        result = dispatcher->DeliverCommand(CTaskPtr(sync), CRelativeTimeout::Infinite());
      }
    }
    if (result == kResultSuccess) return SendCommand(CCommandPtr(run));
    // Undoes a failed start: a worker that was started is stopped first, then the state goes back
    // so that a later Run is accepted.
    if (started) dispatcher->ChangeWorkerCount(0, nullptr);
    MxScopedLock relock(&mLock);
    mRunState.store(kRunStateNotRunning, std::memory_order_release);
    return result;
  }

  // The caller is to be the runner thread, so the dispatcher may have no worker. The lock is
  // dropped meanwhile, since a leaving worker can need it in FinishRun.
  if (dispatcher->GetWorkerCount() > 0) {
    lock.Unlock();
    const int32_t stopped = dispatcher->ChangeWorkerCount(0, nullptr);
    if (stopped != kResultSuccess) return stopped;
    // Entered by hand; setting held gives the release back to the scoped lock, which covers the
    // early return below as well.
    mLock.Enter();
    lock.held = true;
    // Another Run may have started while the lock was free.
    if (mRunState.load(std::memory_order_acquire) != kRunStateNotRunning) {
      return kCommandResultAlreadyRunning;
    }
  }
  // Registers this thread before the new state is published, because a sender that reads
  // kRunStateExternal goes straight to the dispatcher.
  dispatcher->RunnerThreadStarted(this);
  mRunState.store(kRunStateExternal, std::memory_order_release);
  lock.Unlock();
  // The run ends on this thread whether the body returns or throws to the
  // caller; otherwise the runner would stay "running" for good.
  auto finish = [&] {
    {
      // This inner lock ends before FinishRun, which takes mLock itself.
      MxScopedLock relock(&mLock);
      dispatcher->RunnerThreadFinished(this);
    }
    FinishRun();
  };
  int32_t result;
  try {
    // Sent from the runner thread, so the body is performed inside this call. Its result becomes
    // that of Run: a body returning 7 makes Run return 7.
    result = SendCommand(CCommandPtr(run));
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

int32_t CCommandRunner::Stop(const CTaskSpec& spec) {
  if (spec.mAsync) return kTaskResultInvalidCommand;
  int32_t state;
  {
    MxScopedLock lock(&mLock);
    state = mRunState.load(std::memory_order_acquire);
  }
  if (state == kRunStateNotRunning) return kCommandResultNotRunning;
  CCountedPtr<StopCommand> stop;
  const int32_t made = SafeNew(stop, this, spec);
  if (made != kResultSuccess) return made;
  const int32_t result = SendCommand(CCommandPtr(stop));
  // The state read before the send tells whether a worker was in use. It is checked again under
  // the lock so that a run started since then keeps its worker.
  if (state == kRunStateInternal && result == kResultSuccess) {
    MxScopedLock lock(&mLock);
    CThreadCommandDispatcher* const dispatcher = GetDispatcher();
    if (mRunState.load(std::memory_order_acquire) == kRunStateNotRunning && dispatcher != nullptr) {
      return dispatcher->ChangeWorkerCount(0, nullptr);
    }
  }
  return result;
}

int32_t CCommandRunner::SendCommand(const CCommandPtr& command) {
  // Null and stop commands stay uncounted: they have nothing to perform outside a run, and a
  // draining FinishRun need not wait for them.
  const bool counted = command != nullptr && !command->IsStopTask();
  const CRelativeTimeout timeout(command != nullptr ? command->mSpec.mIssueTimeout : -1);
  int32_t state;
  int32_t result;
  for (;;) {
    // While a send is counted, the end of a run waits for it (FinishRun
    // drains the queue until no send is in progress).
    if (counted) mPendingCommands.fetch_add(1, std::memory_order_acq_rel);
    // Read after the count went up. In the other order FinishRun could find no send in progress
    // and stop draining just before this command reached the queue.
    state = mRunState.load(std::memory_order_acquire);
    CThreadCommandDispatcher* const dispatcher = GetDispatcher();
    if (state != kRunStateNotRunning && dispatcher != nullptr) {
      try {
        result = dispatcher->IssueCommand(CTaskPtr(command), timeout);
      } catch (...) {
        // A run body performed on the caller's thread may throw to it.
        if (counted) mPendingCommands.fetch_sub(1, std::memory_order_acq_rel);
        throw;
      }
      if (counted) mPendingCommands.fetch_sub(1, std::memory_order_acq_rel);
      break;
    }
    if (counted) mPendingCommands.fetch_sub(1, std::memory_order_acq_rel);
    if (!counted) {
      result = kCommandResultNotRunning;
      break;
    }
    // Performed here under the lock. The send is no longer counted while it
    // waits for the lock: a draining FinishRun holds it and must not wait for
    // a command that will never reach the queue.
    MxScopedLock lock(&mLock);
    // Holding mLock keeps a run from starting during the command. An asynchronous spec makes no
    // difference here: the command has been performed when SendCommand returns.
    if (mRunState.load(std::memory_order_acquire) == kRunStateNotRunning) {
      result = command->PerformTask();
      break;
    }
    // A run started meanwhile: deliver to it instead.
  }

  // state comes from the last pass of the loop, so a command performed by its sender is logged as
  // "not running". A positive result counts as an error for the log level.
  if (mLogger != nullptr) {
    CStringBuilder text;
    text << "SendCommand: ";
    if (command != nullptr) {
      command->Print(text);
    } else {
      text << "[Null stop command]";
    }
    text.AppendFormat(63, ", %s, result = %d.", RunStateName(state), result);
    // Fixed log tag: tests and log readers match it.
    LogText(mLogger, "CCommandRunner::SendCommand", result != kResultSuccess ? kLogError : kLogInfo,
            text);
  }
  return result;
}

void CCommandRunner::BeginUnblock(int32_t) {}

void CCommandRunner::EndUnblock(int32_t) {}

int32_t CCommandRunner::PerformSync(const CCommandPtr&) { return kResultSuccess; }

int32_t CCommandRunner::BeginWait(const CTaskPtr& task) {
  CCommand* const command = AsCommand(task);
  // A dependency supplied by the caller is kept, so the caller can wait on it later; an
  // asynchronous command needs none.
  if (command == nullptr || command->mSpec.mAsync || command->mSpec.mDependency != nullptr) {
    return kResultSuccess;
  }
  command->mSpec.mDependency = mDependencyStore->Take(true);
  // Without a dependency the sender could not learn when the command is done.
  return command->mSpec.mDependency != nullptr ? kResultSuccess : kResultOutOfMemory;
}

int32_t CCommandRunner::PrepareDelivery(const CTaskPtr& task) {
  CCommand* const command = AsCommand(task);
  const int32_t mode = command != nullptr ? command->mSpec.mUnblockMode : umWait;
  // A null task or one that is not a CCommand counts as umWait and leaves here, so command is not
  // null below.
  if (mode <= 0) return kResultSuccess;
  MxScopedLock lock(&mUnblockLock);
  command->mUnblockRaised = true;
  ++mUnblockHolders;
  // The level can only rise while there are holders: modes 1, 2, 1 give three holders but just
  // BeginUnblock(1) and BeginUnblock(2). Overrides run with mUnblockLock held and must not wait
  // for a thread that needs it.
  if (mPendingUnblock.load(std::memory_order_acquire) < mode) {
    mPendingUnblock.store(mode, std::memory_order_release);
    BeginUnblock(mode);
  }
  return kResultSuccess;
}

// The command's own flag makes a second release harmless. With three holders and level 2, the
// first two releases only lower the count; the third resets the level and calls EndUnblock(2)
// once.
void CCommandRunner::ReleaseUnblock(CCommand* command) {
  MxScopedLock lock(&mUnblockLock);
  if (command == nullptr || !command->mUnblockRaised) return;
  command->mUnblockRaised = false;
  if (--mUnblockHolders > 0) return;
  const int32_t unblock = mPendingUnblock.exchange(0, std::memory_order_acq_rel);
  if (unblock > 0) EndUnblock(unblock);
}

int32_t CCommandRunner::EndWait(const CTaskPtr& task, int32_t result) {
  CCommand* const command = AsCommand(task);
  // A delivery that failed never reaches the body: its unblock ends here.
  if (result != kResultSuccess) ReleaseUnblock(command);
  if (task != nullptr && !task->IsStopTask()) {
    if (result != kResultSuccess) return result;
    if (command == nullptr || command->mSpec.mAsync) return kResultSuccess;
    CDependency* const dependency = command->mSpec.mDependency.Get();
    if (dependency == nullptr) return kResultSuccess;
    int32_t completed = kResultSuccess;
    // A timeout gives up the wait, not the command: it stays queued, and its dependency still
    // completes when the body performs it.
    if (!dependency->Wait(CRelativeTimeout(command->mSpec.mCompletionTimeout), &completed)) {
      return kTaskResultTimeout;
    }
    return completed;
  }
  // A stop command is not waited for, so its dependency is completed on delivery. A null task also
  // ends up here and has nothing to record.
  if (result == kResultSuccess && command != nullptr) command->mSpec.RecordResult(kResultSuccess);
  return result;
}

int32_t CCommandRunner::PerformTask(const CTaskPtr& task) {
  if (task == nullptr) return kTaskResultThreadExit;
  CCommand* const command = AsCommand(task);
  if (command != nullptr) return DoPerformCommand(CCommandPtr(command));
  return task->PerformTask();
}

int32_t CCommandRunner::DoPerformCommand(const CCommandPtr& command) {
  // Lowered before the command runs, so IsUnblockRequested inside a command tells of other
  // commands still waiting. ReleaseUnblock accepts null, which is why the null check can follow.
  ReleaseUnblock(command.Get());
  if (command == nullptr) return kTaskResultThreadExit;
  const int32_t result = command->PerformTask();
  if (result != kResultSuccess && result != kTaskResultThreadExit) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "CCommandRunner::DoPerformCommand", kLogError,
              "Command runner error %d performing %s.", result,
              command->GetName() != nullptr ? command->GetName() : "null command");
  }
  return result;
}

bool CCommandRunner::StopTerminatesMaster() { return false; }

void CCommandRunner::FinishRun() {
  MxScopedLock lock(&mLock);
  // A run that has already been ended is left alone, so a second call does not drain again.
  if (mRunState.load(std::memory_order_acquire) == kRunStateNotRunning) return;
  mRunState.store(kRunStateNotRunning, std::memory_order_release);
  // The state is already "not running", so later senders wait for the lock and perform their own
  // commands. RunLoopYield stands first so the queue is served at least once: an asynchronous
  // command is no longer counted once its send has returned.
  while (RunLoopYield(0, 0) == kResultSuccess &&
         mPendingCommands.load(std::memory_order_acquire) > 0) {
    MxSleep(10 * 1000 * 1000);
  }
}
