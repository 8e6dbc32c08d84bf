#pragma once
// CThreadedOperation: a cancelable operation whose work runs on a thread of
// its own. StartOperation creates the thread and returns once it runs;
// AbortOperation posts kStopCode to the agent (waking whatever the loop is
// blocked in) and returns once the thread has finished. Subclasses supply
// DoRunThreadLoop and optional clean-up and abort hooks.
//
// Log lines name the operation by its class name, followed by " (TID:", the
// thread id and ")" once the thread has run. A loop that ends by the stop
// code ends normally (result 0).
#include <atomic>
#include <cstdint>

#include "base/tasks/cancelable_operation.h"

class CThreadedOperation : public CCancelableOperation {
 public:
  CThreadedOperation(const CCountedPtr<CRelayLogger>& logger,
                     const CCountedPtr<CAbstractControlAgent>& agent);
  ~CThreadedOperation() override;

  // The class name and PrintThreadID.
  CStringBuilder GetName() override;
  // Threaded operations set their states themselves: these only log.
  void MarkRunning() override;
  void MarkDone() override;
  // Starts the thread and waits until it runs (or has already finished).
  void OperationDispatchLocked(CControlAgentLock& lock) override;
  // Waits out a Starting state in 1 ms steps.
  void PrepareAbortLocked(CControlAgentLock& lock) override;
  // PrepareThreadAbortLocked, then waits until the thread has finished.
  void WaitAbortConditionLocked(CControlAgentLock& lock) override;

  // "." (appended to the thread's start and end lines).
  virtual CStringBuilder GetRunLogSuffix();
  // The thread's work.
  virtual void DoRunThreadLoop() = 0;
  // Runs on the thread after the loop, with the lock held and the final
  // result stored.
  virtual void DoRunThreadCleanupLocked(CControlAgentLock& lock);
  // First step of waiting for an abort (for example to poke the loop).
  virtual void PrepareThreadAbortLocked(CControlAgentLock& lock);
  // " (TID:<id>)"; empty while the thread has not run.
  virtual CStringBuilder PrintThreadID();
  // The body of the thread.
  virtual void RunThread();

  uint64_t GetThreadId() const { return mThreadId.load(); }

 protected:
  // The runner that carries the thread (a seam for tests of a failed start).
  virtual MxThreadRunner* CreateThreadRunner();

  MxConditionVariable mCondition;  // waited on with the agent lock
  std::atomic<uint64_t> mThreadId;

 private:
  // Terminating, result, clean-up, wake-up and Done, as one locked step.
  void EndThreadLocked(CControlAgentLock& lock, UlqResult result);

  // Guarded by the agent lock: the thread of this run could not be started,
  // so no thread will ever set Running or Done and aborts must not wait.
  bool mStartFailed = false;
};

using CThreadedOperationPtr = CCountedPtr<CThreadedOperation>;

// The platform thread of one run of a threaded operation; keeps the
// operation alive while the thread runs. Deleted by its thread after Run.
class CThreadedOperationRunner : public MxThreadRunner {
 public:
  explicit CThreadedOperationRunner(CThreadedOperation* operation);
  ~CThreadedOperationRunner() noexcept(false) override;

  // Names the thread after the operation, then runs RunThread; exceptions
  // that leak out of it are logged, never propagated.
  void Run() override;

 private:
  CCountedPtr<CThreadedOperation> mOperation;
};
