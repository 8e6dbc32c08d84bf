#pragma once
// A processor stand-in for the frame store: the frame buffers' fake services
// plus a record of the blitter notifications, a settable pipeline depth, and
// a logger that opens the store's dump channels as recorders of their own.
#include <map>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "h264/dpb/frame_store.h"
#include "h264/testing/fake_processor_services.h"

class CDumpChannelLogger : public CRecordingLogger {
 public:
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char*, bool, bool) override {
    CCountedPtr<CRecordingLogger>& slot = channels[channel];
    if (!slot) slot = new CRecordingLogger();
    return CCountedPtr<CRelayLogger>(slot.Get());
  }
  // The texts written on a channel so far ("" when it was never opened).
  std::string Channel(int32_t channel) {
    auto found = channels.find(channel);
    return found == channels.end() ? std::string() : found->second->Joined();
  }

  std::map<int32_t, CCountedPtr<CRecordingLogger>> channels;
};

class CFakeFrameStoreHost : public CFakeProcessorServices, public H2FrameStoreHost {
 public:
  void NotifyFrameBufferAdded(const H2FrameBufferPtr&) override { events.push_back("buffer"); }
  void NotifyFrameStored(const H2FramePtr&) override { events.push_back("stored"); }
  void NotifyFrameQueuedForOutput(const H2FramePtr& frame) override {
    events.push_back("queued " + std::to_string(frame->poc));
  }
  void NotifyFrameRemoved(const H2FramePtr&) override { events.push_back("removed"); }
  void NotifyFrameReady(const H2FrameBufferPtr&) override { events.push_back("ready"); }
  int32_t GetPrimaryPipelineDepth() override { return pipelineDepth; }

  std::vector<std::string> events;
  int32_t pipelineDepth = -1;
};
