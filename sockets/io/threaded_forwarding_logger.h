#pragma once
// CThreadedForwardingLogger: a logger that any thread may call, whose target
// runs on one pump thread only. Log packs the line into a log buffer and
// queues it in a pipe (the queue grows, it never waits); the pump thread
// takes the buffers one by one and hands each line to the target, in queue
// order.
//
//   CCountedPtr<CRelayLogger> logger(new CThreadedForwardingLogger(target));
//   LogPrintf(logger, "CThing::Run", kLogInfo, "%d frames", n);   // any thread
//
// A target that logs into the same threaded logger while it handles a line
// has that line queued like any other: it arrives after the current one.
// The pump's two sockets share a re-entry check, so the pump thread never
// enters its own sockets again.
//
// When the pump thread cannot be started, lines go to the target directly,
// one caller at a time (a line logged from inside the target is delivered
// after the current one), instead of queueing with no one to take them.
// Destruction marks the end of the queue and lets the pump deliver what is
// queued for at most two seconds before the pump is aborted.
#include <cstdint>
#include <deque>

#include "base/tasks/bracketing_controller.h"
#include "base/threads/mx_threads.h"
#include "base/logging/non_reentrant_logger.h"
#include "base/logging/relay_logger.h"
#include "sockets/buffers/log_buffer.h"
#include "sockets/queues/data_pipe.h"
#include "sockets/queues/pump_socket_operation.h"

class CThreadedForwardingLogger : public CBufferizerLogger {
 public:
  using CPumpHolder = TBracketingController<CPumpSocketOperation>;
  // How long destruction lets the pump deliver the queued lines.
  static constexpr int64_t kDrainLimitNs = 2'000'000'000;
  // The bits the pump's sockets claim on the re-entry point.
  static constexpr uint64_t kReentryMask = 15;

  // Builds the pipe and the pump, and starts the pump thread.
  explicit CThreadedForwardingLogger(const CCountedPtr<CRelayLogger>& target);
  ~CThreadedForwardingLogger() override;

  // Lines with a level in 0..5, a text and a positive length are queued (or,
  // without a pump thread, delivered); a line the queue refuses is dropped.
  // Answers length in every case.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;

  // Whether lines go through the pump thread.
  bool IsThreaded() const { return mThreaded; }
  const CCountedPtr<CPumpHolder>& GetPumpHolder() const { return mPumpHolder; }

 protected:
  // The pump operation over a made pump; a seam for tests of a pump that
  // cannot start.
  using MakeOperation = CPumpSocketOperation* (*)(const CDataPumpSocketPtr& pump,
                                                  const CCountedPtr<CRelayLogger>& logger);
  CThreadedForwardingLogger(const CCountedPtr<CRelayLogger>& target, MakeOperation make);

 private:
  CThreadedForwardingLogger(const CCountedPtr<CRelayLogger>& target, MakeOperation make,
                            const CDataPipePtr& pipe);

  // Without a pump thread: the line goes to the target at once.
  int32_t LogDirect(const char* function, LogLevel level, const char* text, int32_t length);
  // One call of the target; its exceptions are not the caller's.
  void Deliver(const char* function, LogLevel level, const char* text, int64_t length);

  CNonReentrantPointPtr mPoint;
  CCountedPtr<CPumpHolder> mPumpHolder;
  CDataPipePtr mPipe;
  bool mThreaded = false;

  // The direct path.
  CCountedPtr<CRelayLogger> mTarget;
  MxCriticalSection mDirectLock;
  bool mDelivering = false;             // guarded by mDirectLock
  std::deque<CLogBufferPtr> mPending;   // lines logged from inside the target
};
