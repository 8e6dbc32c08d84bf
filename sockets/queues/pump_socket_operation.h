#pragma once
// CPumpSocketOperation: runs one pump socket on a thread of its own. The
// thread makes a single pump request that lasts until the source ends, the
// request fails or the operation is aborted:
//
//   CCountedPtr<CPumpSocketOperation> op(
//       new CPumpSocketOperation(pump, logger, "Receiver pump", nullptr));
//   op->StartOperation();   // the pump runs
//   ...
//   op->AbortOperation();   // returns once the pump thread has finished
//
// The operation is the pump's progress listener: before each chunk the pump
// asks it for a pending abort, so an abort also stops a pump that never
// blocks. An abort ends the thread normally (result 0); an error thrown by
// the pump becomes the result.
#include <cstdint>

#include "base/text/string_builder.h"
#include "base/tasks/threaded_operation.h"
#include "sockets/core/data_pump_socket.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/stream_position.h"

class CPumpSocketOperation : public CThreadedOperation, public CDataSocket::Progress {
 public:
  // Registers itself as the pump's progress listener. A null pump throws
  // E_POINTER (as int); name may be null or empty (the class name is used).
  // startPosition is where the pump request reads from, target where the
  // pump writes to (kCurPosition: the sockets' current positions). A non-zero
  // attachment kind passes the attachment on with the request.
  CPumpSocketOperation(const CDataPumpSocketPtr& pump, const CCountedPtr<CRelayLogger>& logger,
                       const char* name, const CCountedPtr<CAbstractControlAgent>& agent,
                       int64_t startPosition = kCurPosition, int64_t target = kCurPosition,
                       int32_t attachmentKind = CDataSocketRequest::kAttachNone,
                       void* attachment = nullptr);
  // Clears the pump's progress pointer when it still names this operation: a
  // pump that outlives its operation must not call a destroyed listener.
  ~CPumpSocketOperation() override;

  // The given name and the thread id; without a name the class name and the
  // thread id.
  CStringBuilder GetName() override;
  // One pump request; its return value and result are not examined (thrown
  // errors become the operation's result).
  void DoRunThreadLoop() override;
  // A target that is the push side of a queue is marked at end of stream, so
  // the queue's readers see the end however the pump ended.
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

  // Progress: the abort checkpoint (throws a pending abort code on the pump's
  // thread; never sleeps).
  void PumpIteration() override;
  // Ignored.
  void FramesWritten(int64_t count) override;
  // Logs the name, " Pump latencies: " and the text at level 2.
  void RelayStats(const char* text) override;

  // Waits up to timeoutNs for the thread to finish (state Done); false when
  // the time ran out first. Never call it on the operation's own thread.
  bool WaitForEnd(int64_t timeoutNs);

  const CDataPumpSocketPtr& GetPump() const { return mPump; }

 private:
  CDataPumpSocketPtr mPump;
  CStringBuilder mName;
  int64_t mStartPosition;
  int64_t mTarget;
  int32_t mAttachmentKind;
  void* mAttachment;
};

using CPumpSocketOperationPtr = CCountedPtr<CPumpSocketOperation>;
