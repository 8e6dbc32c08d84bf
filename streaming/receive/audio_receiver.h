#pragma once
// ZPAutoReceiverAudioMixer and ZPAutoReceiverAudio: the audio receivers of
// one receiver group that run at one sample rate share one mixer. Each
// receiver times its samples with a live playback of its own and writes
// them into a sound pipe the mixer reads as one of its sources; the mixer
// sums in 32-bit float stereo at the stream rate, converts once to the
// output's format and pushes on its own "ZP Audio Pump" thread.
//
//   consumer -> "ZP Main/Mic Audio Playback Input" -> tag bufferizer ->
//   "ZP Main/Mic Audio" live playback -> "ZP Main/Mic Audio Playback
//   Output" -> converting input -> sound pipe (-> input sequentializer) ->
//   mixer source;
//   mixer -> converting source (-> fixed-size bufferizer -> "Fixed-sized
//   Audio Buffer Filler") -> "ZP Audio Pump" -> "Mixed Playback Output" ->
//   output bufferizer -> output.
//
//   ZPAutoReceiverAudioMixerPtr mixer(new ZPAutoReceiverAudioMixer(
//       governor, forwarder, streamTraits, ZPAutoReceiverAudioConfig::MakeChannelClientDefaults()));
//   ZPAutoReceiverPtr main(new ZPAutoReceiverAudio(callbacks, governor, spec, streamTraits, mixer));
//   main->StartReceiving(stream);
//
// Threads: construction, start and destruction on the receive endpoint's
// thread; samples on the consumer, playback, pump and output threads. The
// pipes of one mixer share the mixer's agent; the mixer socket guards its
// source list itself.
#include <cstdint>

#include "audio/sockets/sound_mixer_socket.h"
#include "audio/sockets/sound_socket.h"
#include "base/tasks/bracketing_controller.h"
#include "streaming/receive/auto_receiver.h"
#include "streaming/receive/receiver_configs.h"
#include "streaming/receive/selection_filters.h"

class CCancelableOperationAgent;
class CPumpSocketOperation;

class ZPAutoReceiverAudioMixer : public virtual CCountedObject {
 public:
  // The mixer's own construction values.
  static constexpr int32_t kMixerMinimumSources = 1;
  static constexpr double kMixerKneeDb = -0.1;
  static constexpr int64_t kMixerChunk = 4096;
  static constexpr int32_t kMixerLimiterMode = 1;
  static constexpr double kMixerThresholdDb = -60.0;
  static constexpr const char* kPumpName = "ZP Audio Pump";

  // A null governor throws E_POINTER. output may be null; when it also is a
  // ZPReceiverForwarder its delivery thread runs for the mixer's life and
  // its delay governor is this mixer's. mostDerived is accepted for the
  // callers that pass it.
  ZPAutoReceiverAudioMixer(const ZPDelayGovernorPtr& governor, const CDataPushSocketPtr& output,
                           const CSoundTraits& streamTraits, const ZPAutoReceiverAudioConfig& config,
                           bool mostDerived = true);
  ZPAutoReceiverAudioMixer(const ZPAutoReceiverAudioMixer&) = delete;
  ZPAutoReceiverAudioMixer& operator=(const ZPAutoReceiverAudioMixer&) = delete;

  // "Fixed-sized Audio Buffer Filler" over source, the mix cut into sound
  // buffers: it fills the stretches where the mix runs dry and plays the
  // mix as it comes, at its own rate (the playbacks have timed it already).
  static CSoundPullSocketPtr MakeFixedSizeBufferFiller(const CDataPullSocketPtr& source, const CSoundTraits& traits,
                                                       const ZPDelayGovernorPtr& governor,
                                                       const CRelayLoggerPtr& logger);

  const CSoundMixerSocketPtr& GetMixerSocket() const { return mMixerSocket; }
  const CCountedPtr<CCancelableOperationAgent>& GetAgent() const { return mAgent; }
  const CDataPushSocketPtr& GetOutput() const { return mOutput; }
  // The output's forwarder face; null when it has none.
  ZPReceiverForwarderPtr GetForwarder() const;
  const CSoundTraits& GetTraits() const { return mTraits; }
  int64_t GetBufferFrames() const { return mBufferFrames; }
  int64_t GetPlaybackValue() const { return mPlaybackValue; }
  bool HasFixedSizeBuffers() const { return mFixedSizeBuffers; }
  // The pull end the pump reads (the filler with fixed-size buffers).
  const CSoundPullSocketPtr& GetPumpSource() const { return mPumpSource; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  // Where the output half logs ("Mixed Playback Output" and the pump): the
  // output's delivery thread's logger, else the mixer's own.
  const CRelayLoggerPtr& GetOutputLogger() const { return mOutputLogger; }

 protected:
  ~ZPAutoReceiverAudioMixer() override;

 private:
  CRelayLoggerPtr mLogger;
  CRelayLoggerPtr mOutputLogger;
  CCountedPtr<CCancelableOperationAgent> mAgent;
  CSoundMixerSocketPtr mMixerSocket;
  CCountedPtr<CCountedObject> mPumpController;
  CDataPushSocketPtr mOutput;
  CSoundTraits mTraits;
  int64_t mBufferFrames = 0;
  int64_t mPlaybackValue = 0;
  int64_t mSpareValue = 0;
  bool mFixedSizeBuffers = false;
  CSoundPullSocketPtr mPumpSource;
  CCountedPtr<CPumpSocketOperation> mPumpOperation;
};
using ZPAutoReceiverAudioMixerPtr = CCountedPtr<ZPAutoReceiverAudioMixer>;

class ZPAutoReceiverAudio : public ZPAutoReceiver {
 public:
  // Where the main track's source goes in the mixer's list, and where any
  // other track's goes (appended).
  static constexpr int32_t kMainSourcePosition = 0;
  static constexpr int32_t kOtherSourcePosition = 100000000;
  static constexpr int64_t kConsumerChunk = 32;

  // A null mixer throws E_POINTER.
  ZPAutoReceiverAudio(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                      const ZPLiveStreamSpec& spec, const CSoundTraits& streamTraits,
                      const ZPAutoReceiverAudioMixerPtr& mixer, bool mostDerived = true);

  bool StartReceiving(const ZPStreamInfoPtr& stream) override;
  // The mixer attaches and detaches the shared output itself.
  void AttachForwarder() override {}
  void DetachForwarder() override {}

  const ZPAutoReceiverAudioMixerPtr& GetMixer() const { return mMixer; }
  const CSoundMixerSourcePtr& GetMixerSource() const;
  const CSoundPushSocketPtr& GetInput() const { return mInput; }

 protected:
  ~ZPAutoReceiverAudio() override;

 private:
  ZPAutoReceiverAudioMixerPtr mMixer;
  ZPMixerSourceBracketPtr mMixerSourceController;
  CSoundPushSocketPtr mInput;
};
using ZPAutoReceiverAudioPtr = CCountedPtr<ZPAutoReceiverAudio>;
