/*
 * Builds the channel client's starting video and audio configurations and renders GPU reframing
 * requests and frame-spec arrays as log text; whatever the two factories do not assign keeps the
 * default its record gives it.
 */
#include "streaming/receive/receiver_configs.h"

#include "base/text/string_builder.h"
#include "frames/abstract_frame_spec.h"

ZPAutoReceiverVideoConfig ZPAutoReceiverVideoConfig::MakeChannelClientDefaults(
    const ZPStatisticsSettings& statistics) {
  ZPAutoReceiverVideoConfig config;
  // The reframer specs, live options and both adapter IDs stay unset: the primary adapter choice
  // needs no ID.
  config.mStatistics = statistics;
  config.mHardwareDecoding.api = kHardwareDecodingD3D11;
  config.mHardwareDecoding.adapterChoice = kAdapterChoicePrimary;
  config.mHardwareDecoding.notReframingAdapter = true;
  config.mGPUReframing.mEnabled = true;
  config.mGPUReframing.mAdapterChoice = kAdapterChoicePrimary;
  config.mOverlayEnabled = true;
  return config;
}

ZPAutoReceiverAudioConfig ZPAutoReceiverAudioConfig::MakeChannelClientDefaults() {
  ZPAutoReceiverAudioConfig config;
  config.mTraits = CSoundTraits(2, 2, 44100);  // 16-bit signed
  config.mBufferFrames = 256;
  config.mPlaybackValue = 512;
  config.mSpareValue = 32;
  config.mFixedSizeBuffers = true;
  return config;
}

CStringBuilder& operator<<(CStringBuilder& text, const CGPUReframingSpec& spec) {
  // The adapter choice is ignored while disabled, so a leftover specified adapter still prints
  // "[CPU]".
  if (!spec.mEnabled) return text << "[CPU]";
  AppendAdapterSelection(text, spec.mAdapterChoice, spec.mAdapterID.Get());
  return text;
}

CStringBuilder& AppendFrameSpecArray(CStringBuilder& text,
                                     std::span<const CAbstractFrameSpec> specs) {
  text << "CAbstractFrameSpec[] = {";
  bool first = true;
  for (const CAbstractFrameSpec& spec : specs) {
    // The separator precedes the element, so an empty span gives "{ }" with one space.
    text << (first ? " " : ", ");
    first = false;
    spec.Print(text);
  }
  return text << " }";
}
