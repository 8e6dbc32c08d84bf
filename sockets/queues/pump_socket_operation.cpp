/*
 * Drives one pump request on the operation's own thread while the same object listens to the
 * pump's progress, so an abort on the shared agent is noticed between chunks. The constructor
 * hooks the listener in, the thread loop issues the request, and the cleanup step marks a queue
 * target as ended before the base class finishes. The agent's lock guards both that cleanup and
 * the wait for Done.
 */
#include "sockets/queues/pump_socket_operation.h"

#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/queues/data_pipe.h"

CPumpSocketOperation::CPumpSocketOperation(const CDataPumpSocketPtr& pump,
                                           const CCountedPtr<CRelayLogger>& logger,
                                           const char* name,
                                           const CCountedPtr<CAbstractControlAgent>& agent,
                                           int64_t startPosition, int64_t target,
                                           int32_t attachmentKind, void* attachment)
    : CThreadedOperation(logger, agent),
      mPump(ThrowIfNull(pump)),
      mName(name != nullptr ? name : ""),
      mStartPosition(startPosition),
      mTarget(target),
      mAttachmentKind(attachmentKind),
      mAttachment(attachment) {
  // Registering comes last: a null pump has already thrown in ThrowIfNull, so no pump is left with
  // a pointer to a half-built operation.
  mPump->SetProgress(this);
}

CPumpSocketOperation::~CPumpSocketOperation() {
  if (mPump->GetProgress() == static_cast<CDataSocket::Progress*>(this)) {
    mPump->SetProgress(nullptr);
  }
}

// The thread id goes onto a copy, so mName stays as given and repeated calls do not pile up ids.
CStringBuilder CPumpSocketOperation::GetName() {
  if (mName.GetLength() == 0) return CThreadedOperation::GetName();
  CStringBuilder name(mName);
  name << PrintThreadID();
  return name;
}

void CPumpSocketOperation::DoRunThreadLoop() {
  const bool attached = mAttachmentKind != CDataSocketRequest::kAttachNone;
  // kSeqPosition stands where a frame count would, so the request has no fixed length, and its
  // deadline never expires. A pointer given with kAttachNone is replaced by null.
  CDataSocketRequest request(CFramePointer(), kSeqPosition, mStartPosition, nullptr,
                             CSocketDeadline::Forever(), mAgent, CDataSocketRequest::kRaiseUsual,
                             attached ? mAttachmentKind : CDataSocketRequest::kAttachNone,
                             attached ? mAttachment : nullptr);
  mPump->Pump(request, mTarget);
}

void CPumpSocketOperation::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  // A null target, or one of another type, gives null here and goes straight to the base cleanup.
  auto* output = dynamic_cast<CDataQueueOutputSocket*>(mPump->GetPumpTarget().Get());
  if (output != nullptr) {
    // Marking waits until the queue's readers have seen the end; they may
    // need this operation's lock to leave their waits, so it is given up.
    lock.Unlock();
    // The lock is taken again on both ways out, because the caller handed it over locked and still
    // owns it when marking throws.
    try {
      output->MarkEndOfStream(nullptr);
    } catch (...) {
      lock.Lock();
      throw;
    }
    lock.Lock();
  }
  CThreadedOperation::DoRunThreadCleanupLocked(lock);
}

// The deadline is fixed once, so wake-ups that do not bring Done cannot stretch the wait. The
// state is tested before the time, so a finished operation gives true even for a timeout of 0.
bool CPumpSocketOperation::WaitForEnd(int64_t timeoutNs) {
  const UlqTimeout<0> deadline = UlqTimeout<0>::FromNow(timeoutNs);
  CControlAgentLock lock(mAgent);
  // The thread's end step sets Done and wakes the waiters under this lock.
  while (mState.load() != kStateDone) {
    const int64_t left = deadline.TimeLeft();
    if (left <= 0) return false;
    mCondition.Sleep(lock.GetCriticalSection(), deadline.IsForever() ? -1 : left);
  }
  return true;
}

void CPumpSocketOperation::PumpIteration() {
  // An expired deadline: no sleep, only the agent's check for an abort.
  UlqTimeout<0> deadline = UlqTimeout<0>::Expired();
  int64_t step = kNoStep;
  SleepWithAgent(deadline, mAgent, step);
}

void CPumpSocketOperation::FramesWritten(int64_t) {}

void CPumpSocketOperation::RelayStats(const char* text) {
  CStringBuilder line = GetName();
  line << " Pump latencies: " << (text != nullptr ? text : "<null>");
  LogText(mLogger, "", kLogVerbose, line);
}
