#pragma once
// The sample pipes of the live playbacks: the bounded, statistics-keeping
// TZPSamplePipe over the plain pipe classes.
//
//   ZPDataSamplePipe   TZPSamplePipe<CDataPipe>: sound buffers (and any
//                      other data) between a producer and a reader thread
//   ZPVideoSamplePipe  TZPSamplePipe<CVideoPipe>: counted video frames, with
//                      the video pipe's format negotiation
//
//   ZPVideoSamplePipePtr pipe;
//   ThrowIfFailed(MakeZPVideoSamplePipe(pipe, socketLogger, logger, "Live Input", 0, false,
//                                       agent, kSeqPosition, false, nullptr));
//   producer: pipe->GetOutputSocket()->Write(...);  reader: pipe->GetInputSocket()->Read(...)
//
// A buffer limit above 0 drops the earliest buffer (with a warning) when a
// put goes beyond it; 0 keeps everything. Fill statistics are sampled at
// every put and get and logged by the first get 30 s after the last line.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/recycled_object.h"
#include "base/tasks/control_agent.h"
#include "media/frame_ops.h"
#include "sockets/queues/data_pipe.h"
#include "streaming/session/sample_pipe.h"
#include "video/video_queue.h"

template <>
struct TZPSamplePipeNames<CDataPipe> {
  static constexpr const char* kPutBuffer = "TZPSamplePipe<class CDataPipe>::PutBuffer";
  static constexpr const char* kGetBuffer = "TZPSamplePipe<class CDataPipe>::GetBuffer";
};

template <>
struct TZPSamplePipeNames<CVideoPipe> {
  static constexpr const char* kPutBuffer = "TZPSamplePipe<class CVideoPipe>::PutBuffer";
  static constexpr const char* kGetBuffer = "TZPSamplePipe<class CVideoPipe>::GetBuffer";
};

using ZPDataSamplePipe = TZPSamplePipe<CDataPipe>;
using ZPDataSamplePipePtr = CCountedPtr<ZPDataSamplePipe>;
using ZPVideoSamplePipe = TZPSamplePipe<CVideoPipe>;
using ZPVideoSamplePipePtr = CCountedPtr<ZPVideoSamplePipe>;

// A data sample pipe: a CDataPipe with frames of traits, a ring of 8, the
// queue option (keep the items' memory usage), the agent (null: the queue
// makes its own), the end listener and the name ("Sample Pipe" when null);
// the pull side gets frameLimit (kSeqPosition: none), the push side the
// output option (writes may go to the front). out changes only on success.
UlqResult MakeZPDataSamplePipe(ZPDataSamplePipePtr& out, const CDataTraits& traits,
                               const CRelayLoggerPtr& logger, const char* name,
                               int32_t maxBuffers, bool queueOptions,
                               const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                               bool outputOption,
                               const CRecycledCountedObjectStorePtr& endListener);

// A video sample pipe: the same over a CVideoPipe, whose pull and push
// sockets log their format changes to socketLogger.
UlqResult MakeZPVideoSamplePipe(ZPVideoSamplePipePtr& out, const CRelayLoggerPtr& socketLogger,
                                const CRelayLoggerPtr& logger, const char* name,
                                int32_t maxBuffers, bool queueOptions,
                                const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                                bool outputOption,
                                const CRecycledCountedObjectStorePtr& endListener);
