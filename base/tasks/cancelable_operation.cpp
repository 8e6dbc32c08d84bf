#include "base/tasks/cancelable_operation.h"

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "base/system/mem_utils.h"

// ---- CBasicOperation ----

CBasicOperation::CBasicOperation(const CCountedPtr<CRelayLogger>& logger,
                                 const CCountedPtr<CAbstractControlAgent>& agent)
    : mLogger(logger),
      mAgent(agent ? agent : CCountedPtr<CAbstractControlAgent>(new CControlAgent)),
      mResult(kResultNotSet) {}

CBasicOperation::~CBasicOperation() {
  mAgent.Clear();
  mLogger.Clear();
}

void CBasicOperation::SetResult(UlqResult code) {
  CControlAgentLock lock(mAgent);
  SetResultLocked(lock, code);
}

CStringBuilder CBasicOperation::GetName() { return ReadableTypeName(typeid(*this)); }

void CBasicOperation::PrintFields(CStringBuilder& text) {
  text << "Result:" << static_cast<int32_t>(mResult.load());
}

void CBasicOperation::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << "]";
}

UlqResult CBasicOperation::GetResult() { return mResult.load(); }

void CBasicOperation::SetResultLocked(CControlAgentLock& lock, UlqResult code) {
  const UlqResult current = mResult.load();
  if (code == kResultNotSet) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "CBasicOperation::SetResultLocked", kLogWarning,
              "Vanilla result to CBasicOperation::SetResultLocked().");
    return;
  }
  if (code == current) return;
  if (current == kResultNotSet || current == kStopCode) {
    mResult.store(code);
    return;
  }
  if (code != 0) {
    LogPrintf(mLogger, "CBasicOperation::SetResultLocked", kLogError,
              "State error to CBasicOperation::SetResultLocked(), have %d, trying to set %d.",
              static_cast<int>(current), static_cast<int>(code));
  }
  // A success over an earlier error: the error stays.
}

// ---- CCancelableOperation ----

CCountedPtr<CAbstractControlAgent> CCancelableOperation::AgentOrNew(
    const CCountedPtr<CAbstractControlAgent>& agent) {
  if (agent) return agent;
  return CCountedPtr<CAbstractControlAgent>(new CCancelableOperationAgent);
}

CCancelableOperation::CCancelableOperation(const CCountedPtr<CRelayLogger>& logger,
                                           const CCountedPtr<CAbstractControlAgent>& agent)
    : CBasicOperation(logger, AgentOrNew(agent)), mState(kStateInited) {
  auto* cancelable = dynamic_cast<CCancelableOperationAgent*>(mAgent.Get());
  if (!cancelable) throw static_cast<int>(kResultPointer);
  CCancelableOperation* unbound = nullptr;
  // One operation per agent; a compare-and-swap so that two operations
  // made on one agent at once cannot both bind.
  if (!cancelable->mOperation.compare_exchange_strong(unbound, this))
    throw static_cast<int>(kResultUnexpected);
}

CCancelableOperation::~CCancelableOperation() {
  auto* cancelable = dynamic_cast<CCancelableOperationAgent*>(mAgent.Get());
  if (!cancelable) std::terminate();
  CCancelableOperation* self = this;
  cancelable->mOperation.compare_exchange_strong(self, nullptr);
}

CCancelableOperationAgent* CCancelableOperation::GetCancelableAgent() const {
  return static_cast<CCancelableOperationAgent*>(mAgent.Get());
}

const char* CCancelableOperation::GetStateName(int32_t state) {
  switch (state) {
    case kStateNone: return "None";
    case kStateInited: return "Inited";
    case kStateStarting: return "Starting";
    case kStateRunning: return "Running";
    case kStateAborting: return "Aborting";
    case kStateTerminating: return "Terminating";
    case kStateDone: return "Done";
    default: return "<unknown>";
  }
}

void CCancelableOperation::PrintFields(CStringBuilder& text) {
  CBasicOperation::PrintFields(text);
  text << " State:" << GetStateName(mState.load());
}

void CCancelableOperation::StartOperation() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CCancelableOperation::StartOperation";
  CControlAgentLock lock(mAgent);
  const int32_t state = mState.load();
  if (state == kStateDone && !IsRestartable()) {
    CLogLine(mLogger, kLogError, kFunction)
        << GetName() << " could not be restarted because it doesn't support it.";
    return;
  }
  if (state == kStateStarting || state == kStateRunning) return;
  if (state != kStateInited && state != kStateDone) {
    CLogLine(mLogger, kLogError, kFunction)
        << GetName() << " state error to CCancelableOperation::Start(): " << GetStateName(state);
    return;
  }
  mState.store(kStateStarting);
  try {
    PrepareStartLocked(lock);
    lock.Lock();
    OperationDispatchLocked(lock);
    lock.Lock();
  } catch (int code) {
    lock.Lock();
    SetResultLocked(lock, code);
    CLogLine(mLogger, kLogError, kFunction) << GetName() << " error " << static_cast<int32_t>(code)
                                            << " (" << ResultName(code) << ") starting.";
  } catch (...) {
    lock.Lock();
    SetResultLocked(lock, kResultFail);
    CLogLine(mLogger, kLogError, kFunction) << GetName() << " error starting.";
  }
}

