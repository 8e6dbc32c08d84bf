#include "streaming/delay/sample_pipes.h"

#include <utility>

#include "base/objects/safe_new.h"

namespace {

constexpr int32_t kSamplePipeRing = 8;

const char* SamplePipeName(const char* name) { return name != nullptr ? name : "Sample Pipe"; }

}  // namespace

UlqResult MakeZPDataSamplePipe(ZPDataSamplePipePtr& out, const CDataTraits& traits,
                               const CRelayLoggerPtr& logger, const char* name,
                               int32_t maxBuffers, bool queueOptions,
                               const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                               bool outputOption,
                               const CRecycledCountedObjectStorePtr& endListener) {
  TSafeNewRecord<ZPDataSamplePipe> record;
  const UlqResult code =
      SafeNew(record, logger, maxBuffers, std::in_place, traits, frameLimit, kSamplePipeRing,
              queueOptions, agent, outputOption, endListener, SamplePipeName(name));
  if (code != kResultSuccess) return code;
  out = ZPDataSamplePipePtr(record.object);
  return kResultSuccess;
}

UlqResult MakeZPVideoSamplePipe(ZPVideoSamplePipePtr& out, const CRelayLoggerPtr& socketLogger,
                                const CRelayLoggerPtr& logger, const char* name,
                                int32_t maxBuffers, bool queueOptions,
                                const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                                bool outputOption,
                                const CRecycledCountedObjectStorePtr& endListener) {
  TSafeNewRecord<ZPVideoSamplePipe> record;
  const UlqResult code =
      SafeNew(record, logger, maxBuffers, std::in_place, socketLogger, agent, frameLimit,
              kSamplePipeRing, queueOptions, outputOption, endListener, SamplePipeName(name));
  if (code != kResultSuccess) return code;
  out = ZPVideoSamplePipePtr(record.object);
  return kResultSuccess;
}
