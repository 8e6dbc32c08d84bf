#pragma once
// Multiplexed pumps: one thread moving frames between several pairs of
// sockets at once without blocking on any single one of them.
//
// A CMultiplexPumpSpec is one pump: a source pull socket, a target push
// socket, the descriptors that show when they are ready, and a chunk buffer
// with what it holds. WaitForPumpDescriptors services a set of pumps in
// rounds: each pump with a written-out chunk reads a new one without waiting,
// each pump holding frames writes them; a round that moved nothing is
// followed by one select over every pump's descriptor (or a sleep when there
// is none), which an abort of the operation's wakable agent ends at once.
//
//   TCountedPtrArray<CMultiplexPumpSpec> pumps;
//   pumps.Append(new CMultiplexPumpSpec(network, demux, network->GetReadDescriptor(),
//                                       nullptr, 64, false, kSeqPosition, kSeqPosition, true));
//   pumps.Append(new CMultiplexPumpSpec(outgoing, network, nullptr,
//                                       network->GetWriteDescriptor(), 64, false,
//                                       kSeqPosition, kSeqPosition, true));
//   int64_t interval = 100000000;   // 100 ms between idle looks
//   UlqResult failure = WaitForPumpDescriptors(agent, pumps, interval, logger, this);
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/objects/result.h"
#include "base/tasks/cancelable_operation.h"
#include "media/frame_ops.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"
#include "sockets/io/io_descriptor.h"

class CMultiplexPumpSpec : public virtual CCountedObject {
 public:
  // Takes a reference to each object (null descriptors stay null; a null
  // source or target throws E_POINTER), allocates a chunk of chunkFrames
  // frames of the source's traits (E_OUTOFMEMORY thrown when it cannot be
  // had). A position of kSeqPosition is never advanced.
  CMultiplexPumpSpec(const CDataPullSocketPtr& sourceSocket, const CDataPushSocketPtr& targetSocket,
                     const CAbstractIODescriptorPtr& readDescriptorOfSource,
                     const CAbstractIODescriptorPtr& writeDescriptorOfTarget, int64_t chunkFrames,
                     bool passSourceToTarget, int64_t firstSourcePosition,
                     int64_t firstTargetPosition, bool clearWrittenFrames);
  // Sidebands, chunk, then write descriptor, read descriptor, target, source.
  ~CMultiplexPumpSpec() override;
  CMultiplexPumpSpec(const CMultiplexPumpSpec&) = delete;
  CMultiplexPumpSpec& operator=(const CMultiplexPumpSpec&) = delete;

  // Frames read and not yet written.
  bool HoldsUnwrittenFrames() const { return written < filled; }

  // The pump's state, used by WaitForPumpDescriptors on the caller's thread
  // (and readable by the creator between calls).
  CDataPullSocketPtr source;
  CDataPushSocketPtr target;
  CAbstractIODescriptorPtr readDescriptor;   // readable when the source has data; may be null
  CAbstractIODescriptorPtr writeDescriptor;  // writable when the target takes data; may be null
  int64_t sourcePosition;                    // of the next read
  int64_t targetPosition;                    // of the next write
  int64_t written = 0;                       // frames of the chunk already written
  int64_t filled = 0;                        // frames in the chunk
  CFrameArray chunk;
  CSidebandList sidebands;  // of the chunk's frames
  bool passSource;          // writes carry the source as attachment kind 7
  bool clearWritten;        // written frames are cleared in the chunk at once
};

using CMultiplexPumpSpecPtr = CCountedPtr<CMultiplexPumpSpec>;

// Services the pumps until one fails or an abort raised through agent leaves
// the call (as an int exception); answers only failure codes:
//   0x8C000004       a descriptor could not be registered (the same one
//                    given for reading by two pumps), before any transfer;
//                    also for an empty pump set
//   E_OUTOFMEMORY    the per-call tables could not be had
//   any other failure of a read or write but 0x8C000001 (timed out) and
//   0x8C000007 (completed partially), such as 0x8C000002 at the end of a
//   source; frames read and not written stay in their pump.
// agent may be null: then there is no abort and no multiplexed wait. With a
// CNetworkWakableOperationAgent, idle rounds wait in one select over the
// pumps' descriptors, else they sleep. interval (ns) is read again at every
// idle round; 0 or below never waits. progress (may be null) is told before
// every pump step. logger is not used.
UlqResult WaitForPumpDescriptors(const CCountedPtr<CCancelableOperationAgent>& agent,
                                 const TCountedPtrArray<CMultiplexPumpSpec>& pumps,
                                 const int64_t& interval, CRelayLogger* logger,
                                 CDataSocket::Progress* progress);