void CCancelableOperation::AbortOperation() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CCancelableOperation::AbortOperation";
  CControlAgentLock lock(mAgent);
  const int32_t state = mState.load();
  if (state == kStateStarting || state == kStateRunning) {
    CLogLine(mLogger, kLogInfo, kFunction) << GetName() << " aborting.";
    PrepareAbortLocked(lock);
    lock.Lock();
    mState.store(kStateAborting);
    GetCancelableAgent()->AbortLocked(lock, kStopCode);
    lock.Lock();
    WaitAbortConditionLocked(lock);
    lock.Lock();
  } else if (state == kStateTerminating) {
    WaitAbortConditionLocked(lock);
    lock.Lock();
  } else if (state != kStateDone) {
    CLogLine(mLogger, kLogError, kFunction)
        << GetName() << " state error to Abort: " << GetStateName(state);
    return;
  }
  try {
    FinishAbortLocked(lock);
    lock.Lock();
  } catch (int code) {
    if (code == kStopCode) {
      CLogLine(mLogger, kLogWarning, kFunction)
          << GetName() << " has been aborted but the aborting thread was itself aborted.";
      throw;
    }
    lock.Lock();
    SetResultLocked(lock, code);
    CLogLine(mLogger, kLogError, kFunction) << GetName() << " error " << static_cast<int32_t>(code)
                                            << " (" << ResultName(code) << ") aborting.";
  } catch (...) {
    lock.Lock();
    SetResultLocked(lock, kResultFail);
    CLogLine(mLogger, kLogError, kFunction) << GetName() << " error aborting.";
  }
}

bool CCancelableOperation::IsRestartable() { return false; }

void CCancelableOperation::TerminateLocked(CControlAgentLock& lock, UlqResult code) {
  SetResultLocked(lock, code);
}

void CCancelableOperation::PrepareStartLocked(CControlAgentLock& lock) {}

void CCancelableOperation::FinishAbortLocked(CControlAgentLock& lock) {}

void CCancelableOperation::MarkRunning() {
  CControlAgentLock lock(mAgent);
  const int32_t state = mState.load();
  if (state < kStateAborting) {
    mState.store(kStateRunning);
    return;
  }
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogError, "CCancelableOperation::MarkRunning")
      << GetName() << " state error to CCancelableOperation::MarkRunning(): "
      << GetStateName(state);
}

void CCancelableOperation::MarkDone() {
  CControlAgentLock lock(mAgent);
  const int32_t state = mState.load();
  if (state >= kStateNone && state <= kStateDone) {
    mState.store(kStateDone);
    return;
  }
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogError, "CCancelableOperation::MarkDone")
      << GetName() << " state error to CCancelableOperation::MarkDone(): " << GetStateName(state);
}

void CCancelableOperation::OperationDispatchLocked(CControlAgentLock& lock) {
  mState.store(kStateRunning);
}

void CCancelableOperation::OnAbortCodeThrown(UlqResult code) {
  CControlAgentLock lock(mAgent);
  if (mState.load() < kStateTerminating) {
    mState.store(kStateTerminating);
    TerminateLocked(lock, code);
  }
}

void CCancelableOperation::PrepareAbortLocked(CControlAgentLock& lock) {}

void CCancelableOperation::WaitAbortConditionLocked(CControlAgentLock& lock) {}

// ---- CCancelableOperationAgent ----

CCancelableOperationAgent::CCancelableOperationAgent() : mOperation(nullptr), mWoken(false) {
  mCondition.Init();
}

CCancelableOperationAgent::~CCancelableOperationAgent() { mCondition.Delete(); }

void CCancelableOperationAgent::ThrowAbortCode(int32_t code, bool silent) {
  if (code == 0) return;
  if (!silent) {
    if (CCancelableOperation* operation = mOperation.load()) operation->OnAbortCodeThrown(code);
  }
  CControlAgent::ThrowAbortCode(code, silent);
}

bool CCancelableOperationAgent::TimedSleep(UlqTimeout<0>& deadline, int64_t& step) {
  const int64_t limit = deadline.deadline;
  {
    // The caller holds the agent it sleeps on: neither the section nor the
    // lock below needs a reference of its own.
    CBlockingSection section(kAgentKeptByCaller, this, this);
    const int64_t now = UTimeBase::Now();
    // min(deadline, now + step); a step too large to add reaches no earlier
    // than the deadline.
    int64_t target = limit;
    if (!(step > 0 && now > INT64_MAX - step)) {
      const int64_t stepEnd = now + step;
      if (stepEnd < target) target = stepEnd;
    }
    CControlAgentLock lock(kAgentKeptByCaller, this, true);
    // Loops so that a spurious wake-up neither ends the sleep early nor
    // misses an abort: the abort's UnblockLocked sets mWoken under this lock.
    while (!mWoken) {
      int64_t wait;
      if (target == INT64_MAX) {
        wait = -1;
      } else if (target == INT64_MIN) {
        wait = 0;
      } else if (target > 0) {
        wait = target - UTimeBase::Now();
        if (wait < 0) wait = 0;
      } else {
        wait = target;
      }
      if (wait == 0) break;
      mCondition.Sleep(lock.GetCriticalSection(), wait);
    }
    lock.Unlock();
  }  // ending the section throws an abort code posted meanwhile
  return limit >= UTimeBase::Now();
}

void CCancelableOperationAgent::UnblockLocked(CControlAgentLock& lock, int32_t code) {
  if (mWoken) return;
  mWoken = true;
  mCondition.WakeAll();
}

void CCancelableOperationAgent::BlockingSectionFinished() { mWoken = false; }

CCountedPtr<CCancelableOperationAgent> AsCancelableOperationAgent(
    const CCountedPtr<CAbstractControlAgent>& agent) {
  return agent.DynamicCast<CCancelableOperationAgent>();
}

CCountedPtr<CCancelableOperationAgent> AsCancelableOperationAgentOrThrow(
    const CCountedPtr<CAbstractControlAgent>& agent) {
  CCountedPtr<CCancelableOperationAgent> cancelable = AsCancelableOperationAgent(agent);
  if (!cancelable) throw static_cast<int>(kResultPointer);
  return cancelable;
}
