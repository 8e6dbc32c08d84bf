// The merged-service upkeep of the channel client callbacks: after every
// pass of the merged browser's thread it decides, under the callbacks lock
// and only when that lock is free, whether the client stops or starts
// receiving, re-decides the hardware pipeline while receiving, runs the
// window upkeep, and reports the process's memory every 30 s.
#include <cinttypes>

#include "frames/abstract_frame_store.h"
#include "frames/convert/abstract_frame_converter.h"
#include "streaming/client/auto_browser_wrapper.h"
#include "streaming/client/channel_client.h"
#include "streaming/client/channel_client_callbacks.h"
#include "streaming/client/process_memory.h"
#include "streaming/receive/receiver_group.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kUpkeepFunction = "ZPChannelClientCallbacks::MergedServiceUpkeep";

bool SameDecodingSpec(const CHardwareDecodingSpec& a, const CHardwareDecodingSpec& b) {
  return a.api == b.api && a.adapterChoice == b.adapterChoice && a.adapterID.Get() == b.adapterID.Get() &&
         a.notReframingAdapter == b.notReframingAdapter;
}

bool SameReframingSpec(const CGPUReframingSpec& a, const CGPUReframingSpec& b) {
  return a.mEnabled == b.mEnabled && a.mAdapterChoice == b.mAdapterChoice && a.mAdapterID.Get() == b.mAdapterID.Get();
}

}  // namespace

void ZPChannelClientCallbacks::MergedServiceUpkeep(ZPMergedServiceBrowser*) {
  UAbstractHubPtr hub;
  ZPAutoReceiverGroupPtr reapply;
  if (mCallbacksLock.TryEnter()) {
    try {
      if (ZPChannelClient* client = GetClient()) {
        // Taken while the lock keeps the client from going: the group is all
        // that the re-application below needs.
        if (UpkeepReceivingLocked(*client, hub)) reapply = client->GetReceiverGroup();
      }
    } catch (...) {
      mCallbacksLock.Leave();
      throw;
    }
    mCallbacksLock.Leave();
  }
  // Outside the lock, since re-applying the pipeline waits for the receivers:
  // what the client's ApplyPipelineChanges(true) does, on the group taken
  // above. The client itself is not touched here: it may be in its
  // destruction on another thread by now, and a reference taken to keep it
  // could leave its destruction to this thread, which its destruction waits
  // for.
  if (reapply != nullptr) reapply->ApplyPipelineChanges(1);
  ReportMemoryUsage(hub);
}

bool ZPChannelClientCallbacks::UpkeepReceivingLocked(ZPChannelClient& client, UAbstractHubPtr& hub) {
  const int64_t now = ReadClock();
  UpdateDebugWindows(mCallbacksLock, false);
  hub = GetClientHub();
  bool applyPipeline = false;
  if (client.IsReceiving()) {
    const char* stopReason = nullptr;
    const CCountedPtr<ZPOutgoingSession> session = client.GetOutgoingSession();
    if (ShouldStopReceivingLocked(mCallbacksLock)) {
      stopReason = "Will stop receiving, elective.";
    } else if (session != nullptr && session->GetState() >= CCancelableOperation::kStateDone) {
      stopReason = "Will stop receiving, client session has completed.";
    } else if (session != nullptr && now >= mNextStartStopCheck) {
      const CCountedPtr<ZPAutoBrowserWrapper> wrapper = client.GetBrowserWrapper();
      if (wrapper != nullptr) {
        mNextStartStopCheck = now + kStartStopCheckPeriod;
        // The session was started with this wrapper's CycleAll instructions
        // and answers for them: whether it still holds a chosen service.
        if (!session->IsServiceAcceptable()) {
          stopReason = "Will stop receiving, client selection does not match current client.";
        }
      }
    }
    if (stopReason != nullptr) {
      CLogLine(mLogger, kLogInfo, kUpkeepFunction) << stopReason;
      client.StopReceivingLocked(mCallbacksLock);
      CLogLine(mLogger, kLogVerbose, kUpkeepFunction) << "Stop receiving completed.";
    } else {
      applyPipeline = RedecidePipelineLocked();
    }
  }
  if (!client.IsReceiving() && now >= mNextStartStopCheck) {
    const CCountedPtr<ZPAutoBrowserWrapper> wrapper = client.GetBrowserWrapper();
    if (wrapper != nullptr) {
      mNextStartStopCheck = now + kStartStopCheckPeriod;
      const ZPServiceInstructions instructions = MakeServiceInstructions(wrapper.Get());
      if (instructions.IsSatisfiable()) {
        if (ShouldStartReceivingLocked(mCallbacksLock)) {
          CLogLine(mLogger, kLogInfo, kUpkeepFunction) << "ZPChannelClient start receiving.";
          if (!client.StartReceivingLocked(instructions, mCallbacksLock)) {
            CLogLine(mLogger, kLogError, kUpkeepFunction) << "ZPChannelClient error starting to receive.";
          }
        } else {
          CLogLine(mLogger, kLogInfo, kUpkeepFunction) << "Will not attempt to start receiving, elective.";
        }
      }
    }
  }
  return applyPipeline;
}

