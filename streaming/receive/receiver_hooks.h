#pragma once
// What a receiver needs of the sample sink's side. The client's callbacks
// and forwarders live above the receivers in the build order, so the
// receivers see them only through these two interfaces; the client
// implements them over its own classes.
//
//   ZPReceiverCallbacks: told when a stream starts and stops, asked for a
//     forwarder, for the pull mode and for the reframer's live options.
//   ZPReceiverForwarder: the forwarder or puller that ends one receiver's
//     pipeline: its delay governor and frame rate are set by the receiver,
//     its delivery thread (push forwarders) started and aborted by it.
//
// Threads: called on the receive endpoint's thread, as every receiver
// operation is; the implementations guard what their other threads share.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/tasks/cancelable_operation.h"
#include "base/text/string_builder.h"
#include "frames/abstract_hub.h"
#include "media/codec_format.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/live_stream.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/receive/receiver_configs.h"
#include "streaming/receive/reframer_specs.h"
#include "streaming/receive/statistics_overlay.h"
#include "video/video_sockets.h"

class CManagedFrameConversion;

// A receiver's summary, filled by its forwarder: the stream, the live
// stream's delivery record, a description, a sample count, the running
// time and the last delay (seconds). Empty: null stream, zeros, no text.
struct ZPAutoReceiverSummary {
  ZPStreamInfoPtr Stream;
  ZPLiveStats LiveStats;
  CStringBuilder Name;
  int64_t FrameCount = 0;
  double RunningTime = 0.0;
  double LastDelay = 0.0;
};

class ZPReceiverForwarder : public virtual CCountedObject {
 public:
  virtual void SetDelayGovernor(const ZPDelayGovernorPtr& governor) = 0;
  virtual void SetFrameRate(const CFrameRate& rate) = 0;
  // The delivery thread of a push forwarder; null for one without a thread
  // (a puller).
  virtual CCountedPtr<CCancelableOperation> GetDeliveryOperation() = 0;
  virtual ZPAutoReceiverSummary MakeSummary(const ZPStreamInfoPtr& stream, const ZPLiveStats& liveStats) = 0;

  // Video: the push face of a video forwarder (null for anything else).
  virtual CVideoPushSocketPtr GetVideoPushSocket() { return nullptr; }
  // Video: whether this is a puller, which reads from the socket given to
  // SetVideoSource (null detaches it).
  virtual bool IsVideoPuller() { return false; }
  virtual void SetVideoSource(const CVideoPullSocketPtr& source) { (void)source; }

 protected:
  ~ZPReceiverForwarder() override = default;
};
using ZPReceiverForwarderPtr = CCountedPtr<ZPReceiverForwarder>;

// Also the overlay's pipeline-mode source: the default answers -1 (no
// preference).
class ZPReceiverCallbacks : public ZPPipelineModeSource {
 public:
  virtual void StreamStarted(const ZPStreamInfoPtr& stream, int64_t startTime) = 0;
  virtual void StreamStopped(const ZPStreamInfoPtr& stream) = 0;
  // A forwarder or puller for the stream; null when none is made.
  virtual ZPReceiverForwarderPtr MakeForwarder(const ZPDelayGovernorPtr& governor,
                                               const ZPLiveStreamSpec& spec,
                                               const ZPStreamInfoPtr& stream) = 0;
  virtual bool WantsPullMode() = 0;
  // The reframer's live options; null when the client keeps none.
  virtual CCountedPtr<ZPReframerLiveOptions> GetReframerLiveOptions() = 0;
  // The client's own reframer specs; null: the receiver keeps its own.
  virtual CCountedPtr<ZPReframerSpecs> GetReframerSpecs() { return nullptr; }
  // The client's say in a video receiver's configuration, before and after
  // the receiver settles it; the defaults change nothing.
  virtual void ConfigureVideo(const UAbstractHubPtr& hub, const CCountedPtr<ZPStreamInfoVideo>& stream,
                              CGPUReframingSpec& gpuReframing, int32_t& reframeWidth, int32_t& reframeHeight,
                              bool gpuReframingRefused) {
    (void)hub, (void)stream, (void)gpuReframing, (void)reframeWidth, (void)reframeHeight, (void)gpuReframingRefused;
  }
  virtual void RefineVideoConfig(const UAbstractHubPtr& hub, const CCountedPtr<ZPStreamInfoVideo>& stream,
                                 CCountedPtr<ZPReframerSpecs>& specs, CManagedFrameConversion* outputConversion,
                                 int32_t& reframingThreads, CHardwareDecodingSpec& decoding) {
    (void)hub, (void)stream, (void)specs, (void)outputConversion, (void)reframingThreads, (void)decoding;
  }
  int32_t GetPipelineMode() override { return -1; }

 protected:
  ~ZPReceiverCallbacks() override = default;
};
using ZPReceiverCallbacksPtr = CCountedPtr<ZPReceiverCallbacks>;
