#pragma once
// The bounded sample pipe a consumer puts between the thread that receives a
// stream's samples and its own thread: a ZPDataSamplePipe whose frames are
// those of the socket the consumer feeds.
//
//   ZPDataSamplePipePtr pipe;
//   ThrowIfFailed(MakeZPBoundedSamplePipe(pipe, *destination, logger, "ZPAutoVideoConsumer", 0,
//                                         false, agent, kSeqPosition, false, nullptr));
#include <cstdint>

#include "sockets/core/data_socket.h"
#include "streaming/delay/sample_pipes.h"

// A data sample pipe with the traits of traitsSource; the other arguments as
// MakeZPDataSamplePipe's. out changes only on success.
UlqResult MakeZPBoundedSamplePipe(ZPDataSamplePipePtr& out, const CDataSocket& traitsSource,
                                  const CRelayLoggerPtr& logger, const char* name,
                                  int32_t maxBuffers, bool queueOptions,
                                  const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                                  bool outputOption,
                                  const CRecycledCountedObjectStorePtr& endListener);
