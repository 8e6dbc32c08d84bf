#pragma once
// CPumpSocketThread: a thread that runs one pump call and then, when the
// pump writes into a queue's output socket, marks the queue's end of input,
// so that the queue's reader sees the end of the stream however the pump
// ended (its source ended, a failure, an abort through the request's agent).
//
//   auto* thread = new CPumpSocketThread(pump, -1, kSeqPosition, kSeqPosition,
//                                        CSocketDeadline::Forever(), agent, 0);
//   thread->Start();   // the thread owns and deletes the runner
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/threads/mx_threads.h"
#include "sockets/core/data_pump_socket.h"
#include "sockets/core/data_socket_request.h"

class CPumpSocketThread : public MxThreadRunner {
 public:
  // The pump request moves count frames (negative: all the source has) from
  // sourcePosition; targetPosition is handed to the pump's call. A null
  // pump throws E_POINTER.
  CPumpSocketThread(const CDataPumpSocketPtr& pump, int64_t count, int64_t sourcePosition,
                    int64_t targetPosition, CSocketDeadline deadline,
                    const CAbstractControlAgentPtr& agent, uint32_t flags);
  // Ends the request, then releases the pump.
  ~CPumpSocketThread() noexcept(false) override;

  // One Pump call, then the end mark on a queue target (also when the call
  // throws; the exception then goes on to the thread procedure).
  void Run() override;

  const CDataPumpSocketPtr& GetPump() const { return mPump; }
  const CDataSocketRequest& GetRequest() const { return mRequest; }

 private:
  void MarkTargetEnd();

  CDataPumpSocketPtr mPump;
  CDataSocketRequest mRequest;
  int64_t mTargetPosition;
};
