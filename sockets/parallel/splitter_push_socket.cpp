/*
 * Builds splitters and the schedulers that run their tasks, and holds the template instances for
 * both run policies. A factory wraps its pipeline source in a run policy and constructs the
 * splitter. The splitter's constructor copies the spec and, if that names no scheduler, calls the
 * spec's MakeScheduler and then sets the worker count from SplitterWorkerCount.
 */
#include "sockets/parallel/splitter_push_socket.h"

#include <algorithm>

#include "base/system/cpu_features.h"
#include "base/objects/safe_new.h"

// ---- CParallelTaskSpec

CParallelTaskSpec::CParallelTaskSpec(const CParallelTaskSpec& other)
    : mScheduler(other.mScheduler),
      mTaskOptions(other.mTaskOptions),
      mLogger(other.mLogger),
      mWorkerCount(other.mWorkerCount),
      mQueueLimit(other.mQueueLimit),
      mThreadName(other.mThreadName) {
  // Overwrites whatever the options' copy brought along, so tasks queued from a copied spec carry
  // 0.
  mTaskOptions.mReserved = 0;
}

CParallelTaskSpec& CParallelTaskSpec::operator=(const CParallelTaskSpec& other) {
  if (&other == this) return *this;
  mScheduler = other.mScheduler;
  mTaskOptions = other.mTaskOptions;
  mTaskOptions.mReserved = 0;
  mLogger = other.mLogger;
  mWorkerCount = other.mWorkerCount;
  mQueueLimit = other.mQueueLimit;
  // Only the pointer is copied, so the characters must outlive every copy that may still make a
  // scheduler.
  mThreadName = other.mThreadName;
  return *this;
}

CSchedulerPtr& CParallelTaskSpec::MakeScheduler(CSchedulerPtr& out) const {
  // The creation code is dropped below and a failure leaves out untouched, so without this
  // clearing a caller's old scheduler would pass for a new one.
  out.Clear();
  ::MakeScheduler(out, mQueueLimit, nullptr,
                  mThreadName != nullptr ? mThreadName : "Socket Splitter", mLogger);
  return out;
}

UlqResult MakeScheduler(CSchedulerPtr& out, int32_t queueLimit, CThreadRunner* runner,
                        const char* threadName, const CRelayLoggerPtr& logger) {
  CScheduler* made = nullptr;
  const UlqResult code = SafeNewRaw(&made, queueLimit, runner, threadName, logger);
  if (code == kResultSuccess) out = made;
  return code;
}

int32_t SplitterWorkerCount(const CParallelTaskSpec& spec) {
  // With 8 processors, 3 gives 3 and 0 gives 8; a reported processor count of 0 still gives one
  // worker.
  return spec.mWorkerCount >= 1 ? spec.mWorkerCount : std::max(GetProcessorCount(), 1);
}

// ---- The instances of this subsystem

template class TParallelSocketTask<CDataDebufferizerPushSocket, TSharedPipelineRun<CDataPushSocket>>;
// Pairs with the header's extern template declarations, which stop other units from instantiating
// these classes implicitly.
template class TParallelSocketTask<CDataDebufferizerPushSocket,
                                   TRecyclingPipelineRun<CDataPushSocket>>;
template class TSplitterPushSocket<CDataBufferizerPushSocket, TSharedPipelineRun<CDataPushSocket>,
                                   CDataDebufferizerPushSocket>;
template class TSplitterPushSocket<CDataBufferizerPushSocket,
                                   TRecyclingPipelineRun<CDataPushSocket>,
                                   CDataDebufferizerPushSocket>;

CCountedPtr<CDataSharedSplitterPushSocket> MakeSplitterPushSocket(
    const CDataPushSocketPtr& head, const CJoinerPushSocketPtr& joiner,
    const CParallelTaskSpec& spec) {
  // Must precede the head->GetTraits() call below.
  if (head == nullptr) return nullptr;
  CDataSharedSplitterPushSocket* made = nullptr;
  SafeNewRaw(&made, head->GetTraits(), TSharedPipelineRun<CDataPushSocket>(head), joiner, spec);
  return CCountedPtr<CDataSharedSplitterPushSocket>(made);
}

CCountedPtr<CDataRecyclingSplitterPushSocket> MakeSplitterPushSocket(
    const CDataTraits& inputTraits, const CRecycledCountedObjectStorePtr& carriers,
    const CJoinerPushSocketPtr& joiner, const CParallelTaskSpec& spec) {
  // A null store would otherwise surface only inside each task, when Begin throws.
  if (carriers == nullptr) return nullptr;
  CDataRecyclingSplitterPushSocket* made = nullptr;
  SafeNewRaw(&made, inputTraits, TRecyclingPipelineRun<CDataPushSocket>(carriers), joiner, spec);
  return CCountedPtr<CDataRecyclingSplitterPushSocket>(made);
}
