#include "streaming/receive/bounded_sample_pipe.h"

UlqResult MakeZPBoundedSamplePipe(ZPDataSamplePipePtr& out, const CDataSocket& traitsSource,
                                  const CRelayLoggerPtr& logger, const char* name,
                                  int32_t maxBuffers, bool queueOptions,
                                  const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                                  bool outputOption,
                                  const CRecycledCountedObjectStorePtr& endListener) {
  return MakeZPDataSamplePipe(out, traitsSource.GetTraits(), logger, name, maxBuffers,
                              queueOptions, agent, frameLimit, outputOption, endListener);
}
