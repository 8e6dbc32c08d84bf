#pragma once
// ZPAutoReceiverStandardGroup: the receiver group the channel client builds
// for every receiving session. It supplies the receiver factory: a video
// receiver (sync track 0) with the group's video configuration, a log
// receiver, and audio receivers (sync tracks 1 and 2) that share one mixer
// per sample rate, the first of a rate making the mixer on the sample
// sink's audio forwarder (or on the group's own audio output).
//
//   CCountedPtr<ZPAutoReceiverStandardGroup> group(new ZPAutoReceiverStandardGroup(
//       endpoint, callbacks, parameters, videoConfig, audioConfig, nullptr, nullptr, limit));
//   group->StartWithSession(session);
#include "sockets/core/data_socket.h"
#include "streaming/receive/audio_receiver.h"
#include "streaming/receive/log_receiver.h"
#include "streaming/receive/receiver_group.h"

class ZPAutoReceiverVideo;

class ZPAutoReceiverStandardGroup : public ZPAutoReceiverGroup {
 public:
  // forwarder and audioOutput may be null (the channel client passes null:
  // the callbacks then make the forwarders).
  ZPAutoReceiverStandardGroup(const ZPEndpointPtr& endpoint, const ZPReceiverGroupCallbacksPtr& callbacks,
                              const ZPChannelClientParameters& parameters, const ZPAutoReceiverVideoConfig& video,
                              const ZPAutoReceiverAudioConfig& audio, const ZPReceiverForwarderPtr& forwarder,
                              const CDataPushSocketPtr& audioOutput, bool softwareDecodingLimit);

  // Throws E_POINTER for a stream of the wrong class and E_FAIL for a sync
  // track that does not fit the kind (both reach ProcessNewStream).
  ZPAutoReceiverPtr MakeReceiver(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                 const ZPStreamInfoPtr& stream) override;

  virtual ZPAutoReceiverPtr MakeLogReceiver(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                            const ZPStreamInfoPtr& stream);
  virtual ZPAutoReceiverPtr MakeVideoReceiver(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                              const CCountedPtr<ZPStreamInfoVideo>& stream,
                                              const ZPReceiverForwarderPtr& forwarder);
  virtual ZPAutoReceiverAudioMixerPtr MakeAudioMixer(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                                     const CCountedPtr<ZPStreamInfoAudio>& stream,
                                                     const CDataPushSocketPtr& output);
  virtual ZPAutoReceiverPtr MakeAudioReceiver(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                              const CCountedPtr<ZPStreamInfoAudio>& stream,
                                              const ZPAutoReceiverAudioMixerPtr& mixer);

 protected:
  ~ZPAutoReceiverStandardGroup() override;

  ZPReceiverForwarderPtr mVideoForwarder;
  CDataPushSocketPtr mAudioOutput;
  ZPAutoReceiverVideoConfig mVideoConfig;
  ZPAutoReceiverAudioConfig mAudioConfig;
};
using ZPAutoReceiverStandardGroupPtr = CCountedPtr<ZPAutoReceiverStandardGroup>;
