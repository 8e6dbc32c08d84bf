#pragma once
// MADProcessor: the MPEG audio Layer I/II decoder behind XDAudioDecoder. It
// searches the input for frame headers, reports each frame's sound traits
// and decodes Layer I and II frames into 16-bit, 25-bit (either byte order)
// or float32 samples, interleaved; Layer III frames are found and skipped.
#include <cstdint>

#include "codec/audio_codec.h"
#include "mpeg/mad_frame_header.h"
#include "mpeg/mad_layer_decoder.h"

class MADProcessor : public XDAudioDecoder {
 public:
  // forceStereo (low byte non-zero): mono frames come out on two channels.
  MADProcessor(const CBitSourceManagerPtr& manager, const XDAudioEmitterPtr& emitter, int32_t forceStereo,
               const int32_t& sampleType);

  // The next frame's sample count and traits; 0 (and empty traits) when the
  // input ends without one. The reader stays on the frame's header.
  int32_t PeekFrame(CSoundTraits* traits);
  // Decodes the peeked frame into data (capacity: samples per channel);
  // the samples per channel written, 0 on failure.
  int32_t DecodeFrame(void* data, int32_t capacity);

  int32_t PrepareOutput(CSoundTraits* traits) override { return PeekFrame(traits); }
  // The buffer's byte size bounds the capacity too.
  int32_t DecodeInto(const XDAudioBufferInfo& info, int32_t frames) override;
  void AudioDecoderHook() override {}

  void SetGains(double left, double right);
  int32_t GetBytesPerSample() const { return BytesPerSample(mSampleType); }
  void SetSampleType(int32_t type) { mSampleType = type; }
  void SetForceStereo(int32_t value) { mForceStereo = value; }

  const MADFrameHeader& GetHeader() const { return mHeader; }

 private:
  int32_t OutputChannels() const;

  MADFrameHeader mHeader;
  int32_t mForceStereo;
  MADLayerDecoder mLayer1;
  MADLayerDecoder mLayer2;
  int32_t mSampleType;
};
