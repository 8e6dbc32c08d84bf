#pragma once
// The records through which the channel client configures the receivers:
// the video configuration (handed to every video receiver) with its GPU
// reframing request, and the audio configuration (handed to every audio
// mixer); with the text forms the client, the consumer and the receiver put
// in their log lines. The hardware decoding request itself, and its text
// form, are the decoder's (codec/hardware_decoding_spec.h).
#include <cstdint>
#include <span>

#include "frames/abstract_adapter_id.h"
#include "codec/hardware_decoding_spec.h"
#include "media/sound_traits.h"
#include "streaming/receive/reframer_specs.h"
#include "streaming/receive/statistics_settings.h"

class CAbstractFrameSpec;
class CStringBuilder;

// Whether the reframing runs on a GPU, and on which adapter. Copies
// reference the adapter ID anew.
struct CGPUReframingSpec {
  bool mEnabled = false;
  int32_t mAdapterChoice = kAdapterChoiceNone;  // CHardwareDecodingAdapterChoice values
  CAbstractAdapterIDPtr mAdapterID;             // read with kAdapterChoiceSpecified
};

// Members are destroyed in reverse order: the GPU reframing adapter ID, the
// decoding adapter ID, the statistics texts, the live options, then the
// reframer specs.
struct ZPAutoReceiverVideoConfig {
  // The channel client's starting values, before its callbacks adjust the
  // two requests: D3D11 on the primary adapter on a device of its own, GPU
  // reframing on the primary adapter, the overlay on.
  static ZPAutoReceiverVideoConfig MakeChannelClientDefaults(const ZPStatisticsSettings& statistics);

  // The reframe targets every video receiver starts from (required when
  // video receivers are made) and the live picture options (null: the
  // receiver uses default ones).
  ZPReframerSpecsPtr mReframerSpecs;
  ZPReframerLiveOptionsPtr mLiveOptions;
  ZPStatisticsSettings mStatistics;
  CHardwareDecodingSpec mHardwareDecoding;
  CGPUReframingSpec mGPUReframing;
  bool mOverlayEnabled = false;
};

struct ZPAutoReceiverAudioConfig {
  // 16-bit stereo at 44,100 Hz in fixed buffers of 256 frames, 512 for the
  // live playback, 32 spare.
  static ZPAutoReceiverAudioConfig MakeChannelClientDefaults();

  CSoundTraits mTraits;
  int64_t mBufferFrames = 0;   // the mixer's buffer
  int64_t mPlaybackValue = 0;  // handed by each audio receiver to its live playback
  int64_t mSpareValue = 0;     // carried, read by nothing
  bool mFixedSizeBuffers = false;
};

// The adapter selection (AppendAdapterSelection) when enabled, else "[CPU]".
CStringBuilder& operator<<(CStringBuilder& text, const CGPUReframingSpec& spec);
// "CAbstractFrameSpec[] = { a, b }" with the frame-spec printer.
CStringBuilder& AppendFrameSpecArray(CStringBuilder& text, std::span<const CAbstractFrameSpec> specs);
