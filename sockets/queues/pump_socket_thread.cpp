#include "sockets/queues/pump_socket_thread.h"

#include "base/objects/result.h"
#include "sockets/queues/data_pipe.h"

CPumpSocketThread::CPumpSocketThread(const CDataPumpSocketPtr& pump, int64_t count,
                                     int64_t sourcePosition, int64_t targetPosition,
                                     CSocketDeadline deadline,
                                     const CAbstractControlAgentPtr& agent, uint32_t flags)
    : mPump(ThrowIfNull(pump)),
      mRequest(CFramePointer(), count, sourcePosition, nullptr, deadline, agent, flags),
      mTargetPosition(targetPosition) {}

CPumpSocketThread::~CPumpSocketThread() noexcept(false) = default;

void CPumpSocketThread::Run() {
  try {
    mPump->Pump(mRequest, mTargetPosition);
  } catch (...) {
    MarkTargetEnd();
    throw;
  }
  MarkTargetEnd();
}

void CPumpSocketThread::MarkTargetEnd() {
  auto* output = dynamic_cast<CDataQueueOutputSocket*>(mPump->GetPumpTarget().Get());
  if (output != nullptr) output->MarkEndOfStream(nullptr);
}
