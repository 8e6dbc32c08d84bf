#include "streaming/receive/standard_receiver_group.h"

#include "base/objects/result.h"
#include "media/codec_format.h"
#include "streaming/receive/auto_receiver_video.h"
#include "streaming/receive/receiver_unit_ops.h"

ZPAutoReceiverStandardGroup::ZPAutoReceiverStandardGroup(
    const ZPEndpointPtr& endpoint, const ZPReceiverGroupCallbacksPtr& callbacks,
    const ZPChannelClientParameters& parameters, const ZPAutoReceiverVideoConfig& video,
    const ZPAutoReceiverAudioConfig& audio, const ZPReceiverForwarderPtr& forwarder,
    const CDataPushSocketPtr& audioOutput, bool softwareDecodingLimit)
    : ZPAutoReceiverGroup(endpoint, callbacks, parameters, video, audio, softwareDecodingLimit),
      mVideoForwarder(forwarder),
      mAudioOutput(audioOutput),
      mVideoConfig(video),
      mAudioConfig(audio) {}

ZPAutoReceiverStandardGroup::~ZPAutoReceiverStandardGroup() = default;

ZPAutoReceiverPtr ZPAutoReceiverStandardGroup::MakeReceiver(const ZPDelayGovernorPtr& governor,
                                                            const ZPLiveStreamSpec& spec,
                                                            const ZPStreamInfoPtr& stream) {
  ThrowIfNull(stream);
  switch (GetCodecStreamKind(stream->Stream.format)) {
    case kCodecStreamVideo:
      return MakeVideoReceiver(governor, spec, CastToStreamInfoVideo(stream), mVideoForwarder);
    case kCodecStreamLog:
      CastToStreamInfoLog(stream);
      return MakeLogReceiver(governor, spec, stream);
    case kCodecStreamAudio: {
      CCountedPtr<ZPStreamInfoAudio> audio = CastToStreamInfoAudio(stream);
      const int32_t rate = audio->Sound.mSampleRate;
      // One mixer per sample rate: the first audio receiver whose mixer runs
      // at this rate on the same output lends it.
      ZPAutoReceiverAudioMixerPtr mixer;
      for (int32_t n = 0;; ++n) {
        CCountedPtr<ZPAutoReceiverAudio> other = GetReceiverOfClass<ZPAutoReceiverAudio>(n);
        if (other == nullptr) break;
        const ZPAutoReceiverAudioMixerPtr& candidate = other->GetMixer();
        if (candidate == nullptr || candidate->GetMixerSocket() == nullptr) continue;
        if (mAudioOutput != nullptr && candidate->GetOutput().Get() != mAudioOutput.Get()) continue;
        if (candidate->GetMixerSocket()->GetSampleRate() != rate) continue;
        mixer = candidate;
        break;
      }
      if (mixer == nullptr) {
        CDataPushSocketPtr output = mAudioOutput;
        if (output == nullptr && mCallbacks != nullptr) {
          ZPReceiverForwarderPtr forwarder = mCallbacks->MakeForwarder(governor, spec, stream);
          output = CDataPushSocketPtr(dynamic_cast<CDataPushSocket*>(forwarder.Get()));
        }
        if (output == nullptr) return nullptr;
        mixer = MakeAudioMixer(governor, spec, audio, output);
        if (mixer == nullptr) return nullptr;
      }
      return MakeAudioReceiver(governor, spec, audio, mixer);
    }
    default:
      return nullptr;
  }
}

ZPAutoReceiverPtr ZPAutoReceiverStandardGroup::MakeLogReceiver(const ZPDelayGovernorPtr& governor,
                                                               const ZPLiveStreamSpec& spec,
                                                               const ZPStreamInfoPtr& stream) {
  (void)stream;
  return ZPAutoReceiverPtr(new ZPAutoReceiverLog(mCallbacks, governor, spec));
}

ZPAutoReceiverPtr ZPAutoReceiverStandardGroup::MakeVideoReceiver(const ZPDelayGovernorPtr& governor,
                                                                 const ZPLiveStreamSpec& spec,
                                                                 const CCountedPtr<ZPStreamInfoVideo>& stream,
                                                                 const ZPReceiverForwarderPtr& forwarder) {
  (void)stream;
  if (spec.mSyncTrack != 0) ThrowIfFailed(kResultFail);
  return ZPAutoReceiverPtr(new ZPAutoReceiverVideo(mCallbacks, governor, spec, forwarder, mVideoConfig));
}

ZPAutoReceiverAudioMixerPtr ZPAutoReceiverStandardGroup::MakeAudioMixer(const ZPDelayGovernorPtr& governor,
                                                                        const ZPLiveStreamSpec& spec,
                                                                        const CCountedPtr<ZPStreamInfoAudio>& stream,
                                                                        const CDataPushSocketPtr& output) {
  (void)spec;
  return ZPAutoReceiverAudioMixerPtr(new ZPAutoReceiverAudioMixer(governor, output, stream->Sound, mAudioConfig));
}

ZPAutoReceiverPtr ZPAutoReceiverStandardGroup::MakeAudioReceiver(const ZPDelayGovernorPtr& governor,
                                                                 const ZPLiveStreamSpec& spec,
                                                                 const CCountedPtr<ZPStreamInfoAudio>& stream,
                                                                 const ZPAutoReceiverAudioMixerPtr& mixer) {
  if (spec.mSyncTrack == -1 || spec.mSyncTrack == 0) ThrowIfFailed(kResultFail);
  return ZPAutoReceiverPtr(new ZPAutoReceiverAudio(mCallbacks, governor, spec, stream->Sound, mixer));
}
