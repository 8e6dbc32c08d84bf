#pragma once
// ZPThreadedOperation: the base of the streaming objects that run on a thread
// of their own (sessions, connections, consumers, forwarders). It is a
// CThreadedOperation whose agent can be woken out of network waits and which
// runs pumps on its thread:
//
//   RunMultiplexedPumps  a set of multiplexed network pumps (both directions
//                        of a connection) in one wait, until one fails
//   PumpData             one data pump from a pull socket to a push socket
//   PumpVideo            one video pump, converting every frame
//   PumpSound            one sound pump, adapting the sound to the target
//
// The operation is the pumps' progress listener: before every read a pump
// asks it (PumpIteration) whether the operation is being aborted, and an
// abort then leaves the pump as the stop code, which the thread takes as the
// normal end of its loop. With the default agent (a wakable network agent)
// an abort also wakes a thread blocked in a multiplexed socket wait.
//
//   class CMyPumper : public ZPThreadedOperation {
//    public:
//     using ZPThreadedOperation::ZPThreadedOperation;
//     void DoRunThreadLoop() override {
//       SetResult(PumpData(mSource, mTarget, kSeqPosition, kSeqPosition));
//     }
//   };
//
// The pump operations block and must run on the operation's own thread.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/objects/result.h"
#include "base/tasks/control_agent.h"
#include "base/tasks/threaded_operation.h"
#include "net/multiplex_pump_spec.h"
#include "sockets/core/data_socket.h"

struct CSampleRateConverterPars;

class CAbstractFrameConverter;
class CAbstractFrameConversion;
class CSoundPullSocket;
class CSoundPushSocket;
class CVideoPullSocket;
class CVideoPushSocket;

class ZPThreadedOperation : public CThreadedOperation, public CDataSocket::Progress {
 public:
  // A null agent gets a new CNetworkWakableOperationAgent, of which the
  // operation then holds the only long-lived reference; a given agent is
  // used as it is (it must be a CCancelableOperationAgent serving no other
  // operation, else the base throws).
  ZPThreadedOperation(const CCountedPtr<CRelayLogger>& logger,
                      const CCountedPtr<CAbstractControlAgent>& agent);
  ~ZPThreadedOperation() override;
  ZPThreadedOperation(const ZPThreadedOperation&) = delete;
  ZPThreadedOperation& operator=(const ZPThreadedOperation&) = delete;

  // Runs every pump of the list on the calling thread with the operation's
  // agent (empty when it is no CCancelableOperationAgent) until one fails,
  // and answers that failure (WaitForPumpDescriptors). interval (ns) is read
  // again at every idle round. progress is normally this operation.
  virtual UlqResult RunMultiplexedPumps(const TCountedPtrArray<CMultiplexPumpSpec>& pumps,
                                        const int64_t& interval, CDataSocket::Progress* progress);
  // Pumps source into target, reading from sourcePosition and writing at
  // targetPosition (kSeqPosition: sequential), one frame per chunk, with no
  // deadline and the operation's agent, until the source ends or a transfer
  // fails; answers the request's result (0x8C000005 when no pump could be
  // made). The abort code leaves as an exception.
  virtual UlqResult PumpData(const CDataPullSocketPtr& source, const CDataPushSocketPtr& target,
                             int64_t sourcePosition, int64_t targetPosition);
  // The same with a video pump that converts every frame with converter and
  // conversion.
  virtual UlqResult PumpVideo(const CCountedPtr<CVideoPullSocket>& source,
                              const CCountedPtr<CVideoPushSocket>& target,
                              const CCountedPtr<CAbstractFrameConverter>& converter,
                              const CAbstractFrameConversion& conversion, int64_t sourcePosition,
                              int64_t targetPosition);

  // The same with a sound pump that adapts the source to the target's
  // format, channels and rate (a rate change through pars) and moves at
  // most maxChunk frames per step.
  virtual UlqResult PumpSound(const CCountedPtr<CSoundPullSocket>& source,
                              const CCountedPtr<CSoundPushSocket>& target, const CSampleRateConverterPars& pars,
                              int64_t maxChunk, int64_t sourcePosition, int64_t targetPosition);

  // Progress part. The abort check: returns at once unless the operation is
  // being aborted, in which case the agent raises the stop code.
  void PumpIteration() override;
  // Nothing here.
  void FramesWritten(int64_t count) override;
  // Logs GetName, " Pump latencies: " and the text ("<null>" for null) at
  // the verbose level as "ZPThreadedOperation::RelayStats".
  void RelayStats(const char* text) override;

  // The abort check under the name the streaming code uses for it.
  void CheckForAbort() { PumpIteration(); }
};

using ZPThreadedOperationPtr = CCountedPtr<ZPThreadedOperation>;
