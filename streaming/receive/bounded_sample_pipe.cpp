/*
 * Creates the pipe through SafeNew and hands it over by counted pointer, with failure reported as
 * a result code.
 */
#include "streaming/receive/bounded_sample_pipe.h"

#include "base/objects/safe_new.h"

UlqResult MakeZPBoundedSamplePipe(ZPBoundedSamplePipePtr& out, const CDataSocket& traitsSource,
                                  const CRelayLoggerPtr& logger, const char* name,
                                  int32_t maxBuffers, bool queueOptions,
                                  const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                                  bool outputOption,
                                  const CRecycledCountedObjectStorePtr& endListener) {
  TSafeNewRecord<ZPBoundedSamplePipe> record;
  // Only the traits of traitsSource go in, not the socket itself: a source with 12-byte units
  // gives a pipe with 12-byte units.
  const UlqResult code = SafeNew(record, traitsSource.GetTraits(), logger, name, maxBuffers, queueOptions, agent,
                                 frameLimit, outputOption, endListener);
  // Leaving before the assignment keeps any pipe the caller already held in out.
  if (code != kResultSuccess) return code;
  out = ZPBoundedSamplePipePtr(record.object);
  return kResultSuccess;
}