bool ZPChannelClientCallbacks::RedecidePipelineLocked() {
  bool changed = false;
  CHardwareDecodingSpec decoding;
  CHardwareDecodingSpec decidedDecoding;
  GetDecodingSpecs(&decoding, &decidedDecoding);
  GetHardwareDecodingSpec(decoding);
  if (!SameDecodingSpec(decoding, decidedDecoding)) {
    {
      std::lock_guard<std::mutex> lock(mSpecsLock);
      mDecidedDecoding = decoding;
    }
    CLogLine(mLogger, kLogInfo, kUpkeepFunction) << "Triggering change of hardware decoding spec " << decoding << ".";
    changed = true;
  }
  CGPUReframingSpec reframing;
  CGPUReframingSpec decidedReframing;
  GetReframingSpecs(&reframing, &decidedReframing);
  GetGpuReframingSpec(reframing);
  if (!SameReframingSpec(reframing, decidedReframing)) {
    {
      std::lock_guard<std::mutex> lock(mSpecsLock);
      mDecidedReframing = reframing;
    }
    CLogLine(mLogger, kLogInfo, kUpkeepFunction) << "Triggering change of GPU reframing spec to " << reframing << ".";
    changed = true;
  }
  return changed;
}

void ZPChannelClientCallbacks::ReportMemoryUsage(const UAbstractHubPtr& hub) {
  const int64_t now = ReadClock();
  if (now < mNextMemoryReport) return;
  CProcessMemoryCounters counters;
  if (QueryProcessMemory(counters)) {
    LogPrintf(mLogger, kUpkeepFunction, kLogInfo,
              "Process resource usage: Memory:%" PRIu64 "/%" PRIu64 " Peak:%" PRIu64 "/%" PRIu64,
              counters.mWorkingSet, counters.mPagefileUsage, counters.mPeakWorkingSet, counters.mPeakPagefileUsage);
    if (counters.mWorkingSet >= kCacheReportWorkingSet) {
      LogPrintf(mLogger, kUpkeepFunction, kLogInfo, "Process RAM usage higher than %" PRIu64 ", checking caches.",
                kCacheReportWorkingSet);
      if (hub != nullptr && hub->GetConverter() != nullptr) {
        CLogLine line(mLogger, kLogInfo, kUpkeepFunction);
        line << "Frame converter resource usage: ";
        hub->GetConverter()->Print(line.Text(), true);
      }
      CLogLine(mLogger, kLogInfo, kUpkeepFunction)
          << "Frame stores resource usage: " << CAbstractFrameStore::DescribeAllStores().GetText();
    }
  }
  mNextMemoryReport = now + kMemoryReportPeriod;
}

bool ZPChannelClientCallbacks::QueryProcessMemory(CProcessMemoryCounters& counters) {
  return QueryProcessMemoryCounters(counters);
}
