/*
 * Routes log lines to a target along one of two paths, chosen once in the constructor by whether
 * the pump thread came up. On the threaded path the base class packs a line into the pipe, and the
 * pump carries it through two checked sockets to a debufferizer that calls the target. On the
 * direct path LogDirect calls the target under mDirectLock and holds back lines logged from inside
 * it. Destruction has to mark the end of the pipe before it waits for the pump, and drops the pump
 * holder only after that.
 */
#include "sockets/io/threaded_forwarding_logger.h"

#include "base/tasks/control_agent.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/objects/signature_id.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/filters/non_reentrant_check_socket.h"

namespace {

// The base class and LogDirect share these bounds, so both paths drop the same levels.
constexpr LogLevel kLowestLevel = 0;
constexpr LogLevel kHighestLevel = 5;

// The operation gets the target as its own logger, so the pump's start and end messages reach the
// target without passing through the queue.
CPumpSocketOperation* MakePumpOperation(const CDataPumpSocketPtr& pump,
                                        const CCountedPtr<CRelayLogger>& logger) {
  return new CPumpSocketOperation(pump, logger, "CThreadedForwardingLogger", nullptr);
}

CDataPipePtr MakeLogPipe() {
  return CDataPipePtr(new CDataPipe(MakeDataBufferTraits<CLogBuffer>(), kSeqPosition, 8));
}

}  // namespace

CThreadedForwardingLogger::CThreadedForwardingLogger(const CCountedPtr<CRelayLogger>& target)
    : CThreadedForwardingLogger(target, &MakePumpOperation) {}

CThreadedForwardingLogger::CThreadedForwardingLogger(const CCountedPtr<CRelayLogger>& target,
                                                     MakeOperation make)
    : CThreadedForwardingLogger(target, make, MakeLogPipe()) {}

// The pipe comes in as an argument because the base class needs its output socket, and bases are
// built before the mPipe member exists.
CThreadedForwardingLogger::CThreadedForwardingLogger(const CCountedPtr<CRelayLogger>& target,
                                                     MakeOperation make,
                                                     const CDataPipePtr& pipe)
    : CBufferizerLogger(pipe->GetOutputSocket(), nullptr, true, nullptr, kLowestLevel,
                        kHighestLevel, kSeqPosition, kSeqPosition),
      mPoint(new CNonReentrantPoint),
      mPipe(pipe),
      mTarget(target) {
  mDirectLock.Init();
  try {
    using CheckedPull = TNonReentrantCheckSocket<CDataForwardPullSocket>;
    using CheckedPush = TNonReentrantCheckSocket<CDataForwardPushSocket>;
    CDataPullSocketPtr source(new CheckedPull(mPipe->GetInputSocket(), kReentryMask, mPoint));
    CDataPushSocketPtr sink(new CheckedPush(
        CDataPushSocketPtr(new CDataLoggerDebufferizerPushSocket(target)), kReentryMask, mPoint));
    CDataPumpSocketPtr pump(new CDataPumpSocket(source, sink, 1, nullptr, false, nullptr));
    CCountedPtr<CPumpSocketOperation> operation(make(pump, target));
    const UlqResult made = MakeBracketingController(mPumpHolder, operation, false);
    // A thread that could not be made leaves the operation Starting.
    mThreaded = made == kResultSuccess && mPumpHolder != nullptr &&
                operation->GetState() != CCancelableOperation::kStateStarting;
  } catch (...) {
    // A constructor that throws gets no destructor call, so the lock must be released here.
    mDirectLock.Delete();
    throw;
  }
}

CThreadedForwardingLogger::~CThreadedForwardingLogger() {
  // Without a pump thread nothing drains the pipe, and mPumpHolder may be null.
  if (mThreaded) {
    // The pump ends by itself once it has delivered everything queued.
    mPipe->GetOutputSocket()->MarkEndOfStream(nullptr);
    mPumpHolder->GetOperation()->WaitForEnd(kDrainLimitNs);
  }
  mPipe = nullptr;
  mPumpHolder = nullptr;  // aborts the pump when it is still running
  mPoint = nullptr;
  mDirectLock.Delete();
}

int32_t CThreadedForwardingLogger::Log(const char* function, LogLevel level, const char* text,
                                       int32_t length) {
  // mThreaded changes only during construction, so it is read without a lock.
  if (!mThreaded) return LogDirect(function, level, text, length);
  // Writers of the pipe take turns under the queue's lock. A line the queue
  // refuses (out of memory, or after the end mark of destruction) is
  // dropped: logging threads never see the pipe's failures.
  CControlAgentLock lock(mPipe->GetAgent());
  try {
    CBufferizerLogger::Log(function, level, text, length);
  } catch (int) {
  }
  return length;
}

int32_t CThreadedForwardingLogger::LogDirect(const char* function, LogLevel level,
                                             const char* text, int32_t length) {
  if (level < kLowestLevel || level > kHighestLevel || text == nullptr || length <= 0) {
    return length;
  }
  // The lock is held while the target runs, so other threads wait here. Since mDelivering is true
  // only under this lock, finding it set means the same thread has come back in from the target.
  MxScopedLock lock(&mDirectLock);
  if (mDelivering) {
    // From inside the target: after the line being delivered.
    CLogBufferPtr line;
    // A line whose buffer cannot be made is dropped, and the caller still gets its length.
    if (SafeNew(line, level, text, static_cast<int64_t>(length), function, true) ==
            kResultSuccess &&
        line != nullptr) {
      mPending.push_back(line);
    }
    return length;
  }
  // The flag is reset only at the end, which relies on Deliver letting no exception out. If one
  // escaped, the flag would stay set and later lines would pile up in mPending.
  mDelivering = true;
  Deliver(function, level, text, length);
  // Delivering a held line may add further ones, so emptiness is tested again after each.
  while (!mPending.empty()) {
    // This reference keeps the buffer alive after pop_front, while Deliver still reads from it.
    const CLogBufferPtr line = mPending.front();
    mPending.pop_front();
    Deliver(line->GetFunctionName(), line->GetLevel(), line->GetText(), line->GetTextLength());
  }
  mDelivering = false;
  return length;
}

void CThreadedForwardingLogger::Deliver(const char* function, LogLevel level, const char* text,
                                        int64_t length) {
  // With a null target the line is silently discarded.
  if (mTarget == nullptr) return;
  try {
    mTarget->Log(function != nullptr ? function : "", level, text, static_cast<int32_t>(length));
  } catch (...) {
    // The threaded path never shows the target's failures to a caller.
  }
}
