#pragma once
// The bounded sample pipe a consumer puts between the thread that receives a
// stream's samples and its own thread: a sample pipe whose frames are those
// of the socket the consumer feeds.
//
//   ZPBoundedSamplePipePtr pipe;
//   ThrowIfFailed(MakeZPBoundedSamplePipe(pipe, *destination, logger, "ZPAutoVideoConsumer", 0,
//                                         false, agent, kSeqPosition, false, nullptr));
//   CAbstractIODescriptorPtr wake;
//   pipe->GetWakeSocket(wake);   // readable while samples are queued
//
// The pipe is a multiplexable one: the consumer's pump waits on its wake
// socket, so a sample is taken as soon as it is put rather than at the
// pump's next look. Its log lines carry the data sample pipe's names.
#include <cstdint>

#include "sockets/core/data_socket.h"
#include "streaming/delay/sample_pipes.h"
#include "streaming/session/sample_pipe.h"

class ZPBoundedPipeBase : public TMultiplexablePipe<CDataPipe> {
 public:
  using TMultiplexablePipe<CDataPipe>::TMultiplexablePipe;
};

template <>
struct TZPSamplePipeNames<ZPBoundedPipeBase> {
  static constexpr const char* kPutBuffer = TZPSamplePipeNames<CDataPipe>::kPutBuffer;
  static constexpr const char* kGetBuffer = TZPSamplePipeNames<CDataPipe>::kGetBuffer;
};

using ZPBoundedSamplePipe = TZPSamplePipe<ZPBoundedPipeBase>;
using ZPBoundedSamplePipePtr = CCountedPtr<ZPBoundedSamplePipe>;

// A sample pipe with the traits of traitsSource; the other arguments as
// MakeZPDataSamplePipe's. out changes only on success.
UlqResult MakeZPBoundedSamplePipe(ZPBoundedSamplePipePtr& out, const CDataSocket& traitsSource,
                                  const CRelayLoggerPtr& logger, const char* name,
                                  int32_t maxBuffers, bool queueOptions,
                                  const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                                  bool outputOption,
                                  const CRecycledCountedObjectStorePtr& endListener);
