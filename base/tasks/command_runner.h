#pragma once
// Commands and the command runner. A command runner is a thread runner with a
// run body: a long-running loop (a decoder's picture loop, for example) that
// owns one thread and accepts commands from any other thread while it runs.
//
// Run starts the body on the caller's thread (a synchronous spec) or on the
// one worker thread of the runner's dispatcher (an asynchronous spec); Stop
// sends the thread-quit command. SendCommand hands a command to the runner
// thread; its task spec says whether the sender waits for completion, for how long,
// and whether (and how hard) the body is interrupted to take it early. The body
// polls with RunLoopYield(0, 0), leaves when that returns
// kTaskResultThreadExit (returning that code), and may consult
// IsUnblockRequested to leave blocking work early.
//
// While the runner is not running, commands are performed by their senders
// (under the runner's lock).
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/tasks/task.h"
#include "base/tasks/task_master.h"

class CStringBuilder;

// Result codes of commands (facility 0xBF9).
constexpr UlqResult kCommandResultNotRunning = MakeUlqFailure(kXDCommandResultFacility, 0x0001);
constexpr UlqResult kCommandResultAlreadyRunning = MakeUlqFailure(kXDCommandResultFacility, 0x0002);
constexpr UlqResult kCommandResultCannotPreempt = MakeUlqFailure(kXDCommandResultFacility, 0x0003);
constexpr UlqResult kCommandResultRunException = MakeUlqFailure(kXDCommandResultFacility, 0x0004);
constexpr UlqResult kCommandResultCouldNotInit = MakeUlqFailure(kXDCommandResultFacility, 0x0005);
constexpr UlqResult kCommandResultNotSupported = MakeUlqFailure(kXDCommandResultFacility, 0x0006);
constexpr UlqResult kCommandResultWrongThread = MakeUlqFailure(kXDCommandResultFacility, 0x0007);
constexpr UlqResult kCommandResultPositive = MakeUlqFailure(kXDCommandResultFacility, 0x0008);
constexpr UlqResult kCommandResultInvalid = MakeUlqFailure(kXDCommandResultFacility, 0x0009);

// Makes the name provider of facility 0xBF9 (also made when the process
// starts).
void InitCommandResultNames();

class CCommandRunner;

// A command for a runner thread.
class CCommand : public CTask {
 public:
  // name: a static text; null prints as "<Stop>".
  CCommand(CCommandRunner* runner, const CTaskSpec& spec, const char* name);

  // PerformCommand, then its result recorded in the task spec's dependency; returns
  // that result.
  int32_t PerformTask() override;
  bool IsStopTask() override;
  bool IsCancelable() override;
  // "[CCommand:<name>(<arguments>) Async|Sync <unblock mode> 0x<address>]".
  void Print(CStringBuilder& text) override;
  // Commands with arguments print them here; nothing in the base.
  virtual void PrintArguments(CStringBuilder& text);
  virtual int32_t PerformCommand() = 0;

  const char* GetName() const { return mName; }

  CTaskSpec mSpec;
  CCommandRunner* mRunner;
  const char* mName;
  // Set while this command's delivery holds an unblock of the runner's body.
  bool mUnblockRaised = false;
};
using CCommandPtr = CCountedPtr<CCommand>;

// How a runner's body is running.
enum CommandRunState : int32_t {
  kRunStateNotRunning = 0,  // "not running"
  kRunStateExternal = 1,    // on the thread that called Run ("external thread")
  kRunStateInternal = 2,    // on the dispatcher's worker ("internal thread")
};

class CCommandRunner : public CThreadRunner {
 public:
  // Performs the run body.
  class RunCommand : public CCommand {
   public:
    RunCommand(CCommandRunner* runner, CTaskSpec spec);
    int32_t PerformCommand() override;
  };
  // Performs PerformSync (the asynchronous start waits for it).
  class SyncCommand : public CCommand {
   public:
    SyncCommand(CCommandRunner* runner, CTaskSpec spec);
    int32_t PerformCommand() override;
  };
  // The thread-quit command.
  class StopCommand : public CCommand {
   public:
    StopCommand(CCommandRunner* runner, CTaskSpec spec);
    bool IsStopTask() override;
    int32_t PerformCommand() override;
  };

  // dispatcher may be null and given later with SetTaskMaster. Without a
  // dependency store the runner makes its own.
  CCommandRunner(CThreadCommandDispatcher* dispatcher, const CRelayLoggerPtr& logger,
                 const char* threadName, const CDependencyStorePtr& dependencyStore,
                 int32_t highPriority);
  // Stops a running runner (synchronous stop) first. A derived runner whose
  // dispatcher dies before this base stops the runner in its own destructor.
  ~CCommandRunner() override;

  // Overrides of the thread runner.
  void FinishRun() override;
  int32_t PrepareDelivery(const CTaskPtr& task) override;
  int32_t PerformTask(const CTaskPtr& task) override;
  bool StopTerminatesMaster() override;
  int32_t BeginWait(const CTaskPtr& task) override;
  int32_t EndWait(const CTaskPtr& task, int32_t result) override;

  // Starts the run body. kCommandResultAlreadyRunning while running.
  virtual int32_t Run(const CTaskSpec& spec);
  // Sends the thread-quit command. kTaskResultInvalidCommand for an
  // asynchronous spec; kCommandResultNotRunning while not running.
  virtual int32_t Stop(const CTaskSpec& spec);
  // Sends a command (null counts as a stop command).
  virtual int32_t SendCommand(const CCommandPtr& command);
  // Asks the body to leave blocking work (hard when mode is umHardUnblock);
  // nothing in the base.
  virtual void BeginUnblock(int32_t mode);
  // The body is about to perform a command; nothing in the base.
  virtual void EndUnblock(int32_t mode);
  // Performed on the runner thread when an asynchronous run starts; 0 here.
  virtual int32_t PerformSync(const CCommandPtr& command);
  // The run body.
  virtual int32_t PerformRun(const CCommandPtr& command) = 0;
  virtual int32_t DoPerformCommand(const CCommandPtr& command);

  // A command delivered since the body last performed one asked for an
  // unblock.
  bool IsUnblockRequested() const { return mPendingUnblock.load(std::memory_order_acquire) > 0; }
  // Stores the dispatcher and makes it the runner's task master.
  void SetTaskMaster(CThreadCommandDispatcher* dispatcher);
  using CThreadRunner::SetTaskMaster;

  CThreadCommandDispatcher* GetDispatcher() const {
    return mDispatcher.load(std::memory_order_acquire);
  }
  int32_t GetRunState() const { return mRunState.load(std::memory_order_acquire); }
  int32_t GetPendingUnblock() const { return mPendingUnblock.load(std::memory_order_acquire); }
  const CDependencyStorePtr& GetDependencyStore() const { return mDependencyStore; }

 protected:
  CDependencyStorePtr mDependencyStore;
  std::atomic<CThreadCommandDispatcher*> mDispatcher;
  MxCriticalSection mLock;
  CRelayLoggerPtr mLogger;
  std::atomic<int32_t> mRunState{kRunStateNotRunning};
  std::atomic<int32_t> mPendingCommands{0};
  std::atomic<int32_t> mPendingUnblock{0};

 private:
  // The command no longer holds its unblock (performed, or its delivery
  // failed); the last holder ends the unblock.
  void ReleaseUnblock(CCommand* command);

  // Commands delivered with an unblock and not yet performed. The body stays
  // unblocked until the last of them is performed: one that is raised before
  // it is queued must not be ended by an older command performed meanwhile.
  int32_t mUnblockHolders = 0;
  MxCriticalSection mUnblockLock;
};
