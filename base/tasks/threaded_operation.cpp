#include "base/tasks/threaded_operation.h"

#include <exception>

// ---- CThreadedOperation ----

CThreadedOperation::CThreadedOperation(const CCountedPtr<CRelayLogger>& logger,
                                       const CCountedPtr<CAbstractControlAgent>& agent)
    : CCancelableOperation(logger, agent), mThreadId(0) {
  mCondition.Init();
}

CThreadedOperation::~CThreadedOperation() { mCondition.Delete(); }

CStringBuilder CThreadedOperation::GetName() {
  CStringBuilder name = CBasicOperation::GetName();
  name << PrintThreadID();
  return name;
}

CStringBuilder CThreadedOperation::PrintThreadID() {
  CStringBuilder text;
  const uint64_t id = mThreadId.load();
  if (id != 0) text.AppendFormat(31, " (TID:%llu)", static_cast<unsigned long long>(id));
  return text;
}

CStringBuilder CThreadedOperation::GetRunLogSuffix() { return CStringBuilder("."); }

void CThreadedOperation::MarkRunning() {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogError, "CThreadedOperation::MarkRunning")
      << "State error to CThreadedOperation::MarkRunning(): " << GetStateName(mState.load());
}

void CThreadedOperation::MarkDone() {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogError, "CThreadedOperation::MarkDone")
      << "State error to CThreadedOperation::MarkDone(): " << GetStateName(mState.load());
}

MxThreadRunner* CThreadedOperation::CreateThreadRunner() {
  return new CThreadedOperationRunner(this);
}

void CThreadedOperation::OperationDispatchLocked(CControlAgentLock& lock) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CThreadedOperation::OperationDispatchLocked";
  mStartFailed = false;
  try {
    MxThreadRunner* runner = CreateThreadRunner();
    try {
      runner->Start();
    } catch (...) {
      // No thread took the runner over.
      delete runner;
      throw;
    }
    // The thread records its start under the agent lock, which the wait
    // releases. A wake-up alone proves nothing (it may be spurious): wait
    // until the state has left Starting.
    while (mState.load() == kStateStarting) mCondition.Sleep(lock.GetCriticalSection(), -1);
  } catch (int code) {
    lock.Lock();
    mStartFailed = true;
    SetResultLocked(lock, code);
    LogPrintf(mLogger, kFunction, kLogError, "Error %d (%s) starting operation thread.",
              static_cast<int>(code), ResultName(code));
  } catch (...) {
    lock.Lock();
    mStartFailed = true;
    SetResultLocked(lock, kResultFail);
    LogPrintf(mLogger, kFunction, kLogError, "Error starting operation thread.");
  }
}

void CThreadedOperation::PrepareAbortLocked(CControlAgentLock& lock) {
  // A start in progress is waited out so that the thread's Running never
  // overwrites Aborting; a start that failed has no thread to wait for.
  while (mState.load() == kStateStarting && !mStartFailed) {
    lock.Unlock();
    MxSleep(1000000);
    lock.Lock();
  }
}

void CThreadedOperation::WaitAbortConditionLocked(CControlAgentLock& lock) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CThreadedOperation::WaitAbortConditionLocked";
  try {
    PrepareThreadAbortLocked(lock);
    lock.Lock();
  } catch (int code) {
    lock.Lock();
    if (code == kStopCode) {
      CLogLine(mLogger, kLogWarning, kFunction)
          << GetName() << " is being aborted but the aborting thread was itself aborted.";
      throw;
    }
    CLogLine(mLogger, kLogError, kFunction) << GetName() << " error " << static_cast<int32_t>(code)
                                            << " (" << ResultName(code)
                                            << ") preparing for abort.";
  } catch (...) {
    lock.Lock();
    CLogLine(mLogger, kLogError, kFunction) << GetName() << " error preparing for abort.";
  }
  if (mStartFailed) return;
  // Until the thread's end step has set Done; spurious wake-ups go round.
  while (mState.load() != kStateDone) mCondition.Sleep(lock.GetCriticalSection(), -1);
}

void CThreadedOperation::DoRunThreadCleanupLocked(CControlAgentLock& lock) {}

void CThreadedOperation::PrepareThreadAbortLocked(CControlAgentLock& lock) {}

void CThreadedOperation::EndThreadLocked(CControlAgentLock& lock, UlqResult result) {
  mState.store(kStateTerminating);
  try {
    SetResultLocked(lock, result);
    lock.Lock();
    DoRunThreadCleanupLocked(lock);
    lock.Lock();
  } catch (...) {
    // The waiters must still learn that the thread is finishing; the
    // exception then goes on to the runner, which logs it.
    lock.Lock();
    mCondition.WakeAll();
    mState.store(kStateDone);
    throw;
  }
  mCondition.WakeAll();
  mState.store(kStateDone);
}

void CThreadedOperation::RunThread() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CThreadedOperation::RunThread";
  {
    CControlAgentLock lock(mAgent);
    mThreadId.store(MxGetCurrentThreadId());
    mState.store(kStateRunning);
    mCondition.WakeAll();
  }
  const CStringBuilder name = GetName();
  const CStringBuilder suffix = GetRunLogSuffix();

  UlqResult result = 0;
  // An exception thrown by a log line of the handlers below: kept until the
  // end step has run, so that an abort waiting for Done is never stranded.
  std::exception_ptr escaped;
  try {
    try {
      CLogLine(mLogger, kLogVerbose, kFunction) << name << " started" << suffix;
      DoRunThreadLoop();
      result = 0;
    } catch (int code) {
      if (code == kStopCode) {
        result = 0;
        CLogLine(mLogger, kLogInfo, kFunction)
            << name << " completed with stopping exception" << suffix;
      } else {
        result = code;
        CLogLine(mLogger, kLogError, kFunction)
            << name << " completed with exception " << static_cast<int32_t>(code) << " ("
            << ResultName(code) << ")" << suffix;
      }
    } catch (...) {
      result = kResultFail;
      CLogLine(mLogger, kLogError, kFunction) << name << " completed with unknown exception"
                                              << suffix;
    }
  } catch (...) {
    escaped = std::current_exception();
  }

  {
    CControlAgentLock lock(mAgent);
    EndThreadLocked(lock, result);
  }
  if (escaped) std::rethrow_exception(escaped);
  CLogLine(mLogger, kLogVerbose, kFunction) << name << " completed" << suffix;
}

// ---- CThreadedOperationRunner ----

CThreadedOperationRunner::CThreadedOperationRunner(CThreadedOperation* operation)
    : mOperation(operation) {}

CThreadedOperationRunner::~CThreadedOperationRunner() noexcept(false) = default;

void CThreadedOperationRunner::Run() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CThreadedOperationRunner::Run";
  CThreadedOperation* operation = mOperation.Get();
  if (!operation) return;
  try {
    // The thread id is not recorded yet, so this is the bare class name.
    const CStringBuilder name = operation->GetName();
    SetName(name.GetText());
    operation->RunThread();
  } catch (int code) {
    LogPrintf(operation->GetLogger(), kFunction, kLogError,
              "Error %d (%s) leaked out of RunThread().", static_cast<int>(code),
              ResultName(code));
  } catch (...) {
    LogPrintf(operation->GetLogger(), kFunction, kLogError,
              "Unknown error leaked out of RunThread().");
  }
}
