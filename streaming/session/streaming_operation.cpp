#include "streaming/session/streaming_operation.h"

#include "base/text/string_builder.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"
#include "video/video_sockets.h"

namespace {

// A pump request raises none of its own failures.
constexpr uint32_t kPumpRequestFlags = 0;

CCountedPtr<CAbstractControlAgent> StreamingAgentOrNew(const CCountedPtr<CAbstractControlAgent>& agent) {
  if (agent) return agent;
  return CCountedPtr<CAbstractControlAgent>(new CNetworkWakableOperationAgent);
}

}  // namespace

ZPThreadedOperation::ZPThreadedOperation(const CCountedPtr<CRelayLogger>& logger,
                                         const CCountedPtr<CAbstractControlAgent>& agent)
    : CThreadedOperation(logger, StreamingAgentOrNew(agent)) {}

ZPThreadedOperation::~ZPThreadedOperation() = default;

UlqResult ZPThreadedOperation::RunMultiplexedPumps(const TCountedPtrArray<CMultiplexPumpSpec>& pumps,
                                                   const int64_t& interval,
                                                   CDataSocket::Progress* progress) {
  // Held for the call: an agent of another kind goes on as none.
  const CCountedPtr<CCancelableOperationAgent> agent = AsCancelableOperationAgent(mAgent);
  return WaitForPumpDescriptors(agent, pumps, interval, mLogger.Get(), progress);
}

UlqResult ZPThreadedOperation::PumpData(const CDataPullSocketPtr& source,
                                        const CDataPushSocketPtr& target, int64_t sourcePosition,
                                        int64_t targetPosition) {
  if (!source) return kResultPointer;
  // No deadline and an open count: the pump runs until the source ends, a
  // transfer fails or the agent raises the stop code. Its failures are
  // answered, not raised: raised through the agent they would also end the
  // operation.
  CDataSocketRequest request(CFramePointer(), kSeqPosition, sourcePosition, nullptr,
                             CSocketDeadline::Forever(), mAgent, kPumpRequestFlags);
  source->PumpTo(target, request, targetPosition, 1, this, 1, nullptr);
  return request.result;
}

UlqResult ZPThreadedOperation::PumpVideo(const CCountedPtr<CVideoPullSocket>& source,
                                         const CCountedPtr<CVideoPushSocket>& target,
                                         const CCountedPtr<CAbstractFrameConverter>& converter,
                                         const CAbstractFrameConversion& conversion,
                                         int64_t sourcePosition, int64_t targetPosition) {
  if (!source) return kResultPointer;
  CDataSocketRequest request(CFramePointer(), kSeqPosition, sourcePosition, nullptr,
                             CSocketDeadline::Forever(), mAgent, kPumpRequestFlags);
  source->PumpToVideo(target, request, targetPosition, converter, conversion, this, nullptr, false);
  return request.result;
}

void ZPThreadedOperation::PumpIteration() {
  // An expired deadline: no sleep, only the agent's check for an abort.
  UlqTimeout<0> deadline = UlqTimeout<0>::Expired();
  int64_t step = kNoStep;
  SleepWithAgent(deadline, mAgent, step);
}

void ZPThreadedOperation::FramesWritten(int64_t) {}

void ZPThreadedOperation::RelayStats(const char* text) {
  CStringBuilder line = GetName();
  line << " Pump latencies: " << (text != nullptr ? text : "<null>");
  // Fixed log tag: tests and log readers match it.
  LogText(mLogger, "ZPThreadedOperation::RelayStats", kLogVerbose, line);
}
