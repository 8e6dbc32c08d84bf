#pragma once
// Operations: long-lived units of work with a logger, a control agent and a
// result code.
//
// CCancelableOperation runs the start/abort state machine that sessions,
// connections, browsers, consumers and playbacks go through: start it, let it
// run, abort it from any thread and wait until it has wound down. An abort
// posts kStopCode to the operation's agent, which wakes whatever the
// operation's work is blocked in; that call then throws the stop code.
//
// Result codes: 1 means unset (never stored), kStopCode is a placeholder that
// any later code replaces; otherwise the first real result wins and a success
// never hides an earlier error.
#include <atomic>
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"

class CBasicOperation : public virtual CCountedObject {
 public:
  // A null agent gets a new CControlAgent.
  CBasicOperation(const CCountedPtr<CRelayLogger>& logger,
                  const CCountedPtr<CAbstractControlAgent>& agent);
  ~CBasicOperation() override;

  // Takes the agent lock and calls SetResultLocked.
  void SetResult(UlqResult code);

  // The concrete class's name, as every log line of the operation names it.
  virtual CStringBuilder GetName();
  // "Result:" and the result.
  virtual void PrintFields(CStringBuilder& text);
  // "[" PrintFields "]".
  virtual void Print(CStringBuilder& text);
  // Read without the lock.
  virtual UlqResult GetResult();
  // See the rules at the top of this file; refusals are logged.
  virtual void SetResultLocked(CControlAgentLock& lock, UlqResult code);

  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }
  const CCountedPtr<CAbstractControlAgent>& GetAgent() const { return mAgent; }

 protected:
  CCountedPtr<CRelayLogger> mLogger;
  CCountedPtr<CAbstractControlAgent> mAgent;
  std::atomic<int32_t> mResult;
};

class CCancelableOperationAgent;

class CCancelableOperation : public CBasicOperation {
 public:
  enum State : int32_t {
    kStateNone = 0,         // not used by the state machine
    kStateInited = 1,       // constructed, never started
    kStateStarting = 2,     // StartOperation is running the start steps
    kStateRunning = 3,      // started
    kStateAborting = 4,     // an abort has been posted
    kStateTerminating = 5,  // the work is ending
    kStateDone = 6,         // finished
  };

  // A null agent gets a new CCancelableOperationAgent. An agent that is not
  // a CCancelableOperationAgent throws kResultPointer; one that already serves
  // another cancelable operation throws kResultUnexpected (both as int).
  CCancelableOperation(const CCountedPtr<CRelayLogger>& logger,
                       const CCountedPtr<CAbstractControlAgent>& agent);
  ~CCancelableOperation() override;

  // "None", "Inited", ..., "Done"; "<unknown>" for other values.
  static const char* GetStateName(int32_t state);
  // A snapshot; changes happen under the agent lock.
  int32_t GetState() const { return mState.load(); }

  // Result: ..., then " State:" and the state name.
  void PrintFields(CStringBuilder& text) override;

  // Runs the start steps (PrepareStartLocked, OperationDispatchLocked) under
  // the agent lock. Never throws: failures become the result and a log line.
  virtual void StartOperation();
  // Posts kStopCode and waits until the work has ended (WaitAbortCondition-
  // Locked), then runs FinishAbortLocked. May be called from any thread but
  // the operation's own.
  virtual void AbortOperation();
  // Whether a Done operation may be started again; false.
  virtual bool IsRestartable();
  // The work was ended by an abort code; stores the code as the result.
  virtual void TerminateLocked(CControlAgentLock& lock, UlqResult code);
  virtual void PrepareStartLocked(CControlAgentLock& lock);
  virtual void FinishAbortLocked(CControlAgentLock& lock);
  // For operations without a thread of their own: Running / Done as their
  // work proceeds.
  virtual void MarkRunning();
  virtual void MarkDone();
  // Second start step; sets Running here. Threaded operations start their
  // thread.
  virtual void OperationDispatchLocked(CControlAgentLock& lock);
  // Called by the agent just before an abort code is thrown in a call made
  // for this operation: Terminating and TerminateLocked, unless already
  // Terminating or Done.
  virtual void OnAbortCodeThrown(UlqResult code);
  virtual void PrepareAbortLocked(CControlAgentLock& lock);
  // Waits until the aborted work has ended; returns at once here. Must
  // release the agent lock while it waits.
  virtual void WaitAbortConditionLocked(CControlAgentLock& lock);

 protected:
  // The agent, whose class the constructor checked.
  CCancelableOperationAgent* GetCancelableAgent() const;

  std::atomic<int32_t> mState;

 private:
  static CCountedPtr<CAbstractControlAgent> AgentOrNew(
      const CCountedPtr<CAbstractControlAgent>& agent);
};

using CCancelableOperationPtr = CCountedPtr<CCancelableOperation>;

// The agent of cancelable operations: a control agent that knows the one
// operation it serves, tells it before an abort code is thrown, and sleeps
// abortably (it is its own wake-up mechanism).
class CCancelableOperationAgent : public CControlAgent, public CUnblockingMechanism {
 public:
  CCancelableOperationAgent();
  ~CCancelableOperationAgent() override;

  // Code 0 does nothing. Otherwise, unless silent, tells the bound operation
  // (OnAbortCodeThrown), then throws the code.
  void ThrowAbortCode(int32_t code, bool silent) override;
  // Abortable sleep toward min(deadline, now + step): throws a pending or
  // arriving abort code; true while the deadline has not passed.
  bool TimedSleep(UlqTimeout<0>& deadline, int64_t& step) override;

  // Mechanism part: wakes the sleepers once per blocking section.
  void UnblockLocked(CControlAgentLock& lock, int32_t code) override;
  void BlockingSectionFinished() override;

  CCancelableOperation* GetBoundOperation() const { return mOperation.load(); }

 private:
  friend class CCancelableOperation;

  std::atomic<CCancelableOperation*> mOperation;  // not counted
  MxConditionVariable mCondition;
  bool mWoken;  // guarded by the agent lock
};

using CCancelableOperationAgentPtr = CCountedPtr<CCancelableOperationAgent>;

// The agent as a CCancelableOperationAgent with its own reference; empty
// when it is null or another kind.
CCountedPtr<CCancelableOperationAgent> AsCancelableOperationAgent(
    const CCountedPtr<CAbstractControlAgent>& agent);
// The same, throwing kResultPointer (as an int) instead of answering empty.
CCountedPtr<CCancelableOperationAgent> AsCancelableOperationAgentOrThrow(
    const CCountedPtr<CAbstractControlAgent>& agent);
